// Job files in the watched folder: conversion of orders, the life of a job
// (".in" -> ".pr" + ".out"), the processing lock, and files that must not be
// touched.
#include "foundation/utils/codepage.h"
#include "intake/folderlook.h"
#include "intake/jobrunner.h"
#include "intake/commands/intake_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QThread>
#include <QElapsedTimer>

using namespace vkp;
using namespace vkp::test;

namespace {

// Commands that every converted order ends with, after its item lines; the expectations below
// append it to the header and item lines.
const QStringList kTail = {QStringLiteral("#COMMIT"), QStringLiteral("#CLEARRESULT"), QStringLiteral("#GETLASTDOCID"),
                           QStringLiteral("#EXECUTE")};

// Cash operations that record what they saw of the folder and fail on demand.
struct JobDriver : RecordingDriver {
    // Records each successful cash operation as "in:<amount>" or "out:<amount>", so tests can see
    // which commands ran and in what order.
    QStringList done;
    // When set, it is called before the cash-in is recorded, so a test can inspect the folder at
    // the moment the job's first command executes.
    std::function<void()> onCashIn;
    bool CashIn(Currency k) override
    {
        if (onCashIn)
            onCashIn();
        done << QStringLiteral("in:") + QString::number(k.toDouble());
        return true;
    }
    // Starts as true, so every #CASHOUT fails until a test clears this flag.
    bool failCashOut = true;
    bool CashOut(Currency k) override
    {
        // The "#E7#..." text comes back in the job's answers as "+ERR#7#...", as the failure tests
        // expect.
        if (failCashOut)
            throw Exception(QStringLiteral("#E7#Brak gotówki w kasie"));
        done << QStringLiteral("out:") + QString::number(k.toDouble());
        return true;
    }
};

// Each test gets a fresh core and a temporary job folder, with the watch pointed at that folder.
struct FolderJobs : ::testing::Test {
    CoreFixture core;
    QTemporaryDir jobs;
    JobDriver *driver = nullptr;
    std::unique_ptr<TFolderWatch> watch;

