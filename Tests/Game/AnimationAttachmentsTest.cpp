// Animation attachments: a set shared by name, its entries bound to an
// animation configuration, and entries played on the demo agent's node in a
// world (props hung on the model and shown, a sound of the demo bank at the
// node or following it, effects handed to the world) and stopped again.
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/SceneObject.h"
#include "AllocationWatch.h"
#include "Game/templates/AnimationAttachments.h"
#include "GameTestSupport.h"
#include "MeshSystem/AnimationConfig.h"
#include "MeshSystem/Model.h"
#include "Platform/Audio/DirectSound.h"
#include "TestLogCapture.h"
#include "World/ModelNode.h"
#include "World/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr int32_t FAKE_EFFECT_CLASS = 77;

// An effect instance that only keeps its flags.
class FakeInstance : public SceneObject {
public:
    explicit FakeInstance(Effect* effect) : m_pEffect(effect) {}
    void Release() override { delete this; }
    Effect* GetEffect() override { return m_pEffect; }

private:
    Effect* m_pEffect;
};

// An effect class read from a file whose only payload is its looping flag.
class FakeEffect : public Effect {
public:
    bool Load(IFileStream* file) override { return file->Read(&m_iLooping, 4); }
    SceneObject* CreateInstance(const Matrix* transform, Node* node) override
    {
        auto* instance = new FakeInstance(this);
        instance->m_dwFlags = m_iLooping ? SCENE_LOOPING : 0;
        if (transform)
            instance->m_Transform = *transform;
        attachedTo = node;
        return instance;
    }
    int32_t m_iLooping = 0;
    Node* attachedTo = nullptr;
};

// A world that takes effects as the terrain world does: it holds them until
// they finish.
class EffectWorld : public WorldTest::TestWorld {
public:
    void RegisterEffect(SceneObject* effect, int32_t mode) override
    {
        effect->m_pWorldEntry = this;
        held.push_back(effect);
        modes.push_back(mode);
    }
    ~EffectWorld() override
    {
        for (SceneObject* effect : held)
            effect->Release();
    }
    std::vector<SceneObject*> held;
    std::vector<int32_t> modes;
};

std::string EffectFile(uint32_t nameId, int32_t looping)
{
    std::string bytes(20, '\0');
    const uint32_t words[] = {EFFECT_FILE_MAGIC, EFFECT_FILE_VERSION, FAKE_EFFECT_CLASS, nameId,
                              static_cast<uint32_t>(looping)};
    std::memcpy(bytes.data(), words, sizeof(words));
    return bytes;
}

class AnimationAttachmentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseLoopbackAudio(22050));
        sound = std::make_unique<SoundManager>();
        ASSERT_TRUE(sound->Initialize(nullptr, 0, 255));
        ASSERT_EQ(sound->LoadBank("Sounds\\basesoundsfx.vaskvs"), 0);
        effects.RegisterEffectClass(
            FAKE_EFFECT_CLASS, [](int32_t, void*) -> Effect* { return new FakeEffect(); }, nullptr);
        data.PutBytes("loop.sef", EffectFile(0x4C4F4F50, 1));
        data.PutBytes("short.sef", EffectFile(0x53484F52, 0));
        data.root.SetPathAlias("game", data.Path("").c_str());

        ASSERT_TRUE(owner.SetModel("Models\\agent.smf", MODEL_LOAD_NO_BUFFERS));
        owner.m_vPosition = Vec3{100.0f, 0.0f, 0.0f};
        owner.BuildLocalMatrix();
        world.RegisterNode(&owner);
        owner.Update(3);
        ASSERT_TRUE(config.LoadFile(data.Put("config.vaskvs", "root { animations { animation \"Walk\" { } "
                                                              "animation \"Smoke\" { } animation \"Hold\" { } } }")
                                        .c_str()));
        setPath = data.Put(
            "set.vaskvs",
            "root {\n"
            "  animation \"Smoke\" {\n"
            "    model = \"Models\\\\crate.smf\", \"body\";\n"
            "    model = \"Models\\\\crate.smf\", \"nowhere\";\n"
            "    model = \"Models\\\\none.smf\", \"body\";\n"
            "    sound = \"door_open\", 0, 0.0, 0.0, 10.0, 1;\n"
            "    effect = \"" + data.Path("loop.sef") + "\", 1;\n"
            "    effect = \"" + data.Path("short.sef") + "\", 0, 0.0, 5.0, 0.0;\n"
            "    effect = \"" + data.Path("missing.sef") + "\";\n"
            "  }\n"
            "  animation \"Walk\" { sound = \"footstep\", 1; model = \"Models\\\\crate.smf\"; }\n"
            "  animation \"Hold\" { model = \"Models\\\\crate.smf\", \"body\"; }\n"
            "}\n");
    }
    void TearDown() override
    {
        world.UnregisterNode(&owner);
        owner.Reset();
        sound.reset();
        UseLoopbackAudio(0);
        Model::ReleaseAll();
    }

    int32_t AttachedCount() const
    {
        int32_t n = 0;
        for (ModelNode* child = owner.GetFirstAttached(); child; child = child->GetNextAttached())
            ++n;
        return n;
    }

    GameTest::DataFolder data;
    std::unique_ptr<SoundManager> sound;
    EffectSystem effects{1u};
    EffectWorld world;
    ModelNode owner;
    AnimationConfig config;
    std::string setPath;
};

