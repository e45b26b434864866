// The render manager's queues: capacities and growth, the 16-bit limit, the
// sort modes on a table of items, passes saved and restored, fog and colour
// settings, scratch memory across frames and the instance table's end.
#include "RenderTestSupport.h"

#include "Core/Random.h"
#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/VertexPool.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

using namespace Vask;

namespace RenderTest {
namespace {

// A material of the meshes subsystem as the manager sees it.
class FakeMaterial final : public RenderMaterial {
public:
    uint32_t GetFlags() const override { return flags; }
    int32_t GetBlendMode() const override { return blendMode; }
    uint32_t GetColor() const override { return color; }
    Texture* GetFirstTexture() const override { return texture; }
    ShaderFX* GetEffect() const override { return nullptr; }
    int32_t GetAlphaRef() const override { return alphaRef; }
    float GetSpecularStrength() const override { return 0.5f; }
    float GetSpecularGloss() const override { return 8.0f; }
    uint32_t GetSpecularKey() const override { return 1; }
    void Apply() override { ++applied; }
    // Clears the refresh bit alone and leaves the other flags, so a test that sets several sees
    // the rest survive.
    void RefreshParams() override { flags &= ~MATERIAL_REFRESH_BINDINGS; }

    int32_t alphaRef = 128;
    int applied = 0;
    uint32_t flags = 0;
    int32_t blendMode = MATERIAL_OPAQUE;
    uint32_t color = 0xFFFFFFFF;
    Texture* texture = nullptr;
};

// Identities the sort compares but never follows.
template <typename T>
T* Identity(std::vector<char>& storage, int i)
{
    // The result is the address of byte i, so equal indices give equal pointers and a higher index
    // a higher address. The object behind it does not exist: it must not be dereferenced, and the
    // storage must not be resized while such pointers are in use.
    return reinterpret_cast<T*>(&storage[i]);
}

// As integers, pointers of unrelated types fit one tuple and have a defined order, which the
// language does not promise for raw pointers into different objects. A null pointer becomes 0 and
// so comes first.
uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(RenderManagerQueues, CapacitiesGrowthAndQueueBits)
{
    auto full = std::make_unique<RenderManager>(false);
    auto small = std::make_unique<RenderManager>(true);
    // Both tables are indexed by bit number: entry 3 belongs to queue bit 1 << 3 = 8, which has
    // room for 1024 items in a full manager and none in a small one.
    const int32_t fullCapacity[] = {4096, 2048, 1024, 1024, 1024, 512, 1024};
    const int32_t smallCapacity[] = {2048, 1024, 1024, 0, 0, 0, 0};
    for (int i = 0; i < QUEUE_COUNT; ++i) {
        EXPECT_EQ(full->GetQueue(1u << i)->GetCapacity(), fullCapacity[i]) << i;
        EXPECT_EQ(small->GetQueue(1u << i)->GetCapacity(), smallCapacity[i]) << i;
    }
    // A queue is found by exactly one bit. 3 has two bits set, 128 is the bit just past the
    // seventh queue and 0 has none, so each gives null instead of some nearby queue.
    EXPECT_EQ(full->GetQueue(3), nullptr);
    EXPECT_EQ(full->GetQueue(128), nullptr);
    EXPECT_EQ(full->GetQueue(0), nullptr);

    // A small manager's empty queues take arrays with their first item.
    for (uint32_t bit : {8u, 16u, 32u, 64u}) {
        ASSERT_NE(small->GetQueue(bit)->NewItem(), nullptr);
        EXPECT_EQ(small->GetQueue(bit)->GetCapacity(), 256);
    }
    // Four queues hold one item each here. A mask with several bits counts as filled when at least
    // one of its queues has an item.
    EXPECT_TRUE(small->HasItems(QUEUE_GLOW));
    EXPECT_FALSE(small->HasItems(QUEUE_OPAQUE | QUEUE_ALPHA_TEST));
    // Clearing touches the named queues alone. At least two of the four filled above keep their
    // item, which is why the check over all queues still succeeds.
    small->ClearQueues(QUEUE_GLOW | QUEUE_GLOW_ALPHA);
    EXPECT_FALSE(small->HasItems(QUEUE_GLOW | QUEUE_GLOW_ALPHA));
    EXPECT_TRUE(small->HasItems(QUEUE_ALL));

    // The 4,097th opaque item grows the queue by 256 and keeps the others.
    RenderQueue* opaque = full->GetQueue(QUEUE_OPAQUE);
    // Each item carries its own index as its depth, so an item lost or misplaced when the array is
    // moved shows up below. Growth is one step: 4096 + 256 = 4352.
    for (int i = 0; i < 4097; ++i)
        opaque->NewItem()->depth = static_cast<float>(i);
    EXPECT_EQ(opaque->GetCapacity(), 4352);
    for (int i = 0; i < 4097; ++i)
        ASSERT_EQ(opaque->GetItem(i).depth, static_cast<float>(i));
    // Reset empties the queues but keeps the grown arrays, so a frame as large as the last one
    // need not allocate again.
    full->Reset();
    EXPECT_EQ(opaque->GetCount(), 0);
    EXPECT_EQ(opaque->GetCapacity(), 4352);
}

TEST(RenderManagerQueues, AQueueRefusesPastItsSixteenBitOrderWithOneWarning)
{
    LogCapture capture;
    auto manager = std::make_unique<RenderManager>(true);
    RenderQueue* queue = manager->GetQueue(QUEUE_REFRACT);
    // The request is cut down to the limit. An order entry is a uint16_t, which reaches indices 0
    // to 65535, so an item past the 65,536th could not be addressed.
    queue->Reserve(MAX_QUEUE_ITEMS + 1000);
    EXPECT_EQ(queue->GetCapacity(), MAX_QUEUE_ITEMS);
    for (int i = 0; i < MAX_QUEUE_ITEMS; ++i)
        queue->NewItem()->depth = static_cast<float>(i);
    EXPECT_EQ(queue->GetCount(), MAX_QUEUE_ITEMS);
    // A full queue answers with null, which callers must check before they write to the item. Two
    // refusals leave a single line in the log.
    EXPECT_EQ(queue->NewItem(), nullptr);
    EXPECT_EQ(queue->NewItem(), nullptr);
    EXPECT_EQ(capture.log.Count("more than 65536 items"), 1);
    // Every index still addresses its own item after a sort.
    manager->SortQueues(QUEUE_REFRACT, SORT_DEPTH);
    // Depth order runs from the largest depth to the smallest. Depth equals the index here, so
    // item 65535 comes first and item 0 last, which exercises both ends of the 16-bit range.
    EXPECT_EQ(queue->GetOrder(0), MAX_QUEUE_ITEMS - 1);
    EXPECT_EQ(queue->GetOrder(MAX_QUEUE_ITEMS - 1), 0);
    queue->Reserve(10);  // cannot grow further; stays addressable
    EXPECT_EQ(queue->GetCapacity(), MAX_QUEUE_ITEMS);
    manager->Reset();
    EXPECT_NE(queue->NewItem(), nullptr);
}

class SortTable : public ::testing::TestWithParam<int> {};

TEST_P(SortTable, EveryModeOrdersItsKeys)
{
    const int count = GetParam();
    std::vector<char> storage(64);
    std::vector<FakeMaterial> materials(5);
    // Materials 0 and 2 share one texture, 1 has another, 3 and 4 have none. Items can therefore
    // tie on the texture and still differ in the material, which is the last key compared.
    for (int i = 0; i < 5; ++i)
        materials[i].texture = i < 3 ? Identity<Texture>(storage, 10 + i % 2) : nullptr;
    std::vector<VertexPool*> pools = {Identity<VertexPool>(storage, 20), Identity<VertexPool>(storage, 21)};
    std::vector<VertexBuffer> ranges(2);
    std::vector<std::unique_ptr<RenderableBuffer>> buffers;
    // The third buffer gets no vertex range, so its items have no pool and the sort has to cope
    // with the missing link.
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(std::make_unique<RenderableBuffer>());
        if (i < 2) {
            ranges[i].m_pPool = pools[i];
            buffers[i]->m_pVertexRange = &ranges[i];
        }
    }

