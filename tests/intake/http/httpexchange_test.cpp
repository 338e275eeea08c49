// The HTTP exchange on a core with a queue and a simulated device, against the
// exchange emulator over loopback (HTTP and HTTPS).
#include "intake/httpexchange.h"

#include "foundation/utils/codepage.h"

#include "exchangeemulator.h"
#include "intake/queueprinter/queue_fixture.h"
#include "support/processformats.h"
#include "tls_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vkp;
using namespace vkp::test;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

QString receiptXml(const QString &lId, int lStep = 0)
{
    return QStringLiteral("<receipt id=\"%1\" step=\"%2\" total=\"5.00\">"
                          "<item name=\"Chleb\" price=\"2.50\" quantity=\"2\" vatrate=\"A\"/></receipt>")
        .arg(lId)
        .arg(lStep);
}

QString document(const QStringList &lIds)
{
    QString r;
    for (const QString &id : lIds)
        r += receiptXml(id);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root><receipts>") + r +
           QStringLiteral("</receipts></root>");
}

struct Exchange : ::testing::Test {
    QueueCore core;
    TExchangeEmulator emu;
    THTTPExchange *ex = nullptr;

    void SetUp() override
    {
        core.attach();
        ex = AttachHTTPExchange(*core.home);
    }
    void start()
    {
        QString error;
        ASSERT_TRUE(emu.Start(error)) << error.toStdString();
    }
    // One automatic cycle: import, queue run and the report's answer.
    QString cycle()
    {
        QSignalSpy done(ex, &THTTPExchange::cycleDone);
        QSignalSpy reported(ex, &THTTPExchange::reportDone);
        ex->ImportAndQuee();
        EXPECT_TRUE(done.count() == 1 || done.wait(30000));
        if (ex->ReportInFlight()) {
            EXPECT_TRUE(reported.wait(30000));
        }
        return done.isEmpty() ? QString() : done.first().first().toString();
    }
    qint64 count(const char *lTable)
    {
        return core.db().GetValueI(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(lTable), -1);
    }
    QString col(const QString &lLocId, const char *lColumn)
    {
        return core.db().GetValueS(QStringLiteral("SELECT ") + QLatin1String(lColumn) +
                                       QStringLiteral(" FROM vkp_receipts WHERE plocid=?"),
                                   QStringLiteral("<none>"), {TKelBoundValue(QVariant(lLocId))});
    }
    QString logText() const { return core.log().join(QLatin1Char('\n')); }
};

} // namespace

// --- texts ---------------------------------------------------------------------------------------

