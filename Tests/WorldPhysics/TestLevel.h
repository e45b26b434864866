/*
 * Implements the callbacks the world physics needs (quad tree, stamps, areas, portals, brushes,
 * sweeps) over plain vectors and maps that a test fills and inspects. The Add methods build an
 * object, enter it in the tree or the physics, and hand it to an owning vector of unique_ptrs, so
 * returned references survive later additions. Frame and ActorFrame run the physics first, then
 * the world's node pass, then refresh bounds and tree entries, so the next query sees the moved
 * nodes. Physics calls come back through the host overrides, which cast the opaque pointers to the
 * test records. Counters and lists such as sweeps, areaMoves and released keep what was asked, for
 * a test to check.
 */
#pragma once
// A small level for the world physics tests and benchmarks: a quad tree, brushes with
// collision meshes (floors, walls, steps), visibility areas joined by
// portals, terrain leaves, and nodes carrying physics objects, all behind a
// host of the world physics. The terrain world's own records stand behind
// the opaque pointers the physics passes hand around; here they are the
// small test records below.
#include "Collision/CollisionMesh.h"
#include "Core/EventListener.h"
#include "Physics/ActorPhysics.h"
#include "Physics/PhysicsObject.h"
#include "Physics/Ragdoll.h"
#include "Physics/VehiclePhysics.h"
#include "TestLevelRays.h"
#include "TestMesh.h"
#include "World/QuadTree.h"
#include "World/TerrainWorldServices.h"
#include "World/Trigger.h"
#include "World/WorldTestSupport.h"
#include "WorldPhysics/WorldPhysics.h"
#include "../../Tools/Common/EmptyWorldQuery.h"

#include <cstdlib>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace PhysicsTest {

using namespace Vask;

// One physics step at the default rate (ph_fps 95).
constexpr float SUB_STEP = 1.0f / 95.0f;

struct TestBrush;

// A brush body: a physics object with its brush, box shape and marks.
struct TestBrushBody {
    PhysicsObject object;
    // Handed to the physics by address in AddBrushBody, with the object above as its owner, so the
    // record has to stay where it was allocated.
    WorldBodyLink link;
    TestBrush* brush = nullptr;
    CollisionBox shape;
    // The shape's m_World points at this matrix. Copying or moving the record would leave the
    // copy's shape reading the old record's matrix.
    Matrix matrix;
    uint32_t marks = 0;
    // Number of CountBodySleep calls in a row that found the body disabled; one call on an enabled
    // body sets it back to 0.
    int32_t sleep = 0;
};

struct TestBrush {
    // Its owner and bounds pointers refer back to this same brush, so a TestBrush is kept on the
    // heap and not copied once inserted.
    QuadTreeObject entry;
    BoundingBox box{};
    uint32_t flags = 0;
    uint32_t flags2 = 0;
    uint32_t flags3 = 0;
    float scaleX = 1.0f;
    // GatherPhysicsBrushesInBox skips a brush unless this is set. AddBrush leaves it false, so a
    // test that wants the brush found that way has to set it.
    bool staticRef = false;
    uint32_t templateWord = 0;
    bool hasTemplate = false;
    PhysicsMaterial* material = nullptr;
    ModelExParameters* model = nullptr;
    ExplosionObjectDef* explosion = nullptr;
    std::unique_ptr<TestMesh> mesh;
    // Identity after AddBrush, as the vertices are already in world space. TestLevel::RayTest goes
    // through this matrix while LevelQuery reads the raw vertices, so the two agree as long as it
    // stays the identity.
    Matrix world;
    Matrix inverse;
    // Null until AddBrushBody. ReleaseBrushPhysics clears it again, but the record itself lives on
    // in brushBodyStore.
    TestBrushBody* body = nullptr;
    uint32_t stampMark = 0;
    VisArea* area = nullptr;
    SurfaceMaterial* surface = nullptr;
    bool movable = false;  // CreateBrushBody may make a body
};

struct TestPortal {
    bool open = true;
    BoundingBox box{};
    // Indexed by the side argument of PortalArea, 0 or 1. A side left null leads to no area.
    VisArea* areas[2] = {};
};

struct TestArea {
    // Both lists hold indices into TestLevel::portals. AreaPortals returns this one when asked for
    // the exterior and links otherwise.
    std::vector<uint16_t> exits;
    std::vector<uint16_t> links;
    uint32_t mark = 0;
    std::vector<Brush*> staticBrushes;
    std::vector<Brush*> dynamicBrushes;
    std::vector<Node*> nodes;
    bool keepsObjects = true;
    QuadTreeObject entry;
    BoundingBox box{};
};

struct NodeRecord {
    // The quad tree and the physics keep the addresses of the entry and the link. Records
    // therefore live in a std::map, whose elements stay in place while others are added or erased.
    QuadTreeObject entry;
    NodeLink link;
    VisArea* area = nullptr;
    // Raised by MarkNodeForNewArea and lowered by RelocateMarkedNode, which counts a relocation
    // just when it finds the mark set.
    bool newArea = false;
};

// A vegetation instance: a placed copy of a shared mesh, with or without a
// stored inverse.
struct TestPlant {
    // Not owned: several plants may share one mesh, and the test keeps it alive for as long as the
    // plants are used.
    TestMesh* mesh = nullptr;
    Matrix world;
    Matrix inverse;
    bool storesInverse = false;
};

// An area trigger that counts who enters and leaves.
class TestTrigger : public Trigger {
public:
    void OnEnterArea(Node* node) override { entered.push_back(node); }
    void OnLeaveArea(Node* node) override { left.push_back(node); }
    QuadTreeObject entry;
    bool registered = false;
    // One entry per call, in order, so a node that enters twice is listed twice.
    std::vector<Node*> entered;
    std::vector<Node*> left;
};

