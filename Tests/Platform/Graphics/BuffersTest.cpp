// Vertex and index buffers, their locks, every primitive type and the
// indexed draw arguments.
#include "GraphicsTest.h"

namespace GfxTest {
namespace {

// Checks Direct3D 9 vertex and index buffers by drawing small coloured shapes, reading the render
// target back and comparing single pixels, and by comparing the return codes of good and bad
// calls. The drawing tests fill vertices through locks or in local arrays, draw them through the
// shared dev, then pass the result of ReadTarget to PixelAt. Shapes sit in separate screen areas,
// so the colour found at a pixel tells which vertices a draw really read. SetUp leaves the
// declaration, colour stage and cleared target that the tests rely on, and TearDown unbinds stream
// 0 and the indices before the base class finishes.
class BuffersTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // Stage 0 passes the vertex colour straight through, so a covered pixel can be compared
        // for exact equality with the colour given to Quad.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        // With culling off, the winding of the hand-written triangles cannot make one vanish.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetVertexDeclaration(ScreenDeclaration());
        // Pixels no draw has touched stay BLACK, which some tests use as proof that nothing landed
        // there. Depth starts at 1.0, behind the 0.5 of the vertices.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BLACK, 1.0f, 0);
    }
    void TearDown() override
    {
        // A test's own Ref objects are gone by now, so unbinding gives up the device's remaining
        // hold on its buffers.
        dev->SetStreamSource(0, nullptr, 0, 0);
        dev->SetIndices(nullptr);
        GraphicsTest::TearDown();
    }
};

// Writes four vertices in strip order: top left, top right, bottom left, bottom right. A strip of
// 2 primitives covers the rectangle, and so does a list with indices 0, 1, 2, 2, 1, 3. The caller
// must provide room for four vertices at out.
void Quad(ScreenVertex* out, float x0, float y0, float x1, float y1, D3DCOLOR color)
{
    out[0] = {x0, y0, 0.5f, 1, color, 0, 0};
    out[1] = {x1, y0, 0.5f, 1, color, 0, 0};
    out[2] = {x0, y1, 0.5f, 1, color, 0, 0};
    out[3] = {x1, y1, 0.5f, 1, color, 0, 0};
}

TEST_F(BuffersTest, StaticBufferLocksItsCopyAndUploadsTheLockedRange)
{
    Ref<IDirect3DVertexBuffer9> buffer;
    ASSERT_EQ(dev->CreateVertexBuffer(8 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer,
                                      nullptr),
              D3D_OK);
    void* data = nullptr;
    // Offset 0 with size 0 locks the whole buffer, here both quads.
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    Quad(static_cast<ScreenVertex*>(data), 0, 0, 4, 4, RED);
    Quad(static_cast<ScreenVertex*>(data) + 4, 4, 0, 8, 4, GREEN);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    // The one lock has already been undone, so a second unlock has nothing to match and must fail.
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
    // Change the colour of the second quad's vertices only.
    ASSERT_EQ(buffer->Lock(4 * sizeof(ScreenVertex), 4 * sizeof(ScreenVertex), &data, 0), D3D_OK);
    // The pointer starts at the locked offset, not at the buffer's start, so index i here is
    // vertex 4 + i.
    for (int i = 0; i < 4; ++i)
        static_cast<ScreenVertex*>(data)[i].color = BLUE;
    buffer->Unlock();
    ASSERT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    // Vertex 5 is the second one of the quad just recoloured, so a whole-buffer lock must see the
    // earlier partial write.
    EXPECT_EQ(static_cast<ScreenVertex*>(data)[5].color, BLUE);
    buffer->Unlock();
    // The offset equals the buffer's size, so even one byte lies past the end.
    EXPECT_EQ(buffer->Lock(8 * sizeof(ScreenVertex), 1, &data, 0), D3DERR_INVALIDCALL);
    D3DVERTEXBUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 8 * sizeof(ScreenVertex));
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);

    dev->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // Start vertex 4 makes the strip use vertices 4 to 7, the second quad.
    ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
    const std::vector<uint32_t> p = ReadTarget();
    // RED shows that the partial lock left the first quad alone; BLUE rather than GREEN shows that
    // the changed range reached the draw.
    EXPECT_EQ(PixelAt(p, 1, 1), RED);
    EXPECT_EQ(PixelAt(p, 5, 1), BLUE);
}

