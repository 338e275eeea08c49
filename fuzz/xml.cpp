// The tolerant XML reader: any text parses (or raises the one nesting error),
// and every node, attribute and text of the tree can be read.
#include "fuzzcore.h"
#include "foundation/utils/exception.h"
#include "foundation/xml/xmldocument.h"

using namespace vkp;

namespace {

void walk(const IXMLNode &n, int depth)
{
    if (!n || depth > 300)
        return;
    (void)n.NodeName();
    (void)n.Text();
    for (int i = 0; i < n.getAttrCount(); ++i) {
        (void)n.getAttrNI(i);
        (void)n.getAttrNM(i);
    }
    (void)n.getAttr(QStringLiteral("id"), 0);
    (void)n.getAttr(QStringLiteral("total"), 0.0);
    for (IXMLNode c = n.FirstChild(); c; c = c.NextSibling())
        walk(c, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TXMLDocument d;
    d.LoadFromCode(QString::fromUtf8(fuzz::bytes(data, size)));
    try {
        d.setActive(true);
    } catch (const Exception &) {
        return 0;
    }
    walk(d.RootElement(), 0);
    return 0;
}
