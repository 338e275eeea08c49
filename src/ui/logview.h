#pragma once
// A read-only memo that shows one log pane of the core (`mLogs`, `mPrinterLogs`).
//
// The pane is written from any thread; its signals only tell the memo that it
// changed. The memo then reads the pane's lines (one consistent copy) and
// brings itself up to date: new lines are appended, lines dropped at the top
// are removed, and anything else (a line removed in the middle) reloads the
// whole text. So the memo never depends on the order in which queued signals
// and its own first reading met.
#include <QPlainTextEdit>
#include <QStringList>

namespace vkp {

class LogPane;

class TLogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TLogView(LogPane &lPane, QWidget *parent = nullptr);

    // Brings the memo up to date with the pane now.
    void Refresh();
    QStringList ShownLines() const { return fShown; }

Q_SIGNALS:
    void refreshed();

private:
    void Schedule();

    LogPane &fPane;
    QStringList fShown;
    bool fScheduled = false;
};

} // namespace vkp
