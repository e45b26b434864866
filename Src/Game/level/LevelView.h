#pragma once
// The level's view: its own free camera (the menu level's view and that of a
// level without a player), the aspect the view is drawn at, and whether the
// world hides its interiors from outside.
#include "World/Camera.h"

namespace Vask {

class Level;
class RenderServer;

class LevelView {
public:
    explicit LevelView(Level& level) : m_level(level) {}
    LevelView(const LevelView&) = delete;
    LevelView& operator=(const LevelView&) = delete;

    Camera& FreeCamera() { return m_FreeCamera; }
    // The free camera's lens: near 1, far 4000 and the default field of
    // view.
    void ResetCamera();
    // The free camera on the level's "MenuCamera" point, looking along its
    // yaw; a level without that point keeps the camera where it was. The
    // level's load calls it once the level file is read.
    void PlaceFreeCameraOnMenuPoint();

    // The aspect of the view on the server's back buffer (0.75 without a
    // server), or the fixed one.
    float Aspect(const RenderServer* server) const;
    // One aspect for the level's view whatever the screen's (0, the
    // default, follows the screen): a benchmark that replays a run recorded
    // on a 4:3 screen in a wider window keeps the recording's view, since
    // the AI thinks more often of the guards the view draws and a wider one
    // plays another game.
    void SetFixedViewAspect(float aspect) { m_fFixedViewAspect = aspect > 0.0f ? aspect : 0.0f; }

    // A mode of the level that hides the interiors from outside whatever the
    // player's place.
    void SetInteriorHidingForced(bool on) { m_bInteriorHidingForced = on; }
    // What the world is told before each frame: interiors hidden from
    // outside when "cl_camplayer" is off, when the player stands in no
    // visibility area, or when a mode asks for it.
    bool WantsInteriorHiding() const;

private:
    Level& m_level;
    Camera m_FreeCamera;
    float m_fFixedViewAspect = 0.0f;
    bool m_bInteriorHidingForced = false;
};

}  // namespace Vask
