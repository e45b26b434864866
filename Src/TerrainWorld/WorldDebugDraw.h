#pragma once
// Drawing helpers of the world's debug views, in world space with the
// render server's immediate primitives; colours are ARGB. The caller sets
// the view and the states (DebugViewPass::BeginDebugDraw).
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

struct CollisionMesh;
struct CollisionShape;
struct Light;
struct ProjectorLight;

// A point light's marker: a double pyramid around its position (a square
// of +-1 at its height, apexes 2 above and below) in its colour, and a wire
// sphere of its range. Other kinds draw nothing.
void DebugDrawLightMarker(const Light& light);
// A projector light's marker: the twelve edges of its frustum in its
// colour.
void DebugDrawProjectorMarker(const ProjectorLight& projector);
// Lines between pairs of points (two 16-bit indices an edge), through the
// matrix.
void DebugDrawEdges(const Matrix& world, const Vec3* points, const uint16_t* edges, int32_t edgeCount,
                    uint32_t colour);
// Both faces of a polygon as triangle fans (front 0x649B9B9B, back
// 0x640000FF) and its outline in black; fewer than 3 points draw nothing.
void DebugDrawPolygon(int32_t count, const Vec3* points);
// The triangles of a collision mesh in the colour, in batches of at most
// 500, then every triangle's edges in the colour made opaque.
void DebugDrawCollisionMesh(uint32_t colour, const CollisionMesh& mesh, const Matrix& world);
// A collision shape where its placement puts it: a sphere, a box, a capsule
// (a cylinder with a sphere at each end) or each child of a compound moved
// by its offset; other kinds draw nothing.
void DebugDrawShape(const CollisionShape* shape, uint32_t colour);
// The outline of the square from (-1, -1) to (1, 1) in the xy plane of the
// world transform set.
void DebugDrawUnitSquare(uint32_t colour);
// A line from 5 units above the position along ten times the velocity, and
// a unit square at its tip facing along it (0xFF00FFFF).
void DebugDrawVelocityArrow(const Vec3& velocity, const Vec3& position);

}  // namespace Vask
