#pragma once
// The prone helper: while an actor lies prone it owns one, two small physics
// bodies at the ends of its body that follow its movement, and a tilt
// (roll and pitch) that lays the model along the ground under it. The
// helpers of all actors live in one pool (blocks of 16, never freed while the
// program runs) and one list of active helpers; the level runs their step
// before and after the physics step.
#include "Core/Math.h"
#include "Physics/ActorPhysics.h"
#include "World/Node.h"

#include <cstdint>

namespace Vask {

class BaseActor;

constexpr int32_t LAY_HELPER_BLOCK = 16;
// The tilt's limit and speeds, radians and radians a second.
constexpr float LAY_TILT_LIMIT = 0.78539816f;
constexpr float LAY_TILT_SPEED = 2.443461f;
constexpr float LAY_LEVEL_SPEED = 1.5707963f;

class LayHelper {
public:
    BaseActor* m_pOwner = nullptr;
    float m_fSettleDelay = 1.0f;
    Quaternion m_qLocal{0.0f, 0.0f, 0.0f, 1.0f};
    Quaternion m_qCreation{0.0f, 0.0f, 0.0f, 1.0f};
    Quaternion m_qLastSeen{0.0f, 0.0f, 0.0f, 1.0f};
    float m_fLastCorrection = 100.0f;
    Vec3 m_vAxis{0.0f, 0.0f, 1.0f};
    ActorPhysics m_aBodies[2];
    Node m_aNodes[2];
    bool m_bActive = false;
};

// Takes a helper from the pool for the actor (the settle delay is shorter
// when the actor leaves a crouch) and puts its bodies into the world.
LayHelper* CreateLayHelper(BaseActor* actor, bool fromCrouch);
// Gives the actor's helper back: its bodies leave the world, the tilt goes.
void ReleaseLayHelper(BaseActor* actor);
// The actor's update while it lies: the settle delay, then the alignment to
// the ground under it.
void AlignLayHelper(BaseActor* actor, float dt);
// The actor's update while it gets up: the tilt returns to level, then the
// helper goes.
void LevelLayHelper(BaseActor* actor, float dt);
// The helper's bodies follow the actor's displacement of this frame.
void LayHelperFollow(BaseActor* actor, const Vec3& displacement);
// Around the physics step, once a frame, for every active helper.
void LayHelpersPreUpdate();
void LayHelpersPostUpdate(float dt);

// The pool's records, for the checks of the pool's growth.
int32_t LayHelperPoolCapacity();
int32_t LayHelperPoolFree();
int32_t ActiveLayHelperCount();

}  // namespace Vask
