// The Posnet driver against the emulated printer, over a pseudo-terminal and
// over TCP, and through the printer facade.
#include "posnetemulator.h"
#include "foundation/utils/kelfmutils.h"
#include "printer/posnet/kelprinterposnet.h"
#include "printer/transport/serialport.h"
#include "support/devicelink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>

using namespace vkp;

namespace {

// Sockets and serial ports want an application object.
[[maybe_unused]] auto *const kQtEnv = ::testing::AddGlobalTestEnvironment(new test::QtEnvironment("posnet_tests"));

using test::raised;

// Shows each TAB field separator as '|', so an expected frame fits on one readable line.
QString bars(QString s) { return s.replace(QLatin1Char('\t'), QLatin1Char('|')); }

QStringList bars(const QStringList &l)
{
    // Applies the same tab-to-bar change to each entry of a list.
    QStringList out;
    for (const QString &s : l)
        out << bars(s);
    return out;
}

// The local date in ISO form, as the driver writes it into dailyrep, vatset, the connect log, and
// document ids.
QString today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

struct PosnetLink : test::DeviceLink<TPosnetEmulator, TKelPrinterPosnet> {
    void SetUp() override
    {
        DeviceLink::SetUp();
        // The same value the facade test later reads back through Delay().
        drv.setDelay(20);
    }
    // All frames the emulator received whose first field is this mnemonic, in order.
    QStringList sent(const char *mnemonic) const { return bars(emu.Commands(QLatin1String(mnemonic))); }
    void line(const QString &name, double qty, double price, const QString &vat)
    {
        // The line value is qty times price; every other argument is empty or zero, so no unit,
        // code, or discount is sent.
        drv.TransactionLine(name, qty, price, qty * price, vat, 1, QString(), QString(), 0, QString(), 0, {});
    }
};

// Each TEST_P below runs once for every entry of test::kLinks.
INSTANTIATE_TEST_SUITE_P(Links, PosnetLink, test::kLinks, test::linkName);

// Short answer waits for the tests that let the device stay silent on purpose
// (query, command, print, report, recovery); a driver's own limits are seconds.
const TPosnetAnswerTimes kShortWaits{300, 500, 1000, 1000, 1500};

// The documents of a kind (the title on the printout) that printed, and those cancelled.
int printed(const QStringList &docs, const QString &title)
{
    int n = 0;
    for (const QString &d : docs)
        n += d.contains(title) && !d.contains(QStringLiteral("*** ANULOWANY ***")) ? 1 : 0;
    return n;
}
// Counts documents carrying the cancelled mark, whatever their title.
int cancelled(const QStringList &docs) { return static_cast<int>(docs.filter(QStringLiteral("*** ANULOWANY ***")).size()); }

} // namespace

