#include "World/World.h"

namespace Vask {

ConVar r_occl_planes("r_occl_planes", true);
ConVar r_occl_reject("r_occl_reject", 0.15f);
ConVar r_bumpenabled("r_bumpenabled", true);

void World::QueueDirtyNode(Node* node, bool moved)
{
    Node* p = node;
    for (;;) {
        p->m_dwFlags |= NODE_DIRTY_QUEUED;
        if (moved)
            p->m_dwFlags |= NODE_MOVED;
        Node* parent = p->m_pParent;
        if (!parent || (parent->m_dwFlags & NODE_DIRTY_QUEUED))
            break;
        // An ancestor in no world: the marks stay, nothing is queued.
        if (!parent->m_pWorld)
            return;
        p = parent;
    }
    p->m_DirtyLink.m_pOwner = p;
    m_DirtyNodes.PushBack(&p->m_DirtyLink);
}

bool World::IsNodeQueued(const Node* node) const
{
    const NodeLink* link = &node->m_DirtyLink;
    return link->m_pPrev != nullptr || m_DirtyNodes.Head() == link;
}

void World::ClearNodeDirty(Node* node)
{
    // A node queued below a marked parent has a link of its own, so the
    // link goes whenever it is in the list, with a parent or without.
    if (IsNodeQueued(node))
        m_DirtyNodes.Remove(&node->m_DirtyLink);
    node->m_dwFlags &= ~NODE_DIRTY_QUEUED;
}

void World::UpdateNodePlacement(Node* node, bool force)
{
    if (force || (node->m_dwFlags & NODE_CHANGED)) {
        node->Update(3);
        PlaceUpdatedNode(node);
        for (NodeLink* link = node->m_Children.Head(); link; link = link->m_pNext)
            UpdateNodePlacement(link->m_pOwner, true);
    } else {
        for (NodeLink* link = node->m_Children.Head(); link; link = link->m_pNext)
            if (link->m_pOwner->m_dwFlags & NODE_DIRTY_QUEUED)
                UpdateNodePlacement(link->m_pOwner, false);
    }
    node->m_dwFlags &= ~NODE_DIRTY_QUEUED;
}

void World::UpdateDirtyNodes()
{
    // Taken from the head one at a time: a node that an update queues
    // during the pass is handled in the same pass instead of being lost.
    while (NodeLink* link = m_DirtyNodes.Head()) {
        m_DirtyNodes.Remove(link);
        UpdateNodePlacement(link->m_pOwner, false);
    }
}

void World::UpdateNodeNow(Node* node)
{
    UpdateNodePlacement(node, false);
    if ((node->m_dwFlags & NODE_DIRTY_QUEUED) || IsNodeQueued(node))
        ClearNodeDirty(node);
}

}  // namespace Vask
