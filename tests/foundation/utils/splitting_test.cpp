/*
 * Tests the splitting of text into parts or into key and value lists, then the helpers built on
 * those splits. The helpers fetch fields, look up keys, replace text, trim quotes and take paths
 * apart. Table tests preset the output with "stale" so every case proves the list is replaced. The
 * key and value overload is shown to append instead, so its calls clear the lists themselves when
 * a fresh result is wanted.
 */
#include "foundation/utils/kelfmutils.h"

#include <gtest/gtest.h>

using namespace vkp;

namespace {

// Builds a QStringList from UTF-8 literals, so expected lists fit on one line.
QStringList L(std::initializer_list<const char *> items)
{
    QStringList r;
    for (const char *s : items)
        r << QString::fromUtf8(s);
    return r;
}

// The input text, the separator, whether empty parts are kept, and the expected parts.
struct ExplodeCase {
    const char *text;
    const char *sep;
    bool addEmpty;
    QStringList parts;
};

TEST(Splitting, ExplodeStrParts)
{
    // A trailing separator never gives an empty last part, even with addEmpty, while a leading one
    // does. Empty text gives no parts, an empty separator leaves the text whole, and parts are not
    // trimmed.
    const ExplodeCase cases[] = {
        {"a;b;;c;", ";", false, L({"a", "b", "c"})},
        {"a;b;;c;", ";", true, L({"a", "b", "", "c"})},
        {"a#b#", "#", false, L({"a", "b"})},
        {"#a", "#", false, L({"a"})},
        {"#a", "#", true, L({"", "a"})},
        {"", ";", true, L({})},
        {"abc", "", false, L({"abc"})},
        {"a::b::c", "::", false, L({"a", "b", "c"})},
        {" a ; b", ";", false, L({" a ", " b"})},
    };
    for (const auto &c : cases) {
        QStringList t = L({"stale"});
        ExplodeStr(t, QString::fromUtf8(c.text), QString::fromUtf8(c.sep), c.addEmpty);
        EXPECT_EQ(t, c.parts) << c.text << " at " << c.sep;
    }
}

TEST(Splitting, ExplodeStrPairs)
{
    QStringList keys, values;
    // With the first flag set, the key "B" comes back as "b"; an item without "=" gets an empty
    // value.
    ExplodeStr(keys, values, QStringLiteral("a=1;B=2;c"), QStringLiteral(";"), QStringLiteral("="), true, false,
               false);
    EXPECT_EQ(keys, L({"a", "b", "c"}));
    EXPECT_EQ(values, L({"1", "2", ""}));

    // Appended, not cleared; quoted separators do not split.
    ExplodeStr(keys, values, QStringLiteral("x='a;b';y=\"2=3\""), QStringLiteral(";"), QStringLiteral("="), false,
               true, true);
    EXPECT_EQ(keys, L({"a", "b", "c", "x", "y"}));
    // A value splits only at its first "=", and its surrounding quotes are removed.
    EXPECT_EQ(values, L({"1", "2", "", "a;b", "2=3"}));

    keys.clear();
    values.clear();
    ExplodeStr(keys, values, QStringLiteral("x='a;b';y=2"), QStringLiteral(";"), QStringLiteral("="), false, false,
               false);
    // With quoting off, "'a;b'" is cut at the semicolon, leaving quote marks inside the key and
    // value parts.
    EXPECT_EQ(keys, L({"x", "b'", "y"}));
    EXPECT_EQ(values, L({"'a", "", "2"}));

    keys.clear();
    values.clear();
    // "#NL#" splits at CR LF, a lone CR or a lone LF. The empty line is skipped, and ";" stays
    // inside the value here.
    ExplodeStr(keys, values, QStringLiteral("a=1\r\nb=2\rc=3\n\nd=x=y;=5"), QStringLiteral("#NL#"),
               QStringLiteral("="), false, false, false);
    EXPECT_EQ(keys, L({"a", "b", "c", "d"}));
    EXPECT_EQ(values, L({"1", "2", "3", "x=y;=5"}));

    keys.clear();
    values.clear();
    ExplodeStr(keys, values, QStringLiteral("=5;k=v;;"), QStringLiteral(";"), QStringLiteral("="), false, false,
               false);
    // Items with an empty key and empty items are dropped.
    EXPECT_EQ(keys, L({"k"}));
    EXPECT_EQ(values, L({"v"}));
}

struct ExtCase {
    const char *text;
    const char *sep;
    const char *quote;
    bool addEmpty;
    bool trimQuote;
    QStringList parts;
};

TEST(Splitting, ExplodeStrExtFieldLists)
{
    // Inside quotes a doubled quote stands for one, and an unclosed quote drops the rest of the
    // text. With no quote character, parts are trimmed. "@all+space@" treats ',', ';' and space as
    // separators, and "@all@" as a quote accepts both ' and ".
    const ExtCase cases[] = {
        {"1;\"Mleko \"\"2%\"\"\";5,00", ";", "\"", true, true, L({"1", "Mleko \"2%\"", "5,00"})},
        {"a;;b", ";", "\"", true, true, L({"a", "", "b"})},
        {"a;;b", ";", "\"", false, true, L({"a", "b"})},
        {"a;\"b;c", ";", "\"", true, true, L({"a"})},
        {" a ; b ", ";", "", false, false, L({"a", "b"})},
        {"x, y", "@all+space@", "", false, false, L({"x", "y"})},
        {"a;b ", "@all+space@", "", false, false, L({"a", "b"})},
        {"a,b;c", "@all@", "", false, false, L({"a", "b", "c"})},
        {"'a,b';\"c;d\"", "@all@", "@all@", false, true, L({"a,b", "c;d"})},
        {"'a,b';c", "@all@", "@all@", false, false, L({"'a,b'", "c"})},
        {"a||b||", "||", "", true, false, L({"a", "b"})},
        {"", ";", "\"", true, true, L({})},
    };
    for (const auto &c : cases) {
        QStringList t = L({"stale"});
        ExplodeStrExt(t, QString::fromUtf8(c.text), QString::fromUtf8(c.sep), c.addEmpty,
                      QString::fromUtf8(c.quote), c.trimQuote);
        EXPECT_EQ(t, c.parts) << c.text << " at " << c.sep;
    }
}

TEST(Splitting, ExtractAndFindValues)
{
    const QString s = QStringLiteral("a;;c");
    // The index is 0-based. An empty field, an index past the end and a negative index all give
    // the default.
    EXPECT_EQ(ExtractFromStringExt(s, 0, QStringLiteral(";"), QStringLiteral("def")), QStringLiteral("a"));
    EXPECT_EQ(ExtractFromStringExt(s, 1, QStringLiteral(";"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(ExtractFromStringExt(s, 2, QStringLiteral(";"), QStringLiteral("def")), QStringLiteral("c"));
    EXPECT_EQ(ExtractFromStringExt(s, 3, QStringLiteral(";"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(ExtractFromStringExt(s, -1, QStringLiteral(";"), QStringLiteral("def")), QStringLiteral("def"));
    // The short form gives an empty string for an empty field.
    EXPECT_EQ(ExtractFromString(s, 1, QStringLiteral(";")), QString());

    const QStringList lines = L({"=x", " Name = Jan ", "age=5", "name=Other", "flag"});
    // Keys match ignoring case, with spaces around key and value trimmed. The first match wins, so
    // "name=Other" is never reached.
    EXPECT_EQ(FindValueInL(QStringLiteral("name"), lines, QStringLiteral("?")), QStringLiteral("Jan"));
    EXPECT_EQ(FindValueInL(QStringLiteral("age"), lines, QStringLiteral("?")), QStringLiteral("5"));
    // A line without "=" does not match, and an empty key does not match "=x".
    EXPECT_EQ(FindValueInL(QStringLiteral("flag"), lines, QStringLiteral("?")), QStringLiteral("?"));
    EXPECT_EQ(FindValueInL(QString(), lines, QStringLiteral("?")), QStringLiteral("?"));

    const QStringList k = L({"a", "B", "c"}), v = L({"1", "2"});
    EXPECT_EQ(FindValueInLL(QStringLiteral("b"), &k, &v, QStringLiteral("?")), QStringLiteral("2"));
    // A key whose index lies past the end of the values gives the default, as does a null key
    // list.
    EXPECT_EQ(FindValueInLL(QStringLiteral("c"), &k, &v, QStringLiteral("?")), QStringLiteral("?"));
    EXPECT_EQ(FindValueInLL(QStringLiteral("a"), nullptr, &v, QStringLiteral("?")), QStringLiteral("?"));
    EXPECT_EQ(FindValueInLL(QStringLiteral("x"), &k, &v, QStringLiteral("?")), QStringLiteral("?"));
}

TEST(Splitting, ReplaceAndSmallTextHelpers)
{
    // ReplaceString repeats until no match remains: "&amp;amp;" becomes "&amp;", then "&".
    // ReplaceString1 does a single pass.
    EXPECT_EQ(ReplaceString(QStringLiteral("&amp;amp;"), QStringLiteral("&amp;"), QStringLiteral("&")),
              QStringLiteral("&"));
    EXPECT_EQ(ReplaceString1(QStringLiteral("&amp;amp;"), QStringLiteral("&amp;"), QStringLiteral("&")),
              QStringLiteral("&amp;"));
    // Matching ignores case.
    EXPECT_EQ(ReplaceString(QStringLiteral("aAa"), QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("bbb"));
    // An empty search text leaves the input unchanged.
    EXPECT_EQ(ReplaceString(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));
    // A replacement holding what it replaces is done once instead of forever.
    EXPECT_EQ(ReplaceString(QStringLiteral("xa"), QStringLiteral("a"), QStringLiteral("AA")), QStringLiteral("xAA"));

    // Only a matching pair of quotes is removed; a lone quote character is kept.
    const char *quotes[][2] = {{"'a'", "a"}, {"\"a\"", "a"}, {"\"a'", "\"a'"}, {"'", "'"}, {"\"\"", ""}, {"a", "a"}};
    for (const auto &q : quotes)
        EXPECT_EQ(TrimQuotes(QString::fromUtf8(q[0])), QString::fromUtf8(q[1])) << q[0];

    EXPECT_EQ(NL2BR(QStringLiteral("a\r\nb\nc\rd")), QStringLiteral("a<br />b<br />c<br />d"));
    const QString multi = QStringLiteral("line1\r\nline2\nend");
    // CR becomes "#13" and LF "#10", and ItemToString restores the text exactly.
    EXPECT_EQ(StringToItem(multi), QStringLiteral("line1#13#10line2#10end"));
    EXPECT_EQ(ItemToString(StringToItem(multi)), multi);

    const QString url = QStringLiteral("http://host/dir/file.php?a=1.2/x");
    // The query after "?" is ignored, even though it holds a dot and a slash.
    EXPECT_EQ(URLExtractFileExt(url), QStringLiteral(".php"));
    EXPECT_EQ(URLExtractFileName(QStringLiteral("http://host/dir/file.php")), QStringLiteral("file.php"));
    EXPECT_EQ(URLExtractFilePath(QStringLiteral("http://host/dir/file.php")), QStringLiteral("http://host/dir/"));
    // Backslash paths are split too, and only the last dot starts the extension.
    EXPECT_EQ(URLExtractFileName(QStringLiteral("C:\\dir\\a.b.txt")), QStringLiteral("a.b.txt"));
    EXPECT_EQ(ExtractFileNameNoExt(QStringLiteral("C:\\dir\\a.b.txt")), QStringLiteral("a.b"));
    EXPECT_EQ(URLExtractFileName(QStringLiteral("plain")), QStringLiteral("plain"));
    // Without any separator, the path part is empty.
    EXPECT_EQ(URLExtractFilePath(QStringLiteral("plain")), QString());
    EXPECT_EQ(URLExtractFileExt(QStringLiteral("noext")), QString());
}

} // namespace
