// The world's update: the physics part, the moved nodes (also those queued
// while the pass runs), the effects and the brush animations; the frame
// render's part of the effects: which a view advances, steps, draws and
// removes.
#include "ThreeRooms.h"

#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/ParticleRenderer.h"
#include "EffectSystem/SceneObject.h"
#include "Physics/ActorPhysics.h"
#include "Physics/Ragdoll.h"

#include <functional>

namespace {

using namespace TerrainTest;

// A model node that counts its recomputes and clears its changed flag as a
// model node does; it may run something in its update.
class UpdateNode : public TestNode {
public:
    // Each call is counted, but the hook runs when flags equals 3 and not otherwise, so a chain of
    // moves started from onUpdate depends on the flags the world passes in.
    void Update(int32_t flags) override
    {
        ++updates;
        // The changed bit is cleared before the hook runs, so a hook that moved this same node
        // again would leave it marked as changed.
        m_dwFlags &= ~NODE_CHANGED;
        if (flags == 3 && onUpdate)
            onUpdate();
    }
    int updates = 0;
    std::function<void()> onUpdate;
};

// A ragdoll that counts its wake calls.
class WakeCountingRagdoll : public RagdollBase {
public:
    // Counts without calling the base, so no physics body is needed to see who was woken.
    void Wake() override { ++wakes; }
    int wakes = 0;
};

// Counts the poses the update applies.
class AnimatedWorld : public TerrainWorld {
public:
    // Replaces the real posing: the brush stays where it is, and the two integer pointers are left
    // unwritten. The recorded pairs keep the order in which the update applied them.
    void AnimateBrush(Brush* brush, float time, int32_t*, int32_t*) override { poses.emplace_back(brush, time); }
    std::vector<std::pair<Brush*, float>> poses;
};

// A room of 100 units a side with two brushes of 10 units on its floor, the first at index 0 and
// the second at index 1. The fixture owns the nodes, while the world holds plain pointers to them
// from registration on.
class WorldUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        builder.AddRoom(Box(0, 0, 0, 100, 100, 100));
        builder.AddBrush(Box(10, 0, 10, 20, 10, 20));
        builder.AddBrush(Box(30, 0, 10, 40, 10, 20));
        builder.Build(world);
    }
    void TearDown() override
    {
        // nodes is declared after world and so is destroyed first; without this loop the world
        // would be left with pointers to freed nodes. A node that has already left its world is
        // skipped.
        for (auto& node : nodes)
            if (node->m_pWorld)
                world.UnregisterNode(node.get());
    }
    // The node gets its kind, mask and position before it is registered, so that registration sees
    // its final place. The returned pointer stays good when the vector grows, since the vector
    // holds pointers and not the nodes themselves.
    UpdateNode* Add(const Vec3& at)
    {
        nodes.push_back(std::make_unique<UpdateNode>());
        UpdateNode* node = nodes.back().get();
        node->m_iKind = NODE_KIND_MODEL;
        node->m_dwCategoryMask = 2;
        PlaceNode(*node, at);
        world.RegisterNode(node);
        return node;
    }
    // Marks the move by hand: the changed bit has to be set again for each move because
    // UpdateNode::Update clears it, and the transform is invalidated after the new position is in.
    static void Move(UpdateNode* node, const Vec3& at)
    {
        PlaceNode(*node, at);
        node->m_dwFlags |= NODE_CHANGED;
        node->InvalidateTransform(true);
    }

    WorldBuilder builder;
    AnimatedWorld world;
    std::vector<std::unique_ptr<UpdateNode>> nodes;
};

