// The idle job's custom parameters: its switches and numbers, checked
// against each other; every inconsistency goes to the log and gets a safe
// value, none stops the task.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/ConferenceLogic.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskIdle.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/CustomParams.h"
#include "Game/level/Level.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

// Turns the job's parameters into the idle task's flags, numbers, animation phases and anchor
// queue. ReadParams works from top to bottom and hands the larger groups to ReadConferenceLogic,
// ReadAnchorQueue and ReadCascade. The order matters, because these helpers change flags and
// limits that earlier lines set and later checks read. The checks that compare several settings
// therefore stand near the end, and anchors are claimed last, when the flags are final.
constexpr float DEFAULT_FINISH_CRITERION = 2.0f;
constexpr float WAYPOINT_FROM_SPAWN = 100.0f;
constexpr uint32_t FOUR_BLANKS = 0x20202020;

float FinishCriterion()
{
    // A setting of 0 or less is replaced by 2, so the result is above 0 and a return limit of 1.5
    // times it is always larger than the criterion itself.
    const float criterion = GetNavigationSettings().finishCriterion;
    return criterion > 0.0f ? criterion : DEFAULT_FINISH_CRITERION;
}

// A four-character id of a text: 0 for an empty text, four blanks or a code
// of 0 or -1.
uint32_t UsableCode(const String& text)
{
    if (text.IsEmpty())
        return 0;
    // Callers take 0 as "no id given": the waypoint and the partner are then passed over without a
    // log line, and the anchor queue ends.
    const uint32_t code = MakeFourCC(text.c_str());
    return code == FOUR_BLANKS || code == 0xFFFFFFFFu ? 0 : code;
}

}  // namespace

