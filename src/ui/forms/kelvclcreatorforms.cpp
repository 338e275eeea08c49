/*
 * Builds a form of Qt widgets from XML elements and keeps every built field as a TFieldItem in
 * fFields, which all lookups, value reads and writes, condition passes and event routing search.
 * CreateFormsItem walks an element's children, picks each one's kind from the FindKind table,
 * places its widget with a layout cursor, optionally wraps it in a caption panel, then decorates
 * and connects it; container kinds call back into CreateFormsItem for their own children. Signals
 * and the event filter turn user actions into Changed, Route and RouteClick, which queue script
 * routines on the host's thread object through PostToHost. The script-facing methods at the end do
 * their widget work on the GUI thread through RunOnGui. fBuilding counts nested builds and holds
 * back events and condition passes until the outermost build ends.
 */
#include "ui/forms/kelvclcreatorforms.h"

#include "foundation/utils/kelfmutils_valid.h"
#include "ui/forms/fieldlayout.h"
#include "ui/forms/formobjects.h"
#include "ui/forms/guicall.h"
#include "ui/messagebox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtDebug>

#include <atomic>

namespace vkp {

namespace {

// Fallback sizes in pixels for controls whose element gives no width or height; labelled controls
// are never placed narrower than kDefaultWidth.
constexpr int kDefaultWidth = 250;
constexpr int kListHeight = 80;
constexpr int kMemoHeight = 80;
constexpr int kTabsHeight = 200;
constexpr int kLabelGap = 2;

// Shared by every creator and atomic, so each item made by NewItem gets a distinct, increasing
// number even when builds run on different threads; the first item gets 1.
std::atomic<int> gCreationCounter{0};

// Reads an attribute by its Latin-1 name, giving an empty string when the element does not have
// it.
QString attr(const IXMLNode &E, const char *lName) { return E.getAttr(QString::fromLatin1(lName), QString()); }

// Any colour text the foundation reads; an unknown one is a fault.
bool readColor(const QString &S, QColor &lColor, QString &lFault)
{
    try {
        const TAlphaColor c = StrToColor(S);
        // The value is first taken as ARGB; a zero alpha switches to the other byte order, so
        // 0x000000FF gives red 255, green 0, blue 0 instead of a fully transparent blue.
        lColor = QColor::fromRgba(c);
        if (qAlpha(c) == 0) // "#RRGGBB": the window-system layout, RR in the lowest byte
            lColor = QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
        return true;
    } catch (const std::exception &e) {
        lFault = QString::fromUtf8(e.what());
        return false;
    }
}

// Gives a scroll area a new inner widget named after the field; widgetResizable stretches it to
// the area's width, and callers set its minimum height to the children's height so the area
// scrolls vertically when they are taller.
QWidget *scrollContent(QScrollArea *lArea, const QString &lName)
{
    auto *content = new QWidget;
    content->setObjectName(lName + QStringLiteral("_Content"));
    lArea->setWidget(content);
    lArea->setWidgetResizable(true);
    lArea->setFrameShape(QFrame::NoFrame);
    return content;
}

} // namespace

// One kind of field: its element name, whether it gets the label wrapper, and
// how its control is made. make returns the widget the layout places (null
// for kinds that are not shown) and sets the value-carrying control.
struct TKelVCLCreatorForms::TKind {
    const char *Name;
    bool Labelled;
    // Receives the creator, the item and the parent widget; each entry sets lControl, which
    // FindField, GetValue, SetValue and Connect use later, and some also store an extra object in
    // the item's fObject.
    std::function<QWidget *(TKelVCLCreatorForms &, TFieldItem &, QWidget *lParent, QObject *&lControl)> Make;
};

// Returns the entry whose Name equals lName exactly (callers pass lower-cased names), or null. The
// table is a function-local static built once on the first call; its lambdas hold no creator and
// get one as their first argument, so a single table serves every instance.
const TKelVCLCreatorForms::TKind *TKelVCLCreatorForms::FindKind(const QString &lName)
{
    using C = TKelVCLCreatorForms;
    using I = TFieldItem;
    // Common line edit for field, edit and editbtn: text, read-only state, a length limit when one
    // above zero is given, and for the int type a digits-only validator, which still accepts an
    // empty text.
    auto edit = [](C &, I &i, QWidget *p) {
        auto *e = new QLineEdit(p);
        e->setText(i.fText);
        e->setReadOnly(i.fReadOnly);
        if (i.fMaxLength > 0)
            e->setMaxLength(i.fMaxLength);
        if (i.fType == QLatin1String("int"))
            e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        // A password echo comes from either the password type or a true password attribute.
        if (i.fType == QLatin1String("password") || i.fXMLElement.getAttr(QStringLiteral("password"), false))
            e->setEchoMode(QLineEdit::Password);
        if (i.fTextAlign == QLatin1String("center"))
            e->setAlignment(Qt::AlignCenter);
        else if (i.fTextAlign == QLatin1String("right"))
            e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return e;
    };
    // Builds a container's child elements into lInto and returns the bottom of the placed rows
    // plus lExtra, which callers use as the container's height; groupbox passes 10 to leave room
    // below its last child.
    auto children = [](C &c, I &i, QWidget *lInto, int lExtra) {
        const int top = c.CreateFormsItem(i.fXMLElement, lInto, i.fPlaceOnMain);
        return top + lExtra;
    };
    static const TKind kinds[] = {
        {"field", false,
         [edit](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             // Returning null means nothing is placed and the layout cursor does not advance, yet
             // the hidden edit still carries a value that scripts and conditions can read.
             QLineEdit *e = edit(c, i, p);
             e->hide();
             ctl = e;
             return nullptr;
         }},
        {"edit", true,
         [edit](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             QLineEdit *e = edit(c, i, p);
             ctl = e;
             return e;
         }},
        {"editbtn", true,
         [edit](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             // The returned box, not the edit, is placed and sized; the edit stays the value
             // control, while the tool button is stored in fObject so Connect can wire its click
             // separately and FindField can map it back to the field.
             auto *box = new QWidget(p);
             auto *row = new QHBoxLayout(box);
             row->setContentsMargins(0, 0, 0, 0);
             row->setSpacing(2);
             QLineEdit *e = edit(c, i, box);
             // Maps edittype to a validator pattern: "money" accepts "-12,5" and "3." but not
             // "1.2.3"; validchars escapes each listed character into a class, so "a-z" allows
             // only the three characters a, - and z.
             const QString t = attr(i.fXMLElement, "edittype").toLower();
             QString pattern;
             if (t == QLatin1String("numeric"))
                 pattern = QStringLiteral("[0-9]*");
             else if (t == QLatin1String("float") || t == QLatin1String("money"))
                 pattern = QStringLiteral("-?[0-9]*([.,][0-9]*)?");
             else if (t == QLatin1String("hex"))
                 pattern = QStringLiteral("[0-9A-Fa-f]*");
             else if (t == QLatin1String("alphanumeric"))
                 pattern = QStringLiteral("[\\w ]*");
             else if (t == QLatin1String("validchars") && !attr(i.fXMLElement, "validchars").isEmpty())
                 pattern = QLatin1Char('[') + QRegularExpression::escape(attr(i.fXMLElement, "validchars")) +
                           QStringLiteral("]*");
             if (!pattern.isEmpty())
                 e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
             // The case is rewritten after each user edit; textEdited is not emitted for setText,
             // so the rewrite does not call itself again, and the cursor is put back where the
             // user left it.
             if (t == QLatin1String("uppercase") || t == QLatin1String("lowercase")) {
                 const bool upper = t == QLatin1String("uppercase");
                 QObject::connect(e, &QLineEdit::textEdited, e, [e, upper](const QString &s) {
                     const QString want = upper ? s.toUpper() : s.toLower();
                     if (want != s) {
                         const int pos = e->cursorPosition();
                         e->setText(want);
                         e->setCursorPosition(pos);
                     }
                 });
             }
             auto *btn = new QToolButton(box);
             btn->setText(i.fBtnCaption.isEmpty() ? QStringLiteral("...") : i.fBtnCaption);
             btn->setObjectName(QStringLiteral("bb_") + i.fcName);
             if (i.fBtnWidth > 0)
                 btn->setFixedWidth(int(i.fBtnWidth));
             row->addWidget(e, 1);
             row->addWidget(btn);
             i.fObject = btn;
             ctl = e;
             return box;
         }},
        {"memo", true,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *m = new QPlainTextEdit(p);
             m->setPlainText(i.fText);
             m->setReadOnly(i.fReadOnly);
             const QString family = attr(i.fXMLElement, "fontfamily");
             if (!family.isEmpty()) {
                 QFont f = m->font();
                 f.setFamily(family);
                 m->setFont(f);
             }
             // CreateFormsItem reads this size back; 80 px is above its 30 px threshold, so this
             // height is kept rather than replaced by the size hint.
             m->resize(kDefaultWidth, kMemoHeight);
             ctl = m;
             return m;
         }},
        {"combobox", true,
         [](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             // Options are filled by LoadItemsToControl before Connect runs, so filling the list
             // raises no change event.
             auto *b = new QComboBox(p);
             b->setEditable(false);
             c.LoadItemsToControl(b, i.fXMLElement);
             ctl = b;
             return b;
         }},
        {"listbox", true,
         [](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *l = new QListWidget(p);
             c.LoadItemsToControl(l, i.fXMLElement);
             l->resize(kDefaultWidth, kListHeight);
             ctl = l;
             return l;
         }},
        {"trackbar", true,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *s = new QSlider(Qt::Horizontal, p);
             // The range comes from min and max, 0 to 10 when absent; the field text is the
             // starting position, and text that is not a number gives 0.
             s->setRange(i.fXMLElement.getAttr(QStringLiteral("min"), 0), i.fXMLElement.getAttr(QStringLiteral("max"), 10));
             s->setValue(i.fText.toInt());
             ctl = s;
             return s;
         }},
        {"progressbar", true,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *b = new QProgressBar(p);
             b->setRange(i.fXMLElement.getAttr(QStringLiteral("min"), 0), i.fXMLElement.getAttr(QStringLiteral("max"), 100));
             b->setValue(i.fText.toInt());
             ctl = b;
             return b;
         }},
        {"tree", true,
         [](C &, I &, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *t = new QTreeWidget(p);
             t->setHeaderHidden(true);
             t->resize(kDefaultWidth, kListHeight);
             ctl = t;
             return t;
         }},
        {"scrollbox", true,
         [children](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             // Children go into the scroll content, whose minimum height is their total, so the 80
             // px high area scrolls when they need more room.
             auto *a = new QScrollArea(p);
             QWidget *content = scrollContent(a, i.fcName);
             content->setMinimumHeight(children(c, i, content, 0));
             a->resize(i.fWidth > 0 ? i.fWidth : kDefaultWidth, kListHeight);
             ctl = a;
             return a;
         }},
        {"checkbox", false,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *b = new QCheckBox(i.fCaption, p);
             // The checked state is read as a flag from the text, or from the default value when
             // the text is empty.
             b->setChecked(formmodel::ReadFlag(i.fText.isEmpty() ? i.fDefault : i.fText, false));
             ctl = b;
             return b;
         }},
        {"radio", false,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *b = new QRadioButton(i.fCaption, p);
             ctl = b;
             return b;
         }},
        {"label", false,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             // Plain text, so a caption containing markup shows literally.
             auto *l = new QLabel(i.fCaption, p);
             l->setTextFormat(Qt::PlainText);
             ctl = l;
             return l;
         }},
        {"html", false,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *l = new QLabel(p);
             l->setTextFormat(Qt::RichText);
             l->setWordWrap(true);
             // The caption is shown when present, else the text; both are rendered as rich text.
             l->setText(i.fCaption.isEmpty() ? i.fText : i.fCaption);
             const int size = i.fXMLElement.getAttr(QStringLiteral("fontsize"), 0);
             if (size > 0) {
                 QFont f = l->font();
                 f.setPointSize(size);
                 l->setFont(f);
             }
             const QString v = attr(i.fXMLElement, "valign").toLower();
             l->setAlignment(Qt::AlignLeft | (v == QLatin1String("center")   ? Qt::AlignVCenter
                                              : v == QLatin1String("bottom") ? Qt::AlignBottom
                                                                             : Qt::AlignTop));
             ctl = l;
             return l;
         }},
        {"image", false,
         [](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *l = new QLabel(p);
             // {app} and {self} in src are expanded first; a picture that fails to load is
             // reported, and the label still gets an empty pixmap.
             const QString src = c.ExpandPath(attr(i.fXMLElement, "src"));
             QPixmap pix;
             if (!src.isEmpty() && !pix.load(src))
                 c.Fault(QStringLiteral("Nie można wczytać obrazu: ") + src);
             if (i.fXMLElement.getAttr(QStringLiteral("reflected"), false))
                 pix = pix.transformed(QTransform().scale(-1, 1));
             l->setPixmap(pix);
             l->setScaledContents(i.fXMLElement.getAttr(QStringLiteral("stretch"), false) ||
                                  i.fXMLElement.getAttr(QStringLiteral("proportional"), false));
             l->setEnabled(!i.fXMLElement.getAttr(QStringLiteral("grayed"), false));
             // With autosize, or without an element width, the label takes the picture's size, or
             // 32 by 32 when nothing was loaded.
             if (i.fXMLElement.getAttr(QStringLiteral("autosize"), false) || i.fWidth <= 0)
                 l->resize(pix.isNull() ? QSize(32, 32) : pix.size());
             ctl = l;
             return l;
         }},
        {"button", false,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *b = new QPushButton(i.fCaption, p);
             // Buttons are at least 90 px wide even when their caption needs less.
             b->resize(std::max(b->sizeHint().width(), 90), b->sizeHint().height());
             ctl = b;
             return b;
         }},
        {"speedbutton", false,
         [](C &, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *b = new QToolButton(p);
             b->setText(i.fCaption);
             b->setAutoRaise(true);
             ctl = b;
             return b;
         }},
        {"action", false,
         [](C &c, I &i, QWidget *, QObject *&ctl) -> QWidget * {
             // Not a widget: the action is added to the owner window when there is one, and null
             // is returned so nothing is placed; it is both control and object, so FindField finds
             // it either way and Connect wires its triggered signal.
             auto *a = new QAction(i.fCaption, c.fOwner);
             if (c.fOwner)
                 c.fOwner->addAction(a);
             i.fObject = a;
             ctl = a;
             return nullptr;
         }},
        {"groupbox", false,
         [children](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *g = new QGroupBox(i.fCaption, p);
             // The width is the element's, else the parent's width less 20 but at least 250: a 400
             // px parent gives 380, a 200 px parent gives 250. The height of 10 holds only until
             // the children are built.
             g->resize(i.fWidth > 0 ? i.fWidth : std::max(p->width() - 20, kDefaultWidth), 10);
             const int h = children(c, i, g, 10);
             // An element height wins over the children's height.
             g->resize(g->width(), i.fHeight > 0 ? i.fHeight : h);
             ctl = g;
             return g;
         }},
        {"panel", false,
         [children](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             // A QFrame that already exists in the owner window, found by fcName and then by name,
             // is reused: children are built into it, and returning null leaves its position and
             // size as they are.
             QWidget *existing = nullptr;
             if (c.fOwner) {
                 existing = c.fOwner->findChild<QFrame *>(i.fcName, Qt::FindChildrenRecursively);
                 if (!existing && !i.fName.isEmpty())
                     existing = c.fOwner->findChild<QFrame *>(i.fName, Qt::FindChildrenRecursively);
             }
             if (existing) {
                 // A panel of the window: built into as it stands.
                 ctl = existing;
                 children(c, i, existing, 0);
                 return nullptr;
             }
             auto *panel = new QFrame(p);
             panel->setFrameShape(QFrame::NoFrame);
             // transparent defaults to true, so a panel fills its background only when it is set
             // to false.
             panel->setAutoFillBackground(!i.fXMLElement.getAttr(QStringLiteral("transparent"), true));
             panel->resize(i.fWidth > 0 ? i.fWidth : std::max(p->width() - 20, kDefaultWidth), 10);
             QWidget *into = panel;
             QScrollArea *area = nullptr;
             if (i.fXMLElement.getAttr(QStringLiteral("scroll"), false)) {
                 area = new QScrollArea(panel);
                 area->setObjectName(i.fcName + QStringLiteral("_Scroll"));
                 into = scrollContent(area, i.fcName);
             }
             // The panel gets its final height only after its children are built; with scrolling,
             // the area then fills the panel and the content keeps the children's full height, so
             // an element height smaller than that scrolls.
             const int h = children(c, i, into, 0);
             panel->resize(panel->width(), i.fHeight > 0 ? i.fHeight : h);
             if (area) {
                 into->setMinimumHeight(h);
                 area->setGeometry(panel->rect());
             }
             ctl = panel;
             return panel;
         }},
        {"tabs", false,
         [](C &c, I &i, QWidget *p, QObject *&ctl) -> QWidget * {
             auto *t = new QTabWidget(p);
             const QString pos = attr(i.fXMLElement, "tabposition").toLower();
             t->setTabPosition(pos == QLatin1String("bottom")  ? QTabWidget::South
                               : pos == QLatin1String("left")  ? QTabWidget::West
                               : pos == QLatin1String("right") ? QTabWidget::East
                                                               : QTabWidget::North);
             t->resize(i.fWidth > 0 ? i.fWidth : std::max(p->width() - 20, kDefaultWidth),
                       i.fHeight > 0 ? i.fHeight : kTabsHeight);
             ctl = t;
             // Only tab children that pass checkXMLNode become pages. Each page is an item of its
             // own in fFields, so FindField can map the page widget back to it, and its element,
             // content widget and placement are kept for a later build.
             const IXMLNodeList pages = i.fXMLElement.ChildNodes();
             for (int n = 0; n < pages.Count(); ++n) {
                 const IXMLNode pe = pages[n];
                 if (pe.NodeName().toLower() != QLatin1String("tab") || !c.checkXMLNode(pe))
                     continue;
                 std::shared_ptr<TFieldItem> page = c.NewItem(pe, i.fPlaceOnMain);
                 QWidget *pageWidget;
                 QWidget *content;
                 // Pages scroll unless the element sets scroll to false.
                 if (pe.getAttr(QStringLiteral("scroll"), true)) {
                     auto *area = new QScrollArea;
                     area->setObjectName(page->fcName + QStringLiteral("_Scroll"));
                     content = scrollContent(area, page->fcName);
                     pageWidget = area;
                 } else {
                     pageWidget = new QWidget;
                     pageWidget->setObjectName(page->fcName + QStringLiteral("_Layout"));
                     content = pageWidget;
                 }
                 t->addTab(pageWidget, page->fCaption);
                 page->fControl = pageWidget;
                 page->fObject = pageWidget;
                 page->fDelayW = pe;
                 page->fDelayPlace = content;
                 page->fDelayPlaceOnMain = i.fPlaceOnMain;
                 page->fCreated = true;
                 c.fFields.append(page);
                 // A page marked for delayed loading is built when it is first shown; the first
                 // page added is built at once, since it is the one visible at first.
                 if (!page->fLoadDelay || t->count() == 1)
                     c.BuildTab(*page);
             }
             // BuildTab ignores pages already built, so returning to a page does nothing; the tabs
             // field itself then goes through Changed, which routes fOnChange_ and re-evaluates
             // conditions that name it.
             QObject::connect(t, &QTabWidget::currentChanged, &c, [&c, t](int lIndex) {
                 if (TFieldItem *page = c.FindField(t->widget(lIndex)))
                     c.BuildTab(*page);
                 if (TFieldItem *tabs = c.FindField(t))
                     c.Changed(*tabs);
             });
             return t;
         }},
        {"tab", false, nullptr}, // only inside "tabs"
    };
    for (const TKind &k : kinds)
        if (lName == QLatin1String(k.Name))
            return &k;
    return nullptr;
}

