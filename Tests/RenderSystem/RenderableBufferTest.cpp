// Renderable buffers: the conversion of client arrays into every vertex
// format, static uploads, dynamic data written once per pool generation,
// locked data, shared ranges.
#include "RenderTestSupport.h"

#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"

#include <cstring>

using namespace Vask;

namespace RenderTest {
namespace {

constexpr int COUNT = 5;  // four at a time and one more

// Client arrays with a distinct word everywhere.
struct Sources {
    float positions[COUNT * 3];
    float normals[COUNT * 3];
    uint32_t colours[COUNT];
    // Each vertex has seven words: four weights at 0 to 3, two filler words at 4 and 5, and the
    // packed indices at 6. Floats and integers are mixed, so the array is typed as raw words.
    uint32_t skin[COUNT * 7];
    float uv0[COUNT * 2], uv1[COUNT * 2], uv2[COUNT * 2];
    uint32_t bones[COUNT];
    float tangents[COUNT * 4];

    Sources()
    {
        for (int i = 0; i < COUNT; ++i) {
            for (int k = 0; k < 3; ++k) {
                // Every component is unique, so a swapped element or a wrong vertex shows in the
                // comparison. Vertex 2 has the position 201, 202, 203 and the normal -201, -202,
                // -203.
                positions[i * 3 + k] = 100.0f * i + k + 1;
                normals[i * 3 + k] = -100.0f * i - k - 1;
            }
            // The index is at most 4, so the product stays within 24 bits and the alpha byte
            // remains FF; vertex 4 gets 0xFF444444.
            colours[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x111111);
            for (int k = 0; k < 4; ++k) {
                // The weights need not add up to one, as they are only copied: vertex 1 holds
                // 1.125, 1.25, 1.375 and 1.5. They go in by memcpy to keep their exact bits.
                const float weight = 0.125f * (k + 1) + i;
                std::memcpy(&skin[i * 7 + k], &weight, 4);
            }
            // No expected layout reads these two words, so this pattern in a converted vertex
            // means a wrong source offset.
            skin[i * 7 + 4] = skin[i * 7 + 5] = 0xDEADBEEFu;
            // Four different bytes make a change of byte order visible; adding the index alters
            // only the lowest byte, from 01 up to 05.
            skin[i * 7 + 6] = 0x04030201u + static_cast<uint32_t>(i);
            for (int k = 0; k < 2; ++k) {
                // From vertex 1 on, the three sets differ. Vertex 2 has (0.5, 1.5), (20.5, 21.5)
                // and (40.5, 41.5).
                uv0[i * 2 + k] = 0.25f * i + k;
                uv1[i * 2 + k] = 10.25f * i + k;
                uv2[i * 2 + k] = 20.25f * i + k;
            }
            // Vertices after the first carry other upper bytes, so a converter that should take
            // the low byte alone cannot pass by copying the word: 0x12345603 must become
            // 0x03030303 in format 14.
            bones[i] = i == 0 ? 0x2Au : 0x12345600u + static_cast<uint32_t>(i);
            for (int k = 0; k < 4; ++k)
                tangents[i * 4 + k] = 7.0f * i + 0.5f * k;
        }
    }

