#include "Landscape/LevelGrass.h"

#include "Base/Log.h"
#include "Landscape/LandscapeTerrain.h"
#include "Landscape/LandscapeVegetation.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderManager.h"

#include <algorithm>

namespace Vask {

uint32_t GrassTuftModulation(uint32_t colour)
{
    uint32_t modulation = colour & 0xFF000000u;
    for (int32_t shift = 0; shift < 24; shift += 8) {
        const uint32_t channel = (colour >> shift) & 0xFF;
        modulation |= ((channel * 128 + 127) / 255) << shift;
    }
    return modulation;
}

LevelGrass::LevelGrass() = default;
LevelGrass::~LevelGrass() = default;

bool LevelGrass::Load(const char* path, Terrain* terrain)
{
    auto* ground = dynamic_cast<LandscapeTerrain*>(terrain);
    if (!ground || !ground->GetHeightMap().GetHeights()) {
        LogMessage("WARNING: Grass field <%s> has no ground to grow on", path);
        return false;
    }
    if (!m_field.Load(path, 0)) {
        LogMessage("WARNING: Failed to load grass field <%s>", path);
        return false;
    }
    for (int32_t i = 0; i < m_field.GetTuftCount(); ++i) {
        const Model* model = m_field.GetTuft(i).model;
        if (!model)
            continue;
        if (model->GetNodeCount() != 1) {
            LogMessage("WARNING: Grass tuft <%s> has %d nodes, not drawn", model->GetName(), model->GetNodeCount());
            continue;
        }
        // The tufts are drawn from the model itself, with no instance to
        // apply a skin: the first skin's materials load their textures here,
        // else their texture slots stay empty and the tufts draw black.
        if (Skin* skin = model->GetSkin(0))
            skin->BindTextures();
    }
    m_field.SetHeightMap(&ground->GetHeightMap());
    m_field.SetEnabled(r_grass.GetBool());
    return true;
}

void LevelGrass::Submit(Camera* camera, RenderManager& manager, const RenderParams& sunLit)
{
    m_nQueued = 0;
    const bool enabled = r_grass.GetBool();
    m_field.SetEnabled(enabled);
    if (!enabled)
        return;
    m_field.Update(camera);
    if (m_field.GetVisibleCount() == 0)
        return;
    // The tufts' materials take the effects of the world's shader set (made
    // again when the set changes).
    for (int32_t i = 0; i < m_field.GetTuftCount(); ++i)
        if (Model* model = m_field.GetTuft(i).model)
            model->RefreshSkins();
    // The tufts draw after the ground, the water and the sky, over them:
    // in queues of their own, set up as the view's.
    if (!m_opManager)
        m_opManager = std::make_unique<RenderManager>(true);
    RenderManager& tufts = *m_opManager;
    tufts.Reset();
    tufts.SetTransforms(manager.view, manager.projection, manager.viewProjection);
    tufts.CopyFogParams(manager);
    tufts.eyePosition = manager.eyePosition;
    std::copy(manager.ambient, manager.ambient + 4, tufts.ambient);
    tufts.ambientPacked = manager.ambientPacked;
    tufts.lights = manager.lights;
    for (int32_t i = 0; i < m_field.GetVisibleCount(); ++i) {
        const GrassCell* cell = m_field.GetVisible(i);
        const Model* model = cell->tuft ? cell->tuft->model : nullptr;
        if (!model || model->GetNodeCount() != 1)
            continue;
        RenderParams params = sunLit;
        params.colorModulation = GrassTuftModulation(cell->colour);
        tufts.AddModel(model, &cell->world, 0, &params, &cell->inverse, 0);
        ++m_nQueued;
    }
    tufts.lights = nullptr;
}

void LevelGrass::Render()
{
    if (m_nQueued == 0 || !m_opManager)
        return;
    m_opManager->SortQueues(QUEUE_ALPHA_TEST | QUEUE_OPAQUE, SORT_PASS_TEXTURE);
    m_opManager->Render(QUEUE_ALPHA_TEST | QUEUE_OPAQUE);
}

}  // namespace Vask
