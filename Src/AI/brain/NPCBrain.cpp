/*
 * Runs one NPC's thinking: each tick refreshes what it sees and knows, updates the task on top of
 * its stack and lets a logic graph choose the next task. A brain is built, given its character and
 * then set up by Init, which lays the level's parameters over defaults. Enemy knowledge, memory,
 * attention and the task stack are shared by the frame methods; movement events go to the top
 * task, and found paths wait for the next tick. Sleep is settled through brain flags, a disabling
 * task and a set of vetoes. Death empties the working state and leaves a record on the body for
 * those who find it.
 */
#include "AI/brain/NPCBrain.h"

#include "AI/framework/AIHost.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AIScript.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Angle.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/TaskKinds.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/framework/SoundSystem.h"
#include "AI/brain/Task.h"
#include "AI/framework/TaskTypeTable.h"
#include "AI/perception/VisionAnalyzer.h"
#include "AI/framework/WearFormManager.h"
#include "AI/framework/ZoneManager.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/CustomParams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

// How long a running group alert timer keeps a member from being put to sleep in CanBeDisabled.
constexpr float ALERT_WATCH_SECONDS = 10.0f;
// Seconds after Wake during which CanBeDisabled refuses.
constexpr float WAKE_HOLD = 30.0f;
// Seconds after the NPC was last found drawn during which CanBeDisabled refuses;
// NoteActivationPass restarts the count.
constexpr float DRAWN_HOLD = 40.0f;
// A vision, decamouflage or script threat above this keeps the NPC awake.
constexpr float CALM_THREAT = 0.05f;
constexpr float VAGUE_AFTER = 5.0f;
// Stands for the time out of sight when the miss timer is not running. It lies far above
// VAGUE_AFTER, so such an NPC is treated as having lost the player long ago.
constexpr float LOST_SIGHT_SECONDS = 1000.0f;
// Seconds the top task's instance must have run before Tick lets it update its fire policy.
constexpr float MANUAL_FIRE_DELAY = 1.5f;
constexpr int32_t KIND_CIVILIAN = 0;
constexpr int32_t TACTICAL_EVENT_NOTICED = 1;

// Shared by the brains whose manager has no tactical service, so that Tactics() can return a
// reference in every case. Nothing about one NPC should be stored here.
TacticalService g_DefaultTactics;

}  // namespace

// ---- construction ------------------------------------------------------------

NPCBrain::NPCBrain(NPCCharacter* character, BaseCombatActor* actor, const char* name)
    : m_sName(name ? name : ""),
      m_pActor(actor),
      m_pFiringRange(std::make_unique<FiringRange>()),
      m_pEye(std::make_unique<NPCEye>(300.0f, 1.0471976f)),
      m_pThreats(std::make_unique<ThreatChannels>()),
      m_pMemory(std::make_unique<AIMemory>()),
      m_pCamouflage(std::make_unique<ActorCamouflage>()),
      m_pInitCharacter(character)
{
    m_pCamouflage->SetOwner(this);
    // Holds until Init, which sets the flag words afresh before it reads the parameters.
    m_dwBrainFlags = F_CAN_GO_ASIDE;
    m_pGameActor = actor;
    AIEntity::m_sName = m_sName;
    m_uRandomByte = static_cast<uint8_t>(Random() * 255 / RANDOM_MAX);
}

NPCBrain::~NPCBrain()
{
    // The path manager forgets the brain's requests (it knows the brain by
    // its receiver part), then the tasks let go of their paths.
    if (auto* paths = AIEntity::m_pManager ? AIEntity::m_pManager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr)
        paths->CancelRequests(this);
    // The tasks go while the brain's other members still exist, since a task may call back into
    // its brain as it is removed.
    m_Tasks.RemoveAll(true);
    m_PathAnswers.Clear();
    // Gives back the graph that Init took from the manager. If the manager is already gone, the
    // pointer is just dropped.
    if (m_pLogic && g_LogicManager)
        g_LogicManager->Release(m_pLogic);
    m_pLogic = nullptr;
}

BaseEntity* NPCBrain::GetGameEntity() const
{
    return m_pActor;
}

TacticalService& NPCBrain::Tactics() const
{
    // A null component passes through dynamic_cast as null, so a missing manager, a missing
    // service and a component of another type all end at the default service.
    AIComponent* component = AIEntity::m_pManager ? AIEntity::m_pManager->GetComponent(AI_TACTICAL_SERVICE) : nullptr;
    auto* tactics = dynamic_cast<TacticalService*>(component);
    return tactics ? *tactics : g_DefaultTactics;
}

int32_t NPCBrain::GetActorKind() const
{
    // The kind is the low 16 bits of the actor's value. Without an actor the answer is 0, which is
    // also KIND_CIVILIAN, while Init counts an NPC without an actor as kind 1.
    return m_pActor ? (m_pActor->GetActorKind() & 0xFFFF) : 0;
}

int32_t NPCBrain::GetTacticalMates(AIActor** out, int32_t max) const
{
    // Copies the neighbours into the caller's array in list order, leaving out this NPC and
    // repeats, and returns how many were written. Neighbours A, B, A and this NPC with max 4 give
    // A, B and 2.
    const ActorTactics* tactics = Tactics().FindTactics(this);
    if (!tactics)
        return 0;
    int32_t n = 0;
    // A neighbour in both the static and the dynamic list comes twice.
    for (void* item : tactics->GetNeighbours()) {
        auto* mate = static_cast<AIActor*>(item);
        // Tested before the write, so out needs room for max entries and no more; a max of 0
        // writes nothing.
        if (n >= max)
            break;
        if (mate != this && std::find(out, out + n, mate) == out + n)
            out[n++] = mate;
    }
    return n;
}

int32_t NPCBrain::GetTargetRoom() const
{
    // Looked up as the start of a path move is, so that the two compare.
    Vec3 target;
    // Without a move target or a path manager the answer is -1, so a caller comparing two rooms
    // must not take two -1 values for the same room.
    if (!GetMoveTargetPoint(target))
        return -1;
    const auto* paths =
        AIEntity::m_pManager ? AIEntity::m_pManager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    return paths ? paths->GetAreaAt(target) : -1;
}

// ---- initialisation ----------------------------------------------------------

