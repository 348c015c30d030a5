#include "tree/TTreeNodes.h"

#include "core/Exception.h"

#include <algorithm>

namespace {

// How far around its last known row a node is looked for before the whole list is searched.
constexpr int rowSearchWindow = 4096;

void check(bool holds, const QString &what)
{
    if (!holds)
        throw Exception(QStringLiteral("TVisibleRows: ") + what);
}

} // namespace

TVisibleRows::TVisibleRows(TNodeStore &store, TTreeNodesObserver *view, quint64 &steps)
    : m_store(store), m_view(view), m_steps(steps)
{
}

bool TVisibleRows::isVisible(const TTreeNode *node) const
{
    for (const TTreeNode *p = node->m_parent; p; p = p->m_parent) {
        ++m_steps;
        if (!p->m_expanded)
            return false;
    }
    return true;
}

const TTreeNode *TVisibleRows::lastVisible(const TTreeNode *node) const
{
    while (node->m_expanded && node->m_lastChild) {
        node = node->m_lastChild;
        ++m_steps;
    }
    return node;
}

int TVisibleRows::rowOf(const TTreeNode *node) const
{
    if (!node || node == m_store.root() || m_rebuildPending)
        return -1;
    if (node->m_parent && node->m_parent != m_store.root() && !node->m_parent->m_expanded)
        return -1; // hidden, found without a search
    if (const int row = findRowNear(node); row >= 0)
        return row;
    return isVisible(node) ? findRow(node) : -1;
}

int TVisibleRows::findRowNear(const TTreeNode *node) const
{
    // Rows looked up one after the other lie close together (a subtree deleted leaf by leaf,
    // a node and its last descendant): look around the row found last.
    const Row row = TNodePool::numberOf(node);
    const int size = int(m_visible.size());
    const int hint = std::clamp(m_rowHint, 0, std::max(0, size - 1));
    for (int d = 0; d <= rowSearchWindow; ++d) {
        const bool below = hint - d >= 0;
        const bool above = hint + d < size;
        if (below && m_visible[size_t(hint - d)] == row)
            return m_rowHint = hint - d;
        if (above && m_visible[size_t(hint + d)] == row)
            return m_rowHint = hint + d;
        if (!below && !above)
            break;
    }
    return -1;
}

int TVisibleRows::findRow(const TTreeNode *node) const
{
    if (const int row = findRowNear(node); row >= 0)
        return row;
    const auto it = std::find(m_visible.begin(), m_visible.end(), TNodePool::numberOf(node));
    if (it == m_visible.end())
        return -1;
    return m_rowHint = int(it - m_visible.begin());
}

int TVisibleRows::rowForNew(const TTreeNode *owner, const TTreeNode *before) const
{
    if (!owner->m_expanded || !isVisible(owner))
        return -1;
    if (before)
        return rowOf(before);
    return owner == m_store.root() ? int(m_visible.size()) : rowOf(lastVisible(owner)) + 1;
}

void TVisibleRows::insertRows(int row, const std::vector<Row> &nodes)
{
    forgetHiddenRows();
    m_visible.insert(m_visible.begin() + row, nodes.begin(), nodes.end());
    m_rowHint = row;
    if (m_view)
        m_view->rowsInserted(row, int(nodes.size()));
}

void TVisibleRows::removeRows(int first, int end)
{
    forgetHiddenRows();
    m_visible.erase(m_visible.begin() + first, m_visible.begin() + end);
    if (m_view)
        m_view->rowsRemoved(first, end - first);
}

bool TVisibleRows::nodeDeleting(const TTreeNode *node)
{
    forgetHiddenRows();
    if (!m_shownPath.empty() && m_shownPath.back().first == node)
        m_shownPath.pop_back(); // it goes; its parent is next on the path
    const TTreeNode *parent = node->m_parent;
    if (parent == m_store.root())
        return true;
    if (!parent->m_expanded)
        return false;
    const bool rowsHold = !m_rebuildPending && m_rowHint >= 0 && m_rowHint < int(m_visible.size());
    const TTreeNode *atHint = rowsHold ? rowNode(m_visible[size_t(m_rowHint)]) : nullptr;
    if (node == atHint)
        return true;
    // Up from the parent to an answer at hand: the path kept, a collapsed node, the row
    // found last, or the top. Every node passed is expanded and shares that answer.
    std::vector<const TTreeNode *> passed;
    bool shown = true;
    bool metPath = false;
    for (const TTreeNode *a = parent; a != m_store.root(); a = a->m_parent) {
        ++m_steps;
        if (!m_shownPath.empty() && a == m_shownPath.back().first) {
            shown = m_shownPath.back().second && a->m_expanded;
            metPath = true;
            break;
        }
        if (!a->m_expanded) {
            shown = false;
            break;
        }
        passed.push_back(a);
        if (a == atHint)
            break;
    }
    if (!metPath)
        m_shownPath.clear();
    for (auto a = passed.rbegin(); a != passed.rend(); ++a)
        m_shownPath.emplace_back(*a, shown);
    return shown;
}

