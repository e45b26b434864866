#pragma once
// Idle NPCs standing near each other gather in small groups and talk. The
// conference manager decides which NPCs form a group, where the group
// stands, where each member goes and which way it faces, and keeps the
// loaded conversation logics. The idle task of each NPC asks it for a
// group, walks its NPC to the member's place, reports its arrival
// (JoinSlot) and its departure (LeaveSlot) and runs the conversation.
#include "AI/framework/AIComponent.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class AIActor;
class AIManager;
class Archive;
class ConferenceLogic;
class DebugOverlay;

// The switches of the idle job (its job flags).
constexpr uint32_t IDLE_CAN_SPEAK = 0x1;
constexpr uint32_t IDLE_CAN_SMOKE = 0x2;
constexpr uint32_t IDLE_CAN_PATROL_POINT = 0x4;
constexpr uint32_t IDLE_RETURN_SPAWN_PLACE = 0x8;
constexpr uint32_t IDLE_CASCADE = 0x10;
constexpr uint32_t IDLE_RESTORE_SPAWN_DIRECTION = 0x20;
constexpr uint32_t IDLE_EXACT_RETURN = 0x40;
constexpr uint32_t IDLE_DEFAULT_SPEAK_POINT = 0x80;
constexpr uint32_t IDLE_CAN_USE_ANCHORS = 0x100;
constexpr uint32_t IDLE_DONT_LEAVE_ROOM = 0x200;
constexpr uint32_t IDLE_IS_SLEEPING = 0x400;
constexpr uint32_t IDLE_POSITION_GIVEN = 0x800;
constexpr uint32_t IDLE_DIRECTION_GIVEN = 0x1000;
constexpr uint32_t IDLE_IGNORE_ATTENTION = 0x2000;
constexpr uint32_t IDLE_CAN_IDLE_ANIMATION = 0x4000;
constexpr uint32_t IDLE_DYNAMIC_SPEAK_POINT = 0x8000;
constexpr uint32_t IDLE_DONT_CHANGE_SPEAK_DIRECTION = 0x10000;
constexpr uint32_t IDLE_DONT_ROTATE_SPEAK_HEAD = 0x20000;
constexpr uint32_t IDLE_DONT_REPEAT_ANCHORS = 0x40000;
constexpr uint32_t IDLE_ANCHOR_QUEUE = 0x80000;
constexpr uint32_t IDLE_RANDOM_ANIMATIONS = 0x100000;
constexpr uint32_t IDLE_DONT_REPEAT_ANIMATION = 0x200000;
constexpr uint32_t IDLE_RANDOMIZE_ORDER = 0x400000;
constexpr uint32_t IDLE_MANUAL_HEAD = 0x800000;
constexpr uint32_t IDLE_USE_LAST_ANCHOR = 0x2000000;
constexpr uint32_t IDLE_SOUNDS = 0x4000000;
constexpr uint32_t IDLE_DONT_USE_CROUCH = 0x8000000;
constexpr uint32_t IDLE_DONT_STAND_KNEEL = 0x10000000;
constexpr uint32_t IDLE_CRITIC_ANCHORS = 0x20000000;
constexpr uint32_t IDLE_SCRIPT_ANIM_NOTIFY = 0x40000000;
constexpr uint32_t IDLE_TRANSITION_CASCADE = 0x80000000;

// What the conferences read of an NPC's idle job, the task on top of its
// stack while it idles: its conversation logic (null: none), its job flags
// (IDLE_*), whether it talks in a conference or prepares one, and the place
// and direction it was given.
class ConferenceJob {
public:
    virtual ConferenceLogic* GetConferenceLogic() const = 0;
    virtual uint32_t GetJobFlags() const = 0;
    virtual bool IsConferring() const = 0;
    virtual const Vec3& GetSpawnPosition() const = 0;
    virtual const Vec3& GetSpawnDirection() const = 0;

protected:
    ~ConferenceJob() = default;
};

struct ConferenceMember {
    AIActor* brain = nullptr;
    Vec3 place{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 0.0f, 0.0f};
    uint8_t present = 0;  // the NPC has arrived
};

