/*
 * Builds the program's two message windows and the free functions that show them. TfMessageBox
 * places an icon, a bold heading and a scrolling rich-text body above four buttons. SetText fills
 * the window and fits its height, SetIcons chooses which buttons are visible, and every button
 * goes through Press, which stores the result in fTag and ends exec. Closing the window by any
 * other route is ignored, and Escape and Enter click a visible button. MyMessageBox creates, runs
 * and deletes one box and then gives the focus back; TfKomunikat renders a file or network page
 * after the event loop regains control, and PokazKomunikat sizes and shows it.
 */
#include "ui/messagebox.h"

#include "foundation/utils/kelfmutils.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStringDecoder>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace vkp {

namespace {
// The window width never changes; FitHeight also uses it to work out the body's wrapping width.
constexpr int kBoxWidth = 566;
// The smallest window height; FitHeight never shrinks the window below it.
constexpr int kBoxHeight = 146;
// Above this the body scrolls instead of the window growing further.
constexpr int kBoxMaxBodyHeight = 420;
} // namespace

// --- TfMessageBox ---------------------------------------------------------------------------

TfMessageBox::TfMessageBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fMessageBox"));
    setWindowTitle(QStringLiteral("Uwaga!"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    auto *picture = new QLabel(this);
    picture->setFixedSize(48, 48);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    lCaption = new QLabel(this);
    lCaption->setObjectName(QStringLiteral("lCaption"));
    lCaption->setFont(QFont(QStringLiteral("Tahoma"), 12, QFont::Bold));
    lCaption->setTextFormat(Qt::PlainText);
    lCaption->setWordWrap(true);

    // Created without a parent because the scroll area takes it over as its widget below.
    lOpis = new QLabel;
    lOpis->setObjectName(QStringLiteral("lOpis"));
    lOpis->setFont(QFont(QStringLiteral("Tahoma"), 10));
    lOpis->setTextFormat(Qt::RichText);
    lOpis->setWordWrap(true);
    lOpis->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lOpis->setOpenExternalLinks(true);
    lOpis->setTextInteractionFlags(Qt::TextBrowserInteraction);
    lOpis->setFocusPolicy(Qt::NoFocus);

    fBodyArea = new QScrollArea(this);
    fBodyArea->setFrameShape(QFrame::NoFrame);
    fBodyArea->setWidgetResizable(true);
    fBodyArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fBodyArea->setWidget(lOpis);
    fBodyArea->setFocusPolicy(Qt::NoFocus);

    // Each button's click calls Press with its result code, so every button closes the window the
    // same way.
    auto makeButton = [this](const char *name, const QString &caption, int result) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        // Enter is the window's key (Yes, else OK), never the focused button's.
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setMinimumWidth(100);
        connect(b, &QPushButton::clicked, this, [this, result] { Press(result); });
        return b;
    };
    btnOK = makeButton("btnOK", QStringLiteral("&OK [ENTER]"), mrOK);
    btnYes = makeButton("btnYes", QStringLiteral("&Tak [ENTER]"), mrYes);
    btnNo = makeButton("btnNo", QStringLiteral("&Nie [ESC]"), mrNo);
    btnCancel = makeButton("btnCancel", QStringLiteral("&Anuluj [ESC]"), mrCancel);

    auto *text = new QVBoxLayout;
    text->setSpacing(6);
    text->addWidget(lCaption);
    text->addWidget(fBodyArea, 1);
    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    // From the right edge leftwards: Cancel, No, Yes, OK; the first ends 20
    // pixels inside the window, each next one 10 pixels further left.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnYes);
    buttons->addWidget(btnNo);
    buttons->addWidget(btnCancel);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(12, 10, 20, 10);
    root->addLayout(top, 1);
    root->addLayout(buttons);

    // Until a caller chooses a style, only OK is shown; the width is fixed, so only the height
    // adapts to the text.
    SetIcons(0);
    setFixedWidth(kBoxWidth);
    resize(kBoxWidth, kBoxHeight);
}

// Without HTML only "<" and ">" are escaped before NL2BR; the two trailing breaks leave space
// under the text. The title "Uwaga" is shown as "Uwaga!"; any other title is used as given.
void TfMessageBox::SetText(const QString &A, const QString &B, const QString &C, bool HTML)
{
    QString body = A;
    if (!HTML)
        body.replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;"));
    fBody = NL2BR(body) + QStringLiteral("<BR><BR>");
    lOpis->setText(fBody);
    lCaption->setText(C);
    lCaption->setVisible(!C.isEmpty());
    setWindowTitle(B == QLatin1String("Uwaga") ? QStringLiteral("Uwaga!") : B);
    FitHeight();
}

