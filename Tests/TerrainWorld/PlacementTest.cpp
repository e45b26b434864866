// Placement: where registered nodes, triggers, effects and brushes end up
// (rooms' chains or the quad tree at the level of their kind), how they move
// between them, their shadow records, and how they leave.
#include "ThreeRooms.h"

#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/SceneObject.h"
#include "World/Trigger.h"

#include <algorithm>

namespace {

using namespace TerrainTest;

using PlacementTest = ThreeRooms;

// The tree level an entry is in, -1 for none.
int32_t TreeLevel(const QuadTreeObject& entry)
{
    // The level is read only while the entry has a tree, so a number left in m_iLevel after
    // removal can't pass for a place.
    return entry.m_pTree ? entry.m_iLevel : -1;
}

// Registers one node for each row and keeps them all registered until the last loop, so the rows
// share the rooms' chains and the tree while they are checked.
TEST_F(PlacementTest, NodesLandInTheirRoomOrTheTreeLevelOfTheirKind)
{
    Build();
    struct Case {
        const char* name;
        int32_t kind;
        Vec3 at;
        int32_t shadow;
        int32_t room;        // -1: none
        int32_t chains;      // times the record is in a room's node chain
        int32_t level;       // tree level of the node entry, -1 none
        int32_t shadowLevel; // tree level of the shadow entry, -1 none (also without shadow)
        int32_t shadowChains;
    };
    // x picks the room: 50 lies in A, 150 in B, 250 in C, while z 500 is beyond them. The same
    // point sends a model to its room and a plain node to the tree. C has no object lists, so a
    // model there still reports C as its room but is linked nowhere, and neither is its shadow.
    const Case cases[] = {
        {"plain in a room", NODE_KIND_PLAIN, {50, 50, 50}, 0, -1, 0, TREE_LEVEL_PLAIN, -1, 0},
        {"plain outdoors", NODE_KIND_PLAIN, {50, 50, 500}, 0, -1, 0, TREE_LEVEL_PLAIN, -1, 0},
        {"model in a room", NODE_KIND_MODEL, {50, 50, 50}, 0, A, 1, -1, -1, 0},
        {"model in a room with shadow", NODE_KIND_MODEL, {150, 50, 50}, 1, B, 1, -1, -1, 1},
        {"model outdoors", NODE_KIND_MODEL, {50, 50, 500}, 0, -1, 0, TREE_LEVEL_OBJECTS, -1, 0},
        {"model outdoors with shadow", NODE_KIND_MODEL, {50, 50, 500}, 1, -1, 0, TREE_LEVEL_OBJECTS,
         TREE_LEVEL_SHADOWS, 0},
        {"model in a room without lists", NODE_KIND_MODEL, {250, 50, 50}, 1, C, 0, -1, -1, 0},
        {"model outside the world", NODE_KIND_MODEL, {5000, 50, 50}, 1, -1, 0, -1, -1, 0},
        {"other kind", 2, {50, 50, 50}, 1, -1, 0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        TestNode* node = Add(c.kind, c.at, 0x2, c.shadow);
        // The record is dereferenced throughout the checks below, so a missing one has to end the
        // test instead of only failing a line.
        NodeData* r = world.GetNodeData(node);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(node->m_pWorld, &world) << c.name;
        // Having no room is reported as the WORLD_HANDLE_NONE handle, not as a null pointer, so a
        // plain null test on the result would not recognise it.
        VisArea* expected = c.room >= 0 ? Room(c.room) : WorldHandle<VisArea>(WORLD_HANDLE_NONE);
        EXPECT_EQ(world.GetNodeVisArea(node), expected) << c.name;
        EXPECT_EQ(ChainCount(node), c.chains) << c.name;
        EXPECT_EQ(TreeLevel(r->m_Entry), c.level) << c.name;
        // Only a model with a shadow mode above zero gets a record. It gets one even when it can't
        // be placed: the model at x 5000 has a shadow record with level -1 and no chain.
        EXPECT_EQ(r->m_pShadow != nullptr, c.shadow > 0 && c.kind == NODE_KIND_MODEL) << c.name;
        if (r->m_pShadow) {
            EXPECT_EQ(TreeLevel(r->m_pShadow->m_Entry), c.shadowLevel) << c.name;
            EXPECT_EQ(ShadowChainCount(r->m_pShadow), c.shadowChains) << c.name;
            // The link from the node's entry to the shadow's entry doesn't depend on either being
            // placed; it holds in the tree, in a room and outside the world.
            EXPECT_EQ(r->m_Entry.m_pLinked, &r->m_pShadow->m_Entry) << c.name;
        }
    }
    // Both messages are looked for after the whole table has run, so a failure here doesn't tell
    // which row should have logged them.
    EXPECT_TRUE(log.Contains("WARNING: Failed to place node <test> in tree"));
    EXPECT_TRUE(log.Contains("WARNING: Failed to place shadow data of node <test> to tree"));

    // Every node is in exactly one place, and unregistering empties them all.
    for (auto& node : nodes) {
        // Fetched before the node is unregistered, because its m_pWorldData is null afterwards.
        NodeData* r = world.GetNodeData(node.get());
        // The sum may also be 0: the model in C, the one outside the world and the node of kind 2
        // are in neither a chain nor the tree. A sum of 2 would mean a node is found twice.
        EXPECT_LE(ChainCount(node.get()) + (r->m_Entry.m_pTree ? 1 : 0), 1);
        world.UnregisterNode(node.get());
        EXPECT_EQ(node->m_pWorld, nullptr);
        EXPECT_EQ(node->m_pWorldData, nullptr);
    }
    // Goes through every room of the world, not just those the rows name, so a link left behind in
    // an unexpected room shows up too.
    for (int32_t i = 0; i < world.m_nVisAreas; ++i) {
        EXPECT_TRUE(Room(i)->m_lNodes.IsEmpty());
        EXPECT_TRUE(Room(i)->m_lShadows.IsEmpty());
    }
}

// Failing to find a place is not failing to register: the node keeps its record with an entry in
// no tree, and unregistering has to cope with that entry. The warning is expected exactly once.
TEST_F(PlacementTest, PlainNodeOutsideTheWorldStaysRegistered)
{
    Build();
    TestNode* node = Add(NODE_KIND_PLAIN, {5000, 0, 0});
    EXPECT_EQ(log.Count("WARNING: Failed to place node <0x"), 1);
    EXPECT_EQ(world.GetNodeData(node)->m_Entry.m_pTree, nullptr);
    world.UnregisterNode(node);
    EXPECT_EQ(node->m_pWorld, nullptr);
}

// Takes one model with a shadow from A to B, out to the open ground and back to A, so that room to
// room, room to tree and tree to room are each crossed once with the same records.
TEST_F(PlacementTest, MovedNodesFollowTheirRoom)
{
    Build();
    TestNode* node = Add(NODE_KIND_MODEL, {50, 50, 50}, 0x2, 1);
    NodeData* r = world.GetNodeData(node);
    auto moveTo = [&](const Vec3& at) {
        PlaceNode(*node, at);
        // The node is marked changed and its transform invalidated before the world's update for
        // nodes runs; the checks read the new place only after that update.
        node->m_dwFlags |= NODE_CHANGED;
        node->InvalidateTransform(true);
        world.Update(0.0f, 0.0f, WORLD_UPDATE_NODES);
    };

    moveTo({150, 50, 50});
    EXPECT_EQ(world.GetNodeVisArea(node), Room(B));
    // Still one link after the change of room: the record has to leave A's chain when it enters
    // B's, and the shadow's record has to do the same.
    EXPECT_EQ(ChainCount(node), 1);
    EXPECT_EQ(ShadowChainCount(r->m_pShadow), 1);

    // Into the open ground: back into the tree, the shadow at its level.
    moveTo({150, 50, 300});
    EXPECT_EQ(world.GetNodeVisArea(node), WorldHandle<VisArea>(WORLD_HANDLE_NONE));
    EXPECT_EQ(ChainCount(node), 0);
    EXPECT_EQ(TreeLevel(r->m_Entry), TREE_LEVEL_OBJECTS);
    EXPECT_EQ(TreeLevel(r->m_pShadow->m_Entry), TREE_LEVEL_SHADOWS);
    EXPECT_EQ(ShadowChainCount(r->m_pShadow), 0);

    // The shadow box follows the node, stretched along the sun.
    EXPECT_TRUE(r->m_pShadow->m_byChanged);
    // A limit, not an exact value: the shadow box must reach at least 20 below the node's own
    // bounds. A box merely copied from the bounds would fail.
    EXPECT_LE(r->m_pShadow->m_Box.min.y, node->m_Bounds.min.y - 20.0f);

    moveTo({50, 50, 50});
    EXPECT_EQ(world.GetNodeVisArea(node), Room(A));
    // Entering a room has to take both entries out of the tree, the node's and the shadow's, or
    // they would be in two places at once.
    EXPECT_EQ(TreeLevel(r->m_Entry), -1);
    EXPECT_EQ(TreeLevel(r->m_pShadow->m_Entry), -1);
    EXPECT_EQ(ShadowChainCount(r->m_pShadow), 1);
}

// Runs the same switch on a model in a room and on one in the tree, since the shadow record is
// linked into a room's chain for the first and into a tree level for the second.
TEST_F(PlacementTest, ShadowSwitchMakesOneRecordAndLinksItOnce)
{
    Build();
    TestNode* inRoom = Add(NODE_KIND_MODEL, {50, 50, 50});
    TestNode* outdoors = Add(NODE_KIND_MODEL, {50, 50, 500});
    for (TestNode* node : {inRoom, outdoors}) {
        node->shadow.mode = 1;
        world.UpdateNode(node, WORLD_NODE_SHADOW_CHANGED);
        ShadowData* first = world.GetNodeData(node)->m_pShadow;
        ASSERT_NE(first, nullptr);
        // The same notice again with the mode unchanged. The record must be the one made before,
        // and the counts after the loop show that it was not linked a second time.
        world.UpdateNode(node, WORLD_NODE_SHADOW_CHANGED);
        EXPECT_EQ(world.GetNodeData(node)->m_pShadow, first);
    }
    EXPECT_EQ(ShadowChainCount(world.GetNodeData(inRoom)->m_pShadow), 1);
    EXPECT_EQ(TreeLevel(world.GetNodeData(outdoors)->m_pShadow->m_Entry), TREE_LEVEL_SHADOWS);

    for (TestNode* node : {inRoom, outdoors}) {
        // Kept from before the switch, as the node's own pointer to the record is null once the
        // shadow is off.
        ShadowData* record = world.GetNodeData(node)->m_pShadow;
        node->shadow.mode = 0;
        world.UpdateNode(node, WORLD_NODE_SHADOW_CHANGED);
        EXPECT_EQ(world.GetNodeData(node)->m_pShadow, nullptr);
        EXPECT_EQ(record->m_Entry.m_pTree, nullptr);
        // The link has to go together with the record, or the node's entry would still lead to a
        // shadow it no longer has.
        EXPECT_EQ(world.GetNodeData(node)->m_Entry.m_pLinked, nullptr);
    }
    EXPECT_TRUE(Room(A)->m_lShadows.IsEmpty());
}

TEST_F(PlacementTest, MaskChangeReachesTheEntry)
{
    Build();
    TestNode* node = Add(NODE_KIND_MODEL, {50, 50, 500}, 0x2);
    // There is no UpdateNode or Update call in between: the setter itself must carry the mask to
    // the entry, which holds its own copy.
    node->SetCollisionMask(0x800);
    EXPECT_EQ(world.GetNodeData(node)->m_Entry.m_dwCategoryMask, 0x800u);
}

// Both callbacks are empty and nothing is counted; the test looks only at how the trigger is
// registered and where its entry goes.
class CountingTrigger : public Trigger {
public:
    void OnEnterArea(Node*) override {}
    void OnLeaveArea(Node*) override {}
};

TEST_F(PlacementTest, AreaTriggersSetTheChangeBit)
{
    Build();
    CountingTrigger trigger;
    trigger.m_AreaBox = Box(10, 0, 10, 20, 10, 20);
    // Cleared first, so that the bit seen below can only come from the registration. The same is
    // done before unregistering.
    world.m_dwRegisterFlags = 0;
    EXPECT_TRUE(world.RegisterAreaTrigger(&trigger));
    EXPECT_TRUE(world.m_dwRegisterFlags & WORLD_TRIGGERS_CHANGED);
    NodeData* r = static_cast<NodeData*>(trigger.m_pWorldData);
    ASSERT_NE(r, nullptr);
    // The box lies within room A, yet the trigger goes into the tree at the level of plain nodes,
    // not into a chain of the room.
    EXPECT_EQ(TreeLevel(r->m_Entry), TREE_LEVEL_PLAIN);
    EXPECT_EQ(r->m_Entry.m_dwTypeMask, ENTRY_MASK_TRIGGER);

    world.m_dwRegisterFlags = 0;
    world.UnregisterAreaTrigger(&trigger);
    EXPECT_TRUE(world.m_dwRegisterFlags & WORLD_TRIGGERS_CHANGED);
    EXPECT_EQ(trigger.m_pWorldData, nullptr);

    // No place exists for this box, and unlike a node's registration the call reports that by
    // returning false. The trigger is a local object, so it is unregistered even after the
    // refusal, before it goes out of scope.
    trigger.m_AreaBox = Box(5000, 0, 0, 5010, 10, 10);
    EXPECT_FALSE(world.RegisterAreaTrigger(&trigger));
    world.UnregisterAreaTrigger(&trigger);
}

// A scene object the world accepts (it names an effect) that records its calls.
class PlacedEffect : public SceneObject {
public:
    explicit PlacedEffect(uint32_t flags) { m_dwFlags = flags; }
    void Update(float time) override
    {
        times.push_back(time);
        // Finishing is only a flag set on the effect itself, at the first update whose time
        // reaches finishAt. With 5 an update at 4.9 leaves it unset and one at 5 sets it.
        if (finishAt >= 0.0f && time >= finishAt)
            m_dwFlags |= SCENE_FINISHED;
    }
    void Animate() override { ++animations; }
    void Release() override { released = true; }
    Effect* GetEffect() override { return GetBuiltInEffectMarker(); }
    void MoveTo(const Vec3& at)
    {
        Matrix m;
        m.SetTranslation(at);
        // The box is set before the transform, so that whatever runs on the change of transform
        // already finds the box at the new point. In the other order a registered effect could be
        // placed by its old box.
        m_WorldBox = BoxAt(at, 1.0f);
        SetTransform(&m);
    }

    std::vector<float> times;
    int animations = 0;
    // Any negative value means the effect doesn't finish by itself.
    float finishAt = -1.0f;
    bool released = false;
};

// Compares the owner of each link, and says only whether the effect is in the chain, not how many
// times.
bool Linked(const EffectChain& chain, const SceneObject* effect)
{
    for (EffectLink* link = chain.Head(); link; link = link->m_pNext)
        if (link->m_pOwner == effect)
            return true;
    return false;
}

TEST_F(PlacementTest, EffectsGoToTheListsTheirFlagsAsk)
{
    Build();
    struct Case {
        uint32_t flags;
        int32_t mode;
        bool updated, unplaced, placed, always;
    };
    // SCENE_BOUNDED keeps an effect out of the unplaced list, and SCENE_ALWAYS_UPDATE keeps it out
    // of the updated list. With both set it goes to the placed list. The mode in the last row
    // overrides the flags: the effect is in the always list alone, although bounded by itself
    // would have put it in the updated list.
    const Case cases[] = {
        {0, 0, true, true, false, false},
        {SCENE_ALWAYS_UPDATE, 0, false, true, false, false},
        {SCENE_BOUNDED, 0, true, false, false, false},
        {SCENE_BOUNDED | SCENE_ALWAYS_UPDATE, 0, false, false, true, false},
        {SCENE_BOUNDED, EFFECT_MODE_ALWAYS | EFFECT_MODE_KEEP_BIT, false, false, false, true},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop only, so it has to be unregistered before the pass ends;
        // otherwise the world's lists would keep links to an object that is gone.
        PlacedEffect effect(c.flags);
        effect.MoveTo({50, 50, 500});
        world.RegisterEffect(&effect, c.mode);
        ASSERT_NE(effect.m_pWorldEntry, nullptr);
        EXPECT_EQ(Linked(world.m_lUpdatedEffects, &effect), c.updated) << c.flags;
        EXPECT_EQ(Linked(world.m_lPlacedEffects, &effect), c.placed) << c.flags;
        EXPECT_EQ(Linked(world.m_lAlwaysEffects, &effect), c.always) << c.flags;
        bool unplaced = false;
        for (EffectLink* link = world.m_lUnplacedEffects.Head(); link; link = link->m_pNext)
            unplaced |= link->m_pOwner == &effect;
        EXPECT_EQ(unplaced, c.unplaced) << c.flags;
        world.UnregisterEffect(&effect);
        EXPECT_EQ(effect.m_pWorldEntry, nullptr);
        // No callback may remain on the transform, or a later move of the effect would still call
        // into the world that let it go.
        EXPECT_EQ(effect.GetTransformCallbackCount(), 0);
    }
    EXPECT_TRUE(world.m_lUpdatedEffects.IsEmpty());
    EXPECT_TRUE(world.m_lUnplacedEffects.IsEmpty());
    EXPECT_TRUE(world.m_lPlacedEffects.IsEmpty());
    EXPECT_TRUE(world.m_lAlwaysEffects.IsEmpty());
}

// Only MoveTo is called between the checks, with no update of the world: a bounded effect is
// placed anew as soon as its transform changes.
TEST_F(PlacementTest, BoundedEffectFollowsItsTransform)
{
    Build();
    PlacedEffect effect(SCENE_BOUNDED);
    effect.MoveTo({50, 50, 50});
    world.RegisterEffect(&effect, 0);
    EffectRecord* record = static_cast<EffectRecord*>(effect.m_pWorldEntry);
    EXPECT_EQ(record->m_pArea, Room(A));
    // The chain holds the link embedded in the record, so being the head here also shows that the
    // effect is linked through its area link.
    EXPECT_EQ(Room(A)->m_lEffects.Head(), &record->m_AreaLink);

    effect.MoveTo({50, 50, 500});
    // For an effect, having no room is a null pointer, unlike the WORLD_HANDLE_NONE handle that
    // nodes report.
    EXPECT_EQ(record->m_pArea, nullptr);
    EXPECT_TRUE(Room(A)->m_lEffects.IsEmpty());
    EXPECT_EQ(TreeLevel(record->m_Entry), TREE_LEVEL_SHADOWS);

    effect.MoveTo({150, 50, 50});
    EXPECT_EQ(record->m_pArea, Room(B));
    EXPECT_EQ(TreeLevel(record->m_Entry), -1);
    world.UnregisterEffect(&effect);
    EXPECT_TRUE(Room(B)->m_lEffects.IsEmpty());
}

TEST_F(PlacementTest, BrushesLieInTheirRoomsOrTheTree)
{
    // A brush in A, one spanning the portal into B, one outdoors, one kept
    // out of rooms.
    builder.AddBrush(Box(10, 0, 10, 30, 20, 30));
    // Its x range of 90 to 105 crosses the wall at 100. Such a brush has two links: the area link
    // puts it in A, the portal link in B.
    builder.AddBrush(Box(90, 0, 45, 105, 20, 55), BRUSH_SPANS_PORTAL);
    builder.AddBrush(Box(10, 0, 300, 30, 20, 320));
    // Lies inside A, so only the flag sends it to the tree instead of the room.
    builder.AddBrush(Box(40, 0, 10, 60, 20, 30), BRUSH_NO_AREA);
    Build();
    // The brushes are in the order in which they were added to the builder, so the indices below
    // follow the calls above.
    Brush* brushes = world.m_aBrushes.get();
    EXPECT_EQ(brushes[0].GetArea(), Room(A));
    EXPECT_EQ(brushes[0].m_Entry.m_pTree, nullptr);
    EXPECT_EQ(brushes[1].GetArea(), Room(A));
    EXPECT_EQ(brushes[1].m_PortalAreaLink.m_pArea, Room(B));
    EXPECT_EQ(Room(B)->m_lBrushes.Head(), &brushes[1].m_PortalAreaLink);
    EXPECT_EQ(brushes[2].GetArea(), nullptr);
    EXPECT_EQ(TreeLevel(brushes[2].m_Entry), TREE_LEVEL_OBJECTS);
    EXPECT_EQ(brushes[3].GetArea(), nullptr);
    EXPECT_EQ(TreeLevel(brushes[3].m_Entry), TREE_LEVEL_OBJECTS);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(brushes[i].m_wFlags2 & BRUSH2_MOVED);

    // Moving the outdoor brush into B moves it out of the tree.
    brushes[2].SetWorldBox(Box(150, 0, 10, 170, 20, 30));
    world.PlaceBrush(&brushes[2], true);
    EXPECT_EQ(brushes[2].GetArea(), Room(B));
    EXPECT_EQ(brushes[2].m_Entry.m_pTree, nullptr);
    EXPECT_TRUE(brushes[2].m_wFlags2 & BRUSH2_REDRAW);

    // One call has to undo both links. B held this brush through its portal link next to brush 2,
    // and afterwards brush 2 heads the chain by its own area link.
    world.UnplaceBrush(&brushes[1]);
    EXPECT_EQ(brushes[1].GetArea(), nullptr);
    EXPECT_EQ(brushes[1].m_PortalAreaLink.m_pArea, nullptr);
    EXPECT_EQ(Room(B)->m_lBrushes.Head(), &brushes[2].m_AreaLink);
    EXPECT_TRUE(brushes[1].m_wFlags2 & BRUSH2_UNPLACED);
}

TEST_F(PlacementTest, BrushShadowRecordFollowsItsPlace)
{
    builder.AddBrush(Box(10, 0, 10, 16, 6, 16));
    builder.AddBrush(Box(10, 0, 300, 16, 6, 306));
    Build();
    for (int32_t i = 0; i < 2; ++i) {
        Brush& brush = world.m_aBrushes[i];
        // Set to a value the check below would reject, so a fraction of 0.4 or more proves that
        // MakeBrushShadow has written it.
        brush.m_fFadeFraction = -1.0f;
        world.MakeBrushShadow(&brush);
        ASSERT_NE(brush.m_pShadow, nullptr);
        EXPECT_TRUE(brush.m_dwFlags & BRUSH_SHADOW_RECORD);
        // Without ground below, the shadow reaches 50 past the box.
        EXPECT_EQ(brush.m_pShadow->m_fLength, 50.0f);
        EXPECT_EQ(brush.m_Entry.m_pLinked, &brush.m_pShadow->m_Entry);
        // Small brushes fade with the view distance.
        EXPECT_TRUE(brush.m_dwFlags & BRUSH_VIEW_FADE);
        EXPECT_GE(brush.m_fFadeFraction, 0.4f);
    }
    // Brush 0 lies in A, so its shadow is in a room's chain; brush 1 is outdoors, so its shadow is
    // in the tree.
    EXPECT_EQ(ShadowChainCount(world.m_aBrushes[0].m_pShadow), 1);
    EXPECT_EQ(TreeLevel(world.m_aBrushes[1].m_pShadow->m_Entry), TREE_LEVEL_SHADOWS);

    // Re-placing keeps one link; moving into the open ground moves the record too.
    world.PlaceBrush(&world.m_aBrushes[0], false);
    EXPECT_EQ(ShadowChainCount(world.m_aBrushes[0].m_pShadow), 1);
    world.m_aBrushes[0].SetWorldBox(Box(10, 0, 400, 16, 6, 406));
    world.PlaceBrush(&world.m_aBrushes[0], true);
    EXPECT_EQ(ShadowChainCount(world.m_aBrushes[0].m_pShadow), 0);
    EXPECT_EQ(TreeLevel(world.m_aBrushes[0].m_pShadow->m_Entry), TREE_LEVEL_SHADOWS);
}

TEST(ShadowBounds, ExtendAlongTheSun)
{
    const BoundingBox box = Box(0, 0, 0, 10, 10, 10);
    struct Case {
        Vec3 d;
        float length;
        BoundingBox expected;
    };
    // The box is stretched from its top by d times u. For the slanted row, y goes from 10 down to
    // 10 - 0.5 * 40 = -10, and x from 10 up to 10 + 0.5 * 40 = 30. The other sides keep their
    // place, as the result must still contain the box itself.
    const Case cases[] = {
        // Straight down: u = 20 + 10 / 1 reaches 30 below the top.
        {{0, -1, 0}, 20.0f, Box(0, -20, 0, 10, 10, 10)},
        // Slanted: u = 20 + 10 / 0.5 = 40.
        {{0.5f, -0.5f, 0}, 20.0f, Box(0, -10, 0, 30, 10, 10)},
        // Along the ground: u = 20 + 10 without dividing by zero.
        {{-1, 0, 0}, 20.0f, Box(-30, 0, 0, 10, 10, 10)},
    };
    for (const Case& c : cases) {
        BoundingBox out;
        TerrainWorld::ExtendShadowBounds(c.d, box, out, c.length);
        // Compared exactly, which the values allow: 0.5 and the whole numbers here have exact
        // float forms. Only x and y are looked at; d has a z of 0 in each row.
        EXPECT_EQ(out.min.x, c.expected.min.x);
        EXPECT_EQ(out.min.y, c.expected.min.y);
        EXPECT_EQ(out.max.x, c.expected.max.x);
        EXPECT_EQ(out.max.y, c.expected.max.y);
    }
}

}  // namespace

namespace {

using SpriteTest = TerrainTest::ThreeRooms;

TEST_F(SpriteTest, SpritesLieInTheRoomOfTheirPointOrInTheTree)
{
    Build();
    // A material the world holds already is shared by name, in any case.
    auto* glow = new NamedSpriteMaterial;
    glow->m_sName = "Glow";
    world.m_lSpriteMaterials.PushBack(glow);
    auto inChain = [&](SpriteRecord* sprite, int32_t room) {
        for (AreaLink* link = Room(room)->m_lSprites.Head(); link; link = link->m_pNext)
            if (link->m_pObject == sprite)
                return true;
        return false;
    };

    // AddSprite reports failure with this handle, not with a null pointer.
    SpriteRecord* const none = WorldHandle<SpriteRecord>(WORLD_HANDLE_NONE);
    const Vec3 inA{50, 50, 50};
    EXPECT_EQ(world.AddSprite("glow", &inA, 0xFF102030, 0.00005f, 0, 0), none);
    // A capacity of 0 shows that the size is refused before the pool is touched at all.
    EXPECT_EQ(world.m_spritePool.Capacity(), 0) << "a refused sprite takes no record";
    const Vec3 far{5000, 0, 0};
    EXPECT_EQ(world.AddSprite("glow", &far, 0xFF102030, 1.0f, 0, 0), none);
    // For a point outside the world the check is weaker: a record may have been taken on the way,
    // but it must be back, so that as many are free as the pool holds.
    EXPECT_EQ(world.m_spritePool.FreeCount(), world.m_spritePool.Capacity());
    EXPECT_EQ(world.AddSprite("missing", &inA, 0xFF102030, 1.0f, 0, 0), none) << "no device loads no material";

    SpriteRecord* sprite = world.AddSprite("GLOW", &inA, 0xFF102030, 2.0f, 3, 4);
    ASSERT_NE(sprite, none);
    EXPECT_EQ(sprite->m_pMaterial, glow);
    EXPECT_TRUE(inChain(sprite, A));
    EXPECT_EQ(sprite->m_Entry.m_pTree, nullptr);
    // The colour is stored from its lowest byte up: 0xFF102030 becomes 30, 20, 10, FF.
    const uint8_t bytes[4] = {0x30, 0x20, 0x10, 0xFF};
    EXPECT_TRUE(std::equal(bytes, bytes + 4, sprite->m_abColour));
    // The size reaches out from the point to each side: 50 - 2 = 48.
    EXPECT_EQ(sprite->m_Box.min.x, 48.0f);

    struct Step {
        Vec3 to;
        int32_t room;  // -1: the open ground
    };
    // Goes from room to room, room to tree and tree to room with one sprite. Setting the position
    // places it at once, without an update of the world.
    for (const Step& step : {Step{{150, 50, 50}, B}, Step{{150, 50, 300}, -1}, Step{{50, 50, 50}, A}}) {
        world.SetSpritePosition(sprite, &step.to);
        Vec3 at;
        world.GetSpritePosition(sprite, &at);
        EXPECT_EQ(at.z, step.to.z);
        // Both rooms are checked at each step, so a link left in the room the sprite came from
        // fails as well as a missing one.
        for (int32_t room : {A, B})
            EXPECT_EQ(inChain(sprite, room), room == step.room) << step.to.x << " " << step.to.z;
        EXPECT_EQ(sprite->m_Entry.m_pTree != nullptr, step.room < 0);
        EXPECT_EQ(sprite->m_Entry.m_pTree ? sprite->m_Entry.m_iLevel : -1, step.room < 0 ? TREE_LEVEL_SHADOWS : -1);
    }

    world.SetSpriteVisible(sprite, false);
    // The flag holds the opposite of the argument: set means hidden.
    EXPECT_TRUE(sprite->m_dwFlags & SPRITE_HIDDEN);
    world.SetSpriteVisible(sprite, true);
    EXPECT_FALSE(sprite->m_dwFlags & SPRITE_HIDDEN);

    world.RemoveSprite(sprite);
    // Removing the handle for no sprite must be accepted and change nothing; the count of free
    // records below would show a record returned twice.
    world.RemoveSprite(none);
    EXPECT_TRUE(Room(A)->m_lSprites.IsEmpty());
    EXPECT_EQ(world.m_spritePool.FreeCount(), world.m_spritePool.Capacity());
}

}  // namespace