TEST(ExchangeTexts, ParameterTextAndAddressAndConfirmation)
{
    using P = QList<QPair<QString, QString>>;
    EXPECT_EQ(ParseParamText(QStringLiteral("Shop=7;Token= a b ;flag;;=x"), false),
              (P{{"shop", "7"}, {"token", " a b "}, {"flag", ""}}));
    EXPECT_EQ(ParseParamText(QStringLiteral(" Shop = 7 ; k=v=w"), true), (P{{"shop", "7"}, {"k", "v=w"}}));

    struct A {
        const char *arg;
        bool address;
    } addresses[] = {
        {"shop.example/x.php", true},
        {"http://shop.example/x.php", true},
        {"C:\\orders\\a.xml", false},
        {"<root><receipts/></root>", false},
        {"x", false},
        {"https://shop.example/" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
        {"shop.example/" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const A &a : addresses)
        EXPECT_EQ(IsExchangeAddress(QString::fromUtf8(a.arg)), a.address) << a.arg;

    struct C {
        const char *answer;
        bool confirmed;
    } answers[] = {{"ok", true},   {"OK", true}, {"ok\r\n", true}, {"1", true}, {"<root>OK</root>", true},
                   {"<?xml version=\"1.0\"?><root>ok</root>", true},        {"okay", false},
                   {"0", false},   {"", false},  {"11", false},    {"<root>error</root>", false}};
    for (const C &c : answers)
        EXPECT_EQ(ReportConfirmed(QString::fromUtf8(c.answer)), c.confirmed) << c.answer;

    EXPECT_EQ(MaskParamTextForLog(QStringLiteral("login=jan;password=tajne;apiKey=k1;shop=2")),
              QStringLiteral("login=jan;password=***;apiKey=***;shop=2"));
    EXPECT_EQ(DecodeAnswer(QByteArray("Zak\xb3" "ad")), QStringLiteral("Zakład")); // Windows-1250
    EXPECT_EQ(DecodeAnswer(QStringLiteral("Zakład").toUtf8()), QStringLiteral("Zakład"));
}

// --- registrations --------------------------------------------------------------------------------

// The address is used with "http://" in front; the configuration keeps the
// value as given (it may be a run's own "--set" value, which is never stored).
TEST_F(Exchange, ConfiguredAddressWithoutSchemeIsPrefixedAndNeverWritten)
{
    core.store.setValue(QStringLiteral("HTTP"), 1);
    core.store.setValue(QStringLiteral("HTTPURL"), QStringLiteral("shop.example/exchange.php"));
    core.store.setValue(QStringLiteral("PrinterCycle"), 7);
    core.home->LoadConfigs();
    ex->MonitorHTTP(true);
    EXPECT_EQ(ex->AutoXMLIn.URL, QStringLiteral("http://shop.example/exchange.php"));
    EXPECT_EQ(ex->AutoXMLIn.TIME, 7);
    EXPECT_EQ(ex->ImportInterval(), 7);
    EXPECT_EQ(core.home->Config().lGlobalHTTPURL, QStringLiteral("shop.example/exchange.php"));
    EXPECT_EQ(core.store.ReadString(QStringLiteral("HTTPURL"), QString()), QStringLiteral("shop.example/exchange.php"));
    ex->MonitorHTTP(false);
    EXPECT_EQ(ex->ImportInterval(), 0);

    // A plug-in's extended import survives a later settings save.
    ex->RegisterAutoXMLExt(1, QStringLiteral("plugin.example/in"), QStringLiteral("dane"), QStringLiteral("a=1"), 30);
    ex->MonitorHTTP(false);
    ex->MonitorHTTP(true);
    EXPECT_EQ(ex->AutoXMLIn.URL, QStringLiteral("http://plugin.example/in"));
    EXPECT_EQ(ex->AutoXMLIn.FIELD, QStringLiteral("dane"));
    EXPECT_EQ(ex->AutoXMLIn.TIME, 30);
}

// --- the automatic cycle ----------------------------------------------------------------------------

TEST_F(Exchange, CycleStoresPrintsReportsAndConfirms)
{
    start();
    emu.SetDocuments({document({QStringLiteral("A1"), QStringLiteral("A2")})});
    emu.SetResultsAnswers({QStringLiteral("ok")});
    ex->RegisterAutoXML(emu.Url(), QString(), QStringLiteral("shop=7;Token=abc"), 0);

    EXPECT_EQ(cycle(), QStringLiteral("2#Zaimportowano 2 dokumentów."));
    EXPECT_EQ(core.driver->starts.size(), 2);
    EXPECT_EQ(col(QStringLiteral("A1"), "pstatus"), QStringLiteral("3"));
    EXPECT_EQ(col(QStringLiteral("A2"), "pstatus"), QStringLiteral("3"));
    EXPECT_EQ(col(QStringLiteral("A1"), "preturned"), QStringLiteral("1"));
    EXPECT_EQ(col(QStringLiteral("A2"), "preturned"), QStringLiteral("1"));

    const auto gets = emu.Requests(QStringLiteral("getreceipts"));
    ASSERT_EQ(gets.size(), 1);
    EXPECT_EQ(gets[0].field(QStringLiteral("shop")), QStringLiteral("7"));
    EXPECT_EQ(gets[0].field(QStringLiteral("token")), QStringLiteral("abc"));
    EXPECT_EQ(gets[0].userAgent, QStringLiteral("VKPPrinter"));
    EXPECT_EQ(gets[0].accept, QStringLiteral("text/html, */*"));
    const auto results = emu.Requests(QStringLiteral("results"));
    ASSERT_EQ(results.size(), 1);
    const QString report = results[0].field(QStringLiteral("results"));
    EXPECT_TRUE(report.contains(QStringLiteral("status=\"1\" id=\"A1\""))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("status=\"1\" id=\"A2\""))) << report.toStdString();
    EXPECT_EQ(results[0].field(QStringLiteral("shop")), QStringLiteral("7"));

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("POST ") + emu.Url() + QStringLiteral(" [cmd:getreceipts]")));
    EXPECT_TRUE(log.contains(QStringLiteral("OK:2#Zaimportowano 2 dokumentów.")));
    EXPECT_TRUE(log.contains(QStringLiteral("POST ") + emu.Url() + QStringLiteral(" [CMD:results]")));
    EXPECT_FALSE(log.contains(QStringLiteral("abc"))) << log.toStdString();

    // Nothing new: no document stored, no report sent.
    EXPECT_EQ(cycle(), QStringLiteral("0#Połączenie nawiązano poprawnie."));
    EXPECT_EQ(emu.Requests(QStringLiteral("results")).size(), 1);
    EXPECT_EQ(core.driver->starts.size(), 2);
}