    auto manager = std::make_unique<RenderManager>(false);
    RenderQueue* queue = manager->GetQueue(QUEUE_ALPHA_BLEND);
    // The fixed seed repeats the same choices on each run. The addresses may still differ between
    // runs, so the checks compare neighbouring keys and expect no particular order.
    SeedRandom(12345);
    for (int i = 0; i < count; ++i) {
        RenderItem* item = queue->NewItem();
        // There are nine possible depths, 0 to 8, so a table of ten or more items is certain to
        // contain ties.
        item->depth = static_cast<float>(Random() % 9);
        item->pass = Identity<ShaderFXRenderPass>(storage, Random() % 3);
        item->material = Random() % 6 == 0 ? nullptr : &materials[Random() % 5];
        item->buffer = buffers[Random() % 3].get();
        item->lightmap = Random() % 2 ? Identity<Texture>(storage, 30) : nullptr;
    }

    // Rebuilds the key a mode should sort by, from the item itself: pass, texture, pool, lightmap,
    // material, in falling weight. A missing material or range counts as null.
    auto keys = [&](int mode, uint16_t index) {
        const RenderItem& item = queue->GetItem(index);
        const Texture* texture = item.material ? item.material->GetFirstTexture() : nullptr;
        const VertexBuffer* range = item.buffer->m_pVertexRange;
        const void* pool = range ? range->m_pPool : nullptr;
        uintptr_t k[5] = {Key(item.pass), Key(texture), Key(pool), Key(item.lightmap), Key(item.material)};
        // Keys a mode does not look at are zeroed, so items that differ only there compare as
        // equal. By pass alone, the tuple is the pass followed by four zeros.
        const int used = mode == SORT_PASS ? 1 : mode == SORT_PASS_TEXTURE ? 2 : 5;
        for (int i = used; i < 5; ++i)
            k[i] = 0;
        return std::make_tuple(k[0], k[1], k[2], k[3], k[4]);
    };

