// The second "NPC" table of the scripts: the behaviour templates of an
// NPC's layer. Each function takes the actor (a game entity) first; an
// argument that is no live actor with an NPC brain does nothing.
#include "AI/tasks/AIScriptArgs.h"
#include "AI/brain/NPCBrain.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/BaseEntity.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

namespace Vask {

namespace {

// Both casts accept null, so a null entity, an entity that is no actor and a brain of another
// class all end as null. The three functions below rely on this as their single check.
NPCBrain* TemplateScriptBrain(BaseEntity* entity)
{
    auto* actor = dynamic_cast<BaseActor*>(entity);
    return actor ? dynamic_cast<NPCBrain*>(actor->GetAIActor()) : nullptr;
}

void SetTemplateScript(BaseEntity* actor, uint32_t mask)
{
    if (NPCBrain* brain = TemplateScriptBrain(actor))
        brain->SetTemplate(mask);
}

void ResetTemplatesScript(BaseEntity* actor)
{
    if (NPCBrain* brain = TemplateScriptBrain(actor))
        brain->ResetTemplates();
}

void CancelTemplateScript(BaseEntity* actor, uint32_t mask)
{
    if (NPCBrain* brain = TemplateScriptBrain(actor))
        brain->CancelTemplate(mask);
}

// The null pair marks the end of the list, as Lua's registration lists require; new functions go
// before it.
const luaL_reg NPC_TEMPLATE_FUNCTIONS[] = {
    ScriptFunction<"NPC.SetTemplate", SetTemplateScript>(),
    ScriptFunction<"NPC.ResetTemplates", ResetTemplatesScript>(),
    ScriptFunction<"NPC.CancelTemplate", CancelTemplateScript>(),
    {nullptr, nullptr},
};

class NPCTemplateScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "NPC"; }
    void Register(ScriptHost* host) override
    {
        // The host has one current table at a time. It is remembered and put back, so that the
        // registration of other modules goes on in the table they had chosen.
        const char* previous = host->GetTable();
        host->SetTable("NPC");
        host->RegisterFunctions(NPC_TEMPLATE_FUNCTIONS, nullptr);
        // Gives scripts the mask by name, for use as the second argument of SetTemplate and
        // CancelTemplate.
        host->SetNumber("TEMPLATE_MOVE_FIGHT", static_cast<int32_t>(TEMPLATE_MOVE_FIGHT));
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("NPC");
        // Takes the same list as Register, so the functions added there are the ones whose names
        // are cleared.
        host->ClearNames(NPC_TEMPLATE_FUNCTIONS);
        host->SetTable(previous);
    }
};

NPCTemplateScriptModule g_NPCTemplateScriptModule;

}  // namespace

// The module is a static object: callers get its address and must not delete it.
ScriptModule* GetNPCTemplateScriptModule()
{
    return &g_NPCTemplateScriptModule;
}

}  // namespace Vask
