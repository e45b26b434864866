#pragma once
// The physics state of a level world and the passes that work on it: the
// three rigid-body worlds (dynamic objects, ragdolls, vehicles) with their
// clocks, the lists of registered bodies, the collision candidate lists, the
// contact generation and the body contact passes, and the physics step.
//
// The terrain world embeds one WorldPhysics and gives it a WorldPhysicsHost:
// the narrow view of what the scene, the terrain world and the landscape own
// (the quad tree and the world's stamps, visibility areas and portals,
// brushes and their bodies, terrain leaves and vegetation, the records of
// registered nodes). The physics passes reach those records only through the
// host.
//
// Registration (the physics controller registry below, which the terrain
// world calls with the link of its node record) fills the lists below and
// makes the worlds on first need:
//     m_lPhysicsObjects  node links of nodes whose attachment 0 is a PhysicsObject
//     m_lActorPhysics    ... an ActorPhysics
//     m_lRagdolls        ... a ragdoll
//     m_lVehicles        ... a vehicle's physics
//     m_lWorldBodies     brush bodies (AddWorldBody, RemoveWorldBody)
// Walking a node list yields nodes; the controller is the node's attachment 0.
//
// Everything runs on the main thread. The candidate lists, the contact
// surfaces and the brush-contact list are shared by all passes: one
// gathering and its follow-up finish before the next begins.
#include "Collision/Collision.h"
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Physics/PhysicsLibrary.h"
#include "Physics/PhysicsMaterials.h"
#include "World/Node.h"
#include "World/WorldQuery.h"
#include "WorldPhysics/EllipsoidCollider.h"
#include "WorldPhysics/VegetationPlacement.h"

#include <cstdint>
#include <memory>

