// Script-built forms in the window (offscreen): every field kind built from
// one description, values as text both ways, "@if@" conditions, bad input,
// the layout, events reaching a real script host on a thread of its own, and
// the record window with its OK/Cancel answers, validation and hooks.
#include "foundation/crypto/kelcrypto.h"
#include "foundation/xml/xmldocument.h"
#include "scripting/host/kelvclinterpreter.h"
#include "ui/forms/kelvclcreatorforms.h"
#include "ui/forms/rekord.h"
#include "ui/forms/scriptwindow.h"
#include "dialog_fixture.h"
#include "support/xmldoc.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

using namespace vkp;
using vkp::test::ModalAnswers;

namespace {

using vkp::test::Xml;

// A thread with an event loop standing for the core thread: script hosts are
// created, called and destroyed there.
class CoreThread {
public:
    // The context object is moved to the started thread, so lambdas queued on it run there.
    CoreThread()
    {
        fThread.start();
        fContext.moveToThread(&fThread);
    }
    // quit and then wait: the thread's loop must have stopped before fContext and fThread are
    // destroyed.
    ~CoreThread()
    {
        fThread.quit();
        fThread.wait();
    }
    // Runs f there and waits, serving this (GUI) thread meanwhile: the core's
    // form calls wait for it.
    void run(const std::function<void()> &f)
    {
        // done is set on the core thread and polled here. The lambda captures by reference, which
        // holds because run does not return until done is true.
        std::atomic<bool> done{false};
        QMetaObject::invokeMethod(
            &fContext,
            [&] {
                f();
                done = true;
            },
            Qt::QueuedConnection);
        // Processing events in 5 ms slices lets this thread serve the queued calls the core
        // routine makes to the widgets and waits on; a plain blocking wait would leave both
        // threads waiting.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Posts f there.
    void post(const std::function<void()> &f) { QMetaObject::invokeMethod(&fContext, f, Qt::QueuedConnection); }
    // Passed to the creator as the host's thread, so form events are queued to the core thread.
    QObject *context() { return &fContext; }

private:
    QThread fThread;
    QObject fContext;
};

// A host living on the core thread, loaded with lScript.
struct CoreHost {
    CoreThread &core;
    TKelVCLInterpreter *host = nullptr;
    // The interpreter is created inside run, so it belongs to the core thread; an empty script
    // skips loading and compiling.
    CoreHost(CoreThread &c, const QString &lScript, IScriptWindow *lWindow = nullptr) : core(c)
    {
        core.run([&] {
            host = new TKelVCLInterpreter(nullptr, lWindow);
            if (!lScript.isEmpty()) {
                host->ScripterLoadFromCode(lScript);
                host->CompileAndRun(true);
            }
        });
    }
    // Deleted on the core thread it was made on.
    ~CoreHost()
    {
        core.run([&] { delete host; });
    }
    // Reads the host's window messages on the core thread, where the host lives.
    QStringList messages()
    {
        QStringList m;
        core.run([&] { m = host->Window().Messages; });
        return m;
    }
};

// One element of each kind the creator builds, with nested containers, a tab marked loaddelay and
// an image whose file is absent; the first test checks the class of each resulting control.
const char *kEveryKind = R"(<form>
  <field name="hid" text="ukryte"/>
  <edit name="ed" caption="Nazwa" text="abc"/>
  <editbtn name="eb" caption="Plik" btncaption="..." edittype="uppercase"/>
  <memo name="me" caption="Uwagi" text="linia"/>
  <combobox name="cb" caption="Stawka" default="b"><option id="a">A 23%</option><option id="b">B 8%</option></combobox>
  <listbox name="lb" caption="Lista" text="x|y"/>
  <trackbar name="tb" caption="Poziom" text="3"/>
  <tree name="tr" caption="Drzewo"/>
  <progressbar name="pb" caption="Postęp" text="40"/>
  <scrollbox name="sb" caption="Przewijane" height="90"><edit name="insb"/></scrollbox>
  <checkbox name="ch" caption="Aktywny" text="true"/>
  <radio name="ra" caption="Opcja"/>
  <label name="la" caption="Zwykły opis"/>
  <html name="ht" caption="&lt;b&gt;Pogrubiony&lt;/b&gt;" fontsize="10"/>
  <image name="im" src="{self}nosuch.png" width="16" height="16"/>
  <button name="bu" caption="Przycisk"/>
  <speedbutton name="sp" caption="S"/>
  <action name="ac" caption="Akcja"/>
  <groupbox name="gb" caption="Grupa"><edit name="ingb" caption="W grupie"/></groupbox>
  <panel name="pa"><checkbox name="inpa" caption="W panelu"/></panel>
  <tabs name="ts" height="120">
    <tab name="t1" caption="Pierwsza"><edit name="int1"/></tab>
    <tab name="t2" caption="Druga" loaddelay="true"><edit name="int2"/></tab>
  </tabs>
</form>)";

} // namespace

// The application exists before any widget member.
struct WithApp {
    // The constructor runs ensureApp before any widget of the test is built.
    WithApp() { test::ensureApp(); }
};

