// The standard particle effect: the instance clock, fades, restarts, node
// following, the world box, particle clips and the instance pool.
#include "EffectTestSupport.h"

#include "Core/FourCC.h"
#include "EffectSystem/EffectStd.h"
#include "EffectSystem/ParticleRenderer.h"
#include "EffectSystem/ParticleSystem.h"
#include "World/Node.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace EffectTest;
using namespace Vask;

// Exercises effect instances by compiling short effect texts, spawning instances and driving them
// with hand-picked world times. Load writes and loads an effect, and Spawn records each instance
// so that TearDown can release it. A test calls Update to move the clock, then Animate to work on
// the particles, then Render to queue them, and checks state after the stage it is about. The
// first Update only sets the time base, so clock tests need at least two.
class EffectStdTest : public EffectFilesTest {
protected:
    void SetUp() override
    {
        EffectFilesTest::SetUp();
        SeedRandom(3);
    }
    void TearDown() override
    {
        // Instances are released before the base teardown runs. A test that releases one itself
        // must also take it off this list, or it would be released twice.
        for (EffectStdInstance* instance : instances)
            instance->Release();
        instances.clear();
        EffectFilesTest::TearDown();
    }

    EffectStd* Load(const std::string& text)
    {
        // The file name is the same for each call, so a later Load overwrites the earlier file.
        // The cast is unchecked and relies on the text compiling to the standard effect class.
        auto* effect = static_cast<EffectStd*>(effects->LoadEffect(Write("e.sef", Compile(text)).c_str()));
        // ASSERT macros need a function returning void, so a failed load is only recorded here and
        // null still reaches the caller.
        EXPECT_NE(effect, nullptr);
        return effect;
    }

    EffectStdInstance* Spawn(EffectStd* effect, const Matrix* transform = nullptr, Node* node = nullptr)
    {
        auto* instance = static_cast<EffectStdInstance*>(effect->CreateInstance(transform, node));
        instances.push_back(instance);
        return instance;
    }

    std::vector<EffectStdInstance*> instances;
};

// The text ends after the system's own end line, so a test can append an effect line such as
// looping.
const char* const TWO_SECONDS = "effect TWO\nduration 2\nbox -1 0 -1 1 4 1\nsystem s\ncapacity 8\nrate 1\n"
                                "lifetime 100\nend\n";