namespace Vask {

class ActorPhysics;
class Brush;
class EventListener;
class ExplosionObjectDef;
class NodeFilter;
class PhysicsObject;
class Portal;
class VehiclePhysics;

// The physics body a collision shape stands for, kept in the shape's spare slot.
inline PhysicsBody* SlotBody(const CollisionShape* shape)
{
    return shape ? static_cast<PhysicsBody*>(shape->m_Spare) : nullptr;
}
class QuadTree;
class RagdollBase;
class Trigger;
class VegetationInstance;
class VisArea;
class World;
struct CollisionMesh;
struct QuadTreeObject;
struct ContactParams;
struct SurfaceMaterial;

// Console variables of the step and the body contacts.
extern ConVar ph_fps;
extern ConVar ph_ragdoll_fps;
extern ConVar ph_iterations;
extern ConVar ph_quickstep;
extern ConVar ph_gravity;
extern ConVar ph_vehicle_gravity;
extern ConVar ph_erp;
extern ConVar ph_ragdoll_erp;
extern ConVar ph_ragdoll_cfm;
extern ConVar ph_vehicle_erp;
extern ConVar ph_vehicle_cfm;
extern ConVar ph_adamp;
extern ConVar ph_actor_gravity;
extern ConVar ph_rdollsc;
extern ConVar ph_mass_limit;

// The counters the statistics overlay prints as "Physics b(%d),r(%d)": bodies
// synchronised in the latest dynamic sub-step, ragdolls in the latest ragdoll
// sub-step, and vehicles updated in the latest dynamic sub-step.
extern int32_t g_nPhysicsBodies;
extern int32_t g_nPhysicsRagdolls;
extern int32_t g_nPhysicsVehicles;

// Keys of the collision events the passes send.
constexpr uint32_t EVENT_PHYSICS_SOUND = 0x50485344;   // 'PHSD' (impact record, 0) to the world listener
constexpr uint32_t EVENT_WORLD_CONTACT = 0x57435048;   // 'WCPH' (impact record, point velocity) to an actor
constexpr uint32_t EVENT_EXPLOSIVE_HIT = 0x4558434C;   // 'EXCL' (brush, node) to the world listener
constexpr uint32_t EVENT_IMPULSE_NODE = 0x50484950;    // 'PHIP' (node, 0) to the world listener
constexpr uint32_t EVENT_SHAPE_CONTACT = 0x50434F4C;   // 'PCOL' (node, &shape) to the sweep's listener
constexpr uint32_t EVENT_ACTOR_MEETS = 0x54415453;     // 'TATS' (node, &byte) to the moving actor

// Flags of a PhysicsImpactRecord.
constexpr uint32_t IMPACT_FIRST_SURFACE = 0x1;
constexpr uint32_t IMPACT_SECOND_SURFACE = 0x2;
constexpr uint32_t IMPACT_FIRST_NODE = 0x4;
constexpr uint32_t IMPACT_FIRST_MASS = 0x8;
constexpr uint32_t IMPACT_FIRST_TAG = 0x10;
constexpr uint32_t IMPACT_SECOND_TAG = 0x20;
constexpr uint32_t IMPACT_FIRST_SURFACE_ID = 0x40;
constexpr uint32_t IMPACT_SECOND_SURFACE_ID = 0x80;

// The record behind 'PHSD' and 'WCPH'. The first and second words are
// pointer-sized: they carry a node, a surface, a text or a mass pointer, or
// a surface id (the flags tell which).
struct PhysicsImpactRecord {
    intptr_t first;
    intptr_t second;
    uint32_t flags;
    Vec3 position;
    float speed;
};

// Flags of GenerateContacts.
constexpr uint32_t CONTACTS_TEMPLATE_BITS = 0x0000FFFF;
constexpr uint32_t CONTACTS_RECORD_BRUSHES = 0x20000;
constexpr uint32_t CONTACTS_BRUSH_STATIC_SHAPES = 0x40000;

// Kinds of the quad-tree entries met in the candidate list.
constexpr int32_t ENTRY_BRUSH = 0;
constexpr int32_t ENTRY_NODE = 1;

// Quad-tree size levels the gatherings ask for.
constexpr int32_t LEVEL_OBJECTS = 0;
constexpr int32_t LEVEL_AREAS = 3;
constexpr int32_t LEVEL_TRIGGERS = 4;  // area triggers, with the plain nodes

// Marks of a brush body (the brush body keeps them).
constexpr uint32_t BRUSH_BODY_NEW_AREA = 0x1;
constexpr uint32_t BRUSH_BODY_QUEUED = 0x2;
constexpr uint32_t BRUSH_BODY_RELEASE = 0x4;

// Node flag: an object without attachment that wants to hear of impulses.
constexpr uint32_t NODE_IMPULSE_AWARE = NODE_USER_FLAG;

struct PhysicsBrushContact {
    Brush* brush;
    Vec3 position;
    Vec3 normal;
};

// A push a vehicle gives a brush it drives into: the weighted contact
// point and the horizontal push velocity, with the vehicle's whole mass.
struct VehicleBrushPush {
    Brush* brush;
    Vec3 point;
    Vec3 velocity;
    float mass;
};

struct ContactGroup {
    CollisionContact contacts[8];
    Node* object;
    int32_t count;
};

// The link of a brush body in the world's list; the brush body embeds it
// with itself as owner.
struct WorldBodyLink {
    WorldBodyLink* m_pNext = nullptr;
    WorldBodyLink* m_pPrev = nullptr;
    PhysicsObject* m_pOwner = nullptr;
};

// What the physics passes read of a brush.
struct BrushView {
    QuadTreeObject* entry = nullptr;     // the brush's quad-tree entry (category mask 1)
    const BoundingBox* box = nullptr;    // world box
    const Matrix* world = nullptr;       // the brush's world matrix
    VisArea* area = nullptr;             // the area it lies in, null for none
    uint32_t flags = 0;                  // brush flags
    uint32_t flags2 = 0;
    uint32_t flags3 = 0;
    float scaleX = 1.0f;                 // the x component of the brush's scale
    bool staticRef = false;              // flags2 0x40: it has a static physics reference
    uint32_t templateWord = 0;           // the reference's template bits (0 without a template)
    bool hasTemplate = false;
    const PhysicsMaterial* material = nullptr;
    const ModelExParameters* model = nullptr;
    ExplosionObjectDef* explosion = nullptr;
    int32_t partCount = 0;               // static collision shapes, at most 3
    CollisionShape* parts[3] = {};
    const Matrix* partWorld[3] = {};
    const Matrix* partInverse[3] = {};
    PhysicsObject* body = nullptr;       // the brush body (null without one)
    CollisionShape* bodyShape = nullptr;
};

// Brush flags the passes read.
constexpr uint32_t BRUSH_HAS_EXPLOSION = 0x80000;
constexpr uint32_t BRUSH_SCALED = 0x8000000;
// flags2: left out of box gatherings of triangles unless the world's
// register flags hold WORLD_ACTOR_PROBE.
constexpr uint32_t BRUSH2_SKIP_IN_BOXES = 0x20;
// flags2: a body stopped by a blocked sweep keeps its velocity.
constexpr uint32_t BRUSH2_KEEP_VELOCITY = 0x100;
// flags3: taken by the filtered triangle gathering only when asked for.
constexpr uint32_t BRUSH3_FILTERED = 0x2;

// Bits of the terrain world's register flags that the physics reads.
constexpr uint32_t WORLD_ACTOR_PROBE = 0x8000;       // raised around the step-up probe of an actor
constexpr uint32_t WORLD_TRIGGERS_CHANGED = 0x10000;  // area triggers came or went since the last step

// Flags of GatherTrianglesInBoxFiltered.
constexpr uint32_t TRIANGLES_TERRAIN = 0x1;
constexpr uint32_t TRIANGLES_FLAGGED_BRUSHES = 0x2;
constexpr uint32_t TRIANGLES_ENTRIES = 0x40;


// A collision shape of a model node's bones.
struct BoneShape {
    CollisionShape* shape;
    const Matrix* world;
    const Matrix* inverse;  // null when the node keeps no inverse matrices
    int32_t bone;
};

class WorldPhysicsHost {
public:
    // --- quad tree and the world's stamps
    virtual QuadTree* GetPhysicsQuadTree() = 0;
    virtual uint32_t& QueryStamp() = 0;
    // Zeroes every area, portal and brush mark; the stamp becomes 1.
    virtual void ResetQueryStamps() = 0;
    virtual uint32_t& BrushStamp() = 0;
    virtual void ResetBrushStamps() = 0;
    // The stamp of the frame, for the node sweeps.
    virtual int32_t FrameStamp() = 0;
    // The world the level sees (its listener and its slots).
    virtual World* GetPhysicsWorldObject() = 0;
    // The terrain world's register flags (WORLD_ACTOR_PROBE,
    // WORLD_TRIGGERS_CHANGED).
    virtual uint32_t& RegisterFlags() = 0;