bool NPCBrain::Init(AIManager* manager, const CustomParams* params)
{
    AIEntity::Init(manager, &BaseNPC::GetPosition(), &GetFacing());
    // The character passed here is a plain pointer owned elsewhere; CreateBrain hands the
    // ownership to the brain before it calls Init. A failure leaves the parts below without an
    // owner, so the brain must not be used after it.
    if (!NPC::Init(manager, m_pInitCharacter))
        return false;
    ReserveTaskPools();
    m_pFiringRange->SetOwner(this);
    m_EnemyInfo.SetOwner(this);
    m_pThreats->SetOwner(this);
    m_pEye->SetOwner(this);

    const int32_t kind = m_pActor ? (m_pActor->GetActorKind() & 0xFFFF) : 1;
    const ActorPropertiesList* list = manager ? &manager->GetActorPropertiesList() : nullptr;
    // The first template for soldiers, the second for civilians; a list too
    // short for the kind gives the first it has.
    const int32_t defaultIndex = kind != KIND_CIVILIAN ? 0 : 1;
    // The smaller index wins: a civilian with a list of one entry asks for min(1, 0) = 0 and gets
    // the soldier's template.
    m_pProperties = list ? list->Get(std::min(defaultIndex, list->Count() - 1)) : nullptr;
    // Built-in graph by kind: 2 for civilians, 1 for kinds 1 to 3, and 0, meaning no graph, for
    // higher kinds.
    const int32_t builtIn = kind == KIND_CIVILIAN ? 2 : (kind <= 3 ? 1 : 0);

    int32_t logicIndex = 1;
    // GetInt answers below 0 when the parameter is absent. Numbers from 2 up name list entry
    // number - 2, so 4 picks entry 2; 0 leaves the properties chosen by kind.
    if (params && params->GetInt("AI_Logic", &logicIndex) >= 0 && logicIndex != 0) {
        const AIActorProperties* chosen = list && logicIndex >= 2 ? list->Get(logicIndex - 2) : nullptr;
        if (chosen)
            m_pProperties = chosen;
        else
            LogMessage("WARNING: Actor <%s> names actor properties %d that do not exist; the default stays",
                       GetName(), logicIndex);
    }
    // A graph named by the properties goes before the built-in ones, which are looked at below
    // just when this gave none.
    if (m_pProperties && !m_pProperties->logicFSM.IsEmpty() && g_LogicManager)
        m_pLogic = g_LogicManager->GetLogic(m_pProperties->logicFSM.c_str());

    m_Decamouflage.SetLevels(kind, -1);
    // Here the same parameter is read as a graph number: 2 to 5 become built-in graphs 1 to 4, so
    // 3 gives graph 2. With 0, 1 or a number outside that range the graph for the kind is taken.
    // Graph 0 leaves m_pLogic null, and DecisionStep then keeps the current task.
    if (!m_pLogic && g_LogicManager) {
        int32_t graph = builtIn;
        if (logicIndex >= 2 && logicIndex <= 5) {
            graph = logicIndex - 1;
        } else if (logicIndex != 0 && logicIndex != 1) {
            LogMessage("Error! Logic template for actor <%s> is not correct... Assign default", GetName());
        }
        m_pLogic = graph > 0 ? g_LogicManager->GetBuiltIn(graph) : nullptr;
    }

    SetMovementListener(this);
    // The view is set up in three steps whose order counts: defaults here, the level's parameters
    // in ReadCustomParameters, then StartField, which must see the final values.
    m_Sight.TakeDefaults();

    m_dwBrainFlags = F_CAN_GO_ASIDE;
    m_dwModeFlags = MODE_CAN_LOOK_PLAYER;
    // With parameters the voice is chosen in ReadCustomParameters, which also starts from the
    // actor template. This branch does the template part alone for an NPC that has none.
    if (params)
        ReadCustomParameters(*params);
    else if (m_pActor)
        if (SoundSystem* sounds = manager ? manager->GetSoundSystem() : nullptr)
            if (const auto* actorTemplate = dynamic_cast<const ActorTemplate*>(m_pActor->GetTemplate()))
                m_Voice.SetTemplate(actorTemplate->m_Properties.voiceTemplate.IsEmpty()
                                        ? nullptr
                                        : sounds->GetTemplate(actorTemplate->m_Properties.voiceTemplate.c_str()));

    // The eye starts with the NPC's own view.
    m_Sight.StartField();

    // Cleared after the other parameters were read, so that AI_EnableAlways alone decides it, and
    // its absence means off.
    m_dwBrainFlags &= ~F_ENABLE_ALWAYS;
    int32_t value = 0;
    if (params && params->GetInt("AI_EnableAlways", &value) >= 0)
        SetBrainFlag(F_ENABLE_ALWAYS, value != 0);
    ReadTacticalGroups(params);
    return true;
}

void NPCBrain::ReadTacticalGroups(const CustomParams* params)
{
    // The NPC's tactical groups and gathering radius, kept by the level's
    // tactical service.
    auto* tactics = AIEntity::m_pManager ? AIEntity::m_pManager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE)
                                         : nullptr;
    // Asks the manager directly instead of Tactics(): the shared default service must not collect
    // the groups of NPCs from levels without a service of their own.
    if (!tactics)
        return;
    // Taken before the parameters are tested, so the service is asked for this NPC's part even
    // when the NPC has no parameters.
    ActorTactics& part = tactics->TacticsOf(this);
    if (!params)
        return;
    float radius = 0.0f;
    if (params->GetFloat("AI_GroupRadius", &radius) >= 0)
        part.SetRadius(radius);
    // An NPC can get two groups here, one from each parameter. An absent parameter adds no group
    // and leaves the radius as it was.
    int32_t group = -1;
    if (params->GetInt("AI_Group", &group) >= 0)
        part.AddGroup(group);
    group = -1;
    if (params->GetInt("AI_Group_2", &group) >= 0)
        part.AddGroup(group);
}

void NPCBrain::ReadCustomParameters(const CustomParams& p)
{
    AIManager* manager = AIEntity::m_pManager;
    int32_t value = 0;
    String text;
    // Leaves the number read in the shared variable value, so each use of value must come before
    // the next call of has or flagIfGiven.
    auto has = [&p, &value](const char* name) { return p.GetInt(name, &value) >= 0; };
    // Two ways to read a flag: flagFrom hands ReadCustomParamFlag a setting for the absent
    // parameter, whereas flagIfGiven leaves the bit alone when the parameter is absent. Choosing
    // the other one changes what a level that says nothing gets.
    auto flagFrom = [&p](const char* name, uint32_t& word, uint32_t bit, bool absent) {
        ReadCustomParamFlag(&p, word, name, bit, absent);
    };
    auto flagIfGiven = [&](const char* name, uint32_t& word, uint32_t bit) {
        if (has(name))
            word = value != 0 ? (word | bit) : (word & ~bit);
    };

    // The template's voice is put into text first, and the parameter then replaces it if present.
    // Without an actor and without the parameter the name is emptied, which gives no voice
    // template below.
    if (const auto* actorTemplate = m_pActor ? dynamic_cast<const ActorTemplate*>(m_pActor->GetTemplate()) : nullptr)
        text = actorTemplate->m_Properties.voiceTemplate;
    if (p.GetStringInto("AI_VoiceTemlate", &text) < 0 && !m_pActor)
        text = "";
    SoundSystem* sounds = manager ? manager->GetSoundSystem() : nullptr;
    m_Voice.SetTemplate(text.IsEmpty() || !sounds ? nullptr : sounds->GetTemplate(text.c_str()));

    const ZoneManager* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    if (p.GetStringInto("AI_Form", &text) >= 0) {
        // Without a zone manager or with an unknown name the form becomes -1, and the body form
        // follows it until AI_BodyForm says otherwise.
        m_iForm = zones ? zones->FindForm(text.c_str()) : -1;
        if (m_iForm < 0)
            LogMessage("WARNING: Can't find form %s. Actor <%s>", text.c_str(), GetName());
        m_iBodyForm = m_iForm;
    }
    // Must come after AI_Form, because an unknown body form falls back to m_iForm. If the NPC's
    // form is 3 and the name given here is not found, the body form is 3.
    if (p.GetStringInto("AI_BodyForm", &text) >= 0) {
        const int32_t form = zones ? zones->FindForm(text.c_str()) : -1;
        m_iBodyForm = form >= 0 ? form : m_iForm;
    }
    flagFrom("AI_CanLookPlayer", m_dwModeFlags, MODE_CAN_LOOK_PLAYER, false);
    flagFrom("AI_IgnoreAccidentBodies", m_dwModeFlags, MODE_IGNORE_ACCIDENT_BODIES, false);
    flagFrom("AI_Subordinate", m_dwModeFlags, MODE_SUBORDINATE, false);
    flagFrom("AI_ForbidStoneAttention", m_dwModeFlags, MODE_FORBID_STONE_ATTENTION, false);
    flagFrom("AI_ForbidPartialSeeAttention", m_dwModeFlags, MODE_FORBID_PARTIAL_SEE_ATTENTION, false);
    flagFrom("AI_CanGoAside", m_dwBrainFlags, F_CAN_GO_ASIDE, true);
    // The bits are added with OR, so this call can set brain flags but not clear one set before
    // it.
    m_dwBrainFlags |= m_Decamouflage.ReadParameters(p);
    flagIfGiven("AI_CanCallAlert", m_dwBrainFlags, F_CALL_GLOBAL_ALERT);
    flagIfGiven("AI_GuardOutdoorZone", m_dwBrainFlags, BRAIN_GUARD_OUTDOOR_ZONE);
    m_Guard.ReadRoom(p);
    flagIfGiven("AI_TelepathicAlert", m_dwBrainFlags, F_TELEPATHIC_ALERT);
    flagFrom("AI_GuardOnStrangeSound", m_dwBrainFlags, BRAIN_GUARD_ON_STRANGE_SOUND, true);
    flagFrom("AI_DontRelaxAfterAlert", m_dwBrainFlags, BRAIN_DONT_RELAX_AFTER_ALERT, false);
    flagFrom("AI_DontGuardAtIndoor", m_dwBrainFlags, BRAIN_DONT_GUARD_AT_INDOOR, true);
    // The two door parameters can just set their flag: a value of 0 is the same as no parameter.
    if (has("AI_CantOpenLockedDoor") && value != 0)
        SetFlags(F_CANT_OPEN_LOCK_DOOR, true);
    if (has("AI_CantOpenDoor") && value != 0)
        SetFlags(F_CANT_OPEN_DOOR, true);
    if (p.GetStringInto("AI_AlertAnchor", &text) >= 0 && !text.IsEmpty()) {
        const uint32_t id = MakeFourCC(text.c_str());
        // An identifier of 0 or of all ones is passed over without a message; a usable one must
        // name a point that exists and has an anchor before it becomes the alert anchor.
        if (id != 0 && id != 0xFFFFFFFFu) {
            AnchorManager* anchors = manager ? manager->GetAnchorManager() : nullptr;
            AIAnchorPoint* point = anchors ? anchors->FindAnchor(id) : nullptr;
            if (!point) {
                LogMessage("Warning: there are no alert anchor[%s] for actor %s", text.c_str(), GetName());
            } else if (!point->GetAnchor()) {
                LogMessage("Warning: Bad anchor action identifier for anchor[%X] for actor %s", id, GetName());
            } else {
                m_Alarm.SetAlertAnchor(point);
            }
        }
    }
    flagFrom("AI_NoMoveOnWhistle", m_dwBrainFlags, BRAIN_NO_MOVE_ON_WHISTLE, true);
    if (has("AI_FireAccurancy")) {
        // The parameter counts downwards: 0 gives full accuracy 1.0, 2 gives 0.5 and 4 gives 0.0.
        // A number outside the table is logged and gives the middle value.
        static constexpr float ACCURACIES[5] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
        if (value >= 0 && value <= 4) {
            SetFireAccuracy(ACCURACIES[value]);
        } else {
            LogMessage("WARNING: AI_FireAccurancy %d of actor <%s> is not 0 to 4; 0.5 is taken", value, GetName());
            SetFireAccuracy(0.5f);
        }
    }
    // Group 0 means no alert group, which is why CanBeDisabled tests for it before asking the
    // manager about the group.
    m_iAlertGroup = 0;
    if (has("AI_AlertGroup")) {
        if (value >= 0 && value < AI_ALERT_GROUPS) {
            m_iAlertGroup = value;
        } else {
            LogMessage("WARNING: AI_AlertGroup %d of actor <%s> is not 0 to 254; no group is taken", value,
                       GetName());
        }
    }
    if (has("AI_IdleAnchorGroup"))
        m_iIdleAnchorGroup = value;
    if (has("AI_DisableGroup"))
        m_iDisableGroup = value;
    // Lays the level's values over those of TakeDefaults, and so must run before Init calls
    // StartField.
    m_Sight.ReadParameters(p);
}

