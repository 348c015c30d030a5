#pragma once

#include "ui/TTreeNodes.h"

#include <QTreeView>

// A tree of text nodes, drawn with lines and expand buttons, at most one node selected.
class TTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TTreeView(QWidget *parent = nullptr);

    TTreeNodes *Items() const { return m_items; }
    TTreeNode *Selected() const { return m_items->selectedNode(); }
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Dotted lines joining every node to its parent and siblings, and a +/- box on nodes with
    // children, in any visual style.
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;

private:
    friend class TTreeNodes;

    // Called by the nodes around a model reset, to put back what the reset discards.
    void beginRestore();
    void endRestore(TTreeNode *selected);
    void showExpanded(TTreeNode *node);
    void showSelection(TTreeNode *node);
    void applyExpandedFlags();
    void setFocusedLook(bool focused);

    TTreeNodes *m_items;
    bool m_restoring = false;
    int m_savedScroll = 0;
};