TEST_F(WorldUpdateTest, NodesQueuedDuringThePassArePlacedInIt)
{
    UpdateNode* first = Add({50, 50, 50});
    UpdateNode* second = Add({60, 50, 50});
    UpdateNode* third = Add({70, 50, 50});
    // first's update moves second out of the room, second's moves third:
    // each lands at the list's tail while the pass stands at it.
    first->onUpdate = [&] { Move(second, {60, 50, 300}); };
    // This hook is set before anything moves, because it runs within the same world update that
    // first's hook starts.
    second->onUpdate = [&] { Move(third, {70, 50, 400}); };
    // The test itself moves first and nothing else, so the updates counted on second and third can
    // come from the hooks alone.
    Move(first, {55, 50, 50});

    // With no part selected the queue is left alone: first keeps its place in it for the next
    // call.
    world.Update(0.0f, 0.0f, 0);
    EXPECT_EQ(first->updates, 0);

    world.Update(0.0f, 0.0f, WORLD_UPDATE_NODES);
    EXPECT_EQ(first->updates, 1);
    EXPECT_EQ(second->updates, 1);
    EXPECT_EQ(third->updates, 1);
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    // At z 300 second is far outside the room, which ends at 100, so it belongs to no area.
    EXPECT_EQ(world.GetNodeVisArea(second), WorldHandle<VisArea>(WORLD_HANDLE_NONE));
    // third is outside the room as well, at z 400, yet it still has an entry in a tree: leaving
    // the rooms does not drop a node from the world.
    EXPECT_NE(world.GetNodeData(third)->m_Entry.m_pTree, nullptr);
    for (auto& node : nodes)
        EXPECT_FALSE(node->m_dwFlags & NODE_DIRTY_QUEUED);
}

TEST_F(WorldUpdateTest, ChildOfAMovedParentIsPlacedOnceThroughIt)
{
    UpdateNode* parent = Add({50, 50, 50});
    UpdateNode* child = Add({52, 50, 50});
    parent->AttachChild(child, -1);
    // The child is queued ahead of its parent on purpose. It can then be reached twice, by its own
    // entry and through the parent, and must still be updated once.
    Move(child, {53, 50, 50});
    Move(parent, {51, 50, 50});
    world.Update(0.0f, 0.0f, WORLD_UPDATE_NODES);
    EXPECT_EQ(parent->updates, 1);
    EXPECT_EQ(child->updates, 1);
    // Undoes the link so that TearDown unregisters two separate nodes.
    child->Detach();
}

class FinishingEffect : public SceneObject {
public:
    void Update(float time) override
    {
        // The time is recorded before the finish check, so the call that finishes the effect is in
        // the list too. The comparison includes equality: a time of exactly finishAt ends it.
        times.push_back(time);
        if (time >= finishAt)
            m_dwFlags |= SCENE_FINISHED;
    }
    void Animate() override { ++animations; }
    // Sets a mark and frees nothing, because the effect lives on the test's stack and is examined
    // after its release.
    void Release() override { released = true; }
    Effect* GetEffect() override { return GetBuiltInEffectMarker(); }
    std::vector<float> times;
    float finishAt = 1.0f;
    int animations = 0;
    bool released = false;
};

class EndListener : public SceneObjectListener {
public:
    void OnSceneObject(SceneObject*, int32_t) override { ++told; }
    int told = 0;
};

