#pragma once
// Certificates for HTTPS tests, made with the openssl program in a temporary
// folder: a private CA, a server certificate it signed for "localhost" and
// 127.0.0.1, and one it signed for another host name only.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vkp::test {

// Paths of the PEM files inside the folder given to makeTestCertificates; they are filled in even
// when generation fails.
struct TTestCertificates {
    QString caCert;     // the private CA (give it as the CA file)
    QString serverCert; // localhost, 127.0.0.1
    QString serverKey;
    QString otherCert;  // "other.invalid" only
    QString otherKey;
    // Empty on success; otherwise holds the failing openssl command line followed by its merged
    // output.
    QString error;      // why they could not be made
    bool ok() const { return error.isEmpty(); }
};

// Returns false, with lError set, when openssl cannot start, runs past 60000 ms (60 s), crashes or
// exits non-zero; stdout and stderr are merged so the error shows both.
inline bool runOpenssl(const QString &lDir, const QStringList &lArgs, QString &lError)
{
    QProcess p;
    p.setWorkingDirectory(lDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), lArgs);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        lError = QStringLiteral("openssl ") + lArgs.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                 QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

inline TTestCertificates makeTestCertificates(const QString &lDir)
{
    TTestCertificates c;
    const QDir d(lDir);
    // Joins a bare file name onto the target folder, so "ca.pem" becomes "<lDir>/ca.pem".
    auto f = [&](const char *n) { return d.filePath(QLatin1String(n)); };
    c.caCert = f("ca.pem");
    c.serverCert = f("server.pem");
    c.serverKey = f("server.key");
    c.otherCert = f("other.pem");
    c.otherKey = f("other.key");
    // Every certificate is valid for 2 days, which covers a test run.
    const QString days = QStringLiteral("2");
    if (!runOpenssl(lDir,
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ca.key"), "-out", c.caCert,
                     "-days", days, "-subj", "/CN=VKP Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                    c.error))
        return c;
    // Writes an extension file, then makes a new key and CSR, then has the CA sign the CSR; the &&
    // skips signing when CSR creation fails.
    auto leaf = [&](const QString &key, const QString &cert, const QString &cn, const QString &san) {
        const QString csr = cert + QStringLiteral(".csr");
        const QString ext = cert + QStringLiteral(".ext");
        QFile e(ext);
        if (!e.open(QIODevice::WriteOnly))
            return false;
        e.write(("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n").toUtf8());
        e.close();
        return runOpenssl(lDir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
                                 QStringLiteral("/CN=") + cn},
                          c.error) &&
               runOpenssl(lDir, {"x509", "-req", "-in", csr, "-CA", c.caCert, "-CAkey", f("ca.key"), "-CAcreateserial",
                                 "-out", cert, "-days", days, "-extfile", ext},
                          c.error);
    };
    if (!leaf(c.serverKey, c.serverCert, QStringLiteral("localhost"), QStringLiteral("DNS:localhost,IP:127.0.0.1")))
        return c;
    // The result is ignored, but if an openssl step fails it still sets c.error, so ok() reports
    // it.
    leaf(c.otherKey, c.otherCert, QStringLiteral("other.invalid"), QStringLiteral("DNS:other.invalid"));
    return c;
}

} // namespace vkp::test
