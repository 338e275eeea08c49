/*
 * Builds in-process scaffolding for the command and server tests. CoreFixture makes a THomeService
 * over an in-memory config store and a temporary folder, with login delays and command pauses set
 * to zero. attach() then puts RecordingDriver in place of the printer, and it stores every call's
 * arguments in public fields for assertions. run() executes one command through RunServerCMD and
 * returns the single reply, whichever of the three reply targets was used. logTexts() gives the
 * main log pane's lines without their timestamp and main-printer tag.
 */
#pragma once
// A core with a recording device for the command-language and server tests.
#include "intake/commandlanguage.h"
#include "service/homeservice.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

namespace vkp::test {

// argc and argv are static because QCoreApplication keeps references to them, so they must outlive
// it. Checking instance() first means repeated calls create a single application.
inline void ensureApp()
{
    static int argc = 1;
    static char arg0[] = "intake_tests";
    static char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives as long as the test program
}

// Records what the executor asks; fails on demand.
class RecordingDriver : public TKelPrinterDriver {
public:
    // One Line per TransactionLine call, kept in call order; kind receives the discount-or-markup
    // flag.
    struct Line {
        QString name, vat, unit, pkwiu, discountName;
        double qty = 0, price = 0, value = 0;
        int lp = 0, kind = 0, percent = 0;
        Currency discount;
    };
    struct End {
        double total = 0, cash = 0, card = 0, other = 0;
        QString otherName, code, discountName;
        bool close = false;
        int discountPercent = 0;
        Currency discountAmount;
    };

    QString ProtocolName() const override { return QStringLiteral("Simulate"); }
    // Connect always succeeds and sets connected; Disconnect clears it, and Connected reports it,
    // so a test can also set the field directly.
    bool Connect(const QString &, bool) override { return connected = true; }
    void Disconnect() override { connected = false; }
    bool Connected() override { return connected; }
    QString COM() const override { return QStringLiteral("COM4"); }
    QString Version() const override { return QStringLiteral("Rec 2.0"); }
    // Only the "invoice" option is reported as supported.
    bool CheckOptions(const QString &o) override { return o == QLatin1String("invoice"); }
    bool GetStatus(int &S) override
    {
        S = status;
        return true;
    }
    // Only TransactionStart and Cash are bracketed by enter()/leave(), so overlap is detected
    // between those calls alone.
    bool TransactionStart(const QString &lBarCode) override
    {
        enter();
        starts << lBarCode;
        leave();
        return true;
    }
    bool TransactionStartInvoice(const QString &a, const QString &b, const QString &c, const QString &d,
                                 const QString &e, const QString &f, const QString &g) override
    {
        // Each invoice start replaces the previous header, so only the latest one is kept.
        invoice = {a, b, c, d, e, f, g};
        return true;
    }
    bool TransactionLine(const QString &lNazwa, double lIlosc, double lCena, double lWartosc, const QString &lVAT,
                         int LP, const QString &lJednostka, const QString &lPKWiU, int lRabatNarzut,
                         const QString &lNazwaRabatu, int lRabatNarzutProc, Currency lRabatNarzutWartosc) override
    {
        // Aggregate initialisation is positional: the order here must match Line's field order.
        // Reordering same-typed fields, such as the three doubles, would swap values without a
        // compile error.
        lines.push_back({lNazwa, lVAT, lJednostka, lPKWiU, lNazwaRabatu, lIlosc, lCena, lWartosc, LP, lRabatNarzut,
                         lRabatNarzutProc, lRabatNarzutWartosc});
        return true;
    }
    bool TransactionEnd(double lTotal, double lWplataG, double lWplataK, double lWplataO, const QString &lWplataON,
                        bool lZakoncz, const QString &sKodKasy, const QString &lRabatNazwa, int lRabatProc,
                        Currency lRabatKwota) override
    {
        // Same positional rule as for Line; close receives lZakoncz, which comes after code in
        // End.
        ends.push_back({lTotal, lWplataG, lWplataK, lWplataO, lWplataON, sKodKasy, lRabatNazwa, lZakoncz, lRabatProc,
                        lRabatKwota});
        return true;
    }
    bool TransactionCancel() override { return true; }
    bool LineAfterTransaction(int lID, const QString &lS) override
    {
        // Kept as "id|text", for example "3|Thanks" for ID 3.
        afterLines << QString::number(lID) + QLatin1Char('|') + lS;
        return true;
    }
    bool Cash(Currency &lKwota) override
    {
        enter();
        lKwota = Currency::fromDouble(1234.5);
        leave();
        return true;
    }
    bool CashIn(Currency lKwota) override
    {
        cashIn = lKwota;
        return true;
    }
    qint64 LastDocNumber(bool lDay) override
    {
        lastDocDay = lDay;
        return 17;
    }
    double GetDateTime() override { return 43235.5; } // 2018-05-15 12:00
    // Beep always throws, so tests can drive the executor's device-error path.
    bool Beep() override { throw Exception(QStringLiteral("#E5#Błąd mechanizmu")); }