// ---- the frame ---------------------------------------------------------------

int32_t NPCBrain::GetMood() const
{
    // Gives 0, 1 or 2, rising with how hostile the NPC's state is. The top task is asked first and
    // can give 2 whatever the attention; otherwise the attention level and its source decide.
    const uint32_t flags = m_EnemyInfo.GetFlags();
    const bool knows = m_EnemyInfo.KnowPlayer();
    if (!m_Tasks.IsEmpty()) {
        const int32_t type = m_Tasks.GetTop().type;
        if (type == TASK_FOLLOW_PLAYER || type == TASK_SMART_FIGHT || type == TASK_CALL_ALERT)
            return 2;
        // Visiting a body raises the mood to 2 just while the task carries its 0x20 flag; without
        // it the attention decides below.
        if (type == TASK_INVESTIGATE_BODY && GetTopTask() && (GetTopTask()->GetTaskFlags() & 0x20))
            return 2;
        if (type == TASK_GUARD_POINT && knows && (flags & EI_KNOW_POSITION))
            return 2;
    }
    switch (GetAttention()) {
    case ATTENTION_ALARM: {
        const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
        // Alarm alone gives 1. For 2 the NPC must also know the player, have missed him or hold
        // his position, and the player must not be disabled, so an alarm raised by other causes
        // stays at 1.
        return knows && (flags & (EI_MISSED | EI_KNOW_POSITION)) && player && !player->IsDisabled() ? 2 : 1;
    }
    case ATTENTION_GUARDER:
        if (m_Attention.GetSource() == SOURCE_COMBAT_ACTION || m_Attention.GetSource() == SOURCE_GRENADE_EXPLOSION)
            return 1;
        if (m_Attention.GetSource() == SOURCE_DEAD_BODY) {
            const AIMemoryRecord* body = m_pMemory->GetLast(TYPE_INFO_BODY);
            const AIMemoryRecord* visited = m_pMemory->GetLast(TYPE_INFO_INVESTIGATED_BODY);
            // A record without an object, or whose object has no brain, does not count as an
            // accident.
            auto accident = [](const AIMemoryRecord* r) {
                const AIActor* brain =
                    r && r->object ? AIManager::BrainOf(reinterpret_cast<intptr_t>(r->object)) : nullptr;
                return brain && (brain->GetBrainFlags() & F_ACCIDENT_BODY);
            };
            // Needs both a remembered body and a visited one, neither marked as an accident. A
            // body seen but not yet visited gives 0.
            return body && visited && !accident(body) && !accident(visited) ? 1 : 0;
        }
        return 0;
    default:
        return 0;
    }
}

int32_t NPCBrain::GetWearFormId() const
{
    // Keeps the low 16 bits of the actor's serial number, so serials that differ by 65536 give the
    // same id.
    return m_pActor ? static_cast<uint16_t>(m_pActor->GetSerial()) : NO_WEAR_FORM_ID;
}

bool NPCBrain::WasDrawnThisFrame() const
{
    return GetCharacter() && GetCharacter()->WasDrawnThisFrame();
}

int32_t NPCBrain::GetStoreSize() const
{
    const ActorTactics* tactics = nullptr;
    if (AIManager* manager = AIEntity::m_pManager)
        if (auto* service = manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE))
            tactics = service->FindTactics(this);
    // An estimate in bytes that counts the room the lists have reserved, not the items in them: a
    // perception list with capacity 10 adds 360 even when empty. The item sizes are written as
    // numbers and do not follow a change of the stored types.
    return GetNPCStoreSize() + 5 + m_Tasks.GetMemorySize() + (tactics ? tactics->GetSize() : 0) +
           36 * m_Perception.Capacity() + m_pMemory->GetSize() + 12 * m_Formation.m_aTakenPlaces.Capacity() +
           4 * m_Senses.ignored.Capacity() + 4 * m_Senses.customSeen.Capacity() + 2600;
}

bool NPCBrain::GetVisionSector(float& nearRange, float& range, float& angle) const
{
    m_Sight.GetSector(nearRange, range, angle);
    return true;
}

bool NPCBrain::GetDangerLine(Vec3* origin, Vec3* direction, Vec3* source) const
{
    return m_BodyWatch.GetDangerLine(origin, direction, source);
}

bool NPCBrain::IsBodyDangerous(const AIActor* observer, uint32_t flags, const float* maxAge) const
{
    return m_BodyWatch.IsBodyDangerous(observer, flags, maxAge);
}

float NPCBrain::GetHeading() const
{
    return GetCharacter() ? GetCharacter()->GetBodyYaw() : 0.0f;
}

void NPCBrain::PreUpdate()
{
    // Called with true here and with false in BodyUpdate, so the threat channels are updated at
    // two points of the frame.
    m_pThreats->Update(true);
    // An actor that is down but not knocked out disables the brain and ends the step. One that is
    // knocked out goes on to the snapshot.
    if (m_pActor && (m_pActor->GetStateFlags() & ACTOR_DOWN) && !(m_pActor->GetStateFlags() & ACTOR_KNOCKED_OUT)) {
        MarkDisabled();
        return;
    }
    if (!GetCharacter())
        return;
    const uint32_t flags = m_EnemyInfo.GetFlags();
    UpdateSnapshot((flags & EI_SEE) && (flags & EI_IN_VIEW), (flags & EI_KNOW_POSITION) != 0);
}

