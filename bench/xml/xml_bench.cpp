// Parsing speed of the XML reader on a large job document, reading every
// attribute of every item, and the cost of asking the pool again for an
// unchanged file. Usage: xml_bench [receipts (default 20000)]
#include "foundation/xml/xmlbuffers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace vkp;

int main(int argc, char **argv)
{
    // A non-numeric argument makes atoi return 0, which builds a document holding no receipts.
    const int receipts = argc > 1 ? std::atoi(argv[1]) : 20000;
    QString code = QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>\n<root><receipts>\n");
    for (int r = 0; r < receipts; ++r) {
        // Each receipt has five items, and their names carry an entity and non-ASCII letters, so
        // the parse has to decode both.
        code += QStringLiteral("<receipt id='R%1' step='1' total='12,30' cash='20' symbol='S%1' date='2026-12-14'>\n")
                    .arg(r);
        for (int i = 0; i < 5; ++i)
            code += QStringLiteral("  <item name='Towar &amp; %1 zażółć' price='2.46' quantity='1' vatrate='A'/>\n")
                        .arg(i);
        code += QStringLiteral("</receipt>\n");
    }
    code += QStringLiteral("</receipts><commands><command name='#CASHIN#10'/></commands></root>\n");

    QElapsedTimer t;
    t.start();
    TXMLDocument doc;
    doc.LoadFromCode(code);
    doc.setActive(true);
    // The parse time covers both LoadFromCode and setActive.
    const qint64 parseMs = t.elapsed();

    t.restart();
    qint64 chars = 0;
    int items = 0;
    // Walks each receipt through Next(), reading two named attributes, then reads every attribute
    // of every item by index; items is counted in the inner loop's step.
    for (IXMLNode r = doc.DE().FindNode("receipts").FindNode("receipt"); r; r = r.Next()) {
        chars += r.getAttr("id", QString()).size() + r.getAttr("total", QString()).size();
        for (IXMLNode it = r.FindNode("item"); it; it = it.Next(), ++items)
            for (int a = 0; a < it.getAttrCount(); ++a)
                chars += it.getAttrNI(a).size();
    }
    const qint64 readMs = t.elapsed();

    QTemporaryDir dir;
    const QString file = dir.filePath("jobs.xml");
    // The document is saved first so the pool reads a real file; only ParseXMLFile is timed.
    doc.SaveToFile(file);
    TXMLBuffers pool;
    t.restart();
    pool.ParseXMLFile(file);
    const qint64 fileMs = t.elapsed();
    t.restart();
    for (int i = 0; i < 1000; ++i)
        pool.ParseXMLFile(file);
    // nsecsElapsed() / 1000 is microseconds for all 1000 calls; the printout divides by 1000 again
    // to get the time per request.
    const qint64 pooledUs = t.nsecsElapsed() / 1000;

    std::printf("document: %lld characters, %d receipts, %d items\n", (long long)code.size(), receipts, items);
    std::printf("parse: %lld ms; read every attribute: %lld ms (%lld characters)\n", (long long)parseMs,
                (long long)readMs, (long long)chars);
    std::printf("file through the pool: %lld ms first time, %.1f us per later unchanged request\n",
                (long long)fileMs, pooledUs / 1000.0);
    return 0;
}
