#pragma once
// What the maker-library emulators (tools/elzab-emulator, tools/farex-emulator)
// share: their settings file, injected failures, the journal of printed
// documents, the device clock and the code page of the texts they receive.
//
// Plain C++ with no dependency beyond the C and C++ runtimes, so the emulator
// libraries load into any program, as the makers' libraries do.
//
// Settings file: named by an environment variable (ELZAB_EMULATOR_CONFIG,
// FAREX_EMULATOR_CONFIG), else "<maker>-emulator.conf" in the working folder
// when present. Lines "key = value"; "#" starts a comment. It is read again on
// every library call whose file content has changed since, so a test or an
// integrator can switch failures on while a program runs.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vkpemu {

// A failure switch: "fail = <function|*> <numbers...> [times]" (times 1 when
// left out, 0: every call), or a named answer fault ("short", "badanswer",
// "fill") with "<function|*> [times]".
struct Fault {
    std::string kind;              // "fail", "short", ...
    std::string function;          // function name or "*"
    std::vector<long long> numbers; // as written: the codes, then times
    long long used = 0;            // calls hit so far
};

class Settings {
public:
    Settings(const char *lEnvName, const char *lDefaultFile);

    // Reads the file again when its content changed. Answers true when it did
    // (values and faults are then the file's; fault counters start over).
    bool Refresh();
    // The last value of a key; lDefault when absent.
    std::string Value(const std::string &lKey, const std::string &lDefault = std::string()) const;
    // True when the key's value differs from the one seen by the previous call
    // for this key (the first call answers true when the key is present).
    bool Changed(const std::string &lKey);
    // The first pending fault of lKind for lFunction, counted as used: its first
    // lCodes numbers (0 where left out) in lCodesOut. False when none.
    bool Take(const std::string &lKind, const std::string &lFunction, int lCodes,
              std::vector<long long> *lCodesOut = nullptr);

private:
    std::string fEnvName, fDefaultFile, fContent;
    bool fLoaded = false;
    std::map<std::string, std::string> fValues;
    std::map<std::string, std::string> fSeen;
    std::vector<Fault> fFaults;
};

// Windows-1250 bytes (what the drivers send) as UTF-8 for the journal.
std::string Utf8FromCp1250(const std::string &lBytes);
// Text copied into a library buffer of lSize bytes, zero-terminated when it fits.
void CopyText(char *lBuffer, int lSize, const std::string &lText);

// The journal: whole documents appended as UTF-8 text; no file, no journal.
void AppendJournal(const std::string &lPath, const std::string &lText);

// The device clock: the computer's local time plus an offset the device keeps.
class Clock {
public:
    std::tm Now() const;
    // Sets the device clock to the given local time (fields of std::tm).
    void Set(const std::tm &lTime);
    void Reset() { fOffset = 0; }

private:
    long long fOffset = 0; // seconds
};

// "2024-05-15 12:30:00" of a clock reading.
std::string DateTimeText(const std::tm &t);
// Amount in hundredths as "12.34".
std::string Money(long long lHundredths);
// Text padded on the right (or cut) to lWidth characters of UTF-8.
std::string Pad(const std::string &lText, size_t lWidth);
// A whole calendar date.
bool ValidDate(int y, int m, int d);

} // namespace vkpemu