    // The interleaved slot is left unset, so a range can be filled from these sources only through
    // a conversion. Callers keep this object alive until the fill or upload is over.
    void Fill(VertexSources* out) const
    {
        out->Set(SOURCE_POSITION, positions);
        out->Set(SOURCE_NORMAL, normals);
        out->Set(SOURCE_DIFFUSE, colours);
        out->Set(SOURCE_SKIN, skin);
        out->Set(SOURCE_UV0, uv0);
        out->Set(SOURCE_UV1, uv1);
        out->Set(SOURCE_UV2, uv2);
        out->Set(SOURCE_BONE, bones);
        out->Set(SOURCE_TANGENT, tangents);
    }
};

// What a vertex of each format must hold, element by element.
enum Part { P, N, C, T0, T1, T2, G, IDX, W2, W3, W4, ONE, ZERO, BONEBYTE, BONE };
// The elements must be listed by rising offset without gaps, because the test adds up their sizes
// and compares the sum with each offset and finally with the stride.
struct Expected {
    int32_t format;
    int32_t stride;
    std::vector<std::pair<int, Part>> elements;  // offset, part
};

// Appends one element of vertex i as raw 32-bit words. Floats are therefore compared bit for bit,
// without any tolerance.
void ExpectedWords(const Sources& s, int i, Part part, std::vector<uint32_t>* out)
{
    // Here per is the number of words a vertex has in the source array, first the word to start at
    // and n the number to copy. The index word of vertex 2 is word 2 * 7 + 6 = 20.
    auto words = [&](const void* data, int per, int first, int n) {
        const auto* w = static_cast<const uint32_t*>(data);
        for (int k = 0; k < n; ++k)
            out->push_back(w[i * per + first + k]);
    };
    switch (part) {
    case P: words(s.positions, 3, 0, 3); break;
    case N: words(s.normals, 3, 0, 3); break;
    case C: words(s.colours, 1, 0, 1); break;
    case T0: words(s.uv0, 2, 0, 2); break;
    case T1: words(s.uv1, 2, 0, 2); break;
    case T2: words(s.uv2, 2, 0, 2); break;
    case G: words(s.tangents, 4, 0, 4); break;
    case IDX: words(s.skin, 7, 6, 1); break;
    case W2: words(s.skin, 7, 0, 2); break;
    case W3: words(s.skin, 7, 0, 3); break;
    case W4: words(s.skin, 7, 0, 4); break;
    // This is the bit pattern of the float 1.0.
    case ONE: out->push_back(0x3F800000u); break;
    case ZERO: out->push_back(0u); break;
    // The multiplication copies the low byte into all four bytes: 0x2A gives 0x2A2A2A2A.
    case BONEBYTE: out->push_back((s.bones[i] & 0xFF) * 0x01010101u); break;
    case BONE: words(s.bones, 1, 0, 1); break;
    }
}

using BufferTest = RenderServerTest;

// Each format is converted into a range of its own, locked again and compared vertex by vertex
// with words built independently from the same sources. The last part covers format 16, which
// accepts only ready-made vertices.
TEST_F(BufferTest, ClientArraysConvertIntoEveryFormatWithAConversion)
{
    OpenWindowed();
    // In row 6 the sizes add up as 12 for the position, 4 for the constant one, 4 for the colour,
    // 4 for the zero and 8 for the texture coordinates, which makes 32. Rows 11 to 13 differ only
    // in the number of weights, so each is 4 bytes shorter than the one before.
    const Expected table[] = {
        {1, 32, {{0, P}, {12, N}, {24, T0}}},
        {2, 24, {{0, P}, {12, C}, {16, T0}}},
        {3, 40, {{0, P}, {12, N}, {24, T0}, {32, T1}}},
        {4, 48, {{0, P}, {12, N}, {24, T0}, {32, T1}, {40, T2}}},
        {5, 32, {{0, P}, {12, C}, {16, T0}, {24, T1}}},
        {6, 32, {{0, P}, {12, ONE}, {16, C}, {20, ZERO}, {24, T0}}},
        {11, 52, {{0, P}, {12, N}, {24, T0}, {32, IDX}, {36, W4}}},
        {12, 48, {{0, P}, {12, N}, {24, T0}, {32, IDX}, {36, W3}}},
        {13, 44, {{0, P}, {12, N}, {24, T0}, {32, IDX}, {36, W2}}},
        {14, 36, {{0, P}, {12, N}, {24, T0}, {32, BONEBYTE}}},
        {15, 44, {{0, P}, {12, N}, {24, T0}, {32, T1}, {40, BONE}}},
        {17, 48, {{0, P}, {12, N}, {24, G}, {40, T0}}},
        {18, 56, {{0, P}, {12, N}, {24, G}, {40, T0}, {48, T1}}},
        {19, 60, {{0, P}, {12, N}, {24, G}, {40, T0}, {48, IDX}, {52, W2}}},
        {21, 64, {{0, P}, {12, N}, {24, G}, {40, T0}, {48, IDX}, {52, W3}}},
        {22, 32, {{0, P}, {12, T0}, {20, IDX}, {24, W2}}},
        {23, 36, {{0, P}, {12, T0}, {20, IDX}, {24, W3}}},
    };
    const Sources s;
    VertexSources sources;
    s.Fill(&sources);
    for (const Expected& e : table) {
        SCOPED_TRACE(testing::Message() << "format " << e.format);
        ASSERT_TRUE(HasVertexConversion(e.format));
        ASSERT_EQ(server->FindVertexFormat(e.format)->GetStride(), e.stride);
        VertexBuffer* range = server->AllocVertices(VertexRequest{POOL_STATIC, e.stride, COUNT});
        ASSERT_NE(range, nullptr);
        ASSERT_TRUE(FillVertexRange(sources, range, e.format, COUNT));
        const auto* bytes = static_cast<const uint8_t*>(range->GetVertexPool()->Lock(range));
        ASSERT_NE(bytes, nullptr);
        for (int i = 0; i < COUNT; ++i) {
            std::vector<uint32_t> expected;
            for (const auto& element : e.elements) {
                // Checks the table itself before the conversion is judged: after a position three
                // words are collected, so the next element has to start at 12.
                ASSERT_EQ(static_cast<int>(expected.size() * 4), element.first);
                ExpectedWords(s, i, element.second, &expected);
            }
            ASSERT_EQ(static_cast<int>(expected.size() * 4), e.stride);
            std::vector<uint32_t> actual(expected.size());
            // The whole stride is copied out, so a wrong byte anywhere in the vertex fails the
            // comparison. Going through memcpy also avoids reading the locked bytes through a
            // pointer of another type.
            std::memcpy(actual.data(), bytes + static_cast<size_t>(i) * e.stride, static_cast<size_t>(e.stride));
            EXPECT_EQ(actual, expected) << "vertex " << i;
        }
        range->GetVertexPool()->Unlock(range);
        range->Release();
    }
    // The bone word of format 14 repeats its low byte; format 15 keeps it.
    EXPECT_EQ(s.bones[0] & 0xFF, 0x2Au);

    // Formats without a conversion take interleaved vertices or nothing.
    for (int32_t id : {7, 8, 9, 10, 16, 20})
        EXPECT_FALSE(HasVertexConversion(id)) << id;
    VertexBuffer* range = server->AllocVertices(VertexRequest{POOL_STATIC, 20, COUNT});
    EXPECT_FALSE(FillVertexRange(sources, range, 16, COUNT));
    // A refused fill has to leave the range unlocked, since the same range is filled and locked
    // again below.
    EXPECT_FALSE(range->m_bLocked);
    uint8_t interleaved[20 * COUNT];
    for (size_t i = 0; i < sizeof(interleaved); ++i)
        interleaved[i] = static_cast<uint8_t>(i * 7);
    // With this slot set the same call succeeds, and the bytes must arrive exactly as they were
    // given.
    sources.Set(SOURCE_INTERLEAVED, interleaved);
    ASSERT_TRUE(FillVertexRange(sources, range, 16, COUNT));
    const auto* bytes = static_cast<const uint8_t*>(range->GetVertexPool()->Lock(range));
    EXPECT_EQ(std::memcmp(bytes, interleaved, sizeof(interleaved)), 0);
    range->GetVertexPool()->Unlock(range);
    range->Release();
}

// Supplies a single green triangle in client arrays and a view of the device's call counters, so
// the tests can tell how often data was written as well as what was drawn.
class DrawTest : public FlatDrawingTest {
protected:
    // Builds the triangle in format 2. An index count of 0 makes it a draw without indices,
    // although the index array is set in both cases. The buffer refers to the fixture's arrays,
    // and the caller releases it.
    RenderableBuffer* Triangle(uint32_t flags, int32_t indexCount)
    {
        RenderableBuffer* buffer = NewRenderBuffer(flags, 2, 3, indexCount);
        if (!buffer)
            return nullptr;
        buffer->SetVertexArray(SOURCE_POSITION, positions);
        buffer->SetVertexArray(SOURCE_DIFFUSE, colours);
        buffer->SetVertexArray(SOURCE_UV0, uvs);
        buffer->SetIndexArray(indices);
        buffer->m_iPrimitiveCount = 1;
        return buffer;
    }
    // Needs calls to be assigned first, which each test that counts does for itself.
    uint32_t Locks() const { return calls->discardLocks + calls->noOverwriteLocks; }

