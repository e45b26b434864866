// Projector lights: made, found, changed and deleted through the world, and
// re-placed into the rooms their frustum reaches; their texture, their
// video and the texture matrix that maps the frustum onto the image.
#include "ThreeRooms.h"

#include "RenderSystem/RenderTestSupport.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VideoPlayer.h"
#include "TerrainWorld/LevelLights.h"
#include "VideoWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TerrainTest;

// The tolerance applies to each component, not to the distance. A NaN component makes the
// comparison false, so it can't pass as near.
bool Near(const Vec3& a, const Vec3& b, float tolerance = 1e-3f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// A camera at position looking at target.
void Aim(Camera& camera, const Vec3& position, const Vec3& target, float nearDistance, float farDistance, float fov,
         float aspect)
{
    // The target only gives the direction here; the far distance is independent of it. The corner
    // test, for example, aims at a point about 141 units away with its far plane at 300.
    camera.m_iAxisMode = 0;
    camera.m_vPosition = position;
    camera.SetTarget(target);
    camera.m_fNear = nearDistance;
    camera.m_fFar = farDistance;
    camera.m_fFov = fov;
    camera.m_fAspect = aspect;
}

// Where the texture matrix puts a world point: u, v and depth.
Vec3 ToImage(const Matrix& m, const Vec3& p)
{
    // TransformPoint leaves out the perspective division, so it is done here. Points need a w
    // other than 0, which holds for the frustum corners and the wall in front of the projector.
    const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    return m.TransformPoint(p) * (1.0f / w);
}

class WorldProjectors : public ThreeRooms {
protected:
    void SetUp() override
    {
        // The rooms must stand before a test makes a projector, because a projector is placed into
        // rooms when its parameters are set.
        ThreeRooms::SetUp();
        Build();
    }

    // A projector in room A looking along +x: 80 units, a 60-degree cone.
    ProjectorLight* Make(const char* name = "Slide")
    {
        ProjectorLight* projector = world.CreateProjector(name);
        // The near distance is written straight into the camera, and before SetProjectorParams, so
        // that the bounds built by that call already use it.
        projector->m_Camera.m_fNear = 1.0f;
        ProjectorParams params;
        // Flags select which fields SetProjectorParams reads; anything unflagged is ignored. With
        // position, direction and range together the target lands at (130, 50, 50), which the
        // tests below rely on.
        params.m_dwFlags = PROJECTOR_PARAM_POSITION | PROJECTOR_PARAM_DIRECTION | PROJECTOR_PARAM_RANGE |
                           PROJECTOR_PARAM_ANGLE | PROJECTOR_PARAM_AXIS_MODE;
        params.m_vPosition = Vec3{50, 50, 50};
        params.m_vDirection = Vec3{1, 0, 0};
        params.m_fRange = 80.0f;
        params.m_fAngle = 60.0f;
        params.m_iAxisMode = 0;
        world.SetProjectorParams(projector, &params);
        return projector;
    }
    // The rooms keep the order given. Tests compare whole vectors, so {A, B} and {B, A} are
    // different expectations.
    std::vector<VisArea*> Rooms(std::initializer_list<int32_t> indices)
    {
        std::vector<VisArea*> rooms;
        for (int32_t i : indices)
            rooms.push_back(Room(i));
        return rooms;
    }
};

TEST_F(WorldProjectors, MadeFoundByNameWithoutCaseAndDeleted)
{
    // Names are cut to 23 characters and the terminator, so the second projector is found by its
    // shortened name. Both projectors sit at the same place and so share room A, which the
    // deletion check below uses.
    ProjectorLight* slide = Make("Slide");
    ProjectorLight* film = Make("AProjectorWhoseNameIsLongerThanItsField");
    EXPECT_EQ(world.m_nProjectors, 2);
    EXPECT_TRUE(slide->m_dwFlags & ProjectorLight::WORLD_OWNED);
    EXPECT_EQ(world.FindProjector("sLIDE"), slide);
    EXPECT_EQ(world.FindProjector("AProjectorWhoseNameIsLo"), film);
    // A failed search returns this special handle value, not null. Callers must compare against it
    // and must not dereference it.
    const ProjectorLight* none = WorldHandle<ProjectorLight>(WORLD_HANDLE_NONE);
    EXPECT_EQ(world.FindProjector("Slides"), none);
    EXPECT_EQ(world.FindProjector(nullptr), none);

    // Null and the none handle are ignored; a deleted projector leaves its
    // rooms and the list.
    world.DeleteProjector(nullptr);
    world.DeleteProjector(WorldHandle<ProjectorLight>(WORLD_HANDLE_NONE));
    EXPECT_EQ(world.m_nProjectors, 2);
    EXPECT_EQ(ProjectorRooms(world, slide), Rooms({A, B}));
    world.DeleteProjector(slide);
    EXPECT_EQ(world.m_nProjectors, 1);
    EXPECT_EQ(world.FindProjector("Slide"), none);
    // With slide gone, film has to be the sole entry of room A's list. A link left behind would
    // point at a deleted projector.
    EXPECT_TRUE(Room(A)->m_lProjectors.Head() && Room(A)->m_lProjectors.Head()->m_pObject == film);
    EXPECT_EQ(Room(A)->m_lProjectors.Head()->m_pNext, nullptr);

    // A projector the world does not own is only unlinked; Clear deletes the
    // world's own (the leak check of the sanitizer build sees the rest).
    ProjectorLight level;
    level.SetName("Level");
    world.AddLevelProjector(&level);
    EXPECT_EQ(world.FindProjector("level"), &level);
    world.DeleteProjector(&level);
    EXPECT_EQ(world.FindProjector("level"), none);
    // The object outlives its listing, so unlinking must reset its room and its tree entry too.
    // Stale values there would make a later removal or placement act on links that no longer
    // exist.
    EXPECT_TRUE(level.GetArea() == nullptr && level.m_Entry.m_pTree == nullptr);
    world.DeleteProjector(&level);  // no longer listed: nothing happens
    // Film is the one still counted; the second deletion of level must not lower the count again.
    EXPECT_EQ(world.m_nProjectors, 1);
    world.Clear();
    EXPECT_EQ(world.m_nProjectors, 0);
    EXPECT_TRUE(world.m_lProjectors.IsEmpty());
}

TEST_F(WorldProjectors, EachFieldRebuildsOnlyWhenItChanges)
{
    // The count starts at 0, since this pointer takes no counted reference. Any reference seen
    // later therefore comes from a projector.
    Texture2D* texture = new Texture2D;
    // A case names one flag, writes the matching field, and checks the outcome against both the
    // light itself and the parameters read back from it.
    struct Case {
        const char* name;
        uint32_t field;
        std::function<void(ProjectorParams&)> set;
        std::function<bool(const ProjectorLight&, const ProjectorParams&)> holds;
    };
    const Case cases[] = {
        {"position, aiming at the target", PROJECTOR_PARAM_POSITION,
         [](ProjectorParams& p) { p.m_vPosition = Vec3{60, 40, 50}; },
         [](const ProjectorLight& l, const ProjectorParams& g) {
             // The target (130, 50, 50) stays: direction and range follow it.
             const Vec3 d = Vec3{70, 10, 0} * (1.0f / std::sqrt(4900.0f + 100.0f));
             // From (60, 40, 50) to the unmoved target is (70, 10, 0), whose length is the root of
             // 5000. The range thus shrinks from 80 to about 70.71.
             return Near(g.m_vPosition, Vec3{60, 40, 50}) && Near(g.m_vDirection, d, 1e-5f) &&
                    std::fabs(g.m_fRange - std::sqrt(5000.0f)) < 1e-3f && Near(l.m_vPosition, Vec3{60, 40, 50});
         }},
        {"direction, normalised", PROJECTOR_PARAM_DIRECTION, [](ProjectorParams& p) { p.m_vDirection = Vec3{0, 0, 2}; },
         [](const ProjectorLight& l, const ProjectorParams& g) {
             // The direction's length of 2 must not stretch the range: the target lies 80 units
             // along z, at 50 + 80 = 130.
             return Near(g.m_vDirection, Vec3{0, 0, 1}) && Near(l.m_Camera.m_vTarget, Vec3{50, 50, 130});
         }},
        {"first value", PROJECTOR_PARAM_VALUE_A, [](ProjectorParams& p) { p.m_afValues[0] = 0.25f; },
         [](const ProjectorLight&, const ProjectorParams& g) { return g.m_afValues[0] == 0.25f; }},
        {"second value", PROJECTOR_PARAM_VALUE_B, [](ProjectorParams& p) { p.m_afValues[1] = 3.0f; },
         [](const ProjectorLight&, const ProjectorParams& g) { return g.m_afValues[1] == 3.0f; }},
        {"cone angle in degrees", PROJECTOR_PARAM_ANGLE, [](ProjectorParams& p) { p.m_fAngle = 45.0f; },
         [](const ProjectorLight& l, const ProjectorParams& g) {
             // Parameters carry the whole cone in degrees and the camera holds radians, 45
             // becoming about 0.785. The stored value must match exactly, while the way back to
             // degrees may lose a little to rounding.
             return l.m_Camera.m_fFov == 45.0f * 0.017453292f && std::fabs(g.m_fAngle - 45.0f) < 1e-4f;
         }},
        {"axis mode, angles cleared", PROJECTOR_PARAM_AXIS_MODE, [](ProjectorParams& p) { p.m_iAxisMode = 1; },
         [](const ProjectorLight& l, const ProjectorParams& g) {
             return g.m_iAxisMode == 1 && Near(l.m_Camera.m_vAngles, Vec3{0, 0, 0});
         }},
        {"range, moving the target", PROJECTOR_PARAM_RANGE, [](ProjectorParams& p) { p.m_fRange = 120.0f; },
         [](const ProjectorLight& l, const ProjectorParams& g) {
             // The far corners lie at x = 170, so the box shows that the bounds were rebuilt in
             // the same call and not just the target moved.
             return g.m_fRange == 120.0f && Near(l.m_Camera.m_vTarget, Vec3{170, 50, 50}) &&
                    l.m_Box.max.x > 169.0f;
         }},
        {"off", PROJECTOR_PARAM_ON, [](ProjectorParams& p) { p.m_bOn = false; },
         [](const ProjectorLight& l, const ProjectorParams& g) {
             // The flag has the opposite sense to the parameter: switching off sets DISABLED.
             return !g.m_bOn && (l.m_dwFlags & ProjectorLight::DISABLED);
         }},
        {"texture, one reference taken", PROJECTOR_PARAM_TEXTURE,
         [texture](ProjectorParams& p) { p.m_pTexture = texture; },
         [texture](const ProjectorLight&, const ProjectorParams& g) {
             // Reading the parameters back adds no reference. The count stays at the one the
             // projector took, so the pointer returned is borrowed.
             return g.m_pTexture == texture && texture->m_iRefCount == 1;
         }},
        {"colour", PROJECTOR_PARAM_COLOUR,
         [](ProjectorParams& p) {
             const float colour[4] = {0.5f, 0.25f, 1.0f, 0.75f};
             std::copy(colour, colour + 4, p.m_afColour);
         },
         [](const ProjectorLight&, const ProjectorParams& g) {
             return g.m_afColour[0] == 0.5f && g.m_afColour[1] == 0.25f && g.m_afColour[2] == 1.0f &&
                    g.m_afColour[3] == 0.75f;
         }},
        {"fixed direction", PROJECTOR_PARAM_FIXED_DIRECTION, [](ProjectorParams& p) { p.m_bFixedDirection = true; },
         [](const ProjectorLight& l, const ProjectorParams& g) {
             return g.m_bFixedDirection && (l.m_dwFlags & ProjectorLight::FIXED_DIRECTION);
         }},
        {"own room only", PROJECTOR_PARAM_OWN_ROOM_ONLY, [](ProjectorParams& p) { p.m_bOwnRoomOnly = true; },
         [](const ProjectorLight& l, const ProjectorParams& g) {
             return g.m_bOwnRoomOnly && (l.m_dwFlags & ProjectorPlacement::NOT_PORTAL_SPANNING);
         }},
    };
    for (const Case& c : cases) {
        // A fresh projector for each case keeps one change from influencing the next.
        ProjectorLight* projector = Make();
        // What the other fields hold before and after.
        ProjectorParams before;
        world.GetProjectorParams(projector, &before);

        ProjectorParams params;
        // With a single flag set, the remaining fields of params hold defaults that differ from
        // the projector's values. If they leaked through, the placement check below would fail for
        // the flags it covers.
        params.m_dwFlags = c.field;
        c.set(params);
        // SetProjectorParams zeroes the stamp when something has changed. Any nonzero mark written
        // beforehand therefore tells a rebuild from a call that did nothing.
        projector->m_dwStamp = 7;
        world.SetProjectorParams(projector, &params);
        EXPECT_EQ(projector->m_dwStamp, 0u) << c.name << ": a change rebuilds";
        ProjectorParams got;
        world.GetProjectorParams(projector, &got);
        EXPECT_TRUE(c.holds(*projector, got)) << c.name;
        // Position, direction and range depend on each other through the target, so these three
        // cases may move the placement. The others must leave it as it was, the range to the last
        // bit.
        if (c.field != PROJECTOR_PARAM_POSITION && c.field != PROJECTOR_PARAM_DIRECTION &&
            c.field != PROJECTOR_PARAM_RANGE) {
            EXPECT_TRUE(Near(got.m_vPosition, before.m_vPosition) && Near(got.m_vDirection, before.m_vDirection) &&
                        got.m_fRange == before.m_fRange)
                << c.name << ": the placement stays";
        }

        // The same value again changes nothing and rebuilds nothing.
        projector->m_dwStamp = 7;
        // Comparison has to happen in the stored form. The direction is passed as (0, 0, 2) again
        // but stored as (0, 0, 1), and the angle is passed in degrees but stored in radians;
        // comparing the raw input would rebuild on every call.
        world.SetProjectorParams(projector, &params);
        EXPECT_EQ(projector->m_dwStamp, 7u) << c.name << ": the same value again";
        world.DeleteProjector(projector);
    }
    // This also covers the repeated call above: a second reference taken for the same texture
    // would leave the count at 1.
    EXPECT_EQ(texture->m_iRefCount, 0);  // the deleted projectors gave their references back
    texture->Release();

    // Fields not selected, a video command without a video, null
    // projectors and null parameters change nothing.
    ProjectorLight* projector = Make();
    ProjectorParams nothing;
    // The position carries no flag, so it must not arrive; the last check finds the projector
    // still at (50, 50, 50).
    nothing.m_vPosition = Vec3{1, 2, 3};
    nothing.m_dwFlags = PROJECTOR_PARAM_VIDEO;
    nothing.m_iVideoCommand = PROJECTOR_VIDEO_PLAY;
    projector->m_dwStamp = 7;
    world.SetProjectorParams(projector, &nothing);
    world.SetProjectorParams(projector, nullptr);
    world.SetProjectorParams(nullptr, &nothing);
    world.GetProjectorParams(nullptr, &nothing);
    EXPECT_EQ(projector->m_dwStamp, 7u);
    EXPECT_TRUE(Near(projector->m_Camera.m_vPosition, Vec3{50, 50, 50}));
}

TEST_F(WorldProjectors, AFixedDirectionMovesTheTargetWithThePosition)
{
    ProjectorLight* projector = Make();
    ProjectorParams params;
    params.m_dwFlags = PROJECTOR_PARAM_FIXED_DIRECTION;
    params.m_bFixedDirection = true;
    world.SetProjectorParams(projector, &params);
    // Only the flags change between the two calls. The fixed-direction value is still in params
    // but no longer selected, so the projector keeps the setting from the first call.
    params.m_dwFlags = PROJECTOR_PARAM_POSITION;
    params.m_vPosition = Vec3{20, 30, 50};
    world.SetProjectorParams(projector, &params);
    EXPECT_TRUE(Near(projector->m_Camera.m_vDirection, Vec3{1, 0, 0}));
    EXPECT_EQ(projector->m_Camera.m_fFar, 80.0f);
    // The target moves along: 20 + 80 = 100 in x, at the new height of 30. Without the fixed
    // direction the projector would turn to the old target (130, 50, 50) instead, and its range
    // would grow to about 111.8.
    EXPECT_TRUE(Near(projector->m_Camera.m_vTarget, Vec3{100, 30, 50}));
}

TEST_F(WorldProjectors, ReplacedIntoTheRoomsItsFrustumReaches)
{
    ProjectorLight* projector = Make();
    // A single projector goes through the steps in turn, so each starts from the placement the
    // previous one left and their order matters. An empty position or direction is not a value to
    // set, as its flag is absent from the step.
    struct Step {
        const char* name;
        uint32_t fields;
        Vec3 position;
        Vec3 direction;
        bool ownRoomOnly;
        std::vector<int32_t> rooms;
        bool inTree;
    };
    // Rooms and the tree are separate records: indoors a projector is listed in rooms and has no
    // tree entry, while outdoors it has an entry whether or not it reaches a room. The last step
    // needs both at once, an outdoor projector shining in through an exit.
    const Step steps[] = {
        {"in A, through the door into B", 0, {}, {}, false, {A, B}, false},
        {"kept to its own room", PROJECTOR_PARAM_OWN_ROOM_ONLY, {}, {}, true, {A}, false},
        {"free again", PROJECTOR_PARAM_OWN_ROOM_ONLY, {}, {}, false, {A, B}, false},
        {"turned to A's far wall", PROJECTOR_PARAM_DIRECTION, {}, {-1, 0, 0}, false, {A}, false},
        {"in B looking on into C", PROJECTOR_PARAM_POSITION | PROJECTOR_PARAM_DIRECTION, {150, 50, 50}, {1, 0, 0},
         false, {B, C}, false},
        {"in B looking back into A", PROJECTOR_PARAM_DIRECTION, {}, {-1, 0, 0}, false, {B, A}, false},
        {"outdoors, looking away", PROJECTOR_PARAM_POSITION | PROJECTOR_PARAM_DIRECTION, {150, 50, 300}, {0, 0, 1},
         false, {}, true},
        {"outdoors, through B's exit and on", PROJECTOR_PARAM_DIRECTION, {}, {0, 0, -1}, false, {A, B, C}, true},
    };
    for (const Step& s : steps) {
        ProjectorParams params;
        params.m_dwFlags = s.fields;
        params.m_vPosition = s.position;
        params.m_vDirection = s.direction;
        params.m_bOwnRoomOnly = s.ownRoomOnly;
        world.SetProjectorParams(projector, &params);
        std::vector<VisArea*> expected;
        for (int32_t i : s.rooms)
            expected.push_back(Room(i));
        // The comparison includes the order of the rooms, so looking back from B expects B before
        // A.
        EXPECT_EQ(ProjectorRooms(world, projector), expected) << s.name;
        EXPECT_EQ(projector->m_Entry.m_pTree != nullptr, s.inTree) << s.name;
    }
}

// ---------------------------------------------------------------------------
// The projector's own operations, with a device for textures and videos.

class ProjectorOperations : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        // Textures and videos need the device, so the window is opened before any test body runs.
        RenderServerTest::SetUp();
        OpenWindowed();
    }

    std::string WriteVideo(const char* name, const std::string& description)
    {
        Vask::Tools::VideoDescription d;
        std::string error;
        // A gtest ASSERT can't be used in a function that returns a value, so failures are only
        // recorded here. A test that goes on with a missing file is then stopped by its own check
        // on the binding.
        EXPECT_TRUE(Vask::Tools::ParseVideoDescription(description, d, error)) << error;
        const std::string path = scratch->File(name);
        EXPECT_TRUE(Vask::Tools::WriteVideo(d, path, error)) << error;
        return path;
    }

    // Where the white square of the test video stands in the frame the
    // texture holds: 'L' left, 'R' right, '?' neither or both.
    static char SquareIn(Texture* texture)
    {
        // The caller must pass a Texture2D that isn't null, as the cast checks neither.
        IDirect3DTexture9* d3d = static_cast<Texture2D*>(texture)->GetTexture();
        D3DLOCKED_RECT locked;
        if (!d3d || FAILED(d3d->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
            return '?';
        // Row 8 is the middle of the 16 rows, which the square crosses. Pitch counts bytes, so the
        // offset is added before the cast to pixels.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.pBits) + 8 * locked.Pitch);
        const bool left = (row[3] >> 8 & 0xFF) > 128;  // green: white, not the blue fill
        // The square is 8 pixels wide in a picture of 32: column 3 lies under it in the first
        // frame and column 24 in the last.
        const bool right = (row[24] >> 8 & 0xFF) > 128;
        d3d->UnlockRect(0);
        // Equal answers mean that the square is between the two columns or that no picture has
        // arrived, so neither side may be claimed.
        return left == right ? '?' : (left ? 'L' : 'R');
    }

    // Asks for the frame's texture until the square stands where wanted (up
    // to three seconds); returns where it stood last.
    static char WaitForSquare(ProjectorLight& projector, char wanted)
    {
        char seen = '?';
        for (int i = 0; i < 300 && seen != wanted; ++i) {
            Texture* texture = projector.GetTexture();
            // The static texture must be skipped, not just for its content: the slide is 8 x 8,
            // and SquareIn reads row 8 and column 24, beyond its pixels.
            if (texture && texture != projector.GetStaticTexture())
                seen = SquareIn(texture);
            // Frames turn up as time passes, so the loop has to give the player time between two
            // looks. No wait is added once the square is found.
            if (seen != wanted)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    }

    // A white square crossing a black 32 x 16 picture in one second.
    const char* SQUARE_VIDEO = "size 32 16\nfps 10\nduration 1\ncodec raw\nfill 0 0 0\nsquare 8 255 255 255\n";
};

TEST_F(ProjectorOperations, NameTextureAndSwitch)
{
    ProjectorLight projector;
    EXPECT_EQ(projector.m_iTextureFrame, -1);
    EXPECT_EQ(projector.m_afColour[3], 1.0f);
    projector.SetName("AProjectorWhoseNameIsLongerThanItsField");
    EXPECT_STREQ(projector.m_szName, "AProjectorWhoseNameIsLo");
    projector.SetName(nullptr);
    EXPECT_STREQ(projector.m_szName, "");

    const std::string slide = WriteImage("slide.dds", 8, 8, 0xFF20A040);
    EXPECT_TRUE(projector.SetTexture(slide.c_str()));
    ASSERT_NE(projector.GetStaticTexture(), nullptr);
    EXPECT_EQ(projector.GetTexture(), projector.GetStaticTexture());  // no video: the slide
    // A failed load also drops the texture held before, so the projector ends up with none instead
    // of the old slide.
    EXPECT_FALSE(projector.SetTexture(scratch->File("missing.dds").c_str()));
    EXPECT_EQ(projector.GetTexture(), nullptr);
    EXPECT_TRUE(projector.SetTexture(slide.c_str()));
    // Null is a valid request to remove the texture and counts as success, unlike a missing file.
    EXPECT_TRUE(projector.SetTexture(nullptr));
    EXPECT_EQ(projector.GetTexture(), nullptr);

    // The two bits in 0x48 belong to other flags. Switching must touch bit 0 alone, giving 0x49
    // and then 0x48 again.
    projector.m_dwFlags = 0x48;
    projector.SetEnabled(false);
    EXPECT_EQ(projector.m_dwFlags, 0x49u);
    EXPECT_FALSE(projector.IsEnabled());
    projector.SetEnabled(true);
    EXPECT_EQ(projector.m_dwFlags, 0x48u);
}

TEST_F(ProjectorOperations, TextureMatrixMapsTheFrustumCornersOntoTheImageCorners)
{
    ProjectorLight projector;
    Camera& camera = projector.m_Camera;
    // The view is tilted 45 degrees between y and z, and its cone is not square, so swapped axes
    // or a swapped width and height would show up in the corners.
    Aim(camera, Vec3{10, 20, 30}, Vec3{10, 120, 130}, 2.0f, 300.0f, 0.9f, 0.75f);
    projector.ComputeBounds();

    // Near corners, then far: top-left, top-right, bottom-left, bottom-right.
    const float u[4] = {0, 1, 0, 1};
    // The near and far corner of an edge lie on one line through the projector, so they share u
    // and v. That is why four expected pairs serve all eight corners through i % 4.
    const float v[4] = {0, 0, 1, 1};
    const Matrix& m = projector.GetTextureMatrix(1);
    for (int32_t i = 0; i < 8; ++i) {
        const Vec3& p = projector.m_avCorners[i];
        const Vec3 t = ToImage(m, p);
        EXPECT_NEAR(t.x, u[i % 4], 1e-3f) << "corner " << i;
        EXPECT_NEAR(t.y, v[i % 4], 1e-3f) << "corner " << i;
        // Depth 1 belongs to the far plane, so just the last four corners are held to it.
        if (i >= 4) {
            EXPECT_NEAR(t.z, 1.0f, 1e-3f) << "corner " << i;
        }
        // The world box is the smallest around the corners.
        EXPECT_TRUE(p.x >= projector.m_Box.min.x && p.x <= projector.m_Box.max.x && p.y >= projector.m_Box.min.y &&
                    p.y <= projector.m_Box.max.y && p.z >= projector.m_Box.min.z && p.z <= projector.m_Box.max.z);
    }
    float lowest = 1e9f;
    for (const Vec3& p : projector.m_avCorners)
        lowest = std::min(lowest, p.y);
    // Containing the corners isn't enough, since a box of any excess size would pass. An exact
    // match with the lowest corner shows on one side that it fits tightly.
    EXPECT_EQ(projector.m_Box.min.y, lowest);
    // The far corners lie on the far plane, 300 along the view.
    const Vec3 centre = (projector.m_avCorners[4] + projector.m_avCorners[7]) * 0.5f;
    // Corners 4 and 7 are diagonal, so their midpoint is the centre of the far plane. The view
    // direction is (0, 0.7071, 0.7071), which puts it at about (10, 232.1, 242.1).
    EXPECT_TRUE(Near(centre, Vec3{10, 20 + 300 / std::sqrt(2.0f), 30 + 300 / std::sqrt(2.0f)}, 0.05f));

    // One matrix per frame mark: a moved camera shows from the next mark on.
    camera.m_vPosition = Vec3{0, 0, 0};
    // Writing the position directly doesn't tell the camera that its view is out of date, so the
    // dirty mark must be set by hand.
    camera.m_bViewDirty = 1;
    // GetTextureMatrix returns a reference to the projector's cached matrix, which a later call
    // may rebuild in place. A copy is needed to have something to compare with.
    const Matrix first = m;
    EXPECT_EQ(std::memcmp(&projector.GetTextureMatrix(1), &first, sizeof(Matrix)), 0);
    EXPECT_NE(std::memcmp(&projector.GetTextureMatrix(2), &first, sizeof(Matrix)), 0);
    // New bounds drop the cached matrix even within the same frame.
    const Matrix second = projector.GetTextureMatrix(2);
    camera.m_vPosition = Vec3{5, 0, 0};
    camera.m_bViewDirty = 1;
    // Without this call the unchanged mark 2 would return the matrix of the old position, as mark
    // 1 did above.
    projector.ComputeBounds();
    EXPECT_NE(std::memcmp(&projector.GetTextureMatrix(2), &second, sizeof(Matrix)), 0);
}

TEST_F(ProjectorOperations, VideoFramesReplaceTheTexturePauseSeekAndLoop)
{
    ProjectorLight projector;
    projector.SetName("Film");
    const std::string slide = WriteImage("slide.dds", 8, 8, 0xFF20A040);
    ASSERT_TRUE(projector.SetTexture(slide.c_str()));

    // Without a video: nothing to play, the slide is thrown.
    EXPECT_FALSE(projector.PlayVideo(true));
    const std::string missing = scratch->File("missing.avi");
    // Emptying the log first ensures that the warning found below comes from this binding.
    capture->log.lines.clear();
    EXPECT_FALSE(projector.BindVideo(missing.c_str(), false));
    EXPECT_TRUE(capture->log.Contains(("WARNING: Failed to bind video (" + missing + ") to projector (Film)").c_str()));
    EXPECT_EQ(projector.GetVideo(), nullptr);
    EXPECT_EQ(projector.GetTexture(), projector.GetStaticTexture());

    const std::string film = WriteVideo("square.avi", SQUARE_VIDEO);
    ASSERT_TRUE(projector.BindVideo(film.c_str(), false));
    // The player belongs to the projector. This pointer is good for as long as the video stays
    // bound, which ends with the null path below.
    IVideoPlayer* video = projector.GetVideo();
    ASSERT_NE(video, nullptr);

    // Paused at the start: the first frame, square on the left.
    video->Pause();
    EXPECT_EQ(WaitForSquare(projector, 'L'), 'L');
    // Sought to the end: the last frame.
    video->Seek(0.95f);
    video->Pause();
    EXPECT_EQ(WaitForSquare(projector, 'R'), 'R');

    // Played once, the video keeps its last frame.
    ASSERT_TRUE(projector.PlayVideo(false));
    EXPECT_FALSE(projector.m_dwFlags & ProjectorLight::VIDEO_LOOPS);
    EXPECT_EQ(WaitForSquare(projector, 'R'), 'R');
    // The loop lasts at least 1.5 seconds, longer than the whole clip. A video that wrongly
    // started over would show its square on the left within that time.
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(SquareIn(projector.GetTexture()), 'R') << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Played again, looping: the finished video starts from its first
    // frame, and past the end it starts again.
    ASSERT_TRUE(projector.PlayVideo(true));
    EXPECT_TRUE(projector.m_dwFlags & ProjectorLight::VIDEO_LOOPS);
    // Left, right and left again are all needed: the first shows the restart, the second that the
    // clip runs, and the third that it wraps at the end.
    EXPECT_EQ(WaitForSquare(projector, 'L'), 'L');
    EXPECT_EQ(WaitForSquare(projector, 'R'), 'R');
    EXPECT_EQ(WaitForSquare(projector, 'L'), 'L');
    EXPECT_TRUE(video->IsPlaying());

    // A null path takes the video away: the slide again.
    EXPECT_TRUE(projector.BindVideo(nullptr, false));
    EXPECT_EQ(projector.GetVideo(), nullptr);
    // The loop flag goes with the video, so a later one doesn't inherit it.
    EXPECT_FALSE(projector.m_dwFlags & ProjectorLight::VIDEO_LOOPS);
    EXPECT_EQ(projector.GetTexture(), projector.GetStaticTexture());
}

// A wall in front of the projector, seen by a wider camera at the same
// place: the video's frame falls on the wall inside the frustum and nothing
// outside it.
TEST_F(ProjectorOperations, AWallShowsTheVideoFrameThroughTheTextureMatrix)
{
    ProjectorLight projector;
    // The cone's aspect is the video's height over its width.
    Aim(projector.m_Camera, Vec3{0, 0, 0}, Vec3{0, 0, 100}, 1.0f, 200.0f, 0.6f, 0.5f);
    // The bounds are computed once the camera is aimed, since they drop any cached texture matrix
    // and the one requested below must follow this camera.
    projector.ComputeBounds();
    // The fill is blue, not black, so that the picture can be told from the black border around
    // it.
    const std::string film =
        WriteVideo("blue.avi", "size 32 16\nfps 10\nduration 1\ncodec raw\nfill 0 0 255\nsquare 8 255 255 255\n");
    ASSERT_TRUE(projector.BindVideo(film.c_str(), false));

    Camera viewer;
    // Projector and viewer share a place and a direction, so the image's share of the view follows
    // from the angles: tan 0.3 / tan 0.6 is about 0.45 of the height, and twice that, 0.90, of the
    // width.
    Aim(viewer, Vec3{0, 0, 0}, Vec3{0, 0, 100}, 1.0f, 500.0f, 1.2f, 1.0f);
    // The draw below reads the view and projection matrices straight from the camera, so they must
    // be brought up to date first.
    viewer.Update();

    // The wall faces the projector, so every point of it lies at the same
    // depth and the image is affine across it.
    const Matrix& toImage = projector.GetTextureMatrix(1);
    struct Vertex {
        // The vertices go to the device as raw memory, so the order of these fields has to match
        // vertex format 1.
        float x, y, z, nx, ny, nz, u, v;
    };
    // The wall reaches 150 units each way, while the viewer sees about 68 at this distance, so it
    // fills the view. The corners run top-left, top-right, bottom-left, bottom-right, as a strip
    // of two triangles needs.
    Vertex wall[4] = {{-150, 150, 100, 0, 0, -1, 0, 0},
                      {150, 150, 100, 0, 0, -1, 0, 0},
                      {-150, -150, 100, 0, 0, -1, 0, 0},
                      {150, -150, 100, 0, 0, -1, 0, 0}};
    for (Vertex& corner : wall) {
        const Vec3 t = ToImage(toImage, Vec3{corner.x, corner.y, corner.z});
        // The corners lie outside the frustum, so their coordinates go past 0 and 1; u runs from
        // about -0.71 to 1.71. Interpolation then brings 0 and 1 to the frustum's edges.
        corner.u = t.x;
        corner.v = t.y;
    }

    auto draw = [&](Texture* texture) {
        PrepareFlatDrawing();
        server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&viewer.m_View));
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&viewer.m_Projection));
        // The texture's colour is taken as it is, without light or vertex colour, so pixels can be
        // compared with exact values.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        // Border addressing is what cuts the image off at the frustum. Wrapping would repeat the
        // picture over the wall, and clamping would smear its edge pixels outwards.
        dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
        dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
        dev->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF000000);
        // Point filtering keeps the colours pure. Blending neighbours would mix white with blue
        // around the square and blue with the border at the edges.
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(server->BeginScene(), D3D_OK);
        server->SetVertexFormat(server->FindVertexFormat(1));
        server->SetTexture(0, texture);
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, wall, sizeof(Vertex)), D3D_OK);
        server->EndScene();
        // The video's texture is unbound before the pixels are read, so the server doesn't go on
        // holding it after the draw.
        server->SetTexture(0, nullptr);
        return ReadBackBuffer();
    };
    // The alpha byte is masked off, since only the colour matters here.
    auto white = [](uint32_t pixel) { return (pixel & 0xFFFFFF) == 0xFFFFFF; };
    auto blue = [](uint32_t pixel) { return (pixel & 0xFFFFFF) == 0x0000FF; };

    // The first frame: the square on the image's left, blue around it, and
    // black beyond the frustum.
    projector.GetVideo()->Pause();
    // A wrong frame would make all the pixel checks below meaningless, so the test stops here
    // instead of going on.
    ASSERT_EQ(WaitForSquare(projector, 'L'), 'L');
    std::vector<uint32_t> pixels = draw(projector.GetTexture());
    // The size is checked before the pixels are indexed.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(WIDTH * HEIGHT));
    // Both side pixels are on the middle row, one under the square's first place and one under its
    // last. The third, higher up, shows that the blue fill also reaches above the square.
    EXPECT_TRUE(white(Pixel(pixels, 10, 32))) << std::hex << Pixel(pixels, 10, 32);
    EXPECT_TRUE(blue(Pixel(pixels, 48, 32))) << std::hex << Pixel(pixels, 48, 32);
    EXPECT_TRUE(blue(Pixel(pixels, 32, 20))) << std::hex << Pixel(pixels, 32, 20);
    // These points lie just beyond the image, above, below, left and right. The sideways ones are
    // near the edge of the view because the picture spans about nine tenths of its width.
    for (const auto& [x, y] : {std::pair{32, 8}, std::pair{32, 56}, std::pair{1, 32}, std::pair{62, 32}})
        EXPECT_EQ(Pixel(pixels, x, y) & 0xFFFFFF, 0u) << x << ", " << y;

    // The last frame: the square has crossed to the right.
    projector.GetVideo()->Seek(0.95f);
    projector.GetVideo()->Pause();
    ASSERT_EQ(WaitForSquare(projector, 'R'), 'R');
    pixels = draw(projector.GetTexture());
    // The same two pixels as before, now with their colours exchanged.
    EXPECT_TRUE(blue(Pixel(pixels, 10, 32))) << std::hex << Pixel(pixels, 10, 32);
    EXPECT_TRUE(white(Pixel(pixels, 48, 32))) << std::hex << Pixel(pixels, 48, 32);
}

