// A Farex fiscal printer behind the Farex maker-library interface
// (printer/farex/fprnuser.h): a shared library exporting exactly that function
// set, keeping a simulated device (VAT rates, clock, the open receipt and its
// payments, counters, daily totals, cash in the drawer) and writing every
// printed document to a journal. See README.md for its settings and failure
// switches.
#include "makeremulator.h"
#include "printer/farex/fprnuser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
// Declares each function from the VKP_FPRNUSER_FUNCTIONS list with VKP_MAKERLIB_EXPORT and
// VKP_MAKERLIB_CALL inside extern "C", so the definitions below keep unmangled names.
#define VKP_DECLARE(ret, name, params) VKP_MAKERLIB_EXPORT ret VKP_MAKERLIB_CALL name params;
VKP_FPRNUSER_FUNCTIONS(VKP_DECLARE)
#undef VKP_DECLARE
}

namespace {

using namespace vkpemu;

// One sold item. Its value is fixed when it is added, as quantity times price rounded to grosze;
// for example, 3 at 1.25 gives 375.
struct Line {
    std::string name, unit;
    // The rate is printed on the receipt as the letter 'A' + rate - 1, and it also indexes daily
    // at rate - 1.
    int rate; // 1..7
    double quantity, price;
    long long value; // grosze
};

// The whole simulated printer. A single global instance is guarded by gMutex and is replaced by a
// default Device when the "reset" setting changes.
struct Device {
    bool open = false;
    std::string port;
    // Each rate is four digits of hundredths of a percent ("2300" is 23%), or "----" when it is
    // not programmed. cmUploadTaxRate returns the seven entries concatenated.
    std::string rates[7] = {"2300", "0800", "0500", "0000", "----", "----", "----"};
    // The open receipt.
    bool receipt = false;
    // Becomes true at the first payment and then blocks further sale items until the receipt
    // closes or is cancelled.
    bool paying = false;
    std::vector<Line> lines;
    std::vector<std::pair<std::string, long long>> payments;
    std::string sysNum;
    // Counters and totals.
    long receiptNumber = 0;
    long receiptsDone = 0;
    long zReports = 0;
    // Sales in grosze per rate since the last Z report, indexed like rates.
    long long daily[7] = {};
    long long cash = 0;
    Clock clock;
    // Written by the Command destructor even when the call was refused. The status commands
    // compare against it to answer an immediate repeat with nothing.
    std::string lastCommand;
};

// Every exported entry point holds this mutex, because all the device state lives in these
// globals.
std::mutex gMutex;
// refresh() calls Refresh on these settings at the start of every command, OpenFPrn and CloseFPrn.
Settings gSettings("FAREX_EMULATOR_CONFIG", "farex-emulator.conf");
Device gDevice;

// cmHardwareStatus reports this capacity minus receiptsDone as the receipts left. Once the count
// passes 9999, digits prints the negative difference as zeros.
constexpr long kReceiptsCapacity = 9999;

// The journal path is read from the "journal" setting on every write, so a changed path takes
// effect with the next document.
void journal(const std::string &lText) { AppendJournal(gSettings.Value("journal"), lText); }
std::string now() { return DateTimeText(gDevice.clock.Now()); }

// "23,8,5,0,-,-,-": percentages, "-" not programmed.
void applyRates(const std::string &lList)
{
    // Items are split on commas and trimmed of spaces. Items past the seventh are ignored, and a
    // shorter list leaves the later rates as they were.
    std::istringstream in(lList);
    std::string item;
    for (int i = 0; i < 7 && std::getline(in, item, ','); ++i) {
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (item == "-" || item.empty()) {
            gDevice.rates[i] = "----";
        } else {
            char buf[16];
            // The percentage is multiplied by 100 and rounded, then zero-padded to four digits:
            // "8" becomes 800, printed as "0800", and "5.5" becomes "0550".
            std::snprintf(buf, sizeof buf, "%04ld", std::lround(std::strtod(item.c_str(), nullptr) * 100));
            gDevice.rates[i] = buf;
        }
    }
}

// Applies only the settings that Changed reports; when Refresh returns false, nothing is touched.
void refresh()
{
    if (!gSettings.Refresh())
        return;
    // The reset runs first, so rates or a clock given along with it land on the fresh device
    // instead of being wiped.
    if (gSettings.Changed("reset"))
        gDevice = Device();
    if (gSettings.Changed("rates") && !gSettings.Value("rates").empty())
        applyRates(gSettings.Value("rates"));
    // Accepts "Y-M-D h:m:s". With only the three date fields matched, the time parts stay zero;
    // fewer than three fields leave the clock unchanged.
    if (gSettings.Changed("clock") && !gSettings.Value("clock").empty()) {
        std::tm t{};
        if (std::sscanf(gSettings.Value("clock").c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                        &t.tm_hour, &t.tm_min, &t.tm_sec) >= 3) {
            // std::tm counts years from 1900 and months from 0.
            t.tm_year -= 1900;
            t.tm_mon -= 1;
            gDevice.clock.Set(t);
        }
    }
}

// Fills only the first two of the seven TReturnValues fields. A P0 of 0 is the success value these
// commands return.
TReturnValues result(int32_t p0, int32_t p1 = 0) { return TReturnValues{p0, p1, 0, 0, 0, 0, 0}; }

// One command call: settings refreshed, injected faults applied, the answer
// written into the caller's buffer (never past the size it gives).
struct Command {
    // The lock is the first member, so it is taken before the constructor body calls refresh. It
    // is released only after the destructor body has recorded lastCommand.
    std::lock_guard<std::mutex> lock{gMutex};
    const char *name;
    char *buffer;
    int32_t *length;
    bool failed = false;
    TReturnValues injected{};
    // Captured before the destructor of this call overwrites lastCommand.
    std::string previous; // the command before this one