void NPCBrain::UpdateFiringRange()
{
    // Limits the work to once per interval; the first call goes through because the timer is not
    // yet running.
    if (m_FiringRangeTimer.IsRunning() && !m_FiringRangeTimer.HasRunLongerThan(BRAIN_FIRING_RANGE_INTERVAL))
        return;
    // Started before the player is checked, so with no ready player the next try also waits a full
    // interval.
    m_FiringRangeTimer.Start();
    AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    if (!player || !player->IsReady())
        return;
    FiringRange::Inputs in;
    in.npc = GetCharacter();
    in.playerPosition = player->GetPosition();
    // Without a character the room is -1, and in.npc is null as well.
    in.npcRoom = GetCharacter() ? GetCharacter()->GetVisArea() : -1;
    in.playerRoom = player->GetRoomWaypoint();
    in.smartFight = !m_Tasks.IsEmpty() && m_Tasks.GetTop().type == TASK_SMART_FIGHT;
    in.lastKnownPosition = m_EnemyInfo.GetLastPosition();
    in.facing = GetFacing();
    m_pFiringRange->Update(in);
}

void NPCBrain::UpdateKnowPosition()
{
    const uint32_t flags = m_EnemyInfo.GetFlags();
    // While the player is seen, false is passed. Out of sight, the top task must first allow fire
    // for the time t since he was missed; then t = 3 passes false and t = 6 passes true. If there
    // is no task, or it refuses, the knowledge is left as it was.
    if (flags & EI_SEE) {
        m_EnemyInfo.SetKnowPosition(false);
    } else if (Task* top = GetTopTask()) {
        const AITimer& missed = m_EnemyInfo.GetMissTimer();
        const float t = missed.IsRunning() ? missed.Elapsed() : LOST_SIGHT_SECONDS;
        if (top->AllowFire(false, t))
            m_EnemyInfo.SetKnowPosition(t > VAGUE_AFTER);
    }
    // Read afresh, since the calls above may have changed the flags. An NPC with this brain flag
    // gets the position back in the same tick in which it was dropped.
    if ((m_dwBrainFlags & F_KNOW_ENEMY_POSITION_ALWAYS) && !(m_EnemyInfo.GetFlags() & EI_KNOW_POSITION))
        m_EnemyInfo.SetKnowPosition(true);
    m_EnemyInfo.Update();
}

void NPCBrain::SetPeacefulFight(bool on)
{
    // The three bits are set and cleared together here, but provocation takes away just two of
    // them. The third then still shows that the level asked for peace.
    constexpr uint32_t PEACEFUL = 0x400 | 0x800 | 0x1000;
    m_dwModeFlags = on ? (m_dwModeFlags | PEACEFUL) : (m_dwModeFlags & ~PEACEFUL);
}

void NPCBrain::EndPeacefulFightOnProvocation(uint32_t knowledge)
{
    constexpr uint32_t HOLD_FIRE = 0x400;
    constexpr uint32_t PEACEFUL = 0x1000;
    // Both bits must be set and the player in sight. Once a provocation has cleared the hold-fire
    // bit this returns at once, until SetPeacefulFight(true) sets it again.
    if ((m_dwModeFlags & (HOLD_FIRE | PEACEFUL)) != (HOLD_FIRE | PEACEFUL) || !(knowledge & EI_SEE))
        return;
    // A player seen firing, carrying a body or in a hostile act (a blow, a
    // close kill, a knife thrown), or a hit or a grenade the NPC remembers,
    // ends the truce: the NPC fights again. The peaceful
    // mode itself stays until the level lifts it.
    const BaseCombatActor* player = m_BodyWatch.GetPlayerActor();
    const AIPlayerModel* model = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    const bool provoked = (player && (player->IsFiring() || player->GetCarriedActor())) ||
                          (model && model->IsInHostileAct()) || m_pMemory->Count(TYPE_INFO_RECIEVE_DEMAGE) > 0 ||
                          m_pMemory->Count(TYPE_INFO_GRENADE) > 0;
    if (provoked)
        m_dwModeFlags &= ~(HOLD_FIRE | 0x800u);
}

void NPCBrain::Tick()
{
    // Cleared at the start and read near the end of the tick: whichever steps between set the
    // flag, the tactics get one event.
    m_dwBrainFlags &= ~BRAIN_NOTIFY_TACTICS;
    m_Sight.Update();
    // A copy for the steps up to UpdateKnowPosition. That call can change the knowledge, so the
    // flags are fetched again before NPC::Update.
    const uint32_t knowledge = m_EnemyInfo.GetFlags();
    EndPeacefulFightOnProvocation(knowledge);
    if (knowledge & EI_SEE)
        m_pThreats->SetThreat(THREAT_VISION, 1.0f, true);
    UpdateFiringRange();
    m_Decamouflage.Check();
    // Old records go before the reactions run, so that this tick's perceptions are not weighed
    // against memories that have run out.
    m_pMemory->ExpireAll();
    m_Senses.AgeRecentDangers();
    m_Reactions.ProcessPerception();
    UpdateKnowPosition();
    m_Attention.UpdateForEnemy();
    m_Attention.UpdateForTask();
    // Paths that arrived since the last tick reach their tasks before the top task is updated
    // below.
    m_PathAnswers.Deliver(m_Tasks);
    m_Attention.UpdateLookPolicies();
    const uint32_t flags = m_EnemyInfo.GetFlags();
    NPC::Update(true, (flags & EI_SEE) && (flags & EI_IN_VIEW), (flags & EI_KNOW_POSITION) != 0);

    if (!m_Tasks.IsEmpty()) {
        TaskEntry& top = m_Tasks.GetTop();
        if (top.IsRunning()) {
            const TaskTypeRecord* record = TaskRecordOf(top.type);
            Task* task = static_cast<Task*>(top.task);
            // A task whose type handles its own fire is left out, as is an NPC with a dynamic
            // alert in memory.
            if (task && record && !record->manualFire && !m_pMemory->Count(TYPE_DYNAMIC_ALERT) &&
                top.instanceTimer.HasRunLongerThan(MANUAL_FIRE_DELAY))
                task->UpdateFirePolicy();
            // The alert and body flags follow the top task on every tick it runs, so they fall
            // away by themselves once another kind of task is on top.
            SetBrainFlag(BRAIN_TOP_CALLS_ALERT, top.type == TASK_CALL_ALERT || m_Alarm.GetCallTimer().IsRunning());
            SetBrainFlag(BRAIN_TOP_INVESTIGATES_BODY, top.type == TASK_INVESTIGATE_BODY);
            if (task)
                task->Update();
            // The update above may have queued tasks. These go first, and the graph is not asked
            // until the queue is empty.
            if (m_Tasks.GetQueuedCount() == 0)
                DecisionStep();
        } else {
            // A top task that is not running is finished as failed, so it cannot hold up the
            // stack.
            m_Tasks.FinishTask(FINISH_FAILED);
        }
    }
    m_Alarm.UpdateGroupAlarm();
    m_Reactions.UpdateWatchPoint(false);
    m_Guard.UpdateArea();
    m_Guard.UpdateZoneReaction();
    m_Guard.UpdateTerritory();
    // The NPC looks at its watch point while it does not know where the
    // player is.
    const bool watch = m_Senses.watchTimer.IsRunning() && !(m_EnemyInfo.GetFlags() & EI_KNOW_POSITION);
    SetFlags(F_LOOK_POINT, watch);
    if (watch)
        SetLookPoint(m_Senses.watchPoint);
    if (m_dwBrainFlags & BRAIN_NOTIFY_TACTICS)
        Tactics().QueueActorEvent(this, TACTICAL_EVENT_NOTICED);
    m_Voice.UpdateEnd();
}

