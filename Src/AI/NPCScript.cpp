// The second "NPC" table of the scripts: the behaviour templates of an
// NPC's layer. Each function takes the actor (a game entity) first; an
// argument that is no live actor with an NPC brain does nothing.
#include "AI/NPCBrain.h"
#include "Game/BaseActor.h"
#include "Game/BaseEntity.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

namespace Vask {

namespace {

// Turns the first script argument into a brain, or null when any step fails; the callers then skip
// their work, so a wrong or stale argument has no effect.
NPCBrain* TemplateScriptBrain(lua_State* L)
{
    void* pointer = lua_isuserdata(L, 1) ? lua_touserdata(L, 1) : nullptr;
    // This check has to come before the casts: dynamic_cast reads the object itself, and a script
    // can still hold a pointer to an entity that is gone.
    if (!pointer || !IsLiveEntity(pointer))
        return nullptr;
    // A void pointer carries no type, so it must have been pushed as a BaseEntity pointer; only
    // from there can dynamic_cast find the actor.
    auto* actor = dynamic_cast<BaseActor*>(static_cast<BaseEntity*>(pointer));
    return actor ? dynamic_cast<NPCBrain*>(actor->GetAIActor()) : nullptr;
}

uint32_t TemplateScriptMask(lua_State* L)
{
    // lua_isnumber also accepts numeric strings, so 4 and "4" both give mask 4; a missing argument
    // gives 0.
    return lua_isnumber(L, 2) ? static_cast<uint32_t>(lua_tonumber(L, 2)) : 0u;
}

int SetTemplateScript(lua_State* L)
{
    if (NPCBrain* brain = TemplateScriptBrain(L))
        brain->SetTemplate(TemplateScriptMask(L));
    lua_settop(L, 0);
    return 0;
}

int ResetTemplatesScript(lua_State* L)
{
    if (NPCBrain* brain = TemplateScriptBrain(L))
        brain->ResetTemplates();
    lua_settop(L, 0);
    return 0;
}

int CancelTemplateScript(lua_State* L)
{
    if (NPCBrain* brain = TemplateScriptBrain(L))
        brain->CancelTemplate(TemplateScriptMask(L));
    lua_settop(L, 0);
    return 0;
}

// The null pair ends the list. Register and Unregister share it, so a function added here is also
// cleared.
const luaL_reg NPC_TEMPLATE_FUNCTIONS[] = {
    {"SetTemplate", SetTemplateScript},
    {"ResetTemplates", ResetTemplatesScript},
    {"CancelTemplate", CancelTemplateScript},
    {nullptr, nullptr},
};

class NPCTemplateScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "NPC"; }
    void Register(ScriptHost* host) override
    {
        // The current table is the host's state, so it is put back afterwards for whatever
        // registers next.
        const char* previous = host->GetTable();
        host->SetTable("NPC");
        host->RegisterFunctions(NPC_TEMPLATE_FUNCTIONS, nullptr);
        host->SetNumber("TEMPLATE_MOVE_FIGHT", static_cast<int32_t>(TEMPLATE_MOVE_FIGHT));
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("NPC");
        host->ClearNames(NPC_TEMPLATE_FUNCTIONS);
        host->SetTable(previous);
    }
};

NPCTemplateScriptModule g_NPCTemplateScriptModule;

}  // namespace

ScriptModule* GetNPCTemplateScriptModule()
{
    return &g_NPCTemplateScriptModule;
}

}  // namespace Vask
