#pragma once
// The general exception kind of the system: carries the text to show (often Polish).
#include <QByteArray>
#include <QString>

#include <exception>

namespace vkp {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : fMessage(std::move(message)), fUtf8(fMessage.toUtf8()) {}
    const QString &message() const noexcept { return fMessage; }
    const char *what() const noexcept override { return fUtf8.constData(); }

private:
    QString fMessage;
    QByteArray fUtf8;
};

// The text to show for any standard exception: our own message, else what() read as UTF-8.
inline QString ExceptionText(const std::exception &e)
{
    if (const auto *ke = dynamic_cast<const Exception *>(&e))
        return ke->message();
    return QString::fromUtf8(e.what());
}

} // namespace vkp