    Command(const char *lName, char *lBuffer, int32_t *lLength) : name(lName), buffer(lBuffer), length(lLength)
    {
        refresh();
        previous = gDevice.lastCommand;
        std::vector<long long> codes;
        // When Take reports a "fail" entry for this command name, its two codes become P0 and P1
        // of the refusal that ENTER returns, and the command body does not run.
        if (gSettings.Take("fail", name, 2, &codes)) {
            failed = true;
            injected = result(static_cast<int32_t>(codes[0]), static_cast<int32_t>(codes[1]));
        }
    }
    // Runs on every return path, refusals included, so the next call always sees this command as
    // its predecessor.
    ~Command() { gDevice.lastCommand = name; }

    // A "short" entry cuts the text to its first two characters. Otherwise a "badanswer" entry
    // overwrites the first two with "E1". At most one of the two applies per call.
    TReturnValues answer(std::string lText)
    {
        if (gSettings.Take("short", name, 0))
            lText = lText.substr(0, 2);
        else if (gSettings.Take("badanswer", name, 0) && lText.size() >= 2)
            lText.replace(0, 2, "E1");
        // The copy never exceeds the caller's size. For example, with room 5 and "O0123456", only
        // "O0123" is copied, no terminator is written, and *length becomes 5. A null or
        // non-positive size copies nothing.
        const int32_t room = length && *length > 0 ? *length : 0;
        const int32_t n = std::min<int32_t>(room, static_cast<int32_t>(lText.size()));
        if (buffer && n > 0)
            std::memcpy(buffer, lText.data(), static_cast<size_t>(n));
        // The terminator is added only when it fits after the copied text.
        if (buffer && n < room)
            buffer[n] = '\0';
        if (length)
            *length = n;
        return result(0);
    }
    // Sets the reported length to 0 and leaves the buffer untouched.
    TReturnValues refuse(int32_t p0, int32_t p1)
    {
        if (length)
            *length = 0;
        return result(p0, p1);
    }
};

// The injected fault is checked before the open state, so a "fail" entry fires even while the
// device is closed. A device that is not open is refused with -1.
#define ENTER(cmdname)                                                                                                 \
    Command cmd(#cmdname, lBuffer, lBufLen);                                                                           \
    if (cmd.failed)                                                                                                    \
        return cmd.refuse(cmd.injected.P0, cmd.injected.P1);                                                           \
    if (!gDevice.open)                                                                                                 \
        return cmd.refuse(-1, 0);

// Zero-pads to width and keeps only the last width digits when the number is longer:
// digits(1234567, 4) gives "4567". Negative values print as all zeros.
std::string digits(long long v, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, v < 0 ? 0 : v);
    std::string s = buf;
    return s.size() > static_cast<size_t>(width) ? s.substr(s.size() - static_cast<size_t>(width)) : s;
}

// llround rounds halves away from zero.
long long grosze(double v) { return std::llround(v * 100.0); }

long long receiptSum()
{
    long long s = 0;
    for (const Line &l : gDevice.lines)
        s += l.value;
    return s;
}

long long paidSum()
{
    long long s = 0;
    for (const auto &p : gDevice.payments)
        s += p.second;
    return s;
}

void clearReceipt()
{
    gDevice.receipt = false;
    gDevice.paying = false;
    gDevice.lines.clear();
    gDevice.payments.clear();
    gDevice.sysNum.clear();
}

// Prints up to three decimals, then drops trailing zeros and a bare decimal point: 2.0 gives "2"
// and 1.25 gives "1.25".
std::string numberText(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// Must run before clearReceipt, while lines, payments and sysNum still hold the closing receipt.
void printReceipt(long long lTotal)
{
    std::ostringstream o;
    o << "==== PARAGON FISKALNY nr " << gDevice.receiptNumber << " ==== " << now() << "\n";
    for (const Line &l : gDevice.lines)
        o << Pad(l.name, 32) << " " << numberText(l.quantity) << (l.unit.empty() ? "" : " ") << l.unit << " x "
          << Money(grosze(l.price)) << " = " << Money(l.value) << " " << char('A' + l.rate - 1) << "\n";
    o << "SUMA PLN " << Money(lTotal) << "\n";
    for (const auto &p : gDevice.payments)
        o << "  " << p.first << " " << Money(p.second) << "\n";
    // Change is printed only when the payments exceed the total. For example, a total of 1000 paid
    // with 1100 prints a change of 100.
    const long long change = paidSum() - lTotal;
    if (change > 0)
        o << "  Reszta " << Money(change) << "\n";
    if (!gDevice.sysNum.empty())
        o << "Nr systemowy: " << gDevice.sysNum << "\n";
    o << "==== KONIEC ====\n";
    journal(o.str());
}

} // namespace

extern "C" {

// An injected "fail" returns its single code before the port check. A null or empty port gives 1.
// The second parameter is ignored.
int32_t OpenFPrn(const char *lPort, int32_t)
{
    std::lock_guard<std::mutex> lock(gMutex);
    refresh();
    std::vector<long long> codes;
    if (gSettings.Take("fail", "OpenFPrn", 1, &codes))
        return static_cast<int32_t>(codes[0]);
    if (!lPort || !*lPort)
        return 1;
    gDevice.open = true;
    gDevice.port = lPort;
    // Reopening keeps the receipt and counters but forgets the last command, so the first status
    // request after opening gets a full answer.
    gDevice.lastCommand.clear();
    return 0;
}

// Only marks the device closed. An open receipt, the counters and the cash survive until the next
// OpenFPrn.
int32_t CloseFPrn(void)
{
    std::lock_guard<std::mutex> lock(gMutex);
    refresh();
    gDevice.open = false;
    return 0;
}

TReturnValues cmSoftwareStatus(char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmSoftwareStatus)
    // The device does not answer the same status request twice in a row.
    if (cmd.previous == "cmSoftwareStatus")
        return cmd.answer(std::string());
    // The clock is packed as 14 digits in the order day, month, four-digit year, hour, minute,
    // second.
    const std::tm t = gDevice.clock.Now();
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d%02d%04d%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::string a = "O0";
    a += clock;                                                     // 3-16
    a += digits(gDevice.receiptNumber, 6);                          // 17-22
    // The amount still due in grosze. Once payments pass the sum, the negative difference prints
    // as zeros.
    a += digits(receiptSum() - paidSum(), 12);                      // 23-34
    a += gDevice.receipt ? '1' : '0';                               // 35
    a += gDevice.paying ? '1' : '0';                                // 36
    a += '0';                                                       // 37
    // The "factory" setting must be exactly "1" to set this flag.
    a += gSettings.Value("factory", "0") == "1" ? '1' : '0';        // 38
    a += "00";                                                      // 39-40
    a += digits(static_cast<long long>(gDevice.lines.size()), 3);   // 41-43
    // Only the first four characters of the "version" setting are sent.
    a += gSettings.Value("version", "0102").substr(0, 4);           // 44-47
    a += "000";
    return cmd.answer(a);
}

TReturnValues cmHardwareStatus(char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmHardwareStatus)
    if (cmd.previous == "cmHardwareStatus")
        return cmd.answer(std::string());
    std::string a = "O0";
    a += Pad(gSettings.Value("code", "FRX"), 3);            // 3-5
    a += Pad(gSettings.Value("number", "00012345"), 8);     // 6-13
    a += Pad(gSettings.Value("nip", "5260250274"), 10);     // 14-23
    a += '\x01';                                            // 24, 25: identifier format
    a += '\x0A';
    // The flag is inverted: a "fiscal" setting of "1" sends '0'.
    a += gSettings.Value("fiscal", "1") == "1" ? '0' : '1'; // 26: "0" = fiscal
    a += "000000";                                          // 27-32
    a += digits(gDevice.receiptsDone, 4);                   // 33-36
    // The receipts left, taken from the fixed capacity.
    a += digits(kReceiptsCapacity - gDevice.receiptsDone, 4); // 37-40
    a += std::string(20, '0');                              // 41-60
    a += "30";                                              // 61, 62: 3.0 V
    a += "00";
    return cmd.answer(a);
}

