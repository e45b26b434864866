// Shadow lights and projectors on a small level of two rooms side by side
// (West and East, joined by a door), each with a floor slab and a crate, a
// lamp and a projector in West: which rooms the lamp reaches and which
// brushes it lights and shadows, as the lamp moves and the door opens and
// closes; and, drawn headless, the crate's stencil shadow on West's floor
// under the lamp and under the projector.
#include "DataRootTest.h"
#include "LandscapeFixtures.h"
#include "SwdLevelText.h"
#include "SwdWriter.h"

#include "Core/ConVar.h"
#include "Core/VScriptMemoryStream.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderParams.h"
#include "TerrainWorld/TerrainWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

using namespace Vask;

// The rooms reach below their floors so that the floor slabs (crates
// scaled ten times, sunk to y 0) stand in them.
const char TWO_ROOMS_LEVEL[] = R"(area 600 600 -200 200 16
room West   0 -110 0     100 40 100   ambient 0xFF101010
room East 100 -110 0     200 40 100   ambient 0xFF101010
door Opening West East   40 60   0 30
light Lamp 1   40 30 50   range 120   flags 0x9
brush Models\crate.smf   50 -100 50   scale 10
brush Models\crate.smf   70 0 50
brush Models\crate.smf  150 -100 50   scale 10
brush Models\crate.smf  130 0 50
)";

// The values index both the level's brush list and the world's m_aBrushes, so their order has to
// match the brush lines of TWO_ROOMS_LEVEL, and loading has to keep that order.
enum TwoRoomsBrush { WEST_FLOOR, WEST_CRATE, EAST_FLOOR, EAST_CRATE };

// Builds the level in memory and loads it through the world's ordinary stream loader: text is
// parsed to a SwdLevel, adjusted, written to bytes and read back. The tests then change the lamp,
// door or projector directly and look at the light's lists or at drawn pixels.
class ShadowLights : public LandscapeTest::DataRootTest {
protected:
    void SetUp() override
    {
        DataRootTest::SetUp();
        root->SetPathAlias("shaders", "Shaders\\");
        root->SetPathAlias("vs", "Shaders\\VS\\");
        root->SetPathAlias("ps", "Shaders\\PS\\");
        root->SetPathAlias("textures", "Textures\\");
        Tools::SwdLevel level;
        std::istringstream text(TWO_ROOMS_LEVEL);
        std::string error;
        ASSERT_TRUE(Tools::ParseLevelText(text, level, error)) << error;
        // The crates cast shadow volumes.
        level.brushes[WEST_CRATE].flags |= BRUSH_SHADOW_VOLUMES;
        level.brushes[EAST_CRATE].flags |= BRUSH_SHADOW_VOLUMES;
        // A projector above West's lamp throwing the crate's texture down
        // past the crate, switched off until a test wants it.
        Tools::SwdProjector projector;
        projector.name = "Slide";
        projector.flags = ProjectorLight::DISABLED;
        projector.texture = "Models\\Textures\\crate.dds";
        projector.camera.projection = CAMERA_PROJECTION_PERSPECTIVE;
        projector.camera.position = Vec3{40, 30, 50};
        // From (40, 30, 50) this direction meets the floor at (90, 0, 50): falling 30 at 0.6 per
        // unit of x takes 50 units of x. The beam's centre thus crosses the crate at x 70 and
        // lands behind it.
        projector.camera.direction = Normalized(Vec3{1.0f, -0.6f, 0.0f});
        projector.camera.fov = 1.4f;
        projector.camera.nearPlane = 1.0f;
        projector.camera.farPlane = 120.0f;
        level.projectors.push_back(projector);
        const std::vector<uint8_t> bytes = Tools::WriteSwd(level);
        VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // A world made as the level makes it: after the device, initialised,
        // then loaded.
        owned = std::make_unique<TerrainWorld>();
        world = owned.get();
        ASSERT_TRUE(world->Init());
        ASSERT_TRUE(world->LoadLevelStream(&stream, "levels\\shadows\\tworooms.swd", nullptr));
        // The tests take light 0 and portal 0 without looking further, so a level that loads with
        // other counts has to stop here.
        ASSERT_EQ(world->m_apLights.Count(), 1);
        lamp = world->m_apLights[0];
        ASSERT_EQ(world->m_nPortals, 1);
    }
    void TearDown() override
    {
        // The world's render resources go before the device.
        owned.reset();
        BatchedMesh::ReleaseAll();
        Model::ReleaseAll();
        DataRootTest::TearDown();
    }