// WithApp is a base, so it is constructed before the window member, which needs an application
// object.
class FormsTest : public ::testing::Test, protected WithApp {
protected:
    QWidget window;
    // Builds lXml into the window (no host).
    TKelVCLCreatorForms *build(const QString &lXml, TKelVCLInterpreter *lHost = nullptr, QObject *lHostThread = nullptr)
    {
        // Each call replaces the previous XML and creator.
        xml = std::make_unique<Xml>(lXml);
        // The window is sized before building, so aligned fields are laid out against 600 by 900.
        window.resize(600, 900);
        creator = std::make_unique<TKelVCLCreatorForms>(&window);
        creator->BuildForm(xml->root(), &window, lHost, lHostThread);
        return creator.get();
    }
    QString value(const char *lName) { return creator->GetValue(QString::fromUtf8(lName), QStringLiteral("<none>")); }
    template <class T>
    T *control(const char *lName)
    {
        // Returns null both when the field is absent and when its control is not a T.
        TFieldItem *f = creator->FindField(QString::fromUtf8(lName));
        return f ? qobject_cast<T *>(f->fControl) : nullptr;
    }
    std::unique_ptr<Xml> xml;
    std::unique_ptr<TKelVCLCreatorForms> creator;
};

// Builds kEveryKind and checks each field's control class, the label wrappers of the labelled
// kinds, a few initial values, the single error for the missing picture, and the late build of the
// delayed tab.
TEST_F(FormsTest, OneFieldOfEveryKindIsBuiltWithItsControl)
{
    build(QString::fromUtf8(kEveryKind));
    struct Case {
        const char *name;
        const char *cls;
    } kinds[] = {
        {"hid", "QLineEdit"},   {"ed", "QLineEdit"},       {"eb", "QLineEdit"},     {"me", "QPlainTextEdit"},
        {"cb", "QComboBox"},    {"lb", "QListWidget"},     {"tb", "QSlider"},       {"tr", "QTreeWidget"},
        {"pb", "QProgressBar"}, {"sb", "QScrollArea"},     {"ch", "QCheckBox"},     {"ra", "QRadioButton"},
        {"la", "QLabel"},       {"ht", "QLabel"},          {"im", "QLabel"},        {"bu", "QPushButton"},
        {"sp", "QToolButton"},  {"ac", "QAction"},         {"gb", "QGroupBox"},     {"pa", "QFrame"},
        {"ts", "QTabWidget"},   {"insb", "QLineEdit"},     {"ingb", "QLineEdit"},   {"inpa", "QCheckBox"},
        {"t1", "QScrollArea"},  {"int1", "QLineEdit"},
    };
    // Every listed field, nested ones included, must be found by name, have a control of the
    // expected Qt class and be marked created.
    for (const Case &k : kinds) {
        TFieldItem *f = creator->FindField(QString::fromUtf8(k.name));
        ASSERT_NE(f, nullptr) << k.name;
        ASSERT_NE(f->fControl, nullptr) << k.name;
        EXPECT_STREQ(f->fControl->metaObject()->className(), k.cls) << k.name;
        EXPECT_TRUE(f->fCreated) << k.name;
    }
    // Labelled kinds: wrapper "ll_", label "bc_" with the caption and ":",
    // control "bl_" below it.
    for (const char *name : {"ed", "me", "cb", "lb", "tb", "tr", "pb"}) {
        const QString n = QString::fromUtf8(name);
        auto *panel = window.findChild<QWidget *>(QStringLiteral("ll_") + n);
        auto *label = window.findChild<QLabel *>(QStringLiteral("bc_") + n);
        ASSERT_TRUE(panel && label) << name;
        EXPECT_EQ(label->parentWidget(), panel);
        EXPECT_TRUE(label->text().endsWith(QLatin1Char(':'))) << name;
        EXPECT_EQ(creator->FindField(n)->fLabel, label);
    }
    // bl_ed is the control itself, holding the text attribute.
    EXPECT_EQ(window.findChild<QLineEdit *>(QStringLiteral("bl_ed"))->text(), QStringLiteral("abc"));
    // The hidden field is still a line edit, only not shown, and its text is its value.
    EXPECT_TRUE(control<QLineEdit>("hid")->isHidden());
    EXPECT_EQ(value("hid"), QStringLiteral("ukryte"));
    // The combobox reports the id of its default option, not the caption; a checkbox with text
    // "true" reads as 1.
    EXPECT_EQ(value("cb"), QStringLiteral("b"));
    EXPECT_EQ(value("ch"), QStringLiteral("1"));
    // A missing picture is reported; everything else was fine.
    ASSERT_EQ(creator->Errors().size(), 1) << creator->Errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(creator->Errors().first().contains(QStringLiteral("nosuch.png")));

    // A delayed tab is built when it is first shown.
    EXPECT_EQ(creator->FindField(QStringLiteral("int2")), nullptr);
    // Switching to the delayed tab builds its fields; switching away and back must not build them
    // again, which the count of int2 below checks.
    control<QTabWidget>("ts")->setCurrentIndex(1);
    ASSERT_NE(creator->FindField(QStringLiteral("int2")), nullptr);
    control<QTabWidget>("ts")->setCurrentIndex(0);
    control<QTabWidget>("ts")->setCurrentIndex(1);
    int count = 0;
    for (const auto &f : creator->Fields())
        count += f->fName == QLatin1String("int2");
    EXPECT_EQ(count, 1);
    // Creation counters are unique.
    QSet<int> lps;
    for (const auto &f : creator->Fields())
        lps.insert(f->fLP);
    // fLP is unique only if the set has as many entries as there are fields.
    EXPECT_EQ(lps.size(), creator->Fields().size());
}

