#include "foundation/utils/codepage.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vkp;

TEST(CodePage, PolishLettersRoundTripThroughCp1250)
{
    const QString text = QStringLiteral("Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ");
    QByteArray bytes = toCp1250(text);
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 0xBF); // ż
    EXPECT_EQ(fromCp1250(bytes), text);
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(toCp1250(QStringLiteral("a€b漢c")), QByteArray("a\x80" "b?c"));
}

// Letters the code page lacks print as their nearest letters, never as "?".
TEST(CodePage, ForeignLettersAreTransliterated)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Crème brûlée", "Creme brulée"}, {"Señor", "Senor"},     {"Straße", "Straße"},
        {"Øl og æble", "Ol og aeble"},    {"ﬁlet", "filet"},      {"Łódź é", "Łódź é"},
        {"Ĳssel", "IJssel"},              {"漢字", "??"},          {"Ærø", "AEro"},
        {"Hà Nội", "Ha Noi"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(fromCp1250(toCp1250(QString::fromUtf8(in))), QString::fromUtf8(out)) << in;
}

// A thread-local object destroyed after the thread's converters (a log written
// from a destructor as a thread or the program ends) still converts correctly.
TEST(CodePage, ConversionAfterTheThreadsConvertersAreGone)
{
    static QString late;
    struct Late {
        bool touched = false;
        ~Late() { late = fromCp1250(QByteArray("\xB9\xEA", 2)) + QString::fromLatin1(toCp1250(QStringLiteral("ok"))); }
    };
    std::thread t([] {
        thread_local Late l;
        l.touched = true;          // made first, so destroyed last
        (void)toCp1250(QStringLiteral("ą")); // the converters come after it
    });
    t.join();
    EXPECT_EQ(late, QStringLiteral("ąęok"));
}