TEST_P(PosnetLink, ConnectSequenceAndLog)
{
    ASSERT_TRUE(connect()) << qPrintable(drv.LastErrorStr());
    QStringList mnemonics;
    // The mnemonic is the text before the first TAB of each frame.
    for (const QString &c : emu.Commands())
        mnemonics << c.section(QLatin1Char('\t'), 0, 0);
    // The full handshake, in the order the driver sends it on connect.
    EXPECT_EQ(mnemonics, (QStringList{"sid", "vatget", "rtcget", "scomm", "hdrget", "trcancel", "sprn"}));
    EXPECT_EQ(drv.Version(), QStringLiteral("POSNET EMULATOR v1.01"));
    EXPECT_TRUE(log.contains(QStringLiteral("Connect:") + drv.COM()));
    EXPECT_TRUE(log.contains(QStringLiteral("  Name:POSNET EMULATOR v1.01")));
    // Exactly one Date line in the connect log, and it shows today's date.
    EXPECT_TRUE(log.filter(QStringLiteral("  Date:") + today()).size() == 1) << qPrintable(log.join('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("  Nagłówek:SKLEP TESTOWY\nul. Próżna 1\n00-001 Warszawa\nNIP 525-000-00-00")))
        << qPrintable(log.join('\n'));
    EXPECT_EQ(log.first(), QStringLiteral("Connect:") + drv.COM());
    // "<-" lines are frames sent and "->" lines are answers, with control bytes written by name.
    EXPECT_TRUE(log.at(1).startsWith(QStringLiteral("<- STX sid TAB #")));
    EXPECT_TRUE(log.at(2).startsWith(QStringLiteral("-> STX sid TAB nmPOSNET$20 EMULATOR TAB vr1.01 TAB #")));
    // Rates are held in hundredths: 2300 for 23.00, and 10000 for the 100.00 the device lists in
    // slot E.
    EXPECT_EQ(drv.Stawki().PTU_A, 2300);
    EXPECT_EQ(drv.Stawki().PTU_E, 10000);
    EXPECT_TRUE(drv.InFiscalization());
    EXPECT_TRUE(drv.Connected());

    // Without a header the log says so and "hdrget" is not sent.
    drv.Disconnect();
    EXPECT_FALSE(drv.Connected());
    // Sets an empty header on the emulator.
    emu.Control(QStringLiteral("header "));
    emu.ClearCommands();
    log.clear();
    ASSERT_TRUE(connect());
    EXPECT_TRUE(log.contains(QStringLiteral("  BRAK ZAPROGRAMOWANEGO NAGŁÓWKA!!")));
    // With no header present, the driver does not ask for it.
    EXPECT_TRUE(sent("hdrget").isEmpty());
}

TEST_P(PosnetLink, ReceiptWithRatesByLetterPercentAndExempt)
{
    // Slots A to G become 23, 5, 8, 0, exempt, and two inactive slots.
    emu.Control(QStringLiteral("rates 23,5,8,0,zw,-,-"));
    connected();
    drv.TransactionStart(QStringLiteral("KOD-123"));
    line(QStringLiteral("Chleb"), 1, 4.5, QStringLiteral("ptub"));  // slot 1 whatever its rate
    line(QStringLiteral("Mleko"), 2, 3.2, QStringLiteral("8"));     // the first slot set to 8 %
    line(QStringLiteral("Usługa"), 1, 10, QStringLiteral("zw"));    // the exempt slot
    // "23,00" matches slot A by value, with the comma read as a decimal point; 17 matches no slot,
    // so it is refused.
    line(QStringLiteral("Woda"), 0.5, 2, QStringLiteral("23,00"));
    EXPECT_EQ(raised([&] { line(QStringLiteral("Cukier"), 1, 1, QStringLiteral("17")); }),
              QStringLiteral("Drukarka nie obsługuje tej stawki VAT: 17"));
    EXPECT_EQ(raised([&] { line(QStringLiteral("Cukier"), 1, 1, QStringLiteral(" 17,5 ")); }),
              QStringLiteral("Drukarka nie obsługuje tej stawki VAT:  17,5 "));
    // Prices go out in grosze (4.5 as pr450), quantities as decimals (il0.5), and "szt." is the
    // unit when none is given.
    EXPECT_EQ(sent("trline"), (QStringList{"trline|naChleb|vt1|pr450|il1|jmszt.",
                                           "trline|naMleko|vt2|pr320|il2|jmszt.",
                                           "trline|naUsługa|vt4|pr1000|il1|jmszt.",
                                           "trline|naWoda|vt0|pr200|il0.5|jmszt."}));
    // The code passed to TransactionStart goes out as the bc field of ftrcfg.
    EXPECT_EQ(sent("ftrcfg"), QStringList{"ftrcfg|bcKOD-123"});
    // The total 21.9 is 4.50 + 2 × 3.20 + 10.00 + 0.5 × 2.00; the refused lines add nothing.
    drv.TransactionEnd(21.9, 0, 0, 0, QString(), true, QString(), QString(), 0, {});
    EXPECT_EQ(drv.InTransactionState(), 0);
    const QString j = journal();
    EXPECT_TRUE(j.contains(QStringLiteral("PARAGON FISKALNY")));
    EXPECT_TRUE(j.contains(QStringLiteral("Usługa")));
    EXPECT_TRUE(j.contains(QStringLiteral("SUMA PLN                           21.90")));
}

TEST_P(PosnetLink, ItemOptionsDiscountsAndUnits)
{
    connected();
    drv.TransactionStart(QString());
    // The name is cut to 40 characters, 12.345 is sent as pr1234, and the unit is cut to "kilo".
    // The "10.71" text does not appear on a receipt line. Kind 1 becomes rd1, and the 1.50
    // discount becomes rw150.
    drv.TransactionLine(QStringLiteral("Nazwa towaru dłuższa niż czterdzieści znaków!"), 1.5, 12.345, 0,
                        QStringLiteral("A"), 1, QStringLiteral("kilogram"), QStringLiteral("10.71"), 1,
                        QStringLiteral("Promocja"), 0, Currency::fromDouble(1.5));
    // "a" selects slot A just as "A" does. "@" as the unit or as the discount name leaves jm and
    // rn out. Kind 2 becomes rd0, and the integer 1000 goes out as rp1000.
    drv.TransactionLine(QStringLiteral("Usługa"), 1, 100, 0, QStringLiteral("a"), 2, QStringLiteral("@"), QString(), 2,
                        QStringLiteral("@"), 1000, {});
    EXPECT_EQ(sent("trline"),
              (QStringList{"trline|naNazwa towaru dłuższa niż czterdzieści zn|vt0|pr1234|il1.5|jmkilo|rd1|rnPromocja|rw150",
                           "trline|naUsługa|vt0|pr10000|il1|rd0|rp1000"}));
    drv.TransactionCancel();
    // Exactly one cancel frame, so the handshake's own trcancel is not counted.
    EXPECT_EQ(sent("trcancel").size(), 1);
}

TEST_P(PosnetLink, PaymentsAndChange)
{
    struct Case {
        const char *name;
        double cash, card, other;
        const char *otherName;
        QStringList payments;
        const char *trend;
    };
    // Each receipt totals 45.50. With cash 50, cash goes out as wa5000, then the change as wa450
    // re1, and trend has fp5000 re450. A card is paid first as ty2 named VISA; when the cash is
    // too little, the cash line is raised to 25.00 so the payments cover 45.50. Another form goes
    // out as ty6, named after otherName or "Inna". A form named "@" sends no payment lines at all.
    const Case cases[] = {
        {"all zero: cash", 0, 0, 0, "", {"trpayment|ty0|wa4550|re0"}, "trend|to4550|fp4550|re0|fe1"},
        {"cash 50: change 4.50", 50, 0, 0, "", {"trpayment|ty0|wa5000|re0", "trpayment|ty0|wa450|re1"},
         "trend|to4550|fp5000|re450|fe1"},
        {"other named @: neither other nor change", 0, 0, 45.5, "@", {}, "trend|to4550|fp4550|re0|fe1"},
        {"card and cash", 10, 40, 0, "", {"trpayment|ty2|wa4000|naVISA|re0", "trpayment|ty0|wa1000|re0",
                                           "trpayment|ty0|wa450|re1"}, "trend|to4550|fp5000|re450|fe1"},
        {"card, cash too little", 5, 20.5, 0, "", {"trpayment|ty2|wa2050|naVISA|re0", "trpayment|ty0|wa2500|re0"},
         "trend|to4550|fp4550|re0|fe1"},
        {"card named after the other form", 0, 45.5, 0, "Przelew", {"trpayment|ty2|wa4550|naPrzelew|re0"},
         "trend|to4550|fp4550|re0|fe1"},
        {"other form", 0, 0, 45.5, "Bon", {"trpayment|ty6|wa4550|naBon|re0"}, "trend|to4550|fp4550|re0|fe1"},
        {"other form unnamed", 0, 0, 45.5, "", {"trpayment|ty6|wa4550|naInna|re0"}, "trend|to4550|fp4550|re0|fe1"},
    };
    // One connection serves all eight receipts.
    connected();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the frame list so sent() sees only this receipt's frames.
        emu.ClearCommands();
        drv.TransactionStart(QString());
        line(QStringLiteral("Towar"), 1, 45.5, QStringLiteral("A"));
        EXPECT_NO_THROW(drv.TransactionEnd(45.5, c.cash, c.card, c.other, QLatin1String(c.otherName), true,
                                           QString(), QString(), 0, {}));
        EXPECT_EQ(sent("trpayment"), c.payments);
        EXPECT_EQ(sent("trend"), QStringList{QLatin1String(c.trend)});
    }
    // Cash in the drawer: the cash paid less the change, all eight receipts together.
    EXPECT_EQ(emu.Control(QStringLiteral("cash")), QStringLiteral("167.00"));
    // The drawer's 167.00 above is 45.50 + (50.00 − 4.50) + 45.50 for the "@" case + (10.00 −
    // 4.50) + 25.00; the card-only and other-form receipts add no cash.
    EXPECT_TRUE(journal().contains(QStringLiteral("Reszta                              4.50")));
}

TEST_P(PosnetLink, ReceiptDiscountAndLinesAfterTransaction)
{
    connected();
    drv.TransactionStart(QString());
    line(QStringLiteral("Towar"), 2, 50, QStringLiteral("A"));
    // rp1000 takes 10.00% off 100.00, so the cash payment is wa9000; passing false here gives fe0
    // in trend, where true gave fe1.
    drv.TransactionEnd(100, 0, 0, 0, QString(), false, QString(), QStringLiteral("Stały klient"), 1000, {});
    EXPECT_EQ(sent("trdiscntbill"), QStringList{"trdiscntbill|naStały klient|rd1|rp1000"});
    EXPECT_EQ(sent("trpayment"), QStringList{"trpayment|ty0|wa9000|re0"});
    EXPECT_EQ(sent("trend"), QStringList{"trend|to9000|fp9000|re0|fe0"});
    drv.LineAfterTransaction(1, QStringLiteral("Dziękujemy za zakupy"));
    drv.EndLinesAfterTransaction();
    // A line after the receipt goes out as trftrln with its id and text.
    EXPECT_EQ(sent("trftrln"), QStringList{"trftrln|id1|naDziękujemy za zakupy"});
    EXPECT_TRUE(journal().contains(QStringLiteral("Dziękujemy za zakupy")));
}

TEST_P(PosnetLink, InvoiceWithWrappedBuyer)
{
    connected();
    // With no invoice open, the comment is refused without sending any frame.
    EXPECT_FALSE(drv.InvoiceComments(QStringLiteral("bez faktury")));
    EXPECT_TRUE(emu.Commands().isEmpty());
    drv.TransactionStartInvoice(QStringLiteral("FV/2026/12/000123"), QStringLiteral("525-000-00-00"),
                                QStringLiteral("Przedsiębiorstwo Handlowo-Usługowe EXAMPLE Spółka z o.o.|ul. Długa 15|00-950 Warszawa"),
                                QStringLiteral("2026-12-31"), QStringLiteral("przelew"), QString(), QStringLiteral("Jan Kowalski"));
    // The invoice number is cut to 15 characters. The over-long first line of the buyer is broken
    // at a space, and the '|' separators become line breaks as shown. The last argument is sent as
    // ss.
    EXPECT_EQ(sent("trfvinit"),
              QStringList{"trfvinit|nbFV/2026/12/0001|ni525-000-00-00|naPrzedsiębiorstwo Handlowo-Usługowe\r"
                          "EXAMPLE Spółka z o.o.\nul. Długa 15\r00-950 Warszawa|pd2026-12-31|ptprzelew|ssJan Kowalski"});
    drv.TransactionLine(QStringLiteral("Usługa serwisowa"), 1, 123, 123, QStringLiteral("23"), 1, QStringLiteral("usł."),
                        QStringLiteral("62.02.30"), 0, QString(), 0, {});
    // On an invoice line, the code text is sent as np and the given unit as jm.
    EXPECT_EQ(sent("trline"), QStringList{"trline|naUsługa serwisowa|vt0|pr12300|il1|jmusł.|np62.02.30"});
    EXPECT_TRUE(drv.InvoiceComments(QStringLiteral("Uwagi\r\ndo faktury")));
    // CRLF in the comment becomes a single LF.
    EXPECT_EQ(sent("trfvcomment"), QStringList{"trfvcomment|ncUwagi\ndo faktury"});
    drv.TransactionEnd(123, 0, 0, 0, QString(), true, QString(), QString(), 0, {});
    // An invoice end sends no payment, and trend carries only the total.
    EXPECT_TRUE(sent("trpayment").isEmpty());
    EXPECT_EQ(sent("trend"), QStringList{"trend|to12300"});
    EXPECT_EQ(drv.LastDocNumber(true), 1); // the invoice counter after an invoice
    const QString j = journal();
    EXPECT_TRUE(j.contains(QStringLiteral("FAKTURA VAT nr FV/2026/12/0001")));
    EXPECT_TRUE(j.contains(QStringLiteral("Przedsiębiorstwo Handlowo-Usługowe\nEXAMPLE Spółka z o.o.")));
}

TEST_P(PosnetLink, FeedLines)
{
    connected();
    drv.Feed(50);
    drv.Feed(300);
    drv.Feed(256);
    drv.PaperFeed();
    // Requests of 50 and 300 lines both go out as ln20, and 256 goes out as ln0; PaperFeed sends
    // ln1.
    EXPECT_EQ(sent("papfeed"), (QStringList{"papfeed|ln20", "papfeed|ln20", "papfeed|ln0", "papfeed|ln1"}));
}

TEST_P(PosnetLink, CountersFromSplitScntAnswer)
{
    connected();
    emu.Control(QStringLiteral("counters 17 2345 4 9"));
    // The device sends a stale frame before the counters.
    emu.Control(QStringLiteral("extraframe scnt trline|"));
    // The stale trline frame is skipped, and the second counter is returned as the receipt number.
    EXPECT_EQ(drv.LastDocNumber(false), 2345);
    emu.Control(QStringLiteral("extraframe scnt trline|"));
    // The document id is formed as first counter / today / second counter.
    EXPECT_EQ(drv.LastDocIDN(), QStringLiteral("17/") + today() + QStringLiteral("/2345"));
    // An answer cut into two pieces is joined.
    emu.Control(QStringLiteral("split scnt 40"));
    // The counter answer arrives cut after 40 bytes and is joined; the first counter is returned
    // for true.
    EXPECT_EQ(drv.LastDocNumber(true), 17);
}

TEST_P(PosnetLink, DeviceErrorsBecomeMessagesWithCode)
{
    connected();
    drv.TransactionStart(QString());
    // The emulator is told to fail the next trline with 1950; the driver turns the code into its
    // text followed by " Kod:" and the number.
    emu.Control(QStringLiteral("error trline 1950"));
    EXPECT_EQ(raised([&] { line(QStringLiteral("Towar"), 1, 1, QStringLiteral("A")); }),
              QStringLiteral("Przekroczony zakres totalizerów paragonu. Kod:1950"));
    EXPECT_EQ(drv.LastErrorCode(), 1950);
    // The device's own refusal in the "<mnemonic> ?code" form.
    EXPECT_EQ(raised([&] { line(QStringLiteral("Towar"), 1, 1, QStringLiteral("F")); }),
              QStringLiteral("Stawka nieaktywna Kod:2102"));
    // A refused payment cancels the receipt before the error is raised.
    line(QStringLiteral("Towar"), 1, 10, QStringLiteral("A"));
    // Clears first, so the cancel count below comes from this end alone.
    emu.ClearCommands();
    emu.Control(QStringLiteral("error trpayment 1951"));
    EXPECT_EQ(raised([&] { drv.TransactionEnd(10, 10, 0, 0, QString(), true, QString(), QString(), 0, {}); }),
              QStringLiteral("Wpłata formą płatności przekracza max. wpłatę. Kod:1951"));
    // The refused payment leads to one cancel, no trend, and no open transaction on the driver
    // side.
    EXPECT_EQ(sent("trcancel").size(), 1);
    EXPECT_TRUE(sent("trend").isEmpty());
    EXPECT_FALSE(drv.InTransaction());
    // A refused end cancels too.
    drv.TransactionStart(QString());
    line(QStringLiteral("Towar"), 1, 10, QStringLiteral("A"));
    emu.ClearCommands();
    // Closing a receipt that holds 10.00 with a total of 11 is refused with 2008; the driver then
    // cancels, and the journal shows the cancelled receipt.
    EXPECT_EQ(raised([&] { drv.TransactionEnd(11, 11, 0, 0, QString(), true, QString(), QString(), 0, {}); }),
              QStringLiteral("Błąd kwoty total Kod:2008"));
    EXPECT_EQ(sent("trcancel").size(), 1);
    EXPECT_TRUE(journal().contains(QStringLiteral("*** ANULOWANY ***")));
}

TEST_P(PosnetLink, BadAnswersGiveCodesAndBoundedWaits)
{
    connected();
    // A cut-short status answer gives 9988 as both the message and the code.
    emu.Control(QStringLiteral("short sprn"));
    int status = 0;
    EXPECT_EQ(raised([&] { drv.GetStatus(status); }), QStringLiteral("Brak odpowiedzi z drukarki Kod:9988"));
    EXPECT_EQ(drv.LastErrorCode(), 9988);

    // Garbage before the answer, a split answer, a wrong check value on the answer.
    emu.Control(QStringLiteral("split sprn 60"));
    // With split, bad check value, and status 3 all set, GetStatus still reads 3.
    emu.Control(QStringLiteral("badcrc sprn"));
    emu.Control(QStringLiteral("status 3"));
    EXPECT_NO_THROW(drv.GetStatus(status));
    EXPECT_EQ(status, 3);

    // Silence: no answer within the tries given (the exchange returns after them).
    emu.Control(QStringLiteral("silence sprn"));
    // With false as the second argument, the empty exchange returns false with 9988 instead of
    // throwing.
    EXPECT_FALSE(drv.ParseAnswer(drv.SendCommand(QStringLiteral("sprn"), 999, 5), false));
    EXPECT_EQ(drv.LastErrorCode(), 9988);
    // The next command is answered normally.
    EXPECT_NO_THROW(drv.GetStatus(status));
}

// The answer to a document's end lost, unreadable or never given: the device's
// own counters decide, within a bounded time, and the document prints once or is
// cancelled; a device that stays silent gives the outcome-unknown failure. The
// end is never sent twice, and the next receipt prints normally.
TEST_P(PosnetLink, LostAnswerToTheEndIsSettledByTheDevice)
{
    // The expected result of one document end under the injected fault.
    enum Outcome { Printed, NotPrinted, Unknown, NotSent };
    struct Case {
        const char *name;
        const char *fault;
        bool invoice;
        Outcome outcome;
    };
    // silence and short spoil the answer, drop closes the link, and lose keeps trend from reaching
    // the device. "hang trend" lets the document print before the device falls silent, while "hang
    // scnt" silences the device at the counter query made before the end.
    const Case cases[] = {
        {"answer lost, printed", "silence trend", false, Printed},
        {"answer cut short, printed", "short trend", false, Printed},
        {"connection dropped instead of the answer, printed", "drop trend", false, Printed},
        {"invoice's answer lost, printed", "silence trend", true, Printed},
        {"end lost on its way, not printed", "lose trend", false, NotPrinted},
        {"invoice's end lost on its way, not printed", "lose trend", true, NotPrinted},
        {"printed, then the device stays silent", "hang trend 5", false, Unknown},
        {"device silent before the end: the end is not sent", "hang scnt 5", false, NotSent},
    };
    connected();
    // Short waits let the silent cases settle well inside the 20 s bound.
    drv.setAnswerTimes(kShortWaits);
    const QString receipt = QStringLiteral("PARAGON FISKALNY"), invoice = QStringLiteral("FAKTURA VAT nr");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the emulator's injected faults between cases.
        emu.Control(QStringLiteral("clear"));
        // The earlier document count, used to slice out this case's documents.
        const qsizetype before = emu.Documents().size();
        if (c.invoice)
            drv.TransactionStartInvoice(QStringLiteral("FV/1"), QStringLiteral("525-000-00-00"), QStringLiteral("Firma"),
                                        QString(), QStringLiteral("przelew"), QString(), QString());
        else
            drv.TransactionStart(QString());
        line(QStringLiteral("Chleb"), 1, 4.5, QStringLiteral("A"));
        emu.Control(QLatin1String(c.fault));
        log.clear();
        bool result = false;
        QString error;
        // boundedCall gets a 20000 ms limit; its third lambda stops the emulator if the limit
        // passes so the call can return, and a negative time fails the assertion.
        const qint64 ms = test::boundedCall(
            20000,
            [&] { error = raised([&] { result = drv.TransactionEnd(4.5, 0, 0, 0, QString(), true, QString(), QString(), 0, {}); }); },
            [&] { emu.Stop(); });
        ASSERT_GE(ms, 0) << "the end was not settled within 20 s";

        const QStringList docs = emu.Documents().mid(before);
        const QString title = c.invoice ? invoice : receipt;
        // trend is logged as sent exactly once, or not at all when the pre-end query got no
        // answer.
        EXPECT_EQ(log.filter(QStringLiteral("<- STX trend TAB")).size(), c.outcome == NotSent ? 0 : 1)
            << qPrintable(log.join('\n'));
        switch (c.outcome) {
        case Printed:
            EXPECT_TRUE(result);
            EXPECT_EQ(error, QString());
            EXPECT_EQ(printed(docs, title), 1);
            EXPECT_EQ(cancelled(docs), 0);
            // One log line reports that the counters showed the document printed.
            EXPECT_EQ(log.filter(QStringLiteral("Drukarka wydrukowała dokument")).size(), 1) << qPrintable(log.join('\n'));
            break;
        case NotPrinted:
            EXPECT_EQ(error, QStringLiteral("Brak odpowiedzi z drukarki Kod:9988"));
            EXPECT_EQ(printed(docs, title), 0);
            EXPECT_EQ(cancelled(docs), 1);
            // "ts=0" means no receipt is left open on the emulator.
            EXPECT_TRUE(emu.Control(QStringLiteral("state")).startsWith(QStringLiteral("ts=0 ")));
            break;
        case Unknown:
            // The outcome-unknown text comes with its own code, 9990, rather than 9988.
            EXPECT_EQ(error, kOutcomeUnknownText);
            EXPECT_EQ(drv.LastErrorCode(), 9990);
            EXPECT_EQ(printed(docs, title), 1);
            EXPECT_EQ(cancelled(docs), 0);
            break;
        case NotSent:
            // Neither the end nor the cancel reached the device: the receipt is still open there.
            EXPECT_EQ(error, QStringLiteral("Brak odpowiedzi z drukarki Kod:9988"));
            EXPECT_TRUE(docs.isEmpty());
            EXPECT_EQ(log.filter(QStringLiteral("Drukarka nie odpowiada; nie wysłano:  STX trend TAB")).size(), 1)
                << qPrintable(log.join('\n'));
            // "ts=1" means the receipt is still open on the emulator.
            EXPECT_TRUE(emu.Control(QStringLiteral("state")).startsWith(QStringLiteral("ts=1 ")));
            break;
        }
        // In every outcome, the driver closes its own transaction.
        EXPECT_EQ(drv.InTransactionState(), 0);

        // The device answers again: the next receipt prints, once (a receipt left
        // open on the device is cancelled first, as a new connection does).
        emu.Control(QStringLiteral("clear"));
        if (c.outcome == NotSent) {
            // Only this case leaves a receipt open on the device, so it alone needs the explicit
            // cancel.
            EXPECT_NO_THROW(drv.TransactionCancel());
        }
        const qsizetype from = emu.Documents().size();
        EXPECT_NO_THROW({
            drv.TransactionStart(QString());
            line(QStringLiteral("Woda"), 1, 2, QStringLiteral("A"));
            EXPECT_TRUE(drv.TransactionEnd(2, 0, 0, 0, QString(), true, QString(), QString(), 0, {}));
        });
        const QStringList next = emu.Documents().mid(from);
        EXPECT_EQ(printed(next, receipt), 1);
        // Exactly one new document, so nothing from the failed end prints late.
        EXPECT_EQ(next.size(), 1);
    }
}

