#pragma once
// The collision kernel: the shape records, the contact record and the
// class-pair dispatch through which the program asks two shapes whether and
// where they touch.
//
// Contacts: the normal points from the second shape towards the first; moving
// the first shape along it by the depth separates the pair.

#include "Core/Math.h"
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

struct SurfaceMaterial;

enum CollisionShapeClass : int32_t {
    SHAPE_SPHERE = 1,
    SHAPE_BOX = 2,
    SHAPE_RAY = 3,
    SHAPE_PLANE = 4,
    SHAPE_MESH = 5,
    SHAPE_CAPSULE = 6,
    SHAPE_COMPOUND = 7,
};

// Number of class ids the tables cover (0 and 8 index empty rows and columns).
constexpr int32_t COLLISION_CLASS_COUNT = 9;

// The record every shape starts with; the class data follows in the derived
// records below.
struct CollisionShape {
    int32_t m_ClassId = 0;
    // Placement (not owned); the owner re-points it whenever the shape moves.
    const Matrix* m_World = nullptr;
    // Inverse of m_World when the owner supplies one (not owned), else null.
    const Matrix* m_InverseWorld = nullptr;
    // The caller's word; the kernel never reads or writes it.
    void* m_Spare = nullptr;

    explicit CollisionShape(int32_t classId = 0) : m_ClassId(classId) {}
};

// Centre = translation of m_World.
struct CollisionSphere : CollisionShape {
    float m_Radius = 0.0f;
    explicit CollisionSphere(float radius = 0.0f) : CollisionShape(SHAPE_SPHERE), m_Radius(radius) {}
};

// Full side lengths; centre = translation of m_World.
struct CollisionBox : CollisionShape {
    Vec3 m_Sides = {0.0f, 0.0f, 0.0f};
    explicit CollisionBox(const Vec3& sides = Vec3{0.0f, 0.0f, 0.0f}) : CollisionShape(SHAPE_BOX), m_Sides(sides) {}
};

// Origin = translation of m_World; direction = (m[2], m[6], m[10]), unit length.
struct CollisionRay : CollisionShape {
    float m_Length = 0.0f;
    uint32_t m_RayFlags = 0;
    explicit CollisionRay(float length = 0.0f, uint32_t flags = 0)
        : CollisionShape(SHAPE_RAY), m_Length(length), m_RayFlags(flags)
    {
    }
};

// The plane {p : n . p = d} in world coordinates; m_World is not read.
struct CollisionPlane : CollisionShape {
    Vec3 m_Normal = {0.0f, 0.0f, 1.0f};
    float m_Distance = 0.0f;
    explicit CollisionPlane(const Vec3& normal = Vec3{0.0f, 0.0f, 1.0f}, float distance = 0.0f)
        : CollisionShape(SHAPE_PLANE), m_Normal(normal), m_Distance(distance)
    {
    }
};

// Centre = translation of m_World; the axis is row m_Axis of m_World.
// m_Length is the length tip to tip, caps included.
struct CollisionCapsule : CollisionShape {
    float m_Radius = 0.0f;
    float m_Length = 0.0f;
    int32_t m_Axis = 0;
    explicit CollisionCapsule(float radius = 0.0f, float length = 0.0f, int32_t axis = 0)
        : CollisionShape(SHAPE_CAPSULE), m_Radius(radius), m_Length(length), m_Axis(axis)
    {
    }
};

struct CollisionContact;
using CollideFunction = int32_t (*)(CollisionShape* a, CollisionShape* b, int32_t maxContacts,
                                    CollisionContact* contacts);
using TestFunction = bool (*)(CollisionShape* a, CollisionShape* b);
using NormalsFunction = int32_t (*)(CollisionShape* a, CollisionShape* b, int32_t maxNormals, Vec3* normals);

// Up to four child shapes placed at offsets (in the compound's own frame)
// under the compound's m_World. The children are not owned; a query borrows
// their placement pointers and puts them back before it returns.
struct CollisionCompound : CollisionShape {
    static constexpr int32_t MAX_CHILDREN = 4;
    // Room of the per-child contact list of Collide.
    static constexpr int32_t CHILD_CONTACTS = 32;

