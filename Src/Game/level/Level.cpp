#include "Game/level/Level.h"

#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/Random.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/ActorSerials.h"
#include "Game/level/ActorControl.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/BaseItem.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/level/CutScene.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/KeyholeLookAction.h"
#include "Game/actors/LayHelper.h"
#include "Game/level/LevelMap.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "Game/entity/UsableObject.h"
#include "Game/vehicles/Vehicle.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundManager.h"
#include "World/ModelNode.h"
#include "World/World.h"
#include "World/WorldServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Vask {

namespace {

// How many thrown things are in flight at once before their list grows.
constexpr size_t FLYING_ITEMS_KEPT = 8;

constexpr uint32_t LEVEL_CONTACT_MASK_1 = 0x323E;
constexpr uint32_t LEVEL_CONTACT_MASK_2 = 0x902;
constexpr float CAMERA_NEAR = 1.0f;
constexpr float CAMERA_FAR = 4000.0f;
// The interface's texts the AI's reports show, as small white messages.
constexpr int32_t HUD_TEXT_BODY_FOUND = 38;
constexpr int32_t HUD_TEXT_CALL_ALERT = 39;
constexpr int32_t HUD_TEXT_BAD_PACK = 65;
constexpr uint32_t HUD_TEXT_COLOUR = 0xFFFFFF;
constexpr float HUD_TEXT_SECONDS = 5.0f;

// The CPU time of the calling thread, in seconds.
double LevelThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The folder of the levels, "Levels\" unless "g_levelsdir" says otherwise.
const char* LevelsFolder()
{
    const ConVar* folder = FindConVar("g_levelsdir");
    return folder ? folder->GetString() : "Levels\\";
}

// "<levels><name>\<file>" with the name put in where the file has "%s".
String LevelFilePath(const char* name, const char* file)
{
    char path[512];
    char fileName[256];
    std::snprintf(fileName, sizeof(fileName), file, name);
    std::snprintf(path, sizeof(path), "%s%s\\%s", LevelsFolder(), name, fileName);
    return String(path);
}

}  // namespace

// The level's own camera, steered by nothing: the view of the menu level
// and of a level without a player.
class Level::FreeCamera final : public LevelController {
public:
    explicit FreeCamera(Camera* camera) : m_pCamera(camera) {}
    uint32_t GetKind() const override { return CONTROLLER_FREE_CAMERA; }
    Camera* GetCamera() override { return m_pCamera; }

private:
    Camera* m_pCamera;
};

LevelServices& ServicesOf(Level* level)
{
    if (!level)
        return NoLevelServices::Get();
    return *level;
}

Level::Level()
{
    m_pFreeCameraController = std::make_unique<FreeCamera>(&m_FreeCamera);
    m_pController = m_pFreeCameraController.get();
    ResetCamera();
}

Level::~Level()
{
    if (m_bScriptRegistered)
        UnregisterScriptAPI();
    m_pController = m_pFreeCameraController.get();
    // What the HUD shows of this level goes with it.
    g_HudLink->LevelGone(this);
    m_pCutScene.reset();
    m_scriptState.RemoveParticleClips();
    if (m_pMap) {
        m_pMap->SetLevel(nullptr);
        m_pMap->Release();
        m_pMap = nullptr;
    }
    StopMusic(true);
    for (const ActiveCustomSound& sound : m_aActiveSounds)
        StopCustomSound(sound.handle);
    ReleaseObjects();
    Equipment::ReleaseRoom();
    // The AI queries the world as it goes: it goes first.
    m_pAIManager.reset();
    // The sound manager forgets this world, unless another level's world
    // has taken its place already.
    if (SoundManager* sounds = SoundManager::Get())
        sounds->ReleaseLevelSounds(this);
    if (m_soundListener.worldSet)
        if (SoundManager* sounds = SoundManager::Get(); sounds && sounds->GetWorld() == m_pWorld.get())
            sounds->SetWorld(nullptr);
    m_screenBlur.ReleaseTargets();
    if (m_pWorld) {
        m_pWorld->SetEventListener(nullptr);
        m_pWorld->m_pRenderHooks = nullptr;
        m_pWorld.reset();
    }
}

