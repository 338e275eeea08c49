#pragma once
// The program's message windows.
//
// TfMessageBox: every operator message and question. A bold heading, a body of
// simple HTML, a title and one of four button sets chosen by the Windows
// message-box style bits (`Ikony`). Its result is the pressed button: 1 OK,
// 2 Cancel, 6 Yes, 7 No. It closes only through a button (Escape and Enter
// press one).
//
// TfKomunikat: a web page shown as a message. A page may close its own window
// by containing "#closewindow#" (any case).
//
// All of this runs on the window thread only.
#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QTextBrowser;
class QNetworkAccessManager;
class QScrollArea;
class QUrl;

namespace vkp {

class TfMessageBox : public QDialog {
    Q_OBJECT
public:
    enum TResult { mrOK = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

    explicit TfMessageBox(QWidget *parent = nullptr);

    // Body, title and heading. Without HTML the body's "<" and ">" are shown
    // as they are; its line breaks become "<br />" either way.
    void SetText(const QString &A, const QString &B, const QString &C, bool HTML);
    // The button set of a message-box style.
    void SetIcons(int Ikony);

    int Tag() const { return fTag; }
    bool ButtonClicked() const { return fButtonClicked; }
    // The body as HTML, and as the plain text that Ctrl+C copies.
    QString BodyHTML() const { return fBody; }
    QString BodyPlainText() const;

    QLabel *lCaption = nullptr;
    QLabel *lOpis = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnYes = nullptr;
    QPushButton *btnNo = nullptr;
    QPushButton *btnCancel = nullptr;

public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void Press(int lResult);
    void FitHeight();

    QScrollArea *fBodyArea = nullptr;
    QString fBody;
    int fTag = 0;
    bool fButtonClicked = false;
};

class TfKomunikat : public QDialog {
    Q_OBJECT
public:
    explicit TfKomunikat(QWidget *parent = nullptr);

    // Loads a page: an http(s) address, a file:// address or a file path. The
    // page is loaded after the call returns (inside the window's showing).
    void Navigate(const QString &lAddress);

    bool Modal = false;
    QTextBrowser *Podglad = nullptr;
    QPushButton *btnCancel = nullptr;
    int Tag() const { return fTag; }

Q_SIGNALS:
    // The page was loaded and shown (or could not be loaded).
    void loaded();

private:
    void Load(const QUrl &lUrl);
    void Show(const QUrl &lUrl, const QByteArray &lSource);

    QNetworkAccessManager *fNet = nullptr;
    int fTag = 0;
};

// The message window shown modally; answers the pressed button's result.
// An empty heading takes the title.
int MyMessageBox(QWidget *lParent, const QString &Opis, const QString &Tytul, int Ikony,
                 const QString &TytulOpis, bool HTML);
// Empty title: "Uwaga!"; style 0: 64 (OK only); the body is HTML.
int MyShowMessage(QWidget *lParent, const QString &Body, const QString &Title = QString(), int Icon = 0);
int ShowMessageError(QWidget *lParent, const QString &Body, const QString &Title = QString());
int ShowMessageInfo(QWidget *lParent, const QString &Body, const QString &Title = QString());
// A start-up failure before the main window exists (write test, second
// instance, queue database): the message window titled "Uwaga!" with the text
// as it is (not HTML) and OK; returns when the operator has closed it.
void ShowStartupFailure(const QString &lText);
// L[0] address; L[1], L[2] width and height when numbers above 0; L[3] "true":
// resizable; L[4] "true": modal (shown and freed before the call returns).
void PokazKomunikat(QWidget *lParent, const QStringList &L);

} // namespace vkp