    CollisionShape* m_Child[MAX_CHILDREN] = {};
    uint8_t m_ChildCount = 0;
    Vec3 m_ChildOffset[MAX_CHILDREN] = {};

    CollisionCompound() : CollisionShape(SHAPE_COMPOUND) {}

    // Contacts of every child against other, in child order; a contact within
    // 0.1 of one kept from an earlier child is dropped.
    static int32_t Collide(CollisionCompound* compound, CollisionShape* other, int32_t maxContacts,
                           CollisionContact* contacts, CollideFunction childFunction);
    // Every child of a against every child of b; contacts may be null.
    static int32_t CollidePair(CollisionCompound* a, CollisionCompound* b, int32_t maxContacts,
                               CollisionContact* contacts, CollideFunction childFunction);
};

struct CollisionContact {
    Vec3 position;
    Vec3 normal;
    float depth;
    CollisionShape* shapeA;
    CollisionShape* shapeB;

    void SetShapes(CollisionShape* a, CollisionShape* b)
    {
        shapeA = a;
        shapeB = b;
    }
};

// The triangles of the most recent sphere-, box- or capsule-against-mesh
// contact call: up to four triangle indices in the order they gave contacts.
struct TouchedTriangleList {
    static constexpr int32_t CAPACITY = 4;
    int32_t m_Ids[CAPACITY];
    int32_t m_Count;

    void Clear() { m_Count = 0; }
    // Appends while fewer than four are recorded.
    void Append(int32_t id)
    {
        if (m_Count >= 0 && m_Count < CAPACITY) {
            m_Ids[m_Count++] = id;
        }
    }
};

// The game's surfaces, by name and by texture. The owner of the surface tables
// installs its look-up in g_SurfaceLookup; the do-nothing one finds none.
class SurfaceLookup {
public:
    virtual ~SurfaceLookup() = default;
    virtual SurfaceMaterial* FindSurface(const char* /*name*/) { return nullptr; }
    // outFlag receives the ray-pixel flag of the texture's entry (the
    // do-nothing look-up leaves it alone).
    virtual SurfaceMaterial* FindTextureSurface(const char* /*textureName*/, int32_t* /*outFlag*/)
    {
        return nullptr;
    }
};

inline constinit ServiceSlot<SurfaceLookup> g_SurfaceLookup;

namespace Collision {

extern TouchedTriangleList TouchedTriangles;

// Clears the three tables and registers every pair
// function. Calling it again clears and refills the same tables.
void Init();

// Cell (a, b) gets {function, swap 0} and cell (b, a) {function, swap 1},
// each only when it holds no function yet.
void SetCollideFunction(int32_t classA, int32_t classB, CollideFunction function);
void SetTestFunction(int32_t classA, int32_t classB, TestFunction function);
void SetNormalsFunction(int32_t classA, int32_t classB, NormalsFunction function);

// Contacts of a against b, at most maxContacts of them; returns their number.
int32_t Collide(CollisionShape* a, CollisionShape* b, int32_t maxContacts, CollisionContact* contacts);
// Whether a and b overlap; false for a pair without a test.
bool Test(CollisionShape* a, CollisionShape* b);
// World normals of the mesh triangles that a box or a ray touches.
int32_t CollectTouchedNormals(CollisionShape* a, CollisionShape* b, int32_t maxNormals, Vec3* normals);

// Read access to the tables (for diagnostics and tests).
struct CollideCell {
    CollideFunction function;
    bool swap;
};
struct TestCell {
    TestFunction function;
    bool swap;
};
struct NormalsCell {
    NormalsFunction function;
    bool swap;
};
CollideCell GetCollideCell(int32_t classA, int32_t classB);
TestCell GetTestCell(int32_t classA, int32_t classB);
NormalsCell GetNormalsCell(int32_t classA, int32_t classB);

bool IsLevelCollisionEnabled();
void SetLevelCollisionEnabled(bool enabled);

}  // namespace Collision
}  // namespace Vask
