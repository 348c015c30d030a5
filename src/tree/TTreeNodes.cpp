#include "tree/TTreeNodes.h"

#include "core/EscapedUtf8.h"
#include "core/Exception.h"
#include "core/Prefetch.h"

#include <QScopeGuard>

#include <algorithm>

namespace {

// How far a change walks up the tree looking for the place where the sizes' pending delta waits.
constexpr int maxSizeWalk = 64;
// How far around its last known row a node is looked for before the whole list is searched.
constexpr int rowSearchWindow = 4096;

// The pool calls a plain function between its runs: this one lets the view of the batch under
// way answer.
TTreeNodesObserver *idleView = nullptr;
void idleBetweenRuns()
{
    if (idleView)
        idleView->idle();
}

} // namespace

TTreeNodes::TTreeNodes(QObject *owner, TTreeNodesObserver *view)
    : QObject(owner), m_view(view), m_pool(this), m_root(m_pool.root())
{
    m_root->m_expanded = true; // top-level nodes are always shown
}

TTreeNodes::~TTreeNodes() = default;

TTreeNode *TTreeNodes::next(const TTreeNode *node)
{
    if (node->m_firstChild)
        return node->m_firstChild;
    for (; node->m_parent; node = node->m_parent) {
        if (node->m_next)
            return node->m_next;
    }
    return nullptr;
}

const TTreeNode *TTreeNodes::lastVisible(const TTreeNode *node) const
{
    while (node->m_expanded && node->m_lastChild) {
        node = node->m_lastChild;
        ++m_steps;
    }
    return node;
}

TTreeNode *TTreeNodes::GetNodeFromIndex(int index)
{
    if (index < 0 || index >= m_count)
        throw Exception(QStringLiteral("Invalid index"));
    linkPending();
    TTreeNode *node = nullptr;
    if (m_orderValid) {
        node = m_pool.at(m_order[size_t(index)]);
        // Callers mostly walk the indices in order (expanding every node after a load, say):
        // the nodes further on are asked for meanwhile.
        if (constexpr int ahead = 16; index + ahead < m_count)
            prefetch(m_pool.at(m_order[size_t(index + ahead)]));
    } else if (m_cursorNode && index == m_cursorIndex) {
        node = m_cursorNode;
    } else if (m_cursorNode && index == m_cursorIndex + 1) {
        node = next(m_cursorNode);
        ++m_steps;
    } else if (index == 0) {
        node = m_root->m_firstChild;
    } else {
        if (!m_sizesValid)
            countSizes();
        countNewSubtrees();
        paySizeDebt();
        // Skip whole subtrees by their sizes until the index falls inside one.
        int remaining = index;
        node = m_root->m_firstChild;
        while (true) {
            while (remaining >= node->m_size) {
                remaining -= node->m_size;
                node = node->m_next;
                ++m_steps;
            }
            if (remaining == 0)
                break;
            --remaining;
            node = node->m_firstChild;
            ++m_steps;
        }
    }
    m_cursorNode = node;
    m_cursorIndex = index;
    return node;
}

namespace {

// Fills a vector up to size with zeros a slice at a time, with the pool's pause between
// slices: the first touch of fresh memory costs a page fault every 4 KiB, a quarter of a
// second for the tens of megabytes that ten million nodes need.
template <typename T> void growZeroed(std::vector<T> &v, size_t size)
{
    constexpr size_t slice = size_t(1) << 20;
    v.reserve(size);
    while (v.size() < size) {
        v.resize(std::min(size, v.size() + slice));
        if (TNodePool::betweenRuns)
            TNodePool::betweenRuns();
    }
}

} // namespace

