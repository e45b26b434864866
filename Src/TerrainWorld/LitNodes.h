#pragma once
// The walk over the model nodes a light's pass meets: those the view drew,
// with what rides on them.
#include "Core/Containers.h"
#include "TerrainWorld/WorldRecords.h"
#include "World/ModelNode.h"

#include <cstdint>

namespace Vask {

// Each node of the list the view of frameStamp drew, then what rides on it
// two levels deep (shown, with a loaded model; a hidden rider hides its own
// riders too): onModel(model, owner, lod), owner the node of the list it
// rides on (or itself), lod 1 for a far node of the list, else 0.
template <typename ModelFn>
void ForEachDrawnLitNode(const GrowArray<ModelNode*>& nodes, uint32_t frameStamp, ModelFn&& onModel)
{
    for (ModelNode* node : nodes) {
        const auto* record = static_cast<const NodeData*>(node->m_pWorldData);
        if (!record || record->m_dwDrawnFrame != frameStamp)
            continue;
        onModel(node, node, node->m_byFar ? 1 : 0);
        for (ModelNode* child = node->GetFirstAttached(); child; child = child->GetNextAttached()) {
            if (child->IsHidden())
                continue;
            if (child->m_Model.GetLoadedModel())
                onModel(child, node, 0);
            for (ModelNode* grandchild = child->GetFirstAttached(); grandchild;
                 grandchild = grandchild->GetNextAttached())
                if (!grandchild->IsHidden() && grandchild->m_Model.GetLoadedModel())
                    onModel(grandchild, node, 0);
        }
    }
}

}  // namespace Vask