// Records the keyed events it receives.
class EventLog : public EventListener {
public:
    struct Event {
        uint32_t key;
        intptr_t a;
        intptr_t b;
        PhysicsImpactRecord impact;
    };
    // For the two impact keys, a is the address of a record, which is copied here so the log does
    // not depend on the sender keeping it. For other keys the impact stays zeroed and a is stored
    // as a bare number. The event is logged before onEvent runs, so the callback already finds it
    // in the list.
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override
    {
        Event e{key, a, b, {}};
        if (key == EVENT_PHYSICS_SOUND || key == EVENT_WORLD_CONTACT)
            e.impact = *reinterpret_cast<const PhysicsImpactRecord*>(a);
        events.push_back(e);
        if (onEvent)
            onEvent(key, a, b);
    }
    int Count(uint32_t key) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.key == key;
        return n;
    }
    std::vector<Event> events;
    std::function<void(uint32_t, intptr_t, intptr_t)> onEvent;
};

// The test world: the level's world object; damage requests are recorded.
class LevelWorld : public WorldTest::TestWorld {
public:
    WorldQuery* GetWorldQuery() override { return query; }
    WorldQuery* query = nullptr;
    // Notes the request and returns 0. The brush is left as it was, so a test checks the damage
    // asked for and not its effect.
    int32_t DamageBrush(Brush* brush, int32_t damage, const Vec3*) override
    {
        damaged.emplace_back(brush, damage);
        return 0;
    }
    std::vector<std::pair<Brush*, int32_t>> damaged;
};

// The opaque Brush, VisArea and Portal types are just labels for test records here. The pairs of
// casts below undo each other, and Of is valid only for a pointer that came from the matching As
// function or an equal cast.
inline Brush* AsBrush(TestBrush* b)
{
    return reinterpret_cast<Brush*>(b);
}
inline TestBrush* Of(Brush* b)
{
    return reinterpret_cast<TestBrush*>(b);
}
inline VisArea* AsArea(TestArea* a)
{
    return reinterpret_cast<VisArea*>(a);
}
inline TestArea* Of(VisArea* a)
{
    return reinterpret_cast<TestArea*>(a);
}
inline Portal* AsPortal(TestPortal* p)
{
    return reinterpret_cast<Portal*>(p);
}
inline TestPortal* Of(Portal* p)
{
    return reinterpret_cast<TestPortal*>(p);
}

// The level's ray tests over its brushes' triangles (which lie in world
// space), each hit with its brush's surface; a sphere sweep is refused when
// a triangle lies within the sphere's reach along the way. Counts the rays.
class LevelQuery : public VaskDemo::EmptyWorldQuery {
public:
    // Keeps a reference to the level's list and not a copy, so brushes added later are hit as
    // well.
    explicit LevelQuery(const std::vector<std::unique_ptr<TestBrush>>& brushes) : m_Brushes(brushes) {}

    // The direction should have unit length, since distances come out as multiples of it and are
    // compared with length. A hit exactly at length counts, and of two triangles at the same
    // distance the later one wins. On a miss the hit record is left untouched. The mask plays no
    // part.
    bool RayTest(const Vec3* origin, const Vec3* direction, float length, int32_t /*mask*/, WorldRayHit* hit) override
    {
        ++rays;
        float best = length;
        const TestBrush* hitBrush = nullptr;
        Vec3 normal{0.0f, 1.0f, 0.0f};
        for (const auto& brush : m_Brushes) {
            const std::vector<float>& v = brush->mesh->verts;
            const std::vector<uint16_t>& ix = brush->mesh->indices;
            // Written as t + 2 < size and not t < size - 2, because the unsigned subtraction would
            // wrap on an empty index list. An incomplete last triple is skipped.
            for (size_t t = 0; t + 2 < ix.size(); t += 3) {
                // The vertices are a flat list of x, y, z, so vertex 5 sits at v[15], v[16] and
                // v[17].
                const Vec3 a{v[ix[t] * 3], v[ix[t] * 3 + 1], v[ix[t] * 3 + 2]};
                const Vec3 b{v[ix[t + 1] * 3], v[ix[t + 1] * 3 + 1], v[ix[t + 1] * 3 + 2]};
                const Vec3 c{v[ix[t + 2] * 3], v[ix[t + 2] * 3 + 1], v[ix[t + 2] * 3 + 2]};
                float d;
                if (Intersect(*origin, *direction, a, b, c, d) && d <= best) {
                    best = d;
                    hitBrush = brush.get();
                    // Follows the winding and is not turned towards the ray, so a triangle hit
                    // from behind reports a normal pointing away from the ray's origin.
                    normal = (b - a).Cross(c - a);
                    normal.Normalize();
                }
            }
        }
        if (!hitBrush)
            return false;
        hit->position = *origin + *direction * best;
        if (hit->normal)
            *hit->normal = normal;
        hit->surface = hitBrush->surface;
        return true;
    }
    bool TraceRay(const Vec3* origin, const Vec3* direction, float length, int32_t mask, bool, SurfaceMaterial**,
                  Vec3*, bool (*)(SurfaceMaterial*)) override
    {
        WorldRayHit hit;
        return RayTest(origin, direction, length, mask, &hit);
    }
    // Sends one ray from the centre, lengthened by the radius: with radius 2 and a move of 10 the
    // ray is 12 long, so a triangle 11.5 ahead refuses the move. The output is the full end point
    // even on refusal, so callers must look at the result. A sweep that casts its ray raises both
    // counters.
    bool SweepSphere(float radius, const Vec3* start, const Vec3* end, Vec3* out, int32_t mask,
                     NodeFilter*) override
    {
        ++sweeps;
        *out = *end;
        Vec3 d = *end - *start;
        const float length = d.Length();
        // A move of almost no length has no direction to normalise and is accepted without a ray.
        // The negated comparison sends a NaN length the same way.
        if (!(length > 1e-6f))
            return true;
        d = d * (1.0f / length);
        WorldRayHit hit;
        return !RayTest(start, &d, length + radius, mask, &hit);
    }

