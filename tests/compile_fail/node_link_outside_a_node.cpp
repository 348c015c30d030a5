// Must not compile: a link made outside a node.
#include "tree/TTreeNode.h"

TTreeNode *linkOutsideANode(TTreeNode *node)
{
    TNodeLink link;
    link = node;
    return link;
}
