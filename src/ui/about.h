#pragma once
// "O programie": the program's name and version, the maker's text, the licence
// agreement (when its file is beside the executable) and a way to the maker.
#include "server/startup.h"

#include <QDialog>
#include <QUrl>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QPushButton;

namespace vkp {

class TfAbout : public QDialog {
    Q_OBJECT
public:
    // lOpen opens an address with the desktop (the logo's click).
    TfAbout(const QString &lApplicationName, const QString &lProgramFolder, const TBranding &lBranding,
            std::function<void(const QUrl &)> lOpen, QWidget *parent = nullptr);

    static QString MakerText();
    // The branding file's maker text with "|" and "\n" (backslash, n, any
    // case) turned into line breaks.
    static QString BrandingLines(const QString &lText);
    static QUrl MakerAddress();

    QLabel *Naglowek = nullptr;
    QLabel *lbProducent = nullptr;
    QTabWidget *pgAbout = nullptr;
    QWidget *tsUmowa = nullptr;
    QPlainTextEdit *mUmowa = nullptr;
    QLabel *imgLogo = nullptr;
    QPushButton *btnClose = nullptr;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    std::function<void(const QUrl &)> fOpen;
};

} // namespace vkp