    int rays = 0;
    int sweeps = 0;

private:
    // Both faces count.
    static bool Intersect(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, const Vec3& c, float& t)
    {
        const Vec3 e1 = b - a;
        const Vec3 e2 = c - a;
        const Vec3 p = d.Cross(e2);
        const float det = e1.Dot(p);
        // The determinant is near 0 when the ray runs parallel to the triangle or the triangle has
        // no area. Returning here also keeps the division below from blowing up.
        if (std::fabs(det) < 1e-9f)
            return false;
        const float inv = 1.0f / det;
        const Vec3 s = o - a;
        const float u = s.Dot(p) * inv;
        // u and w are the hit's weights along the two edges. The hit is inside when both are at
        // least 0 and their sum is at most 1, so points on an edge count and a ray through a
        // shared edge does not slip between two triangles.
        if (u < 0.0f || u > 1.0f)
            return false;
        const Vec3 q = s.Cross(e1);
        const float w = d.Dot(q) * inv;
        if (w < 0.0f || u + w > 1.0f)
            return false;
        t = e2.Dot(q) * inv;
        // A negative distance means the triangle lies behind the origin.
        return t >= 0.0f;
    }

    const std::vector<std::unique_ptr<TestBrush>>& m_Brushes;
};

// The level and its host; PhysicsLevel below makes it a test fixture.
class TestLevel : public WorldPhysicsHost {
public:
    // The physics gets the host while members declared after it, such as the stamps and the brush
    // list, are not constructed yet. Its constructor may store the pointer but must not call back
    // through it.
    TestLevel() : physics(this)
    {
        Collision::Init();
        tree.CreateTree(1024.0f, 1024.0f, -500.0f, 500.0f, 32);
        world.SetEventListener(&worldEvents);
        world.query = &query;
    }
    // Nodes, objects and shapes are declared after the tree, world and physics and so are
    // destroyed before them. Detaching and unregistering the nodes here, while everything still
    // exists, keeps those three from holding pointers to freed objects.
    virtual ~TestLevel()
    {
        for (auto& node : nodes)
            UnregisterNode(node.get());
        physics.DestroyWorlds();
    }

    // --- level building

    TestBrush& AddBrush(std::unique_ptr<TestMesh> mesh)
    {
        // The mesh needs at least one vertex, because the bounds below start from the first.
        // Starting from a vertex and not from zero keeps the origin out of the box: a floor at y =
        // 5 gets a box from 5 to 5, not from 0 to 5.
        auto brush = std::make_unique<TestBrush>();
        brush->mesh = std::move(mesh);
        if (!brush->mesh->Build())
            std::abort();
        brush->world.SetIdentity();
        brush->inverse.SetIdentity();
        const std::vector<float>& v = brush->mesh->verts;
        brush->box = BoundingBox{{v[0], v[1], v[2]}, {v[0], v[1], v[2]}};
        for (size_t i = 0; i < v.size(); i += 3) {
            brush->box.min = Vec3{std::min(brush->box.min.x, v[i]), std::min(brush->box.min.y, v[i + 1]),
                                  std::min(brush->box.min.z, v[i + 2])};
            brush->box.max = Vec3{std::max(brush->box.max.x, v[i]), std::max(brush->box.max.y, v[i + 1]),
                                  std::max(brush->box.max.z, v[i + 2])};
        }
        brush->entry.m_iKind = ENTRY_BRUSH;
        // Category 1 stands for brushes throughout this level: RayTest requires that bit in its
        // mask, and the collision masks set by AddBox and AddBrushBody contain it.
        brush->entry.m_dwCategoryMask = 1;
        brush->entry.m_pOwner = brush.get();
        brush->entry.m_pBounds = &brush->box;
        tree.Insert(&brush->entry, LEVEL_OBJECTS);
        brushes.push_back(std::move(brush));
        return *brushes.back();
    }

    // A floor at height y from (x0, z0) to (x1, z1), facing up.
    TestBrush& AddFloor(float y, float x0, float z0, float x1, float z1)
    {
        // The winding gives the upward normal. From (0, 0) through (0, 1) to (1, 1) in x and z,
        // the edges are (0, 0, 1) and (1, 0, 1), and their cross product is (0, 1, 0). This needs
        // x0 < x1 and z0 < z1; swapping one pair turns the floor face down.
        auto mesh = std::make_unique<TestMesh>();
        mesh->Quad(Vec3{x0, y, z0}, Vec3{x0, y, z1}, Vec3{x1, y, z1}, Vec3{x1, y, z0});
        return AddBrush(std::move(mesh));
    }

    // A wall in the plane x = x0 from z0 to z1, up to height h, facing -x.
    TestBrush& AddWall(float x0, float z0, float z1, float h)
    {
        auto mesh = std::make_unique<TestMesh>();
        mesh->Quad(Vec3{x0, 0.0f, z0}, Vec3{x0, 0.0f, z1}, Vec3{x0, h, z1}, Vec3{x0, h, z0});
        return AddBrush(std::move(mesh));
    }