    void SetUp() override
    {
        // The printer takes ownership of the driver; the raw pointer stays valid for the test
        // because core outlives nothing that uses it afterwards.
        auto d = std::make_unique<JobDriver>();
        driver = d.get();
        core.home->fPrinter.AttachDriver(std::move(d));
        core.home->UpdateConfig([this](TConfig &c) {
            c.lGlobalLookFolder = true;
            c.lGlobalFolder = jobs.path();
        });
        // The watch is made after the config update so that it sees folder watching switched on
        // and the temporary folder as its path.
        watch = std::make_unique<TFolderWatch>(*core.home);
        // A settle time of 0 lets a file be taken on the first pass; the settle tests raise it
        // again.
        watch->setSettleMs(0);
        // Change notifications are off, so only explicit FolderLook() calls run passes and the
        // results do not depend on timing.
        watch->setWatchChanges(false);
    }
    QString path(const QString &name) const { return jobs.filePath(name); }
    bool exists(const QString &name) const { return QFileInfo::exists(path(name)); }
    void write(const QString &name, const QStringList &lines, bool append = false)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(append ? QIODevice::Append : QIODevice::WriteOnly));
        // Job files are written in CP1250 with CRLF after every line, including the last one.
        f.write(toCp1250(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    }
    QByteArray bytes(const QString &name) const
    {
        QFile f(path(name));
        // A missing file reads as "<missing>", so comparing it with real content fails visibly
        // instead of matching an empty result.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList lines(const QString &name) const
    {
        // Drops empty pieces, so the trailing CRLF adds no empty line at the end.
        return fromCp1250(bytes(name)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    // Keeps only the log lines for commands executed from job files, which are prefixed
    // "File[<name>]".
    QStringList fileLog() const { return core.logTexts().filter(QStringLiteral("File[")); }
};

const QStringList kReceiptJob = {QStringLiteral("#RECEIPT"), QStringLiteral("#ITEM#Bread#2.50#2"),
                                 QStringLiteral("#COMMIT"), QStringLiteral("#EXECUTE")};

} // namespace

// --- order conversion -----------------------------------------------------------------------------

TEST(OrderConversion, XmlOrderBecomesAReceiptJob)
{
    const QStringList xml = {
        QStringLiteral("<?xml version=\"1.0\"?>"), QStringLiteral("<eform><order>"),
        QStringLiteral("<orderItem quantity=\"2\" price=\"10\">Chleb</orderItem>"),
        QStringLiteral("<orderItem quantity=\"1,5\" price=\"3.33\">  Ser&amp;amp;#żółty&amp;nbsp;  </orderItem>"),
        QStringLiteral("</order></eform>")};
    QStringList out;
    ASSERT_TRUE(ConvertXML2IN(xml, out));
    // Prices are gross times 1.23 (10 -> 12.30, times 2 = 24.60). "1,5" is read with a decimal
    // comma. In the name, the "&amp;" left after XML parsing is decoded again, the '#' is dropped
    // and the trailing "&nbsp;" and blanks are trimmed.
    EXPECT_EQ(out, QStringList({QStringLiteral("#ROLLBACK"), QStringLiteral("#RECEIPT"),
                                QStringLiteral("#ITEM#Chleb#12.30#2.0000#23#24.60"),
                                // 3.33 x 1.23 = 4.0959 -> 4.10; x 1.5 = 6.15
                                QStringLiteral("#ITEM#Ser&żółty#4.10#1.5000#23#6.15")}) +
                       kTail);
}

TEST(OrderConversion, XmlThatIsNoOrderIsNotConverted)
{
    // Cases: the wrong root element, an order with no items, an item outside <order>, text that is
    // not XML, and no lines at all.
    const QStringList cases[] = {
        {QStringLiteral("<form><order><orderItem quantity='1' price='1'>x</orderItem></order></form>")},
        {QStringLiteral("<eform><order></order></eform>")},
        {QStringLiteral("<eform><orderItem quantity='1' price='1'>x</orderItem></eform>")},
        {QStringLiteral("not xml at all")},
        {},
    };
    for (const QStringList &c : cases) {
        // Pre-filled output shows that a refused conversion leaves out exactly as it was.
        QStringList out = {QStringLiteral("keep")};
        EXPECT_FALSE(ConvertXML2IN(c, out)) << c.join(QString()).toStdString();
        EXPECT_EQ(out, QStringList({QStringLiteral("keep")}));
    }
}

TEST(OrderConversion, CsvOrderBecomesAReceiptJob)
{
    // The quoted name loses its '#', "5,00" uses a decimal comma, the empty line is skipped and "
    // Ser " is trimmed. 2.99 x 0.5 = 1.495 comes out as 1.50, and 5.00 x 3 = 15.00.
    const QStringList csv = {
        QStringLiteral("Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu;Cena_brutto;Ilosc_produktow;Podatek_Vat"),
        QStringLiteral("12;2018-05-15;7;\"Mleko #2\";\"5,00\";3;23"),
        QString(),
        QStringLiteral("12;2018-05-15;8; Ser ;2.99;0.5;8"),
    };
    QStringList out;
    ASSERT_TRUE(ConvertCSV2IN(csv, out));
    EXPECT_EQ(out, QStringList({QStringLiteral("#ROLLBACK"), QStringLiteral("#RECEIPT"),
                                QStringLiteral("#ITEM#Mleko 2#5.00#3.0000#23#15.00"),
                                QStringLiteral("#ITEM#Ser#2.99#0.5000#8#1.50")}) +
                       kTail);

    // Columns in another order.
    out.clear();
    // Columns are found by header name, not position; the VAT value "A" passes through unchanged.
    // 7.10 x 2 = 14.20.
    ASSERT_TRUE(ConvertCSV2IN({QStringLiteral("Nr_zamowienia;Data_zamowienia;Id_produktu;Podatek_Vat;Ilosc_produktow;"
                                              "Cena_brutto;Nazwa_produktu"),
                               QStringLiteral("1;d;2;A;2;7.10;Kawa")},
                              out));
    EXPECT_EQ(out[2], QStringLiteral("#ITEM#Kawa#7.10#2.0000#A#14.20"));
}

const QString kCsvHeader =
    QStringLiteral("Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu;Cena_brutto;Ilosc_produktow;Podatek_Vat");

// Quoted headers, separators, quotes and line breaks inside quoted fields, and
// every VAT form the drivers read.
TEST(OrderConversion, CsvFollowsTheUsualQuotingAndVatForms)
{
    // Each case pairs the order's lines with the single item line expected from it.
    const struct {
        QStringList lines;
        const char *item;
    } cases[] = {
        {{QStringLiteral("\"Nr_zamowienia\";\"Data_zamowienia\";\"Id_produktu\";\"Nazwa_produktu\";\"Cena_brutto\";"
                         "\"Ilosc_produktow\";\"Podatek_Vat\""),
          QStringLiteral("\"1\";\"d\";\"7\";\"Rower\";\"1299.00\";\"1\";\"23\"")},
         "#ITEM#Rower#1299.00#1.0000#23#1299.00"},
        {{kCsvHeader, QStringLiteral("1;d;7;\"Mleko; 2% \"\"Łaciate\"\"\";\"5,00\";3;8")},
         "#ITEM#Mleko; 2% \"Łaciate\"#5.00#3.0000#8#15.00"},
        // A line break inside a quoted name (the file's lines come split at it).
        {{kCsvHeader, QStringLiteral("1;d;7;\"Ser"), QStringLiteral("żółty\";2.99;0.5;5")},
         "#ITEM#Ser żółty#2.99#0.5000#5#1.50"},
        {{kCsvHeader, QStringLiteral("1;d;7;Kawa;10;1; A ")}, "#ITEM#Kawa#10.00#1.0000#A#10.00"},
        {{kCsvHeader, QStringLiteral("1;d;7;Kawa;10;1;ptub")}, "#ITEM#Kawa#10.00#1.0000#ptub#10.00"},
        {{kCsvHeader, QStringLiteral("1;d;7;Kawa;10;1;zw")}, "#ITEM#Kawa#10.00#1.0000#zw#10.00"},
        {{kCsvHeader, QStringLiteral("1;d;7;Kawa;10;1;23.00")}, "#ITEM#Kawa#10.00#1.0000#23.00#10.00"},
        {{kCsvHeader, QStringLiteral("1;d;7;Kawa;10;1;0")}, "#ITEM#Kawa#10.00#1.0000#0#10.00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.join(QLatin1Char('|')).toStdString());
        QStringList out;
        QString why;
        ASSERT_TRUE(ConvertCSV2IN(c.lines, out, &why)) << why.toStdString();
        // #ROLLBACK and #RECEIPT, exactly one item line, then the 4 tail commands: 7 lines in all.
        ASSERT_EQ(out.size(), 2 + 1 + kTail.size());
        EXPECT_EQ(out[2], QString::fromUtf8(c.item));
    }
}

// Only whole orders whose every item prints as written become jobs: a file
// still being written waits (incomplete), an unprintable item refuses the order.
TEST(OrderConversion, IncompleteAndUnprintableOrdersAreNotConverted)
{
    using P = TOrderProblem;
    // Each case gives the input kind, its lines, the problem kind expected and a substring the
    // reason must contain.
    const struct {
        bool xml;
        QStringList lines;
        P problem;
        const char *why;
    } cases[] = {
        // Cut while being written.
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;1299.00;1;23"), QStringLiteral("1;d;8;Dzwonek;1")},
         P::Incomplete, "wiersz 3 ma 5 pól"},
        {false, {kCsvHeader, QStringLiteral("1;d;7;\"Rower")}, P::Incomplete, "cudzysłowie"},
        {false, {kCsvHeader}, P::Incomplete, "brak pozycji"},
        {false, {}, P::Incomplete, "pusty"},
        {true, {QStringLiteral("<eform><order><orderItem quantity='1' price='10'>Chleb</orderItem><orderItem quan")},
         P::Incomplete, "<orderItem"},
        {true, {QStringLiteral("<eform><order><orderItem quantity='1' price='10'>Chleb</orderItem>")}, P::Incomplete,
         "</order>"},
        // Whole, but an item cannot be printed as written.
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;1299.00;;23")}, P::Refused, "brak pola ilość (Ilosc_produktow)"},
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;1,299.00;1;23")}, P::Refused, "Cena_brutto) \"1,299.00\""},
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;1299.00;0;23")}, P::Refused, "większe od zera"},
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;-5;1;23")}, P::Refused, "Cena_brutto"},
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;1299.00;1;23%")}, P::Refused, "Podatek_Vat) \"23%\""},
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;1299.00;1;VAT 23")}, P::Refused, "Podatek_Vat"},
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;1299.00;1;")}, P::Refused, "brak pola stawka VAT"},
        {false, {kCsvHeader, QStringLiteral("1;d;7;Rower;1299.00;1;8.5")}, P::Refused, "Podatek_Vat"},
        {false, {kCsvHeader, QStringLiteral("1;d;7;;1299.00;1;23")}, P::Refused, "brak nazwy"},
        {true, {QStringLiteral("<eform><order><orderItem quantity='1' price='1,299.00'>Rower</orderItem></order></eform>")},
         P::Refused, "price"},
        {true, {QStringLiteral("<eform><order><orderItem price='10'>Rower</orderItem></order></eform>")}, P::Refused,
         "quantity"},
        {true, {QStringLiteral("<eform><order><orderItem quantity='0' price='10'>Rower</orderItem></order></eform>")},
         P::Refused, "quantity"},
        // Not an order at all.
        {false, {QStringLiteral("Data;Kwota"), QStringLiteral("1;2")}, P::NotAnOrder, "nagłówek"},
        {true, {QStringLiteral("<html><body>x</body></html>")}, P::NotAnOrder, "<html>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.join(QLatin1Char('|')).toStdString());
        QStringList out;
        QString why;
        // Starts as None, so a converter that failed to set the problem would show up.
        P problem = P::None;
        EXPECT_FALSE(c.xml ? ConvertXML2IN(c.lines, out, &why, &problem) : ConvertCSV2IN(c.lines, out, &why, &problem));
        // On every failure the output stays empty; no partial job is produced.
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(problem, c.problem);
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
    }
}