void TVisibleRows::removeSubtreeRows(const TTreeNode *node, bool shown, bool inBatch)
{
    if (!shown)
        return; // a hidden node has no rows
    if (!inBatch) {
        const int first = findRow(node);
        removeRows(first, findRow(lastVisible(node)) + 1);
        return;
    }
    // Blank the rows; the batch's end closes them up in one pass. Rows not found close by (a
    // far jump) leave the whole list to be built again at the end instead.
    int first = m_rebuildPending ? -1 : findRowNear(node);
    // One search of every row per batch costs no more than the rebuild it saves: a batch that
    // starts away from the row found last (a big delete in parts) stays a batch of blanks.
    if (first < 0 && !m_rebuildPending && !std::exchange(m_searchedAllRows, true))
        first = findRow(node);
    const int end = first < 0 ? -1 : findRowNear(lastVisible(node)) + 1;
    if (first >= 0 && end > first) {
        std::fill(m_visible.begin() + first, m_visible.begin() + end, Row(0));
        m_firstBlankRow = m_firstBlankRow < 0 ? first : std::min(m_firstBlankRow, first);
    } else {
        m_rebuildPending = true; // the rows may go on listing released nodes: see node()
    }
}

void TVisibleRows::cleared()
{
    m_visible = {}; // its memory too: the next load lists its rows anew
    forgetHiddenRows();
    m_shownPath.clear();
    m_firstBlankRow = -1;
}

bool TVisibleRows::expandedChanged(TTreeNode *node, bool knownVisible, bool inBatch)
{
    m_shownPath.clear();
    const bool reshow = node->m_expanded && m_hiddenBy == node && !inBatch;
    if (!reshow)
        forgetHiddenRows();
    if (inBatch) {
        m_rebuildPending = true;
        return false;
    }
    if (!knownVisible && !isVisible(node))
        return false;
    const int row = rowOf(node) + 1;
    if (reshow && row == m_hiddenFrom) {
        // Nothing changed since the node hid these rows: the list from before comes back whole.
        const int count = int(m_hiddenRows.size() - m_visible.size());
        m_visible.swap(m_hiddenRows);
        forgetHiddenRows();
        m_rowHint = row;
        if (m_view)
            m_view->rowsInserted(row, count);
    } else if (node->m_expanded) {
        forgetHiddenRows();
        std::vector<Row> rows;
        collectVisible(node, rows, [](TTreeNode *, bool) {});
        m_steps += rows.size();
        insertRows(row, rows);
    } else {
        // The rows below are still those of the expanded node: find their end as it was.
        const TTreeNode *last = lastVisible(node->m_lastChild);
        hideRows(node, row, findRow(last) + 1);
    }
    return true;
}

void TVisibleRows::hideRows(TTreeNode *node, int first, int end)
{
    // Collapsing a node that shows most of the rows keeps the whole list as it was and copies
    // the few rows that stay: expanding the node again, with nothing changed meanwhile, then
    // gives the list back in one swap instead of a walk over its subtree.
    const size_t kept = m_visible.size() - size_t(end - first);
    if (kept >= size_t(end - first)) {
        removeRows(first, end);
        return;
    }
    std::vector<Row> rows;
    rows.reserve(kept);
    rows.insert(rows.end(), m_visible.begin(), m_visible.begin() + first);
    rows.insert(rows.end(), m_visible.begin() + end, m_visible.end());
    forgetHiddenRows();
    m_hiddenRows.swap(m_visible);
    m_visible.swap(rows);
    m_hiddenBy = node;
    m_hiddenFrom = first;
    if (m_view)
        m_view->rowsRemoved(first, end - first);
}

