// The sky box (its faces, block and drawing read back by pixels) and the
// sky hemisphere of a sky script (its rings, colours, layers and bodies).
#include "LandscapeFixtures.h"
#include "MeshSystem/MeshTestSupport.h"
#include "TestLogCapture.h"

#include "Landscape/Sky.h"
#include "Landscape/SkyDome.h"
#include "RenderSystem/RenderServer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vask;
using namespace LandscapeTest;

// Two kinds of sky are built, mostly from script text, and compared with numbers worked out by
// hand. The box cases run on a device fixture: a Sky block becomes a SkyDome, whose arrays are
// compared corner by corner and whose drawing is read back from the frame. The hemisphere cases
// use Sky without that fixture, calling BuildDome directly or going through Load. Bad input may
// give a warning, a failed load or the end of the program, and the death test runs that last kind
// in child processes.
constexpr D3DCOLOR SIDES = 0xFF3050C0;
constexpr D3DCOLOR FRONT = 0xFFC04020;
constexpr D3DCOLOR TOP = 0xFF20A040;

class SkyBox : public ShaderFXTest::EffectTest {
protected:
    void SetUp() override
    {
        EffectTest::SetUp();
        // The pools come before any sky, since a loaded box is expected to have a buffer. A fatal
        // failure here keeps the test body from running.
        ASSERT_TRUE(server->CreatePools());
    }

    // Wraps the keys in a Sky node and parses them, so a test writes only the block's inside. When
    // the load fails the caller gets null and the unfinished sky is destroyed with its pointer.
    std::unique_ptr<SkyDome> Load(const std::string& block)
    {
        auto tree = MeshTest::TreeFromText("Sky {\n" + block + "\n}\n");
        auto sky = std::make_unique<SkyDome>();
        if (!sky->Load(tree->GetNode()))
            return nullptr;
        return sky;
    }
};