void Level::ReleaseObjects()
{
    // Objects leave the lists before they go, so that a destructor that
    // reaches the level finds them no more.
    ReleaseDestroyed();
    StopPlayerControl();
    std::vector<BaseEntity*> objects;
    objects.swap(m_aObjects);
    m_mObjectsByNode.clear();
    m_aCombatActors.clear();
    m_aUsables.clear();
    m_aTagPoints.clear();
    m_aAnchorPoints.clear();
    m_aDoors.clear();
    m_aWires.clear();
    m_aVehicles.clear();
    m_aTriggers.clear();
    m_aWeapons.clear();
    m_aItems.clear();
    m_aDroppedMagazines.clear();
    m_aArmedCharges.clear();
    m_aFlyingItems.clear();
    m_pPlayer = nullptr;
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        (*it)->Release();
}

bool Level::Load(const char* name, bool newMission)
{
    m_sName = name ? name : "";
    m_mission.newMission = newMission;

    World* world = g_opWorldServer ? g_opWorldServer->CreateWorld("TerrainWorld") : nullptr;
    if (!world) {
        LogMessage("WARNING: Can't create world <TerrainWorld>");
        return false;
    }
    m_pWorld.reset(world);
    ActorSerials::Reset();
    ClearKeptCustomParams();
    if (!world->Init())
        LogMessage("WARNING: Failed to initialize world of level %s", m_sName.c_str());
    world->m_pRenderHooks = this;
    world->SetEventListener(this);
    world->SetContactMask1(LEVEL_CONTACT_MASK_1);
    world->SetContactMask2(LEVEL_CONTACT_MASK_2);

    StartAI();

    const String path = LevelFilePath(m_sName.c_str(), "%s.swd");
    m_bFileFailed = false;
    m_loadProgress.Reset();
    if (!world->LoadLevelFile(path.c_str(), this) || m_bFileFailed) {
        LogMessage("WARNING: Failed to load level file <%s>", path.c_str());
        return false;
    }
    MakeBrushObjects();
    PlaceFreeCameraOnMenuPoint();

    // Every anchor point starts enabled, before the jobs: an idle job's
    // anchor queue names points that must have their anchors by then.
    if (m_pAIManager) {
        for (BaseEntity* point : m_aAnchorPoints)
            m_pAIManager->RegisterAnchorAction(point);
    }

    // The jobs the actors' records name go to the AI: a job type with its
    // parameters, or the id of a job of the level's jobs file.
    if (m_pAIManager && !m_restore.restoring)
        for (const auto& kept : GetKeptCustomParams()) {
            if (std::strncmp(kept->name.c_str(), "AI_JOB_", 7) == 0)
                m_pAIManager->AssignJob(kept->actor, kept->name.c_str(), &kept->params);
            else
                m_pAIManager->LoadJobs(kept->actor, kept->name.c_str());
        }
    ClearKeptCustomParams();

    if (m_pAIManager) {
        for (BaseEntity* object : m_aObjects)
            m_pAIManager->OnObjectMoved(object);
        m_pAIManager->ValidateAnchors();
    }

    if (g_opScriptHost) {
        const String script = LevelFilePath(m_sName.c_str(), "%s.lua");
        if (!g_opScriptHost->DoFile(script.c_str(), false, nullptr))
            LogMessage("WARNING: Can't run level script <%s>", script.c_str());
    }
    KeepStepSounds();
    KeepClothesRoom();
    auto* map = new LevelMap();
    if (map->Load(LevelFilePath(m_sName.c_str(), "map.vaskvs").c_str())) {
        map->SetLevel(this);
        m_pMap = map;
    } else {
        map->Release();
    }
    return true;
}