void NPCBrain::DecisionStep()
{
    // The first stamp is set back by a random part of the interval: set back by 40 percent, the
    // first decision comes after the remaining 60. NPCs that start together thus do not all ask
    // their graphs in the same frame.
    if (!m_ThinkTimer.IsRunning()) {
        m_ThinkTimer.Start();
        m_ThinkTimer.SetStamp(g_fAITime - RandomUnit() * BRAIN_THINK_INTERVAL);
    }
    if (m_ThinkTimer.HasRunLongerThan(BRAIN_THINK_INTERVAL)) {
        // The state is brought up to date before the graph is asked, as the graph chooses from
        // m_Conditions.
        UpdateState();
        const int32_t current = m_Tasks.GetTop().type;
        // The graph weighs the player's state too: whether he wears
        // another's form, is out of action, sits in a vehicle.
        AIPlayer* model = AIEntity::m_pManager ? AIEntity::m_pManager->GetAIPlayer() : nullptr;
        const LogicConditions* player = model ? &model->GetConditions() : nullptr;
        // Without a graph the next node equals the current one, so neither branch below acts and
        // the task stays.
        const int32_t next =
            m_pLogic ? m_pLogic->NextNode(current, &m_Conditions, player, &m_Tasks.GetHistory(), m_afFuzzy, &m_Tasks) : current;
        // Tested before the range check, because the stop answer is not a task type to start.
        // Other answers outside the range of types are ignored.
        if (next == LOGIC_STOP)
            m_Tasks.FinishTask(FINISH_DONE);
        else if (next != current && next >= 0 && next < TASK_TYPE_COUNT)
            m_Tasks.StartTaskOfType(next);
        m_ThinkTimer.Start();
    }
    // The decision above may have finished the last task or put another on top, so the stack is
    // tested and its top fetched again.
    if (m_Tasks.IsEmpty())
        return;
    const TaskEntry& top = m_Tasks.GetTop();
    const TaskTypeRecord* record = TaskRecordOf(top.type);
    // A live time of -1 means no limit. After the removal the function returns, because the
    // reference top no longer names a valid entry.
    if (record && record->taskLiveTime != -1.0f && top.initTimer.HasRunLongerThan(record->taskLiveTime)) {
        m_Tasks.RemoveTask(m_Tasks.GetTop());
        return;
    }
    // Compared by id, so the stop waits while another task covers the marked one, though its timer
    // runs on. A 5 s stop covered from second 3 to second 8 takes effect at the first check after
    // the task is back on top.
    if (m_iTimedStopTask == top.id && m_TimedStopTimer.HasRunLongerThan(m_fTimedStopDuration)) {
        m_TimedStopTimer.Stop();
        m_iTimedStopTask = -1;
        SetFlags(F_SKIP_READYTOFIRE_FIRETEST, false);
        m_Tasks.RemoveTask(m_Tasks.GetTop());
    }
}

void NPCBrain::BodyUpdate()
{
    m_pThreats->Update(false);
    m_Tasks.UpdateSchedule();
    // From here on the character is compared with the policy it was given, and the policy is sent
    // again if the two disagree. This waits until no events are queued and the requested kind of
    // action has been applied, as a change under way would look like a mismatch.
    if (GetCharacter() && GetEventCount() == 0 && GetAppliedKind() == GetRequestedKind()) {
        const NPCCharacter& ch = *GetCharacter();
        const bool still = ch.GetMoveMode() == NPC_MOVE_STAND;
        if (GetAppliedKind() == ACTION_KIND_STAND && GetApplied(POLICY_KIND_STAND) == GetRequested(POLICY_KIND_STAND)) {
            const uint32_t stand = GetApplied(POLICY_KIND_STAND);
            const int32_t posture = ch.GetPosture();
            // Posture 1 must go with the kneel policy and posture 2 with the crouch policy;
            // another posture fits each of the remaining stand policies.
            const bool matches = posture == 1   ? stand == STAND_POLICY_KNEEL
                                 : posture == 2 ? stand == STAND_POLICY_CROUCH
                                                : stand != STAND_POLICY_KNEEL && stand != STAND_POLICY_CROUCH;
            if (!(still && matches))
                ApplyPolicy(stand);
        } else if (GetAppliedKind() == ACTION_KIND_MOVE &&
                   GetApplied(POLICY_KIND_MOVE) == GetRequested(POLICY_KIND_MOVE)) {
            const uint32_t move = GetApplied(POLICY_KIND_MOVE);
            const uint32_t state = ch.GetStateFlags();
            // Sent again if the character stands under a policy that should move it, runs or
            // patrols under another policy, or is crouched without the crouch policy. Standing
            // under wait or idle is expected: a run policy on a standing character is repeated, a
            // wait policy is not.
            const bool resend = (still && move != MOVE_POLICY_WAIT && move != MOVE_POLICY_IDLE) ||
                                ((state & NPC_CHAR_RUNNING) && move != MOVE_POLICY_RUN) ||
                                ((state & NPC_CHAR_PATROL_WALK) && move != MOVE_POLICY_PATROL) ||
                                (ch.GetPosture() == 2 && move != MOVE_POLICY_CROUCH);
            if (resend) {
                ApplyPolicy(move);
                // Strafing has a policy kind of its own, which has to follow whenever the move
                // policy is applied again.
                if (move == MOVE_POLICY_STRAFE)
                    ApplyPolicy(GetApplied(POLICY_KIND_STRAFE));
            }
        }
    }
    if (GetCharacter())
        ApplyBodyToCharacter();
}

// ---- dying -------------------------------------------------------------------

void NPCBrain::OnDeath(int32_t kind)
{
    // Comes first, because AddPerception and SendActorMessage turn away a disabled NPC and so
    // nothing new arrives while the state is taken down.
    MarkDisabled();
    Stand();
    // The top task hears of the death while it is still on the stack; the next step removes it.
    if (Task* top = GetTopTask())
        top->OnDie();
    m_Tasks.RemoveAll(true);
    m_Voice.Stop();
    // What the body tells those who find it: where and when the NPC died,
    // and the danger it had met.
    m_Bodies.corpsePosition = BaseNPC::GetPosition();
    m_Bodies.corpseRoom = GetRoomId();
    m_Bodies.corpseTimer.Start();
    m_Bodies.hasCorpseDanger = false;
    m_Bodies.corpseFlags = 0;
    // The bit is set when an NPC killed with kind 3 was not alarmed, had no dynamic alert in
    // memory and no enabled neighbour remembered a body. One such neighbour is enough to leave it
    // out.
    if (kind == 3 && GetAttention() != ATTENTION_ALARM && !m_pMemory->Count(TYPE_DYNAMIC_ALERT)) {
        bool noticed = false;
        if (const ActorTactics* tactics = Tactics().FindTactics(this))
            for (void* item : tactics->GetNeighbours()) {
                auto* n = static_cast<AIActor*>(item);
                if (!n->IsDisabled() && n->GetMemory() && n->GetMemory()->Count(TYPE_INFO_BODY) > 0)
                    noticed = true;
            }
        if (!noticed)
            m_Bodies.corpseFlags |= 0x1000000;
    }
    // Copied before hasDanger is cleared below, so the body keeps the danger though the brain
    // drops it.
    if (m_Bodies.hasDanger) {
        m_Bodies.corpseDanger = m_Bodies.danger;
        m_Bodies.hasCorpseDanger = true;
    }
    // Reads the hit from the perception list and so must run before that list is cleared. When its
    // conditions hold, its danger replaces the one just copied.
    TakeHeadShotDanger();
    m_Bodies.hasDanger = false;
    m_Bodies.visitedBodies.Reset();
    // Forced, as the visibility is wanted at the moment of death without the waiting time.
    UpdateVisionLevel(true);
    m_Conditions.current &= ~0xFFFu;
    m_EnemyInfo.Clear();
    m_Attention.Forget();
    m_Senses.hearingFlags = 0;
    m_Senses.seeReacting = m_Senses.seeDone = m_Senses.missing = false;
    // The mask and the object slots are emptied together, since a bit left set would point to a
    // slot without an object.
    m_Senses.recentMask = 0;
    for (void*& object : m_Senses.recentObjects)
        object = nullptr;
    m_Senses.dangerPoint = Vec3{0.0f, 0.0f, 0.0f};
    m_Senses.dangerObject = nullptr;
    m_Perception.Clear();
    m_PathAnswers.Clear();
    m_Senses.customSeen.Reset();
    m_iDeadBodyInfo = 0;
    m_Alarm.StopFellowFire();
}