void TfMessageBox::SetIcons(int Ikony)
{
    bool ok = false, yes = false, no = false, cancel = false;
    // Value 3 is tested before bit 1, so 3 gives Yes/No/Cancel and not OK/Cancel. 5 contains bit
    // 1, so it gives OK/Cancel; 4 gives Yes/No; 0, 16 and 64 show OK alone.
    if ((Ikony & 3) == 3)
        yes = no = cancel = true;
    else if (Ikony & 1)
        ok = cancel = true;
    else if (Ikony & 4)
        yes = no = true;
    else
        ok = true;
    btnOK->setVisible(ok);
    btnYes->setVisible(yes);
    btnNo->setVisible(no);
    btnCancel->setVisible(cancel);
}

QString TfMessageBox::BodyPlainText() const
{
    QString s = fBody;
    // Only br tags, in any case and with an optional slash, become CRLF, so the two breaks SetText
    // appends end the copy with two CRLFs; other tags stay as they are.
    static const QRegularExpression br(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    s.replace(br, QStringLiteral("\r\n"));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"), Qt::CaseInsensitive);
    s.replace(QLatin1String("&gt;"), QLatin1String(">"), Qt::CaseInsensitive);
    return s;
}

void TfMessageBox::FitHeight()
{
    // 566 minus the margins 12 and 20, the 48-pixel picture and the 12-pixel spacing gives a
    // wrapping width of 474.
    const int bodyWidth = kBoxWidth - 12 - 20 - 48 - 12;
    // The body is capped at 420 pixels, so longer text scrolls inside the area instead of the
    // window growing.
    const int bodyHeight = std::min(lOpis->heightForWidth(bodyWidth), kBoxMaxBodyHeight);
    fBodyArea->setMinimumHeight(std::max(bodyHeight, 20));
    // The window gets the layout's minimum height, but never less than 146.
    const int needed = layout() ? layout()->minimumSize().height() : kBoxHeight;
    resize(kBoxWidth, std::max(kBoxHeight, needed));
}

void TfMessageBox::Press(int lResult)
{
    // This is set before done so that closeEvent lets the closing through.
    fButtonClicked = true;
    fTag = lResult;
    done(lResult);
}

void TfMessageBox::reject()
{
    // Only the buttons close the window (Escape presses one, keyPressEvent).
}

// Ctrl+C copies the body as plain text and beeps, without closing the window.
void TfMessageBox::keyPressEvent(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(BodyPlainText());
        QApplication::beep();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Escape:
        // The first visible button in the order Cancel, No, Yes, OK is pressed: a Yes/No box
        // answers 7, and an OK-only box answers 1.
        for (QPushButton *b : {btnCancel, btnNo, btnYes, btnOK})
            if (!b->isHidden()) {
                b->click();
                return;
            }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Only the keypad modifier is accepted; Shift+Enter or Ctrl+Enter goes on to QDialog's
        // handling.
        if (e->modifiers() & ~(Qt::KeypadModifier))
            break;
        if (!btnYes->isHidden())
            btnYes->click();
        else if (!btnOK->isHidden())
            btnOK->click();
        return;
    default:
        break;
    }
    QDialog::keyPressEvent(e);
}

void TfMessageBox::closeEvent(QCloseEvent *e)
{
    // The title-bar close and other close requests are refused until a button has been pressed.
    if (!fButtonClicked) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TfMessageBox::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // This is cleared on each showing, so a box that is shown again needs a new button press
    // before it can close.
    fButtonClicked = false;
    // Focus is set after the show has finished: OK if visible, otherwise Yes. A Yes/No/Cancel box
    // therefore starts on Yes.
    QTimer::singleShot(1, this, [this] {
        lOpis->update();
        if (!btnOK->isHidden())
            btnOK->setFocus();
        else if (!btnYes->isHidden())
            btnYes->setFocus();
    });
}

int MyMessageBox(QWidget *lParent, const QString &Opis, const QString &Tytul, int Ikony, const QString &TytulOpis,
                 bool HTML)
{
    // The previous focus widget and the box are held through QPointer, so either one being
    // destroyed during exec leaves a null pointer; a box that is already gone answers 0.
    QPointer<QWidget> focus = QApplication::focusWidget();
    const QString heading = TytulOpis.isEmpty() ? Tytul : TytulOpis;
    QPointer<TfMessageBox> box = new TfMessageBox(lParent);
    box->SetText(Opis, Tytul, heading, HTML);
    box->SetIcons(Ikony);
    box->exec();
    int result = 0;
    if (box) {
        result = box->Tag();
        delete box;
    }
    if (focus)
        focus->setFocus();
    return result;
}

int MyShowMessage(QWidget *lParent, const QString &Body, const QString &Title, int Icon)
{
    // With style 0 the box shows OK only (64), and the body is treated as HTML.
    return MyMessageBox(lParent, Body, Title.isEmpty() ? QStringLiteral("Uwaga!") : Title, Icon == 0 ? 64 : Icon,
                        QString(), true);
}