    // --- visibility areas and portals
    virtual int32_t AreaPortals(VisArea* area, bool exterior, const uint16_t** indices) = 0;
    virtual Portal* PortalAt(int32_t index) = 0;
    virtual bool PortalOpen(Portal* portal) = 0;
    virtual const BoundingBox& PortalBox(Portal* portal) = 0;
    // Side 0 or 1: the two areas a portal joins.
    virtual VisArea* PortalArea(Portal* portal, int32_t side) = 0;
    virtual uint32_t& AreaMark(VisArea* area) = 0;
    virtual int32_t AreaStaticBrushes(VisArea* area, Brush* const** brushes) = 0;
    // False for an area that keeps no dynamic objects of its own.
    virtual bool AreaKeepsObjects(VisArea* area) = 0;
    // Iterations over an area's dynamic brushes and registered nodes: the
    // cursor starts null; null at the end.
    virtual Brush* NextAreaDynamicBrush(VisArea* area, void*& cursor) = 0;
    virtual Node* NextAreaNode(VisArea* area, void*& cursor) = 0;
    // The area's plane-tree test of a point (visibility-area entries of the
    // quad tree, size level 3, have the area as owner).
    virtual bool VisAreaContains(VisArea* area, const Vec3& point) = 0;

    // --- registered nodes
    // The node's quad-tree entry (null while it has none).
    virtual QuadTreeObject* NodeEntry(Node* node) = 0;
    // The area of the node's record, null for none.
    virtual VisArea* NodeArea(Node* node) = 0;
    // Marks the node's record for a new area after the step.
    virtual void MarkNodeForNewArea(Node* node) = 0;
    virtual bool IsNodeMarkedForNewArea(Node* node) = 0;
    // Moves a node marked for a new area into the area that holds the
    // centre of its bounds (or none) and clears the mark.
    virtual void RelocateMarkedNode(Node* node) = 0;
    // Moves a registered node into the area (null: none, the quad tree).
    virtual void MoveNodeToVisArea(VisArea* area, Node* node) = 0;
    // The bone shapes of a model node that asks for its bones' shapes, at
    // most max; 0 for other nodes.
    virtual int32_t NodeBoneShapes(Node* node, BoneShape* out, int32_t max) = 0;
    virtual SurfaceMaterial* BoneSurface(Node* node, const BoneShape& bone, int32_t triangle) = 0;