bool NPCBrain::ExchangeKnowledgeWith(AIActor& other)
{
    auto* brain = dynamic_cast<NPCBrain*>(&other);
    if (!brain)
        return false;
    // The result says whether the other actor is an NPCBrain, not whether any knowledge passed
    // between the two.
    NPCBodyWatch::ExchangeInformation(*this, *brain);
    return true;
}

void NPCBrain::TakeHeadShotDanger()
{
    // A shot that killed at once leaves no danger record: when the player
    // stood close, the body may still tell where the shot came from.
    const ActorSettings& settings = GetActorSettings();
    const float reach = settings.headShotInfoPlayerDistance;
    const float probability = settings.headShotInfoProbability;
    // A distance or a probability of 0 or less in the settings turns this off, and without
    // perceptions there is no hit to read.
    if (reach <= 0.0f || probability <= 0.0f || m_Perception.Count() == 0)
        return;
    // With a probability of 0.25 about one death in four goes on to the checks below.
    if (RandomUnit() >= probability)
        return;
    const PerceptionEvent* hit = m_Perception.FindFirst(SENSE_HIT);
    const AIPlayerModel* player = AIEntity::m_pManager ? AIEntity::m_pManager->GetPlayerModel() : nullptr;
    if (!hit || !player || Distance(player->GetPosition(), BaseNPC::GetPosition()) >= reach)
        return;
    m_Bodies.corpseDanger.position = BaseNPC::GetPosition();
    // For a hit event the position field is used as the direction of the shot; the place of the
    // danger is the NPC's own position.
    m_Bodies.corpseDanger.direction = hit->position;
    m_Bodies.corpseDanger.timer.Start();
    m_Bodies.corpseDanger.lifetime = 5.0f;
    m_Bodies.corpseDanger.source = player->GetPosition();
    m_Bodies.corpseDanger.flag = 0;
    m_Bodies.hasCorpseDanger = true;
}

// ---- tasks -------------------------------------------------------------------

Task* NPCBrain::CreateTaskOfType(int32_t type, int32_t id)
{
    return CreateTask(type, this, id);
}

bool NPCBrain::RunIdleTask(CustomParams* params)
{
    Task* task = CreateTaskOfType(TASK_IDLE, -1);
    if (!task) {
        LogMessage("Error. Can't create task: %d", TASK_IDLE);
        return false;
    }
    // The parameters are read before CanStart, so that the check sees the task as it would run.
    if (params)
        task->ReadParams(params);
    if (!task->CanStart()) {
        LogMessage("Error: Can't prepare task idle <%s>", GetName());
        // A task that was not pushed still belongs to this function, so each early exit after its
        // creation has to release it.
        task->Release();
        return false;
    }
    return m_Tasks.PushTask(TASK_IDLE, task) != -1;
}

bool NPCBrain::RunHitDefendTask()
{
    return m_Tasks.RunTask(TASK_HIT_DEFEND) != -1;
}

bool NPCBrain::RunGuardPointTask(CustomParams* params)
{
    Task* task = CreateTaskOfType(TASK_GUARD_POINT, -1);
    if (!task) {
        LogMessage("Error. Can't create task: %d", TASK_GUARD_POINT);
        return false;
    }
    if (params)
        task->ReadParams(params);
    return m_Tasks.PushTask(TASK_GUARD_POINT, task) != -1;
}

bool NPCBrain::RunPatrolTask(const char* pathName, AIActor* leader, bool formation, int32_t, CustomParams* params)
{
    auto* paths = AIEntity::m_pManager ? AIEntity::m_pManager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    Path* path = paths && pathName ? paths->MakeStaticPath(pathName) : nullptr;
    if (!path) {
        LogMessage("Error: Can't create path <%s>. Actor <%s>", pathName ? pathName : "", GetName());
        return false;
    }
    Task* task = CreateTaskOfType(TASK_PATROL, -1);
    if (!task) {
        LogMessage("Error. Can't create task: %d", TASK_PATROL);
        // The path was made before the task and nobody has taken it over yet, so it is released
        // here.
        Path::Release(path);
        return false;
    }
    auto* leaderBrain = dynamic_cast<NPCBrain*>(leader);
    // The offset in the formation is worked out from where this NPC stands now. Without a leader,
    // or with one that is not an NPCBrain, a fixed offset is used.
    const Vec3 offset = leaderBrain ? NPCFormation::Offset(*leaderBrain, BaseNPC::GetPosition(), formation)
                                    : Vec3{0.0f, 0.0f, -10.0f};
    // The patrol's own set-up takes the path; the path manager keeps the
    // first reference, so that saves find the path by its id.
    if (auto* patrol = dynamic_cast<PatrolSetup*>(task))
        patrol->SetupPatrol(path, leaderBrain, offset);
    else
        task->SetPath(path);
    paths->RegisterPath(path);
    if (params)
        task->ReadParams(params);
    // Notes the place with the leader, whose formation keeps the list of places taken by
    // followers.
    if (leaderBrain)
        leaderBrain->m_Formation.TakePlace(offset);
    return m_Tasks.PushTask(TASK_PATROL, task) != -1;
}

bool NPCBrain::RunScriptTask(const char* file, int32_t variant, const CustomParams* params)
{
    // Variant 1 is the neutral script and 0 the default one; another value asks for type -1, and
    // the null check below ends the call when no task comes back.
    const int32_t type = variant == 1 ? TASK_SCRIPT_NEUTRAL : variant == 0 ? TASK_SCRIPT_DEFAULT : -1;
    Task* task = CreateTaskOfType(type, -1);
    if (!task) {
        LogMessage("Error. Can't create task: %d", type);
        return false;
    }
    auto* script = dynamic_cast<ScriptJobTask*>(task);
    // A task that is not a script job, or a script that does not load, ends the call before
    // anything is on the stack, and the task is released.
    if (!script || !script->LoadScript(file)) {
        task->Release();
        return false;
    }
    if (params)
        task->ReadParams(params);
    return m_Tasks.PushTask(type, task) != -1;
}

bool NPCBrain::RunMovePathTask(const Vec3& target)
{
    NavigateService* navigation = AIEntity::m_pManager ? AIEntity::m_pManager->GetNavigateService() : nullptr;
    Vec3 point = target;
    // The service puts a reachable point into point, and a target without one ends the call before
    // a task is started. With no service the target is used as given.
    if (navigation && !navigation->GetReachablePoint(&point, target, false))
        return false;
    // The task must exist before the path is requested, because its id goes with the request and
    // comes back in OnPathFound to match the answer to the task.
    const int32_t id = m_Tasks.RunTask(TASK_MOVE_PATH);
    if (id == -1)
        return false;
    if (auto* paths = AIEntity::m_pManager ? AIEntity::m_pManager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr)
        paths->RequestPath(id, this, BaseNPC::GetPosition(), point, 0, true);
    return true;
}

bool NPCBrain::CanGoAside(AIActor* other) const
{
    if (!(m_dwBrainFlags & F_CAN_GO_ASIDE) || IsDisabled())
        return false;
    if (m_Tasks.IsEmpty())
        return true;
    const TaskTypeRecord* record = TaskRecordOf(m_Tasks.GetTop().type);
    Task* top = GetTopTask();
    // Both the task's type and the task itself must agree; an unknown type refuses. The entry may
    // lack a task object, and then the type alone decides.
    return record && record->goAsideAllowed && (!top || top->CanGoAside(other));
}

void NPCBrain::RunGoAsideTask(AIActor*)
{
    m_Tasks.RunTask(TASK_GO_ASIDE);
}

void NPCBrain::SendActorMessage(int32_t a, int32_t b, int32_t c, int32_t d)
{
    if (Task* top = GetTopTask(); top && !IsDisabled())
        top->OnActorMessage(a, b, c, d);
}

