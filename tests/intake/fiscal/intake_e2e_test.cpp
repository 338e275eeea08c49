// Job files, converted orders and exchange documents through the real server
// to the Posnet emulator: nothing printed twice across failures, restarts and
// repeated fetches, nothing consumed while another source holds the device.
#include "exchangeemulator.h"
#include "support/printserver.h"

#include <QRegularExpression>
#include <QTcpSocket>

using namespace vkp;
using namespace vkp::test;

namespace {

// A till: one command connection kept open, as a point-of-sale program keeps it.
struct Till {
    QTcpSocket s;
    bool open(quint16 lPort)
    {
        s.connectToHost(QStringLiteral("127.0.0.1"), lPort);
        return s.waitForConnected(5000);
    }
    QString cmd(const QString &lLine, int lMs = 30000)
    {
        s.write(QByteArray("\x01") + lLine.toUtf8() + "\n");
        s.waitForBytesWritten(5000);
        QElapsedTimer t;
        t.start();
        while (!s.canReadLine() && t.elapsed() < lMs)
            s.waitForReadyRead(100);
        const QByteArray a = s.readLine();
        return QString::fromUtf8(a.mid(1).trimmed());
    }
};

using IntakeEndToEnd = PrintServer;

const QByteArray kDayJob = "#RECEIPT\r\n#ITEM#Chleb#4.50#1#A\r\n#COMMIT\r\n"
                           "#RECEIPT\r\n#ITEM#Mleko#3.20#1#F\r\n#COMMIT\r\n"
                           "#RECEIPT\r\n#ITEM#Ser#9.90#1#A\r\n#COMMIT\r\n#EXECUTE\r\n";

} // namespace

// A job stopped by the device ("AutoBreakError") goes back to ".in"; the stop
// holds over a restart; resumed (a client's command, then the start switch)
// it goes on after its last printed receipt: each receipt printed once.
TEST_F(IntakeEndToEnd, StoppedJobNeverPrintsAReceiptTwiceAcrossRestarts)
{
    // Rate F is inactive on the device: the second receipt is refused.
    startServer({QStringLiteral("AutoBreakError=1")});
    drop(QStringLiteral("day.in"), kDayJob);
    ASSERT_TRUE(waitUntil([&] { return exists(QStringLiteral("day.out")) && exists(QStringLiteral("day.in")); }, 60000))
        << output.constData();
    EXPECT_EQ(printed(QStringLiteral("Chleb")), 1);
    EXPECT_EQ(printed(QStringLiteral("Mleko")), 0);
    EXPECT_TRUE(output.contains("File[day.in]: zadanie zatrzymane, wiersz 6 (#COMMIT)")) << output.constData();
    stopServer();

    // A restart keeps the processing stopped and says how to resume.
    startServer({QStringLiteral("AutoBreakError=1")});
    idle(12000); // past the first passes of the folder watch
    EXPECT_EQ(printed(QStringLiteral("Chleb")), 1) << journal().toStdString();
    EXPECT_TRUE(exists(QStringLiteral("day.in")));
    ASSERT_TRUE(output.contains("Przetwarzanie plików zadań pozostaje wstrzymane")) << output.constData();

    // Resumed by a client with the cause still there: the job goes on at the
    // refused receipt and stops there again; the first is not printed again.
    EXPECT_EQ(client({QStringLiteral("#RESUMEJOBS")}), QStringLiteral("+OK\n"));
    // (the second such line was the restart's)
    ASSERT_TRUE(waitUntil([&] { return output.count("File[day.in]: zadanie zatrzymane") >= 3; }, 60000))
        << output.constData();
    EXPECT_TRUE(output.contains("File[day.in]: wznowienie od wiersza 4")) << output.right(6000).constData();
    EXPECT_EQ(printed(QStringLiteral("Chleb")), 1) << journal().toStdString();
    stopServer();

    // The rate set up on the device, the server started with --resume-jobs.
    ASSERT_EQ(device.Control(QStringLiteral("rates 23,8,5,0,zw,8,-")), QStringLiteral("OK"));
    startServer({QStringLiteral("AutoBreakError=1")}, {QStringLiteral("--resume-jobs")});
    ASSERT_TRUE(waitUntil([&] { return !exists(QStringLiteral("day.in")) && printed(QStringLiteral("Ser")) == 1; },
                          60000))
        << output.constData();
    EXPECT_EQ(printed(QStringLiteral("Chleb")), 1) << journal().toStdString();
    EXPECT_EQ(printed(QStringLiteral("Mleko")), 1) << journal().toStdString();
    EXPECT_EQ(printed(QStringLiteral("Ser")), 1) << journal().toStdString();
    EXPECT_TRUE(output.contains("Wznowiono przetwarzanie plików zadań (--resume-jobs)")) << output.constData();
}

