// The level's controllers: which one is active, and the player's control
// and the key-hole look, made and ended.
#include "Game/level/LevelControl.h"

#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/HudLink.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/level/ActorControl.h"
#include "Game/level/KeyholeLookAction.h"
#include "Game/level/Level.h"

namespace Vask {

namespace {

// The player's actor physics: pushes harder than the NPCs and is seen by
// the world's brush bodies and node blockers.
constexpr float PLAYER_PUSH_STRENGTH = 0.75f;
constexpr uint32_t PLAYER_PHYSICS_FLAGS = 0x35600;

// The level's own camera, steered by nothing: the view of the menu level
// and of a level without a player.
class FreeCameraController final : public LevelController {
public:
    explicit FreeCameraController(Camera* camera) : m_pCamera(camera) {}
    uint32_t GetKind() const override { return CONTROLLER_FREE_CAMERA; }
    Camera* GetCamera() override { return m_pCamera; }

private:
    Camera* m_pCamera;
};

}  // namespace

LevelControl::LevelControl(Level& level, Camera& freeCamera)
    : m_level(level), m_pFreeCameraController(std::make_unique<FreeCameraController>(&freeCamera))
{
    m_pController = m_pFreeCameraController.get();
}

LevelControl::~LevelControl() = default;

void LevelControl::SetController(LevelController* controller)
{
    if (!controller)
        controller = m_pFreeCameraController.get();
    m_pController = controller;
    const bool cutScene = controller->GetKind() == CONTROLLER_CUT_SCENE;
    // To or from a cut-scene: the dynamite timer and the lock-picking window
    // close and the HUD's large font follows the cut-scene; a cut-scene's
    // start also closes the inventory, the help and the in-game briefing.
    if (cutScene != m_bCutSceneMode) {
        g_HudLink->ShowDynamiteTimer(nullptr);
        g_HudLink->CloseLockPick();
        if (cutScene) {
            g_HudLink->CloseInventory();
            g_HudLink->ShowHelp(nullptr);
            g_HudLink->CloseGameBriefing();
        }
        g_HudLink->SetLargeFontMode(cutScene);
    }
    m_bCutSceneMode = cutScene;
}

bool LevelControl::IsCutSceneController() const
{
    return m_pController && m_pController->GetKind() == CONTROLLER_CUT_SCENE;
}

void LevelControl::FinishCutScene()
{
    if (IsCutSceneController())
        m_pController->Stop();
}

bool LevelControl::IsPlayerControlActive() const
{
    return m_pController && m_pController == m_pPlayerControl;
}

void LevelControl::EnterPlayerControlUiMode()
{
    if (IsPlayerControlActive())
        m_pController->OnEnterUiMode();
}

Camera* LevelControl::GetControllerCamera() const
{
    return m_pController ? m_pController->GetCamera() : nullptr;
}

void LevelControl::StartPlayerControl()
{
    StopPlayerControl();
    auto* actor = dynamic_cast<BaseCombatActor*>(m_level.GetPlayer());
    if (!actor)
        return;
    ActorPhysics& physics = actor->GetActorPhysics();
    physics.SetPushStrength(PLAYER_PUSH_STRENGTH);
    physics.m_dwFlags |= PLAYER_PHYSICS_FLAGS;
    SetActorTriggerMask(actor, TRIGGER_MASK_PLAYER);
    m_pActorControl = std::make_unique<ActorControl>(&m_level, actor);
    m_pPlayerControl = m_pActorControl.get();
    SetController(m_pActorControl.get());
}

void LevelControl::StartKeyholeLook(const Vec3& point, const Vec3& through)
{
    StopKeyholeLook();
    m_pKeyholeLook = std::make_unique<KeyholeLookAction>(&m_level, point, through);
    SetController(m_pKeyholeLook.get());
}

void LevelControl::StopKeyholeLook()
{
    if (!m_pKeyholeLook)
        return;
    if (m_pController == m_pKeyholeLook.get())
        SetController(m_pPlayerControl);
    // Kept until the end of the call: Stop may come from the look itself.
    std::unique_ptr<KeyholeLookAction> look = std::move(m_pKeyholeLook);
}

void LevelControl::StopPlayerControl()
{
    StopKeyholeLook();
    if (!m_pActorControl)
        return;
    if (m_pPlayerControl == m_pActorControl.get())
        m_pPlayerControl = nullptr;
    if (m_pController == m_pActorControl.get())
        SetController(nullptr);
    m_pActorControl.reset();
}

}  // namespace Vask
