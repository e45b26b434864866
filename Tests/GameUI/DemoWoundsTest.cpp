// Blood on the bodies of the demo level's people, laid by the level's own
// terrain world on the guards' skinned models: a downed guard bleeds on his
// body by the kind of hit, and shows red where he was shot; a wound on his
// bare head is kept on the head bone and laid again on the body's new model.
#include "DemoLevelDrawn.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Animation/Skeleton.h"
#include "TerrainWorld/Decals.h"
#include "TerrainWorld/TerrainWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using GameUITest::SCREEN_H;
using GameUITest::SCREEN_W;

constexpr int32_t QUIET = HIT_NO_BLOOD_EFFECT | HIT_NO_BLOOD_DECALS | HIT_NO_SOUNDS;

class DemoWounds : public GameUITest::DemoLevelDrawn {
protected:
    BaseCombatActor* Actor(const char* name) const
    {
        for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
            BaseEntity* object = level->GetObject(i);
            if (object->GetClassId() == ACTOR_CLASS_COMBAT && std::string(object->GetName()) == name)
                return static_cast<BaseCombatActor*>(object);
        }
        return nullptr;
    }

    void Run(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 1.0f / 30.0f) {
            clock += 1.0f / 30.0f;
            level->Update(clock, 1.0f / 30.0f);
        }
    }

    TerrainWorld* World() const { return dynamic_cast<TerrainWorld*>(level->GetWorld()); }

    // The skinned decal of the texture on the actor's model, or null.
    static SkinnedDecal* BodyDecal(BaseActor* actor, const Texture* texture)
    {
        for (DecalManager* m = actor->GetModelNode().m_Model.GetDecalManagers().GetFirst(); m; m = m->Next)
            if (m->ownerKind == SKINNED_DECAL_TAG && m->texture == texture)
                return reinterpret_cast<SkinnedDecal*>(reinterpret_cast<char*>(m) - offsetof(SkinnedDecal, manager));
        return nullptr;
    }
    static int32_t BodyFaces(BaseActor* actor, const Texture* texture)
    {
        const SkinnedDecal* decal = BodyDecal(actor, texture);
        return decal ? decal->faceCount : 0;
    }

    // The kept wound's point in the world, as the head bone now stands.
    static Vec3 TransformedWound(BaseActor* actor, int32_t head)
    {
        Matrix local, bone;
        actor->GetModelNode().m_Model.GetBoneMatrix(0, head, local);
        Matrix::MultiplyAffine(bone, local, actor->GetModelNode().GetWorldMatrix());
        return bone.TransformPoint(actor->GetStairPoint());
    }

    // The faces of the actor's skinned mesh that a decal of that size at the
    // point would take.
    int32_t FacesWithin(BaseActor* actor, const Vec3& at, float size) const
    {
        ModelInstance& instance = actor->GetModelNode().m_Model;
        const SkeletonContext& context = instance.GetContext(0);
        const Matrix& world = instance.GetWorldMatrices()[context.m_iMeshIndex];
        Matrix inverse;
        world.GetInverseRigid(inverse);
        const float e = size * 0.5f;
        const BoundingBox box{at - Vec3{e, e, e}, at + Vec3{e, e, e}};
        int32_t vertices = 0;
        return World()->m_decals.GatherSkinnedDecalFaces(context, inverse, box, &vertices);
    }

    // A point on the actor's body, level with the bone on the side his
    // node's forward axis points to: the middle of the stretch out from the
    // bone where the smallest body decal takes faces. The shot comes from
    // that side.
    Vec3 FrontOf(BaseActor* actor, int32_t bone, Vec3* direction) const
    {
        const float* w = actor->GetModelNode().GetWorldMatrix().m;
        return OutOf(actor, bone, Vec3{-w[8], 0.0f, -w[10]}, direction);
    }
    // The same along any way out of the body; the shot comes the other way.
    Vec3 OutOf(BaseActor* actor, int32_t bone, const Vec3& forward, Vec3* direction) const
    {
        *direction = -forward;
        Matrix local, world;
        actor->GetModelNode().m_Model.GetBoneMatrix(0, bone, local);
        Matrix::MultiplyAffine(world, local, actor->GetModelNode().GetWorldMatrix());
        const Vec3 centre = world.GetTranslation();
        float first = -1.0f;
        for (float d = 0.0f; d < 8.0f; d += 0.1f) {
            const bool touches = FacesWithin(actor, centre + forward * d, 1.5f) > 0;
            if (touches && first < 0.0f)
                first = d;
            if (!touches && first >= 0.0f)
                return centre + forward * ((first + d) * 0.5f);
        }
        ADD_FAILURE() << "no face of the body found out from the bone";
        return centre;
    }
};

