// The sense machine's seeing pass: every NPC looks for the player, bodies,
// the level's noticeable objects, the watch actor and the custom objects
// through its eye, and a free sight line past the script's block-vision
// boxes turns a sighting into a perception event.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AIShared.h"
#include "AI/framework/ActorProperties.h"
#include "AI/body/NPCEye.h"
#include "AI/perception/SenseMachine.h"
#include "Core/Random.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/level/Level.h"
#include "Game/templates/ObjectTemplate.h"
#include "World/Node.h"


#include <cmath>

namespace Vask {

namespace {

// The eye's questions of each look (0x804, 0x496, 0x696, 14 and 30).
constexpr int32_t SIGHT_PASS_PLAYER_FLAGS = EYE_DOORWAY_ROOM | EYE_RAYS;
constexpr int32_t SIGHT_PASS_BODY_FLAGS =
    EYE_NEAR_WIDENING | EYE_NO_TARGET_OFFSET | EYE_HALF_DISTANCE | EYE_RAYS | EYE_SECOND_RANGE;
// Chosen in SeeBody when the body's own brain is disabled; a body without a brain is looked at
// with the plain body flags.
constexpr int32_t SIGHT_PASS_DISABLED_BODY_FLAGS = SIGHT_PASS_BODY_FLAGS | EYE_SCALE_DISTANCE;
constexpr int32_t SIGHT_PASS_OBJECT_FLAGS = EYE_SECOND_RANGE | EYE_RAYS | EYE_RAY_LEVEL_ONLY;
constexpr int32_t SIGHT_PASS_CUSTOM_FLAGS = SIGHT_PASS_OBJECT_FLAGS | EYE_HALF_DISTANCE;
constexpr uint32_t SECOND_STATE_NO_CUSTOM_SIGHT = 0x20;
constexpr uint32_t SIGHT_EXCLUDED_STATE = 0x20000;
constexpr float WATCH_ACTOR_RAISE = 10.0f;
// Widens the distance cut in LookForBodies: with a view distance of 200, only bodies 210 or more
// away are dropped before the eye is asked.
constexpr float BODY_SEARCH_MARGIN = 10.0f;

// What the seeing pass asks of an NPC's eye.
void EyeBeginPass(NPCEye* eye, const SightMirror* mirror)
{
    // This must come before the NPC's looks, which all go through the same eye. The mirror is set
    // or cleared on each pass, so one from an earlier pass does not linger after the NPC leaves
    // its room.
    eye->RandomizeOffsets();
    if (mirror)
        eye->SetMirror(&mirror->position, &mirror->direction);
    else
        eye->SetMirror(nullptr, nullptr);
}

// The cast picks the eye's actor test for combat actors; anything else falls back to the plain
// entity test with the same flags and factor.
bool EyeSeesActor(NPCEye* eye, BaseEntity* actor, int32_t flags, float factor)
{
    if (auto* combat = dynamic_cast<BaseCombatActor*>(actor))
        return eye->CanSeeActor(combat, flags, nullptr, factor);
    return eye->CanSeeEntity(actor, flags, nullptr, factor);
}

// The height an actor's eyes are at above its position, by its stance.
float SightEyeHeight(const BaseEntity* entity)
{
    // A null entity also ends up here, because casting null gives null. FindSightPlayer relies on
    // that when the level has no player.
    const auto* actor = dynamic_cast<const BaseActor*>(entity);
    if (!actor)
        return 18.0f;
    // Tested before the posture, so this state wins over any stance.
    if (actor->GetStateFlags() & SIGHT_EXCLUDED_STATE)
        return 1.0f;
    switch (actor->GetPosture()) {
    case POSTURE_SNEAK: return 16.0f;
    case POSTURE_CROUCH: return 10.0f;
    case POSTURE_PRONE: return 5.0f;
    default: return 18.0f;
    }
}

Vec3 SightEntityPosition(const BaseEntity* entity)
{
    // A missing entity or node yields the world origin instead of failing, so callers need no null
    // test of their own.
    return entity && entity->GetNode() ? entity->GetNode()->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f};
}

void PerceiveSighting(AIActor* brain, int32_t kind, const Vec3& position, int32_t code, void* object)
{
    PerceptionEvent event;
    event.kind = kind;
    event.position = position;
    event.code = code;
    event.object = object;
    brain->AddPerception(event);
}

float SightRandomChance()
{
    // A draw of 16383 gives just under 0.5 and 16384 just over, which is where the half chances in
    // UpdateSight divide.
    return static_cast<float>(Random()) / 32767.0f;
}

}  // namespace