    // Work that overlaps with another call shows up here.
    void enter()
    {
        // When a second call enters while one is inside, overlapped latches true and is never
        // reset here. The 200 µs sleep widens the window so that concurrent calls are likely to
        // meet.
        if (++inFlight > 1)
            overlapped = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void leave() { --inFlight; }

    bool connected = true;
    int status = 0;
    QStringList starts, invoice, afterLines;
    std::vector<Line> lines;
    std::vector<End> ends;
    Currency cashIn;
    bool lastDocDay = false;
    // Atomic because the driver may be called from threads other than the test's.
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
};

// A connection target that keeps its answers.
struct FakeConnection : ITCPConnection {
    quint64 id;
    QStringList sent;
    explicit FakeConnection(quint64 lId) : id(lId) {}
    quint64 ConnectionId() const override { return id; }
    void SendLine(const QString &lS) override { sent << lS; }
};

struct CoreFixture {
    QTemporaryDir dir;
    TMemoryConfigStore store;
    std::unique_ptr<THomeService> home;
    RecordingDriver *driver = nullptr;

    // PasswordFailDelay 0 keeps wrong-password tests from being slowed. Values are stored before
    // THomeService is built, and LoadConfigs runs last, after the folders are set.
    explicit CoreFixture(const QString &password = kDefaultServerPass)
    {
        ensureApp();
        store.setValue(QStringLiteral("CommandPause"), 0);
        store.setValue(QStringLiteral("PasswordFailDelay"), 0);
        store.setValue(QStringLiteral("PrinterProtocol"), QStringLiteral("Simulate"));
        store.setValue(QStringLiteral("ServerPass"), password);
        home = std::make_unique<THomeService>(&store);
        home->setDataFolder(dir.path() + QLatin1Char('/'));
        home->setUploadFolder(dir.path());
        home->LoadConfigs();
    }
    // Puts the recording device in place of a real connection.
    RecordingDriver &attach()
    {
        // fPrinter takes ownership; the fixture keeps only a raw pointer, which is valid while the
        // home service holds this driver.
        auto d = std::make_unique<RecordingDriver>();
        driver = d.get();
        home->fPrinter.AttachDriver(std::move(d));
        return *driver;
    }
    QString run(const TReplyTarget &H, const QString &cmd, bool *result = nullptr)
    {
        TResultCMD r;
        QStringList list;
        FakeConnection *conn = nullptr;
        // Precondition: any ITCPConnection* passed to run() must really be a FakeConnection, since
        // it is cast without a check.
        if (auto c = std::get_if<ITCPConnection *>(&H))
            conn = static_cast<FakeConnection *>(*c);
        const int before = conn ? conn->sent.size() : 0;
        const bool res = RunServerCMD(*home, H, cmd);
        if (result)
            *result = res;
        // Exactly one new answer is returned as is; otherwise a marker such as "<0 answers>" or
        // "<2 answers>" shows how many came.
        if (conn)
            return conn->sent.size() == before + 1 ? conn->sent.last() : QStringLiteral("<%1 answers>").arg(conn->sent.size() - before);
        // For a list target this is its last entry, or an empty string when the list is empty.
        if (auto l = std::get_if<QStringList *>(&H))
            return (*l)->isEmpty() ? QString() : (*l)->last();
        if (auto t = std::get_if<TResultCMD *>(&H))
            return (*t)->Result;
        return QString();
    }
    QStringList logTexts() const
    {
        QStringList out;
        for (const QString &l : home->EventLog().mainPane().lines()) {
            // In a "date time: text" line the time's colons are followed by digits, so the first
            // ": " is the one after the seconds. With no ": ", indexOf gives -1 and +2 drops only
            // the first character.
            QString text = l.mid(l.indexOf(QLatin1String(": ")) + 2);
            // The main printer's lines carry its tag; the tests read the text after it.
            if (text.startsWith(QLatin1String("[main] ")))
                text = text.mid(7);
            // "[main] " is seven characters, hence mid(7).
            out << text;
        }
        return out;
    }
};

} // namespace vkp::test
