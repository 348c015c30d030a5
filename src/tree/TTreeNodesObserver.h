#pragma once

class TTreeNode;

// What the nodes tell the view that shows their rows. The view implements it; the nodes know
// no more of it than this.
class TTreeNodesObserver {
public:
    // Outside a batch: rows were added at row, or removed from it; or all of them changed.
    virtual void rowsInserted(int row, int count) = 0;
    virtual void rowsRemoved(int row, int count) = 0;
    virtual void rowsReset() = 0;
    // Nodes are about to be released (Clear, or Delete inside a batch).
    virtual void nodesReleasing() = 0;
    virtual void nodeChanged(TTreeNode *node) = 0;
    virtual void selectionChanged() = 0;
    // Nodes went (deleted, or all of them cleared), perhaps inside a batch.
    virtual void nodesDeleted() = 0;
    virtual void nodesCleared() = 0;
    // A pass over many nodes lets the program answer between its steps.
    virtual void idle() = 0;

protected:
    ~TTreeNodesObserver() = default;
};
