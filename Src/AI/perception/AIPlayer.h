#pragma once
// What the AI of a level knows of the player, kept in one place so that
// every NPC judges the same facts: where the player stands and looks, the
// form the player wears and since when, whether it counts as camouflage,
// the noises of the last seconds, the vehicle, the last actor the player
// struck, the room and outdoor zone and since when, and how well the player
// can be seen for light and for grass.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIShared.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/Angle.h"
#include "AI/framework/ZoneManager.h"
#include "Core/Math.h"
#include "Game/entity/AIManagerBase.h"

#include <cstdint>
#include <memory>

namespace Vask {

class AIManager;
class BaseEntity;
class StreamReader;
class StreamWriter;
class VisArea;

struct PlayerForm {
    int32_t key = 0;   // the wear-form id (16 bits) + 1
    int32_t code = 0;  // (kind << 16) | level
    AITimer since;
    AIManager* owner = nullptr;
};

constexpr int32_t PLAYER_NOISE_SLOTS = 10;
constexpr int32_t PLAYER_NOISE_NAME = 80;

// A noise the player made: the manager's sound record, its name and the
// timer slot it is bound to.
struct PlayerNoiseRecord {
    AISoundEvent event;
    int32_t timerSlot = 0;
    char name[PLAYER_NOISE_NAME] = {};
};

// Flags of the player model.
constexpr uint32_t PLAYER_CUSTOM_GRENADE_POSITION = 0x1;
constexpr uint32_t PLAYER_CAMOUFLAGE_FORCED = 0x2;
constexpr uint32_t PLAYER_INVISIBLE = 0x4;

// Bits of the state word.
constexpr uint32_t PLAYER_STATE_FIRING = 0x1;
constexpr uint32_t PLAYER_STATE_WEAPON_IN_HAND = 0x2;
constexpr uint32_t PLAYER_STATE_CAMOUFLAGED = 0x4;
constexpr uint32_t PLAYER_STATE_OUT_OF_ACTION = 0x8;
constexpr uint32_t PLAYER_STATE_ACTOR_FLAG = 0x10;
constexpr uint32_t PLAYER_STATE_IN_VEHICLE = 0x40;
constexpr uint32_t PLAYER_STATE_EASIEST = 0x80;

class AIPlayer final : public AIEntity, public AIPlayerModel {
public:
    AIPlayer();
    ~AIPlayer() override;

    // Binds the model to the manager and its player actor and makes the
    // first form.
    bool Init(AIManager* manager);
    void SetValid(bool valid) { m_bValid = valid; }

    // ---- AIEntity ----------------------------------------------------------
    void MarkDisabled() override;
    int32_t GetStoreSize() const override { return 5; }
    bool Serialize(Archive& archive) override;
    void UpdateState() override;
    // The player's section of the AI save: the entity's flags byte, then an
    // archive of its own.
    bool Serialize(ArchiveStream& stream);

    // ---- AIPlayerModel -----------------------------------------------------
    bool IsReady() const override { return m_bValid; }
    bool IsDisabled() const override { return IsEntityDisabled(); }
    Vec3 GetPosition() const override { return m_vPosition; }
    Vec3 GetLookDirection() const override { return m_vLookDirection; }
    void Update() override;
    void OnFormChangeBegin() override { m_bChangingForm = true; }
    void OnFormChangeEnd() override;
    void OnHitActor(BaseEntity* struck) override;
    void NoteHostileAct() override { m_HostileActTimer.Start(); }
    bool IsInHostileAct() const override;
    void AddNoiseRecord(const AISoundEvent& record) override;
    void RemoveNoiseRecords(int32_t type) override;
    void MarkDead() override;
    void SetVehicle(BaseEntity* vehicle) override;
    void OnVehicleHitActor(BaseEntity* actor) override;
    // Forced or cheated, else by the form: clothes of another side, or a
    // civilian's of his own side.
    bool IsCamouflaged() const override;
    // The nation of the player's own side (high half of a form code).
    uint32_t OwnSide() const;
    int32_t GetFormIndex() const override { return m_iFormIndex; }
    // The player's move over the last AI step, per second.
    Vec3 GetVelocity() const override { return m_vVelocity; }
    // The form's key (the wear-form id + 1); 0 before the first form.
    uint32_t GetFormId() const override { return static_cast<uint32_t>(GetFormKey()); }
    // The player's room by its world id; -1 outdoors.
    int32_t GetRoomWaypoint() const override { return RoomId(m_pRoom); }
    bool IsInvisible() const override { return (m_dwPlayerFlags & PLAYER_INVISIBLE) != 0; }
    BaseEntity* GetVehicle() const override { return m_pVehicle; }
    void ForgetActor(void* object) override;

