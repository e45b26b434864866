/*
 * Chooses the function that handles a pair of shapes by looking up their class ids in three square
 * tables: contacts, overlap tests and touched normals. Init clears and fills the tables; each
 * registration also fills the mirrored cell, marked as swapped, so a pair function is written for
 * one order only. Collide and Test read that mark to hand the shapes over in the order the
 * function expects, and Collide then turns the contacts back to the caller's order. Init has to
 * run before other registrations, because it wipes whatever the tables hold.
 */
#include "Collision/Collision.h"

#include "Collision/BoxBox.h"
#include "Collision/CapsulePairs.h"
#include "Collision/Compound.h"
#include "Collision/MeshPairs.h"
#include "Collision/PrimitivePairs.h"
#include "Base/Log.h"

namespace Vask::Collision {

TouchedTriangleList TouchedTriangles;

namespace {

constexpr int32_t CELL_COUNT = COLLISION_CLASS_COUNT * COLLISION_CLASS_COUNT;

CollideCell s_CollideTable[CELL_COUNT];
TestCell s_TestTable[CELL_COUNT];
NormalsCell s_NormalsTable[CELL_COUNT];

// Neither Collide nor Test reads this switch; a caller that wants to honour it has to ask
// IsLevelCollisionEnabled.
int32_t s_LevelCollision = 1;

bool IsClass(int32_t id) { return id >= 0 && id < COLLISION_CLASS_COUNT; }

// Cell index of a class pair, or -1 for ids outside the tables.
int32_t CellIndex(int32_t classA, int32_t classB)
{
    if (!IsClass(classA) || !IsClass(classB)) {
        return -1;
    }
    // Row is the first class, column the second: sphere against box is 1 * 9 + 2 = 11, and box
    // against sphere is 2 * 9 + 1 = 19.
    return classA * COLLISION_CLASS_COUNT + classB;
}

// The first registration of a cell wins.
template <typename Cell, typename Function>
void Register(Cell* table, int32_t classA, int32_t classB, Function function)
{
    const int32_t direct = CellIndex(classA, classB);
    const int32_t mirrored = CellIndex(classB, classA);
    if (direct < 0 || mirrored < 0) {
        return;
    }
    // The direct cell must be filled before the mirrored one. For a class against itself both are
    // the same cell, box against box being 20, and the second step then finds it taken and leaves
    // swap false.
    if (!table[direct].function) {
        table[direct] = Cell{function, false};
    }
    if (!table[mirrored].function) {
        table[mirrored] = Cell{function, true};
    }
}

// Since Register never replaces a function, a table has to be emptied before it can be refilled.
template <typename Cell>
void ClearTable(Cell* table)
{
    for (int32_t i = 0; i < CELL_COUNT; ++i) {
        table[i] = Cell{nullptr, false};
    }
}

template <typename Cell>
Cell Lookup(const Cell* table, int32_t classA, int32_t classB)
{
    const int32_t index = CellIndex(classA, classB);
    // An id outside the tables gives the same empty cell as a pair without a function, so callers
    // check only for a null function.
    return index < 0 ? Cell{nullptr, false} : table[index];
}

}  // namespace

void SetCollideFunction(int32_t classA, int32_t classB, CollideFunction function)
{
    Register(s_CollideTable, classA, classB, function);
}

void SetTestFunction(int32_t classA, int32_t classB, TestFunction function)
{
    Register(s_TestTable, classA, classB, function);
}

void SetNormalsFunction(int32_t classA, int32_t classB, NormalsFunction function)
{
    Register(s_NormalsTable, classA, classB, function);
}

void Init()
{
    ClearTable(s_CollideTable);
    SetCollideFunction(SHAPE_SPHERE, SHAPE_SPHERE, CollideSphereSphere);
    SetCollideFunction(SHAPE_SPHERE, SHAPE_BOX, CollideSphereBox);
    SetCollideFunction(SHAPE_SPHERE, SHAPE_PLANE, CollideSpherePlane);
    SetCollideFunction(SHAPE_SPHERE, SHAPE_MESH, CollideSphereMeshContacts);
    SetCollideFunction(SHAPE_BOX, SHAPE_BOX, CollideBoxBox);
    SetCollideFunction(SHAPE_BOX, SHAPE_PLANE, CollideBoxPlane);
    SetCollideFunction(SHAPE_RAY, SHAPE_SPHERE, CollideRaySphere);
    SetCollideFunction(SHAPE_RAY, SHAPE_BOX, CollideRayBox);
    SetCollideFunction(SHAPE_RAY, SHAPE_PLANE, CollideRayPlane);
    SetCollideFunction(SHAPE_RAY, SHAPE_MESH, CollideRayMesh);
    SetCollideFunction(SHAPE_RAY, SHAPE_CAPSULE, CollideRayCapsule);
    SetCollideFunction(SHAPE_MESH, SHAPE_BOX, CollideMeshBox);
    SetCollideFunction(SHAPE_MESH, SHAPE_CAPSULE, CollideMeshCapsule);
    SetCollideFunction(SHAPE_CAPSULE, SHAPE_SPHERE, CollideCapsuleSphere);
    SetCollideFunction(SHAPE_CAPSULE, SHAPE_BOX, CollideCapsuleBox);
    SetCollideFunction(SHAPE_CAPSULE, SHAPE_PLANE, CollideCapsulePlane);
    SetCollideFunction(SHAPE_CAPSULE, SHAPE_CAPSULE, CollideCapsuleCapsule);
    SetCollideFunction(SHAPE_COMPOUND, SHAPE_COMPOUND, CollideCompoundCompound);
    // Runs over classes 1 to 6, filling the compound's row directly and its column as swapped, so
    // CollideCompoundShape gets the compound first. Compound against compound has its own entry
    // above.
    for (int32_t other = SHAPE_SPHERE; other <= SHAPE_CAPSULE; ++other) {
        SetCollideFunction(SHAPE_COMPOUND, other, CollideCompoundShape);
    }

    // Fewer pairs are registered here than for contacts. Capsule against box, for one, gets no
    // test, so Test answers false for it even where Collide finds contacts.
    ClearTable(s_TestTable);
    SetTestFunction(SHAPE_SPHERE, SHAPE_SPHERE, TestSphereSphere);
    SetTestFunction(SHAPE_SPHERE, SHAPE_BOX, TestSphereBox);
    SetTestFunction(SHAPE_SPHERE, SHAPE_PLANE, TestSpherePlane);
    SetTestFunction(SHAPE_BOX, SHAPE_BOX, TestBoxBox);
    SetTestFunction(SHAPE_BOX, SHAPE_PLANE, TestBoxPlane);
    SetTestFunction(SHAPE_BOX, SHAPE_MESH, TestBoxMesh);
    SetTestFunction(SHAPE_RAY, SHAPE_SPHERE, TestRaySphere);
    SetTestFunction(SHAPE_RAY, SHAPE_BOX, TestRayBox);
    SetTestFunction(SHAPE_RAY, SHAPE_PLANE, TestRayPlane);
    SetTestFunction(SHAPE_RAY, SHAPE_MESH, TestRayMesh);
    SetTestFunction(SHAPE_COMPOUND, SHAPE_COMPOUND, TestCompoundCompound);
    for (int32_t other = SHAPE_SPHERE; other <= SHAPE_CAPSULE; ++other) {
        // Fills these cells in both orders, so a later SetTestFunction for the same pair has no
        // effect.
        SetTestFunction(SHAPE_COMPOUND, other, TestNever);
    }

    ClearTable(s_NormalsTable);
    SetNormalsFunction(SHAPE_BOX, SHAPE_MESH, TouchedNormalsBoxMesh);
    SetNormalsFunction(SHAPE_RAY, SHAPE_MESH, TouchedNormalsRayMesh);
}

int32_t Collide(CollisionShape* a, CollisionShape* b, int32_t maxContacts, CollisionContact* contacts)
{
    if (maxContacts <= 0) {
        return 0;
    }
    // The shapes are dereferenced without a null check, so both must be valid once maxContacts is
    // positive.
    const CollideCell cell = Lookup(s_CollideTable, a->m_ClassId, b->m_ClassId);
    if (!cell.function) {
        return 0;
    }
    if (!cell.swap) {
        return cell.function(a, b, maxContacts, contacts);
    }
    // The function saw b as its first shape, so its normals and shape fields are the wrong way
    // round for the caller. For a box against a sphere, CollideSphereBox may give the normal (0,
    // 0, 1) towards the sphere; it becomes (0, 0, -1), towards the box, and shapeA becomes the
    // box. Position and depth do not depend on the order.
    const int32_t count = cell.function(b, a, maxContacts, contacts);
    for (int32_t i = 0; i < count; ++i) {
        CollisionContact& contact = contacts[i];
        contact.normal.x = -contact.normal.x;
        contact.normal.y = -contact.normal.y;
        contact.normal.z = -contact.normal.z;
        CollisionShape* first = contact.shapeA;
        contact.shapeA = contact.shapeB;
        contact.shapeB = first;
    }
    return count;
}

bool Test(CollisionShape* a, CollisionShape* b)
{
    const TestCell cell = Lookup(s_TestTable, a->m_ClassId, b->m_ClassId);
    if (!cell.function) {
        return false;
    }
    // A yes or no answer is the same in either order, so nothing has to be turned back after a
    // swap.
    return cell.swap ? cell.function(b, a) : cell.function(a, b);
}

int32_t CollectTouchedNormals(CollisionShape* a, CollisionShape* b, int32_t maxNormals, Vec3* normals)
{
    if (maxNormals <= 0) {
        return 0;
    }
    // Init registers only box against mesh and ray against mesh here; other pairs give 0 normals.
    const NormalsCell cell = Lookup(s_NormalsTable, a->m_ClassId, b->m_ClassId);
    if (!cell.function) {
        return 0;
    }
    if (cell.swap) {
        // The mesh must come second; no caller hands it first.
        VASK_ASSERT(0);
    }
    return cell.function(a, b, maxNormals, normals);
}

// These return copies, so changing a returned cell leaves the table as it was.
CollideCell GetCollideCell(int32_t classA, int32_t classB) { return Lookup(s_CollideTable, classA, classB); }
TestCell GetTestCell(int32_t classA, int32_t classB) { return Lookup(s_TestTable, classA, classB); }
NormalsCell GetNormalsCell(int32_t classA, int32_t classB) { return Lookup(s_NormalsTable, classA, classB); }

bool IsLevelCollisionEnabled() { return s_LevelCollision != 0; }
void SetLevelCollisionEnabled(bool enabled) { s_LevelCollision = enabled ? 1 : 0; }

}  // namespace Vask::Collision