TEST_F(BuffersTest, DynamicBufferDiscardsAndAppendsWithoutOverwriting)
{
    Ref<IDirect3DVertexBuffer9> buffer;
    ASSERT_EQ(dev->CreateVertexBuffer(8 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                      D3DPOOL_DEFAULT, &buffer, nullptr),
              D3D_OK);
    dev->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 4 * sizeof(ScreenVertex), &data, D3DLOCK_DISCARD), D3D_OK);
    Quad(static_cast<ScreenVertex*>(data), 0, 0, 4, 4, RED);
    buffer->Unlock();
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    // Appending behind data the GPU may still read.
    ASSERT_EQ(buffer->Lock(4 * sizeof(ScreenVertex), 4 * sizeof(ScreenVertex), &data, D3DLOCK_NOOVERWRITE), D3D_OK);
    Quad(static_cast<ScreenVertex*>(data), 4, 0, 8, 4, GREEN);
    buffer->Unlock();
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    // A discard starts over; what was drawn stays drawn.
    ASSERT_EQ(buffer->Lock(0, 4 * sizeof(ScreenVertex), &data, D3DLOCK_DISCARD), D3D_OK);
    // This reuses the bytes the first draw took its vertices from, but with a quad at x 8 to 12.
    Quad(static_cast<ScreenVertex*>(data), 8, 0, 12, 4, BLUE);
    buffer->Unlock();
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    const std::vector<uint32_t> p = ReadTarget();
    // Had the last write leaked into the first draw, that quad would have moved to x 8 and this
    // pixel would be BLACK.
    EXPECT_EQ(PixelAt(p, 1, 1), RED);
    EXPECT_EQ(PixelAt(p, 5, 1), GREEN);
    EXPECT_EQ(PixelAt(p, 9, 1), BLUE);
}

TEST_F(BuffersTest, IndexedDrawsUseBaseVertexStartIndexAndBothIndexSizes)
{
    Ref<IDirect3DVertexBuffer9> vertices;
    ASSERT_EQ(dev->CreateVertexBuffer(12 * sizeof(ScreenVertex), 0, 0, D3DPOOL_MANAGED, &vertices, nullptr), D3D_OK);
    void* data = nullptr;
    vertices->Lock(0, 0, &data, 0);
    Quad(static_cast<ScreenVertex*>(data), 0, 0, 4, 4, RED);
    Quad(static_cast<ScreenVertex*>(data) + 4, 4, 0, 8, 4, GREEN);
    Quad(static_cast<ScreenVertex*>(data) + 8, 8, 0, 12, 4, BLUE);
    vertices->Unlock();
    dev->SetStreamSource(0, vertices, 0, sizeof(ScreenVertex));

    Ref<IDirect3DIndexBuffer9> shortIndices, longIndices;
    // Room for twelve 16-bit indices, of which only the last six are written.
    ASSERT_EQ(dev->CreateIndexBuffer(12 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &shortIndices,
                                     nullptr),
              D3D_OK);
    shortIndices->Lock(0, 0, &data, 0);
    const WORD quadIndices[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(static_cast<WORD*>(data) + 6, quadIndices, sizeof(quadIndices));  // at index 6
    shortIndices->Unlock();
    ASSERT_EQ(dev->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &longIndices, nullptr), D3D_OK);
    longIndices->Lock(0, 0, &data, 0);
    // The values 100000 to 100003 do not fit in 16 bits, so the draw works only if the indices are
    // read at full width.
    for (int i = 0; i < 6; ++i)
        static_cast<DWORD*>(data)[i] = 100000u + quadIndices[i];
    longIndices->Unlock();

    dev->SetIndices(shortIndices);
    // Base vertex 4 picks the green quad, start index 6 the indices written there.
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 6, 2), D3D_OK);
    dev->SetIndices(longIndices);
    // The base vertex may be negative as long as the sum is in range: 8 - 100000 + 100000 = 8, so
    // vertices 8 to 11, the blue quad, are read.
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 8 - 100000, 100000, 4, 0, 2), D3D_OK);
    // No vertices to draw from: nothing is drawn.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 0, 0, 2), D3D_OK);
    // Reading past the end of the index buffer or of the vertex buffer is refused.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 1, 2), D3DERR_INVALIDCALL);
    dev->SetIndices(shortIndices);
    // Six indices from index 6 just fit in the twelve, so the vertex range causes both refusals:
    // base 10 with four vertices would reach vertex 13 of a buffer ending at 11, and base -1
    // starts before vertex 0.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 10, 0, 4, 6, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 6, 2), D3DERR_INVALIDCALL);
    // Two strip triangles need four vertices: from 10 they overrun the twelve, from 8 they end
    // exactly at vertex 11.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 10, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 8, 2), D3D_OK);
    const std::vector<uint32_t> p = ReadTarget();
    // The red quad is in the buffer but must never show; it would if the base vertex of 4 were
    // ignored.
    EXPECT_EQ(PixelAt(p, 1, 1), BLACK);
    EXPECT_EQ(PixelAt(p, 5, 1), GREEN);
    EXPECT_EQ(PixelAt(p, 9, 1), BLUE);
}