// A device that stops answering costs one command's wait; later commands are
// not sent into the silence (a short probe goes first) and fail at once, until
// the device answers again. A connection attempt gives up as soon.
TEST_P(PosnetLink, SilentDeviceCostsOneWaitThenFailsFast)
{
    connected();
    drv.setAnswerTimes(kShortWaits);
    emu.Control(QStringLiteral("mute 60"));
    int status = 0;
    QString error;
    // The first query into the silence has to give up within 4000 ms.
    qint64 ms = test::boundedCall(4000, [&] { error = raised([&] { drv.GetStatus(status); }); }, [&] { emu.Stop(); });
    ASSERT_GE(ms, 0) << "a status query was not given up within 4 s";
    EXPECT_EQ(error, QStringLiteral("Brak odpowiedzi z drukarki Kod:9988"));
    // The timed-out query leaves the driver marked silent.
    EXPECT_TRUE(drv.Silent());
    // Only the probe reaches the line: the cash-in itself is never sent into the silence.
    EXPECT_EQ(raised([&] { drv.CashIn(Currency::fromDouble(10)); }), QStringLiteral("Brak odpowiedzi z drukarki Kod:9988"));
    // ignored=2 counts the status query and the probe, so the cash frame itself was never sent.
    EXPECT_TRUE(emu.Control(QStringLiteral("state")).endsWith(QStringLiteral("ignored=2")))
        << qPrintable(emu.Control(QStringLiteral("state")));
    // The device is back: the probe is answered and the command goes out.
    emu.Control(QStringLiteral("clear"));
    emu.ClearCommands();
    // Once the device answers again, the probe passes and the cash-in goes out.
    EXPECT_NO_THROW(drv.CashIn(Currency::fromDouble(10)));
    EXPECT_FALSE(drv.Silent());
    // One sprn probe goes ahead of the cash frame.
    EXPECT_EQ(sent("sprn").size(), 1);
    EXPECT_EQ(emu.Control(QStringLiteral("cash")), QStringLiteral("10.00"));

    emu.Control(QStringLiteral("mute 60"));

    drv.Disconnect();
    bool connectedAgain = true;
    // A connect to the silent device has to return false within 10000 ms.
    ms = test::boundedCall(10000, [&] { connectedAgain = connect(); }, [&] { emu.Stop(); });
    ASSERT_GE(ms, 0) << "a connection to a silent device was not given up within 10 s";
    EXPECT_FALSE(connectedAgain);
}

