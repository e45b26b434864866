// The demo's actor templates as the build lays them out: loaded without a
// warning, the player's variants marked, bound to the demo agent's model,
// and the agent's state machine taken from idle to walk, jump and idle.
#include "Animation/Skeleton.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/templates/Animator.h"
#include "GameTestSupport.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Vask;

// Gives each test freshly loaded templates and its own instance of the agent's model. The
// templates sit in global managers, so TearDown empties them; a template that one test has bound
// to the model would otherwise still be there for the next.
class DemoActorsTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, though TearDown still runs. The
    // tests can therefore count on loaded templates and a loaded model.
    void SetUp() override
    {
        // Opened before the load and read after the marking, so a warning from either step fails
        // the test. It ends with SetUp, and a test that checks the log opens its own.
        VaskTest::LogCapture log;
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Actors.vaskvs"));
        EXPECT_TRUE(MarkPlayerTemplates());
        EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
        ASSERT_TRUE(model.Load("Models\\agent.smf", MODEL_LOAD_NO_BUFFERS));
    }
    void TearDown() override
    {
        // The templates go while the model they may be bound to is still loaded; then the instance
        // is unloaded, and the shared models are released last.
        ObjectTemplateManager::UnloadAllManagers();
        model.Unload();
        Model::ReleaseAll();
    }

    // Declared before the model, so it is built first and destroyed last.
    GameTest::DataFolder data;
    ModelInstance model;
};

