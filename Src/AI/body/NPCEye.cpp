/*
 * Answers whether an NPC can see a point, an actor or an entity. Actors and entities are first
 * reduced to a point and a room, and CanSeePoint then tests that point from the owner's eye.
 * LineOfSight goes from cheap to dear: distance and cone, then height, and rays through the rooms
 * only for what is left. If the direct look fails, a mirror may give a second one, from the
 * mirror's point along the reflected heading. A caller may pass a SightResult to learn why a look
 * failed. The actor being looked at is held in a member during the call, where the ray test finds
 * it.
 */
#include "AI/body/NPCEye.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/body/BodyControl.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/framework/NPCCharacter.h"
#include "Core/Random.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"
#include "Core/BoundingBox.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

constexpr float EYE_VERTICAL_FREE = 30.0f;     // height difference without a vertical test
constexpr float EYE_VERTICAL_NEAR = 10.0f;     // horizontal distance the slant starts from
constexpr float EYE_VERTICAL_BELOW = 70.0f;
constexpr float EYE_MOST_ELEVATION = 1.1780972f;  // 67.5 degrees
constexpr float EYE_NEAR_WIDEN_SQ = 900.0f;       // 30 units, squared
constexpr float EYE_CLOSE_WIDEN_SQ = 25.0f;       // 5 units, squared
constexpr float EYE_NEAR_HEIGHT = 20.0f;
constexpr float EYE_MIRROR_FACING = -0.31415927f;
constexpr float EYE_MIRROR_REACH = 100.0f;
constexpr float EYE_AIM_SIDE_SHIFT = 1.85f;
constexpr float EYE_DOORWAY_RAISE = 3.0f;
// A ray through a see-through object goes on this share of the whole
// segment beyond each hit, so that a chain of such objects ends.
constexpr float EYE_SEE_THROUGH_STEP = 0.01f;

void AddFailure(SightResult* result, uint32_t bits)
{
    if (result) {
        result->failBits |= bits;
        result->allBits |= bits;
    }
}

}  // namespace

// Maps -1..1 onto 0..1 and clamps the rest: 0 gives 0.5, and -3 gives 0.
float Clamp01Half(float x) { return std::clamp(x * 0.5f + 0.5f, 0.0f, 1.0f); }

NPCEye::NPCEye(float distance, float angle)
{
    m_Vision.viewAngle = angle;
    m_Vision.baseAngle = angle;
    m_Vision.viewDistance = distance;
    m_Vision.baseDistance = distance;
    m_Vision.halfDistance = distance * 0.5f;
}

bool NPCEye::Serialize(Archive& archive)
{
    // A load reads into a copy: a damaged block leaves the eye as it was.
    VisionBlock block = m_Vision;
    // The block is stored as raw bytes, so a change to the layout of VisionBlock changes the save
    // format. An error in the inner section is handed to the outer archive before the return, so
    // the caller's archive fails too.
    Archive own;
    own.OpenSection(archive, SAVE_VERSION);
    own.Buffer(&block, static_cast<int32_t>(sizeof(block)));
    own.PassErrorTo(archive);
    if (own.IsFailed())
        return false;
    m_Vision = block;
    return true;
}

void NPCEye::SetMirror(const Vec3* point, const Vec3* normal)
{
    // Only the addresses are kept: both vectors must live as long as the eye may use them. A null
    // for either one turns the mirror off.
    m_pMirrorPoint = point;
    m_pMirrorNormal = normal;
}

