/*
 * Builds the dialog that issues a receipt or, when the type is 2, an invoice, together with the
 * calculator that fills its money fields. TCalculator holds the arithmetic state; TCalcPopup is
 * the drop-down that feeds it keys and shows its display; TCalcEdit is a line edit that opens that
 * drop-down and takes back its result. The item grid and its delegates report each finished cell
 * edit to Recalculate, which renumbers the rows, fills defaults, recomputes the values and the
 * total, and may copy the total into the cash field. Printing runs in stages: btnPrintClick checks
 * the device on the core, Checked validates on the window, a second core job prints each copy, and
 * Printed reports the outcome, clears the window and emits printFinished.
 */
#include "ui/manualdoc.h"

#include "foundation/utils/kelfmutils.h"
#include "foundation/utils/kelfmutils_valid.h"
#include "service/homeservice.h"
#include "service/printerservice.h"
#include "ui/corecall.h"
#include "ui/messagebox.h"
#include "ui/printerpicker.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

namespace vkp {

namespace {

// A Polish tax number (10 digits, optionally "PL" and separators) whose check
// digit is wrong. Other forms (a foreign buyer's number) are left to the device.
bool WrongPolishNIP(const QString &lNIP)
{
    // Spaces and hyphens are stripped and a leading "PL" in either case is dropped, so " pl
    // 123-45-67-890 " is reduced to its ten digits before the check.
    QString s = lNIP.trimmed();
    s.remove(QLatin1Char(' '));
    s.remove(QLatin1Char('-'));
    if (s.startsWith(QLatin1String("PL"), Qt::CaseInsensitive))
        s = s.mid(2);
    // An empty number, or one with any character that is not a digit, is not judged here and
    // counts as not wrong.
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (!c.isDigit())
            return false;
    // Only a false answer from RegEXPAutp for the "#NIP#" pattern with the "PL" argument marks the
    // number as wrong.
    return !RegEXPAutp(QStringLiteral("#NIP#"), s, QStringLiteral("PL"));
}

// The calculator button's picture: a small calculator (a display over keys).
QIcon CalculatorIcon()
{
    // The 14 by 14 pixmap starts transparent, so only the drawn body, the display strip and the
    // keys show on the edit's background.
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(70, 70, 70));
    p.setBrush(QColor(240, 240, 240));
    p.drawRect(1, 0, 11, 13);
    p.fillRect(3, 2, 8, 3, QColor(120, 160, 120));
    // Three rows of three 2 by 1 key marks at x 3, 6 and 9 and y 7, 9 and 11; the last mark ends
    // at x 11, inside the body outline, which reaches x 12.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            p.fillRect(3 + 3 * x, 7 + 2 * y, 2, 1, QColor(70, 70, 70));
    return QIcon(pm);
}

// The text of a calculator value: up to 8 decimals, no trailing zeros.
QString CalcText(double lValue)
{
    // With fixed notation, 2.5 gives "2.50000000", which is cut to "2.5", and 3 gives "3." and
    // then "3". A tiny negative such as -0.000000001 reduces to "-0" and is returned as "0".
    QString s = QString::number(lValue, 'f', 8);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

// The grid's cell editors carry the cell they edit, so that the recalculation
// after an edit knows it even when Tab has already moved the current cell on.
class TCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Every editor that is made gets a persistent index of its cell under kEditedCell, which the
    // dialog's closeEditor handler reads back. A persistent index follows the cell if rows are
    // inserted or removed while the editor is open. A null editor gets no property.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &lOption, const QModelIndex &lIndex) const override
    {
        QWidget *e = MakeEditor(parent, lOption, lIndex);
        if (e)
            e->setProperty(kEditedCell, QVariant::fromValue(QPersistentModelIndex(lIndex)));
        return e;
    }
    static constexpr const char *kEditedCell = "editedCell";

protected:
    // Subclasses override this hook rather than createEditor, so that the cell stamp is set in one
    // place for every kind of editor.
    virtual QWidget *MakeEditor(QWidget *parent, const QStyleOptionViewItem &lOption, const QModelIndex &lIndex) const
    {
        return QStyledItemDelegate::createEditor(parent, lOption, lIndex);
    }
};

// "Cena Brutto" cells are edited in a money field with the calculator; its
// result finishes the edit.
class TPriceDelegate : public TCellDelegate {
public:
    using TCellDelegate::TCellDelegate;

protected:
    // The calculated signal commits the edit's text to the item first and only then closes the
    // editor. Closing it raises closeEditor, which starts the recalculation. The const_cast is
    // needed only because this method is const while the delegate's signals are not.
    QWidget *MakeEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *e = new TCalcEdit(parent);
        e->setFrame(false);
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        connect(e, &TCalcEdit::calculated, this, [this, e] {
            auto *self = const_cast<TPriceDelegate *>(this);
            Q_EMIT self->commitData(e);
            Q_EMIT self->closeEditor(e, QAbstractItemDelegate::SubmitModelCache);
        });
        return e;
    }
};

} // namespace

// Accumulator and entry both take the value, and typing is off, so the first digit typed replaces
// the shown value instead of extending it.
void TCalculator::Reset(double lValue)
{
    fAccumulator = lValue;
    fEntry = CalcText(lValue);
    fPending = QChar();
    fTyping = false;
    fError = false;
}

double TCalculator::Entry() const { return fEntry.toDouble(); }