    // --- brushes and their bodies
    virtual void GetBrushView(Brush* brush, BrushView& out) = 0;
    virtual uint32_t& BrushStampMark(Brush* brush) = 0;
    // The surface of a triangle of one of the brush's collision shapes (part
    // 0..2) or, with part -1, of its body shape.
    virtual SurfaceMaterial* BrushSurface(Brush* brush, int32_t part, int32_t triangle) = 0;
    // Brings the body's matrix up to date for the stamp and points its shape
    // at it.
    virtual void UpdateBrushBodyTransform(PhysicsObject* body, int32_t stamp) = 0;
    // Makes the brush's body and adds it to the world (AddWorldBody); false
    // when the brush cannot have one.
    virtual bool CreateBrushBody(Brush* brush) = 0;
    virtual Brush* BodyBrush(PhysicsObject* body) = 0;
    virtual uint32_t& BodyMarks(PhysicsObject* body) = 0;
    // True once the body was disabled in more than 100 passes running.
    virtual bool CountBodySleep(PhysicsObject* body) = 0;
    // Gives the brush's body and shape back to their pools.
    virtual void ReleaseBrushPhysics(Brush* brush) = 0;
    // Places the body's brush at the position with the body's rotation and
    // its own scale, and re-places it in the areas when its body's area mark
    // asks for it. True when the brush needs the step's moved-brush pass
    // (attached effects, shadow bounds or a shadow record).
    virtual bool MoveBrushToBody(PhysicsObject* body, const Vec3& position) = 0;
    // The moved brush's own part of the step's post-pass: its effects, its
    // shadow bounds and record, its render mark.
    virtual void FinishMovedBrush(PhysicsObject* body) = 0;

    // --- landscape
    virtual int32_t CollectTerrainLeaves(const BoundingBox& box, CollisionMesh** out, int32_t max) = 0;
    virtual SurfaceMaterial* TerrainSurface(CollisionMesh* leaf, int32_t triangle) = 0;
    virtual int32_t CollectVegetation(const BoundingBox& box, VegetationInstance** out, int32_t max) = 0;
    // Where the instance's collision shape goes; false without one.
    virtual bool PlaceVegetation(VegetationInstance* instance, VegetationPlacement& out) = 0;

    // --- area triggers (quad-tree entries of size level 4 and category
    // AREA_TRIGGER_CATEGORY with the Trigger as owner)
    // Whether the trigger is still registered as an area trigger.
    virtual bool IsAreaTriggerRegistered(Trigger* trigger) = 0;

    // --- the world's queries
    // The physics brushes (with a static physics reference) whose boxes
    // overlap the box, at most max.
    virtual int32_t GatherPhysicsBrushesInBox(const BoundingBox* box, Brush** out, int32_t max) = 0;
    // The world query's swept sphere (WorldQuery::SweepSphere): true when
    // the sphere can move, out then being end or where it stops short of the
    // first triangle. With crossedPortal given, the query also tells whether
    // the segment crosses a portal of the areas around it.
    virtual bool SweepSphere(float radius, const Vec3& start, const Vec3& end, Vec3& out, uint32_t mask,
                             NodeFilter* filter, bool* crossedPortal) = 0;
    // The world query's nearest hit along the ray (WorldQuery::RayTest).
    virtual bool RayTest(const Vec3& origin, const Vec3& direction, float length, uint32_t mask,
                         WorldRayHit& hit) = 0;

protected:
    ~WorldPhysicsHost() = default;
};

// The surface of a mesh with its own surface array: the entry of the
// triangle's material byte, or of the mesh's single index; null otherwise.
SurfaceMaterial* MeshSurface(const CollisionMesh* mesh, int32_t triangle);
// One size figure of a shape (the largest extent).
float ShapeExtent(const CollisionShape* shape);
// The shape's world box with its margins; other classes leave out untouched.
void ShapeWorldBounds(const CollisionShape* shape, BoundingBox& out);
// Merges contacts with the same shapes closer than the distance (at most
// 32); ids, when given, is a parallel array kept in step (the touched nodes).
void MergeContacts(CollisionContact* contacts, int32_t* count, Node** ids, float distance);
// The same for the contacts of one collision, by squared distance, no ids.
void MergeNearContacts(CollisionContact* contacts, int32_t* count, float squaredDistance);
// Groups contacts by the object they touch; the number of groups.
int32_t GroupContactsByObject(ContactGroup* out, int32_t maxGroups, const CollisionContact* contacts,
                              Node* const* objects, int32_t count);

// The area of the quadrilateral p0 p1 p2 p3 as the triangles (p0, p1, p2)
// and (p1, p2, p3), each by Heron's formula.
float QuadArea(const Vec3 points[4]);

// The world-space normal of one triangle of a mesh: its stored face normal
// rotated by the mesh's world matrix, else its vertices' normal.
void TriangleWorldNormal(const CollisionMesh* mesh, int32_t triangle, Vec3& out);

// Moving ground: the contact (its position set) moves with the vehicle's
// chassis along the first friction direction (1, 0, 0) and the second;
// returns the friction factor, 1 at rest falling to 0 at 300 units/s.
float ApplyMovingGround(const PhysicsBody& chassis, ContactJoint& joint);

class WorldPhysics {
public:
    static constexpr int32_t MAX_QUERY_RESULTS = 384;
    static constexpr int32_t MAX_GATHERED = 96;
    static constexpr int32_t MAX_LEAVES = 8;
    static constexpr int32_t MAX_FLOOD_AREAS = 8;
    static constexpr int32_t MAX_CANDIDATE_AREAS = 16;
    static constexpr int32_t MAX_SHAPE_NODES = 96;
    static constexpr int32_t MAX_CONTACT_SURFACES = 8;
    static constexpr int32_t MAX_BRUSH_CONTACTS = 64;
    static constexpr int32_t MAX_BRUSH_DAMAGE = 16;
    static constexpr int32_t MAX_BODY_CONTACTS = 32;
    static constexpr int32_t MAX_NODE_BONE_SHAPES = 16;
    static constexpr int32_t MAX_VEHICLE_PUSHES = 16;

