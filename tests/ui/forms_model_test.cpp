// The widget-free rules of script-built forms: flags and "@if@" conditions,
// the "ifidname" filter, the layout cursor, option lists (static and from a
// real SQLite database), password values and validation.
#include "foundation/crypto/kelcrypto.h"
#include "foundation/database/keldatabase.h"
#include "foundation/xml/xmldocument.h"
#include "scripting/host/formmodel.h"
#include "support/xmldoc.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTemporaryDir>

#include <memory>

using namespace vkp;
using namespace vkp::formmodel;

namespace {

using vkp::test::Xml;

} // namespace

// Each case gives the text read, the default for empty text, the expected flag and the condition
// handed back. Empty text yields the default; an unknown word such as "maybe" reads as false even
// with default true; "@IF@kind=1" reads as true and returns the condition without its prefix,
// which matches regardless of case.
TEST(FormModel, FlagsReadTheirSyntax)
{
    struct Case {
        const char *text;
        bool def;
        bool want;
        const char *condition;
    } cases[] = {
        {"", true, true, ""},          {"", false, false, ""},       {"TRUE", false, true, ""},
        {"yes", false, true, ""},      {"1", false, true, ""},       {"-1", false, true, ""},
        {"false", true, false, ""},    {"No", true, false, ""},      {"0", true, false, ""},
        {"maybe", true, false, ""},    {"@IF@kind=1", false, true, "kind=1"},
    };
    for (const Case &c : cases) {
        QString cond;
        // A fresh cond per case, so an empty expected condition shows that nothing was handed back
        // for a plain flag.
        EXPECT_EQ(ReadFlag(QString::fromUtf8(c.text), c.def, &cond), c.want) << c.text;
        EXPECT_EQ(cond, QString::fromUtf8(c.condition)) << c.text;
    }
}

// '|' separates alternatives inside a term and ';' separates terms that must all hold. With
// kind=1|kind=2;mode=on, kind 3 fails the first term and mode off fails the second; "ON" fails
// too, so values are compared with case.
TEST(FormModel, ConditionsNeedEveryTermAndOneAlternative)
{
    QMap<QString, QString> values;
    // Answers from the map; a name not in it returns nullopt, which the condition treats as
    // satisfied.
    const TValueOf valueOf = [&values](const QString &n) -> std::optional<QString> {
        if (!values.contains(n))
            return std::nullopt;
        return values.value(n);
    };
    const QString cond = QStringLiteral("kind=1|kind=2;mode=on");
    struct Case {
        const char *kind;
        const char *mode;
        bool want;
    } cases[] = {{"1", "on", true}, {"2", "on", true}, {"3", "on", false}, {"1", "off", false}, {"1", "ON", false}};
    for (const Case &c : cases) {
        values = {{QStringLiteral("kind"), QString::fromUtf8(c.kind)}, {QStringLiteral("mode"), QString::fromUtf8(c.mode)}};
        EXPECT_EQ(EvalCondition(cond, valueOf), c.want) << c.kind << " " << c.mode;
    }
    // A field the form does not have, an alternative without "=" or with an
    // empty side holds.
    values = {{QStringLiteral("kind"), QStringLiteral("9")}};
    EXPECT_TRUE(EvalCondition(QStringLiteral("nosuch=1"), valueOf));
    EXPECT_TRUE(EvalCondition(QStringLiteral("kind=1|garbage"), valueOf));
    EXPECT_TRUE(EvalCondition(QStringLiteral("kind="), valueOf));
    EXPECT_FALSE(EvalCondition(QStringLiteral("Kind=1"), valueOf)); // names are looked up in lower case
    // kind appears twice in cond but is listed once, before mode, in order of first appearance.
    EXPECT_EQ(ConditionFields(cond), QStringList({QStringLiteral("kind"), QStringLiteral("mode")}));
}

// ifidname keeps an element only for a matching creator name, compared without case ("X" matches
// "y" no, "x" yes); an element without the attribute is kept.
TEST(FormModel, IdNameFilter)
{
    Xml x(QStringLiteral(R"(<form><edit name="a"/><edit name="b" ifidname="X"/><edit name="c" ifidname=""/></form>)"));
    EXPECT_TRUE(checkXMLNode(x.child(0), QStringLiteral("y")));
    EXPECT_FALSE(checkXMLNode(x.child(1), QStringLiteral("y")));
    EXPECT_TRUE(checkXMLNode(x.child(1), QStringLiteral("x")));
    EXPECT_FALSE(checkXMLNode(x.child(2), QStringLiteral("y"))); // present but empty names no creator but ""
    EXPECT_TRUE(checkXMLNode(x.child(2), QString()));
}

