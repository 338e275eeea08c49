#pragma once
// Tables of script cases run in a script host: each row is the body of a
// function that sets Result, beside the text it must give.
#include "scripting/host/kelvclinterpreter.h"

#include <gtest/gtest.h>

#include <span>

namespace vkp::test {

struct THostCase {
    const char *name, *body, *expected;
};

// The parts every row's function shares: the script's routines before the
// rows, the rows' local variables, and what each row does first and last.
// Every row runs with the text P (lArg).
struct THostCaseFrame {
    QString Prelude, Locals, Setup, Teardown;
};

inline void runHostCases(TKelVCLInterpreter &h, std::span<const THostCase> lCases, const THostCaseFrame &lFrame,
                         const QString &lArg)
{
    QString src = lFrame.Prelude;
    int n = 0;
    for (const THostCase &c : lCases)
        src += QStringLiteral("function Case%1(P: string): string;\nvar %2\nbegin\n  %3\n  %4;\n  %5\nend;\n")
                   .arg(n++)
                   .arg(lFrame.Locals, lFrame.Setup, QString::fromUtf8(c.body), lFrame.Teardown);
    h.ScripterLoadFromCode(src);
    ASSERT_TRUE(h.CompileAndRun(true)) << h.Window().Messages.join('\n').toStdString();
    n = 0;
    for (const THostCase &c : lCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.RunFunctionIfExists(QStringLiteral("Case%1").arg(n++), {script::Value(lArg)}).toString().toStdString(),
                  std::string(c.expected))
            << h.Window().Messages.join('\n').toStdString();
    }
}

} // namespace vkp::test