void TTreeNodes::orderFreshLoad(bool link)
{
    // Every node came after its parent into the pool, so subtree sizes add up backwards
    // through the pool, and depth-first positions hand out forwards: sequential passes, with
    // the independent accesses to parents overlapping, instead of a walk that waits for each
    // node before it finds the next. When no node is linked yet, the forward pass links each
    // one to its parent too, which it visits anyway.
    forgetSizes();
    m_pool.forEach([](TTreeNode *n) { n->m_size = 1; });
    m_steps += quint64(m_count);
    m_root->m_size = 1;
    m_collapsedParents = 0;
    m_pool.forEachFetchingParents(
        [this](TTreeNode *n) {
            n->m_parent->m_size += n->m_size;
            // Its children came after it, so its size is whole: more than 1 means children.
            if (n->m_size > 1 && !n->m_expanded)
                ++m_collapsedParents;
        },
        true);
    // A parent's size turns into the next free position among its children's subtrees.
    // The order becomes the rows when everything is expanded: room to grow, so that the
    // first node added afterwards does not copy a million rows into a new array.
    m_order.reserve(size_t(m_count) + size_t(m_count) / 4 + 1024);
    growZeroed(m_order, size_t(m_count));
    std::vector<int> positions; // in pool order
    growZeroed(positions, size_t(m_count));
    size_t k = 0;
    m_root->m_size = 0;
    // Nothing below allocates: the links are made in this pass (were the memory above
    // refused, they would still be pending, and made when asked for).
    link = link && std::exchange(m_pendingLinks, false);
    m_pool.forEachFetchingParents(
        [&](TTreeNode *n) {
            TTreeNode *parent = n->m_parent;
            const int position = parent->m_size;
            parent->m_size += n->m_size;
            m_order[size_t(position)] = TNodePool::numberOf(n);
            positions[k++] = position;
            n->m_size = position + 1;
            if (link)
                appendChild(parent, n);
        },
        false);
    // Each counter ends at its node's position plus its size.
    k = 0;
    m_pool.forEach([&](TTreeNode *n) { n->m_size -= positions[k++]; });
    m_root->m_size = m_count + 1;
    m_sizesValid = true;
    m_orderValid = true;
}

void TTreeNodes::countSizes()
{
    forgetSizes();
    countSubtree(m_root);
    m_sizesValid = true;
}

void TTreeNodes::countSubtree(TTreeNode *top)
{
    top->m_size = 1;
    TTreeNode *node = top->m_firstChild;
    while (node) {
        node->m_size = 1;
        ++m_steps;
        if (node->m_firstChild) {
            node = node->m_firstChild;
            continue;
        }
        // A finished subtree adds its size to its parent; climb until a next sibling.
        while (node) {
            TTreeNode *parent = node->m_parent;
            parent->m_size += node->m_size;
            if (node->m_next) {
                node = node->m_next;
                break;
            }
            node = parent == top ? nullptr : parent;
        }
    }
}

void TTreeNodes::countLater(TTreeNode *node)
{
    if (!m_sizesValid)
        return;
    node->m_size = 0;
    if (node->m_parent->m_size != 0)
        m_newSubtrees.push_back(node); // the top of a new subtree
}

void TTreeNodes::countNewSubtrees()
{
    for (TTreeNode *top : std::exchange(m_newSubtrees, {})) {
        // Skipped: a top deleted since (no parent), or whose slot went to a node counted
        // already, or to a node inside another new subtree (its parent not counted yet).
        TTreeNode *owner = top->m_parent;
        if (!owner || top->m_size != 0 || owner->m_size == 0)
            continue;
        countSubtree(top);
        addToSizes(owner, top->m_size);
    }
}

void TTreeNodes::addToSizes(TTreeNode *from, int delta)
{
    if (!m_sizesValid || delta == 0)
        return;
    // Changes in one place (a subtree deleted leaf by leaf, children appended to one node)
    // add up in one pending delta, which the ancestors get when a look-up needs the sizes: a
    // change costs what it touches, not the depth of the tree on every step.
    if (!m_sizeDebtNode || from == m_sizeDebtNode) {
        m_sizeDebtNode = from;
        m_sizeDebt += delta;
        return;
    }
    TTreeNode *n = from;
    for (int walked = 0; n && n != m_sizeDebtNode; n = n->m_parent, ++walked, ++m_steps) {
        if (walked == maxSizeWalk) {
            // Far from the pending delta: settle it, and let this one wait here instead.
            paySizeDebt();
            m_sizeDebtNode = n;
            m_sizeDebt = delta;
            return;
        }
        n->m_size += delta;
    }
    if (n)
        m_sizeDebt += delta; // met the pending delta: it carries this one up too
}