// fGate is the shared object given to every script wrapper made by Route, RouteClick, FindObject
// and FindObjectControl; it points back at this creator until the destructor clears it.
TKelVCLCreatorForms::TKelVCLCreatorForms(QWidget *Sender) : fOwner(Sender), fGate(std::make_shared<TFormGate>())
{
    fGate->Creator = this;
}

TKelVCLCreatorForms::~TKelVCLCreatorForms()
{
    // Script objects still held by a host read an empty form from now on.
    fGate->Creator = nullptr;
}

// fScriptDir feeds {self} in ExpandPath; with no host it is empty, and {self} then expands to
// nothing.
void TKelVCLCreatorForms::setInterpreter(TKelVCLInterpreter *lHost, QObject *lHostThreadObject)
{
    fInterpreter = lHost;
    fHostThreadObject = lHostThreadObject;
    fScriptDir = lHost ? lHost->DirName() : QString();
}

void TKelVCLCreatorForms::setKelDB(TKelDatabase *lDB, const QString &lTable)
{
    fKelDB = lDB;
    fTable = lTable;
}

// The host is set before building because kinds read fScriptDir and routing reads fInterpreter;
// the faults gathered for display are shown once the build has returned.
int TKelVCLCreatorForms::BuildForm(const IXMLNode &E, QWidget *lParent, TKelVCLInterpreter *lHost,
                                   QObject *lHostThreadObject, bool lPlaceOnMain)
{
    setInterpreter(lHost, lHostThreadObject);
    const int top = CreateFormsItem(E, lParent, lPlaceOnMain);
    ShowFaults();
    return top;
}

