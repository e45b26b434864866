// The NPC body's record: saved, loaded into another body and saved again it
// gives the same bytes; older records keep the later fields; damaged ones
// fail.
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "AI/body/BaseNPC.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "NPCBodyTestSupport.h"
#include "SaveCompare.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

using namespace Vask;

namespace {

using Bytes = std::vector<uint8_t>;

// A character whose actor has the animations named, in that order (found
// without regard to case, as an actor's are).
class AnimatedCharacter : public ScenarioCharacter {
public:
    explicit AnimatedCharacter(std::vector<std::string> list) : names(std::move(list)) {}
    int32_t FindAnimation(const char* name) const override
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (strcasecmp(names[i].c_str(), name) == 0)
                return static_cast<int32_t>(i);
        return -1;
    }
    const char* GetAnimationName(int32_t index) const override
    {
        return index >= 0 && index < static_cast<int32_t>(names.size()) ? names[index].c_str() : nullptr;
    }
    std::vector<std::string> names;
};

class BodyRecord : public NPCBodyTest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        ASSERT_TRUE(m_Copy.Init(&m_Manager, &m_CopyCharacter));
    }
    // A body in the middle of things: walking its path with its weapon
    // raised and its head turned, five events waiting, a throw planned.
    void Busy()
    {
        m_Character.slotWeapon[0] = true;
        m_Character.slotKind[0] = 2;
        // A path the path manager keeps (its reference becomes the
        // manager's), as the tasks' paths are.
        auto* paths = m_Manager.GetComponentAs<PathManager>(AI_PATH_MANAGER);
        Path* path = paths->FindPath(m_Character.position, Vec3{0.0f, 0.0f, -120.0f}, 1);
        ASSERT_NE(path, nullptr);
        paths->RegisterPath(path);
        m_Npc.SetAction(PathMoveAction(path, MOVE_POLICY_WALK, BODY_POLICY_SIMPLE_MOVEMENT));
        m_Npc.SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_SCRIPT);
        m_Npc.SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_ATTENTIVE);
        Frames(40);
        m_Npc.SetGrenadeThrow(Vec3{1.0f, 2.0f, 3.0f}, Vec3{4.0f, 5.0f, 6.0f}, Vec3{7.0f, 8.0f, 9.0f});
        for (const int32_t code : {EVENT_SMOKE_START, EVENT_LOOK_GROUND, EVENT_IDLE_ANIMATION, EVENT_HIT_DEFEND,
                                   EVENT_LOOK_AROUND})
            m_Npc.QueueEvent(code);
        m_Npc.SetAttention(1);
    }
    Bytes Save(const BaseNPC& npc)
    {
        MemoryStreamWriter writer;
        EXPECT_TRUE(npc.Save(writer, &m_Manager));
        return writer.GetData();
    }
    bool Load(BaseNPC& npc, const Bytes& bytes)
    {
        MemoryStreamReader reader(bytes);
        const bool loaded = npc.Load(reader, &m_Manager);
        AITimer::RebaseLoadedTimers();
        return loaded;
    }

    ScenarioCharacter m_CopyCharacter;
    BaseNPC m_Copy;
};

TEST_F(BodyRecord, SavesLoadsAndSavesTheSameBytes)
{
    Busy();
    const Bytes first = Save(m_Npc);
    ASSERT_TRUE(Load(m_Copy, first));
    EXPECT_EQ(Save(m_Copy), first);
    // The queue comes back in its order, the newest last.
    ASSERT_EQ(m_Copy.GetEventCount(), m_Npc.GetEventCount());
    for (int32_t i = 0; i < m_Npc.GetEventCount(); ++i)
        EXPECT_EQ(m_Copy.GetEvent(i), m_Npc.GetEvent(i)) << i;
    EXPECT_EQ(m_Copy.GetEvent(m_Copy.GetEventCount() - 1), EVENT_LOOK_AROUND);
    EXPECT_EQ(m_Copy.GetAttention(), 1);
    EXPECT_EQ(m_Copy.GetPath(), m_Npc.GetPath());
    EXPECT_EQ(m_Copy.GetController().head.GetState().policy, HEAD_POLICY_FROM_SCRIPT);
    EXPECT_EQ(m_Copy.GetController().fire.GetPolicy(), FIRE_POLICY_ATTENTIVE);
    EXPECT_FLOAT_EQ(m_Copy.GetController().grenadeTarget.z, 9.0f);
    // A second round gives the same bytes again.
    BaseNPC third;
    ScenarioCharacter thirdCharacter;
    ASSERT_TRUE(third.Init(&m_Manager, &thirdCharacter));
    ASSERT_TRUE(Load(third, Save(m_Copy)));
    EXPECT_EQ(Save(third), first);
    m_Copy.ReleaseTargets();
    third.ReleaseTargets();
}