void Level::StartAI()
{
    // A manager the level had goes before the new one is made.
    m_pAIManager.reset();
    m_pAIManager.reset(g_AIManagerLink->CreateAIManager(this));
    if (!m_pAIManager)
        return;
    if (!m_pAIManager->Initialize("scripts\\ai.vaskvs")) {
        LogMessage("Can't initialize ai");
        m_pAIManager.reset();
        return;
    }
    const String zones = LevelFilePath(m_sName.c_str(), "zones.vaskvs");
    if (!m_pAIManager->LoadZones(zones.c_str()))
        LogMessage("Can't load ai zones: %s", zones.c_str());
    const String grass = LevelFilePath(m_sName.c_str(), "grass.gvl");
    if (!m_pAIManager->LoadGrassVision(grass.c_str()))
        LogMessage("Can't load grass vision layer: %s", grass.c_str());
}

// ---------------------------------------------------------------------------
// Frame

void Level::Update(float now, float dt)
{
    m_fPreviousLevelTime = m_fLevelTime;
    m_fLevelTime = now;
    // A loaded game goes on at its first update with a time step (the
    // application's first frame after a load has none): that step draws
    // what the saved game drew next, whatever the frames before it drew,
    // and the AI's first tick after the load is that step's, as the saved
    // game's next tick was; a tick without a step would make its choices
    // and timers a frame early.
    const bool beforeFirstStep = m_restore.WaitsForFirstStep(dt);
    ActorLocomotion::ResetStepSoundCount();
    if (!m_bPaused)
        m_mission.time += dt;
    if (m_pController)
        m_pController->UpdateInput(dt);
    UpdateTimers();
    UpdateGameMenuTime();
    if (m_pAIManager && m_pPlayer && !beforeFirstStep) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = LevelThreadCpuSeconds();
        m_pAIManager->Update(dt);
        m_dAIUpdateSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_dAICpuSeconds += LevelThreadCpuSeconds() - cpuStart;
    }
    // An object's update may take objects out of the list (or add them):
    // walk by index over what was there at the start.
    const size_t count = m_aObjects.size();
    for (size_t i = 0; i < count && i < m_aObjects.size(); ++i)
        m_aObjects[i]->Update(dt);
    LayHelpersPreUpdate();
    m_bullets.UpdateTracers(dt);
    if (m_pWorld)
        m_pWorld->Update(now, dt, WORLD_UPDATE_PHYSICS);
    UpdateFlyingItems();
    LayHelpersPostUpdate(dt);
    if (m_pController)
        m_pController->PostPhysicsUpdate(dt);
    UpdatePlayerHud();
    if (m_pWorld)
        m_pWorld->Update(now, dt, WORLD_UPDATE_NODES | WORLD_UPDATE_EFFECTS);
    UpdateSoundListener(dt);
    m_scriptState.VideoIllUpdate();
    ReleaseDestroyed();
}

void Level::UpdateGameMenuTime()
{
    // Once due, the menu is asked for every frame until it is open: a
    // window that keeps it shut for now (the help) does not lose it.
    if (m_fGameMenuAt < 0.0f || m_fLevelTime < m_fGameMenuAt)
        return;
    if (g_HudLink->OpenGameMenu())
        m_fGameMenuAt = -1.0f;
}

void Level::UpdateTimers()
{
    // A due timer goes before its function runs, so that the function may
    // start it again; a timer started by a function waits for the next
    // frame (one started again at once would never let the frame end).
    size_t waiting = m_mission.timers.size();
    for (size_t i = 0; i < waiting && i < m_mission.timers.size();) {
        if (m_mission.timers[i].endTime > m_fLevelTime) {
            ++i;
            continue;
        }
        const String function = m_mission.timers[i].function;
        m_mission.timers.erase(m_mission.timers.begin() + static_cast<std::ptrdiff_t>(i));
        --waiting;
        CallLevelFunction(function.c_str(), nullptr, 0, nullptr);
    }
}