TEST_P(PosnetLink, OtherOperations)
{
    connected();
    // Clock.
    const QDateTime when(QDate(2026, 5, 15), QTime(12, 30, 45));
    // Days since 1899-12-30, with the time as a fraction of a day.
    const double days = QDate(1899, 12, 30).daysTo(when.date()) + when.time().msecsSinceStartOfDay() / 86400000.0;
    drv.SetDateTime(days);
    EXPECT_EQ(sent("rtcset"), QStringList{"rtcset|da2026-05-15;12:30:45"});
    // The tolerance 2/1440 of a day is two minutes.
    EXPECT_NEAR(drv.GetDateTime(), days, 2.0 / 1440); // minutes only, and a second may pass
    // Rates.
    drv.SetVAT({QStringLiteral("23"), QStringLiteral("8.5"), QStringLiteral("x"), QStringLiteral("-1")});
    // 23 goes out as va23.00 and 8.5 as vb8.50, while the non-number "x" becomes vc0.00. The -1 is
    // not sent, and today's date follows.
    EXPECT_EQ(sent("vatset"), QStringList{"vatset|va23.00|vb8.50|vc0.00|da" + today()});
    QStringList rates;
    EXPECT_TRUE(drv.GetVAT(rates));
    EXPECT_EQ(rates, (QStringList{"23.00", "8.00", "0.00", "0.00", "100.00", "101.00", "101.00"}));
    // An empty list is refused with false.
    EXPECT_FALSE(drv.SetVAT({}));
    // Header and footer, Polish letters included.
    drv.SetHeader(QStringLiteral("Sklep Żółw|ul. Łąkowa 5\r"));
    // '|' becomes a newline, and the trailing CR is dropped.
    EXPECT_EQ(sent("hdrset"), QStringList{"hdrset|txSklep Żółw\nul. Łąkowa 5"});
    QString header;
    drv.GetHeader(header);
    EXPECT_EQ(header, QStringLiteral("Sklep Żółw\nul. Łąkowa 5"));
    drv.SetFooter(QStringLiteral("Zapraszamy"));
    // The footer goes out with lb1 after its text.
    EXPECT_EQ(sent("ftrinfoset"), QStringList{"ftrinfoset|txZapraszamy|lb1"});
    QString footer;
    drv.GetFooter(footer);
    EXPECT_EQ(footer, QStringLiteral("Zapraszamy"));
    // Cash and reports.
    drv.CashIn(Currency::fromDouble(100.5));
    drv.CashOut(Currency::fromDouble(20));
    // Amounts go out in grosze: 100.50 as kw10050. wp1 marks a cash-in and wp0 a cash-out.
    EXPECT_EQ(sent("cash"), (QStringList{"cash|kw10050|wp1", "cash|kw2000|wp0"}));
    // Only 80.50 is in the drawer (100.50 − 20.00), so taking out 500.00 is refused with 503.
    EXPECT_EQ(raised([&] { drv.CashOut(Currency::fromDouble(500)); }),
              QStringLiteral("Wartość stanu kasy po wypłacie staje się ujemna (przyjmuje się stan zerowy kasy) Kod:503"));
    drv.CashBack(Currency::fromDouble(5));
    EXPECT_EQ(sent("stocash"), QStringList{"stocash|kw500"});
    Currency c = Currency::fromDouble(7);
    // Cash answers false here and leaves the given amount unchanged.
    EXPECT_FALSE(drv.Cash(c));
    EXPECT_EQ(c, Currency::fromDouble(7));
    drv.ReportCash();
    drv.ReportDay();
    EXPECT_EQ(sent("dailyrep"), QStringList{"dailyrep|da" + today()});
    // The report date is passed as a day number and sent as ISO text.
    drv.ReportMonthly(QDate(1899, 12, 30).daysTo(QDate(2026, 11, 1)));
    EXPECT_EQ(sent("monthlyrep"), QStringList{"monthlyrep|da2026-11-01"});
    drv.ReportByDate(1, QDate(1899, 12, 30).daysTo(QDate(2026, 11, 1)), QDate(1899, 12, 30).daysTo(QDate(2026, 11, 30)));
    EXPECT_EQ(sent("periodicrepbydates"), QStringList{"periodicrepbydates|fd2026-11-01|td2026-11-30"});
    drv.OpenDrawer();
    EXPECT_TRUE(drv.Beep());
    // Goods check.
    emu.Control(QStringLiteral("block Papierosy"));
    bool blocked = false;
    // "8,00" matches slot B of the default rates and goes out as vt1; Chleb is not blocked.
    EXPECT_TRUE(drv.CheckTransactionItem(QStringLiteral("Chleb"), QStringLiteral("8,00"), blocked));
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(drv.CheckTransactionItem(QStringLiteral("Papierosy"), QStringLiteral("23"), blocked));
    EXPECT_TRUE(blocked);
    EXPECT_EQ(sent("dbchkplu"), (QStringList{"dbchkplu|vt1|naChleb", "dbchkplu|vt0|naPapierosy"}));
    // The unsupported rate raises before anything is sent, and blocked keeps the true from the
    // call before.
    EXPECT_EQ(raised([&] { drv.CheckTransactionItem(QStringLiteral("X"), QStringLiteral(" 17.5 "), blocked); }),
              QStringLiteral("Drukarka nie obsługuje tej stawki VAT:  17.5 "));
    EXPECT_TRUE(blocked);
    // Non-fiscal form with extra fields.
    EXPECT_TRUE(drv.FormStart(5, 1));
    // Each "#T#"-separated piece inside [< >] starts with its own field name (s2, s3). The line
    // without the bracket block becomes s1, keeping both spaces around the removed block.
    EXPECT_TRUE(drv.FormLine(QStringLiteral("Linia [< s2drugi#T#s3trzeci >] tekstu"), 5, 2));
    EXPECT_TRUE(drv.FormEnd(5));
    EXPECT_EQ(sent("formline"), QStringList{"formline|s1Linia  tekstu|fn5|fl2|s2drugi|s3trzeci"});
    // FormLine with no form open returns false instead of throwing.
    EXPECT_FALSE(drv.FormLine(QStringLiteral("bez formularza"), 5, 1)); // refused: False, no exception
    // Copy and protocol switch.
    EXPECT_EQ(raised([&] { drv.ChangeProtocolTo(QStringLiteral("novitus")); }),
              QStringLiteral("Nieobsługiwany protokół komunikacyjny. Dostępne protokoły: Thermal"));
    EXPECT_TRUE(drv.ChangeProtocolTo(QStringLiteral("Thermal")));
    // Exactly one protoswitch frame, from the accepted "Thermal" switch.
    EXPECT_EQ(sent("protoswitch").size(), 1);
}