// A dead guard hit again and again where he lies: each kind of hit that
// draws blood lays faces on his own model of the size of its kind; blows,
// falls, knock-outs, kill orders and hits that ask for no blood on the body
// lay none.
TEST_F(DemoWounds, TheBloodOnADownedGuardsBodyIsSizedByTheKindOfHit)
{
    BaseCombatActor* guard = Actor("Guard1");
    ASSERT_NE(guard, nullptr);
    Texture* wound = guard->GetActorTemplate()->m_Blood.bulletHit;
    ASSERT_NE(wound, nullptr) << "the guards' kind names its \"bulletHit\" texture";
    Run(0.5f);
    guard->ReceiveHit(TAG_TORSO, HIT_KILL_ORDER, 1.0f, 0.0f, nullptr, nullptr, QUIET);
    ASSERT_TRUE(guard->GetStateFlags() & ACTOR_KILLED);
    EXPECT_EQ(BodyDecal(guard, wound), nullptr) << "a kill order leaves no blood";
    // He lies still; the shots come from above.
    Run(3.0f);
    Vec3 direction;
    const Vec3 at = OutOf(guard, guard->GetActorTemplate()->m_iTorsoBone, Vec3{0.0f, 1.0f, 0.0f}, &direction);

    struct Case {
        const char* name;
        uint32_t type;
        int32_t flags;
        float least;  // sizes; 0 for none
        float most;
    };
    const Case cases[] = {
        {"a bullet", HIT_BULLET, 0, 1.5f, 3.5f},
        {"a blast", HIT_EXPLOSION, 0, 3.0f, 4.0f},
        {"plain damage", HIT_PLAIN, 0, 3.0f, 4.0f},
        {"a vehicle", HIT_VEHICLE, 0, 1.5f, 3.5f},
        {"a thrown knife", HIT_THROWN_KNIFE, 0, 2.0f, 3.0f},
        {"a bullet asking for no blood on the body", HIT_BULLET, HIT_NO_BODY_BLOOD, 0.0f, 0.0f},
        {"a knock-out", HIT_KNOCK_OUT, 0, 0.0f, 0.0f},
        {"a fall", HIT_IMPACT, 0, 0.0f, 0.0f},
        {"a kill order", HIT_KILL_ORDER, 0, 0.0f, 0.0f},
        {"a fist", HIT_FIST, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = BodyFaces(guard, wound);
        const int32_t least = c.most > 0.0f ? FacesWithin(guard, at, c.least) : 0;
        const int32_t most = c.most > 0.0f ? FacesWithin(guard, at, c.most) : 0;
        guard->ReceiveHit(TAG_TORSO, c.type, 0.5f, 0.0f, &direction, &at, QUIET | c.flags);
        const int32_t added = BodyFaces(guard, wound) - before;
        EXPECT_GE(added, least);
        EXPECT_LE(added, most);
        if (c.most > 0.0f) {
            EXPECT_GT(added, 0);
            const SkinnedDecal* decal = BodyDecal(guard, wound);
            ASSERT_NE(decal, nullptr);
            EXPECT_EQ(decal->node, &guard->GetModelNode()) << "on his own model";
            EXPECT_EQ(decal->flags, 0x100001u);
            EXPECT_FLOAT_EQ(decal->lifetime, 60.0f);
        }
    }
}

// The yard guard shot in the body shows red where the bullet struck in the
// level's own frame, seen from where it came; the frame before the shot has
// none.
TEST_F(DemoWounds, AShotGuardShowsRedOnHisBody)
{
    SetConVarInt("r_shadows", 0);
    BaseCombatActor* guard = Actor("Guard1");
    ASSERT_NE(guard, nullptr);
    Run(0.5f);
    guard->Movement().SetFrozen(true);
    Vec3 direction;
    const Vec3 at = FrontOf(guard, guard->GetActorTemplate()->m_iTorsoBone, &direction);
    // The camera 15 units out from the struck point, looking at it.
    Camera camera;
    camera.m_vPosition = at - direction * 15.0f;
    camera.m_fNear = 1.0f;
    camera.m_fFar = 100000.0f;
    camera.m_fAspect = static_cast<float>(SCREEN_H) / SCREEN_W;
    camera.m_fFov = 1.0f;
    camera.m_bProjectionDirty = 1;
    camera.SetViewAxes(direction, Vec3{0.0f, 1.0f, 0.0f});
    std::vector<uint32_t> bare;
    for (int i = 0; i < 3; ++i)
        bare = DrawWorld(camera);

    // A sniper's bullet kills him where he stands; the frame is drawn before
    // his ragdoll moves.
    guard->ReceiveHit(TAG_TORSO, HIT_BULLET, 0.0f, 0.0f, &direction, &at, QUIET | HIT_SNIPER);
    ASSERT_TRUE(guard->GetStateFlags() & ACTOR_KILLED);
    ASSERT_NE(BodyDecal(guard, guard->GetActorTemplate()->m_Blood.bulletHit), nullptr);
    const std::vector<uint32_t> shot = DrawWorld(camera);

    auto red = [](uint32_t c) {
        const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        return r > 2 * g + 20 && r > 2 * b + 20;
    };
    int32_t before = 0, after = 0;
    int64_t sumX = 0, sumY = 0;
    for (size_t i = 0; i < shot.size(); ++i) {
        before += red(bare[i]);
        if (red(shot[i]) && !red(bare[i])) {
            ++after;
            sumX += static_cast<int64_t>(i % SCREEN_W);
            sumY += static_cast<int64_t>(i / SCREEN_W);
        }
    }
    EXPECT_EQ(before, 0);
    ASSERT_GE(after, 20) << "red where he was shot";
    // The red lies in the middle of the view, where the bullet struck.
    EXPECT_NEAR(static_cast<float>(sumX) / after, SCREEN_W * 0.5f, SCREEN_W * 0.1f);
    EXPECT_NEAR(static_cast<float>(sumY) / after, SCREEN_H * 0.5f, SCREEN_H * 0.1f);
}

// A bullet in the head of a living officer takes his head cloth off: the
// wound on the bare head is kept in the head bone's space. A body's change
// to its "nude" model leaves none of the old model's blood, and the kept
// wound is laid on the new one at the same place on the head: so when the
// agent takes the officer's uniform.
TEST_F(DemoWounds, AWoundOnTheBareHeadIsLaidAgainOnTheBodysNewModel)
{
    BaseCombatActor* guard = Actor("Officer");
    ASSERT_NE(guard, nullptr);
    Texture* wound = guard->GetActorTemplate()->m_Blood.bulletHit;
    ASSERT_NE(wound, nullptr);
    const int32_t head = guard->GetActorTemplate()->m_iHeadBone;
    ASSERT_GE(head, 0);
    Run(0.5f);
    guard->Movement().SetFrozen(true);
    Vec3 direction;
    const Vec3 at = FrontOf(guard, head, &direction);
    SetConVarBool("g_headcloth", true);
    // The faces there as the head stands when the bullet strikes: the hit
    // then moves the head a little.
    const int32_t struck = FacesWithin(guard, at, 1.5f);
    guard->ReceiveHit(TAG_HEAD, HIT_BULLET, 0.0f, 0.0f, &direction, &at, QUIET);
    ASSERT_TRUE(guard->GetStateFlags2() & ACTOR2_HEAD_CLOTH_OFF);
    ASSERT_TRUE(guard->GetStateFlags2() & ACTOR2_WOUND_MARK);
    EXPECT_TRUE(guard->GetStateFlags() & ACTOR_HEAD_HIT);
    EXPECT_FLOAT_EQ(guard->Hits().GetWoundSize(), 1.5f) << "a bullet's wound on a bare head";
    const int32_t first = BodyFaces(guard, wound);
    EXPECT_GT(first, 0);
    EXPECT_EQ(first, struck);
    // Kept in the head bone's space: back in the world it is the hit.
    Matrix local, bone;
    guard->GetModelNode().m_Model.GetBoneMatrix(0, head, local);
    Matrix::MultiplyAffine(bone, local, guard->GetModelNode().GetWorldMatrix());
    EXPECT_LT(Distance(TransformedWound(guard, head), at), 0.01f);
    Vec3 kept = bone.TransformVector(guard->GetStairDirection());
    kept.Normalize();
    EXPECT_GT(kept.Dot(direction), 0.999f);

    // Guard2 shot the same way: his model changed to "nude" keeps none of
    // the old model's blood, and the kept wound is laid on the new one at
    // the same place on the head, as large as it was.
    BaseCombatActor* other = Actor("Guard2");
    ASSERT_NE(other, nullptr);
    other->Movement().SetFrozen(true);
    const int32_t otherHead = other->GetActorTemplate()->m_iHeadBone;
    const Vec3 otherAt = FrontOf(other, otherHead, &direction);
    other->ReceiveHit(TAG_HEAD, HIT_BULLET, 0.0f, 0.0f, &direction, &otherAt, QUIET);
    ASSERT_TRUE(other->GetStateFlags2() & ACTOR2_WOUND_MARK);
    ASSERT_GT(BodyFaces(other, wound), 0);
    ASSERT_TRUE(other->Clothes().ChangeActorModel("nude"));
    EXPECT_EQ(BodyFaces(other, wound), 0) << "the new model starts clean";
    ASSERT_TRUE(other->Hits().ProjectKeptWound());
    EXPECT_EQ(BodyFaces(other, wound), FacesWithin(other, TransformedWound(other, otherHead), 1.5f));
    const SkinnedDecal* decal = BodyDecal(other, wound);
    ASSERT_NE(decal, nullptr);
    EXPECT_EQ(decal->flags, 0x100001u);
    EXPECT_FLOAT_EQ(decal->lifetime, 60.0f);

    // The agent takes the officer's uniform: the first call starts the
    // change, the second, once its first half is over, makes it. The body,
    // now "nude", bears the wound once.
    level->CreatePlayer(nullptr, nullptr);
    auto* agent = dynamic_cast<BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    Run(0.3f);
    ASSERT_TRUE(agent->Clothes().TakeClothes(guard));
    auto runUntil = [&](auto test) {
        for (float t = 0.0f; t < 3.0f && !test(); t += 1.0f / 30.0f)
            Run(1.0f / 30.0f);
        return test();
    };
    ASSERT_TRUE(runUntil([&] { return (agent->GetActionFlags() & ACTION_FLAG_CLOTHES_STARTED) != 0; }));
    ASSERT_TRUE(runUntil([&] { return agent->Clothes().TakeClothes(guard); }));
    EXPECT_TRUE(guard->Clothes().IsSkinNude());
    EXPECT_EQ(BodyFaces(guard, wound), FacesWithin(guard, TransformedWound(guard, head), 1.5f));
    EXPECT_GT(BodyFaces(guard, wound), 0);

    // Without the mark nothing is laid.
    BaseCombatActor* farmer = Actor("Farmer");
    ASSERT_NE(farmer, nullptr);
    EXPECT_FALSE(farmer->Hits().ProjectKeptWound());
}

}  // namespace
