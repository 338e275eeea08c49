#include "ui/logview.h"

#include "service/eventlogs.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace vkp {

TLogView::TLogView(LogPane &lPane, QWidget *parent) : QPlainTextEdit(parent), fPane(lPane)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    QFont f(QStringLiteral("Courier New"), 8);
    f.setStyleHint(QFont::Monospace);
    setFont(f);
    // The context object lives on the window's thread, so these run there.
    connect(&fPane, &LogPane::appended, this, [this] { Schedule(); }, Qt::QueuedConnection);
    connect(&fPane, &LogPane::removed, this, [this] { Schedule(); }, Qt::QueuedConnection);
    Refresh();
}

void TLogView::Schedule()
{
    if (fScheduled)
        return;
    fScheduled = true;
    // Runs after the change notices already queued, so a burst is one update.
    QTimer::singleShot(0, this, [this] { Refresh(); });
}

void TLogView::Refresh()
{
    fScheduled = false;
    const QStringList lines = fPane.lines();
    if (lines == fShown)
        return;
    // The usual change: d lines gone from the top, new lines at the end.
    int dropped = -1;
    const qsizetype shown = fShown.size();
    for (qsizetype d = 0; d <= shown; ++d) {
        const qsizetype keep = shown - d;
        if (keep > lines.size())
            continue;
        if (keep > 0 && fShown[d] != lines[0])
            continue;
        if (std::equal(fShown.cbegin() + d, fShown.cend(), lines.cbegin())) {
            dropped = static_cast<int>(d);
            break;
        }
    }
    if (dropped < 0 || dropped == shown) {
        setPlainText(lines.join(QLatin1Char('\n')));
    } else {
        if (dropped > 0) {
            QTextCursor c(document());
            c.movePosition(QTextCursor::Start);
            c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, dropped);
            c.removeSelectedText();
        }
        for (qsizetype i = shown - dropped; i < lines.size(); ++i)
            appendPlainText(lines[i]);
    }
    fShown = lines;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    Q_EMIT refreshed();
}

} // namespace vkp
