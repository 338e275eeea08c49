// A server process for the crash test: it starts the service as the server
// does (start-up's CreateService on the given data folder), connects a
// simulated device that appends "<bar code>\n" to a count file for every
// document it closes, and runs the queue once.
//
//   queue_crash_child <data folder> <count file> <pause ms>
#include "intake/queueprinter.h"
#include "printer/simulate/kelprintersimulate.h"
#include "server/startup.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace vkp;

namespace {

class CountingDevice : public TKelPrinterSimulate {
public:
    explicit CountingDevice(int lFd) : fFd(lFd) {}
    bool TransactionStart(const QString &lBarCode) override
    {
        fCode = lBarCode;
        return TKelPrinterSimulate::TransactionStart(lBarCode);
    }
    bool TransactionEnd(double a, double b, double c, double d, const QString &e, bool f, const QString &g,
                        const QString &h, int i, Currency j) override
    {
        // The document is printed: one line, written straight to the file
        // (no buffer of this process can lose it).
        const QByteArray line = fCode.toUtf8() + '\n';
        if (::write(fFd, line.constData(), size_t(line.size())) != line.size())
            return false;
        return TKelPrinterSimulate::TransactionEnd(a, b, c, d, e, f, g, h, i, j);
    }

private:
    int fFd;
    QString fCode;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 3;
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 3;
    TStartupOptions options;
    options.ProgramFolder = QCoreApplication::applicationDirPath();
    options.DataDirOverride = QString::fromLocal8Bit(argv[1]);
    TStartupState state = SettleFolders(options);
    TMemoryConfigStore store;
    store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
    THomeService home(&store);
    QString message;
    if (!CreateService(home, state, message)) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 2;
    }
    QueuePrinterOf(home)->fPause = std::atoi(argv[3]);
    {
        auto device = std::make_unique<CountingDevice>(fd);
        device->Connect(QStringLiteral("COM1"), false);
        std::lock_guard<THomeService::TDeviceLock> lock(home.DeviceLock());
        home.fPrinter.AttachDriver(std::move(device));
    }
    const int printed = home.QueeTest(0);
    std::printf("%d\n", printed);
    return 0;
}
