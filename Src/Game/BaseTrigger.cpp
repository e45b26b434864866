/*
 * Registers a box with the world and turns the world's enter and leave calls into calls of named
 * level script functions. Both directions meet in CallHandler, which needs the level given by
 * Setup and a function name from SetFunctions, and otherwise does nothing. The rest is the script
 * table that switches triggers on and off, and the check that turns a plain address into a
 * trigger.
 */
#include "Game/BaseTrigger.h"

#include "Game/Level.h"
#include "Game/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "World/World.h"

namespace Vask {

BaseTrigger::BaseTrigger() : BaseEntity(CLASS_ID) {}

BaseTrigger::~BaseTrigger()
{
    // The world holds this object's address, so it must let go even when the trigger is deleted
    // without Release.
    RemoveFromWorld();
}

bool BaseTrigger::Place(World* world, const BoundingBox& box, uint32_t kindBits)
{
    // Leaving the former world first lets a trigger be placed again; with a null world it ends up
    // in none.
    RemoveFromWorld();
    m_AreaBox = box;
    m_dwKindBits = kindBits;
    if (!world)
        return false;
    m_pWorld = world;
    if (!world->RegisterAreaTrigger(this)) {
        world->UnregisterAreaTrigger(this);
        m_pWorld = nullptr;
        return false;
    }
    return true;
}

void BaseTrigger::RemoveFromWorld()
{
    if (m_pWorld)
        m_pWorld->UnregisterAreaTrigger(this);
    // Cleared so that a second call, such as the destructor's after Release, does nothing.
    m_pWorld = nullptr;
}

void BaseTrigger::OnEnterArea(Node* node)
{
    CallHandler(m_sEnterFunction, node);
}

void BaseTrigger::OnLeaveArea(Node* node)
{
    CallHandler(m_sLeaveFunction, node);
}

void BaseTrigger::CallHandler(const String& function, Node* node)
{
    // Crossings while disabled are dropped, not stored; enabling later does not replay them.
    if (!m_bEnabled || !m_pLevel || function.IsEmpty())
        return;
    BaseEntity* entity = m_pLevel->FindEntityByNode(node);
    // The cast passes the BaseEntity address, the one IsLiveEntity knows.
    const ScriptCallValue args[] = {ScriptCallValue::Pointer(static_cast<BaseEntity*>(this)),
                                    ScriptCallValue::Pointer(entity)};
    // The function may disable or remove triggers: it works on a copy of
    // the name.
    const String name = function;
    m_pLevel->CallLevelFunction(name.c_str(), args, entity ? 2 : 1, nullptr);
}

BaseTrigger* FindLiveTrigger(const void* pointer)
{
    // This test must precede GetClassId, which would read freed memory if the address were stale.
    if (!IsLiveEntity(pointer))
        return nullptr;
    BaseEntity* entity = static_cast<BaseEntity*>(const_cast<void*>(pointer));
    return entity->GetClassId() == BaseTrigger::CLASS_ID ? static_cast<BaseTrigger*>(entity) : nullptr;
}

namespace {

// Enable (trigger, on): on when left out.
void TriggerEnable(BaseTrigger* trigger, ScriptOnByDefault on)
{
    if (trigger)
        trigger->SetEnabled(on.on);
}

// IsEnabled (trigger): false for what is no trigger.
bool TriggerIsEnabled(BaseTrigger* trigger)
{
    return trigger && trigger->IsEnabled();
}

const luaL_reg TRIGGER_FUNCTIONS[] = {
    ScriptSelfFunction<"Trigger.Enable", TriggerEnable>(),
    ScriptSelfFunction<"Trigger.IsEnabled", TriggerIsEnabled>(),
    {nullptr, nullptr},
};

class TriggerScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "Trigger"; }
    void Register(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("Trigger");
        host->RegisterFunctions(TRIGGER_FUNCTIONS, nullptr);
        // The host's current table is shared state, so it is put back as found.
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("Trigger");
        host->ClearNames(TRIGGER_FUNCTIONS);
        host->SetTable(previous);
    }
};

}  // namespace

ScriptModule* GetTriggerScriptModule()
{
    static TriggerScriptModule module;
    return &module;
}

}  // namespace Vask
