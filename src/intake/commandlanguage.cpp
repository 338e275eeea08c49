#include "intake/commandlanguage.h"
#include "service/printerconfig.h"

#include "foundation/utils/currency.h"
#include "foundation/utils/keldates.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/kelfmutils.h"
#include "intake/jobrunner.h"
#include "intake/queuestore.h"
#include "printer/drivers.h"
#include "service/homeservice.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace vkp {

namespace {

const QString kUnknown = QStringLiteral("+ERR#1#Nierozponana komenda");
const QString kNotConnected = QStringLiteral("+ERR#2#Drukarka nie jest podłączona!");
const QString kNoLogin = QStringLiteral("+ERR#3#Brak autoryzacji do wykonywania komend (1)!");
const QString kBadPassword = QStringLiteral("+ERR#4#Niepoprawne hasło!");
const QString kQueueBusy = QStringLiteral("+ERR#100#Drukarka w trakcie wydruku!");
const QString kOffline = QStringLiteral("+ERR#2#") + kOfflineText;
const QString kTooManyTries = QStringLiteral("+ERR#4#Zbyt wiele nieudanych logowań z tego adresu, spróbuj później");

// The queue wait: passes of 100 ms while a queue lock is set. A document
// command of one source waits the same way while another source's document
// is open.
constexpr int kQueueWaitPasses = 50;
constexpr auto kQueueWaitPass = std::chrono::milliseconds(100);

// The largest amount a fiscal device holds (ten digits, two of them
// decimals); larger ones, and texts that are no number, are refused before
// the device or the queue sees them.
constexpr double kMaxAmount = 99999999.99;

// Sources that are not connections carry a tag in the top bits of their key;
// connection numbers count up from 1 and never reach them.
constexpr quint64 kJobSource = quint64(1) << 63;
constexpr quint64 kScriptSource = quint64(1) << 62;
constexpr quint64 kXmlSource = quint64(1) << 61;

enum class Check { None, Login, Device, Receipt, Server };

// The reason given when a failure left no text of its own.
QString FailureText(const QString &lWord)
{
    return lWord.isEmpty() ? QStringLiteral("Nie udało się wykonać komendy")
                           : QStringLiteral("Nie udało się wykonać komendy ") + lWord;
}

struct Ctx {
    THomeService &home;
    TPrinterService &dev; // the printer the line is for
    TKelPrinter &p;       // its facade
    const TReplyTarget &H;
    quint64 source = 0; // who runs the line (CommandSource)
    QString word;
    QString args;
    bool answered = false;

    QStringList fields() const { return CommandFields(args); }

    void answer(const QString &s)
    {
        answered = true;
        SendAnswer(H, s);
    }
    bool ok(const QString &s)
    {
        answer(s);
        return true;
    }
    // The facade's failure: "+ERR#" and its error text (never an empty one).
    bool fail()
    {
        const QString text = p.LastErrorStr();
        answer(QStringLiteral("+ERR#") + (text.isEmpty() ? FailureText(word) : text));
        return false;
    }
    bool reply(bool success, const QString &s) { return success ? ok(s) : fail(); }
    ITCPConnection *connection() const
    {
        auto c = std::get_if<ITCPConnection *>(&H);
        return c ? *c : nullptr;
    }
};

bool sameSecret(const QString &a, const QString &b)
{
    // Compared in full whatever the first difference, so timing tells nothing.
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    const qsizetype n = std::max(x.size(), y.size());
    unsigned diff = x.size() == y.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned cx = i < x.size() ? static_cast<unsigned char>(x[i]) : 0u;
        const unsigned cy = i < y.size() ? static_cast<unsigned char>(y[i]) : 0u;
        diff |= cx ^ cy;
    }
    return diff == 0;
}