    // A step: a block from (x0, y0, z0) to (x1, y0 + h, z1) with its top
    // and its four sides.
    TestBrush& AddStep(float x0, float z0, float x1, float z1, float h, float y0 = 0.0f)
    {
        auto mesh = std::make_unique<TestMesh>();
        // The height comes before the base in the parameters: h = 3 with y0 = 2 puts the top at y
        // = 5. There is no bottom face.
        const float y1 = y0 + h;
        mesh->Quad(Vec3{x0, y1, z0}, Vec3{x0, y1, z1}, Vec3{x1, y1, z1}, Vec3{x1, y1, z0});
        mesh->Quad(Vec3{x0, y0, z0}, Vec3{x0, y1, z0}, Vec3{x1, y1, z0}, Vec3{x1, y0, z0});
        mesh->Quad(Vec3{x1, y0, z1}, Vec3{x1, y1, z1}, Vec3{x0, y1, z1}, Vec3{x0, y0, z1});
        mesh->Quad(Vec3{x0, y0, z1}, Vec3{x0, y1, z1}, Vec3{x0, y1, z0}, Vec3{x0, y0, z0});
        mesh->Quad(Vec3{x1, y0, z0}, Vec3{x1, y1, z0}, Vec3{x1, y1, z1}, Vec3{x1, y0, z1});
        return AddBrush(std::move(mesh));
    }

    // A node with a physics object and a box shape, registered in the world.
    struct Box {
        Node* node;
        PhysicsObject* object;
        CollisionBox* shape;
    };
    Box AddBox(const Vec3& at, const Vec3& sides, float density = 0.1f)
    {
        auto node = std::make_unique<Node>();
        auto object = std::make_unique<PhysicsObject>();
        auto shape = std::make_unique<CollisionBox>(sides);
        node->m_iKind = NODE_KIND_MODEL;
        node->m_pShape = shape.get();
        node->m_dwCategoryMask = 0x20;
        node->m_vPosition = at;
        node->BuildLocalMatrix();
        PhysicsMass mass;
        MassSetBox(mass, density, sides.x, sides.y, sides.z);
        object->m_Body.SetMass(mass);
        // The body and the node start at the same point, which is the centre of the box, so a box
        // 2 high resting on a floor at 0 is placed at y = 1.
        object->m_Body.SetPosition(at);
        object->m_Contact = ContactParams{CONTACT_SOFT_ERP | CONTACT_BOUNCE, 100.0f, 0.175f, 0.1f, 1.0f};
        // Brushes (1) together with the boxes' own category (0x20).
        object->m_iCollisionMask = 0x21;
        // Comes before SetAttachment because it fills in the record's link, including its owner,
        // which RegisterController passes to the physics when a controller is attached.
        RegisterNode(node.get());
        node->SetAttachment(0, object.get(), true);
        Box box{node.get(), object.get(), shape.get()};
        nodes.push_back(std::move(node));
        objects.push_back(std::move(object));
        shapes.push_back(std::move(shape));
        return box;
    }

    // A vehicle's deck: a registered node with a box shape of the sides
    // carrying a vehicle physics that has no wheels of its own yet.
    VehiclePhysics& AddVehicleDeck(const Vec3& at, const Vec3& sides, uint32_t categories)
    {
        // The position is the centre of the deck: at y = -1 with a height of 2 the top lies at y =
        // 0. The caller fills in wheels and state flags afterwards.
        auto node = std::make_unique<Node>();
        auto shape = std::make_unique<CollisionBox>(sides);
        auto vehicle = std::make_unique<VehiclePhysics>();
        node->m_pShape = shape.get();
        node->m_dwCategoryMask = categories;
        node->m_vPosition = at;
        node->BuildLocalMatrix();
        RegisterNode(node.get());
        node->SetAttachment(0, vehicle.get(), true);
        nodes.push_back(std::move(node));
        shapes.push_back(std::move(shape));
        vehicles.push_back(std::move(vehicle));
        return *vehicles.back();
    }

    // An actor: a node at its feet with an ActorPhysics (default flags) and
    // an upright capsule, the ellipsoid of the radii standing on the node
    // position.
    struct Actor {
        Node* node;
        ActorPhysics* physics;
        CollisionCapsule* capsule;
    };
    Actor AddActor(const Vec3& at, const Vec3& radii = Vec3{3.0f, 9.0f, 3.0f})
    {
        auto node = std::make_unique<Node>();
        auto actor = std::make_unique<ActorPhysics>();
        // The default radii give a capsule of radius 3 and length 18 along y; radii.z does not
        // affect it. The offset of 9 raises the centre so that the actor stands on the node
        // position and not around it.
        auto capsule = std::make_unique<CollisionCapsule>(radii.x, 2.0f * radii.y, 1);
        auto offset = std::make_unique<Vec3>(Vec3{0.0f, radii.y, 0.0f});
        node->m_pShape = capsule.get();
        // The node keeps a pointer to the offset, so the vector is allocated on its own and kept
        // in offsets for the life of the level.
        node->m_pShapeOffset = offset.get();
        node->m_dwCategoryMask = 0x2;
        node->m_vPosition = at;
        node->BuildLocalMatrix();
        actor->m_vRadii = radii;
        actor->m_vOffset = *offset;
        // Zero requests keep the actor from being asked to move until the test sets them.
        actor->m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
        actor->m_vTurnRequest = Vec3{0.0f, 0.0f, 0.0f};
        RegisterNode(node.get());
        node->SetAttachment(0, actor.get(), true);
        Actor result{node.get(), actor.get(), capsule.get()};
        nodes.push_back(std::move(node));
        actors.push_back(std::move(actor));
        capsules.push_back(std::move(capsule));
        offsets.push_back(std::move(offset));
        return result;
    }

