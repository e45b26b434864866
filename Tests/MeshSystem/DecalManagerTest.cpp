// Decal managers: linking and unlinking decals with their counts, the order
// in which a release hands decals and managers back to their owner, lists of
// managers, totals that would wrap their 16-bit counters, and the scratch
// buffer a decal is built in.
#include "MeshSystem/DecalManager.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vask;

namespace {

// What the owner's callbacks were handed, in order: "d<i>" for a decal,
// "m<i>" for a manager.
struct Owner {
    std::vector<Decal> decals;
    std::vector<DecalManager> managers;
    std::vector<std::string> calls;

    explicit Owner(size_t decalCount, size_t managerCount = 1) : decals(decalCount), managers(managerCount)
    {
        for (size_t i = 0; i < decals.size(); ++i) {
            decals[i].vertexCount = static_cast<uint16_t>(3 + i);
            decals[i].faceCount = static_cast<uint16_t>(1 + i);
        }
        for (DecalManager& manager : managers) {
            manager.user = this;
            manager.DeleteFunc = [](Decal* decal, void* user) -> void* {
                auto* owner = static_cast<Owner*>(user);
                owner->calls.push_back("d" + std::to_string(decal - owner->decals.data()));
                return decal;
            };
            manager.DeleteThis = [](DecalManager* manager, void* user) {
                auto* owner = static_cast<Owner*>(user);
                owner->calls.push_back("m" + std::to_string(manager - owner->managers.data()));
            };
        }
    }

    // The decals of a manager from StartDecal on, checking the back links.
    std::vector<int> Order(const DecalManager& manager) const
    {
        std::vector<int> order;
        const Decal* previous = nullptr;
        for (const Decal* d = manager.StartDecal; d; d = d->next) {
            EXPECT_EQ(d->prev, previous);
            EXPECT_EQ(d->manager, &manager);
            order.push_back(static_cast<int>(d - decals.data()));
            previous = d;
        }
        EXPECT_EQ(manager.EdDecal, previous);
        return order;
    }
};

TEST(DecalManager, RemovingADecalRelinksTheEndsAndCounts)
{
    struct Case {
        int count;
        int removed;
        std::vector<int> left;
    };
    const Case cases[] = {
        {1, 0, {}},          // the only one: both ends null
        {3, 0, {1, 2}},      // the first
        {3, 2, {0, 1}},      // the last
        {3, 1, {0, 2}},      // one in the middle
    };
    for (const Case& c : cases) {
        Owner owner(static_cast<size_t>(c.count));
        DecalManager& manager = owner.managers[0];
        for (Decal& decal : owner.decals)
            ASSERT_TRUE(manager.AddDecal(&decal));
        Decal& removed = owner.decals[static_cast<size_t>(c.removed)];
        EXPECT_EQ(manager.RemoveDecal(&removed), &removed) << "the DeleteFunc's result";
        EXPECT_EQ(owner.Order(manager), c.left) << c.count << " remove " << c.removed;
        EXPECT_EQ(removed.next, nullptr);
        EXPECT_EQ(removed.prev, nullptr);
        EXPECT_EQ(removed.manager, nullptr);
        int vertices = 0;
        int faces = 0;
        for (int i : c.left) {
            vertices += owner.decals[static_cast<size_t>(i)].vertexCount;
            faces += owner.decals[static_cast<size_t>(i)].faceCount;
        }
        EXPECT_EQ(manager.NumVertices, vertices);
        EXPECT_EQ(manager.NumFaces, faces);
        EXPECT_EQ(owner.calls, std::vector<std::string>{"d" + std::to_string(c.removed)});
    }

    // Without a DeleteFunc RemoveDecal answers the manager.
    DecalManager bare;
    Decal decal;
    bare.AddDecal(&decal);
    EXPECT_EQ(bare.RemoveDecal(&decal), &bare);
    EXPECT_TRUE(bare.IsEmpty());
}

TEST(DecalManager, ReleaseHandsBackEveryDecalInOrderThenTheManager)
{
    Owner owner(3, 3);
    DecalManagerList list;
    for (DecalManager& manager : owner.managers)
        EXPECT_EQ(list.Add(&manager), &manager);
    for (Decal& decal : owner.decals)
        owner.managers[1].AddDecal(&decal);

    owner.managers[1].Release();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"d0", "d1", "d2", "m1"}));
    for (const Decal& decal : owner.decals)
        EXPECT_EQ(decal.manager, nullptr);
    EXPECT_EQ(owner.managers[1].ManagerList, nullptr);
    EXPECT_EQ(list.GetFirst(), &owner.managers[0]);
    EXPECT_EQ(owner.managers[0].Next, &owner.managers[2]);
    EXPECT_EQ(owner.managers[2].Prev, &owner.managers[0]);

    // The list lets the rest go from the first on, each emptied before it
    // is handed back.
    owner.calls.clear();
    owner.managers[2].AddDecal(&owner.decals[0]);
    list.ReleaseAll();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"m0", "d0", "m2"}));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(owner.managers[2].Prev, nullptr);
    EXPECT_EQ(owner.managers[2].NumVertices, 0);

    // Without DeleteThis a released manager frees itself.
    DecalManagerList heap;
    heap.Add(new DecalManager);
    heap.Add(new DecalManager)->Release();
    heap.ReleaseAll();
    EXPECT_TRUE(heap.IsEmpty());
}