    explicit WorldPhysics(WorldPhysicsHost* host);
    // Destroys the physics worlds (every body goes back to its owner).
    ~WorldPhysics();
    WorldPhysics(const WorldPhysics&) = delete;
    WorldPhysics& operator=(const WorldPhysics&) = delete;

    // --- the worlds (made on first need by the registry)
    PhysicsWorld* EnsureDynamicsWorld();
    // Each makes the dynamics world first.
    PhysicsWorld* EnsureRagdollWorld();
    PhysicsWorld* EnsureVehicleWorld();
    // Destroys the worlds in the order dynamics, vehicles, ragdolls.
    void DestroyWorlds();
    // --- the physics controller registry: a registered node's first
    // attachment (its controller) is filed by its kind in one of the node
    // lists below, through the node's link of the host's record, and its
    // bodies enter their world, made on first need: a physics object's body
    // the dynamics world, a ragdoll's and a vehicle's bodies their own
    // worlds. An actor's physics has no body. False, changing nothing, for a
    // kind the registry does not know.
    bool AddController(NodeLink* link, NodeAttachment* controller);
    // The controller leaves its list and its bodies their world.
    bool RemoveController(NodeLink* link, NodeAttachment* controller);

    // A brush body joins m_lWorldBodies and its body the dynamics world.
    void AddWorldBody(WorldBodyLink* link);
    // The brush body leaves the list and its body the physics world.
    void RemoveWorldBody(WorldBodyLink* link);

    // --- the step
    void StepPhysics(float dt);
    int32_t UpdateVehiclesAfterStep(float step);
    // After the frame's sub-steps: each awake vehicle's frames, then its
    // node (through its callbacks, or copied) while it needs one.
    void UpdateVehicleNodes(float dt);
    void ResetEventStamps();
    // Moves the node of every awake physics object to its body; the number
    // moved.
    int32_t SyncPhysicsObjects(float step);
    int32_t SyncBrushBodies(float step);

    // --- collision candidates
    bool GatherAreaCandidates(VisArea* area, const BoundingBox& box, uint32_t mask);
    bool GatherAreaShapeCandidates(VisArea* area, CollisionShape* shape, uint32_t mask);
    void FloodVisAreas(VisArea* area, const BoundingBox& box, bool* reachesOutside);
    void AppendAreaCandidates(const BoundingBox& box, uint32_t mask, bool withAreaBrushes);
    int32_t GatherCandidatesInBox(const BoundingBox& box, uint32_t mask, bool withAreas);
    int32_t GatherShapeCandidates(CollisionShape* shape, uint32_t mask, bool withAreas, const BoundingBox* box);
    int32_t CollectPhysicsBrushes(Brush** out, int32_t max, uint32_t mask);
    bool SweepShapeAgainstNodes(ActorPhysics* mover, const Matrix& shapeMatrix, const Vec3& offset,
                                Vec3& displacement, CollisionShape* movingShape, EventListener* listener,
                                uint32_t eventMask, int32_t passes, uint32_t mode);
    bool PushActorsAside(ActorPhysics* mover, const Matrix& shapeMatrix, const Vec3& offset,
                         const Vec3& displacement, CollisionShape* movingShape);

