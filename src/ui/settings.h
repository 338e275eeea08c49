#pragma once
// The settings dialog `TfSettings`: the operator's editor of the
// configuration. Two pages ("Start": start with the session, cycle, command
// server, watched folder, FTP/SFTP folder, HTTP exchange; "Drukarka": the
// device's protocol and line), the device and FTP tests, a test receipt, and
// `SaveConfigs`.
//
// The device tests, the test receipt and the saving run on the core's thread
// under the device lock; the FTP test on a thread of its own (bounded by the
// FTP time-outs). The dialog shows a busy state meanwhile and never waits.
// Passwords are shown masked and never logged.
#include "server/startup.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace vkp {

class THomeService;

class TfSettings : public QDialog {
    Q_OBJECT
public:
    TfSettings(THomeService &lHome, const TBranding &lBranding, const QString &lKeySuffix, QWidget *parent = nullptr);

    // The start-with-the-session entry: "VKPPrinter" + the key suffix + ".desktop"
    // in the autostart folder, starting lExecutable with "/min".
    static QString AutostartFile(const QString &lKeySuffix);
    QString Executable; // default: this program

    // Fills the controls from the configuration fields (and the autostart entry).
    void LoadConfigs();
    // Saves as "&Zapisz" does; `saved` follows once the core has applied it.
    void SaveConfigs();
    void btnTestClick();
    void btnTestParagonClick();
    void btnFTPTestClick();
    bool Busy() const { return fBusy; }

    QLabel *Naglowek;
    QTabWidget *pgMain, *PC;
    QCheckBox *cbOpcAutoStart, *cbOpcAutoStartServer, *cbOpcLookFolder, *cbOpcFTP, *cbOpcFTPPassive,
        *cbOpcFTPAutoRozlaczanie, *cbOpcHTTP, *cbAutoDisconnect, *cbAutoBreak;
    QSpinBox *edOpcCykl, *edOpcDelay;
    QLineEdit *edOpcPort, *edOpcPass, *edOpcFolder, *eFTPHost, *eFTPPort, *eFTPUser, *eFTPPass, *eFTPFolder,
        *eHTTPURL, *cIP, *cPort;
    QComboBox *cbProtocol, *cbPort;
    QGroupBox *gbTCP, *gbFolder, *gbFTP, *gbHTTP;
    QPushButton *btnFolder, *btnFTPTest, *btnTest, *btnTestParagon, *btnSave, *btnCancel;

Q_SIGNALS:
    // The values were applied and stored (the dialog then closes).
    void saved();
    // A test (device, receipt, FTP) ended and its message was closed.
    void testFinished();

private:
    void ApplyEnabling();
    void ProtocolChosen();
    void AutoDisconnectClicked();
    void setBusy(bool on);
    void Done(const QString &lError, const QString &lInfo, bool lPlain = false);

    THomeService &fHome;
    TBranding fBranding;
    QString fKeySuffix;
    bool fBusy = false;
};

} // namespace vkp