// The world's video commands reach the projector's video.
class WorldVideoCommands : public ProjectorOperations {};

TEST_F(WorldVideoCommands, LoadPlayPauseSeekAndStop)
{
    // No rooms are built for this world, as the commands depend on the projector's video and not
    // on its placement.
    TerrainWorld world;
    ProjectorLight* projector = world.CreateProjector("Film");
    const std::string film = WriteVideo("square.avi", SQUARE_VIDEO);
    // Each call starts from fresh parameters, so path, time and loop don't carry over from the
    // command before. The stamp stays at 7 throughout, because a video command doesn't alter the
    // frustum or the placement.
    auto command = [&](int32_t which, const char* path = nullptr, float time = 0.0f, bool loop = false) {
        ProjectorParams params;
        params.m_dwFlags = PROJECTOR_PARAM_VIDEO;
        params.m_iVideoCommand = which;
        params.m_pszVideo = path;
        params.m_fVideoTime = time;
        params.m_bVideoLoop = loop;
        projector->m_dwStamp = 7;
        world.SetProjectorParams(projector, &params);
        EXPECT_EQ(projector->m_dwStamp, 7u) << "command " << which << " rebuilds nothing";
    };
    command(PROJECTOR_VIDEO_LOAD, film.c_str());
    // None of the later commands loads another file, so this pointer serves until the world is
    // cleared.
    IVideoPlayer* video = projector->GetVideo();
    ASSERT_NE(video, nullptr);
    command(PROJECTOR_VIDEO_SEEK, nullptr, 0.95f);
    // Pausing after the seek holds the last frame in place while the test waits to see it.
    command(PROJECTOR_VIDEO_PAUSE);
    EXPECT_EQ(WaitForSquare(*projector, 'R'), 'R');
    command(PROJECTOR_VIDEO_PLAY, nullptr, 0.0f, true);
    EXPECT_TRUE(video->IsPlaying());
    EXPECT_TRUE(projector->m_dwFlags & ProjectorLight::VIDEO_LOOPS);
    command(PROJECTOR_VIDEO_STOP);
    EXPECT_FALSE(video->IsPlaying());
    command(PROJECTOR_VIDEO_RESTART);
    EXPECT_TRUE(video->IsPlaying());
    // The restart was sent without the loop argument, whose default of false ends the looping set
    // by the play command.
    EXPECT_FALSE(projector->m_dwFlags & ProjectorLight::VIDEO_LOOPS);
    // Time runs on after the restart, so an exact 0 can't be expected. Anything under half of the
    // one-second clip shows that it began again from the start.
    EXPECT_LT(video->GetPosition(), 0.5f);
    // The world's clear deletes its projector with the video.
    world.Clear();
    EXPECT_EQ(world.m_nProjectors, 0);
}

}  // namespace
