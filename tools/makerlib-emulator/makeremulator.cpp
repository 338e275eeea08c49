/*
 * Implements the shared helpers of the maker-library emulators: a settings file parsed into key
 * values and fault switches, a device clock, Windows-1250 to UTF-8 conversion, journal appending
 * and text formatting. A caller calls Settings::Refresh first, then reads Value, polls Changed to
 * act once per edit, and calls Take to consume faults. A refresh that finds new content rebuilds
 * the fault list, so every use counter starts over. Clock::Set stores only the difference from the
 * computer's time, so the device clock keeps running afterwards.
 */
#include "makeremulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <sstream>

namespace vkpemu {

namespace {

std::string trim(const std::string &s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> words(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

} // namespace

Settings::Settings(const char *lEnvName, const char *lDefaultFile) : fEnvName(lEnvName), fDefaultFile(lDefaultFile) {}

bool Settings::Refresh()
{
    const char *env = std::getenv(fEnvName.c_str());
    const std::string path = env && *env ? std::string(env) : fDefaultFile;
    std::string content;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        content = all.str();
    }
    // A missing or unreadable file reads as empty content; after the first load, unchanged content
    // leaves values, faults and their used counters untouched.
    if (fLoaded && content == fContent)
        return false;
    fLoaded = true;
    fContent = content;
    fValues.clear();
    fFaults.clear();
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // The comment is cut before the '=' search, so "fail = * 5 # note" keeps only "* 5", and a
        // line left without '=' is skipped.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        // Fault lines may repeat and all are kept in file order, while any other key is
        // overwritten by a later line of the same key.
        if (key == "fail" || key == "short" || key == "badanswer" || key == "fill") {
            const std::vector<std::string> w = words(value);
            if (w.empty())
                continue;
            Fault f;
            f.kind = key;
            f.function = w[0];
            for (size_t i = 1; i < w.size(); ++i)
                f.numbers.push_back(std::strtoll(w[i].c_str(), nullptr, 10));
            fFaults.push_back(f);
        } else {
            fValues[key] = value;
        }
    }
    return true;
}

std::string Settings::Value(const std::string &lKey, const std::string &lDefault) const
{
    const auto it = fValues.find(lKey);
    return it == fValues.end() ? lDefault : it->second;
}

bool Settings::Changed(const std::string &lKey)
{
    const auto it = fValues.find(lKey);
    // A missing key is remembered as a one-byte marker, so a key that disappears after being seen
    // reports true once; an absent key on its first call reports false.
    const std::string now = it == fValues.end() ? std::string("\x01") : it->second;
    const auto seen = fSeen.find(lKey);
    const bool changed = seen == fSeen.end() ? it != fValues.end() : seen->second != now;
    fSeen[lKey] = now;
    return changed;
}

bool Settings::Take(const std::string &lKind, const std::string &lFunction, int lCodes,
                    std::vector<long long> *lCodesOut)
{
    for (Fault &f : fFaults) {
        if (f.kind != lKind || (f.function != lFunction && f.function != "*"))
            continue;
        const size_t n = static_cast<size_t>(lCodes);
        // The number after the first lCodes numbers is the times limit: "fail = print 3 2" with
        // lCodes 1 gives codes {3} and hits two calls; times 0 or below never runs out, and no
        // extra number means one hit.
        const long long times = f.numbers.size() > n ? f.numbers[n] : 1;
        if (times > 0 && f.used >= times)
            continue;
        ++f.used;
        if (lCodesOut) {
            // Fewer numbers than lCodes are padded with zeros, so "fail = * 7" with lCodes 2
            // yields {7, 0}.
            lCodesOut->assign(f.numbers.begin(), f.numbers.begin() + static_cast<long>(std::min(n, f.numbers.size())));
            lCodesOut->resize(n, 0);
        }
        return true;
    }
    return false;
}

std::string Utf8FromCp1250(const std::string &lBytes)
{
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return lBytes;
    // Each CP1250 character needs at most three UTF-8 bytes, so this buffer cannot run short for a
    // byte that converts.
    std::string out(lBytes.size() * 3 + 4, '\0');
    char *in = const_cast<char *>(lBytes.data());
    size_t inLeft = lBytes.size();
    char *o = &out[0];
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // On failure the offending byte becomes "?" and conversion resumes after it.
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
            // A byte the code page leaves undefined: shown as "?".
            if (outLeft == 0)
                break;
            *o++ = '?';
            --outLeft;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

void CopyText(char *lBuffer, int lSize, const std::string &lText)
{
    if (!lBuffer || lSize <= 0)
        return;
    // At most lSize bytes are copied, and the terminator is added only when room remains, so a
    // text of exactly lSize bytes leaves the buffer without one.
    const size_t n = std::min(lText.size(), static_cast<size_t>(lSize));
    std::memcpy(lBuffer, lText.data(), n);
    if (n < static_cast<size_t>(lSize))
        lBuffer[n] = '\0';
}

void AppendJournal(const std::string &lPath, const std::string &lText)
{
    if (lPath.empty())
        return;
    std::ofstream out(lPath, std::ios::binary | std::ios::app);
    out << lText;
}

std::tm Clock::Now() const
{
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(fOffset);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

void Clock::Set(const std::tm &lTime)
{
    std::tm t = lTime;
    // With tm_isdst at -1, mktime decides whether daylight saving applies to the wanted date.
    t.tm_isdst = -1;
    const std::time_t wanted = std::mktime(&t);
    fOffset = static_cast<long long>(wanted) - static_cast<long long>(std::time(nullptr));
}

std::string DateTimeText(const std::tm &t)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string Money(long long lHundredths)
{
    char buf[40];
    // The sign is written apart so the hundredths stay positive: -1234 gives "-12.34" and -5 gives
    // "-0.05".
    const long long a = lHundredths < 0 ? -lHundredths : lHundredths;
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", lHundredths < 0 ? "-" : "", a / 100, a % 100);
    return buf;
}

std::string Pad(const std::string &lText, size_t lWidth)
{
    // Counts UTF-8 characters, not bytes.
    size_t chars = 0;
    std::string out;
    for (size_t i = 0; i < lText.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(lText[i]);
        // Only lead bytes (not 10xxxxxx) are counted, so a multibyte character is kept whole;
        // "Żabka" at width 3 gives "Żab".
        if ((c & 0xC0) != 0x80) {
            if (chars == lWidth)
                break;
            ++chars;
        }
        out += lText[i];
    }
    // chars never exceeds lWidth here, so the padding count cannot wrap.
    out.append(lWidth - chars, ' ');
    return out;
}

bool ValidDate(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

} // namespace vkpemu
