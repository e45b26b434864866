// Vertex and index pools: best-fit static ranges that merge when freed, the
// dynamic ring's discard and no-overwrite discipline, the server's requests.
#include "RenderTestSupport.h"

#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/VertexPool.h"

#include <algorithm>
#include <array>

using namespace Vask;

namespace RenderTest {
namespace {

// Fixture for the pool tests. It opens a window before each test body and reduces a pool's free
// list to (start, length) pairs, so that one comparison checks position, size and list order
// together.
class PoolTest : public RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
    }

    // Follows m_pNext from the given head, so the pairs come out in list order and a null head
    // gives an empty vector. The `indices` argument has no effect on the result.
    template <typename Range>
    static std::vector<std::pair<int32_t, int32_t>> FreeRanges(Range* first, bool indices)
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (Range* r = first; r; r = r->m_pNext) {
            // The unit of the length depends on the range type: indices for an IndexBuffer, bytes
            // for a vertex range. This is why vertex expectations below are in bytes and index
            // expectations are in counts.
            if constexpr (std::is_same_v<Range, IndexBuffer>)
                out.emplace_back(r->m_iStart, r->m_iCount);
            else
                out.emplace_back(r->m_iStart, r->m_iBytes);
        }
        (void)indices;
        return out;
    }
};

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(PoolTest, StaticVertexRangesAreAlignedBestFitsThatMergeWhenFreed)
{
    VertexPool pool(RESOURCE_TYPE_STATIC, 1000);
    ASSERT_TRUE(pool.Create());
    // 880 bytes would be left, more than 16 vertices' worth: the range splits.
    VertexBuffer* first = pool.Alloc(12, 10);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_iStart, 0);
    EXPECT_EQ(first->m_iBytes, 120);
    EXPECT_EQ(first->m_iCount, 10);
    EXPECT_EQ(FreeRanges(pool.GetFirstFree(), false), (Ranges{{120, 880}}));
    pool.Free(first);
    EXPECT_EQ(FreeRanges(pool.GetFirstFree(), false), (Ranges{{0, 1000}}));

    // A free range starting at byte 100 serves stride 24 from byte 120.
    VertexBuffer* head = pool.Alloc(4, 25);
    // The first multiple of 24 at or after byte 100 is 120. The 20 bytes skipped stay part of this
    // range, which gives 20 + 240 = 260 bytes and puts the next free byte at 360. The first vertex
    // is 120 / 24 = 5, counted from the start of the buffer in units of the range's own stride.
    VertexBuffer* aligned = pool.Alloc(24, 10);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(aligned->m_iStart, 100);
    EXPECT_EQ(aligned->m_iByteStart, 120);
    EXPECT_EQ(aligned->m_iFirstVertex, 5);
    EXPECT_EQ(aligned->m_iCount, 10);
    EXPECT_EQ(aligned->m_iBytes, 260);
    // Less than 16 vertices left over: the whole range goes, with all its vertices.
    VertexBuffer* rest = pool.Alloc(40, 14);
    // Byte 360 is already a multiple of 40, so nothing is skipped. The request needs 560 of the
    // 640 bytes left; the other 80 hold only two more vertices, so the count becomes 640 / 40 = 16
    // instead of the 14 asked for.
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->m_iStart, 360);
    EXPECT_EQ(rest->m_iBytes, 640);
    EXPECT_EQ(rest->m_iCount, 16);
    EXPECT_EQ(pool.GetFirstFree(), nullptr);
    EXPECT_EQ(pool.Alloc(4, 1), nullptr);

    // Freed in any order, the three become one range over the buffer again.
    std::array<int, 3> order = {0, 1, 2};
    do {
        VertexBuffer* ranges[3] = {pool.GetFirstUsed(), nullptr, nullptr};
        // The first pass frees the three ranges allocated above. Later passes find the used list
        // empty and must allocate the same three sizes again, because the earlier pointers have
        // been given back.
        if (!ranges[0]) {
            ranges[0] = pool.Alloc(4, 25);
            ranges[1] = pool.Alloc(24, 10);
            ranges[2] = pool.Alloc(40, 14);
        } else {
            ranges[0] = head;
            ranges[1] = aligned;
            ranges[2] = rest;
        }
        for (int index : order)
            pool.Free(ranges[index]);
        // Orders such as 0, 2, 1 free the middle range last, so a free has to join with the
        // neighbour on both sides to leave a single range.
        EXPECT_EQ(FreeRanges(pool.GetFirstFree(), false), (Ranges{{0, 1000}}));
        EXPECT_EQ(pool.GetFirstUsed(), nullptr);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(PoolTest, StaticIndexRangesTakeTheSmallestSurplus)
{
    IndexPool pool(RESOURCE_TYPE_STATIC, 320);
    ASSERT_TRUE(pool.Create());
    // The four requests add up to exactly 320, so the pool is full. Freeing a and c then leaves
    // two separate holes, since b still lies between them and d follows c.
    IndexBuffer* a = pool.Alloc(100);
    IndexBuffer* b = pool.Alloc(50);
    IndexBuffer* c = pool.Alloc(120);
    IndexBuffer* d = pool.Alloc(50);
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(pool.GetFirstFree(), nullptr);
    pool.Free(a);
    pool.Free(c);
    ASSERT_EQ(FreeRanges(pool.GetFirstFree(), true), (Ranges{{0, 100}, {150, 120}}));

    // Both holes can hold 100 indices. The one at 0 leaves nothing over and the one at 150 leaves
    // 20, so the smaller surplus wins.
    IndexBuffer* exact = pool.Alloc(100);  // surplus 0
    EXPECT_EQ(exact->m_iStart, 0);
    EXPECT_EQ(exact->m_iCount, 100);
    pool.Free(exact);
    IndexBuffer* split = pool.Alloc(104);  // surplus 16: split
    EXPECT_EQ(split->m_iStart, 150);
    EXPECT_EQ(split->m_iCount, 104);
    EXPECT_EQ(FreeRanges(pool.GetFirstFree(), true), (Ranges{{0, 100}, {254, 16}}));
    pool.Free(split);
    IndexBuffer* whole = pool.Alloc(110);  // surplus 10: the whole range
    EXPECT_EQ(whole->m_iStart, 150);
    // The count reports the size of the range handed out, 120, and not the 110 requested.
    EXPECT_EQ(whole->m_iCount, 120);
    pool.Free(whole);
    // b covers 100 to 150 and joins the holes on both sides into {0, 270}; d then extends that to
    // 320.
    pool.Free(b);
    pool.Free(d);
    EXPECT_EQ(FreeRanges(pool.GetFirstFree(), true), (Ranges{{0, 320}}));

    // Locks of a static range write its own place.
    IndexBuffer* range = pool.Alloc(300);
    uint16_t* data = pool.Lock(range);
    ASSERT_NE(data, nullptr);
    data[0] = 7;
    pool.Unlock(range);
    EXPECT_FALSE(range->m_bLocked);
    pool.Free(range);
}

TEST_F(PoolTest, DynamicVertexRingDiscardsOncePerFrameAndWhenItWraps)
{
    VertexPool pool(RESOURCE_TYPE_DYNAMIC, 1000);
    ASSERT_TRUE(pool.Create());
    EXPECT_EQ(pool.Alloc(4, 251), nullptr);  // larger than the pool
    // A dynamic range gets its place at Lock, from the stride and count it holds at that moment.
    // The test can therefore reuse one small range and rewrite those fields to stand for different
    // requests.
    VertexBuffer* range = pool.Alloc(1, 1);
    ASSERT_NE(range, nullptr);
    range->m_iStride = 4;
    range->m_iCount = 100;
    Gfx::DeviceCallCounts* calls = Calls();
    pool.BeginFrame();
    // Read after BeginFrame, so that the steps below measure only the changes made by the locks.
    const int32_t generation = pool.GetGeneration();
    *calls = {};
    struct Step {
        int32_t firstVertex;
        uint32_t discards, noOverwrites;
        int32_t generationStep;
    };
    // Each lock takes 100 * 4 = 400 bytes. The first starts the frame at 0 with a discard, and the
    // second appends at byte 400, which is vertex 100. The third would end at 1200, past the 1000
    // bytes, so it returns to 0 with another discard and a new generation. The lock counts are
    // running totals.
    const Step steps[] = {{0, 1, 0, 0}, {100, 1, 1, 0}, {0, 2, 1, 1}};
    for (const Step& step : steps) {
        ASSERT_NE(pool.Lock(range), nullptr);
        pool.Unlock(range);
        EXPECT_EQ(range->m_iFirstVertex, step.firstVertex);
        EXPECT_EQ(calls->discardLocks, step.discards);
        EXPECT_EQ(calls->noOverwriteLocks, step.noOverwrites);
        EXPECT_EQ(pool.GetGeneration(), generation + step.generationStep);
    }
    // Appends of another stride start at the next whole vertex.
    range->m_iStride = 24;
    range->m_iCount = 2;
    ASSERT_NE(pool.Lock(range), nullptr);
    pool.Unlock(range);
    // The ring stands at byte 400 after the wrap. The next multiple of 24 is 408 = 17 * 24, and
    // two vertices of 24 bytes move the position on to 456.
    EXPECT_EQ(range->m_iFirstVertex, 17);  // byte 408
    EXPECT_EQ(pool.GetRingPosition(), 456);

    // A request larger than the pool is refused without touching the ring.
    capture->log.lines.clear();
    range->m_iStride = 4;
    range->m_iCount = 300;
    EXPECT_EQ(pool.Lock(range), nullptr);
    EXPECT_TRUE(
        capture->log.Contains("WARNING: Dynamic vertex request of 1200 bytes does not fit the pool of 1000 bytes"));
    EXPECT_EQ(pool.GetRingPosition(), 456);
    pool.Free(range);
}

TEST_F(PoolTest, DynamicIndexRingWrapsWithDiscardAndANewGeneration)
{
    IndexPool pool(RESOURCE_TYPE_DYNAMIC, 192000);
    ASSERT_TRUE(pool.Create());
    IndexBuffer* range = pool.Alloc(100000);
    ASSERT_NE(range, nullptr);
    Gfx::DeviceCallCounts* calls = Calls();
    pool.BeginFrame();
    const int32_t generation = pool.GetGeneration();
    *calls = {};
    ASSERT_NE(pool.Lock(range), nullptr);
    pool.Unlock(range);
    EXPECT_EQ(range->m_iStart, 0);
    EXPECT_EQ(pool.GetGeneration(), generation);  // BeginFrame counted this discard
    // A second 100000 would end at 200000, past the 192000 indices, so the ring wraps to 0. This
    // discard falls within the frame and so raises the generation, unlike the first one.
    ASSERT_NE(pool.Lock(range), nullptr);
    pool.Unlock(range);
    EXPECT_EQ(range->m_iStart, 0);
    EXPECT_EQ(pool.GetGeneration(), generation + 1);
    EXPECT_EQ(calls->discardLocks, 2u);
    range->m_iCount = 1000;
    ASSERT_NE(pool.Lock(range), nullptr);
    pool.Unlock(range);
    EXPECT_EQ(range->m_iStart, 100000);
    EXPECT_EQ(calls->noOverwriteLocks, 1u);
    range->m_iCount = 200000;
    EXPECT_EQ(pool.Lock(range), nullptr);  // larger than the pool: refused
    pool.Free(range);
    EXPECT_EQ(pool.Alloc(192001), nullptr);
}

TEST_F(PoolTest, SingleVertexBufferAppendsUntilFullThenDiscards)
{
    DeviceVertexBuffer ring;
    ASSERT_TRUE(ring.Create(1000, false));
    EXPECT_EQ(ring.GetType(), RESOURCE_VERTEX_BUFFER);
    Gfx::DeviceCallCounts* calls = Calls();
    *calls = {};
    // The starting value of -1 can't be mistaken for an offset, so the check for 0 proves that
    // Lock wrote it.
    int32_t offset = -1;
    ASSERT_NE(ring.Lock(600, &offset), nullptr);
    ring.Unlock();
    EXPECT_EQ(offset, 0);
    ASSERT_NE(ring.Lock(300, &offset), nullptr);
    ring.Unlock();
    EXPECT_EQ(offset, 600);
    // The first lock of this buffer appends without a discard, unlike the first lock of a frame in
    // the pools. Only running out of room, here 900 + 200 > 1000, causes one.
    EXPECT_EQ(calls->noOverwriteLocks, 2u);
    ASSERT_NE(ring.Lock(200, &offset), nullptr);  // does not fit: back to the start
    ring.Unlock();
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(calls->discardLocks, 1u);
    // Direct3D 9 can't reset a device while default-pool resources exist, so the buffer is
    // released on loss and created again on reset, with writing starting from 0.
    EXPECT_TRUE(ring.OnLostDevice());
    EXPECT_EQ(ring.GetBuffer(), nullptr);
    EXPECT_TRUE(ring.OnResetDevice(dev));
    EXPECT_EQ(ring.GetWriteOffset(), 0);

    DeviceVertexBuffer fixed;
    fixed.SetPool(D3DPOOL_MANAGED);
    ASSERT_TRUE(fixed.Create(100, true));
    ASSERT_NE(fixed.Lock(80, &offset), nullptr);
    fixed.Unlock();
    // 80 + 40 exceeds 100. A static buffer doesn't go back to the start as the ring does, since
    // that would overwrite data still in use, so the lock fails.
    EXPECT_EQ(fixed.Lock(40, &offset), nullptr);
    EXPECT_TRUE(capture->log.Contains(
        "Failed to lock static vertex buffer, size is invalid, written(80), buflength(100),datasize(40)"));
}

TEST_F(PoolTest, ServerRequestsChooseTheirPools)
{
    // Static requests beyond the standard size get a pool of their own size
    // (vertices) or nothing (indices).
    VertexBuffer* big = server->AllocVertices(VertexRequest{POOL_STATIC, 32, 70000});
    ASSERT_NE(big, nullptr);
    // The oversized request adds a second pool of 32 * 70000 = 2240000 bytes next to the one
    // already there.
    ASSERT_EQ(server->GetStaticVertexPools().size(), 2u);
    EXPECT_EQ(server->GetStaticVertexPools()[1]->GetSize(), 32 * 70000);
    EXPECT_TRUE(capture->log.Contains("Allocating static vertex buffer: 2240000"));
    EXPECT_EQ(server->AllocIndices(IndexRequest{POOL_STATIC, 800000}), nullptr);
    EXPECT_EQ(server->AllocIndices(IndexRequest{POOL_STATIC_EXISTING, 800000}), nullptr);
    big->Release();

    // A dynamic index request larger than the pool is refused with a warning.
    capture->log.lines.clear();
    EXPECT_EQ(server->AllocIndices(IndexRequest{POOL_DYNAMIC, 192001}), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Dynamic index request of 192001 indices is larger"));
    IndexBuffer* dynamic = server->AllocIndices(IndexRequest{POOL_DYNAMIC, 192000});
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(dynamic->GetIndexPool(), server->GetDynamicIndexPool());
    dynamic->Release();

    // A static buffer that finds no room in the existing pools goes dynamic.
    RenderableBuffer* buffer = NewRenderBuffer(0x1, 1, 80000, 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->m_pVertexRange->GetVertexPool(), server->GetDynamicVertexPool());
    // Format 1 takes 32 bytes a vertex, so 80000 vertices need 2560000 bytes, and the dynamic pool
    // must be at least that large to hold the buffer.
    EXPECT_GE(server->GetDynamicVertexPool()->GetSize(), 32 * 80000);
    EXPECT_EQ(buffer->m_iDrawVertexCount, 80000);
    buffer->Release();

    // No vertices, or an unknown format, make no buffer.
    EXPECT_EQ(NewRenderBuffer(0x3, 1, 0, 3), nullptr);
    EXPECT_EQ(NewRenderBuffer(0x3, 99, 3, 3), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: NewRenderBuffer() - Failed to find vertex format 99"));
}

TEST_F(PoolTest, GrowingTheDynamicPoolMidFrameKeepsWhatWasWritten)
{
    PrepareFlatDrawing();
    // A full-screen red quad in the dynamic pool, written once per frame.
    const float positions[] = {-1, -1, 0.5f, -1, 1, 0.5f, 1, 1, 0.5f, 1, -1, 0.5f};
    const uint32_t colours[] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    const float uvs[8] = {};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    RenderableBuffer* quad = NewRenderBuffer(0, 2, 4, 6);
    ASSERT_NE(quad, nullptr);
    quad->SetVertexArray(SOURCE_POSITION, positions);
    quad->SetVertexArray(SOURCE_DIFFUSE, colours);
    quad->SetVertexArray(SOURCE_UV0, uvs);
    quad->SetIndexArray(indices);
    quad->m_iPrimitiveCount = 2;

    server->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    quad->Draw();
    // Kept for comparison with the second draw: an unchanged base vertex shows that the quad was
    // not placed again.
    const int32_t base = quad->m_iLastBaseVertex;
    // Something else asks for more dynamic room than the pool has.
    const int32_t before = server->GetDynamicVertexPool()->GetSize();
    // At 32 bytes a vertex, before / 32 fills the pool as it stands, and the 100 extra vertices
    // make the request too large for it.
    RenderableBuffer* large = NewRenderBuffer(0, 1, before / 32 + 100, 0);
    ASSERT_NE(large, nullptr);
    EXPECT_GT(server->GetDynamicVertexPool()->GetSize(), before);
    // The quad draws again this frame from where it was written.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The counters are cleared just before the draw, so a sum of zero means that Draw locked
    // nothing and reused the vertices and indices written earlier in the frame.
    Calls()->discardLocks = Calls()->noOverwriteLocks = 0;
    quad->Draw();
    EXPECT_EQ(quad->m_iLastBaseVertex, base);
    EXPECT_EQ(Calls()->discardLocks + Calls()->noOverwriteLocks, 0u);
    server->EndScene();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    // The target was cleared to black after the first draw, so red here can only come from the
    // second one, and shows that the quad's data outlived the growth of the pool.
    EXPECT_EQ(Pixel(pixels, 32, 32), 0xFFFF0000u);
    EXPECT_EQ(Pixel(pixels, 1, 62), 0xFFFF0000u);
    large->Release();
    quad->Release();
}

}  // namespace
}  // namespace RenderTest
