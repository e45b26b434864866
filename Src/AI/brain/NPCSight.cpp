// How far and how wide an NPC sees.
#include "AI/brain/NPCSight.h"

#include "AI/brain/NPCBrain.h"
#include "AI/framework/AISettings.h"
#include "AI/perception/VisionAnalyzer.h"
#include "Core/ConVar.h"
#include "Game/templates/CustomParams.h"

#include <algorithm>
#include <cmath>

namespace Vask {

// The light and the grass around the player shorten the NPCs' view.
ConVar ai_use_vision_level("ai_use_vision_level", true);
ConVar ai_use_grass_vision_level("ai_use_grass_vision_level", true);

namespace {

// The eye settings' activities and player states the vision field takes.
constexpr int32_t VISION_RUNNING = 0;
constexpr int32_t VISION_CROUCHING = 1;
constexpr int32_t VISION_PATROLING = 2;
// The gaits lie four apart so that a posture from 0 to 3 can be added without reaching the next
// gait: walking (4) with posture 2 gives entry 6.
constexpr int32_t VISION_PLAYER_RUN = 0;
constexpr int32_t VISION_PLAYER_WALK = 4;
constexpr int32_t VISION_PLAYER_STAND = 8;
constexpr int32_t VISION_PLAYER_VEHICLE = 12;

const EyeSettings* Eye()
{
    return g_opAISettings ? g_opAISettings->GetEye() : nullptr;
}

}  // namespace

// Sets both default flags, which ReadParameters clears only for a value it accepts, so this must
// run before it. Without eye settings the view is 60 degrees (in radians) and 300 units.
void NPCSight::TakeDefaults()
{
    const EyeSettings* eye = Eye();
    m_fAngle = eye ? eye->defaultFov : 1.0471976f;
    m_fDistance = eye ? eye->defaultDistance : 300.0f;
    m_bDefaultAngle = true;
    m_bDefaultDistance = true;
}

void NPCSight::ReadParameters(const CustomParams& p)
{
    float number = 0.0f;
    const EyeSettings* eye = Eye();
    // A failed lookup, zero or a negative number keeps the range and its default flag; such a
    // number is not raised to the minimum.
    if (p.GetFloat("AI_VisionRadius", &number) >= 0 && number > 0.0f) {
        m_fDistance = eye ? std::clamp(number, eye->minDefaultDistance, eye->maxDefaultDistance) : number;
        m_bDefaultDistance = false;
    }
    if (p.GetFloat("AI_VisionFOV", &number) >= 0 && number > 0.0f) {
        // The angle is held in radians and so are its bounds, so the conversion comes before the
        // clamp: 90 degrees become about 1.571.
        const float angle = number * 0.017453292f;
        m_fAngle = eye ? std::clamp(angle, eye->minDefaultFov, eye->maxDefaultFov) : angle;
        m_bDefaultAngle = false;
    }
    // Zero is accepted here, unlike for the radius and the angle. A given 1.5 becomes 1, while the
    // eye settings' own coefficient is taken unclamped.
    m_fQuickRadiusCoeff = eye ? eye->defaultQuickCoeff : 0.5f;
    if (p.GetFloat("AI_QuickRadiusCoeff", &number) >= 0)
        m_fQuickRadiusCoeff = std::clamp(number, 0.0f, 1.0f);
}

void NPCSight::StartField()
{
    // Init takes the finished view, so the defaults and the actor's parameters must be in place by
    // now. The eye is then set to the field's defaults, the view from which the first Update goes
    // on.
    m_Field.Init(m_fAngle, m_fDistance, m_bDefaultAngle, m_bDefaultDistance, m_fQuickRadiusCoeff);
    m_Brain.m_pEye->GetVision() = m_Field.GetDefaults();
}

void NPCSight::GetSector(float& nearRange, float& range, float& angle) const
{
    // The near range is where the eye sees the player whatever the angle.
    const EyeSettings* eye = Eye();
    range = m_fDistance;
    angle = m_fAngle;
    // The near range never exceeds the whole range. Without eye settings it is a quarter of it: 75
    // for a range of 300.
    nearRange = std::min(range, eye ? eye->fovPlayerNearMaxRadius : range * 0.25f);
}

void NPCSight::PlayerVisibility(const AIPlayerModel& player, int32_t posture, VisionInputs& in) const
{
    if (ai_use_vision_level.GetBool())
        in.lightLevel = player.GetLightVisionLevel();
    // Grass counts only for a prone player whose room waypoint is -1; otherwise the grass input
    // keeps its initial value.
    if (ai_use_grass_vision_level.GetBool() && player.GetRoomWaypoint() == -1 && posture == POSTURE_PRONE) {
        const VisionAnalyzer* vision =
            m_Brain.GetManager() ? m_Brain.GetManager()->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER) : nullptr;
        const float through =
            vision ? vision->GetGrassSeeThrough(player.GetPosition(), m_Brain.GetEyePosition()) : 0.0f;
        // The sum can leave the range the field is given, so it is clamped: 0.7 along the line of
        // sight plus 0.5 at the player gives 1, not 1.2.
        in.grassLevel = std::clamp(through + player.GetGrassVisionLevel(), 0.0f, 1.0f);
    }
}

void NPCSight::Update()
{
    VisionInputs in;
    in.attention = m_Brain.GetAttention();
    in.step = g_fAIStep;
    if (const NPCCharacter* ch = m_Brain.GetCharacter(); ch && ch->GetMoveMode() != NPC_MOVE_STAND) {
        const uint32_t state = ch->GetStateFlags();
        // The order decides when several flags are set: an unblocked run wins over a patrol walk,
        // and that over a crouched walk. A blocked run falls through to the walk flags.
        if ((state & NPC_CHAR_RUNNING) && !(state & NPC_CHAR_RUN_BLOCKED))
            in.activity = VISION_RUNNING;
        else if (state & NPC_CHAR_PATROL_WALK)
            in.activity = VISION_PATROLING;
        else if (state & NPC_CHAR_CROUCH_WALK)
            in.activity = VISION_CROUCHING;
    }
    const AIPlayerModel* player = m_Brain.GetManager() ? m_Brain.GetManager()->GetPlayerModel() : nullptr;
    if (player && player->IsReady()) {
        const Vec3 at = player->GetPosition();
        const Vec3 own = m_Brain.BaseNPC::GetPosition();
        in.playerDistance = Distance(at, own);
        in.heightDifference = std::fabs(at.y - own.y);
        // The gait is the player actor's own (a crouched run is a run); the
        // posture picks the entry within it.
        const int32_t posture = player->GetPosture();
        const int32_t movement = player->GetMovement();
        const int32_t gait = movement == PLAYER_STILL ? VISION_PLAYER_STAND
                             : movement == PLAYER_RUNS ? VISION_PLAYER_RUN
                                                       : VISION_PLAYER_WALK;
        const int32_t state = player->GetVehicle() ? VISION_PLAYER_VEHICLE : gait + (posture & 3);
        // A disabled player leaves the state at its initial value, though his distance, stillness
        // and visibility are still passed on.
        if (!player->IsDisabled())
            in.playerState = state;
        in.playerStill = movement == PLAYER_STILL;
        PlayerVisibility(*player, posture, in);
    }
    // Runs without a ready player too, with the player inputs at their initial values, so the view
    // keeps moving with activity and attention.
    m_Field.Update(m_Brain.m_pEye->GetVision(), in, m_fQuickRadiusCoeff);
}

}  // namespace Vask