// Every field here is 100 by 40 and the gap is 6. a starts at (15,20); b, top -1, goes beside at
// 15+100+6=121; c drops below the row to 20+40+6=66; d adds 30 to 66+40+6=112, giving 142; e takes
// that top and its left 15; f and g are absolute, g resetting x to 15; hidden would sit at
// 120+40+6=166, and since it is not shown h takes the same place.
TEST(FormModel, LayoutCursorPlacesFieldsBelowAndBeside)
{
    Xml x(QStringLiteral(R"(<form starttop="20" startleft="15">
        <edit name="a"/>
        <edit name="b" top="-1"/>
        <edit name="c"/>
        <edit name="d" top="+30"/>
        <edit name="e" top="-1" left="-1"/>
        <edit name="f" top="0" left="200"/>
        <edit name="g" top="120"/>
        <edit name="hidden"/>
        <edit name="h"/>
    </form>)"));
    // Start reads starttop and startleft from the root. Place only computes a position and Placed
    // then advances by the given size and visibility, so the loop must call them in this order.
    TLayoutCursor cur;
    cur.Start(x.root());
    const int w = 100, h = 40;
    struct Case {
        QPoint at;
        bool visible;
    } want[] = {
        {{15, 20}, true},             // start
        {{15 + w + 6, 20}, true},     // beside a, 6 apart
        {{15, 20 + h + 6}, true},     // below
        {{15, 66 + h + 6 + 30}, true}, // "+30" moves the cursor down
        {{15, 142}, true},            // top of the previous, its left
        {{200, 0}, true},             // absolute
        {{15, 120}, true},            // absolute top
        {{15, 166}, false},           // not shown: the cursor stays
        {{15, 166}, true},
    };
    for (int i = 0; i < int(std::size(want)); ++i) {
        const QPoint at = cur.Place(x.child(i));
        EXPECT_EQ(at, want[i].at) << "field " << i;
        cur.Placed(at, w, h, want[i].visible);
    }
}

// ReadFrom lower-cases the element name, cname and type, and takes required as fNoEmpty. margins
// sets the top margin (3) while marginleft sets the left (8). visible loses its @if@ prefix, and
// the counter passed in is kept as fLP. An absent height or max length reads as -1; without cname
// the name is used; noempty="0" gives false.
TEST(FormModel, FieldItemReadsItsElement)
{
    Xml x(QStringLiteral(R"(<form><Edit name="Nip" caption="NIP" cname="NIPField" type="INT" required="true"
        width="120" margins="3" marginleft="8" tag="7" visible="@if@kind=1" param2="p"/><memo name="m" noempty="0"/></form>)"));
    TFieldItem i;
    i.ReadFrom(x.child(0), 5);
    EXPECT_EQ(i.fCMD, QStringLiteral("edit"));
    EXPECT_EQ(i.fcName, QStringLiteral("nipfield"));
    EXPECT_EQ(i.fType, QStringLiteral("int"));
    EXPECT_TRUE(i.fNoEmpty);
    EXPECT_EQ(i.fWidth, 120);
    EXPECT_EQ(i.fHeight, -1);
    EXPECT_EQ(i.fMarginTop, 3);
    EXPECT_EQ(i.fMarginLeft, 8);
    EXPECT_EQ(i.fTag, 7);
    EXPECT_EQ(i.fVisibleIf, QStringLiteral("kind=1"));
    EXPECT_EQ(i.fParam2, QStringLiteral("p"));
    EXPECT_EQ(i.fLP, 5);
    TFieldItem m;
    m.ReadFrom(x.child(1), 6);
    EXPECT_EQ(m.fcName, QStringLiteral("m"));
    EXPECT_FALSE(m.fNoEmpty);
    EXPECT_EQ(m.fMaxLength, -1);
}

// An option without an id uses its caption as id. The default is matched against ids, so k2
// selects index 1; "@first" selects index 0; a default matching no id leaves Selected at -1. A
// pipe-separated text attribute gives one option per part.
TEST(FormModel, StaticOptionsWithIdsAndDefaults)
{
    Xml x(QStringLiteral(R"(<form>
        <combobox name="a" default="k2"><option id="k1">Pierwszy</option><option id="k2">Drugi</option><option>Trzeci</option></combobox>
        <listbox name="b" text="x|y" default="@first"/>
        <combobox name="c" default="none"><option>Jeden</option></combobox>
    </form>)"));
    TOptionList a = LoadOptions(x.child(0), nullptr);
    ASSERT_EQ(a.Items.size(), 3);
    EXPECT_EQ(a.Items[1].Caption, QStringLiteral("Drugi"));
    EXPECT_EQ(a.Items[1].Id, QStringLiteral("k2"));
    EXPECT_EQ(a.Items[2].Id, QStringLiteral("Trzeci")); // no id: the caption
    EXPECT_EQ(a.Selected, 1);
    TOptionList b = LoadOptions(x.child(1), nullptr);
    ASSERT_EQ(b.Items.size(), 2);
    EXPECT_EQ(b.Selected, 0);
    EXPECT_EQ(LoadOptions(x.child(2), nullptr).Selected, -1);
    EXPECT_TRUE(a.Errors.isEmpty());
}

// A query option selects from its table with its where and orderby, and fills the caption template
// from each row; braces match column names regardless of case, so {RATE} reads rate. In v, rows 2
// and 1 follow the static option in descending order, and default "2" selects the first of them at
// index 1. In w, id="code" makes the code column the id.
TEST(FormModel, QueryOptionsAndTheirFailures)
{
    QTemporaryDir dir;
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(dir.filePath(QStringLiteral("f.db")), QString()));
    ASSERT_TRUE(db);
    db->ExecSQL(QStringLiteral("CREATE TABLE vat (id INTEGER, code TEXT, rate TEXT)"));
    db->ExecSQL(QStringLiteral("INSERT INTO vat VALUES (1, 'A', '23'), (2, 'B', '8'), (3, 'C', '5')"));
    Xml x(QStringLiteral(R"(<form>
        <combobox name="v" default="2"><option>brak</option><option table="vat" where="id &lt; 3" orderby="id DESC">{code} ({RATE}%)</option></combobox>
        <combobox name="w"><option id="code" table="vat">{code}</option></combobox>
        <combobox name="bad"><option>zostaje</option><option table="nosuch">{x}</option></combobox>
        <combobox name="inject"><option table="vat; DROP TABLE vat">{x}</option></combobox>
    </form>)"));
    TOptionList v = LoadOptions(x.child(0), db.get());
    ASSERT_EQ(v.Items.size(), 3);
    EXPECT_EQ(v.Items[1].Caption, QStringLiteral("B (8%)"));
    EXPECT_EQ(v.Items[1].Id, QStringLiteral("2"));
    EXPECT_EQ(v.Items[2].Caption, QStringLiteral("A (23%)"));
    EXPECT_EQ(v.Selected, 1);
    TOptionList w = LoadOptions(x.child(1), db.get());
    ASSERT_EQ(w.Items.size(), 3);
    EXPECT_EQ(w.Items[0].Id, QStringLiteral("A"));

    // A failing query keeps what was loaded and says which query failed.
    TOptionList bad = LoadOptions(x.child(2), db.get());
    ASSERT_EQ(bad.Items.size(), 1);
    EXPECT_EQ(bad.Errors, QStringList(QStringLiteral("Problem z załadowaniem listy do pola tekstowego. SQL:SELECT * FROM nosuch")));
    // No database, or a table text that is not a name: refused the same way.
    EXPECT_EQ(LoadOptions(x.child(1), nullptr).Errors.size(), 1);
    // The table text with a semicolon is refused with one error, and the vat table still holds its
    // three rows afterwards.
    EXPECT_EQ(LoadOptions(x.child(3), db.get()).Errors.size(), 1);
    EXPECT_EQ(db->GetValueI(QStringLiteral("SELECT COUNT(*) FROM vat")), 3);
}

// With mtype set, the placeholder @password@ returns the stored value unchanged, an empty entry
// stays empty, and any other text is returned as its SHA-1.
TEST(FormModel, PasswordAndValidation)
{
    TFieldItem p;
    p.fMType = QStringLiteral("md5");
    p.fDBValue = QStringLiteral("stored");
    EXPECT_EQ(PasswordValue(p, QStringLiteral("@password@")), QStringLiteral("stored"));
    EXPECT_EQ(PasswordValue(p, QString()), QString());
    EXPECT_EQ(PasswordValue(p, QStringLiteral("tajne")), TKelCrypto::SHA1(QStringLiteral("tajne")));

    TFieldItem f;
    f.fName = QStringLiteral("nip");
    f.fCaption = QStringLiteral("NIP");
    f.fNoEmpty = true;
    f.fValid = QStringLiteral("#NIP#");
    // A blank or whitespace-only value fails the required check first. "#NIP#" names a built-in
    // pattern that "123" fails and the dashed form passes.
    struct Case {
        const char *value;
        const char *message;
    } cases[] = {
        {"", "Pole \"NIP\" jest wymagane."},
        {"  ", "Pole \"NIP\" jest wymagane."},
        {"123", "Pole \"NIP\" ma nieprawidłową wartość."},
        {"111-111-11-11", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Validate(f, QString::fromUtf8(c.value)), QString::fromUtf8(c.message)) << c.value;

    // A pattern that cannot run does not block the value; the reason is given.
    TFieldItem r;
    r.fName = QStringLiteral("kod");
    r.fValid = QStringLiteral("([a-z]");
    // fault receives the pattern's error while Validate returns an empty message, so the value is
    // accepted.
    QString fault;
    EXPECT_EQ(Validate(r, QStringLiteral("abc"), &fault), QString());
    EXPECT_FALSE(fault.isEmpty());
    // A plain regular expression is used as given: "00-950" matches two digits, a dash and three
    // digits; "00950" lacks the dash and fails, and the message uses the name kod because r has no
    // caption.
    r.fValid = QStringLiteral("^[0-9]{2}-[0-9]{3}$");
    EXPECT_EQ(Validate(r, QStringLiteral("00-950")), QString());
    EXPECT_EQ(Validate(r, QStringLiteral("00950")), QStringLiteral("Pole \"kod\" ma nieprawidłową wartość."));
}
