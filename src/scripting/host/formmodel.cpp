/*
 * Turns a form's field elements into TFieldItem records and answers the widget-free questions a
 * form asks about them. ReadFrom reads each attribute and uses ReadFlag for "visible" and
 * "enabled", which can hand back an "@if@" condition that EvalCondition later checks against a
 * caller-supplied field lookup. TLayoutCursor is started once per container; then, for each field,
 * Place is asked for a position and Placed reports the result, so the next Place sees the previous
 * field. LoadOptions builds list entries from static text, option children or database queries.
 * Validate and PasswordValue decide a field's value.
 */
#include "scripting/host/formmodel.h"

#include "foundation/crypto/kelcrypto.h"
#include "foundation/database/keldatabase.h"
#include "foundation/database/keltable.h"
#include "foundation/utils/kelfmutils_valid.h"

#include <QRegularExpression>

#include <exception>
#include <memory>

namespace vkp {

namespace {

// Sentinel default handed to getAttr so that Attr can tell an absent attribute from a present but
// empty one: a value read back equal to it is treated as absence.
const QString kAbsent = QStringLiteral("\x01absent\x01");

// A missing attribute and an empty one both read as empty here. The lower-case variant is used
// where the attribute is a keyword that is compared later.
QString lowerAttr(const IXMLNode &E, const char *lName) { return E.getAttr(QString::fromLatin1(lName), QString()).toLower(); }
QString attr(const IXMLNode &E, const char *lName) { return E.getAttr(QString::fromLatin1(lName), QString()); }

// The text is trimmed before parsing, so " 12 " gives 12, while a missing, blank or non-numeric
// value such as "12px" gives lDefault.
int intAttr(const IXMLNode &E, const char *lName, int lDefault)
{
    bool ok = false;
    const int v = attr(E, lName).trimmed().toInt(&ok);
    return ok ? v : lDefault;
}

// The reader's own flag reading ("1", "true", "yes", "tak").
bool xmlFlag(const IXMLNode &E, const char *lName, bool lDefault)
{
    // Unlike ReadFlag, no "@if@" condition is taken from the value, so the attributes read this
    // way are plain flags only.
    return E.getAttr(QString::fromLatin1(lName), lDefault);
}

// Accepts one identifier or two joined by a single dot, each starting with a letter or underscore:
// "orders" and "shop.orders" pass, while "a.b.c", "1x" and "t x" fail. The expression is compiled
// once because it is a function-local static.
bool isPlainIdentifier(const QString &S)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$"));
    return re.match(S).hasMatch();
}

} // namespace

