#pragma once

#include "tree/TParentIndex.h"
#include "tree/TTreeNodes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <utility>

// Loads rows into an empty tree, in the order they come: each row gives its key, its parent's
// key and its name, and becomes the last child of the first node loaded with the parent's key,
// or a top-level node when there is none. Each row is added once the next one has arrived, so
// that the look-up of its parent, anywhere in a large index, is fetched from memory meanwhile
// rather than waited for; Finish adds the last one.
class TTreeLoad {
public:
    explicit TTreeLoad(TTreeNodes *Items) : m_items(Items) {}

    void Add(TKey Key, TKey ParentKey, QByteArrayView Name)
    {
        m_parents.Prefetch(ParentKey);
        Finish();
        m_name.resize(Name.size());
        std::copy(Name.begin(), Name.end(), m_name.begin());
        m_key = Key;
        m_parentKey = ParentKey;
        m_waiting = true;
    }

    // Adds the row still waiting, if any; call it when the rows end, and when they stop on an
    // error (the rows read before it stay).
    void Finish()
    {
        if (!std::exchange(m_waiting, false))
            return;
        TTreeNode *Parent = m_parents.Find(m_parentKey);
        TTreeNode *Node = m_items->AddChildObject(Parent, TNodeName{m_name}, m_key);
        m_parents.Add(m_key, Node);
    }

private:
    TTreeNodes *m_items;
    TParentIndex m_parents;
    bool m_waiting = false;
    TKey m_key;
    TKey m_parentKey;
    QByteArray m_name;
};