void TKelVCLCreatorForms::ShowFaults()
{
    if (fShown.isEmpty())
        return;
    // After the build returns, so that whoever builds is not held by the window.
    const QString text = fShown.join(QLatin1Char('\n'));
    fShown.clear();
    // The window is queued on this object's event loop, and the joined text is escaped with
    // PlainToHtml so element names in angle brackets stay visible.
    QMetaObject::invokeMethod(this, [this, text] { ShowMessageError(fOwner, PlainToHtml(text)); }, Qt::QueuedConnection);
}

// Every fault is logged and kept in fErrors; only those with lShow set also go into fShown, to
// appear in the next ShowFaults window.
void TKelVCLCreatorForms::Fault(const QString &lText, bool lShow)
{
    if (lShow)
        fShown << lText;
    fErrors << lText;
    qWarning().noquote() << "Formularz:" << lText;
}

bool TKelVCLCreatorForms::checkXMLNode(const IXMLNode &E) const { return formmodel::checkXMLNode(E, fIDName); }

// Each item gets its creation number from the shared counter. Every element except label, html,
// image, groupbox and panel needs a name, since scripts, conditions and routing look fields up by
// it; a missing one is reported through Fault.
std::shared_ptr<TFieldItem> TKelVCLCreatorForms::NewItem(const IXMLNode &E, bool lPlaceOnMain)
{
    auto item = std::make_shared<TFieldItem>();
    item->ReadFrom(E, ++gCreationCounter);
    item->fPlaceOnMain = lPlaceOnMain;
    if (item->fName.isEmpty() && item->fCMD != QLatin1String("label") && item->fCMD != QLatin1String("html") &&
        item->fCMD != QLatin1String("image") && item->fCMD != QLatin1String("groupbox") &&
        item->fCMD != QLatin1String("panel"))
        Fault(QStringLiteral("Element <%1> bez atrybutu \"name\"").arg(item->fCMD));
    return item;
}