float ViewAspect(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0.75f;
    // Screens from 4:3 to 16:13 keep the 4:3 view.
    const float aspect = static_cast<float>(height) / static_cast<float>(width);
    return aspect >= 0.75f && aspect <= 0.81f ? 0.75f : aspect;
}

void Level::Render(float, float dt)
{
    if (!m_pWorld)
        return;
    m_pWorld->SetInteriorHiding(WantsInteriorHiding());
    Camera* camera = GetControllerCamera();
    if (!camera)
        return;
    const RenderServer* server = GetRenderServer();
    const float aspect = !server                     ? 0.75f
                         : m_fFixedViewAspect > 0.0f ? m_fFixedViewAspect
                                                     : ViewAspect(server->GetWidth(), server->GetHeight());
    if (camera->m_fAspect != aspect) {
        camera->m_fAspect = aspect;
        camera->m_bProjectionDirty = 1;
        camera->m_bViewDirty = 1;
    }
    // The paused level under a full blur, still since its frame was kept:
    // that frame again, not the world drawn only to be blurred away.
    if (m_screenBlur.DrawKeptFrame(GetRenderServer(), camera, m_bPaused, dt))
        return;
    if (m_bDrawRegisteredCameras)
        for (Camera* registered : m_aRegisteredCameras)
            m_pWorld->Render(registered);
    m_pWorld->Render(camera);
}

bool Level::WantsInteriorHiding() const
{
    // The console's variable, read where it is defined (the application's
    // commands); on by default.
    static const ConVar* camPlayer = FindConVar("cl_camplayer");
    if (m_bInteriorHidingForced || (camPlayer && !camPlayer->GetBool()))
        return true;
    Node* node = m_pPlayer ? m_pPlayer->GetNode() : nullptr;
    if (!node || !m_pWorld)
        return false;
    VisArea* area = m_pWorld->GetNodeVisArea(node);
    return !area || area == WorldHandle<VisArea>(WORLD_HANDLE_NONE);
}

void Level::RegisterCamera(Camera* camera)
{
    if (camera && std::find(m_aRegisteredCameras.begin(), m_aRegisteredCameras.end(), camera) ==
                      m_aRegisteredCameras.end())
        m_aRegisteredCameras.push_back(camera);
}

void Level::UnregisterCamera(Camera* camera)
{
    std::erase(m_aRegisteredCameras, camera);
}

void Level::DrawEffects(float, RenderServer* server, Camera*)
{
    const int32_t vertices = static_cast<int32_t>(m_bullets.GetTracers().size()) * 2;
    if (!server || vertices == 0 || !server->BeginPrimitive(D3DPT_LINELIST, vertices))
        return;
    for (const Tracer& tracer : m_bullets.GetTracers()) {
        server->AddVertexV(&tracer.from, tracer.colour, 0.0f, 0.0f);
        server->AddVertexV(&tracer.to, tracer.colour, 0.0f, 0.0f);
    }
    server->EndPrimitive(-1);
}

void Level::ResetCamera()
{
    m_FreeCamera.m_fNear = CAMERA_NEAR;
    m_FreeCamera.m_fFar = CAMERA_FAR;
    m_FreeCamera.m_fFov = CAMERA_DEFAULT_FOV;
    m_FreeCamera.m_bProjectionDirty = 1;
    m_FreeCamera.m_bViewDirty = 1;
}

void Level::PlaceFreeCameraOnMenuPoint()
{
    const TagPoint* point = FindTagPoint(MENU_CAMERA_POINT);
    if (!point)
        return;
    m_FreeCamera.ResetOrientation();
    m_FreeCamera.m_vPosition = point->position;
    m_FreeCamera.m_vDirection = Vec3{std::sin(point->yaw), 0.0f, std::cos(point->yaw)};
    m_FreeCamera.m_vTarget = m_FreeCamera.m_vPosition + m_FreeCamera.m_vDirection;
    m_FreeCamera.m_fTargetDistance = 1.0f;
    m_FreeCamera.m_vUp = Vec3{0.0f, 1.0f, 0.0f};
    m_FreeCamera.m_vRight = m_FreeCamera.m_vUp.Cross(m_FreeCamera.m_vDirection);
    m_FreeCamera.m_bViewDirty = 1;
}

