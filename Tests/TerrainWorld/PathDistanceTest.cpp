// How far a sound travels between rooms of the three-room level: through
// open and closed doors with the game's pass functions, out of a room to the
// open ground, and the answers that stop at the maximum.
#include "ThreeRooms.h"

#include <cmath>

namespace {

using namespace TerrainTest;

// The distance walked comes off at every portal, closed or not.
bool WalkPass(const Vec3* point, const Vec3* portal, bool /*closed*/, float* remaining)
{
    Vec3 d;
    portal->Subtract(d, *point);
    *remaining -= d.Length();
    return *remaining > 0.0f;
}

// A closed portal stops the sound.
bool OpenOnlyWalkPass(const Vec3* point, const Vec3* portal, bool closed, float* remaining)
{
    return !closed && WalkPass(point, portal, closed, remaining);
}

class PathDistanceTest : public ThreeRooms {
protected:
    void SetUp() override
    {
        ThreeRooms::SetUp();
        Build();
        query = world.GetWorldQuery();
    }
    WorldQuery* query = nullptr;
};

TEST_F(PathDistanceTest, TravelDistancesAgainstTheWorkedNumbers)
{
    // The door A-B is at (100, 40, 50), the exit of B at (150, 40, 100).
    const Vec3 inA{20, 40, 50}, nearA{80, 40, 50}, inB{180, 40, 50}, belowExit{150, 40, 50};
    const Vec3 door{100, 40, 50}, exit{150, 40, 100};
    const Vec3 outside{150, 40, 160}, farOutside{150, 40, 300}, inC{250, 40, 50};
    struct Case {
        const char* name;
        Vec3 from, to;
        float max;
        PortalPassFunc pass;
        bool doorOpen;
        VisArea* fromArea;
        VisArea* toArea;
        float expected;
    };
    VisArea* const lookUp = nullptr;
    const float throughDoor = Distance(inA, door) + Distance(door, inB);
    const float outOfA = Distance(inA, door) + Distance(door, exit) + Distance(exit, outside);
    const Case cases[] = {
        {"one room, whatever the walls", inA, nearA, 1000, WalkPass, true, lookUp, lookUp, 60},
        {"both outdoors", outside, farOutside, 1000, WalkPass, true, lookUp, lookUp, 140},
        {"straight distance above the maximum", inA, inB, 100, WalkPass, true, lookUp, lookUp, 100},
        {"through the open door", inA, inB, 1000, WalkPass, true, lookUp, lookUp, throughDoor},
        {"the same, the other way", inB, inA, 1000, WalkPass, true, lookUp, lookUp, throughDoor},
        // After the closed door half of 1000 - 80 is left: 80 + (1000 - 460).
        {"through the closed door, halved", inA, inB, 1000, HalvingPass, false, lookUp, lookUp, 620},
        {"the halved budget runs out", inA, inB, 200, HalvingPass, false, lookUp, lookUp, 200},
        {"a closed door that stops the sound", inA, inB, 1000, OpenOnlyWalkPass, false, lookUp, lookUp, 1000},
        {"room to the open ground", belowExit, outside, 1000, WalkPass, true, lookUp, lookUp, 110},
        {"open ground to the room", outside, belowExit, 1000, WalkPass, true, lookUp, lookUp, 110},
        {"two rooms and the exit", inA, outside, 1000, WalkPass, true, lookUp, lookUp, outOfA},
        {"the exit out of reach", inA, outside, 200, WalkPass, true, lookUp, lookUp, 200},
        {"a room without object lists is never reached", inB, inC, 1000, WalkPass, true, lookUp, lookUp, 1000},
        {"given rooms are not looked up", inA, inB, 1000, WalkPass, true, Room(A), Room(B), throughDoor},
        {"an end declared outdoors leaves through the exit", inA, inB, 1000, WalkPass, true, NoVisArea(), lookUp,
         Distance(inB, exit) + Distance(exit, inA)},
        {"both declared outdoors", inA, inB, 1000, WalkPass, true, NoVisArea(), NoVisArea(), 160},
    };
    for (const Case& c : cases) {
        world.SetPortalOpen(Door(PORTAL_AB), c.doorOpen);
        EXPECT_NEAR(query->PathDistance(&c.from, &c.to, c.max, c.pass, c.fromArea, c.toArea), c.expected, 1e-3f)
            << c.name;
    }
}

TEST_F(PathDistanceTest, ANearerWayFoundLaterDoesNotCount)
{
    // A second door between A and B, nearer to both points but listed after
    // the first: the room is queued through the first door that reached it.
    TerrainWorld other;
    WorldBuilder b;
    b.AddRoom(Box(0, 0, 0, 100, 100, 100));
    b.AddRoom(Box(100, 0, 0, 200, 100, 100));
    b.AddPortal(0, 1, Box(99, 0, 0, 101, 80, 20));
    b.AddPortal(0, 1, Box(99, 0, 40, 101, 80, 60));
    b.Build(other);
    const Vec3 from{80, 40, 50}, to{120, 40, 50}, first{100, 40, 10};
    EXPECT_NEAR(other.GetWorldQuery()->PathDistance(&from, &to, 1000, WalkPass, nullptr, nullptr),
                Distance(from, first) + Distance(first, to), 1e-3f);
}

}  // namespace