    Brush* BrushAt(TwoRoomsBrush which) { return &world->m_aBrushes[which]; }
    // Compares addresses within m_aBrushes, as the light's lists hold brush pointers. The answer
    // is as of the lamp's last refresh; moving the lamp alone does not change it.
    bool Lit(TwoRoomsBrush which) const
    {
        return std::find(lamp->m_aLitBrushes.begin(), lamp->m_aLitBrushes.end(), &world->m_aBrushes[which]) !=
               lamp->m_aLitBrushes.end();
    }
    bool Casts(TwoRoomsBrush which) const
    {
        return std::find(lamp->m_aStaticCasters.begin(), lamp->m_aStaticCasters.end(), &world->m_aBrushes[which]) !=
               lamp->m_aStaticCasters.end();
    }
    // Counts the links instead of stopping at the first, so that a refresh which adds a second
    // link for the same room shows up as 2.
    int32_t LinksTo(const VisArea* area) const
    {
        int32_t n = 0;
        for (AreaLink* link = area->m_lLights.Head(); link; link = link->m_pNext)
            n += link->m_pObject == lamp;
        return n;
    }
    // Moves the position and the box together, as the box is derived from position and range. Set
    // m_fRange before calling, and refresh the light afterwards, or its lists stay those of the
    // old place. At (40, 30, 50) with range 120 the box spans x -80 to 160, well into East, which
    // begins at x 100.
    void MoveLamp(const Vec3& p)
    {
        const float range = lamp->m_fRange;
        lamp->m_vPosition = p;
        lamp->m_Box = BoundingBox{{p.x - range, p.y - range, p.z - range}, {p.x + range, p.y + range, p.z + range}};
    }

    std::unique_ptr<TerrainWorld> owned;
    TerrainWorld* world = nullptr;
    Light* lamp = nullptr;
};