Vec3 NPCBrain::GetWatchPoint() const
{
    // Looks in three places in turn: the goal of a path still requested for this NPC, the top
    // task's watch point, and last the NPC's own position. Unlike GetGoalWatchPoint it thus has an
    // answer in every case.
    auto* paths = AIEntity::m_pManager ? AIEntity::m_pManager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    if (const Vec3* goal = paths ? paths->FindRequestGoal(const_cast<NPCBrain*>(this)) : nullptr)
        return *goal;
    const Task* top = GetTopTask();
    const Vec3* point = top ? top->GetWatchPoint() : nullptr;
    return point ? *point : BaseNPC::GetPosition();
}

void NPCBrain::SetTimedStop(float seconds)
{
    if (m_Tasks.IsEmpty())
        return;
    // One stop is remembered at a time, and a new call replaces it. The task is removed later, by
    // DecisionStep.
    m_iTimedStopTask = m_Tasks.GetTop().id;
    m_TimedStopTimer.Start();
    m_fTimedStopDuration = seconds;
}

void NPCBrain::OnEvent(uint32_t key, intptr_t a, intptr_t b)
{
    // Movement news goes to the top task alone and is dropped when there is none. The meaning of a
    // and b depends on the key: b is the result of a finished movement, a the door to be opened.
    Task* top = GetTopTask();
    if (!top)
        return;
    switch (key) {
    case NPC_NOTIFY_FINISHED:
        top->OnFinishMovement(static_cast<int32_t>(b));
        break;
    case NPC_NOTIFY_WAY_BLOCKED:
        top->OnPathBlocked();
        break;
    case NPC_NOTIFY_WORLD_OBSTACLE:
        top->OnPathDynamicObstacle();
        break;
    case NPC_NOTIFY_DOOR_NOT_TO_OPEN:
        top->OnMovementFailed();
        break;
    case NPC_NOTIFY_ACTOR_OBSTACLE:
        top->OnRepath();
        break;
    case NPC_NOTIFY_DOOR_TO_OPEN:
        top->OnDoor(reinterpret_cast<void*>(a));
        break;
    default:
        break;
    }
}

// ---- sleep and wake ----------------------------------------------------------

bool NPCBrain::RequestDisable(bool force)
{
    // Forced sleep takes effect at once and runs no task.
    if (force) {
        m_dwBrainFlags = (m_dwBrainFlags | BRAIN_ASLEEP) & ~BRAIN_GOING_TO_SLEEP;
        return true;
    }
    if (m_dwBrainFlags & BRAIN_ASLEEP)
        return true;
    // While the disabling task settles the NPC the answer is false. The first unforced call below
    // answers true as soon as that task has started, so true does not prove that the NPC is
    // asleep; BRAIN_ASLEEP does.
    if (m_dwBrainFlags & BRAIN_GOING_TO_SLEEP)
        return false;
    if (!m_Tasks.IsEmpty() && m_Tasks.GetTop().type == TASK_DISABLE)
        return true;
    m_dwBrainFlags |= BRAIN_GOING_TO_SLEEP;
    return m_Tasks.RunTask(TASK_DISABLE) != -1;
}

void NPCBrain::Wake()
{
    m_Tasks.ApplyCover(TASK_DISABLE);
    m_dwBrainFlags &= ~(BRAIN_ASLEEP | BRAIN_GOING_TO_SLEEP);
    // Starts the hold that keeps CanBeDisabled from sending the NPC straight back to sleep.
    m_WakeTimer.Start();
}

void NPCBrain::NoteActivationPass()
{
    if (WasDrawnThisFrame())
        m_DrawnTimer.Start();
    // The settled state becomes real sleep here, in the activation pass, and not at the moment the
    // done flag is set.
    if (m_dwBrainFlags & BRAIN_SLEEP_DONE)
        m_dwBrainFlags = (m_dwBrainFlags & ~BRAIN_SLEEP_DONE) | BRAIN_ASLEEP;
}

bool NPCBrain::IsCallingAlert() const
{
    if (m_Alarm.GetCallTimer().IsRunning())
        return true;
    bool calling = false;
    // Goes through the whole stack, so an alert call covered by another task still counts.
    m_Tasks.ForEachEntry([&calling](int32_t, const TaskObject*, int32_t type, bool, bool, bool) {
        calling = calling || type == TASK_CALL_ALERT;
    });
    return calling;
}

bool NPCBrain::CanBeDisabled() const
{
    // A list of vetoes, each of which is enough to keep the NPC awake. An NPC already asleep also
    // gets false, as there is nothing left to disable.
    if (m_dwBrainFlags & (F_ENABLE_ALWAYS | BRAIN_ASLEEP))
        return false;
    if (m_pThreats->GetValue(THREAT_VISION) > CALM_THREAT || m_pThreats->GetValue(THREAT_DECAMOUFLAGE) > CALM_THREAT ||
        m_pThreats->GetValue(THREAT_SCRIPT) > CALM_THREAT)
        return false;
    if ((m_EnemyInfo.GetFlags() & (EI_SEE | EI_MISSED | EI_KNOW_POSITION)) || GetAttention() == ATTENTION_ALARM)
        return false;
    if (GetFlags() & F_POSITION_OVERRIDE)
        return false;
    if (m_iAlertGroup != 0 && AIEntity::m_pManager) {
        if (AIEntity::m_pManager->IsGroupCallingAlert(m_iAlertGroup))
            return false;
        // The timer is fetched just during a local alert. At 4 s it keeps the NPC awake, at 12 s
        // it no longer does.
        AITimer* timer = AIEntity::m_pManager->IsLocalAlert(m_iAlertGroup) ? AIEntity::m_pManager->GetGroupAlertTimer(m_iAlertGroup)
                                                                  : nullptr;
        if (timer && timer->IsRunning() && !timer->HasRunLongerThan(ALERT_WATCH_SECONDS))
            return false;
    }
    if (m_Tasks.GetQueuedCount() > 0 || IsCallingAlert() || m_Perception.Count() > 0)
        return false;
    // The disabling task on top is no hindrance. Another task must have a type record that allows
    // sleep, and an unknown type refuses.
    if (!m_Tasks.IsEmpty() && m_Tasks.GetTop().type != TASK_DISABLE) {
        const TaskTypeRecord* record = TaskRecordOf(m_Tasks.GetTop().type);
        if (!record || !record->canBeDisabled)
            return false;
    }
    if (m_WakeTimer.IsRunning() && !m_WakeTimer.HasRunLongerThan(WAKE_HOLD))
        return false;
    if (m_DrawnTimer.IsRunning() && !m_DrawnTimer.HasRunLongerThan(DRAWN_HOLD))
        return false;
    return true;
}

float NPCBrain::GetDisableWeight() const
{
    // A lower weight means more worth keeping awake. An NPC without properties, or to whom the
    // player is no enemy, gets 1.2 whatever its task.
    if (!m_pProperties || !m_pProperties->Has(AP_PLAYER_IS_ENEMY))
        return 1.2f;
    if (m_Tasks.IsEmpty())
        return 1.0f;
    const TaskTypeRecord* record = TaskRecordOf(m_Tasks.GetTop().type);
    const float c = record ? record->disableCoeff : 1.0f;
    // One who can see through the player's disguise now is a little more
    // worth keeping awake.
    const float d = m_Decamouflage.CanSeeThrough(nullptr) ? 0.95f : 1.0f;
    // Marks below 0 count as 0 and those above 7 as 7. With a task coefficient of 1, sight through
    // the disguise and mark 7 the weight is 1 x 0.95 x 0.85 = 0.8075.
    const int32_t mark = std::max(0, m_EnemyInfo.GetMark());
    return c * d * (1.0f - 0.15f * std::min(1.0f, static_cast<float>(mark) / 7.0f));
}

// ---- path answers ------------------------------------------------------------

void NPCBrain::OnPathFound(int32_t taskId, Path* path)
{
    // The answer is just taken in here; Tick hands it to the task through Deliver.
    m_PathAnswers.Accept(m_Tasks, taskId, path);
}

// ---- the rest of the AIActor -------------------------------------------------

void NPCBrain::AddPerception(const PerceptionEvent& event)
{
    // Events for a disabled NPC are dropped, so the list stays empty after OnDeath has cleared it.
    if (!IsDisabled())
        m_Perception.Add(event);
}

