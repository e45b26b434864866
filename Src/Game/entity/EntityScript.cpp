/*
 * Gives scripts a table of getters and setters over entities, wrapped by the binding templates
 * into the rows of ENTITY_FUNCTIONS. Register and Unregister share that array, so a row added to
 * it is both installed and cleared. A function handed a null entity changes nothing and returns an
 * empty or zero result. Changing a skin or a mesh also needs a loaded model, which ModelNodeOf
 * checks for both.
 */
#include "Game/entity/EntityScript.h"

#include "Core/FourCC.h"
#include "Game/entity/BaseEntity.h"
#include "Game/entity/LevelScriptArgs.h"
#include "MeshSystem/Model.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "World/ModelNode.h"
#include "World/World.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace Vask {

namespace {

// The entity's node when it shows a model.
ModelNode* ModelNodeOf(BaseEntity* entity)
{
    Node* node = entity ? entity->GetNode() : nullptr;
    // The kind has to be tested first, since it is what makes the static_cast below valid.
    if (!node || node->m_iKind != NODE_KIND_MODEL)
        return nullptr;
    auto* model = static_cast<ModelNode*>(node);
    // A result that is not null promises a loaded model, so callers use GetLoadedModel without
    // testing it again.
    return model->m_Model.GetLoadedModel() ? model : nullptr;
}

// GetUniqueID (entity): 0 for what is no live entity.
int32_t GetEntityUniqueId(BaseEntity* entity)
{
    return entity ? static_cast<int32_t>(entity->GetUniqueId()) : 0;
}

void SetEntityUniqueId(BaseEntity* entity, const char* id)
{
    if (entity)
        entity->SetUniqueId(MakeFourCC(id));
}

std::optional<ScriptFourCC> GetEntityUniqueIdText(BaseEntity* entity)
{
    return entity ? std::optional(ScriptFourCC{entity->GetUniqueId()}) : std::nullopt;
}

void SetEntityName(BaseEntity* entity, std::optional<const char*> name)
{
    if (entity && name)
        entity->SetName(*name);
}

void SetEntitySkin(BaseEntity* entity, int32_t wanted)
{
    ModelNode* node = ModelNodeOf(entity);
    // A model without skins keeps the one it shows.
    const int32_t skins = node ? node->m_Model.GetLoadedModel()->GetSkinCount() : 0;
    // With 3 skins, 7 becomes 2 and -1 becomes 0. The count must be above zero, because std::clamp
    // is undefined when its upper bound lies below its lower one.
    if (skins > 0)
        node->m_Model.SetSkin(std::clamp(wanted, 0, skins - 1), 1);
}

void EnableEntityMesh(BaseEntity* entity, std::optional<const char*> mesh, bool on)
{
    ModelNode* node = ModelNodeOf(entity);
    // No usable model and no mesh name both give -1, so one test below covers them along with a
    // negative answer from FindNode.
    const int32_t index = node && mesh ? node->m_Model.GetLoadedModel()->FindNode(*mesh) : -1;
    if (index < 0)
        return;
    node->m_Model.EnableNode(index, on);
    // The matrices are rebuilt without the animation for this update.
    const bool animated = node->m_bUpdateModelMatrices;
    // The flag is off just for this rebuild; its former value goes back afterwards, so an animated
    // node stays animated.
    node->m_bUpdateModelMatrices = false;
    node->UpdateNodeMatrices();
    node->m_bUpdateModelMatrices = animated;
    node->m_Model.EnableNode(index, on);
}

// GetRoomId (entity): the four letters of its room, nil outside the rooms.
std::variant<ScriptNils, ScriptFourCC> GetEntityRoomId(BaseEntity* entity)
{
    Node* node = entity ? entity->GetNode() : nullptr;
    World* world = node ? node->GetWorld() : nullptr;
    VisArea* area = world ? world->GetNodeVisArea(node) : nullptr;
    // Having no room shows up either as null or as the WORLD_HANDLE_NONE marker; the marker must
    // be caught before the area's id is asked for.
    if (!area || area == WorldHandle<VisArea>(WORLD_HANDLE_NONE))
        return ScriptNils{1};
    return ScriptFourCC{static_cast<uint32_t>(world->GetVisAreaId(area))};
}

void SetEntityHidden(BaseEntity* entity, bool hidden)
{
    Node* node = entity ? entity->GetNode() : nullptr;
    // The model need not be loaded here, unlike for skins and meshes, because hiding acts on the
    // node.
    if (node && node->m_iKind == NODE_KIND_MODEL)
        node->SetHidden(hidden);
}

// GetName (entity): its name, "" for what is no entity.
const char* GetEntityName(BaseEntity* entity)
{
    return entity ? entity->GetName() : "";
}

std::optional<ScriptFourCC> GetEntityClass(BaseEntity* entity)
{
    return entity ? std::optional(ScriptFourCC{static_cast<uint32_t>(entity->GetClassId())}) : std::nullopt;
}

// The null pair ends the list, so new rows go above it.
const luaL_reg ENTITY_FUNCTIONS[] = {
    ScriptMethod<"Entity.GetNode", &BaseEntity::GetNode>(),
    ScriptFunction<"Entity.GetUniqueID", GetEntityUniqueId>(),
    ScriptFunction<"Entity.SetUniqueID", SetEntityUniqueId>(),
    ScriptFunction<"Entity.GetUniqueIDAsString", GetEntityUniqueIdText>(),
    ScriptFunction<"Entity.SetName", SetEntityName>(),
    ScriptFunction<"Entity.SetSkin", SetEntitySkin>(),
    ScriptFunction<"Entity.EnableMesh", EnableEntityMesh>(),
    ScriptFunction<"Entity.GetRoomId", GetEntityRoomId>(),
    ScriptFunction<"Entity.SetHidden", SetEntityHidden>(),
    ScriptFunction<"Entity.GetClass", GetEntityClass>(),
    ScriptFunction<"Entity.GetName", GetEntityName>(),
    {nullptr, nullptr},
};

}  // namespace

void BaseEntityModule::Register(ScriptHost* host)
{
    // The table is selected before the names are registered and deselected afterwards, so the
    // selection does not outlast this call.
    host->SetTable("Entity");
    host->RegisterFunctions(ENTITY_FUNCTIONS, nullptr);
    host->SetTable(nullptr);
}

void BaseEntityModule::Unregister(ScriptHost* host)
{
    host->SetTable("Entity");
    host->ClearNames(ENTITY_FUNCTIONS);
    host->SetTable(nullptr);
}

}  // namespace Vask