TEST_F(ShadowLights, TheLampReachesTheRoomsAndBrushesItsOpenPortalsLeadTo)
{
    VisArea* west = &world->m_aVisAreas[0];
    VisArea* east = &world->m_aVisAreas[1];
    Portal* door = world->GetPortal(0);
    // room is the area the lamp is expected to stand in, null for outdoors. linkedToOther speaks
    // of the room it does not stand in, or of both rooms when it is outdoors.
    struct Case {
        const char* what;
        Vec3 position;
        float range;
        bool doorOpen;
        bool ownRoomOnly;
        VisArea* room;
        bool linkedToOther;
        bool eastLit;
        bool westLit;
    };
    // Links and lit brushes are separate results. A room touched by the lamp's box is linked even
    // with the door shut, but its brushes are lit only if open portals lead there. With range 40
    // the box ends at x 80, short of East, so even the link is missing. Outdoors at z 200 the box
    // begins at z 80 and touches both rooms, yet lights neither.
    const Case cases[] = {
        {"in West, the door open", {40, 30, 50}, 120, true, false, west, true, true, true},
        {"in West, the door shut: the wall keeps East dark", {40, 30, 50}, 120, false, false, west, true, false, true},
        {"kept to West", {40, 30, 50}, 120, true, true, west, false, false, true},
        {"in West, too short to reach East", {40, 30, 50}, 40, true, false, west, false, false, true},
        {"moved into East", {150, 30, 50}, 120, true, false, east, true, true, true},
        {"moved into East, the door shut", {150, 30, 50}, 120, false, false, east, true, true, false},
        {"outdoors beside the rooms, which have no way out", {150, 30, 200}, 120, true, false, nullptr, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world->SetPortalOpen(door, c.doorOpen);
        lamp->m_fRange = c.range;
        MoveLamp(c.position);
        // The same lamp serves all the cases, so the flag is cleared as well as set; otherwise the
        // case kept to West would restrict those after it.
        lamp->m_dwFlags = c.ownRoomOnly ? (lamp->m_dwFlags | LIGHT_OWN_ROOM_ONLY) : (lamp->m_dwFlags & ~LIGHT_OWN_ROOM_ONLY);
        capture->log.lines.clear();
        world->m_shadowLights.RefreshShadowLight(lamp);
        world->m_shadowLights.RefreshShadowLight(lamp);  // twice: still one link per room

        EXPECT_EQ(lamp->m_pArea, c.room);
        VisArea* other = c.room == west ? east : west;
        if (c.room) {
            EXPECT_EQ(LinksTo(c.room), 1);
            EXPECT_EQ(LinksTo(other), c.linkedToOther ? 1 : 0);
            // The message counts rooms beyond the lamp's own, so with two rooms it says 1 exactly
            // when the other one is linked.
            EXPECT_EQ(capture->log.Contains("intersects 1 visareas..."), c.linkedToOther) << capture->log.Text();
        } else {
            EXPECT_EQ(LinksTo(west) + LinksTo(east), c.linkedToOther ? 2 : 0);
        }
        EXPECT_EQ(Lit(EAST_FLOOR), c.eastLit);
        EXPECT_EQ(Lit(EAST_CRATE), c.eastLit);
        EXPECT_EQ(Casts(EAST_CRATE), c.eastLit);
        EXPECT_EQ(Lit(WEST_FLOOR), c.westLit);
        EXPECT_EQ(Casts(WEST_CRATE), c.westLit);
        EXPECT_FALSE(Casts(WEST_FLOOR)) << "the floor casts no volume";
    }
    // Every caster knows how many lights it shadows.
    EXPECT_EQ(BrushAt(WEST_CRATE)->m_nShadowLights, 0);
    world->SetPortalOpen(door, true);
    MoveLamp({40, 30, 50});
    world->m_shadowLights.RefreshShadowLight(lamp);
    EXPECT_EQ(BrushAt(WEST_CRATE)->m_nShadowLights, 1);
    EXPECT_EQ(BrushAt(EAST_CRATE)->m_nShadowLights, 1);
}

TEST_F(ShadowLights, CastersThatKeepTheirOwnFacesLitAreOrderedFarthestFirstWithTheirMatricesWhole)
{
    // One caster with this flag is enough for the order to be checked over both.
    BrushAt(WEST_CRATE)->m_dwFlags |= BRUSH_SHADOWS_NOT_ITSELF;
    world->m_shadowLights.RefreshShadowLight(lamp);
    ASSERT_EQ(lamp->m_aStaticCasters.Count(), 2);
    // From the lamp at (40, 30, 50) the crate in East at (130, 0, 50) is about 95 away and the one
    // in West at (70, 0, 50) about 42, so East's comes first.
    EXPECT_EQ(lamp->m_aStaticCasters[0], BrushAt(EAST_CRATE));
    EXPECT_EQ(lamp->m_aStaticCasters[1], BrushAt(WEST_CRATE));
    // The last element of a plain placement matrix is 1, and ordering the casters must leave it
    // so, because the same matrix places the brush when it is drawn.
    for (Brush* caster : lamp->m_aStaticCasters)
        EXPECT_EQ(caster->m_World.m[15], 1.0f);
}

// The lamp's light on West's floor beside the crate and in its shadow,
// seen from above inside West.
class ShadowLightFrame : public ShadowLights {
protected:
    void SetUp() override
    {
        ShadowLights::SetUp();
        // The view vector added to the eye gives (84, 0, 50), the shadowed point, so that point
        // lies at the middle of the view. The eye at y 38 is still under West's ceiling at y 40.
        LandscapeTest::Aim(camera, Vec3{84, 38, 20}, Vec3{0.0f, -38.0f, 30.0f});
    }
    // Console variables outlive the fixture, so they are put back here, where it also happens
    // after a failed assertion has ended a test early.
    void TearDown() override
    {
        r_shadowvolumes.SetBool(true);
        r_shadowzfail.SetBool(false);
        r_shadowmapsize.SetInt(1024);
        r_shadowmaplimit.SetInt(0);
        ShadowLights::TearDown();
    }

    std::vector<uint32_t> Draw() { return DrawWorld(*world, camera, 1.0f / 60.0f); }
    int Brightness(const std::vector<uint32_t>& pixels, const Vec3& p) const { return BrightnessAt(*world, pixels, p); }

    // Beyond the crate as the lamp sees it, and as far from the lamp but
    // to its side.
    const Vec3 shadowed{84, 0, 50};
    // On its way to the shadowed point the lamp's ray has fallen to y 9.5 at the crate's x 70,
    // just under the crate's top at y 10, so it is blocked. The ray to this point passes there at
    // z 36, beside the crate. Moving the lamp, the crate or either point needs this worked out
    // again.
    const Vec3 open{84, 0, 30};
    Camera camera;
};

TEST_F(ShadowLightFrame, TheCrateShadowsTheFloorBehindItWhateverTheCountingAndNotWithoutVolumes)
{
    // The reference frame is drawn with volumes off, and the variable is switched back on before
    // anything else is compared.
    const std::vector<uint32_t> plain = [&] {
        r_shadowvolumes.SetBool(false);
        return Draw();
    }();
    r_shadowvolumes.SetBool(true);
    // The lamp is still gathered as a shadow light in the frame without volumes; the variable
    // stops the shadows, not the light.
    ASSERT_EQ(world->m_shadowLights.m_aFrameShadowLights.Count(), 1);
    const int plainShadowed = Brightness(plain, shadowed);
    const int plainOpen = Brightness(plain, open);
    EXPECT_GT(plainOpen, 60) << "the lamp lights the floor";
    EXPECT_NEAR(plainShadowed, plainOpen, plainOpen / 4) << "without volumes nothing is shadowed";

    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed volumes (z-fail)" : "open volumes (z-pass)");
        r_shadowzfail.SetBool(closed);
        const std::vector<uint32_t> pixels = Draw();
        EXPECT_LT(Brightness(pixels, shadowed), plainShadowed / 3);
        EXPECT_NEAR(Brightness(pixels, open), plainOpen, 12) << "beside the shadow the light is the same";
    }

    // The light passes' manager goes with the level and is made again: the
    // engine-wide fog row it bound must not be left reading it, and the
    // next frame draws the same shadow.
    int32_t fogRow = GlobalShaderParams.FindVector4("FogParams");
    if (fogRow < 0)  // as a mod's shaders declare it
        fogRow = GlobalShaderParams.AddArray("FogParams", SHADER_ARRAY_FLOAT, 4, nullptr);
    // Both sides of the comparison below have to use the same counting, and the loop above ended
    // with closed volumes.
    r_shadowzfail.SetBool(false);
    const std::vector<uint32_t> before = Draw();
    world->m_shadowLights.ReleaseLightManager();
    // Asking for the manager after its release makes a new one, whose fog is then bound to the
    // row. The address is kept only to be compared after the second release, never read through.
    const float* lightFog = world->m_shadowLights.LightRenderManager().GetFog();
    ASSERT_EQ(GlobalShaderParams.GetArray(fogRow).data, lightFog);
    world->m_shadowLights.ReleaseLightManager();
    EXPECT_NE(GlobalShaderParams.GetArray(fogRow).data, lightFog);
    EXPECT_EQ(Draw(), before);
    // The parameter table is shared by the whole program and keeps the row after this test, so the
    // row is left without data instead of aimed at this level's manager.
    GlobalShaderParams.GetArray(fogRow).data = nullptr;
}

