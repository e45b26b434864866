// The base actor's hits, damage, death and ragdoll: one operation takes every
// kind of hit, and the physics events turn falls into damage.
#include "Core/ConVar.h"
#include "Core/Random.h"
#include "Game/actors/ActorHits.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/LayHelper.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/HudLink.h"
#include "Game/entity/LevelServices.h"
#include "Physics/Ragdoll.h"
#include "Sound/SoundManager.h"
#include "World/Camera.h"
#include "World/DecalDesc.h"
#include "World/World.h"
#include "WorldPhysics/PhysicsSurface.h"
#include "WorldPhysics/WorldPhysics.h"

#include <algorithm>
#include <cmath>

namespace Vask {

// Blood and wounds: how many blood decals an actor leaves in a period and
// how long they last, and whether a head shot takes the head cloth off.
ConVar g_bloodtime("g_bloodtime", 60.0f);
// The limit counts decals left by hits on one actor; at zero or below LeaveBlood makes none. Blood
// from a landing isn't counted.
ConVar g_maxblood("g_maxblood", 4);
ConVar g_headcloth("g_headcloth", true);
// Switches of the game's rules that nothing reads; the console (and for
// cl_tracecombat the reset at a level load) still sets them.
ConVar g_blood("g_blood", true);
ConVar c_noammo("c_noammo", false);
ConVar cl_mapcanmove("cl_mapcanmove", true);
ConVar cl_tracecombat("cl_tracecombat", true);

namespace {

// Both values far exceed a health that fits in a byte, but they are still scaled by the template's
// damageMul: at 0.01, SEVERE takes 100 and LETHAL 1000.
constexpr int32_t LETHAL = 100000;
constexpr int32_t SEVERE = 10000;
constexpr float RAGDOLL_LISTENER_THRESHOLD = 100.0f;
// Takes the place of the first threshold once a ragdoll landing has been handled, so the
// listener's bar is 25 times as high afterwards.
constexpr float RAGDOLL_LANDED_THRESHOLD = 2500.0f;
// Height an actor on his feet may drop unhurt; a drop of exactly 40 still costs nothing.
constexpr float FALL_HARMLESS = 40.0f;

float Uniform()
{
    // Gives 0 to 1, so a formula such as 40 * r + 60 spans 60 to 100.
    return static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
}

bool IsThigh(uint32_t tag)
{
    return tag == TAG_LEFT_THIGH || tag == TAG_RIGHT_THIGH;
}
bool IsCalf(uint32_t tag)
{
    return tag == TAG_LEFT_CALF || tag == TAG_RIGHT_CALF;
}
bool IsFoot(uint32_t tag)
{
    return tag == TAG_LEFT_FOOT || tag == TAG_RIGHT_FOOT;
}
bool IsForeArm(uint32_t tag)
{
    return tag == TAG_LEFT_FORE_ARM || tag == TAG_RIGHT_FORE_ARM;
}
bool IsHand(uint32_t tag)
{
    return tag == TAG_LEFT_HAND || tag == TAG_RIGHT_HAND;
}
bool IsUpperArm(uint32_t tag)
{
    return tag == TAG_LEFT_UPPER_ARM || tag == TAG_RIGHT_UPPER_ARM;
}

// The ragdoll body a tag pushes.
int32_t BodyOfTag(uint32_t tag)
{
    // The ragdoll has no bodies of its own for hands, feet and neck here: they push the forearm,
    // calf and head. Unlisted tags push the torso.
    switch (tag) {
    case TAG_HEAD:
    case TAG_NECK:
        return RAGDOLL_HEAD;
    case TAG_LEFT_UPPER_ARM:
        return RAGDOLL_UPPER_LEFT_ARM;
    case TAG_RIGHT_UPPER_ARM:
        return RAGDOLL_UPPER_RIGHT_ARM;
    case TAG_LEFT_FORE_ARM:
    case TAG_LEFT_HAND:
        return RAGDOLL_FORE_LEFT_ARM;
    case TAG_RIGHT_FORE_ARM:
    case TAG_RIGHT_HAND:
        return RAGDOLL_FORE_RIGHT_ARM;
    case TAG_LEFT_THIGH:
        return RAGDOLL_HIP_LEFT;
    case TAG_RIGHT_THIGH:
        return RAGDOLL_HIP_RIGHT;
    case TAG_LEFT_CALF:
    case TAG_LEFT_FOOT:
        return RAGDOLL_CALF_LEFT;
    case TAG_RIGHT_CALF:
    case TAG_RIGHT_FOOT:
        return RAGDOLL_CALF_RIGHT;
    default:
        return RAGDOLL_TORSO;
    }
}

constexpr float BLOOD_DECAL_DEPTH = 0.05f;
constexpr float BLOOD_DECAL_REACH = 10.0f;
constexpr float BLOOD_DECAL_DROP = 5.0f;
constexpr uint32_t BLOOD_DECAL_ALONG_HIT = 0x1C0001;
constexpr uint32_t BLOOD_DECAL_BELOW = 0x190001;
// Blood on the body: kept for a minute, recorded for saved games.
constexpr uint32_t BODY_BLOOD_FLAGS = 0x100001;
constexpr float BODY_BLOOD_LIFETIME = 60.0f;
// The size of a bullet's wound on a bare head.
constexpr float BARE_HEAD_WOUND = 1.5f;
// A ragdoll landing faster than this (squared) bleeds under its head; the
// blood bends round what it lies on.
constexpr float LANDING_BLOOD_SPEED_SQ = 625.0f;
constexpr uint32_t LANDING_BLOOD_FLAGS = 0x80001;
// The body's fall is heard this near the camera (squared).
constexpr float BODY_FALL_REACH_SQ = 22500.0f;

Ragdoll* Simulated(RagdollBase* ragdoll)
{
    // One null result covers both no ragdoll and one that isn't simulated, and the cast is made
    // only after IsSimulated agrees.
    return ragdoll && ragdoll->IsSimulated() ? static_cast<Ragdoll*>(ragdoll) : nullptr;
}

}  // namespace

// Rolls the damage of a hit on anyone but the level's player, in health points before the
// template's multiplier. The incoming damage value counts only for explosions and the default
// case; bullets and knives go by the tag struck.
int32_t HitDamage(uint32_t tag, uint32_t type, float damage, int32_t flags, int32_t health)
{
    const bool sniper = (flags & HIT_SNIPER) != 0;
    switch (type) {
    // No health is lost, yet the actor goes down: ReceiveHit lets this type past its early return
    // for survivors.
    case HIT_KNOCK_OUT:
        return 0;
    case HIT_BULLET: {
        if (tag == TAG_HEAD || tag == TAG_NECK)
            return LETHAL;
        // One draw serves whichever limb matches. A sniper's bullet raises the thigh from 60-100
        // to 128-192, while calves, feet, forearms and hands ignore the flag.
        const float r = Uniform();
        if (IsThigh(tag))
            return static_cast<int32_t>(sniper ? 64.0f * r + 128.0f : 40.0f * r + 60.0f);
        if (IsCalf(tag))
            return static_cast<int32_t>(60.0f * r + 50.0f);
        if (IsFoot(tag))
            return static_cast<int32_t>(64.0f * r + 64.0f);
        if (IsForeArm(tag) || IsHand(tag))
            return static_cast<int32_t>(20.0f * r + 30.0f);
        if (IsUpperArm(tag))
            return sniper ? SEVERE : static_cast<int32_t>(50.0f * r + 50.0f);
        // The plain range is 164 to 292, so with a multiplier of 1 a draw of 0.75 gives 260 and
        // kills even at health 255, while a draw of 0.5 gives 228 and leaves 27.
        return sniper ? SEVERE : static_cast<int32_t>(128.0f * r + 164.0f);
    }
    case HIT_EXPLOSION:
        // With this flag the damage value is ignored: health below 65 gets SEVERE, and otherwise
        // the roll is 128 to 192, so health 200 keeps at least 8 at a multiplier of 1.
        if (flags & HIT_EXPLOSION_NPC)
            return health < 65 ? SEVERE : static_cast<int32_t>(64.0f * Uniform() + 128.0f);
        // The damage value only picks the band here: 0.35 and above is SEVERE, less rolls 128 to
        // 384.
        return damage < 0.35f ? static_cast<int32_t>(256.0f * Uniform() + 128.0f) : SEVERE;
    case HIT_THROWN_KNIFE: {
        int32_t result;
        if (IsCalf(tag))
            result = static_cast<int32_t>(30.0f * Uniform() + 30.0f);
        else if (IsForeArm(tag))
            result = static_cast<int32_t>(20.0f * Uniform() + 20.0f);
        else if (IsFoot(tag))
            result = static_cast<int32_t>(40.0f * Uniform() + 40.0f);
        else if (IsThigh(tag))
            result = static_cast<int32_t>(128.0f * Uniform() + 220.0f);
        else if (IsHand(tag))
            result = 10;
        else
            result = LETHAL;
        // A knife in a limb's end never kills.
        const bool vital = tag == TAG_HEAD || tag == TAG_NECK || tag == TAG_TORSO || IsThigh(tag) || IsUpperArm(tag);
        // At health 30 a foot roll of 50 becomes 27 and leaves 3 at a multiplier of 1. The max
        // keeps a health below 3 from giving negative damage. A tag in none of the lists starts at
        // LETHAL and is cut down here as well.
        if (result > health && !vital)
            result = std::max(health - 3, 0);
        return result;
    }
    default: {
        // Plain damage, impacts, kill orders, vehicles and fists: the value
        // is a share of full health. The share is bounded before it becomes
        // an integer.
        const float scaled = damage * 256.0f;
        // Written as a negated test so that a damage that is not a number also gives 0, along with
        // zero and negative values. A share of 0.5 becomes 128, and 1.0 becomes 256, more than a
        // byte of health can hold.
        if (!(scaled > 0.0f))
            return 0;
        return scaled >= static_cast<float>(LETHAL) ? LETHAL : static_cast<int32_t>(scaled);
    }
    }
}

// Width and height of the wound decal; 0 tells WoundBody to leave none. Plain hits and explosions
// give 3 to 4, knives 2 to 3, and the rest, bullets among them, 1.5 to 3.5 unless the head is
// bare.
float BodyWoundSize(uint32_t type, bool bareHead)
{
    switch (type) {
    case HIT_PLAIN:
    case HIT_EXPLOSION:
        return 3.0f + Uniform();
    case HIT_THROWN_KNIFE:
        return 2.0f + Uniform();
    case HIT_KNOCK_OUT:
    case HIT_IMPACT:
    case HIT_KILL_ORDER:
    case HIT_FIST:
        return 0.0f;
    default:
        return bareHead ? BARE_HEAD_WOUND : 2.0f * Uniform() + 1.5f;
    }
}

// Keeps the result between 0 and the health passed in, which is why callers may store it back in a
// byte.
int32_t HealthAfterHit(int32_t health, float multiplier, float damage)
{
    const float loss = multiplier * damage;
    // A loss at least the health (or not a number) leaves nothing.
    if (!(loss < static_cast<float>(health)))
        return 0;
    // The fraction is dropped in the actor's favour: health 100, multiplier 0.5 and damage 75 lose
    // 37 and leave 63. A loss below 1 costs nothing, and a negative one doesn't heal.
    const int32_t taken = loss > 0.0f ? static_cast<int32_t>(loss) : 0;
    return health - taken;
}

// Puts the actor in the down state by flags alone: no damage, ragdoll, sound or action handler is
// involved, and health stays as it was.
void BaseActor::SetDown(bool killed)
{
    if (killed)
        m_dwStateFlags |= ACTOR_KILLED;
    // ReceiveHit clears this same mask when it takes an actor down, so the two must be changed
    // together.
    m_dwStateFlags &= ~0x1b80u;
    m_dwStateFlags |= 0x20008u;
}

// Shared by the silent kills. The index counts from 0 and is added to the first key, so the keys
// of one family must follow each other in the enumeration; index 1 picks the second and is logged
// as 2. Health and ACTOR_KILLED are not touched here.
bool ActorHits::PlayKilledEvent(int32_t first, int32_t count, int32_t index, const char* missing)
{
    const uint8_t event = m_actor.m_pTemplate && index >= 0 && index < count
                              ? m_actor.m_pTemplate->GetAnimationId(static_cast<ActorAnimationKey>(first + index))
                              : ACTOR_INDEX_NONE;
    if (event == ACTOR_INDEX_NONE) {
        // The text passed in is the format itself and must take a string and then an integer.
        LogMessage(missing, m_actor.m_pTemplate ? m_actor.m_pTemplate->GetName() : "", index + 1);
        return false;
    }
    m_actor.m_customAnim.Stop();
    // What the victim held for his animations (a smoker's cigarette) falls
    // with him.
    m_actor.m_customAnim.DropHeldProps();
    // The victim may be in the middle of a locked animation; the lock is released first so that it
    // doesn't hold up the killed event.
    m_actor.m_Animator.ClearEventLock(false);
    if (!m_actor.m_Animator.SendEvent(event, true, false, 0, true))
        return false;
    // Reached only when the animation has started; after a refusal the actor keeps his shape and
    // his physics stays active.
    LieWhereFallen();
    m_actor.m_dwStateFlags |= ACTOR_DOWN;
    return true;
}

void ActorHits::LieWhereFallen()
{
    m_actor.m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    // Without its shape and with the physics inactive the body stays where the animation lays it;
    // the requests are zeroed so that no earlier move or turn is left waiting.
    m_actor.m_ModelNode.m_pShape = nullptr;
    m_actor.m_ModelNode.m_pShapeOffset = nullptr;
    m_actor.m_ActorPhysics.m_dwFlags &= ~ACTOR_ACTIVE;
    m_actor.m_ActorPhysics.m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
    m_actor.m_ActorPhysics.m_vTurnRequest = Vec3{0.0f, 0.0f, 0.0f};
    m_actor.m_dwStateFlags |= ACTOR_INPUT_LOCKED;
}

bool ActorHits::PlayKnifeKilledEvent(int32_t index)
{
    // Valid indices are 0 to 2 here, and 0 to 1 for the wire and chloroform.
    return PlayKilledEvent(ANIM_EVENT_KILLED_KNIFE_1, 3, index,
                           "WARNING: Actor template <%s> doesnt have KnifeKilledEvent(%d)");
}

bool ActorHits::PlayFiberWireKilledEvent(int32_t index)
{
    return PlayKilledEvent(ANIM_EVENT_KILLED_WIRE_1, 2, index,
                           "WARNING: Actor template <%s> doesnt have FiberWireKilledEvent(%d)");
}

bool ActorHits::PlayChloroformKilledEvent(int32_t index)
{
    return PlayKilledEvent(ANIM_EVENT_KILLED_CHLOR_1, 2, index,
                           "WARNING: Actor template <%s> doesnt have ChloroformKilledEvent(%d)");
}

// Leaves the output untouched when it returns false, so callers must test the result or set a
// fallback first.
bool BaseActor::GetBonePosition(int32_t bone, Vec3& out) const
{
    if (bone < 0 || m_ModelNode.m_Model.GetContextCount() == 0)
        return false;
    Matrix local, world;
    m_ModelNode.m_Model.GetBoneMatrix(0, bone, local);
    // The bone's matrix is relative to the node, and the node's world matrix carries it into the
    // level.
    Matrix::MultiplyAffine(world, local, m_ModelNode.GetWorldMatrix());
    out = world.GetTranslation();
    return true;
}

bool BaseActor::GetHeadPosition(Vec3& out) const
{
    // A template without a head bone may hold a negative index, which GetBonePosition turns into
    // false.
    return m_pTemplate && GetBonePosition(m_pTemplate->m_iHeadBone, out);
}

bool BaseActor::GetTorsoPosition(Vec3& out) const
{
    return m_pTemplate && GetBonePosition(m_pTemplate->m_iTorsoBone, out);
}

// Takes a hit through in a fixed order: the AI and blood first, then health, then the down state,
// the body wound, the ragdoll and its push. A survivor leaves after the health step unless the hit
// knocks out. The result is false on every path, so it says nothing about whether the hit counted.
bool BaseActor::ReceiveHit(uint32_t tag, uint32_t type, float damage, float impulse, const Vec3* direction,
                           const Vec3* position, int32_t flags)
{
    if (m_dwStateFlags2 & ACTOR2_CARRIED)
        return false;
    // Kept because health changes below, and later steps must tell a living victim from a body hit
    // again.
    const int32_t before = m_byHealth;
    AIManagerBase& ai = Services().AI();
    // Told before any damage, while health and flags still show the state before the hit. Impacts,
    // such as falls, are left out.
    if (direction && type != HIT_IMPACT)
        ai.OnActorHit(this, *direction, tag);

    if (position)
        m_hits.LeaveBlood(direction, *position, flags);

    if (before > 0) {
        // The level's player takes the level's damage rule.
        float value = 0.0f;
        if (IsPlayer()) {
            const Vec3 none{0.0f, 0.0f, 0.0f};
            value = Services().ComputePlayerDamage(tag, static_cast<int32_t>(type), damage,
                                                   direction ? *direction : none, position ? *position : none);
        } else {
            value = static_cast<float>(HitDamage(tag, type, damage, flags, before));
        }
        // The multiplier applies to the player's value too, and the cast fits because the result
        // never exceeds the health before.
        m_byHealth = static_cast<uint8_t>(HealthAfterHit(before, m_pTemplate->m_Properties.damageMul, value));
        // Survivors stop here. A fist that takes the last health goes on and ends as a knock-out,
        // not a kill.
        if (m_byHealth > 0 && type != HIT_KNOCK_OUT) {
            if (!(flags & HIT_NO_SOUNDS) && (type == HIT_PLAIN || type == HIT_FIST)) {
                Vec3 head;
                if (GetHeadPosition(head))
                    PlayNearCamera(m_pTemplate->m_Sounds.damage, head);
            }
            return false;
        }
    }

    m_dwStateFlags |= ACTOR_DOWN;
    if (type == HIT_KNOCK_OUT || type == HIT_FIST) {
        m_dwStateFlags |= ACTOR_KNOCKED_OUT;
        if (flags & HIT_BY_PLAYER)
            m_dwStateFlags2 |= ACTOR2_DOWNED_BY_PLAYER;
        // A knocked-out actor must keep some health to count as alive; from 1, a later hit costing
        // a full point kills him.
        if (m_byHealth == 0)
            m_byHealth = 1;
        Services().FireActionHandlers(AH_ACTOR_HITTED, reinterpret_cast<intptr_t>(this), type);
    } else if (before > 0 || !(m_dwStateFlags & ACTOR_KILLED)) {
        m_dwStateFlags |= ACTOR_KILLED;
        m_byHealth = 0;
        SetStateFlags2(ACTOR2_DOWNED_BY_PLAYER, (flags & HIT_BY_PLAYER) != 0);
        Services().FireActionHandlers(AH_ACTOR_KILLED, reinterpret_cast<intptr_t>(this), type);
        // A bullet or a knife in the head, or a heavy blow, of a living
        // actor takes the head cloth off.
        const bool clothHit =
            ((type == HIT_BULLET || type == HIT_THROWN_KNIFE) && tag == TAG_HEAD) || type == HIT_IMPACT;
        // Must be settled before WoundBody, which reads this flag to choose the wound's size and
        // whether to keep it on the head.
        SetStateFlags2(ACTOR2_HEAD_CLOTH_OFF, clothHit && before > 0 && g_headcloth.GetBool());
    }

    if (direction && position)
        m_hits.WoundBody(tag, type, *direction, *position, flags);

    // ACTOR_BODY_LOCKED also makes ActorFight::Play refuse, so an actor who is down can't start a
    // melee move.
    m_dwStateFlags = (m_dwStateFlags & ~0x1b80u) | ACTOR_BODY_LOCKED;
    if (m_pRagdoll) {
        // A body that already has a ragdoll is only woken and measured afresh from its head, the
        // height the landing event subtracts.
        if (!m_pRagdoll->m_bActive)
            m_pRagdoll->Wake();
        m_dwStateFlags |= ACTOR_FALLING;
        if (Ragdoll* ragdoll = Simulated(m_pRagdoll.get()))
            m_fFallStartHeight = ragdoll->GetBody(RAGDOLL_HEAD).GetPosition().y;
    } else {
        // What follows belongs to the first fall: a body with a ragdoll doesn't cry out, get
        // reported to the AI or drop its throw again.
        StartRagdollFall();
        if (!(flags & HIT_NO_SOUNDS)) {
            Vec3 at = m_ModelNode.GetWorldPosition();
            if (Ragdoll* ragdoll = Simulated(m_pRagdoll.get()))
                at = ragdoll->GetBody(RAGDOLL_TORSO).GetPosition();
            PlayNearCamera(m_pTemplate->m_Sounds.damage, at);
        }
        ai.OnObjectKnown(this, AI_OBJECT_BODY);
        if (IsPlayer() && (m_dwStateFlags & ACTOR_KILLED))
            Services().OnPlayerKilled();
        m_customAnim.ReleaseAttachHandle();
        CancelPendingThrow();
    }
    // Comes last because the push needs the ragdoll that the branch above may just have made.
    PushRagdoll(tag, type, impulse, direction, position);
    return false;
}

void BaseActor::PlayNearCamera(int32_t sound, const Vec3& at, float reachSq) const
{
    SoundManager* sounds = SoundManager::Get();
    if (sound == SOUND_NO_ID || sound < 0 || !sounds || !InLevel())
        return;
    const Camera* camera = Services().GetControllerCamera();
    // Without a camera the distance isn't tested and the sound plays. The reach is squared: with
    // 22500, a sound 150 units away is already dropped.
    if (camera && (at - camera->m_vPosition).LengthSquared() >= reachSq)
        return;
    sounds->PlaySound(sound, &at);
}

void ActorHits::LeaveBlood(const Vec3* direction, const Vec3& position, int32_t flags)
{
    const BloodDesc& blood = m_actor.m_pTemplate->m_Blood;
    World* world = m_actor.Services().GetWorld();
    // The count test also protects the remainder taken below when a texture is drawn.
    if ((flags & HIT_NO_BLOOD_DECALS) || blood.count <= 0 || (m_actor.m_dwStateFlags2 & ACTOR2_NO_RUN_NO_SHADOW) ||
        !world)
        return;
    // At most "g_maxblood" decals in a period of "g_bloodtime" seconds.
    const float period = g_bloodtime.GetFloat();
    const int32_t limit = g_maxblood.GetInt();
    const float now = m_actor.Services().GetLevelTime();
    // The count is reset only when it is full and its period is over. With the defaults, four
    // decals at 0, 10, 20 and 30 seconds block one at 40, while a hit at 61 starts a new count.
    if (m_iBloodDecals >= limit && now - m_fBloodPeriodStart > period)
        m_iBloodDecals = 0;
    if (m_iBloodDecals >= limit)
        return;
    DecalDesc decal;
    decal.width = decal.height = blood.decalSize + Uniform() * blood.decalRandomSize;
    decal.texture = blood.decals[Random() % blood.count];
    decal.threshold = BLOOD_DECAL_DEPTH;
    decal.lifetime = period;
    int32_t made = -1;
    // The first try looks for a surface behind the victim: it is placed 10 units further along the
    // hit and faces back against it.
    if (direction) {
        decal.position = position + *direction * BLOOD_DECAL_REACH;
        decal.direction = Vec3{-direction->x, -direction->y, -direction->z};
        decal.flags = BLOOD_DECAL_ALONG_HIT;
        made = world->ProjectDecal(&decal, nullptr);
    }
    // With no direction, or nothing found behind, the blood is tried 5 units below the hit, facing
    // up.
    if (made < 0) {
        decal.position = position - Vec3{0.0f, BLOOD_DECAL_DROP, 0.0f};
        decal.direction = Vec3{0.0f, 1.0f, 0.0f};
        decal.flags = BLOOD_DECAL_BELOW;
        made = world->ProjectDecal(&decal, nullptr);
    }
    if (made < 0)
        return;
    // The period runs from the first decal that was really made; failed tries use up neither the
    // count nor the period.
    if (m_iBloodDecals == 0)
        m_fBloodPeriodStart = now;
    ++m_iBloodDecals;
}

void ActorHits::WoundBody(uint32_t tag, uint32_t type, const Vec3& direction, const Vec3& position, int32_t flags)
{
    Texture* texture = m_actor.m_pTemplate->m_Blood.bulletHit;
    World* world = m_actor.Services().GetWorld();
    if ((flags & HIT_NO_BODY_BLOOD) || !texture || !world)
        return;
    const bool bareHead = (m_actor.m_dwStateFlags2 & ACTOR2_HEAD_CLOTH_OFF) != 0;
    // The bare head decides the size wherever the hit landed, as the tag is not looked at until
    // the wound is to be kept.
    const float size = BodyWoundSize(type, bareHead);
    if (size <= 0.0f)
        return;
    DecalDesc decal;
    decal.position = position;
    decal.direction = direction;
    decal.flags = BODY_BLOOD_FLAGS;
    decal.lifetime = BODY_BLOOD_LIFETIME;
    decal.width = decal.height = size;
    decal.texture = texture;
    world->ProjectDecal(&decal, &m_actor.m_ModelNode);

    // A wound on the bare head is kept where it lies on the head bone.
    const int32_t head = m_actor.m_pTemplate->m_iHeadBone;
    // The decal is on the body by now; leaving here only means that the wound isn't remembered.
    if (!bareHead || tag != TAG_HEAD || head < 0 || m_actor.m_ModelNode.m_Model.GetContextCount() == 0)
        return;
    Matrix local, bone, inverse;
    m_actor.m_ModelNode.m_Model.GetBoneMatrix(0, head, local);
    Matrix::MultiplyAffine(bone, local, m_actor.m_ModelNode.GetWorldMatrix());
    // A bone matrix that can't be inverted has no space to store the wound in.
    if (bone.GetInverseAffine(inverse) == 0.0f)
        return;
    // Stored relative to the head bone, so the point stays right however the body moves.
    // ProjectKeptWound reads these same two members back.
    m_actor.m_vStairPoint = inverse.TransformPoint(position);
    m_actor.m_vStairDirection = inverse.TransformVector(direction);
    m_fWoundSize = size;
    m_actor.m_dwStateFlags |= ACTOR_HEAD_HIT;
    m_actor.m_dwStateFlags2 |= ACTOR2_WOUND_MARK;
}

// Puts the kept head wound on the body again by taking it from the bone's space into the world
// with the current pose. True only when a decal was made.
bool ActorHits::ProjectKeptWound()
{
    const int32_t head = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_iHeadBone : -1;
    Texture* texture = m_actor.m_pTemplate ? m_actor.m_pTemplate->m_Blood.bulletHit : nullptr;
    World* world = m_actor.Services().GetWorld();
    if (!(m_actor.m_dwStateFlags2 & ACTOR2_WOUND_MARK) || head < 0 || !texture || !world ||
        m_actor.m_ModelNode.m_Model.GetContextCount() == 0)
        return false;
    Matrix local, bone;
    m_actor.m_ModelNode.m_Model.GetBoneMatrix(0, head, local);
    Matrix::MultiplyAffine(bone, local, m_actor.m_ModelNode.GetWorldMatrix());
    DecalDesc decal;
    decal.position = bone.TransformPoint(m_actor.m_vStairPoint);
    decal.direction = bone.TransformVector(m_actor.m_vStairDirection);
    // The trip through the bone's matrices can change the length, so the direction is made a unit
    // vector again.
    decal.direction.Normalize();
    decal.flags = BODY_BLOOD_FLAGS;
    decal.lifetime = BODY_BLOOD_LIFETIME;
    // A wound read back from a saved game has lost its size: a bullet's.
    decal.width = decal.height = m_fWoundSize > 0.0f ? m_fWoundSize : BARE_HEAD_WOUND;
    decal.texture = texture;
    return world->ProjectDecal(&decal, &m_actor.m_ModelNode) >= 0;
}

void ActorHits::BleedWhereLanded(float speedSq, const Vec3& at)
{
    Ragdoll* ragdoll = Simulated(m_actor.m_pRagdoll.get());
    const BloodDesc& blood = m_actor.m_pTemplate->m_Blood;
    World* world = m_actor.Services().GetWorld();
    // The speed must exceed 25, the root of 625. These decals don't add to m_iBloodDecals, so the
    // limit on hit blood doesn't hold them back.
    if (ragdoll && world && blood.count > 0 && speedSq > LANDING_BLOOD_SPEED_SQ) {
        DecalDesc decal;
        decal.width = decal.height = blood.decalSize + Uniform() * blood.decalRandomSize;
        decal.texture = blood.decals[Random() % blood.count];
        decal.threshold = BLOOD_DECAL_DEPTH;
        decal.lifetime = g_bloodtime.GetFloat();
        decal.position = ragdoll->GetBody(RAGDOLL_HEAD).GetPosition();
        decal.direction = Vec3{0.0f, 1.0f, 0.0f};
        decal.flags = LANDING_BLOOD_FLAGS;
        world->ProjectDecal(&decal, nullptr);
    }
    // Outside the blood test: the thud is played for slow landings and bloodless templates too, at
    // the point of contact and not under the head.
    if (const SurfaceMaterial* ground = GetDefaultSurfaceMaterial())
        m_actor.PlayNearCamera(ground->bodyFallSound, at, BODY_FALL_REACH_SQ);
}

// Turns the standing actor into a falling body. What he carries, holds or lies on is let go first,
// then the pose is brought up to date, and only then is the ragdoll made from it.
void BaseActor::StartRagdollFall()
{
    m_ModelNode.m_pShape = nullptr;
    m_ModelNode.m_pShapeOffset = nullptr;
    m_carry.DropAsRagdoll();
    ReleaseLayHelper(this);
    DropHeldWeapon();
    // Nor does a falling body hold on to what its animations gave it (a
    // smoker's cigarette).
    m_customAnim.DropHeldProps();
    m_dwStateFlags &= ~ACTOR_TORSO_TWIST;
    // The ragdoll starts from the pose the actor shows now.
    UpdatePose(0.0f);
    RagdollBase* ragdoll = CreateRagdoll();
    // The ragdoll hangs the node from its torso: the skeleton is posed
    // from it at once, or its bones, still placed from the feet, would read
    // a torso's height too high until the next frame.
    if (ragdoll)
        UpdatePose(0.0f);
    // Set even when no simulated ragdoll came of it; the start height and listener need one.
    m_dwStateFlags |= ACTOR_FALLING;
    if (Ragdoll* simulated = Simulated(ragdoll)) {
        m_fFallStartHeight = simulated->GetBody(RAGDOLL_TORSO).GetPosition().y;
        simulated->SetCollisionListener(this, RAGDOLL_LISTENER_THRESHOLD);
    }
}

void BaseActor::PushRagdoll(uint32_t tag, uint32_t type, float impulse, const Vec3* direction, const Vec3* position)
{
    Ragdoll* ragdoll = Simulated(m_pRagdoll.get());
    // A hit without a direction pushes nothing, whatever its impulse.
    if (!ragdoll || !direction)
        return;
    int32_t body = BodyOfTag(tag);
    if (type != HIT_EXPLOSION && (tag == TAG_HEAD || tag == TAG_NECK)) {
        // From behind the head's push goes to the torso.
        const float* w = m_ModelNode.GetWorldMatrix().m;
        // The share of the hit's direction that runs along the actor's facing (-z). A unit
        // direction straight from behind gives 1, and the limit of 0.6 is about 53 degrees off
        // that.
        const float forward = direction->x * -w[8] + direction->z * -w[10];
        if (forward > 0.6f)
            body = RAGDOLL_TORSO;
    }
    PhysicsBody& target = ragdoll->GetBody(body);
    if (type == HIT_THROWN_KNIFE) {
        // A knife pushes with a fixed force; the impulse passed in is ignored.
        target.AddForce(*direction * 3000.0f);
        return;
    }
    const Vec3 force = *direction * impulse;
    // A knock-out pushes the body without a point of attack even when the position is known.
    if (type == HIT_KNOCK_OUT || !position)
        target.AddForce(force);
    else
        target.AddForceAtPos(force, *position);
}

void BaseActor::ApplyForce(const Vec3& force)
{
    if (Ragdoll* ragdoll = Simulated(m_pRagdoll.get())) {
        ragdoll->Wake();
        ragdoll->GetBody(RAGDOLL_TORSO).AddForce(force);
        return;
    }
    // Only the first force is kept while no ragdoll is simulated; later ones are dropped, not
    // added up.
    if (m_bForcePending)
        return;
    m_vPendingForce = force;
    m_bForcePending = true;
}

// Hands the waiting force to the torso once there is a simulated ragdoll. Until then it stays
// pending, so calling this early or repeatedly does no harm.
void BaseActor::ApplyPendingForce()
{
    Ragdoll* ragdoll = Simulated(m_pRagdoll.get());
    if (!m_bForcePending || !ragdoll)
        return;
    m_bForcePending = false;
    ragdoll->Wake();
    ragdoll->GetBody(RAGDOLL_TORSO).AddForce(m_vPendingForce);
}

// The meaning of a and b depends on the key: a ground state, pointers to a squared speed and a
// point, or a touched node.
void BaseActor::OnEvent(uint32_t key, intptr_t a, intptr_t b)
{
    switch (key) {
    case EVENT_ACTOR_GROUND: {
        const float height = m_ModelNode.m_vPosition.y;
        // Zero means the ground was lost, and the height here becomes the start of the fall; other
        // values report a landing.
        if (a == 0) {
            m_dwStateFlags |= ACTOR_FALLING;
            m_fFallStartHeight = height;
            break;
        }
        if (!(m_dwStateFlags & ACTOR_FALLING))
            break;
        float drop = m_fFallStartHeight - height;
        if (drop > FALL_HARMLESS) {
            const Vec3 down{0.0f, -1.0f, 0.0f};
            const float factor = m_iPosture == POSTURE_PRONE ? 1.35f : 1.0f;
            // A drop of 60 gives a share of 0.667, or 170 points by HitDamage; lying prone makes
            // it 0.9, or 230. No position is passed, so a fall leaves neither blood nor a wound.
            ReceiveHit(TAG_HEAD, HIT_IMPACT, drop / 90.0f * factor, 16000.0f, &down, nullptr, 0);
        }
        if ((m_dwStateFlags & ACTOR_LANDING) || drop > 5.0f) {
            // The controller gets the address of a local, valid only during this call.
            TellController(CONTROLLER_LANDED, reinterpret_cast<intptr_t>(&drop));
            m_dwStateFlags &= ~ACTOR_LANDING;
        }
        m_dwStateFlags &= ~ACTOR_FALLING;
        break;
    }
    case EVENT_RAGDOLL_GROUND: {
        Ragdoll* ragdoll = Simulated(m_pRagdoll.get());
        // Landings count only while the body is marked as falling, so a body that has come to rest
        // or died of its fall is ignored.
        if (!ragdoll || !(m_dwStateFlags & ACTOR_FALLING))
            break;
        const float s = a ? *reinterpret_cast<const float*>(a) : 0.0f;
        const float head = ragdoll->GetBody(RAGDOLL_HEAD).GetPosition().y;
        const float drop = m_fFallStartHeight - head;
        // 225 is a speed of 15 squared. Actors already killed skip the damage but still make noise
        // and bleed below.
        if (!(m_dwStateFlags & ACTOR_KILLED) && !(m_dwStateFlags2 & ACTOR2_KILLED_BY_FALL) && s > 225.0f) {
            if (drop > 14.0f) {
                // A drop of 64 costs 255 by itself, and speeds above 32 raise it. A drop of 32 at
                // speed 40 gives 127.5 * 1.25, about 159, and leaves 41 of 200. The template's
                // multiplier isn't used here.
                const float value = drop / 64.0f * 255.0f * std::max(1.0f, std::sqrt(s) / 32.0f);
                const int32_t after = HealthAfterHit(m_byHealth, 1.0f, value);
                if (after == 0) {
                    m_byHealth = 0;
                    m_dwStateFlags &= ~ACTOR_FALLING;
                    m_dwStateFlags2 |= ACTOR2_KILLED_BY_FALL;
                    Services().FireActionHandlers(AH_ACTOR_KILLED, reinterpret_cast<intptr_t>(this), 0);
                } else {
                    m_byHealth = static_cast<uint8_t>(after);
                    // The next landing counts from this height, so a body tumbling down steps
                    // isn't charged twice for the same drop.
                    m_fFallStartHeight = head;
                }
            } else {
                m_fFallStartHeight = head;
            }
        }
        // Uses the drop measured before the start height was moved, so a slow but long fall is
        // still heard.
        if (LevelServices& level = Services(); (s > 225.0f || drop > 18.0f) && level.HasAI()) {
            level.AI().AddSound(ragdoll->GetBody(RAGDOLL_TORSO).GetPosition(), 40.0f, SOUND_TYPE_BODY_FALL);
            level.Hud().AddMapMarker(ragdoll->GetBody(RAGDOLL_TORSO).GetPosition(), MAP_NOISE_COLOUR, 40.0f,
                                     MAP_NOISE_LIFETIME);
        }
        m_hits.BleedWhereLanded(s,
                                b ? *reinterpret_cast<const Vec3*>(b) : ragdoll->GetBody(RAGDOLL_TORSO).GetPosition());
        ragdoll->SetCollisionListener(this, RAGDOLL_LANDED_THRESHOLD);
        break;
    }
    case EVENT_SHAPE_CONTACT: {
        // The world's sweep of this actor's moving shape names the node it
        // touched (and the address of that node's shape): only another
        // actor's body counts.
        LevelServices& level = Services();
        // Looked up among the live entities, so a node that belongs to none of them is simply
        // ignored.
        BaseEntity* other = level.HasAI() ? FindLiveEntityByNode(reinterpret_cast<const Node*>(a)) : nullptr;
        if (!other || other == this || ClassFamily(other->GetClassId()) != FAMILY_ACTOR)
            break;
        BaseEntity* player = level.GetPlayer();
        // When the player is involved he is passed first, whichever of the two actors reports the
        // contact.
        if (other == player)
            level.AI().OnActorsTouched(player, this);
        else
            level.AI().OnActorsTouched(this, other);
        break;
    }
    case EVENT_RAGDOLL_VEHICLE:
        // A vehicle finishes off only those already lying. The full share of 1.0 makes 256 points
        // for anyone but the player, and with no direction the impulse moves nothing.
        if (m_dwStateFlags & (ACTOR_DOWN | ACTOR_KNOCKED_OUT))
            ReceiveHit(TAG_HEAD, HIT_KILL_ORDER, 1.0f, 6000.0f, nullptr, nullptr, HIT_BY_PLAYER);
        break;
    default:
        break;
    }
}

}  // namespace Vask
