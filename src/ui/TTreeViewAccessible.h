#pragma once

class TTreeView;

// What assistive technology sees of a TTreeView: a tree whose children are its visible rows,
// each with its label as name and the selection as the focused row.
namespace TTreeViewAccessible {

// Makes the interfaces known to Qt's accessibility; once per process is enough.
void install();
// Tells a screen reader that the focus moved to the row.
void notifyFocus(TTreeView *view, int row);

} // namespace TTreeViewAccessible