void TTreeNodes::paySizeDebt()
{
    for (TTreeNode *n = std::exchange(m_sizeDebtNode, nullptr); n; n = n->m_parent, ++m_steps)
        n->m_size += m_sizeDebt;
    m_sizeDebt = 0;
}

void TTreeNodes::forgetSizes()
{
    m_sizesValid = false;
    m_sizeDebtNode = nullptr;
    m_sizeDebt = 0;
    m_newSubtrees.clear();
}

bool TTreeNodes::IsVisible(const TTreeNode *node) const
{
    for (const TTreeNode *p = node->m_parent; p; p = p->m_parent) {
        ++m_steps;
        if (!p->m_expanded)
            return false;
    }
    return true;
}

int TTreeNodes::RowOf(const TTreeNode *node) const
{
    if (!node || node == m_root || m_rebuildPending)
        return -1;
    if (node->m_parent && node->m_parent != m_root && !node->m_parent->m_expanded)
        return -1; // hidden, found without a search
    if (const int row = findRowNear(node); row >= 0)
        return row;
    return IsVisible(node) ? findRow(node) : -1;
}

int TTreeNodes::findRowNear(const TTreeNode *node) const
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

int TTreeNodes::findRow(const TTreeNode *node) const
{
    if (const int row = findRowNear(node); row >= 0)
        return row;
    const auto it = std::find(m_visible.begin(), m_visible.end(), TNodePool::numberOf(node));
    if (it == m_visible.end())
        return -1;
    return m_rowHint = int(it - m_visible.begin());
}

void TTreeNodes::collectVisible(TTreeNode *node, std::vector<Row> &rows, bool countSizes)
{
    if (!node->m_expanded || !node->m_firstChild)
        return;
    // Depth first through expanded nodes only, without a stack: climb back by the parent
    // links. Counting, a node's size is final when the walk leaves it, and goes to its parent.
    if (countSizes)
        node->m_size = 1;
    TTreeNode *n = node->m_firstChild;
    while (n) {
        rows.push_back(TNodePool::numberOf(n));
        if (countSizes)
            n->m_size = 1;
        if (n->m_expanded && n->m_firstChild) {
            n = n->m_firstChild;
            continue;
        }
        while (true) {
            if (countSizes)
                n->m_parent->m_size += n->m_size;
            if (n->m_next) {
                n = n->m_next;
                break;
            }
            n = n->m_parent;
            if (n == node) {
                n = nullptr;
                break;
            }
        }
    }
}

void TTreeNodes::rebuild()
{
    m_visible.clear();
    // The walk counts the subtree sizes too; they hold when it reached every node.
    const bool countSizes = !m_sizesValid;
    if (countSizes)
        forgetSizes();
    collectVisible(m_root, m_visible, countSizes);
    m_steps += m_visible.size();
    if (countSizes && int(m_visible.size()) == m_count)
        m_sizesValid = true;
    m_rebuildPending = false;
    m_firstBlankRow = -1;
}

void TTreeNodes::compactRows()
{
    const auto from = m_visible.begin() + m_firstBlankRow;
    m_visible.erase(std::remove(from, m_visible.end(), Row(0)), m_visible.end());
    m_firstBlankRow = -1;
}

void TTreeNodes::insertRows(int row, const std::vector<Row> &nodes)
{
    dropHiddenRows();
    m_visible.insert(m_visible.begin() + row, nodes.begin(), nodes.end());
    m_rowHint = row;
    if (m_view)
        m_view->rowsInserted(row, int(nodes.size()));
}

void TTreeNodes::removeRows(int first, int end)
{
    dropHiddenRows();
    m_visible.erase(m_visible.begin() + first, m_visible.begin() + end);
    if (m_view)
        m_view->rowsRemoved(first, end - first);
}

// The name is stored before the node takes its slot: a name the store refuses leaves no
// half-made node in the pool, where a load's linking pass would find it.
TTreeNode *TTreeNodes::AddChildObject(TTreeNode *parent, const QString &text, TNodeData data)
{
    return addNode(parent ? parent : m_root, nullptr, storeText(text), text, data);
}

TTreeNode *TTreeNodes::AddChildObject(TTreeNode *parent, TNodeName name, TNodeData data)
{
    return addNode(parent ? parent : m_root, nullptr, m_names.add(name.bytes), {}, data);
}