// The totals are 16-bit: a decal that would wrap them is refused instead of
// leaving drawing with buffers sized for a few vertices.
TEST(DecalManager, TotalsNeverWrap)
{
    DecalManager manager;
    Decal big;
    big.vertexCount = 40000;
    big.faceCount = 100;
    Decal more = big;
    VaskTest::LogCapture log;
    EXPECT_TRUE(manager.AddDecal(&big));
    EXPECT_FALSE(manager.AddDecal(&more));
    EXPECT_TRUE(log.Contains("WARNING: Decal of 40000 vertices and 100 faces refused"));
    EXPECT_EQ(manager.NumVertices, 40000);
    EXPECT_EQ(manager.EdDecal, &big);
    EXPECT_EQ(more.manager, nullptr);
    more.vertexCount = 25535;
    EXPECT_TRUE(manager.AddDecal(&more));
    EXPECT_EQ(manager.NumVertices, 65535);
}

TEST(DecalManager, DumpPrintsItsFieldsAndTransform)
{
    DecalManager manager;
    Matrix transform;
    transform.SetTranslationXYZ(1, 2, 3);
    manager.Transform = &transform;
    manager.NumFaces = 7;
    VaskTest::LogCapture log;
    manager.Dump();
    EXPECT_TRUE(log.StartsWith("DecalManager: 0x"));
    EXPECT_TRUE(log.Contains(" - NumFaces: 7"));
    EXPECT_TRUE(log.Contains(" - StartDecal: 0x0"));
    EXPECT_TRUE(log.Contains("Transform :"));
    EXPECT_TRUE(log.Contains("1.000  2.000  3.000  1.000"));
}

TEST(DecalBuffer, SmallDecalsUseTheInlineStorage)
{
    DecalBuffer buffer;
    struct Case {
        int32_t vertices;
        int32_t faces;
        bool inlineVertices;
        bool inlineIndices;
        int32_t vertexCapacity;
        int32_t indexCapacity;
    };
    // Capacities grow only when too small; contents are not kept.
    const Case cases[] = {
        {23, 23, true, true, 0, 0},
        {24, 23, false, true, 28, 0},
        {26, 24, false, false, 28, 84},
        {10, 30, true, false, 28, 102},
        {40, 25, false, false, 44, 102},
    };
    for (const Case& c : cases) {
        buffer.Reserve(c.vertices, c.faces);
        EXPECT_EQ(buffer.UsesInlineVertices(), c.inlineVertices) << c.vertices;
        EXPECT_EQ(buffer.UsesInlineIndices(), c.inlineIndices) << c.faces;
        EXPECT_EQ(buffer.GetHeapVertexCapacity(), c.vertexCapacity) << c.vertices;
        EXPECT_EQ(buffer.GetHeapIndexCapacity(), c.indexCapacity) << c.faces;
    }
}

}  // namespace
