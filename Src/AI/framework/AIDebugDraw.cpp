/*
 * Draws a direction as a line, then sets a world matrix that carries the arrowhead's fixed local
 * shape to the line's end.
 */
#include "AI/framework/AIDebugDraw.h"

#include "RenderSystem/DebugDraw.h"
#include "RenderSystem/RenderServer.h"

#include <cstring>

namespace Vask {

namespace {

constexpr uint32_t ARROWHEAD_COLOUR = 0xFF00FFFFu;
constexpr float DIRECTION_LENGTH = 10.0f;

}  // namespace

void DrawAIDebugArrowhead()
{
    RenderServer* server = GetRenderServer();
    // Eight vertices make four separate lines, a corner and the tip for each pass of the loop.
    if (!server || !server->BeginPrimitive(D3DPT_LINELIST, 8))
        return;
    const Vec3 tip{0.0f, 0.0f, 1.0f};
    const Vec3 corners[4] = {{-1.0f, -1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {-1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};
    for (const Vec3& corner : corners) {
        server->AddVertexV(&corner, ARROWHEAD_COLOUR, 0.0f, 0.0f);
        server->AddVertexV(&tip, ARROWHEAD_COLOUR, 0.0f, 0.0f);
    }
    server->EndPrimitive(-1);
}

void DrawAIDebugDirection(const Vec3& from, const Vec3& direction, uint32_t colour)
{
    // The direction is not normalised here, so its length scales the line: (0, 0, 2) from the
    // origin ends at z = 20.
    const Vec3 end = from + direction * DIRECTION_LENGTH;
    DebugDrawLine(from, end, colour);
    RenderServer* server = GetRenderServer();
    if (!server || direction.Length() < 1e-6f)
        return;
    // The arrowhead's third axis along the direction, its base at the end.
    Matrix world;
    world.SetFromDirection(direction);
    world.Transpose3x3();
    world.m[12] = end.x;
    world.m[13] = end.y;
    world.m[14] = end.z;
    D3DMATRIX matrix;
    // Direct3D keeps the translation in the fourth row, elements 12 to 14, so the sixteen floats
    // copy across unchanged.
    std::memcpy(&matrix, world.m, sizeof(matrix));
    server->SetTransform(D3DTS_WORLD, &matrix);
    DrawAIDebugArrowhead();
    server->SetTransform(D3DTS_WORLD, nullptr);
}

}  // namespace Vask
