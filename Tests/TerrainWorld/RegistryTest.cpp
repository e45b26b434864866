// The physics controller registry: a node's first attachment is filed by its
// kind and its bodies go into the physics world made on first need.
#include "ThreeRooms.h"

#include "Physics/ActorPhysics.h"
#include "Physics/PhysicsMass.h"
#include "Physics/PhysicsObject.h"
#include "Physics/Ragdoll.h"
#include "Physics/VehiclePhysics.h"

namespace {

using namespace TerrainTest;

// An attachment of any kind.
class KindAttachment : public NodeAttachment {
public:
    // The kind is written straight into m_iKind, so a test can present the registry with a number
    // that none of the real controllers here stands for.
    explicit KindAttachment(int32_t kind) { m_iKind = kind; }
};

// A ragdoll that records the worlds it is started in and stopped from.
class RecordingRagdoll : public RagdollBase {
public:
    // Both overrides only store the pointer they are given. A stop leaves started as it was, so a
    // test can compare the two worlds separately.
    void Start(PhysicsWorld* world) override { started = world; }
    void Stop(PhysicsWorld* world) override { stopped = world; }
    PhysicsWorld* started = nullptr;
    PhysicsWorld* stopped = nullptr;
};

// Walks the links themselves, so a result of 0 or 1 speaks for the list and not for the separate
// counters such as m_nActorPhysics.
int32_t Length(const NodeLinkList& list)
{
    int32_t n = 0;
    for (NodeLink* link = list.Head(); link; link = link->m_pNext)
        ++n;
    return n;
}

class RegistryTest : public ThreeRooms {
protected:
    void SetUp() override
    {
        ThreeRooms::SetUp();
        Build();
        PhysicsMass mass;
        MassSetBox(mass, 1.0f, 1.0f, 1.0f, 1.0f);
        object.m_Body.SetMass(mass);
    }
    WorldPhysics& Physics() { return world.GetPhysics(); }

    // The controllers belong to the fixture and the nodes only point at them, so a test that
    // attaches one also gets it detached before it ends.
    PhysicsObject object;
    ActorPhysics actor;
    RecordingRagdoll ragdoll;
    VehiclePhysics vehicle;
    KindAttachment other{5};
};

TEST_F(RegistryTest, ControllersAreFiledByKind)
{
    struct Case {
        NodeAttachment* controller;
        const NodeLinkList* list;
        int32_t count;
    };
    const Case cases[] = {
        {&actor, &Physics().m_lActorPhysics, 1},
        {&object, &Physics().m_lPhysicsObjects, 1},
        {&ragdoll, &Physics().m_lRagdolls, 1},
        {&vehicle, &Physics().m_lVehicles, 1},
    };
    // Each controller goes through slot 0 of a fresh node and is detached again within its round,
    // so no round depends on what an earlier one filed.
    for (const Case& c : cases) {
        TestNode* node = Add(NODE_KIND_MODEL, {50, 50, 50});
        node->SetAttachment(0, c.controller, true);
        EXPECT_EQ(Length(*c.list), c.count) << c.controller->m_iKind;
        EXPECT_EQ(c.list->Head()->m_pOwner, node);
        node->SetAttachment(0, nullptr, true);
        EXPECT_EQ(Length(*c.list), 0) << c.controller->m_iKind;
    }
    // The counters are kept beside the lists, so detaching has to bring both back to zero.
    EXPECT_EQ(Physics().m_nActorPhysics, 0);
    EXPECT_EQ(Physics().m_nPhysicsObjects, 0);
    EXPECT_FALSE(object.m_Body.IsRegistered());
}

TEST_F(RegistryTest, WorldsAreMadeOnFirstNeed)
{
    TestNode* node = Add(NODE_KIND_MODEL, {50, 50, 50});
    node->SetAttachment(0, &actor, true);
    // An actor is filed without any need for the dynamics world, so attaching one must not create
    // it.
    EXPECT_EQ(Physics().m_opDynamicsWorld, nullptr);
    node->SetAttachment(0, nullptr, true);

    node->SetAttachment(0, &ragdoll, true);
    // Kept as a raw pointer to show below that the vehicle reuses this world and does not replace
    // it. It must not be used after Clear.
    PhysicsWorld* dynamics = Physics().m_opDynamicsWorld.get();
    EXPECT_NE(dynamics, nullptr);
    EXPECT_NE(Physics().m_opRagdollWorld, nullptr);
    EXPECT_EQ(Physics().m_opVehicleWorld, nullptr);
    // The ragdoll's bodies go into the ragdoll world, not the dynamics one.
    EXPECT_EQ(ragdoll.started, Physics().m_opRagdollWorld.get());

    TestNode* second = Add(NODE_KIND_MODEL, {60, 50, 50});
    second->SetAttachment(0, &vehicle, true);
    EXPECT_EQ(Physics().m_opDynamicsWorld.get(), dynamics);
    EXPECT_NE(Physics().m_opVehicleWorld, nullptr);
    // The vehicle's chassis enters the vehicle world.
    EXPECT_EQ(vehicle.m_ChassisBody.GetWorld(), Physics().m_opVehicleWorld.get());
    node->SetAttachment(0, nullptr, true);
    EXPECT_EQ(ragdoll.stopped, Physics().m_opRagdollWorld.get());
    second->SetAttachment(0, nullptr, true);
    EXPECT_FALSE(vehicle.m_ChassisBody.IsRegistered());

    // After Clear the next physics object makes a fresh dynamics world.
    world.Clear();
    EXPECT_EQ(Physics().m_opDynamicsWorld, nullptr);
    EXPECT_EQ(Physics().m_opRagdollWorld, nullptr);
    EXPECT_EQ(Physics().m_opVehicleWorld, nullptr);
    node->SetAttachment(0, &object, true);
    EXPECT_NE(Physics().m_opDynamicsWorld, nullptr);
    EXPECT_EQ(Physics().m_fDynamicsClock, 0.0f);
    EXPECT_TRUE(object.m_Body.IsRegistered());
    node->SetAttachment(0, nullptr, true);
}

TEST_F(RegistryTest, OtherSlotsAndKindsChangeNothing)
{
    TestNode* node = Add(NODE_KIND_MODEL, {50, 50, 50});
    // Calls the registry directly with slot 1. The object is of a kind that slot 0 would file, so
    // the slot alone decides that nothing happens.
    world.RegisterPhysicsController(1, node, &object);
    EXPECT_EQ(Length(Physics().m_lPhysicsObjects), 0);
    EXPECT_EQ(Physics().m_opDynamicsWorld, nullptr);

    node->SetAttachment(0, &other, true);
    EXPECT_FALSE(log.Contains("Unknown physics node controller"));
    node->SetAttachment(0, nullptr, true);
    // Attaching the unknown kind was silent; the one warning comes from detaching it. The 5 in the
    // text is the kind given to other.
    EXPECT_EQ(log.Count("WARNING: Unknown physics node controller: 0x1 5 0x"), 1);
}

TEST_F(RegistryTest, UnregisteringANodeDetachesItsController)
{
    TestNode* node = Add(NODE_KIND_MODEL, {50, 50, 50});
    node->SetAttachment(0, &object, true);
    // No SetAttachment with null comes first: unregistering alone must empty the list, take the
    // body out of its world and clear the node's slot.
    world.UnregisterNode(node);
    EXPECT_EQ(Length(Physics().m_lPhysicsObjects), 0);
    EXPECT_FALSE(object.m_Body.IsRegistered());
    EXPECT_EQ(node->m_apAttachments[0], nullptr);
}

}  // namespace
