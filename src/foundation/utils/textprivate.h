#pragma once
// Small text helpers shared by the utility sources; not part of the public API.
#include <QString>

#include <cstdint>

namespace vkp::detail {

// Trims characters up to and including the blank (controls and spaces) at both
// ends, the way the rest of the system trims texts; other Unicode spaces stay.
inline QString trimBlanks(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    if (b == 0 && e == s.size())
        return s;
    return s.mid(b, e - b);
}

// Reads an optionally signed decimal whole number filling the whole text and
// lying within lo..hi.
inline bool readWhole(const QString &s, long long &out, long long lo, long long hi)
{
    qsizetype i = 0, n = s.size();
    bool neg = false;
    if (i < n && (s.at(i) == u'+' || s.at(i) == u'-')) {
        neg = s.at(i) == u'-';
        ++i;
    }
    if (i >= n)
        return false;
    const unsigned long long limit = neg ? 0ULL - static_cast<unsigned long long>(lo)
                                         : static_cast<unsigned long long>(hi);
    unsigned long long v = 0;
    for (; i < n; ++i) {
        char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        unsigned d = c - u'0';
        if (v > limit / 10 || v * 10 + d > limit)
            return false;
        v = v * 10 + d;
    }
    out = neg ? static_cast<long long>(0ULL - v) : static_cast<long long>(v);
    return true;
}

inline bool readInt(const QString &s, int &out)
{
    long long v = 0;
    if (!readWhole(s, v, INT32_MIN, INT32_MAX))
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace vkp::detail
