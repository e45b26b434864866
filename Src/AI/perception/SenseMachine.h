#pragma once
// The senses of a level's NPCs. Once per AI tick the noises the game reported
// reach the NPCs that hear them, and every NPC looks for the player, bodies,
// noticeable objects, the watch actor and the script's custom objects; each
// finding is a perception event in the NPC brain's queue. Beside the tick it
// keeps the level script's perception volumes: boxes that block sight
// (always or by chance), boxes that hide bodies, faders that damp sounds,
// mirrors and custom objects.
#include "AI/framework/AIComponent.h"
#include "AI/framework/AITimer.h"
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIActor;
class AIManager;
class BaseCombatActor;
class BaseEntity;
class VisArea;

// The brain's state bit of an NPC that slips.
constexpr uint32_t BRAIN_SLIPPING = 0x8000000;

struct SeeBodyRequest {
    AIActor* observer = nullptr;
    BaseEntity* body = nullptr;
};

// Flags of a block-vision box.
constexpr uint32_t BLOCK_VISION_BY_CHANCE = 0x1;
constexpr uint32_t BLOCK_VISION_GRASS_FACTOR = 0x2;
constexpr uint32_t BLOCK_VISION_OUTDOOR_ONLY = 0x4;

struct BlockVisionBox {
    uint32_t flags = 0;
    int32_t name = 0;
    BoundingBox box{};
    float calmProbability = 1.0f;
    float alertProbability = 1.0f;
};

struct HideBodyBox {
    int32_t name = 0;
    BoundingBox box{};
};

struct SoundFader {
    int32_t name = -1;
    uint16_t mask = 0xFFFF;
    float radius = 1.0f;
    float intensity = 1.0f;
    Vec3 centre{0.0f, 0.0f, 0.0f};
    BoundingBox bounds{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};

    // intensity * (1 - |point - centre| / radius), not below 0; a fader
    // without a radius damps nothing.
    float GetFade(const Vec3& point) const;
};

struct SightMirror {
    int32_t name = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 0.0f, 1.0f};
    VisArea* room = nullptr;
};

// Flags of a custom object.
constexpr uint32_t CUSTOM_SAME_ROOM_ONLY = 0x1;
constexpr uint32_t CUSTOM_BOUND_TO_OBJECT = 0x2;

struct CustomSenseObject {
    int32_t name = -1;
    Vec3 position{0.0f, 0.0f, 0.0f};
    uint32_t flags = CUSTOM_SAME_ROOM_ONLY;
    VisArea* room = nullptr;
    BaseEntity* object = nullptr;
};

constexpr int32_t SEE_BODY_RING = 1000;

class SenseMachine : public AIComponent {
public:
    explicit SenseMachine(AIManager* manager);

    int32_t GetSize() const override { return 8140; }
    // Hearing, then sight.
    void Update() override;
    void UpdatePerception() override { DropRemovedActors(); }
    void ForgetActor(void* object) override;
    // The perception's record: its requests, custom objects, mirrors,
    // sound faders and boxes.
    bool Serialize(ArchiveStream& stream) override;

    // ---- hearing ---------------------------------------------------------
    // Every noise of the manager's lists to its hearers; the lists are then
    // emptied.
    void UpdateHearing();
    // One sound; flags is the typed list's word (none for the plain list).
    void HearSound(const Vec3& position, float radius, int32_t type, const uint32_t* flags);

    // ---- sight -----------------------------------------------------------
    void UpdateSight();
    // No block-vision box stops the line from the eye to the target.
    bool IsSightLineFree(const AIActor* brain, const Vec3& eye, const Vec3& target, bool player) const;
    // False when the ring is full; a pair already queued is not added again.
    bool QueueSeeBody(AIActor* observer, BaseEntity* body);
    // Checks at most 75 queued pairs.
    void ProcessSeeBodyQueue();
    int32_t GetSeeBodyCount() const { return m_iRingCount; }
    const SeeBodyRequest& GetSeeBody(int32_t i) const { return m_aRing[(m_iRingHead + i) % SEE_BODY_RING]; }
    // A body inside a hide-body box that does not hold the eye.
    bool IsBodyHidden(const Vec3& body, const Vec3& eye) const;

    // ---- the script's volumes ----------------------------------------------
    void AddHideBodyBox(int32_t name, const BoundingBox& box);
    void RemoveHideBodyBox(int32_t name);
    void AddBlockVisionBox(int32_t name, const BoundingBox& box, float calm, float alert);
    void RemoveBlockVisionBox(int32_t name);
    void AddSoundFader(int32_t name, const Vec3& centre, float intensity, float radius, uint16_t mask);
    void RemoveSoundFader(int32_t name);
    void AddMirror(int32_t name, const Vec3& position, const Vec3& direction);
    void RemoveMirror(int32_t name);
    const SightMirror* FindMirror(VisArea* room) const;
    void AddCustomPoint(const Vec3& position, int32_t name, bool sameRoomOnly);
    void AddCustomActor(BaseEntity* object, int32_t name, bool sameRoomOnly);
    void RemoveCustomObject(int32_t name);
    void SetWatchActor(BaseEntity* actor) { m_pWatchActor = actor; }
    BaseEntity* GetWatchActor() const { return m_pWatchActor; }
    // Brains that left the manager are taken out of the queued pairs.
    void DropRemovedActors();

    const GrowArray<BlockVisionBox>& GetBlockVisionBoxes() const { return m_aBlockVision; }
    const GrowArray<HideBodyBox>& GetHideBodyBoxes() const { return m_aHideBody; }
    const GrowArray<SoundFader>& GetSoundFaders() const { return m_aFaders; }
    const GrowArray<SightMirror>& GetMirrors() const { return m_aMirrors; }
    const GrowArray<CustomSenseObject>& GetCustomObjects() const { return m_aCustom; }

private:
    // Whether the timer's check runs this pass (restarting it when it does).
    static bool IsCheckDue(AITimer& timer);
    VisArea* RoomOfEntity(const BaseEntity* entity) const;
    VisArea* RoomAt(const Vec3& point) const;
    // The world's id of a room; -1 outdoors.
    int32_t RoomIdOf(VisArea* room) const;
    // The player as every look of one pass sees it: the level's player
    // actor, its combat actor (null for another entity) and the height of
    // its eyes.
    struct SightPlayer {
        BaseEntity* actor = nullptr;
        BaseCombatActor* combat = nullptr;
        float eyeHeight = 0.0f;
    };
    SightPlayer FindSightPlayer() const;
    void LookForPlayer(AIActor* brain, bool mirror, const SightPlayer& target);
    bool LookForBodies(AIActor* brain);
    void LookForLevelObjects(AIActor* brain);
    void LookAtWatchActor(AIActor* brain);
    void LookForCustomObjects(AIActor* brain);
    void SeeBody(const SeeBodyRequest& request);

    AIManager* m_pManager;
    AITimer m_BodySearchTimer;
    SeeBodyRequest m_aRing[SEE_BODY_RING];
    int32_t m_iRingHead = 0;
    int32_t m_iRingCount = 0;
    BaseEntity* m_pWatchActor = nullptr;
    AITimer m_WatchTimer;
    GrowArray<CustomSenseObject> m_aCustom{32};
    AITimer m_CustomTimer;
    GrowArray<SightMirror> m_aMirrors{32};
    GrowArray<SoundFader> m_aFaders{32};
    GrowArray<BlockVisionBox> m_aBlockVision{32};
    GrowArray<HideBodyBox> m_aHideBody{32};
};

}  // namespace Vask