// Runs one pass over the brains. The timers and the player are read once before the loop, so every
// NPC in the pass works from the same answers, and the queued body looks are handled after it.
void SenseMachine::UpdateSight()
{
    if (!m_pManager)
        return;
    bool bodies = IsCheckDue(m_BodySearchTimer);
    const bool watch = IsCheckDue(m_WatchTimer);
    const bool custom = IsCheckDue(m_CustomTimer);
    const SightPlayer player = FindSightPlayer();
    for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i) {
        AIActor* brain = m_pManager->GetBrain(i);
        if (brain->GetBrainFlags() & BRAIN_SLIPPING)
            continue;
        NPCEye* eye = brain->GetEye();
        if (!eye)
            continue;
        // Only a level with mirrors asks for the NPC's room.
        const SightMirror* mirror = m_aMirrors.Count() ? FindMirror(RoomOfEntity(brain->GetGameEntity())) : nullptr;
        EyeBeginPass(eye, mirror);
        if (player.actor)
            LookForPlayer(brain, mirror != nullptr, player);
        // The first refusal by the queue ends the body search for the remaining NPCs of this pass;
        // their other looks go on.
        if (bodies && !LookForBodies(brain))
            bodies = false;
        LookForLevelObjects(brain);
        // The timer result is tested first, so no random number is drawn when the check is not
        // due. Each NPC then draws for itself, and about half of them look.
        if (watch && SightRandomChance() < 0.5f)
            LookAtWatchActor(brain);
        if (custom && SightRandomChance() < 0.5f)
            LookForCustomObjects(brain);
    }
    // Reached whether or not the body timer was due in this pass.
    ProcessSeeBodyQueue();
}

SenseMachine::SightPlayer SenseMachine::FindSightPlayer() const
{
    // The early return hands back the untouched default, and UpdateSight skips the player look
    // when the actor is null.
    SightPlayer player;
    const AIPlayerModel* model = m_pManager->GetPlayerModel();
    if (!model || !model->IsReady() || model->IsDisabled() || model->IsInvisible() ||
        (AIManager::GetDebugFlags() & AI_DEBUG_INVISIBLE))
        return player;
    AILevelHost* host = m_pManager->GetOwner();
    Level* level = host ? host->GetLevel() : nullptr;
    player.actor = level ? level->GetPlayer() : nullptr;
    player.combat = dynamic_cast<BaseCombatActor*>(player.actor);
    player.eyeHeight = SightEyeHeight(player.actor);
    return player;
}

// Needs a target with an actor, which also means the player model exists, since FindSightPlayer
// checked it. The eye must accept the player first, then the sight line must be free.
void SenseMachine::LookForPlayer(AIActor* brain, bool mirror, const SightPlayer& target)
{
    const AIPlayerModel* player = m_pManager->GetPlayerModel();
    int32_t flags = SIGHT_PASS_PLAYER_FLAGS;
    if (mirror)
        flags |= EYE_MIRROR;
    if (player->GetVehicle())
        flags |= EYE_RAY_NO_ACTORS;
    NPCEye* eye = brain->GetEye();
    // Makes the same choice as EyeSeesActor, but with the cast FindSightPlayer already made once
    // for the whole pass.
    const bool seen = target.combat ? eye->CanSeeActor(target.combat, flags, nullptr, 1.0f)
                                    : eye->CanSeeEntity(target.actor, flags, nullptr, 1.0f);
    if (!seen)
        return;
    // The line aims at the eyes, not the feet: a crouching player at height 0 is tested at height
    // 10.
    const Vec3 at = player->GetPosition() + Vec3{0.0f, target.eyeHeight, 0.0f};
    if (IsSightLineFree(brain, brain->GetEyePosition(), at, true))
        PerceiveSighting(brain, SENSE_SEE_PLAYER, Vec3{0.0f, 0.0f, 0.0f}, -1, nullptr);
}