TEST_F(Exchange, UnconfirmedReportIsSentAgainConfirmedOneIsNot)
{
    start();
    emu.SetDocuments({document({QStringLiteral("B1")})});
    emu.SetResultsAnswers({QStringLiteral("okay"), QStringLiteral("ok")});
    ex->RegisterAutoXML(emu.Url(), QString(), QString(), 5);

    cycle(); // answered "okay"
    EXPECT_EQ(col(QStringLiteral("B1"), "preturned"), QStringLiteral("0"));
    EXPECT_TRUE(logText().contains(QStringLiteral("HTTP: Raport niepotwierdzony (odpowiedź: \"okay\"")))
        << logText().toStdString();
    cycle(); // the same outcome again, answered "ok"
    EXPECT_EQ(col(QStringLiteral("B1"), "preturned"), QStringLiteral("1"));
    cycle(); // nothing left to report
    const auto results = emu.Requests(QStringLiteral("results"));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].field(QStringLiteral("results")), results[1].field(QStringLiteral("results")));
    EXPECT_EQ(core.driver->starts.size(), 1); // printed once
}

TEST_F(Exchange, BadAnswersStoreNothingAndTheQueueRunStillHappens)
{
    start();
    emu.SetHugeBytes(4 * 1024 * 1024);
    core.store.setValue(QStringLiteral("HTTPMaxAnswerSize"), 1024 * 1024);
    core.store.setValue(QStringLiteral("HTTPTimeout"), 2);
    core.home->LoadConfigs();
    ex->RegisterAutoXML(emu.Url(), QString(), QString(), 5);
    struct Case {
        const char *name;
        TFault fault;
        const char *document; // handed out when there is no fault
        const char *result;   // beginning of the import's result
    } cases[] = {
        {"answer ok", TFault::None, "ok", "-2#Nieprawidłowa odpowiedź serwera."},
        {"empty answer", TFault::Empty, "", "-2#Nieprawidłowa odpowiedź serwera: pusta odpowiedź."},
        {"html page", TFault::Html, "", "-2#Nieprawidłowa odpowiedź serwera: strona HTML zamiast dokumentu XML"},
        {"cut document", TFault::Truncate,
         "<root><receipts><receipt id=\"T1\" total=\"1\"><item name=\"x\" price=\"1\" quantity=\"1\" "
         "vatrate=\"A\"/></receipt></receipts></root>",
         "-2#Nieprawidłowa odpowiedź serwera: tekst kończy się w znaczniku <item"},
        {"enormous answer", TFault::Huge, "", "-1#Odpowiedź serwera przekracza 1048576 bajtów."},
        {"cut off", TFault::Cut, "", "-1#"},
        {"server error", TFault::Error500, "", "-1#HTTP 500"},
        {"hanging server", TFault::Hang, "", "-1#"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A document already waiting in the queue is printed by the run that follows.
        const qint64 waiting = core.addDocument({{QStringLiteral("Mleko"), 1, 3, 3}}, 3, 3);
        emu.SetFault(k.fault, 1);
        if (k.fault == TFault::None || k.fault == TFault::Truncate)
            emu.SetDocuments({QString::fromUtf8(k.document)});
        const qint64 receipts = count("vkp_receipts"), xml = count("vkp_xml");
        const QString result = cycle();
        EXPECT_TRUE(result.startsWith(QString::fromUtf8(k.result))) << result.toStdString();
        EXPECT_TRUE(logText().contains(QStringLiteral("ERROR:") + result)) << logText().toStdString();
        EXPECT_EQ(count("vkp_receipts"), receipts);
        EXPECT_EQ(count("vkp_xml"), xml);
        EXPECT_EQ(core.status(waiting), 3);
    }
}

// A script dying mid-output answers part of a document with status 200: it is
// refused, nothing of it stored, and the whole document of the next answer is
// printed with every item.
TEST_F(Exchange, CutDocumentIsRefusedUnstoredAndTakenWholeLater)
{
    start();
    const QString items = QStringLiteral("<item name=\"Chleb\" price=\"10.00\" quantity=\"1\" vatrate=\"A\"/>"
                                         "<item name=\"Mleko\" price=\"10.00\" quantity=\"1\" vatrate=\"A\"/>"
                                         "<item name=\"Wino\" price=\"10.00\" quantity=\"1\" vatrate=\"A\"/>");
    emu.SetDocuments({QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root><receipts><receipt id=\"G1\" "
                                     "total=\"30.00\">") +
                      items + QStringLiteral("</receipt></receipts></root>")});
    ex->RegisterAutoXML(emu.Url(), QString(), QString(), 5);
    emu.SetFault(TFault::Truncate, 1);
    const QString refused = cycle();
    EXPECT_TRUE(refused.startsWith(QStringLiteral("-2#Nieprawidłowa odpowiedź serwera: "))) << refused.toStdString();
    EXPECT_EQ(count("vkp_receipts"), 0);
    EXPECT_EQ(count("vkp_xml"), 0);
    EXPECT_FALSE(logText().contains(QStringLiteral("OK:0")));

    EXPECT_EQ(cycle(), QStringLiteral("1#Zaimportowano 1 dokumentów."));
    EXPECT_EQ(col(QStringLiteral("G1"), "pstatus"), QStringLiteral("3"));
    EXPECT_EQ(core.driver->printedLines, (QStringList{"Chleb", "Mleko", "Wino"}));
}

