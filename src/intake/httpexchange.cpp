/*
 * Exchanges documents and reports with an HTTP server for one printer. An import posts a request
 * built from the registered address and parameters, checks that the answer is an XML document, and
 * stores its receipts through parseXMLCode; the automatic cycle then runs the printer's queue and
 * emits cycleDone. A report is posted to the export address, or to the import address with the
 * "results" command, and confirmed only when the server answers ok. Blocking calls (ImportXML,
 * ExportXML, PostXML) register their client so that Stop can cancel them from any thread. The
 * cycle's calls (fImportCall, fReportCall) belong to the exchange's thread, and results that
 * arrive after Stop are dropped.
 */
#include "intake/httpexchange.h"

#include "foundation/database/keldatabase.h"
#include "foundation/http/httpclient.h"
#include "foundation/utils/exception.h"
#include "intake/documentcheck.h"
#include "intake/printertick.h"
#include "intake/queueprinter.h"
#include "intake/queuestore.h"
#include "intake/xmljobs.h"
#include "service/homeservice.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace vkp {

namespace {

// The command field's name; planExport leaves out an extra field of the same name, so "cmd" is
// never sent twice.
const QString kCmd = QStringLiteral("cmd");

QString prefixed(const QString &lURL, const QString &lMark)
{
    return lURL.contains(lMark) ? lURL : QStringLiteral("http://") + lURL;
}

// The project's Exception carries its own message text; any other exception gives what() read as
// UTF-8.
QString errorText(const std::exception &e)
{
    const auto *ke = dynamic_cast<const Exception *>(&e);
    return ke ? ke->message() : QString::fromUtf8(e.what());
}

// An HTML page's tag ("<body" or "<html>", in any case) anywhere in the
// answer. Only the "<" are looked at closely: a search that ignores case
// compares every character, and the answer is a whole document.
bool hasHtmlTag(const QString &lText)
{
    const QStringView text(lText);
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0; i = text.indexOf(QLatin1Char('<'), i + 1)) {
        // OR-ing 0x20 folds 'B' and 'H' to lower case as a quick filter; a "<" at the very end
        // gives 0 and is skipped, and the full case-insensitive comparison follows.
        const char16_t next = i + 1 < text.size() ? (text.at(i + 1).unicode() | 0x20) : 0;
        if (next != u'b' && next != u'h')
            continue;
        const QStringView at = text.sliced(i);
        if (at.startsWith(QLatin1String("<body"), Qt::CaseInsensitive) ||
            at.startsWith(QLatin1String("<html>"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// --- parameter texts and answers ---------------------------------------------------------------

QList<QPair<QString, QString>> ParseParamText(const QString &lParams, bool lTrim)
{
    // Splits on ';' and takes the name before the first '=' only, so "x=a=b" gives ("x", "a=b"); a
    // pair without '=' gets a null value. Blank names are skipped even when lTrim is false, so
    // ";;" adds nothing; with lTrim false, " B = 2" gives (" b ", " 2").
    QList<QPair<QString, QString>> out;
    for (const QString &pair : lParams.split(QLatin1Char(';'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        QString name = (eq < 0 ? pair : pair.left(eq)).toLower();
        QString value = eq < 0 ? QString() : pair.mid(eq + 1);
        if (lTrim) {
            name = name.trimmed();
            value = value.trimmed();
        }
        if (name.trimmed().isEmpty())
            continue;
        out.append({name, value});
    }
    return out;
}

QString MaskParamTextForLog(const QString &lText)
{
    // Text without any '=' is not a parameter list and is returned as given.
    if (!lText.contains(QLatin1Char('=')))
        return lText;
    QStringList pairs = lText.split(QLatin1Char(';'));
    for (QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // eq > 0 leaves a pair that starts with '=' untouched; a pair whose name LooksSecretName
        // accepts keeps "name=" and gets "***" as its value.
        if (eq > 0 && LooksSecretName(pair.left(eq)))
            pair = pair.left(eq + 1) + QStringLiteral("***");
    }
    return pairs.join(QLatin1Char(';'));
}

bool IsExchangeAddress(const QString &lArg)
{
    // http and https addresses are always addresses. Otherwise a length of 80 or more, 1 or less,
    // a drive letter ("C:..."), or "<root" (document text) rules an address out, and anything
    // left, such as "srv/get", counts as one.
    if (lArg.startsWith(QLatin1String("http://")) || lArg.startsWith(QLatin1String("https://")))
        return true;
    if (lArg.size() >= 80 || lArg.size() <= 1 || lArg.at(1) == QLatin1Char(':') ||
        lArg.contains(QLatin1String("<root")))
        return false;
    // An absolute path of an existing file is a file here, as "C:..." is on Windows.
    if (lArg.startsWith(QLatin1Char('/')) && QFileInfo(lArg).isFile())
        return false;
    return true;
}

bool ReportConfirmed(const QString &lAnswer)
{
    // Accepted: the trimmed answer "ok" in any case, exactly "1", or any text holding
    // "<root>ok</root>" in any case.
    const QString a = lAnswer.trimmed();
    return a.compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0 || a == QLatin1String("1") ||
           a.contains(QLatin1String("<root>ok</root>"), Qt::CaseInsensitive);
}

// Every answer body and every file read by planImport is decoded through DecodeXmlBytes.
QString DecodeAnswer(const QByteArray &lBytes) { return DecodeXmlBytes(lBytes); }

// --- the exchange -----------------------------------------------------------------------------

struct THTTPExchange::TImportPlan {
    // When false, no request is made and document holds the text to import.
    bool address = false;
    THttpRequest request;
    QString document; // when not an address
};

struct THTTPExchange::TExportPlan {
    THttpRequest request;
};

// Main's exchange is its printer's exchange, with Home's main printer.
THTTPExchange::THTTPExchange(THomeService &lHome, QObject *parent) : THTTPExchange(lHome.Main(), parent) {}

THTTPExchange::THTTPExchange(TPrinterService &lPrinter, QObject *parent)
    : QObject(parent), fPrinter(lPrinter), fHome(lPrinter.Home())
{
}

void THTTPExchange::log(const QString &S) const
{
    // Main's lines go to the home log, another printer's to its own.
    if (fPrinter.IsMain())
        fHome.Logs(S);
    else
        fPrinter.Logs(S);
}

void THTTPExchange::logFull(const QString &S) const
{
    // The full log is shared, so another printer's lines carry its tag.
    fHome.LogsFull(fPrinter.IsMain() ? S : fPrinter.LogTag() + S);
}

// Cancels any blocking call and drops the cycle's calls before the object goes.
THTTPExchange::~THTTPExchange() { Stop(); }

THttpRequest THTTPExchange::request(const QString &lURL, const QList<QPair<QString, QString>> &lFields) const
{
    // The configuration is read on each request, so changed timeouts apply from the next call;
    // seconds become milliseconds (30 gives 30000).
    const TConfig c = fPrinter.Config();
    THttpRequest r;
    r.method = "POST";
    r.url = lURL;
    for (const auto &f : lFields)
        r.form << THttpFormField::Text(f.first, f.second);
    r.headers.append(qMakePair(QByteArray("Accept"), QByteArray("text/html, */*")));
    r.userAgent = "VKPPrinter";
    r.acceptCookies = true;
    r.followRedirects = true;
    r.useProxy = false;
    r.verifyTls = true;
    r.caFile = c.lGlobalHTTPCAFile;
    r.connectTimeoutMs = c.lGlobalHTTPConnectTimeout * 1000;
    r.totalTimeoutMs = c.lGlobalHTTPTimeout * 1000;
    r.maxResponseBytes = c.lGlobalHTTPMaxAnswerSize;
    return r;
}

THttpResponse THTTPExchange::executeBlocking(const THttpRequest &lRequest)
{
    // The client is listed under fBlockingMutex so that Stop, on any thread, can cancel it; a
    // client made after Stop is cancelled before Execute.
    THttpClient client;
    {
        std::lock_guard<std::mutex> g(fBlockingMutex);
        if (fStopped)
            client.Cancel();
        fBlocking << &client;
    }
    THttpResponse r = client.Execute(lRequest);
    {
        std::lock_guard<std::mutex> g(fBlockingMutex);
        // Removing it under the same mutex before the client leaves scope keeps Stop from touching
        // a destroyed client.
        fBlocking.removeOne(&client);
    }
    return r;
}

QString THTTPExchange::logField(const QString &lName, const QString &lValue) const
{
    // A secret-looking field name hides the whole value; otherwise only the secret-looking pairs
    // inside the value are hidden.
    return lName + QLatin1Char(':') + (LooksSecretName(lName) ? QStringLiteral("***") : MaskParamTextForLog(lValue));
}

THTTPExchange::TImportPlan THTTPExchange::planImport(const QString &lURL, const QString &lCMD, const QString &lParams)
{
    TImportPlan plan;
    plan.address = IsExchangeAddress(lURL);
    if (!plan.address) {
        // A short path of an existing file is read; an unreadable one gives an empty document,
        // which finishImport reports as an empty answer. Any other text is taken as the document
        // itself.
        if (lURL.size() < 100 && QFileInfo(lURL).isFile()) {
            QFile f(lURL);
            plan.document = f.open(QIODevice::ReadOnly) ? DecodeAnswer(f.readAll()) : QString();
        } else {
            plan.document = lURL;
        }
        return plan;
    }
    QList<QPair<QString, QString>> fields;
    if (!lCMD.isEmpty()) {
        fields.append({kCmd, lCMD});
        // Import parameters are sent untrimmed, after the command.
        fields << ParseParamText(lParams, false);
        log(QStringLiteral("POST ") + MaskUrlForLog(lURL) + QStringLiteral(" [cmd:") + lCMD +
            QLatin1Char(']'));
    } else {
        // Without a command, the plug-in's registration sends its single field and value.
        fields.append({AutoXMLIn.FIELD, AutoXMLIn.PARAMS});
        log(QStringLiteral("POST ") + MaskUrlForLog(lURL) + QStringLiteral(" [") +
            logField(AutoXMLIn.FIELD, AutoXMLIn.PARAMS) + QLatin1Char(']'));
    }
    plan.request = request(lURL, fields);
    return plan;
}

QString THTTPExchange::importFailed(const QString &lError)
{
    // "-1#" marks a transport failure in the result.
    const QString result = QStringLiteral("-1#") + lError;
    log(QStringLiteral("ERROR:") + result);
    return result;
}

QString THTTPExchange::finishImport(const QString &lDocument)
{
    const QString trimmed = lDocument.trimmed();
    // What the answer is, when it is not a document, goes into the result.
    auto bad = [this](const QString &lWhy) {
        // kHTTPBadAnswer without its last character, then ": " and the reason.
        const QString result = kHTTPBadAnswer.chopped(1) + QStringLiteral(": ") + lWhy;
        log(QStringLiteral("ERROR:") + result);
        return result;
    };
    if (trimmed.isEmpty())
        return bad(QStringLiteral("pusta odpowiedź."));
    if (hasHtmlTag(lDocument))
        return bad(QStringLiteral("strona HTML zamiast dokumentu XML: ") + LogExcerpt(trimmed));
    // A script's notice (a PHP warning, say) printed before a whole document
    // that begins with its XML declaration: the document is taken from the
    // declaration on and the notice logged. Other text around the document
    // refuses it (parseXMLCode says why).
    QString document = lDocument;
    // Only when the text from "<?xml" on is a whole document (declaration > 0) is the leading text
    // cut off; otherwise the document is passed on unchanged and parseXMLCode refuses it.
    if (CheckXmlShape(document) == TXmlShape::TextAround) {
        const qsizetype declaration = document.indexOf(QLatin1String("<?xml"));
        if (declaration > 0 && CheckXmlShape(document.mid(declaration)) == TXmlShape::Whole) {
            log(QStringLiteral("HTTP: Przed dokumentem XML odpowiedź zawiera tekst (komunikat skryptu?): \"") +
                LogExcerpt(document.left(declaration)) +
                QStringLiteral("\"; dokument przyjęto od deklaracji <?xml."));
            document = document.mid(declaration);
        }
    }
    // Receipts stored by parseXMLCode; with 3 stored the result becomes "3#Zaimportowano 3
    // dokumentów.", and with none the reader's own result is kept.
    int stored = 0;
    QString result;
    try {
        result = parseXMLCode(fPrinter, document, stored, false, QString());
    } catch (const std::exception &e) {
        // Receipts stored before the failure stay; the one being stored is gone whole.
        result = QStringLiteral("-3#") + errorText(e);
        log(QStringLiteral("ERROR:") + result);
        return result;
    }
    if (result.startsWith(QLatin1Char('-')))
        return result; // the document reader has logged it
    if (stored > 0)
        result = QString::number(stored) + QStringLiteral("#Zaimportowano ") + QString::number(stored) +
                 QStringLiteral(" dokumentów.");
    log(QStringLiteral("OK:") + result);
    return result;
}

QString THTTPExchange::ImportXML(const QString &lURL, const QString &lCMD, const QString &lParams)
{
    // A file or document text is imported without any network call.
    const TImportPlan plan = planImport(lURL, lCMD, lParams);
    if (!plan.address)
        return finishImport(plan.document);
    const THttpResponse r = executeBlocking(plan.request);
    if (!r.success())
        return importFailed(r.failureText());
    const QString answer = DecodeAnswer(r.body);
    logFull(QStringLiteral("\r\n") + answer);
    return finishImport(answer);
}

THTTPExchange::TExportPlan THTTPExchange::planExport(const QString &lURL, const QString &lCMD, const QString &lParams,
                                                     const QString &lField, const QString &lValue)
{
    TExportPlan plan;
    QList<QPair<QString, QString>> fields;
    // With a command: the command, then the extra field (trimmed, left out when empty or named
    // "cmd"), then the trimmed parameters.
    if (!lCMD.isEmpty()) {
        fields.append({kCmd, lCMD});
        if (!lField.isEmpty() && lField != kCmd)
            fields.append({lField.trimmed(), lValue.trimmed()});
        fields << ParseParamText(lParams, true);
        log(QStringLiteral("POST ") + MaskUrlForLog(lURL) + QStringLiteral(" [CMD:") + lCMD + QLatin1Char(']'));
    } else {
        // Without a command, the XML declaration (in exactly this form) and the root tags are
        // stripped from lValue and the rest is put at "{%RESULT%}" in AutoXMLOut.PARAMS, not
        // lParams: "<root><r/></root>" into "<x>{%RESULT%}</x>" gives "<x><r/></x>".
        static const QRegularExpression wrapper(
            QStringLiteral("<\\?xml version=\"1\\.0\" encoding=\"utf-8\"\\?>|<root>|</root>"),
            QRegularExpression::CaseInsensitiveOption);
        QString inner = lValue;
        inner.remove(wrapper);
        QString value = AutoXMLOut.PARAMS;
        value.replace(QLatin1String("{%RESULT%}"), inner);
        fields.append({AutoXMLOut.FIELD, value});
        log(QStringLiteral("POST ") + MaskUrlForLog(lURL) + QStringLiteral(" [") +
            logField(AutoXMLOut.FIELD, value) + QLatin1Char(']'));
    }
    plan.request = request(lURL, fields);
    return plan;
}

int THTTPExchange::finishExport(const THttpResponse &lResponse, const std::function<void()> &lConfirm)
{
    // -1 is a transport failure; nothing is marked reported.
    if (!lResponse.success()) {
        log(QStringLiteral("ERROR:") + lResponse.failureText());
        return -1;
    }
    const QString answer = DecodeAnswer(lResponse.body);
    logFull(QStringLiteral("\r\n") + answer);
    // 0: unconfirmed, nothing is marked, and the outcomes stay unreported for the next report.
    if (!ReportConfirmed(answer)) {
        log(QStringLiteral("HTTP: Raport niepotwierdzony (odpowiedź: \"") + LogExcerpt(answer) +
            QStringLiteral("\" zamiast ok, 1 lub <root>ok</root>); wyniki pójdą z następnym raportem."));
        return 0;
    }
    // 1: the caller's confirmation marks what it sent; without one, all of this printer's
    // unreported receipts are marked.
    if (lConfirm)
        lConfirm();
    else
        markAllReported();
    return 1;
}

void THTTPExchange::markAllReported()
{
    TKelDatabase *db = fPrinter.KelDB();
    // With no database there is nothing to mark.
    if (!db)
        return;
    // The update runs under the printer's device lock, like other work on its device.
    std::lock_guard<TPrinterService::TDeviceLock> device(fPrinter.DeviceLock());
    // Only this printer's documents: another printer's go to its own exchange.
    db->ExecSQLParams(QStringLiteral("UPDATE vkp_receipts SET preturned=1 WHERE ") + queue::UnreportedCondition() +
                          QStringLiteral(" AND ") + queue::PrinterCondition(),
                      {TKelBoundValue(QVariant(fPrinter.Id()))});
}

int THTTPExchange::ExportXML(const QString &lURL, const QString &lCMD, const QString &lParams, const QString &lField,
                             const QString &lValue, bool AutoConfirm, const std::function<void()> &lConfirm)
{
    // Confirmation is decided by the server's answer alone.
    Q_UNUSED(AutoConfirm);
    const TExportPlan plan = planExport(lURL, lCMD, lParams, lField, lValue);
    return finishExport(executeBlocking(plan.request), lConfirm);
}

QString THTTPExchange::PostXML(const QString &lURL, const QString &lField, const QString &lValue)
{
    log(QStringLiteral("POST ") + MaskUrlForLog(lURL) + QStringLiteral(" [") + logField(lField, lValue) +
        QLatin1Char(']'));
    // A single field; on failure the result is "#ERROR:" and the failure text, otherwise the
    // decoded answer as it came.
    const THttpResponse r = executeBlocking(request(lURL, {{lField, lValue}}));
    if (!r.success()) {
        log(QStringLiteral("ERROR:") + r.failureText());
        return QStringLiteral("#ERROR:") + r.failureText();
    }
    const QString answer = DecodeAnswer(r.body);
    logFull(QStringLiteral("\r\n") + answer);
    return answer;
}

// --- registrations ---------------------------------------------------------------------------

bool THTTPExchange::RegisterAutoXML(const QString &lURL, const QString &lCMD, const QString &lParams, int lTime)
{
    // The command is not stored: ImportAndQuee sends "getreceipts" whenever FIELD is empty.
    Q_UNUSED(lCMD);
    AutoXMLIn.URL = prefixed(lURL, QStringLiteral("//"));
    AutoXMLIn.PARAMS = lParams;
    // A time below 1 falls back to the configured cycle.
    AutoXMLIn.TIME = lTime < 1 ? fPrinter.Config().lGlobalCycle : lTime;
    return true;
}

bool THTTPExchange::RegisterAutoXMLExt(int lInOut, const QString &lURL, const QString &lField, const QString &lValue,
                                       int lTime)
{
    // 1 registers the import; any other value the export, which gets no TIME. A non-empty import
    // FIELD switches the cycle to that single field and keeps MonitorHTTP from changing the
    // registration.
    TAutoXML &r = lInOut == 1 ? AutoXMLIn : AutoXMLOut;
    r.URL = prefixed(lURL, QStringLiteral("//"));
    r.PARAMS = lValue;
    r.FIELD = lField;
    if (lInOut == 1)
        r.TIME = lTime < 1 ? fPrinter.Config().lGlobalCycle : lTime;
    return true;
}

bool THTTPExchange::UnregisterAutoXML()
{
    // Clears both directions, including a plug-in's fields.
    AutoXMLIn = TAutoXML();
    AutoXMLOut = TAutoXML();
    return true;
}

void THTTPExchange::MonitorHTTP(bool on)
{
    if (!AutoXMLIn.FIELD.isEmpty())
        return; // a plug-in's extended import stays
    if (!on) {
        UnregisterAutoXML();
        return;
    }
    QString url = fPrinter.Config().lGlobalHTTPURL;
    if (url.isEmpty())
        return;
    // One exchange per address: two would fetch the same documents for two
    // printers. The first printer (main first) keeps it.
    for (TPrinterService *p : fHome.Printers()) {
        if (p == &fPrinter)
            break;
        const bool same = p->ReadConfig([&](const TConfig &c) {
            return c.lGlobalHTTP && c.lGlobalHTTPURL.trimmed().compare(url.trimmed(), Qt::CaseInsensitive) == 0;
        });
        if (same) {
            log(QStringLiteral("HTTP: adres ") + MaskUrlForLog(url) + QStringLiteral(" obsługuje już drukarka ") +
                p->Id() + QStringLiteral("; ta drukarka go nie używa."));
            return;
        }
    }
    // An address without a scheme is used as "http://..." and left as it was
    // given: the value may be one given for this run only ("--set"), and
    // nothing of that kind is ever written to the stored configuration.
    if (!url.contains(QLatin1String("://")))
        url = QStringLiteral("http://") + url;
    // The cycle time falls back to the configured cycle.
    RegisterAutoXML(url, QString(), QString(), 0);
}

// --- the automatic cycle ---------------------------------------------------------------------------

void THTTPExchange::ImportAndQuee()
{
    // Nothing is fetched after Stop or while no import address is registered.
    if (fStopped || AutoXMLIn.URL.isEmpty())
        return;
    // A running import or report holds the cycle; fSkipLogged keeps that to one log line until a
    // cycle starts again.
    if (fImportCall || fReportCall) {
        // Said once per request that holds the cycles up, not at every tick.
        if (!fSkipLogged)
            log(QStringLiteral("HTTP: Poprzednia wymiana jeszcze trwa; kolejne cykle czekają na jej koniec."));
        fSkipLogged = true;
        return;
    }
    fSkipLogged = false;
    const QString cmd = AutoXMLIn.FIELD.isEmpty() ? QStringLiteral("getreceipts") : QString();
    const TImportPlan plan = planImport(AutoXMLIn.URL, cmd, AutoXMLIn.PARAMS);
    // A document registration is imported at once on this thread, followed by the queue run, as
    // after a fetch.
    if (!plan.address) {
        // A registration that names a document (not an address) is read here.
        const QString result = finishImport(plan.document);
        fPrinter.QueeTest(0);
        RunWaitingXMLCommands(fPrinter);
        Q_EMIT cycleDone(result);
        return;
    }
    // The answer comes back through importArrived; while this call exists, later cycles are
    // skipped.
    fImportCall = std::make_unique<THttpCall>(plan.request, this,
                                              [this](const THttpResponse &r) { importArrived(r); });
}

void THTTPExchange::importArrived(const THttpResponse &lResponse)
{
    // Cleared first so that the next cycle can start.
    fImportCall.reset(); // its thread has ended or is ending
    if (fStopped)
        return;
    QString result;
    if (!lResponse.success()) {
        result = importFailed(lResponse.failureText());
    } else {
        const QString answer = DecodeAnswer(lResponse.body);
        logFull(QStringLiteral("\r\n") + answer);
        result = finishImport(answer);
    }
    // The queue run follows whatever the import gave.
    if (!fHome.CloseRequested()) {
        fPrinter.QueeTest(0);
        // Commands of documents whose receipts could not print before.
        RunWaitingXMLCommands(fPrinter);
    }
    Q_EMIT cycleDone(result);
}

void THTTPExchange::SendReport(const QString &lReport, std::function<void()> lConfirm)
{
    // Calls from another thread are queued to the exchange's own thread, where fReportCall lives.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, lReport, lConfirm = std::move(lConfirm)]() mutable { SendReport(lReport, std::move(lConfirm)); },
            Qt::QueuedConnection);
        return;
    }
    // One report at a time; a report asked for while one runs is dropped.
    if (fStopped || fReportCall)
        return; // the outcomes stay unreported and go with the next report
    TExportPlan plan;
    // The export address wins; otherwise the report goes to the import address as command
    // "results" with field "results".
    if (!AutoXMLOut.URL.isEmpty())
        plan = planExport(AutoXMLOut.URL, QString(), AutoXMLOut.PARAMS, AutoXMLOut.FIELD, lReport);
    else if (!AutoXMLIn.URL.isEmpty())
        plan = planExport(AutoXMLIn.URL, QStringLiteral("results"), AutoXMLIn.PARAMS, QStringLiteral("results"),
                          lReport);
    else
        return;
    fReportCall = std::make_unique<THttpCall>(plan.request, this,
                                              [this, confirm = std::move(lConfirm)](const THttpResponse &r) {
                                                  fReportCall.reset();
                                                  if (fStopped)
                                                      return;
                                                  // Only the outcomes this report carried are confirmed.
                                                  const int result = finishExport(r, confirm ? confirm : [] {});
                                                  Q_EMIT reportDone(result);
                                              });
}

void THTTPExchange::Stop()
{
    {
        // Under the mutex, so a blocking call either sees fStopped or is on the list and is
        // cancelled here.
        std::lock_guard<std::mutex> g(fBlockingMutex);
        fStopped = true;
        for (THttpClient *c : fBlocking)
            c->Cancel();
    }
    // Their results, if already posted, find fStopped set and are dropped.
    // The calls belong to the exchange's thread (a printer's, for a printer
    // other than main): asked from elsewhere, they end there.
    if (QThread::currentThread() != thread()) {
        // Queued to the exchange's thread, and Stop returns without waiting for the reset.
        QMetaObject::invokeMethod(this, [this] {
            fImportCall.reset();
            fReportCall.reset();
        });
        return;
    }
    fImportCall.reset();
    fReportCall.reset();
}

THTTPExchange *AttachHTTPExchange(THomeService &lHome)
{
    // Main's exchange is a child of lHome and is reached through lHome's hooks.
    auto *ex = new THTTPExchange(lHome, &lHome);
    lHome.OnMonitorHTTP = [ex](bool on) { ex->MonitorHTTP(on); };
    lHome.HTTPImportInterval = [ex] { return ex->ImportInterval(); };
    lHome.OnImportAndQuee = [ex] { ex->ImportAndQuee(); };
    lHome.OnStopHTTP = [ex] { ex->Stop(); };
    if (TQueuePrinter *printer = QueuePrinterOf(lHome))
        printer->SendReportAsync = [ex](const QString &lReport, std::function<void()> lConfirm) {
            ex->SendReport(lReport, std::move(lConfirm));
        };

    // The other printers whose sections turn the exchange on: each on its
    // printer's thread and intake tick, its documents stored for that printer,
    // its queue run's reports sent to its own address.
    for (TPrinterService *p : lHome.Printers()) {
        // Only printers whose section turns the exchange on when this runs get one.
        if (p->IsMain() || !p->ReadConfig([](const TConfig &c) { return c.lGlobalHTTP; }))
            continue;
        auto *pex = new THTTPExchange(*p, p);
        // Every fourth tick counts as one second: n = 40 is second 10, which imports with an
        // interval of 5 or 10. Second 45 imports whenever the interval is above 0, and tick 2
        // registers the address.
        TPrinterIntakeTick::Of(*p).Add([pex, p, &lHome](int n) {
            if (!lHome.Switches.HTTPLook)
                return;
            if (n == 2 && p->ReadConfig([](const TConfig &c) { return c.lGlobalHTTP; }))
                pex->MonitorHTTP(true);
            // Seconds, as the cron tick counts them.
            if (n % 4 != 0)
                return;
            const int second = n / 4;
            const int interval = pex->ImportInterval();
            if (interval > 0 && (second % interval == 0 || second == 45))
                pex->ImportAndQuee();
        });
        // Direct: Stop runs on the closing thread, and the call resets are queued to pex's thread.
        QObject::connect(&lHome, &THomeService::closed, pex, [pex] { pex->Stop(); }, Qt::DirectConnection);
        if (TQueuePrinter *printer = QueuePrinterOf(*p))
            printer->SendReportAsync = [pex](const QString &lReport, std::function<void()> lConfirm) {
                pex->SendReport(lReport, std::move(lConfirm));
            };
    }
    return ex;
}

THTTPExchange *HTTPExchangeOf(TPrinterService &lPrinter)
{
    // The exchange is found among direct children: lHome's for main, the printer's for others.
    if (lPrinter.IsMain())
        return lPrinter.Home().findChild<THTTPExchange *>(QString(), Qt::FindDirectChildrenOnly);
    return lPrinter.findChild<THTTPExchange *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace vkp