TTreeNode *TTreeNodes::InsertChildObject(TTreeNode *parent, int position, TNodeName name, TNodeData data)
{
    const TNodeNames::Ref ref = m_names.add(name.bytes);
    TTreeNode *owner = parent ? parent : m_root;
    return addNode(owner, childAt(owner, position), ref, {}, data);
}

TTreeNode *TTreeNodes::InsertChildObject(TTreeNode *parent, int position, const QString &text, TNodeData data)
{
    const std::optional<TNodeNames::Ref> name = storeText(text);
    TTreeNode *owner = parent ? parent : m_root;
    return addNode(owner, childAt(owner, position), name, text, data);
}

TTreeNode *TTreeNodes::addNode(TTreeNode *owner, TTreeNode *before, std::optional<TNodeNames::Ref> name,
                               const QString &text, TNodeData data)
{
    TTreeNode *node = m_pool.take(owner);
    setName(node, name, text);
    node->setData(data);
    return added(node, before);
}

TTreeNode *TTreeNodes::childAt(TTreeNode *owner, int position)
{
    linkPending();
    TTreeNode *child = owner->m_firstChild;
    for (int i = 0; child && i < position; ++i, ++m_steps)
        child = child->m_next;
    return child;
}

TTreeNode *TTreeNodes::added(TTreeNode *node, TTreeNode *before)
{
    TTreeNode *owner = node->m_parent;
    forgetCursor();
    dropHiddenRows();
    ++m_count;
    if (before)
        m_freshLoad = false; // the pool no longer holds siblings in their order
    if (m_updateCount > 0)
        m_rebuildPending = true;
    // Into a tree that shows nothing yet, inside a batch, straight from the end of the pool:
    // the links can wait (see linkPending).
    if (m_updateCount > 0 && !before && m_visible.empty() && TNodePool::numberOf(node) + 1 == m_pool.end()) {
        forgetSizes(); // counted again in one pass, not once per node up the tree
        if (!m_pendingLinks) {
            m_pendingLinks = true;
            m_pendingFrom = TNodePool::numberOf(node);
        }
        return node;
    }
    linkPending();
    // Where the node's row goes, looked up before it is linked in: in the place of the sibling
    // it goes before, or else after the parent's shown subtree.
    const bool shown = m_updateCount == 0 && owner->m_expanded && IsVisible(owner);
    const int row = !shown        ? -1
                    : before      ? RowOf(before)
                    : owner == m_root ? int(m_visible.size())
                                  : RowOf(lastVisible(owner)) + 1;

    insertChild(owner, node, before);

    if (m_updateCount == 0)
        addToSizes(owner, 1);
    else
        countLater(node);
    if (shown)
        insertRows(row, {TNodePool::numberOf(node)});
    else if (m_updateCount == 0 && owner->m_firstChild == node && owner->m_lastChild == node) {
        nodeChanged(owner); // it now has an expand button
    }
    return node;
}

void TTreeNodes::linkPendingNodes()
{
    m_pendingLinks = false;
    // Parents lie anywhere in the pool: fetch each one some nodes ahead, then its last child.
    constexpr size_t parentAhead = 16;
    constexpr size_t lastChildAhead = 8;
    m_pool.forEachRun(
        [](TTreeNode *run, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                if (i + parentAhead < count)
                    prefetch(static_cast<TTreeNode *>(run[i + parentAhead].m_parent));
                if (i + lastChildAhead < count)
                    prefetch(static_cast<TTreeNode *>(run[i + lastChildAhead].m_parent->m_lastChild));
                appendChild(run[i].m_parent, &run[i]);
            }
        },
        false, m_pendingFrom);
}

std::optional<TNodeNames::Ref> TTreeNodes::storeText(const QString &text)
{
    // Text typed by hand may hold what no bytes decode to (a lone surrogate): it is kept whole.
    const QByteArray bytes = EscapedUtf8::encode(text);
    if (EscapedUtf8::decode(bytes.constData(), bytes.size()) != text)
        return std::nullopt;
    return m_names.add(bytes);
}