// A script's notice printed before the document: logged as what it is. A
// whole document after it (from its XML declaration) is taken; other text
// around a document refuses it. Never the idle "OK:0".
TEST_F(Exchange, NoticeBeforeTheDocumentIsLoggedAsSuch)
{
    start();
    emu.SetDocuments({document({QStringLiteral("H1")})});
    ex->RegisterAutoXML(emu.Url(), QString(), QString(), 5);
    emu.SetFault(TFault::Notice, 1);
    EXPECT_EQ(cycle(), QStringLiteral("1#Zaimportowano 1 dokumentów."));
    EXPECT_TRUE(logText().contains(QStringLiteral("HTTP: Przed dokumentem XML odpowiedź zawiera tekst (komunikat "
                                                  "skryptu?): \"<br /> <b>Notice</b>: Undefined index")))
        << logText().toStdString();
    EXPECT_EQ(col(QStringLiteral("H1"), "pstatus"), QStringLiteral("3"));

    emu.SetDocuments({QStringLiteral("<b>Warning</b>: mysql_connect() failed<root><receipts>") +
                      receiptXml(QStringLiteral("H2")) + QStringLiteral("</receipts></root>")});
    const QString refused = cycle();
    EXPECT_EQ(refused, QStringLiteral("-2#Nieprawidłowa odpowiedź serwera: tekst poza elementem głównym <b>: : "
                                      "mysql_connect() failed."));
    EXPECT_TRUE(logText().contains(QStringLiteral("ERROR:") + refused));
    EXPECT_EQ(col(QStringLiteral("H2"), "pstatus"), QStringLiteral("<none>"));
    EXPECT_FALSE(logText().contains(QStringLiteral("OK:0")));
}

