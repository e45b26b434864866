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
// The interface's texts the AI's reports show, as small white messages.
constexpr int32_t HUD_TEXT_BODY_FOUND = 38;
constexpr int32_t HUD_TEXT_CALL_ALERT = 39;
constexpr int32_t HUD_TEXT_BAD_PACK = 65;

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


Level::Level()
{
    ResetCamera();
}

Level::~Level()
{
    if (m_bScriptRegistered)
        UnregisterScriptAPI();
    m_control.FallBackToFreeCamera();
    // What the HUD shows of this level goes with it.
    g_HudLink->LevelGone(this);
    m_cameras.ReleaseCutScene();
    m_scriptState.RemoveParticleClips();
    if (m_pMap) {
        m_pMap->SetLevel(nullptr);
        m_pMap->Release();
        m_pMap = nullptr;
    }
    StopMusic(true);
    m_customSounds.StopAll();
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
    m_items.ReleaseDestroyed();
    m_control.StopPlayerControl();
    std::vector<BaseEntity*> objects;
    objects.swap(m_aObjects);
    m_mObjectsByNode.clear();
    m_aCombatActors.clear();
    m_aUsables.clear();
    m_markers.Clear();
    m_doors.Clear();
    m_aVehicles.clear();
    m_items.Clear();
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
    m_doors.MakeBrushObjects();
    m_view.PlaceFreeCameraOnMenuPoint();

    // Every anchor point starts enabled, before the jobs: an idle job's
    // anchor queue names points that must have their anchors by then.
    if (m_pAIManager) {
        for (BaseEntity* point : m_markers.AnchorPoints())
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
    if (LevelController* controller = m_control.GetController())
        controller->UpdateInput(dt);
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
    m_items.UpdateFlyingItems();
    LayHelpersPostUpdate(dt);
    if (LevelController* controller = m_control.GetController())
        controller->PostPhysicsUpdate(dt);
    m_hud.UpdatePlayerHud(m_pPlayer);
    if (m_pWorld)
        m_pWorld->Update(now, dt, WORLD_UPDATE_NODES | WORLD_UPDATE_EFFECTS);
    UpdateSoundListener(dt);
    m_scriptState.VideoIllUpdate();
    m_items.ReleaseDestroyed();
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

void Level::ResetCamera()
{
    m_view.ResetCamera();
}

void Level::Render(float, float dt)
{
    if (!m_pWorld)
        return;
    m_pWorld->SetInteriorHiding(m_view.WantsInteriorHiding());
    Camera* camera = GetControllerCamera();
    if (!camera)
        return;
    const float aspect = m_view.Aspect(GetRenderServer());
    if (camera->m_fAspect != aspect) {
        camera->m_fAspect = aspect;
        camera->m_bProjectionDirty = 1;
        camera->m_bViewDirty = 1;
    }
    // The paused level under a full blur, still since its frame was kept:
    // that frame again, not the world drawn only to be blurred away.
    if (m_screenBlur.DrawKeptFrame(GetRenderServer(), camera, m_bPaused, dt))
        return;
    m_cameras.DrawRegisteredCameras(*m_pWorld);
    m_pWorld->Render(camera);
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

bool Level::IsCutSceneController()
{
    return m_control.IsCutSceneController();
}

void Level::FinishCutScene()
{
    m_control.FinishCutScene();
}

bool Level::IsPlayerControlActive()
{
    return m_control.IsPlayerControlActive();
}

void Level::EnterPlayerControlUiMode()
{
    m_control.EnterPlayerControlUiMode();
}

Camera* Level::GetControllerCamera()
{
    return m_control.GetControllerCamera();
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
    // Room for the things thrown at once, that a throw in play takes none.
    m_items.KeepRoom(room, FLYING_ITEMS_KEPT);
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
    m_doors.Forget(object);
    std::erase_if(m_aVehicles, [object](const Vehicle* vehicle) { return vehicle == object; });
    m_markers.Forget(object);
    if (m_pPlayer == object) {
        m_control.StopPlayerControl();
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

void Level::CreatePlayer(const char* startPoint, EquipmentPack* pack)
{
    // Without a pack of the game's the player carries the level's own
    // "Player" pack, when the level has one.
    if (!pack)
        pack = FindEquipmentPack(PLAYER_TEMPLATE);
    m_pEquipmentPack = pack;
    const TagPoint* start = startPoint ? m_markers.FindTagPoint(startPoint) : m_markers.FindPlayerStart();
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
    m_control.StartPlayerControl();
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
            m_hud.ShowHudText(HUD_TEXT_CALL_ALERT);
        break;
    }
    case LEVEL_KEY_ALERT_MESSAGE:
        m_hud.ShowHudText(HUD_TEXT_BODY_FOUND);
        break;
    case LEVEL_KEY_DISGUISE_SEEN:
        // What gave the disguise away: the pack, the civilian or the weapon.
        if (a >= 0 && a <= 2)
            m_hud.ShowHudText(HUD_TEXT_BAD_PACK + static_cast<int32_t>(a));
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