void NPCEye::RandomizeOffsets()
{
    float u[12];
    for (float& value : u)
        value = RandomUnit();
    // The difference of two draws centres each shift on zero and makes small ones likelier. With
    // draws between 0 and 1, the eye moves by up to 1 sideways and 2 in height, the target point
    // by up to 3 and 2. Only the rays use these shifts; the cone and height tests take the true
    // points.
    m_vEyeOffset = Vec3{u[0] - u[1], 2.0f * (u[2] - u[3]), u[4] - u[5]};
    m_vTargetOffset = Vec3{3.0f * (u[6] - u[7]), 2.0f * (u[8] - u[9]), 3.0f * (u[10] - u[11])};
    const AIActor* owner = GetOwner();
    const AIManager* manager = owner ? owner->GetManager() : nullptr;
    const int32_t room = owner ? owner->GetRoomId() : -1;
    // A shifted eye outside the owner's room would start its rays from the wrong place, so the
    // whole eye shift is dropped then. The target's shift stays.
    if (manager && room != -1 && !manager->IsPointInRoom(room, owner->GetEyePosition() + m_vEyeOffset))
        m_vEyeOffset = Vec3{0.0f, 0.0f, 0.0f};
}

float NPCEye::ActorEyeHeight(const NPCCharacter& actor)
{
    if (actor.GetStateFlags() & NPC_CHAR_EXCLUDED)
        return 1.0f;
    // Heights above the actor's position; postures other than 1 to 3 share the default, which a
    // null actor also gets.
    switch (actor.GetPosture()) {
    case 1:
        return 16.0f;
    case 2:
        return 10.0f;
    case 3:
        return 5.0f;
    default:
        return 18.0f;
    }
}

float NPCEye::ActorEyeHeight(BaseCombatActor* actor)
{
    return actor ? ActorEyeHeight(CombatActorCharacter(actor)) : 18.0f;
}

bool NPCEye::InCone(const Vec3& eye, const Angle& heading, const Vec3& target, int32_t flags, SightResult* result,
                    float factor) const
{
    return InConeWith(m_Vision, eye, heading, target, flags, result, factor);
}

bool NPCEye::InConeWith(const VisionBlock& vision, const Vec3& eye, const Angle& heading, const Vec3& target,
                        int32_t flags, SightResult* result, float factor) const
{
    // Distance is measured on the level here; LineOfSight deals with height on its own. The vision
    // block is a parameter because the mirror look passes a shortened copy.
    const float d = HorizontalDistance(eye, target);
    float far = vision.viewDistance;
    float cone = (flags & EYE_WIDE_CONE) ? EYE_WIDE_CONE_ANGLE : vision.viewAngle;
    // The second range replaces both values, so it also overrides the wide cone chosen above.
    if (flags & EYE_SECOND_RANGE) {
        far = vision.secondDistance;
        cone = vision.secondAngle;
    }
    if (flags & EYE_HALF_DISTANCE)
        far *= 0.5f;
    // Close targets at nearly the same height are noticed further to the side. The cone blends
    // toward the wide angle as the target nears 30 units and less: at 15 units g is 225, h is 0.5
    // and the cone lies halfway between the two. Within 5 units it grows further, by a factor that
    // runs from 1.0 at 5 units to 1.5 at zero, so there is no jump at the border.
    if ((flags & EYE_NEAR_WIDENING) && !(flags & EYE_WIDE_CONE) && std::fabs(target.y - eye.y) < EYE_NEAR_HEIGHT) {
        const float g = HorizontalDistanceSq(target, eye);
        if (g < EYE_NEAR_WIDEN_SQ) {
            const float h = 1.0f - std::sqrt(g / EYE_NEAR_WIDEN_SQ);
            cone = (1.0f - h) * cone + h * EYE_WIDE_CONE_ANGLE;
            if (g < EYE_CLOSE_WIDEN_SQ)
                cone *= 1.5f - g / 50.0f;
        }
    }
    const Vec3 toTarget = target - eye;
    const float a = AngleDistance(heading.m_fAngle, YawOfDirection(toTarget));
    if (flags & EYE_SCALE_DISTANCE)
        far *= factor;
    bool seen = true;
    // A target exactly at the limit counts as too far. The stored value is zero or negative: a
    // limit of 100 and a distance of 120 give -20. The angle is still tested after this failure,
    // so the result can report both.
    if (!(d < far)) {
        seen = false;
        AddFailure(result, SIGHT_TOO_FAR);
        if (result)
            result->distanceExcess = far - d;
    }
    // The cone is the full opening angle, so half of it lies on each side of the heading.
    if (!(a < cone * 0.5f)) {
        seen = false;
        AddFailure(result, SIGHT_OUTSIDE_CONE);
        if (result)
            result->angleExcess = cone * 0.5f - a;
    }
    return seen;
}

