// The shadow passes' geometry: a light's screen rectangle (the scissor of
// its volumes and light), and boxes against a volume of planes.
#include "TerrainWorld/TerrainWorld.h"

#include <gtest/gtest.h>

namespace {

using namespace Vask;

// A camera at the origin looking along +z, 90 degrees wide, on a 64 x 64
// viewport.
struct ScissorView {
    ScissorView()
    {
        camera.m_vPosition = Vec3{0.0f, 0.0f, 0.0f};
        camera.m_fNear = 1.0f;
        camera.m_fFar = 1000.0f;
        camera.m_fAspect = 1.0f;
        camera.m_fFov = MATH_PI * 0.5f;
        camera.m_bProjectionDirty = 1;
        camera.SetViewAxes(Vec3{0.0f, 0.0f, 1.0f}, Vec3{0.0f, 1.0f, 0.0f});
        camera.Update();
        camera.m_View.Multiply(viewProjection, camera.m_Projection);
    }
    bool Scissor(const Vec3& light, float radius, RECT& out)
    {
        const Vec3 toCamera = camera.m_vPosition - light;
        const float distance = toCamera.Length();
        return ComputeLightScissor(viewProjection, light, radius, Normalized(toCamera), distance, camera.m_vRight,
                                   viewport, out);
    }

    Camera camera;
    Matrix viewProjection;
    D3DVIEWPORT9 viewport{0, 0, 64, 64, 0.0f, 1.0f};
};

TEST(ShadowVolumeMath, TheLightScissorFramesTheLightsSphereOrNothingWhenItCannot)
{
    ScissorView view;
    struct Case {
        const char* what;
        Vec3 light;
        float radius;
        bool framed;
        RECT rect;
    };
    const Case cases[] = {
        // A sphere of radius 10 at 100 ahead: a tenth of the half-width
        // either side of the middle.
        {"ahead", {0, 0, 100}, 10, true, {28, 28, 35, 35}},
        {"to the right, cut at the edge", {100, 0, 100}, 40, true, {45, 14, 64, 49}},
        {"the camera inside the sphere", {0, 0, 5}, 10, false, {}},
        {"behind the camera", {0, 0, -100}, 10, false, {}},
        // Seen along the camera's right axis: no direction across it.
        {"straight to the side", {100, 0, 0}, 10, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RECT rect{};
        ASSERT_EQ(view.Scissor(c.light, c.radius, rect), c.framed);
        if (!c.framed)
            continue;
        EXPECT_NEAR(rect.left, c.rect.left, 1);
        EXPECT_NEAR(rect.top, c.rect.top, 1);
        EXPECT_NEAR(rect.right, c.rect.right, 1);
        EXPECT_NEAR(rect.bottom, c.rect.bottom, 1);
        EXPECT_GE(rect.left, 0);
        EXPECT_LE(rect.right, 64);
    }
}

TEST(ShadowVolumeMath, BoxesOutsideAVolumeAreThoseBehindOneOfItsPlanes)
{
    // The unit cube's volume: six planes facing in.
    const Plane cube[6] = {
        PlaneFromPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),  // z = 0, normal +z
        PlaneFromPoints({0, 0, 1}, {0, 1, 1}, {1, 0, 1}),  // z = 1, normal -z
        PlaneFromPoints({0, 0, 0}, {0, 1, 0}, {0, 0, 1}),  // x = 0, normal +x
        PlaneFromPoints({1, 0, 0}, {1, 0, 1}, {1, 1, 0}),  // x = 1, normal -x
        PlaneFromPoints({0, 0, 0}, {0, 0, 1}, {1, 0, 0}),  // y = 0, normal +y
        PlaneFromPoints({0, 1, 0}, {1, 1, 0}, {0, 1, 1}),  // y = 1, normal -y
    };
    EXPECT_NEAR(cube[0].normal.z, 1.0f, 1e-6f);
    EXPECT_NEAR(cube[3].normal.x, -1.0f, 1e-6f);
    EXPECT_NEAR(cube[3].d, 1.0f, 1e-6f);
    struct Case {
        BoundingBox box;
        bool inside;
    };
    const Case cases[] = {
        {{{0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}}, true},
        {{{0.5f, 0.5f, 0.5f}, {3, 3, 3}}, true},   // reaching in
        {{{2, 0, 0}, {3, 1, 1}}, false},           // wholly beyond x = 1
        {{{1, 0, 0}, {3, 1, 1}}, true},            // touching: on the plane is not behind it
        {{{2, 2, 2}, {3, 3, 3}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoxInsideVolume(cube, 6, c.box), c.inside);
    EXPECT_TRUE(BoxInsideVolume(cube, 0, BoundingBox{{5, 5, 5}, {6, 6, 6}})) << "no planes: nothing is outside";
}

}  // namespace
