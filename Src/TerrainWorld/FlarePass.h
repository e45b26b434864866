#pragma once
// The flare pass: the glow sprites at lamps, fires and windows that the
// visibility passes found in view, tested against the level by rays and
// drawn over the scene. It reads the world through FlareHost.
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class Camera;
class RenderServer;
struct LevelEnvironment;
struct SpriteRecord;
struct WorldFrame;

extern ConVar r_flares;

// What the flare pass reads of the world: the view being drawn, the level's
// fog, the flares the visibility passes found, and rays against the level.
class FlareHost {
public:
    virtual const WorldFrame& ViewFrame() = 0;
    virtual const LevelEnvironment& Environment() = 0;
    virtual GrowArray<SpriteRecord*>& VisibleFlares() = 0;
    // Whether the level's geometry stands on the ray (direction of unit
    // length) within the length.
    virtual bool LevelRayHits(const Vec3& origin, const Vec3& direction, float length) = 0;

protected:
    ~FlareHost() = default;
};

class FlarePass {
public:
    explicit FlarePass(FlareHost* host) : m_pHost(host) {}
    FlarePass(const FlarePass&) = delete;
    FlarePass& operator=(const FlarePass&) = delete;

    void Render(float time, Camera* camera);
    // Whether the flare's light reaches the eye: its last answer, asked again
    // by a ray when it is due and the pass has rays left.
    bool TestFlare(SpriteRecord& flare, const Vec3& eye, float time, int32_t& rays);
    void DrawFlares(RenderServer* server, Camera* camera, const GrowArray<SpriteRecord*>& flares);
    // For a level's draw ahead: the flares (the caller's own, not the
    // level's: their marks are taken) drawn as the pass draws those seen over
    // everything and those within their range behind what stands before
    // them, so that the driver builds the programs of those states then. The
    // caller clips the draws to nothing; the fog range and the depth,
    // blending, alpha test and lighting states come back as they were.
    void DrawAhead(RenderServer* server, Camera* camera, const GrowArray<SpriteRecord*>& flares);

    FlareHost* m_pHost;
    // Running, its flares seen by their rays and those within their range.
    bool m_bRunning = false;
    GrowArray<SpriteRecord*> m_aSeenFlares{16};
    GrowArray<SpriteRecord*> m_aRangeFlares{16};
};

}  // namespace Vask
