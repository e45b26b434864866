// The AI's direction markers and the conference manager's debug view, drawn
// on a real device: the markers' lines and arrowheads land where their
// points and directions put them, and the world transform is left at
// identity.
#include "AI/framework/AIDebugDraw.h"
#include "AI/framework/ConferenceManager.h"
#include "Core/DebugOverlay.h"
#include "RenderSystem/VertexPool.h"
#include "RenderSystem/RenderTestSupport.h"
#include "StubBrain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Vask;

namespace {

constexpr uint32_t BLACK = 0xFF000000u;
constexpr uint32_t WHITE = 0xFFFFFFFFu;
constexpr uint32_t CYAN = 0xFF00FFFFu;
constexpr uint32_t RED = 0xFFFF0000u;
constexpr uint32_t GREEN = 0xFF00FF00u;
constexpr uint32_t BLUE = 0xFF0000FFu;

class AIDebugDrawTest : public RenderTest::FlatDrawingTest {
protected:
    // World units to clip space: scale s on x and y, depth in the middle.
    void SetScale(float s)
    {
        D3DMATRIX projection{};
        projection.m[0][0] = s;
        projection.m[1][1] = s;
        projection.m[2][2] = s;
        projection.m[3][2] = 0.5f;
        projection.m[3][3] = 1.0f;
        server->SetTransform(D3DTS_PROJECTION, &projection);
    }

    // The vertices one drawing puts into the immediate ring.
    int32_t VerticesOf(const std::function<void()>& draw)
    {
        const int32_t before = server->GetDynamicVertexPool()->GetRingPosition();
        draw();
        return (server->GetDynamicVertexPool()->GetRingPosition() - before) /
               static_cast<int32_t>(sizeof(ImmediateVertex));
    }

    bool WorldIsIdentity()
    {
        D3DMATRIX world{};
        dev->GetTransform(D3DTS_WORLD, &world);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (world.m[r][c] != (r == c ? 1.0f : 0.0f))
                    return false;
        return true;
    }

