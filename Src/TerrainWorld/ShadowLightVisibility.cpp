// What a shadow light reaches: the room that holds it, the other rooms its
// box reaches (each holds a link to it in its light chain), the brushes it
// lights and the brushes that cast its shadow volumes. Worked out once the
// level is loaded and again whenever a light pass finds the light marked
// out of date.
#include "TerrainWorld/ShadowLightPass.h"

#include "TerrainWorld/Brush.h"
#include "TerrainWorld/LevelLights.h"
#include "World/QuadTree.h"

#include "Base/Log.h"

#include <algorithm>

namespace Vask {

namespace {

// Brush option words that keep a brush out of a shadow light's lists.
constexpr uint16_t SHADOW_LIGHT_SKIPS_OPTIONS = BRUSH2_SIMPLE | 0x200;
constexpr int32_t SHADOW_LIGHT_ROOM_CANDIDATES = 96;

}  // namespace

void ShadowLightPass::ReleaseShadowLightLinks(Light* light, bool ownRoom)
{
    for (AreaLink* link : light->m_aAreaLinks) {
        if (link->m_pArea)
            link->m_pArea->m_lLights.Remove(link);
        link->m_pArea = nullptr;
        link->m_pObject = nullptr;
        m_lightLinkPool.Return(link);
    }
    light->m_aAreaLinks.Reset();
    if (ownRoom && light->m_OwnAreaLink.m_pArea) {
        light->m_OwnAreaLink.m_pArea->m_lLights.Remove(&light->m_OwnAreaLink);
        light->m_OwnAreaLink.m_pArea = nullptr;
    }
}

void ShadowLightPass::RefreshShadowLight(Light* light)
{
    // Its own room: kept while it still holds the position.
    VisArea* area = light->m_pArea;
    if (!area || !area->Contains(light->m_vPosition)) {
        VisArea* found = m_pHost->FindVisAreaAtPoint(light->m_vPosition, VISAREA_POINT_CANDIDATES);
        if (found != area) {
            if (light->m_OwnAreaLink.m_pArea)
                light->m_OwnAreaLink.m_pArea->m_lLights.Remove(&light->m_OwnAreaLink);
            light->m_OwnAreaLink.m_pArea = found;
            light->m_OwnAreaLink.m_pObject = light;
            light->m_pArea = found;
            light->m_dwCategoryMask = found ? LIGHT_CATEGORY_ROOM : LIGHT_CATEGORY_OUTDOORS;
            if (found)
                found->m_lLights.PushBack(&light->m_OwnAreaLink);
        }
    }

    // The other rooms its box reaches (none for a light kept to its own).
    ReleaseShadowLightLinks(light, false);
    QuadTree* tree = m_pHost->LevelQuadTree();
    if (!(light->m_dwFlags & LIGHT_OWN_ROOM_ONLY) && tree) {
        QuadTreeObject* found[SHADOW_LIGHT_ROOM_CANDIDATES];
        const int32_t n = tree->QueryBox(light->m_Box, found, SHADOW_LIGHT_ROOM_CANDIDATES, TREE_LEVEL_AREAS);
        for (int32_t i = 0; i < n; ++i) {
            VisArea* other = static_cast<VisArea*>(found[i]->m_pOwner);
            if (other == light->m_pArea || !(found[i]->m_dwCategoryMask & light->m_dwCategoryMask))
                continue;
            AreaLink* link = m_lightLinkPool.Take();
            link->m_pNext = link->m_pPrev = nullptr;
            link->m_pObject = light;
            link->m_pArea = other;
            other->m_lLights.PushBack(link);
            light->m_aAreaLinks.Add(link);
        }
        if (light->m_aAreaLinks.Count() > 0)
            LogMessage("ShadowLight <%f,%f,%f> intersects %d visareas...", light->m_vPosition.x,
                       light->m_vPosition.y, light->m_vPosition.z, light->m_aAreaLinks.Count());
    }

    // Its casters and receivers.
    for (Brush* caster : light->m_aStaticCasters) {
        --caster->m_nShadowLights;
        caster->m_dwFlags |= BRUSH_SHADOW_VOLUMES_CURRENT;
    }
    light->m_aStaticCasters.Reset();
    light->m_aLitBrushes.Reset();
    const int32_t count = m_pHost->GatherLitBrushes(light);
    light->m_aLitBrushes.Reserve(count);
    bool sort = false;
    for (int32_t i = 0; i < count; ++i) {
        Brush* brush = static_cast<Brush*>(m_pHost->GetQueryResult(i)->m_pOwner);
        if ((brush->m_wFlags2 & SHADOW_LIGHT_SKIPS_OPTIONS) || (brush->m_dwFlags & BRUSH_FOG_VOLUME) ||
            brush->m_pWaterSector || !brush->GetLoadedModel() || (brush->m_dwColour >> 24) == 0)
            continue;
        if ((light->m_dwFlags & LIGHT_OWN_ROOM_ONLY) && brush->GetArea() != light->m_pArea)
            continue;
        if (brush->m_dwFlags & BRUSH_SHADOW_VOLUMES) {
            light->m_aStaticCasters.Add(brush);
            brush->m_dwFlags |= BRUSH_SHADOW_VOLUMES_CURRENT;
            ++brush->m_nShadowLights;
            sort = sort || (brush->m_dwFlags & BRUSH_SHADOWS_NOT_ITSELF);
        }
        // A lightmapped brush keeps its baked light unless the light also
        // lights lightmapped brushes.
        if (brush->m_iLightmap < 0 || (light->m_dwFlags & LIGHT_LIGHTS_LIGHTMAPPED))
            light->m_aLitBrushes.Add(brush);
    }

    // Casters that do not shadow themselves are drawn farthest first; the
    // key rides in the last element of each caster's world matrix.
    if (sort) {
        for (Brush* caster : light->m_aStaticCasters)
            caster->m_World.m[15] = Distance(light->m_vPosition, BoxCentre(caster->m_WorldBox));
        SortCastersByKey(light->m_aStaticCasters.Data(), light->m_aStaticCasters.Count());
        for (Brush* caster : light->m_aStaticCasters)
            caster->m_World.m[15] = 1.0f;
    }
}

void ShadowLightPass::RefreshShadowLights()
{
    for (Light* light : m_pHost->LevelLights())
        if (light->m_Entry.m_iKind == ENTRY_KIND_LIGHT_ON_SHADOWED)
            RefreshShadowLight(light);
}

void SortCastersByKey(Brush** casters, int32_t count)
{
    // Largest key first; equal keys keep their order.
    std::stable_sort(casters, casters + count,
                     [](const Brush* a, const Brush* b) { return a->m_World.m[15] > b->m_World.m[15]; });
}

}  // namespace Vask
