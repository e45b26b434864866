#pragma once
// The script module "INode": the table "node" through which level and
// cut-scene scripts move and link scene nodes. Node handles are light
// userdata holding a Node pointer; anything else reads as no node, and a
// function given no node does nothing (a getter then returns no values).
// Numbers are read as floats (integers and floats alike; anything else is
// 0); results are floats.
//
//   node.GetPosition (n) -> x, y, z
//   node.SetPosition (n, x, y, z)       the physics attachment follows; no rebuild
//   node.SetRotation (n, ax, ay, az)    degrees, turned about x, then y, then z
//   node.AttachNode (parent, child [, attach point name])
//   node.DeattachNode (n)
//   node.GetDirection (n) -> x, y, z    the world matrix's z row
//   node.InvalidateTransforms (n [, immediate])
#include "Script/ScriptModule.h"

namespace Vask {

class NodeScriptModule : public ScriptModule {
public:
    const char* GetName() const override { return "INode"; }
    void Register(ScriptHost* host) override;
    void Unregister(ScriptHost* host) override;
};

}  // namespace Vask
