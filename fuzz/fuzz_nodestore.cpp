// The node pool and the name store, driven by operation sequences against plain models: every
// node taken is a slot no live node holds, found again by its number, with the parent it was
// given; released slots are taken again before new ones; after clear() the slots come in
// order again and a pass over the pool meets exactly the nodes taken since. Every name stored
// reads back as its bytes until clear(), across blocks, long names and trims.

#include "FuzzInput.h"

#include "tree/TNodeNames.h"
#include "tree/TTreeNode.h"

#include <QSet>

#include <algorithm>

#include <memory>
#include <vector>

namespace {

using Number = TNodePool::Number;

// The live nodes in a list (picked and removed in constant time) and by number.
struct PoolModel {
    std::vector<TTreeNode *> live;
    std::vector<int> where; // by number: the place in live, or -1
    std::vector<Number> released;
    // Nodes taken in order since clear() with no release: a pass over the pool meets these.
    std::vector<TTreeNode *> inOrder;
    bool passHolds = true;

    bool isLive(Number n) const { return n < where.size() && where[n] >= 0; }
    void add(TTreeNode *node)
    {
        const Number n = TNodePool::numberOf(node);
        if (n >= where.size())
            where.resize(n + 1 + n / 2, -1);
        where[n] = int(live.size());
        live.push_back(node);
    }
    void remove(TTreeNode *node)
    {
        const Number n = TNodePool::numberOf(node);
        const int at = where[n];
        live[size_t(at)] = live.back();
        where[TNodePool::numberOf(live[size_t(at)])] = at;
        live.pop_back();
        where[n] = -1;
    }
};

void checkNode(TNodePool &pool, TTreeNodes *owner, TTreeNode *node)
{
    const Number number = TNodePool::numberOf(node);
    FUZZ_CHECK(number != 0 && pool.at(number) == node, QStringLiteral("node #%1").arg(number));
    FUZZ_CHECK(TNodePool::nodeAt(node, number) == node, QStringLiteral("node #%1").arg(number));
    FUZZ_CHECK(TNodePool::ownerOf(node) == owner, QStringLiteral("node #%1").arg(number));
}

void take(TNodePool &pool, TTreeNodes *owner, PoolModel &model, TTreeNode *parent)
{
    const bool fromReleased = !model.released.empty();
    const Number endBefore = pool.end();
    TTreeNode *node = pool.take(parent);
    const Number number = TNodePool::numberOf(node);
    const auto what = [&](const char *why) { return QStringLiteral("take #%1: %2").arg(number).arg(QLatin1String(why)); };
    checkNode(pool, owner, node);
    FUZZ_CHECK(!model.isLive(number), what("the slot of a live node"));
    FUZZ_CHECK(number != TNodePool::numberOf(pool.root()), what("the root's slot"));
    if (fromReleased) {
        const auto it = std::find(model.released.begin(), model.released.end(), number);
        FUZZ_CHECK(it != model.released.end(), what("not a released slot, though some were"));
        model.released.erase(it);
    } else {
        FUZZ_CHECK(number >= endBefore && pool.end() == number + 1, what("out of order"));
        if (model.passHolds)
            model.inOrder.push_back(node);
    }
    // A parent that is a node shows; the root (the top level) does not.
    FUZZ_CHECK(node->Parent() == (parent == pool.root() ? nullptr : parent), what("its parent"));
    model.add(node);
}

void checkPool(TNodePool &pool, TTreeNodes *owner, const PoolModel &model)
{
    for (TTreeNode *node : model.live)
        checkNode(pool, owner, node);
    if (!model.passHolds)
        return;
    size_t k = 0;
    pool.forEach([&](TTreeNode *node) {
        FUZZ_CHECK(k < model.inOrder.size() && model.inOrder[k] == node,
                   QStringLiteral("a pass over the pool met #%1 as node %2 of %3")
                       .arg(TNodePool::numberOf(node))
                       .arg(k)
                       .arg(model.inOrder.size()));
        ++k;
    });
    FUZZ_CHECK(k == model.inOrder.size(), QStringLiteral("a pass met %1 of %2 nodes").arg(k).arg(model.inOrder.size()));
}

struct NameModel {
    std::vector<std::pair<TNodeNames::Ref, QByteArray>> live;
    size_t bytes = 0;
};

void checkName(const TNodeNames &names, TNodeNames::Ref ref, const QByteArray &bytes)
{
    FUZZ_CHECK(names.at(ref) == QByteArrayView(bytes),
               QStringLiteral("name #%1 of %2 bytes reads back as %3 bytes").arg(ref).arg(bytes.size()).arg(names.at(ref).size()));
}

void checkNames(const TNodeNames &names, const NameModel &model)
{
    QSet<TNodeNames::Ref> refs;
    for (const auto &[ref, bytes] : model.live) {
        checkName(names, ref, bytes);
        if (ref != TNodeNames::empty)
            FUZZ_CHECK(!refs.contains(ref), QStringLiteral("two names share #%1").arg(ref));
        refs.insert(ref);
    }
}

// A name of the length the input asks for: short ones from the input itself, long ones (past
// the size of a packed name, or filling blocks) repeating a pattern from it.
QByteArray nameFrom(FuzzInput &input)
{
    const uint8_t kind = input.byte();
    if (kind < 0xC0)
        return input.bytes(kind % 40);
    const QByteArray pattern = input.bytes(1 + input.byte() % 8);
    const size_t length = kind < 0xF0 ? 200 + input.u16() % 1000 : 60000 + input.u16() % 8000;
    QByteArray name;
    while (size_t(name.size()) < length)
        name += pattern.isEmpty() ? QByteArray("x") : pattern;
    name.truncate(qsizetype(length));
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    // The pool only keeps its owner's address, for the nodes to find it: any address will do.
    int ownerTag = 0;
    auto *owner = reinterpret_cast<TTreeNodes *>(&ownerTag);
    TNodePool pool(owner);
    PoolModel poolModel;
    TNodeNames names;
    NameModel nameModel;
    constexpr size_t maxNodes = 60000;
    constexpr size_t maxNameBytes = size_t(8) << 20;

    const auto anyLive = [&]() -> TTreeNode * {
        return poolModel.live.empty() ? nullptr : poolModel.live[input.below(poolModel.live.size())];
    };

    for (int step = 0; !input.atEnd() && step < 100; ++step) {
        switch (input.byte() % 8) {
        case 0: { // take one, under the root or a live node
            TTreeNode *parent = input.byte() % 2 ? anyLive() : nullptr;
            if (poolModel.live.size() < maxNodes)
                take(pool, owner, poolModel, parent ? parent : pool.root());
            break;
        }
        case 1: { // take many at the top level: far enough to need further chunks
            // Rarely past the first chunk's slots (52,427): most inputs stay small and fast.
            const size_t count = input.byte() < 0xFC ? input.byte() : 52000 + input.u16() % 1000;
            for (size_t i = 0; i < count && poolModel.live.size() < maxNodes; ++i)
                take(pool, owner, poolModel, pool.root());
            break;
        }
        case 2: // release one
            if (TTreeNode *node = anyLive()) {
                pool.release(node);
                poolModel.remove(node);
                poolModel.released.push_back(TNodePool::numberOf(node));
                poolModel.passHolds = false;
            }
            break;
        case 3: // every node gone at once
            pool.clear();
            poolModel = PoolModel();
            break;
        case 4: { // the chunks nobody uses returned
            const size_t before = pool.bytesMapped();
            pool.trim();
            FUZZ_CHECK(pool.bytesMapped() <= before && pool.bytesMapped() > 0, QStringLiteral("trim"));
            checkPool(pool, owner, poolModel);
            break;
        }
        case 5: { // a name stored
            const QByteArray name = nameFrom(input);
            if (nameModel.bytes + size_t(name.size()) > maxNameBytes)
                break;
            const TNodeNames::Ref ref = names.add(name);
            FUZZ_CHECK((ref == TNodeNames::empty) == name.isEmpty(), QStringLiteral("name #%1 of %2 bytes").arg(ref).arg(name.size()));
            checkName(names, ref, name);
            nameModel.live.emplace_back(ref, name);
            nameModel.bytes += size_t(name.size());
            break;
        }
        case 6:
            names.clear();
            nameModel = NameModel();
            break;
        case 7:
            names.trim();
            checkNames(names, nameModel);
            break;
        }
    }
    checkPool(pool, owner, poolModel);
    checkNames(names, nameModel);
    return 0;
}
