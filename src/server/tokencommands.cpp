/*
 * Runs the API token commands against the stored configuration selected by the key suffix that
 * SettleFolders derives from the start-up options, and returns the process's exit code. Given a
 * name to add or a name to remove, it changes the store and reports the result. Given neither, it
 * prints every stored token name, one per line.
 */
#include "server/tokencommands.h"

#include "api/apitokens.h"
#include "service/configstore.h"

#include <cstdio>

namespace vkp {

int RunTokenCommand(const TStartupOptions &lOptions, const QString &lAdd, const QString &lRemove)
{
    TSettingsConfigStore stored(SettleFolders(lOptions).KeySuffix);
    QString error;
    if (!lAdd.isEmpty() || !lRemove.isEmpty()) {
        QString token;
        // When both names are given, only the add runs. The remove runs only when lAdd is empty.
        const bool done = lAdd.isEmpty() ? RemoveApiToken(stored, lRemove, error) : AddApiToken(stored, lAdd, token, error);
        if (!done) {
            std::fprintf(stderr, "vkpprinter: %s refused: %s\n", lAdd.isEmpty() ? "--remove-token" : "--add-token",
                         qPrintable(error));
            // Exit codes: 2 when the request is refused, 1 when the store could not be saved, 0 on
            // success.
            return 2;
        }
        if (!stored.ok()) {
            std::fprintf(stderr, "vkpprinter: cannot write %s\n", qPrintable(stored.location()));
            return 1;
        }
        if (!lAdd.isEmpty()) {
            // The only time the token is shown: the store keeps its salted hash.
            std::printf("%s\n", qPrintable(token));
            std::fprintf(stderr, "token %s stored (shown once); a running server uses it after its next start\n",
                         qPrintable(lAdd));
        } else {
            std::printf("token %s removed; a running server refuses it after its next start\n", qPrintable(lRemove));
        }
        return 0;
    }
    for (const TApiToken &t : LoadApiTokens(stored))
        std::printf("%s\n", qPrintable(t.name));
    return 0;
}

} // namespace vkp