// Control bytes in text from outside (a TCP line, a job file, an XML job) never
// add a field (TAB) or break a frame (STX, ETX, ESC, DLE): each becomes a blank.
// Multi-line texts keep their line breaks.
TEST_P(PosnetLink, ControlBytesInTextFieldsBecomeBlanks)
{
    // Holds TAB, STX, ETX, ESC, DLE, and DEL, each of which must come out as a space.
    const QString evil = QStringLiteral("A\tvt6\x02" "B\x03" "C\x1b" "D\x10" "E\x7f" "F");
    const QString clean = QStringLiteral("A vt6 B C D E F");
    connected();
    // The tab inside the barcode becomes a space in ftrcfg.
    drv.TransactionStart(QStringLiteral("59\t01"));
    drv.TransactionLine(evil, 1, 10, 10, QStringLiteral("A"), 1, QStringLiteral("k\tg"), QString(), 1, evil, 0,
                        Currency::fromDouble(1));
    // The due amount is 10.00 less the 1.00 line discount and the 1.00 receipt discount, so 8.00.
    // Paying 9.00 in the other form leaves 1.00, sent as change (ty0 wa100 re1).
    EXPECT_NO_THROW(drv.TransactionEnd(9, 0, 0, 9, evil, false, QString(), evil, 0, Currency::fromDouble(1)));
    drv.LineAfterTransaction(1, evil);
    drv.EndLinesAfterTransaction();
    EXPECT_EQ(sent("ftrcfg"), QStringList{"ftrcfg|bc59 01"});
    EXPECT_EQ(sent("trline"), QStringList{"trline|na" + clean + "|vt0|pr1000|il1|jmk g|rd1|rn" + clean + "|rw100"});
    EXPECT_EQ(sent("trdiscntbill"), QStringList{"trdiscntbill|na" + clean + "|rd1|rw100"});
    EXPECT_EQ(sent("trpayment"),
              (QStringList{"trpayment|ty6|wa900|na" + clean + "|re0", "trpayment|ty0|wa100|re1"}));
    EXPECT_EQ(sent("trftrln"), QStringList{"trftrln|id1|na" + clean});
    EXPECT_TRUE(journal().contains(clean));

    emu.ClearCommands();
    drv.TransactionStartInvoice(QStringLiteral("FV\t1"), QStringLiteral("525\x03"), QStringLiteral("Firma\tX|ul.\x02Y"),
                                QStringLiteral("2026\t"), QStringLiteral("got\x1b"), QStringLiteral("Odb\t"),
                                QStringLiteral("Wyst\x03"));
    // Each control byte in every invoice field becomes a space, and '|' in the buyer becomes a
    // newline.
    EXPECT_EQ(sent("trfvinit"),
              QStringList{"trfvinit|nbFV 1|ni525 |naFirma X\nul. Y|pd2026 |ptgot |scOdb |ssWyst "});
    EXPECT_TRUE(drv.InvoiceComments(QStringLiteral("Uwagi\t1\r\ndo\x02 faktury")));
    // CRLF becomes LF, while the tab and STX each become a space.
    EXPECT_EQ(sent("trfvcomment"), QStringList{"trfvcomment|ncUwagi 1\ndo  faktury"});
    drv.TransactionCancel();

    drv.SetHeader(QStringLiteral("Sklep\t1|ul.\x03 Krótka"));
    EXPECT_EQ(sent("hdrset"), QStringList{"hdrset|txSklep 1\nul.  Krótka"});
    drv.SetFooter(QStringLiteral("Zapraszamy\x02\tponownie\n"));
    // Control bytes become spaces, while the trailing newline is kept.
    EXPECT_EQ(sent("ftrinfoset"), QStringList{"ftrinfoset|txZapraszamy  ponownie\n|lb1"});
    bool blocked = false;
    EXPECT_TRUE(drv.CheckTransactionItem(evil, QStringLiteral("23"), blocked));
    EXPECT_EQ(sent("dbchkplu"), QStringList{"dbchkplu|vt0|na" + clean});
    EXPECT_TRUE(drv.FormStart(5, 1));
    EXPECT_TRUE(drv.FormLine(QStringLiteral("L\tx [< s2a\tb#T#s3\x03" "c >]"), 5, 2));
    // The tab inside a piece becomes a space, and ETX before "c" leaves " c" in s3.
    EXPECT_EQ(sent("formline"), QStringList{"formline|s1L x|fn5|fl2|s2a b|s3 c"});
    EXPECT_TRUE(drv.FormEnd(5));
}