    std::vector<uint32_t> Draw(const std::function<void()>& draw)
    {
        server->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        draw();
        server->EndScene();
        return ReadBackBuffer();
    }
};

// At scale 0.1 one world unit is 3.2 pixels and the origin is the centre
// (32, 32), y up. Each marker starts 9 units before the origin and ends 1
// beyond it; its arrowhead reaches 1 further, 1 to each side.
TEST_F(AIDebugDrawTest, TheDirectionMarkerIsALineWithAnArrowheadAlongTheDirection)
{
    struct Case {
        const char* name;
        Vec3 from, direction;
        int lineX, lineY;               // a pixel of the line
        int headX[2], headY[2];         // a pixel of each side of the arrowhead
        int beyondX, beyondY;           // a pixel past the tip, left dark
    };
    const Case cases[] = {
        {"right", {-9, 0, 0}, {1, 0, 0}, 10, 32, {37, 37}, {30, 34}, 44, 32},
        {"up", {0, -9, 0}, {0, 1, 0}, 32, 54, {30, 34}, {27, 27}, 32, 20},
        {"left", {9, 0, 0}, {-1, 0, 0}, 54, 32, {27, 27}, {30, 34}, 20, 32},
    };
    SetScale(0.1f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> pixels = Draw([&] { DrawAIDebugDirection(c.from, c.direction, WHITE); });
        ASSERT_FALSE(pixels.empty());
        EXPECT_TRUE(NearPixel(pixels, c.lineX, c.lineY, WHITE));
        EXPECT_TRUE(NearPixel(pixels, c.headX[0], c.headY[0], CYAN));
        EXPECT_TRUE(NearPixel(pixels, c.headX[1], c.headY[1], CYAN));
        EXPECT_EQ(Pixel(pixels, c.beyondX, c.beyondY), BLACK);
        EXPECT_TRUE(WorldIsIdentity());
    }
}

// The line's two vertices and the arrowhead's eight; a zero direction has
// no arrowhead.
TEST_F(AIDebugDrawTest, AMarkerIsTenVerticesAndAZeroDirectionOnlyItsLine)
{
    SetScale(0.1f);
    EXPECT_EQ(VerticesOf([] { DrawAIDebugDirection(Vec3{1, 2, 3}, Vec3{0, 0, 1}, WHITE); }), 2 + 8);
    EXPECT_TRUE(WorldIsIdentity());
    EXPECT_EQ(VerticesOf([] { DrawAIDebugDirection(Vec3{1, 2, 3}, Vec3{0, 0, 0}, WHITE); }), 2);
    EXPECT_TRUE(WorldIsIdentity());
}

// A slot with one member who has arrived: at scale 0.05 a unit is 1.6
// pixels. Centre at the origin, the member's place 10 to the right, the NPC
// 12 below it, the member facing up.
TEST_F(AIDebugDrawTest, TheConferenceViewMarksTheSlotItsMembersAndTheirWays)
{
    ConferenceManager conferences(nullptr);
    AITest::StubBrain brain("talker", Vec3{10.0f, -12.0f, 0.0f});
    ConferenceSlot* slot = conferences.GetSlot(0);
    slot->inUse = 1;
    slot->active = 1;
    slot->radius = 5.0f;
    slot->references = 2;
    ConferenceMember member;
    member.brain = &brain;
    member.place = Vec3{10.0f, 0.0f, 0.0f};
    member.direction = Vec3{0.0f, 1.0f, 0.0f};
    member.present = 1;
    slot->members.Add(member);
    // A second slot, potential and not in use, is not shown.
    conferences.GetSlot(1)->potential = 1;

    SetScale(0.05f);
    DebugOverlay overlay;
    int32_t vertices = 0;
    const std::vector<uint32_t> pixels =
        Draw([&] { vertices = VerticesOf([&] { conferences.DebugDump(overlay); }); });
    ASSERT_FALSE(pixels.empty());
    // Two spheres, two lines and one direction marker.
    EXPECT_EQ(vertices, 480 + 480 + 2 + 2 + 2 + 8);
    ASSERT_EQ(overlay.GetLines().size(), 1u);
    EXPECT_EQ(overlay.GetLines()[0].group, "Conferention info:");
    EXPECT_EQ(overlay.GetLines()[0].text, "active  refs: 2 members: 1, radius: 5.000000");
    EXPECT_EQ(overlay.GetLines()[0].colour, BLACK);
    EXPECT_TRUE(NearPixel(pixels, 32, 26, RED));     // the active centre's sphere, 4 up
    EXPECT_TRUE(NearPixel(pixels, 48, 26, GREEN));   // the present member's sphere
    EXPECT_TRUE(NearPixel(pixels, 40, 32, BLUE));    // place to centre
    EXPECT_TRUE(NearPixel(pixels, 48, 44, BLUE));    // raised place to the NPC
    EXPECT_TRUE(NearPixel(pixels, 48, 19, GREEN));   // the member's facing, from 3 up
    EXPECT_TRUE(NearPixel(pixels, 47, 10, CYAN));    // its arrowhead
    EXPECT_TRUE(WorldIsIdentity());

    // Not arrived: the member's sphere turns red; a merely potential slot
    // is green.
    slot->members[0].present = 0;
    slot->active = 0;
    slot->potential = 1;
    overlay.Clear();
    const std::vector<uint32_t> later = Draw([&] { conferences.DebugDump(overlay); });
    EXPECT_TRUE(NearPixel(later, 32, 26, GREEN));
    EXPECT_TRUE(NearPixel(later, 48, 26, RED));
    ASSERT_EQ(overlay.GetLines().size(), 1u);
    EXPECT_EQ(overlay.GetLines()[0].text, " potential refs: 2 members: 1, radius: 5.000000");
}

}  // namespace