TEST_F(AnimationAttachmentsTest, SetsAreSharedByResolvedNameUntilTheLastRelease)
{
    AnimationAttachmentSet* first = AnimationAttachmentSet::FindOrLoad(setPath.c_str());
    ASSERT_NE(first, nullptr);
    AnimationAttachmentSet* second = AnimationAttachmentSet::FindOrLoad("game:set.vaskvs");
    EXPECT_EQ(second, first);
    EXPECT_EQ(AnimationAttachmentSet::GetCacheCount(), 1);
    EXPECT_EQ(first->GetEntryCount(), 3);
    EXPECT_EQ(AnimationAttachmentSet::FindOrLoad("game:none.vaskvs"), nullptr);
    EXPECT_EQ(AnimationAttachmentSet::GetCacheCount(), 1);
    EXPECT_EQ(first->Release(), 0);
    EXPECT_EQ(AnimationAttachmentSet::GetCacheCount(), 1);
    EXPECT_EQ(second->Release(), -1);
    EXPECT_EQ(AnimationAttachmentSet::GetCacheCount(), 0);
}

TEST_F(AnimationAttachmentsTest, AnEntryPlayedAndStopped)
{
    AnimationAttachmentSet* set = AnimationAttachmentSet::FindOrLoad(setPath.c_str());
    ASSERT_NE(set, nullptr);
    set->Bind(config);
    set->AddUser();
    ASSERT_TRUE(set->IsBound());
    const AttachmentEntry& smoke = set->GetEntry(0);
    EXPECT_EQ(smoke.animation, 1);
    // The first value of "sound" and "effect" only: no value is read that
    // the attribute does not have.
    EXPECT_TRUE(set->GetEntry(1).soundFollowsNode);
    EXPECT_STREQ(set->GetEntry(1).models[0].attachPoint.c_str(), "");
    EXPECT_FALSE(smoke.effects[2].followsNode);

    const int32_t free = AnimationAttachmentSet::GetFreeInstanceCount();
    EXPECT_EQ(set->Play(-1, &owner, 0, nullptr, 0), nullptr);
    EXPECT_EQ(set->Play(7, &owner, 0, nullptr, 0), nullptr);
    EXPECT_EQ(AnimationAttachmentSet::GetFreeInstanceCount(), free);

    VaskTest::LogCapture log;
    AttachmentInstance* instance = set->Play(1, &owner, 0, nullptr, 0);
    ASSERT_NE(instance, nullptr);
    // One prop: the second has no attach point on the agent, the third no
    // model. It hangs hidden until shown.
    EXPECT_EQ(AttachedCount(), 1);
    EXPECT_TRUE(owner.GetFirstAttached()->IsHidden());
    EXPECT_TRUE(set->HasHiddenProps(instance));
    set->ShowProps(instance);
    EXPECT_FALSE(owner.GetFirstAttached()->IsHidden());
    EXPECT_FALSE(set->HasHiddenProps(instance));
    EXPECT_NE(smoke.models[0].cached, nullptr);

    // The sound (of the item channel) at the node moved by its offset.
    ASSERT_EQ(instance->soundCount, 1);
    EXPECT_TRUE(sound->IsEffectPlaying(instance->sounds[0], instance->tag));
    Vec3 at{};
    ASSERT_TRUE(sound->GetEffectPosition(instance->sounds[0], at));
    EXPECT_FLOAT_EQ(at.x, 100.0f);
    EXPECT_FLOAT_EQ(at.z, 10.0f);
    bool flag = false;
    EXPECT_TRUE(set->HasSound(instance, &flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(set->PlaySound(&owner, instance, 0, nullptr, 0));

    // Both effects went to the world; only the looping one is kept to be
    // ended. The one that cannot be found is not looked up again.
    ASSERT_EQ(world.held.size(), 2u);
    EXPECT_EQ(world.modes[0], 1);
    ASSERT_EQ(instance->effectCount, 1);
    EXPECT_EQ(instance->effects[0], world.held[0]);
    EXPECT_FLOAT_EQ(world.held[1]->m_Transform.m[13], 5.0f);
    EXPECT_TRUE(smoke.effects[2].name.IsEmpty());

    const SoundHandle played = instance->sounds[0];
    const int32_t tag = instance->tag;
    SceneObject* looping = instance->effects[0];
    set->Stop(instance);
    EXPECT_EQ(AttachedCount(), 0);
    EXPECT_FALSE(sound->IsEffectPlaying(played, tag));
    EXPECT_TRUE(looping->m_dwFlags & SCENE_FINISHED);
    EXPECT_FALSE(world.held[1]->m_dwFlags & SCENE_FINISHED);
    EXPECT_EQ(AnimationAttachmentSet::GetFreeInstanceCount(), free > 0 ? free : ATTACHMENT_POOL_BLOCK);

    // The last user lets the cached models go.
    set->RemoveUser();
    EXPECT_EQ(smoke.models[0].cached, nullptr);
    set->Release();
}

// The first user (an actor made as its level loads) reads every prop and
// effect the set attaches: an actor that starts one of the animations in
// play reads no file. A model or effect that is not there stays missing.
TEST_F(AnimationAttachmentsTest, TheFirstUserLoadsWhatTheAnimationsAttach)
{
    AnimationAttachmentSet* set = AnimationAttachmentSet::FindOrLoad(setPath.c_str());
    ASSERT_NE(set, nullptr);
    set->Bind(config);
    const AttachmentEntry& smoke = set->GetEntry(0);
    EXPECT_EQ(smoke.models[0].cached, nullptr);
    {
        VaskTest::LogCapture log;
        set->AddUser();
        EXPECT_TRUE(log.Contains("WARNING: Failed to load model file")) << log.Text();
    }
    ASSERT_NE(smoke.models[0].cached, nullptr);
    EXPECT_EQ(smoke.models[1].cached, smoke.models[0].cached);
    EXPECT_EQ(smoke.models[2].cached, nullptr);
    EXPECT_NE(set->GetEntry(2).models[0].cached, nullptr);
    EXPECT_NE(smoke.effects[0].cached, nullptr);
    EXPECT_NE(smoke.effects[1].cached, nullptr);
    EXPECT_TRUE(smoke.effects[2].name.IsEmpty());
    EXPECT_GT(AnimationAttachmentSet::GetFreeInstanceCount(), 0);

    // A second user loads nothing more; playing reads no model.
    Model* crate = smoke.models[0].cached;
    const int32_t holders = crate->m_iRefCount;
    set->AddUser();
    EXPECT_EQ(crate->m_iRefCount, holders);
    {
        VaskTest::LogCapture log;
        AttachmentInstance* instance = set->Play(2, &owner, -1, nullptr, 0);
        ASSERT_NE(instance, nullptr);
        EXPECT_FALSE(log.Contains("Loading SMF")) << log.Text();
        EXPECT_EQ(AttachedCount(), 1);
        set->Stop(instance);
    }
    set->RemoveUser();
    EXPECT_NE(smoke.models[0].cached, nullptr);
    set->RemoveUser();
    EXPECT_EQ(smoke.models[0].cached, nullptr);
    EXPECT_EQ(smoke.models[1].cached, nullptr);
    set->Release();
}

// A prop taken up by an actor who casts shadow volumes casts them with him,
// its instances made as it is attached in the room the set's first user
// gave the free props: a prop of a fresh pool slot costs the animation's
// start no more allocations on a caster than on an actor who casts none.
TEST_F(AnimationAttachmentsTest, APropOnACasterHasItsShadowVolumesInRoomMadeByTheFirstUser)
{
    AnimationAttachmentSet* set = AnimationAttachmentSet::FindOrLoad(setPath.c_str());
    ASSERT_NE(set, nullptr);
    set->Bind(config);
    {
        VaskTest::LogCapture log;
        set->AddUser();
    }
    // The second of two props held at once comes from a slot not used before.
    struct Held {
        size_t allocations = 0;
        bool volumes = true;
    };
    const auto holdTwo = [&]() {
        Held held;
        VaskTest::LogCapture log;
        AttachmentInstance* first = set->Play(2, &owner, -1, nullptr, 0);
        AttachmentInstance* second = nullptr;
        {
            AllocationWatch::Watch watch;
            second = set->Play(2, &owner, -1, nullptr, 0);
            held.allocations = watch.Allocations();
        }
        EXPECT_EQ(AttachedCount(), 2);
        for (ModelNode* child = owner.GetFirstAttached(); child; child = child->GetNextAttached())
            held.volumes = held.volumes && child->GetShadowVolumes() != nullptr;
        set->Stop(second);
        set->Stop(first);
        return held;
    };
    const Held plain = holdTwo();
    EXPECT_FALSE(plain.volumes);
    {
        VaskTest::LogCapture log;
        owner.SetStateFlag40(true);
    }
    const Held casting = holdTwo();
    EXPECT_TRUE(casting.volumes);
    EXPECT_EQ(casting.allocations, plain.allocations);
    set->RemoveUser();
    set->Release();
}

TEST_F(AnimationAttachmentsTest, SoundsFollowTheNodeOrStaySilent)
{
    AnimationAttachmentSet* set = AnimationAttachmentSet::FindOrLoad(setPath.c_str());
    ASSERT_NE(set, nullptr);
    set->Bind(config);
    // Variant -1 plays no sound.
    AttachmentInstance* silent = set->Play(0, &owner, -1, nullptr, 0);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->soundCount, 0);
    // The step sound lives on another channel: found on any; it follows the
    // node.
    ASSERT_TRUE(set->PlaySound(&owner, silent, 0, nullptr, 0));
    EXPECT_EQ(sound->GetEffectNode(silent->sounds[0]), &owner);
    EXPECT_NE(set->GetEntry(1).soundId, SOUND_NO_ID);
    set->Stop(silent);
    set->Release();
}

TEST_F(AnimationAttachmentsTest, ThePropPoolGrowsByBlocks)
{
    AnimationAttachmentSet* set = AnimationAttachmentSet::FindOrLoad(setPath.c_str());
    ASSERT_NE(set, nullptr);
    set->Bind(config);
    const int32_t capacity = AnimationAttachmentSet::GetPropPoolCapacity();
    std::vector<AttachmentInstance*> held;
    for (int32_t i = 0; i < capacity + 1; ++i)
        held.push_back(set->Play(2, &owner, 0, nullptr, 0));
    EXPECT_EQ(AnimationAttachmentSet::GetPropPoolCapacity(), capacity + ATTACHMENT_POOL_BLOCK);
    EXPECT_EQ(AttachedCount(), capacity + 1);
    for (AttachmentInstance* instance : held)
        set->Stop(instance);
    EXPECT_EQ(AttachedCount(), 0);
    // Stopped props are used again: no further block.
    for (int32_t i = 0; i < capacity + 1; ++i)
        set->Stop(set->Play(2, &owner, 0, nullptr, 0));
    EXPECT_EQ(AnimationAttachmentSet::GetPropPoolCapacity(), capacity + ATTACHMENT_POOL_BLOCK);
    set->Release();
}

}  // namespace