// Builds a delayed page once: fLoadedDelay blocks a second build, and an item without a content
// widget is skipped. The content gets the children's height as its minimum so the page's scroll
// area can scroll.
void TKelVCLCreatorForms::BuildTab(TFieldItem &lTab)
{
    if (lTab.fLoadedDelay || !lTab.fDelayPlace)
        return;
    lTab.fLoadedDelay = true;
    const int top = CreateFormsItem(lTab.fDelayW, lTab.fDelayPlace, lTab.fDelayPlaceOnMain);
    lTab.fDelayPlace->setMinimumHeight(top);
}

// Returns the layout cursor's final top, the height taken by the placed children, which containers
// use for their own size. A null parent builds nothing and returns 0. The first parent ever passed
// becomes fHomeParent, which SetRemove never deletes.
int TKelVCLCreatorForms::CreateFormsItem(const IXMLNode &E, QWidget *lParent, bool lPlaceOnMain)
{
    if (!lParent)
        return 0;
    if (!fHomeParent)
        fHomeParent = lParent;
    // Nested builds from containers raise the count further; while it is above zero the event
    // filter, Changed's routing and ApplyConditions stay quiet.
    ++fBuilding;
    formmodel::TLayoutCursor cursor;
    cursor.Start(E);
    if (auto *box = qobject_cast<QGroupBox *>(lParent); box && !formmodel::Attr(E, QStringLiteral("starttop")))
        cursor.StartBelow(box->contentsRect().top() + 4); // below the group's title
    QWidget *parent = lParent;
    const IXMLNodeList children = E.ChildNodes();
    for (int n = 0; n < children.Count(); ++n) {
        const IXMLNode child = children[n];
        const QString name = child.NodeName().toLower();
        // Option and script children belong to their parent element, names starting with '!' are
        // skipped, and checkXMLNode can reject any node.
        if (name.isEmpty() || name == QLatin1String("option") || name == QLatin1String("script") ||
            name.startsWith(QLatin1Char('!')) || !checkXMLNode(child))
            continue;
        // A parent attribute builds the child into a named widget of the owner window; when none
        // is found, a fault is logged and the current parent is kept.
        const QString parentName = attr(child, "parent");
        if (!parentName.isEmpty()) {
            QWidget *w = fOwner ? fOwner->findChild<QWidget *>(parentName) : nullptr;
            if (w)
                parent = w;
            else
                Fault(QStringLiteral("Nie odnaleziono komponentu \"%1\"").arg(parentName));
        }
        const TKind *kind = FindKind(name);
        if (name == QLatin1String("tab")) {
            Fault(QStringLiteral("Zakładki mogą się znajdować tylko wewnątrz panelu zakładek!"), true);
            continue;
        }
        if (!kind) {
            Fault(QStringLiteral("Nieznany element formularza <%1>").arg(name));
            continue;
        }
        // The cursor gives the position from the element and from the rows placed before it; fLeft
        // and fX, fTop and fY all take that position.
        std::shared_ptr<TFieldItem> item = NewItem(child, lPlaceOnMain);
        const QPoint at = cursor.Place(child);
        item->fLeft = item->fX = at.x();
        item->fTop = item->fY = at.y();
        // Registered before its children, so conditions and lists inside a
        // container can name it.
        fFields.append(item);
        QObject *control = nullptr;
        QWidget *outer = kind->Make(*this, *item, parent, control);
        item->fControl = control;
        item->fCreated = true;
        // Unnamed controls take fcName, with "bl_" in front for labelled kinds, so the caption
        // panel ("ll_"), label ("bc_") and control of one field share the same suffix.
        if (auto *w = qobject_cast<QWidget *>(control); w && w->objectName().isEmpty())
            w->setObjectName(kind->Labelled ? QStringLiteral("bl_") + item->fcName : item->fcName);
        if (outer) {
            QWidget *placed = outer;
            // An element width wins; otherwise a labelled control is at least 250 px wide and
            // other controls at least their size hint, so a 120 px edit with a caption becomes 250
            // px wide.
            const int width = item->fWidth > 0 ? item->fWidth
                              : kind->Labelled ? std::max(outer->width(), kDefaultWidth)
                                               : std::max(outer->width(), outer->sizeHint().width());
            // A height above 30 is one the kind set itself, such as 80 for memo and list; smaller
            // heights give way to the size hint.
            int controlHeight = outer->height() > 30 ? outer->height() : outer->sizeHint().height();
            // The control moves into a panel that also holds the caption label; that panel becomes
            // fLayout and is what gets placed, shown, hidden, enabled and removed.
            if (kind->Labelled) {
                auto *panel = new QWidget(parent);
                panel->setObjectName(QStringLiteral("ll_") + item->fcName);
                outer->setParent(panel);
                int y = 0;
                if (!item->fCaption.isEmpty()) {
                    auto *label = new QLabel(item->LabelText(), panel);
                    label->setObjectName(QStringLiteral("bc_") + item->fcName);
                    label->setGeometry(0, 0, width, label->sizeHint().height());
                    item->fLabel = label;
                    y = label->height() + kLabelGap;
                }
                // With an element height, the control gets what is left after the caption and a 4
                // px bottom gap, at least 10: height 60 with a 16 px label gives y = 18 and a 38
                // px control.
                if (item->fHeight > 0)
                    controlHeight = std::max(item->fHeight - y - 4, 10);
                outer->setGeometry(0, y, width, controlHeight);
                panel->resize(width, item->fHeight > 0 ? item->fHeight : y + controlHeight + 4);
                item->fLayout = panel;
                placed = panel;
            } else {
                outer->resize(width, item->fHeight > 0 ? item->fHeight : controlHeight);
            }
            placed->move(at);
            Decorate(*item, qobject_cast<QWidget *>(control) ? qobject_cast<QWidget *>(control) : outer);
            // Conditions are first evaluated against the fields built so far; a condition on a
            // later field is settled by the full pass at the end of the outermost build.
            if (!item->fVisibleIf.isEmpty())
                item->fVisible = formmodel::EvalCondition(
                    item->fVisibleIf, [this](const QString &f) { return ValueOf(f); });
            if (!item->fEnabledIf.isEmpty())
                item->fEnabled = formmodel::EvalCondition(
                    item->fEnabledIf, [this](const QString &f) { return ValueOf(f); });
            placed->setVisible(item->fVisible);
            placed->setEnabled(item->fEnabled);
            cursor.Placed(at, placed->width(), placed->height(), item->fVisible);
            // Anchored or aligned fields are also handed to the container's field layout, which
            // positions them when Apply runs after the loop.
            if (!item->fAnchors.isEmpty() || !item->fAlign.isEmpty())
                TFieldLayout::For(parent)->Add(placed, item->fAnchors, item->fAlign,
                                               QMargins(item->fMarginLeft, item->fMarginTop, item->fMarginRight,
                                                        item->fMarginBottom));
        }
        if (item->fTag != 0 && control)
            control->setProperty("Tag", item->fTag);
        // Connected only after Make has filled the control, so the initial text, items and checked
        // state raise no change events.
        Connect(item);
    }
    --fBuilding;
    // Aligned and anchored fields take their places in each container built into.
    for (QWidget *w : {lParent, parent})
        if (auto *l = w->findChild<TFieldLayout *>(QStringLiteral("fieldLayout"), Qt::FindDirectChildrenOnly))
            l->Apply();
    // autoheight true or mtrue sizes the container to its children; when lParent is a scroll
    // content (content, viewport, area), the area's parent is resized instead, and a group box
    // gets 10 px more for its frame.
    const QString autoHeight = attr(E, "autoheight").toLower();
    if (autoHeight == QLatin1String("true") || autoHeight == QLatin1String("mtrue")) {
        QWidget *target = lParent;
        if (target->parentWidget() && qobject_cast<QScrollArea *>(target->parentWidget()->parentWidget()))
            target = target->parentWidget()->parentWidget()->parentWidget();
        if (target)
            target->resize(target->width(), qobject_cast<QGroupBox *>(target) ? cursor.Top() + 10 : cursor.Top());
    }
    // Only the outermost build runs a full pass with an empty name, so every condition is
    // evaluated once all fields exist.
    if (fBuilding == 0)
        ApplyConditions(QString());
    return cursor.Top();
}

