#pragma once
// One application object and one set of folders for the whole test program:
// every folder the start-up could reach lies in one temporary folder, set
// before anything reads the environment.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace vkp::test {

inline QString startupEnvDir()
{
    static QTemporaryDir *dir = [] {
        auto *d = new QTemporaryDir; // lives as long as the test program
        const QString base = d->path();
        qputenv("XDG_RUNTIME_DIR", base.toUtf8());
        qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toUtf8());
        qputenv("VKP_COMMON_APPDATA", (base + QStringLiteral("/common")).toUtf8());
        QDir().mkpath(base + QStringLiteral("/common"));
        static int argc = 1;
        static char arg0[] = "startup_tests";
        static char *argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        return d;
    }();
    return dir->path();
}

} // namespace vkp::test
