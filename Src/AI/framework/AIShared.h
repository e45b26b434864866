#pragma once
// Records shared by the brains, their tasks, the perception and the
// navigation: the events others write into a brain's list, the condition
// words of the decision graphs, the per-actor AI record and the base of a
// brain's parts.
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class AIActor;
class AIManager;
class Archive;
class BaseCombatActor;

enum SenseKind : int32_t {
    SENSE_SEE_BODY = 0,
    SENSE_SEE_PLAYER = 1,
    SENSE_DANGER_OBJECT = 2,
    SENSE_SOUND = 3,
    SENSE_HIT = 4,
    SENSE_BULLET = 5,
    SENSE_ALERT_STATUS = 6,
    SENSE_ANCHOR_NOTICE = 7,
    SENSE_ANCHOR_RELEASED = 8,
    SENSE_AREA_NOTICE = 9,
    SENSE_THROWN_THING = 10,
    SENSE_CUSTOM_ACTOR = 11,
    SENSE_SIGHT_POINT = 12,
    SENSE_ATTACKED = 13,
};

// One event in a brain's list; the words' use depends on the kind.
struct PerceptionEvent {
    int32_t kind = SENSE_SEE_BODY;
    Vec3 position = {0.0f, 0.0f, 0.0f};
    int32_t code = 0;
    void* object = nullptr;
    intptr_t word1 = 0;
    uint32_t word2 = 0;  // a float's bits for sounds (the loudness)
    uint32_t word3 = 0;
};

// The condition word of an actor or the player and the one before it.
struct LogicConditions {
    uint32_t current = 0;
    uint32_t previous = 0;
};

// The per-actor AI record that a brain and the player model share.
class AIEntity {
public:
    static constexpr uint32_t ENTITY_DISABLED = 0x1;

    AIEntity() = default;
    AIEntity(const AIEntity&) = delete;
    AIEntity& operator=(const AIEntity&) = delete;
    virtual ~AIEntity() = default;

    void Init(AIManager* manager, const Vec3* position, const Vec3* facing)
    {
        m_pManager = manager;
        m_pPosition = position;
        m_pFacing = facing;
        m_dwFlags = 0;
    }
    virtual void MarkDisabled() { m_dwFlags |= ENTITY_DISABLED; }
    virtual int32_t GetStoreSize() const = 0;
    // The entity's record: written by a writing archive, read by a reading
    // one.
    virtual bool Serialize(Archive& archive) = 0;
    // Computes the condition word.
    virtual void UpdateState() = 0;

    bool IsEntityDisabled() const { return (m_dwFlags & ENTITY_DISABLED) != 0; }
    LogicConditions& GetConditions() { return m_Conditions; }
    AIManager* GetManager() const { return m_pManager; }
    BaseCombatActor* GetGameActor() const { return m_pGameActor; }
    const char* GetEntityName() const { return m_sName.c_str(); }

protected:
    uint32_t m_dwFlags = 0;
    LogicConditions m_Conditions;
    float m_afFuzzy[2] = {0.0f, 0.0f};  // the first: the running time of the top task
    AIManager* m_pManager = nullptr;
    const Vec3* m_pPosition = nullptr;
    const Vec3* m_pFacing = nullptr;
    BaseCombatActor* m_pGameActor = nullptr;
    String m_sName;
};

// The base of a brain's parts (what it knows of the enemy, its eye, its
// threat channels, its firing range, its tactics, its camouflage).
class AIActorPart {
public:
    AIActorPart() = default;
    AIActorPart(const AIActorPart&) = delete;
    AIActorPart& operator=(const AIActorPart&) = delete;
    virtual ~AIActorPart() = default;

    virtual void SetOwner(AIActor* owner) { m_pOwner = owner; }
    virtual int32_t GetSize() const { return 8; }
    // The part's record in its brain's archive: written by a writing
    // archive, read by a reading one. A part without one has nothing.
    virtual bool Serialize(Archive& /*archive*/) { return true; }
    bool Save(Archive& archive) { return Serialize(archive); }
    bool Load(Archive& archive) { return Serialize(archive); }

    AIActor* GetOwner() const { return m_pOwner; }

protected:
    AIActor* m_pOwner = nullptr;
};

}  // namespace Vask
