// XML job documents as the HTTP exchange fetches them: parseXMLCode stores
// their receipts in the queue and runs their commands on a simulated device.
// A document with a SETPRINTER or CONNECT command is left out: those open the
// device file the command names.
#include "foundation/utils/exception.h"
#include "foundation/xml/xmldocument.h"
#include "fuzzcore.h"
#include "intake/xmljobs.h"

using namespace vkp;

namespace {

bool opensDevices(const IXMLNode &n, int depth)
{
    if (!n || depth > 300)
        return false;
    const QString t = n.getAttr(QStringLiteral("name"), QString()).trimmed();
    const qsizetype sep = t.indexOf(QLatin1Char('#'), 1);
    const QString word = (sep < 0 ? t.mid(1) : t.mid(1, sep - 1)).toUpper();
    if (word == QLatin1String("SETPRINTER") || word == QLatin1String("CONNECT"))
        return true;
    for (IXMLNode c = n.FirstChild(); c; c = c.NextSibling())
        if (opensDevices(c, depth + 1))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::Core core;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    {
        TXMLDocument d;
        d.LoadFromCode(text);
        try {
            d.setActive(true);
        } catch (const Exception &) {
            return 0; // refused by parseXMLCode the same way
        }
        if (opensDevices(d.RootElement(), 0))
            return 0;
    }
    core.trim();
    core.home->ConnectToPrinter();
    int lp = 0;
    (void)parseXMLCode(*core.home, text, lp, false, QString());
    return 0;
}
