/*
 * Reads the branding XML into a TBranding. It returns the defaults unchanged when the file is
 * missing, fails to load or has no root element. Each field takes the trimmed text of the root's
 * child with that name. Switches stay on unless that text is "false" in any case.
 */
#include "ui/branding.h"

#include "foundation/xml/xmldocument.h"

#include <QFileInfo>

#include <exception>

namespace vkp {

TBranding LoadBranding(const QString &lFile)
{
    TBranding b;
    if (!QFileInfo::exists(lFile))
        return b;
    TXMLDocument doc;
    try {
        doc.LoadFromFile(lFile);
        doc.setActive(true);
    } catch (const std::exception &) {
        return b;
    }
    const IXMLNode root = doc.DocumentElement();
    if (!root)
        return b;
    b.Loaded = true;
    const IXMLNodeList items = root.ChildNodes();
    auto text = [&items](const char *name) { return items.FindNode(QLatin1String(name)).Text().trimmed(); };
    // Only "false" in any case turns a switch off: "FALSE" turns it off, while "0", "no" or a
    // missing element leave it on.
    auto off = [&text](const char *name) { return text(name).compare(QLatin1String("false"), Qt::CaseInsensitive) == 0; };
    b.Name = text("name");
    b.WWW = text("www");
    b.Producent = text("producent");
    b.Skin = text("skin");
    b.Logs = !off("logs");
    b.Home = !off("home");
    b.TCPServer = !off("tcpserver");
    b.FolderLook = !off("folderlook");
    b.FTPLook = !off("ftplook");
    b.HTTPLook = !off("httplook");
    // toInt yields 0 for empty or non-numeric text, so a missing hue or saturation means no
    // change.
    b.Hue = text("hue").toInt();
    b.Sat = text("sat").toInt();
    return b;
}

QString BrandingLines(const QString &lText)
{
    QString s = lText;
    s.replace(QLatin1Char('|'), QLatin1Char('\n'));
    s.replace(QLatin1String("\\n"), QLatin1String("\n"), Qt::CaseInsensitive);
    return s;
}

} // namespace vkp
