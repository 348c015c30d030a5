#pragma once

#include "tree/TTreeNode.h"

#include <algorithm>
#include <vector>

// The order a subtree is deleted in: the deepest last child first, the top node last, so that
// each node has no children left when its turn comes. It is the subtree's depth-first order
// backwards, so it is known before anything goes. poll() runs once per node: a walk over a big
// subtree lets the window answer.
template <class Poll> std::vector<TTreeNode *> DeleteOrder(TTreeNode *Top, Poll poll)
{
    std::vector<TTreeNode *> Order;
    for (TTreeNode *Node = Top; Node;) {
        Order.push_back(Node);
        poll();
        if (Node->HasChildren()) {
            Node = Node->GetFirstChild();
            continue;
        }
        while (Node != Top && !Node->GetNextSibling())
            Node = Node->Parent();
        Node = Node == Top ? nullptr : Node->GetNextSibling();
    }
    std::reverse(Order.begin(), Order.end());
    return Order;
}