TEST_F(SkyBox, FacesStandAroundTheOriginWithTheirHalvesOfTheTextures)
{
    std::unique_ptr<SkyDome> sky = Load("size = 10.0;");
    ASSERT_NE(sky, nullptr);
    // Per face: its corners in half sizes and the v of its upper and lower
    // edges.
    struct Face {
        // The first two corners take the bottom v and the last two the top v, with u going from 0
        // to 1 inside each pair. The checks below depend on this order.
        float corners[4][3];
        float top, bottom;
    };
    // Opposite faces share one texture: the first ends at 0.5 - 1/1024 and the second starts at
    // 0.5 + 1/1024, so neither touches the middle line. These fractions are exact in binary, which
    // is why plain equality works.
    const Face faces[5] = {
        {{{-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1}}, 0.0f, 0.4990234375f},
        {{{1, -1, 1}, {1, -1, -1}, {1, 1, 1}, {1, 1, -1}}, 0.5009765625f, 1.0009765625f},
        {{{-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}}, 0.0f, 0.4990234375f},
        {{{1, -1, -1}, {-1, -1, -1}, {1, 1, -1}, {-1, 1, -1}}, 0.5009765625f, 1.0009765625f},
        {{{-1, 1, 1}, {1, 1, 1}, {-1, 1, -1}, {1, 1, -1}}, 0.0f, 1.0f},
    };
    for (int32_t f = 0; f < 5; ++f)
        for (int32_t c = 0; c < 4; ++c) {
            // Four vertices a face, none shared: face 2, corner 3 is vertex 11.
            const int32_t v = 4 * f + c;
            EXPECT_EQ(sky->GetPositions()[v].x, 10 * faces[f].corners[c][0]) << v;
            EXPECT_EQ(sky->GetPositions()[v].y, 10 * faces[f].corners[c][1]) << v;
            EXPECT_EQ(sky->GetPositions()[v].z, 10 * faces[f].corners[c][2]) << v;
            EXPECT_EQ(sky->GetTexCoords()[2 * v], c % 2 ? 1.0f : 0.0f) << v;
            EXPECT_EQ(sky->GetTexCoords()[2 * v + 1], c < 2 ? faces[f].bottom : faces[f].top) << v;
        }
    // Two triangles a face over its own four vertices. Index 7 is the second one of face 1, so 1 +
    // 4 = 5.
    const uint16_t expected[6] = {2, 1, 0, 2, 3, 1};
    for (int32_t i = 0; i < 30; ++i)
        EXPECT_EQ(sky->GetIndices()[i], expected[i % 6] + 4 * (i / 6)) << i;
    for (int32_t slot = 0; slot < 5; ++slot)
        EXPECT_EQ(sky->GetFaceTexture(slot), nullptr);
    ASSERT_NE(sky->GetBuffer(), nullptr);

    // A scale of (2, 1, 2) widens the sides; a position moves the box.
    sky = Load("size = 10.0; scale = 2.0, 1.0, 2.0; position = 0.0, 5.0, 0.0;");
    // Scale comes before position: y is -10 * 1 + 5 = -5, while x and z are -10 * 2 = -20. Vertex
    // 19 is the last corner of the top face, at 10 + 5 = 15.
    EXPECT_EQ(sky->GetPositions()[0].x, -20.0f);
    EXPECT_EQ(sky->GetPositions()[0].y, -5.0f);
    EXPECT_EQ(sky->GetPositions()[0].z, -20.0f);
    EXPECT_EQ(sky->GetPositions()[19].y, 15.0f);

    // The size has no default, so a block without it fails even though its scale is valid.
    EXPECT_EQ(Load("scale = 2.0, 1.0, 2.0;"), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Size not defined for skybox"));
}

TEST_F(SkyBox, DrawsItsFacesAroundTheCameraWithTheAlphaGiven)
{
    const std::string sides = WriteImage("sides.dds", 4, 4, SIDES);
    const std::string front = WriteImage("front.dds", 4, 4, FRONT);
    const std::string top = WriteImage("top.dds", 4, 4, TOP);
    std::unique_ptr<SkyDome> sky = Load("size = 100.0; leftright_face = \"" + sides + "\"; frontback_face = \"" +
                                        front + "\"; top_face = \"" + top + "\";");
    ASSERT_NE(sky, nullptr);
    EXPECT_NE(sky->GetFaceTexture(SKY_SLOT_LEFT_RIGHT), nullptr);
    EXPECT_NE(sky->GetFaceTexture(SKY_SLOT_FRONT_BACK), nullptr);
    EXPECT_NE(sky->GetFaceTexture(SKY_SLOT_TOP), nullptr);

    // The camera far from the origin: the box follows it.
    struct View {
        const char* what;
        Vec3 forward, up;
        D3DCOLOR colour;
    };
    // Ahead and behind expect the same colour because both faces use the one front and back
    // texture. The upward view needs its own up vector, as y would be parallel to the view.
    const View views[] = {
        {"ahead (z +)", {0, 0, 1}, {0, 1, 0}, FRONT}, {"behind", {0, 0, -1}, {0, 1, 0}, FRONT},
        {"to the side", {1, 0, 0}, {0, 1, 0}, SIDES}, {"up", {0, 1, 0}, {0, 0, 1}, TOP},
    };
    Camera camera;
    for (const View& view : views) {
        SCOPED_TRACE(view.what);
        // The box reaches only 100 from its centre. Left at the origin it would be far from this
        // camera, and the centre pixel would keep the clear colour.
        Aim(camera, Vec3{5000, 300, -7000}, view.forward, view.up, 1000.0f);
        server->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera.m_Projection.m));
        sky->Draw(camera.m_View, 255);
        server->EndScene();
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        EXPECT_EQ(Pixel(pixels, WIDTH / 2, HEIGHT / 2) & 0xFFFFFF, view.colour & 0xFFFFFF)
            << std::hex << Pixel(pixels, WIDTH / 2, HEIGHT / 2);
    }

    // With an alpha, and alpha writes on, the sky leaves it in the frame
    // (the stage modulating its alpha arguments, as the frame sets it).
    server->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
    // 0xF opens all four channels. The texture's alpha 0xFF modulated by 0x40 gives 0x40, where
    // the cleared frame holds 0. The camera is still the loop's last one, looking up at the top
    // face.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    sky->Draw(camera.m_View, 0x40);
    server->EndScene();
    EXPECT_EQ(ReadBackBuffer()[WIDTH / 2 + WIDTH * HEIGHT / 2] >> 24, 0x40u);
}

TEST(SkyHemisphere, RingsReachTheHorizonWithTheEndColour)
{
    struct Case {
        int32_t segments;
        int32_t vertices, triangles;
    };
    // The counts fit one top vertex and segments / 2 - 1 rings, rounded down: 8 gives 3 rings and
    // 1 + 3 * 8 = 25, 9 gives 3 and 28, 64 gives 31 and 1985. Triangles are one per segment at the
    // top and two per segment between rings: 8 + 2 * 2 * 8 = 40.
    const Case cases[] = {{8, 25, 40}, {9, 28, 45}, {64, 1985, 3904}};
    const SkyColor start{1, 0, 0, 1};
    const SkyColor end{0, 0, 1, 0.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segments);
        Sky sky;
        const int32_t indices = sky.BuildDome(c.segments, 100, 20, 1, start, end, MATRIX_IDENTITY, 0);
        EXPECT_EQ(sky.GetVertexCount(), c.vertices);
        EXPECT_EQ(sky.GetTriangleCount(), c.triangles);
        EXPECT_EQ(indices, 3 * c.triangles);
        const SkyVertex* v = sky.GetVertices();
        EXPECT_EQ(v[0].position.y, 120.0f);
        EXPECT_EQ(v[0].colour, 0xFFFF0000u);
        // The last ring on the horizon, an odd count too, in the end colour.
        for (int32_t k = sky.GetVertexCount() - c.segments; k < sky.GetVertexCount(); ++k) {
            EXPECT_NEAR(v[k].position.y, 0.0f, 1e-4f) << k;
            // Alpha is the highest byte, and channels are cut off, not rounded: 0.5 * 255 = 127.5
            // becomes 0x7F.
            EXPECT_EQ(v[k].colour, 0x7F0000FFu) << k;
        }
        for (int32_t i = 0; i < indices; ++i)
            ASSERT_LT(sky.GetIndices()[i], c.vertices);
    }
}

