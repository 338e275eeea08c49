#pragma once
// vkpprinter --add-token, --remove-token and --list-tokens: the JSON API's
// access tokens in the stored configuration, beside a running server (which
// reads them at its next start).
#include "server/startup.h"

#include <QString>

namespace vkp {

// lAdd: the name of a new token (printed once on stdout), lRemove: a token to
// remove, both empty: the names. The process's exit code.
int RunTokenCommand(const TStartupOptions &lOptions, const QString &lAdd, const QString &lRemove);

} // namespace vkp
