// Shadow-map projections on known configurations: points the camera sees
// inside the scene map inside the light's unit cube, for light space
// perspective shadow maps (a light along the view included) and perspective
// shadow maps (directional, in front and behind), the depth range and the
// up-vector rule.
#include "Core/Random.h"
#include "RenderSystem/ShadowProjection.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vask;

namespace {

constexpr float PI = 3.14159265f;
constexpr float SLACK = 1e-3f;

bool Finite(const D3DXMATRIX& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(static_cast<const float*>(m)[i]))
            return false;
    return true;
}

// p through m with the divide; false when it lands behind the projection.
bool Project(const D3DXVECTOR3& p, const D3DXMATRIX& m, D3DXVECTOR3& out)
{
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &m);
    if (!(h.w > 0.0f))
        return false;
    out = D3DXVECTOR3(h.x / h.w, h.y / h.w, h.z / h.w);
    return true;
}

float Uniform() { return static_cast<float>(Random()) / 32767.0f; }

struct LispsmCase {
    const char* name;
    D3DXVECTOR3 light;
};

class Lispsm : public ::testing::TestWithParam<LispsmCase> {};

TEST_P(Lispsm, VisiblePointsOfTheSceneMapInsideTheUnitCube)
{
    const D3DXVECTOR3 eye(0.0f, 2.0f, 0.0f);
    const D3DXVECTOR3 direction(0.0f, 0.0f, 1.0f);
    const D3DXVECTOR3 at = eye + direction;
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXMATRIX view;
    D3DXMATRIX projection;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, PI / 3.0f, 1.0f, 1.0f, 50.0f);
    const float scene[6] = {-20.0f, -1.0f, -5.0f, 20.0f, 10.0f, 60.0f};
    D3DXVECTOR3 light;
    D3DXVec3Normalize(&light, &GetParam().light);

    SetLispsmCamera(&view, &projection, &eye, &direction);
    SetLispsmSceneBox(scene);
    SetLispsmLightDirection(light);
    SetLispsmNearDistance(1.5f);
    D3DXMATRIX lightView;
    D3DXMATRIX lightProjection;
    ComputeLispsmMatrices(&lightView, &lightProjection);
    ASSERT_TRUE(Finite(lightView));
    ASSERT_TRUE(Finite(lightProjection));

    D3DXMATRIX viewProjection;
    D3DXMATRIX inverse;
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    D3DXMATRIX shadow;
    D3DXMatrixMultiply(&shadow, &lightView, &lightProjection);
    SeedRandom(7);
    int inside = 0;
    for (int i = 0; i < 2000; ++i) {
        const D3DXVECTOR3 ndc(Uniform() * 2.0f - 1.0f, Uniform() * 2.0f - 1.0f, Uniform());
        D3DXVECTOR3 world;
        D3DXVec3TransformCoord(&world, &ndc, &inverse);
        if (world.x < scene[0] || world.y < scene[1] || world.z < scene[2] || world.x > scene[3] ||
            world.y > scene[4] || world.z > scene[5])
            continue;
        ++inside;
        D3DXVECTOR3 q;
        ASSERT_TRUE(Project(world, shadow, q)) << i;
        EXPECT_LE(std::fabs(q.x), 1.0f + SLACK) << i;
        EXPECT_LE(std::fabs(q.y), 1.0f + SLACK) << i;
        EXPECT_LE(std::fabs(q.z), 1.0f + SLACK) << i;
    }
    EXPECT_GT(inside, 100);
}

// Along and against the view the warp has no direction (sin gamma 0): the fit
// stays orthographic rather than dividing by zero.
INSTANTIATE_TEST_SUITE_P(Lights, Lispsm,
                         ::testing::Values(LispsmCase{"down", D3DXVECTOR3(0.0f, -1.0f, 0.0f)},
                                           LispsmCase{"slanted", D3DXVECTOR3(0.3f, -1.0f, 0.5f)},
                                           LispsmCase{"grazing", D3DXVECTOR3(1.0f, -0.2f, -0.4f)},
                                           LispsmCase{"alongView", D3DXVECTOR3(0.0f, 0.0f, 1.0f)},
                                           LispsmCase{"againstView", D3DXVECTOR3(0.0f, 0.0f, -1.0f)}),
                         [](const ::testing::TestParamInfo<LispsmCase>& info) { return info.param.name; });

struct PsmCase {
    const char* name;
    D3DXVECTOR3 light;
    bool orthographic;
};

class Psm : public ::testing::TestWithParam<PsmCase> {};