// Only filters and queues; the eye and the sight line are tested later in SeeBody. It returns
// false solely when the queue refuses a body, and bodies queued before that stay queued.
bool SenseMachine::LookForBodies(AIActor* brain)
{
    const Vec3 position = brain->GetPosition();
    const float heading = brain->GetHeading();
    // Heading 0 faces down negative z, and a quarter turn faces negative x.
    const float fx = -std::sin(heading);
    const float fz = -std::cos(heading);
    const float range = brain->GetEye()->GetVision().viewDistance + BODY_SEARCH_MARGIN;
    AIMemory* memory = brain->GetMemory();
    for (BaseEntity* body : m_pManager->GetLevelInfo().bodies) {
        const Vec3 at = SightEntityPosition(body);
        if (Distance(at, position) >= range)
            continue;
        // The dot product with the facing is positive only in front. At heading 0 a body 5 units
        // toward negative z gives 5 and is kept; one 5 units the other way gives -5 and is
        // skipped, as is one exactly beside the NPC.
        if ((at.x - position.x) * fx + (at.z - position.z) * fz <= 0.0f)
            continue;
        if (m_pManager->IsBodyVisited(body) || body == brain->GetInvestigatedBody())
            continue;
        const int32_t task = brain->GetCurrentTaskType();
        // An NPC without a memory counts as not remembering the body.
        if (task == 10 || task == 11 || (memory && memory->Contains(TYPE_INFO_BODY, body, false)))
            continue;
        if (!QueueSeeBody(brain, body))
            return false;
        // Asks for a fresh vision level on the body's brain, the value SeeBody turns into its
        // factor.
        if (AIActor* bodyBrain = AIManager::BrainOf(reinterpret_cast<intptr_t>(body)))
            bodyBrain->UpdateVisionLevel(false);
    }
    return true;
}

void SenseMachine::SeeBody(const SeeBodyRequest& request)
{
    AIActor* observer = request.observer;
    BaseEntity* body = request.body;
    // An NPC that has lost its eye since it queued the look sees nothing.
    if (!observer->GetEye())
        return;
    const Vec3 eye = observer->GetEyePosition();
    const Vec3 at = SightEntityPosition(body);
    if (IsBodyHidden(at, eye))
        return;
    AIActor* bodyBrain = AIManager::BrainOf(reinterpret_cast<intptr_t>(body));
    if (bodyBrain) {
        const AIActorProperties* seen = bodyBrain->GetActorProperties();
        const AIActorProperties* looking = observer->GetActorProperties();
        // Missing properties fall back to bit 1 for the body and all bits for the observer, so a
        // pair without properties passes. A body mask of 1 against a see mask of 2 shares no bit
        // and is ignored.
        const uint32_t mask = seen ? seen->mask : 1;
        const uint32_t seeMask = looking ? looking->seeBodyMask : 0xFFFFFFFFu;
        if (!(mask & seeMask))
            return;
    }
    int32_t flags = SIGHT_PASS_BODY_FLAGS;
    float factor = 1.0f;
    if (bodyBrain) {
        flags = bodyBrain->IsDisabled() ? SIGHT_PASS_DISABLED_BODY_FLAGS : SIGHT_PASS_BODY_FLAGS;
        // Maps vision level 0 to 0.5 and 1 to 1, so even a fully hidden body keeps half the
        // factor; a level of 0.4 gives 0.7.
        factor = std::fmin(1.0f, std::fmax(0.0f, 0.5f * bodyBrain->GetVisionLevel() + 0.5f));
    }
    if (EyeSeesActor(observer->GetEye(), body, flags, factor) && IsSightLineFree(observer, eye, at, false))
        PerceiveSighting(observer, SENSE_SEE_BODY, at, -1, body);
}

