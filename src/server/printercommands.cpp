/*
 * Carries out the printer commands on the stored configuration without a running server. The
 * folders are settled as for a normal start, so the key suffix picks the same store and the queue
 * file is the one the server uses. Adding wins when both ids are given, and an empty pair lists
 * the printers. Before a removal the printer's waiting documents are counted and the count is
 * passed to RemovePrinter. Exit codes are 0 for done, 2 for a refusal with nothing stored, and 1
 * for a store that cannot be written or a queue that cannot be read.
 */
#include "server/printercommands.h"

#include "foundation/database/keldatabase.h"
#include "foundation/utils/exception.h"
#include "intake/queuestore.h"
#include "service/configstore.h"
#include "service/printerconfig.h"

#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace vkp {

int WaitingDocumentsInFile(const QString &lQueueFile, const QString &lPrinterId)
{
    // A missing queue file means nothing waits, so 0 is returned without opening a database.
    if (!QFileInfo::exists(lQueueFile))
        return 0;
    // Opened with the same durability that OpenQueueDatabase uses for the server's queue. The
    // unique_ptr closes it on return or on a throw.
    std::unique_ptr<TKelDatabase> db(TKelDatabase::CreateSQLite(lQueueFile, QString(), TKelSQLiteDurability::DurableWal));
    return queue::WaitingDocuments(*db, lPrinterId);
}

int RunPrinterCommand(const TStartupOptions &lOptions, const QString &lAdd, const QString &lRemove,
                      const QStringList &lPairs)
{
    const TStartupState folders = SettleFolders(lOptions);
    TSettingsConfigStore stored(folders.KeySuffix);
    // Checked after a change: a store that reports not ok turns a successful add or remove into
    // exit code 1, naming the store's location.
    auto written = [&stored]() {
        if (stored.ok())
            return true;
        std::fprintf(stderr, "vkpprinter: cannot write %s\n", qPrintable(stored.location()));
        return false;
    };
    // lPairs is only used here; the remove and list branches ignore it.
    if (!lAdd.isEmpty()) {
        QStringList errors;
        if (!AddPrinter(stored, lAdd, lPairs, errors)) {
            for (const QString &e : errors)
                std::fprintf(stderr, "vkpprinter: --add-printer refused %s\n", qPrintable(e));
            std::fprintf(stderr, "vkpprinter: nothing was stored\n");
            return 2;
        }
        if (!written())
            return 1;
        std::printf("printer %s stored in %s; a running server uses it after its next start\n", qPrintable(lAdd),
                    qPrintable(stored.location()));
        return 0;
    }
    if (!lRemove.isEmpty()) {
        int waiting = 0;
        const QString id = FindPrinterId(stored, lRemove);
        // An unknown id (empty) or the main printer is not counted, so waiting stays 0 and
        // RemovePrinter gives the verdict on its own.
        if (!id.isEmpty() && !IsMainPrinter(id)) {
            try {
                waiting = WaitingDocumentsInFile(folders.QueueDatabaseFile(), id);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "vkpprinter: --remove-printer refused %s: the queue cannot be read (%s)\n",
                             qPrintable(id), qPrintable(ExceptionText(e)));
                return 1;
            }
        }
        QString error;
        if (!RemovePrinter(stored, lRemove, waiting, error)) {
            std::fprintf(stderr, "vkpprinter: --remove-printer refused %s\n", qPrintable(error));
            return 2;
        }
        if (!written())
            return 1;
        // The id printed is the one FindPrinterId resolved, not the raw argument.
        std::printf("printer %s removed from %s; a running server lets it go at its next start\n", qPrintable(id),
                    qPrintable(stored.location()));
        return 0;
    }
    for (const QString &line : ListPrinters(stored))
        std::printf("%s\n", qPrintable(line));
    return 0;
}

} // namespace vkp