TEST_P(Psm, BoxCornersMapInsideTheLightFrustum)
{
    // The camera's view is the identity: boxes in view space are in world space.
    static const float boxes[] = {-4.0f, -1.0f, 5.0f, 4.0f, 2.0f, 12.0f, -1.0f, -1.0f, 20.0f, 3.0f, 1.0f, 30.0f};
    SetShadowCasterBoxes(boxes, 2);
    SetMinInfinityZ(2.0f);
    SetVirtualCamera(1.0f, 200.0f, 4.0f / 3.0f);
    D3DXMATRIX cameraView;
    D3DXMatrixIdentity(&cameraView);
    D3DXVECTOR3 light;
    D3DXVec3Normalize(&light, &GetParam().light);
    D3DXMATRIX lightView;
    D3DXMATRIX lightProjection;
    D3DXMATRIX combined;
    ComputePsmMatrices(&light, &cameraView, &lightView, &lightProjection, &combined);
    ASSERT_TRUE(Finite(combined));
    ASSERT_TRUE(Finite(lightView));
    if (GetParam().orthographic) {
        EXPECT_EQ(lightProjection._34, 0.0f);
        EXPECT_EQ(lightProjection._44, 1.0f);
    } else {
        EXPECT_EQ(lightProjection._34, 1.0f);
    }
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 8; ++c) {
            const float* box = boxes + 6 * b;
            const D3DXVECTOR3 corner(box[(c & 1) ? 3 : 0], box[(c & 2) ? 4 : 1], box[(c & 4) ? 5 : 2]);
            D3DXVECTOR3 q;
            ASSERT_TRUE(Project(corner, combined, q)) << b << " " << c;
            EXPECT_LE(std::fabs(q.x), 1.0f + SLACK) << b << " " << c;
            EXPECT_LE(std::fabs(q.y), 1.0f + SLACK) << b << " " << c;
            EXPECT_GE(q.z, -SLACK) << b << " " << c;
            EXPECT_LE(q.z, 1.0f + SLACK) << b << " " << c;
        }
    // The light view output times the light projection is the combined matrix.
    D3DXMATRIX product;
    D3DXMatrixMultiply(&product, &lightView, &lightProjection);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(static_cast<const float*>(product)[i], static_cast<const float*>(combined)[i],
                    1e-3f * (1.0f + std::fabs(static_cast<const float*>(combined)[i])));
    SetShadowCasterBoxes(nullptr, 0);
}

// A light across the view stays a direction after the perspective (w 0); one
// with a component along the view becomes a point in front of it.
INSTANTIATE_TEST_SUITE_P(Lights, Psm,
                         ::testing::Values(PsmCase{"across", D3DXVECTOR3(1.0f, -1.0f, 0.0f), true},
                                           PsmCase{"towardsTheView", D3DXVECTOR3(0.3f, -1.0f, 0.8f), false}),
                         [](const ::testing::TestParamInfo<PsmCase>& info) { return info.param.name; });

TEST(PsmSettings, DepthRangeWithoutBoxesAndALightBehindStayFinite)
{
    SetShadowCasterBoxes(nullptr, 0);
    SetVirtualCamera(1.0f, 200.0f, 4.0f / 3.0f);
    D3DXMATRIX cameraView;
    D3DXMatrixIdentity(&cameraView);
    const D3DXVECTOR3 light(0.0f, -0.6f, -0.8f);
    D3DXMATRIX lightView;
    D3DXMATRIX lightProjection;
    D3DXMATRIX combined;
    ComputePsmMatrices(&light, &cameraView, &lightView, &lightProjection, &combined);
    float zNear = 0.0f;
    float zFar = 0.0f;
    GetPsmDepthRange(&zNear, &zFar);
    EXPECT_EQ(zNear, 1.0f);
    EXPECT_EQ(zFar, 200.0f);
    EXPECT_TRUE(Finite(combined));
    EXPECT_TRUE(Finite(lightView));

    // Boxes wholly beyond the virtual far plane leave no range to divide by.
    static const float far[] = {-1.0f, -1.0f, 300.0f, 1.0f, 1.0f, 310.0f};
    SetShadowCasterBoxes(far, 1);
    ComputePsmMatrices(&light, &cameraView, &lightView, &lightProjection, &combined);
    EXPECT_TRUE(Finite(combined));
    SetShadowCasterBoxes(nullptr, 0);
}

TEST(ShadowLook, UpIsZWhenLookingAlmostAlongY)
{
    const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
    struct {
        D3DXVECTOR3 direction;
        bool upIsZ;
    } cases[] = {
        {D3DXVECTOR3(0.01f, 1.0f, 0.0f), true},
        {D3DXVECTOR3(0.05f, -1.0f, 0.1f), true},
        {D3DXVECTOR3(0.1f, 0.98f, 0.2f), false},
        {D3DXVECTOR3(1.0f, 0.0f, 0.0f), false},
    };
    for (const auto& c : cases) {
        D3DXMATRIX m;
        ShadowLookMatrix(&m, origin, c.direction);
        ASSERT_TRUE(Finite(m));
        // Column 0 is the camera's side axis, square to the up vector chosen.
        const float along = c.upIsZ ? m._31 : m._21;
        const float other = c.upIsZ ? m._21 : m._31;
        EXPECT_NEAR(along, 0.0f, 1e-6f);
        EXPECT_GT(std::fabs(other), 1e-3f) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
    }
}

}  // namespace