void Level::SetPaused(bool paused)
{
    m_bPaused = paused;
    if (!paused)
        m_screenBlur.OnUnpaused();
}

void Level::SetScreenBlur(float strength, int32_t mode)
{
    m_screenBlur.Set(strength, mode);
}

void Level::DrawPostEffects(float, RenderServer* server, Camera* camera)
{
    m_screenBlur.Draw(server, camera, m_pWorld.get(), m_bPaused);
}

void Level::SetPostEffect(int32_t kind, const void* value)
{
    if (m_pWorld)
        m_pWorld->SetPostEffect(static_cast<uint32_t>(kind), value);
}

// ---------------------------------------------------------------------------
// Controllers

LevelController* Level::GetFreeCameraController()
{
    return m_pFreeCameraController.get();
}

void Level::SetController(LevelController* controller)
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

bool Level::IsCutSceneController()
{
    return m_pController && m_pController->GetKind() == CONTROLLER_CUT_SCENE;
}

void Level::FinishCutScene()
{
    if (IsCutSceneController())
        m_pController->Stop();
}

bool Level::IsPlayerControlActive()
{
    return m_pController && m_pController == m_pPlayerControl;
}

void Level::EnterPlayerControlUiMode()
{
    if (IsPlayerControlActive())
        m_pController->OnEnterUiMode();
}

Camera* Level::GetControllerCamera()
{
    return m_pController ? m_pController->GetCamera() : nullptr;
}

namespace {

// The player's model node; null without a player or when his node shows no
// model.
ModelNode* PlayerModelNode(BaseEntity* player)
{
    Node* node = player ? player->GetNode() : nullptr;
    return node && node->m_iKind == NODE_KIND_MODEL ? static_cast<ModelNode*>(node) : nullptr;
}

}  // namespace

void Level::SetPlayerReceiveShadows(bool on)
{
    if (ModelNode* model = PlayerModelNode(m_pPlayer))
        model->SetStateFlag01(on);
}

void Level::PreparePlayerModel(bool receiveShadows)
{
    ModelNode* model = PlayerModelNode(m_pPlayer);
    if (!model)
        return;
    model->SetStateFlag01(receiveShadows);
    model->SetStateFlag40(true);
    model->SetNearCamera(true);
    model->SetNearTracking(false);
}

// ---------------------------------------------------------------------------
// Objects

void Level::AddObject(BaseEntity* object)
{
    if (!object || std::find(m_aObjects.begin(), m_aObjects.end(), object) != m_aObjects.end())
        return;
    object->SetLevel(this);
    m_aObjects.push_back(object);
    if (const Node* node = object->GetNode()) {
        const size_t at = ObjectsByNodeIndex(node);
        if (at < m_mObjectsByNode.size() && m_mObjectsByNode[at].first == node)
            m_mObjectsByNode[at].second = object;
        else
            m_mObjectsByNode.insert(m_mObjectsByNode.begin() + static_cast<ptrdiff_t>(at), {node, object});
    }
    if (auto* actor = dynamic_cast<BaseCombatActor*>(object))
        m_aCombatActors.push_back(actor);
    if (auto* usable = dynamic_cast<UsableObject*>(object))
        m_aUsables.push_back(usable);
    // Bodies that move get the kinds of trigger they enter, made or
    // restored alike: the player's is set when his control starts.
    const int32_t family = ClassFamily(object->GetClassId());
    if (family == FAMILY_ACTOR)
        SetActorTriggerMask(object, object == m_pPlayer ? TRIGGER_MASK_PLAYER : TRIGGER_MASK_NPC);
    else if (auto* item = dynamic_cast<BaseItem*>(object))
        item->GetPhysics().m_dwTriggerMask = TRIGGER_MASK_ITEM;
}