TReturnValues cmUploadTaxRate(char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmUploadTaxRate)
    std::string a = "O0";
    for (const std::string &r : gDevice.rates)
        a += r;
    return cmd.answer(a);
}

// Checks run in order, and the first failure gives its code: already paying 5, bad quantity 16,
// bad price 18, a rate that is not a whole number in 1..12 19, a rate above 7 or unprogrammed 20,
// a blank name 3. The three unnamed int parameters are ignored.
TReturnValues cmSaleItem(double lQuantity, const char *lUnit, double lPrice, const char *lRate, const char *lName,
                         int32_t, int32_t, int32_t, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmSaleItem)
    if (gDevice.paying)
        return cmd.refuse(-4, 5);
    if (!std::isfinite(lQuantity) || lQuantity <= 0)
        return cmd.refuse(-4, 16);
    if (!std::isfinite(lPrice) || lPrice < 0)
        return cmd.refuse(-4, 18);
    const std::string rate = lRate ? lRate : "";
    char *end = nullptr;
    const long index = std::strtol(rate.c_str(), &end, 10);
    // strtol must consume the whole text, so "1 " fails with 19 because of the trailing space. "8"
    // passes this check but fails the next one.
    if (rate.empty() || *end != '\0' || index < 1 || index > 12)
        return cmd.refuse(-4, 19);
    // Indexes 8..12 are accepted as numbers here but always refused with 20.
    if (index > 7 || gDevice.rates[index - 1] == "----")
        return cmd.refuse(-4, 20);
    // The name and unit pass through Utf8FromCp1250 before being stored and printed.
    const std::string name = lName ? Utf8FromCp1250(lName) : std::string();
    if (name.find_first_not_of(' ') == std::string::npos)
        return cmd.refuse(-4, 3);
    // The first accepted item opens the receipt.
    gDevice.receipt = true;
    gDevice.lines.push_back({name, lUnit ? Utf8FromCp1250(lUnit) : std::string(), static_cast<int>(index), lQuantity,
                             lPrice, grosze(lQuantity * lPrice)});
    return cmd.answer("O0");
}