// A background colour sets the base, button and window roles, so edits, buttons and panels all
// take it, and the text colour likewise sets all three text roles. A colour that cannot be read is
// reported and leaves that part of the palette unchanged.
void TKelVCLCreatorForms::Decorate(TFieldItem &I, QWidget *lControl)
{
    if (!lControl)
        return;
    QPalette pal = lControl->palette();
    QString fault;
    QColor c;
    bool changed = false;
    if (!I.fColor.isEmpty()) {
        if (readColor(I.fColor, c, fault)) {
            pal.setColor(QPalette::Base, c);
            pal.setColor(QPalette::Button, c);
            pal.setColor(QPalette::Window, c);
            lControl->setAutoFillBackground(true);
            changed = true;
        } else {
            Fault(QStringLiteral("Pole \"%1\": %2").arg(I.fName, fault));
        }
    }
    if (!I.fTextColor.isEmpty()) {
        if (readColor(I.fTextColor, c, fault)) {
            pal.setColor(QPalette::Text, c);
            pal.setColor(QPalette::WindowText, c);
            pal.setColor(QPalette::ButtonText, c);
            changed = true;
        } else {
            Fault(QStringLiteral("Pole \"%1\": %2").arg(I.fName, fault));
        }
    }
    if (changed)
        lControl->setPalette(pal);
    if (!I.fValid.isEmpty() && !I.fValid.startsWith(QLatin1Char('#'))) {
        // A pattern that cannot run is reported once, when the form is built.
        try {
            // Running the pattern once on a sample text makes a broken one throw here; rules
            // starting with '#' are not tried.
            RegEXPAutp(I.fValid, QStringLiteral("x"), QStringLiteral("PL"));
        } catch (const std::exception &e) {
            Fault(QStringLiteral("Pole \"%1\": %2").arg(I.fName, QString::fromUtf8(e.what())));
        }
    }
}

// Options come from the element, with fKelDB passed for database lists, and every load error is
// shown. Each entry keeps its Id as item data, which GetValue returns in preference to the
// caption; a Selected of -1 leaves nothing selected.
void TKelVCLCreatorForms::LoadItemsToControl(QObject *lCombo, const IXMLNode &E)
{
    formmodel::TOptionList list = formmodel::LoadOptions(E, fKelDB);
    for (const QString &e : list.Errors)
        Fault(e, true);
    if (fBuilding == 0)
        ShowFaults(); // a list refilled after the build
    if (auto *b = qobject_cast<QComboBox *>(lCombo)) {
        b->clear();
        for (const auto &o : list.Items)
            b->addItem(o.Caption, o.Id);
        b->setCurrentIndex(list.Selected);
    } else if (auto *l = qobject_cast<QListWidget *>(lCombo)) {
        l->clear();
        for (const auto &o : list.Items) {
            auto *it = new QListWidgetItem(o.Caption, l);
            it->setData(Qt::UserRole, o.Id);
        }
        l->setCurrentRow(list.Selected);
    }
}

void TKelVCLCreatorForms::Connect(const std::shared_ptr<TFieldItem> &lItem)
{
    TFieldItem *I = lItem.get();
    QObject *c = I->fControl;
    if (!c)
        return;
    auto changed = [this, I] { Changed(*I); };
    // Each value-carrying signal leads to Changed; a checkable button reports both toggled,
    // through Changed, and clicked, through RouteClick.
    if (auto *e = qobject_cast<QLineEdit *>(c))
        connect(e, &QLineEdit::textChanged, this, changed);
    else if (auto *m = qobject_cast<QPlainTextEdit *>(c))
        connect(m, &QPlainTextEdit::textChanged, this, changed);
    else if (auto *b = qobject_cast<QComboBox *>(c))
        connect(b, &QComboBox::currentIndexChanged, this, changed);
    else if (auto *l = qobject_cast<QListWidget *>(c))
        connect(l, &QListWidget::currentRowChanged, this, changed);
    else if (auto *s = qobject_cast<QSlider *>(c))
        connect(s, &QSlider::valueChanged, this, changed);
    if (auto *b = qobject_cast<QAbstractButton *>(c)) {
        if (b->isCheckable())
            connect(b, &QAbstractButton::toggled, this, changed);
        connect(b, &QAbstractButton::clicked, this, [this, I] { RouteClick(*I, I->fonClick); });
    }
    if (auto *a = qobject_cast<QAction *>(c))
        connect(a, &QAction::triggered, this, [this, I] { RouteClick(*I, I->fonClick); });
    // Only the edit-button kind stores a QToolButton in fObject; for actions and tab pages this
    // cast gives null and nothing is wired.
    if (auto *btn = qobject_cast<QToolButton *>(I->fObject))
        connect(btn, &QToolButton::clicked, this, [this, I] {
            if (FieldEventEditButtonClick)
                FieldEventEditButtonClick(*this, *I);
            RouteClick(*I, I->fOnEditBtnClick);
        });
    // Only widgets get the filter, so actions report nothing but their triggered signal.
    if (qobject_cast<QWidget *>(c))
        c->installEventFilter(this);
}

