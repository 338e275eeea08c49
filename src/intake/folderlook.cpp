#include "intake/folderlook.h"

#include "foundation/utils/codepage.h"
#include "foundation/utils/exception.h"
#include "foundation/utils/kelfmutils.h"
#include "foundation/utils/keltextfiles.h"
#include "foundation/xml/xmldocument.h"
#include "intake/commandlanguage.h"
#include "intake/documentcheck.h"
#include "intake/jobrunner.h"
#include "intake/printertick.h"
#include "service/homeservice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vkp {

namespace {

// The job runner's name for this intake (its log tag too).
const QString kFileSource = QStringLiteral("File");

const QString kJobTail[] = {QStringLiteral("#COMMIT"), QStringLiteral("#CLEARRESULT"),
                            QStringLiteral("#GETLASTDOCID"), QStringLiteral("#EXECUTE")};

// The style of the error window.
constexpr int kErrorIcon = 16;

QStringList jobHead() { return {QStringLiteral("#ROLLBACK"), QStringLiteral("#RECEIPT")}; }

// An item name as a command field: a name is printed as the shop wrote it,
// so a field separator is dropped and a line break (or another control
// character) becomes a blank; no blanks around.
QString nameField(QString s)
{
    s.remove(QLatin1Char('#'));
    for (QChar &c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() == 0x85 || c.unicode() == 0x2028 ||
            c.unicode() == 0x2029)
            c = QLatin1Char(' ');
    return s.trimmed();
}

// An XML order's item name: its entities as shops write them, then as above.
QString cleanItemName(QString s)
{
    s.replace(QLatin1String("&nbsp;"), QLatin1String(" "), Qt::CaseInsensitive);
    s.replace(QLatin1String("&amp;"), QLatin1String("&"), Qt::CaseInsensitive);
    return nameField(s);
}

std::filesystem::path fsPath(const QString &s) { return std::filesystem::path(QFile::encodeName(s).toStdString()); }

// A name from the folder's listing joined to the folder; a name that could
// point elsewhere is refused.
QString inFolder(const QString &lFolder, const QString &lName)
{
    if (lName.isEmpty() || lName == QLatin1String(".") || lName == QLatin1String("..") ||
        lName.contains(QLatin1Char('/')) || lName.contains(QChar(0)))
        throw Exception(QStringLiteral("Niedozwolona nazwa pliku: ") + lName);
    return lFolder + lName;
}

// Whether anything (file, folder, link, even a broken one) has this name.
bool present(const QString &lPath)
{
    const QFileInfo fi(lPath);
    return fi.exists() || fi.isSymLink();
}

} // namespace

// A case-insensitive view of the folder, as the folder of a shop's Windows
// program behaves.
struct TFolderWatch::Listing {
    QStringList jobFiles;  // regular files, no links, no hidden files
    QSet<QString> lowered; // every name, lower case

    explicit Listing(const QString &lFolder)
    {
        const QFileInfoList all = QDir(lFolder).entryInfoList(
            QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QFileInfo &fi : all) {
            lowered.insert(fi.fileName().toLower());
            if (fi.isFile() && !fi.isSymLink() && !fi.fileName().startsWith(QLatin1Char('.')))
                jobFiles << fi.fileName();
        }
    }
    bool has(const QString &lName) const { return lowered.contains(lName.toLower()); }
    // Job files whose name ends with "." + lExt (any case).
    QStringList withExt(const QString &lExt) const
    {
        QStringList out;
        const QString tail = QLatin1Char('.') + lExt;
        for (const QString &n : jobFiles)
            if (n.size() > tail.size() && n.endsWith(tail, Qt::CaseInsensitive))
                out << n;
        return out;
    }
};