TEST_F(ShadowLightFrame, AProjectorThrowsItsLightPastTheCrateAndItsShadowVolumesKeepItOffTheShadow)
{
    ASSERT_EQ(world->m_nProjectorLights, 1);
    ProjectorLight& slide = world->m_aProjectorLights[0];
    lamp->m_dwFlags &= ~LIGHT_ON;
    // With the lamp off and the slide not yet enabled, this frame holds what light remains. The
    // later checks measure the projector's share against it.
    const std::vector<uint32_t> dark = Draw();
    slide.SetEnabled(true);
    const std::vector<uint32_t> plain = Draw();
    slide.m_dwFlags |= 0x20;  // shadow volumes
    const std::vector<uint32_t> shadowedFrame = Draw();
    EXPECT_GT(Brightness(plain, open), Brightness(dark, open) + 60) << "the projector lights the floor";
    EXPECT_GT(Brightness(plain, shadowed), Brightness(dark, shadowed) + 60) << "and, without volumes, behind the crate";
    EXPECT_NEAR(Brightness(shadowedFrame, open), Brightness(plain, open), 12);
    // In its shadow the floor has to fall back nearly to the dark frame, not just get dimmer than
    // the plain one.
    EXPECT_LT(Brightness(shadowedFrame, shadowed), Brightness(dark, shadowed) + 12) << "the crate's shadow";

    // At the lowest shadow qualities a projector asking for a shadow map is
    // drawn plainly.
    slide.m_dwFlags = (slide.m_dwFlags & ~0x20u) | 0x40u;
    r_shadowmapsize.SetInt(1);
    EXPECT_EQ(Brightness(Draw(), shadowed), Brightness(plain, shadowed));
}