void Level::KeepClothesRoom()
{
    const size_t room = m_aCombatActors.size();
    Equipment::KeepRoom(static_cast<int32_t>(room));
    KeepLiveEntityRoom(room);
    m_aObjects.reserve(m_aObjects.size() + room);
    m_mObjectsByNode.reserve(m_mObjectsByNode.size() + room);
    m_aItems.reserve(m_aItems.size() + room);
    // Room for the things thrown at once, that a throw in play takes none.
    m_aFlyingItems.reserve(FLYING_ITEMS_KEPT);
}

size_t Level::ObjectsByNodeIndex(const Node* node) const
{
    const auto at = std::lower_bound(m_mObjectsByNode.begin(), m_mObjectsByNode.end(), node,
                                     [](const auto& entry, const Node* key) { return entry.first < key; });
    return static_cast<size_t>(at - m_mObjectsByNode.begin());
}

void Level::RemoveObject(BaseEntity* object)
{
    std::erase(m_aObjects, object);
    std::erase_if(m_mObjectsByNode, [object](const auto& entry) { return entry.second == object; });
    std::erase_if(m_aCombatActors, [object](const BaseCombatActor* actor) { return actor == object; });
    std::erase_if(m_aUsables, [object](const UsableObject* usable) { return dynamic_cast<const BaseEntity*>(usable) == object; });
    std::erase_if(m_aDoors, [object](const Door* door) { return door == object; });
    std::erase_if(m_aWires, [object](const WireCutPoint* wire) { return wire == object; });
    std::erase_if(m_aVehicles, [object](const Vehicle* vehicle) { return vehicle == object; });
    std::erase(m_aTagPoints, static_cast<TagPoint*>(object));
    std::erase_if(m_aTriggers, [object](const BaseTrigger* trigger) { return trigger == object; });
    if (m_pPlayer == object) {
        StopPlayerControl();
        m_pPlayer = nullptr;
    }
}

BaseEntity* Level::FindActorByUID(uint32_t uniqueId) const
{
    for (BaseEntity* object : m_aObjects)
        if (ClassFamily(object->GetClassId()) == FAMILY_ACTOR && object->GetUniqueId() == uniqueId)
            return object;
    return nullptr;
}

TagPoint* Level::FindTagPoint(const char* name) const
{
    for (TagPoint* point : m_aTagPoints)
        if (String(point->GetName()).EqualsNoCase(name ? name : ""))
            return point;
    return nullptr;
}

TagPoint* Level::FindPlayerStart() const
{
    for (TagPoint* point : m_aTagPoints)
        if (point->flags & TAG_POINT_PLAYER_START)
            return point;
    return nullptr;
}

const LevelSound* Level::FindSound(const char* name) const
{
    for (const LevelSound& sound : m_aSounds)
        if (sound.name.EqualsNoCase(name ? name : ""))
            return &sound;
    return nullptr;
}

void Level::CreatePlayer(const char* startPoint, EquipmentPack* pack)
{
    // Without a pack of the game's the player carries the level's own
    // "Player" pack, when the level has one.
    if (!pack)
        pack = FindEquipmentPack(PLAYER_TEMPLATE);
    m_pEquipmentPack = pack;
    const TagPoint* start = startPoint ? FindTagPoint(startPoint) : FindPlayerStart();
    if (!start) {
        LogMessage("WARNING: No player start point <%s> in level %s", startPoint ? startPoint : "", m_sName.c_str());
        return;
    }
    ActorTemplate* playerTemplate = GetActorTemplateManager().Find(PLAYER_TEMPLATE);
    const int32_t classId = playerTemplate ? *playerTemplate->GetClassId() : ACTOR_CLASS_COMBAT;
    BaseEntity* player = ObjectClassFactory::CreateObject(&classId);
    if (!player) {
        LogMessage("WARNING: Failed to create player <%s>", PLAYER_TEMPLATE);
        return;
    }
    CreationParams params;
    params.position = start->position;
    params.yaw = start->yaw;
    params.uniqueId = PLAYER_UNIQUE_ID;
    player->SetName(PLAYER_TEMPLATE);
    m_pPlayer = player;
    if (!player->Setup(this, &params, playerTemplate)) {
        m_pPlayer = nullptr;
        player->Release();
        return;
    }
    AddObject(player);
    SetPlayer(player);
    if (auto* armed = pack ? dynamic_cast<BaseCombatActor*>(player) : nullptr)
        armed->ApplyEquipmentPack(*pack);
    StartPlayerControl();
    if (m_pAIManager)
        m_pAIManager->InitPlayer();
}