bool NPCEye::TraceSight(const Vec3& from, const Vec3& to, int32_t flags, int32_t targetRoom, int32_t ownRoom) const
{
    const AIActor* owner = GetOwner();
    const AIManager* manager = owner ? owner->GetManager() : nullptr;
    if (!manager)
        return false;
    uint32_t options = (flags & EYE_RAY_NO_ACTORS) ? 0 : AI_RAY_ACTORS;
    if (flags & EYE_RAY_LEVEL_ONLY)
        options |= AI_RAY_LEVEL_ONLY;
    // On a look of 200 units the step is 2 units. Since it is taken from the whole segment and not
    // from what is left, it does not shrink as the ray nears its end.
    const Vec3 step = (to - from) * EYE_SEE_THROUGH_STEP;
    Vec3 start = from;
    int32_t startRoom = ownRoom;
    for (;;) {
        AIRayHit hit;
        // The trace answers true when something blocks the way, so false means a free view.
        if (!manager->TraceRayRooms(start, to, options, startRoom, targetRoom, &hit))
            return true;
        // No other actor stands before the one looked at: only the world
        // can still hide him (a room's wall need not report where it
        // blocks).
        if (hit.entity && hit.entity == m_pSightTarget)
            return !manager->TraceRayRooms(start, to, options & ~AI_RAY_ACTORS, startRoom, targetRoom, nullptr);
        // The looker's own body stands round his eye: it hides nothing.
        const bool ownBody = hit.entity && hit.entity == owner->GetGameEntity();
        // A hit without an entity is the world itself and ends the look. Another entity ends it
        // too unless it is marked see-through.
        if (!hit.entity || (!ownBody && !(hit.entity->GetSightFlags() & ENTITY_SIGHT_SEE_THROUGH)))
            return false;
        // Behind the object; past a see-through one no longer held to the
        // own room.
        const Vec3 next = hit.point + step;
        // The dot product drops to zero or below once the next start has reached or passed the
        // target, so nothing is left to test. On 200 units, a hit at 199 puts the next start at
        // 201. A segment of zero length ends here as well.
        if ((to - next).Dot(to - from) <= 0.0f)
            return true;
        start = next;
        if (!ownBody)
            startRoom = -1;
    }
}

bool NPCEye::LineOfSight(const Vec3& target, const Angle& heading, const Vec3& eye, const VisionBlock& vision,
                         int32_t flags, SightResult* result, int32_t targetRoom, int32_t ownRoom, float factor) const
{
    // Each look starts with an empty result, so reasons from an earlier look do not mix with this
    // one's.
    if (result)
        *result = SightResult();
    if (!InConeWith(vision, eye, heading, target, flags, result, factor))
        return false;
    const float dy = target.y - eye.y;
    // Up to 30 units of height difference are free. Beyond that, a target less than 10 units away
    // on the level is out of sight. For a higher one the slant is measured from those two margins:
    // 80 up and 60 away leave 50 and 50, a slant of about 71 at 45 degrees. At 150 up and 50 away,
    // 120 and 40 give about 72 degrees, over the limit. The angle is limited only upward.
    if (std::fabs(dy) > EYE_VERTICAL_FREE) {
        const float h = HorizontalDistance(eye, target);
        bool fails = h < EYE_VERTICAL_NEAR;
        if (!fails) {
            const bool above = dy > 0.0f;
            const float o = above ? std::fabs(dy) - EYE_VERTICAL_FREE : EYE_VERTICAL_BELOW - std::fabs(dy);
            const float run = h - EYE_VERTICAL_NEAR;
            float reach = (flags & EYE_SECOND_RANGE) ? vision.secondDistance : vision.viewDistance;
            if (flags & EYE_HALF_DISTANCE)
                reach *= 0.5f;
            if (std::sqrt(o * o + run * run) > reach)
                fails = true;
            if (above && !fails) {
                // At exactly 10 units away the run is zero; the huge ratio avoids the division and
                // gives nearly 90 degrees, which fails.
                const float ratio = run > 0.0f ? std::max(o / run, 0.01f) : 1.0e30f;
                fails = std::atan(ratio) > EYE_MOST_ELEVATION;
            }
        }
        if (fails) {
            AddFailure(result, SIGHT_VERTICAL);
            return false;
        }
    }
    // Without this flag walls are not tested, and a point that passes the cone and the height
    // counts as seen.
    if (!(flags & EYE_RAYS))
        return true;
    const Vec3 from = eye + m_vEyeOffset;
    const Vec3 to = (flags & EYE_NO_TARGET_OFFSET) ? target : target + m_vTargetOffset;
    if (TraceSight(from, to, flags, targetRoom, ownRoom))
        return true;
    AddFailure(result, SIGHT_BLOCKED);
    return false;
}

