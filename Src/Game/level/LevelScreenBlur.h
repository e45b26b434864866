#pragma once
// The level's screen blur: the paused game behind the game menu, drawn over
// the frame through the world's two glow targets. A paused level's frame
// hidden whole by the blur is kept in the small target, so that while the
// level stands still the next frames draw that again instead of the world.
#include "Core/Math.h"
#include "Core/SharedRef.h"

#include <cstdint>

namespace Vask {

class Camera;
class RenderServer;
class RenderTarget;
class World;

class LevelScreenBlur {
public:
    // Strength 0 switches the blur off, 1 and above hides the frame whole.
    void Set(float strength, int32_t mode);
    float GetStrength() const { return m_fStrength; }
    int32_t GetMode() const { return m_iMode; }
    // The frame kept is no longer the game's once it runs again.
    void OnUnpaused() { m_kept.kept = false; }
    // The world's targets go back before the world goes.
    void ReleaseTargets();

    // Before the frame: true when the paused level's kept frame was drawn
    // again, and the world is not to be drawn under it.
    bool DrawKeptFrame(RenderServer* server, Camera* camera, bool paused, float dt);
    bool DrewKeptFrame() const { return m_bKeptFrameDrawn; }
    // After the frame: the blur over what was drawn, its targets taken from
    // the world at the first blurred frame.
    void Draw(RenderServer* server, Camera* camera, World* world, bool paused);

private:
    struct KeptFrame {
        bool kept = false;
        const Camera* camera = nullptr;
        Matrix view;
        Matrix projection;
        int32_t width = 0;
        int32_t height = 0;
        uint32_t resetCount = 0;
    };
    bool CanDrawKeptFrame(const Camera* camera, bool paused, float dt) const;
    void DrawBlurredFrame(RenderServer* server, bool kept);

    float m_fStrength = 0.0f;
    int32_t m_iMode = 0;
    // The world's two glow targets the blur draws through, taken at its
    // first blurred frame and kept while the world is there; asked for once
    // each time the blur starts.
    SharedRef<RenderTarget> m_opScratch;
    SharedRef<RenderTarget> m_opSmall;
    bool m_bTargetsAsked = false;
    // With the level still (no time step, the same view, the same screen and
    // no reset of the device since the frame was kept).
    KeptFrame m_kept;
    bool m_bKeptFrameDrawn = false;
};

}  // namespace Vask