TEST(OrderConversion, CsvWithAnotherHeaderOrNoItemsIsNotConverted)
{
    // A header with "Data" instead of "Data_zamowienia", a lowercase first column (header names
    // are matched case-sensitively), a header with no rows, and no lines at all.
    const QStringList cases[] = {
        {QStringLiteral("Nr_zamowienia;Data;Id_produktu;Nazwa_produktu"), QStringLiteral("1;2;3;x")},
        {QStringLiteral("nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu"), QStringLiteral("1;2;3;x")},
        {QStringLiteral("Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu")},
        {},
    };
    for (const QStringList &c : cases) {
        QStringList out;
        EXPECT_FALSE(ConvertCSV2IN(c, out)) << c.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(out.isEmpty());
    }
}

// Field values never change the job's field or line boundaries: a name keeps
// its words (separators dropped, line breaks as blanks), any other field with
// a separator or a line break, or an amount that is no number, refuses the order.
TEST(OrderConversion, FieldSeparatorsInOrdersNeverReachTheJob)
{
    const QString header =
        QStringLiteral("Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu;Cena_brutto;Ilosc_produktow;Podatek_Vat");
    // Each pair is an order row and the column name the refusal reason must mention: '#' in the
    // VAT, a CR plus "#COMMIT" inside a quoted VAT, '#' in the price, an out-of-range 1e300 and a
    // quantity that is not a number.
    const std::pair<QString, QString> refusedCsv[] = {
        {QStringLiteral("1;d;7;Telewizor;2000,00;1;23#0.01"), QStringLiteral("Podatek_Vat")},
        {QStringLiteral("1;d;7;Telewizor;2000,00;1;\"23\r#COMMIT\""), QStringLiteral("Podatek_Vat")},
        {QStringLiteral("1;d;7;Telewizor;2000#00;1;23"), QStringLiteral("Cena_brutto")},
        {QStringLiteral("1;d;7;Telewizor;1e300;1;23"), QStringLiteral("Cena_brutto")},
        {QStringLiteral("1;d;7;Telewizor;2000,00;abc;23"), QStringLiteral("Ilosc_produktow")},
    };
    for (const auto &[line, field] : refusedCsv) {
        const QString l = line;
        QStringList out;
        QString why;
        EXPECT_FALSE(ConvertCSV2IN({header, l}, out, &why)) << l.toStdString();
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(why.contains(field)) << why.toStdString();
    }
    QStringList out;
    // Only the name may carry these characters: the CR becomes a blank and the '#' is dropped, so
    // "Tele wizor" stays one field.
    ASSERT_TRUE(ConvertCSV2IN({header, QStringLiteral("1;d;7;\"Tele\rwizor#\";2000,00;1;23")}, out));
    EXPECT_EQ(out[2], QStringLiteral("#ITEM#Tele wizor#2000.00#1.0000#23#2000.00"));

    // An XML name with a line break in it prints at its own price, on one line.
    const QStringList xml = {QStringLiteral("<eform><order>"),
                             QStringLiteral("<orderItem quantity=\"1\" price=\"100\">Telewizor&#13;&#10;#ITEM#x#0.01</orderItem>"),
                             QStringLiteral("</order></eform>")};
    out.clear();
    ASSERT_TRUE(ConvertXML2IN(xml, out));
    // CR and LF become two blanks and the '#' characters are dropped, so the embedded "#ITEM" is
    // just name text. The price stays 100 x 1.23 = 123.00, not 0.01.
    EXPECT_EQ(out[2], QStringLiteral("#ITEM#Telewizor  ITEMx0.01#123.00#1.0000#23#123.00"));
    // Still exactly one item line, so no second item was injected.
    EXPECT_EQ(out.size(), 2 + 1 + kTail.size());
    QString why;
    EXPECT_FALSE(ConvertXML2IN({QStringLiteral("<eform><order><orderItem quantity='1' price='12#3'>x</orderItem></order></eform>")},
                               out, &why));
    EXPECT_TRUE(why.contains(QLatin1String("price"))) << why.toStdString();
}