// The entry is folded into the accumulator with the pending operation; with none pending, the
// entry simply replaces it. For example, accumulator 12, pending '/' and entry "4" give 3, and the
// entry becomes "3" so that the display shows the result. Division by zero only sets the error
// flag.
void TCalculator::Apply()
{
    const double b = Entry();
    if (fPending.isNull())
        fAccumulator = b;
    else if (fPending == QLatin1Char('+'))
        fAccumulator += b;
    else if (fPending == QLatin1Char('-'))
        fAccumulator -= b;
    else if (fPending == QLatin1Char('*'))
        fAccumulator *= b;
    else if (b == 0)
        fError = true; // the value stays what it was before the division
    else
        fAccumulator /= b;
    fPending = QChar();
    fTyping = false;
    fEntry = CalcText(fAccumulator);
}

// Returns true for a key the calculator understands, so that a caller can pass any other key on.
bool TCalculator::Key(QChar lKey)
{
    // C clears everything, even an error state.
    if (lKey == QLatin1Char('C') || lKey == QLatin1Char('c')) {
        Reset(0);
        return true;
    }
    // For example, after "5 / 0 =" the next key "7" first resets to 5 with typing off, so the
    // digit then starts a new entry "7".
    if (fError) {
        // After an error the next key starts a new calculation from the kept value.
        const double kept = fAccumulator;
        Reset(kept);
    }
    // A new number starts when typing is off or the entry is "0". A typed "0" that was negated to
    // "-0" keeps its sign, so pressing "5" next gives "-5".
    if (lKey.isDigit()) {
        if (!fTyping || fEntry == QLatin1String("0"))
            fEntry.clear();
        else if (fEntry == QLatin1String("-0"))
            fEntry = QStringLiteral("-");
        fTyping = true;
        // Entries stop growing at 16 characters; further digits are accepted but ignored.
        if (fEntry.size() < 16)
            fEntry += lKey;
        return true;
    }
    if (lKey == QLatin1Char('.') || lKey == QLatin1Char(',')) {
        if (!fTyping)
            fEntry = QStringLiteral("0");
        fTyping = true;
        if (!fEntry.contains(QLatin1Char('.')))
            fEntry += QLatin1Char('.');
        return true;
    }
    // Example: "5 + *" leaves accumulator 5 with '*' pending, while "6 / 0 +" runs the division,
    // sets the error flag and stores no new operation.
    if (QStringLiteral("+-*/").contains(lKey)) {
        // A second operation key in a row only replaces the first.
        if (fTyping || fPending.isNull())
            Apply();
        if (!fError)
            fPending = lKey;
        return true;
    }
    // '=' only completes a pending operation; since Apply clears it, pressing '=' again does not
    // repeat the last step.
    if (lKey == QLatin1Char('=')) {
        if (!fPending.isNull())
            Apply();
        return true;
    }
    // Without a pending + or -, the percent is just the entry divided by 100: "200 * 10 %" makes
    // the entry 0.1, and '=' then gives 20. Typing is set so that the next operation key applies
    // the new entry.
    if (lKey == QLatin1Char('%')) {
        // "200 + 10 %" gives 220: the percent is of the first operand.
        const double p = !fPending.isNull() && (fPending == QLatin1Char('+') || fPending == QLatin1Char('-'))
                             ? fAccumulator * Entry() / 100
                             : Entry() / 100;
        fEntry = CalcText(p);
        fTyping = true;
        return true;
    }
    // The sign flips on the entry text, so "0" becomes "-0". When the entry shows a result
    // (nothing pending, not typing), the accumulator follows it so that both agree.
    if (lKey == QLatin1Char('~')) {
        fEntry = fEntry.startsWith(QLatin1Char('-')) ? fEntry.mid(1) : QLatin1Char('-') + fEntry;
        if (fPending.isNull() && !fTyping)
            fAccumulator = Entry();
        return true;
    }
    // Backspace edits only a number being typed, never a result. Removing the last character, or
    // leaving a lone "-", shows "0": "-5" becomes "-" and then "0".
    if (lKey == QLatin1Char('\b')) {
        if (fTyping) {
            fEntry.chop(1);
            if (fEntry.isEmpty() || fEntry == QLatin1String("-"))
                fEntry = QStringLiteral("0");
        }
        return true;
    }
    return false;
}

// An unfinished operation is completed, so "12 + 3" without '=' returns 15. In the error state the
// value from before the failed division is returned.
double TCalculator::Result()
{
    if (!fError && !fPending.isNull())
        Apply();
    return fError ? fAccumulator : Entry();
}

QString TCalculator::Display() const
{
    // Text such as "Błąd" shows the error state; an empty entry is shown as "0".
    if (fError)
        return QStringLiteral("Błąd");
    return fEntry.isEmpty() ? QStringLiteral("0") : fEntry;
}

