#pragma once
// What an NPC knows of the player: whether it sees him, has lost sight of
// him or knows where he is, where he was last known to be and how fast he
// moved, which of his uniform forms it has seen through, and whether he was
// caught in a guarded territory. From these come the mark, one number for
// how much the NPC knows, and whether the NPC recognises the player as the
// enemy. NPCs that meet pass their knowledge on, the better informed to the
// other, within a distance that grows with the age of the knowledge.
#include "AI/framework/AIShared.h"
#include "AI/framework/AITimer.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIPlayerModel;
class DebugOverlay;

constexpr uint32_t EI_SEE = 0x02;
constexpr uint32_t EI_MISSED = 0x04;
constexpr uint32_t EI_IN_VIEW = 0x08;
constexpr uint32_t EI_KNOW_POSITION = 0x10;
constexpr uint32_t EI_POSITION_VAGUE = 0x20;
constexpr uint32_t EI_MISSED_TOLD = 0x40;
constexpr uint32_t EI_GUARD_TERRITORY = 0x80;

// The voices of the exchange.
constexpr int32_t EI_VOICE_SEE = 4;
constexpr int32_t EI_VOICE_MISSED = 5;
constexpr int32_t EI_VOICE_KNOW_POSITION = 6;
constexpr int32_t EI_VOICE_FORM_TOLD = 13;

// A stored form list longer than this is refused.
constexpr int32_t EI_MOST_KNOWN_FORMS = 4096;

struct KnownForm {
    uint32_t formId = 0;
    AITimer learned;
};

class EnemyInformation : public AIActorPart {
public:
    static constexpr uint16_t SAVE_VERSION = 0x1002;

    EnemyInformation();

    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }
    bool Serialize(Archive& archive) override;

    bool KnowPlayer() const;
    int32_t GetMark() const;
    int32_t GetAlarmLevel() const;

    void SetSee();
    void SetMissed(bool told);
    void SetKnowPosition(bool vague);
    void SetInView() { SetFlags(EI_IN_VIEW); }
    void ClearInView() { ClearFlags(EI_IN_VIEW); }
    void SetFlags(uint32_t bits);
    void ClearFlags(uint32_t bits);
    void SetGuardTerritory(bool on);
    void StartGuardVoice();
    void SetLastPosition(const Vec3& position, const Vec3& velocity);

    bool IsFormKnown(uint32_t formId) const;
    const KnownForm* FindKnownForm(uint32_t formId) const;
    // Room for the level's every form known at once.
    void MakeRoom(int32_t forms);
    void AddKnownForm(uint32_t formId);
    void AddCurrentForm();
    void RemoveKnownForm(uint32_t formId, bool keepCurrent);

    void Update();
    void Forget();
    void Clear();
    bool Synchronize(EnemyInformation& other);
    void Dump(DebugOverlay& overlay) const;

    uint32_t GetFlags() const { return m_dwFlags; }
    const Vec3& GetLastPosition() const { return m_vLastPosition; }
    const Vec3& GetLastVelocity() const { return m_vLastVelocity; }
    int32_t GetLastWaypoint() const { return m_iLastWaypoint; }
    float GetDistance() const { return m_fDistance; }
    float GetHeading() const { return m_fHeading; }
    bool IsFormKnownNow() const { return m_bFormKnown; }
    // The player changed clothes: whether the NPC knows the form he wears now.
    void OnPlayerFormChanged() { RefreshForms(); }
    uint32_t GetFormCode() const { return m_dwFormCode; }
    int32_t GetKnownFormCount() const { return m_aKnownForms.Count(); }
    const KnownForm& GetKnownForm(int32_t i) const { return m_aKnownForms[i]; }
    const AITimer& GetMarkTimer() const { return m_MarkTimer; }
    const AITimer& GetKnowTimer() const { return m_KnowTimer; }
    const AITimer& GetMissTimer() const { return m_MissTimer; }
    AITimer& GetFormsTimer() { return m_FormsTimer; }
    AITimer& GetMarkTimerForTests() { return m_MarkTimer; }

private:
    AIPlayerModel* Player() const;
    bool HasEnemyFlags() const;
    // Sets the flag word, starting the mark timer when the mark rose.
    void ChangeFlags(uint32_t flags);
    void RefreshForms();
    bool MayInform(const EnemyInformation& receiver, uint32_t kind) const;
    bool InReach(const EnemyInformation& receiver, const AITimer& age, bool forced) const;
    bool Inform(EnemyInformation& receiver, bool forced);
    bool ExchangeForms(EnemyInformation& other);
    bool Surrendered() const;

    Vec3 m_vToTarget{0.0f, 0.0f, 0.0f};
    Vec3 m_vLastPosition{0.0f, 0.0f, 0.0f};
    Vec3 m_vLastVelocity{0.0f, 0.0f, 0.0f};
    int32_t m_iLastWaypoint = 0;
    AITimer m_MissTimer;
    AITimer m_AuxTimer;
    AITimer m_KnowTimer;
    uint32_t m_dwFlags = 0;
    float m_fHeading = 0.0f;
    float m_fDistance = 0.0f;
    bool m_bFormKnown = false;
    AITimer m_MarkTimer;
    GrowArray<KnownForm> m_aKnownForms{32};
    uint32_t m_dwFormCode = 0;
    AITimer m_FormsTimer;
    AITimer m_GuardTerritoryTimer;
    AITimer m_GuardVoiceTimer;
};

}  // namespace Vask
