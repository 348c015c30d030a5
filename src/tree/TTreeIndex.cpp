#include "tree/TTreeNodes.h"

#include "core/Exception.h"
#include "core/Prefetch.h"

#include <unordered_map>
#include <unordered_set>

namespace {

// How far a change walks up the tree looking for the place where the sizes' pending delta waits.
constexpr int maxSizeWalk = 64;

void check(bool holds, const QString &what)
{
    if (!holds)
        throw Exception(QStringLiteral("TTreeIndex: ") + what);
}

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

TTreeIndex::TTreeIndex(TNodeStore &store, quint64 &steps) : m_store(store), m_steps(steps) {}

TTreeNode *TTreeIndex::nodeAt(int index)
{
    TTreeNode *node = nullptr;
    if (m_orderValid) {
        node = m_store.at(m_order[size_t(index)]);
        // Callers mostly walk the indices in order (expanding every node after a load, say):
        // the nodes further on are asked for meanwhile.
        if (constexpr int ahead = 16; index + ahead < m_store.count())
            prefetch(m_store.at(m_order[size_t(index + ahead)]));
    } else if (m_cursorNode && index == m_cursorIndex) {
        node = m_cursorNode;
    } else if (m_cursorNode && index == m_cursorIndex + 1) {
        node = TNodeStore::next(m_cursorNode);
        ++m_steps;
    } else if (index == 0) {
        node = m_store.root()->m_firstChild;
    } else {
        if (!m_sizesValid)
            countSizes();
        countNewSubtrees();
        paySizeDebt();
        // Skip whole subtrees by their sizes until the index falls inside one.
        int remaining = index;
        node = m_store.root()->m_firstChild;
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

void TTreeIndex::nodeLinked(TTreeNode *node, bool inBatch, bool inOrder)
{
    forgetCursor();
    if (!inOrder)
        m_freshLoad = false; // the pool no longer holds siblings in their order
    if (!inBatch) {
        addToSizes(node->m_parent, 1);
    } else if (m_sizesValid) {
        node->m_size = 0;
        if (node->m_parent->m_size != 0)
            m_newSubtrees.push_back(node); // the top of a new subtree
    }
}

void TTreeIndex::nodeAddedUnlinked()
{
    forgetCursor();
    forgetSizes();
}

void TTreeIndex::subtreeDeleting()
{
    m_freshLoad = false; // the pool will hand out slots out of order
    forgetCursor();
    countNewSubtrees();
}

void TTreeIndex::cleared()
{
    forgetSizes();
    m_store.root()->m_size = 1;
    m_sizesValid = true;
    m_freshLoad = true;
    forgetCursor();
}

void TTreeIndex::orderFreshLoad(bool link)
{
    // Every node came after its parent into the pool, so subtree sizes add up backwards
    // through the pool, and depth-first positions hand out forwards: sequential passes, with
    // the independent accesses to parents overlapping, instead of a walk that waits for each
    // node before it finds the next. When no node is linked yet, the forward pass links each
    // one to its parent too, which it visits anyway.
    const TNodePool &pool = m_store.pool();
    TTreeNode *root = m_store.root();
    const int count = m_store.count();
    forgetSizes();
    pool.forEach([](TTreeNode *n) { n->m_size = 1; });
    m_steps += quint64(count);
    root->m_size = 1;
    m_collapsedParents = 0;
    pool.forEachFetchingParents(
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
    m_order.reserve(size_t(count) + size_t(count) / 4 + 1024);
    growZeroed(m_order, size_t(count));
    std::vector<int> positions; // in pool order
    growZeroed(positions, size_t(count));
    size_t k = 0;
    root->m_size = 0;
    // Nothing below allocates: the links are made in this pass (were the memory above
    // refused, they would still be pending, and made when asked for).
    link = link && m_store.takeLinks();
    pool.forEachFetchingParents(
        [&](TTreeNode *n) {
            TTreeNode *parent = n->m_parent;
            const int position = parent->m_size;
            parent->m_size += n->m_size;
            m_order[size_t(position)] = TNodePool::numberOf(n);
            positions[k++] = position;
            n->m_size = position + 1;
            if (link)
                TNodeStore::appendChild(parent, n);
        },
        false);
    // Each counter ends at its node's position plus its size.
    k = 0;
    pool.forEach([&](TTreeNode *n) { n->m_size -= positions[k++]; });
    root->m_size = count + 1;
    m_sizesValid = true;
    m_orderValid = true;
}

bool TTreeIndex::takeOrderIfAllShown(std::vector<Entry> &rows)
{
    if (!m_orderValid || m_collapsedParents != 0)
        return false;
    rows.swap(m_order);
    m_order = {};
    m_orderValid = false;
    return true;
}

void TTreeIndex::countSizes()
{
    forgetSizes();
    countSubtree(m_store.root());
    m_sizesValid = true;
}

void TTreeIndex::countSubtree(TTreeNode *top)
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

void TTreeIndex::countNewSubtrees()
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

void TTreeIndex::addToSizes(TTreeNode *from, int delta)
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

void TTreeIndex::paySizeDebt()
{
    for (TTreeNode *n = std::exchange(m_sizeDebtNode, nullptr); n; n = n->m_parent, ++m_steps)
        n->m_size += m_sizeDebt;
    m_sizeDebt = 0;
}

void TTreeIndex::forgetSizes()
{
    m_sizesValid = false;
    m_sizeDebtNode = nullptr;
    m_sizeDebt = 0;
    m_newSubtrees.clear();
}

void TTreeIndex::checkInvariants() const
{
    const TTreeNode *root = m_store.root();
    // The fresh-load order holds for the links whether they are made yet or not.
    if (m_freshLoad) {
        m_store.pool().forEachRun([&](TTreeNode *run, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                const TTreeNode *n = run + i;
                if (!n->m_parent)
                    continue; // released
                check(TNodePool::numberOf(n->m_parent) < TNodePool::numberOf(n),
                      QStringLiteral("fresh from a load, but a node lies before its parent in the pool"));
                check(!n->m_prev || TNodePool::numberOf(n->m_prev) < TNodePool::numberOf(n),
                      QStringLiteral("fresh from a load, but a node lies before its previous sibling in the pool"));
            }
        });
    }
    if (m_store.linksPending())
        return; // links still to come: the sizes, the cursor and the order are forgotten meanwhile
    // A plain walk: the depth-first order.
    std::vector<const TTreeNode *> order;
    std::vector<const TTreeNode *> stack{root};
    while (!stack.empty()) {
        const TTreeNode *n = stack.back();
        stack.pop_back();
        if (n != root)
            order.push_back(n);
        std::vector<const TTreeNode *> children;
        for (const TTreeNode *c = n->m_firstChild; c; c = c->m_next)
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    check(int(order.size()) == m_store.count(), QStringLiteral("the links give %1 nodes, the store counts %2")
                                                    .arg(order.size())
                                                    .arg(m_store.count()));
    if (m_orderValid) {
        check(m_order.size() == order.size(), QStringLiteral("the order kept has another length than the tree"));
        for (size_t i = 0; i < order.size(); ++i)
            check(m_store.at(m_order[i]) == order[i], QStringLiteral("the order kept differs at index %1").arg(i));
        int collapsed = 0;
        for (const TTreeNode *n : order)
            collapsed += n->m_firstChild && !n->m_expanded;
        check(collapsed == m_collapsedParents, QStringLiteral("%1 collapsed parents kept, %2 in the tree")
                                                   .arg(m_collapsedParents)
                                                   .arg(collapsed));
    }
    if (m_cursorNode) {
        check(m_cursorIndex >= 0 && m_cursorIndex < int(order.size()) && order[size_t(m_cursorIndex)] == m_cursorNode,
              QStringLiteral("the cursor's node is not at its index %1").arg(m_cursorIndex));
    }
    if (!m_sizesValid) {
        check(!m_sizeDebtNode && m_newSubtrees.empty(), QStringLiteral("a size delta waits on sizes that do not hold"));
        return;
    }
    // Each counted node's size, plus the delta its ancestors still lack, is its subtree less
    // the nodes whose count is still to come; those are the new subtrees, all of size 0.
    const std::unordered_set<const TTreeNode *> newTops(m_newSubtrees.begin(), m_newSubtrees.end());
    std::unordered_set<const TTreeNode *> owing;
    for (const TTreeNode *n = m_sizeDebtNode; n; n = n->m_parent)
        owing.insert(n);
    check(!m_sizeDebtNode || ((m_sizeDebtNode->m_parent || m_sizeDebtNode == root) && m_sizeDebtNode->m_size != 0),
          QStringLiteral("the size delta waits at a node that is gone or not counted"));
    // Backwards through the order, every subtree is whole before its parent is reached.
    std::unordered_map<const TTreeNode *, std::pair<int, int>> counted; // node: (size, not counted yet)
    order.insert(order.begin(), root);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const TTreeNode *n = *it;
        int size = 1;
        int notCounted = n->m_size == 0;
        for (const TTreeNode *c = n->m_firstChild; c; c = c->m_next) {
            size += counted[c].first;
            notCounted += counted[c].second;
            check(n->m_size != 0 || c->m_size == 0, QStringLiteral("a node waits for its count, its child does not"));
        }
        counted[n] = {size, notCounted};
        if (n->m_size == 0) {
            check(n->m_parent && (n->m_parent->m_size == 0 || newTops.count(n)),
                  QStringLiteral("node %1 waits for its count but is no new subtree").arg(TNodePool::numberOf(n)));
            continue;
        }
        const int expected = size - notCounted - (owing.count(n) ? m_sizeDebt : 0);
        check(n->m_size == expected, QStringLiteral("node %1 has size %2, its subtree counts %3")
                                         .arg(TNodePool::numberOf(n))
                                         .arg(n->m_size)
                                         .arg(expected));
    }
}