// A Qt::Popup frame owned by the edit; WA_DeleteOnClose makes closing it, by OK, Enter, Escape or
// a click outside, also destroy it.
TCalcPopup::TCalcPopup(QLineEdit *lEdit) : QFrame(lEdit, Qt::Popup)
{
    setObjectName(QStringLiteral("calculator"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setFocusPolicy(Qt::StrongFocus);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(2);
    // The display spans the top row across all four columns, the key table fills rows 1 to 5, and
    // OK fills row 6.
    Display = new QLabel(this);
    Display->setObjectName(QStringLiteral("display"));
    Display->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Display->setAutoFillBackground(true);
    Display->setBackgroundRole(QPalette::Base);
    Display->setMinimumHeight(22);
    grid->addWidget(Display, 0, 0, 1, 4);
    // The key's label and the character it stands for.
    static const struct {
        const char *label;
        char key;
    } keys[5][4] = {{{"C", 'C'}, {"\u2190", '\b'}, {"%", '%'}, {"/", '/'}},
                    {{"7", '7'}, {"8", '8'}, {"9", '9'}, {"*", '*'}},
                    {{"4", '4'}, {"5", '5'}, {"6", '6'}, {"-", '-'}},
                    {{"1", '1'}, {"2", '2'}, {"3", '3'}, {"+", '+'}},
                    {{"\u00b1", '~'}, {"0", '0'}, {".", '.'}, {"=", '='}}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c) {
            auto *b = new QToolButton(this);
            b->setText(QString::fromUtf8(keys[r][c].label));
            // Keys never take focus, so focus stays on the frame, whose keyPressEvent handles
            // typing.
            b->setFocusPolicy(Qt::NoFocus);
            b->setFixedSize(28, 22);
            const QChar k = QLatin1Char(keys[r][c].key);
            connect(b, &QToolButton::clicked, this, [this, k] { Press(k); });
            grid->addWidget(b, r + 1, c);
        }
    auto *ok = new QToolButton(this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setText(QStringLiteral("OK"));
    ok->setFocusPolicy(Qt::NoFocus);
    ok->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ok->setFixedHeight(22);
    connect(ok, &QToolButton::clicked, this, &TCalcPopup::Accept);
    grid->addWidget(ok, 6, 0, 1, 4);
    // The edit's current text, read by CorrectS2D with 2, is the starting value; since Reset
    // leaves typing off, the first digit replaces it.
    Calculator.Reset(CorrectS2D(lEdit->text(), 2));
    Display->setText(Calculator.Display());
    // Focus inside the drop-down, so that an editor of the grid under it
    // stays open while the calculator is shown.
    setFocus();
}

// Key's answer is not needed here because every button stands for a key it handles; the display is
// refreshed after each press.
void TCalcPopup::Press(QChar lKey)
{
    Calculator.Key(lKey);
    Display->setText(Calculator.Display());
}

// While the calculator shows an error, OK and Enter do nothing until another key clears it. The
// popup closes before the value is handed on, so it is already hidden when the edit takes the
// value and focus back.
void TCalcPopup::Accept()
{
    if (Calculator.Error())
        return;
    const double v = Calculator.Result();
    close();
    Q_EMIT accepted(v);
}

// Enter accepts, Escape closes without a value, and Backspace and Delete act as the arrow and C
// keys.
void TCalcPopup::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Accept();
        return;
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Backspace:
        Press(QLatin1Char('\b'));
        return;
    case Qt::Key_Delete:
        Press(QLatin1Char('C'));
        return;
    default:
        break;
    }
    // Other keys go to the calculator by their first typed character, so "*", "," or "%" work from
    // the keyboard; keys it refuses go to QFrame.
    if (!e->text().isEmpty() && Calculator.Key(e->text().at(0))) {
        Display->setText(Calculator.Display());
        return;
    }
    QFrame::keyPressEvent(e);
}

// The calculator icon sits as a trailing action inside the edit, and clicking it opens the
// drop-down.
TCalcEdit::TCalcEdit(QWidget *parent) : QLineEdit(parent)
{
    QAction *a = addAction(CalculatorIcon(), QLineEdit::TrailingPosition);
    a->setObjectName(QStringLiteral("calculatorButton"));
    a->setToolTip(QStringLiteral("Kalkulator (Alt+Strzałka w dół)"));
    connect(a, &QAction::triggered, this, &TCalcEdit::DropDown);
}

// Only one popup opens while fPopup is set. Its accepted value is written with CorrectD2S to 2
// places, focus returns to the edit, and calculated is emitted, which a price cell uses to finish
// its edit.
void TCalcEdit::DropDown()
{
    if (fPopup)
        return;
    fPopup = new TCalcPopup(this);
    connect(fPopup, &TCalcPopup::accepted, this, [this](double v) {
        setText(CorrectD2S(v, 2));
        setFocus();
        Q_EMIT calculated();
    });
    fPopup->adjustSize();
    // The popup opens under the edit with its right edge aligned to the edit's right edge. It
    // flips above the edit when it would pass the bottom of the screen's available area. The x
    // position is clamped into the area: with the area ending at 1919 and a popup 150 wide, x 1850
    // becomes 1769. The max keeps the range valid when the popup is wider than the area.
    QPoint at = mapToGlobal(QPoint(width() - fPopup->width(), height()));
    if (const QScreen *s = screen()) {
        const QRect area = s->availableGeometry();
        if (at.y() + fPopup->height() > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - fPopup->height());
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - fPopup->width())));
    }
    fPopup->move(at);
    fPopup->show();
    fPopup->setFocus();
}

