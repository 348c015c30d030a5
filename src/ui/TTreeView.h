#pragma once

#include "tree/TTreeNodes.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>

class QLineEdit;

// A tree of text nodes, drawn with lines and expand buttons, at most one node selected.
//
// Rows have one height, so row i lies at i x height: the view paints the rows in sight and
// nothing else, and a change costs the rows it touches, never a layout of every row. The
// selection shows only while the view has the focus. Labels can be edited in place (F2, or a
// click on the selected node); that changes only the text on screen.
class TTreeView : public QAbstractScrollArea, private TTreeNodesObserver {
    Q_OBJECT
public:
    explicit TTreeView(QWidget *parent = nullptr);
    ~TTreeView() override;

    TTreeNodes *Items() const { return m_items; }
    TTreeNode *Selected() const { return m_items->selectedNode(); }
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

    int indentation() const { return m_indentation; }
    int rowHeight() const;
    // Where the node's label starts, from the left edge of its row.
    int labelOffset(const TTreeNode *node) const { return (node->Level() + 1) * m_indentation; }
    // The node's row in viewport coordinates (it may lie outside the viewport); empty while
    // the node is hidden.
    QRect rowRect(const TTreeNode *node) const;
    // The node's item as item views report it: its row from where the indented label starts
    // on. Empty while the node is hidden.
    QRect itemRect(const TTreeNode *node) const;
    // The node whose row is at pos in viewport coordinates, or nullptr.
    TTreeNode *nodeAt(const QPoint &pos) const;
    // Scrolls so that the node's row is in sight, and sideways so that its label starts in sight.
    void scrollTo(const TTreeNode *node);
    // Starts editing the node's label in place.
    void editNode(TTreeNode *node);
    bool isEditing() const { return m_editor != nullptr; }

    // Dotted lines joining the node to its parent and siblings, and its +/- box, in rect: the
    // part of its row left of the label.
    void drawBranches(QPainter *painter, const QRect &rect, const TTreeNode *node) const;
    // The node's label as people see it: a name read from bytes that are not UTF-8 shows each
    // such byte as U+FFFD (see EscapedUtf8), on screen, in tool tips and to screen readers.
    static QString shownText(const TTreeNode *node);
    // What a row lays out and draws: the shown text, cut after a few thousand characters with
    // an ellipsis, so that a row costs what can be seen of it, whatever its name's length.
    static QString labelText(const TTreeNode *node);
    // The tool tip that shows text literally, whatever markup it seems to hold.
    static QString plainToolTip(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the nodes tell the view.
    void rowsInserted(int row, int count) override;
    void rowsRemoved(int row, int count) override;
    void rowsReset() override;
    void nodesReleasing() override;
    void nodeChanged(TTreeNode *node) override;
    void selectionChanged() override;
    void nodesDeleted() override;
    void nodesCleared() override;
    void idle() override;

    int pageRows() const;
    // The rows that fit whole once the scroll bars are laid out.
    int rowsInSight() const;
    void updateScrollBars();
    // How far the node's row reaches: its indentation, its label and the label's margins.
    int rowExtent(const TTreeNode *node, const QFontMetrics &metrics) const;
    void moveTo(TTreeNode *node);
    void moveToRow(int row);
    void closeEditor(bool commit);
    // Keeps the editor over its row as the rows move; ends it as a cancel once the row is
    // out of sight.
    void placeEditor();
    // Moves to the next row whose label starts with what was typed, as item views do.
    void keyboardSearch(const QString &text);
    // The row at pos in viewport coordinates, or -1.
    int rowAt(const QPoint &pos) const;
    int rowUnderMouse() const;
    void setHoverRow(int row);
    void updateRow(int row);

    TTreeNodes *m_items;
    int m_indentation = 19;
    int m_rowWidth = 0; // the widest row painted since the rows last lost one or changed
    bool m_measureRows = true; // m_rowWidth is measured again from the rows in sight
    QLineEdit *m_editor = nullptr;
    TTreeNode *m_editNode = nullptr;
    TTreeNode *m_clickEdits = nullptr; // a click on the already selected node edits it
    int m_hoverRow = -1;               // the row under the mouse
    QString m_typed;                   // what was typed to find a row, and when last
    QElapsedTimer m_typedAt;
};