TEST_P(PosnetLink, LostDeviceIsNoticed)
{
    connected();
    // Stops the emulator, so the link is gone without any call to Disconnect.
    emu.Stop();
    EXPECT_FALSE(drv.Connected());
    int status = 0;
    EXPECT_THROW(drv.GetStatus(status), Exception);
}

// --- serial only ----------------------------------------------------------------------------

TEST(PosnetSerial, PortThatCannotBeOpenedIsTriedThreeTimes)
{
    TKelPrinterPosnet drv;
    QStringList log;
    drv.LogEvent = [&](const void *, const QString &s) { log << s; };
    EXPECT_FALSE(drv.Connect(QStringLiteral("/dev/no-such-posnet-port"), true));
    // Three attempts in all log two reconnect lines, one before each retry.
    EXPECT_EQ(log, (QStringList{"DevConf-Reconnect...(1)", "DevConf-Reconnect...(2)"}));
    EXPECT_EQ(drv.LastErrorCode(), 1);
    // The message names the port that could not be opened, with error code 1.
    EXPECT_TRUE(drv.LastErrorStr().contains(QStringLiteral("/dev/no-such-posnet-port")));
    EXPECT_FALSE(drv.Connected());
}

TEST(PosnetSerial, SerialSettingsAreAppliedToTheSharedPort)
{
    TPosnetEmulator emu;
    const QString path = emu.StartPty();
    TSerialPort port;
    // The driver works on the port passed in, so the test can read its settings directly.
    TKelPrinterPosnet drv(&port);
    QStringList log;
    drv.LogEvent = [&](const void *, const QString &s) { log << s; };
    drv.setDelay(20);
    // Fields in the order the log line shows: baud, parity, stop bits, byte size, RS mode, and
    // stream.
    drv.setCOMSettings({9600, 2, 2, 7, 0, 0});
    ASSERT_TRUE(drv.Connect(path, true)) << qPrintable(drv.LastErrorStr());
    EXPECT_EQ(log.first(), QStringLiteral("DevConf:BoutRate=9600,Parity=2,=StopBits=2,=ByteSize=7,RSMode=0,Stream=0"));
    EXPECT_EQ(port.baudRate(), 9600);
    // Parity 2 is applied as Even and stop bits 2 as Two.
    EXPECT_EQ(port.parity(), ISerialPort::Parity::Even);
    EXPECT_EQ(port.stopBits(), ISerialPort::StopBits::Two);
    EXPECT_EQ(port.dataBits(), 7);
    EXPECT_EQ(port.flowControl(), ISerialPort::FlowControl::None);
    EXPECT_TRUE(port.isActive());
    drv.Disconnect();
    EXPECT_FALSE(port.isActive());

    // Values outside the lists leave the port's own setting.
    drv.setCOMSettings({19200, 9, 7, 8, 0, 5});
    ASSERT_TRUE(drv.Connect(path, true));
    EXPECT_EQ(port.baudRate(), 19200);
    EXPECT_EQ(port.parity(), ISerialPort::Parity::Even);
    EXPECT_EQ(port.stopBits(), ISerialPort::StopBits::Two);
    EXPECT_EQ(port.flowControl(), ISerialPort::FlowControl::None);
}