void TCalcEdit::keyPressEvent(QKeyEvent *e)
{
    // F4 or Alt+Down opens the calculator; every other key is handled as usual by QLineEdit.
    if (e->key() == Qt::Key_F4 || (e->key() == Qt::Key_Down && (e->modifiers() & Qt::AltModifier))) {
        DropDown();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

// Tab from the last column of the last row first adds a row through OnAddRow. When OnAddRow is
// unset, nothing is added and the default move applies instead.
QModelIndex TItemGrid::moveCursor(CursorAction lAction, Qt::KeyboardModifiers lModifiers)
{
    const QModelIndex cur = currentIndex();
    const int lastColumn = columnCount() - 1;
    if (cur.isValid() && lAction == MoveNext && cur.column() == lastColumn) {
        // On from the last cell of a row: the name of the next row, a new one after the last.
        if (cur.row() == rowCount() - 1 && OnAddRow)
            OnAddRow();
        if (cur.row() + 1 < rowCount())
            return model()->index(cur.row() + 1, TfInvoice::ColName);
    }
    // Backtab from the name or LP column goes to the last cell of the row above, or stays on the
    // first name, so Tab never lands on the row number.
    if (cur.isValid() && lAction == MovePrevious && cur.column() <= TfInvoice::ColName) {
        // Back from a name: the last cell of the row before; the row number is skipped.
        return cur.row() > 0 ? model()->index(cur.row() - 1, lastColumn) : model()->index(0, TfInvoice::ColName);
    }
    return QTableWidget::moveCursor(lAction, lModifiers);
}

// Only type 2 builds an invoice; any other type builds a receipt, and the invoice and comment
// groups stay hidden.
TfInvoice::TfInvoice(THomeService &lHome, int lType, QWidget *parent, const QString &lPrinter)
    : QDialog(parent), fHome(lHome), fType(lType)
{
    setObjectName(QStringLiteral("fInvoice"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(644, 505);
    const bool invoice = fType == 2;
    setWindowTitle(invoice ? QStringLiteral("Wystaw fakturę") : QStringLiteral("Wystaw paragon"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    Naglowek = new QLabel(windowTitle(), this);
    Naglowek->setObjectName(QStringLiteral("Naglowek"));
    Naglowek->setFont(QFont(QStringLiteral("Tahoma"), 14, QFont::Bold));
    Naglowek->setContentsMargins(12, 10, 12, 10);
    Naglowek->setAutoFillBackground(true);
    Naglowek->setBackgroundRole(QPalette::Base);
    layout->addWidget(Naglowek);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(8, 4, 8, 0);
    layout->addLayout(body, 1);
    auto *listLabel = new QLabel(QStringLiteral("&Lista produktów:"), this);
    body->addWidget(listLabel);
    // The grid starts with no rows; the six labels and widths are given in column order.
    // AllEditTriggers makes any key start an edit, and Tab moves through TItemGrid::moveCursor.
    gList = new TItemGrid(0, ColumnCount, this);
    gList->setObjectName(QStringLiteral("gList"));
    listLabel->setBuddy(gList);
    gList->setHorizontalHeaderLabels({QStringLiteral("LP"), QStringLiteral("Nazwa"), QStringLiteral("Cena Brutto"),
                                      QStringLiteral("Ilość"), QStringLiteral("Wartość Brutto"), QStringLiteral("VAT")});
    gList->verticalHeader()->hide();
    gList->verticalHeader()->setDefaultSectionSize(20);
    gList->setSelectionBehavior(QAbstractItemView::SelectRows);
    gList->setEditTriggers(QAbstractItemView::AllEditTriggers);
    gList->setTabKeyNavigation(true);
    const int widths[ColumnCount] = {32, 268, 86, 71, 100, 44};
    for (int c = 0; c < ColumnCount; ++c)
        gList->horizontalHeader()->resizeSection(c, widths[c]);
    gList->horizontalHeader()->setSectionResizeMode(ColLP, QHeaderView::Fixed);
    gList->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    body->addWidget(gList, 1);
    // The cell delegate serves every column and the price delegate replaces it for the price
    // column. Both are children of the grid, which is how the destructor finds them.
    auto *cells = new TCellDelegate(gList);
    auto *prices = new TPriceDelegate(gList);
    gList->setItemDelegate(cells);
    gList->setItemDelegateForColumn(ColPrice, prices);
    // A finished edit of a cell (Enter, Tab, leaving it) recalculates the list.
    for (QAbstractItemDelegate *d : std::initializer_list<QAbstractItemDelegate *>{cells, prices})
        connect(d, &QAbstractItemDelegate::closeEditor, this, [this](QWidget *editor) {
            const auto cell = editor->property(TCellDelegate::kEditedCell).value<QPersistentModelIndex>();
            if (cell.isValid())
                QTimer::singleShot(0, this, [this, r = cell.row(), c = cell.column()] { gListEditCellDone(r, c); });
        });
    // This hook lets Tab from the grid's last cell grow the list.
    gList->OnAddRow = [this] { AddRow(); };

    auto *middle = new QHBoxLayout;
    body->addLayout(middle);
    auto *rowButtons = new QVBoxLayout;
    btnAdd = new QPushButton(QStringLiteral("Dodaj [INS]"), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnDel = new QPushButton(QStringLiteral("Usuń [CTRL+DEL]"), this);
    btnDel->setObjectName(QStringLiteral("btnDel"));
    // Without auto-default, pressing Enter in a cell editor does not click these buttons.
    for (QPushButton *b : {btnAdd, btnDel}) {
        b->setAutoDefault(false);
        b->setFixedWidth(120);
        rowButtons->addWidget(b);
    }
    rowButtons->addStretch(1);
    middle->addLayout(rowButtons);
    connect(btnAdd, &QPushButton::clicked, this, &TfInvoice::AddRow);
    connect(btnDel, &QPushButton::clicked, this, &TfInvoice::DeleteSelectedRows);

    auto *payment = new QGroupBox(QStringLiteral(" Wpłata "), this);
    auto *pf = new QFormLayout(payment);
    mPrice1 = new TCalcEdit(payment);
    mPrice1->setObjectName(QStringLiteral("mPrice1"));
    mPrice2 = new TCalcEdit(payment);
    mPrice2->setObjectName(QStringLiteral("mPrice2"));
    // Both payment fields recompute the change on every text change. Their starting "0" matters,
    // because Recalculate copies the total into cash only while the card field reads exactly "0".
    for (QLineEdit *e : {mPrice1, mPrice2}) {
        e->setText(QStringLiteral("0"));
        e->setAlignment(Qt::AlignRight);
        connect(e, &QLineEdit::textChanged, this, &TfInvoice::mPrice1Change);
    }
    pf->addRow(QStringLiteral("&Gotówka [F2]:"), mPrice1);
    pf->addRow(QStringLiteral("&Karta [F3]:"), mPrice2);
    middle->addWidget(payment);

    auto *summary = new QGroupBox(QStringLiteral(" Podsumowanie "), this);
    auto *sf = new QFormLayout(summary);
    eSuma = new QLabel(QStringLiteral("0.00"), summary);
    eSuma->setObjectName(QStringLiteral("eSuma"));
    QFont big = font();
    big.setBold(true);
    big.setPointSize(12);
    eSuma->setFont(big);
    eReszta = new QLabel(QStringLiteral("0.00"), summary);
    eReszta->setObjectName(QStringLiteral("eReszta"));
    eReszta->setFont(big);
    eReszta->setStyleSheet(QStringLiteral("color: blue"));
    sf->addRow(QStringLiteral("Łącznie:"), eSuma);
    sf->addRow(QStringLiteral("Reszta:"), eReszta);
    middle->addWidget(summary);

    auto *lower = new QHBoxLayout;
    body->addLayout(lower);
    gbInvoice = new QGroupBox(QStringLiteral("  Faktura "), this);
    gbInvoice->setObjectName(QStringLiteral("gbInvoice"));
    auto *inf = new QGridLayout(gbInvoice);
    mDocNumber = new QLineEdit(gbInvoice);
    mDocNumber->setObjectName(QStringLiteral("mDocNumber"));
    mPaymentForm = new QComboBox(gbInvoice);
    mPaymentForm->setObjectName(QStringLiteral("mPaymentForm"));
    mPaymentForm->setEditable(true);
    mPaymentForm->addItems({QStringLiteral("Gotówka"), QStringLiteral("Przelew")});
    mPaymentDate = new QComboBox(gbInvoice);
    mPaymentDate->setObjectName(QStringLiteral("mPaymentDate"));
    mPaymentDate->setEditable(true);
    mPaymentDate->addItems({QStringLiteral("Zapłacono"), QStringLiteral("7 dni"), QStringLiteral("31 dni")});
    mBuyer = new QPlainTextEdit(gbInvoice);
    mBuyer->setObjectName(QStringLiteral("mBuyer"));
    mBuyer->setFixedHeight(48);
    mNIP = new QLineEdit(gbInvoice);
    mNIP->setObjectName(QStringLiteral("mNIP"));
    inf->addWidget(new QLabel(QStringLiteral("Numer faktury:")), 0, 0);
    inf->addWidget(mDocNumber, 0, 1);
    inf->addWidget(new QLabel(QStringLiteral("Forma płatności:")), 1, 0);
    inf->addWidget(mPaymentForm, 1, 1);
    inf->addWidget(new QLabel(QStringLiteral("Termin płatności:")), 2, 0);
    inf->addWidget(mPaymentDate, 2, 1);
    inf->addWidget(new QLabel(QStringLiteral("Odbiorca:")), 0, 2);
    inf->addWidget(mBuyer, 0, 3, 2, 1);
    inf->addWidget(new QLabel(QStringLiteral("NIP:")), 2, 2);
    inf->addWidget(mNIP, 2, 3);
    lower->addWidget(gbInvoice, 2);
    gbComments = new QGroupBox(QStringLiteral(" Komentarz "), this);
    gbComments->setObjectName(QStringLiteral("gbComments"));
    auto *cl = new QVBoxLayout(gbComments);
    mComments = new QPlainTextEdit(gbComments);
    mComments->setObjectName(QStringLiteral("mComments"));
    cl->addWidget(mComments);
    lower->addWidget(gbComments, 1);
    // The invoice fields keep their natural height; the item grid takes the rest.
    for (QGroupBox *g : {gbInvoice, gbComments})
        g->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    mComments->setFixedHeight(84);
    for (QComboBox *c : {mPaymentForm, mPaymentDate})
        c->setMinimumWidth(130);
    // The invoice fields and the comment group are shown only for an invoice.
    gbInvoice->setVisible(invoice);
    gbComments->setVisible(invoice);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 8, 8, 0);
    bottom->addWidget(new QLabel(QStringLiteral("Ilość:"), this));
    mCount = new QSpinBox(this);
    mCount->setObjectName(QStringLiteral("mCount"));
    // From 1 to 9999 copies are printed in one run.
    mCount->setRange(1, 9999);
    mCount->setValue(1);
    bottom->addWidget(mCount);
    bottom->addSpacing(12);
    pkPrinter = new TPrinterPicker(fHome, false, lPrinter, this);
    bottom->addWidget(pkPrinter);
    bottom->addStretch(1);
    btnPrint = new QPushButton(invoice ? QStringLiteral("Drukuj fakturę [F10]") : QStringLiteral("Drukuj paragon [F10]"),
                               this);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnClose = new QPushButton(QStringLiteral("Zamknij"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton *b : {btnPrint, btnClose}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(120);
        bottom->addWidget(b);
    }
    layout->addLayout(bottom);
    connect(btnPrint, &QPushButton::clicked, this, &TfInvoice::btnPrintClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // A receipt has no invoice group, so the dialog is shortened by that group's height.
    if (!invoice)
        resize(width(), height() - gbInvoice->sizeHint().height());

    // The window's keys come before its controls'.
    auto key = [this](const QKeySequence &k, std::function<void()> f) {
        auto *s = new QShortcut(k, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, std::move(f));
    };
    key(QKeySequence(Qt::Key_Insert), [this] { AddRow(); });
    key(QKeySequence(Qt::Key_F2), [this] { mPrice1->setFocus(); mPrice1->selectAll(); });
    key(QKeySequence(Qt::Key_F3), [this] { mPrice2->setFocus(); mPrice2->selectAll(); });
    key(QKeySequence(Qt::Key_F10), [this] { btnPrintClick(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Delete), [this] { DeleteSelectedRows(); });

    // The dialog starts with one empty row, so the grid is never empty.
    AddRow();
}

TfInvoice::~TfInvoice()
{
    // QDialog's destructor hides the window, which ends an open cell edit; the
    // delegates' closeEditor and the grid's callback must not reach this
    // object's members by then.
    for (QAbstractItemDelegate *d : gList->findChildren<QAbstractItemDelegate *>())
        disconnect(d, nullptr, this, nullptr);
    gList->OnAddRow = nullptr;
}

// A missing item reads as an empty string, which later parses as zero.
QString TfInvoice::Cell(int lRow, int lColumn) const
{
    const QTableWidgetItem *i = gList->item(lRow, lColumn);
    return i ? i->text() : QString();
}

// Items are created on demand, and text is set only when it differs, so unchanged cells are not
// rewritten.
void TfInvoice::SetCell(int lRow, int lColumn, const QString &lText)
{
    QTableWidgetItem *i = gList->item(lRow, lColumn);
    if (!i) {
        i = new QTableWidgetItem;
        gList->setItem(lRow, lColumn, i);
    }
    if (i->text() != lText)
        i->setText(lText);
}

// The row number and value columns are read-only; those two are always computed. Money is
// right-aligned and quantity and VAT are centred. Row numbers count from 1.
void TfInvoice::AddRow()
{
    const int r = gList->rowCount();
    gList->insertRow(r);
    for (int c = 0; c < ColumnCount; ++c) {
        auto *i = new QTableWidgetItem;
        if (c == ColLP || c == ColValue)
            i->setFlags(i->flags() & ~Qt::ItemIsEditable);
        if (c == ColPrice || c == ColValue)
            i->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        else if (c == ColQuantity || c == ColVAT)
            i->setTextAlignment(Qt::AlignCenter);
        gList->setItem(r, c, i);
    }
    SetCell(r, ColLP, QString::number(r + 1));
}

// The grid gets focus first so that the editor opens in the focused view; nothing is edited when
// the cell has no item.
void TfInvoice::EditCell(int lRow, int lColumn)
{
    gList->setFocus();
    gList->setCurrentCell(lRow, lColumn);
    if (QTableWidgetItem *i = gList->item(lRow, lColumn))
        gList->editItem(i);
}

// At least one row always stays. Rows are removed from the highest index down so that lower
// indices stay valid: a selection of 1 and 3 removes 3 and then 1. The count is checked again
// before each removal, so selecting every row leaves one behind. Recalculation then renumbers what
// is left.
void TfInvoice::DeleteSelectedRows()
{
    if (gList->rowCount() <= 1)
        return;
    QList<int> rows;
    for (const QModelIndex &i : gList->selectionModel()->selectedRows())
        rows << i.row();
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int r : rows)
        if (gList->rowCount() > 1)
            gList->removeRow(r);
    Recalculate(-1, -1, true);
}

// A finished cell edit recalculates and lets the cash field follow the new total.
void TfInvoice::gListEditCellDone(int lRow, int lColumn) { Recalculate(lRow, lColumn, true); }

// Lock makes calls made while it is set return at once; ClearWindow sets it while it rebuilds the
// grid. Each row is renumbered, an empty quantity becomes 1, an empty VAT becomes "23", and the
// price is rewritten with 2. The value is the price times the quantity, so price 10 and quantity
// 2.5 give 25.
void TfInvoice::Recalculate(int lRow, int lColumn, bool lCashFollows)
{
    if (Lock)
        return;
    Lock = true;
    double sum = 0;
    const int last = gList->rowCount() - 1;
    for (int r = 0; r <= last; ++r) {
        SetCell(r, ColLP, QString::number(r + 1));
        const double price = CorrectS2D(Cell(r, ColPrice), 0);
        double quantity;
        if (Cell(r, ColQuantity).trimmed().isEmpty()) {
            quantity = 1;
            SetCell(r, ColQuantity, QStringLiteral("1"));
        } else {
            quantity = CorrectS2D(Cell(r, ColQuantity), 3);
        }
        SetCell(r, ColPrice, CorrectD2S(price, 2));
        const double value = CorrectD2D(price * quantity, 2);
        SetCell(r, ColValue, CorrectD2S(value, 2));
        if (Cell(r, ColVAT).trimmed().isEmpty())
            SetCell(r, ColVAT, QStringLiteral("23"));
        sum += value;
    }
    eSuma->setText(CorrectD2S(sum, 2));
    // Finishing the quantity of the last row adds a new row and opens its name. The edit is
    // deferred so that the grid's own move after the edit comes first; last >= 0 guards an empty
    // grid.
    if (lColumn == ColQuantity && lRow == last && last >= 0) {
        AddRow();
        const int r = gList->rowCount() - 1;
        QTimer::singleShot(0, this, [this, r] { EditCell(r, ColName); });
    }
    // Cash follows the total only while card reads "0": a total of 25 sets cash to 25.
    // btnPrintClick passes false so that typed cash is kept.
    if (lCashFollows && mPrice2->text() == QLatin1String("0"))
        mPrice1->setText(CorrectD2S(sum, 2));
    // The lock is released before the change is recomputed against the new total.
    Lock = false;
    mPrice1Change();
}

// Change is cash plus card minus the total: a total of 25 with 30 in cash gives 5. Anything up to
// 0.00001 shows "---" because no change is due.
void TfInvoice::mPrice1Change()
{
    const double change =
        CorrectS2D(mPrice1->text(), 2) + CorrectS2D(mPrice2->text(), 2) - CorrectS2D(eSuma->text(), 2);
    eReszta->setText(change <= 0.00001 ? QStringLiteral("---") : CorrectD2S(change, 2));
}

// Setting the payment fields fires mPrice1Change against the old total; the summary labels are
// written after that, so both end at "0.00". The lock keeps Recalculate out while the grid is
// rebuilt.
void TfInvoice::ClearWindow()
{
    Lock = true;
    gList->setRowCount(0);
    AddRow();
    mPrice2->setText(QStringLiteral("0"));
    mPrice1->setText(QStringLiteral("0"));
    eSuma->setText(QStringLiteral("0.00"));
    eReszta->setText(QStringLiteral("0.00"));
    mComments->clear();
    mDocNumber->clear();
    mBuyer->clear();
    mNIP->clear();
    Lock = false;
    EditCell(0, ColName);
}

// fBusy stops a second print while a core job runs, since the F10 shortcut is not disabled with
// the button. The grid and the printer picker are frozen as well.
void TfInvoice::setBusy(bool on)
{
    fBusy = on;
    for (QWidget *w : std::initializer_list<QWidget *>{btnPrint, btnAdd, btnDel, gList, pkPrinter})
        w->setEnabled(!on);
    if (on)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TfInvoice::ShowError(const QString &lText) { ShowMessageError(this, lText); }

// Money is parsed with 2 and quantity with 3. When a row fails, its 1-based number is reported,
// the first bad cell is opened in the order name, price, quantity, VAT, and false is returned;
// rows before it may already be in lItems.
bool TfInvoice::CollectItems(QList<TItem> &lItems)
{
    for (int r = 0; r < gList->rowCount(); ++r) {
        TItem i;
        i.name = Cell(r, ColName).trimmed();
        i.quantity = CorrectS2D(Cell(r, ColQuantity), 3);
        i.price = CorrectS2D(Cell(r, ColPrice), 2);
        i.value = CorrectS2D(Cell(r, ColValue), 2);
        i.rate = Cell(r, ColVAT).trimmed();
        // A row never filled in (no name, no price) is not an item.
        if (i.name.isEmpty() && i.price == 0)
            continue;
        // A row begun but wrong would print a document whose lines do not add up to its total.
        if (i.name.isEmpty() || i.rate.isEmpty() || i.quantity <= 0 || i.price <= 0 || i.value <= 0) {
            ShowError(QStringLiteral("Pozycja ") + QString::number(r + 1) +
                      QStringLiteral(": podaj nazwę, stawkę VAT, dodatnią cenę i dodatnią ilość."));
            EditCell(r, i.name.isEmpty() ? ColName : i.price <= 0 ? ColPrice : i.quantity <= 0 ? ColQuantity : ColVAT);
            return false;
        }
        lItems << i;
    }
    return true;
}

// When the picker has no printer, the home service's main printer is used.
TPrinterService &TfInvoice::Printer() const
{
    TPrinterService *p = pkPrinter->Printer();
    return p ? *p : fHome.Main();
}

void TfInvoice::btnPrintClick()
{
    if (fBusy)
        return;
    // A cell whose edit is still open counts; the amounts stay as typed.
    if (QWidget *editor = gList->focusWidget(); editor && editor != gList && gList->isAncestorOf(editor))
        gList->setFocus();
    // Recalculating here puts an edited cell into the total. Passing false keeps the payment
    // fields as typed. A total of zero or less stops at once, and printFinished still tells the
    // caller the attempt is over.
    Recalculate(-1, -1, false);
    const double total = CorrectS2D(eSuma->text(), 2);
    if (total <= 0) {
        ShowError(QStringLiteral("Wartość dokumentu musi być dodatnia!"));
        gList->setFocus();
        Q_EMIT printFinished();
        return;
    }
    // The window is busy until Checked. The device is chosen now and captured as a pointer, and
    // the window travels as a QPointer, which reads null once the dialog is destroyed.
    setBusy(true);
    QPointer<TfInvoice> self(this);
    TPrinterService *dev = &Printer();
    OnCore(fHome, [self, dev] {
        TDeviceState s;
        s.printer = dev;
        {
            // Under the device lock the job connects, then reads whether the device allows several
            // payment forms and whether a transaction is open (ID above 0); a failed connect
            // leaves both flags false.
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            s.connected = dev->ConnectToPrinter();
            if (s.connected) {
                s.multiplePayments = dev->fPrinter.CheckOptions(QStringLiteral("multiplepayments"));
                s.documentOpen = dev->fPrinter.TransactionID() > 0;
            }
        }
        PostToWindow<TfInvoice>(self, [s](TfInvoice &w) { w.Checked(s); });
    });
}

// The second stage runs on the window. When connecting failed, it only ends the attempt. Each
// refusal shows its message and emits printFinished.
void TfInvoice::Checked(const TDeviceState &lState)
{
    setBusy(false);
    auto refuse = [this](const QString &lText) {
        ShowError(lText);
        Q_EMIT printFinished();
    };
    if (!lState.connected) {
        Q_EMIT printFinished(); // the log holds the reason
        return;
    }
    TDocument d;
    d.total = CorrectS2D(eSuma->text(), 2);
    d.cash = CorrectS2D(mPrice1->text(), 2);
    d.card = CorrectS2D(mPrice2->text(), 2);
    // Cash and card together need a device that allows several payment forms. A total above cash
    // plus card is refused: 25 against 20 cash and 4.99 card fails. The 0.00001 tolerance absorbs
    // floating-point error.
    if (d.cash > 0 && d.card > 0 && !lState.multiplePayments)
        return refuse(QStringLiteral("Twoja drukarka pozwala na płatność albo gotówką, albo kartą. Nie można łączyć tych "
                                     "form płatności."));
    if (d.cash < 0 || d.card < 0 || d.total > d.cash + d.card + 0.00001)
        return refuse(QStringLiteral("Wpłacona kasa nie może być mniejsza od wartości dokumentu."));
    if (lState.documentOpen)
        return refuse(QStringLiteral("Trwa wydruk. Spróbuj za chwilę."));
    d.invoice = fType == 2;
    // Every invoice field must be non-empty and the NIP must pass the check. The comment is sent
    // only if it holds more than whitespace, but it is sent untrimmed.
    if (d.invoice) {
        d.number = mDocNumber->text();
        d.form = mPaymentForm->currentText();
        d.due = mPaymentDate->currentText();
        d.buyer = mBuyer->toPlainText();
        d.nip = mNIP->text();
        if (d.number.isEmpty())
            return refuse(QStringLiteral("Numer dokumentu nie może być pusty."));
        if (d.form.isEmpty())
            return refuse(QStringLiteral("Forma płatności nie może być pusta."));
        if (d.due.isEmpty())
            return refuse(QStringLiteral("Termin płatności nie może być pusty."));
        if (d.buyer.isEmpty())
            return refuse(QStringLiteral("Dane nabywcy nie mogą być puste."));
        if (d.nip.isEmpty())
            return refuse(QStringLiteral("Numer NIP nie może być pusty."));
        if (WrongPolishNIP(d.nip))
            return refuse(QStringLiteral("Numer NIP jest nieprawidłowy."));
        if (!mComments->toPlainText().trimmed().isEmpty())
            d.comment = mComments->toPlainText();
    }
    if (!CollectItems(d.items)) {
        Q_EMIT printFinished();
        return;
    }
    d.copies = mCount->value();

    setBusy(true);
    QPointer<TfInvoice> self(this);
    TPrinterService *dev = lState.printer;
    // The copy pause is read here so that the core job never touches the window's members.
    const int pause = CopyPause;
    OnCore(fHome, [self, dev, d, pause] {
        QString error;
        bool plain = false;
        // Copies stop at the first error; the pause is in milliseconds and falls only between
        // copies. Each copy takes the device lock for itself, so the lock is free between copies.
        for (int copy = 1; copy <= d.copies && error.isEmpty(); ++copy) {
            if (copy > 1)
                QThread::msleep(pause);
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            dev->RestartCountdown();
            TKelPrinter &p = dev->fPrinter;
            if (!p.Connected())
                dev->ConnectToPrinter();
            // Another source may have opened a document since the checks.
            if (p.TransactionID() > 0) {
                error = QStringLiteral("Trwa wydruk. Spróbuj za chwilę.");
                break;
            }
            // An invoice starts with its header data, a receipt with an empty start. A failed
            // invoice start sets plain, so Printed shows that error in its own box.
            const bool started = d.invoice ? p.TransactionStartInvoice(d.number, d.nip, d.buyer, d.due, d.form,
                                                                       QString(), QString())
                                           : p.TransactionStart(QString());
            if (!started) {
                error = p.LastErrorStr();
                plain = d.invoice;
                break;
            }
            bool ok = true;
            for (const TItem &i : d.items) {
                ok = p.TransactionLine(i.name, i.quantity, i.price, i.value, i.rate, -1);
                if (!ok)
                    break;
            }
            if (ok && !d.comment.isEmpty())
                ok = p.InvoiceComments(d.comment);
            if (ok)
                ok = p.TransactionEnd(d.total, d.cash, d.card, 0, QString(), true, QString(), QStringLiteral("Rabat"),
                                      0, {});
            // Cancelling could replace the facade's last error, so the text is kept first and
            // restored afterwards, after the error for the window has already been built.
            if (!ok) {
                error = p.LastErrorStr() + QStringLiteral("\r\nDokument anulowany!");
                // Nothing of the failed document stays open in the facade or the device.
                const QString kept = p.LastErrorStr();
                p.TransactionCancel();
                p.setLastErrorStr(kept);
            }
        }
        {
            // After all copies, one more countdown restart runs under the lock, and the error text
            // and the plain flag go back to Printed.
            std::lock_guard<TPrinterService::TDeviceLock> device(dev->DeviceLock());
            dev->RestartCountdown();
        }
        PostToWindow<TfInvoice>(self, [error, plain](TfInvoice &w) { w.Printed(error, plain); });
    });
}

// A plain error appears in a box with no icon and with its "\r\n" turned into "\n"; other errors
// use ShowError.
void TfInvoice::Printed(const QString &lError, bool lPlain)
{
    setBusy(false);
    QPointer<TfInvoice> self(this);
    if (!lError.isEmpty()) {
        if (lPlain) {
            // The box is held by a QPointer because exec runs an event loop, during which the
            // dialog and its child box may be destroyed.
            QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, windowTitle(),
                                                        QString(lError).replace(QLatin1String("\r\n"), QLatin1String("\n")),
                                                        QMessageBox::Ok, this);
            box->exec();
            delete box;
        } else {
            ShowError(lError);
        }
    }
    // The dialog is checked again after the message, since it may have closed during it. The
    // window is then cleared even after an error, and the attempt ends.
    if (!self)
        return;
    ClearWindow();
    Q_EMIT printFinished();
}

} // namespace vkp
