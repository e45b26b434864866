#include "Game/level/KeyholeLookAction.h"

#include "Game/entity/AIManagerBase.h"
#include "Game/level/ActorControl.h"
#include "Game/level/Level.h"

namespace Vask {

namespace {

// The look that the escape handler ends; one at a time.
KeyholeLookAction* g_pKeyholeLook = nullptr;

}  // namespace

KeyholeLookAction::KeyholeLookAction(Level* level, const Vec3& point, const Vec3& through) : m_pLevel(level)
{
    // The look stays level; a way without a level part looks along +z.
    const Vec3 flat{through.x, 0.0f, through.z};
    const Vec3 forward = flat.x != 0.0f || flat.z != 0.0f ? Normalized(flat) : Vec3{0.0f, 0.0f, 1.0f};
    ResetControllerCamera(m_Camera);
    PlaceControllerCamera(m_Camera, point + forward * KEYHOLE_LOOK_DEPTH, forward);
    g_pKeyholeLook = this;
    EscapeHandler = OnEscape;
    RaiseAIStimulus(m_pLevel, AI_STIMULUS_LOOK, 0, 40.0f, 90.0f, 0.0f);
}

KeyholeLookAction::~KeyholeLookAction()
{
    EndAIStimulus(m_pLevel, AI_STIMULUS_LOOK);
    if (g_pKeyholeLook == this) {
        g_pKeyholeLook = nullptr;
        if (EscapeHandler == OnEscape)
            EscapeHandler = nullptr;
    }
}

void KeyholeLookAction::Stop()
{
    // The level deletes the look: nothing of it is used after this call.
    m_pLevel->Control().StopKeyholeLook();
}

void KeyholeLookAction::OnEscape()
{
    if (g_pKeyholeLook)
        g_pKeyholeLook->Stop();
}

}  // namespace Vask
