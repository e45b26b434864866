#pragma once
// What an NPC can see: whether a point, an entity or an actor lies within
// its view cone and view distance, within the vertical limits of its sight,
// and is not hidden behind level geometry or objects, directly or by way of
// one mirror. Every answer can carry the reasons of a failure, which the
// senses turn into partial sightings.
#include "AI/framework/AIShared.h"
#include "AI/framework/Angle.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class Archive;
class BaseCombatActor;
class BaseEntity;
class NPCCharacter;

// Test flags of the eye's questions.
constexpr int32_t EYE_SECOND_RANGE = 0x2;      // secondDistance and secondAngle
constexpr int32_t EYE_RAYS = 0x4;              // rays against geometry and objects
constexpr int32_t EYE_RAY_LEVEL_ONLY = 0x8;    // the ray test takes the level geometry alone
constexpr int32_t EYE_HALF_DISTANCE = 0x10;
constexpr int32_t EYE_WIDE_CONE = 0x20;        // 170 degrees instead of viewAngle
constexpr int32_t EYE_RAY_NO_ACTORS = 0x40;    // clear: the ray test includes actors
constexpr int32_t EYE_NO_TARGET_OFFSET = 0x80;
constexpr int32_t EYE_MIRROR = 0x100;
constexpr int32_t EYE_SCALE_DISTANCE = 0x200;  // the distance times the caller's factor
constexpr int32_t EYE_NEAR_WIDENING = 0x400;
constexpr int32_t EYE_DOORWAY_ROOM = 0x800;

// Reasons of a failed sight.
constexpr uint32_t SIGHT_TOO_FAR = 0x1;
constexpr uint32_t SIGHT_OUTSIDE_CONE = 0x2;
constexpr uint32_t SIGHT_BLOCKED = 0x4;
constexpr uint32_t SIGHT_VERTICAL = 0x8;

constexpr float EYE_WIDE_CONE_ANGLE = 2.9670596f;  // 170 degrees

// The 32 bytes of an eye's view, saved as they lie in memory.
struct VisionBlock {
    float viewAngle = 0.0f;  // full opening of the cone, radians
    float viewDistance = 0.0f;
    float baseDistance = 0.0f;
    float baseAngle = 0.0f;
    float secondDistance = 0.0f;
    float secondAngle = 0.0f;
    float halfDistance = 0.0f;  // the quick view distance
    uint8_t bytes[2] = {0, 0};
    uint8_t spare[2] = {0, 0};
};
static_assert(sizeof(VisionBlock) == 32, "the vision block is stored as 32 raw bytes");

struct SightResult {
    float distanceExcess = 0.0f;
    float angleExcess = 0.0f;
    uint32_t failBits = 0;
    uint32_t allBits = 0;
};

class NPCEye : public AIActorPart {
public:
    static constexpr uint16_t SAVE_VERSION = 0x1000;

    // The brain builds its eye with 300 and pi / 3.
    NPCEye(float distance = 300.0f, float angle = 1.0471976f);

    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }
    bool Serialize(Archive& archive) override;

    // The NPC's own eye, heading and room (the owner's); room -1 outdoors.
    bool CanSeePoint(const Vec3& point, int32_t flags, SightResult* result, int32_t room, float factor) const;
    bool CanSeeActor(const NPCCharacter& actor, int32_t flags, SightResult* result, float factor) const;
    bool CanSeeActor(BaseCombatActor* actor, int32_t flags, SightResult* result, float factor) const;
    // The entity's position in the room of its node; an entity outside any
    // world fails with SIGHT_BLOCKED.
    bool CanSeeEntity(const BaseEntity* entity, int32_t flags, SightResult* result, float factor) const;

    // The two stages of a sight.
    bool InCone(const Vec3& eye, const Angle& heading, const Vec3& target, int32_t flags, SightResult* result,
                float factor) const;
    bool LineOfSight(const Vec3& target, const Angle& heading, const Vec3& eye, const VisionBlock& vision,
                     int32_t flags, SightResult* result, int32_t targetRoom, int32_t ownRoom, float factor) const;

    // The mirror the NPC may see through (both kept by address; null for none).
    void SetMirror(const Vec3* point, const Vec3* normal);
    void RandomizeOffsets();
    static float ActorEyeHeight(const NPCCharacter& actor);
    static float ActorEyeHeight(BaseCombatActor* actor);

    VisionBlock& GetVision() { return m_Vision; }
    const VisionBlock& GetVision() const { return m_Vision; }
    const Vec3& GetEyeOffset() const { return m_vEyeOffset; }
    const Vec3& GetTargetOffset() const { return m_vTargetOffset; }

private:
    bool InConeWith(const VisionBlock& vision, const Vec3& eye, const Angle& heading, const Vec3& target,
                    int32_t flags, SightResult* result, float factor) const;
    bool TraceSight(const Vec3& from, const Vec3& to, int32_t flags, int32_t targetRoom, int32_t ownRoom) const;
    bool CanSeeThroughMirror(const Vec3& point, int32_t flags, SightResult* result, int32_t room,
                             float factor) const;

    VisionBlock m_Vision;
    Vec3 m_vEyeOffset{0.0f, 0.0f, 0.0f};
    Vec3 m_vTargetOffset{0.0f, 0.0f, 0.0f};
    const Vec3* m_pMirrorPoint = nullptr;
    const Vec3* m_pMirrorNormal = nullptr;
    // The body a sight test looks at: the rays stop on it, it does not hide
    // itself.
    mutable const BaseEntity* m_pSightTarget = nullptr;
};

// x / 2 + 1 / 2 clamped to [0, 1]: a dot product as a factor.
float Clamp01Half(float x);

}  // namespace Vask