// Seven faulty elements in all: an unknown kind, a field without a name, a pattern that cannot
// run, a tab outside tabs, an unknown colour, a list whose table is absent and an unknown parent;
// the field after them must still be built and shown.
TEST_F(FormsTest, BadInputIsReportedAndTheRestOfTheFormIsBuilt)
{
    build(QStringLiteral(R"(<form>
      <slider name="unknown"/>
      <edit caption="Bez nazwy"/>
      <edit name="re" valid="([a-z]"/>
      <tab name="lonely" caption="Sama"/>
      <edit name="col" color="nocolor"/>
      <combobox name="q"><option>stała</option><option table="towary">{nazwa}</option></combobox>
      <edit name="moved" parent="nosuchpanel"/>
      <edit name="after" caption="Dalej"/>
    </form>)"));
    // The stray tab and the list that could not be loaded are shown to the
    // operator in one message after the build.
    QString shownText;
    // The message opens after build returns, so the answer is awaited with QTRY rather than
    // checked at once.
    ModalAnswers answers;
    answers.then(test::answer(&shownText));
    // The two errors shown to the operator are joined by CR LF in a single message.
    QTRY_COMPARE(answers.answered(), 1);
    EXPECT_EQ(shownText, QStringLiteral("Zakładki mogą się znajdować tylko wewnątrz panelu zakładek!\r\n"
                                        "Problem z załadowaniem listy do pola tekstowego. SQL:SELECT * FROM towary"));
    const QStringList e = creator->Errors();
    EXPECT_EQ(e.size(), 7) << e.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(e.contains(QStringLiteral("Zakładki mogą się znajdować tylko wewnątrz panelu zakładek!")));
    EXPECT_TRUE(e.contains(QStringLiteral("Problem z załadowaniem listy do pola tekstowego. SQL:SELECT * FROM towary")));
    // The element of unknown kind creates no field at all.
    EXPECT_EQ(creator->FindField(QStringLiteral("unknown")), nullptr);
    // The failed query leaves only the static option.
    EXPECT_EQ(control<QComboBox>("q")->count(), 1);
    ASSERT_NE(control<QLineEdit>("after"), nullptr);
    // after is visible, so the errors before it did not hide the rest of the form.
    EXPECT_FALSE(creator->FindField(QStringLiteral("after"))->fLayout->isHidden());
    // A field whose pattern cannot run still takes values.
    creator->SetValue(QStringLiteral("re"), QStringLiteral("abc"));
    // The value is accepted because the pattern cannot run.
    EXPECT_EQ(creator->ValidateField(creator->FindField(QStringLiteral("re"))), QString());
}

// "align" stacks fields against the container's edges inside their margins;
// "anchors" keep a field's distance to the anchored edges as the container grows.
TEST_F(FormsTest, AlignedAndAnchoredFieldsFollowTheContainer)
{
    // head, aligned top with margins 4, gets x and y 4 and width 600-8=592. foot, aligned bottom,
    // gets y 900-30=870 at full width. body fills what remains: y 4+20+4=28, height 870-28=842,
    // and marginleft 10 leaves width 590.
    build(QStringLiteral(R"(<form>
      <label name="head" caption="Nagłówek" height="20" align="top" margins="4"/>
      <label name="foot" caption="Stopka" height="30" align="bottom"/>
      <memo name="body" align="client" marginleft="10"/>
      <button name="ok" caption="OK" width="80" anchors="right,bottom"/>
      <edit name="wide" width="200" anchors="left,right"/>
      <edit name="fixed" width="200"/>
    </form>)"));
    // Shown so resize events reach the layout.
    window.show();
    auto geometry = [&](const char *n) {
        TFieldItem *f = creator->FindField(QString::fromLatin1(n));
        return f->fLayout ? f->fLayout->geometry() : qobject_cast<QWidget *>(f->fControl)->geometry();
    };
    // Geometry of the wrapper when the field has one, else of the control.
    EXPECT_EQ(geometry("head"), QRect(4, 4, 592, 20));
    EXPECT_EQ(geometry("foot"), QRect(0, 870, 600, 30));
    EXPECT_EQ(geometry("body"), QRect(10, 28, 590, 842));
    const QRect ok = geometry("ok"), wide = geometry("wide"), fixed = geometry("fixed");
    window.resize(700, 1000);
    // After growing by 100 each way, widths grow by 100, foot moves to 970 and body grows to 942;
    // QTRY waits for the relayout after the resize.
    QTRY_COMPARE(geometry("head"), QRect(4, 4, 692, 20));
    EXPECT_EQ(geometry("foot"), QRect(0, 970, 700, 30));
    EXPECT_EQ(geometry("body"), QRect(10, 28, 690, 942));
    // Anchored right and bottom: the button keeps its distance to both edges, so it moves by the
    // full growth.
    EXPECT_EQ(geometry("ok"), ok.translated(100, 100));
    // Anchored left and right but to neither top nor bottom: wider, and half the growth down.
    EXPECT_EQ(geometry("wide"), wide.adjusted(0, 0, 100, 0).translated(0, 50));
    // Without anchors a field keeps its place and size.
    EXPECT_EQ(geometry("fixed"), fixed);
    window.hide();
}

// Progress bars, track bars, trees and actions are objects of their own
// classes for scripts, with their own properties.
TEST_F(FormsTest, ControlsOfTheirOwnClassesForScripts)
{
    // The host lives on this thread here, so its routines run directly without a core thread.
    TKelVCLInterpreter host;
    build(QStringLiteral(R"(<form>
      <progressbar name="bar" caption="Postęp"/>
      <trackbar name="level" caption="Poziom"/>
      <tree name="tree" caption="Drzewo"/>
      <action name="act" caption="Akcja"/>
    </form>)"), &host);
    // The host reaches controls through the creator, so it must be set before the script runs.
    host.setFormCreator(creator.get());
    host.ScripterLoadFromCode(QStringLiteral(R"(
function Go: string;
var B: TProgressBar; L: TTrackBar; T: TTreeView; A: TAction;
begin
  B := FindObjectControl('bar');
  B.Max := 200;
  B.Position := 40;
  L := FindObjectControl('level');
  L.Position := 7;
  T := FindObjectControl('tree');
  T.AddItem('', 'Sklep');
  T.AddItem('Sklep', 'Kasa');
  A := FindObjectControl('act');
  A.Execute;
  Result := IntToStr(B.Position) + '/' + IntToStr(B.Max) + ' ' + IntToStr(L.Position) + '/' + IntToStr(L.Max) + ' ' +
    IntToStr(T.ItemCount) + BoolToStr(T.AddItem('Brak', 'x'), True) + ' ' + B.ClassName + ' ' + T.ClassName + ' ' + A.ClassName;
end;
)"));
    ASSERT_TRUE(host.CompileAndRun(false)) << host.Window().Messages.join('\n').toStdString();
    auto *act = qobject_cast<QAction *>(creator->FindField(QStringLiteral("act"))->fControl);
    ASSERT_NE(act, nullptr);
    // The spy is attached only now, so the single trigger counted comes from A.Execute inside Go.
    QSignalSpy triggered(act, &QAction::triggered);
    // B reads 40 of 200 and L 7 of the default maximum 10; the tree holds 2 items and adding under
    // the missing parent "Brak" returns False; each object reports its own class name.
    EXPECT_EQ(host.RunFunctionIfExists(QStringLiteral("Go")).toString(), QStringLiteral("40/200 7/10 2False TProgressBar TTreeView TAction"))
        << host.Window().Messages.join('\n').toStdString();
    EXPECT_EQ(control<QProgressBar>("bar")->value(), 40);
    EXPECT_EQ(triggered.count(), 1);
    // Clears the host's pointer to the creator before the test ends.
    host.setFormCreator(nullptr);
}

// Each case sets a value as text and reads it back. Checkboxes read TRUE, Yes and no as 1 or 0;
// comboboxes match an id or a caption without case and report the id, while no match gives empty;
// the listbox turns "Y" into "y"; a stored password hash reads back unchanged.
TEST_F(FormsTest, ValuesAreSetAndReadBackAsText)
{
    build(QStringLiteral(R"(<form>
      <edit name="ed"/>
      <memo name="me"/>
      <checkbox name="ch" caption="C"/>
      <radio name="ra" caption="R"/>
      <combobox name="cb"><option id="k1">Pierwszy</option><option id="k2">Drugi</option></combobox>
      <listbox name="lb" text="x|y"/>
      <trackbar name="tb"/>
      <label name="la" caption="L"/>
      <edit name="pw" password="true" mtype="sha1"/>
    </form>)"));
    struct Case {
        const char *field;
        const char *set;
        const char *want;
    } cases[] = {
        {"ed", "tekst", "tekst"},      {"me", "a\nb", "a\nb"},   {"ch", "TRUE", "1"},      {"ch", "no", "0"},
        {"ch", "Yes", "1"},            {"ra", "1", "1"},         {"ra", "0", "0"},         {"cb", "k2", "k2"},
        {"cb", "pierwszy", "k1"},      {"cb", "zzz", ""},        {"lb", "Y", "y"},         {"lb", "q", ""},
        {"tb", "7", "7"},              {"la", "opis", "opis"},   {"pw", "skrot", "skrot"}, {"pw", "", ""},
    };
    // Cases run in order on the same fields, so each one starts from the value left by the one
    // before.
    for (const Case &c : cases) {
        creator->SetValue(QString::fromUtf8(c.field), QString::fromUtf8(c.set));
        EXPECT_EQ(value(c.field), QString::fromUtf8(c.want)) << c.field << " <- " << c.set;
    }
    // A hashed password shows a placeholder; a new entry reads as its SHA-1.
    creator->SetValue(QStringLiteral("pw"), QStringLiteral("skrot"));
    EXPECT_EQ(control<QLineEdit>("pw")->text(), QStringLiteral("@password@"));
    control<QLineEdit>("pw")->setText(QStringLiteral("nowe"));
    // A typed entry is hashed when read, unlike the stored value set through SetValue.
    EXPECT_EQ(value("pw"), TKelCrypto::SHA1(QStringLiteral("nowe")));
    // Missing fields.
    EXPECT_EQ(value("nosuch"), QStringLiteral("<none>"));
    EXPECT_FALSE(creator->FieldExists(QStringLiteral("nosuch")));
    EXPECT_FALSE(creator->SetLabel(QStringLiteral("ed"), QStringLiteral("x"))); // no caption, no label
}

// b starts disabled from enabled="0"; SetLabel with "A" reaches field a and rewrites its label.
// After SetRemove, GetValue falls back to the default given.
TEST_F(FormsTest, FieldStateByName)
{
    build(QStringLiteral(R"(<form><edit name="a" caption="A"/><edit name="b" enabled="0"/><edit name="c"/></form>)"));
    EXPECT_FALSE(creator->IsEnabled(QStringLiteral("b")));
    creator->SetEnabled(QStringLiteral("b"), true);
    EXPECT_TRUE(creator->IsEnabled(QStringLiteral("b")));
    EXPECT_TRUE(creator->SetLabel(QStringLiteral("A"), QStringLiteral("Nowa:")));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("bc_a"))->text(), QStringLiteral("Nowa:"));
    creator->SetVisible(QStringLiteral("a"), false);
    EXPECT_TRUE(creator->FindField(QStringLiteral("a"))->fLayout->isHidden());
    creator->SetRemove(QStringLiteral("c"));
    EXPECT_FALSE(creator->FieldExists(QStringLiteral("c")));
    EXPECT_EQ(creator->GetValue(QStringLiteral("c"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(FormsTest, IfConditionHidesAFieldAndFollowsTheValues)
{
    // Default kind 1 with empty mode fails the mode term, so extra starts hidden. mode "on" shows
    // it; index 2, id 3, fails the kind term; kind 2 passes it again.
    build(QStringLiteral(R"(<form>
      <combobox name="kind" default="1"><option id="1">jeden</option><option id="2">dwa</option><option id="3">trzy</option></combobox>
      <edit name="mode"/>
      <edit name="extra" caption="Dodatkowe" visible="@if@kind=1|kind=2;mode=on"/>
      <edit name="next" caption="Następne"/>
    </form>)"));
    // The wrapper, not the control, is what is hidden and shown.
    QWidget *extra = creator->FindField(QStringLiteral("extra"))->fLayout;
    EXPECT_TRUE(extra->isHidden());
    // A hidden field leaves no gap: the next one takes its place.
    EXPECT_EQ(creator->FindField(QStringLiteral("next"))->fLayout->y(), extra->y());
    creator->SetValue(QStringLiteral("mode"), QStringLiteral("on"));
    EXPECT_FALSE(extra->isHidden());
    control<QComboBox>("kind")->setCurrentIndex(2); // as the operator would
    EXPECT_TRUE(extra->isHidden());
    creator->SetValue(QStringLiteral("kind"), QStringLiteral("2"));
    EXPECT_FALSE(extra->isHidden());
}

// Uses CreateFormsItem directly so setIDName applies before building; "y" matches ifidname "Y"
// regardless of case, and "x" does not.
TEST_F(FormsTest, IdNameFilterSkipsElements)
{
    xml = std::make_unique<Xml>(QStringLiteral(R"(<form><edit name="a" ifidname="x"/><edit name="b" ifidname="Y"/></form>)"));
    creator = std::make_unique<TKelVCLCreatorForms>(&window);
    creator->setIDName(QStringLiteral("y"));
    creator->CreateFormsItem(xml->root(), &window, false);
    EXPECT_FALSE(creator->FieldExists(QStringLiteral("a")));
    EXPECT_TRUE(creator->FieldExists(QStringLiteral("b")));
}

TEST_F(FormsTest, FieldsStandBelowAndBesideWithLabelsAlignedOverTheirControls)
{
    // Left starts at 10 when startleft is absent. b, top -1, goes beside a at 10+150+6=166; c goes
    // below a's row; d below c, each 6 apart.
    build(QStringLiteral(R"(<form starttop="12">
      <edit name="a" caption="Imię" width="150"/>
      <edit name="b" caption="Nazwisko" top="-1" width="200"/>
      <memo name="c" caption="Adres"/>
      <checkbox name="d" caption="Zgoda"/>
    </form>)"));
    QWidget *a = creator->FindField(QStringLiteral("a"))->fLayout;
    QWidget *b = creator->FindField(QStringLiteral("b"))->fLayout;
    QWidget *c = creator->FindField(QStringLiteral("c"))->fLayout;
    auto *d = control<QCheckBox>("d");
    EXPECT_EQ(a->pos(), QPoint(10, 12));
    EXPECT_EQ(b->pos(), QPoint(10 + 150 + 6, 12));
    EXPECT_EQ(c->pos(), QPoint(10, 12 + std::max(a->height(), 0) + 6));
    EXPECT_EQ(d->pos(), QPoint(10, c->y() + c->height() + 6));
    for (const char *n : {"a", "b", "c"}) {
        TFieldItem *f = creator->FindField(QString::fromUtf8(n));
        auto *label = qobject_cast<QWidget *>(f->fLabel);
        auto *ctl = qobject_cast<QWidget *>(f->fControl);
        EXPECT_EQ(label->x(), ctl->x()) << n;
        EXPECT_LE(label->geometry().bottom(), ctl->y()) << n;
        // Each labelled wrapper ends 4 pixels below its control's bottom, and the label sits above
        // the control at the same x.
        EXPECT_EQ(f->fLayout->height(), ctl->y() + ctl->height() + 4) << n;
    }
}

TEST_F(FormsTest, ChangeAndClickEventsRunTheHostsRoutinesOnItsThread)
{
    // The host runs its routines on the core thread while the controls stay on this one; each
    // check waits with QTRY for the queued round trip.
    CoreThread core;
    CoreHost h(core, QStringLiteral(R"(
var Threads: string;
procedure fOnChange_kind(Sender: TFormControl; Item: TFieldItem);
begin
  SetValue('other', 'rodzaj ' + GetValue('kind', '?') + ' ' + Item.Param1 + ' ' + Sender.Text);
end;
procedure fOnClick_go(Sender: TFormControl; Item: TFieldItem);
begin
  SetValue('clicks', IntToStr(StrToIntDef(GetValue('clicks', '0'), 0) + 1));
  Sender.Caption := 'Kliknięty';
end;
procedure fOnChange_echo(Sender: TFormControl; Item: TFieldItem);
begin
  SetValue('echocount', IntToStr(StrToIntDef(GetValue('echocount', '0'), 0) + 1));
  Sender.Text := UpperCase(Sender.Text);
end;
procedure fOnExit_mail(Sender: TFormControl);
begin
  SetValue('left', 'opuszczone ' + Sender.Text);
end;
procedure FromCode(Sender: TFormControl; Item: TFieldItem);
begin
  SetValue('code', Item.Name);
end;
begin
end.
)"));
    // Passing core.context() makes the creator queue events to the host's thread.
    build(QStringLiteral(R"(<form>
      <combobox name="kind" param1="p1"><option id="1">jeden</option><option id="2">dwa</option></combobox>
      <edit name="other"/>
      <edit name="clicks"/>
      <edit name="code"/>
      <button name="go" caption="Idź" onclick="FromCode"/>
      <edit name="mail" valid="#EMAIL#"/>
      <edit name="left"/>
      <edit name="echo"/>
      <edit name="echocount"/>
    </form>)"),
          h.host, core.context());
    // Set on the core thread, where the host lives.
    core.run([&] { h.host->setFormCreator(creator.get()); });

    // Index 1 is id 2, caption dwa; the routine reads the value 2, param1 p1 and the control's
    // text.
    control<QComboBox>("kind")->setCurrentIndex(1);
    QTRY_COMPARE(value("other"), QStringLiteral("rodzaj 2 p1 dwa"));
    control<QPushButton>("go")->click();
    QTRY_COMPARE(value("clicks"), QStringLiteral("1"));
    QTRY_COMPARE(control<QPushButton>("go")->text(), QStringLiteral("Kliknięty"));
    // Both routines ran: fOnClick_go counted and renamed the button, and FromCode, named by
    // onclick, wrote the field's name.
    EXPECT_EQ(value("code"), QStringLiteral("go"));
    // A value set by a script raises no change event of its own.
    core.run([&] { h.host->FormCreator()->SetValue(QStringLiteral("kind"), QStringLiteral("1")); });
    // A short wait gives any stray change event time to arrive before the check.
    QTest::qWait(50);
    EXPECT_EQ(value("kind"), QStringLiteral("1"));
    EXPECT_EQ(value("other"), QStringLiteral("rodzaj 2 p1 dwa"));

    // A routine writing its own control raises no further change event.
    control<QLineEdit>("echo")->setText(QStringLiteral("ab"));
    QTRY_COMPARE(control<QLineEdit>("echo")->text(), QStringLiteral("AB"));
    // Had the uppercase write raised another event, echocount would read 2 after this wait.
    QTest::qWait(100);
    EXPECT_EQ(value("echocount"), QStringLiteral("1"));

    // Leaving a field checks it (the field is marked) and runs its exit routine.
    auto *mail = control<QLineEdit>("mail");
    mail->setText(QStringLiteral("nie-adres"));
    // A synthetic focus-out runs the same check and exit routine as leaving the field.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(mail, &out);
    // The check marks the control through its invalid property and puts the message in its
    // tooltip.
    EXPECT_TRUE(mail->property("invalid").toBool());
    EXPECT_EQ(mail->toolTip(), QStringLiteral("Pole \"mail\" ma nieprawidłową wartość."));
    QTRY_COMPARE(value("left"), QStringLiteral("opuszczone nie-adres"));
    mail->setText(QStringLiteral("jan@example.com"));
    QApplication::sendEvent(mail, &out);
    // A valid address clears the mark on the next exit.
    EXPECT_FALSE(mail->property("invalid").toBool());

    // Any script error would appear in the host's messages.
    EXPECT_TRUE(h.messages().isEmpty()) << h.messages().join(QLatin1Char('\n')).toStdString();
    core.run([&] { h.host->setFormCreator(nullptr); });
}

// The record window, run from the core thread as "ShowForm" does.
class RecordWindowTest : public FormsTest {
protected:
    CoreThread core;
    // -2 marks no result yet, distinct from Accepted and Rejected.
    std::atomic<int> result{-2};
    // Finds the visible record window among top-level widgets; the QPointer turns null if the
    // window is deleted.
    QPointer<TfRekord> shown()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *r = qobject_cast<TfRekord *>(w); r && r->isVisible())
                return r;
        return nullptr;
    }
    // Execute runs on the core thread and returns only once the window closes, while the window
    // itself lives on this thread; the test clicks it here and reads result once it is stored.
    void start(TKelVCLInterpreter *lSender, const QString &lXml)
    {
        xml = std::make_unique<Xml>(lXml);
        TFormInfo info{QStringLiteral("shop.edit"), QStringLiteral("shop"), xml->root(), QString()};
        core.post([this, lSender, info] { result = TfRekord::Execute(nullptr, lSender, info, QString()); });
    }
    // Null while no record window is visible.
    TKelVCLCreatorForms *fields() { return shown() ? shown()->CreatorForms() : nullptr; }
};

// OK with an empty required field shows a message and leaves the window open; an invalid NIP does
// the same; valid values close it as accepted. Cancel closes without any check.
TEST_F(RecordWindowTest, OkAndCancelAreAnsweredAndARequiredFieldBlocksOk)
{
    CoreHost h(core, QString());
    const QString form = QStringLiteral(R"(<form caption="Klient" width="420" height="300">
      <edit name="nazwa" caption="Nazwa" required="true"/>
      <edit name="nip" caption="NIP" valid="#NIP#"/>
    </form>)");
    start(h.host, form);
    QTRY_VERIFY(shown());
    EXPECT_EQ(shown()->windowTitle(), QStringLiteral("Klient"));
    EXPECT_EQ(shown()->size(), QSize(420, 300));
    QString message;
    ModalAnswers answers;
    answers.then(test::answer(&message));
    // The message box opens during click and is answered before click returns, so message can be
    // checked on the next line.
    shown()->btnOK->click();
    EXPECT_EQ(message, QStringLiteral("Pole \"Nazwa\" jest wymagane."));
    ASSERT_TRUE(shown());
    fields()->SetValue(QStringLiteral("nazwa"), QStringLiteral("Kowalski"));
    fields()->SetValue(QStringLiteral("nip"), QStringLiteral("123"));
    answers.then(test::answer(&message));
    shown()->btnOK->click();
    EXPECT_EQ(message, QStringLiteral("Pole \"NIP\" ma nieprawidłową wartość."));
    fields()->SetValue(QStringLiteral("nip"), QStringLiteral("111-111-11-11"));
    // No answer is queued now: valid values let OK close without a message.
    shown()->btnOK->click();
    QTRY_COMPARE(result.load(), int(QDialog::Accepted));
    EXPECT_FALSE(shown());

    result = -2;
    start(h.host, form);
    QTRY_VERIFY(shown());
    shown()->btnCancel->click(); // no validation on Cancel
    QTRY_COMPARE(result.load(), int(QDialog::Rejected));
    // Still two answers: Cancel opened no message.
    EXPECT_EQ(answers.answered(), 2);
}

TEST_F(RecordWindowTest, HooksOfTheWindowsOwnScriptAndAnOkRoutineThatKeepsItOpen)
{
    CoreHost h(core, QString());
    // The form's own script supplies the hooks; btnoktext renames OK and paneltop="false" hides
    // the top panel.
    start(h.host, QStringLiteral(R"(<form caption="Zamówienie" btnoktext="Zapisz" paneltop="false">
      <script>
var Tries: Integer;
procedure foncreateform(Sender: TObject);
begin
  SetValue('opis', 'z foncreateform');
end;
function fonbtnokclick(Sender: TObject): string;
begin
  Tries := Tries + 1;
  SetValue('proby', IntToStr(Tries));
  if Tries = 1 then Result := 'false' else Result := 'true';
end;
begin
end.
      </script>
      <edit name="opis" caption="Opis"/>
      <edit name="proby" caption="Próby" default="0"/>
    </form>)"));
    QTRY_VERIFY(shown());
    EXPECT_EQ(shown()->btnOK->text(), QStringLiteral("Zapisz"));
    EXPECT_TRUE(shown()->panelTop->isHidden());
    // foncreateform has already run when the window appears, overwriting the empty field.
    EXPECT_EQ(fields()->GetValue(QStringLiteral("opis"), QString()), QStringLiteral("z foncreateform"));
    EXPECT_EQ(fields()->GetValue(QStringLiteral("proby"), QString()), QStringLiteral("0"));
    shown()->btnOK->click();
    QTRY_COMPARE(fields()->GetValue(QStringLiteral("proby"), QString()), QStringLiteral("1"));
    // A short wait lets the window close if it were going to.
    QTest::qWait(50);
    ASSERT_TRUE(shown()); // the routine answered "false"
    shown()->btnOK->click();
    QTRY_COMPARE(result.load(), int(QDialog::Accepted));
    EXPECT_TRUE(h.messages().isEmpty()) << h.messages().join(QLatin1Char('\n')).toStdString();
}

// Escape closes the record window the way Cancel does: its routine runs
// first and may keep the window open.
TEST_F(RecordWindowTest, EscapeRunsTheCancelRoutine)
{
    CoreHost h(core, QString());
    start(h.host, QStringLiteral(R"(<form caption="Zamówienie">
      <script>
var Tries: Integer;
function fonbtncancelclick(Sender: TObject): string;
begin
  Tries := Tries + 1;
  SetValue('proby', IntToStr(Tries));
  if Tries = 1 then Result := 'false' else Result := 'true';
end;
begin
end.
      </script>
      <edit name="proby" caption="Próby" default="0"/>
    </form>)"));
    QTRY_VERIFY(shown());
    // The first Escape runs fonbtncancelclick, which answers "false" and keeps the window open.
    QTest::keyClick(shown(), Qt::Key_Escape);
    QTRY_COMPARE(fields()->GetValue(QStringLiteral("proby"), QString()), QStringLiteral("1"));
    QTest::qWait(50);
    ASSERT_TRUE(shown()); // the routine answered "false"
    QTest::keyClick(shown(), Qt::Key_Escape);
    QTRY_COMPARE(result.load(), int(QDialog::Rejected));
    EXPECT_TRUE(h.messages().isEmpty()) << h.messages().join(QLatin1Char('\n')).toStdString();
}

TEST_F(RecordWindowTest, AFormWithoutAScriptRunsACopyOfTheCallersRoutines)
{
    // The caller's main block sets Runs to 10.
    CoreHost h(core, QStringLiteral(R"(
var Runs: Integer;
procedure fOnClick_fill(Sender: TFormControl; Item: TFieldItem);
begin
  Runs := Runs + 1;
  SetValue('out', 'wypełnione ' + IntToStr(Runs));
end;
begin
  Runs := 10;
end.
)"));
    start(h.host, QStringLiteral(R"(<form><button name="fill" caption="Wypełnij"/><edit name="out"/></form>)"));
    QTRY_VERIFY(shown());
    // The button's click runs the caller's fOnClick_fill in the window's copy of the script.
    qobject_cast<QPushButton *>(fields()->FindField(QStringLiteral("fill"))->fControl)->click();
    // Compiled, not run: its globals start empty, not at the caller's 10.
    QTRY_COMPARE(fields()->GetValue(QStringLiteral("out"), QString()), QStringLiteral("wypełnione 1"));
    shown()->btnCancel->click();
    // Cancel closes the window as rejected.
    QTRY_COMPARE(result.load(), int(QDialog::Rejected));
}

TEST_F(RecordWindowTest, ShowFormFromAScriptThroughTheWindow)
{
    // The window gives the script its forms by name; the lookup here knows only "shop.edit".
    auto *scriptWindow = new TScriptWindow(nullptr);
    Xml forms(QStringLiteral(R"(<form caption="Edycja"><edit name="a" caption="A"/></form>)"));
    scriptWindow->FindForm = [&forms](const QString &n) -> std::optional<TFormInfo> {
        if (n != QLatin1String("shop.edit"))
            return std::nullopt;
        return TFormInfo{n, QStringLiteral("shop"), forms.root(), QString()};
    };
    {
        CoreHost h(core, QStringLiteral("procedure Show(N: string); begin ShowForm(N, ''); end; begin end."), scriptWindow);
        // "Shop.Edit" reaches the lookup as "shop.edit", so the name is matched in lower case
        // before FindForm is asked.
        core.post([&] { h.host->RunFunctionIfExists(QStringLiteral("Show"), {script::Value(QStringLiteral("Shop.Edit"))}); });
        QTRY_VERIFY(shown());
        // The form's caption appears in the window's top panel.
        EXPECT_EQ(shown()->panelTop->text(), QStringLiteral("Edycja"));
        shown()->btnCancel->click();
        QTRY_VERIFY(!shown());
        // Posting and waiting for this call ensures the earlier routine has returned on the core
        // thread before its result is read.
        std::atomic<bool> done{false};
        core.post([&] { done = true; });
        QTRY_VERIFY(done.load());
        EXPECT_EQ(scriptWindow->LastFormResult(), int(QDialog::Rejected));

        QString message;
        ModalAnswers answers;
        answers.then(test::answer(&message));
        core.post([&] { h.host->RunFunctionIfExists(QStringLiteral("Show"), {script::Value(QStringLiteral("brak"))}); });
        // An unknown name opens a message instead of a window.
        QTRY_COMPARE(message, QStringLiteral("Nie odnaleziono definicji widoku: brak"));
    }
    // Deleted only after the host that used it is gone at the end of the block.
    delete scriptWindow;

    // Without a window the form answers as cancelled, in the log.
    CoreHost headless(core, QStringLiteral("begin ShowForm('shop.edit', ''); end."));
    // With no window the form is not shown, and the log says so.
    EXPECT_TRUE(headless.messages().join(QLatin1Char('\n')).contains(QStringLiteral("shop.edit nie może być pokazany bez okna")));
}

// Renders a sample record window; with VKP_FORM_SAMPLE_PNG set, into that file
// (docs/form-sample.png is made this way).
TEST_F(RecordWindowTest, SampleFormRendersLabelsAndControlsAligned)
{
    // Fields stand below and beside each other in pairs, with a radio group inside a groupbox.
    Xml sample(QStringLiteral(R"(<form caption="Nowy kontrahent" width="470" height="430">
      <edit name="nazwa" caption="Nazwa" required="true" width="440"/>
      <edit name="nip" caption="NIP" valid="#NIP#" width="217"/>
      <edit name="regon" caption="REGON" valid="#REGON#" top="-1" width="217"/>
      <combobox name="rodzaj" caption="Rodzaj" width="217" default="f"><option id="f">Firma</option><option id="o">Osoba prywatna</option></combobox>
      <edit name="telefon" caption="Telefon" valid="#PHONE#" top="-1" width="217"/>
      <memo name="uwagi" caption="Uwagi" width="440" height="90"/>
      <checkbox name="aktywny" caption="Aktywny" text="true"/>
      <groupbox name="platnosc" caption="Płatność" width="440">
        <radio name="gotowka" caption="Gotówka" text="1"/>
        <radio name="przelew" caption="Przelew" top="-1" left="120"/>
      </groupbox>
    </form>)"));
    // CreateForm builds on this thread without Execute, so no core thread or host is involved.
    TfRekord dialog(nullptr);
    ASSERT_TRUE(dialog.CreateForm(nullptr, nullptr, TFormInfo{QStringLiteral("k"), QString(), sample.root(), QString()},
                                  QString(), nullptr));
    dialog.CreatorForms()->SetValue(QStringLiteral("nazwa"), QStringLiteral("Przykładowa Spółka z o.o."));
    dialog.CreatorForms()->SetValue(QStringLiteral("nip"), QStringLiteral("111-111-11-11"));
    dialog.CreatorForms()->SetValue(QStringLiteral("gotowka"), QStringLiteral("1"));
    dialog.show();
    QTest::qWait(50);
    EXPECT_TRUE(dialog.CreatorForms()->Errors().isEmpty());
    // Each labelled field must have its label at its control's x, and its wrapper must lie within
    // panelHome.
    for (const auto &f : dialog.CreatorForms()->Fields()) {
        if (!f->fLabel)
            continue;
        auto *label = qobject_cast<QWidget *>(f->fLabel);
        auto *ctl = qobject_cast<QWidget *>(f->fControl);
        EXPECT_EQ(label->mapTo(&dialog, QPoint()).x(), ctl->mapTo(&dialog, QPoint()).x()) << f->fName.toStdString();
        EXPECT_TRUE(dialog.panelHome->rect().contains(
            QRect(f->fLayout->mapTo(dialog.panelHome, QPoint()), f->fLayout->size())))
            << f->fName.toStdString();
    }
    const QImage image = dialog.grab().toImage();
    // grab returns device pixels, so the expected size is scaled by the image's pixel ratio.
    EXPECT_EQ(image.size(), QSize(470, 430) * image.devicePixelRatio());
    const QString target = qEnvironmentVariable("VKP_FORM_SAMPLE_PNG");
    if (!target.isEmpty()) {
        // Saved only when the variable names a file.
        EXPECT_TRUE(image.save(target, "PNG"));
    }
}
