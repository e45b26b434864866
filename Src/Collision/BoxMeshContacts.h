#pragma once
// Steps of the box-against-mesh contact function (the pair functions
// themselves are declared in MeshPairs.h).

#include "Collision/Collision.h"

namespace Vask {

// The working record of one CollideMeshBox call.
struct BoxMeshScratch {
    CollisionContact* m_Contacts = nullptr;
    int32_t m_MaxContacts = 0;
    int32_t m_ContactCount = 0;
    CollisionShape* m_MeshShape = nullptr;
    CollisionShape* m_BoxShape = nullptr;
    Vec3 m_BoxCenter = {0.0f, 0.0f, 0.0f};
    Vec3 m_BoxAxes[3] = {};
    float m_HalfSize[3] = {};
    Vec3 m_Edge0 = {0.0f, 0.0f, 0.0f};  // V1 - V0
    Vec3 m_Edge1 = {0.0f, 0.0f, 0.0f};  // V2 - V0
    Vec3 m_Edge2 = {0.0f, 0.0f, 0.0f};  // E1 - E0
    Vec3 m_TriNormal = {0.0f, 0.0f, 0.0f};
    Vec3 m_BestNormal = {0.0f, 0.0f, 0.0f};
    float m_BestDepth = 0.0f;
    int32_t m_BestAxis = 0;  // 1 to 13; 0 = none
};

BoxMeshScratch& GetBoxMeshScratch();

// Separating-axis test of the scratch box against a world triangle, then the
// contacts of the best axis.
void BoxTriangleCollide(const Vec3& v0, const Vec3& v1, const Vec3& v2);
bool BoxTriangleSeparatingAxes(const Vec3& v0, const Vec3& v1, const Vec3& v2);
void BoxTriangleContacts(const Vec3& v0, const Vec3& v1, const Vec3& v2);
bool TestNormalAxis(Vec3& axis, float p, float r, int32_t id);
bool TestFaceAxis(Vec3& axis, float p0, float p1, float p2, float r, int32_t id);
bool TestEdgeAxis(Vec3& axis, float p0, float p1, float r, int32_t id);
// One step of Sutherland-Hodgman clipping: keeps the points with n . q + d >= 0.
void ClipPolygonByPlane(int32_t inCount, const Vec3* in, int32_t& outCount, Vec3* out, const Vec3& planeNormal,
                        float planeDistance);
// Parameters of the closest points of two lines with unit directions; false
// (and 0, 0) for parallel lines.
bool ClosestPointsOnTwoLines(const Vec3& pa, const Vec3& ua, const Vec3& pb, const Vec3& ub, float& s, float& t);

}  // namespace Vask
