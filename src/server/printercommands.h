#pragma once
// vkpprinter --add-printer, --remove-printer and --list-printers: they work on
// the stored configuration beside a running server (which takes the change at
// its next start), like the settings commands.
#include "server/startup.h"

#include <QString>
#include <QStringList>

namespace vkp {

// Runs one of the three (lAdd: the id to add, lRemove: the id to remove, both
// empty: the list); the process's exit code. Output on stdout, refusals on stderr.
int RunPrinterCommand(const TStartupOptions &lOptions, const QString &lAdd, const QString &lRemove,
                      const QStringList &lPairs);

// The documents of a printer that wait in the queue file (entered, queued or
// in hand); 0 for a missing file.
int WaitingDocumentsInFile(const QString &lQueueFile, const QString &lPrinterId);

} // namespace vkp