TReturnValues cmSetSysNum(const char *lNumber, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmSetSysNum)
    std::string n = lNumber ? Utf8FromCp1250(lNumber) : std::string();
    // Only trailing spaces are removed. An empty number leaves the system-number line off the
    // printout.
    n.erase(n.find_last_not_of(' ') + 1);
    gDevice.sysNum = n;
    return cmd.answer("O0");
}

// Kind 0 is cash and kind 1 is a card, with the given name appended. The receipt closes once the
// payments reach the total. For example, a total of 1000 paid with cash 600 and then card 500
// closes on the second payment, adds 600 to the drawer and takes out 100 change, for a net of 500.
TReturnValues cmPayment(int32_t lKind, const char *lName, double lAmount, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmPayment)
    if (!gDevice.receipt)
        return cmd.refuse(-4, 5);
    if (lKind != 0 && lKind != 1)
        return cmd.refuse(-4, 26);
    if (!std::isfinite(lAmount) || lAmount <= 0)
        return cmd.refuse(-4, 27);
    // The cash label must match the comparison below byte for byte, or cash payments would not
    // reach the drawer.
    const std::string name = lKind == 0 ? "Gotówka" : "Karta " + (lName ? Utf8FromCp1250(lName) : std::string());
    gDevice.paying = true;
    gDevice.payments.emplace_back(name, grosze(lAmount));
    const long long total = receiptSum();
    // A zero total closes on the first payment, since any positive payment reaches it.
    if (paidSum() >= total) {
        ++gDevice.receiptNumber;
        ++gDevice.receiptsDone;
        printReceipt(total);
        for (const Line &l : gDevice.lines)
            gDevice.daily[l.rate - 1] += l.value;
        for (const auto &p : gDevice.payments)
            if (p.first == "Gotówka")
                gDevice.cash += p.second;
        // The change comes out of the drawer whichever payment kind caused the overpayment.
        gDevice.cash -= paidSum() - total;
        clearReceipt();
    }
    return cmd.answer("O0");
}