    // --- triangle gathering: the latest gathering's candidates become
    // world-space triangles with their surfaces in the ellipsoid collider's
    // buffer, appended after the m_nTriangles already there; registered
    // nodes with collision shapes go to m_apShapeNodes. True when the
    // buffer holds a triangle.
    bool GatherTrianglesInSphere(const Vec3& centre, float radius, bool withActorBlockers);
    bool GatherTrianglesInBox(const BoundingBox& box);
    // TRIANGLES_* flags; vegetation is always taken.
    bool GatherTrianglesInBoxFiltered(const BoundingBox& box, uint32_t flags);
    // The touched triangles of a model node's collision meshes (those the
    // host gives as the node's bone shapes), appended at *count (at most
    // 512 in all); indices is a scratch of 512.
    void CollectModelTrianglesInSphere(Node* node, const Vec3& centre, float radius, int32_t* count,
                                       int32_t* indices, CollisionTriangle* triangles);
    void CollectModelTrianglesInBox(Node* node, const BoundingBox& box, int32_t* count, int32_t* indices,
                                    CollisionTriangle* triangles);

    // --- actor movement
    void PushNeighbourActors(float dt);
    void MoveActors(float dt);
    // An actor's capsule pushes a physics brush; move (or null) loses the
    // part that runs into the brush.
    void PushBrushByActor(Brush* brush, CollisionShape* capsule, const Vec3& velocity, Vec3* move);
    // The area triggers an actor (or a body with a trigger mask) enters and
    // leaves.
    void UpdateActorTriggers(Node* node, ActorPhysics* actor);
    // The same for a physics object with a trigger mask, in the box of its
    // shape's bounding sphere; once a step for every such body awake.
    void UpdateBodyTriggers(Node* node, PhysicsObject* object);
    void UpdateMovedBodiesTriggers();
    // Calls the leave and enter handlers of the triggers the box left and
    // entered; the set keeps those it is inside.
    template <class Set>
    void UpdateAreaTriggers(Node* node, const BoundingBox& box, uint32_t mask, Set& set);

    // --- brush pushes (the brush's body is made on its first push)
    // The velocities a push at a point gives the brush's body; false when
    // the push is too short or the body outruns it.
    bool ComputeBrushPush(Brush* brush, const Vec3& point, const Vec3& push, const float* strength, Vec3& linear,
                          Vec3& angular);
    // Sets the body's velocities to the push's.
    bool PushBrush(Brush* brush, const Vec3& point, const Vec3& push, const float* strength);
    // Adds the force and torque that give the body the push's velocities
    // within one step.
    void PushBrushByForce(Brush* brush, const Vec3& point, const Vec3& push, const float* strength, float step);

    // --- contacts
    int32_t GenerateContacts(CollisionShape* shape, CollisionContact* out, int32_t maxContacts, int32_t maxSurfaces,
                             bool recordPoints, NodeFilter* filter, Node** outNodes, uint32_t flags,
                             const uint32_t* nodeMask);
    void WakeCandidates(uint32_t templateMask);
    void CollidePhysicsObjects(float step);
    void CollideBrushBodies(float step);
    void ApplyPlateDrag(PhysicsBody& body, const CollisionShape* shape, float dragFactor, float liftFactor);
    // The ragdolls' contacts against the world and vehicles, before each
    // ragdoll sub-step.
    void CollideRagdolls(float step);
    void CollideVehicles(float step);
    // The brush contacts recorded for one vehicle, sorted by brush, weighed
    // into one push per brush whose template lets vehicles move it
    // (m_aVehiclePushes); the number of pushes.
    int32_t WeighVehicleBrushPushes(const PhysicsBody& chassis, float mass);
    // Every simulated ragdoll's update after its sub-step, its pose into its
    // node; the number handled.
    int32_t UpdateRagdollNodes(float step);