TEST(SkyHemisphere, ReadsItsScriptLayersAndBodies)
{
    VaskTest::LogCapture log;
    auto tree = MeshTest::TreeFromText(R"(Sky {
        classID = "DOME";
        NumSegments = 8;
        Radius = 500.0;
        StartColor = 0.0, 0.5, 1.0;
        EndColor = 1.0, 1.0, 1.0, 0.0;
        Scale = 1.0, 0.5, 1.0;
        layer { blending = "blend_add"; beforeBody = true; }
        layer { blending = "BLEND_ALPHA"; }
        layer { blending = "none"; texture = 3; }
        body { Position = 0.0, 400.0, 100.0; Radius = 30.0; Color = 1.0, 0.5, 0.25; }
    })");
    Sky sky;
    ASSERT_TRUE(sky.Load(tree->GetNode()));
    EXPECT_EQ(sky.GetVertexCount(), 25);
    EXPECT_EQ(sky.GetVertices()[0].colour, 0xFF007FFFu) << "three floats: alpha 1";
    // The radius 500 times the y scale 0.5.
    EXPECT_EQ(sky.GetVertices()[0].position.y, 250.0f);
    ASSERT_EQ(sky.GetLayerCount(), 3);
    // The blend names are written in different cases, and both are recognised.
    EXPECT_EQ(sky.GetLayer(0)->blending, 1);
    EXPECT_EQ(sky.GetLayer(0)->beforeBodies, 1);
    EXPECT_EQ(sky.GetLayer(1)->blending, 2);
    EXPECT_EQ(sky.GetLayer(2)->blending, 0);
    // A texture given as a number brings a warning only; its layer is still among the three
    // counted above.
    EXPECT_TRUE(log.Contains("WARNING: Inproper key arguments for Sky->Layer->Texture"));
    ASSERT_EQ(sky.GetBodyCount(), 1);
    EXPECT_EQ(sky.GetBody(0)->radius, 30.0f);
    // Three floats again mean full alpha, and 0.25 * 255 = 63.75 is cut to 0x3F.
    EXPECT_EQ(sky.GetBody(0)->colour, 0xFFFF7F3Fu);

    auto noClass = MeshTest::TreeFromText("Sky { NumSegments = 8; }");
    // A missing class is a plain failure with a warning, unlike the "skybox" class below, which
    // ends the program.
    EXPECT_FALSE(Sky().Load(noClass->GetNode()));
    EXPECT_TRUE(log.Contains("WARNING: ClassID not specified for sky"));
}

TEST(SkyHemisphereDeathTest, ValuesOutOfRangeEndTheProgram)
{
    struct Case {
        const char* script;
        const char* message;
    };
    // Apart from the unsupported class, each script stops at one bad or missing key. The messages
    // are matched as regular expressions, hence the escaped brackets.
    const Case cases[] = {
        {"Sky { classID = \"skybox\"; }", "Skybox not implemented yet!"},
        {"Sky { classID = \"DOME\"; NumSegments = 100; Radius = 5.0; }",
         "Invalid NumSegments in sky script, mustbe in range\\(8..64\\)"},
        {"Sky { classID = \"DOME\"; NumSegments = 8; Radius = 0.0; }", "Invalid Radius in sky script, mustbe > 0.0f"},
        {"Sky { classID = \"DOME\"; Radius = 5.0; }", "Key NumSegments not found in sky script"},
        {"Sky { classID = \"DOME\"; NumSegments = 8; Radius = 5.0; }", "'StartColor' not found in sky script"},
    };
    for (const Case& c : cases) {
        auto tree = MeshTest::TreeFromText(c.script);
        // The block runs in a child process, so the exit does not end the test run. Only the
        // child's stderr is matched, which is why the log is sent there before the load.
        EXPECT_EXIT(
            {
                VaskTest::LogToStderr();
                Sky().Load(tree->GetNode());
            },
            ::testing::ExitedWithCode(255), c.message);
    }
}

}  // namespace