// --- the life of a job ------------------------------------------------------------------------------

TEST_F(FolderJobs, ReceiptJobRunsOnceAndLeavesPrAndOut)
{
    write(QStringLiteral("a.in"), kReceiptJob);
    // Saved before the pass: the ".pr" must be the ".in" renamed with its bytes unchanged.
    const QByteArray job = bytes(QStringLiteral("a.in"));
    watch->FolderLook();

    EXPECT_FALSE(exists(QStringLiteral("a.in")));
    EXPECT_EQ(bytes(QStringLiteral("a.pr")), job);
    // One answer for each of the three logged commands; #EXECUTE is neither logged nor answered.
    EXPECT_EQ(bytes(QStringLiteral("a.out")), QByteArray("+OK\r\n+OK\r\n+OK\r\n"));
    ASSERT_EQ(driver->lines.size(), 1u);
    EXPECT_EQ(driver->lines[0].name, QStringLiteral("Bread"));
    // 2.50 x 2 = 5.0.
    EXPECT_DOUBLE_EQ(driver->lines[0].value, 5.0);
    EXPECT_EQ(fileLog(), QStringList({QStringLiteral("File[a.in]:#RECEIPT"), QStringLiteral("File[a.in]:#ITEM#Bread#2.50#2"),
                                      QStringLiteral("File[a.in]:#COMMIT")}));
    EXPECT_TRUE(watch->FileNamesAnalised().contains(QStringLiteral("a.in")));
    // The ".in" is gone, so a second pass finds nothing to run.
    watch->FolderLook(); // nothing to run again
    EXPECT_EQ(driver->lines.size(), 1u);

    // The shop took the answers; a new job of the same name is a new job.
    QFile::remove(path(QStringLiteral("a.pr")));
    QFile::remove(path(QStringLiteral("a.out")));
    write(QStringLiteral("a.in"), kReceiptJob);
    watch->FolderLook();
    EXPECT_FALSE(exists(QStringLiteral("a.in")));
    EXPECT_EQ(bytes(QStringLiteral("a.out")), QByteArray("+OK\r\n+OK\r\n+OK\r\n"));
    EXPECT_EQ(driver->lines.size(), 2u);
}

TEST_F(FolderJobs, JobStillBeingWrittenIsLeftAloneUntilItsEndMarker)
{
    // Without #EXECUTE the job counts as still being written, and the passes leave it untouched.
    write(QStringLiteral("w.in"), {QStringLiteral("#CASHIN#10"), QStringLiteral("; the end marker comes later")});
    const QByteArray before = bytes(QStringLiteral("w.in"));
    watch->FolderLook();
    watch->FolderLook();
    EXPECT_EQ(bytes(QStringLiteral("w.in")), before);
    EXPECT_FALSE(exists(QStringLiteral("w.pr")));
    EXPECT_FALSE(exists(QStringLiteral("w.out")));
    EXPECT_TRUE(driver->done.isEmpty());

    // Appended in lowercase: the end marker is matched regardless of case.
    write(QStringLiteral("w.in"), {QStringLiteral("#execute")}, true);
    watch->FolderLook();
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:10")}));
    EXPECT_EQ(lines(QStringLiteral("w.out")), QStringList({QStringLiteral("+OK")}));
}

TEST_F(FolderJobs, ClearResultKeepsOnlyTheLaterAnswers)
{
    // A blank line and a "//" comment are skipped, and "  #clearresult  " is trimmed and matched
    // in any case. It drops the #CASHIN answer, so only the #GETLASTDOCID answer stays.
    write(QStringLiteral("c.in"), {QStringLiteral(""), QStringLiteral("// comment"), QStringLiteral("#CASHIN#1"),
                                   QStringLiteral("  #clearresult  "), QStringLiteral("#GETLASTDOCID"),
                                   QStringLiteral("#EXECUTE")});
    watch->FolderLook();
    EXPECT_EQ(bytes(QStringLiteral("c.out")), QByteArray("+OK#17\r\n"));
}

TEST_F(FolderJobs, JobsRunInNameOrderIgnoringCase)
{
    // Expected order a, B, c despite their case; the ".IN" extension is also taken in uppercase.
    write(QStringLiteral("B.in"), {QStringLiteral("#CASHIN#2"), QStringLiteral("#EXECUTE")});
    write(QStringLiteral("a.in"), {QStringLiteral("#CASHIN#1"), QStringLiteral("#EXECUTE")});
    write(QStringLiteral("c.IN"), {QStringLiteral("#CASHIN#3"), QStringLiteral("#EXECUTE")});
    watch->FolderLook();
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:1"), QStringLiteral("in:2"), QStringLiteral("in:3")}));
    EXPECT_TRUE(exists(QStringLiteral("c.pr")) && exists(QStringLiteral("c.out")));
}