void TTreeNodes::setName(TTreeNode *node, std::optional<TNodeNames::Ref> name, const QString &text)
{
    if (!name) {
        node->m_name = TNodeNames::empty;
        node->m_textAside = true;
        m_asideTexts.insert(node, text);
        return;
    }
    node->m_name = *name;
    if (node->m_textAside) {
        m_asideTexts.remove(node);
        node->m_textAside = false;
    }
}

bool TTreeNodes::subtreeHolds(const TTreeNode *top, const TTreeNode *node) const
{
    // Down the subtree rather than up from node: the cost is the subtree's, whatever its depth.
    for (const TTreeNode *n = top; n;) {
        ++m_steps;
        if (n == node)
            return true;
        if (n->m_firstChild) {
            n = n->m_firstChild;
            continue;
        }
        while (n != top && !n->m_next)
            n = n->m_parent;
        n = n == top ? nullptr : static_cast<TTreeNode *>(n->m_next);
    }
    return false;
}

int TTreeNodes::releaseSubtree(TTreeNode *node)
{
    int count = 0;
    TTreeNode *owner = node->m_parent;
    std::vector<TTreeNode *> stack{node};
    while (!stack.empty()) {
        TTreeNode *n = stack.back();
        stack.pop_back();
        for (TTreeNode *c = n->m_firstChild; c; c = c->m_next)
            stack.push_back(c);
        if (n == m_sizeDebtNode)
            m_sizeDebtNode = owner; // what it owed above the subtree is owed from there
        if (!m_shownPath.empty() && n == m_shownPath.back().first)
            m_shownPath.clear(); // the path ends below every node on it
        n->m_firstChild = n->m_lastChild = n->m_prev = n->m_next = nullptr;
        n->m_parent = nullptr;
        n->m_size = 1;
        n->m_name = TNodeNames::empty;
        if (std::exchange(n->m_textAside, false))
            m_asideTexts.remove(n);
        n->setData(std::nullopt);
        n->m_expanded = false;
        m_pool.release(n);
        ++count;
        ++m_steps;
    }
    return count;
}