bool NPCBrain::CanSeePoint(const Vec3& point, float range) const
{
    const float distance = m_pEye ? m_pEye->GetVision().viewDistance : 0.0f;
    // Written as negated comparisons, so a value that is not a number is refused too. A missing
    // eye gives distance 0 and returns here, before m_pEye is used.
    if (!(distance > 0.0f) || !(range > 0.0f))
        return false;
    // The eye takes the range as a share of its view distance: a range of 150 with a view distance
    // of 300 passes 0.5.
    return m_pEye->CanSeePoint(point, EYE_RAYS | EYE_SCALE_DISTANCE, nullptr, GetRoomId(), range / distance);
}

Vec3 NPCBrain::GetEyePosition() const
{
    Vec3 head;
    if (GetCharacter() && GetCharacter()->GetHeadPosition(head))
        return head;
    // Without a head position the eyes are taken to be 18 units above the NPC's position.
    return BaseNPC::GetPosition() + Vec3{0.0f, 18.0f, 0.0f};
}

void NPCBrain::ForgetObject(void* object, uint32_t code)
{
    // Clears every place in the brain that may hold this pointer. A new member that stores an
    // object's pointer needs its own step here, or it would keep pointing to an object that has
    // left.
    if (m_Senses.dangerObject == object)
        m_Senses.dangerObject = nullptr;
    ForgetEntity(object);
    // A grenade that leaves takes the alarm it raised with it.
    if (code == static_cast<uint32_t>(AI_OBJECT_GRENADE) && m_pMemory->Count(TYPE_DYNAMIC_ALERT) > 0 &&
        m_pMemory->Contains(TYPE_INFO_GRENADE, static_cast<const BaseEntity*>(object), false))
        m_pMemory->ClearDynamicAlerts();
    // No queued event may name it when the next tick reads the list.
    m_Perception.Forget(object);
    // Runs from the end so that RemoveAt moves just entries already looked at, and repeated
    // entries all go.
    for (int32_t i = m_Senses.ignored.Count() - 1; i >= 0; --i)
        if (m_Senses.ignored[i] == object)
            m_Senses.ignored.RemoveAt(i);
    // No slot keeps an object that has left, whatever its code said.
    for (int32_t slot = 0; slot < RECENT_DANGERS; ++slot) {
        if (m_Senses.recentObjects[slot] == object) {
            // Mask bit, timer and pointer belong to one slot and are reset together.
            m_Senses.recentMask &= ~(1u << slot);
            m_Senses.recentTimers[slot].Stop();
            m_Senses.recentObjects[slot] = nullptr;
        }
    }
    for (int32_t i = m_Bodies.visitedBodies.Count() - 1; i >= 0; --i)
        if (m_Bodies.visitedBodies[i] == object)
            m_Bodies.visitedBodies.RemoveAt(i);
    for (int32_t i = m_Senses.customSeen.Count() - 1; i >= 0; --i)
        if (m_Senses.customSeen[i] == object)
            m_Senses.customSeen.RemoveAt(i);
    // Must come after the grenade test above, which still has to find the grenade's record in
    // memory.
    m_pMemory->ForgetObject(object);
    // Every task hears of every object that leaves, bodies or not.
    m_Tasks.ForEachEntry([object](int32_t, TaskObject* task, int32_t, bool, bool, bool) {
        // An entry can be on the stack without a task object, hence the test.
        if (task)
            static_cast<Task*>(task)->OnForgetActor(object);
    });
}

void NPCBrain::DescribeFrame(char* line, int32_t size) const
{
    if (size <= 0)
        return;
    const Vec3 at = BaseNPC::GetPosition();
    // The flags are tested in this order, so an NPC with more than one of them set is shown by the
    // first.
    const char* sleep = (m_dwBrainFlags & BRAIN_ASLEEP)           ? "asleep"
                        : (m_dwBrainFlags & BRAIN_GOING_TO_SLEEP) ? "settling"
                        : (m_dwBrainFlags & BRAIN_SLEEP_DONE)     ? "settled"
                                                                  : "awake";
    const char* top = m_Tasks.IsEmpty() ? "-" : m_Tasks.GetTaskName(m_Tasks.GetTop().type);
    std::snprintf(line, static_cast<size_t>(size), "%.2f %.2f %s stack %d top %s%s%s", static_cast<double>(at.x),
                  static_cast<double>(at.z), sleep, m_Tasks.GetStackCount(), top, m_Tasks.GetEvents()[0] ? "; " : "",
                  m_Tasks.GetEvents());
    // The events are cleared once written, so each appears in one line and a second call in the
    // same frame would not show it. With a size of 0 or less the function has returned earlier and
    // they are kept.
    m_Tasks.ClearEvents();
}

// ---- what the analyzers and the tactics ask of the task stack ----------------

const Vec3* NPCBrain::GetGoalWatchPoint() const
{
    const Task* top = GetTopTask();
    // The pointer belongs to the task and must not be kept beyond it; null means there is no task
    // or it watches nothing.
    return top ? top->GetWatchPoint() : nullptr;
}

bool NPCBrain::HasTaskOfType(int32_t type, uint32_t flag, bool anywhere) const
{
    if (m_Tasks.IsEmpty())
        return false;
    const Task* top = GetTopTask();
    // The flag is asked of the top task alone, and 0 accepts any flags. With anywhere set, a match
    // by type in the stack is enough, whatever its flags.
    if (top && top->GetTypeId() == type && (flag == 0 || (static_cast<uint32_t>(top->GetTaskFlags()) & flag)))
        return true;
    return anywhere && m_Tasks.HasTaskOfType(type);
}

bool NPCBrain::HoldsFiringPosition(const FiringPosition* position) const
{
    const Task* top = GetTopTask();
    return top && top->HoldsFiringPosition(position);
}

const Vec3* NPCBrain::GetSearchedPoints(int32_t* count) const
{
    *count = 0;
    // Just a search for the player has such points. When the answer is null the count is 0;
    // otherwise the pointer leads into the task's own array and holds no longer than that array
    // stays unchanged.
    const Task* top = GetCurrentTaskType() == TASK_FIND_PLAYER ? GetTopTask() : nullptr;
    const GrowArray<Vec3>* points = top ? top->GetSearchedPoints() : nullptr;
    if (!points)
        return nullptr;
    *count = points->Count();
    return points->Data();
}

const ConferenceJob* NPCBrain::GetConferenceJob() const
{
    if (m_Tasks.IsEmpty() || m_Tasks.GetTop().type != TASK_IDLE)
        return nullptr;
    // Null as well when the idle task on top is not a conference job.
    return dynamic_cast<const ConferenceJob*>(GetTopTask());
}

bool NPCBrain::GetAroundAdvice(Vec3* out, const Vec3& centre, float radius, uint32_t flags)
{
    return Tactics().GetAroundAdvice(out, this, centre, radius, flags, 0);
}

const NPCCharacter* NPCBrain::GetFollowedCharacter() const
{
    const Task* top = GetCurrentTaskType() == TASK_FOLLOW_ACTOR ? GetTopTask() : nullptr;
    return top ? top->GetFollowedCharacter() : nullptr;
}

// ---- the brain maker ---------------------------------------------------------

AIActor* NPCBrainMaker::CreateBrain(AIManager* manager, BaseEntity* actor, const void* properties)
{
    auto* combat = dynamic_cast<BaseCombatActor*>(actor);
    // Entities that are not combat actors get no brain, and the caller must expect null.
    if (!combat)
        return nullptr;
    auto character = std::make_unique<CombatActorCharacter>(combat);
    auto brain = std::make_unique<NPCBrain>(character.get(), combat, actor->GetName());
    // The brain was built with the plain pointer and now takes the ownership too. This comes
    // before Init, which uses the character, and from here on a failure destroys both together.
    brain->AdoptCharacter(std::move(character));
    // The properties come as an untyped pointer and are cast without a check, so the caller must
    // pass CustomParams or null.
    if (!brain->Init(manager, static_cast<const CustomParams*>(properties)))
        return nullptr;
    // The caller owns the brain from here on.
    return brain.release();
}

}  // namespace Vask