TEST_F(BodyRecord, TheOverridePositionIsStoredOnlyWhileOn)
{
    const Bytes without = Save(m_Npc);
    const Vec3 point{5.0f, 0.0f, 5.0f};
    m_Npc.SetPositionOverride(&point);
    const Bytes with = Save(m_Npc);
    EXPECT_EQ(with.size(), without.size() + 12);
    // Loading a record without it leaves the copy's override position.
    m_Copy.GetController().overridePosition = Vec3{9.0f, 9.0f, 9.0f};
    ASSERT_TRUE(Load(m_Copy, without));
    EXPECT_FLOAT_EQ(m_Copy.GetController().overridePosition.x, 9.0f);
    ASSERT_TRUE(Load(m_Copy, with));
    EXPECT_FLOAT_EQ(m_Copy.GetController().overridePosition.x, 5.0f);
}

TEST_F(BodyRecord, AnOlderRecordKeepsTheLaterFields)
{
    Bytes bytes = Save(m_Npc);
    // The fields of the later versions close the record: the custom
    // animation wait (a stopped one), the angle error, two configuration
    // references without a configuration, the hit-defence variant and the
    // character's action state.
    MemoryStreamWriter tail;
    Archive a;
    a.Open(nullptr, &tail, BaseNPC::SAVE_VERSION, 0);
    const size_t header = tail.GetData().size();
    const AIDurationTimer wait;
    a.WriteDurationTimer(&wait);
    const size_t later = tail.GetData().size() - header + 4 + 2 * 5 + 1 + 4;
    ASSERT_GT(bytes.size(), later);
    bytes.resize(bytes.size() - later);
    bytes[0] = 0x00;  // version 4096
    bytes[1] = 0x10;
    ASSERT_TRUE(AITest::MakeAnimationReferenceOlder(bytes));
    NPCController& c = m_Copy.GetController();
    c.angleError = 0.75f;
    c.hitDefendVariant = true;
    c.animationConfigIndex = 4;
    ASSERT_TRUE(Load(m_Copy, bytes));
    EXPECT_FLOAT_EQ(c.angleError, 0.75f);
    EXPECT_TRUE(c.hitDefendVariant);
    EXPECT_EQ(c.animationConfigIndex, 4);
}

TEST_F(BodyRecord, DamagedRecordsFail)
{
    const Bytes good = Save(m_Npc);
    // Byte 4 is the attention level; 3 is no level.
    Bytes attention = good;
    attention[4] = 3;
    EXPECT_FALSE(Load(m_Copy, attention));
    // The detector block: its stored length 272 and then a sample count of
    // 21 (one more than its ring holds).
    Bytes detector = good;
    size_t at = 0;
    for (size_t i = 0; i + 8 <= detector.size(); ++i) {
        if (detector[i] == 0x10 && detector[i + 1] == 0x01 && detector[i + 2] == 0 && detector[i + 3] == 0) {
            at = i + 4;
            break;
        }
    }
    ASSERT_NE(at, 0u);
    ASSERT_TRUE(Load(m_Copy, detector));
    detector[at] = 21;
    EXPECT_FALSE(Load(m_Copy, detector));
    // A short record.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    EXPECT_FALSE(Load(m_Copy, cut));
}

// The custom animation the body plays is kept by its name: a body whose
// actor's animation list got an entry before it loads into the same
// animation; one whose actor lacks it does not load. Saving an animation the actor has no name for fails. An older
// record, which kept the index, loads it as it is.
TEST_F(BodyRecord, TheCustomAnimationIsKeptByItsName)
{
    AnimatedCharacter saver({"Stand", "Look_Around"});
    BaseNPC npc;
    ASSERT_TRUE(npc.Init(&m_Manager, &saver));
    ASSERT_EQ(npc.StartCustomAnimation("Look_Around", 0), 1);
    ASSERT_EQ(npc.GetCustomAnimationIndex(), 1);
    const Bytes bytes = Save(npc);
    const struct Case {
        const char* what;
        std::vector<std::string> animations;
        bool loads;
        int32_t index;
    } cases[] = {
        {"an entry inserted before it", {"Stand", "Relaxed_Talk_3", "Look_Around"}, true, 2},
        {"not there", {"Stand", "Look_Round"}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimatedCharacter loader(c.animations);
        BaseNPC loaded;
        ASSERT_TRUE(loaded.Init(&m_Manager, &loader));
        EXPECT_EQ(Load(loaded, bytes), c.loads);
        if (c.loads) {
            EXPECT_EQ(loaded.GetCustomAnimationIndex(), c.index);
        }
    }

    AnimatedCharacter nameless({});
    BaseNPC lost;
    ASSERT_TRUE(lost.Init(&m_Manager, &nameless));
    lost.StartCustomAnimationEvent(4, 0);
    MemoryStreamWriter writer;
    EXPECT_FALSE(lost.Save(writer, &m_Manager));

    Bytes older = bytes;
    older[0] = 0x05;  // version 0x1005
    ASSERT_TRUE(AITest::MakeAnimationReferenceOlder(older, 0, 1));
    AnimatedCharacter inserted({"Stand", "Relaxed_Talk_3", "Look_Around"});
    BaseNPC oldLoaded;
    ASSERT_TRUE(oldLoaded.Init(&m_Manager, &inserted));
    ASSERT_TRUE(Load(oldLoaded, older));
    EXPECT_EQ(oldLoaded.GetCustomAnimationIndex(), 1) << "the stored index";
}

}  // namespace