bool TTreeNodes::shownBeforeDelete(const TTreeNode *node)
{
    if (!m_shownPath.empty() && m_shownPath.back().first == node)
        m_shownPath.pop_back(); // it goes; its parent is next on the path
    const TTreeNode *parent = node->m_parent;
    if (parent == m_root)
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
    for (const TTreeNode *a = parent; a != m_root; a = a->m_parent) {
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

void TTreeNodes::appendChild(TTreeNode *owner, TTreeNode *node)
{
    node->m_prev = owner->m_lastChild;
    if (owner->m_lastChild)
        owner->m_lastChild->m_next = node;
    else
        owner->m_firstChild = node;
    owner->m_lastChild = node;
}

void TTreeNodes::insertChild(TTreeNode *owner, TTreeNode *node, TTreeNode *before)
{
    if (!before) {
        appendChild(owner, node);
        return;
    }
    node->m_next = before;
    node->m_prev = before->m_prev;
    (before->m_prev ? before->m_prev->m_next : owner->m_firstChild) = node;
    before->m_prev = node;
}

void TTreeNodes::unlink(TTreeNode *node)
{
    TTreeNode *owner = node->m_parent;
    (node->m_prev ? node->m_prev->m_next : owner->m_firstChild) = node->m_next;
    (node->m_next ? node->m_next->m_prev : owner->m_lastChild) = node->m_prev;
}

void TTreeNodes::Delete(TTreeNode *node)
{
    if (!node || node == m_root)
        return;
    m_freshLoad = false; // the pool will hand out slots out of order
    linkPending();
    countNewSubtrees(); // the sizes below take away what the subtree counts
    dropHiddenRows();
    if (m_selected && (m_selected == node || (node->m_firstChild && subtreeHolds(node, m_selected))))
        m_selected = nullptr;
    forgetCursor();
    TTreeNode *owner = node->m_parent;
    const bool shown = shownBeforeDelete(node);
    if (m_updateCount > 0) {
        if (m_view)
            m_view->nodesReleasing();
        // Blank the rows; the batch's end closes them up in one pass. A hidden node has none.
        // Rows not found close by (a far jump) leave the whole list to be built again at the
        // end instead.
        if (shown) {
            int first = m_rebuildPending ? -1 : findRowNear(node);
            // One search of every row per batch costs no more than the rebuild it saves: a
            // batch that starts away from the row found last (a big delete in parts) stays
            // a batch of blanks.
            if (first < 0 && !m_rebuildPending && !std::exchange(m_searchedAllRows, true))
                first = findRow(node);
            const int end = first < 0 ? -1 : findRowNear(lastVisible(node)) + 1;
            if (first >= 0 && end > first) {
                std::fill(m_visible.begin() + first, m_visible.begin() + end, Row(0));
                m_firstBlankRow = m_firstBlankRow < 0 ? first : std::min(m_firstBlankRow, first);
            } else {
                m_rebuildPending = true; // the rows may go on listing released nodes: see VisibleNode
            }
        }
    } else if (shown) {
        const int first = findRow(node);
        removeRows(first, findRow(lastVisible(node)) + 1);
    }
    unlink(node);
    const int removed = releaseSubtree(node);
    if (m_view)
        m_view->nodesDeleted();
    m_count -= removed;
    addToSizes(owner, -removed);
    if (owner != m_root && !owner->HasChildren()) {
        // Its expand button goes. Expanded over a hidden node, it is hidden too: no need to
        // look for its row.
        const bool ownerMayShow = shown || !owner->m_expanded;
        owner->m_expanded = false;
        if (ownerMayShow)
            nodeChanged(owner);
    }
}

void TTreeNodes::Clear()
{
    if (m_view)
        m_view->nodesReleasing();
    m_root->m_firstChild = m_root->m_lastChild = nullptr;
    m_root->m_size = 1;
    // The pool goes in one piece: no walk over the nodes.
    m_pool.clear();
    m_pendingLinks = false;
    m_names.clear();
    m_asideTexts.clear();
    if (m_updateCount == 0)
        releaseSpare();
    m_visible = {}; // its memory too: the next load lists its rows anew
    dropHiddenRows();
    m_freshLoad = true;
    m_count = 0;
    m_selected = nullptr;
    m_shownPath.clear();
    forgetSizes();
    m_sizesValid = true;
    m_firstBlankRow = -1;
    forgetCursor();
    if (m_view)
        m_view->nodesCleared();
    if (m_view && m_updateCount == 0)
        m_view->rowsReset();
}

void TTreeNodes::releaseSpare()
{
    m_pool.trim();
    m_names.trim();
}

void TTreeNodes::BeginUpdate()
{
    if (m_updateCount++ == 0)
        m_searchedAllRows = false;
}

void TTreeNodes::EndUpdate()
{
    if (m_updateCount == 0 || --m_updateCount > 0)
        return;
    // The passes below may let the event loop run between runs of the pool (long work): the
    // batch lasts until the rows are whole, so that nothing reads them half made.
    ++m_updateCount;
    {
        const auto endBatch = qScopeGuard([this] { --m_updateCount; });
        const auto previousView = std::exchange(idleView, m_view);
        const auto previous = std::exchange(TNodePool::betweenRuns, &idleBetweenRuns);
        const auto restore = qScopeGuard([previous, previousView] {
            TNodePool::betweenRuns = previous;
            idleView = previousView;
        });
        finishBatch();
    }
    if (m_view)
        m_view->rowsReset();
    // A selection made inside the batch shows now, scrolled into sight.
    if (std::exchange(m_selectionPending, false) && m_view)
        m_view->selectionChanged();
}

void TTreeNodes::finishBatch()
{
    const bool ordering = m_freshLoad && m_rebuildPending && !m_orderValid && m_count > 0;
    // A load that nothing asked about links its nodes while ordering them.
    const bool linkWhileOrdering = ordering && m_pendingLinks && m_pendingFrom == TNodePool::firstNode;
    if (!linkWhileOrdering)
        linkPending();
    countNewSubtrees();
    releaseSpare();
    dropHiddenRows();
    if (ordering)
        orderFreshLoad(linkWhileOrdering);
    if (m_orderValid && m_collapsedParents == 0) {
        // Every node is shown: the rows are the depth-first order itself.
        m_visible.swap(m_order);
        m_order = {};
        m_orderValid = false;
        m_rebuildPending = false;
        m_firstBlankRow = -1;
    } else if (m_rebuildPending) {
        rebuild();
    } else if (m_firstBlankRow >= 0) {
        compactRows();
    }
}

void TTreeNodes::nodeChanged(TTreeNode *node)
{
    if (m_updateCount == 0 && m_view)
        m_view->nodeChanged(node);
}

void TTreeNodes::nodeExpandedChanged(TTreeNode *node, bool knownVisible)
{
    m_shownPath.clear();
    const bool reshow = node->m_expanded && m_hiddenBy == node && m_updateCount == 0;
    if (!reshow)
        dropHiddenRows();
    if (m_updateCount > 0) {
        m_rebuildPending = true;
        m_collapsedParents += node->m_expanded ? -1 : 1;
        return;
    }
    m_collapsedParents += node->m_expanded ? -1 : 1;
    if (!knownVisible && !IsVisible(node))
        return;
    const int row = RowOf(node) + 1;
    if (reshow && row == m_hiddenFrom) {
        // Nothing changed since the node hid these rows: the list from before comes back whole.
        const int count = int(m_hiddenRows.size() - m_visible.size());
        m_visible.swap(m_hiddenRows);
        dropHiddenRows();
        m_rowHint = row;
        if (m_view)
            m_view->rowsInserted(row, count);
    } else if (node->m_expanded) {
        dropHiddenRows();
        std::vector<Row> rows;
        collectVisible(node, rows, false);
        m_steps += rows.size();
        insertRows(row, rows);
    } else {
        // The rows below are still those of the expanded node: find their end as it was.
        const TTreeNode *last = lastVisible(node->m_lastChild);
        const int end = findRow(last) + 1;
        bool hidesSelection = false;
        for (const TTreeNode *p = m_selected ? static_cast<TTreeNode *>(m_selected->m_parent) : nullptr; p && !hidesSelection; p = p->m_parent) {
            hidesSelection = p == node;
            ++m_steps;
        }
        hideRows(node, row, end);
        if (hidesSelection)
            selectNode(node); // the selection moves up to the node that hides it
    }
    nodeChanged(node);
}

void TTreeNodes::expandSubtree(TTreeNode *node)
{
    linkPending();
    if (!node->m_firstChild)
        return;
    // The flags below change while the node is collapsed, so that its rows then come in once,
    // in one piece.
    if (node->m_expanded) {
        node->m_expanded = false;
        nodeExpandedChanged(node);
    }
    TTreeNode *n = node->m_firstChild;
    while (n) {
        ++m_steps;
        if (n->m_firstChild) {
            if (!n->m_expanded) {
                n->m_expanded = true;
                --m_collapsedParents;
                // Rows kept aside by a collapse (that of node just now, say) list the subtree
                // as it was shown: with a flag changed below, they would stand for other nodes.
                dropHiddenRows();
            }
            n = n->m_firstChild;
            continue;
        }
        while (n != node && !n->m_next)
            n = n->m_parent;
        n = n == node ? nullptr : static_cast<TTreeNode *>(n->m_next);
    }
    node->m_expanded = true;
    nodeExpandedChanged(node);
}

void TTreeNodes::hideRows(TTreeNode *node, int first, int end)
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
    dropHiddenRows();
    m_hiddenRows.swap(m_visible);
    m_visible.swap(rows);
    m_hiddenBy = node;
    m_hiddenFrom = first;
    if (m_view)
        m_view->rowsRemoved(first, end - first);
}

void TTreeNodes::dropHiddenRows()
{
    if (!m_hiddenBy)
        return;
    m_hiddenBy = nullptr;
    m_hiddenRows = {};
}

void TTreeNodes::selectNode(TTreeNode *node)
{
    if (node) {
        // Reveal it: every ancestor expanded, from the top down; the node itself stays as it is.
        std::vector<TTreeNode *> ancestors;
        for (TTreeNode *p = node->m_parent; p && p != m_root; p = p->m_parent)
            ancestors.push_back(p);
        m_steps += ancestors.size();
        // From the top down each one is shown once its parent is expanded: no walk up to find out.
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            if (!(*it)->m_expanded) {
                (*it)->m_expanded = true;
                nodeExpandedChanged(*it, true);
            }
        }
    }
    m_selected = node;
    if (m_updateCount > 0)
        m_selectionPending = true;
    else if (m_view)
        m_view->selectionChanged();
}
