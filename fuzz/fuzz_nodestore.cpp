// The node pool and the name store, driven by operation sequences against plain models: every
// node taken is a slot no live node holds, found again by its number, with the parent it was
// given; released slots are taken again before new ones; after clear() the slots come in
// order again and a pass over the pool meets exactly the nodes taken since. Every name stored
// reads back as its bytes until clear(), across blocks, long names and trims.

#include "FuzzInput.h"

#include "ui/TNodeNames.h"
#include "ui/TTreeNode.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <vector>

namespace {

using Number = TNodePool::Number;

struct PoolModel {
    QHash<Number, TTreeNode *> live;
    QSet<Number> released;
    // Nodes taken in order since clear() with no release: a pass over the pool meets these.
    std::vector<TTreeNode *> inOrder;
    bool passHolds = true;
};

void checkNode(TNodePool &pool, TTreeNodes *owner, TTreeNode *node, const QString &what)
{
    const Number number = TNodePool::numberOf(node);
    FUZZ_CHECK(number != 0 && pool.at(number) == node, what + QStringLiteral(": number %1").arg(number));
    FUZZ_CHECK(TNodePool::nodeAt(node, number) == node, what);
    FUZZ_CHECK(TNodePool::ownerOf(node) == owner, what);
}

TTreeNode *take(TNodePool &pool, TTreeNodes *owner, PoolModel &model, TTreeNode *parent)
{
    const bool fromReleased = !model.released.isEmpty();
    const Number endBefore = pool.end();
    TTreeNode *node = pool.take(parent);
    const Number number = TNodePool::numberOf(node);
    const QString what = QStringLiteral("take #%1").arg(number);
    checkNode(pool, owner, node, what);
    FUZZ_CHECK(!model.live.contains(number), what + QStringLiteral(": the slot of a live node"));
    FUZZ_CHECK(number != TNodePool::numberOf(pool.root()), what + QStringLiteral(": the root's slot"));
    if (fromReleased) {
        FUZZ_CHECK(model.released.remove(number), what + QStringLiteral(": not a released slot, though some were"));
    } else {
        FUZZ_CHECK(number >= endBefore && pool.end() == number + 1, what + QStringLiteral(": out of order"));
        if (model.passHolds)
            model.inOrder.push_back(node);
    }
    // A parent that is a node shows; the root (the top level) does not.
    FUZZ_CHECK(node->Parent() == (parent == pool.root() ? nullptr : parent), what + QStringLiteral(": its parent"));
    model.live.insert(number, node);
    return node;
}

void checkPool(TNodePool &pool, TTreeNodes *owner, const PoolModel &model)
{
    for (auto it = model.live.begin(); it != model.live.end(); ++it)
        checkNode(pool, owner, it.value(), QStringLiteral("live #%1").arg(it.key()));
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
    constexpr size_t maxNodes = 150000;
    constexpr size_t maxNameBytes = size_t(8) << 20;

    const auto anyLive = [&]() -> TTreeNode * {
        if (poolModel.live.isEmpty())
            return nullptr;
        auto it = poolModel.live.begin();
        std::advance(it, qsizetype(input.below(size_t(poolModel.live.size()))));
        return it.value();
    };

    for (int step = 0; !input.atEnd() && step < 400; ++step) {
        switch (input.byte() % 8) {
        case 0: { // take one, under the root or a live node
            TTreeNode *parent = input.byte() % 2 ? anyLive() : nullptr;
            if (size_t(poolModel.live.size()) < maxNodes)
                take(pool, owner, poolModel, parent ? parent : pool.root());
            break;
        }
        case 1: { // take many at the top level: far enough to need further chunks
            const size_t count = input.byte() < 0xF0 ? input.byte() : 50000 + input.u16() % 10000;
            for (size_t i = 0; i < count && size_t(poolModel.live.size()) < maxNodes; ++i)
                take(pool, owner, poolModel, pool.root());
            break;
        }
        case 2: // release one
            if (TTreeNode *node = anyLive()) {
                const Number number = TNodePool::numberOf(node);
                pool.release(node);
                poolModel.live.remove(number);
                poolModel.released.insert(number);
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