namespace {

// Writes the file whole under a temporary name in the same folder, then puts
// it in place with one rename, so a reader never sees a part of it and a link
// standing at that name is replaced, not followed.
void writeWhole(const QString &lFolder, const QString &lName, const QByteArray &lData)
{
    const QString target = inFolder(lFolder, lName);
    QFile tmp;
    for (int attempt = 0;; ++attempt) {
        tmp.setFileName(lFolder + QStringLiteral(".vkp-%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                                        QLatin1Char('0')));
        if (tmp.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (attempt >= 10)
            throw Exception(QStringLiteral("Nie można utworzyć pliku w folderze ") + lFolder + QStringLiteral(": ") +
                            tmp.errorString());
    }
    const bool written = tmp.write(lData) == lData.size() && tmp.flush();
    const QString error = tmp.errorString();
    tmp.close();
    std::error_code ec;
    if (written)
        std::filesystem::rename(fsPath(tmp.fileName()), fsPath(target), ec);
    if (!written || ec) {
        QFile::remove(tmp.fileName());
        throw Exception(QStringLiteral("Nie można zapisać pliku ") + target + QStringLiteral(": ") +
                        (written ? QString::fromLocal8Bit(ec.message().c_str()) : error));
    }
}

// Renames within the folder; never replaces a file that is there.
void renameFile(const QString &lFolder, const QString &lFrom, const QString &lTo)
{
    const QString from = inFolder(lFolder, lFrom), to = inFolder(lFolder, lTo);
    if (present(to))
        throw Exception(QStringLiteral("Nie można zmienić nazwy pliku ") + from + QStringLiteral(" na ") + lTo +
                        QStringLiteral(": plik już istnieje."));
    std::error_code ec;
    std::filesystem::rename(fsPath(from), fsPath(to), ec);
    if (ec)
        throw Exception(QStringLiteral("Nie można zmienić nazwy pliku ") + from + QStringLiteral(" na ") + lTo +
                        QStringLiteral(": ") + QString::fromLocal8Bit(ec.message().c_str()));
}

void removeFile(const QString &lFolder, const QString &lName)
{
    const QString path = inFolder(lFolder, lName);
    if (!present(path))
        return;
    QFile f(path);
    if (!f.remove())
        throw Exception(QStringLiteral("Nie można usunąć pliku ") + path + QStringLiteral(": ") + f.errorString());
}

QString errorText(const std::exception &e)
{
    if (const auto *ke = dynamic_cast<const Exception *>(&e))
        return ke->message();
    return QString::fromUtf8(e.what());
}

} // namespace

namespace {

// Sets the outcome of a conversion that did not give a job.
bool noJob(QString *lWhy, TOrderProblem *lProblem, TOrderProblem lKind, const QString &lText)
{
    if (lWhy)
        *lWhy = lText;
    if (lProblem)
        *lProblem = lKind;
    return false;
}

} // namespace

bool ConvertXML2IN(const QStringList &lSource, QStringList &lOut, QString *lWhy, TOrderProblem *lProblem)
{
    const QString text = lSource.join(QStringLiteral("\r\n"));
    QString shapeWhy;
    switch (CheckXmlShape(text, &shapeWhy)) {
    case TXmlShape::Whole:
        break;
    case TXmlShape::Empty:
        if (text.trimmed().isEmpty())
            return noJob(lWhy, lProblem, TOrderProblem::Incomplete, QStringLiteral("plik jest pusty"));
        return noJob(lWhy, lProblem, TOrderProblem::NotAnOrder, QStringLiteral("to nie jest dokument XML"));
    default:
        // Cut off or not yet whole: a later pass takes it once it is.
        return noJob(lWhy, lProblem, TOrderProblem::Incomplete,
                     QStringLiteral("dokument XML nie jest kompletny (") + shapeWhy + QLatin1Char(')'));
    }
    TXMLDocument doc;
    doc.LoadFromCode(text);
    try {
        doc.setActive(true);
    } catch (const std::exception &e) {
        return noJob(lWhy, lProblem, TOrderProblem::Refused, errorText(e));
    }
    const IXMLNode root = doc.DE();
    if (root.NodeName() != QLatin1String("eform"))
        return noJob(lWhy, lProblem, TOrderProblem::NotAnOrder,
                     QStringLiteral("element główny <") + root.NodeName() + QStringLiteral("> zamiast <eform>"));
    IXMLNode item = root.FindNode(QStringLiteral("order")).FindNode(QStringLiteral("orderitem"));
    if (!item)
        return noJob(lWhy, lProblem, TOrderProblem::NotAnOrder, QStringLiteral("zamówienie bez pozycji"));

    QStringList out = jobHead();
    int n = 0;
    for (; item; item = item.Next()) {
        const QString name = cleanItemName(item.getText());
        const QString quantityText = item.getAttr(QStringLiteral("quantity"), QString());
        const QString priceText = item.getAttr(QStringLiteral("price"), QString());
        const QString problem = ItemProblem(QStringLiteral("pozycja %1 (%2)").arg(++n).arg(name),
                                            {name, priceText, quantityText, QStringLiteral("23")},
                                            {QStringLiteral("price"), QStringLiteral("quantity"), QString()});
        if (!problem.isEmpty())
            return noJob(lWhy, lProblem, TOrderProblem::Refused, problem);
        double quantity = 0, net = 0;
        ReadPlainDecimal(quantityText, 4, quantity);
        ReadPlainDecimal(priceText, 4, net);
        const double gross = CorrectD2D(net * 1.23, 2);
        const double value = CorrectD2D(gross * quantity, 2);
        out << QStringLiteral("#ITEM#") + name + QLatin1Char('#') + CorrectD2S(gross, 2) + QLatin1Char('#') +
                   CorrectD2S(quantity, 4) + QStringLiteral("#23#") + CorrectD2S(value, 2);
    }
    for (const QString &l : kJobTail)
        out << l;
    lOut = out;
    return true;
}

bool ConvertCSV2IN(const QStringList &lSource, QStringList &lOut, QString *lWhy, TOrderProblem *lProblem)
{
    static const QStringList kHeader = {QStringLiteral("Nr_zamowienia"), QStringLiteral("Data_zamowienia"),
                                        QStringLiteral("Id_produktu")};
    const TCsvText csv = ParseCsv(lSource.join(QLatin1Char('\n')));
    if (csv.records.isEmpty())
        return noJob(lWhy, lProblem, TOrderProblem::Incomplete, QStringLiteral("plik jest pusty"));
    QStringList columns = csv.records.first();
    for (QString &c : columns)
        c = c.trimmed();
    if (columns.size() <= kHeader.size() || columns.mid(0, kHeader.size()) != kHeader)
        return noJob(lWhy, lProblem, TOrderProblem::NotAnOrder,
                     QStringLiteral("nagłówek nie jest nagłówkiem zamówienia: ") + LogExcerpt(lSource.value(0)));
    if (csv.openQuote)
        return noJob(lWhy, lProblem, TOrderProblem::Incomplete,
                     QStringLiteral("plik kończy się wewnątrz pola w cudzysłowie"));
    for (qsizetype r = 1; r < csv.records.size(); ++r)
        if (csv.records[r].size() != columns.size())
            return noJob(lWhy, lProblem, TOrderProblem::Incomplete,
                         QStringLiteral("wiersz %1 ma %2 pól, nagłówek %3").arg(r + 1).arg(csv.records[r].size()).arg(columns.size()));
    if (csv.records.size() < 2)
        return noJob(lWhy, lProblem, TOrderProblem::Incomplete, QStringLiteral("brak pozycji po nagłówku"));

    const qsizetype cName = columns.indexOf(QStringLiteral("Nazwa_produktu"));
    const qsizetype cPrice = columns.indexOf(QStringLiteral("Cena_brutto"));
    const qsizetype cQuantity = columns.indexOf(QStringLiteral("Ilosc_produktow"));
    const qsizetype cVat = columns.indexOf(QStringLiteral("Podatek_Vat"));
    QStringList out = jobHead();
    for (qsizetype r = 1; r < csv.records.size(); ++r) {
        const QStringList &f = csv.records[r];
        auto field = [&f](qsizetype c) { return c >= 0 && c < f.size() ? f[c] : QString(); };
        const QString name = nameField(field(cName));
        const QString priceText = field(cPrice), quantityText = field(cQuantity), vat = field(cVat).trimmed();
        const QString problem = ItemProblem(QStringLiteral("pozycja %1 (%2)").arg(r).arg(name),
                                            {name, priceText, quantityText, vat},
                                            {QStringLiteral("Cena_brutto"), QStringLiteral("Ilosc_produktow"),
                                             QStringLiteral("Podatek_Vat")});
        if (!problem.isEmpty())
            return noJob(lWhy, lProblem, TOrderProblem::Refused, problem);
        double price = 0, quantity = 0;
        ReadPlainDecimal(priceText, 2, price);
        ReadPlainDecimal(quantityText, 4, quantity);
        const double value = CorrectD2D(price * quantity, 2);
        out << QStringLiteral("#ITEM#") + name + QLatin1Char('#') + CorrectD2S(price, 2) + QLatin1Char('#') +
                   CorrectD2S(quantity, 4) + QLatin1Char('#') + vat + QLatin1Char('#') + CorrectD2S(value, 2);
    }
    for (const QString &l : kJobTail)
        out << l;
    lOut = out;
    return true;
}

// --- the watch ---------------------------------------------------------------------------------

TFolderWatch::TFolderWatch(THomeService &lHome, QObject *parent) : TFolderWatch(lHome.Main(), parent) {}

TFolderWatch::TFolderWatch(TPrinterService &lPrinter, QObject *parent)
    : QObject(parent), fPrinter(lPrinter), fHome(lPrinter.Home()), fRunner(TJobRunner::Of(lPrinter))
{
    fClock.start();
    fSoon = new QTimer(this);
    fSoon->setSingleShot(true);
    connect(fSoon, &QTimer::timeout, this, [this] {
        // A queue run holds the device; the periodic pass comes after it.
        if (!fHome.LockAllQuee)
            FolderLook();
    });
}

TFolderWatch::~TFolderWatch() = default;

QSet<QString> TFolderWatch::FileNamesAnalised() const { return fRunner.FileNamesAnalised(); }

void TFolderWatch::setWatchChanges(bool on)
{
    fWatchChanges = on;
    if (!on)
        stopWatching();
}

void TFolderWatch::FolderLook()
{
    if (fInPass)
        return;
    const TConfig cfg = fPrinter.Config();
    if (!cfg.lGlobalLookFolder || cfg.lGlobalFolder.trimmed().isEmpty() || !fHome.Switches.FolderLook ||
        fPrinter.LockAfterError) {
        stopWatching();
        return;
    }
    QString folder = cfg.lGlobalFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    if (TPrinterService *other = watchedBefore(folder)) {
        // Two watches on one folder would race for its jobs: the first printer keeps it.
        if (fSharedNoted != folder)
            fRunner.Log(QStringLiteral("FolderLook: folder ") + folder + QStringLiteral(" obsługuje już drukarka ") +
                        other->Id() + QStringLiteral("; ta drukarka go nie obserwuje."));
        fSharedNoted = folder;
        stopWatching();
        return;
    }
    fSharedNoted.clear();
    fPrinter.RestartCountdown();

    fInPass = true;
    fSettling = false;
    try {
        pass(folder);
    } catch (const std::exception &e) {
        fRunner.Log(QStringLiteral("FolderLook: Error msg=") + errorText(e));
    } catch (...) {
        fRunner.Log(QStringLiteral("FolderLook: Error msg=") + QStringLiteral("Nieoczekiwany błąd"));
    }
    fInPass = false;

    if (fPrinter.LockAfterError)
        fHome.ShowMessage(fPrinter.IsMain() ? kFolderLookBreakMessage
                                            : QStringLiteral("Drukarka ") + fPrinter.Id() + QStringLiteral(": ") +
                                                  kFolderLookBreakMessage,
                          QString(), kErrorIcon);
    if (fWatchChanges && !fPrinter.LockAfterError)
        watchFolder(folder);
    else
        stopWatching();
    if (fSettling && fWatcher)
        fSoon->start(fSettleMs + 250);
    if (fHeldUntil > fClock.elapsed() && fWatcher)
        fSoon->start(int(fHeldUntil - fClock.elapsed()) + 100);
    Q_EMIT passDone();
}

void TFolderWatch::pass(const QString &lFolder)
{
    {
        Listing listing(lFolder);
        fOrdersVisited.clear();
        convertOrders(lFolder, listing, QStringLiteral("xml"), &ConvertXML2IN);
        convertOrders(lFolder, listing, QStringLiteral("csv"), &ConvertCSV2IN);
        // Forget the orders that are gone or done.
        for (auto it = fOrdersSeen.begin(); it != fOrdersSeen.end();)
            it = fOrdersVisited.contains(it.key()) ? std::next(it) : fOrdersSeen.erase(it);
    }

    // A job was held by another source's document a moment ago: the jobs wait a little.
    if (fHeldUntil > fClock.elapsed())
        return;
    QStringList jobs = Listing(lFolder).withExt(QStringLiteral("in"));
    std::sort(jobs.begin(), jobs.end(), [](const QString &a, const QString &b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    for (const QString &name : jobs) {
        if (fHome.CloseRequested() || !runJob(lFolder, name))
            return;
    }
}

void TFolderWatch::convertOrders(const QString &lFolder, Listing &lListing, const QString &lExt,
                                 bool (*lConvert)(const QStringList &, QStringList &, QString *, TOrderProblem *))
{
    for (const QString &name : lListing.withExt(lExt)) {
        const QString base = name.left(name.size() - lExt.size() - 1);
        const QString inName = base + QStringLiteral(".in");
        // Converted before: the job waits, runs or has run. A ".pr" without
        // ".out" is a job cut off in the middle; it is not converted again.
        if (lListing.has(inName) || lListing.has(base + QStringLiteral(".out")) ||
            lListing.has(base + QStringLiteral(".pr")))
            continue;
        const QString path = inFolder(lFolder, name);
        if (!orderSettled(path))
            continue; // still being written, perhaps; taken in a later pass
        const QFileInfo fi(path);
        const TSeen now{fi.size(), fi.lastModified(), 0};
        if (auto r = fOrdersRefused.constFind(path);
            r != fOrdersRefused.constEnd() && r->size == now.size && r->modified == now.modified)
            continue; // not taken before, unchanged since: logged once
        QStringList lines;
        if (lExt == QLatin1String("xml")) {
            // The XML declaration names the encoding.
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                throw Exception(QStringLiteral("Nie można odczytać pliku ") + path + QStringLiteral(": ") +
                                f.errorString());
            lines << DecodeXmlBytes(f.readAll());
        } else {
            LoadLinesFromFile(path, lines);
        }
        QStringList job;
        QString why;
        TOrderProblem problem = TOrderProblem::None;
        if (!lConvert(lines, job, &why, &problem)) {
            // Looked at again only once the file changes.
            fOrdersRefused.insert(path, now);
            QString text;
            switch (problem) {
            case TOrderProblem::Incomplete:
                text = QStringLiteral(": zamówienie niekompletne, czeka na resztę pliku (") + why + QLatin1Char(')');
                break;
            case TOrderProblem::NotAnOrder:
                text = QStringLiteral(": pominięty, to nie jest zamówienie (") + why + QLatin1Char(')');
                break;
            default:
                text = QStringLiteral(": zamówienie odrzucone, ") + why;
            }
            fRunner.Log(QStringLiteral("FolderLook: ") + name + text);
            continue;
        }
        fOrdersRefused.remove(path);
        writeWhole(lFolder, inName, TJobRunner::ResultBytes(job));
        lListing.lowered.insert(inName.toLower());
        fRunner.Log(QStringLiteral("FolderLook: ") + name + QStringLiteral(" -> ") + inName);
    }
}

bool TFolderWatch::runJob(const QString &lFolder, const QString &lName)
{
    const QString base = lName.left(lName.size() - 3);
    const QString prName = base + QStringLiteral(".pr");
    const QString outName = base + QStringLiteral(".out");

    QStringList lines;
    LoadLinesFromFile(inFolder(lFolder, lName), lines);
    if (!TJobRunner::IsComplete(lines))
        return true; // still being written

    if (!fPrinter.ConnectToPrinter())
        return false; // the files wait for the next pass

    // Taken before the first command runs: a job cut off by the end of the
    // process stays ".pr" and is never executed a second time.
    removeFile(lFolder, prName);
    renameFile(lFolder, lName, prName);
    removeFile(lFolder, lName);

    const TJobRunner::TResult r = fRunner.Run(lName, kFileSource, lines, kFileSource);
    if (r.held) {
        // Another source's document held the device: the job waits as ".in"
        // (no answers yet) and goes on from its last completed document.
        renameFile(lFolder, prName, lName);
        fRunner.PutBack(lName, kFileSource, r);
        fHeldUntil = fClock.elapsed() + fHeldPauseMs;
        return false;
    }
    if (r.stopped && fPrinter.Config().lGlobalAutoBreak) {
        fRunner.PutBack(lName, kFileSource, r);
        fPrinter.SetLockAfterError();
        writeWhole(lFolder, outName, TJobRunner::ResultBytes(r.answers));
        renameFile(lFolder, prName, lName);
        return false;
    }
    writeWhole(lFolder, outName, TJobRunner::ResultBytes(r.answers));
    fRunner.Finished(lName, kFileSource);
    return true;
}

bool TFolderWatch::orderSettled(const QString &lPath)
{
    if (fSettleMs <= 0)
        return true;
    const QFileInfo fi(lPath);
    const TSeen now{fi.size(), fi.lastModified(), fClock.elapsed()};
    auto it = fOrdersSeen.find(lPath);
    if (it == fOrdersSeen.end() || it->size != now.size || it->modified != now.modified) {
        fOrdersSeen.insert(lPath, now);
        fOrdersVisited.insert(lPath);
        fSettling = true;
        return false;
    }
    if (now.since - it->since < fSettleMs) {
        fOrdersVisited.insert(lPath);
        fSettling = true;
        return false;
    }
    fOrdersSeen.erase(it);
    return true;
}

void TFolderWatch::watchFolder(const QString &lFolder)
{
    if (fWatcher && fWatchedFolder == lFolder)
        return;
    stopWatching();
    if (!QFileInfo(lFolder).isDir())
        return;
    fWatcher = new QFileSystemWatcher(this);
    if (!fWatcher->addPath(lFolder)) {
        delete fWatcher;
        fWatcher = nullptr;
        return;
    }
    connect(fWatcher, &QFileSystemWatcher::directoryChanged, this, &TFolderWatch::folderChanged);
    fWatchedFolder = lFolder;
}

void TFolderWatch::stopWatching()
{
    fSoon->stop();
    delete fWatcher;
    fWatcher = nullptr;
    fWatchedFolder.clear();
}

void TFolderWatch::folderChanged()
{
    // Changes come in bursts (a copy, our own renames); one pass follows them.
    if (!fSoon->isActive())
        fSoon->start(300);
}

TPrinterService *TFolderWatch::watchedBefore(const QString &lFolder) const
{
    QString mine;
    for (TPrinterService *p : fHome.Printers()) {
        if (p == &fPrinter)
            return nullptr;
        const auto [on, folder] =
            p->ReadConfig([](const TConfig &c) { return std::make_pair(c.lGlobalLookFolder, c.lGlobalFolder.trimmed()); });
        if (!on || folder.isEmpty())
            continue;
        if (mine.isEmpty())
            mine = FolderIdentity(lFolder);
        if (FolderIdentity(folder) == mine)
            return p;
    }
    return nullptr;
}

QString FolderIdentity(const QString &lFolder)
{
    const QFileInfo fi(lFolder.trimmed());
    QString path = fi.canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(fi.absoluteFilePath());
    return path;
}

TFolderWatch *AttachFolderWatch(THomeService &lHome)
{
    auto *w = new TFolderWatch(lHome, &lHome);
    // A stop kept from the last run holds the processing again; jobs cut off are logged.
    TJobRunner::Of(lHome).CheckAtStart();
    lHome.OnFolderLook = [w] { w->FolderLook(); };
    // The watcher belongs to the core's thread; it goes before that thread ends.
    QObject::connect(&lHome, &THomeService::closed, w, [w] { w->setWatchChanges(false); }, Qt::DirectConnection);

    // The other printers whose sections turn a folder on: each watch on its printer's thread.
    for (TPrinterService *p : lHome.Printers()) {
        if (p->IsMain() || !p->ReadConfig([](const TConfig &c) { return c.lGlobalLookFolder; }))
            continue;
        auto *pw = new TFolderWatch(*p, p);
        TJobRunner::Of(*p).CheckAtStart();
        TPrinterIntakeTick::Of(*p).Add([pw, &lHome](int n) {
            if (n > 20 && n % 15 == 0 && lHome.Switches.FolderLook)
                pw->FolderLook();
        });
        // Its watcher goes on its own thread before that thread hands the printer back.
        QObject::connect(&lHome, &THomeService::closed, pw,
                         [pw] { QMetaObject::invokeMethod(pw, [pw] { pw->setWatchChanges(false); }); },
                         Qt::DirectConnection);
    }
    return w;
}

TFolderWatch *FolderWatchOf(TPrinterService &lPrinter)
{
    if (lPrinter.IsMain())
        return lPrinter.Home().findChild<TFolderWatch *>(QString(), Qt::FindDirectChildrenOnly);
    return lPrinter.findChild<TFolderWatch *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace vkp