struct ConferenceSlot {
    Vec3 centre{0.0f, 0.0f, 0.0f};
    GrowArray<ConferenceMember> members{32};
    float radius = 0.0f;
    uint8_t active = 0;
    uint8_t potential = 0;
    int32_t references = 0;
    uint8_t inUse = 0;

    ConferenceMember* FindMember(const AIActor* brain);
    bool HasMember(const AIActor* brain) { return FindMember(brain) != nullptr; }
};

class ConferenceManager final : public AIComponent {
public:
    static constexpr int32_t SLOT_COUNT = 70;
    static constexpr int32_t GROUP_SIZE = 5;
    static constexpr float GROUP_REACH = 70.0f;
    static constexpr uint16_t SAVE_VERSION = 0x1000;

    explicit ConferenceManager(AIManager* manager);
    ~ConferenceManager() override;

    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }
    void Update() override;
    // The set of active brains changed: a formation pass over all of them.
    void UpdatePerception() override { FormGroups(nullptr); }
    void ForgetActor(void* object) override;
    bool Serialize(ArchiveStream& stream) override;

    // A formation pass around the NPC (its neighbours), or over every active
    // brain when none is given.
    void FormGroups(AIActor* brain);
    void JoinSlot(AIActor* brain, ConferenceSlot* slot);
    void LeaveSlot(AIActor* brain, ConferenceSlot* slot);
    bool IsInConference(const AIActor* brain) const;
    // With a brain the slots in use that list it, else all slots in use, in
    // slot order; at most max.
    int32_t CollectSlots(const AIActor* brain, ConferenceSlot** out, int32_t max);
    ConferenceSlot* GetSlot(int32_t index) { return index >= 0 && index < SLOT_COUNT ? &m_aSlots[index] : nullptr; }
    int32_t GetSlotIndex(const ConferenceSlot* slot) const;

    // Logic 0 for "default", an empty name or the default path; a loaded
    // logic of the resolved path; else one loaded now (null when its file
    // cannot be read).
    ConferenceLogic* GetLogic(const char* name);
    int32_t FindLogicIndex(const ConferenceLogic* logic) const;
    int32_t GetLogicCount() const { return static_cast<int32_t>(m_aLogics.size()); }
    ConferenceLogic* GetLogicAt(int32_t index) const
    {
        return index >= 0 && index < GetLogicCount() ? m_aLogics[static_cast<size_t>(index)].get() : nullptr;
    }

    // The formation's questions about an NPC and its top task.
    bool IsCandidate(const AIActor* brain) const;
    bool IsFree(const AIActor* brain) const;
    static bool IsAtTarget(const AIActor* brain);
    static bool IsReady(const AIActor* brain);
    bool CanReach(const Vec3& a, const Vec3& b) const;

    // After a formation pass over every active brain: each slot in use as a
    // marker at its centre (red active, green potential, else black) and a
    // line of the group "Conferention info:"; each member as a marker at its
    // place (green when there), lines to the centre and to the NPC, and its
    // facing.
    void DebugDump(DebugOverlay& overlay);

private:
    struct Group {
        AIActor* members[GROUP_SIZE] = {};
        float sums[GROUP_SIZE] = {};
        bool ready[GROUP_SIZE] = {};
        int32_t count = 0;
        int32_t leader = -1;
    };
    bool InGroup(const AIActor* brain) const;
    void SetUpSlot(Group& group);
    bool CheckPoint(const Vec3& point) const;
    bool IsSimpleWay(const Vec3& a, const Vec3& b) const;

    AIManager* m_pManager;
    ConferenceSlot m_aSlots[SLOT_COUNT];
    uint32_t m_dwFrameCounter = 0;
    uint32_t m_dwSecondCounter = 0;
    uint32_t m_dwSecondStamp = 0;
    std::vector<std::unique_ptr<ConferenceLogic>> m_aLogics;
    // The candidates and groups of the running pass.
    GrowArray<AIActor*> m_aCandidates{32};
    GrowArray<Group> m_aGroups{8};
};

}  // namespace Vask