// Journals the cancellation and empties the receipt without advancing any counter. The first
// parameter is ignored.
TReturnValues cmReceiptCancel(const char *, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmReceiptCancel)
    if (!gDevice.receipt)
        return cmd.refuse(-4, 5);
    journal("==== PARAGON ANULOWANY ==== " + now() + "\n");
    clearReceipt();
    return cmd.answer("O0");
}

// Refused with 9 while a receipt is open.
TReturnValues cmReceiveCash(double lAmount, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmReceiveCash)
    if (gDevice.receipt)
        return cmd.refuse(-4, 9);
    if (!std::isfinite(lAmount) || lAmount <= 0)
        return cmd.refuse(-4, 29);
    gDevice.cash += grosze(lAmount);
    journal("==== WPŁATA DO KASY " + Money(grosze(lAmount)) + " ==== " + now() + "\n");
    return cmd.answer("O0");
}

TReturnValues cmPaidOut(double lAmount, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmPaidOut)
    if (gDevice.receipt)
        return cmd.refuse(-4, 9);
    if (!std::isfinite(lAmount) || lAmount <= 0)
        return cmd.refuse(-4, 30);
    // A payout larger than the cash in the drawer is refused with 31.
    if (grosze(lAmount) > gDevice.cash)
        return cmd.refuse(-4, 31);
    gDevice.cash -= grosze(lAmount);
    journal("==== WYPŁATA Z KASY " + Money(grosze(lAmount)) + " ==== " + now() + "\n");
    return cmd.answer("O0");
}