// The slide over West's floor with the crate in its light: drawn plainly,
// with shadow volumes and with a shadow map.
class ProjectorShadowMap : public ShadowLightFrame {
protected:
    // Leaves the slide as the only switched-on light and draws it once without shadow flags. That
    // frame is the measure for InShadow, so the lamp and camera must stay as they are here.
    void SetUp() override
    {
        ShadowLightFrame::SetUp();
        ASSERT_EQ(world->m_nProjectorLights, 1);
        lamp->m_dwFlags &= ~LIGHT_ON;
        slide = &world->m_aProjectorLights[0];
        slide->SetEnabled(true);
        slide->m_afValues[0] = 1.0f;  // the map's depth bias
        plain = Draw();
    }
    // Clears both shadow bits (0x60 is 0x20 with 0x40) before setting the one asked for, so the
    // two methods do not mix. The flag stays set, and a bare Draw() afterwards repeats the same
    // method.
    std::vector<uint32_t> DrawWith(uint32_t shadowFlag)
    {
        slide->m_dwFlags = (slide->m_dwFlags & ~0x60u) | shadowFlag;
        return Draw();
    }
    // Measured against the same point in the plain frame, so the light's falloff over the floor
    // does not matter. Where the plain frame reads 100, 49 is in shadow and 50 is not; a point
    // that is black there never counts as shadowed.
    bool InShadow(const std::vector<uint32_t>& pixels, const Vec3& p) const
    {
        return Brightness(pixels, p) < Brightness(plain, p) / 2;
    }

    static constexpr uint32_t SHADOW_VOLUMES = 0x20;
    static constexpr uint32_t SHADOW_MAP = 0x40;
    ProjectorLight* slide = nullptr;
    std::vector<uint32_t> plain;
};

TEST_F(ProjectorShadowMap, TheMapAndTheVolumesAgreeOnTheCratesShadow)
{
    const std::vector<uint32_t> volumes = DrawWith(SHADOW_VOLUMES);
    const std::vector<uint32_t> mapped = DrawWith(SHADOW_MAP);
    RenderTarget* map = world->m_projectorLights.GetShadowMapTarget();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetColourFormat(), D3DFMT_R32F);
    EXPECT_EQ(map->GetDepthFormat(), D3DFMT_D24X8);
    EXPECT_EQ(map->GetWidth(), 1024);
    EXPECT_EQ(map->GetHeight(), 1024);

    // The floor around the crate's shadow, point by point.
    int points = 0, agreeing = 0, shadowedByVolumes = 0;
    // 14 steps in x by 17 in z give 238 points. The shadow has to cover more than 23 and fewer
    // than 214 of them, so that agreement cannot come from a region all lit or all dark.
    for (float x = 74.0f; x <= 100.0f; x += 2.0f)
        for (float z = 34.0f; z <= 66.0f; z += 2.0f) {
            const Vec3 p{x, 0.0f, z};
            const bool byVolumes = InShadow(volumes, p);
            ++points;
            shadowedByVolumes += byVolumes;
            agreeing += byVolumes == InShadow(mapped, p);
        }
    EXPECT_GT(shadowedByVolumes, points / 10) << "the crate's shadow lies in the region";
    EXPECT_LT(shadowedByVolumes, points * 9 / 10) << "and so does the light beside it";
    // Of 238 points at least 227 have to agree. The 11 that may differ leave room for the shadow's
    // edge, where the map's texels and the exact volumes part.
    EXPECT_GE(agreeing * 100, points * 95) << agreeing << " of " << points << " points agree";
    EXPECT_TRUE(InShadow(mapped, shadowed));
    EXPECT_NEAR(Brightness(mapped, open), Brightness(plain, open), 12) << "beside the shadow the light is whole";
}

TEST_F(ProjectorShadowMap, AProjectorWithNothingToCastIsLitWholeNotThroughTheMapBeforeIt)
{
    const std::vector<uint32_t> mapped = DrawWith(SHADOW_MAP);
    ASSERT_TRUE(InShadow(mapped, shadowed));
    // Every brush keeps out of shadow maps now: the map still holds the
    // crate of the frame before.
    for (int32_t i = 0; i < world->m_nBrushes; ++i)
        world->m_aBrushes[i].m_wFlags2 |= 0x1000;
    // The slide still asks for a shadow map, as DrawWith left it, but no brush goes into one any
    // more. The light has to come out whole rather than be tested against the old depths.
    const std::vector<uint32_t> uncast = Draw();
    EXPECT_NEAR(Brightness(uncast, shadowed), Brightness(plain, shadowed), 12);
    EXPECT_NEAR(Brightness(uncast, open), Brightness(plain, open), 12);
}

