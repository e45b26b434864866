// The effects and the weather of a view go into the world's particle
// renderer. The main view also advances the effects the world's update does
// not (those updated every frame, SCENE_ALWAYS_UPDATE, and the stand-alone
// ones) and removes the finished ones; a secondary view only draws what the
// main view left.
//
// The effects come from three places: the stand-alone effects, the effects
// without a place in the rooms or the tree, and the placed effects, which
// are drawn when the camera sees their box.
#include "TerrainWorld/TerrainWorld.h"

#include "EffectSystem/ParticleRenderer.h"

namespace Vask {

namespace {

// Whether the effect is in view: its box in the frustum (with a box), its
// position within its draw distance (with one).
bool InBox(SceneObject* effect, Camera* camera)
{
    return !(effect->m_dwFlags & SCENE_BOUNDED) || camera->IsBoxVisible(effect->m_WorldBox, nullptr);
}

bool InRange(SceneObject* effect, const Camera* camera)
{
    return !(effect->m_dwFlags & SCENE_DISTANCE_CULLED) ||
           DistanceSq(camera->m_vPosition, effect->GetPosition()) <= effect->m_fCullDistanceSq;
}

bool IsPlaced(const SceneObject* effect)
{
    const auto* record = static_cast<const EffectRecord*>(effect->m_pWorldEntry);
    return record && (record->m_pArea || record->m_Entry.m_pOwner == effect);
}

bool IsOutdoors(const SceneObject* effect)
{
    const auto* record = static_cast<const EffectRecord*>(effect->m_pWorldEntry);
    return !record || !record->m_pArea;
}

}  // namespace

void TerrainWorld::RemoveFinishedEffect(SceneObject* effect)
{
    UnregisterEffect(effect);
    effect->NotifyListeners();
    effect->Release();
}

int32_t TerrainWorld::AdvanceAndDraw(SceneObject* effect, float time, Camera* camera, bool inBox)
{
    const bool everyFrame = (effect->m_dwFlags & SCENE_ALWAYS_UPDATE) != 0;
    if (everyFrame)
        effect->Update(time);
    if (effect->m_dwFlags & SCENE_FINISHED) {
        RemoveFinishedEffect(effect);
        return 0;
    }
    if (!inBox || !InRange(effect, camera))
        return 0;
    if (everyFrame)
        effect->Animate();
    effect->Render(m_opParticleRender.get());
    return 1;
}

void TerrainWorld::UpdateAndDrawEffects(float /*dt*/, float time, Camera* camera, bool indoorOnly)
{
    ParticleRenderer* renderer = m_opParticleRender.get();
    if (!renderer)
        return;
    renderer->Reset();
    int32_t drawn = 0;

    // The stand-alone effects: always advanced, stepped while seen or while
    // not updated by the world anyway.
    EffectLink* next = nullptr;
    for (EffectLink* link = m_lAlwaysEffects.Head(); link; link = next) {
        next = link->m_pNext;
        SceneObject* effect = link->m_pOwner;
        effect->Update(time);
        if (effect->m_dwFlags & SCENE_FINISHED) {
            RemoveFinishedEffect(effect);
        } else if (InBox(effect, camera) && InRange(effect, camera)) {
            effect->Animate();
            effect->Render(renderer);
            ++drawn;
        } else if (!(effect->m_dwFlags & SCENE_ALWAYS_UPDATE)) {
            effect->Animate();
        }
    }

    // The effects without a place: the world's update advances all but
    // those updated every frame.
    for (EffectLink* link = m_lUnplacedEffects.Head(); link; link = next) {
        next = link->m_pNext;
        SceneObject* effect = link->m_pOwner;
        drawn += AdvanceAndDraw(effect, time, camera, InBox(effect, camera));
    }

    // The placed effects the camera sees.
    for (EffectChain* chain : {&m_lPlacedEffects, &m_lUpdatedEffects}) {
        for (EffectLink* link = chain->Head(); link; link = next) {
            next = link->m_pNext;
            SceneObject* effect = link->m_pOwner;
            if (IsPlaced(effect) && !(indoorOnly && IsOutdoors(effect)) && InBox(effect, camera))
                drawn += AdvanceAndDraw(effect, time, camera, true);
        }
    }
    m_frame.drawnEffects = drawn;
}

void TerrainWorld::DrawEffects(float /*time*/, Camera* camera, bool indoorOnly)
{
    ParticleRenderer* renderer = m_opParticleRender.get();
    if (!renderer)
        return;
    renderer->Reset();
    int32_t drawn = 0;
    for (EffectChain* chain : {&m_lAlwaysEffects, &m_lPlacedEffects, &m_lUpdatedEffects}) {
        for (EffectLink* link = chain->Head(); link; link = link->m_pNext) {
            SceneObject* effect = link->m_pOwner;
            if (chain != &m_lAlwaysEffects && (!IsPlaced(effect) || (indoorOnly && IsOutdoors(effect))))
                continue;
            if ((effect->m_dwFlags & SCENE_FINISHED) || !InBox(effect, camera) || !InRange(effect, camera))
                continue;
            effect->Render(renderer);
            ++drawn;
        }
    }
    for (EffectLink* link = m_lUnplacedEffects.Head(); link; link = link->m_pNext) {
        SceneObject* effect = link->m_pOwner;
        if (!(effect->m_dwFlags & SCENE_FINISHED) && InBox(effect, camera) && InRange(effect, camera)) {
            effect->Render(renderer);
            ++drawn;
        }
    }
    m_frame.drawnEffects = drawn;
}

void TerrainWorld::DrawParticleSystems(float dt, Camera* camera)
{
    ParticleRenderer* renderer = m_opParticleRender.get();
    if (!renderer)
        return;
    const bool mainView = m_frame.viewMask == VIEW_MAIN;
    VisArea* cameraArea = m_frame.cameraVisArea;

    // Inside a room, weather stays outside it: it is centred on the floor
    // of the portal the camera stands in, or of the first portal in view.
    Vec3 portalPoint = camera->m_vPosition;
    if (cameraArea) {
        const Portal* portal = nullptr;
        for (int32_t i = 0; i < m_nPortals && !portal; ++i)
            if (BoxesTouch(m_aPortals[i].m_Bounds, m_vis.cameraBox))
                portal = &m_aPortals[i];
        if (!portal && m_vis.outerCount > 0)
            portal = m_vis.outer[0].portal;
        if (portal) {
            const Vec3 centre = BoxCentre(portal->m_Bounds);
            portalPoint = Vec3{centre.x, portal->m_Bounds.min.y, centre.z};
        }
    }
    for (WeatherEffect* weather = m_lWeather.Head(); weather; weather = weather->m_pNext) {
        if (mainView) {
            Vec3 centre = camera->m_vPosition;
            if (cameraArea && cameraArea->Contains(BoxCentre(weather->m_WorldBox)))
                centre = portalPoint;
            else if (Node* node = weather->GetNode())
                centre = node->GetWorldPosition();
            weather->Step(&centre, dt, camera);
        }
        weather->Render(renderer);
    }
}

}  // namespace Vask