    // One frame of the actor movement, then the node pass and the quad tree.
    void ActorFrame(float dt)
    {
        // Neighbours are pushed apart before the actors move. This frame does not call
        // StepPhysics, so rigid bodies stay where they are.
        physics.PushNeighbourActors(dt);
        physics.MoveActors(dt);
        world.UpdateDirtyNodes();
        for (auto& [node, record] : records) {
            RefreshBounds(node);
            tree.Update(&record.entry);
        }
        ++frameStamp;
        // Lowered at the end, so a trigger added or removed between frames shows as changed during
        // the next ActorFrame and no longer after it. Frame leaves both this flag and the frame
        // stamp alone.
        registerFlags &= ~WORLD_TRIGGERS_CHANGED;
    }

    // A closed room of inward faces from lo to hi.
    TestBrush& AddRoom(const Vec3& lo, const Vec3& hi)
    {
        auto mesh = std::make_unique<TestMesh>();
        // Corners 0 to 3 lie at lo.z and 4 to 7 at hi.z. Face {0, 1, 2, 3} has edges along +x and
        // then +x+y, whose cross product points to +z, into the room. This needs lo below hi on
        // each axis.
        const Vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                           {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
        // Each face wound to face the inside.
        const int faces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 3, 7, 4}, {1, 5, 6, 2}, {0, 4, 5, 1}, {3, 2, 6, 7}};
        for (const auto& f : faces)
            mesh->Quad(p[f[0]], p[f[1]], p[f[2]], p[f[3]]);
        return AddBrush(std::move(mesh));
    }

    // An area trigger over the box, of the kind bits, registered.
    TestTrigger& AddTrigger(const BoundingBox& box, uint32_t kindBits)
    {
        auto trigger = std::make_unique<TestTrigger>();
        trigger->m_AreaBox = box;
        trigger->m_dwKindBits = kindBits;
        trigger->entry.m_pOwner = trigger.get();
        trigger->entry.m_pBounds = &trigger->m_AreaBox;
        trigger->entry.m_dwCategoryMask = AREA_TRIGGER_CATEGORY;
        // Takes the tree's answer, so a trigger the tree did not accept reads as unregistered.
        trigger->registered = tree.Insert(&trigger->entry, LEVEL_TRIGGERS);
        registerFlags |= WORLD_TRIGGERS_CHANGED;
        triggers.push_back(std::move(trigger));
        return *triggers.back();
    }
    void RemoveTrigger(TestTrigger& trigger)
    {
        // An entry that is not in a tree is skipped, so removing a trigger twice does no harm. The
        // trigger stays in the list, and its entered and left records can still be read.
        if (trigger.entry.m_pTree)
            tree.Remove(&trigger.entry);
        trigger.registered = false;
        registerFlags |= WORLD_TRIGGERS_CHANGED;
    }

    // A brush body on a brush: a box body of the brush's size.
    TestBrushBody& AddBrushBody(TestBrush& brush, float mass)
    {
        auto body = std::make_unique<TestBrushBody>();
        body->brush = &brush;
        body->link.m_pOwner = &body->object;
        // Size and centre come from the brush's box at the time of the call. A box from (0, 0, 0)
        // to (4, 2, 6) gives sides of 4, 2 and 6 and a centre at (2, 1, 3), held in elements 12 to
        // 14 of the matrix.
        const Vec3 sides{brush.box.max.x - brush.box.min.x, brush.box.max.y - brush.box.min.y,
                         brush.box.max.z - brush.box.min.z};
        body->shape.m_Sides = sides;
        body->matrix.SetIdentity();
        body->matrix.m[12] = (brush.box.min.x + brush.box.max.x) * 0.5f;
        body->matrix.m[13] = (brush.box.min.y + brush.box.max.y) * 0.5f;
        body->matrix.m[14] = (brush.box.min.z + brush.box.max.z) * 0.5f;
        body->shape.m_World = &body->matrix;
        body->object.m_iCollisionMask = 1;
        PhysicsMass m;
        MassSetBox(m, 1.0f, sides.x, sides.y, sides.z);
        MassAdjust(m, mass);
        body->object.m_Body.SetMass(m);
        body->object.m_Body.SetFromMatrix(body->matrix);
        brush.body = body.get();
        // Entered before the physics learns of the body, because the host callbacks look the body
        // up here and use the result without a null check.
        brushBodies[&body->object] = body.get();
        physics.AddWorldBody(&body->link);
        brushBodyStore.push_back(std::move(body));
        return *brushBodyStore.back();
    }

    // --- the terrain world's part of node registration

    void RegisterNode(Node* node)
    {
        world.RegisterNode(node);
        NodeRecord& record = records[node];
        record.entry.m_iKind = ENTRY_NODE;
        record.entry.m_pOwner = node;
        // Copied once. A test that changes a node's category later has to change the record's
        // entry too, or the tree keeps the old value.
        record.entry.m_dwCategoryMask = node->m_dwCategoryMask;
        record.entry.m_pBounds = &node->m_Bounds;
        record.link.m_pOwner = node;
        // The bounds must be current before the insertion, since the entry refers to them for its
        // place in the tree.
        RefreshBounds(node);
        tree.Insert(&record.entry, LEVEL_OBJECTS);
    }
    void UnregisterNode(Node* node)
    {
        // Detaching comes first, while the record still exists. RegisterController uses
        // operator[], so detaching after the erase would create an empty record for a node that is
        // going away.
        node->SetAttachment(0, nullptr, true);
        auto it = records.find(node);
        if (it == records.end())
            return;
        // The tree holds the address of the record's entry, so the entry leaves the tree before
        // the record is erased.
        if (it->second.entry.m_pTree)
            tree.Remove(&it->second.entry);
        records.erase(it);
        world.UnregisterNode(node);
    }
    void RefreshBounds(Node* node)
    {
        node->UpdateShapeTransform(-2);
        // A node without a shape, such as one that carries just a ragdoll, keeps the bounds it
        // has.
        if (node->m_pShape)
            ShapeWorldBounds(node->m_pShape, node->m_Bounds);
    }

    // The registry of the physics controllers (for the test world's slot 105).
    void RegisterController(Node* node, NodeAttachment* controller)
    {
        NodeRecord& record = records[node];
        // A null controller means removal. The one to remove is read from the node's slot 0, so
        // this has to run before the slot is cleared; with an empty slot nothing happens.
        if (controller)
            physics.AddController(&record.link, controller);
        else if (NodeAttachment* current = node->m_apAttachments[0])
            physics.RemoveController(&record.link, current);
    }

    // One frame: the step, then the node pass and the quad tree.
    void Frame(float dt)
    {
        physics.StepPhysics(dt);
        world.UpdateDirtyNodes();
        for (auto& [node, record] : records) {
            RefreshBounds(node);
            tree.Update(&record.entry);
        }
    }

    // --- WorldPhysicsHost

    QuadTree* GetPhysicsQuadTree() override { return &tree; }
    uint32_t& QueryStamp() override { return queryStamp; }
    // Marks go to 0 and the stamp to 1, so no area carries the current stamp after a reset.
    // Setting just one of the two could make old marks look current. ResetBrushStamps works the
    // same way.
    void ResetQueryStamps() override
    {
        ++queryResets;
        for (auto& area : areas)
            area->mark = 0;
        queryStamp = 1;
    }
    uint32_t& BrushStamp() override { return brushStamp; }
    void ResetBrushStamps() override
    {
        ++brushResets;
        for (auto& brush : brushes)
            brush->stampMark = 0;
        brushStamp = 1;
    }
    int32_t FrameStamp() override { return frameStamp; }
    World* GetPhysicsWorldObject() override { return &world; }
    uint32_t& RegisterFlags() override { return registerFlags; }

    int32_t AreaPortals(VisArea* area, bool exterior, const uint16_t** indices) override
    {
        // The caller gets a pointer into the vector, valid until the test changes that list.
        const std::vector<uint16_t>& list = exterior ? Of(area)->exits : Of(area)->links;
        *indices = list.data();
        return static_cast<int32_t>(list.size());
    }
    Portal* PortalAt(int32_t index) override
    {
        return index >= 0 && index < static_cast<int32_t>(portals.size()) ? AsPortal(portals[index].get()) : nullptr;
    }
    bool PortalOpen(Portal* portal) override { return Of(portal)->open; }
    const BoundingBox& PortalBox(Portal* portal) override { return Of(portal)->box; }
    VisArea* PortalArea(Portal* portal, int32_t side) override { return Of(portal)->areas[side]; }
    uint32_t& AreaMark(VisArea* area) override { return Of(area)->mark; }
    int32_t AreaStaticBrushes(VisArea* area, Brush* const** out) override
    {
        *out = Of(area)->staticBrushes.data();
        return static_cast<int32_t>(Of(area)->staticBrushes.size());
    }
    bool AreaKeepsObjects(VisArea* area) override { return Of(area)->keepsObjects; }
    Brush* NextAreaDynamicBrush(VisArea* area, void*& cursor) override
    {
        return Next(Of(area)->dynamicBrushes, cursor);
    }
    Node* NextAreaNode(VisArea* area, void*& cursor) override { return Next(Of(area)->nodes, cursor); }
    bool VisAreaContains(VisArea* area, const Vec3& p) override
    {
        // The faces belong to the box, so a point on a face shared by two areas is inside both.
        const BoundingBox& b = Of(area)->box;
        return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z &&
               p.z <= b.max.z;
    }

    QuadTreeObject* NodeEntry(Node* node) override
    {
        auto it = records.find(node);
        return it == records.end() ? nullptr : &it->second.entry;
    }
    VisArea* NodeArea(Node* node) override
    {
        auto it = records.find(node);
        return it == records.end() ? nullptr : it->second.area;
    }
    // Meant for registered nodes: operator[] would add a blank record for an unknown one, and
    // Frame would then try to update it in the tree. NodeEntry and NodeArea use find and return
    // null instead.
    void MarkNodeForNewArea(Node* node) override { records[node].newArea = true; }
    bool IsNodeMarkedForNewArea(Node* node) override { return records[node].newArea; }
    void MoveNodeToVisArea(VisArea* area, Node* node) override
    {
        // Changes the record and the log but not the area's own node list, which the test fills
        // itself.
        records[node].area = area;
        areaMoves.emplace_back(node, area);
    }
    void RelocateMarkedNode(Node* node) override
    {
        NodeRecord& record = records[node];
        if (record.newArea)
            ++relocations;
        record.newArea = false;
    }
    int32_t NodeBoneShapes(Node* node, BoneShape* out, int32_t max) override
    {
        auto it = boneShapes.find(node);
        if (it == boneShapes.end())
            return 0;
        const int32_t n = std::min(max, static_cast<int32_t>(it->second.size()));
        std::copy(it->second.begin(), it->second.begin() + n, out);
        return n;
    }
    SurfaceMaterial* BoneSurface(Node*, const BoneShape&, int32_t) override { return boneSurface; }

    void GetBrushView(Brush* brush, BrushView& out) override
    {
        TestBrush& b = *Of(brush);
        // Cleared first so a reused view carries nothing over from the previous brush. The
        // pointers set below lead into the brush itself, so they show later changes to it.
        out = BrushView{};
        out.entry = &b.entry;
        out.box = &b.box;
        out.world = &b.world;
        out.area = b.area;
        out.flags = b.flags;
        out.flags2 = b.flags2;
        out.flags3 = b.flags3;
        out.scaleX = b.scaleX;
        out.staticRef = b.staticRef;
        out.templateWord = b.templateWord;
        out.hasTemplate = b.hasTemplate;
        out.material = b.material;
        out.model = b.model;
        out.explosion = b.explosion;
        out.partCount = 1;
        out.parts[0] = &b.mesh->mesh;
        out.partWorld[0] = &b.world;
        out.partInverse[0] = &b.inverse;
        out.body = b.body ? &b.body->object : nullptr;
        out.bodyShape = b.body ? &b.body->shape : nullptr;
    }
    uint32_t& BrushStampMark(Brush* brush) override { return Of(brush)->stampMark; }
    SurfaceMaterial* BrushSurface(Brush* brush, int32_t, int32_t) override { return Of(brush)->surface; }
    void UpdateBrushBodyTransform(PhysicsObject* body, int32_t) override
    {
        TestBrushBody* b = brushBodies[body];
        // Only the body's shape follows; the brush's box, world matrix and tree entry stay where
        // they were.
        b->matrix = body->m_Body.GetMatrix();
        b->shape.m_World = &b->matrix;
    }
    bool CreateBrushBody(Brush* brush) override
    {
        if (!Of(brush)->movable)
            return false;
        AddBrushBody(*Of(brush), 10.0f);
        return true;
    }
    Brush* BodyBrush(PhysicsObject* body) override { return AsBrush(brushBodies[body]->brush); }
    uint32_t& BodyMarks(PhysicsObject* body) override { return brushBodies[body]->marks; }
    bool CountBodySleep(PhysicsObject* body) override
    {
        TestBrushBody* b = brushBodies[body];
        if (!body->m_Body.IsDisabled()) {
            b->sleep = 0;
            return false;
        }
        // The first 100 calls in a row on a disabled body return false and the 101st returns true.
        return ++b->sleep > 100;
    }
    void ReleaseBrushPhysics(Brush* brush) override
    {
        released.push_back(brush);
        Of(brush)->body = nullptr;
    }
    bool MoveBrushToBody(PhysicsObject* body, const Vec3&) override
    {
        // The velocity or offset argument is unused, and the result is whatever the test set in
        // brushNeedsPostPass.
        UpdateBrushBodyTransform(body, 0);
        return brushNeedsPostPass;
    }
    void FinishMovedBrush(PhysicsObject* body) override { finished.push_back(body); }

    int32_t CollectTerrainLeaves(const BoundingBox& box, CollisionMesh** out, int32_t max) override
    {
        int32_t n = 0;
        // Leaves are offered whatever the box, up to max, so the caller's own tests have to reject
        // the distant ones. CollectVegetation does the same with plants.
        for (TestMesh* leaf : terrain) {
            if (n == max)
                break;
            out[n++] = &leaf->mesh;
        }
        (void)box;
        return n;
    }
    SurfaceMaterial* TerrainSurface(CollisionMesh*, int32_t) override { return terrainSurface; }
    int32_t CollectVegetation(const BoundingBox&, VegetationInstance** out, int32_t max) override
    {
        int32_t n = 0;
        for (auto& plant : plants)
            if (n < max)
                out[n++] = reinterpret_cast<VegetationInstance*>(plant.get());
        return n;
    }
    bool PlaceVegetation(VegetationInstance* instance, VegetationPlacement& out) override
    {
        TestPlant* plant = reinterpret_cast<TestPlant*>(instance);
        out.shape = &plant->mesh->mesh;
        out.world = &plant->world;
        // Null tells the caller that this plant has no stored inverse.
        out.inverse = plant->storesInverse ? &plant->inverse : nullptr;
        return true;
    }

    bool IsAreaTriggerRegistered(Trigger* trigger) override { return static_cast<TestTrigger*>(trigger)->registered; }

    int32_t GatherPhysicsBrushesInBox(const BoundingBox* query, Brush** out, int32_t max) override
    {
        const BoundingBox& box = *query;
        int32_t n = 0;
        for (auto& brush : brushes) {
            const BoundingBox& b = brush->box;
            // Boxes that just touch count as overlapping, as the comparisons are strict.
            if (n < max && brush->staticRef && !(b.min.x > box.max.x || box.min.x > b.max.x || b.min.y > box.max.y ||
                                                 box.min.y > b.max.y || b.min.z > box.max.z || box.min.z > b.max.z))
                out[n++] = AsBrush(brush.get());
        }
        return n;
    }

    // The world query's swept sphere over the level's triangles (no areas,
    // no node veto), with the portal crossing the test decides.
    bool SweepSphere(float radius, const Vec3& start, const Vec3& end, Vec3& out, uint32_t mask, NodeFilter*,
                     bool* crossedPortal) override
    {
        ++sweeps;
        if (crossedPortal)
            *crossedPortal = portalCrossing;
        // Lets a test block every sweep: the sphere stays at its start and no triangles are
        // gathered.
        if (failSweeps) {
            out = start;
            return false;
        }
        // The box around the whole sweep. Moving from (0, 5, 0) to (10, 5, 0) with radius 2 gives
        // (-2, 3, -2) to (12, 7, 2).
        BoundingBox box{{std::min(start.x, end.x) - radius, std::min(start.y, end.y) - radius,
                         std::min(start.z, end.z) - radius},
                        {std::max(start.x, end.x) + radius, std::max(start.y, end.y) + radius,
                         std::max(start.z, end.z) + radius}};
        // This is the physics' own collider, so a sweep overwrites its radius and triangles. Both
        // counts are zeroed before gathering, or leftovers of an earlier query would join in. The
        // gathered triangles must be in ellipsoid space before Sweep runs.
        EllipsoidCollider& collider = physics.m_ellipsoidCollider;
        collider.SetRadius(radius);
        collider.m_nTriangles = 0;
        physics.m_nShapeNodes = 0;
        physics.GatherCandidatesInBox(box, mask, false);
        // With no triangles in the box the full move stands; otherwise Sweep decides both the end
        // point and the result.
        out = end;
        if (physics.GatherTrianglesInBox(box)) {
            collider.ToEllipsoidSpace();
            return collider.Sweep(start, out);
        }
        return true;
    }
    // The nearest brush triangle along the ray.
    bool RayTest(const Vec3& origin, const Vec3& direction, float length, uint32_t mask, WorldRayHit& hit) override
    {
        ++rays;
        if (!(mask & 1))
            return false;
        bool found = false;
        float nearest = length;
        for (auto& brush : brushes) {
            if (AsBrush(brush.get()) == physics.m_opIgnoredBrush)
                continue;
            CollisionMesh& mesh = brush->mesh->mesh;
            // The mesh test reads its placement through these pointers, so they are set before
            // each call to this brush's matrices.
            mesh.m_World = &brush->world;
            mesh.m_InverseWorld = &brush->inverse;
            float distance;
            int32_t face;
            // The nearest distance so far is passed as the ray's length, so each later brush has
            // to beat it and the hit fields end up describing the closest one.
            if (!NearestMeshHit(origin, direction, nearest, &mesh, distance, face))
                continue;
            nearest = distance;
            found = true;
            if (hit.normal)
                TriangleWorldNormal(&mesh, face, *hit.normal);
            hit.brush = AsBrush(brush.get());
            hit.node = nullptr;
            hit.brushFlags = (brush->flags & BRUSH_HAS_EXPLOSION) ? 0x1 : 0;
        }
        return found;
    }

    template <typename T>
    static T* Next(std::vector<T*>& list, void*& cursor)
    {
        // The cursor is an index kept in a pointer, starting from null. For two elements it goes
        // 0, 1, 2: the first two calls return them and the third returns null.
        size_t i = reinterpret_cast<size_t>(cursor);
        if (i >= list.size())
            return nullptr;
        cursor = reinterpret_cast<void*>(i + 1);
        return list[i];
    }

    // The world whose slot 105 reaches the registry above.
    class RegistryWorld : public LevelWorld {
    public:
        explicit RegistryWorld(TestLevel* level) : m_pLevel(level) {}
        void RegisterPhysicsController(int32_t slot, Node* node, NodeAttachment* attachment) override
        {
            // Other attachment slots are ignored; the registry handles slot 0 alone.
            if (slot == 0)
                m_pLevel->RegisterController(node, attachment);
        }

    private:
        TestLevel* m_pLevel;
    };

    QuadTree tree;
    RegistryWorld world{this};
    // Bound to brushes before that vector is constructed, which works because the constructor just
    // stores the reference.
    LevelQuery query{brushes};
    EventLog worldEvents;
    WorldPhysics physics;
    uint32_t queryStamp = 0;
    uint32_t brushStamp = 1;
    int32_t frameStamp = 0;
    uint32_t registerFlags = 0;
    int queryResets = 0;
    int brushResets = 0;
    int relocations = 0;
    int sweeps = 0;
    int rays = 0;
    bool portalCrossing = false;
    bool failSweeps = false;
    bool brushNeedsPostPass = false;
    SurfaceMaterial* terrainSurface = nullptr;
    SurfaceMaterial* boneSurface = nullptr;
    std::vector<TestMesh*> terrain;
    std::vector<std::unique_ptr<TestPlant>> plants;
    std::map<Node*, std::vector<BoneShape>> boneShapes;
    std::vector<std::unique_ptr<TestBrush>> brushes;
    std::vector<std::unique_ptr<TestArea>> areas;
    std::vector<std::unique_ptr<TestPortal>> portals;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<PhysicsObject>> objects;
    std::vector<std::unique_ptr<ActorPhysics>> actors;
    std::vector<std::unique_ptr<CollisionBox>> shapes;
    std::vector<std::unique_ptr<CollisionCapsule>> capsules;
    std::vector<std::unique_ptr<Vec3>> offsets;
    std::vector<std::unique_ptr<VehiclePhysics>> vehicles;
    std::vector<std::unique_ptr<TestBrushBody>> brushBodyStore;
    // Looks up the record for a body; brushBodyStore above owns it. Entries stay after
    // ReleaseBrushPhysics, so a late callback for the body still finds its record.
    std::map<PhysicsObject*, TestBrushBody*> brushBodies;
    std::map<Node*, NodeRecord> records;
    std::vector<std::unique_ptr<TestTrigger>> triggers;
    std::vector<std::pair<Node*, VisArea*>> areaMoves;
    std::vector<Brush*> released;
    std::vector<PhysicsObject*> finished;
};

}  // namespace PhysicsTest
