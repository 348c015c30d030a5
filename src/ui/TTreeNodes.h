#pragma once

#include "ui/TTreeNode.h"

#include <QAbstractListModel>

class TTreeView;

// The nodes of a TTreeView, and the item model the view draws them from.
//
// The model lists the visible nodes only (every top-level node, and the children of every
// visible expanded node, in depth-first order), so expanding a million nodes costs one pass
// over them. Absolute indices number every node in depth-first order; they are served from an
// order that is rebuilt only after the structure changed, so walking 0..Count()-1 is linear.
// Between BeginUpdate and EndUpdate the model emits no per-row signals: the outermost
// EndUpdate resets the view once, keeping the selection and the scroll position.
class TTreeNodes : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TTreeNodes(TTreeView *owner);
    ~TTreeNodes() override;

    int Count() const { return m_count; }
    // Throws "Invalid index" outside 0..Count()-1.
    TTreeNode *GetNodeFromIndex(int index);

    // Appends a node as the last child of parent, or as the last top-level node when parent
    // is nullptr. Neither selects nor expands anything.
    TTreeNode *AddChildObject(TTreeNode *parent, const QString &text, TNodeData data);
    void Delete(TTreeNode *node);
    void Clear();

    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return m_updateCount > 0; }

    // True when every ancestor of the node is expanded.
    bool IsVisible(const TTreeNode *node) const;

    // QAbstractItemModel
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    TTreeNode *nodeAt(const QModelIndex &index) const;
    // The node's row, or an invalid index while the node is hidden.
    QModelIndex indexOf(const TTreeNode *node) const;

private:
    friend class TTreeNode;
    friend class TTreeView;

    const TTreeNode *root() const { return &m_root; }
    void nodeChanged(TTreeNode *node);
    void nodeExpandedChanged(TTreeNode *node);
    TTreeNode *selectedNode() const { return m_selected; }
    void selectNode(TTreeNode *node);
    void rebuildOrder();
    void structureChanging();
    TTreeNode *newNode(TTreeNode *parent, int index);
    // Returns the node and its subtree to the pool; returns how many nodes that was.
    int releaseSubtree(TTreeNode *node);

    void rebuildVisible();
    void renumberFrom(size_t row);
    // The row just past the visible subtree of a visible node.
    int visibleEnd(const TTreeNode *node) const;
    // Appends the visible descendants of node, depth first, to rows.
    static void collectVisible(const TTreeNode *node, std::vector<TTreeNode *> &rows);

    TTreeView *m_view;
    TTreeNode m_root;
    // Nodes live in chunks allocated a few thousand at a time, and removed nodes are reused:
    // a load of a million rows then costs hundreds of allocations instead of a million.
    std::vector<std::vector<TTreeNode>> m_pool;
    std::vector<TTreeNode *> m_free;
    int m_count = 0;
    std::vector<TTreeNode *> m_order;
    bool m_orderValid = true;
    std::vector<TTreeNode *> m_visible;
    int m_updateCount = 0;
    bool m_resetting = false;     // beginResetModel() was called in this batch
    bool m_expandedDirty = false; // expanded flags changed in this batch
    TTreeNode *m_selected = nullptr;
};