    // The long edge runs from (-1, 3) to (3, -1) through (1, 1), so this one triangle covers the
    // whole square from -1 to 1.
    float positions[9] = {-1, -1, 0.5f, -1, 3, 0.5f, 3, -1, 0.5f};
    uint32_t colours[3] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
    float uvs[6] = {};
    uint16_t indices[3] = {0, 1, 2};
    Gfx::DeviceCallCounts* calls = nullptr;
};

TEST_F(DrawTest, DynamicDataIsWrittenOncePerPoolGenerationUnlessKeepingIsOff)
{
    for (int32_t indexCount : {0, 3}) {
        SCOPED_TRACE(indexCount ? "indexed" : "not indexed");
        RenderableBuffer* buffer = Triangle(0, indexCount);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(buffer->GetKeepDynamic());
        calls = Calls();
        // The counters are cleared after the scene has begun, so what they show comes from the
        // draws alone.
        server->BeginScene();
        *calls = {};
        buffer->Draw();
        // Vertices and indices come from separate pools, so an indexed buffer takes two locks and
        // the other one.
        const uint32_t writes = indexCount ? 2u : 1u;
        EXPECT_EQ(calls->discardLocks, writes);  // the first locks of the frame
        EXPECT_EQ(calls->draws, 1u);
        const int32_t base = buffer->m_iLastBaseVertex;
        buffer->Draw();  // shadow, reflection and main pass share one upload
        EXPECT_EQ(Locks(), writes);
        EXPECT_EQ(buffer->m_iLastBaseVertex, base);
        // Redraw must add a draw but no lock; a write made here would spoil the no-overwrite count
        // checked below.
        buffer->Redraw();
        EXPECT_EQ(calls->draws, 3u);

        // With keeping off, the next draw writes again even in the same generation. The data is
        // appended behind the earlier three vertices, which moves the base vertex by 3.
        buffer->SetKeepDynamic(false);
        buffer->Draw();
        EXPECT_EQ(calls->noOverwriteLocks, writes);
        EXPECT_EQ(buffer->m_iLastBaseVertex, base + 3);
        // Keeping is on again before the next frame, so the write found there is due to the new
        // pool generation and not to this switch.
        buffer->SetKeepDynamic(true);
        server->EndScene();

        // After the discard of the next frame the data is written again.
        server->BeginScene();
        buffer->Draw();
        // The counters were not cleared in between: the indexed case goes from 2 discarding locks
        // to 4.
        EXPECT_EQ(calls->discardLocks, 2 * writes);
        server->EndScene();
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(Pixel(pixels, 10, 10), 0xFF00FF00u);
        buffer->Release();
    }
}

TEST_F(DrawTest, LockedVerticesAreDrawnWithoutConversionAndShared)
{
    // Format 16 has no conversion: only written vertices can be drawn.
    RenderableBuffer* buffer = NewRenderBuffer(0, 16, 4, 0);
    ASSERT_NE(buffer, nullptr);
    buffer->m_primitiveType = D3DPT_TRIANGLESTRIP;
    buffer->m_iPrimitiveCount = 2;
    calls = Calls();
    server->BeginScene();
    // A vertex of format 16 is 20 bytes or five floats, so four vertices take the 20 floats of the
    // quad. The lock belongs to the same scene as the draws, since dynamic data does not outlast
    // the next frame's discard.
    auto* data = static_cast<float*>(buffer->LockVertices(4));
    ASSERT_NE(data, nullptr);
    const float quad[20] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 0, 1, -1, 0, 0, 0, 1, 1, 0, 0, 0};
    std::memcpy(data, quad, sizeof(quad));
    // The counters are cleared after this, so the test's own lock does not count against the
    // draws.
    buffer->UnlockVertices();
    *calls = {};
    buffer->Draw();
    buffer->Draw();
    EXPECT_EQ(Locks(), 0u);
    EXPECT_EQ(calls->draws, 2u);
    server->EndScene();
    buffer->Release();

