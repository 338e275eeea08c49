#pragma once
// What tests on Qt types share: readable failure output for texts, the
// application object that sockets, serial ports and timers want, and small
// reads of what a test produced.
#include "foundation/utils/exception.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

// Readable failure output for Qt texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << "{";
    for (const QString &s : l)
        *os << "\n  \"" << s.toStdString() << '"';
    *os << " }";
}

namespace vkp::test {

// Makes the QCoreApplication of a test program (named lName) before its first
// test, unless one is there already. Register it once per program:
//   [[maybe_unused]] auto *const kQtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment("x_tests"));
class QtEnvironment : public ::testing::Environment {
public:
    explicit QtEnvironment(const char *lName) : fName(lName) {}
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char *argv[] = {const_cast<char *>(fName), nullptr};
            new QCoreApplication(argc, argv);
        }
    }

private:
    const char *fName;
};

// The message of the vkp::Exception lCall raises; "" when it raises none.
inline QString raised(const std::function<void()> &lCall)
{
    try {
        lCall();
    } catch (const Exception &e) {
        return e.message();
    }
    return QString();
}

// The whole of a text file (UTF-8); "" when it cannot be read.
inline QString fileText(const QString &lPath)
{
    QFile f(lPath);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace vkp::test