int ShowMessageError(QWidget *lParent, const QString &Body, const QString &Title)
{
    return MyShowMessage(lParent, Body, Title, 16);
}

int ShowMessageInfo(QWidget *lParent, const QString &Body, const QString &Title)
{
    return MyShowMessage(lParent, Body, Title, 64);
}

// There is no parent window, and the text is escaped rather than read as HTML.
void ShowStartupFailure(const QString &lText) { MyMessageBox(nullptr, lText, QStringLiteral("Uwaga!"), 16, QString(), false); }

// --- TfKomunikat ------------------------------------------------------------------------------

TfKomunikat::TfKomunikat(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fKomunikat"));
    setWindowTitle(QStringLiteral("Komunikat"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    Podglad = new QTextBrowser(this);
    Podglad->setObjectName(QStringLiteral("Podglad"));
    Podglad->setOpenExternalLinks(true);
    btnCancel = new QPushButton(QStringLiteral("&Anuluj"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Cancel records 1 and then closes; fTag otherwise stays 0.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        fTag = 1;
        close();
    });
    auto *bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addWidget(btnCancel);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 6);
    root->addWidget(Podglad, 1);
    bar->setContentsMargins(6, 0, 6, 0);
    root->addLayout(bar);
    // This fixed size stays unless PokazKomunikat makes the window resizable or gives it other
    // dimensions.
    setFixedSize(443, 363);
}

void TfKomunikat::Navigate(const QString &lAddress)
{
    // With AssumeLocalFile, a bare path is read as a local file rather than as a web address.
    QUrl url = QUrl::fromUserInput(lAddress, QString(), QUrl::AssumeLocalFile);
    // Loaded from the event loop, so that a page closing itself finds its window shown.
    QTimer::singleShot(0, this, [this, url] { Load(url); });
}

void TfKomunikat::Load(const QUrl &lUrl)
{
    // A file that cannot be opened is still shown, as an empty page, and loaded is still emitted.
    if (lUrl.isLocalFile() || lUrl.scheme().isEmpty()) {
        QFile f(lUrl.isLocalFile() ? lUrl.toLocalFile() : lUrl.toString());
        QByteArray source;
        if (f.open(QIODevice::ReadOnly))
            source = f.readAll();
        Show(lUrl, source);
        return;
    }
    // The network manager is created on the first remote load and reused by later ones.
    if (!fNet)
        fNet = new QNetworkAccessManager(this);
    QNetworkRequest request(lUrl);
    // Redirects are followed unless they lead to a less secure scheme; a transfer that stalls for
    // 30 seconds ends the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    QNetworkReply *reply = fNet->get(request);
    // A failed reply still reaches Show with whatever body it returned, possibly empty.
    connect(reply, &QNetworkReply::finished, this, [this, reply, lUrl] {
        reply->deleteLater();
        Show(lUrl, reply->readAll());
    });
}

void TfKomunikat::Show(const QUrl &lUrl, const QByteArray &lSource)
{
    // The encoding comes from the page's BOM or meta declaration, falling back to UTF-8.
    QStringDecoder decoder(QStringConverter::encodingForHtml(lSource).value_or(QStringConverter::Utf8));
    const QString html = decoder.decode(lSource);
    // The base URL makes relative links and images resolve against the page's own address.
    Podglad->document()->setBaseUrl(lUrl);
    Podglad->setHtml(html);
    const QString title = Podglad->documentTitle();
    if (!title.isEmpty())
        setWindowTitle(title);
    Q_EMIT loaded();
    // loaded is emitted first, so listeners see the page before the window closes.
    if (html.toLower().contains(QLatin1String("#closewindow#")))
        close();
}

void PokazKomunikat(QWidget *lParent, const QStringList &L)
{
    auto *w = new TfKomunikat(lParent);
    // A missing or non-numeric field gives 0, which keeps the default. For example,
    // {"p.html","600","","true"} makes the window resizable and resizes it to 600 by 363.
    int width = L.value(1).trimmed().toInt();
    int height = L.value(2).trimmed().toInt();
    if (L.value(3).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        w->setMinimumSize(200, 150);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (width > 0 || height > 0) {
        const QSize s(width > 0 ? width : w->width(), height > 0 ? height : w->height());
        // A window that is not resizable keeps a fixed size, now with the new dimensions.
        if (w->maximumWidth() != QWIDGETSIZE_MAX)
            w->setFixedSize(s);
        else
            w->resize(s);
    }
    w->Modal = L.value(4).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    w->Navigate(L.value(0));
    if (w->Modal) {
        // Deleting through a QPointer does nothing if the window was already destroyed during
        // exec.
        QPointer<TfKomunikat> guard = w;
        w->exec();
        delete guard;
        return;
    }
    // A non-modal window frees itself when it is closed.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
}

} // namespace vkp
