#pragma once
// The maker's update service in software: the HTTP(S) end that the print
// server's update check posts its identity to, and the place its download
// window fetches an installer from.
//
// - A POST (the identity form, "cmd" = "getalldata") is answered with the
//   configured XML answer ("<root><result>0</result></root>" unless told
//   otherwise). In the answer "{base}" stands for the emulator's own
//   "http(s)://host:port" and "{sha256:NAME}" for the SHA-256 digest (hex) of
//   the installer NAME, so an answer can offer an installer it serves.
// - A GET of "/download/NAME" is answered with the installer NAME.
// - Every request is recorded (method, path, user agent, Accept, content type,
//   each form field with its content type and transfer encoding) and, with a
//   journal file, appended to it as one JSON object per line.
//
// The HTTP(S) serving, faults and journal are the exchange emulator's
// (TExchangeEmulator); this class gives them the update service's shape.
// Every public call is thread-safe.
#include "exchangeemulator.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <mutex>

namespace vkp {

class TUpdateEmulator {
public:
    // TLS when both files are given. Call before Start.
    void SetTls(const QString &lCertFile, const QString &lKeyFile) { fServer.SetTls(lCertFile, lKeyFile); }
    bool Start(QString &lError, quint16 lPort = 0, const QString &lHost = QStringLiteral("127.0.0.1"));
    void Stop() { fServer.Stop(); }
    quint16 Port() const { return fServer.Port(); }
    // "http(s)://host:port" + lPath (by default the service's path).
    QString Url(const QString &lPath = QStringLiteral("/api/VKPAPI")) const { return fServer.Url(lPath); }

    // The answer to the identity POST, with the placeholders above.
    void SetAnswer(const QString &lAnswer);
    // An installer served at "/download/" + lName.
    void AddInstaller(const QString &lName, const QByteArray &lContent);
    // Every file of a folder as an installer; false when it cannot be read.
    bool AddInstallersFrom(const QString &lPath);
    QString InstallerUrl(const QString &lName) const { return Url(QStringLiteral("/download/") + lName); }
    // The SHA-256 digest of an installer in lower-case hex ("" when unknown).
    QString Sha256(const QString &lName) const;
    QStringList Installers() const;
    // The answer with its placeholders filled in.
    QString ExpandedAnswer() const;

    // Milliseconds between the 16 KiB pieces of an installer (a slow line).
    void SetChunkDelayMs(int lMs) { fServer.SetFileChunkDelayMs(lMs); }
    // Faults, delay and journal as in the exchange emulator.
    void SetFault(TFault lFault, int lCount = 0) { fServer.SetFault(lFault, lCount); }
    void SetDelayMs(int lMs) { fServer.SetDelayMs(lMs); }
    void SetJournalFile(const QString &lPath) { fServer.SetJournalFile(lPath); }

    QList<TExchangeRequest> Requests() const { return fServer.Requests(); }
    // The identity posts only ("cmd" = "getalldata").
    QList<TExchangeRequest> IdentityRequests() const { return fServer.Requests(QStringLiteral("getalldata")); }
    int RequestCount() const { return fServer.RequestCount(); }
    void ClearRequests() { fServer.ClearRequests(); }

private:
    void publish(); // hands the expanded answer to the server

    TExchangeEmulator fServer;
    mutable std::mutex fMutex;
    QString fAnswer = QStringLiteral("<root><result>0</result></root>");
    QMap<QString, QByteArray> fInstallers;
};

} // namespace vkp