// Always returns false so the control still handles the event itself; only focus, double click,
// key and mouse release events on registered fields outside a build are acted on.
bool TKelVCLCreatorForms::eventFilter(QObject *lWatched, QEvent *lEvent)
{
    const QEvent::Type t = lEvent->type();
    if (t != QEvent::FocusIn && t != QEvent::FocusOut && t != QEvent::MouseButtonDblClick && t != QEvent::KeyPress &&
        t != QEvent::KeyRelease && t != QEvent::MouseButtonRelease)
        return false;
    TFieldItem *I = FindField(lWatched);
    if (!I || fBuilding)
        return false;
    switch (t) {
    case QEvent::FocusIn:
        fActiveField = I;
        if (FieldEventEnter)
            FieldEventEnter(*this, *I);
        break;
    case QEvent::FocusOut: {
        if (FieldEventExit)
            FieldEventExit(*this, *I);
        // Leaving a field validates it before fOnExit_ is queued, so the routine runs after the
        // field has already been marked.
        ValidateField(I);
        Route(*I, QStringLiteral("fOnExit_"), 1);
        break;
    }
    case QEvent::MouseButtonDblClick:
        if (FieldEventDblClick)
            FieldEventDblClick(*this, *I);
        Route(*I, QStringLiteral("fOnDblClick_"));
        break;
    case QEvent::MouseButtonRelease:
        // Buttons report their own clicks; other controls (labels, images) here.
        if (!qobject_cast<QAbstractButton *>(lWatched) && I->fCMD != QLatin1String("edit") &&
            I->fCMD != QLatin1String("memo"))
            RouteClick(*I, I->fonClick);
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *k = static_cast<QKeyEvent *>(lEvent);
        if (t == QEvent::KeyPress && FieldEventKeyDown)
            FieldEventKeyDown(*this, *I);
        if (t == QEvent::KeyRelease && FieldEventKeyUp)
            FieldEventKeyUp(*this, *I);
        // Key routines receive the control and the Qt key code, for presses and releases alike.
        Route(*I, t == QEvent::KeyPress ? QStringLiteral("fOnKeyDown_") : QStringLiteral("fOnKeyUp_"), 2, k->key());
        break;
    }
    default:
        break;
    }
    return false;
}

// The change callback and fOnChange_ routine are held back during builds and while SetValue
// writes; conditions naming the field are re-evaluated in every case, so script-set values still
// show, hide, enable and disable dependants.
void TKelVCLCreatorForms::Changed(TFieldItem &I)
{
    if (!fBuilding && !fSettingValue) {
        if (FieldEventChange)
            FieldEventChange(*this, I);
        Route(I, QStringLiteral("fOnChange_"));
    }
    if (!I.fName.isEmpty())
        ApplyConditions(I.fName.toLower());
}

// Gives an empty optional for an unknown field or a control GetValue cannot read, and
// EvalCondition receives it as such.
std::optional<QString> TKelVCLCreatorForms::ValueOf(const QString &lName)
{
    TFieldItem *f = FindField(lName);
    QString v;
    if (!f || !GetValue(f, v))
        return std::nullopt;
    return v;
}

// An empty name re-evaluates every condition; otherwise only those whose ConditionFields list
// contains that name, which Changed passes lower-cased. A visible condition naming only Amount is
// left alone when Kind changes.
void TKelVCLCreatorForms::ApplyConditions(const QString &lChangedField)
{
    if (fBuilding)
        return;
    auto valueOf = [this](const QString &f) { return ValueOf(f); };
    for (const auto &f : fFields) {
        if (!f->fVisibleIf.isEmpty() &&
            (lChangedField.isEmpty() || formmodel::ConditionFields(f->fVisibleIf).contains(lChangedField)))
            SetVisible(f.get(), formmodel::EvalCondition(f->fVisibleIf, valueOf));
        if (!f->fEnabledIf.isEmpty() &&
            (lChangedField.isEmpty() || formmodel::ConditionFields(f->fEnabledIf).contains(lChangedField)))
            SetEnabled(f.get(), formmodel::EvalCondition(f->fEnabledIf, valueOf));
    }
}

// The call is queued on the host thread object, or on this creator when none was set, so it always
// runs later, outside the GUI event that caused it; without a host nothing is sent.
void TKelVCLCreatorForms::PostToHost(std::function<void(TKelVCLInterpreter &)> lCall)
{
    TKelVCLInterpreter *host = fInterpreter;
    if (!host)
        return;
    QObject *context = fHostThreadObject ? fHostThreadObject.data() : static_cast<QObject *>(this);
    QMetaObject::invokeMethod(context, [host, lCall = std::move(lCall)] { lCall(*host); }, Qt::QueuedConnection);
}

// The routine name is the prefix plus the field name, such as fOnChange_Amount. lArgs picks the
// arguments: 0 adds the item wrapper, 1 passes only the control, 2 adds the key code. Only the
// gate, a guarded control pointer and a weak item are captured, since the field may be removed
// before the host gets to it.
void TKelVCLCreatorForms::Route(TFieldItem &I, const QString &lPrefix, int lArgs, int lKey)
{
    if (!fInterpreter || I.fName.isEmpty())
        return;
    // Stays empty when the item is no longer in fFields, and the wrapper then gets an expired weak
    // pointer.
    std::shared_ptr<TFieldItem> item;
    for (const auto &f : fFields)
        if (f.get() == &I)
            item = f;
    const QString routine = lPrefix + I.fName;
    std::shared_ptr<TFormGate> gate = fGate;
    QPointer<QObject> control = I.fControl;
    std::weak_ptr<TFieldItem> weak = item;
    PostToHost([routine, gate, control, weak, lArgs, lKey](TKelVCLInterpreter &h) {
        // The existence check runs on the host side, where the scripts live.
        if (!h.FunctionExists(routine))
            return;
        std::vector<script::Value> args{WrapControlObject(h.Scripter(), gate, control)};
        if (lArgs == 0)
            args.push_back(WrapItemObject(h.Scripter(), gate, weak));
        else if (lArgs == 2)
            args.emplace_back(lKey);
        h.RunFunctionIfExists(routine, std::move(args));
    });
}

// Runs the element's inline click code and then fOnClick_ with the field's name; both receive the
// control and item wrappers. A script error in the inline code is shown with the code appended and
// does not stop the named routine; unnamed fields run only the inline code.
void TKelVCLCreatorForms::RouteClick(TFieldItem &I, const QString &lCode)
{
    if (FieldEventClick)
        FieldEventClick(*this, I);
    if (!fInterpreter)
        return;
    std::shared_ptr<TFieldItem> item;
    for (const auto &f : fFields)
        if (f.get() == &I)
            item = f;
    const QString routine = I.fName.isEmpty() ? QString() : QStringLiteral("fOnClick_") + I.fName;
    std::shared_ptr<TFormGate> gate = fGate;
    QPointer<QObject> control = I.fControl;
    std::weak_ptr<TFieldItem> weak = item;
    PostToHost([lCode, routine, gate, control, weak](TKelVCLInterpreter &h) {
        script::Value c = WrapControlObject(h.Scripter(), gate, control);
        script::Value i = WrapItemObject(h.Scripter(), gate, weak);
        if (!lCode.isEmpty()) {
            try {
                h.RunCodeObjects(lCode, c.obj(), i.obj());
            } catch (const script::ScriptError &e) {
                h.ShowError(e.toString() + QStringLiteral("\r\nCode: ") + lCode);
            }
        }
        if (!routine.isEmpty())
            h.RunFunctionIfExists(routine, {c, i});
    });
}

// {app} and {self} are replaced case-insensitively with directories ending in '/', and the result
// is cleaned: "{APP}/img/../a.png" with the application in /opt/x becomes /opt/x//img/../a.png and
// then /opt/x/a.png.
QString TKelVCLCreatorForms::ExpandPath(const QString &S) const
{
    QString r = S;
    r.replace(QStringLiteral("{app}"), QCoreApplication::applicationDirPath() + QLatin1Char('/'), Qt::CaseInsensitive);
    r.replace(QStringLiteral("{self}"), fScriptDir.isEmpty() ? QString() : QDir(fScriptDir).absolutePath() + QLatin1Char('/'),
              Qt::CaseInsensitive);
    return QDir::cleanPath(r);
}

