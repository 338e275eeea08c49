#include "foundation/utils/codepage.h"

#include <gtest/gtest.h>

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