TEST_F(FolderJobs, FailedCommandEndsTheJobAndTheNextJobRuns)
{
    // #CASHOUT fails by default, so #CASHIN#2 after it never runs.
    write(QStringLiteral("f.in"), {QStringLiteral("#CASHIN#1"), QStringLiteral("#CASHOUT#1"), QStringLiteral("#CASHIN#2"),
                                   QStringLiteral("#EXECUTE")});
    write(QStringLiteral("g.in"), {QStringLiteral("#CASHIN#5"), QStringLiteral("#EXECUTE")});
    watch->FolderLook();
    EXPECT_EQ(lines(QStringLiteral("f.out")),
              QStringList({QStringLiteral("+OK"), QStringLiteral("+ERR#7#Brak gotówki w kasie")}));
    // Without AutoBreak the failed job is still consumed and the watch is not locked; g.in runs in
    // the same pass.
    EXPECT_TRUE(exists(QStringLiteral("f.pr")));
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:1"), QStringLiteral("in:5")}));
    EXPECT_FALSE(core.home->LockAfterError);
}

TEST_F(FolderJobs, AutoBreakErrorPutsTheJobBackAndLocksTheWatch)
{
    // With AutoBreak on, a failed command stops the job and locks processing.
    core.home->UpdateConfig([](TConfig &c) { c.lGlobalAutoBreak = true; });
    QList<bool> menu;
    // Records every change of the resume menu entry's visibility.
    QObject::connect(core.home.get(), &THomeService::resumeEntryVisibleChanged, [&](bool on) { menu << on; });
    QStringList shown; // the error window
    core.home->setMessageWindow(true);
    QObject::connect(core.home.get(), &THomeService::message,
                     [&](const QString &, const QString &text, int icon) { shown << QString::number(icon) + '|' + text; });
    write(QStringLiteral("x.in"), {QStringLiteral("#CASHIN#1"), QStringLiteral("#CASHOUT#1"), QStringLiteral("#CASHIN#2"),
                                   QStringLiteral("#EXECUTE")});
    write(QStringLiteral("y.in"), {QStringLiteral("#CASHIN#5"), QStringLiteral("#EXECUTE")});
    const QByteArray job = bytes(QStringLiteral("x.in"));
    watch->FolderLook();

    // The ".in" is restored byte for byte and no ".pr" is left, yet the ".out" holds the answers
    // up to the failure.
    EXPECT_EQ(bytes(QStringLiteral("x.in")), job);
    EXPECT_FALSE(exists(QStringLiteral("x.pr")));
    EXPECT_EQ(lines(QStringLiteral("x.out")),
              QStringList({QStringLiteral("+OK"), QStringLiteral("+ERR#7#Brak gotówki w kasie")}));
    EXPECT_TRUE(core.home->LockAfterError);
    // The resume entry becomes visible once, and the error window appears once.
    EXPECT_EQ(menu, QList<bool>({true}));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QStringLiteral("16|Wystąpił problem podczas drukowania paragonu. \r\nPrzetwarzanie zostało "
                                       "wyłączone. Aby je wznowić wybierz z menu <b>Serwer</b> opcję <b>Wznów "
                                       "przetwarzanie</b>."));
    // y.in never ran: the lock ends the pass at the failed job.
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:1")}));

    watch->FolderLook(); // locked: nothing runs, no second message
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:1")}));
    EXPECT_FALSE(exists(QStringLiteral("y.out")));

    // The log names the job and the line, and says how to resume without the window.
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("File[x.in]: zadanie zatrzymane, wiersz 2 (#CASHOUT#1): "
                                                    "+ERR#7#Brak gotówki w kasie. Przetwarzanie wstrzymane "
                                                    "(AutoBreakError); zadanie zostanie wznowione od wiersza 2. "
                                                    "Aby wznowić: menu Serwer > Wznów przetwarzanie, komenda "
                                                    "#RESUMEJOBS")).size(),
              1)
        << core.logTexts().join(QLatin1Char('\n')).toStdString();

    // Resumed with the cause removed: the job goes on at its failed line (the
    // cash-in before it is not made again), then the other jobs run.
    driver->failCashOut = false;
    // Resuming answers "+OK" and clears the lock; the next pass runs the jobs again.
    EXPECT_EQ(ResumeStoppedJobs(*core.home, QStringLiteral("test")), QStringLiteral("+OK"));
    EXPECT_FALSE(core.home->LockAfterError);
    watch->FolderLook();
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:1"), QStringLiteral("out:1"), QStringLiteral("in:2"),
                                         QStringLiteral("in:5")}));
    // One "+OK" per command of x; the earlier "+ERR" is no longer in the file.
    EXPECT_EQ(lines(QStringLiteral("x.out")), QStringList({QStringLiteral("+OK"), QStringLiteral("+OK"), QStringLiteral("+OK")}));
    EXPECT_TRUE(exists(QStringLiteral("x.pr")));
    EXPECT_TRUE(exists(QStringLiteral("y.out")));
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("File[x.in]: wznowienie od wiersza 2")).size(), 1);
}

