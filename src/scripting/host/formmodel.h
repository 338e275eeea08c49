#pragma once
// The widget-free half of the script-built forms: what a "form" element's
// children say (one TFieldItem per field), the flag and "@if@" condition
// syntax, the "ifidname" filter, the layout cursor that places fields one
// below the other, option lists (static and from queries), the value rules of
// hashed password fields and the validation of a field's value.
//
// The window half (src/ui/forms/) builds Qt controls from these records; the
// functions here need no widgets and may run on any thread (the option queries
// on the thread that owns the database).
#include "foundation/xml/xmldocument.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace vkp {

class TKelDatabase;

// One registered window description of a plug-in.
struct TFormInfo {
    QString Name;
    QString Module;
    IXMLNode E; // the "form" element
    QString FileName;
};

// One created field of a form. The pointers are the window's controls (null
// headless); the rest is read from the field's element by ReadFrom.
class TFieldItem {
public:
    QString fCMD;
    QString fName;
    QString fCaption;
    QString fType;
    QString fMType;
    QString fcName;
    QString fText;
    QString fDefault;
    int fWidth = -1;
    int fHeight = -1;
    QString fAnchors;
    QString fAlign;
    bool fVisible = true;
    bool fEnabled = true;
    bool fReadOnly = false;
    int fTag = 0;
    QString fTagString;
    QString fValid;
    QString fUnique;
    bool fNoEmpty = false;
    int fMaxLength = -1;
    QString fBtnCaption;
    float fBtnWidth = -1;
    QString fColor;
    QString fTextColor;
    QString fTextAlign;
    int fTop = 0;
    int fLeft = 0;
    int fX = 0;
    int fY = 0;
    int fMarginTop = -1;
    int fMarginBottom = -1;
    int fMarginLeft = -1;
    int fMarginRight = -1;
    bool fLoadDelay = false;
    bool fFreeDelay = false;
    QWidget *fDelayPlace = nullptr;
    IXMLNode fDelayW;
    bool fDelayPlaceOnMain = false;
    bool fLoadedDelay = false;
    int fLP = 0;
    QObject *fControl = nullptr;
    QWidget *fLayout = nullptr;
    QWidget *fLabel = nullptr;
    QObject *fObject = nullptr;
    QString fParam1;
    QString fParam2;
    QString fParam3;
    QString fParam4;
    IXMLNode fXMLElement;
    QString fonClick;
    QString fOnEditBtnClick;
    bool fDBLoaded = false;
    QString fDBValue;
    bool fCreated = false;
    bool fPlaceOnMain = false;
    int fLock = 0;
    QString fCorrespond;
    bool fAutoFill = false;
    // The conditions of "visible" and "enabled" when they are "@if@..." (the
    // text after "@if@"); empty otherwise.
    QString fVisibleIf;
    QString fEnabledIf;

    // Fills the record from the field's element E with creation counter lLP.
    void ReadFrom(const IXMLNode &E, int lLP);

    // The label text: the caption followed by ":".
    QString LabelText() const { return fCaption + QLatin1Char(':'); }
    // How messages name the field: its caption, else its name.
    QString DisplayName() const { return fCaption.isEmpty() ? fName : fCaption; }
    // A password field whose value is stored hashed ("mtype" md5 or sha1).
    bool HashedPassword() const { return fMType == QLatin1String("md5") || fMType == QLatin1String("sha1"); }

    QString Param1() const { return fParam1; }
    QString Param2() const { return fParam2; }
    QString Param3() const { return fParam3; }
    QString Param4() const { return fParam4; }
    QString Name() const { return fName; }
    bool Created() const { return fCreated; }
    bool PlaceOnMain() const { return fPlaceOnMain; }
    QObject *Control() const { return fControl; }
    QObject *InhObject() const { return fObject; }
    IXMLNode XMLElement() const { return fXMLElement; }
    int LP() const { return fLP; }
    bool AutoFill() const { return fAutoFill; }
    bool LoadDelay() const { return fLoadDelay; }
    bool FreeDelay() const { return fFreeDelay; }
};