bool NPCEye::CanSeePoint(const Vec3& point, int32_t flags, SightResult* result, int32_t room, float factor) const
{
    const AIActor* owner = GetOwner();
    if (!owner)
        return false;
    const Angle heading(owner->GetHeading());
    if (LineOfSight(point, heading, owner->GetEyePosition(), m_Vision, flags, result, room, owner->GetRoomId(),
                    factor))
        return true;
    // If the mirror look gives up before it tests the point itself, the result keeps the reasons
    // of the direct look; otherwise it holds those of the mirror look.
    if (!(flags & EYE_MIRROR) || !m_pMirrorPoint || !m_pMirrorNormal)
        return false;
    return CanSeeThroughMirror(point, flags, result, room, factor);
}

bool NPCEye::CanSeeThroughMirror(const Vec3& point, int32_t flags, SightResult* result, int32_t room,
                                 float factor) const
{
    // Relies on CanSeePoint having checked the owner and both mirror pointers. The mirror itself
    // must be in view first, within half of the second range.
    const AIActor* owner = GetOwner();
    const Vec3 eye = owner->GetEyePosition();
    const Angle heading(owner->GetHeading());
    const int32_t mirrorFlags = EYE_SECOND_RANGE | EYE_RAYS | EYE_RAY_LEVEL_ONLY | EYE_HALF_DISTANCE;
    if (!LineOfSight(*m_pMirrorPoint, heading, eye, m_Vision, mirrorFlags, nullptr, -1, owner->GetRoomId(), factor))
        return false;
    const Vec3& n = *m_pMirrorNormal;
    const Vec3 u = DirectionOfHeading(heading.m_fAngle);
    // The normal must point against the owner's heading. For unit vectors the limit of about
    // -0.314 allows a look up to roughly 72 degrees off head-on.
    const float l = n.Dot(u);
    if (!(l < EYE_MIRROR_FACING))
        return false;
    // The owner's heading is reflected, not the line to the mirror, and the height is dropped. A
    // heading of (0, 0, -1) on a normal of (0, 0, 1) has l = -1 and comes back as (0, 0, 1).
    const Vec3 reflected{u.x - 2.0f * l * n.x, 0.0f, u.z - 2.0f * l * n.z};
    const Vec3 toMirror = *m_pMirrorPoint - eye;
    const float d = std::fabs(toMirror.y) < EYE_VERTICAL_FREE ? HorizontalDistance(eye, *m_pMirrorPoint) : toMirror.Length();
    if (d > EYE_MIRROR_REACH)
        return false;
    // The way to the mirror uses up part of the sight distance, so the second look gets what is
    // left. With a view distance of 250 and a mirror 60 away, 190 remain; with 150 only 90 would,
    // and the look is refused below. The eye's own block stays unchanged.
    VisionBlock copy = m_Vision;
    copy.viewDistance -= d;
    copy.baseDistance -= d;
    copy.secondDistance -= d;
    copy.halfDistance -= d;
    copy.baseAngle *= -l;
    copy.secondAngle *= -l;
    if (!(copy.viewDistance >= EYE_MIRROR_REACH))
        return false;
    const Angle mirrored(YawOfDirection(reflected));
    return LineOfSight(point, mirrored, *m_pMirrorPoint, copy, flags & ~EYE_MIRROR, result, room, -1, factor);
}