bool TaskIdle::ReadParams(const void* data)
{
    const auto* params = static_cast<const CustomParams*>(data);
    static const CustomParams NONE;
    // Null data is read as an empty set, so the code below needs no null checks and the switches
    // still get their defaults.
    const CustomParams& p = params ? *params : NONE;
    NPCBrain& npc = *m_pBrain;
    const char* name = npc.GetName();
    const char* objectName = npc.GetGameEntity() ? npc.GetGameEntity()->GetName() : name;

    int32_t value = 0;
    // A missing key and a value of 0 both clear the bit, so a value left from an earlier read does
    // not survive. A negative result from GetInt means the key gave nothing.
    auto flag = [&](const char* key, uint32_t bit) {
        const bool on = p.GetInt(key, &value) >= 0 && value != 0;
        m_dwJobFlags = on ? (m_dwJobFlags | bit) : (m_dwJobFlags & ~bit);
    };
    // The opposite default: a missing key sets the bit and only an explicit 0 clears it.
    auto flagDefaultSet = [&](const char* key, uint32_t bit) {
        const bool off = p.GetInt(key, &value) >= 0 && value == 0;
        m_dwJobFlags = off ? (m_dwJobFlags & ~bit) : (m_dwJobFlags | bit);
    };
    auto voiceFlag = [&](const char* key, uint32_t bit) {
        const bool on = p.GetInt(key, &value) >= 0 && value != 0;
        m_dwVoiceFlags = on ? (m_dwVoiceFlags | bit) : (m_dwVoiceFlags & ~bit);
    };

    flag("Ignore attention", IDLE_IGNORE_ATTENTION);
    flagDefaultSet("Idle sounds", IDLE_SOUNDS);
    flag("Manual head", IDLE_MANUAL_HEAD);
    flagDefaultSet("Can Patrol Point", IDLE_CAN_PATROL_POINT);
    flag("Don't stand kneel", IDLE_DONT_STAND_KNEEL);
    flag("Don't use crouch", IDLE_DONT_USE_CROUCH);
    flag("Critic anchors", IDLE_CRITIC_ANCHORS);
    flag("Script anim notify", IDLE_SCRIPT_ANIM_NOTIFY);
    flag("Transition cascade anim", IDLE_TRANSITION_CASCADE);
    p.GetFloat("Idle sound interval", &m_fIdleSoundInterval);
    p.GetFloat("Idle sound probability", &m_fIdleSoundProbability);

    // Voice commands: "VoiceCommand", then "VoiceCommand #2" and on.
    m_iVoiceCommandCount = 0;
    // The first missing or empty text ends the list, so with #2 left out #3 is not read. The first
    // command may also be written as "VoiceCommand #1", which is tried when the plain key is
    // missing.
    for (int32_t i = 0; i < VOICE_COMMANDS; ++i) {
        String text;
        bool present = false;
        if (i == 0)
            present = p.GetStringInto("VoiceCommand", &text) >= 0;
        if (!present) {
            char key[32];
            std::snprintf(key, sizeof(key), "VoiceCommand #%d", i + 1);
            present = p.GetStringInto(key, &text) >= 0;
        }
        if (!present || text.IsEmpty())
            break;
        m_asVoiceCommands[m_iVoiceCommandCount++] = text;
        m_dwVoiceFlags |= IDLE_VOICE_COMMANDS;
    }
    voiceFlag("Random voice commands", IDLE_VOICE_RANDOM_COMMANDS);
    voiceFlag("Near player voice", IDLE_VOICE_NEAR_PLAYER);
    voiceFlag("Use anchors voice messages", IDLE_VOICE_ANCHORS);
    voiceFlag("Idle talk sounds", IDLE_VOICE_TALK);
    // Talk sounds need the sound switch, so it is turned back on here although the job had set it
    // to 0. The common kind is taken out in return, as the job had switched the ordinary sounds
    // off.
    if ((m_dwVoiceFlags & IDLE_VOICE_TALK) && !(m_dwJobFlags & IDLE_SOUNDS)) {
        m_dwJobFlags |= IDLE_SOUNDS;
        m_dwVoiceFlags &= ~IDLE_VOICE_COMMON;
    }

    m_dwJobFlags &= ~IDLE_POSITION_GIVEN;
    if (const CustomParam* position = p.Find("Position")) {
        const Vec3 v{position->value.v[0], position->value.v[1], position->value.v[2]};
        // A vector of no length counts as not given, so the level's origin can't be named as the
        // spawn place. The earlier m_vSpawnPosition then stays.
        if (v.Length() > 1e-6f) {
            m_vSpawnPosition = v;
            m_dwJobFlags |= IDLE_POSITION_GIVEN;
        }
    }
    m_dwJobFlags &= ~IDLE_DIRECTION_GIVEN;
    if (const CustomParam* direction = p.Find("Direction")) {
        const Vec3 v{direction->value.v[0], direction->value.v[1], direction->value.v[2]};
        // The length test also guards Normalized, since a zero vector has no direction to keep.
        if (v.Length() > 1e-6f) {
            m_vSpawnDirection = Normalized(v);
            m_dwJobFlags |= IDLE_DIRECTION_GIVEN;
        }
    }
    // The key's mere presence records the current room, even with a value of 0; the value decides
    // only whether the NPC is bound to it.
    if (p.GetInt("Don't leave room", &value) >= 0) {
        m_iStartRoom = npc.GetRoomId();
        m_dwJobFlags = value != 0 ? (m_dwJobFlags | IDLE_DONT_LEAVE_ROOM) : (m_dwJobFlags & ~IDLE_DONT_LEAVE_ROOM);
    } else {
        m_dwJobFlags &= ~IDLE_DONT_LEAVE_ROOM;
    }

    String text;
    if (p.GetStringInto("Return place waypoint", &text) >= 0) {
        const uint32_t code = UsableCode(text);
        AIManager* manager = npc.GetManager();
        WaypointNetwork* network = manager ? manager->GetWaypointNetwork() : nullptr;
        if (code != 0) {
            // An id that finds nothing sets the waypoint to null, while an unusable id leaves the
            // earlier one as it was.
            m_pReturnWaypoint = network ? network->FindByGuid(static_cast<int32_t>(code)) : nullptr;
            if (!m_pReturnWaypoint) {
                LogMessage("WARNING: Can't find start waypoint for actor <%s>", name);
            } else {
                // Needs "Position" to have been read above. Too great a distance is only logged,
                // and the waypoint is still used.
                const Vec3 from = (m_dwJobFlags & IDLE_POSITION_GIVEN) ? m_vSpawnPosition : npc.BaseNPC::GetPosition();
                if (LevelDistance(from, m_pReturnWaypoint->position) > WAYPOINT_FROM_SPAWN)
                    LogMessage("WARNING: Distance from start waypoint to actor's <%s> position is too large", name);
            }
        }
    }
    p.GetStringInto("Sound name", &m_sSoundName);

    m_pConnectedActor = nullptr;
    if (p.GetStringInto("Connected actor", &text) >= 0) {
        const uint32_t code = UsableCode(text);
        AIManager* manager = npc.GetManager();
        AILevelHost* host = manager ? manager->GetOwner() : nullptr;
        Level* level = host ? host->GetLevel() : nullptr;
        if (code != 0) {
            BaseEntity* actor = level ? level->FindActorByUID(code) : nullptr;
            auto* gameActor = dynamic_cast<BaseActor*>(actor);
            // The null test comes first because the dynamic_cast of a null actor is null as well;
            // the other way round a missing actor would be logged as one without a brain.
            if (!actor)
                LogMessage("BaseActor with uid %s is not founded in level", text.c_str());
            else if (!gameActor || !gameActor->GetAIActor())
                LogMessage("BaseActor with uid %s has no brain", text.c_str());
            else
                m_pConnectedActor = gameActor->GetAIActor();
        }
    }
    flagDefaultSet("Can Speak", IDLE_CAN_SPEAK);
    // Must follow "Can Speak": it may clear IDLE_CAN_SPEAK, and reading the switch afterwards
    // would set the bit again.
    ReadConferenceLogic(p);
    flag("Is sleeping", IDLE_IS_SLEEPING);
    flagDefaultSet("Can Smoke", IDLE_CAN_SMOKE);
    flagDefaultSet("Can idle animation", IDLE_CAN_IDLE_ANIMATION);
    flag("Random animations", IDLE_RANDOM_ANIMATIONS);
    flag("Randomize order", IDLE_RANDOMIZE_ORDER);
    // NextPhase looks at this flag only in random mode, so alone it would have no effect; it is
    // dropped to keep the flags consistent.
    if ((m_dwJobFlags & IDLE_RANDOMIZE_ORDER) && !(m_dwJobFlags & IDLE_RANDOM_ANIMATIONS)) {
        LogMessage("Strange cascade animation job for actor <%s>. Turn on [Random animations] flag", name);
        m_dwJobFlags &= ~IDLE_RANDOMIZE_ORDER;
    }
    flag("Don't repeat animation", IDLE_DONT_REPEAT_ANIMATION);
    if ((m_dwJobFlags & IDLE_DONT_REPEAT_ANIMATION) && !(m_dwJobFlags & IDLE_RANDOM_ANIMATIONS)) {
        LogMessage("Strange cascade animation job for actor <%s>. Turn on [Random animations] flag", name);
        m_dwJobFlags &= ~IDLE_DONT_REPEAT_ANIMATION;
    }
    flag("Can use anchors", IDLE_CAN_USE_ANCHORS);
    if ((m_dwJobFlags & IDLE_CAN_USE_ANCHORS) && npc.GetIdleAnchorGroup() == 0)
        LogMessage("WARNING: Actor <%s> has reserved idle group (0) but can use anchors", name);
    p.GetFloat("Find anchor radius", &m_fFindAnchorRadius);
    // Comes after the anchor switch so that it can take the switch back. A radius of 0 is refused
    // too, and with the flag gone the queued anchors are not claimed at the end.
    if (m_fFindAnchorRadius <= 0.0f) {
        LogMessage("WARNING! Use anchor radius must be positive. Actor <%s>", name);
        m_dwJobFlags &= ~IDLE_CAN_USE_ANCHORS;
    }
    if (m_pConnectedActor) {
        if (npc.GetModeFlags() & MODE_CAN_LOOK_PLAYER)
            LogMessage("WARNING! Actor <%s> has connected actor but can look player.", name);
        if (npc.GetModeFlags() & MODE_SUBORDINATE)
            LogMessage("WARNING! Actor <%s> has connected actor but is subordinate.", name);
    }
    flag("Don't repeat anchors", IDLE_DONT_REPEAT_ANCHORS);
    ReadAnchorQueue(p);
    flag("Return spawn place", IDLE_RETURN_SPAWN_PLACE);
    // Noise below 1e-6 means the NPC returns to the exact place. Without the key the flag is
    // cleared, though the limit check further down may set it again.
    if (p.GetFloat("Return place noise", &m_fReturnNoise) >= 0)
        m_dwJobFlags = m_fReturnNoise < 1e-6f ? (m_dwJobFlags | IDLE_EXACT_RETURN) : (m_dwJobFlags & ~IDLE_EXACT_RETURN);
    else
        m_dwJobFlags &= ~IDLE_EXACT_RETURN;
    flag("Restore spawn direction", IDLE_RESTORE_SPAWN_DIRECTION);
    if (p.GetFloat("Spawn place return limit", &m_fReturnLimit) >= 0 && m_fReturnLimit < 0.0f) {
        LogMessage("WARNING! Spawn limit can't be negative. Actor <%s>", name);
        m_fReturnLimit = 0.0f;
    }
    // A limit smaller than the distance at which a walk counts as finished could not be told apart
    // from arriving. With a criterion of 2, a limit of 1 becomes 3 and the return exact.
    if (FinishCriterion() > m_fReturnLimit) {
        m_dwJobFlags |= IDLE_EXACT_RETURN;
        m_fReturnLimit = 1.5f * FinishCriterion();
    }
    // Must run before the noise check, because a cascade replaces m_fReturnLimit. With a criterion
    // of 2, a given limit of 50 becomes 3, and a noise of 10 that fitted before is then set to 0.
    ReadCascade(p);
    if (m_fReturnNoise > m_fReturnLimit) {
        LogMessage("WARNING: Random noise is greater then spawn limit in task idle <%s>. Random noise is changed to 0.0f",
                   objectName);
        m_fReturnNoise = 0.0f;
    }
    p.GetFloat("Smoke interval", &m_fSmokeInterval);
    p.GetFloat("Use anchor interval", &m_fUseAnchorInterval);
    p.GetFloat("Conference interval", &m_fConferenceInterval);
    // Unlike flag, a missing key leaves the bit as it was instead of clearing it.
    auto flagIfPresent = [&](const char* key, uint32_t bit) {
        if (p.GetInt(key, &value) >= 0)
            m_dwJobFlags = value != 0 ? (m_dwJobFlags | bit) : (m_dwJobFlags & ~bit);
    };
    flagIfPresent("Default point as speak point", IDLE_DEFAULT_SPEAK_POINT);
    flagIfPresent("Use dynamic speak point", IDLE_DYNAMIC_SPEAK_POINT);
    flagIfPresent("Don't change speak direction", IDLE_DONT_CHANGE_SPEAK_DIRECTION);
    flagIfPresent("Don't rotate speak head", IDLE_DONT_ROTATE_SPEAK_HEAD);
    if (p.GetFloat("Idle animation interval", &m_fIdleAnimationInterval) >= 0 && m_fIdleAnimationInterval < 0.0f) {
        LogMessage("WARNING! Idle animation interval can't be negative. Actor <%s>", name);
        m_fIdleAnimationInterval = 0.0f;
    }
    float interval = 0.0f;
    if (p.GetFloat("Patrol point interval", &interval) >= 0) {
        if (interval < 0.0f) {
            LogMessage("WARNING! Patrol point interval can't be negative. Actor <%s>", name);
            interval = 0.0f;
        }
        // The three entries shorten step by step: an interval of 8 gives 8, 6 and 4.
        m_afPatrolPointInterval[0] = interval;
        m_afPatrolPointInterval[1] = 0.75f * interval;
        m_afPatrolPointInterval[2] = 0.5f * interval;
    }
    if (p.GetFloat("Patrol point radius", &m_fPatrolPointRadius) >= 0 && m_fPatrolPointRadius <= 0.0f) {
        if (m_dwJobFlags & IDLE_CAN_PATROL_POINT) {
            LogMessage("WARNING: Actor <%s> has incorrect patrol point radius", name);
            m_dwJobFlags &= ~IDLE_CAN_PATROL_POINT;
        } else {
            LogMessage("WARNING: Actor <%s> has incorrect guarder patrol point radius", name);
        }
        // The radius is replaced in both cases, so it stays positive even for an NPC that doesn't
        // patrol; only the switch depends on the branch above.
        m_fPatrolPointRadius = 150.0f;
    }
    // Here the step keeps its bad value, and patrolling is switched off instead.
    if (p.GetFloat("Patrol point best step", &m_fPatrolPointBestStep) >= 0 && m_fPatrolPointBestStep <= 0.0f &&
        (m_dwJobFlags & IDLE_CAN_PATROL_POINT)) {
        LogMessage("WARNING: Actor <%s> has incorrect patrol point best step", name);
        m_dwJobFlags &= ~IDLE_CAN_PATROL_POINT;
    }
    if ((m_dwJobFlags & IDLE_ANCHOR_QUEUE) && m_uAnchorCount > 1 && (m_dwJobFlags & IDLE_RETURN_SPAWN_PLACE) &&
        !(m_dwJobFlags & (IDLE_CAN_SPEAK | IDLE_CAN_SMOKE | IDLE_CAN_PATROL_POINT)))
        LogMessage("WARNING: Actor <%s> has strange anchor queue task, because needs return spawn place", name);
    constexpr uint32_t SPEAK_AT_POINT = IDLE_CAN_SPEAK | IDLE_EXACT_RETURN | IDLE_DEFAULT_SPEAK_POINT | IDLE_DYNAMIC_SPEAK_POINT;
    // The comparison asks for all four bits, not just one of them. If neither patrol points nor
    // anchors take the NPC from its exact place, the default speak point is enough and the dynamic
    // one is dropped.
    if ((m_dwJobFlags & SPEAK_AT_POINT) == SPEAK_AT_POINT &&
        !(m_dwJobFlags & (IDLE_CAN_PATROL_POINT | IDLE_CAN_USE_ANCHORS | IDLE_ANCHOR_QUEUE)))
        m_dwJobFlags &= ~IDLE_DYNAMIC_SPEAK_POINT;

    // The cascade's warnings.
    if (m_dwJobFlags & IDLE_RANDOM_ANIMATIONS) {
        // These checks only log, and they need the flag and the phase count that ReadCascade left.
        // The count may be above 0 although IDLE_CASCADE was cleared, hence the flag is tested
        // first.
        if (!(m_dwJobFlags & IDLE_CASCADE))
            LogMessage("WARNING: Actor <%s> can't play custom animation flag but has random animation flag", name);
        else if (m_iPhaseCount <= 1)
            LogMessage("WARNING: Actor <%s> has <%d> custom animations, but has random animations flag", name,
                       m_iPhaseCount);
    }
    if (m_dwJobFlags & IDLE_TRANSITION_CASCADE) {
        if (m_iPhaseCount == 1)
            LogMessage("Warning! Actor <%s> has transition cascade anim but use only one animation", name);
        if (m_dwJobFlags & IDLE_RANDOM_ANIMATIONS)
            LogMessage("Warning! Actor <%s> transition cascade is disabled because actor use random animations", name);
    }
    // The queued anchors are this NPC's: the anchor manager keeps who owns
    // which, and says when two NPCs queue the same anchor.
    if ((m_dwJobFlags & IDLE_ANCHOR_QUEUE) && (m_dwJobFlags & IDLE_CAN_USE_ANCHORS))
        if (AnchorManager* anchors = Anchors())
            for (int32_t i = 0; i < m_uAnchorCount; ++i) {
                auto* point = static_cast<AIAnchorPoint*>(m_apAnchorQueue[i]);
                bool seen = false;
                // A point may stand in the queue twice and is claimed only at its first place, so
                // a refusal is logged once. A refused point stays in the queue.
                for (int32_t j = 0; j < i; ++j)
                    seen = seen || m_apAnchorQueue[j] == point;
                if (seen || anchors->AddAnchorOwner(point, m_pBrain))
                    continue;
                char id[5];
                if (point->HasId())
                    LogMessage("Actor <%s> use anchor <%s>, already used by another actor. ", name,
                               FourCCToString(point->GetId(), id));
                else
                    LogMessage("Actor <%s> use anchor, already used by another actor. ", name);
            }
    return true;
}