    // ---- the rest of the model ---------------------------------------------
    void RebuildForm();
    int32_t GetFormKey() const { return m_pForm ? m_pForm->key : 0; }
    uint16_t GetFormLevel() const;
    uint32_t GetFormKind() const;
    float GetTimeInForm() const;
    bool HasNoiseRecords() const { return m_iNoiseCount > 0; }
    int32_t GetNoiseRecords(const PlayerNoiseRecord** first) const;
    bool StartFormChangeTimer();
    // Non-null: the state is forced to the byte; null: not forced.
    void SetCamouflageState(const uint8_t* state);
    void SetInvisible(bool on);
    void SetForm(int32_t index);
    void SetDefaultForm(int32_t index);
    void SetOutdoorZone(int32_t tag);
    void SetSoundRoomFriend(VisArea* room);
    void SetCustomGrenadePosition(const Vec3* point);
    // Null unless a custom grenade position is set.
    const Vec3* GetCustomGrenadePosition() const
    {
        return (m_dwPlayerFlags & PLAYER_CUSTOM_GRENADE_POSITION) ? &m_vCustomGrenadePosition : nullptr;
    }

    Vec3 GetBodyDirection() const { return m_vBodyDirection; }
    float GetLightVisionLevel() const override { return m_fLightVisionLevel; }
    float GetGrassVisionLevel() const override { return m_fGrassVisionLevel; }
    int32_t GetPosture() const override;
    // The actor's own gait: still in its idle movement, running while its
    // run is on and not held back, else walking.
    int32_t GetMovement() const override;
    bool IsHitting() const { return m_bHitting; }
    bool IsChangingForm() const { return m_bChangingForm; }
    BaseEntity* GetLastHitActor() const { return m_pLastHitActor; }
    VisArea* GetRoom() const { return m_pRoom; }
    VisArea* GetPrevRoom() const { return m_pPrevRoom; }
    VisArea* GetSoundRoomFriend() const { return m_pSoundRoomFriend; }
    int32_t GetOutdoorZone() const { return m_iOutdoorZone; }
    int32_t GetDefaultFormIndex() const { return m_iDefaultFormIndex; }
    uint32_t GetPlayerFlags() const { return m_dwPlayerFlags; }
    const AITimer& GetMovedTimer() const { return m_MovedTimer; }
    const AITimer& GetRoomTimer() const { return m_RoomTimer; }
    const AITimer& GetNoiseTimer(int32_t slot) const { return m_aNoiseTimers[slot]; }
    const ZoneVisitor& GetZoneVisitor() const { return *m_pZoneVisitor; }
    ZoneVisitor& GetZoneVisitor() { return *m_pZoneVisitor; }
    // What the camouflage methods read: the window after a vehicle hit, the
    // outdoor zone before the last change and since when, the previous
    // room by its id (-1 outdoors).
    const AITimer& GetVehicleHitTimer() const { return m_VehicleHitTimer; }
    int32_t GetOutdoorZoneAtChange() const { return m_iOutdoorZoneAtChange; }
    const AITimer& GetOutdoorZoneTimer() const { return m_OutdoorZoneTimer; }
    int32_t GetPrevRoomId() const { return RoomId(m_pPrevRoom); }

private:
    void SerializeNoises(Archive& archive);
    BaseEntity* PlayerActor() const;
    VisArea* PlayerRoom() const;
    void EnterRoom(VisArea* room);
    void UpdateVisionLevels();
    int32_t RoomId(VisArea* room) const;
    const char* RoomZone(VisArea* room) const;

    Vec3 m_vBodyDirection{0.0f, 0.0f, -1.0f};
    Angle m_BodyHeading;
    Vec3 m_vLookDirection{0.0f, 0.0f, -1.0f};
    Angle m_LookHeading;
    Vec3 m_vPosition{0.0f, 0.0f, 0.0f};
    Vec3 m_vVelocity{0.0f, 0.0f, 0.0f};
    std::unique_ptr<PlayerForm> m_pForm;
    bool m_bHitting = false;
    AITimer m_FormChangeTimer;
    AITimer m_HitTimer;
    AITimer m_HostileActTimer;
    PlayerNoiseRecord m_aNoises[PLAYER_NOISE_SLOTS];
    AITimer m_aNoiseTimers[PLAYER_NOISE_SLOTS];
    int32_t m_iNoiseCount = 0;
    AITimer m_VehicleHitTimer;
    bool m_bChangingForm = false;
    bool m_bValid = false;
    bool m_bInitialized = false;
    BaseEntity* m_pVehicle = nullptr;
    BaseEntity* m_pLastHitActor = nullptr;
    Vec3 m_vLastMovedPosition{0.0f, 0.0f, 0.0f};
    AITimer m_MovedTimer;
    VisArea* m_pRoom;
    VisArea* m_pRoomAtLastUpdate;
    VisArea* m_pPrevRoom;
    int32_t m_iOutdoorZone = -1;
    int32_t m_iOutdoorZoneAtChange = -1;
    AITimer m_RoomTimer;
    AITimer m_OutdoorZoneTimer;
    Vec3 m_vCustomGrenadePosition{0.0f, 0.0f, 0.0f};
    uint32_t m_dwPlayerFlags = 0;
    uint8_t m_uForcedCamouflage = 0;
    std::unique_ptr<ZoneVisitor> m_pZoneVisitor;
    int32_t m_iFormIndex = -1;
    float m_fLightVisionLevel = 1.0f;
    float m_fGrassVisionLevel = 1.0f;
    AIDurationTimer m_VisionTimer;
    float m_fDefaultGrassVisionFactor = 1.0f;
    float m_fDefaultLightVisionFactor = 1.0f;
    int32_t m_iDefaultFormIndex = -1;
    VisArea* m_pSoundRoomFriend;
};

}  // namespace Vask
