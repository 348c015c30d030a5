#pragma once

class TTreeView;
class TTreeNode;

// What assistive technology sees of a TTreeView: a tree (and a one-column table) whose children
// are its visible rows. A row's object stands for its node, not for a row number: it keeps
// reading its node when rows above it come and go, and goes when its node is deleted or
// hidden. Rows carry their label as name, their level, their expanded state, actions to expand
// and collapse, and the selection.
//
// The view reports its changes here; they reach screen readers as the events Qt's own item
// views send. Nothing is done for a view nobody has asked about while no screen reader listens.
namespace TTreeViewAccessible {

// Makes the interfaces known to Qt's accessibility; once per process is enough.
void install();

// Called by the view as its rows change (row numbers as the view now has them).
void rowsInserted(TTreeView *view, int row, int count);
void rowsRemoved(TTreeView *view, int row, int count);
void rowsReset(TTreeView *view);
// Nodes were deleted, perhaps inside a batch; isGone tells a deleted node from a live one.
void nodesDeleted(TTreeView *view, bool (*isGone)(const TTreeNode *));
// Every node went at once, perhaps inside a batch.
void nodesCleared(TTreeView *view);
// The node's label or its expanded state may have changed.
void nodeChanged(TTreeView *view, const TTreeNode *node);
void selectionChanged(TTreeView *view);
// The view got the focus: a screen reader reads the selected row.
void focusIn(TTreeView *view);

// How many row objects the view keeps; for tests.
int cachedRowCount(const TTreeView *view);

} // namespace TTreeViewAccessible