// The document is read in the encoding its declaration names.
TEST_F(Exchange, DocumentIsReadInItsDeclaredEncoding)
{
    start();
    const QString name = QStringLiteral("Żółć gęślą");
    for (const char *encoding : {"ISO-8859-2", "Windows-1250", "UTF-8"})
        emu.AddDocumentBytes(QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding +
                             "\"?><root><receipts><receipt id=\"" + encoding +
                             "\" total=\"1\"><item price=\"1\" quantity=\"1\" vatrate=\"A\" name=\"" +
                             toCodePage(name, encoding) + "\"/></receipt></receipts></root>");
    ex->RegisterAutoXML(emu.Url(), QString(), QString(), 5);
    for (int i = 0; i < 3; ++i)
        cycle();
    EXPECT_EQ(core.driver->printedLines, (QStringList{name, name, name}));
}

TEST_F(Exchange, ExportRegistrationWrapsTheReport)
{
    start();
    emu.SetDocuments({document({QStringLiteral("C1")})});
    ex->RegisterAutoXML(emu.Url(QStringLiteral("/in.php")), QString(), QString(), 5);
    ex->RegisterAutoXMLExt(2, emu.Url(QStringLiteral("/out.php")), QStringLiteral("wynik"),
                           QStringLiteral("<data>{%RESULT%}</data>"), 0);
    cycle();
    const auto reqs = emu.Requests();
    ASSERT_EQ(reqs.size(), 2);
    EXPECT_EQ(reqs[1].path, QStringLiteral("/out.php"));
    EXPECT_FALSE(reqs[1].hasField(QStringLiteral("cmd")));
    const QString value = reqs[1].field(QStringLiteral("wynik"));
    EXPECT_TRUE(value.startsWith(QStringLiteral("<data>"))) << value.toStdString();
    EXPECT_TRUE(value.endsWith(QStringLiteral("</data>")));
    EXPECT_TRUE(value.contains(QStringLiteral("<receipt status=\"1\" id=\"C1\"")));
    EXPECT_FALSE(value.contains(QStringLiteral("<root>")));
    EXPECT_FALSE(value.contains(QStringLiteral("<?xml")));
    EXPECT_EQ(col(QStringLiteral("C1"), "preturned"), QStringLiteral("1"));
}

TEST_F(Exchange, ExtendedImportSendsItsFieldAndMasksSecretsInTheLog)
{
    start();
    emu.SetImportField(QStringLiteral("dane"));
    emu.SetIdleAnswer(document({QStringLiteral("D1")}));
    ex->RegisterAutoXMLExt(1, emu.Url(), QStringLiteral("dane"), QStringLiteral("login=jan;password=tajne"), 5);
    EXPECT_EQ(cycle(), QStringLiteral("1#Zaimportowano 1 dokumentów."));
    const auto reqs = emu.Requests();
    ASSERT_GE(reqs.size(), 1);
    EXPECT_EQ(reqs[0].field(QStringLiteral("dane")), QStringLiteral("login=jan;password=tajne"));
    EXPECT_FALSE(reqs[0].hasField(QStringLiteral("cmd")));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[dane:login=jan;password=***]"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("tajne")));
}