// --- fields ------------------------------------------------------------------

TFieldItem *TKelVCLCreatorForms::FindField(const QString &N) const
{
    // Case-insensitive; every field's name is tried before any fcName, so a name matching one
    // field's name and another's fcName finds the first.
    const QString n = N.toLower();
    for (const auto &f : fFields)
        if (f->fName.toLower() == n)
            return f.get();
    for (const auto &f : fFields)
        if (f->fcName.toLower() == n)
            return f.get();
    return nullptr;
}

// Matches the object as either control or fObject, so edit buttons, actions and tab page widgets
// lead back to their fields.
TFieldItem *TKelVCLCreatorForms::FindField(const QObject *M) const
{
    if (!M)
        return nullptr;
    for (const auto &f : fFields)
        if (f->fControl == M || f->fObject == M)
            return f.get();
    return nullptr;
}

// Order matters: check boxes and radio buttons give "1" or "0" before the general button case
// would give their caption, and a hashed password edit goes through PasswordValue before the plain
// edit case. Combo and list values prefer the entry's Id over its text, with an empty string when
// nothing is selected; controls not listed here, such as trees, tabs and panels, return false.
bool TKelVCLCreatorForms::GetValue(TFieldItem *M, QString &lValue)
{
    if (!M || !M->fControl)
        return false;
    QObject *c = M->fControl;
    if (auto *b = qobject_cast<QCheckBox *>(c))
        lValue = b->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    else if (auto *r = qobject_cast<QRadioButton *>(c))
        lValue = r->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    else if (auto *m = qobject_cast<QPlainTextEdit *>(c))
        lValue = m->toPlainText();
    else if (auto *e = qobject_cast<QLineEdit *>(c); e && M->HashedPassword())
        lValue = formmodel::PasswordValue(*M, e->text());
    else if (auto *cb = qobject_cast<QComboBox *>(c)) {
        const int i = cb->currentIndex();
        lValue = i < 0 ? QString() : cb->itemData(i).isValid() ? cb->itemData(i).toString() : cb->itemText(i);
    } else if (auto *l = qobject_cast<QListWidget *>(c)) {
        QListWidgetItem *it = l->currentRow() < 0 ? nullptr : l->item(l->currentRow());
        lValue = !it ? QString() : it->data(Qt::UserRole).isValid() ? it->data(Qt::UserRole).toString() : it->text();
    } else if (auto *e2 = qobject_cast<QLineEdit *>(c))
        lValue = e2->text();
    else if (auto *lb = qobject_cast<QLabel *>(c))
        lValue = lb->text();
    else if (auto *ab = qobject_cast<QAbstractButton *>(c))
        lValue = ab->text();
    else if (auto *a = qobject_cast<QAction *>(c))
        lValue = a->text();
    else if (auto *s = qobject_cast<QAbstractSlider *>(c))
        lValue = QString::number(s->value());
    else if (auto *p = qobject_cast<QProgressBar *>(c))
        lValue = QString::number(p->value());
    else
        return false;
    return true;
}

// "1", "yes" and "true" in any case check a checkable button, and anything else unchecks it.
// fSettingValue is raised around the write so Changed routes nothing. Combo and list entries are
// matched on Id first, exactly, then on text without case; no match sets -1 and clears the
// selection.
void TKelVCLCreatorForms::SetValue(TFieldItem *M, const QString &Value)
{
    if (!M || !M->fControl)
        return;
    QObject *c = M->fControl;
    ++fSettingValue;
    const QString low = Value.toLower();
    const bool on = low == QLatin1String("1") || low == QLatin1String("yes") || low == QLatin1String("true");
    if (auto *b = qobject_cast<QAbstractButton *>(c); b && b->isCheckable())
        b->setChecked(on);
    else if (auto *m = qobject_cast<QPlainTextEdit *>(c))
        m->setPlainText(Value);
    else if (auto *e = qobject_cast<QLineEdit *>(c); e && M->HashedPassword()) {
        // The given value is kept as the stored database value, and the edit shows a fixed marker
        // instead of it, or nothing when the value is empty.
        M->fDBValue = Value;
        M->fDBLoaded = true;
        e->setText(Value.isEmpty() ? QString() : QStringLiteral("@password@"));
    } else if (auto *cb = qobject_cast<QComboBox *>(c)) {
        int found = -1;
        for (int i = 0; i < cb->count() && found < 0; ++i)
            if (cb->itemData(i).isValid() && cb->itemData(i).toString() == Value)
                found = i;
        for (int i = 0; i < cb->count() && found < 0; ++i)
            if (cb->itemText(i).compare(Value, Qt::CaseInsensitive) == 0)
                found = i;
        cb->setCurrentIndex(found);
    } else if (auto *l = qobject_cast<QListWidget *>(c)) {
        int found = -1;
        for (int i = 0; i < l->count() && found < 0; ++i)
            if (l->item(i)->data(Qt::UserRole).isValid() && l->item(i)->data(Qt::UserRole).toString() == Value)
                found = i;
        for (int i = 0; i < l->count() && found < 0; ++i)
            if (l->item(i)->text().compare(Value, Qt::CaseInsensitive) == 0)
                found = i;
        l->setCurrentRow(found);
    } else if (auto *e2 = qobject_cast<QLineEdit *>(c))
        e2->setText(Value);
    else if (auto *lb = qobject_cast<QLabel *>(c))
        lb->setText(Value);
    else if (auto *ab = qobject_cast<QAbstractButton *>(c))
        ab->setText(Value);
    else if (auto *a = qobject_cast<QAction *>(c))
        a->setText(Value);
    else if (auto *s = qobject_cast<QAbstractSlider *>(c))
        s->setValue(Value.toInt());
    else if (auto *p = qobject_cast<QProgressBar *>(c))
        p->setValue(Value.toInt());
    --fSettingValue;
}

namespace {
// The caption panel when the field has one, otherwise the control when it is a widget; null for
// actions.
QWidget *shownPart(const TFieldItem *M)
{
    if (M->fLayout)
        return M->fLayout;
    return qobject_cast<QWidget *>(M->fControl);
}
} // namespace

// The flag is stored for SetLock, and the caption panel is disabled along with the control so its
// label greys too.
void TKelVCLCreatorForms::SetEnabled(TFieldItem *M, bool lOn)
{
    if (!M)
        return;
    M->fEnabled = lOn;
    if (QWidget *w = shownPart(M))
        w->setEnabled(lOn);
    else if (auto *a = qobject_cast<QAction *>(M->fControl))
        a->setEnabled(lOn);
}

// Reads the widget's effective state, which is also false when a lock or a disabled parent holds
// it; the stored flag answers only for controls that are neither widgets nor actions.
bool TKelVCLCreatorForms::IsEnabled(TFieldItem *M) const
{
    if (!M)
        return false;
    if (auto *w = qobject_cast<QWidget *>(M->fControl))
        return w->isEnabled();
    if (auto *a = qobject_cast<QAction *>(M->fControl))
        return a->isEnabled();
    return M->fEnabled;
}

void TKelVCLCreatorForms::SetVisible(TFieldItem *M, bool lOn)
{
    if (!M)
        return;
    M->fVisible = lOn;
    if (M->fCMD == QLatin1String("field"))
        return; // never shown
    if (QWidget *w = shownPart(M))
        w->setVisible(lOn);
    else if (auto *a = qobject_cast<QAction *>(M->fControl))
        a->setVisible(lOn);
}