// Reads AnchorQueue0, AnchorQueue1 and on, and stops at the first entry that fails a test. If 0 is
// good, 1 unknown and 2 good, the queue holds one anchor: those before the failure are kept, those
// after it are not read.
void TaskIdle::ReadAnchorQueue(const CustomParams& p)
{
    AnchorManager* anchors = Anchors();
    const char* objectName = m_pBrain->GetGameEntity() ? m_pBrain->GetGameEntity()->GetName() : m_pBrain->GetName();
    m_uAnchorCount = 0;
    for (int32_t n = 0; n < ANCHORS; ++n) {
        char key[32];
        std::snprintf(key, sizeof(key), "AnchorQueue%d", n);
        String text;
        if (p.GetStringInto(key, &text) < 0)
            break;
        const uint32_t code = UsableCode(text);
        if (code == 0)
            break;
        AIAnchorPoint* point = anchors ? anchors->FindAnchor(code) : nullptr;
        if (!point) {
            LogMessage("Warning!!! Can't find anchor with uid <%s>. Actor <%s>", text.c_str(), objectName);
            break;
        }
        Anchor* anchor = point->GetAnchor();
        if (!anchor) {
            LogMessage("Warning!!! Anchor with uid <%s> is incorrect. Actor <%s>", text.c_str(), objectName);
            break;
        }
        if (!(anchor->GetFlags() & ANCHOR_CAN_USE_IN_IDLE)) {
            LogMessage("Warning!!! Anchor with uid <%s> impossible to use at idle. Actor <%s>", text.c_str(),
                       objectName);
            break;
        }
        // Being usable at idle is not enough: the anchor must also accept this NPC at this point.
        if (!anchor->IsBoundTo(point, m_pBrain)) {
            LogMessage("Warning!!! Actor <%s> can't use anchor with uid <%s>", objectName, text.c_str());
            break;
        }
        m_apAnchorQueue[m_uAnchorCount++] = point;
    }
    // The iterator goes back to the first anchor only when there is a queue to walk.
    if (m_uAnchorCount > 0) {
        m_dwJobFlags |= IDLE_ANCHOR_QUEUE;
        m_uAnchorIterator = 0;
    }
}