namespace formmodel {

// "visible"/"enabled": empty gives lDefault; "true", "yes", "1", "-1" true;
// "false", "no", "0" false; "@if@..." a condition (its text after "@if@"
// goes to *lCondition, and the result is true until it is evaluated);
// anything else false. Read in lower case; the condition keeps its case.
bool ReadFlag(const QString &lValue, bool lDefault, QString *lCondition = nullptr);

// The current value of a field by name; nothing when the form has no such field.
using TValueOf = std::function<std::optional<QString>(const QString &lName)>;
// A condition: terms separated by ";" must all hold; a term holds when one of
// its "|" alternatives holds; "name=value" holds when the field exists and its
// value equals value exactly, and also when there is no "=", a side is empty
// or no field has that name.
bool EvalCondition(const QString &lCondition, const TValueOf &lValueOf);
// The field names a condition reads (lower case).
QStringList ConditionFields(const QString &lCondition);

// Whether E is built for the creator named lIDName: elements without
// "ifidname" always, others when it equals lIDName ignoring case.
bool checkXMLNode(const IXMLNode &E, const QString &lIDName);

// An attribute that is present, even empty; nothing when absent.
std::optional<QString> Attr(const IXMLNode &E, const QString &lName);

// The cursor that places the fields of one container one below the other.
class TLayoutCursor {
public:
    // Starts at the container's "starttop" and "startleft" (default 10 each).
    void Start(const IXMLNode &lContainer);
    // Where the element goes (left, top): "top" "+n" moves the cursor down by
    // n, "0" is 0, "-1" the previous field's top, a positive value absolute;
    // "left" defaults to the start left, or right of the previous field (+6)
    // with top -1; "left" -1 is the previous field's left, positive absolute.
    QPoint Place(const IXMLNode &E) const;
    // A field was placed: after a visible one the cursor goes below it (+6)
    // and it becomes the previous field.
    void Placed(const QPoint &lTopLeft, int lWidth, int lHeight, bool lVisible);
    int Top() const { return fTop; }
    int StartLeft() const { return fStartLeft; }
    // Moves the start down to lTop (a container whose own title takes room).
    void StartBelow(int lTop)
    {
        fTop = std::max(fTop, lTop);
        fPrevTop = fTop;
    }

private:
    int fTop = 10;
    int fStartLeft = 10;
    int fPrevTop = 10;
    int fPrevLeft = 10;
    int fPrevWidth = 0;
};

// The gap the cursor leaves between two fields.
constexpr int kFieldGap = 6;

// One entry of a list field: its caption and the identifier it stores.
struct TOptionItem {
    QString Caption;
    QString Id;
};
struct TOptionList {
    QList<TOptionItem> Items;
    int Selected = -1;   // the item to select; -1 none
    QStringList Errors;  // what could not be loaded (shown by the window)
};
// The entries of list element E: the lines of "text" ("|" separated), then
// one per "option" child: its text and "id" (the caption when absent), or for
// an option with "table" one per row of "SELECT * FROM table [WHERE where]
// [ORDER BY orderby]" read from lDB, the caption being the option text with
// every "{column}" replaced and the identifier the column named by "id"
// (default "id"). The element's "default" equal to an identifier selects it;
// "@first" selects the first entry. A failing query (or none without a
// database) adds "Problem z załadowaniem listy do pola tekstowego. SQL:" +
// the query to Errors and keeps what was loaded.
TOptionList LoadOptions(const IXMLNode &E, TKelDatabase *lDB);

// The value of a hashed password field for the text shown: "@password@" gives
// the stored value, other non-empty text its SHA-1 (hex), empty stays empty.
QString PasswordValue(const TFieldItem &lItem, const QString &lText);

// What is wrong with lValue for the field, or empty when it is acceptable:
// "Pole \"X\" jest wymagane." for an empty required field, "Pole \"X\" ma
// nieprawidłową wartość." when the "valid" pattern (a RegEXPAutp kind or a
// regular expression) rejects it. A pattern that cannot be used (a bad
// expression, one passing the match limits) accepts the value and puts the
// reason in *lFault.
QString Validate(const TFieldItem &lItem, const QString &lValue, QString *lFault = nullptr);

} // namespace formmodel
} // namespace vkp