namespace {

// The eye's flags for a noticeable object: a grenade is seen in the wide
// cone, a knife only within half the distance.
int32_t SightFlagsOfObject(const BaseEntity* entity)
{
    if (!entity || !entity->IsClass(FAMILY_WEAPON))
        return SIGHT_PASS_OBJECT_FLAGS;
    // The weapon class sits in the upper 16 bits of the class id. The unsigned cast keeps the
    // shift from spreading a set top bit: 0x80040000 gives 0x8004, not a negative number.
    const int32_t weaponClass = static_cast<int32_t>(static_cast<uint32_t>(entity->GetClassId()) >> 16);
    if (weaponClass == WEAPON_GRENADE)
        return SIGHT_PASS_OBJECT_FLAGS | EYE_WIDE_CONE;
    if (weaponClass == WEAPON_KNIFE)
        return SIGHT_PASS_OBJECT_FLAGS | EYE_HALF_DISTANCE;
    return SIGHT_PASS_OBJECT_FLAGS;
}

}  // namespace

void SenseMachine::LookForLevelObjects(AIActor* brain)
{
    for (const AIKnownItem& item : m_pManager->GetLevelInfo().items) {
        if (brain->KnowsObject(item.object))
            continue;
        // The cast is unchecked, so the level's item list may hold only BaseEntity objects.
        const auto* entity = static_cast<const BaseEntity*>(item.object);
        const Vec3 at = SightEntityPosition(entity);
        if (brain->GetEye()->CanSeePoint(at, SightFlagsOfObject(entity), nullptr, RoomIdOf(RoomOfEntity(entity)), 1.0f) &&
            IsSightLineFree(brain, brain->GetEyePosition(), at, false))
            PerceiveSighting(brain, SENSE_DANGER_OBJECT, Vec3{0.0f, 0.0f, 0.0f}, item.kind, item.object);
    }
}

void SenseMachine::LookAtWatchActor(AIActor* brain)
{
    if (!m_pWatchActor)
        return;
    // A watch actor that is not a BaseActor has no state flags to test and is looked at anyway.
    const auto* actor = dynamic_cast<const BaseActor*>(m_pWatchActor);
    if (actor && (actor->GetStateFlags() & SIGHT_EXCLUDED_STATE))
        return;
    const Vec3 at = SightEntityPosition(m_pWatchActor);
    // The raise serves only the sight line; the event reports the actor's unraised position.
    if (IsSightLineFree(brain, brain->GetEyePosition(), at + Vec3{0.0f, WATCH_ACTOR_RAISE, 0.0f}, false) &&
        EyeSeesActor(brain->GetEye(), m_pWatchActor, SIGHT_PASS_OBJECT_FLAGS, 1.0f))
        PerceiveSighting(brain, SENSE_CUSTOM_ACTOR, at, 0, m_pWatchActor);
}

// Keeps no record of what was already noticed, so an object in view can raise an event on every
// due pass the NPC takes part in.
void SenseMachine::LookForCustomObjects(AIActor* brain)
{
    if (m_aCustom.Count() == 0 || (brain->GetSecondStateFlags() & SECOND_STATE_NO_CUSTOM_SIGHT))
        return;
    VisArea* own = RoomOfEntity(brain->GetGameEntity());
    for (const CustomSenseObject& custom : m_aCustom) {
        // The bound flag without an object falls back to the stored room and position.
        const bool bound = (custom.flags & CUSTOM_BOUND_TO_OBJECT) && custom.object;
        VisArea* room = bound ? RoomOfEntity(custom.object) : custom.room;
        const Vec3 at = bound ? SightEntityPosition(custom.object) : custom.position;
        if ((custom.flags & CUSTOM_SAME_ROOM_ONLY) && room != own)
            continue;
        if (brain->GetEye()->CanSeePoint(at, SIGHT_PASS_CUSTOM_FLAGS, nullptr, RoomIdOf(room), 1.0f) &&
            IsSightLineFree(brain, brain->GetEyePosition(), at, false))
            PerceiveSighting(brain, SENSE_SIGHT_POINT, at, custom.name, custom.object);
    }
}

}  // namespace Vask