TEST_F(WorldUpdateTest, FinishedEffectsLeaveInTheSameCall)
{
    FinishingEffect effect;
    EndListener listener;
    effect.AddListener(0, &listener);
    world.RegisterEffect(&effect, 0);
    // Taken after the registration, with the effect's entry already in use, so one more free entry
    // at the end means that this entry went back to the pool.
    const int32_t free = world.m_effectDataPool.FreeCount();

    // Both calls pass the same time and a frame time of 0. The effect is updated and animated in
    // each of them all the same, and 0.5 is below its finish time of 1.0.
    world.Update(0.5f, 0.0f, WORLD_UPDATE_EFFECTS);
    world.Update(0.5f, 0.0f, WORLD_UPDATE_EFFECTS);
    EXPECT_EQ(effect.times, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(effect.animations, 2);

    // The time reaches finishAt, so this one call must finish the effect, tell the listener,
    // release it and give its entry back.
    world.Update(1.0f, 0.1f, WORLD_UPDATE_EFFECTS);
    EXPECT_TRUE(effect.released);
    EXPECT_EQ(listener.told, 1);
    EXPECT_EQ(effect.m_pWorldEntry, nullptr);
    EXPECT_TRUE(world.m_lUpdatedEffects.IsEmpty());
    EXPECT_EQ(world.m_effectDataPool.FreeCount(), free + 1);
}

TEST_F(WorldUpdateTest, BrushAnimationsAdvanceByTheFrameTime)
{
    Brush* held = &world.m_aBrushes[0];
    Brush* looping = &world.m_aBrushes[1];
    // The range runs from 0 to 2 at speed 1; the last argument is what sets the two brushes apart,
    // false to hold at the end and true to loop.
    world.SetBrushAnimation(held, true, 0.0f, 2.0f, 1.0f, false, -1.0f, false);
    world.SetBrushAnimation(looping, true, 0.0f, 2.0f, 1.0f, false, -1.0f, true);
    // Counted while both animations run, so the later free + 1 stands for the held one's alone.
    const int32_t free = world.m_brushAnimPool.FreeCount();

    // A paused game moves nothing.
    world.Update(5.0f, 0.0f, WORLD_UPDATE_EFFECTS);
    EXPECT_EQ(world.GetBrushAnimationTime(held), 0.0f);

    world.poses.clear();
    // The frame times add up to 2.5 against a range of 2. The held brush is posed at 1.5 and then
    // stopped at 2.0, while the looping one wraps to 0.5.
    world.Update(5.0f, 1.5f, WORLD_UPDATE_EFFECTS);
    world.Update(5.0f, 1.0f, WORLD_UPDATE_EFFECTS);
    // The held one applied its last pose once and stopped.
    int heldPoses = 0;
    for (const auto& [brush, time] : world.poses) {
        // The counter goes up for each pose of the held brush, and the time is checked on the
        // second, which must be the end of the range and not 2.5.
        if (brush == held && ++heldPoses == 2) {
            EXPECT_EQ(time, 2.0f);
        }
    }
    EXPECT_EQ(heldPoses, 2);
    EXPECT_EQ(held->m_pAnimation, nullptr);
    EXPECT_EQ(world.m_brushAnimPool.FreeCount(), free + 1);
    EXPECT_NEAR(world.GetBrushAnimationTime(looping), 0.5f, 1e-6f);

    // Paused and manual animations apply no pose.
    world.SetBrushAnimation(looping, false, -1.0f, 0.0f, 0.0f, false, 0.0f, true);
    world.poses.clear();
    world.Update(5.0f, 0.5f, WORLD_UPDATE_EFFECTS);
    // The time is still 0.5 although the call passed 0 as the time: the pause neither advances nor
    // rewinds it.
    EXPECT_NEAR(world.GetBrushAnimationTime(looping), 0.5f, 1e-6f);
    // A start of -1 keeps the range and speed already set: this call passes a speed of 0, yet the
    // next update still takes the time from 0.5 to 1.0. Being manual, the animation advances
    // without a pose.
    world.SetBrushAnimation(looping, true, -1.0f, 0.0f, 0.0f, true, -1.0f, true);
    world.Update(5.0f, 0.5f, WORLD_UPDATE_EFFECTS);
    EXPECT_TRUE(world.poses.empty());
    EXPECT_NEAR(world.GetBrushAnimationTime(looping), 1.0f, 1e-6f);
    // Not playing, and with a start of 0 in place of -1, the call removes the animation instead of
    // pausing it.
    world.SetBrushAnimation(looping, false, 0.0f, 0.0f, 0.0f, false, 0.0f, true);
    EXPECT_EQ(looping->m_pAnimation, nullptr);
}

TEST_F(WorldUpdateTest, PhysicsPartClearsTheTriggerBit)
{
    world.m_dwRegisterFlags |= WORLD_TRIGGERS_CHANGED;
    // The other two parts run with a real frame time and must leave the bit set.
    world.Update(0.0f, 0.02f, WORLD_UPDATE_NODES | WORLD_UPDATE_EFFECTS);
    EXPECT_TRUE(world.m_dwRegisterFlags & WORLD_TRIGGERS_CHANGED);
    world.GetPhysics().EnsureDynamicsWorld();
    // A frame time of 0 is enough to clear the bit, but it does not move the physics clock.
    world.Update(0.0f, 0.0f, WORLD_UPDATE_PHYSICS);
    EXPECT_FALSE(world.m_dwRegisterFlags & WORLD_TRIGGERS_CHANGED);
    EXPECT_EQ(world.GetPhysics().m_fTotalClock, 0.0f);
    world.Update(0.0f, 0.02f, WORLD_UPDATE_PHYSICS);
    EXPECT_GT(world.GetPhysics().m_fTotalClock, 0.0f);
}

// The physics part moves actors before the step; the other parts never do.
TEST_F(WorldUpdateTest, PhysicsPartMovesActors)
{
    UpdateNode* node = Add({60.0f, 50.0f, 60.0f});
    ActorPhysics actor;
    actor.m_vRadii = Vec3{3.0f, 9.0f, 3.0f};
    // With no move and no turn requested, gravity is what can change the actor's height.
    actor.m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
    actor.m_vTurnRequest = Vec3{0.0f, 0.0f, 0.0f};
    node->SetAttachment(0, &actor, true);

    world.Update(0.0f, 0.1f, WORLD_UPDATE_NODES | WORLD_UPDATE_EFFECTS);
    EXPECT_EQ(node->m_vPosition.y, 50.0f);
    world.Update(0.0f, 0.1f, WORLD_UPDATE_PHYSICS);
    EXPECT_LT(node->m_vPosition.y, 50.0f) << "an actor with gravity falls in the physics part";
    // The actor is a local of this test while the node lives on in the fixture, so it has to be
    // taken off before it goes out of scope.
    node->SetAttachment(0, nullptr, true);
}

// A brush placed anew wakes the active ragdolls in its box, at most four;
// a ragdoll that fell asleep stays asleep.
TEST_F(WorldUpdateTest, PlacedBrushWakesActiveRagdollsNearIt)
{
    Brush* brush = &world.m_aBrushes[0];
    WakeCountingRagdoll ragdolls[6];
    std::vector<UpdateNode*> holders;
    // The nodes stand at x 12 to 17, y 5 and z 15, all inside the brush's box of 10 to 20, 0 to 10
    // and 10 to 20.
    for (int i = 0; i < 6; ++i) {
        UpdateNode* node = Add({12.0f + i, 5.0f, 15.0f});
        // The first ragdoll is the sleeping one. That leaves five active, one more than the limit,
        // so the limit itself is put to the test.
        ragdolls[i].m_bActive = i != 0;
        node->SetAttachment(0, &ragdolls[i], true);
        holders.push_back(node);
    }
    world.PlaceBrush(brush, true);
    int woken = 0;
    for (const WakeCountingRagdoll& ragdoll : ragdolls)
        woken += ragdoll.wakes;
    // The total is checked and not which four were woken, so the order in which the nodes are
    // found does not matter.
    EXPECT_EQ(woken, 4);
    EXPECT_EQ(ragdolls[0].wakes, 0);
    for (UpdateNode* node : holders)
        node->SetAttachment(0, nullptr, true);
}

TEST(BrushAnimation, AdvanceLoopsHoldsAndNeverDividesByZero)
{
    struct Case {
        float start, end, speed, dt;
        bool hold;
        float time;
        bool finished;
    };
    // The time starts at the range's start and moves by speed times dt: 1.0 + 2.0 * 0.5 gives 2.0
    // in the third case. Past the end it wraps, 2.5 to 0.5, or holds at 2.0 and finishes. With
    // equal start and end a wrap by the length would divide by zero, and a result that is not a
    // number would fail the exact comparison.
    const Case cases[] = {
        {0.0f, 2.0f, 1.0f, 2.5f, false, 0.5f, false},
        {0.0f, 2.0f, 1.0f, 2.5f, true, 2.0f, true},
        {1.0f, 3.0f, 2.0f, 0.5f, false, 2.0f, false},
        {1.0f, 1.0f, 1.0f, 0.5f, false, 1.0f, false},  // a range of no length
        {1.0f, 1.0f, 1.0f, 0.5f, true, 1.0f, true},
    };
    for (const Case& c : cases) {
        BrushAnimation animation;
        animation.Reset();
        animation.SetRange(c.start, c.end, c.speed);
        animation.SetLooping(!c.hold);
        animation.Advance(c.dt);
        EXPECT_EQ(animation.m_fTime, c.time) << c.start << " " << c.end << " " << c.hold;
        EXPECT_EQ((animation.m_dwFlags & BrushAnimation::FINISHED) != 0, c.finished);
    }
}

TEST(BrushShadow, BoundsFollowTheLightDownToTheShadowDepth)
{
    Brush brush;
    brush.SetWorldBox(Box(0, 10, 0, 10, 20, 10));
    brush.m_fShadowDepth = 5.0f;
    struct Case {
        Vec3 direction;
        BoundingBox expected;
    };
    // The shadow's floor is the box's bottom less the depth, 10 - 5 = 5. From the top at 20 the
    // light falls 15, so a slope of one to one carries the shadow 15 sideways: 10 + 15 = 25. The
    // level light gets the same reach on the other side, 0 - 15 = -15.
    const Case cases[] = {
        {{0, -1, 0}, Box(0, 5, 0, 10, 20, 10)},
        {{1, -1, 0}, Box(0, 5, 0, 25, 20, 10)},
        // Along the ground the shadow reaches as far as from straight above.
        {{-1, 0, 0}, Box(-15, 5, 0, 10, 20, 10)},
    };
    for (const Case& c : cases) {
        brush.UpdateShadowBounds(c.direction);
        EXPECT_EQ(brush.m_ShadowBox.min.x, c.expected.min.x);
        EXPECT_EQ(brush.m_ShadowBox.min.y, c.expected.min.y);
        EXPECT_EQ(brush.m_ShadowBox.max.x, c.expected.max.x);
        EXPECT_EQ(brush.m_ShadowBox.max.y, c.expected.max.y);
    }

    float fade[2];
    // At both ends, no radius and a large one, the first value is 90000 and the second is 0, so no
    // reciprocal of a zero gap is taken.
    for (float radius : {0.0f, 600.0f}) {
        Brush::ComputeDistanceFade(radius, fade);
        EXPECT_EQ(fade[0], 90000.0f);
        EXPECT_EQ(fade[1], 0.0f);
    }
    Brush::ComputeDistanceFade(100.0f, fade);
    EXPECT_EQ(fade[0], 40000.0f);
    // The second value is the reciprocal of the gap between the two squared distances, 90000 -
    // 40000 = 50000.
    EXPECT_FLOAT_EQ(fade[1], 1.0f / 50000.0f);
}

// An effect that records what the frame render does with it.
class ViewedEffect : public SceneObject {
public:
    ViewedEffect(uint32_t flags, const Vec3& at, float finishAt) : m_fFinishAt(finishAt)
    {
        m_dwFlags = flags;
        Matrix m;
        m.SetTranslation(at);
        m_WorldBox = BoxAt(at, 1.0f);
        SetTransform(&m);
    }
    void Update(float time) override
    {
        ++updates;
        if (time >= m_fFinishAt)
            m_dwFlags |= SCENE_FINISHED;
    }
    void Animate() override { ++steps; }
    // The draw is counted and the renderer is not touched, so nothing has to be set up for it
    // beyond its existence.
    void Render(ParticleRenderer*) override { ++draws; }
    void Release() override { released = true; }
    Effect* GetEffect() override { return GetBuiltInEffectMarker(); }

    int updates = 0;
    int steps = 0;
    int draws = 0;
    bool released = false;

private:
    float m_fFinishAt;
};

TEST_F(WorldUpdateTest, AMainViewAdvancesDrawsAndRemovesEffectsASecondaryViewOnlyDraws)
{
    world.m_opParticleRender = std::make_unique<ParticleRenderer>();
    Camera camera;
    camera.m_vPosition = Vec3{5, 50, 50};
    camera.m_fNear = 1.0f;
    camera.m_fFar = 1000.0f;
    camera.m_fAspect = 1.0f;
    camera.m_fFov = 1.2f;
    // The projection values above are written straight into the fields, so the camera has to be
    // told that its projection is out of date.
    camera.m_bProjectionDirty = 1;
    camera.SetViewAxes(Vec3{1, 0, 0}, Vec3{0, 1, 0});
    // The camera stands at x 5 and looks along +x: this point is 55 ahead, well between the near
    // and far planes, and the next one is behind it.
    const Vec3 seen{60, 50, 50};
    const Vec3 behind{-50, 50, 50};

    struct Case {
        const char* what;
        int32_t mode;
        uint32_t flags;
        Vec3 at;
        float finishAt;
        int updates, steps, draws;  // after one main view
        bool removed;
    };
    const uint32_t box = SCENE_BOUNDED;
    const uint32_t every = SCENE_ALWAYS_UPDATE;
    // The main view passes a time of 1.0, so a finishAt of 9.0 keeps the effect alive and 0.5 ends
    // it. A finished effect shows 1, 0, 0: it is removed after its update, before it would be
    // stepped or drawn. An unseen stand-alone effect is still updated, but with the every-frame
    // flag it is not stepped.
    const Case cases[] = {
        {"stand-alone, seen", EFFECT_MODE_ALWAYS, box, seen, 9.0f, 1, 1, 1, false},
        {"stand-alone, unseen, stepped unseen", EFFECT_MODE_ALWAYS, box, behind, 9.0f, 1, 1, 0, false},
        {"stand-alone, unseen, updated every frame", EFFECT_MODE_ALWAYS, box | every, behind, 9.0f, 1, 0, 0, false},
        {"stand-alone, finished", EFFECT_MODE_ALWAYS, box, seen, 0.5f, 1, 0, 0, true},
        {"without a box, left to the world's update", 0, 0, seen, 9.0f, 0, 0, 1, false},
        {"without a box, updated every frame", 0, every, seen, 9.0f, 1, 1, 1, false},
        {"placed, seen, updated every frame", 0, box | every, seen, 9.0f, 1, 1, 1, false},
        {"placed, unseen", 0, box | every, behind, 9.0f, 0, 0, 0, false},
        {"placed, seen, finished", 0, box | every, seen, 0.5f, 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewedEffect effect(c.flags, c.at, c.finishAt);
        world.RegisterEffect(&effect, c.mode);
        world.UpdateAndDrawEffects(0.1f, 1.0f, &camera, false);
        EXPECT_EQ(effect.updates, c.updates);
        EXPECT_EQ(effect.steps, c.steps);
        EXPECT_EQ(effect.draws, c.draws);
        EXPECT_EQ(effect.released, c.removed);
        EXPECT_EQ(effect.m_pWorldEntry == nullptr, c.removed);
        // A removed effect has no world entry left, so there is nothing to draw again or to
        // unregister.
        if (c.removed)
            continue;
        // A secondary view draws what is in view and changes nothing.
        const int updates = effect.updates;
        const int steps = effect.steps;
        const int draws = effect.draws;
        world.DrawEffects(1.0f, &camera, false);
        EXPECT_EQ(effect.updates, updates);
        EXPECT_EQ(effect.steps, steps);
        // The second view adds one draw exactly where the main view drew, which also covers the
        // effect that the main view drew without updating.
        EXPECT_EQ(effect.draws, draws + (c.draws > 0 ? 1 : 0));
        // The effect ends with this pass of the loop while the world lives on, so it must be taken
        // out here.
        world.UnregisterEffect(&effect);
    }
}

}  // namespace