TEST_F(EffectStdTest, ClockFollowsTheWorldTimeWithItsRules)
{
    struct Case {
        const char* name;
        bool looping;
        std::vector<float> times;
        float clock;
        float step;
        bool finished;
    };
    // The step is the gap times 30, held at 9 for gaps above 0.3 s, while the clock takes the
    // whole gap: 0.5 s gives clock 0.5 and step 9, not 15. At time 2.5 the plain effect stops at
    // its duration of 2 and is finished, while the looping one wraps to 2.5 - 2 = 0.5. Time
    // running backwards resets the clock to 0 and the step to 1, like a first update.
    const Case cases[] = {
        {"first update only starts", false, {5.0f}, 0.0f, 1.0f, false},
        {"frame of 1/30 s", false, {5.0f, 5.0f + 1.0f / 30.0f}, 1.0f / 30.0f, 1.0f, false},
        {"gap above 0.3 s", false, {5.0f, 5.5f}, 0.5f, 9.0f, false},
        {"gap of exactly 0.3 s", false, {0.0f, 0.3f}, 0.3f, 0.3f * 30.0f, false},
        {"past the duration", false, {0.0f, 1.0f, 1.25f, 2.5f}, 2.0f, 9.0f, true},
        {"looping past the duration", true, {0.0f, 1.0f, 1.25f, 2.5f}, 0.5f, 9.0f, false},
        {"time going back", false, {0.0f, 1.0f, 0.5f}, 0.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        EffectStd* effect = Load(std::string(TWO_SECONDS) + (c.looping ? "looping\n" : ""));
        EffectStdInstance* instance = Spawn(effect);
        for (float time : c.times)
            instance->Update(time);
        EXPECT_NEAR(instance->GetClock(), c.clock, 1e-5f) << c.name;
        EXPECT_NEAR(instance->GetStep(), c.step, 1e-4f) << c.name;
        EXPECT_EQ((instance->m_dwFlags & SCENE_FINISHED) != 0, c.finished) << c.name;
        // The next case loads the same effect name, which would be refused as a duplicate while
        // this one is registered. The spawned instance keeps its definition alive until TearDown.
        effects->RemoveEffect(effect->m_dwNameId);
    }
}

TEST_F(EffectStdTest, PausedInstancesStandStillAndRestartBeginsAgain)
{
    EffectStdInstance* instance = Spawn(Load(TWO_SECONDS));
    instance->Update(0.0f);
    instance->Update(1.0f);
    instance->Pause();
    instance->Update(1.5f);
    EXPECT_FLOAT_EQ(instance->GetClock(), 1.0f);
    instance->Resume();
    // Whether the gap is counted from 1.0 or from the paused update at 1.5, the clock passes the
    // duration of 2.
    instance->Update(3.0f);
    EXPECT_NE(instance->m_dwFlags & SCENE_FINISHED, 0u);
    instance->Animate();
    EXPECT_GT(instance->GetSystem(0)->GetLiveCount(), 0);

    // Restart clears the finished flag and the live particles at once, without waiting for an
    // Update.
    instance->Restart();
    EXPECT_EQ(instance->m_dwFlags & SCENE_FINISHED, 0u);
    EXPECT_EQ(instance->GetSystem(0)->GetLiveCount(), 0);
    instance->Update(10.0f);  // only starts the clock again
    EXPECT_EQ(instance->GetClock(), 0.0f);
    instance->Update(10.5f);
    EXPECT_FLOAT_EQ(instance->GetClock(), 0.5f);
}

TEST_F(EffectStdTest, FadeOutEndsTheInstanceWithAlphaFallingLinearly)
{
    // Looping keeps the duration of 2 from finishing the instance, so only the fade can set the
    // flag.
    EffectStdInstance* instance = Spawn(Load(std::string(TWO_SECONDS) + "looping\n"));
    instance->FadeOut(0.0f);
    EXPECT_EQ(instance->m_dwFlags & SCENE_FADING, 0u);
    instance->Update(0.0f);
    instance->FadeOut(2.0f);
    std::vector<float> alphas;
    // Steps of 0.5 are exact in binary, so the loop runs four times and the alphas can be compared
    // exactly: 1 - t / 2 gives 0.75 at t = 0.5 and 0 at t = 2.
    for (float t = 0.5f; t <= 2.0f; t += 0.5f) {
        instance->Update(t);
        instance->Animate();
        alphas.push_back(instance->GetSystem(0)->m_fAlphaScale);
        EXPECT_EQ(instance->m_dwFlags & SCENE_FINISHED, 0u) << t;
    }
    EXPECT_EQ(alphas, (std::vector<float>{0.75f, 0.5f, 0.25f, 0.0f}));
    // At exactly 2.0 the alpha is already 0 but the instance is not finished; that takes an update
    // past the end of the fade.
    instance->Update(2.1f);
    EXPECT_NE(instance->m_dwFlags & SCENE_FINISHED, 0u);
    // A system at alpha 0 is not queued for drawing.
    ParticleRenderer renderer;
    renderer.SetCapacity(4);
    instance->Render(&renderer);
    EXPECT_EQ(renderer.GetQueueCount(), 0);
}

TEST_F(EffectStdTest, FollowsItsNodeAndKeepsItsWorldBoxAroundTheTurnedLocalBox)
{
    Node node;
    node.m_vPosition = Vec3{10, 0, 0};
    node.m_qRotation.FromAxisAngle(MATH_PI / 2.0f, 0.0f, 0.0f, 1.0f);  // y turns into -x
    // The matrix must be built before Spawn, because the world box is checked straight after
    // creation with no Update between.
    node.BuildLocalMatrix();
    EffectStdInstance* instance = Spawn(Load(TWO_SECONDS), nullptr, &node);
    EXPECT_EQ(instance->GetNode(), &node);
    // Local y 0..4 turns into x -4..0, and the node's x of 10 makes that 6..10. Local x -1..1
    // becomes y -1..1.
    EXPECT_NEAR(instance->m_WorldBox.min.x, 6.0f, 1e-5f);
    EXPECT_NEAR(instance->m_WorldBox.max.x, 10.0f, 1e-5f);
    EXPECT_NEAR(instance->m_WorldBox.min.y, -1.0f, 1e-5f);
    EXPECT_NEAR(instance->m_WorldBox.max.y, 1.0f, 1e-5f);

    int calls = 0;
    instance->AddTransformCallback([](SceneObject*, void* user) { ++*static_cast<int*>(user); }, &calls);
    node.m_vPosition = Vec3{20, 5, 0};
    node.BuildLocalMatrix();
    // The instance takes the new position during this call, without an Update. The turned box has
    // y from -1, so a node at y = 5 puts its lower edge at 4.
    node.NotifyMoved();
    EXPECT_EQ(instance->GetPosition().x, 20.0f);
    EXPECT_EQ(instance->m_dwRevision, 1u);
    EXPECT_EQ(calls, 1);
    EXPECT_NEAR(instance->m_WorldBox.min.y, 4.0f, 1e-5f);

    // Released, it no longer listens to the node.
    instance->Release();
    instances.clear();
    node.NotifyMoved();
    EXPECT_TRUE(node.m_MoveListeners.IsEmpty());
}

TEST_F(EffectStdTest, ParticleClipsKeepParticlesInsideTheirClosedFaces)
{
    EffectStd* effect = Load("effect CLIP\nduration 2\nflags 0x11\nsystem s\ncapacity 4\nrate 1\nlifetime 100\nend\n");
    struct Case {
        const char* name;
        BoundingBox clip;
        Vec3 effectAt;
        Vec3 particle;
        Vec3 expected;
    };
    // A particle is held half its size inside a closed face: with size 1, x = 9 against a face at
    // 5 becomes 4.5, and y = -3 against a face at 0 becomes 0.5. A bounded clip applies only if
    // the effect's position lies inside it. The last row has an open x minimum, so the effect at x
    // = 50 is still clipped.
    const Case cases[] = {
        {"inside a bounded clip", {{-5, 0, -5}, {5, 10, 5}}, {0, 1, 0}, {9, -3, 1}, {4.5f, 0.5f, 1}},
        {"outside a bounded clip", {{-5, 0, -5}, {5, 10, 5}}, {20, 1, 0}, {9, -3, 1}, {9, -3, 1}},
        {"open bound: no point test, the open face is left out", {{1000000, 0, -5}, {5, 3, 5}}, {50, 1, 0},
         {9, 8, -9}, {4.5f, 2.5f, -4.5f}},
    };
    for (const Case& c : cases) {
        // Owner -1 clears the clips of all owners, so that each case sees only its own.
        effects->RemoveParticleClips(-1);
        effects->AddParticleClip(1, 0, &c.clip);
        Matrix at;
        at.SetTranslation(c.effectAt);
        EffectStdInstance* instance = Spawn(effect, &at);
        instance->Update(0.0f);
        instance->Animate();
        Particle* p = instance->GetSystem(0)->GetLiveHead();
        ASSERT_NE(p, nullptr) << c.name;
        p->size = 1.0f;
        p->draw = c.particle;
        // Starting from zero, the position ends up equal to the shift that Render applies, for
        // example 0.5 - (-3) = 3.5 in y.
        p->position = Vec3{0, 0, 0};
        ParticleRenderer renderer;
        renderer.SetCapacity(4);
        instance->Render(&renderer);
        EXPECT_EQ(renderer.GetQueueCount(), 1);
        EXPECT_EQ(p->draw.x, c.expected.x) << c.name;
        EXPECT_EQ(p->draw.y, c.expected.y) << c.name;
        EXPECT_EQ(p->draw.z, c.expected.z) << c.name;
        // The simulation position moves by the same amount.
        EXPECT_EQ(p->position.y, c.expected.y - c.particle.y) << c.name;
    }
}

TEST_F(EffectStdTest, InstancesComeFromBlocksOf256AndGoBack)
{
    EffectStd* effect = Load(TWO_SECONDS);
    // The pool outlives a single test, so the checks are made relative to the counts found here.
    const int32_t blocks = GetEffectPoolBlockCount();
    const int32_t free = GetEffectPoolFreeCount();
    std::vector<SceneObject*> many;
    // One instance more than the free slots forces exactly one new block. With 10 free, 11 are
    // created and 255 slots remain; giving all back leaves 266, which is 10 + 256. These are
    // created directly rather than through Spawn, so TearDown does not release them again.
    for (int i = 0; i < free + 1; ++i)
        many.push_back(effect->CreateInstance(nullptr, nullptr));
    EXPECT_EQ(GetEffectPoolBlockCount(), blocks + 1);
    EXPECT_EQ(effect->m_iInstanceCount, free + 1);

    // A kept instance is not given back until its owner lets go.
    many[0]->SetKept(true);
    // Release has no effect on the count while the instance is kept, so it needs another Release
    // in the loop below once the hold is lifted.
    many[0]->Release();
    EXPECT_EQ(effect->m_iInstanceCount, free + 1);
    many[0]->SetKept(false);
    for (SceneObject* instance : many)
        instance->Release();
    EXPECT_EQ(effect->m_iInstanceCount, 0);
    EXPECT_EQ(GetEffectPoolFreeCount(), free + 256);
}

}  // namespace
