#pragma once
// The level's grass field and the composite of the level's further
// landscape objects.
//
// A level whose world properties name a grass file ("GrassField") grows its
// tufts on the height map of its terrain; in each main view over the open
// ground the field follows the camera and its visible tufts go into the
// world's view, blended over the ground and faded out towards the field's
// view distance.
// r_grass switches it with the vegetation's grass.
#include "Landscape/GrassField.h"
#include "Landscape/WaterRenderer.h"
#include "TerrainWorld/LandscapeServices.h"

#include <memory>

namespace Vask {

class LevelGrass {
public:
    LevelGrass();
    ~LevelGrass();
    LevelGrass(const LevelGrass&) = delete;
    LevelGrass& operator=(const LevelGrass&) = delete;

    // False (logged) when the level has no terrain with heights or the file
    // cannot be read.
    bool Load(const char* path, Terrain* terrain);
    // The frame's step: the tufts in view go into the field's own queues
    // with the view's transforms, fog, ambient and lights as the world's
    // manager holds them. Tufts of more than one node are not drawn (logged
    // when the file loads).
    void Submit(Camera* camera, RenderManager& manager, const RenderParams& sunLit);
    // The queued tufts blended over the ground and the sky drawn so far.
    void Render();
    GrassField& GetField() { return m_field; }
    // The tufts queued by the last Submit.
    int32_t GetQueuedTufts() const { return m_nQueued; }

private:
    GrassField m_field;
    std::unique_ptr<RenderManager> m_opManager;
    int32_t m_nQueued = 0;
};

// The level's water grids and grass field, each when its properties name it.
class LevelLandscape : public LandscapeObject {
public:
    void Submit(Camera* camera, RenderManager& manager, const RenderParams& sunLit) override
    {
        if (grass)
            grass->Submit(camera, manager, sunLit);
    }
    void Render(Camera* camera, float dt) override
    {
        if (water)
            water->Render(camera, dt);
        if (grass)
            grass->Render();
    }
    void DrawAhead(Camera* camera, const DrawsClippedToNothing& clipped) override
    {
        if (water)
            water->DrawAhead(camera, clipped);
    }
    bool Empty() const { return !water && !grass; }

    std::unique_ptr<LevelWaterGrids> water;
    std::unique_ptr<LevelGrass> grass;
};

// The colour modulation of a listed tuft: the field's colour over the
// neutral lighting (white leaves the tuft as lit), its faded alpha.
uint32_t GrassTuftModulation(uint32_t colour);

}  // namespace Vask
