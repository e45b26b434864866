/*
 * Sets up a camera that looks level through a keyhole and lets the escape handler end the look.
 * The newest look owns the shared pointer and the handler, and its destructor gives both back.
 */
#include "Game/KeyholeLookAction.h"

#include "Game/ActorControl.h"
#include "Game/Level.h"

namespace Vask {

namespace {

// The look that the escape handler ends; one at a time.
KeyholeLookAction* g_pKeyholeLook = nullptr;

}  // namespace

KeyholeLookAction::KeyholeLookAction(Level* level, const Vec3& point, const Vec3& through) : m_pLevel(level)
{
    // The height is dropped: (3, 5, 4) gives (0.6, 0, 0.8). A direction straight up or down leaves
    // nothing, so +z is taken instead.
    Vec3 forward = Normalized(Vec3{through.x, 0.0f, through.z});
    if (forward.x == 0.0f && forward.z == 0.0f)
        forward = Vec3{0.0f, 0.0f, 1.0f};
    const Vec3 right = Normalized(VEC3_UP.Cross(forward));
    m_Camera.m_fNear = 1.0f;
    m_Camera.m_fFar = 4000.0f;
    m_Camera.m_fFov = CAMERA_DEFAULT_FOV;
    m_Camera.m_bProjectionDirty = 1;
    m_Camera.ResetOrientation();
    m_Camera.m_vPosition = point + forward * KEYHOLE_LOOK_DEPTH;
    m_Camera.m_vDirection = forward;
    m_Camera.m_vTarget = m_Camera.m_vPosition + forward;
    m_Camera.m_fTargetDistance = 1.0f;
    m_Camera.m_vRight = right;
    m_Camera.m_vUp = forward.Cross(right);
    m_Camera.m_bViewDirty = 1;
    g_pKeyholeLook = this;
    EscapeHandler = OnEscape;
}

KeyholeLookAction::~KeyholeLookAction()
{
    // A look that a newer one has replaced leaves the newer one's pointer and handler alone.
    if (g_pKeyholeLook == this) {
        g_pKeyholeLook = nullptr;
        if (EscapeHandler == OnEscape)
            EscapeHandler = nullptr;
    }
}

void KeyholeLookAction::Stop()
{
    // The level deletes the look: nothing of it is used after this call.
    m_pLevel->StopKeyholeLook();
}

void KeyholeLookAction::OnEscape()
{
    if (g_pKeyholeLook)
        g_pKeyholeLook->Stop();
}

}  // namespace Vask