// A till holds its receipt open longer than a job's wait: the converted order
// is not consumed ("+ERR#100" on every line before); it waits, prints once
// the till has closed its receipt, and its answer names its own receipt.
TEST_F(IntakeEndToEnd, OrderHeldByAnOpenTillReceiptWaitsAndPrintsOnce)
{
    startServer();
    ASSERT_TRUE(waitUntil([&] { return output.contains("Nawiązano połączenie"); }, 30000)) << output.constData();
    Till till;
    ASSERT_TRUE(till.open(serverPort));
    ASSERT_EQ(till.cmd(QStringLiteral("#PASSWORD#secret")), QStringLiteral("+OK"));
    ASSERT_EQ(till.cmd(QStringLiteral("#RECEIPT")), QStringLiteral("+OK"));
    ASSERT_EQ(till.cmd(QStringLiteral("#ITEM#Bulka#1.00#1#A")), QStringLiteral("+OK"));

    drop(QStringLiteral("zam.csv"), "Nr_zamowienia;Data_zamowienia;Id_produktu;Nazwa_produktu;Cena_brutto;"
                                    "Ilosc_produktow;Podatek_Vat\r\n7;2024-05-01;3;Rower;1299.00;1;23\r\n");
    ASSERT_TRUE(waitUntil([&] { return output.contains("File[zam.in]: zadanie czeka") || exists(QStringLiteral("zam.out")); },
                          60000))
        << output.constData();
    idle(2000);
    EXPECT_TRUE(exists(QStringLiteral("zam.in")));
    EXPECT_FALSE(exists(QStringLiteral("zam.out")));
    EXPECT_EQ(printed(QStringLiteral("Rower")), 0);

    ASSERT_EQ(till.cmd(QStringLiteral("#COMMIT")), QStringLiteral("+OK"));
    const QString tillNumber = till.cmd(QStringLiteral("#GETLASTDOCID"));
    ASSERT_TRUE(tillNumber.startsWith(QStringLiteral("+OK#"))) << tillNumber.toStdString();
    ASSERT_TRUE(waitUntil([&] { return exists(QStringLiteral("zam.out")); }, 60000)) << output.constData();
    EXPECT_EQ(printed(QStringLiteral("Rower")), 1) << journal().toStdString();
    EXPECT_EQ(printed(QStringLiteral("Bulka")), 1) << journal().toStdString();
    const QByteArray answer = read(QStringLiteral("zam.out")).trimmed();
    EXPECT_TRUE(answer.startsWith("+OK#")) << answer.constData();
    EXPECT_GT(answer.mid(4).toLongLong(), tillNumber.mid(4).toLongLong()) << answer.constData();
}

// The same document fetched twice (its sender had not seen the report yet):
// its receipts and its commands are carried out once, and the commands after
// the receipts print after them.
TEST_F(IntakeEndToEnd, RefetchedExchangeDocumentRunsItsCommandsOnceAfterItsReceipts)
{
    TExchangeEmulator exchange;
    QString error;
    ASSERT_TRUE(exchange.Start(error)) << error.toStdString();
    const QString document = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><root><receipts>"
        "<receipt id=\"W1\" total=\"4.50\"><item name=\"Chleb\" price=\"4.50\" quantity=\"1\" vatrate=\"A\"/></receipt>"
        "<receipt id=\"W2\" total=\"3.20\"><item name=\"Mleko\" price=\"3.20\" quantity=\"1\" vatrate=\"A\"/></receipt>"
        "</receipts><commands><command name=\"#CASHIN#10.00\"/></commands></root>");
    exchange.SetDocuments({document, document});
    startServer({QStringLiteral("HTTP=1"), QStringLiteral("HTTPURL=") + exchange.Url(), QStringLiteral("PrinterCycle=1")});
    ASSERT_TRUE(waitUntil([&] { return exchange.DocumentsLeft() == 0; }, 90000)) << output.constData();
    const int gets = int(exchange.Requests(QStringLiteral("getreceipts")).size());
    ASSERT_TRUE(waitUntil([&] { return exchange.Requests(QStringLiteral("getreceipts")).size() >= gets + 2; }, 30000))
        << output.constData();
    stopServer();

    EXPECT_EQ(printed(QStringLiteral("Chleb")), 1) << journal().toStdString();
    EXPECT_EQ(printed(QStringLiteral("Mleko")), 1) << journal().toStdString();
    EXPECT_EQ(documents(QStringLiteral("WPŁATA DO KASY")), 1) << journal().toStdString();
    const QStringList docs = device.Documents();
    const auto at = [&](const QString &lText) {
        for (int i = 0; i < docs.size(); ++i)
            if (docs[i].contains(lText))
                return i;
        return -1;
    };
    EXPECT_GT(at(QStringLiteral("WPŁATA DO KASY")), at(QStringLiteral("Mleko"))) << journal().toStdString();
    EXPECT_TRUE(output.contains("powtórzonych w ponownie pobranym dokumencie nie wykonano")) << output.constData();
}