// A job whose line meets another source's open document ("+ERR#100") is not
// consumed: it goes back to ".in" without answers and, once the other
// document is closed, goes on after its last completed document.
TEST_F(FolderJobs, JobHeldByAnotherSourcesDocumentWaitsAndGoesOn)
{
    // No pause while the job is held, so the pass returns at once.
    watch->setHeldPauseMs(0);
    FakeConnection till(5);
    core.home->Authorize(5);
    // Another source opens a receipt first, so the job's #RECEIPT meets a document it does not
    // own.
    ASSERT_EQ(core.run(&till, QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    write(QStringLiteral("h.in"), {QStringLiteral("#CASHIN#3"), QStringLiteral("#RECEIPT"), QStringLiteral("#ITEM#Bread#2.50#2"),
                                   QStringLiteral("#COMMIT"), QStringLiteral("#CLEARRESULT"),
                                   QStringLiteral("#GETLASTDOCID"), QStringLiteral("#EXECUTE")});
    const QByteArray job = bytes(QStringLiteral("h.in"));
    watch->FolderLook(); // the till's receipt stays open past the wait
    EXPECT_EQ(bytes(QStringLiteral("h.in")), job);
    EXPECT_FALSE(exists(QStringLiteral("h.pr")));
    EXPECT_FALSE(exists(QStringLiteral("h.out")));
    // The cash-in before the held receipt ran once; the receipt itself printed no lines.
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:3")}));
    EXPECT_TRUE(driver->lines.empty());
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("File[h.in]: zadanie czeka, wiersz 2 (#RECEIPT): "
                                                    "+ERR#100#Drukarka w trakcie wydruku!")).size(),
              1);

    // Closing the other source's receipt frees the printer for the job.
    ASSERT_EQ(core.run(&till, QStringLiteral("#ROLLBACK")), QStringLiteral("+OK"));
    watch->FolderLook();
    // The job resumes after its last completed command, so #CASHIN#3 is not made again.
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:3")})); // not made twice
    ASSERT_EQ(driver->lines.size(), 1u);
    // #CLEARRESULT drops the earlier answers, leaving only the #GETLASTDOCID answer.
    EXPECT_EQ(lines(QStringLiteral("h.out")), QStringList({QStringLiteral("+OK#17")}));
    EXPECT_FALSE(exists(QStringLiteral("h.in")));
}

TEST_F(FolderJobs, JobIsTakenBeforeItsFirstCommandRuns)
{
    // What an abrupt end of the process would leave: ".pr", no ".in", no ".out".
    bool taken = false;
    // Runs inside the first command, so it sees the folder at the moment the job is taken.
    driver->onCashIn = [&] { taken = !exists(QStringLiteral("k.in")) && exists(QStringLiteral("k.pr")) && !exists(QStringLiteral("k.out")); };
    write(QStringLiteral("k.in"), {QStringLiteral("#CASHIN#1"), QStringLiteral("#EXECUTE")});
    watch->FolderLook();
    EXPECT_TRUE(taken);
}

TEST_F(FolderJobs, CutOffJobIsNotRunAgainNorItsOrderConverted)
{
    // Left by a process killed in the middle of the job of an XML order.
    write(QStringLiteral("o.pr"), {QStringLiteral("#ROLLBACK"), QStringLiteral("#RECEIPT"), QStringLiteral("#EXECUTE")});
    // An order with the same base name as a leftover ".pr" must not produce a new ".in".
    write(QStringLiteral("o.xml"), {QStringLiteral("<eform><order><orderItem quantity='1' price='1'>x</orderItem></order></eform>")});
    watch->FolderLook();
    EXPECT_FALSE(exists(QStringLiteral("o.in")));
    EXPECT_FALSE(exists(QStringLiteral("o.out")));
    // No document was started from either file.
    EXPECT_TRUE(driver->starts.isEmpty());
}

// A refused order stays as it is, unconverted, with one log line naming the
// file and the field; a job left with an open receipt has it cancelled; a
// job file's PASSWORD tells nothing about the password.
TEST_F(FolderJobs, RefusedOrderLoggedOnceAndJobsCannotLeaveOrProbe)
{
    write(QStringLiteral("zly.csv"),
          {QStringLiteral("Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu;Cena_brutto;Ilosc_produktow;Podatek_Vat"),
           QStringLiteral("1;2018-05-15;7;Telewizor;2000,00;1;23#0.01")});
    // Two passes, but the refusal must be logged only once.
    watch->FolderLook();
    watch->FolderLook();
    EXPECT_FALSE(exists(QStringLiteral("zly.in")));
    EXPECT_TRUE(driver->lines.empty());
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("FolderLook: zly.csv: zamówienie odrzucone, pozycja 1 (Telewizor): pole stawka VAT (Podatek_Vat)")).size(), 1);

    write(QStringLiteral("open.in"), {QStringLiteral("#PASSWORD#zle"), QStringLiteral("#RECEIPT"),
                                      QStringLiteral("#ITEM#Chleb#4.50"), QStringLiteral("#EXECUTE")});
    watch->FolderLook();
    EXPECT_EQ(lines(QStringLiteral("open.out")),
              QStringList({QStringLiteral("+OK"), QStringLiteral("+OK"), QStringLiteral("+OK")}));
    // Owner 0 after the pass shows the open receipt was cancelled, not left held by the job.
    EXPECT_EQ(core.home->DocumentOwner, 0u);
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("Serwer: Anulowano dokument pozostawiony otwarty")).size(), 1);
}

