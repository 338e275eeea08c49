#pragma once
// TFieldLayout: the "align" and "anchors" of a script-built form's fields
// within their container. Fields are placed at absolute positions; those with
// an alignment are stacked against the container's edges in creation order
// ("top", "bottom", then "left", "right", and "client" filling what is left,
// each inside its margins), and those with anchors keep their distance to the
// anchored edges as the container changes size (left and right: the width
// follows; right alone: the field moves; neither: it keeps its relative
// place; the same for top and bottom). GUI thread.
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <vector>

namespace vkp {

class TFieldLayout : public QObject {
    Q_OBJECT
public:
    // The layout of lContainer, made on first use (a child of the container).
    static TFieldLayout *For(QWidget *lContainer);

    // lAnchors: any of "left", "top", "right", "bottom" (empty: left and top);
    // lAlign: "top", "bottom", "left", "right", "client" or empty. Margins
    // below 0 count as 0. Fields with neither are not followed.
    void Add(QWidget *lField, const QString &lAnchors, const QString &lAlign, const QMargins &lMargins);
    // Places the aligned fields and the anchored ones for the container's size.
    void Apply();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    explicit TFieldLayout(QWidget *lContainer);
    struct TField {
        QPointer<QWidget> W;
        QRect Start;       // geometry when added
        QSize StartParent; // the container's size then
        bool Left = true, Top = true, Right = false, Bottom = false;
        QString Align;
        QMargins Margins;
    };
    QPointer<QWidget> fContainer;
    std::vector<TField> fFields;
    bool fApplying = false;
};

} // namespace vkp
