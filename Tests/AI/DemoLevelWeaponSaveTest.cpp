// A game saved while the agent draws a weapon or puts it away, on the demo
// level with its real AI manager: the game saved and the one loaded from
// the save go on side by side, and frame for frame the weapon rides where
// it rode in the saved game (in the hand or at its carrying point), the
// arms play the same animation at the same frame, and the event lock ends
// on the same frame. A weapon saved drawn comes back drawn.
#include "DemoLevelScriptFixture.h"
#include "Core/MemoryStreamWriter.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

enum class Weapon { Pistol, Rifle };
// Saved half-way up, half-way away, a while after the draw, or half-way
// through the knife's put-away with the weapon's draw waiting for its end.
enum class Moment { HalfWayUp, HalfWayAway, Drawn, AfterTheKnife };

struct WeaponSaveCase {
    const char* name;
    Weapon weapon;
    Moment moment;
    // Lying, the hands' work holds the actor still until its event ends.
    bool lying = false;
};

class DemoLevelWeaponSave : public AITest::DemoLevelScriptFixture {
protected:
    void SetUp() override
    {
        AITest::DemoLevelScriptFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        agent = MakeTheAgent();
        ASSERT_NE(agent, nullptr);
        // The headless level has no floor: nobody falls.
        agent->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
        Frames(3);
    }
    void TearDown() override
    {
        AITest::DemoLevelScriptFixture::TearDown();
        UnregisterItemTemplateFamilies();
    }
    // A new weapon of the template in its slot, the slot's old one gone.
    BaseCombatWeapon* GiveWeapon(const char* name, int32_t slot)
    {
        auto* weapon = dynamic_cast<BaseCombatWeapon*>(level->CreateItem(name, "Weapon", nullptr));
        if (!weapon)
            return nullptr;
        if (BaseCombatWeapon* old = agent->TakeWeaponFromSlot(slot))
            old->Destroy();
        return agent->PutWeaponIntoSlot(slot, weapon) ? weapon : nullptr;
    }
    // One frame of the actor as a line: the weapon in hands, where the
    // weapon rides (the model's point it hangs at, shown or hidden, its
    // place), each blender's animation at its frame and direction, the
    // event lock, the condition, the ready state and the marks that hold
    // the actor still.
    static std::string FrameLine(BaseCombatActor* actor, BaseCombatWeapon* weapon)
    {
        char part[256];
        const ModelNode& node = weapon->GetModelNode();
        const char* held = actor->GetWeaponInHands() == weapon ? "it" : actor->GetWeaponInHands() ? "another" : "none";
        std::snprintf(part, sizeof part, "hands %s at %d", held, node.GetAttachIndex());
        std::string text = part;
        // A hidden weapon's place is not kept up.
        if (node.IsHidden()) {
            text += " hidden";
        } else {
            const Vec3 at = node.GetWorldPosition();
            std::snprintf(part, sizeof part, " (%.2f %.2f %.2f)", static_cast<double>(at.x),
                          static_cast<double>(at.y), static_cast<double>(at.z));
            text += part;
        }
        const Animator& animator = actor->GetAnimator();
        for (int32_t b = 0; b < animator.GetBlenderCount(); ++b) {
            const int32_t animation = animator.GetCurrentAnimation(b);
            const char* name = animation >= 0 ? animator.GetAnimationName(animation) : nullptr;
            std::snprintf(part, sizeof part, " [%d %s %.2f%s]", b, name ? name : "-",
                          static_cast<double>(animator.GetAnimationFrame(b)),
                          animation >= 0 && animator.IsReversed(b, animation) ? " back" : "");
            text += part;
        }
        std::snprintf(part, sizeof part, " lock %d condition %d ready %d held %x", animator.GetEventLock(),
                      animator.GetCondition(), actor->IsReadyToFire() ? 1 : 0,
                      actor->GetStateFlags() & (ACTOR_BODY_LOCKED | ACTOR_INPUT_LOCKED));
        return text + part;
    }