    WorldPhysicsHost* GetHost() const { return m_pHost; }
    // The sub-step counter as the stamp of shape transforms.
    int32_t GetSubStepStamp() const { return static_cast<int32_t>(m_dwSubStep); }

    // The worlds and their clocks.
    std::unique_ptr<PhysicsWorld> m_opDynamicsWorld;
    std::unique_ptr<PhysicsWorld> m_opRagdollWorld;
    std::unique_ptr<PhysicsWorld> m_opVehicleWorld;
    float m_fDynamicsClock = 0.0f;
    float m_fRagdollClock = 0.0f;
    float m_fTotalClock = 0.0f;
    // +1 at every sub-step; never 0xFFFFFFFF, which a node's shape stamp
    // starts at.
    uint32_t m_dwSubStep = 0;
    // +1 at every step call; a physics object reports one collision per value.
    uint32_t m_dwEventStamp = 0;

    // The registered bodies.
    NodeLinkList m_lActorPhysics;
    int32_t m_nActorPhysics = 0;
    NodeLinkList m_lPhysicsObjects;
    int32_t m_nPhysicsObjects = 0;
    IntrusiveList<WorldBodyLink> m_lWorldBodies;
    NodeLinkList m_lRagdolls;
    NodeLinkList m_lVehicles;

    // Brush bodies moved since the last step, and the damage queued by
    // breaking impacts.
    GrowArray<PhysicsObject*> m_aMovedBrushes{16};
    // The awake bodies with a trigger mask while their triggers are updated.
    GrowArray<Node*> m_aTriggerBodies{16};
    Brush* m_apDamagedBrushes[MAX_BRUSH_DAMAGE] = {};
    int32_t m_aiBrushDamage[MAX_BRUSH_DAMAGE] = {};
    int32_t m_nBrushDamage = 0;

    // Contact generation results.
    SurfaceMaterial* m_apContactSurfaces[MAX_CONTACT_SURFACES] = {};
    Vec3 m_avContactSurfacePoints[MAX_CONTACT_SURFACES] = {};
    int32_t m_nContactSurfaces = 0;
    PhysicsBrushContact m_aBrushContacts[MAX_BRUSH_CONTACTS] = {};
    int32_t m_nBrushContacts = 0;
    // The brush pushes of the latest vehicle in the vehicle pass.
    VehicleBrushPush m_aVehiclePushes[MAX_VEHICLE_PUSHES] = {};
    int32_t m_nVehiclePushes = 0;
    uint32_t m_dwContactMask1 = 0;
    uint32_t m_dwContactMask2 = 0;

    // The collision scratch lists. m_apQueryResults is the world's one
    // buffer of quad-tree results, shared with its other gatherings.
    QuadTreeObject* m_apQueryResults[MAX_QUERY_RESULTS] = {};
    int32_t m_nQueryResults = 0;
    CollisionMesh* m_apCollisionLeaves[MAX_LEAVES] = {};
    int32_t m_nCollisionLeaves = 0;
    VegetationInstance* m_apVegetationHits[MAX_GATHERED] = {};
    int32_t m_nVegetationHits = 0;
    VisArea* m_apFloodAreas[MAX_FLOOD_AREAS] = {};
    int32_t m_nFloodAreas = 0;
    Portal* m_opFirstPortal = nullptr;
    Node* m_apShapeNodes[MAX_SHAPE_NODES] = {};
    int32_t m_nShapeNodes = 0;
    Brush* m_opIgnoredBrush = nullptr;

    // The world's static physics configuration.
    StaticPhysicsTable m_staticPhysics;

    // The swept-ellipsoid collider of the actor movement and the world's
    // sweep queries, with its triangle buffer.
    EllipsoidCollider m_ellipsoidCollider;

private:
    struct TriangleQuery;
    bool GatherTriangles(const TriangleQuery& query);
    // The touched triangles of one mesh (at most 512).
    int32_t QueryMeshTriangles(const TriangleQuery& query, const CollisionMesh* mesh, float radius,
                               int32_t* ids) const;
    void AppendModelTriangles(Node* node, const BoneShape* meshes, int32_t meshCount, const TriangleQuery& query,
                              int32_t* count, int32_t* indices, CollisionTriangle* triangles);
    // The gathering around a simulated node: from its area, or in the box
    // when it lies in none; with reevaluate the node is marked for a new
    // area when the gathering asks for it.
    void GatherAroundNode(Node* node, const BoundingBox& box, uint32_t mask, bool reevaluate);
    // The brush's body, made (and added to the world) when it has none;
    // null when it cannot have one.
    PhysicsObject* EnsureBrushBody(Brush* brush);
    // A fast body's swept path from the node (or brush) position to the
    // body's; the body is stopped and bounced where it was blocked. P is the
    // position the caller moves to. requestCrossing asks the sweep whether
    // the path crosses a portal; the answer goes to crossed.
    void SweepBody(PhysicsObject* object, Node* node, Brush* brush, const Vec3& from, const Vec3& offset, Vec3& P,
                   bool requestCrossing, bool* crossed);

