#pragma once
// What the main view's screen post effects keep between frames: the shaders
// they load on first use, the motion blur's history target and the world's
// count of main views, and the table filter's fade between two lookup
// tables. The history's frame number is the post-effect settings' own
// (every change of the motion blur through them drops the history).
#include "Core/ConVar.h"
#include "Core/SharedRef.h"
#include "Platform/Graphics/D3D9Fwd.h"

#include <cstdint>

namespace Vask {

class PixelShader;
class RenderServer;
class RenderTarget;
class Texture;

extern ConVar r_motionblurenabled;
extern ConVar r_dof;
extern ConVar r_dofsky;

// The identifier of the motion blur's history target.
constexpr uint32_t MOTION_BLUR_TARGET_ID = 0x4D424C52;  // 'MBLR'
// A smoothed value below this draws nothing.
constexpr float SCREEN_FILTER_MIN_STRENGTH = 0.001f;

// A whole-surface copy with a linear filter, retried without one; false
// when both are refused.
bool CopyWholeSurface(IDirect3DDevice9* device, IDirect3DSurface9* source, IDirect3DSurface9* target);

struct ScreenPostState {
    ScreenPostState() = default;
    ScreenPostState(const ScreenPostState&) = delete;
    ScreenPostState& operator=(const ScreenPostState&) = delete;
    ~ScreenPostState();

    PixelShader* additiveShader = nullptr;
    PixelShader* motionShader = nullptr;
    SharedRef<RenderTarget> history;
    uint32_t postFrame = 0;

    // The table filter: the strength as it moves, the table shown and the
    // one faded to (one reference each), and how much of the fade is left
    // (1 at its start, 0 when none runs).
    float tableStrength = 1.0f;
    bool tableFading = false;
    Texture* tableCurrent = nullptr;
    Texture* tableNext = nullptr;
    float tableBlend = 0.0f;
};

}  // namespace Vask