TEST_F(BuffersTest, EveryPrimitiveTypeDraws)
{
    // This state takes the bits of a float in a DWORD. The points at x 2 and 4 must stay small
    // enough to leave the pixel between them BLACK.
    dev->SetRenderState(D3DRS_POINTSIZE, 0x3F800000u);
    const ScreenVertex points[2] = {{2, 2, 0.5f, 1, RED, 0, 0}, {4, 2, 0.5f, 1, RED, 0, 0}};
    const ScreenVertex lines[4] = {{0, 6, 0.5f, 1, GREEN, 0, 0}, {8, 6, 0.5f, 1, GREEN, 0, 0},
                                   {0, 8, 0.5f, 1, GREEN, 0, 0}, {8, 8, 0.5f, 1, GREEN, 0, 0}};
    // Three vertices give two joined lines: along y = 10, then down x = 8.
    const ScreenVertex strip[3] = {{0, 10, 0.5f, 1, BLUE, 0, 0}, {8, 10, 0.5f, 1, BLUE, 0, 0},
                                   {8, 14, 0.5f, 1, BLUE, 0, 0}};
    ScreenVertex triangles[4];
    Quad(triangles, 12, 0, 16, 4, RED);
    // A fan joins each triangle to vertex 0, so the corners go round the rectangle instead of in
    // Quad's strip order.
    const ScreenVertex fan[4] = {{20, 0, 0.5f, 1, GREEN, 0, 0}, {24, 0, 0.5f, 1, GREEN, 0, 0},
                                 {24, 4, 0.5f, 1, GREEN, 0, 0}, {20, 4, 0.5f, 1, GREEN, 0, 0}};
    const ScreenVertex list[6] = {triangles[0], triangles[1], triangles[2], triangles[2], triangles[1], triangles[3]};
    const UINT stride = sizeof(ScreenVertex);
    // The second argument counts primitives, not vertices: 2 means two vertices for points, four
    // for separate lines, three for a line strip, six for a triangle list and four for a fan.
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 2, points, stride), D3D_OK);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_LINELIST, 2, lines, stride), D3D_OK);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, strip, stride), D3D_OK);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, stride), D3D_OK);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, fan, stride), D3D_OK);
    const WORD stripIndices[4] = {0, 1, 2, 3};
    ScreenVertex stripQuad[4];
    Quad(stripQuad, 0, 20, 4, 24, BLUE);
    EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, 4, 2, stripIndices, D3DFMT_INDEX16, stripQuad,
                                          stride),
              D3D_OK);
    // The valid primitive types end at D3DPT_TRIANGLEFAN, which is 6, so 7 is the first value past
    // them.
    EXPECT_EQ(dev->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(7), 1, points, stride), D3DERR_INVALIDCALL);
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 2, 2), RED);
    EXPECT_EQ(PixelAt(p, 4, 2), RED);
    EXPECT_EQ(PixelAt(p, 3, 2), BLACK);
    EXPECT_EQ(PixelAt(p, 4, 6), GREEN);
    EXPECT_EQ(PixelAt(p, 4, 8), GREEN);
    EXPECT_EQ(PixelAt(p, 4, 10), BLUE);
    // Only the strip's second line passes here, so this proves that it continued from the first.
    EXPECT_EQ(PixelAt(p, 8, 12), BLUE);
    EXPECT_EQ(PixelAt(p, 13, 1), RED);
    EXPECT_EQ(PixelAt(p, 22, 2), GREEN);
    EXPECT_EQ(PixelAt(p, 2, 22), BLUE);
}

