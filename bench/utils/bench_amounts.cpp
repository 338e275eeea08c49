// Times the amount reader and writer over a million mixed amount texts:
// plain and comma decimals, grouped thousands, currency units, negatives,
// quantities with many decimals and a share of unreadable texts.
#include "foundation/utils/kelfmutils.h"

#include <QRandomGenerator>
#include <QString>
#include <QVector>

#include <chrono>
#include <cstdio>

using namespace vkp;

namespace {

// Each call draws one amount of 0 to 999,999.99 and writes it in one of eight forms; case 7, the
// only one reaching default, gives the bare whole part.
QString makeAmount(QRandomGenerator &rng)
{
    const qint64 cents = rng.bounded(100000000);
    const QString whole = QString::number(cents / 100);
    const QString frac = QString::number(cents % 100).rightJustified(2, u'0');
    switch (rng.bounded(8)) {
    case 0:
        return whole + u'.' + frac;
    case 1:
        return whole + u',' + frac + QStringLiteral(" zł");
    // Groups the whole part in threes from the right: for "1234", i = 1 gives (4 − 1) % 3 == 0, so
    // the text becomes "1 234,05".
    case 2: {
        QString g;
        for (qsizetype i = 0; i < whole.size(); ++i) {
            if (i > 0 && (whole.size() - i) % 3 == 0)
                g += u' ';
            g += whole.at(i);
        }
        return g + u',' + frac;
    }
    case 3:
        return u'-' + whole + u'.' + frac;
    case 4:
        // A quantity with three decimals: the fraction is padded, so 7 becomes "007" and the text
        // reads like "12,007".
        return QString::number(rng.bounded(1000)) + u',' + QString::number(rng.bounded(1000)).rightJustified(3, u'0');
    case 5:
        // Appends a third decimal digit and a unit, for example "12.345 PLN", so the reader must
        // round past the usual two places.
        return whole + u'.' + frac + QStringLiteral("5 PLN");
    case 6:
        return QStringLiteral("abc");
    default:
        return whole;
    }
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

int main()
{
    constexpr int kCount = 1000000;
    // Indexed with i & 3, the precisions repeat every four texts, so each text is read and later
    // written back with the same precision.
    const int precisions[] = {2, 3, 0, -100};
    // The fixed seed gives the same million texts on every run, so timings from different runs
    // compare like with like.
    QRandomGenerator rng(42);
    QVector<QString> texts;
    texts.reserve(kCount);
    // All texts are built before the clock starts, so generating them is not counted in either
    // timing.
    for (int i = 0; i < kCount; ++i)
        texts.append(makeAmount(rng));

    QVector<double> values(kCount);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i)
        values[i] = CorrectS2D(texts[i], precisions[i & 3]);
    auto t1 = std::chrono::steady_clock::now();

    qsizetype chars = 0;
    for (int i = 0; i < kCount; ++i)
        chars += CorrectD2S(values[i], precisions[i & 3]).size();
    auto t2 = std::chrono::steady_clock::now();

    // The sum and the character count use every result of both loops; they also show whether two
    // runs produced the same values.
    double sum = 0;
    for (double v : values)
        sum += v;
    const double s2d = seconds(t1 - t0), d2s = seconds(t2 - t1);
    std::printf("CorrectS2D: %d texts in %.3f s (%.0f ns each)\n", kCount, s2d, s2d * 1e9 / kCount);
    std::printf("CorrectD2S: %d values in %.3f s (%.0f ns each)\n", kCount, d2s, d2s * 1e9 / kCount);
    std::printf("checksum: sum %.2f, %lld characters written\n", sum, static_cast<long long>(chars));
    return 0;
}