TEST(SerialPort, OpenReadWriteAndRefusals)
{
    TPosnetEmulator emu;
    TSerialPort port;
    port.setPortName(emu.StartPty());
    // Reading from a port that is not open throws.
    EXPECT_THROW(port.readAvailable(), Exception); // closed
    port.setActive(true);
    EXPECT_TRUE(port.isActive());
    EXPECT_TRUE(port.readAvailable().isEmpty());
    // A second opener is refused while the port is ours.
    TSerialPort other;
    other.setPortName(port.portName());
    // While the first object holds the port, a second open of the same path throws.
    EXPECT_THROW(other.setActive(true), Exception);

    const QByteArray sid = "sid\t";
    // The frame is STX, then the command with its trailing TAB, then '#' and the checksum of the
    // command text, then ETX.
    port.write(QByteArray(1, '\x02') + sid + '#' + TKelPrinterPosnet::CheckSum(sid).toLatin1() + '\x03');
    // At least 8 bytes must come within 2000 ms; the loop then reads on until ETX arrives.
    EXPECT_TRUE(port.waitForBytes(8, 2000));
    QByteArray got = port.readAvailable();
    while (!got.contains('\x03') && port.waitForBytes(1, 500))
        got += port.readAvailable();
    EXPECT_TRUE(got.startsWith("\x02sid\tnm")) << got.constData();
    // No more bytes arrive within 30 ms after the answer.
    EXPECT_FALSE(port.waitForBytes(1, 30)); // nothing more

    // An unsupported rate throws and keeps the earlier 19200.
    EXPECT_THROW(port.setBaudRate(12345), Exception);
    EXPECT_EQ(port.baudRate(), 19200);
    EXPECT_THROW(port.setRS485(true), Exception); // a pseudo-terminal has no RS-485 mode
    EXPECT_NO_THROW(port.setRS485(false));
    port.setActive(false);
    EXPECT_FALSE(port.isActive());
    // Once the first port is closed, the other object can open the same path.
    EXPECT_NO_THROW(other.setActive(true));
}

TEST(PosnetSerial, GarbageBeforeTheAnswerIsDropped)
{
    TPosnetEmulator emu;
    const QString path = emu.StartPty();
    TKelPrinterPosnet drv;
    drv.setDelay(20);
    ASSERT_TRUE(drv.Connect(path, true));
    emu.Control(QStringLiteral("garbage sprn 40"));
    // Starts at -5, so the test can see the value overwritten by the real status 0.
    int status = -5;
    EXPECT_NO_THROW(drv.GetStatus(status));
    EXPECT_EQ(status, 0);
}

// --- TCP only -----------------------------------------------------------------------------------

TEST(PosnetTcp, OversizedAnswerIsATransportError)
{
    TPosnetEmulator emu;
    // Port 0 lets the emulator pick a free port, which it returns.
    const int port = emu.StartTcp(0);
    TKelPrinterPosnet drv;
    drv.setDelay(20);
    ASSERT_TRUE(drv.ConnectLAN(QStringLiteral("127.0.0.1"), port, true));
    emu.Control(QStringLiteral("oversize sprn 5000"));
    int status = 0;
    try {
        drv.GetStatus(status);
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        // An over-long answer is a transport failure, with " Kod:998" at the end of the message
        // and "###ERROR:" at the start of the stored text.
        EXPECT_TRUE(e.message().endsWith(QStringLiteral(" Kod:998")));
    }
    EXPECT_EQ(drv.LastErrorCode(), 998);
    EXPECT_TRUE(drv.LastErrorStr().startsWith(QStringLiteral("###ERROR:")));
    // The line is usable again afterwards.
    EXPECT_NO_THROW(drv.GetStatus(status));
}

