#pragma once
// The server's configuration values and how they are read from and written to
// the configuration store.
//
// Types: "integer" is a whole number, "flag" 0 or 1, "text" a string. Reading
// is tolerant of how a value was stored (a registry string "7361" is a fine
// integer, "true"/"false" or any whole number a fine flag, a number a fine
// text), but a value that cannot be read as its type - or lies outside its
// range - keeps its default, and the load reports the value's name (never its
// content). "PrinterCycle" below 1 is read as 1: it is an interval in seconds
// and the service loop divides by it.
#include "service/configstore.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vkp {

inline const QString kDefaultServerPass = QStringLiteral("Ravlon7Teq");

struct TConfig {
    int lGlobalServerPort = 7361; // 0..65535; 0 lets the system pick a free port
    int lGlobalCycle = 15;        // seconds, at least 1
    int lGlobalDelay = 200;       // milliseconds
    bool lGlobalAutoStartServer = true;
    QString lGlobalPrinterProtocol;
    QString lGlobalPrinterPort;
    QString lGlobalPrinterIP;
    QString lGlobalElzabLibrary; // the Elzab maker's library; empty: its usual name
    QString lGlobalFarexLibrary; // the Farex maker's library; empty: its usual name
    int lGlobalPrinterIPPort = 0;
    int lGlobalPrinterInterface = 0; // 0 serial line, 1 LAN
    QString lGlobalServerPass = kDefaultServerPass;
    bool lGlobalLookFolder = false;
    QString lGlobalFolder;
    bool lGlobalFTP = false;
    QString lGlobalFTPHost;
    int lGlobalFTPPort = 21;
    QString lGlobalFTPUser;
    QString lGlobalFTPPass;
    QString lGlobalFTPFolder;
    bool lGlobalFTPPassive = false;
    bool lGlobalFTPAutoRozlaczanie = true;
    bool lGlobalFTPTLS = false;                    // FTP over explicit TLS (AUTH TLS), certificate checked
    QString lGlobalFTPCAFile;                      // PEM file of a private CA for FTPTLS, besides the system's
    int lGlobalFTPConnectTimeout = 15;             // s to connect and log in
    int lGlobalFTPTimeout = 60;                    // s one FTP/SFTP operation may take as a whole
    int lGlobalFTPMaxFileSize = 1024 * 1024;       // bytes of one job file taken from the server
    bool lGlobalAutoBreak = false;
    bool lGlobalHTTP = false;
    QString lGlobalHTTPURL;
    bool lGlobalAutoDisconnect = true; // enabled state of TimerDisconnect
    bool lGlobalGUI = true;            // read only, never written

    // Limits of the command server and its pace.
    int lGlobalCommandPause = 60;                  // ms slept before each command
    int lGlobalDocumentTimeout = 300;              // s an open document may stay idle (0: no limit)
    int lGlobalMaxLineLength = 64 * 1024;          // bytes of one request line
    int lGlobalMaxUploadSize = 64 * 1024 * 1024;   // bytes of one upload
    int lGlobalReadTimeout = 30;                   // s a started request may stall
    int lGlobalIdleTimeout = 0;                    // s between requests; 0: no limit
    int lGlobalPasswordFailDelay = 1000;           // ms before a wrong password is answered
    int lGlobalPasswordFailMaxDelay = 60000;       // ms: the longest wait between guesses from one address

    // Where the command server listens and where its uploads go.
    QString lGlobalServerAddress;                  // empty: every local address
    QString lGlobalUploadFolder;                   // empty: "uploads" in the data folder
    int lGlobalMaxUploadFolderSize = 1024;         // MiB the upload folder may hold; 0: no uploads

    // Requests of the HTTP exchange.
    int lGlobalHTTPConnectTimeout = 10;            // s to connect
    int lGlobalHTTPTimeout = 120;                  // s for a whole request
    QString lGlobalHTTPCAFile;                     // PEM file of a private CA, trusted besides the system's
    int lGlobalHTTPMaxAnswerSize = 32 * 1024 * 1024; // bytes of one answer
    int lGlobalMaxConnections = 64;                // open command connections; more are refused
    QString lGlobalSecureKey;                      // pass phrase of protected plug-in scripts (".vks"); secret
    // The update service (program updates and notices); empty: no update check.
    QString lGlobalUpdateURL = QStringLiteral("https://aktualizacje.kelware.pl/api/VKPAPI");

    // The JSON API over HTTP(S).
    int lGlobalApiPort = 7362;                     // 0: no API
    QString lGlobalApiAddress = QStringLiteral("127.0.0.1");
    QString lGlobalApiCertFile;                    // PEM certificate (chain) for HTTPS; with ApiKeyFile
    QString lGlobalApiKeyFile;                     // PEM private key for HTTPS
    int lGlobalApiIdempotencyDays = 30;            // days a request key is kept
};

enum class TConfigType { Integer, Flag, Text };

struct TConfigValue {
    const char *name;
    TConfigType type;
    bool secret;   // never logged or shown
    bool readOnly; // never written by the server
};

// Every value of the store, in the order of the settings table.
const QList<TConfigValue> &ConfigValues();
const TConfigValue *FindConfigValue(const QString &lName);

// Sets every field to its default and reads each stored value over it. lReport
// receives one line per value that was not usable (name only).
TConfig LoadConfig(const IConfigStore &lStore, const std::function<void(const QString &)> &lReport = {});
// Writes every value except the read-only ones ("GUI").
void SaveConfig(IConfigStore &lStore, const TConfig &lConfig);
// Writes "PrinterProtocol", "PrinterPort", "PrinterIP", "PrinterIPPort", "PrinterInterface".
void SavePrinterSettings(IConfigStore &lStore, const TConfig &lConfig);

// A value for display or logging: secrets are masked.
QString ConfigValueForLog(const QString &lName, const QString &lValue);

// "integer", "flag" or "text".
QString ConfigTypeName(TConfigType lType);
// The allowed range of an integer value ("0..65535", "1.." or empty when any
// whole number is read).
QString ConfigRangeText(const TConfigValue &lValue);
// The field of lName in lConfig as it is stored: a decimal number, "1"/"0"
// for a flag, the text itself. Empty for an unknown name.
QString ConfigValueText(const TConfig &lConfig, const QString &lName);
// Whether lText would be read as a usable value of lValue (type and range, as
// LoadConfig reads it; "PrinterCycle" must be at least 1). On success lStored
// receives the form to store ("1"/"0" for a flag, the trimmed number); on
// failure lWhy says what is wrong (without the value, which may be a secret).
bool CheckConfigValue(const TConfigValue &lValue, const QString &lText, QString &lStored, QString &lWhy);

} // namespace vkp