// Journals the drawer total and returns it as 12 digits of grosze after "O0".
TReturnValues cmCashInDrawer(char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmCashInDrawer)
    journal("==== STAN KASY " + Money(gDevice.cash) + " ==== " + now() + "\n");
    return cmd.answer("O0" + digits(gDevice.cash, 12));
}

// Only programmed rates are printed and summed. After the report, the daily totals of all seven
// slots are cleared.
TReturnValues cmZReport(char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmZReport)
    if (gDevice.receipt)
        return cmd.refuse(-4, 9);
    ++gDevice.zReports;
    std::ostringstream o;
    o << "==== RAPORT DOBOWY nr " << gDevice.zReports << " ==== " << now() << "\n";
    long long all = 0;
    // Totals in a rate slot that has since been unprogrammed are left out of the sum, but are
    // still cleared below.
    for (int i = 0; i < 7; ++i) {
        if (gDevice.rates[i] == "----")
            continue;
        o << "  Sprzed. opod. " << char('A' + i) << " " << gDevice.rates[i] << " " << Money(gDevice.daily[i]) << "\n";
        all += gDevice.daily[i];
    }
    o << "  Razem " << Money(all) << "\n==== KONIEC ====\n";
    journal(o.str());
    for (long long &d : gDevice.daily)
        d = 0;
    return cmd.answer("O0");
}

TReturnValues cmXReport(int32_t, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmXReport)
    journal("==== RAPORT X (niefiskalny) ==== " + now() + "\n");
    return cmd.answer("O0");
}

// Validated with day 1, so only the year and month are checked. The first parameter is ignored.
TReturnValues cmMemReportMonthly(int32_t, int32_t lMonth, int32_t lYear, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmMemReportMonthly)
    if (gDevice.receipt)
        return cmd.refuse(-4, 9);
    if (!ValidDate(lYear, lMonth, 1))
        return cmd.refuse(-4, 36);
    char buf[80];
    std::snprintf(buf, sizeof buf, "==== RAPORT MIESIĘCZNY %04d-%02d ====\n", lYear, lMonth);
    journal(buf);
    return cmd.answer("O0");
}

TReturnValues cmMemReportByDate(int32_t lShort, int32_t lDay1, int32_t lMonth1, int32_t lYear1, int32_t lDay2,
                                int32_t lMonth2, int32_t lYear2, char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmMemReportByDate)
    if (gDevice.receipt)
        return cmd.refuse(-4, 9);
    if (!ValidDate(lYear1, lMonth1, lDay1) || !ValidDate(lYear2, lMonth2, lDay2))
        return cmd.refuse(-4, 32);
    // Dates are compared as year*10000 + month*100 + day, so a later month always outranks any
    // day. A start after the end is refused with 33.
    if (lYear1 * 10000L + lMonth1 * 100L + lDay1 > lYear2 * 10000L + lMonth2 * 100L + lDay2)
        return cmd.refuse(-4, 33);
    char buf[120];
    std::snprintf(buf, sizeof buf, "==== RAPORT OKRESOWY%s %04d-%02d-%02d - %04d-%02d-%02d ====\n",
                  lShort ? " SKRÓCONY" : "", lYear1, lMonth1, lDay1, lYear2, lMonth2, lDay2);
    journal(buf);
    return cmd.answer("O0");
}

// Only journals the opening; the device state is unchanged.
TReturnValues cmOpenDrawer(char *lBuffer, int32_t *lBufLen)
{
    ENTER(cmOpenDrawer)
    journal("[szuflada otwarta] " + now() + "\n");
    return cmd.answer("O0");
}

} // extern "C"
