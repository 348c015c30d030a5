/*
 * Presents the tree view to screen readers as a one-column table whose rows are tree items, one
 * for each visible node. Changes in the view enter through the functions at the end, which find
 * the view's interface in a shared registry; that interface shifts, drops or announces its row
 * objects. Row objects are made when asked for, found again by node and handed to Qt under an id,
 * and a delayed trim bounds their number. They hold plain node pointers, so deleted nodes must be
 * reported before the rows are used again. The factory must be installed before Qt is first asked
 * for a view's interface, since Qt keeps the one it made.
 */
#include "ui/TTreeViewAccessible.h"

#include "ui/TLongWork.h"

#include "ui/TTreeView.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <unordered_map>
#include <vector>

namespace {

// The row objects kept beyond those in sight: enough for a screen reader that reads around
// the focus, few enough that walking a million rows does not keep a million objects.
constexpr int minCachedRows = 256;

// An identifier that doAction compares with, not text for people; localizedActionName supplies the
// translated form. The static string is built once and shared by every caller.
const QString &expandAction()
{
    static const QString name = QStringLiteral("expand");
    return name;
}

const QString &collapseAction()
{
    static const QString name = QStringLiteral("collapse");
    return name;
}

// The parts of a row's state that change with its node, and so are announced.
QAccessible::State nodeState(const QAccessible::State &s)
{
    // Starts with every flag clear. Selected, focused and invisible are left that way, so a moved
    // selection or a scrolled view does not count as a change in announceChanges.
    QAccessible::State kept;
    kept.expandable = s.expandable;
    kept.expanded = s.expanded;
    kept.collapsed = s.collapsed;
    return kept;
}

// In the result a set flag means "this one differs", not its new value. A row that collapses goes
// from expandable and expanded to expandable and collapsed: expanded and collapsed come out set,
// expandable clear.
QAccessible::State changedStates(const QAccessible::State &a, const QAccessible::State &b)
{
    QAccessible::State changed;
    changed.expandable = a.expandable != b.expandable;
    changed.expanded = a.expanded != b.expanded;
    changed.collapsed = a.collapsed != b.collapsed;
    return changed;
}

class ViewInterface;

// One visible node, as a tree item and as a table cell at once. It has no QObject behind it, so Qt
// knows it by the id that ViewInterface::rowOf registers, and it lives until ViewInterface drops
// it or Qt deletes it.
class RowInterface final : public QAccessibleInterface,
                     public QAccessibleTableCellInterface,
                     public QAccessibleActionInterface {
public:
    // text() and state() run while the object is still being built and read m_view, m_node and
    // m_row, so those three must stay declared ahead of the two announced fields. Starting from
    // the present values means a new row has nothing to announce.
    RowInterface(TTreeView *view, TTreeNode *node, int row)
        : m_view(view), m_node(node), m_row(row), m_announcedName(text(QAccessible::Name)),
          m_announcedState(nodeState(state()))
    {
    }

    TTreeNode *node() const { return m_node; }
    // The node's row, or -1 while it is hidden. The remembered row is kept up to date as rows
    // come and go; it is checked before it is trusted.
    int row() const
    {
        if (!m_view)
            return -1;
        const TTreeNodes *items = m_view->Items();
        // The range is tested first because rows may have gone since m_row was stored. A row now
        // held by another node fails the comparison and is looked up anew.
        if (m_row >= 0 && m_row < items->VisibleCount() && items->VisibleNode(m_row) == m_node)
            return m_row;
        return m_row = items->RowOf(m_node);
    }
    // The stored row, unchecked. Shifts for inserted or removed rows are relative to the old
    // numbering; row() might already answer in the new one, and the shift would then count twice.
    int rememberedRow() const { return m_row; }
    void moveBy(int delta) { m_row += delta; }

    // Tells those who hold this row what changed in its node since they were last told.
    void announceChanges()
    {
        if (const QString name = text(QAccessible::Name); name != m_announcedName) {
            // Stored before the event goes out, so that a call that comes back here while
            // listeners handle it finds nothing left to announce.
            m_announcedName = name;
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        if (const QAccessible::State now = nodeState(state()); now != m_announcedState) {
            // The event must be built before m_announcedState is overwritten, since it carries the
            // difference between the two.
            QAccessibleStateChangeEvent event(this, changedStates(now, m_announcedState));
            m_announcedState = now;
            QAccessible::updateAccessibility(&event);
        }
    }

    // QAccessibleInterface
    bool isValid() const override { return m_view && m_node; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    // Once the view is gone the pointer is null, and Qt answers a null object with no interface.
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    // The tree is reported flat: the node's children are further rows of the view, not children of
    // this object. Depth is told by the level in the description.
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name:
            return TTreeView::shownText(m_node);
        case QAccessible::Description:
            // Qt's bridge passes no attributes on, so the level travels as the description,
            // where screen readers read it after the name.
            return QCoreApplication::translate("TTreeView", "level %1").arg(m_node->Level() + 1);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (row() < 0)
            return {};
        // Where the indented label starts, as item views report their items: a child lies
        // right of its parent for a magnifier or a review cursor.
        const QRect r = m_view->itemRect(m_node);
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.selectable = true;
        s.focusable = true;
        // There is one selection, and it is also the focus item, but it counts as focused only
        // while the view itself has the keyboard focus.
        if (m_node == m_view->Selected()) {
            s.selected = true;
            s.focused = m_view->hasFocus();
        }
        // A node without children gets none of the three flags, so it is not read out as
        // collapsed.
        if (m_node->HasChildren()) {
            s.expandable = true;
            s.expanded = m_node->Expanded();
            s.collapsed = !m_node->Expanded();
        }
        // Covers a node hidden under a collapsed parent and a row scrolled out of the viewport.
        // The latter is still a child of the view and can be asked for.
        if (row() < 0 || !m_view->rowRect(m_node).intersects(m_view->viewport()->rect()))
            s.invisible = true;
        return s;
    }
    // The result travels as void *, so it must first be converted to the very base that was asked
    // for. The bases lie at different addresses within the object, and a plain "this" would be
    // read as the wrong one.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return isValid() && m_node == m_view->Selected(); }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return isValid() ? 0 : -1; }
    int rowIndex() const override { return row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    // QAccessibleActionInterface
    QStringList actionNames() const override
    {
        if (!isValid())
            return {};
        // Expand and collapse are both offered whatever the present state, so the list depends on
        // whether the node has children, not on whether it is open.
        if (m_node->HasChildren())
            return {toggleAction(), expandAction(), collapseAction(), setFocusAction()};
        return {setFocusAction()};
    }
    QString localizedActionName(const QString &name) const override
    {
        if (name == expandAction())
            return QCoreApplication::translate("TTreeView", "Expand");
        if (name == collapseAction())
            return QCoreApplication::translate("TTreeView", "Collapse");
        // Toggle and set-focus are Qt's own actions, so their names come from Qt.
        return QAccessibleActionInterface::localizedActionName(name);
    }
    QString localizedActionDescription(const QString &name) const override
    {
        if (name == toggleAction())
            return QCoreApplication::translate("TTreeView", "Shows or hides the node's children");
        if (name == expandAction())
            return QCoreApplication::translate("TTreeView", "Shows the node's children");
        if (name == collapseAction())
            return QCoreApplication::translate("TTreeView", "Hides the node's children");
        if (name == setFocusAction())
            return QCoreApplication::translate("TTreeView", "Selects the node");
        return QAccessibleActionInterface::localizedActionDescription(name);
    }
    void doAction(const QString &name) override
    {
        // Nothing changes the tree from outside while work on it runs.
        if (!isValid() || TLongWork::Running())
            return;
        if (name == toggleAction())
            m_node->setExpanded(!m_node->Expanded());
        else if (name == expandAction())
            m_node->setExpanded(true);
        else if (name == collapseAction())
            m_node->setExpanded(false);
        else if (name == setFocusAction()) {
            // The focus is asked for first: if the view has it by the time the selection moves,
            // announceSelection reports the focus on this row as well.
            m_view->SetFocus();
            m_node->setSelected(true);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Clears itself when the view is destroyed, which isValid() and row() rely on. m_node has no
    // such guard and stays good only because ViewInterface drops the row when its node is reported
    // deleted.
    QPointer<TTreeView> m_view;
    TTreeNode *m_node;
    // Mutable because row(), a const query, writes back the row it had to look up.
    mutable int m_row;
    QString m_announcedName;
    QAccessible::State m_announcedState;
};

// Every view whose interface exists, so that the view's changes reach its row objects even
// while no screen reader listens.
QHash<const TTreeView *, ViewInterface *> &views()
{
    // Owns nothing: each interface enters itself in its constructor and leaves in its destructor.
    static QHash<const TTreeView *, ViewInterface *> all;
    return all;
}

// The view's own interface, both parent of the row objects and the table they are cells of. Tree
// children, table cells, selection and focus all go through the same cache, so one node is not
// presented as two objects.
class ViewInterface final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ViewInterface(TTreeView *view) : QAccessibleWidget(view, QAccessible::Tree), m_view(view)
    {
        views().insert(view, this);
    }
    ~ViewInterface() override
    {
        // Leaves the registry before the rows go, so that a waiting trim no longer finds this
        // object. Qt may delete the interface while the view is being destroyed; here the view's
        // pointer serves merely as a key.
        views().remove(m_view);
        dropAll();
    }

    TTreeView *view() const { return m_view; }
    TTreeNodes *items() const { return m_view->Items(); }
    // Inside a batch the rows are not yet what the view will show.
    bool rowsReady() const { return !items()->Updating(); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Zero inside a batch, which also makes child(), cellAt() and nodeAtRow() refuse every index
    // until the rows are settled.
    int childCount() const override { return rowsReady() ? items()->VisibleCount() : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        TTreeNode *node = items()->VisibleNode(index);
        return node ? rowOf(node, index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The caller may pass any interface, so the cast is checked, and the cache lookup rejects
        // a row of another view. Only the node's address is used for that lookup.
        const auto *row = dynamic_cast<const RowInterface *>(child);
        return row && m_rows.count(row->node()) ? row->row() : -1;
    }
    QAccessibleInterface *focusChild() const override { return rowOfNode(m_view->Selected()); }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Callers give screen coordinates, nodeAt() wants viewport ones. A point below the last
        // row gives no node, and rowOfNode turns that into nullptr.
        return rowOfNode(m_view->nodeAt(m_view->viewport()->mapFromGlobal(QPoint(x, y))));
    }

    // QAccessibleTableInterface: one column, a row per visible node.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override { return column == 0 ? child(row) : nullptr; }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QAccessibleInterface *row = rowOfNode(m_view->Selected());
        return row ? QList<QAccessibleInterface *>{row} : QList<QAccessibleInterface *>{};
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return selectedRows().size(); }
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        const int row = rowsReady() ? items()->RowOf(m_view->Selected()) : -1;
        return row < 0 ? QList<int>{} : QList<int>{row};
    }
    bool isColumnSelected(int) const override { return false; }
    // Without the first test, a row out of range and an empty selection would both be nullptr,
    // compare equal and report a selected row.
    bool isRowSelected(int row) const override { return nodeAtRow(row) && nodeAtRow(row) == m_view->Selected(); }
    bool selectRow(int row) override
    {
        TTreeNode *node = nodeAtRow(row);
        if (!node)
            return false;
        node->setSelected(true);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override
    {
        TTreeNode *node = nodeAtRow(row);
        if (!node)
            return false;
        // A row that is not selected is left alone and still answers true, since what was asked
        // for already holds.
        if (node == m_view->Selected())
            node->setSelected(false);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    // The rows follow their nodes as the view reports its changes (see below), so the events
    // that pass through here change nothing.
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

    // The view's changes.
    void rowsInserted(int row, int count)
    {
        // With 2 rows inserted at row 5, an object at row 5 moves to 7 and one at row 4 stays.
        // Hidden nodes remembered as -1 stay there too.
        for (const auto &entry : m_rows) {
            RowInterface *iface = rowInterface(entry.second);
            if (iface && iface->rememberedRow() >= row)
                iface->moveBy(count);
        }
    }
    void rowsRemoved(int row, int count)
    {
        dropIf([&](RowInterface *iface) {
            // Kept from before the shift. With rows 3 and 4 removed, an object at 5 moves to 3;
            // testing its new row would drop it along with those two.
            const int at = iface->rememberedRow();
            if (at >= row + count)
                iface->moveBy(-count);
            return at >= row && at < row + count; // hidden or deleted with the rows
        });
    }
    void nodesDeleted(bool (*isGone)(const TTreeNode *))
    {
        dropIf([&](RowInterface *iface) { return isGone(iface->node()); });
        // announceSelection would otherwise look up the deleted node as the former selection, or
        // mistake a new node at the same address for it.
        if (m_announcedSelection && isGone(m_announcedSelection))
            m_announcedSelection = nullptr;
    }
    void dropAll()
    {
        dropIf([](RowInterface *) { return true; });
    }
    void forgetSelection() { m_announcedSelection = nullptr; }
    // Looks up by address without touching the node or making a row. The answer is also nullptr
    // when Qt has already deleted the object behind the id.
    RowInterface *cachedRow(const TTreeNode *node) const
    {
        const auto it = m_rows.find(node);
        return it == m_rows.end() ? nullptr : rowInterface(it->second);
    }
    int cachedRowCount() const { return int(m_rows.size()); }

    // The selection moved: the row that had it leaves it, the new one joins it and, when the
    // view has the focus, takes the focus.
    void announceSelection()
    {
        TTreeNode *selected = m_view->Selected();
        // Replaced before any event is sent, so that a nested call compares with the new
        // selection. On a fresh interface the former one is nullptr, and no removal is announced.
        const TTreeNode *before = std::exchange(m_announcedSelection, selected);
        if (before == selected)
            return;
        if (QAccessibleInterface *row = rowOfNode(before)) {
            QAccessibleEvent event(row, QAccessible::SelectionRemove);
            QAccessible::updateAccessibility(&event);
        }
        if (QAccessibleInterface *row = rowOfNode(selected)) {
            QAccessibleEvent event(row, QAccessible::SelectionAdd);
            QAccessible::updateAccessibility(&event);
        }
        announceFocus();
    }
    void announceFocus()
    {
        if (!m_view->hasFocus())
            return;
        if (QAccessibleInterface *row = rowOfNode(m_view->Selected())) {
            QAccessibleEvent event(row, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }

private:
    static RowInterface *rowInterface(QAccessible::Id id)
    {
        // The unchecked cast holds because rowOf alone fills m_rows, and it registers nothing but
        // RowInterface objects.
        return static_cast<RowInterface *>(QAccessible::accessibleInterface(id));
    }
    TTreeNode *nodeAtRow(int row) const
    {
        return row >= 0 && row < childCount() ? items()->VisibleNode(row) : nullptr;
    }
    RowInterface *rowOfNode(const TTreeNode *node) const
    {
        if (!node || !rowsReady())
            return nullptr;
        // A cached row can outlive its node's visibility, so it is given out only while the node
        // has a row.
        if (RowInterface *row = cachedRow(node))
            return row->row() >= 0 ? row : nullptr;
        const int row = items()->RowOf(node);
        // Fetching the node back by its row also yields the non-const pointer that a row object
        // needs for its actions.
        return row < 0 ? nullptr : rowOf(items()->VisibleNode(row), row);
    }
    RowInterface *rowOf(TTreeNode *node, int row) const
    {
        if (RowInterface *cached = cachedRow(node))
            return cached;
        auto *iface = new RowInterface(m_view, node, row);
        // Registering hands the object to Qt; from here on it must be deleted through its id, as
        // dropIf does, and not directly.
        m_rows.emplace(node, QAccessible::registerAccessibleInterface(iface));
        if (int(m_rows.size()) > cacheLimit())
            scheduleTrim();
        return iface;
    }

    // The extra row stands for one cut off at the edge: a viewport 200 high with rows of 18 gives
    // 11 whole rows, so 12.
    int rowsInSight() const { return std::max(1, m_view->viewport()->height() / m_view->rowHeight()) + 1; }
    // With 12 rows in sight the limit is 256, as 4 x 12 is less; from 65 rows in sight on, 4 x 65
    // = 260 takes over.
    int cacheLimit() const { return std::max(minCachedRows, 4 * rowsInSight()); }
    // Later, not now: whoever asked for rows may still hold the objects it got.
    void scheduleTrim() const
    {
        // exchange returns the old value, so many rows made in one go start a single timer.
        if (std::exchange(m_trimPending, true))
            return;
        // The view is the timer's context, so nothing fires once it is destroyed. The interface
        // may go sooner, so the view is captured instead of "this" and the interface looked up
        // when the timer fires.
        QTimer::singleShot(0, m_view, [view = m_view] {
            if (ViewInterface *self = views().value(view))
                self->trim();
        });
    }
    // Keeps the rows in sight and the selected one; the others come back anew when asked for.
    void trim()
    {
        // Cleared before the early return, or no later trim could ever be scheduled. The size is
        // tested again because rows may have been dropped since.
        m_trimPending = false;
        if (int(m_rows.size()) <= cacheLimit())
            return;
        // The scroll bar's value is taken as the index of the top row. With top 40 and 12 rows in
        // sight, rows 40 to 52 stay; a hidden node's -1 lies below top and goes.
        const int top = m_view->verticalScrollBar()->value();
        const int bottom = top + rowsInSight();
        const TTreeNode *selected = m_view->Selected();
        dropIf([&](RowInterface *iface) {
            const int row = iface->row();
            return iface->node() != selected && (row < top || row > bottom);
        });
    }

    // Drops the rows for which drop answers true, and entries whose object Qt has already deleted.
    // drop is called once for each live row and may change it: rowsRemoved shifts rows through it.
    template <typename Drop> void dropIf(Drop &&drop)
    {
        std::vector<QAccessible::Id> dropped;
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            RowInterface *iface = rowInterface(it->second);
            if (!iface || drop(iface)) {
                if (iface)
                    dropped.push_back(it->second);
                it = m_rows.erase(it);
            } else {
                ++it;
            }
        }
        // Deletion waits until the loop is over and the entries are out of m_rows, so nothing that
        // happens while an object goes can upset the iteration or find it in the cache.
        for (const QAccessible::Id id : dropped)
            QAccessible::deleteAccessibleInterface(id);
    }

    TTreeView *m_view;
    // Ids rather than pointers, because Qt owns the objects and an id that is no longer registered
    // can be noticed. Mutable because const queries such as child() add rows.
    mutable std::unordered_map<const TTreeNode *, QAccessible::Id> m_rows;
    const TTreeNode *m_announcedSelection = nullptr;
    mutable bool m_trimPending = false;
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Qt tries the class names of an object from the most derived upwards, so a subclass of the
    // view ends up here too. For other objects nullptr lets Qt go on looking.
    if (className == QLatin1String("TTreeView") && object && object->isWidgetType())
        return new ViewInterface(static_cast<TTreeView *>(object));
    return nullptr;
}

// The view's interface when it exists, or when a screen reader listens (then made now).
ViewInterface *interfaceOf(TTreeView *view)
{
    if (ViewInterface *iface = views().value(view))
        return iface;
    if (!QAccessible::isActive())
        return nullptr;
    // The query runs factory(), whose new object enters itself in views(). The checked cast gives
    // nullptr if Qt answers with another kind of interface.
    return dynamic_cast<ViewInterface *>(QAccessible::queryAccessibleInterface(view));
}

void announceRows(TTreeView *view, QAccessibleTableModelChangeEvent::ModelChangeType change, int row, int count)
{
    QAccessibleTableModelChangeEvent event(view, change);
    // The last row is inclusive: 3 rows from row 4 give 4 and 6. A reset passes count 0 and leaves
    // both at Qt's default of -1.
    if (count > 0) {
        event.setFirstRow(row);
        event.setLastRow(row + count - 1);
    }
    QAccessible::updateAccessibility(&event);
}

} // namespace

namespace TTreeViewAccessible {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void rowsInserted(TTreeView *view, int row, int count)
{
    if (ViewInterface *iface = interfaceOf(view)) {
        // The row objects are renumbered before the event, since a listener may ask for rows while
        // handling it.
        iface->rowsInserted(row, count);
        announceRows(view, QAccessibleTableModelChangeEvent::RowsInserted, row, count);
    }
}

void rowsRemoved(TTreeView *view, int row, int count)
{
    if (ViewInterface *iface = interfaceOf(view)) {
        iface->rowsRemoved(row, count);
        announceRows(view, QAccessibleTableModelChangeEvent::RowsRemoved, row, count);
    }
}

void rowsReset(TTreeView *view)
{
    if (ViewInterface *iface = interfaceOf(view)) {
        // After a reset no old row number can be shifted into a new one, so all row objects go and
        // are made anew when asked for.
        iface->dropAll();
        announceRows(view, QAccessibleTableModelChangeEvent::ModelReset, -1, 0);
    }
}

void nodesDeleted(TTreeView *view, bool (*isGone)(const TTreeNode *))
{
    // Looks in the registry alone: without an interface there are no row objects to drop, so none
    // is made for this. No event is sent here.
    if (ViewInterface *iface = views().value(view))
        iface->nodesDeleted(isGone);
}

void nodesCleared(TTreeView *view)
{
    if (ViewInterface *iface = views().value(view)) {
        iface->dropAll();
        // dropAll leaves the announced selection alone, which suits rowsReset; here it must go as
        // well, so that the next announcement does not look up a node from before the clearing.
        iface->forgetSelection();
    }
}

void nodeChanged(TTreeView *view, const TTreeNode *node)
{
    if (ViewInterface *iface = views().value(view)) {
        // A node without a row object has nobody holding it, so its change is not announced; a row
        // made later starts from the new values.
        if (RowInterface *row = iface->cachedRow(node))
            row->announceChanges();
    }
}

void selectionChanged(TTreeView *view)
{
    if (ViewInterface *iface = interfaceOf(view))
        iface->announceSelection();
}

void focusIn(TTreeView *view)
{
    if (ViewInterface *iface = interfaceOf(view))
        iface->announceFocus();
}

int cachedRowCount(const TTreeView *view)
{
    // Counts without creating an interface, so asking does not alter what is cached.
    const ViewInterface *iface = views().value(view);
    return iface ? iface->cachedRowCount() : 0;
}

} // namespace TTreeViewAccessible