TEST_F(BuffersTest, UserPointerDrawsLeaveStreamZeroAndIndicesUnset)
{
    Ref<IDirect3DVertexBuffer9> buffer;
    Ref<IDirect3DIndexBuffer9> indices;
    // Neither buffer is filled or drawn from; they are bound only so that the draw below has
    // something to unset.
    ASSERT_EQ(dev->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    dev->SetStreamSource(0, buffer, 0, sizeof(ScreenVertex));
    dev->SetIndices(indices);
    ScreenVertex quad[4];
    Quad(quad, 0, 0, 2, 2, RED);
    const WORD order[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, order, D3DFMT_INDEX16, quad,
                                          sizeof(ScreenVertex)),
              D3D_OK);
    Ref<IDirect3DVertexBuffer9> stream;
    // Starting from 1 means the zero stride checked below must have been written by
    // GetStreamSource.
    UINT offset = 1, stride = 1;
    dev->GetStreamSource(0, &stream, &offset, &stride);
    EXPECT_EQ(stream.get(), nullptr);
    EXPECT_EQ(stride, 0u);
    Ref<IDirect3DIndexBuffer9> bound;
    dev->GetIndices(&bound);
    EXPECT_EQ(bound.get(), nullptr);
    EXPECT_EQ(PixelAt(ReadTarget(), 1, 1), RED);
}

TEST_F(BuffersTest, DeclarationsValidateAndReportTheirElements)
{
    // Offset 2 is not a multiple of four, which vertex elements require.
    const D3DVERTEXELEMENT9 misaligned[] = {
        {0, 2, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // Offsets 0 and 12 are aligned and do not overlap, so what remains to refuse is the same usage
    // and usage index given twice.
    const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                       D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> declaration;
    EXPECT_EQ(dev->CreateVertexDeclaration(misaligned, &declaration), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CreateVertexDeclaration(twice, &declaration), D3DERR_INVALIDCALL);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
    UINT count = 0;
    // With a null array the call only reports the count; the second call then fills the array.
    ASSERT_EQ(ScreenDeclaration()->GetDeclaration(nullptr, &count), D3D_OK);
    EXPECT_EQ(count, 4u);  // with the end marker
    ASSERT_EQ(ScreenDeclaration()->GetDeclaration(elements, &count), D3D_OK);
    EXPECT_EQ(elements[1].Type, D3DDECLTYPE_D3DCOLOR);
    // D3DDECL_END carries stream 0xFF, so the marker is the last of the four entries.
    EXPECT_EQ(elements[3].Stream, 0xFF);
    // A draw whose declaration reads a stream with no buffer is skipped, not crashed.
    dev->SetStreamSource(0, nullptr, 0, 0);
    // The declaration bound in SetUp is still set, so the empty stream 0 is what makes this draw
    // fail.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace GfxTest