TEST(PosnetTcp, RefusedConnectionAnswersFalse)
{
    int port = 0;
    {
        TPosnetEmulator emu;
        // The listener closes when the emulator goes out of scope, so connecting to the port is
        // refused.
        port = emu.StartTcp(0);
    } // closed again: nobody listens there now
    TKelPrinterPosnet drv;
    EXPECT_FALSE(drv.ConnectLAN(QStringLiteral("127.0.0.1"), port, true));
    // A refused TCP connect gives code 1, the same as a serial port that cannot open.
    EXPECT_EQ(drv.LastErrorCode(), 1);
    EXPECT_FALSE(drv.LastErrorStr().isEmpty());
}

// --- through the facade ----------------------------------------------------------------------------

struct PosnetFacade : test::FacadeLink<PosnetLink> {
    bool connectFacade() { return FacadeLink::connectFacade(QStringLiteral("Posnet"), QStringLiteral("POSNET")); }
};

INSTANTIATE_TEST_SUITE_P(Links, PosnetFacade, test::kLinks, test::linkName);

// A document's end whose outcome cannot be learnt reaches the facade's caller as
// its own code, apart from a plain failure.
TEST_P(PosnetFacade, EndWithUnknownOutcomeKeepsItsCode)
{
    ASSERT_TRUE(connectFacade()) << qPrintable(printer.LastErrorStr());
    // Gets the facade's Posnet driver so that short answer waits apply below.
    printer.PrintPosnet()->setAnswerTimes(kShortWaits);
    EXPECT_TRUE(printer.TransactionStart(QString()));
    EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("A"), 1));
    emu.Control(QStringLiteral("hang trend 5"));
    bool result = true;
    // The facade's short form passes just the total, cash, and card.
    const qint64 ms = test::boundedCall(20000, [&] { result = printer.TransactionEnd(4.5, 0, 0); }, [&] { emu.Stop(); });
    ASSERT_GE(ms, 0) << "the end was not settled within 20 s";
    EXPECT_FALSE(result);
    EXPECT_EQ(printer.LastErrorCode(), 9990);
    // The facade stores the text without the #E prefix that kOutcomeUnknownText carries, while
    // 9990 survives as the code.
    EXPECT_EQ(QStringLiteral("#E") + printer.LastErrorStr(), kOutcomeUnknownText);
    // The receipt did print even though the facade reported failure.
    EXPECT_EQ(printed(emu.Documents(), QStringLiteral("PARAGON FISKALNY")), 1);
}

TEST_P(PosnetFacade, ReceiptThroughTheFacade)
{
    ASSERT_TRUE(connectFacade()) << qPrintable(printer.LastErrorStr());
    ASSERT_NE(printer.PrintPosnet(), nullptr);
    EXPECT_EQ(printer.Protocol(), QStringLiteral("Posnet"));
    EXPECT_EQ(printer.PrintPosnet()->Delay(), 20);
    EXPECT_TRUE(log.contains(QStringLiteral("  Name:POSNET EMULATOR v1.01")));
    // The seven device rates, each followed by '#'.
    EXPECT_EQ(printer.GetVATRates(), QStringLiteral("23.00#8.00#5.00#0.00#100.00#101.00#101.00#"));
    EXPECT_TRUE(printer.CheckOptions(QStringLiteral("MultiplePayments")));

    EXPECT_TRUE(printer.TransactionStart(QString()));
    EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("A"), 1));
    EXPECT_TRUE(printer.TransactionLine(QStringLiteral("Masło"), 2, 7.25, 14.5, QStringLiteral("B"), 2));
    // The total of 19.00 is 4.50 + 14.50, paid with 20.00 in cash.
    EXPECT_TRUE(printer.TransactionEnd(19, 20, 0));
    // The first receipt on a fresh emulator has the id 1/today/1.
    EXPECT_EQ(printer.LastDocIdn(), QStringLiteral("1/") + today() + QStringLiteral("/1"));
    EXPECT_TRUE(emu.Documents().last().contains(QStringLiteral("Masło")));

    // A printer fault before an item cancels the receipt.
    emu.Control(QStringLiteral("status 4"));
    // Starting still succeeds; the paper fault shows only at the item line.
    EXPECT_TRUE(printer.TransactionStart(QString()));
    EXPECT_FALSE(printer.TransactionLine(QStringLiteral("Chleb"), 1, 4.5, 4.5, QStringLiteral("A"), 1));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Brak papieru kopia"));
    emu.Control(QStringLiteral("status 0"));

    // A device error reaches the facade as its text.
    emu.Control(QStringLiteral("error papfeed 2058"));
    EXPECT_FALSE(printer.Feed(3));
    EXPECT_EQ(printer.LastErrorStr(), QStringLiteral("Błędna liczba linii. Kod:2058"));
    // The device text has no #E prefix, so the facade code is 250.
    EXPECT_EQ(printer.LastErrorCode(), 250);
    // results collects the facade's result lines, kept apart from the driver log.
    EXPECT_TRUE(results.contains(QStringLiteral("Drukarka: Feed - FAIL Błędna liczba linii. Kod:2058")));
    EXPECT_TRUE(printer.Disconnect());
    // After Disconnect, the facade holds no Posnet driver.
    EXPECT_EQ(printer.PrintPosnet(), nullptr);
}

// Weighed goods: the server's value of every line (and so the receipt's
// total) is the one the device computes, so no basket is refused for a grosz.
TEST_P(PosnetFacade, WeighedLinesTotalAsTheDeviceTotalsThem)
{
    ASSERT_TRUE(connectFacade()) << qPrintable(printer.LastErrorStr());
    const double prices[] = {0.99, 1.99, 2.49, 3.33, 4.99, 12.35, 99.99};
    const double weights[] = {0.005, 0.105, 0.125, 0.333, 0.505, 0.999, 1.234, 2.675};
    int receipts = 0;
    for (const double price : prices) {
        for (const double weight : weights) {
            // LineValue gives the value used for both the line and the payment; each price and
            // weight pair is one receipt.
            const double value = LineValue(price, weight);
            if (value <= 0)
                continue; // a line worth nothing makes no receipt
            ASSERT_TRUE(printer.TransactionStart(QString()));
            ASSERT_TRUE(printer.TransactionLine(QStringLiteral("Ser"), weight, price, value, QStringLiteral("A"), 1));
            // A failing end would report the price, the weight, the computed value, and the
            // device's text.
            EXPECT_TRUE(printer.TransactionEnd(value, value, 0))
                << price << " x " << weight << " = " << value << ": " << qPrintable(printer.LastErrorStr());
            ++receipts;
        }
    }
    // Every receipt counted above printed exactly once.
    EXPECT_EQ(emu.Documents().size(), receipts);
}