    // The mode that keeps the standing order is left out and tested after the loop. Modes past
    // SORT_STATE are included because an unknown mode must fall back to submission order.
    for (int mode = SORT_SUBMISSION; mode <= 6; ++mode) {
        manager->SortQueues(QUEUE_ALPHA_BLEND, mode);
        std::vector<uint16_t> order(count);
        for (int i = 0; i < count; ++i)
            order[i] = queue->GetOrder(i);
        // Sorted, the order must read 0, 1, 2 and so on. The neighbour checks below would miss an
        // index that appears twice in place of another.
        std::vector<uint16_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(sorted[i], i) << "mode " << mode << ": not a permutation";
        // Comparing neighbours is enough, since both relations carry over along the row. Ties pass
        // in either order, so the sort is not required to be stable.
        for (int i = 1; i < count; ++i) {
            if (mode == SORT_SUBMISSION || mode > SORT_STATE)
                ASSERT_EQ(order[i], i) << "mode " << mode;
            else if (mode == SORT_DEPTH)
                ASSERT_GE(queue->GetItem(order[i - 1]).depth, queue->GetItem(order[i]).depth);
            else
                ASSERT_LE(keys(mode, order[i - 1]), keys(mode, order[i])) << "mode " << mode << " at " << i;
        }
    }