    BaseCombatActor* agent = nullptr;
};

class DemoLevelWeaponSaveMoment : public DemoLevelWeaponSave, public testing::WithParamInterface<WeaponSaveCase> {};

// From the save on, the game loaded goes on as the game saved, to a second
// past the end of the draw or the put-away.
TEST_P(DemoLevelWeaponSaveMoment, TheWeaponGoesOnAfterTheLoadAsInTheGame)
{
    const WeaponSaveCase& c = GetParam();
    const bool pistol = c.weapon == Weapon::Pistol;
    const int32_t slot = pistol ? WEAPON_SLOT_PISTOL : WEAPON_SLOT_SHOULDER;
    BaseCombatWeapon* weapon = GiveWeapon(pistol ? "Pistol" : "Rifle", slot);
    ASSERT_NE(weapon, nullptr);
    const int32_t hand = agent->GetHandsAttachPoint();
    const int32_t carried = agent->GetSlotAttachPoint(slot);
    ASSERT_TRUE(hand >= 0 && carried >= 0 && hand != carried);

    if (c.lying) {
        agent->SetStandType(POSTURE_PRONE);
        for (int frame = 0; frame < 60 && agent->GetPosture() != POSTURE_PRONE; ++frame)
            Frames(1);
        ASSERT_EQ(agent->GetPosture(), POSTURE_PRONE);
        Frames(30);
    }
    const auto lockEnds = [&] {
        for (int frame = 0; frame < 60 && agent->GetAnimator().GetEventLock() != -1; ++frame)
            Frames(1);
        return agent->GetAnimator().GetEventLock() == -1;
    };
    if (c.moment == Moment::AfterTheKnife) {
        BaseCombatWeapon* knife = GiveWeapon("Knife", WEAPON_SLOT_KNIFE);
        ASSERT_NE(knife, nullptr);
        ASSERT_TRUE(agent->SelectWeapon(WEAPON_SLOT_KNIFE, 0));
        ASSERT_TRUE(lockEnds());
        Frames(10);
        ASSERT_EQ(agent->GetWeaponInHands(), knife);
    }
    ASSERT_TRUE(agent->SelectWeapon(slot, 0));
    ASSERT_NE(agent->GetAnimator().GetEventLock(), -1) << "the draw or the knife's put-away runs";
    if (c.moment == Moment::HalfWayUp || c.moment == Moment::AfterTheKnife) {
        Frames(4);
    } else {
        ASSERT_TRUE(lockEnds());
        Frames(10);
        if (c.moment == Moment::HalfWayAway) {
            ASSERT_TRUE(agent->HolsterWeapon());
            Frames(4);
        }
    }
    if (c.moment != Moment::Drawn) {
        ASSERT_NE(agent->GetAnimator().GetEventLock(), -1) << "saved half-way";
    }
    if (c.lying) {
        ASSERT_TRUE(agent->GetStateFlags() & ACTOR_BODY_LOCKED) << "held still";
    }
    const bool away = c.moment == Moment::HalfWayAway || c.moment == Moment::AfterTheKnife;
    ASSERT_EQ(weapon->GetModelNode().GetAttachIndex(), away ? carried : hand);

    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved)) << log->Text();
    std::unique_ptr<Level> loaded = LoadSavedLevel(saved.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* back = dynamic_cast<BaseCombatActor*>(loaded->GetPlayer());
    ASSERT_NE(back, nullptr);
    back->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    BaseCombatWeapon* backWeapon = back->GetSlotWeapon(slot);
    ASSERT_NE(backWeapon, nullptr);
    if (c.moment == Moment::Drawn) {
        EXPECT_EQ(back->GetWeaponInHands(), backWeapon) << "drawn";
        EXPECT_EQ(backWeapon->GetModelNode().GetAttachIndex(), hand);
    }

    // Both games go on, frame for frame, to a second past the lock's end
    // (the end of the weapon's draw after the knife's put-away).
    float later = now;
    int after = -1;
    for (int frame = 0; frame < 90 && after < 30; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_EQ(FrameLine(back, backWeapon), FrameLine(agent, weapon)) << log->Text();
        if (after >= 0 || agent->GetAnimator().GetEventLock() == -1)
            ++after;
        later += 1.0f / 30.0f;
        level->Update(later, 1.0f / 30.0f);
        loaded->Update(later, 1.0f / 30.0f);
    }
    EXPECT_EQ(after, 30) << "the lock ended";
    const bool drawn = c.moment != Moment::HalfWayAway;
    EXPECT_EQ(agent->GetWeaponInHands(), drawn ? weapon : nullptr);
    EXPECT_EQ(weapon->GetModelNode().GetAttachIndex(), drawn ? hand : carried);
    EXPECT_FALSE(log->Contains("not restored")) << log->Text();
    loaded.reset();
}