// The item leaves fFields but stays alive in keep until the return. Its panel or control is hidden
// at once and deleted through the event loop, so nothing is destroyed while one of its own events
// may still be running; the owner and home parent are never deleted. All its pointers are cleared
// and fCreated reset for anyone still holding the item.
void TKelVCLCreatorForms::SetRemove(TFieldItem *M)
{
    for (qsizetype i = 0; i < fFields.size(); ++i) {
        if (fFields[i].get() != M)
            continue;
        std::shared_ptr<TFieldItem> keep = fFields.takeAt(i);
        if (fActiveField == M)
            fActiveField = nullptr;
        if (M->fControl)
            M->fControl->removeEventFilter(this);
        QObject *gone = M->fLayout ? static_cast<QObject *>(M->fLayout) : M->fControl;
        if (gone && gone != fOwner && gone != fHomeParent)
            gone->deleteLater();
        if (gone == M->fLayout && gone)
            M->fLayout->hide();
        else if (auto *w = qobject_cast<QWidget *>(gone))
            w->hide();
        M->fControl = nullptr;
        M->fLayout = nullptr;
        M->fLabel = nullptr;
        M->fObject = nullptr;
        M->fCreated = false;
        return;
    }
}

void TKelVCLCreatorForms::SetFocus(TFieldItem *M)
{
    if (auto *w = M ? qobject_cast<QWidget *>(M->fControl) : nullptr)
        w->setFocus();
}

bool TKelVCLCreatorForms::IsFocused(TFieldItem *M) const
{
    auto *w = M ? qobject_cast<QWidget *>(M->fControl) : nullptr;
    return w && w->hasFocus();
}

void TKelVCLCreatorForms::SetLock(TFieldItem *M, bool lLock)
{
    if (!M)
        return;
    // Locks nest and never go below zero, and the widget is enabled only with no locks and the
    // field's own flag on: after two LockAll calls and one UnlockAll, fLock is 1 and the field
    // stays disabled.
    M->fLock = std::max(0, M->fLock + (lLock ? 1 : -1));
    if (QWidget *w = shownPart(M))
        w->setEnabled(M->fLock == 0 && M->fEnabled);
}

void TKelVCLCreatorForms::LockAll()
{
    for (const auto &f : fFields)
        SetLock(f.get(), true);
}

void TKelVCLCreatorForms::UnlockAll()
{
    for (const auto &f : fFields)
        SetLock(f.get(), false);
}

// Validate returns the user's message and may set a fault about the rule itself, which is logged
// only if that text is not already in fErrors. A value with no message clears the invalid
// property, tooltip and border again.
QString TKelVCLCreatorForms::ValidateField(TFieldItem *lItem)
{
    QString value;
    if (!lItem || !GetValue(lItem, value))
        return QString();
    QString fault;
    const QString message = formmodel::Validate(*lItem, value, &fault);
    if (!fault.isEmpty() && !fErrors.contains(fault))
        Fault(fault);
    if (auto *w = qobject_cast<QWidget *>(lItem->fControl)) {
        // A rejected value is marked where it stands; OK shows the message.
        w->setProperty("invalid", !message.isEmpty());
        w->setToolTip(message);
        w->setStyleSheet(message.isEmpty() ? QString() : QStringLiteral("border: 1px solid #d00000;"));
    }
    return message;
}

// Returns the first field in build order whose shown part is neither explicitly hidden nor
// disabled and whose value fails, with its message; hidden field kinds are skipped. When every
// field passes, lMessage is cleared and null returned.
TFieldItem *TKelVCLCreatorForms::ValidateAll(QString &lMessage)
{
    for (const auto &f : fFields) {
        QWidget *shown = shownPart(f.get());
        if (f->fCMD == QLatin1String("field") || !shown || shown->isHidden() || !shown->isEnabled())
            continue;
        const QString m = ValidateField(f.get());
        if (!m.isEmpty()) {
            lMessage = m;
            return f.get();
        }
    }
    lMessage.clear();
    return nullptr;
}

// --- IScriptForm: the host's thread ------------------------------------------

script::Value TKelVCLCreatorForms::FindObject(const QString &lName)
{
    // The lookup runs on the GUI thread and hands back the shared item, so the wrapper keeps the
    // item alive; an unknown field or a missing host gives a null object value.
    std::shared_ptr<TFieldItem> item = RunOnGui([this, &lName] {
        TFieldItem *f = FindField(lName);
        for (const auto &p : fFields)
            if (p.get() == f)
                return p;
        return std::shared_ptr<TFieldItem>();
    });
    if (!item || !fInterpreter)
        return script::Value(static_cast<script::Object *>(nullptr));
    return WrapItemObject(fInterpreter->Scripter(), fGate, item);
}

script::Value TKelVCLCreatorForms::FindObjectControl(const QString &lName)
{
    // The control is carried out as a QPointer so the wrapper can tell when the widget is gone; an
    // unknown field or a missing host gives a null object value.
    QPointer<QObject> control = RunOnGui([this, &lName] {
        TFieldItem *f = FindField(lName);
        return QPointer<QObject>(f ? f->fControl : nullptr);
    });
    if (!control || !fInterpreter)
        return script::Value(static_cast<script::Object *>(nullptr));
    return WrapControlObject(fInterpreter->Scripter(), fGate, control);
}

bool TKelVCLCreatorForms::FieldExists(const QString &lName)
{
    return RunOnGui([this, &lName] { return FindField(lName) != nullptr; });
}

// Unknown fields and controls GetValue cannot read give lDefault.
QString TKelVCLCreatorForms::GetValue(const QString &lName, const QString &lDefault)
{
    return RunOnGui([this, &lName, &lDefault] {
        QString v;
        return GetValue(FindField(lName), v) ? v : lDefault;
    });
}

void TKelVCLCreatorForms::SetValue(const QString &lName, const QString &lValue)
{
    RunOnGui([this, &lName, &lValue] {
        // A value set by a script raises no change event (so two routines
        // setting each other's fields cannot loop); conditions follow it.
        SetValue(FindField(lName), lValue);
    });
}

bool TKelVCLCreatorForms::SetLabel(const QString &lName, const QString &lText)
{
    // Only labelled fields with a caption have a label, so anything else returns false.
    return RunOnGui([this, &lName, &lText] {
        TFieldItem *f = FindField(lName);
        auto *l = f ? qobject_cast<QLabel *>(f->fLabel) : nullptr;
        if (!l)
            return false;
        l->setText(lText);
        return true;
    });
}

void TKelVCLCreatorForms::SetEnabled(const QString &lName, bool lOn)
{
    // Each of these named forms does its lookup and widget change on the GUI thread; an unknown
    // name does nothing, since the item forms return early on null or find no match.
    RunOnGui([this, &lName, lOn] { SetEnabled(FindField(lName), lOn); });
}

bool TKelVCLCreatorForms::IsEnabled(const QString &lName)
{
    return RunOnGui([this, &lName] { return IsEnabled(FindField(lName)); });
}

void TKelVCLCreatorForms::SetVisible(const QString &lName, bool lOn)
{
    RunOnGui([this, &lName, lOn] { SetVisible(FindField(lName), lOn); });
}

void TKelVCLCreatorForms::SetRemove(const QString &lName)
{
    RunOnGui([this, &lName] { SetRemove(FindField(lName)); });
}

} // namespace vkp
