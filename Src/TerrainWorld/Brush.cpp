#include "TerrainWorld/Brush.h"

#include "Core/EventListener.h"

#include <cmath>

namespace Vask {

namespace {

// 'WOMV': the brush moved; the attached objects read their placement again.
constexpr uint32_t EVENT_BRUSH_MOVED = 0x574F4D56;

}  // namespace

// ---------------------------------------------------------------------------
// Brush

Brush::Brush()
{
    m_World.SetIdentity();
    m_InverseMatrix.SetIdentity();
    m_Entry.m_iKind = BRUSH_ENTRY_KIND;
    m_Entry.m_dwTypeMask = 1;
    m_Entry.m_dwCategoryMask = 1;
    m_Entry.m_pOwner = this;
    m_Entry.m_pBounds = &m_WorldBox;
    m_ShadowEntry.m_iKind = BRUSH_SHADOW_ENTRY_KIND;
    m_ShadowEntry.m_dwTypeMask = 4;
    m_ShadowEntry.m_dwCategoryMask = 4;
    m_ShadowEntry.m_pOwner = this;
    m_ShadowEntry.m_pBounds = &m_ShadowBox;
    m_ShadowEntry.m_iLevel = 2;
    m_AreaLink.m_pObject = this;
    m_PortalAreaLink.m_pObject = this;
}

Brush::~Brush()
{
    RemoveFromTree();
    if (m_ShadowEntry.m_pTree)
        m_ShadowEntry.m_pTree->Remove(&m_ShadowEntry);
    // A brush that goes while its room lives leaves the room's chain.
    for (AreaLink* link : {&m_AreaLink, &m_PortalAreaLink}) {
        VisArea* area = link->m_pArea;
        if (area && area->KeepsObjects() && (link->m_pPrev || area->m_lBrushes.Head() == link))
            area->m_lBrushes.Remove(link);
        link->m_pArea = nullptr;
    }
    delete[] m_pOccluderBoxes;
    delete m_pListeners;
}

bool Brush::InsertIntoTree(QuadTree* tree)
{
    m_Entry.m_pBounds = &m_WorldBox;
    return tree && tree->Insert(&m_Entry, 0);
}

void Brush::RemoveFromTree()
{
    if (m_Entry.m_pTree)
        m_Entry.m_pTree->Remove(&m_Entry);
}

void Brush::NotifyMoved()
{
    if (!m_pListeners)
        return;
    for (EventListener* listener : *m_pListeners)
        listener->OnEvent(EVENT_BRUSH_MOVED, reinterpret_cast<intptr_t>(this), 0);
}

void Brush::UpdateShadowBounds(const Vec3& direction)
{
    const BoundingBox& box = m_WorldBox;
    const float xs = direction.x > 0.0f ? box.max.x : box.min.x;
    const float zs = direction.z > 0.0f ? box.max.z : box.min.z;
    const float yLow = box.min.y - m_fShadowDepth;
    const float height = box.max.y - yLow;
    // A light along the ground would cast for ever: it reaches as far as a
    // light from straight above.
    const float dy = std::fabs(direction.y);
    float t = dy > 0.0f ? height / dy : height;
    if (!std::isfinite(t))
        t = height;
    const Vec3 corner{xs + direction.x * t, yLow, zs + direction.z * t};
    m_ShadowBox = box;
    m_ShadowBox.min = Vec3{std::fmin(box.min.x, corner.x), std::fmin(box.min.y, corner.y),
                           std::fmin(box.min.z, corner.z)};
    m_ShadowBox.max = Vec3{std::fmax(box.max.x, corner.x), std::fmax(box.max.y, corner.y),
                           std::fmax(box.max.z, corner.z)};
    if (m_ShadowEntry.m_pTree)
        m_ShadowEntry.m_pTree->Update(&m_ShadowEntry);
}

void Brush::SetShadowInTree(bool on)
{
    QuadTree* tree = m_Entry.m_pTree;
    if (!tree)
        return;
    if (on) {
        m_ShadowEntry.m_pBounds = &m_ShadowBox;
        if (!m_ShadowEntry.m_pTree)
            tree->Insert(&m_ShadowEntry, 2);
        m_Entry.m_pLinked = &m_ShadowEntry;
    } else {
        if (m_ShadowEntry.m_pTree)
            m_ShadowEntry.m_pTree->Remove(&m_ShadowEntry);
        if (m_Entry.m_pLinked == &m_ShadowEntry)
            m_Entry.m_pLinked = nullptr;
    }
}

void Brush::SetWorldBox(const BoundingBox& box)
{
    m_WorldBox = box;
    m_vCentre = BoxCentre(box);
    const Vec3 half{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f, (box.max.z - box.min.z) * 0.5f};
    m_fRadius = half.Length();
}

void Brush::ComputeDistanceFade(float radius, float out[2])
{
    const float start = (300.0f - radius) * (300.0f - radius);
    out[0] = start;
    // A brush of radius 0 or 600 has no fade range left: it does not fade.
    const float range = 90000.0f - start;
    out[1] = range != 0.0f ? 1.0f / range : 0.0f;
}

void TransformBox(const BoundingBox& box, const Matrix& m, BoundingBox& out)
{
    const Vec3 origin = m.TransformPoint(box.min);
    Vec3 lo = origin;
    Vec3 hi = origin;
    const float extent[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const float term = m.m[4 * r + c] * extent[r];
            if (term > 0.0f)
                (&hi.x)[c] += term;
            else
                (&lo.x)[c] += term;
        }
    }
    out.min = lo;
    out.max = hi;
}

// ---------------------------------------------------------------------------
// BrushAnimation

void BrushAnimation::Reset()
{
    Free();
    m_pNext = m_pPrev = nullptr;
    m_iWord = -1;
    m_fTime = m_fStart = m_fEnd = m_fSpeed = 0.0f;
    m_dwFlags = MANUAL;
    m_pBrush = nullptr;
    m_aiKeyCache[0] = m_aiKeyCache[1] = -1;
}

void BrushAnimation::SetRange(float start, float end, float speed)
{
    m_dwFlags &= ~FINISHED;
    m_fTime = m_fStart = start;
    m_fEnd = end;
    m_fSpeed = speed;
}

void BrushAnimation::Advance(float dt)
{
    m_fTime += m_fSpeed * dt;
    if (!(m_fTime > m_fEnd))
        return;
    if (m_dwFlags & HOLD) {
        m_fTime = m_fEnd;
        m_dwFlags |= FINISHED;
        return;
    }
    // A range of no length has nowhere to wrap to: it stays at its start.
    const float length = m_fEnd - m_fStart;
    m_fTime = length > 0.0f ? m_fStart + std::fmod(m_fTime - m_fEnd, length) : m_fStart;
}

void BrushAnimation::Free()
{
    delete[] m_pOwnedTracks;
    m_pOwnedTracks = nullptr;
    m_pTracks = m_awInlineTracks;
}

}  // namespace Vask