bool NPCEye::CanSeeActor(const NPCCharacter& actor, int32_t flags, SightResult* result, float factor) const
{
    const AIActor* owner = GetOwner();
    const AIManager* manager = owner ? owner->GetManager() : nullptr;
    if (!owner)
        return false;
    const Vec3 position = actor.GetPosition();
    Vec3 point = position + Vec3{0.0f, ActorEyeHeight(actor), 0.0f};
    // With a raised weapon the point moves sideways by the cross product of facing and up: a
    // facing of (0, 0, -1) moves it by +1.85 along x.
    if (actor.IsWeaponRaised()) {
        const Vec3 facing = DirectionOfHeading(actor.GetBodyYaw());
        point += facing.Cross(Vec3{0.0f, 1.0f, 0.0f}) * EYE_AIM_SIDE_SHIFT;
    }
    int32_t room = actor.GetVisArea();
    const int32_t ownRoom = owner->GetRoomId();
    const bool inRoom = manager && room != -1 && manager->IsPointInRoom(room, point);
    if (!(actor.GetStateFlags() & NPC_CHAR_EXCLUDED)) {
        // In a doorway the actor may still be listed in his room while his eye point is already in
        // the looker's. The ray then ends in the looker's room, provided a short trace from 3
        // units above the point down to it is free.
        if ((flags & EYE_DOORWAY_ROOM) && manager && room != 0 && room != -1 && ownRoom != 0 && ownRoom != -1 &&
            !inRoom && manager->IsPointInRoom(ownRoom, point) &&
            !manager->TraceRayRooms(point + Vec3{0.0f, EYE_DOORWAY_RAISE, 0.0f}, point, 0, -1, -1, nullptr))
            room = ownRoom;
    } else if (room != -1 && !inRoom) {
        // For an excluded actor whose point lies outside his room, his position is tried next,
        // then the centre of his bounds. If neither is in the room, he counts as hidden, and the
        // result is reset here because CanSeePoint is not reached.
        BoundingBox bounds;
        if (manager && manager->IsPointInRoom(room, position)) {
            point = position;
        } else if (manager && actor.GetWorldBounds(bounds) && manager->IsPointInRoom(room, BoxCentre(bounds))) {
            point = BoxCentre(bounds);
        } else {
            if (result)
                *result = SightResult();
            AddFailure(result, SIGHT_BLOCKED);
            return false;
        }
    }
    return CanSeePoint(point, flags, result, room, factor);
}

bool NPCEye::CanSeeActor(BaseCombatActor* actor, int32_t flags, SightResult* result, float factor) const
{
    if (!actor) {
        if (result)
            *result = SightResult();
        AddFailure(result, SIGHT_BLOCKED);
        return false;
    }
    // The point looked at lies inside the actor's own shapes, standing or
    // lying: they do not hide it.
    m_pSightTarget = actor;
    const bool seen = CanSeeActor(CombatActorCharacter(actor), flags, result, factor);
    // Cleared at once, so that later looks at points or entities do not take this actor for their
    // target.
    m_pSightTarget = nullptr;
    return seen;
}

bool NPCEye::CanSeeEntity(const BaseEntity* entity, int32_t flags, SightResult* result, float factor) const
{
    const AIActor* owner = GetOwner();
    const AIManager* manager = owner ? owner->GetManager() : nullptr;
    Vec3 position{0.0f, 0.0f, 0.0f};
    int32_t room = -1;
    // An entity that has no known place is reported as blocked, as a null actor is.
    if (!manager || !manager->GetEntityPlace(entity, position, room)) {
        if (result)
            *result = SightResult();
        AddFailure(result, SIGHT_BLOCKED);
        return false;
    }
    return CanSeePoint(position, flags, result, room, factor);
}

}  // namespace Vask