INSTANTIATE_TEST_SUITE_P(Moments, DemoLevelWeaponSaveMoment,
                         testing::Values(WeaponSaveCase{"PistolHalfWayUp", Weapon::Pistol, Moment::HalfWayUp},
                                         WeaponSaveCase{"PistolHalfWayAway", Weapon::Pistol, Moment::HalfWayAway},
                                         WeaponSaveCase{"PistolDrawn", Weapon::Pistol, Moment::Drawn},
                                         WeaponSaveCase{"PistolAfterTheKnife", Weapon::Pistol, Moment::AfterTheKnife},
                                         WeaponSaveCase{"PistolAfterTheKnifeLying", Weapon::Pistol,
                                                        Moment::AfterTheKnife, true},
                                         WeaponSaveCase{"RifleDrawn", Weapon::Rifle, Moment::Drawn}),
                         [](const testing::TestParamInfo<WeaponSaveCase>& info) { return info.param.name; });

// A weapon record of a version this game does not know (a newer game's) is
// left out with a warning: the agent loads holding the pistol, without its
// draw's lock, as a game without the record loaded him.
TEST_F(DemoLevelWeaponSave, ARecordOfAVersionNotKnownIsLeftOutWithAWarning)
{
    BaseCombatWeapon* pistol = GiveWeapon("Pistol", WEAPON_SLOT_PISTOL);
    ASSERT_NE(pistol, nullptr);
    ASSERT_TRUE(agent->SelectWeapon(WEAPON_SLOT_PISTOL, 0));
    Frames(4);
    ASSERT_NE(agent->GetAnimator().GetEventLock(), -1);
    MemoryStreamWriter saved;
    ASSERT_TRUE(level->SaveState(&saved)) << log->Text();
    // The agent's record is the one that keeps a draw: its chunk's tag and
    // size, version 1 and the draw's mark.
    std::vector<uint8_t> data = saved.GetData();
    size_t record = 0;
    for (size_t at = 0; at + 13 <= data.size() && !record; ++at) {
        uint32_t tag = 0;
        uint32_t version = 0;
        std::memcpy(&tag, &data[at], 4);
        std::memcpy(&version, &data[at + 8], 4);
        if (tag == SAVE_CHUNK_ACTOR_WEAPON && version == 1 && data[at + 12] == 1)
            record = at;
    }
    ASSERT_NE(record, 0u) << "the draw's record";
    const uint32_t newer = 2;
    std::memcpy(&data[record + 8], &newer, 4);

    std::unique_ptr<Level> loaded = LoadSavedLevel(data, now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* back = dynamic_cast<BaseCombatActor*>(loaded->GetPlayer());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(log->Contains("WARNING: Weapon record version 2 of actor <")) << log->Text();
    EXPECT_EQ(back->GetWeaponInHands(), back->GetSlotWeapon(WEAPON_SLOT_PISTOL));
    EXPECT_NE(back->GetWeaponInHands(), nullptr);
    EXPECT_EQ(back->GetAnimator().GetEventLock(), -1);
    loaded.reset();
}

}  // namespace
