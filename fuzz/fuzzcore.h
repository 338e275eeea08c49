#pragma once
// What the fuzz targets share: the application object, input as text, and a
// service core on a simulated device with a queue database in a temporary
// folder (made once per process; every input runs against it).
#include "foundation/database/keldatabase.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "service/configstore.h"
#include "service/homeservice.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vkp::fuzz {

inline void ensureApp()
{
    static int argc = 1;
    static char arg0[] = "vkp_fuzz";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives as long as the process
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

struct Core {
    QTemporaryDir dir;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;

    Core()
    {
        ensureApp();
        store.setValue(QStringLiteral("CommandPause"), 0);
        store.setValue(QStringLiteral("PasswordFailDelay"), 0);
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("PrinterPort"), QStringLiteral("COM1"));
        store.setValue(QStringLiteral("ServerPass"), QString());
        store.setValue(QStringLiteral("ServerPort"), 0);
        store.setValue(QStringLiteral("AutoStartServer"), 0);
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        home->LoadConfigs();
        // Not synced on every commit: the fuzzer wants speed, not durability.
        std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("database-.db"))));
        db->ExecSQL(QStringLiteral("PRAGMA synchronous=OFF"));
        queue::CreateTables(*db);
        home->setKelDB(std::move(db));
        AttachQueuePrinter(*home);
        home->ConnectToPrinter();
    }
    // Keeps the queue small so that runs stay fast.
    void trim()
    {
        if (TKelDatabase *db = home->KelDB()) {
            if (db->GetValueI(QStringLiteral("SELECT count(*) FROM vkp_receipts")) > 200) {
                for (const char *t : {"vkp_receipts", "vkp_receipts_pr", "vkp_lines_pr", "vkp_xml"})
                    db->ExecSQL(QStringLiteral("DELETE FROM ") + QLatin1String(t));
            }
        }
    }
};

} // namespace vkp::fuzz