TEST_F(FolderJobs, OrdersAreConvertedOnceAndRun)
{
    write(QStringLiteral("z1.xml"), {QStringLiteral("<eform><order><orderItem quantity='2' price='10'>Chleb</orderItem>"
                                                    "</order></eform>")});
    write(QStringLiteral("z2.csv"), {QStringLiteral("Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu;Cena_brutto;"
                                                    "Ilosc_produktow;Podatek_Vat"),
                                     QStringLiteral("1;2018-05-15;7;Mleko;5,00;3;23")});
    // z3.xml is no order. Z1.csv matches z1 by name ignoring case and lacks the price columns.
    write(QStringLiteral("z3.xml"), {QStringLiteral("<html>no order</html>")});
    // Two orders of one name give one job: the XML one is converted first.
    write(QStringLiteral("Z1.csv"), {QStringLiteral("Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu"),
                                     QStringLiteral("1;2;3;Kawa")});
    watch->FolderLook();

    // Line [2] is the single item line after #ROLLBACK and #RECEIPT. 10 x 1.23 = 12.30, x 2 =
    // 24.60; 5.00 x 3 = 15.00.
    EXPECT_EQ(lines(QStringLiteral("z1.pr"))[2], QStringLiteral("#ITEM#Chleb#12.30#2.0000#23#24.60"));
    EXPECT_EQ(lines(QStringLiteral("z2.pr"))[2], QStringLiteral("#ITEM#Mleko#5.00#3.0000#23#15.00"));
    // The answer of "#GETLASTDOCID" only, as shops read it.
    EXPECT_EQ(lines(QStringLiteral("z1.out")), QStringList({QStringLiteral("+OK#17")}));
    EXPECT_EQ(lines(QStringLiteral("z2.out")), QStringList({QStringLiteral("+OK#17")}));
    // The original order files are kept, not renamed.
    EXPECT_TRUE(exists(QStringLiteral("z1.xml")) && exists(QStringLiteral("z2.csv")));
    EXPECT_FALSE(exists(QStringLiteral("z3.in")));
    ASSERT_EQ(driver->lines.size(), 2u);

    watch->FolderLook(); // ".pr" and ".out" are there: no second conversion
    EXPECT_FALSE(exists(QStringLiteral("z1.in")));
    EXPECT_EQ(driver->lines.size(), 2u);
}

TEST_F(FolderJobs, OrderStillBeingWrittenWaitsUntilItStaysUnchanged)
{
    // An order is taken only after its file has gone 300 ms without change.
    watch->setSettleMs(300);
    write(QStringLiteral("s.csv"), {kCsvHeader, QStringLiteral("1;2;3;Kawa;10.00;1;23")});
    watch->FolderLook();
    watch->FolderLook();
    // Written just now, so both passes leave it unconverted.
    EXPECT_FALSE(exists(QStringLiteral("s.in")));

    QThread::msleep(400);
    // The append changes the file again, so the 300 ms wait starts over.
    write(QStringLiteral("s.csv"), {QStringLiteral("1;2;4;Herbata;5.00;2;23")}, true); // the writer goes on
    watch->FolderLook();
    EXPECT_FALSE(exists(QStringLiteral("s.in")));

    QThread::msleep(400);
    watch->FolderLook();
    // After 400 ms with no change the file is taken with both items.
    ASSERT_TRUE(exists(QStringLiteral("s.out")));
    EXPECT_EQ(lines(QStringLiteral("s.pr")).filter(QStringLiteral("#ITEM#")).size(), 2);
}

// A writer pausing longer than the settle time in the middle of a line (or
// of an XML order) leaves a file that is not whole: it waits, logged once,
// and is converted whole once the writer has finished.
TEST_F(FolderJobs, OrderCutByAPauseIsTakenOnlyOnceWhole)
{
    // A file unchanged for 200 ms counts as settled, so after the 300 ms sleep below the partial
    // file is examined.
    watch->setSettleMs(200);
    const struct {
        const char *name;
        QByteArray first, rest;
        const char *item;
    } cases[] = {
        {"cut1.csv", toCp1250(kCsvHeader + QStringLiteral("\r\n1;d;7;Rower;1")), "299.00;1;23\r\n",
         "#ITEM#Rower#1299.00#1.0000#23#1299.00"},
        {"cut2.xml", "<eform><order><orderItem quantity='1' price='10'>Chleb</orderItem><orderItem quantity='2' pr",
         "ice='100'>Wino</orderItem></order></eform>", "#ITEM#Wino#123.00#2.0000#23#246.00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        // Base name before the first '.' plus ".in", e.g. "cut1.csv" -> "cut1.in".
        const QString in = name.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".in");
        {
            QFile f(path(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.first);
        }
        watch->FolderLook();
        QThread::msleep(300);
        // Settled but incomplete: two passes give one "incomplete" log line and no job.
        watch->FolderLook();
        watch->FolderLook();
        EXPECT_FALSE(exists(in));
        EXPECT_EQ(core.logTexts().filter(QStringLiteral("FolderLook: ") + name +
                                         QStringLiteral(": zamówienie niekompletne")).size(),
                  1)
            << core.logTexts().join(QLatin1Char('\n')).toStdString();
        {
            QFile f(path(name));
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(c.rest);
        }
        // The append resets the settle time; after 300 ms the whole file is converted.
        QThread::msleep(50);
        watch->FolderLook();
        QThread::msleep(300);
        watch->FolderLook();
        ASSERT_TRUE(exists(name.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".out")));
        // The last item shows the cut field was joined: 100 x 1.23 = 123.00, x 2 = 246.00.
        EXPECT_EQ(lines(name.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".pr")).filter(QStringLiteral("#ITEM#")).last(),
                  QString::fromUtf8(c.item));
    }
}