    // The actor movement's steps for one actor.
    struct ActorStep;
    void MoveActor(Node* node, ActorPhysics* actor, float dt);
    // False when the actor rests this step (nothing but a fall it does not
    // need).
    // The step toward the push target (horizontal only: without gravity),
    // or else the visual offset's recovery, added to the move request.
    void AddPushOrRecovery(ActorStep& s, bool horizontal);
    bool PrepareGravityActor(ActorStep& s);
    bool PrepareFloatingActor(ActorStep& s);
    void CollideActor(ActorStep& s);
    bool SweepActorShape(ActorStep& s);
    void PushLightBrushes(ActorStep& s);
    void TakeGround(ActorPhysics& actor);
    void ApplyActorMove(ActorStep& s);
    void UpdateActorArea(ActorStep& s);
    // The first area of size level 3 around the point (at most max looked
    // at) that contains it.
    VisArea* FindAreaAt(const Vec3& point, int32_t max);
    // The area an actor's gathering starts from.
    VisArea* ActorArea(Node* node, const ActorPhysics* actor, const Vec3& at);
    // The gathering of an actor, its own entry hidden.
    void GatherAroundActor(Node* node, VisArea* area, const BoundingBox& box, uint32_t mask);

    // Points the instance's shape at the instance; an inverse computed here
    // goes to inverse, and the caller puts placement.inverse back into the
    // shape after its query.
    CollisionShape* PlaceVegetationShape(VegetationInstance* instance, VegetationPlacement& placement,
                                         Matrix& inverse);

    // The first hit triangle of the latest collision when its surface is to
    // be recorded, else -1.
    int32_t SurfaceTriangle(int32_t count, int32_t maxSurfaces) const;
    void RecordSurface(SurfaceMaterial* surface, const CollisionShape* mesh, int32_t triangle, bool recordPoints);
    void SortCandidates();
    // The terrain leaves and vegetation in the box (none without bit 0x1).
    void GatherLandscape(const BoundingBox& box, uint32_t mask);
    // Whether a gathering around a node asks for its area to be found again.
    bool NeedsNewArea(bool nodeInArea, bool reachedOutside) const;
    // A contact joint of the dynamics world filled from the contact and the
    // body's contact values; brushFriction below 0 selects the physics
    // object's moving-ground friction.
    ContactJoint& TakeContactJoint(const CollisionContact& contact, const ContactParams& params, Node* touched,
                                   float brushFriction);
    // The vehicle's contacts with actors: reported, or pushed aside.
    void TouchActors(Node* node, VehiclePhysics& vehicle, const BoundingBox& box, float step);
    // The collision report of a physics object; false when its joints are
    // to be skipped this time.
    bool ReportCollision(Node* node, PhysicsObject* object);
    // Marks the contacts (of m_aContacts) whose two bodies are joined
    // already: by the other body's pass of this sub-step, or by a joint. A
    // pair of bodies is joined once per sub-step, by the pass that meets it
    // first; the marks are taken before the pass adds a joint of its own,
    // so all of its contacts with one body stay.
    void FindJoinedContacts(int32_t count);
    // The largest approach speed over the contacts (horizontal velocity
    // counted at a fifth) and its position; 0 without contacts.
    float StrongestImpact(const PhysicsBody& body, int32_t count, Vec3& at) const;

    WorldPhysicsHost* m_pHost;
    // Contact scratch of the body passes.
    CollisionContact m_aContacts[MAX_BODY_CONTACTS];
    Node* m_apContactNodes[MAX_BODY_CONTACTS];
    bool m_abJoinedContacts[MAX_BODY_CONTACTS];
    PhysicsImpactRecord m_Impact = {};
};

}  // namespace Vask