TEST_F(DemoActorsTest, TheKindsOfTheDemo)
{
    ObjectTemplateManagerOf<ActorTemplate>& actors = GetActorTemplateManager();
    const ActorTemplate* player = actors.Find("Player");
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->m_bPlayerSkin);
    // Type and nation share one word. The comparison is for equality, not a masked test, so a
    // stray extra bit fails too.
    EXPECT_EQ(player->m_Properties.typeNation, ACTOR_TYPE_SOLDIER | ACTOR_NATION_BRITISH);
    EXPECT_EQ(player->FindSkinIndex("nude"), 1);
    EXPECT_TRUE(player->GetSkin(1).nude);
    // The player disguised shares the German soldiers' template, and the
    // officer's in the officer's uniform; the villager's never.
    EXPECT_TRUE(actors.Find("GermanSoldier")->m_bPlayerSkin);
    EXPECT_TRUE(actors.Find("GermanOfficer")->m_bPlayerSkin);
    EXPECT_FALSE(actors.Find("Villager")->m_bPlayerSkin);
    EXPECT_EQ(actors.Find("GermanOfficer")->m_Properties.typeNation, ACTOR_TYPE_OFFICER | ACTOR_NATION_GERMAN);
    EXPECT_EQ(actors.Find("Villager")->m_Properties.npcClass, 1);
    // Each kind wears its own dress: a model of its own on the one body.
    const struct {
        const char* name;
        const char* model;
    } kinds[] = {{"Player", "Models\\agent.smf"},
                 {"GermanSoldier", "Models\\soldier.smf"},
                 {"GermanOfficer", "Models\\officer.smf"},
                 {"Villager", "Models\\villager.smf"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const ActorTemplate* t = actors.Find(kind.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(*t->GetClassId(), ACTOR_CLASS_COMBAT);
        EXPECT_STREQ(t->m_sModel.c_str(), kind.model);
        // No model is bound in this test, so these are indices the templates have from loading
        // alone. A missing one shows in two ways: ACTOR_INDEX_NONE in the m_by members, a value
        // below 0 in the m_i members.
        EXPECT_NE(t->m_byJumpEvent, ACTOR_INDEX_NONE);
        EXPECT_NE(t->m_byTorsoBlender, ACTOR_INDEX_NONE);
        EXPECT_NE(t->m_byLegsBlender, ACTOR_INDEX_NONE);
        EXPECT_GE(t->m_iIdleState, 0);
        EXPECT_GE(t->m_iWalkState, 0);
        EXPECT_GE(t->m_iRunState, 0);
        EXPECT_GE(t->m_iStairLoopAnimation, 0);
        EXPECT_GE(t->m_iStairLoopSuitcaseAnimation, 0);
        EXPECT_NE(t->GetAnimationId(ANIM_NOTIFY_JUMP), ACTOR_INDEX_NONE);
    }
}

TEST_F(DemoActorsTest, ThePlayerBindsToTheAgentModel)
{
    ActorTemplate* player = GetActorTemplateManager().Find("Player");
    ASSERT_NE(player, nullptr);
    VaskTest::LogCapture log;
    player->BindModel(model);
    EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
    EXPECT_TRUE(player->IsBoundTo(model.GetLoadedModel()));
    const Skeleton* skeleton = model.GetContext(0).m_pSkeleton;
    ASSERT_NE(skeleton, nullptr);
    // Expected indices are looked up by name, so reordering the skeleton's bones does not break
    // the test.
    EXPECT_EQ(player->m_iTorsoBone, skeleton->FindBone("spine01"));
    EXPECT_EQ(player->m_iHeadBone, skeleton->FindBone("head"));
    // The head's pose a frame into its nod.
    EXPECT_LT(player->m_HeadRotation.x, 0.0f);
    // Both bounds are needed: below 0 shows that the head has left a pose with x at 0, above -0.01
    // that it has only just begun to turn.
    EXPECT_GT(player->m_HeadRotation.x, -0.01f);
    // Every ragdoll bone the template names is a bone of the agent.
    EXPECT_EQ(player->m_Ragdoll.torso.bone, skeleton->FindBone("spine01"));
    EXPECT_EQ(player->m_Ragdoll.calfRight.bone, skeleton->FindBone("r_calf"));
    EXPECT_EQ(player->m_Ragdoll.pelvisLink, skeleton->FindBone("pelvis"));
    EXPECT_EQ(player->m_Ragdoll.leftTwistLink, -1);
    EXPECT_EQ(player->m_Ragdoll.interpolated[1].bone, skeleton->FindBone("neck"));
    // The carrying points are the agent's helper nodes.
    const Model* loaded = model.GetLoadedModel();
    EXPECT_EQ(player->m_byPistolNode, loaded->FindNode("pistol"));
    EXPECT_EQ(player->m_byShoulderNode, loaded->FindNode("shoulder"));
    EXPECT_NE(player->m_byKnifeNode, ACTOR_INDEX_NONE);
    EXPECT_NE(player->m_byBackPackNode, ACTOR_INDEX_NONE);

    // A skin binds with the template's attach names.
    player->BindSkin(2, model, player->GetSkin(2).stateMachine.GetConfig());
    EXPECT_TRUE(player->GetSkin(2).bound);
    EXPECT_EQ(player->GetSkin(2).shoulderNode, player->m_byShoulderNode);
    // Nothing is checked after this call with index 9; it only has to return.
    player->BindSkin(9, model, player->GetSkin(2).stateMachine.GetConfig());
}

TEST_F(DemoActorsTest, TheAgentIdlesWalksJumpsAndIdles)
{
    ActorTemplate* player = GetActorTemplateManager().Find("Player");
    ASSERT_NE(player, nullptr);
    player->BindModel(model);
    const AnimationStateMachine& machine = player->m_StateMachine;
    Animator animator;
    machine.InitAnimator(animator, true);
    // Reaches the callback as its user pointer, since the lambda captures nothing, and so must
    // outlive the updates. It is compared whole at the end: the jump must notify exactly once, and
    // the refused second event must add nothing.
    std::vector<int32_t> notifications;
    animator.SetEventCallback(
        [](AnimationController*, int32_t id, int32_t, float, void* user) {
            static_cast<std::vector<int32_t>*>(user)->push_back(id);
        },
        &notifications);

    // Opened after binding and InitAnimator, so their output stays out. The log is later compared
    // line for line, and any line besides the four from PrintState fails the test.
    VaskTest::LogCapture log;
    const int32_t stand = player->m_byStandGroup;
    animator.SetStateGroup(stand, player->m_iIdleState);
    animator.PrintState();
    // 25 steps of 0.04 make one second in the state.
    for (int i = 0; i < 25; ++i)
        animator.Update(0.04f);
    // Names no group: the animator stays in Stand, as set by SetStateGroup above.
    animator.SetState(player->m_iWalkState);
    animator.PrintState();
    for (int i = 0; i < 25; ++i)
        animator.Update(0.04f);
    // An accepted event takes the event lock but leaves the state at Walk, as the third expected
    // line shows. While the lock is held, the same event is refused.
    ASSERT_TRUE(animator.SendEvent(player->m_byJumpEvent, true, false, 0, true));
    animator.PrintState();
    EXPECT_FALSE(animator.SendEvent(player->m_byJumpEvent, true, false, 0, true));
    // Waits for the jump to give up its lock, -1 meaning none, for at most 30 * 0.04 = 1.2
    // seconds. The bound keeps a lock that never clears from hanging the test; the last printed
    // line would then still show Jump.
    for (int i = 0; i < 30 && animator.GetEventLock() != -1; ++i)
        animator.Update(0.04f);
    animator.SetState(player->m_iIdleState);
    animator.PrintState();

    const std::vector<std::string> expected = {
        "StateGroup(Stand), State(Idle), Condition(default), EventLock(none)",
        "StateGroup(Stand), State(Walk), Condition(default), EventLock(none)",
        "StateGroup(Stand), State(Walk), Condition(default), EventLock(Jump)",
        "StateGroup(Stand), State(Idle), Condition(default), EventLock(none)",
    };
    EXPECT_EQ(log.lines, expected);
    // The take-off mark of the jump reached the owner.
    EXPECT_EQ(notifications, std::vector<int32_t>{player->GetAnimationId(ANIM_NOTIFY_JUMP)});
    // The printed state changes at once with SetState, but the legs' animation is read only after
    // one more update.
    animator.Update(0.04f);
    EXPECT_EQ(animator.GetCurrentAnimation(player->m_byLegsBlender), machine.GetConfig().FindAnimation("Idle"));
}

}  // namespace