// Overwrites every attribute-backed member but leaves the control pointers, delay state, database
// value, fCreated and fLock untouched, so re-reading a live item refreshes only its description.
void TFieldItem::ReadFrom(const IXMLNode &E, int lLP)
{
    fXMLElement = E;
    fLP = lLP;
    fCMD = E.NodeName().toLower();
    fName = attr(E, "name");
    fCaption = attr(E, "caption");
    fType = lowerAttr(E, "type");
    fMType = lowerAttr(E, "mtype");
    fcName = lowerAttr(E, "cname");
    if (fcName.isEmpty())
        fcName = fName;
    fText = attr(E, "text");
    fDefault = attr(E, "default");
    fWidth = intAttr(E, "width", -1);
    fHeight = intAttr(E, "height", -1);
    fAnchors = lowerAttr(E, "anchors");
    fAlign = lowerAttr(E, "align");
    // These must be cleared first, because ReadFlag writes the condition only for an "@if@" value;
    // otherwise a condition left over from an earlier read would survive.
    fVisibleIf.clear();
    fEnabledIf.clear();
    fVisible = formmodel::ReadFlag(attr(E, "visible"), true, &fVisibleIf);
    fEnabled = formmodel::ReadFlag(attr(E, "enabled"), true, &fEnabledIf);
    fReadOnly = xmlFlag(E, "readonly", false);
    fTag = intAttr(E, "tag", 0);
    fTagString = attr(E, "tagstring");
    fValid = attr(E, "valid");
    fUnique = attr(E, "unique");
    // Any of the three attribute spellings marks the field as required.
    fNoEmpty = xmlFlag(E, "noempty", false) || xmlFlag(E, "require", false) || xmlFlag(E, "required", false);
    fMaxLength = intAttr(E, "maxlength", -1);
    fBtnCaption = attr(E, "btncaption");
    bool ok = false;
    // "btnwidth" is parsed as a float; a missing or unparsable value gives -1, which is the same
    // "unset" marker that width and height use.
    fBtnWidth = attr(E, "btnwidth").trimmed().toFloat(&ok);
    if (!ok)
        fBtnWidth = -1;
    fColor = attr(E, "color");
    fTextColor = attr(E, "textcolor");
    fTextAlign = lowerAttr(E, "textalign");
    fTop = intAttr(E, "top", 0);
    fLeft = intAttr(E, "left", 0);
    fX = fLeft;
    fY = fTop;
    // "margins" is the shared fallback for the four sides. For example, margins="4" margintop="0"
    // gives a top of 0 and 4 for the other three sides; with neither attribute, every side is -1.
    const int margins = intAttr(E, "margins", -1);
    fMarginTop = intAttr(E, "margintop", margins);
    fMarginBottom = intAttr(E, "marginbottom", margins);
    fMarginLeft = intAttr(E, "marginleft", margins);
    fMarginRight = intAttr(E, "marginright", margins);
    fLoadDelay = xmlFlag(E, "loaddelay", false);
    fFreeDelay = xmlFlag(E, "freedelay", false);
    fParam1 = attr(E, "param1");
    fParam2 = attr(E, "param2");
    fParam3 = attr(E, "param3");
    fParam4 = attr(E, "param4");
    fonClick = attr(E, "onclick");
    fOnEditBtnClick = attr(E, "oneditbtnclick");
    fCorrespond = attr(E, "correspond");
}