    // Mode 0 keeps the last order even after new items.
    manager->SortQueues(QUEUE_ALPHA_BLEND, SORT_DEPTH);
    std::vector<uint16_t> before(count);
    for (int i = 0; i < count; ++i)
        before[i] = queue->GetOrder(i);
    manager->SortQueues(QUEUE_ALPHA_BLEND, SORT_NONE);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(queue->GetOrder(i), before[i]);
    for (auto& buffer : buffers)
        buffer->m_pVertexRange = nullptr;  // the ranges are not the buffers' to release
}

// Short ranges are insertion-sorted; 7, 8-40 and larger ranges pick their
// pivots differently.
INSTANTIATE_TEST_SUITE_P(Sizes, SortTable, ::testing::Values(2, 6, 7, 8, 40, 41, 500, 3000));

TEST(RenderManagerQueues, SortedAlreadyAndAllEqualTablesStayPermutations)
{
    auto manager = std::make_unique<RenderManager>(false);
    RenderQueue* queue = manager->GetQueue(QUEUE_OPAQUE);
    const float depths[][6] = {{5, 4, 3, 2, 1, 0}, {1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5}};
    for (const auto& row : depths) {
        manager->ClearQueues(QUEUE_OPAQUE);
        // Fifty rounds of six give 300 items. The round adds 0, 10 or 20, so 5 in round 2 becomes
        // 25 and values recur; the row of equal depths adds nothing and stays at 1 throughout.
        for (int r = 0; r < 50; ++r)
            for (float d : row)
                queue->NewItem()->depth = d + static_cast<float>(r % 3) * (row[0] == row[1] ? 0.0f : 10.0f);
        manager->SortQueues(QUEUE_OPAQUE, SORT_DEPTH);
        // As many order entries as items, with none seen twice, means that no item is missing.
        std::vector<bool> seen(queue->GetCount());
        for (int i = 0; i < queue->GetCount(); ++i) {
            ASSERT_FALSE(seen[queue->GetOrder(i)]);
            seen[queue->GetOrder(i)] = true;
            if (i > 0) {
                ASSERT_GE(queue->GetOrdered(i - 1).depth, queue->GetOrdered(i).depth);
            }
        }
    }
}

TEST(RenderManagerQueues, PassesSavedRestoredOutsideTheGlowQueues)
{
    std::vector<char> storage(8);
    auto manager = std::make_unique<RenderManager>(false);
    for (int i = 0; i < QUEUE_COUNT; ++i)
        manager->GetQueue(1u << i)->NewItem()->pass = Identity<ShaderFXRenderPass>(storage, 0);
    // The passes are overwritten between saving and restoring, so identity 0 afterwards proves a
    // restored pass and identity 1 a queue that was passed over, as the two glow queues are even
    // when the mask names them.
    manager->SavePasses(QUEUE_ALL);
    for (int i = 0; i < QUEUE_COUNT; ++i)
        manager->GetQueue(1u << i)->GetItem(0).pass = Identity<ShaderFXRenderPass>(storage, 1);
    manager->RestorePasses(QUEUE_ALL);
    for (int i = 0; i < QUEUE_COUNT; ++i) {
        const uint32_t bit = 1u << i;
        const bool glow = bit == QUEUE_GLOW || bit == QUEUE_GLOW_ALPHA;
        EXPECT_EQ(manager->GetQueue(bit)->GetItem(0).pass, Identity<ShaderFXRenderPass>(storage, glow ? 1 : 0))
            << bit;
    }
}

TEST(RenderManagerSettings, FogColourScaleAndTransforms)
{
    auto manager = std::make_unique<RenderManager>(true);
    EXPECT_FLOAT_EQ(manager->GetFog()[0], 1100.0f);
    EXPECT_FLOAT_EQ(manager->GetFog()[2], 1.0f / 400.0f);
    // An empty range has no reciprocal. The third value becomes 1 instead of a division by zero.
    manager->SetFogRange(500.0f, 500.0f);
    EXPECT_EQ(manager->GetFog()[2], 1.0f);
    manager->SetFogRange(100.0f, 300.0f);
    EXPECT_FLOAT_EQ(manager->GetFog()[2], 1.0f / 200.0f);
    auto other = std::make_unique<RenderManager>(true);
    other->CopyFogParams(*manager);
    EXPECT_EQ(other->GetFog()[1], 300.0f);

    // A negative scale is replaced by 1/255, which takes a colour byte of 0 to 255 into 0 to 1.
    // Zero is a valid scale and is kept.
    manager->SetColorScale(-2.0f);
    EXPECT_EQ(manager->GetColorScale(), 1.0f / 255.0f);
    manager->SetColorScale(0.0f);
    EXPECT_EQ(manager->GetColorScale(), 0.0f);

    // The global "FogParams" follows the manager that bound it last.
    float initial[4] = {};
    const int32_t index = GlobalShaderParams.AddArray("FogParams", SHADER_ARRAY_FLOAT, 4, initial);
    // The lookup points the global row at the manager's own fog array instead of copying the
    // values, so the row must not outlive that manager.
    manager->LookupGlobalParams();
    EXPECT_EQ(GlobalShaderParams.GetArray(index).data, manager->GetFog());
    other->SetFogRange(1.0f, 2.0f);  // not looked up yet: no binding
    EXPECT_EQ(GlobalShaderParams.GetArray(index).data, manager->GetFog());
    other->LookupGlobalParams();
    EXPECT_EQ(GlobalShaderParams.GetArray(index).data, other->GetFog());
    // A manager that goes takes its binding with it; one that had lost the
    // binding leaves the row alone.
    auto third = std::make_unique<RenderManager>(true);
    // The second lookup takes the row away from the third manager, whose destructor must then
    // notice that the binding is no longer its own.
    third->LookupGlobalParams();
    other->LookupGlobalParams();
    third.reset();
    EXPECT_EQ(GlobalShaderParams.GetArray(index).data, other->GetFog());
    other.reset();
    EXPECT_EQ(GlobalShaderParams.GetArray(index).data, nullptr);
    // The parameter table is global and outlasts this test. Clearing the row again keeps a
    // dangling pointer from later tests even if the expectation above failed.
    GlobalShaderParams.GetArray(index).data = nullptr;

    Matrix view, projection;
    view.SetTranslationXYZ(1.0f, 2.0f, 3.0f);
    projection.SetScale(2.0f, 2.0f, 1.0f);
    // Without a ready product the manager multiplies view by projection itself. The translation is
    // scaled on the way, 1 * 2 = 2 in x and 3 * 1 = 3 in z; in the opposite order x would stay 1.
    manager->SetTransforms(&view, &projection, nullptr);
    ASSERT_NE(manager->viewProjection, nullptr);
    EXPECT_EQ(manager->viewProjection->m[12], 2.0f);
    EXPECT_EQ(manager->viewProjection->m[14], 3.0f);
    // A ready product is kept by pointer, not copied, so the caller's matrix must live as long as
    // the manager uses it.
    manager->SetTransforms(&view, &projection, &view);
    EXPECT_EQ(manager->viewProjection, &view);
}

TEST(RenderManagerFrames, ScratchOverflowBecomesOneBlockAndInstancesStopAtTheTableEnd)
{
    LogCapture capture;
    auto manager = std::make_unique<RenderManager>(true);
    // This leaves 24 of the 1,024 base elements, too few for the next 100. That request opens a
    // block of 512, whose remaining 412 cannot hold the 600 after it.
    float4* first = manager->AllocScratch(1000);
    float4* second = manager->AllocScratch(100);  // past 1,024: an overflow block
    float4* third = manager->AllocScratch(600);   // past that block's 512: another of 600
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, first + 1000);
    EXPECT_NE(third, second + 100);
    // Writing the last element shows that the block really spans all 600.
    third[599] = float4{1, 2, 3, 4};
    EXPECT_EQ(manager->GetScratchOverflowCount(), 2);
    manager->Reset();
    EXPECT_EQ(manager->GetScratchOverflowCount(), 0);
    EXPECT_EQ(manager->GetScratchBaseCapacity(), 1024 + 1024);
    EXPECT_EQ(manager->GetScratchCapacity(), 2048);
    // The frame before took 1000 + 100 + 600 = 1700 elements. The enlarged base now serves that
    // amount in one piece, without overflow.
    float4* again = manager->AllocScratch(1700);
    EXPECT_EQ(manager->GetScratchOverflowCount(), 0);
    again[1699] = float4{};

    // Unlike the queues, the instance table does not grow. Once full it returns null, warns once,
    // and accepts records again after Reset.
    for (int i = 0; i < MAX_RENDER_INSTANCES; ++i)
        ASSERT_NE(manager->NewInstance(), nullptr);
    EXPECT_EQ(manager->NewInstance(), nullptr);
    EXPECT_EQ(manager->NewInstance(), nullptr);
    EXPECT_EQ(capture.log.Count("more than 2048 mesh nodes"), 1);
    manager->Reset();
    EXPECT_NE(manager->NewInstance(), nullptr);
}

}  // namespace
}  // namespace RenderTest
