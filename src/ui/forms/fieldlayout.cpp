/*
 * Keeps the fields of one container placed as the container resizes. Each layout is a child of its
 * container, found again by its object name, and watches the container's resize events to rerun
 * Apply. Apply first stacks the aligned fields against the shrinking free rectangle, then moves or
 * stretches the anchored fields by how far the container's size has moved since each field was
 * added.
 */
#include "ui/forms/fieldlayout.h"

#include <QEvent>

namespace vkp {

// Parenting to the container ties this layout's lifetime to it. The object name is what For looks
// up.
TFieldLayout::TFieldLayout(QWidget *lContainer) : QObject(lContainer), fContainer(lContainer)
{
    setObjectName(QStringLiteral("fieldLayout"));
    lContainer->installEventFilter(this);
}

TFieldLayout *TFieldLayout::For(QWidget *lContainer)
{
    // Only direct children are searched, so a nested container's layout is never returned for its
    // parent.
    if (auto *l = lContainer->findChild<TFieldLayout *>(QStringLiteral("fieldLayout"), Qt::FindDirectChildrenOnly))
        return l;
    return new TFieldLayout(lContainer);
}

void TFieldLayout::Add(QWidget *lField, const QString &lAnchors, const QString &lAlign, const QMargins &lMargins)
{
    // A blank anchors string with a blank alignment leaves the field unfollowed, as does a
    // container already destroyed.
    if (!lField || !fContainer || (lAnchors.trimmed().isEmpty() && lAlign.trimmed().isEmpty()))
        return;
    TField f;
    f.W = lField;
    // Start and StartParent are the baseline every later Apply measures from, so the field's
    // geometry must already be set before Add.
    f.Start = lField->geometry();
    f.StartParent = fContainer->size();
    const QString a = lAnchors.toLower();
    // A blank anchors string keeps the left-and-top defaults. Matching is by substring, so "Left,
    // Bottom" sets Left and Bottom.
    if (!a.trimmed().isEmpty()) {
        f.Left = a.contains(QLatin1String("left"));
        f.Top = a.contains(QLatin1String("top"));
        f.Right = a.contains(QLatin1String("right"));
        f.Bottom = a.contains(QLatin1String("bottom"));
    }
    f.Align = lAlign.trimmed().toLower();
    f.Margins = QMargins(std::max(0, lMargins.left()), std::max(0, lMargins.top()), std::max(0, lMargins.right()),
                         std::max(0, lMargins.bottom()));
    fFields.push_back(f);
}

void TFieldLayout::Apply()
{
    // fApplying blocks a nested Apply, for instance from a resize event the placement itself
    // raises.
    if (!fContainer || fApplying)
        return;
    fApplying = true;
    QRect free = fContainer->contentsRect();
    // One side at a time, in the order the edges take them.
    for (const char *side : {"top", "bottom", "left", "right", "client"}) {
        for (TField &f : fFields) {
            if (!f.W || f.W->isHidden() || f.Align != QLatin1String(side))
                continue;
            const QMargins &m = f.Margins;
            const int w = f.Start.width(), h = f.Start.height();
            QRect r;
            if (f.Align == QLatin1String("top")) {
                // The free area shrinks by the field plus both vertical margins. Example: free top
                // 0, margins top 4 and bottom 2, height 20 gives a field at y 4 to 23 and a new
                // free top of 26.
                r = QRect(free.left() + m.left(), free.top() + m.top(), free.width() - m.left() - m.right(), h);
                free.setTop(r.bottom() + 1 + m.bottom());
            } else if (f.Align == QLatin1String("bottom")) {
                // With free bottom 99, bottom margin 0 and height 20, the field spans y 80 to 99.
                r = QRect(free.left() + m.left(), free.bottom() + 1 - m.bottom() - h, free.width() - m.left() - m.right(), h);
                free.setBottom(r.top() - 1 - m.top());
            } else if (f.Align == QLatin1String("left")) {
                r = QRect(free.left() + m.left(), free.top() + m.top(), w, free.height() - m.top() - m.bottom());
                free.setLeft(r.right() + 1 + m.right());
            } else if (f.Align == QLatin1String("right")) {
                r = QRect(free.right() + 1 - m.right() - w, free.top() + m.top(), w, free.height() - m.top() - m.bottom());
                free.setRight(r.left() - 1 - m.left());
            } else {
                r = free.marginsRemoved(m);
            }
            // Normalizing keeps a negative width or height from a too-small free area a valid
            // rectangle.
            f.W->setGeometry(r.normalized());
        }
    }
    const QSize now = fContainer->size();
    for (TField &f : fFields) {
        // Aligned fields were placed above. Hidden anchored fields are still moved.
        if (!f.W || !f.Align.isEmpty())
            continue;
        const int dw = now.width() - f.StartParent.width(), dh = now.height() - f.StartParent.height();
        QRect r = f.Start;
        // Example: a container grown from 400 to 500 wide moves a right-only field at x 300 to
        // 400. A field with neither anchor moves by half, 50.
        if (f.Left && f.Right)
            r.setWidth(std::max(0, r.width() + dw));
        else if (f.Right)
            r.moveLeft(r.left() + dw);
        else if (!f.Left)
            r.moveLeft(r.left() + dw / 2);
        if (f.Top && f.Bottom)
            r.setHeight(std::max(0, r.height() + dh));
        else if (f.Bottom)
            r.moveTop(r.top() + dh);
        else if (!f.Top)
            r.moveTop(r.top() + dh / 2);
        f.W->setGeometry(r);
    }
    fApplying = false;
}

bool TFieldLayout::eventFilter(QObject *o, QEvent *e)
{
    if (o == fContainer && e->type() == QEvent::Resize)
        Apply();
    // Returning false lets the container handle its own resize as well.
    return false;
}

} // namespace vkp