// ---------------------------------------------------------------------------
// Events

void Level::OnEvent(uint32_t key, intptr_t a, intptr_t b)
{
    switch (key) {
    case LEVEL_KEY_INIT_CALL_ALERT: {
        // The script may keep the player from being told by answering 0.
        const ScriptCallValue group = ScriptCallValue::Integer(static_cast<int32_t>(a));
        int32_t answer = 1;
        CallLevelFunction("OnInitCallAlert", &group, 1, &answer);
        if (answer != 0)
            ShowHudText(HUD_TEXT_CALL_ALERT);
        break;
    }
    case LEVEL_KEY_ALERT_MESSAGE:
        ShowHudText(HUD_TEXT_BODY_FOUND);
        break;
    case LEVEL_KEY_DISGUISE_SEEN:
        // What gave the disguise away: the pack, the civilian or the weapon.
        if (a >= 0 && a <= 2)
            ShowHudText(HUD_TEXT_BAD_PACK + static_cast<int32_t>(a));
        break;
    case LEVEL_KEY_STOP_MOVE: {
        const ScriptCallValue args[] = {ScriptCallValue::Integer(static_cast<int32_t>(a)),
                                        ScriptCallValue::Pointer(reinterpret_cast<void*>(b))};
        CallLevelFunction("OnStopMove", args, 2, nullptr);
        break;
    }
    case LEVEL_KEY_SEE_PLAYER:
        FireActionHandlers(AH_SEE_PLAYER, a, b);
        break;
    case LEVEL_KEY_BODY_INFO:
        FireActionHandlers(AH_ACTOR_BODY_INFO, a, b);
        break;
    case LEVEL_KEY_FOLLOW_WAIT:
        FireActionHandlers(AH_FOLLOW_WAIT_THINK, a, b);
        break;
    case LEVEL_KEY_SEE_CUSTOM_OBJECT: {
        const ScriptCallValue args[] = {ScriptCallValue::Pointer(reinterpret_cast<void*>(a)),
                                        ScriptCallValue::Integer(static_cast<int32_t>(b))};
        CallLevelFunction("OnSeeCustomObject", args, 2, nullptr);
        break;
    }
    case LEVEL_KEY_PHYSICS_SOUND:
        OnPhysicsSound(reinterpret_cast<const void*>(a));
        break;
    case LEVEL_KEY_EXPLOSIVE_HIT:
        OnExplosiveHit(reinterpret_cast<Brush*>(a), reinterpret_cast<Node*>(b));
        break;
    case LEVEL_KEY_IMPULSE_NODE:
        OnImpulseNode(reinterpret_cast<Node*>(a));
        break;
    default:
        // The HUD texts (0xAE000005, 0xAE000009) wait for the game
        // interface; the world's 'EXTS' is ignored.
        break;
    }
}

void Level::SetActionHandler(int32_t event, const char* function)
{
    if (event >= 0 && event < AH_EVENT_COUNT)
        m_asActionHandlers[event] = function ? function : "";
}

bool Level::HasActionHandler(int32_t event) const
{
    return event >= 0 && event < AH_EVENT_COUNT && !m_asActionHandlers[event].IsEmpty();
}

