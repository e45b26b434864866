#pragma once
// A trigger of the level file ("TRGR"): a box of the world that tells the
// level script when a character (or another body whose trigger mask shares a
// bit with the trigger's kind bits) walks into it or out of it. The level
// sets the masks: the player 0x1, the NPCs 0x2, item bodies 0x4. While the
// trigger is enabled, entering calls its "Level" enter function and leaving
// its leave function, each with (trigger, entity); the entity is the owner
// of the node that moved, or nil for a node no object of the level owns.
#include "Core/String.h"
#include "Game/BaseEntity.h"
#include "World/Trigger.h"

#include <cstdint>

namespace Vask {

class ScriptModule;
class World;

// 'TR', the family of triggers (they are read from the level file, never
// made by a factory).
constexpr int32_t FAMILY_TRIGGER = 0x5452;
// The trigger masks the level gives bodies that move.
constexpr uint32_t TRIGGER_MASK_PLAYER = 0x1;
constexpr uint32_t TRIGGER_MASK_NPC = 0x2;
constexpr uint32_t TRIGGER_MASK_ITEM = 0x4;

class BaseTrigger final : public BaseEntity, public Trigger {
public:
    static constexpr int32_t CLASS_ID = FAMILY_TRIGGER;
    BaseTrigger();
    ~BaseTrigger() override;

    // The box goes into the world as an area trigger; false when the world
    // refuses it (the trigger then never fires).
    bool Place(World* world, const BoundingBox& box, uint32_t kindBits);
    void RemoveFromWorld() override;

    void OnEnterArea(Node* node) override;
    void OnLeaveArea(Node* node) override;

    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool on) { m_bEnabled = on; }
    const char* GetEnterFunction() const { return m_sEnterFunction.c_str(); }
    const char* GetLeaveFunction() const { return m_sLeaveFunction.c_str(); }
    void SetFunctions(const char* enter, const char* leave)
    {
        m_sEnterFunction = enter ? enter : "";
        m_sLeaveFunction = leave ? leave : "";
    }

private:
    void CallHandler(const String& function, Node* node);

    World* m_pWorld = nullptr;
    bool m_bEnabled = true;
    String m_sEnterFunction;
    String m_sLeaveFunction;
};

// The live trigger at that address, or null (scripts hand triggers around as
// plain addresses).
BaseTrigger* FindLiveTrigger(const void* pointer);

// The "Trigger" script table (module "Trigger"): Enable (trigger, on),
// IsEnabled (trigger).
ScriptModule* GetTriggerScriptModule();

}  // namespace Vask