// Without a name, or with "default", the default logic is looked up. The logic found goes to both
// the task and the brain, so the two agree; if none is found, both keep what they had.
void TaskIdle::ReadConferenceLogic(const CustomParams& p)
{
    ConferenceManager* conferences = Conferences();
    String name;
    const bool given = p.GetStringInto("ConfLogic", &name) >= 0;
    ConferenceLogic* logic = nullptr;
    if (conferences) {
        if (given && !(name == "default")) {
            logic = conferences->GetLogic(name.c_str());
        } else {
            // Actor templates name no logic of their own: "default".
            logic = conferences->GetLogic("default");
        }
    }
    // Only a logic the job asked for by key and did not get takes speaking away; a missing default
    // without the key leaves the switch alone. Having no conference manager counts as not getting
    // it.
    if (given && !logic)
        m_dwJobFlags &= ~IDLE_CAN_SPEAK;
    if (logic) {
        m_pConferenceLogic = logic;
        m_pBrain->SetConversationLogic(logic);
    }
}

void TaskIdle::ReadCascade(const CustomParams& p)
{
    NPCBrain& npc = *m_pBrain;
    const char* name = npc.GetName();
    const char* objectName = npc.GetGameEntity() ? npc.GetGameEntity()->GetName() : name;
    NPCCharacter* character = npc.GetCharacter();
    auto exists = [&](const String& text) {
        // A name that begins with a colon has no animation part. It is accepted as it stands, and
        // StartPhase starts nothing for it.
        if (text.c_str()[0] == ':')
            return true;
        char animation[128];
        size_t n = 0;
        for (const char* c = text.c_str(); *c && *c != ':' && n + 1 < sizeof(animation); ++c)
            animation[n++] = *c;
        animation[n] = '\0';
        // Without a character no animation can be looked up, so a name with an animation part
        // counts as not found.
        if (character && character->FindAnimation(animation) >= 0)
            return true;
        LogMessage("WARNING: Animation name <%s> is not found in actor's <%s> animation list", text.c_str(), objectName);
        return false;
    };
    m_iPhaseCount = 0;
    String text;
    if (p.GetStringInto("Animation name", &text) < 0) {
        m_dwJobFlags &= ~IDLE_CASCADE;
        return;
    }
    if (text.IsEmpty()) {
        m_dwJobFlags &= ~IDLE_CASCADE;
        LogMessage("WARNING: Has no animation name. Actor: <%s>", objectName);
        return;
    }
    m_dwJobFlags |= IDLE_CASCADE;
    int32_t sound = 0;
    // An unknown animation clears IDLE_CASCADE, which ends the loop only after this pass. If the
    // second name is unknown, m_iPhaseCount is 2 and its time is still read, but the job has no
    // cascade.
    for (int32_t i = 0; i < PHASES && (m_dwJobFlags & IDLE_CASCADE); ++i) {
        char key[32];
        if (i > 0) {
            // Keys count from 1 and the first has no number, so index 1 reads "Animation name #2".
            // A gap ends the list.
            std::snprintf(key, sizeof(key), "Animation name #%d", i + 1);
            if (p.GetStringInto(key, &text) < 0 || text.IsEmpty())
                break;
        }
        m_asPhaseNames[i] = text;
        m_iPhaseCount = i + 1;
        if (!exists(text))
            m_dwJobFlags &= ~IDLE_CASCADE;
        if (i == 0) {
            if (p.GetInt("Animation sound", &sound) >= 0)
                m_aiPhaseSounds[0] = sound;
        } else {
            std::snprintf(key, sizeof(key), "Animation sound #%d", i + 1);
            if (p.GetInt(key, &sound) >= 0)
                m_aiPhaseSounds[i] = sound;
        }
        // An NPC with a cascade has to stay close to its place, so this overrides any "Spawn place
        // return limit" read earlier.
        m_fReturnLimit = 1.5f * FinishCriterion();
        // Minus 1 marks a time that was not given. An explicit 0 is accepted as a time, and
        // UpdateCascade then never moves on from that phase by itself.
        float time = -1.0f;
        if (i == 0)
            p.GetFloat("Time", &time);
        else {
            std::snprintf(key, sizeof(key), "Time #%d", i + 1);
            p.GetFloat(key, &time);
        }
        if (time >= 0.0f) {
            m_afPhaseTimes[i] = time;
            continue;
        }
        char animation[128];
        size_t n = 0;
        for (const char* c = text.c_str(); *c && *c != ':' && n + 1 < sizeof(animation); ++c)
            animation[n++] = *c;
        animation[n] = '\0';
        // Without a given time the animation's own length is used, looked up by the part before
        // the colon. A name such as ":wait" has no such part, so the index is -1, the problem is
        // logged and the phase keeps its earlier time.
        const int32_t index = animation[0] && character ? character->FindAnimation(animation) : -1;
        if (index >= 0 && character)
            m_afPhaseTimes[i] = character->GetAnimationLength(index);
        else
            LogMessage("Can't identify anim time [%s]. Actor %s", text.c_str(), name);
    }
}

}  // namespace Vask