    // Buffers sharing one static range draw from it at their offset and
    // never write it.
    VertexBuffer* shared = server->AllocVertices(VertexRequest{POOL_STATIC, 24, 200});
    ASSERT_NE(shared, nullptr);
    RenderableBuffer records[2];
    ASSERT_TRUE(NewRenderBufferEx(0, 2, shared, 100, 3, 3, records, 2));
    // Two records give four holders, and destroying one leaves two, so each record accounts for
    // two of them.
    EXPECT_EQ(shared->m_iHolders, 4);
    for (RenderableBuffer& record : records) {
        record.SetIndexArray(indices);
        record.m_iPrimitiveCount = 1;
        record.Draw();
        EXPECT_EQ(record.m_iLastBaseVertex, shared->m_iFirstVertex + 100);
        EXPECT_NE(record.m_dwFlags & RB_VERTICES_WRITTEN, 0u);
    }
    // The array destroys both elements at the end of the scope, so a new empty record must be
    // built in place of the one destroyed by hand.
    records[0].~RenderableBuffer();
    new (&records[0]) RenderableBuffer();
    EXPECT_EQ(shared->m_iHolders, 2);
}

TEST_F(DrawTest, StaticBuffersUploadOnce)
{
    RenderableBuffer* buffer = Triangle(0x3, 3);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(buffer->m_pVertexRange->GetVertexPool()->IsStatic());
    ASSERT_TRUE(buffer->m_pIndexRange->GetIndexPool()->IsStatic());
    buffer->Upload();
    EXPECT_EQ(buffer->m_dwFlags & (RB_VERTICES_WRITTEN | RB_INDICES_WRITTEN),
              RB_VERTICES_WRITTEN | RB_INDICES_WRITTEN);
    // Changing the client arrays afterwards changes nothing drawn.
    colours[0] = colours[1] = colours[2] = 0xFFFF0000;
    server->BeginScene();
    // Clearing to black makes sure that a green pixel can only come from this draw.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    buffer->Draw();
    // Static data is drawn from where its ranges lie in the pools, so the base vertex and start
    // index are the ranges' own.
    EXPECT_EQ(buffer->m_iLastBaseVertex, buffer->m_pVertexRange->m_iFirstVertex);
    EXPECT_EQ(buffer->m_iLastStartIndex, buffer->m_pIndexRange->m_iStart);
    server->EndScene();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(Pixel(pixels, 10, 10), 0xFF00FF00u);
    buffer->Release();

    // A skinned tangent format uploads through the full table.
    RenderableBuffer* skinned = NewRenderBuffer(0x1, 19, COUNT, 0);
    ASSERT_NE(skinned, nullptr);
    const Sources s;
    VertexSources sources;
    s.Fill(&sources);
    for (int slot = 1; slot < SOURCE_SLOTS; ++slot)
        skinned->SetVertexArray(slot, sources.Get(slot));
    // Nothing is drawn with this buffer; the written flag alone shows that the conversion into
    // format 19 went through.
    skinned->Upload();
    EXPECT_NE(skinned->m_dwFlags & RB_VERTICES_WRITTEN, 0u);
    skinned->Release();
}

TEST_F(DrawTest, DrawingAFormatWithoutConversionFromArraysStopsTheProgram)
{
    // A forked child has no graphics context: the child runs the test anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RenderableBuffer* buffer = NewRenderBuffer(0, 16, 4, 0);
    ASSERT_NE(buffer, nullptr);
    // Only client arrays are given, with neither interleaved nor locked vertices, so the draw
    // would need a conversion that format 16 does not have.
    buffer->SetVertexArray(SOURCE_POSITION, positions);
    // The statement runs in the child process, so the parent's buffer is untouched and still has
    // to be released afterwards. The last argument is a pattern searched for in the child's
    // standard error.
    EXPECT_EXIT(
        {
            ResetSecondaryLogSink();  // the message box text goes to standard error
            buffer->Draw();
        },
        testing::ExitedWithCode(255), "0 && \"Not implemented\"");
    buffer->Release();
}

}  // namespace
}  // namespace RenderTest
