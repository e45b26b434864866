#pragma once
// The level's part of a world's frame render: its own effects, drawn after
// the sky of the main view, and its post effects at the end of the main
// view. The level hands the world one (World::m_pRenderHooks) at its load.
namespace Vask {

class Camera;
class RenderServer;

class WorldRenderHooks {
public:
    virtual ~WorldRenderHooks() = default;
    virtual void Reserved0() {}
    // The level's own effects, drawn after the sky of the main view.
    virtual void DrawEffects(float /*dt*/, RenderServer* /*server*/, Camera* /*camera*/) {}
    virtual void ForwardToAI() {}
    // The level's post effects, at the end of the main view.
    virtual void DrawPostEffects(float /*dt*/, RenderServer* /*server*/, Camera* /*camera*/) {}
};

}  // namespace Vask