TEST_F(Exchange, HttpsNeedsTheServersCAAndStoresNothingWithoutIt)
{
    const TTestCertificates certs = makeTestCertificates(core.dir.path());
    ASSERT_TRUE(certs.ok()) << certs.error.toStdString();
    emu.SetTls(certs.serverCert, certs.serverKey);
    start();
    emu.SetIdleAnswer(document({QStringLiteral("E1")}));
    ex->RegisterAutoXML(emu.Url(), QString(), QString(), 5);

    const QString refused = cycle();
    EXPECT_TRUE(refused.startsWith(QStringLiteral("-1#"))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << refused.toStdString();
    EXPECT_EQ(count("vkp_receipts"), 0);
    EXPECT_EQ(emu.RequestCount(), 0);

    core.store.setValue(QStringLiteral("HTTPCAFile"), certs.caCert);
    core.home->LoadConfigs();
    EXPECT_EQ(cycle(), QStringLiteral("1#Zaimportowano 1 dokumentów."));
    EXPECT_EQ(col(QStringLiteral("E1"), "preturned"), QStringLiteral("1"));
}

TEST_F(Exchange, OneCycleAtATimeAndStopCancelsTheRequestInFlight)
{
    start();
    emu.SetFault(TFault::Hang);
    core.store.setValue(QStringLiteral("HTTPTimeout"), 600);
    core.home->LoadConfigs();
    ex->RegisterAutoXML(emu.Url(), QString(), QString(), 5);
    QSignalSpy done(ex, &THTTPExchange::cycleDone);
    ex->ImportAndQuee(); // returns at once; the request waits on its own thread
    EXPECT_TRUE(ex->ImportInFlight());
    QElapsedTimer t;
    t.start();
    while (emu.RequestCount() == 0 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ex->ImportAndQuee(); // the previous one is still in flight
    EXPECT_TRUE(logText().contains(QStringLiteral("HTTP: Poprzednia wymiana jeszcze trwa")));
    EXPECT_EQ(emu.RequestCount(), 1);

    ex->Stop();
    EXPECT_FALSE(ex->ImportInFlight());
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 0); // a cancelled cycle stores and reports nothing
    ex->ImportAndQuee();
    EXPECT_FALSE(ex->ImportInFlight());
}

// An import (on whatever thread asks for it) leaves the process-wide formats
// alone: they are set once at start, before the other threads run.
TEST_F(Exchange, ImportLeavesTheProcessFormatsAlone)
{
    ProcessFormatsMark mark;
    EXPECT_EQ(ex->ImportXML(document({QStringLiteral("L1")}), QString(), QString()),
              QStringLiteral("1#Zaimportowano 1 dokumentów."));
    EXPECT_TRUE(mark.Intact());
}

TEST_F(Exchange, BlockingFormsForScripts)
{
    start();
    emu.SetResultsAnswers({QStringLiteral("<root>OK</root>"), QStringLiteral("nie")});
    // A document given as text, and as a file.
    EXPECT_EQ(ex->ImportXML(document({QStringLiteral("F1")}), QString(), QString()),
              QStringLiteral("1#Zaimportowano 1 dokumentów."));
    const QString file = core.dir.filePath(QStringLiteral("doc.xml"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(document({QStringLiteral("F2")}).toUtf8());
    }
    EXPECT_EQ(ex->ImportXML(file, QString(), QString()), QStringLiteral("1#Zaimportowano 1 dokumentów."));

    // Without a confirmation of its own, an accepted export marks every unreported outcome.
    core.home->QueeTest(0);
    EXPECT_EQ(ex->ExportXML(emu.Url(), QStringLiteral("results"), QStringLiteral("a=1"), QStringLiteral("results"),
                            QStringLiteral(" raport "), false),
              1);
    EXPECT_EQ(col(QStringLiteral("F1"), "preturned"), QStringLiteral("1"));
    EXPECT_EQ(col(QStringLiteral("F2"), "preturned"), QStringLiteral("1"));
    EXPECT_EQ(emu.Requests().last().field(QStringLiteral("results")), QStringLiteral("raport"));
    EXPECT_EQ(ex->ExportXML(emu.Url(), QStringLiteral("results"), QString(), QString(), QString(), false), 0);

    EXPECT_EQ(ex->PostXML(emu.Url(), QStringLiteral("x"), QStringLiteral("y")), QStringLiteral("nie"));
    const quint16 port = emu.Port();
    emu.Stop();
    EXPECT_TRUE(ex->PostXML(QStringLiteral("http://127.0.0.1:%1/").arg(port), QStringLiteral("x"), QStringLiteral("y"))
                    .startsWith(QStringLiteral("#ERROR:")));
    EXPECT_EQ(ex->ExportXML(QStringLiteral("http://127.0.0.1:%1/").arg(port), QStringLiteral("results"), QString(),
                            QString(), QString(), false),
              -1);
}
