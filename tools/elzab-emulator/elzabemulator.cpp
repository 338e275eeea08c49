// An Elzab fiscal printer behind the Elzab maker-library interface
// (printer/elzab/elzabdr.h): a shared library exporting exactly that function
// set, keeping a simulated device (VAT rates, clock, the open receipt or
// invoice, document counters, daily totals, cash) and writing every printed
// document to a journal. See README.md for its settings and failure switches.
#include "makeremulator.h"
#include "printer/elzab/elzabdr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
// Each function in the header's list is declared with C linkage and the library's export and
// calling-convention macros, so the definitions below must match the header's signatures.
#define VKP_DECLARE(ret, name, params) VKP_MAKERLIB_EXPORT ret VKP_MAKERLIB_CALL name params;
VKP_ELZABDR_FUNCTIONS(VKP_DECLARE)
#undef VKP_DECLARE
}

namespace {

using namespace vkpemu;

// The emulator's result codes and their messages (pErrMessage).
enum Code : int32_t {
    kOk = 0,
    kTimeout = 1,
    kPort = 2,
    kNotOpen = 3,
    kDocumentOpen = 4,
    kNoDocument = 5,
    kRate = 6,
    kQuantity = 7,
    kPayment = 8,
    kDate = 9,
    kPaymentNumber = 10,
    kName = 11,
    kPaper = 12,
    kRates = 13,
    kEmpty = 14,
    kLine = 15,
    kDrawer = 16,
};

struct Message {
    int32_t code;
    // Returned from pErrMessage as they stand, with no conversion to UTF-8.
    const char *text; // Windows-1250 bytes, as the library hands them out
};

// Polish letters written as Windows-1250 bytes.
const Message kMessages[] = {
    {kTimeout, "Brak odpowiedzi drukarki (przekroczony czas oczekiwania)"},
    {kPort, "Nie mo\xbf" "na otworzy\xe6 portu szeregowego"},
    {kNotOpen, "Brak po\xb3\xb9" "czenia z drukark\xb9"},
    {kDocumentOpen, "Operacja niedozwolona przy otwartym paragonie"},
    {kNoDocument, "Brak otwartego paragonu"},
    {kRate, "Nieaktywna lub b\xb3\xea" "dna stawka VAT"},
    {kQuantity, "B\xb3\xea" "dna ilo\x9c\xe6 lub cena"},
    {kPayment, "P\xb3" "atno\x9c" "ci nie pokrywaj\xb9 kwoty do zap\xb3" "aty"},
    {kDate, "B\xb3\xea" "dna data lub godzina"},
    {kPaymentNumber, "B\xb3\xea" "dny numer lub nazwa p\xb3" "atno\x9c" "ci"},
    {kName, "B\xb3\xea" "dna nazwa towaru"},
    {kPaper, "Brak papieru"},
    {kRates, "B\xb3\xea" "dne stawki VAT"},
    {kEmpty, "Paragon bez pozycji"},
    {kLine, "B\xb3\xea" "dny numer linii"},
    {kDrawer, "B\xb3\xea" "dny numer szuflady"},
};

// Letter i-1 names rate number i (1..7) in printed documents and reports.
const char *const kRateLetters = "ABCDEFG";
// Rates are kept in hundredths of a percent, so 2300 is 23 % and 10000 is the exempt marker.
constexpr int32_t kExempt = 10000;   // 100 % in hundredths: the exempt rate
// Any negative rate counts as inactive; SetVAT stores every negative value as this one.
constexpr int32_t kInactive = -100;  // a rate not in use

struct Line {
    std::string name, unit;
    int rate;        // 1..7
    // For example, 15000 is a quantity of 1.5.
    int32_t quantity; // ten-thousandths
    int32_t price;    // hundredths
    // The quantity times the price, rounded to hundredths by lineValue.
    long long value;  // hundredths
};

struct Payment {
    std::string name;
    int32_t amount;
};

struct Device {
    bool open = false; // CommunicationInit done
    int32_t port = 0;
    // The defaults are 23, 8, 5 and 0 percent, then exempt, then two inactive rates.
    int32_t rates[7] = {2300, 800, 500, 0, kExempt, kInactive, kInactive};
    // The open document.
    enum Kind { None, Receipt, Invoice } doc = None;
    std::vector<Line> lines;
    std::vector<Payment> payments;
    // Set by pSendPayment, with each payment replacing the previous value, so only the last change
    // given counts.
    int32_t change = 0;
    // Each entry is prefixed with its "[n] " line number by pFillLines and printed after the
    // payments.
    std::vector<std::string> after; // lines after the payments
    std::string invoiceNumber, nip;
    std::vector<std::string> buyer;
    // Counters and totals.
    uint32_t receiptNumber = 0;
    uint32_t invoiceCount = 0;
    uint32_t dailyReports = 0;
    // Per-rate sales since the last daily report, in hundredths; the report clears them.
    long long daily[7] = {};
    uint32_t dailyDocuments = 0;
    long long cash = 0;
    Clock clock;
};

// Every exported call holds this mutex for its whole body, through Call.
std::mutex gMutex;
Settings gSettings("ELZAB_EMULATOR_CONFIG", "elzab-emulator.conf");
Device gDevice;

std::string deviceName() { return gSettings.Value("name", "Mera EFV"); }
std::string journalPath() { return gSettings.Value("journal"); }

void journal(const std::string &lText) { AppendJournal(journalPath(), lText); }

std::string rateText(int32_t r)
{
    if (r == kExempt)
        return "zw";
    if (r < 0)
        return "-";
    char buf[16];
    // For example, 2300 gives "23.00%" and 0 gives "0.00%".
    std::snprintf(buf, sizeof buf, "%d.%02d%%", r / 100, r % 100);
    return buf;
}

// "23,8,5,0,zw,-,-": percentages, "zw" exempt, "-" not in use.
void applyRates(const std::string &lList)
{
    std::istringstream in(lList);
    std::string item;
    // Items beyond the seventh are ignored, and rates with no item in the list keep their current
    // value.
    for (int i = 0; i < 7 && std::getline(in, item, ','); ++i) {
        // Spaces around an item are trimmed; an item made only of spaces becomes empty and marks
        // the rate inactive.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (item == "zw")
            gDevice.rates[i] = kExempt;
        else if (item == "-" || item.empty())
            gDevice.rates[i] = kInactive;
        else
            gDevice.rates[i] = static_cast<int32_t>(std::lround(std::strtod(item.c_str(), nullptr) * 100));
    }
}

// Reads the settings file again and applies what changed. "reset" starts a new device.
void refresh()
{
    // When Refresh returns false, nothing below is applied.
    if (!gSettings.Refresh())
        return;
    if (gSettings.Changed("reset"))
        gDevice = Device();
    if (gSettings.Changed("rates") && !gSettings.Value("rates").empty())
        applyRates(gSettings.Value("rates"));
    if (gSettings.Changed("clock") && !gSettings.Value("clock").empty()) {
        std::tm t{};
        // At least the date must be read; the time fields that are missing stay at zero.
        if (std::sscanf(gSettings.Value("clock").c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                        &t.tm_hour, &t.tm_min, &t.tm_sec) >= 3) {
            // std::tm counts years from 1900 and months from 0.
            t.tm_year -= 1900;
            t.tm_mon -= 1;
            gDevice.clock.Set(t);
        }
    }
}

// Every exported function begins here: the settings are refreshed and an
// injected failure for the function answers its code.
struct Call {
    // Declared first, so the mutex is locked before the constructor body runs refresh, and it
    // stays locked until the function returns.
    std::lock_guard<std::mutex> lock{gMutex};
    int32_t injected = 0;
    explicit Call(const char *lName)
    {
        refresh();
        std::vector<long long> codes;
        // When the settings hold a failure for this function's name, the first code read becomes
        // the function's result.
        if (gSettings.Take("fail", lName, 1, &codes))
            injected = static_cast<int32_t>(codes[0]);
    }
    // Whether the named answer fault hits this call.
    bool fault(const char *lKind, const char *lName) { return gSettings.Take(lKind, lName, 0); }
};

// A text buffer answer; the "fill" switch writes all 256 bytes without a zero.
void answerText(Call &c, const char *lName, char *lBuffer, const std::string &lText)
{
    // The text is padded with 'X' to the full buffer size, so no terminating zero is written.
    if (c.fault("fill", lName)) {
        std::string full = lText;
        full.resize(VKP_MAKERLIB_TEXT_SIZE, 'X');
        CopyText(lBuffer, VKP_MAKERLIB_TEXT_SIZE, full);
        return;
    }
    // Without the fault, the text is cut one byte short of the buffer size, leaving room for the
    // terminator.
    CopyText(lBuffer, VKP_MAKERLIB_TEXT_SIZE, lText.substr(0, VKP_MAKERLIB_TEXT_SIZE - 1));
}

std::string text(const char *s) { return s ? Utf8FromCp1250(s) : std::string(); }

long long lineValue(int32_t quantity, int32_t price)
{
    // Hundredths, half up.
    const long long p = static_cast<long long>(quantity) * price;
    // Half away from zero. For example, quantity 15000 times price 199 is 2985000; adding 5000 and
    // dividing by 10000 gives 299, that is 2.99. The negative product gives -299.
    return p >= 0 ? (p + 5000) / 10000 : -((-p + 5000) / 10000);
}

void clearDocument()
{
    // Resets everything belonging to an open document; the counters, daily totals and cash are
    // left untouched.
    gDevice.doc = Device::None;
    gDevice.lines.clear();
    gDevice.payments.clear();
    gDevice.after.clear();
    gDevice.change = 0;
    gDevice.buyer.clear();
    gDevice.invoiceNumber.clear();
    gDevice.nip.clear();
}

std::string quantityText(int32_t q)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%04d", q / 10000, std::abs(q % 10000));
    std::string s = buf;
    // Trailing zeros and then a bare point are removed, so 15000 prints as "1.5" and 20000 as "2".
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::string printDocument(long long lTotal)
{
    std::ostringstream o;
    const std::string when = DateTimeText(gDevice.clock.Now());
    if (gDevice.doc == Device::Invoice) {
        o << "==== FAKTURA VAT nr " << gDevice.invoiceNumber << " ==== " << when << "\n";
        o << "Nabywca:\n";
        // Empty buyer lines are left out of the printout.
        for (const std::string &b : gDevice.buyer)
            if (!b.empty())
                o << "  " << b << "\n";
        o << "NIP nabywcy: " << gDevice.nip << "\n";
    } else {
        o << "==== PARAGON FISKALNY nr " << gDevice.receiptNumber << " ==== " << when << "\n";
    }
    for (const Line &l : gDevice.lines)
        o << Pad(l.name, 24) << " " << quantityText(l.quantity) << (l.unit.empty() ? "" : " ") << l.unit << " x "
          << Money(l.price) << " = " << Money(l.value) << " " << kRateLetters[l.rate - 1] << "\n";
    // Sales are summed per rate, and only rates with a non-zero sum get a line.
    long long perRate[7] = {};
    for (const Line &l : gDevice.lines)
        perRate[l.rate - 1] += l.value;
    for (int i = 0; i < 7; ++i)
        if (perRate[i] != 0)
            o << "  Sprzed. opod. " << kRateLetters[i] << " " << rateText(gDevice.rates[i]) << " " << Money(perRate[i])
              << "\n";
    o << "SUMA PLN " << Money(lTotal) << "\n";
    for (const Payment &p : gDevice.payments)
        o << "  " << p.name << " " << Money(p.amount) << "\n";
    if (gDevice.change != 0)
        o << "  Reszta " << Money(gDevice.change) << "\n";
    for (const std::string &a : gDevice.after)
        o << a << "\n";
    o << "==== KONIEC ====\n";
    return o.str();
}

// The injected code is returned before any other check, even before NEED_OPEN, and the declared
// call keeps the lock for the rest of the function.
#define ENTER(name)                                                                                                    \
    Call call(#name);                                                                                                  \
    if (call.injected != 0)                                                                                            \
        return call.injected;

#define NEED_OPEN()                                                                                                    \
    if (!gDevice.open)                                                                                                 \
        return kNotOpen;

} // namespace

extern "C" {

int32_t pDllVersion(char *lBuffer)
{
    ENTER(pDllVersion)
    answerText(call, "pDllVersion", lBuffer, "Emulator elzabdr 1.0");
    return kOk;
}

int32_t ClearDebugMode(void)
{
    ENTER(ClearDebugMode)
    return kOk;
}

// Any positive port number is accepted; the other two arguments are ignored.
int32_t CommunicationInit(int32_t lPort, int32_t, int32_t)
{
    ENTER(CommunicationInit)
    if (lPort <= 0)
        return kPort;
    gDevice.open = true;
    gDevice.port = lPort;
    return kOk;
}

int32_t CommunicationEnd(void)
{
    ENTER(CommunicationEnd)
    gDevice.open = false;
    return kOk;
}

int32_t pDeviceName(char *lBuffer)
{
    ENTER(pDeviceName)
    NEED_OPEN()
    answerText(call, "pDeviceName", lBuffer, deviceName());
    return kOk;
}

int32_t pErrMessage(int32_t lCode, char *lBuffer)
{
    // Works without an open connection. An unknown code gets the default text, and when a code is
    // listed more than once, the last match wins.
    ENTER(pErrMessage)
    std::string m = "Nieznany kod b\xb3\xea" "du";
    for (const Message &e : kMessages)
        if (e.code == lCode)
            m = e.text;
    answerText(call, "pErrMessage", lBuffer, m);
    return kOk;
}

int32_t ErasePayments(void)
{
    ENTER(ErasePayments)
    NEED_OPEN()
    if (gDevice.doc == Device::None)
        gDevice.payments.clear();
    return kOk;
}

int32_t EraseLines(void)
{
    ENTER(EraseLines)
    NEED_OPEN()
    if (gDevice.doc == Device::None)
        gDevice.lines.clear();
    return kOk;
}

int32_t ReceiptBegin(void)
{
    ENTER(ReceiptBegin)
    NEED_OPEN()
    if (gDevice.doc != Device::None)
        return kDocumentOpen;
    // Clearing first drops lines or payments left over from before, so the new document starts
    // empty.
    clearDocument();
    gDevice.doc = Device::Receipt;
    return kOk;
}

int32_t pInvoiceBegin(const char *lNumber, const char *lLine1, const char *lLine2, const char *lLine3,
                      const char *lLine4, const char *lLine5, const char *lLine6, const char *lNIP)
{
    ENTER(pInvoiceBegin)
    NEED_OPEN()
    if (gDevice.doc != Device::None)
        return kDocumentOpen;
    clearDocument();
    gDevice.doc = Device::Invoice;
    gDevice.invoiceNumber = text(lNumber);
    // All six buyer lines are kept, a null one as an empty string; printDocument skips the empty
    // ones.
    for (const char *l : {lLine1, lLine2, lLine3, lLine4, lLine5, lLine6})
        gDevice.buyer.push_back(text(l));
    gDevice.nip = text(lNIP);
    return kOk;
}

int32_t ReceiptCancel(void)
{
    ENTER(ReceiptCancel)
    NEED_OPEN()
    if (gDevice.doc == Device::None)
        return kNoDocument;
    // The cancelled document is journalled only as a header; its lines are not printed, and no
    // counter changes.
    journal("==== PARAGON ANULOWANY ==== " + DateTimeText(gDevice.clock.Now()) + "\n");
    clearDocument();
    return kOk;
}

int32_t pReceiptItem(int32_t, const char *lName, int32_t lRate, int32_t, int32_t lQuantity, int32_t,
                     const char *lUnit, int32_t lPrice, int32_t *lResult)
{
    ENTER(pReceiptItem)
    NEED_OPEN()
    if (gDevice.doc == Device::None)
        return kNoDocument;
    // Once a payment has been sent, no more items are accepted.
    if (!gDevice.payments.empty())
        return kDocumentOpen;
    // The rate must be 1..7 and active; the exempt rate (10000) is accepted.
    if (lRate < 1 || lRate > 7 || gDevice.rates[lRate - 1] < 0)
        return kRate;
    // The quantity must be positive, while a zero price is allowed.
    if (lQuantity <= 0 || lPrice < 0)
        return kQuantity;
    std::string name = text(lName);
    if (name.find_first_not_of(' ') == std::string::npos)
        return kName;
    gDevice.lines.push_back({name, text(lUnit), lRate, lQuantity, lPrice, lineValue(lQuantity, lPrice)});
    // Receives the 1-based position of the new line.
    if (lResult)
        *lResult = static_cast<int32_t>(gDevice.lines.size());
    return kOk;
}

int32_t pSendPayment(int32_t lNumber, const char *lName, int32_t lAmount, int32_t lChange)
{
    ENTER(pSendPayment)
    NEED_OPEN()
    if (gDevice.doc == Device::None)
        return kNoDocument;
    // Payments must be numbered 1, 2, 3 in the order they are sent; repeating or skipping a number
    // gives kPaymentNumber.
    if (lNumber != static_cast<int32_t>(gDevice.payments.size()) + 1 || !lName || !*lName)
        return kPaymentNumber;
    if (lAmount <= 0 || lChange < 0)
        return kPayment;
    gDevice.payments.push_back({text(lName), lAmount});
    gDevice.change = lChange;
    return kOk;
}

int32_t ReceiptEnd(int32_t)
{
    ENTER(ReceiptEnd)
    NEED_OPEN()
    if (gDevice.doc == Device::None)
        return kNoDocument;
    if (gDevice.lines.empty())
        return kEmpty;
    long long total = 0;
    for (const Line &l : gDevice.lines)
        total += l.value;
    // With no payment sent, one cash payment of exactly the total is assumed.
    if (gDevice.payments.empty()) {
        gDevice.payments.push_back({"Gotowka", static_cast<int32_t>(total)});
        gDevice.change = 0;
    }
    long long paid = 0;
    for (const Payment &p : gDevice.payments)
        paid += p.amount;
    // For example, a total of 299 with one payment of 500 needs a change of 201.
    if (paid - gDevice.change != total)
        return kPayment;
    // The counter is advanced before printing, so printDocument shows the new number.
    if (gDevice.doc == Device::Invoice)
        ++gDevice.invoiceCount;
    else
        ++gDevice.receiptNumber;
    journal(printDocument(total));
    for (const Line &l : gDevice.lines)
        gDevice.daily[l.rate - 1] += l.value;
    ++gDevice.dailyDocuments;
    // Only payments named "Gotowka" add to the cash, but the change is always taken out of it.
    for (const Payment &p : gDevice.payments)
        if (p.name == "Gotowka")
            gDevice.cash += p.amount;
    gDevice.cash -= gDevice.change;
    clearDocument();
    return kOk;
}

int32_t pFillLines(int32_t lLine, const char *lText, int32_t *lResult)
{
    ENTER(pFillLines)
    NEED_OPEN()
    if (gDevice.doc == Device::None)
        return kNoDocument;
    // Line numbers 0..99 are accepted, and each text is kept with its number as a prefix.
    if (lLine < 0 || lLine > 99)
        return kLine;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[%d] ", lLine);
    gDevice.after.push_back(prefix + text(lText));
    if (lResult)
        *lResult = static_cast<int32_t>(gDevice.after.size());
    return kOk;
}

int32_t WriteLineFeed(int32_t lLines)
{
    ENTER(WriteLineFeed)
    NEED_OPEN()
    if (lLines < 0 || lLines > 20)
        return kLine;
    return kOk;
}

int32_t OpenDrawer(int32_t lDrawer)
{
    ENTER(OpenDrawer)
    NEED_OPEN()
    if (lDrawer < 1 || lDrawer > 2)
        return kDrawer;
    journal("[szuflada " + std::to_string(lDrawer) + " otwarta] " + DateTimeText(gDevice.clock.Now()) + "\n");
    return kOk;
}

int32_t pReadClock(char *lBuffer)
{
    ENTER(pReadClock)
    NEED_OPEN()
    const std::tm t = gDevice.clock.Now();
    char buf[40];
    // A two-digit year, day first, with the time after a semicolon.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d;%02d:%02d:%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    answerText(call, "pReadClock", lBuffer, buf);
    return kOk;
}

int32_t ChangeTime(int32_t lHour, int32_t lMinute)
{
    ENTER(ChangeTime)
    NEED_OPEN()
    if (gDevice.doc != Device::None)
        return kDocumentOpen;
    if (lHour < 0 || lHour > 23 || lMinute < 0 || lMinute > 59)
        return kDate;
    // The date is kept and the seconds are set to zero.
    std::tm t = gDevice.clock.Now();
    t.tm_hour = lHour;
    t.tm_min = lMinute;
    t.tm_sec = 0;
    gDevice.clock.Set(t);
    return kOk;
}

int32_t DailyReport(int32_t)
{
    ENTER(DailyReport)
    NEED_OPEN()
    if (gDevice.doc != Device::None)
        return kDocumentOpen;
    ++gDevice.dailyReports;
    std::ostringstream o;
    o << "==== RAPORT DOBOWY nr " << gDevice.dailyReports << " ==== " << DateTimeText(gDevice.clock.Now()) << "\n";
    long long all = 0;
    for (int i = 0; i < 7; ++i) {
        // Inactive rates are left out of both the report and the total.
        if (gDevice.rates[i] < 0)
            continue;
        o << "  Sprzed. opod. " << kRateLetters[i] << " " << rateText(gDevice.rates[i]) << " " << Money(gDevice.daily[i])
          << "\n";
        all += gDevice.daily[i];
    }
    o << "  Razem " << Money(all) << "\n  Dokumentów " << gDevice.dailyDocuments << "\n==== KONIEC ====\n";
    journal(o.str());
    // The per-rate totals and the document count are cleared after journalling, while the report
    // number keeps counting.
    for (long long &d : gDevice.daily)
        d = 0;
    gDevice.dailyDocuments = 0;
    return kOk;
}

int32_t MonthlyReport(int32_t, int32_t lYear, int32_t lMonth)
{
    ENTER(MonthlyReport)
    NEED_OPEN()
    if (gDevice.doc != Device::None)
        return kDocumentOpen;
    // Only the year and month are validated, with day 1; the report carries no totals.
    if (!ValidDate(lYear, lMonth, 1))
        return kDate;
    char buf[80];
    std::snprintf(buf, sizeof buf, "==== RAPORT MIESIĘCZNY %04d-%02d ====\n==== KONIEC ====\n", lYear, lMonth);
    journal(buf);
    return kOk;
}

int32_t PeriodReport(int32_t, int32_t lYear1, int32_t lMonth1, int32_t lDay1, int32_t lYear2, int32_t lMonth2,
                     int32_t lDay2)
{
    ENTER(PeriodReport)
    NEED_OPEN()
    if (gDevice.doc != Device::None)
        return kDocumentOpen;
    if (!ValidDate(lYear1, lMonth1, lDay1) || !ValidDate(lYear2, lMonth2, lDay2))
        return kDate;
    // Writing year*10000 + month*100 + day makes integer order follow date order, so an end before
    // the start is refused, while equal dates are accepted.
    const long a = lYear1 * 10000L + lMonth1 * 100L + lDay1, b = lYear2 * 10000L + lMonth2 * 100L + lDay2;
    if (a > b)
        return kDate;
    char buf[120];
    std::snprintf(buf, sizeof buf, "==== RAPORT OKRESOWY %04d-%02d-%02d - %04d-%02d-%02d ====\n==== KONIEC ====\n",
                  lYear1, lMonth1, lDay1, lYear2, lMonth2, lDay2);
    journal(buf);
    return kOk;
}

int32_t ReceiptNumber(uint32_t *lNumber)
{
    ENTER(ReceiptNumber)
    NEED_OPEN()
    if (lNumber)
        *lNumber = gDevice.receiptNumber;
    return kOk;
}

int32_t ReadVAT(int32_t *lResult, int32_t *lA, int32_t *lB, int32_t *lC, int32_t *lD, int32_t *lE, int32_t *lF,
                int32_t *lG)
{
    ENTER(ReadVAT)
    NEED_OPEN()
    int32_t *out[7] = {lA, lB, lC, lD, lE, lF, lG};
    for (int i = 0; i < 7; ++i)
        if (out[i])
            *out[i] = gDevice.rates[i];
    if (lResult)
        *lResult = 0;
    return kOk;
}

int32_t SetVAT(int32_t *lResult, int32_t lA, int32_t lB, int32_t lC, int32_t lD, int32_t lE, int32_t lF, int32_t lG)
{
    ENTER(SetVAT)
    NEED_OPEN()
    if (gDevice.doc != Device::None)
        return kDocumentOpen;
    const int32_t in[7] = {lA, lB, lC, lD, lE, lF, lG};
    // The whole list is checked before anything is stored, so one value above 10000 leaves every
    // rate unchanged.
    for (int32_t v : in)
        if (v > kExempt)
            return kRates;
    std::ostringstream o;
    o << "==== ZMIANA STAWEK VAT ==== " << DateTimeText(gDevice.clock.Now()) << "\n";
    for (int i = 0; i < 7; ++i) {
        // Any negative value becomes inactive, and 10000 means exempt.
        gDevice.rates[i] = in[i] < 0 ? kInactive : in[i];
        o << "  " << kRateLetters[i] << " " << rateText(gDevice.rates[i]) << "\n";
    }
    o << "==== KONIEC ====\n";
    journal(o.str());
    if (lResult)
        *lResult = 0;
    return kOk;
}

} // extern "C"
