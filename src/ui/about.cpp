/*
 * Builds the About dialog. It shows a heading with the name and version, a tab with the maker's
 * text (the branding text when given), and a licence tab only when a licence file lies in the
 * program folder. A painted logo opens the maker's address through the injected opener. The logo
 * is shown only when no branding file was loaded. Logo clicks are caught by the dialog's event
 * filter, because a QLabel emits no click signal.
 */
#include "ui/about.h"

#include "foundation/utils/keltextfiles.h"
#include "service/homeservice.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vkp {

namespace {

// Paints the logo at run time, so no image resource is needed. The transparent fill keeps the
// corners outside the rounded rectangle see-through.
QPixmap LogoPixmap()
{
    QPixmap p(120, 36);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(0x1f, 0x5f, 0xa8));
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(QRectF(0, 0, 120, 36), 6, 6);
    g.setPen(Qt::white);
    g.setFont(QFont(QStringLiteral("Tahoma"), 14, QFont::Bold));
    g.drawText(QRectF(0, 0, 120, 36), Qt::AlignCenter, QStringLiteral("VKP"));
    return p;
}

} // namespace

QString TfAbout::MakerText()
{
    return QStringLiteral("VKP Printer - serwer wydruku dla drukarek fiskalnych\n"
                          "Paragony i faktury VAT z dowolnego programu\n"
                          "przez TCP, pliki zleceń i HTTP.\n"
                          "\n"
                          "Kelware");
}

// Replaces '|' first, then a literal backslash-n in any case. For example, "A|B\NC" becomes the
// three lines A, B and C.
QString TfAbout::BrandingLines(const QString &lText)
{
    QString s = lText;
    s.replace(QLatin1Char('|'), QLatin1Char('\n'));
    s.replace(QLatin1String("\\n"), QLatin1String("\n"), Qt::CaseInsensitive);
    return s;
}

QUrl TfAbout::MakerAddress() { return QUrl(QStringLiteral("https://www.kelware.pl/")); }

TfAbout::TfAbout(const QString &lApplicationName, const QString &lProgramFolder, const TBranding &lBranding,
                 std::function<void(const QUrl &)> lOpen, QWidget *parent)
    : QDialog(parent), fOpen(std::move(lOpen))
{
    setObjectName(QStringLiteral("fAbout"));
    setWindowTitle(QStringLiteral("O programie"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    Naglowek = new QLabel(lApplicationName + QStringLiteral(" v") + THomeService::VersionShort(), this);
    Naglowek->setObjectName(QStringLiteral("Naglowek"));
    Naglowek->setFont(QFont(QStringLiteral("Tahoma"), 14, QFont::Bold));

    pgAbout = new QTabWidget(this);
    // Has no parent until addTab reparents it into the tab widget.
    auto *first = new QWidget;
    lbProducent = new QLabel(first);
    lbProducent->setObjectName(QStringLiteral("lbProducent"));
    QFont bold = font();
    bold.setBold(true);
    lbProducent->setFont(bold);
    // Plain text, so branding text containing markup is shown literally rather than rendered.
    lbProducent->setTextFormat(Qt::PlainText);
    lbProducent->setWordWrap(true);
    lbProducent->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Falls back to the built-in text when the branding gives no maker's text.
    lbProducent->setText(lBranding.Producent.isEmpty() ? MakerText() : BrandingLines(lBranding.Producent));
    auto *firstLayout = new QVBoxLayout(first);
    firstLayout->addWidget(lbProducent);
    firstLayout->addStretch(1);
    pgAbout->addTab(first, QStringLiteral("Program"));

    // The licence: "Licencja-VKPPrinter.txt", else "Licencja.txt"; no page without either.
    QString licence;
    // Takes the first name that exists; "Licencja.txt" is used only when the specific file is
    // absent.
    for (const char *name : {"Licencja-VKPPrinter.txt", "Licencja.txt"}) {
        const QString path = QDir(lProgramFolder).filePath(QLatin1String(name));
        if (QFileInfo::exists(path)) {
            licence = path;
            break;
        }
    }
    if (!licence.isEmpty()) {
        tsUmowa = new QWidget;
        tsUmowa->setObjectName(QStringLiteral("tsUmowa"));
        mUmowa = new QPlainTextEdit(tsUmowa);
        mUmowa->setObjectName(QStringLiteral("mUmowa"));
        mUmowa->setReadOnly(true);
        mUmowa->setPlainText(LoadTextFromFile(licence));
        auto *l = new QVBoxLayout(tsUmowa);
        l->addWidget(mUmowa);
        pgAbout->addTab(tsUmowa, QStringLiteral("Umowa"));
    }

    imgLogo = new QLabel(this);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setPixmap(LogoPixmap());
    imgLogo->setCursor(Qt::PointingHandCursor);
    // Hidden once a branding file was loaded, so a rebranded program shows no link to the maker.
    imgLogo->setVisible(!lBranding.Loaded);
    imgLogo->installEventFilter(this);
    btnClose = new QPushButton(QStringLiteral("Zamknij"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto *bar = new QHBoxLayout;
    bar->addWidget(imgLogo);
    bar->addStretch(1);
    bar->addWidget(btnClose);
    auto *root = new QVBoxLayout(this);
    root->addWidget(Naglowek);
    root->addWidget(pgAbout, 1);
    root->addLayout(bar);
    setFixedSize(483, 405);
}

// Consumes the logo's button release even when no opener was given; in that case the click simply
// does nothing.
bool TfAbout::eventFilter(QObject *o, QEvent *e)
{
    if (o == imgLogo && e->type() == QEvent::MouseButtonRelease) {
        if (fOpen)
            fOpen(MakerAddress());
        return true;
    }
    return QDialog::eventFilter(o, e);
}

} // namespace vkp