// An XML order is read in the encoding its declaration names.
TEST_F(FolderJobs, XmlOrderIsReadInItsDeclaredEncoding)
{
    // The same name is written in three encodings, each named in its XML declaration.
    const QString name = QStringLiteral("Żółć gęślą");
    const struct {
        const char *file, *encoding;
        QByteArray text;
    } cases[] = {
        {"e1.xml", "ISO-8859-2", toCodePage(name, "ISO-8859-2")},
        {"e2.xml", "Windows-1250", toCp1250(name)},
        {"e3.xml", "UTF-8", name.toUtf8()},
    };
    for (const auto &c : cases) {
        QFile f(path(QLatin1String(c.file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                "\"?>\r\n<eform><order><orderItem quantity='1' price='10'>" + c.text + "</orderItem></order></eform>");
    }
    watch->FolderLook();
    for (const auto &c : cases) {
        const QString pr = QString::fromLatin1(c.file).section(QLatin1Char('.'), 0, 0) + QStringLiteral(".pr");
        ASSERT_TRUE(exists(pr)) << c.file;
        // Every file must give the same name back; 10 x 1.23 = 12.30.
        EXPECT_EQ(lines(pr)[2], QStringLiteral("#ITEM#") + name + QStringLiteral("#12.30#1.0000#23#12.30")) << c.encoding;
    }
}

TEST_F(FolderJobs, DeviceThatCannotBeConnectedLeavesTheFilesWaiting)
{
    driver->connected = false;
    // With the driver disconnected and the protocol cleared, no device can be reached.
    core.home->UpdateConfig([](TConfig &c) { c.lGlobalPrinterProtocol.clear(); });
    write(QStringLiteral("d.in"), {QStringLiteral("#CASHIN#1"), QStringLiteral("#EXECUTE")});
    watch->FolderLook();
    EXPECT_TRUE(exists(QStringLiteral("d.in")));
    EXPECT_FALSE(exists(QStringLiteral("d.pr")) || exists(QStringLiteral("d.out")));
    // A job skipped for want of a device is not recorded as analysed, so it is retried.
    EXPECT_TRUE(watch->FileNamesAnalised().isEmpty());

    driver->connected = true;
    watch->FolderLook();
    EXPECT_TRUE(exists(QStringLiteral("d.out")));
}

TEST_F(FolderJobs, ErrorEndsThePassAndIsLogged)
{
    // A folder stands where the job would be taken: the rename fails.
    ASSERT_TRUE(QDir(jobs.path()).mkpath(QStringLiteral("e.pr/inside")));
    write(QStringLiteral("e.in"), {QStringLiteral("#CASHIN#1"), QStringLiteral("#EXECUTE")});
    write(QStringLiteral("f.in"), {QStringLiteral("#CASHIN#2"), QStringLiteral("#EXECUTE")});
    watch->FolderLook();
    EXPECT_TRUE(exists(QStringLiteral("e.in")));
    // The failure ends the whole pass, so f.in does not run either.
    EXPECT_TRUE(driver->done.isEmpty()); // nothing ran, the pass ended
    EXPECT_EQ(core.logTexts().filter(QStringLiteral("FolderLook: Error msg=")).size(), 1);
}

TEST_F(FolderJobs, WatchIsOffWhenSwitchedOffOrWithoutFolder)
{
    write(QStringLiteral("q.in"), {QStringLiteral("#CASHIN#1"), QStringLiteral("#EXECUTE")});
    // Three ways to be off: folder watching disabled, a blank folder path, and the FolderLook
    // switch cleared; each is followed by a pass that must do nothing.
    core.home->UpdateConfig([](TConfig &c) { c.lGlobalLookFolder = false; });
    watch->FolderLook();
    core.home->UpdateConfig([](TConfig &c) {
        c.lGlobalLookFolder = true;
        c.lGlobalFolder = QStringLiteral("  ");
    });
    watch->FolderLook();
    core.home->UpdateConfig([this](TConfig &c) { c.lGlobalFolder = jobs.path(); });
    core.home->Switches.FolderLook = false;
    watch->FolderLook();
    EXPECT_TRUE(driver->done.isEmpty());
    EXPECT_TRUE(exists(QStringLiteral("q.in")));
}

// --- files a job must not reach ---------------------------------------------------------------------

TEST_F(FolderJobs, LinksAreNeitherReadNorWrittenThrough)
{
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("secret.in"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#CASHIN#99\r\n#EXECUTE\r\n");
    }
    const QString victim = outside.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // link.in points at a job outside the folder; r.out points at a file the answers must not
    // overwrite.
    ASSERT_TRUE(QFile::link(secret, path(QStringLiteral("link.in"))));
    ASSERT_TRUE(QFile::link(victim, path(QStringLiteral("r.out"))));
    write(QStringLiteral("r.in"), {QStringLiteral("#CASHIN#1"), QStringLiteral("#EXECUTE")});
    watch->FolderLook();

    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:1")})); // the linked job did not run
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link.in"))).isSymLink());
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("keep me"));
    // r.out was replaced by a regular file with the answer; the link's target still holds "keep
    // me".
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("r.out"))).isSymLink());
    EXPECT_EQ(bytes(QStringLiteral("r.out")), QByteArray("+OK\r\n"));
    // No temporary files are left behind.
    EXPECT_TRUE(QDir(jobs.path()).entryList({QStringLiteral(".vkp-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(FolderJobs, PasswordIsNotWrittenToTheLog)
{
    write(QStringLiteral("p.in"), {QStringLiteral("#PASSWORD#Ravlon7Teq"), QStringLiteral("#EXECUTE")});
    watch->FolderLook();
    // The command is logged with its argument masked, and the password text appears nowhere in the
    // log.
    EXPECT_EQ(fileLog(), QStringList({QStringLiteral("File[p.in]:#PASSWORD#***")}));
    EXPECT_FALSE(core.logTexts().join(QLatin1Char('\n')).contains(QStringLiteral("Ravlon7Teq")));
}

TEST_F(FolderJobs, ChangeOfTheFolderBringsAPassSoon)
{
    // Notifications on: the next pass also starts watching the folder.
    watch->setWatchChanges(true);
    watch->FolderLook(); // the first pass starts watching
    write(QStringLiteral("n.in"), {QStringLiteral("#CASHIN#4"), QStringLiteral("#EXECUTE")});
    QElapsedTimer t;
    t.start();
    // Runs the event loop for up to 5 s so a notification can start a pass on its own.
    while (!exists(QStringLiteral("n.out")) && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    EXPECT_TRUE(exists(QStringLiteral("n.out")));
    EXPECT_EQ(driver->done, QStringList({QStringLiteral("in:4")}));
}