int intField(const QStringList &f, int i)
{
    if (i >= f.size())
        return 0;
    bool ok = false;
    const int v = f[i].trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// An amount field read as the device will get it: false for a text that is no
// number (which would silently read as 0), a value that is not finite, below
// lMin or above the device's limit. An empty field reads as 0.
bool readAmount(const QString &lText, int lDecimals, double lMin, double &lValue)
{
    const QString t = lText.trimmed();
    // Exponents, two kinds of decimal marks and stray blanks between digits
    // are refused, never guessed at.
    if (!t.isEmpty() && !IsPlainDecimal(t))
        return false;
    const double v = CorrectS2D(t, lDecimals);
    if (!std::isfinite(v) || v < lMin || v > kMaxAmount)
        return false;
    if (v == 0 && !t.isEmpty()) {
        // Zero only from a zero written as such ("0", "0,00", "0 zł").
        bool digit = false;
        for (QChar ch : t) {
            if (ch.isDigit()) {
                if (ch != QLatin1Char('0'))
                    return false;
                digit = true;
            }
        }
        if (!digit)
            return false;
    }
    lValue = v;
    return true;
}

QString badAmount(const QString &lText) { return QStringLiteral("+ERR#1#Niepoprawna kwota: ") + lText.trimmed(); }

// A line break or another control character inside a line would let one
// field or line pass for several: such a line is refused whole.
bool hasControlChar(const QString &s)
{
    for (QChar ch : s) {
        const char16_t u = ch.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// --- checks ---------------------------------------------------------------------------

bool checkLogin(Ctx &c)
{
    if (c.home.ReadConfig([](const TConfig &k) { return k.lGlobalServerPass.isEmpty(); }))
        return true;
    ITCPConnection *conn = c.connection();
    if (conn && c.home.IsAuthorized(conn->ConnectionId()))
        return true;
    c.answer(kNoLogin);
    return false;
}

// The device released by the idle countdown is connected again on demand
// (as the queue run does), so that a command's result never depends on when
// it came; a device released on request stays released.
// Only a logged-in client makes the server connect.
bool loggedIn(const Ctx &c)
{
    if (c.home.ReadConfig([](const TConfig &k) { return k.lGlobalServerPass.isEmpty(); }))
        return true;
    ITCPConnection *conn = c.connection();
    return !conn || c.home.IsAuthorized(conn->ConnectionId());
}

bool deviceReady(Ctx &c)
{
    if (c.p.Connected())
        return true;
    // A device that has just let its check go by unanswered is left to the
    // background reconnect (its printer goes offline after this line).
    if (c.p.DeviceSilent())
        return false;
    return c.dev.IdleReleased && loggedIn(c) && c.dev.ConnectToPrinter();
}

// Code 2 comes before code 3: a client that is not logged in and talks to a
// disconnected device is told about the device.
bool checkDevice(Ctx &c)
{
    if (!c.connection())
        return true;
    if (!deviceReady(c)) {
        c.answer(kNotConnected);
        return false;
    }
    return checkLogin(c);
}

// Receipt commands: a connection needs the login whether or not documents are
// buffered, and the device only when they go straight to it. Job files, XML
// jobs and scripts run inside the server and pass.
bool checkReceipt(Ctx &c)
{
    if (!c.connection())
        return true;
    if (!checkLogin(c))
        return false;
    if (c.p.BuffersReceipts())
        return true;
    if (!deviceReady(c)) {
        c.answer(kNotConnected);
        return false;
    }
    return true;
}

// Commands that change how the server or the device works: a connection needs
// the login; the sources inside the server pass.
bool checkServer(Ctx &c) { return c.connection() ? checkLogin(c) : true; }

// The device status test of "RECEIPT" and "INVOICE": true when the document
// must not be started (the answer has been sent).
bool statusBlocks(Ctx &c)
{
    int S = 0;
    if (!c.p.GetStatusCode(S) || S <= 0)
        return false;
    c.answer(QStringLiteral("+ERR#") + TKelPrinter::StatusText(S));
    return true;
}

// "#USEPRINTER#ID": the printer the source's later lines go to ("main" until
// then); without an id, the one in use. Never while the source holds a
// document open on the printer it leaves.
void cmdUsePrinter(Ctx &c)
{
    if (!checkLogin(c))
        return;
    const QString id = c.fields().value(0).trimmed();
    if (id.isEmpty()) {
        c.answer(QStringLiteral("+OK#") + c.dev.Id());
        return;
    }
    TPrinterService *target = c.home.Printer(id);
    if (!target) {
        c.answer(QStringLiteral("+ERR#1#Nieznana drukarka: ") + id);
        return;
    }
    if (target != &c.dev) {
        std::lock_guard<TPrinterService::TDeviceLock> device(c.dev.DeviceLock());
        if (c.dev.DocumentOwner != 0 && c.dev.DocumentOwner == c.source) {
            c.answer(QStringLiteral("+ERR#1#Najpierw zamknij dokument otwarty na drukarce ") + c.dev.Id());
            return;
        }
    }
    c.home.SetConnectionPrinter(c.source, target->Id());
    c.answer(QStringLiteral("+OK#") + target->Id());
}

// --- commands that never wait for the queue -------------------------------------------------

// True when the word is one of them (the answer has been sent).
bool runImmediate(Ctx &c)
{
    const QString &w = c.word;
    if (w == QLatin1String("HELLO")) {
        c.answer(QStringLiteral("+OK#VKP Printer v") + THomeService::VersionShort());
    } else if (w == QLatin1String("DATE")) {
        c.answer(QStringLiteral("+OK#") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    } else if (w == QLatin1String("TIME")) {
        c.answer(QStringLiteral("+OK#") + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
    } else if (w == QLatin1String("DATETIME")) {
        c.answer(QStringLiteral("+OK#") + DateTimeToStr(Now()));
    } else if (w == QLatin1String("PROTOCOLS")) {
        QString s = c.p.getSupportedProtocols().trimmed();
        s.replace(QLatin1String("\r\n"), QLatin1String("|"));
        s.replace(QLatin1Char('\n'), QLatin1Char('|'));
        s.replace(QLatin1Char('\r'), QLatin1Char('|'));
        c.answer(QStringLiteral("+OK#") + s);
    } else if (w == QLatin1String("PASSWORD") && !c.args.isEmpty() && !c.connection()) {
        // Job files, XML jobs and scripts have no connection to log in: the
        // line is accepted and nothing is compared, so a job file cannot be
        // used to try passwords.
        c.answer(QStringLiteral("+OK"));
    } else if (w == QLatin1String("PASSWORD") && !c.args.isEmpty()) {
        // Guessing costs time: the tries of one address are spaced (and, past
        // a few failures, ever more), and a wrong one is answered after a
        // delay. The device is not held meanwhile.
        const TConfig cfg = c.home.Config();
        ITCPConnection *conn = c.connection();
        const QString address = conn->PeerAddress();
        TLoginGuard &guard = c.home.LoginGuard();
        const qint64 wait = guard.Admit(address, cfg.lGlobalPasswordFailDelay, cfg.lGlobalPasswordFailMaxDelay);
        if (wait < 0) {
            c.answer(kTooManyTries);
            return true;
        }
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        if (!sameSecret(c.args, cfg.lGlobalServerPass)) {
            guard.Failed(address, cfg.lGlobalPasswordFailDelay, cfg.lGlobalPasswordFailMaxDelay);
            if (cfg.lGlobalPasswordFailDelay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(cfg.lGlobalPasswordFailDelay));
            c.answer(kBadPassword);
        } else {
            guard.Succeeded(address);
            c.home.Authorize(conn->ConnectionId());
            c.answer(QStringLiteral("+OK"));
        }
    } else if (w == QLatin1String("USEPRINTER")) {
        cmdUsePrinter(c);
    } else {
        return false;
    }
    return true;
}

// --- the command table ----------------------------------------------------------------------

struct Command {
    Check check;
    bool needsArg;
    bool (*run)(Ctx &);
};

Currency &lastTotal(Ctx &c) { return c.dev.LastTotals[c.source]; }

bool ownsDocument(const Ctx &c) { return c.dev.DocumentOwner != 0 && c.dev.DocumentOwner == c.source; }

// A refused field ends the caller's open document, as a refused item does on
// the device: nothing half-entered is ever printed.
bool refuseInDocument(Ctx &c, const QString &lAnswer)
{
    if (ownsDocument(c)) {
        c.p.TransactionCancel();
        c.dev.DocumentOwner = 0;
    }
    c.answer(lAnswer);
    return false;
}

// The largest number of decimals of a quantity the devices take.
constexpr int kQuantityDecimals = 3;

// What a queued document's state says, for the sender: printed, failed with
// its reason, or still on its way.
struct DocumentState {
    bool found = false;
    int status = -1;
    qint64 number = 0;
    QString info;
};

DocumentState documentState(TPrinterService &lPrinter, qint64 lId)
{
    DocumentState s;
    TKelDatabase *db = lPrinter.KelDB();
    if (!db || lId <= 0)
        return s;
    std::unique_ptr<TKelTable> t(db->GetTable(QStringLiteral("SELECT pstatus, prnodoc, pinfo FROM vkp_receipts WHERE id=?"),
                                              0, 0, {TKelBoundValue(QVariant(lId))}));
    if (!t || t->Eof())
        return s;
    s.found = true;
    s.status = static_cast<int>(t->FieldAsInteger(0));
    s.number = t->FieldAsInteger(1);
    s.info = t->FieldAsString(2);
    return s;
}

// After the close of a buffered document: it is the source's last document,
// and when its sender was answered with a failure while it was still waiting
// untouched in the queue, it is marked failed with that reason, so that it
// never prints later by itself (the registry can still print it on purpose).
// Documents of XML jobs keep waiting: nobody was told they failed.
void settleClosedDocument(Ctx &c, qint64 lId, bool lPrinted)
{
    if (lId <= 0)
        return;
    c.dev.LastDocuments[c.source] = lId;
    if (lPrinted || std::holds_alternative<std::monostate>(c.H) || !c.dev.KelDB())
        return;
    QString reason = c.p.LastErrorStr();
    if (reason.isEmpty())
        reason = FailureText(c.word);
    try {
        c.dev.KelDB()->ExecSQLParams(QStringLiteral("UPDATE vkp_receipts SET pstatus=?, pinfo=? WHERE id=? AND pstatus=?"),
                                      {TKelBoundValue(QVariant(int(queue::StatusStartError))),
                                       TKelBoundValue(QVariant(reason)), TKelBoundValue(QVariant(lId)),
                                       TKelBoundValue(QVariant(int(queue::StatusQueued)))});
    } catch (const std::exception &e) {
        c.dev.Logs(QStringLiteral("Serwer: Nie udało się oznaczyć dokumentu %1 jako niewydrukowanego: ").arg(lId) +
                    ExceptionText(e));
    }
}

bool cmdItem(Ctx &c)
{
    const QStringList f = c.fields();
    auto has = [&](int i) { return i < f.size(); };
    auto filled = [&](int i) { return has(i) && !f[i].trimmed().isEmpty(); };
    const QString name = f.value(0);
    // Every field the device needs is there and readable, or the whole
    // document is refused: an item is never dropped at print time.
    if (name.trimmed().isEmpty())
        return refuseInDocument(c, QStringLiteral("+ERR#1#Brak nazwy pozycji"));
    double price = 1.0, qty = 1.0, discount = 0;
    if (has(1) && !filled(1))
        return refuseInDocument(c, QStringLiteral("+ERR#1#Brak ceny pozycji: ") + name);
    if (has(1) && (!readAmount(f[1], 2, 0, price) || price <= 0))
        return refuseInDocument(c, badAmount(f[1]));
    // An empty quantity is one piece.
    if (filled(2)) {
        if (!IsPlainDecimal(f[2].trimmed(), kQuantityDecimals) && IsPlainDecimal(f[2].trimmed()))
            return refuseInDocument(c, QStringLiteral("+ERR#1#Ilość może mieć najwyżej %1 miejsca po przecinku: ")
                                               .arg(kQuantityDecimals) +
                                           f[2].trimmed());
        if (!readAmount(f[2], kQuantityDecimals, 0, qty) || qty <= 0)
            return refuseInDocument(c, badAmount(f[2]));
    }
    QString vat = QStringLiteral("23");
    if (has(3) && !ReadVatText(f[3], vat))
        return refuseInDocument(c, QStringLiteral("+ERR#1#Niepoprawna stawka VAT: ") + f[3].trimmed());
    if (filled(10) && !readAmount(f[10], 2, 0, discount))
        return refuseInDocument(c, badAmount(f[10]));
    // The line value as the device computes it: price x quantity rounded once
    // to whole grosze. A value given by the sender must agree with it, or the
    // device would refuse the document's total at its end.
    const double value = LineValue(price, qty);
    if (value > kMaxAmount)
        return refuseInDocument(c, badAmount(CorrectD2S(value, 2)));
    if (filled(4)) {
        double given = 0;
        if (!readAmount(f[4], 2, 0, given))
            return refuseInDocument(c, badAmount(f[4]));
        if (std::abs(given - value) >= 0.005)
            return refuseInDocument(c, QStringLiteral("+ERR#1#Wartość pozycji %1 nie równa się cenie × ilość (%2): ")
                                               .arg(CorrectD2S(given, 2), CorrectD2S(value, 2)) +
                                           name);
    }
    if (c.home.DeveloperMode())
        c.dev.Logs(QStringLiteral("  ITEM:") + c.args + QLatin1Char(':') + f.value(0) + QLatin1Char('=') + name +
                    QLatin1Char(':') + f.value(1) + QLatin1Char('=') + CorrectD2S(price, 2));
    Currency &total = lastTotal(c);
    total = Currency::fromDouble(CorrectD2D(total.toDouble() + value, 2));
    const bool r = c.p.TransactionLine(name, qty, price, value, vat, -1, f.value(5), f.value(6), intField(f, 7),
                                       f.value(8), intField(f, 9), Currency::fromDouble(discount));
    if (r && ownsDocument(c))
        ++c.dev.DocumentItems;
    // A name longer than the device prints is cut by the driver: the answer says so.
    const int nameLimit = DeviceTextLimits(c.dev.Config().lGlobalPrinterProtocol).itemName;
    if (r && nameLimit > 0 && name.trimmed().size() > nameLimit)
        return c.ok(QStringLiteral("+OK#Nazwa skrócona do %1 znaków: ").arg(nameLimit) + name.trimmed().left(nameLimit));
    return c.reply(r, QStringLiteral("+OK"));
}

bool cmdCommit(Ctx &c)
{
    const QStringList f = c.fields();
    auto has = [&](int i) { return i < f.size(); };
    // A total of 0 or below means "the sum of the items"; payments are never negative.
    double total = 0, cash = 0, card = 0, other = 0, discount = 0;
    if (has(0) && !readAmount(f[0], 2, -kMaxAmount, total))
        return refuseInDocument(c, badAmount(f[0]));
    for (const auto &[i, v] : {std::pair{1, &cash}, std::pair{2, &card}, std::pair{5, &other}, std::pair{9, &discount}})
        if (has(i) && !readAmount(f[i], 2, 0, *v))
            return refuseInDocument(c, badAmount(f[i]));
    if (total <= 0)
        total = lastTotal(c).toDouble();
    if (total > kMaxAmount)
        return refuseInDocument(c, badAmount(CorrectD2S(total, 2)));
    // A document without a single item is never closed (it would print empty).
    if (ownsDocument(c) && c.dev.DocumentItems == 0) {
        c.answer(QStringLiteral("+ERR#1#Dokument nie zawiera pozycji"));
        return false;
    }
    // Field 3 empty or "1" closes the document; another value keeps it open
    // for lines after it (ENDLINES closes it then).
    const QString closeField = f.value(3).trimmed();
    const bool close = closeField.isEmpty() || closeField == QLatin1String("1");
    const qint64 id = c.p.BuffersReceipts() ? c.p.TransactionID() : 0;
    const bool r = c.p.TransactionEnd(total, cash, card, other, f.value(6), close, f.value(4), f.value(7),
                                      intField(f, 8), Currency::fromDouble(discount));
    if (close)
        settleClosedDocument(c, id, r);
    return c.reply(r, QStringLiteral("+OK"));
}

bool cmdEndLines(Ctx &c)
{
    const qint64 id = c.p.BuffersReceipts() ? c.p.TransactionID() : 0;
    const bool r = c.p.EndLinesAfterTransaction();
    settleClosedDocument(c, id, r);
    return c.reply(r, QStringLiteral("+OK"));
}

// The queue id of the source's open document, else of its last closed one.
bool cmdDocId(Ctx &c)
{
    qint64 id = ownsDocument(c) && c.p.BuffersReceipts() ? c.p.TransactionID() : 0;
    if (id <= 0)
        id = c.dev.LastDocuments.value(c.source);
    if (id <= 0) {
        c.answer(QStringLiteral("+ERR#1#Brak dokumentu tego źródła w kolejce"));
        return false;
    }
    return c.ok(QStringLiteral("+OK#") + QString::number(id));
}

// "+OK#state#device number", and for a failed document "#reason" (the rest of the line).
bool cmdDocStatus(Ctx &c)
{
    bool ok = false;
    const qint64 id = c.args.trimmed().toLongLong(&ok);
    const DocumentState st = ok ? documentState(c.dev, id) : DocumentState{};
    if (!st.found) {
        c.answer(QStringLiteral("+ERR#1#Nie znaleziono dokumentu ") + c.args.trimmed());
        return false;
    }
    QString a = QStringLiteral("+OK#%1#%2").arg(st.status).arg(st.number);
    if (st.status >= queue::StatusStartError)
        a += QLatin1Char('#') + st.info;
    return c.ok(a);
}

// A report closes the fiscal day (or period): the documents waiting in the
// queue print first, so that none of them lands in the next day; while any
// still waits, the report is refused with the reason.
bool waitingPrintedFirst(Ctx &c)
{
    TKelDatabase *db = c.dev.KelDB();
    if (!db)
        return true;
    // This printer's documents only: another printer's queue is no part of its report.
    const QString where = QStringLiteral(" FROM vkp_receipts WHERE ") + queue::PendingCondition() +
                          QStringLiteral(" AND ") + queue::PrinterCondition();
    const TKelBoundValues printer{TKelBoundValue(QVariant(c.dev.Id()))};
    QList<qint64> ids;
    {
        std::unique_ptr<TKelTable> t(db->GetTable(QStringLiteral("SELECT id") + where + QStringLiteral(" ORDER BY id"), 0, 0, printer));
        for (; !t->Eof(); t->Next())
            ids << t->FieldAsInteger(0);
    }
    for (const qint64 id : ids)
        c.dev.PrintReceiptsFromQuee(QString::number(id), false);
    const qint64 left = db->GetValueI(QStringLiteral("SELECT COUNT(*)") + where, 0, printer);
    if (left == 0)
        return true;
    c.answer(QStringLiteral("+ERR#Dokumenty czekające w kolejce na wydruk: %1; raport nie został wykonany").arg(left));
    return false;
}

// A till that cancels with nothing open is told so (after a close whose
// answer it missed, "+OK" would read as "cancelled"). A job file begins with
// "#ROLLBACK" to start clean, and that stays a plain "+OK".
bool cmdRollback(Ctx &c)
{
    if (c.connection() && !ownsDocument(c) && !c.p.InTransaction()) {
        c.answer(QStringLiteral("+ERR#1#Brak otwartego dokumentu do anulowania"));
        return false;
    }
    return c.reply(c.p.TransactionCancel(), QStringLiteral("+OK"));
}

// Cash in, out and back: a positive amount within the device's limit.
bool cashAmount(Ctx &c, Currency &lAmount)
{
    double v = 0;
    if (!readAmount(c.args, 2, 0, v) || v <= 0) {
        c.answer(QStringLiteral("+ERR#1#Kwota musi być liczbą większą od zera: ") + c.args.trimmed());
        return false;
    }
    lAmount = Currency::fromDouble(v);
    return true;
}

bool cmdConnect(Ctx &c)
{
    if (c.dev.ConnectToPrinter())
        return c.ok(QStringLiteral("+OK"));
    // Nothing to connect with (no settings, unknown protocol) leaves no error text.
    if (c.p.LastErrorStr().isEmpty())
        c.p.setLastErrorStr(QStringLiteral("Nie udało się nawiązać połączenia!"));
    return c.fail();
}

const QHash<QString, Command> &commandTable()
{
    using C = Check;
    static const QHash<QString, Command> table = {
        {QStringLiteral("COMLIST"), {C::Login, false, [](Ctx &c) { return c.ok(QStringLiteral("+OK#") + c.p.getComList()); }}},
        {QStringLiteral("CONNECTED"),
         {C::Login, false, [](Ctx &c) { return c.ok(c.p.Connected() && !c.dev.Offline ? QStringLiteral("+OK#1") : QStringLiteral("+OK#0")); }}},
        {QStringLiteral("DISCONNECT"),
         {C::Login, false,
          [](Ctx &c) {
              c.dev.IdleReleased = false;
              return c.reply(c.p.Disconnect(), QStringLiteral("+OK"));
          }}},
        {QStringLiteral("CONNECT"), {C::Login, false, cmdConnect}},
        {QStringLiteral("SETPRINTER"),
         {C::Login, true,
          [](Ctx &c) {
              const QStringList f = c.fields();
              c.dev.UpdateConfig([&](TConfig &cfg) {
                  cfg.lGlobalPrinterPort = f.value(0);
                  cfg.lGlobalPrinterProtocol = f.value(1);
              });
              c.dev.SavePrinterSettings();
              return cmdConnect(c);
          }}},
        {QStringLiteral("CLOSE"),
         {C::Login, false,
          [](Ctx &c) {
              c.answer(QStringLiteral("+OK"));
              c.home.RequestClose();
              return true;
          }}},
        {QStringLiteral("LOGDBOFF"), {C::Server, false, [](Ctx &c) { c.home.setLogDB(false); return c.ok(QStringLiteral("+OK#")); }}},
        {QStringLiteral("LOGDBON"), {C::Server, false, [](Ctx &c) { c.home.setLogDB(true); return c.ok(QStringLiteral("+OK#")); }}},
        {QStringLiteral("RESUMEJOBS"), {C::Login, false, [](Ctx &c) { return c.ok(ResumeStoppedJobs(c.dev, QStringLiteral("#RESUMEJOBS"))); }}},
        {QStringLiteral("RECONNECTPRINTER"),
         {C::Server, false,
          [](Ctx &c) {
              c.p.Disconnect();
              c.dev.ConnectToPrinter();
              return c.ok(QStringLiteral("+OK#"));
          }}},
        {QStringLiteral("DOCID"), {C::Server, false, cmdDocId}},
        {QStringLiteral("DOCSTATUS"), {C::Server, true, cmdDocStatus}},
        {QStringLiteral("GETLASTDOCID"),
         {C::Device, false,
          [](Ctx &c) {
              // The device's number belongs to the source's last document only
              // when that document printed; otherwise it is another one's.
              if (const qint64 id = c.dev.LastDocuments.value(c.source); id > 0) {
                  const DocumentState st = documentState(c.dev, id);
                  if (st.found && st.status != queue::StatusPrinted) {
                      c.answer(QStringLiteral("+ERR#Dokument %1 nie został wydrukowany (stan %2)").arg(id).arg(st.status) +
                               (st.info.isEmpty() ? QString() : QStringLiteral(": ") + st.info));
                      return false;
                  }
              }
              const qint64 n = c.p.LastDocNumber(c.args == QLatin1String("1"));
              return c.reply(n >= 0, QStringLiteral("+OK#") + QString::number(n));
          }}},
        {QStringLiteral("GETLASTDOC"),
         {C::Device, false,
          [](Ctx &c) {
              const QString s = c.p.LastDocIdn();
              return c.reply(!s.isEmpty(), QStringLiteral("+OK#") + s);
          }}},
        {QStringLiteral("GETDATETIME"),
         {C::Device, false,
          [](Ctx &c) {
              const double d = c.p.GetDateTime();
              return c.reply(d > 0, QStringLiteral("+OK#") +
                                        DateTimeToQDateTime(d).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
          }}},
        {QStringLiteral("GETVERSION"),
         {C::Device, false,
          [](Ctx &c) {
              const QString s = c.p.GetVersionName();
              return c.reply(!s.isEmpty(), QStringLiteral("+OK#") + s);
          }}},
        {QStringLiteral("GETPROTOCOL"),
         {C::Device, false,
          [](Ctx &c) {
              const QString s = c.p.Protocol();
              return c.reply(!s.isEmpty(), QStringLiteral("+OK#") + s);
          }}},
        {QStringLiteral("GETCOM"),
         {C::Device, false,
          [](Ctx &c) {
              const QString s = c.p.COM();
              return c.reply(!s.isEmpty(), QStringLiteral("+OK#") + s);
          }}},
        {QStringLiteral("GETVATRATES"),
         {C::Device, false,
          [](Ctx &c) {
              const QString s = c.p.GetVATRates();
              return c.reply(!s.isEmpty(), QStringLiteral("+OK#") + s);
          }}},
        {QStringLiteral("INTRANSACTION"),
         {C::Device, false, [](Ctx &c) { return c.ok(c.p.InTransaction() ? QStringLiteral("+OK#1") : QStringLiteral("+OK#0")); }}},
        {QStringLiteral("SUPPORT"),
         {C::Device, true, [](Ctx &c) { return c.ok(c.p.CheckOptions(c.args) ? QStringLiteral("+OK#1") : QStringLiteral("+OK#0")); }}},
        {QStringLiteral("DRAWER"), {C::Device, false, [](Ctx &c) { return c.reply(c.p.OpenDrawer(), QStringLiteral("+OK#")); }}},
        {QStringLiteral("BEEP"), {C::Device, false, [](Ctx &c) { return c.reply(c.p.Beep(), QStringLiteral("+OK#")); }}},
        {QStringLiteral("PAPFEED"), {C::Device, false, [](Ctx &c) { return c.reply(c.p.PaperFeed(), QStringLiteral("+OK#")); }}},
        {QStringLiteral("CASHIN"),
         {C::Device, true,
          [](Ctx &c) {
              Currency k;
              return cashAmount(c, k) && c.reply(c.p.CashIn(k), QStringLiteral("+OK"));
          }}},
        {QStringLiteral("CASHOUT"),
         {C::Device, true,
          [](Ctx &c) {
              Currency k;
              return cashAmount(c, k) && c.reply(c.p.CashOut(k), QStringLiteral("+OK"));
          }}},
        {QStringLiteral("CASHBACK"),
         {C::Device, true,
          [](Ctx &c) {
              Currency k;
              return cashAmount(c, k) && c.reply(c.p.CashBack(k), QStringLiteral("+OK"));
          }}},
        {QStringLiteral("CASH"),
         {C::Device, false,
          [](Ctx &c) {
              Currency k;
              const bool r = c.p.Cash(k);
              return c.reply(r, QStringLiteral("+OK#") + CorrectD2S(k.toDouble(), 2));
          }}},
        {QStringLiteral("INVOICE"),
         {C::Device, true,
          [](Ctx &c) {
              if (ownsDocument(c)) {
                  c.answer(QStringLiteral("+ERR#1#Dokument jest już otwarty; zakończ go (COMMIT) albo anuluj (ROLLBACK)"));
                  return false;
              }
              const QStringList f = c.fields();
              // A number or NIP the device would cut prints another document's
              // number: refused, never cut.
              const TTextLimits limits = DeviceTextLimits(c.dev.Config().lGlobalPrinterProtocol);
              for (const auto &[text, limit, what] :
                   {std::tuple{f.value(0).trimmed(), limits.invoiceNumber, QStringLiteral("Numer faktury")},
                    std::tuple{f.value(1).trimmed(), limits.nip, QStringLiteral("NIP")}}) {
                  if (limit > 0 && text.size() > limit) {
                      c.answer(QStringLiteral("+ERR#1#%1 dłuższy niż %2 znaków: ").arg(what).arg(limit) + text);
                      return false;
                  }
              }
              lastTotal(c) = Currency{};
              if (statusBlocks(c))
                  return false;
              return c.reply(c.p.TransactionStartInvoice(f.value(0), f.value(1), f.value(2), f.value(3), f.value(4),
                                                         f.value(5), f.value(6)),
                             QStringLiteral("+OK"));
          }}},
        {QStringLiteral("STATUS"),
         {C::Device, false,
          [](Ctx &c) {
              int S = 0;
              const bool r = c.p.GetStatusCode(S);
              return c.reply(r, QStringLiteral("+OK#") + QString::number(S));
          }}},
        {QStringLiteral("TESTPRINTER"), {C::Device, false, [](Ctx &c) { return c.ok(QStringLiteral("+OK#")); }}},
        {QStringLiteral("RECEIPT"),
         {C::Receipt, false,
          [](Ctx &c) {
              // A till's own open document is closed or cancelled first, never
              // silently left behind by a new one.
              if (ownsDocument(c)) {
                  c.answer(QStringLiteral("+ERR#1#Dokument jest już otwarty; zakończ go (COMMIT) albo anuluj (ROLLBACK)"));
                  return false;
              }
              lastTotal(c) = Currency{};
              if (c.p.Connected() && statusBlocks(c))
                  return false;
              return c.reply(c.p.TransactionStart(c.args), QStringLiteral("+OK"));
          }}},
        {QStringLiteral("ROLLBACK"), {C::Receipt, false, cmdRollback}},
        {QStringLiteral("COMMIT"), {C::Receipt, false, cmdCommit}},
        {QStringLiteral("LINE"),
         {C::Receipt, true,
          [](Ctx &c) {
              const QStringList f = c.fields();
              return c.reply(c.p.LineAfterTransaction(intField(f, 0), f.value(1)), QStringLiteral("+OK"));
          }}},
        {QStringLiteral("ENDLINES"), {C::Receipt, false, cmdEndLines}},
        {QStringLiteral("ITEM"), {C::Receipt, true, cmdItem}},
        {QStringLiteral("REPORTCASH"), {C::Device, false, [](Ctx &c) { return c.reply(c.p.ReportCash(), QStringLiteral("+OK")); }}},
        {QStringLiteral("REPORTDAY"),
         {C::Device, false,
          [](Ctx &c) { return waitingPrintedFirst(c) && c.reply(c.p.ReportDay(), QStringLiteral("+OK")); }}},
        {QStringLiteral("REPORTMONTHLY"),
         {C::Device, false,
          [](Ctx &c) {
              if (!waitingPrintedFirst(c))
                  return false;
              const QDate month = QDate::currentDate().addMonths(-1);
              return c.reply(c.p.ReportMonthly(QDateTimeToDateTime(month.startOfDay())), QStringLiteral("+OK"));
          }}},
    };
    return table;
}

// The command of a word (nullptr: none). Found through an index with a plain
// hash of the word's few characters: the general text hash of the table cost
// more than a short command's own work.
const Command *findCommand(const QString &lWord)
{
    struct WordHash {
        size_t operator()(const QString &s) const noexcept
        {
            size_t h = 1469598103934665603ULL;
            for (const QChar c : s)
                h = (h ^ c.unicode()) * 1099511628211ULL;
            return h;
        }
    };
    static const std::unordered_map<QString, const Command *, WordHash> index = [] {
        std::unordered_map<QString, const Command *, WordHash> m;
        const auto &table = commandTable();
        for (auto i = table.cbegin(); i != table.cend(); ++i)
            m.emplace(i.key(), &i.value());
        return m;
    }();
    const auto f = index.find(lWord);
    return f == index.end() ? nullptr : f->second;
}

bool runCheck(Ctx &c, Check check)
{
    switch (check) {
    case Check::None:
        return true;
    case Check::Login:
        return checkLogin(c);
    case Check::Device:
        return checkDevice(c);
    case Check::Receipt:
        return checkReceipt(c);
    case Check::Server:
        return checkServer(c);
    }
    return true;
}

// Waits while the queue printer holds the device; false after the last pass.
bool waitForQueue(TPrinterService &home)
{
    if (!home.QueueBusy())
        return true;
    for (int pass = 1; pass <= kQueueWaitPasses; ++pass) {
        std::this_thread::sleep_for(kQueueWaitPass);
        if (!home.QueueBusy())
            return pass < kQueueWaitPasses;
    }
    return false;
}

// Commands that open, fill or close a receipt or invoice.
bool isDocumentCommand(const QString &lWord)
{
    // A few words: compared in turn (a hashed set costs more than all of them).
    for (const char *w : {"RECEIPT", "INVOICE", "ITEM", "COMMIT", "ROLLBACK", "LINE", "ENDLINES"})
        if (lWord == QLatin1String(w))
            return true;
    return false;
}

// After a document command: who owns the open document now.
// How answers and the log name a source.
QString sourceName(const Ctx &c)
{
    return std::visit(
        [](auto target) -> QString {
            using T = decltype(target);
            if constexpr (std::is_same_v<T, ITCPConnection *>)
                return QStringLiteral("połączenie TCP ") + (target ? target->PeerAddress() : QString());
            else if constexpr (std::is_same_v<T, QStringList *>)
                return QStringLiteral("plik zadania");
            else if constexpr (std::is_same_v<T, TResultCMD *>)
                return QStringLiteral("skrypt");
            else
                return QStringLiteral("dokument XML");
        },
        c.H);
}

void trackDocument(Ctx &c, bool lSucceeded)
{
    TPrinterService &h = c.dev;
    const bool opening = c.word == QLatin1String("RECEIPT") || c.word == QLatin1String("INVOICE");
    if (opening && lSucceeded) {
        h.DocumentOwner = c.source;
        h.DocumentOwnerName = sourceName(c);
        h.DocumentActivity = THomeService::SteadyMs();
        h.DocumentItems = 0;
        return;
    }
    if (!ownsDocument(c))
        return;
    // Closed, cancelled or failed: the device (or the queue) says whether the
    // document is still open.
    const bool closing = c.word == QLatin1String("COMMIT") || c.word == QLatin1String("ROLLBACK") ||
                         c.word == QLatin1String("ENDLINES");
    if ((closing || !lSucceeded) && !c.p.InTransaction())
        h.DocumentOwner = 0;
}

bool execute(Ctx &c, const QString &Cmd)
{
    const QString line = Cmd.trimmed();
    if (line.isEmpty() || !line.startsWith(QLatin1Char('#'))) {
        c.answer(kUnknown);
        return true;
    }
    if (hasControlChar(line)) {
        c.answer(QStringLiteral("+ERR#1#Niedozwolony znak sterujący w komendzie"));
        return true;
    }
    c.dev.RestartCountdown();

    const qsizetype sep = line.indexOf(QLatin1Char('#'), 1);
    c.word = (sep < 0 ? line.mid(1) : line.mid(1, sep - 1)).toUpper();
    c.args = sep < 0 ? QString() : line.mid(sep + 1);

    // The password is never logged, not even under a mistyped command word.
    if (c.home.DeveloperMode() && !c.word.contains(QLatin1String("PASSWORD")))
        c.dev.Logs(QStringLiteral("  CMD:") + c.word + QLatin1Char(':') + c.args);

    // The pace of the original device loop: a short pause before every command.
    const int pause = c.dev.ReadConfig([](const TConfig &k) { return k.lGlobalCommandPause; });
    if (pause > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause - pause / 2));
    }

    if (runImmediate(c))
        return true;

    // A printer whose device went silent answers at once, without waiting for
    // its device lock (a reconnect may hold it): device commands and new
    // documents are refused. The lines of a document already open go on,
    // and the driver and the queue fail them quickly.
    if (c.dev.Offline) {
        if (c.word == QLatin1String("CONNECTED"))
            return checkLogin(c) ? c.ok(QStringLiteral("+OK#0")) : true;
        const Command *cmd = findCommand(c.word);
        const bool opens = c.word == QLatin1String("RECEIPT") || c.word == QLatin1String("INVOICE");
        if (cmd && (cmd->check == Check::Device || opens)) {
            c.answer(kOffline);
            return false;
        }
    }

    if (!waitForQueue(c.dev)) {
        c.answer(kQueueBusy);
        return true;
    }

    std::unique_lock<TPrinterService::TDeviceLock> device(c.dev.DeviceLock());
    // However the line ends (a check that found the device gone included), a
    // device that stopped answering takes its printer offline.
    struct SilenceCheck {
        TPrinterService &dev;
        std::unique_lock<TPrinterService::TDeviceLock> &lock;
        ~SilenceCheck()
        {
            if (lock.owns_lock())
                dev.NoteDeviceSilence();
        }
    } silenceCheck{c.dev, device};
    const Command *it = findCommand(c.word);
    if (!it || (it->needsArg && c.args.isEmpty())) {
        c.answer(QStringLiteral("+ERR#1#Nierozponana komenda: ") + c.word);
        return true;
    }
    if (!runCheck(c, it->check))
        return true;
    // A failure answer carries this command's reason, never one left over
    // from an earlier command.
    c.p.setLastErrorStr(QString());
    if (!isDocumentCommand(c.word))
        return it->run(c);

    // One open document, one owner: another source's document commands wait
    // for it to be closed, as they wait for the queue printer.
    for (int pass = 1; c.dev.DocumentOwner != 0 && c.dev.DocumentOwner != c.source; ++pass) {
        if (pass > kQueueWaitPasses) {
            c.answer(kQueueBusy + QStringLiteral(" Dokument otwarty przez: ") + c.dev.DocumentOwnerName);
            return true;
        }
        device.unlock();
        // An owner that left its document idle past the limit loses it.
        if (!c.dev.ExpireAbandonedDocument())
            std::this_thread::sleep_for(kQueueWaitPass);
        device.lock();
    }
    if (c.dev.DocumentOwner == c.source)
        c.dev.DocumentActivity = THomeService::SteadyMs();
    const bool r = it->run(c);
    trackDocument(c, r);
    return r;
}

} // namespace

bool ReadCommandAmount(const QString &lText, int lDecimals, double lMin, double &lValue)
{
    return readAmount(lText, lDecimals, lMin, lValue);
}

QStringList CommandFields(const QString &lArgs)
{
    QStringList f = lArgs.split(QLatin1Char('#'));
    if (!f.isEmpty() && f.last().isEmpty())
        f.removeLast();
    return f;
}

void SendAnswer(const TReplyTarget &H, const QString &lAnswer)
{
    std::visit(
        [&](auto target) {
            using T = decltype(target);
            if constexpr (std::is_same_v<T, ITCPConnection *>) {
                if (target)
                    target->SendLine(lAnswer);
            } else if constexpr (std::is_same_v<T, QStringList *>) {
                if (target)
                    target->append(lAnswer);
            } else if constexpr (std::is_same_v<T, TResultCMD *>) {
                if (target)
                    target->Result = lAnswer;
            }
        },
        H);
}

quint64 CommandSource(const TReplyTarget &H)
{
    return std::visit(
        [](auto target) -> quint64 {
            using T = decltype(target);
            if constexpr (std::is_same_v<T, ITCPConnection *>)
                return target ? target->ConnectionId() : 0;
            else if constexpr (std::is_same_v<T, QStringList *>)
                return kJobSource | quint64(reinterpret_cast<quintptr>(target) >> 3);
            else if constexpr (std::is_same_v<T, TResultCMD *>)
                return kScriptSource;
            else
                return kXmlSource;
        },
        H);
}

void EndCommandSource(THomeService &lHome, quint64 lSource)
{
    // A source may have used several printers; each forgets it.
    for (TPrinterService *dev : lHome.Printers()) {
        std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
        if (dev->DocumentOwner != 0 && dev->DocumentOwner == lSource) {
            // Left open: cancelled, or the device would stay in the document.
            try {
                dev->fPrinter.TransactionCancel();
            } catch (...) {
            }
            dev->DocumentOwner = 0;
            dev->Logs(QStringLiteral("Serwer: Anulowano dokument pozostawiony otwarty"));
        }
        dev->LastTotals.remove(lSource);
        dev->LastDocuments.remove(lSource);
    }
    lHome.SetConnectionPrinter(lSource, kMainPrinterId);
}

bool RunServerCMD(TPrinterService &lPrinter, const TReplyTarget &H, const QString &Cmd)
{
    Ctx c{lPrinter.Home(), lPrinter, lPrinter.fPrinter, H, CommandSource(H), {}, {}};
    try {
        return execute(c, Cmd);
    } catch (const std::exception &e) {
        // Failures are answered, never raised to the caller.
        const QString text = ExceptionText(e);
        if (!c.answered)
            SendAnswer(H, QStringLiteral("+ERR#") + (text.isEmpty() ? FailureText(c.word) : text));
        return false;
    } catch (...) {
        if (!c.answered)
            SendAnswer(H, QStringLiteral("+ERR#") + QStringLiteral("Nieoczekiwany błąd"));
        return false;
    }
}

bool RunServerCMD(THomeService &lHome, const TReplyTarget &H, const QString &Cmd)
{
    // A connection (or a script) keeps the printer it chose with "#USEPRINTER".
    return RunServerCMD(lHome.ConnectionPrinter(CommandSource(H)), H, Cmd);
}

} // namespace vkp