void TVisibleRows::forgetHiddenRows()
{
    if (!m_hiddenBy)
        return;
    m_hiddenBy = nullptr;
    m_hiddenRows = {};
}

void TVisibleRows::adopt(std::vector<Row> &&rows)
{
    m_visible = std::move(rows);
    m_rebuildPending = false;
    m_firstBlankRow = -1;
}

void TVisibleRows::closeBlanks()
{
    if (m_firstBlankRow < 0)
        return;
    const auto from = m_visible.begin() + m_firstBlankRow;
    m_visible.erase(std::remove(from, m_visible.end(), Row(0)), m_visible.end());
    m_firstBlankRow = -1;
}

void TVisibleRows::checkInvariants() const
{
    // The rows a plain walk lists, with the node that hid rows counted as expanded or not.
    const auto walk = [this](const TTreeNode *expandedToo) {
        std::vector<Row> rows;
        std::vector<const TTreeNode *> stack{m_store.root()};
        while (!stack.empty()) {
            const TTreeNode *n = stack.back();
            stack.pop_back();
            if (n != m_store.root())
                rows.push_back(TNodePool::numberOf(n));
            if (!n->m_expanded && n != expandedToo)
                continue;
            std::vector<const TTreeNode *> children;
            for (const TTreeNode *c = n->m_firstChild; c; c = c->m_next)
                children.push_back(c);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        return rows;
    };
    check(m_rowHint >= 0, QStringLiteral("the row found last is below zero")); // any other value is a fair guess
    for (size_t i = 1; i < m_shownPath.size(); ++i)
        check(m_shownPath[i].first->m_parent == m_shownPath[i - 1].first,
              QStringLiteral("the visibility kept for deletes is no path down the tree"));
    // An entry is read only while its node is expanded (a delete may collapse a node that lost
    // its last child): then it says whether the node is shown.
    const auto visible = [](const TTreeNode *node) {
        for (const TTreeNode *p = node->m_parent; p; p = p->m_parent) {
            if (!p->m_expanded)
                return false;
        }
        return true;
    };
    for (const auto &[node, shown] : m_shownPath) {
        check(node->m_parent, QStringLiteral("the visibility kept for deletes names a node that is gone"));
        check(!node->m_expanded || shown == visible(node),
              QStringLiteral("the visibility kept for deletes is wrong for node %1").arg(TNodePool::numberOf(node)));
    }
    if (m_rebuildPending)
        return; // the rows are listed again as the batch ends: until then they only need to read safely
    std::vector<Row> rows = m_visible;
    if (m_firstBlankRow >= 0) {
        check(std::find(m_visible.begin(), m_visible.begin() + m_firstBlankRow, Row(0)) == m_visible.begin() + m_firstBlankRow,
              QStringLiteral("a row is blanked before the first blank row"));
        rows.erase(std::remove(rows.begin(), rows.end(), Row(0)), rows.end());
    } else {
        check(std::find(rows.begin(), rows.end(), Row(0)) == rows.end(), QStringLiteral("a blank row outside a batch"));
    }
    if (m_store.linksPending()) {
        check(rows.empty(), QStringLiteral("rows listed while the links are still to come"));
        return;
    }
    const std::vector<Row> expected = walk(nullptr);
    check(rows == expected, QStringLiteral("%1 rows listed, a walk shows %2, or in another order")
                                .arg(rows.size())
                                .arg(expected.size()));
    if (m_hiddenBy) {
        check(m_firstBlankRow < 0, QStringLiteral("rows kept aside by a collapse while rows are blanked"));
        check(m_hiddenBy->m_parent && !m_hiddenBy->m_expanded && m_hiddenBy->m_firstChild,
              QStringLiteral("the rows kept aside belong to a node that is gone or not collapsed"));
        check(m_hiddenFrom >= 1 && m_hiddenFrom <= int(m_visible.size()) &&
                  m_visible[size_t(m_hiddenFrom - 1)] == TNodePool::numberOf(m_hiddenBy),
              QStringLiteral("the rows kept aside do not start below their node"));
        check(m_hiddenRows == walk(m_hiddenBy), QStringLiteral("the rows kept aside are not those of the node expanded"));
    }
}