namespace formmodel {

bool ReadFlag(const QString &lValue, bool lDefault, QString *lCondition)
{
    const QString v = lValue.trimmed().toLower();
    if (v.isEmpty())
        return lDefault;
    // The prefix is matched on the lower-cased copy, so "@IF@" works too, but the condition is cut
    // from the trimmed original, so "@IF@Kind=A" stores "Kind=A" with its case kept.
    if (v.startsWith(QLatin1String("@if@"))) {
        if (lCondition)
            *lCondition = lValue.trimmed().mid(4);
        return true;
    }
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1") || v == QLatin1String("-1"))
        return true;
    return false;
}

bool EvalCondition(const QString &lCondition, const TValueOf &lValueOf)
{
    // The condition "type=a|type=b;mode=x", with type "b" and mode "y", fails: the first term
    // holds at its second alternative, but no alternative of the second term holds. An empty
    // condition has no terms and holds.
    for (const QString &term : lCondition.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bool any = false;
        for (const QString &alt : term.split(QLatin1Char('|'))) {
            const qsizetype eq = alt.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? QString() : alt.left(eq).trimmed().toLower();
            const QString want = eq < 0 ? QString() : alt.mid(eq + 1);
            // A malformed alternative (no "=", an empty name or an empty value) counts as holding,
            // and it ends the search within its term.
            if (eq < 0 || name.isEmpty() || want.isEmpty()) {
                any = true;
                break;
            }
            // The name is lower-cased before the lookup, while the value is compared exactly and
            // case-sensitively. A missing lookup, or a field the lookup does not know, counts as
            // holding.
            const std::optional<QString> have = lValueOf ? lValueOf(name) : std::nullopt;
            if (!have || *have == want) {
                any = true;
                break;
            }
        }
        if (!any)
            return false;
    }
    return true;
}

// Splits exactly as EvalCondition does and keeps the first-seen order without duplicates.
// Alternatives without "=" contribute no name.
QStringList ConditionFields(const QString &lCondition)
{
    QStringList names;
    for (const QString &term : lCondition.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        for (const QString &alt : term.split(QLatin1Char('|'))) {
            const qsizetype eq = alt.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? QString() : alt.left(eq).trimmed().toLower();
            if (!name.isEmpty() && !names.contains(name))
                names << name;
        }
    return names;
}

bool checkXMLNode(const IXMLNode &E, const QString &lIDName)
{
    const std::optional<QString> id = Attr(E, QStringLiteral("ifidname"));
    // An "ifidname" that is present but empty matches only an empty lIDName.
    return !id || id->toLower() == lIDName.toLower();
}

std::optional<QString> Attr(const IXMLNode &E, const QString &lName)
{
    const QString v = E.getAttr(lName, kAbsent);
    if (v == kAbsent)
        return std::nullopt;
    return v;
}

// Resets the previous-field memory as well, so a "top=-1" on a container's first field sits at the
// start position with a previous width of 0.
void TLayoutCursor::Start(const IXMLNode &lContainer)
{
    fTop = intAttr(lContainer, "starttop", 10);
    fStartLeft = intAttr(lContainer, "startleft", 10);
    fPrevTop = fTop;
    fPrevLeft = fStartLeft;
    fPrevWidth = 0;
}

// Only computes a position; the cursor moves in Placed. For example, after a field at (10,10) with
// width 100 and height 20, fTop is 36: "top=-1" without "left" gives (116,10), and "top=+5" gives
// (10,41).
QPoint TLayoutCursor::Place(const IXMLNode &E) const
{
    int top = fTop;
    const QString t = attr(E, "top").trimmed();
    bool sideBySide = false;
    if (t.startsWith(QLatin1Char('+'))) {
        // If the text after "+" is not a number, toInt yields 0, so the cursor top is kept.
        top = fTop + t.mid(1).toInt();
    } else if (!t.isEmpty()) {
        bool ok = false;
        const int v = t.toInt(&ok);
        // Negative values other than -1, and non-numbers, leave the top at the cursor.
        if (ok && v == 0)
            top = 0;
        else if (ok && v == -1) {
            top = fPrevTop;
            sideBySide = true;
        } else if (ok && v > 0)
            top = v;
    }
    int left = fStartLeft;
    const std::optional<QString> l = Attr(E, QStringLiteral("left"));
    // An empty "left" is treated like a missing one.
    if (!l || l->trimmed().isEmpty()) {
        if (sideBySide)
            left = fPrevLeft + fPrevWidth + kFieldGap;
    } else {
        bool ok = false;
        const int v = l->trimmed().toInt(&ok);
        if (ok && v == -1)
            left = fPrevLeft;
        else if (ok && v >= 0)
            left = v;
    }
    return {left, top};
}

void TLayoutCursor::Placed(const QPoint &lTopLeft, int lWidth, int lHeight, bool lVisible)
{
    // Hidden fields take no room and do not become the previous field.
    if (!lVisible)
        return;
    // The cursor follows the field's actual top rather than its own, so an absolute "top" restarts
    // the flow from that field.
    fTop = lTopLeft.y() + lHeight + kFieldGap;
    fPrevTop = lTopLeft.y();
    fPrevLeft = lTopLeft.x();
    fPrevWidth = lWidth;
}

TOptionList LoadOptions(const IXMLNode &E, TKelDatabase *lDB)
{
    TOptionList list;
    const QString text = attr(E, "text");
    if (!text.isEmpty())
        for (const QString &line : text.split(QLatin1Char('|')))
            list.Items.append({line, line});
    const IXMLNodeList children = E.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) {
        const IXMLNode o = children[i];
        if (o.NodeName().toLower() != QLatin1String("option"))
            continue;
        const QString caption = o.getText();
        const QString table = attr(o, "table").trimmed();
        if (table.isEmpty()) {
            // Attr keeps a present but empty "id" as an empty identifier; only an absent one falls
            // back to the caption.
            list.Items.append({caption, Attr(o, QStringLiteral("id")).value_or(caption)});
            continue;
        }
        QString sql = QStringLiteral("SELECT * FROM ") + table;
        const QString where = attr(o, "where").trimmed();
        const QString order = attr(o, "orderby").trimmed();
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        if (!order.isEmpty())
            sql += QStringLiteral(" ORDER BY ") + order;
        // Built before the checks so that a rejected table and a failing query report the same
        // text.
        const QString failed = QStringLiteral("Problem z załadowaniem listy do pola tekstowego. SQL:") + sql;
        // The table name goes into the statement as written: only a plain
        // (optionally schema-qualified) identifier is accepted.
        if (!lDB || !isPlainIdentifier(table)) {
            list.Errors << failed;
            continue;
        }
        const QString idColumn = attr(o, "id").isEmpty() ? QStringLiteral("id") : attr(o, "id");
        const bool cache = lowerAttr(o, "cache") == QLatin1String("true");
        try {
            // The unique_ptr frees the table even when an exception escapes the row loop. Rows
            // already appended remain in Items.
            std::unique_ptr<TKelTable> t(new TKelTable(lDB, sql, cache));
            QStringList columns;
            for (int c = 0; c < t->ColCount(); ++c)
                columns << t->GetColumnName(c);
            for (t->MoveFirst(); !t->Eof(); t->Next()) {
                QString itemCaption = caption;
                for (int c = 0; c < columns.size(); ++c)
                    itemCaption.replace(QLatin1Char('{') + columns[c].toLower() + QLatin1Char('}'), t->GetFields(c),
                                        Qt::CaseInsensitive);
                // If the row has no column named by idColumn, the identifier is empty.
                list.Items.append({itemCaption, t->FieldByNameIfExists(idColumn, QString())});
            }
        } catch (const std::exception &) {
            list.Errors << failed;
        }
    }
    const QString def = attr(E, "default");
    // When several entries share the default identifier, the first one wins; no match leaves
    // Selected at -1.
    if (def == QLatin1String("@first")) {
        list.Selected = list.Items.isEmpty() ? -1 : 0;
    } else if (!def.isEmpty()) {
        for (int i = 0; i < list.Items.size(); ++i)
            if (list.Items[i].Id == def) {
                list.Selected = i;
                break;
            }
    }
    return list;
}

QString PasswordValue(const TFieldItem &lItem, const QString &lText)
{
    // The marker returns the stored value unchanged, so an untouched field keeps its stored hash
    // instead of hashing the marker text.
    if (lText == QLatin1String("@password@"))
        return lItem.fDBValue;
    if (lText.isEmpty())
        return QString();
    return TKelCrypto::SHA1(lText);
}

// The required check looks at the trimmed value, so "  " fails a required field. An empty value
// then skips the pattern, while a value of only spaces in an optional field still reaches it.
QString Validate(const TFieldItem &lItem, const QString &lValue, QString *lFault)
{
    const QString name = QLatin1Char('"') + lItem.DisplayName() + QLatin1Char('"');
    if (lItem.fNoEmpty && lValue.trimmed().isEmpty())
        return QStringLiteral("Pole %1 jest wymagane.").arg(name);
    if (lItem.fValid.isEmpty() || lValue.isEmpty())
        return QString();
    try {
        if (!RegEXPAutp(lItem.fValid, lValue, QStringLiteral("PL")))
            return QStringLiteral("Pole %1 ma nieprawidłową wartość.").arg(name);
    } catch (const std::exception &e) {
        if (lFault)
            *lFault = QStringLiteral("Pole %1: nie można sprawdzić wartości (%2)").arg(name, QString::fromUtf8(e.what()));
    }
    return QString();
}

} // namespace formmodel
} // namespace vkp
