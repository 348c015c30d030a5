#pragma once

#include "ui/TTreeNodes.h"

#include <QListView>

// A tree of text nodes, drawn with lines and expand buttons, at most one node selected.
//
// It lists the visible rows its nodes give it and draws the indentation, the lines and the
// +/- boxes itself, which keeps a fully expanded tree of a million nodes cheap to build.
class TTreeView : public QListView {
    Q_OBJECT
public:
    explicit TTreeView(QWidget *parent = nullptr);

    TTreeNodes *Items() const { return m_items; }
    TTreeNode *Selected() const { return m_items->selectedNode(); }
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

    int indentation() const { return m_indentation; }
    int rowWidth() const { return m_rowWidth; }
    // Where the node's label starts, from the left edge of its row.
    int labelOffset(const TTreeNode *node) const { return (node->Level() + 1) * m_indentation; }
    // Dotted lines joining the node to its parent and siblings, and its +/- box, in rect: the
    // part of its row left of the label.
    void drawBranches(QPainter *painter, const QRect &rect, const TTreeNode *node) const;
    // The tool tip that shows text literally, whatever markup it seems to hold.
    static QString plainToolTip(const QString &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    friend class TTreeNodes;

    // Called by the nodes around a model reset, to put back what the reset discards.
    void beginRestore();
    void endRestore(TTreeNode *selected);
    void showSelection(TTreeNode *node);
    void setFocusedLook(bool focused);
    void moveTo(const TTreeNode *node);
    // How far the node's row reaches: its indentation, its label and the label's margins.
    int rowExtent(const TTreeNode *node, const QFontMetrics &metrics) const;
    // Widens the rows, all of the same size, to the widest of these labels.
    void fitWidth(int first, int last);

    TTreeNodes *m_items;
    int m_indentation = 19;
    int m_rowWidth = 0;
    bool m_restoring = false;
    int m_savedScroll = 0;
};
