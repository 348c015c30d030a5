#pragma once

#include "core/MappedPages.h"
#include "core/Prefetch.h"
#include "core/TKey.h"
#include "tree/TTreeNode.h"

#include <QHash>

#include <vector>

// The parent look-up of a load: for each key, the first node in depth-first order that holds
// it, among the nodes loaded so far. Gives the same parent as walking the nodes from the
// first one, in constant time. Keys of a table filled by AUTO_INCREMENT are dense, so they
// index pages of a plain array, allocated as keys reach them (no copying as it grows); keys
// far beyond the rows seen so far, negative or above the signed range go to a hash.
class TParentIndex {
public:
    TTreeNode *Find(TKey Key) const
    {
        if (TTreeNode *const *slot = denseSlot(Key); slot && *slot)
            return *slot;
        return m_outliers.empty() ? nullptr : m_outliers.value(Key, nullptr);
    }

    // Asks for the key's slot ahead of Find: parents lie anywhere in the index.
    void Prefetch(TKey Key) const
    {
        if (TTreeNode *const *slot = denseSlot(Key))
            prefetch(slot);
    }

    void Add(TKey Key, TTreeNode *Node)
    {
        TTreeNode **first = nullptr;
        if (const qint64 k = Key.toSigned(); !Key.isUnsigned() && k >= 0 && k < denseLimit()) {
            const size_t p = size_t(k / pageSize);
            if (p >= m_pages.size())
                m_pages.resize(p + 1);
            if (!m_pages[p])
                m_pages[p] = MappedPages::makeArray<TTreeNode *>(pageBytes);
            first = &m_pages[p][k % pageSize];
            // The key may have gone to the hash while the array was still short.
            if (!*first && !m_outliers.empty())
                if (TTreeNode *earlier = m_outliers.value(Key, nullptr))
                    *first = earlier;
        } else {
            first = &m_outliers[Key];
        }
        // Keys repeat only in tables whose `id` is not unique; keep the earlier node.
        if (!*first || Node->IsBefore(*first))
            *first = Node;
        ++m_count;
    }

private:
    // A page of the array is a huge page of slots, fresh and so empty (see MappedPages).
    static constexpr size_t pageBytes = MappedPages::hugePage;
    static constexpr qint64 pageSize = qint64(pageBytes / sizeof(TTreeNode *));

    // The key's slot in the array, when the array has its page.
    TTreeNode *const *denseSlot(TKey Key) const
    {
        const qint64 k = Key.toSigned();
        if (Key.isUnsigned() || k < 0 || k >= qint64(m_pages.size()) * pageSize)
            return nullptr;
        TTreeNode *const *page = m_pages[size_t(k / pageSize)].get();
        return page ? page + k % pageSize : nullptr;
    }
    qint64 denseLimit() const { return 2 * m_count + pageSize; }

    std::vector<MappedPages::Array<TTreeNode *>> m_pages;
    QHash<TKey, TTreeNode *> m_outliers;
    qint64 m_count = 0;
};