TEST_F(ProjectorShadowMap, TheMapIsMadeAgainAfterALostDeviceAndDrawsTheSamePicture)
{
    const std::vector<uint32_t> before = DrawWith(SHADOW_MAP);
    RenderTarget* map = world->m_projectorLights.GetShadowMapTarget();
    ASSERT_NE(map, nullptr);
    LoseAndRestoreDevice();
    // Only the device resources are replaced; the RenderTarget object stays the same, so pointers
    // to it remain good.
    EXPECT_EQ(world->m_projectorLights.GetShadowMapTarget(), map) << "the world keeps its map";
    EXPECT_NE(map->GetColourSurface(), nullptr);
    const std::vector<uint32_t> after = Draw();
    // The sizes have to match first, because std::mismatch with three iterators reads the second
    // range without checking its end.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::mismatch(after.begin(), after.end(), before.begin()).first, after.end())
        << "the first different pixel: " << std::mismatch(after.begin(), after.end(), before.begin()).first - after.begin();
}

TEST_F(ProjectorShadowMap, TheMapFollowsItsSizeAndLimitAndFallsBackToVolumesWhenItCannotBeMade)
{
    struct Case {
        int size;
        int limit;
        int side;
    };
    // A limit of 0 means none; otherwise the side is the smaller of size and limit. Size 1024
    // gives 512 under a limit of 512, but stays 1024 under one of 2048.
    const Case cases[] = {{1024, 0, 1024}, {1024, 512, 512}, {1024, 2048, 1024}, {256, 0, 256}, {512, 512, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << ", limit " << c.limit);
        r_shadowmapsize.SetInt(c.size);
        r_shadowmaplimit.SetInt(c.limit);
        EXPECT_TRUE(InShadow(DrawWith(SHADOW_MAP), shadowed));
        // The target is fetched again after drawing, since a changed size takes effect only when a
        // frame needs the map.
        RenderTarget* map = world->m_projectorLights.GetShadowMapTarget();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetWidth(), c.side);
        Draw();
        EXPECT_EQ(world->m_projectorLights.GetShadowMapTarget(), map) << "made once for a size";
    }

    const std::vector<uint32_t> volumes = DrawWith(SHADOW_VOLUMES);
    // A side of 65536 is meant to be refused by the device. The limit has to be lifted too: the
    // last case left it at 512, which would cut the size down to a map that can be made.
    r_shadowmapsize.SetInt(1 << 16);
    r_shadowmaplimit.SetInt(0);
    capture->log.lines.clear();
    const std::vector<uint32_t> fallback = DrawWith(SHADOW_MAP);
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to create shadow map r32f render target")) << capture->log.Text();
    // The failed attempt writes 0 to the variable itself, so the setting stays changed until
    // someone sets it again.
    EXPECT_EQ(r_shadowmapsize.GetInt(), 0) << "later frames do not try again";
    EXPECT_EQ(world->m_projectorLights.GetShadowMapTarget(), nullptr);
    EXPECT_EQ(Brightness(fallback, shadowed), Brightness(volumes, shadowed));
    EXPECT_EQ(Brightness(fallback, open), Brightness(volumes, open));
    capture->log.lines.clear();
    // The slide still asks for a map here. At size 0 it gets volumes, unlike size 1, at which a
    // projector asking for a map is drawn without any shadow.
    EXPECT_EQ(Brightness(Draw(), shadowed), Brightness(volumes, shadowed));
    EXPECT_FALSE(capture->log.Contains("shadow map")) << capture->log.Text();
}

TEST_F(ShadowLightFrame, ALampSwitchedOffOrBeyondItsShadowDistanceDrawsAsWithoutVolumes)
{
    const std::vector<uint32_t> shadowedFrame = Draw();
    // The distance is held squared. The camera is about 54 from the lamp, 2900 squared, well past
    // the 100 set here.
    lamp->m_fSecondDistance = 10.0f * 10.0f;  // the camera stands farther away
    const std::vector<uint32_t> deferred = Draw();
    // The added 30 keeps the check meaningful when the shadow is almost black: twice a brightness
    // of 2 would be passed by mere noise.
    EXPECT_GT(Brightness(deferred, shadowed), Brightness(shadowedFrame, shadowed) * 2 + 30);
    lamp->m_dwFlags &= ~LIGHT_ON;
    const std::vector<uint32_t> off = Draw();
    // Past its shadow distance the lamp still lights the floor; only switching it off takes that
    // light away.
    EXPECT_LT(Brightness(off, open), Brightness(deferred, open) / 2);
}

}  // namespace
