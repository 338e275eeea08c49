#pragma once
// The branding file "vkpprinter.xml" beside the executable: an optional XML
// document whose root element may rename the program, change its look and
// switch services off. A missing file, or one without a root element, changes
// nothing (Loaded stays false).
#include <QString>

namespace vkp {

struct TBranding {
    bool Loaded = false;
    QString Name;       // "name": application name and window title
    QString WWW;        // "www": home page address
    QString Producent;  // "producent": the maker's text of the About window
    QString Skin;       // "skin": name of a look
    bool Logs = true;   // "logs" "false": log pages hidden, buttons fill the window
    bool Home = true;   // "home" "false": buttons hidden, log pages fill the window
    bool TCPServer = true;  // "tcpserver"
    bool FolderLook = true; // "folderlook"
    bool FTPLook = true;    // "ftplook"
    bool HTTPLook = true;   // "httplook"
    int Hue = 0;        // "hue": hue offset of the look (not a number: 0)
    int Sat = 0;        // "sat": saturation change of the look (not a number: 0)
};

TBranding LoadBranding(const QString &lFile);

// The maker's text of the About window with "|" and "\n" (backslash, n, any
// case) turned into line breaks.
QString BrandingLines(const QString &lText);

} // namespace vkp