void Level::FireActionHandlers(int32_t event, intptr_t a, intptr_t b)
{
    const bool actorEvent = event == AH_ACTOR_KILLED || event == AH_ACTOR_HITTED;
    if (actorEvent && m_pAIManager && a != reinterpret_cast<intptr_t>(m_pPlayer))
        m_pAIManager->OnActorDown(reinterpret_cast<BaseEntity*>(a), event);
    const char* function = nullptr;
    if (event == AH_ALERT)
        function = "OnAlert";
    else if (event == AH_FINISH_ALERT)
        function = "OnFinishAlert";
    else if (HasActionHandler(event))
        function = m_asActionHandlers[event].c_str();
    if (!function)
        return;
    // Events 2 and 3 carry numbers (the group, the value); the others an
    // object and a value.
    const String name(function);
    const ScriptCallValue args[] = {
        ScriptCallValue::Integer(event),
        actorEvent || event == AH_SEE_PLAYER || event == AH_ACTOR_BODY_INFO || event == AH_FOLLOW_WAIT_THINK
            ? ScriptCallValue::Pointer(reinterpret_cast<void*>(a))
            : ScriptCallValue::Integer(static_cast<int32_t>(a)),
        ScriptCallValue::Integer(static_cast<int32_t>(b))};
    CallLevelFunction(name.c_str(), args, 3, nullptr);
}

void Level::ShowHudText(int32_t index)
{
    HudLink& hud = g_HudLink.Get();
    hud.AddSmallMessage(hud.GetHudText(index), HUD_TEXT_COLOUR, HUD_TEXT_SECONDS);
}

void Level::ShowUiText(const char* code)
{
    HudLink& hud = g_HudLink.Get();
    hud.AddSmallMessage(hud.GetUiText(code), HUD_TEXT_COLOUR, HUD_TEXT_SECONDS);
}

bool Level::CallLevelFunction(const char* function, const void* args, int32_t count, int32_t* result)
{
    ScriptHost* host = g_opScriptHost;
    if (!host || !function || !*function)
        return false;
    const char* previous = host->GetTable();
    host->SetTable("Level");
    bool called = false;
    if (host->HasFunction(function)) {
        ScriptCallValue out = ScriptCallValue::Integer(0);
        called = host->CallFunction(function, static_cast<const ScriptCallValue*>(args), count,
                                    result ? &out : nullptr, result ? 1 : 0);
        if (called && result)
            *result = out.type == ScriptCallValue::INTEGER ? out.value.i : 1;
    }
    host->SetTable(previous);
    return called;
}

bool Level::Enable(const char* what, bool on)
{
    const String name(what ? what : "");
    if (name.EqualsNoCase("saving"))
        m_bSavingEnabled = on;
    else if (name.EqualsNoCase("gamemenu"))
        m_bGameMenuEnabled = on;
    else
        return false;
    return true;
}

void Level::StartTimer(const char* name, float seconds, const char* function)
{
    StopTimer(name);
    MissionTimer timer;
    timer.name = name ? name : "";
    timer.endTime = m_fLevelTime + seconds;
    timer.function = function ? function : "";
    m_mission.timers.push_back(timer);
}

void Level::StopTimer(const char* name)
{
    std::erase_if(m_mission.timers, [&](const MissionTimer& timer) { return timer.name.EqualsNoCase(name ? name : ""); });
}

// ---------------------------------------------------------------------------
// The level link

namespace {

class GameLevelLink final : public LevelLink {
public:
    GameLevel* CreateLevel() override
    {
        RestoreObjectClassRegistry();
        return new Level();
    }
    void DestroyObjectClassRegistry() override { Vask::DestroyObjectClassRegistry(); }
    void ClearPointerRegistries() override { Vask::ClearPointerRegistries(); }
};

}  // namespace

LevelLink* GetGameLevelLink()
{
    static GameLevelLink link;
    return &link;
}

void Level::DrawAIDebugPage(DebugOverlay& overlay, int32_t page)
{
    if (m_pAIManager)
        m_pAIManager->DrawDebugPage(overlay, page);
}

DebugOverlay* Level::GetWorldDebugText()
{
    return m_pWorld ? m_pWorld->GetDebugText() : nullptr;
}

}  // namespace Vask
