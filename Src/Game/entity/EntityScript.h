#pragma once
// The script module "BaseEntity": the table "Entity", whose functions read
// and change what every placed object shares. Scripts hold objects as light
// userdata with the entity's address; a value that is not a live entity
// reads as no object, and a function given no object does nothing (a getter
// then returns no values). After reading its arguments each function empties
// the script stack.
//
//   Entity.GetNode (e) -> node              Entity.GetUniqueID (e) -> integer
//   Entity.SetUniqueID (e, text)            Entity.GetUniqueIDAsString (e) -> text
//   Entity.SetName (e, text)                Entity.SetSkin (e, index)
//   Entity.EnableMesh (e, mesh, on)         Entity.GetRoomId (e) -> text or nil
//   Entity.SetHidden (e, on)                Entity.GetClass (e) -> text
#include "Script/ScriptModule.h"

namespace Vask {

class BaseEntityModule : public ScriptModule {
public:
    const char* GetName() const override { return "BaseEntity"; }
    void Register(ScriptHost* host) override;
    void Unregister(ScriptHost* host) override;
};

}  // namespace Vask
