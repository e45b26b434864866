/*
 * Chooses and plays the spoken lines of AI actors and keeps the record of them. GetTemplate loads
 * a template's sample sets from the config; PlayVoice passes a request through limits on time,
 * chance and distance, has SelectSample weigh the samples against the situation mask, and starts
 * the sound in PlaySample. What was started goes into the per-voice histories, the start slots and
 * m_mPlaying, which later requests, the volume update and the debug page read. A loaded game fills
 * m_aPending first, and RestartLoadedVoices then turns those entries into sounds.
 */
#include "AI/framework/SoundSystem.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/ConferenceManager.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Core/Random.h"
#include "Core/VScript.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/Level.h"
#include "Sound/SoundManager.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

// Entry i names bit i of SituationBit, since LoadSettings shifts by the position found here. A key
// moved without the same change in the enum would make samples test another condition; SeePlayer,
// for example, is entry 10 and bit 10.
const char* const VOICE_SITUATION_KEYS[VOICE_SITUATION_BITS] = {
    "AttentionRelax",   "AttentionAlarm",    "TacticalGroup",      "KnowPlayer",
    "KnowPlayerPosition", "CanSynchronize",  "MinTacticalDistanceSmall", "PlayerDistanceSmall",
    "PlayerAtRoom",     "ActorAtRoom",       "SeePlayer",          "MissedPlayer",
    "PlayerCamouflage", "TacticalKnowPlayer", "ReceiverOneMask",   "ReceiverGuard",
    "InOneRoom",        "TacticalHasPlayerInfo", "HasWeapon",
};

namespace {

ConVar ai_enable_voice("ai_enable_voice", true);

constexpr int32_t VOICE_SOUND_CHANNEL = 3;
// How long a start keeps its slot in m_aStarts. A request that isn't forced needs a free slot, so
// this and the number of slots limit how many lines begin close together.
constexpr float VOICE_START_WINDOW = 1.0f;
constexpr float VOICE_SPEAKER_RANGE = 450.0f;
// The age at which PlayVoice drops the oldest entry of a voice's history, one entry per request.
constexpr float VOICE_HISTORY_AGE = 200.0f;
constexpr float VOICE_NEAR = 100.0f;
constexpr float VOICE_PATH_BUDGET = 350.0f;
constexpr float VOICE_PATH_SILENT = 270.0f;
constexpr float VOICE_FAINT = 0.05f;
// From this factor up a voice is played as full: no volume is set and the record keeps 1.
constexpr float VOICE_FULL = 0.95f;
constexpr float VOICE_VOLUME_RANGE = 200.0f;
constexpr float VOICE_LONG_SOUND = 6.0f;
constexpr float VOICE_VOLUME_STEP = 0.1f;
constexpr float VOICE_OVERLAP_LEFT = 1.0f;
constexpr int32_t SAMPLE_TYPE_LIMIT = 32;
constexpr char VOICE_CONFIG_FILE[] = "scripts\\ai.vaskvs";

enum SituationBit : uint32_t {
    SITUATION_ATTENTION_RELAX = 1u << 0,
    SITUATION_ATTENTION_ALARM = 1u << 1,
    SITUATION_TACTICAL_GROUP = 1u << 2,
    SITUATION_KNOW_PLAYER = 1u << 3,
    SITUATION_KNOW_PLAYER_POSITION = 1u << 4,
    SITUATION_CAN_SYNCHRONIZE = 1u << 5,
    SITUATION_MIN_TACTICAL_DISTANCE_SMALL = 1u << 6,
    SITUATION_PLAYER_DISTANCE_SMALL = 1u << 7,
    SITUATION_PLAYER_AT_ROOM = 1u << 8,
    SITUATION_ACTOR_AT_ROOM = 1u << 9,
    SITUATION_SEE_PLAYER = 1u << 10,
    SITUATION_MISSED_PLAYER = 1u << 11,
    SITUATION_PLAYER_CAMOUFLAGE = 1u << 12,
    SITUATION_TACTICAL_KNOW_PLAYER = 1u << 13,
    SITUATION_RECEIVER_ONE_MASK = 1u << 14,
    SITUATION_RECEIVER_GUARD = 1u << 15,
    SITUATION_IN_ONE_ROOM = 1u << 16,
    SITUATION_TACTICAL_HAS_PLAYER_INFO = 1u << 17,
    SITUATION_HAS_WEAPON = 1u << 18,
};

// One step of a voice's way to the player: its length is taken from the
// budget, and a closed portal halves what is left.
bool VoicePathStep(const Vec3* point, const Vec3* portalPoint, bool closed, float* remaining)
{
    return SpendPortalStep(*point, *portalPoint, closed, 0.5f, remaining);
}

// Null also when the manager exists without a server, so callers need a single check before they
// play, stop or query a sound.
SoundManager* Sounds()
{
    SoundManager* sounds = SoundManager::Get();
    return sounds && sounds->GetServer() ? sounds : nullptr;
}

bool HasSoundOutput()
{
    return Sounds() != nullptr;
}

// Asks the manager without requiring a server, unlike Sounds(), so names can be resolved where
// nothing can be played.
int32_t FindVoiceSound(const char* name)
{
    SoundManager* sounds = SoundManager::Get();
    return sounds ? sounds->FindSound(name, VOICE_SOUND_CHANNEL, -1) : SOUND_NO_ID;
}

}  // namespace

// ---------------------------------------------------------------------------
// Samples and templates

void VoiceSample::LoadSettings(const VScriptNode& node)
{
    // Each key has three outcomes: true makes the condition required, false makes it forbidden,
    // and an absent key leaves the sample indifferent to it. With SeePlayer true and HasWeapon
    // false, required gets bit 10 and forbidden gets bit 18.
    for (int32_t bit = 0; bit < VOICE_SITUATION_BITS; ++bit) {
        bool value = false;
        if (node.GetBool(VOICE_SITUATION_KEYS[bit], value)) {
            if (value)
                required |= 1u << bit;
            else
                forbidden |= 1u << bit;
        }
    }
    // Both keys fill the same field and Interval is read last, so it wins where a sample gives
    // both.
    node.GetFloat("LocalInterval", interval);
    node.GetFloat("Interval", interval);
    node.GetFloat("Probability", probability);
    node.GetFloat("PlayerDistance", playerDistance);
    int32_t value = 0;
    if (node.GetInt("AudioId", value))
        audioId = static_cast<uint8_t>(value);
    if (node.GetInt("NumChannels", value))
        channelCount = static_cast<uint8_t>(value);
    // A type has its bit in the 32 bits of the sample-type mask.
    if (node.GetInt("Type", value)) {
        // A rejected type leaves the field as it was. IsSampleAllowed shifts by the type, and a
        // shift by 32 or more would be undefined.
        if (value >= 0 && value < SAMPLE_TYPE_LIMIT)
            type = static_cast<uint8_t>(value);
        else
            LogMessage("WARNING: Incorrect sample type %d [%s]", value, name.c_str());
    }
    if (node.GetInt("Channel", value))
        channel = static_cast<uint8_t>(value);
}

// Undoes the packing of GetSampleId: 0x20003 is sample 3 of voice 2. The id can come from a saved
// game, so the voice, its set and the index are checked before use, and null stands for an id that
// names no sample.
const VoiceSample* VoiceTemplate::GetSample(int32_t id) const
{
    const int32_t voice = id >> 16;
    const int32_t index = id & 0xFFFF;
    if (id < 0 || voice >= VOICE_COUNT || !voices[voice] || index >= voices[voice]->count)
        return nullptr;
    return &voices[voice]->samples[index];
}

// Variants lie in rounds of "channels" entries; a speaker keeps his own place in the round, and
// the round is drawn. For voice number 5, 6 variants and 2 channels the place is 5 % 2 = 1, the
// round k is 0 to 2, and the result is 1, 3 or 5.
uint8_t RandomVoiceVariant(int32_t voiceNumber, int32_t variants, int32_t channels)
{
    // Without channels (or variants) there is no variant to choose.
    if (channels <= 0 || channels == VOICE_ANY || variants <= 0)
        return VOICE_ANY;
    const float r = static_cast<float>(Random()) / 32767.0f;
    // The factor 0.999 keeps a draw of r = 1 inside the last round: with 3 rounds, 2.997 is cut to
    // 2, where 3 would be past the end.
    const int32_t k = static_cast<int32_t>(r * 0.999f * static_cast<float>(variants / channels));
    return static_cast<uint8_t>((voiceNumber % channels) + channels * k);
}

SoundSystem::SoundSystem(AIManager* manager) : m_pManager(manager)
{
    m_LevelSample.playFlags = VOICE_PLAY_BY_LEVEL;
}

SoundSystem::~SoundSystem() = default;

// Counts templates, sets and map entries by structure size; memory that strings and containers
// allocate for themselves is left out.
int32_t SoundSystem::GetSize() const
{
    size_t size = sizeof(*this);
    for (const std::unique_ptr<VoiceTemplate>& voiceTemplate : m_aTemplates) {
        size += sizeof(VoiceTemplate);
        for (const std::unique_ptr<VoiceSampleSet>& set : voiceTemplate->voices)
            size += set ? sizeof(VoiceSampleSet) : 0;
    }
    size += m_mConferenceSamples.size() * sizeof(VoiceSample) + m_mPlaying.size() * sizeof(PlayingVoice);
    return static_cast<int32_t>(size);
}

void SoundSystem::ForgetActor(void* object)
{
    // The speaker of a history entry is only a name for the debug page:
    // one that leaves is no longer named.
    for (History& history : m_aHistory)
        for (VoiceHistoryEntry& entry : history.entries)
            if (entry.speaker == object)
                entry.speaker = nullptr;
    // RestartLoadedVoices calls through the brain of each pending entry, so an actor that leaves
    // between the load and the restart must be taken out here.
    m_aPending.erase(std::remove_if(m_aPending.begin(), m_aPending.end(),
                                    [object](const PendingVoice& p) { return p.brain == object; }),
                     m_aPending.end());
}

// A voice's number is the position of its ID child, so the order in the config decides which set a
// name reaches, and it has to agree with fixed numbers such as VOICE_CONFERENCE. The names are
// gathered apart and moved in at the end, so a failed load leaves the old map unchanged.
bool SoundSystem::LoadVoiceMap(const VScriptNode& sounds)
{
    const VScriptNode* map = sounds.FindChild("VoiceMap");
    if (!map) {
        LogMessage("Warning! Can't find voice map block");
        return false;
    }
    std::vector<String> names;
    VScriptIterator it;
    for (const VScriptNode* id = map->FindFirstChild("ID", it); id; id = map->FindNextChild(it))
        names.push_back(id->value);
    if (static_cast<int32_t>(names.size()) > VOICE_MAP_MOST) {
        LogMessage("WARNING!!! Incorrect voice map size");
        LogMessage("Warning! Can't load voice map block");
        return false;
    }
    m_aVoiceMap = std::move(names);
    m_bVoiceMapLoaded = true;
    return true;
}

int32_t SoundSystem::FindVoice(const char* name) const
{
    for (size_t i = 0; i < m_aVoiceMap.size(); ++i)
        if (name && m_aVoiceMap[i] == name)
            return static_cast<int32_t>(i);
    return -1;
}

// Fills the set from a Voice block. A sample's text is its name with an optional variant after a
// colon, so "hello:4" gives the name hello and audioId 4. A sample whose sound isn't known is
// skipped before it takes a place; samples beyond VOICE_SAMPLES_MOST are logged and dropped.
bool SoundSystem::LoadSampleSet(const VScriptNode& node, VoiceSampleSet& set) const
{
    VScriptIterator it;
    for (const VScriptNode* entry = node.FindFirstChild("Sample", it); entry; entry = node.FindNextChild(it)) {
        VoiceSample sample;
        const SplitText parts = SplitAtChar(entry->value.c_str(), ':');
        sample.name = parts.m_szPrefix ? parts.m_szPrefix : "";
        if (parts.m_szRest && *parts.m_szRest)
            sample.audioId = static_cast<uint8_t>(std::atoi(parts.m_szRest));
        sample.sound = FindVoiceSound(sample.name.c_str());
        if (sample.sound == SOUND_NO_ID)
            continue;
        sample.LoadSettings(*entry);
        if (set.count >= VOICE_SAMPLES_MOST) {
            LogMessage("WARNING! Can't add sample [%s]. maximum - %d", sample.name.c_str(), VOICE_SAMPLES_MOST);
            continue;
        }
        set.samples[set.count++] = sample;
    }
    node.GetFloat("LocalInterval", set.localInterval);
    node.GetFloat("GlobalInterval", set.globalInterval);
    node.GetFloat("Probability", set.probability);
    bool flag = false;
    if (node.GetBool("DontRepeat", flag) && flag)
        set.flags |= VOICE_DONT_REPEAT;
    if (node.GetBool("ScaledProbability", flag) && flag)
        set.flags |= VOICE_SCALED_PROBABILITY;
    if (node.GetBool("SilenceOnly", flag) && flag)
        set.flags |= VOICE_SILENCE_ONLY;
    int32_t priority = 0;
    if (node.GetInt("Priority", priority))
        set.priority = static_cast<uint8_t>(priority);
    // Done after the loop because SelectSample needs the largest channel of the whole set. Samples
    // that name no channel are left out of it.
    for (int32_t i = 0; i < set.count; ++i)
        if (set.samples[i].channel != VOICE_ANY)
            set.largestChannel = std::max(set.largestChannel, set.samples[i].channel);
    return true;
}

// Returned pointers stay valid as more templates load, because m_aTemplates owns each one through
// its own unique_ptr; the histories rely on this and compare templates by address. A name that
// fails is not remembered, so asking again reads the config again.
const VoiceTemplate* SoundSystem::GetTemplate(const char* name)
{
    if (!name)
        return nullptr;
    for (const std::unique_ptr<VoiceTemplate>& loaded : m_aTemplates)
        if (loaded->name == name)
            return loaded.get();
    VScript config;
    if (!config.Load(VOICE_CONFIG_FILE)) {
        LogMessage("Warning! Can't load ai.vaskvs");
        return nullptr;
    }
    const VScriptNode* sounds = config.FindChild("sounds");
    if (!sounds) {
        LogMessage("Warning! Can't load sounds script block");
        return nullptr;
    }
    const VoiceTemplate* made = GetTemplateFrom(*sounds, name);
    if (!made)
        LogMessage("Warning! Can't load voice template with id %s", name);
    return made;
}

const VoiceTemplate* SoundSystem::GetTemplateFrom(const VScriptNode& sounds, const char* name)
{
    for (const std::unique_ptr<VoiceTemplate>& loaded : m_aTemplates)
        if (loaded->name == name)
            return loaded.get();
    // The map has to be there before the Voice blocks are read, since FindVoice turns their names
    // into positions with it.
    if (!m_bVoiceMapLoaded && !LoadVoiceMap(sounds))
        return nullptr;
    const VScriptNode* found = nullptr;
    VScriptIterator it;
    for (const VScriptNode* entry = sounds.FindFirstChild("Template", it); entry && !found;
         entry = sounds.FindNextChild(it))
        if (entry->value == name)
            found = entry;
    if (!found) {
        LogMessage("Warning! Can't find voice template with id %s", name);
        return nullptr;
    }
    auto voiceTemplate = std::make_unique<VoiceTemplate>();
    voiceTemplate->name = name;
    // These two voices get a set even if the template has no block for them, because PlayVoice
    // refuses a voice without a set. The interval of -1 exempts them from the global pause, which
    // is tested only for values above 0.
    for (int32_t voice : {VOICE_CONFERENCE, VOICE_LEVEL_SAMPLE}) {
        voiceTemplate->voices[voice] = std::make_unique<VoiceSampleSet>();
        voiceTemplate->voices[voice]->globalInterval = -1.0f;
    }
    VScriptIterator voices;
    for (const VScriptNode* entry = found->FindFirstChild("Voice", voices); entry; entry = found->FindNextChild(voices)) {
        const int32_t voice = FindVoice(entry->value.c_str());
        if (voice < 0) {
            LogMessage("WARNING: Can't identify voice <%s> at template <%s>", entry->value.c_str(), name);
            continue;
        }
        // The first block of a voice wins, except for the two sets made above, which a block of
        // the template may replace.
        if (voiceTemplate->voices[voice] && voice != VOICE_CONFERENCE && voice != VOICE_LEVEL_SAMPLE) {
            LogMessage("WARNING: Voice <%s> has already installed at template <%s>", entry->value.c_str(), name);
            continue;
        }
        auto set = std::make_unique<VoiceSampleSet>();
        if (!LoadSampleSet(*entry, *set)) {
            LogMessage("WARNING: Can't load voice <%s> at template <%s>", entry->value.c_str(), name);
            continue;
        }
        voiceTemplate->voices[voice] = std::move(set);
    }
    m_aTemplates.push_back(std::move(voiceTemplate));
    return m_aTemplates.back().get();
}

// Gives a sample an id that doesn't depend on its address, for the saved game: the voice in the
// upper 16 bits, the index in the lower. Conference and level samples live outside the template's
// sets and get -1.
int32_t SoundSystem::GetSampleId(const VoiceTemplate* voiceTemplate, const VoiceSample* sample) const
{
    if (!voiceTemplate || !sample)
        return -1;
    for (int32_t voice = 0; voice < VOICE_COUNT; ++voice) {
        const VoiceSampleSet* set = voiceTemplate->voices[voice].get();
        if (set && sample >= set->samples && sample < set->samples + set->count)
            return voice << 16 | static_cast<int32_t>(sample - set->samples);
    }
    return -1;
}

// The history must not be empty: with a count of 0 this would ask for entry -1.
const VoiceHistoryEntry& SoundSystem::GetHistoryNewest(int32_t voice) const
{
    const History& history = m_aHistory[voice];
    return history.At(history.count - 1);
}

// ---------------------------------------------------------------------------
// Rooms and distances

VisArea* SoundSystem::RoomOf(const AIActor* brain) const
{
    Level* level = m_pManager && m_pManager->GetOwner() ? m_pManager->GetOwner()->GetLevel() : nullptr;
    BaseEntity* actor = brain ? brain->GetGameEntity() : nullptr;
    // Anything missing on the way, from the level to the actor's node, gives NoVisArea() and not
    // null, so callers can compare rooms directly.
    if (!level || !level->GetWorld() || !actor || !actor->GetNode())
        return NoVisArea();
    return level->GetWorld()->GetNodeVisArea(actor->GetNode());
}

VisArea* SoundSystem::PlayerRoom() const
{
    Level* level = m_pManager && m_pManager->GetOwner() ? m_pManager->GetOwner()->GetLevel() : nullptr;
    BaseEntity* player = level ? level->GetPlayer() : nullptr;
    if (!level || !level->GetWorld() || !player || !player->GetNode())
        return NoVisArea();
    return level->GetWorld()->GetNodeVisArea(player->GetNode());
}

float SoundSystem::PlayerDistance(const AIActor* brain) const
{
    AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    // Without a player the distance is huge, so PlayVoice's range limit treats him as out of
    // reach.
    if (!player)
        return 1.0e30f;
    return LevelDistance(brain->GetPosition(), player->GetPosition());
}

// Compares the way the sound has to travel, p, with the straight distance, s: the greater the
// detour, the quieter the voice. With p = 200 and s = 100, f is 1 and d is 0.5; adding 35 percent
// of the missing part gives 0.5 + 0.5 * 0.35 = 0.675, which the fade between the two rooms then
// scales.
float SoundSystem::GetVoiceFactor(const AIActor* speaker) const
{
    VisArea* speakerRoom = RoomOf(speaker);
    VisArea* playerRoom = PlayerRoom();
    // Two actors without a room are not taken to share one; they go on to the path test.
    if (playerRoom != NoVisArea() && playerRoom == speakerRoom)
        return 1.0f;
    AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    if (!player)
        return 1.0f;
    const Vec3 from = speaker->GetPosition();
    const Vec3 to = player->GetPosition();
    const float p = m_pManager->GetSoundDistance(from, to, VOICE_PATH_BUDGET, VoicePathStep);
    const float s = Distance(to, from);
    float d = 1.0f;
    // With either distance at 10 or less d stays 1, which also keeps s / p away from a division by
    // 0.
    if (p > 10.0f && s > 10.0f) {
        if (p >= VOICE_PATH_SILENT)
            return 0.0f;
        // On a path shorter than 100 the detour counts less: with p = 50 and s = 40, 1 - f adds
        // 0.5 to the ratio of 0.8 and the clamp gives 1.
        const float f = std::min(p / 100.0f, 1.0f);
        d = std::clamp(s / p + (1.0f - f), 0.0f, 1.0f);
        if (d < VOICE_FAINT)
            return 0.0f;
        if (d < VOICE_FULL)
            d = std::min(1.0f, d + (1.0f - d) * 0.35f);
    }
    return d * GetFadeFactor(speakerRoom, playerRoom);
}

// Pairs are directed: GetVoiceFactor looks up the speaker's room as a and the player's as b, so a
// fade for both ways takes two entries. A pair already present is overwritten, which keeps one
// entry per pair.
void SoundSystem::SetFadeFactor(VisArea* a, VisArea* b, float factor)
{
    for (FadeFactor& entry : m_aFadeFactors) {
        if (entry.a == a && entry.b == b) {
            entry.factor = factor;
            return;
        }
    }
    m_aFadeFactors.push_back(FadeFactor{a, b, factor});
}

float SoundSystem::GetFadeFactor(VisArea* a, VisArea* b) const
{
    for (const FadeFactor& entry : m_aFadeFactors)
        if (entry.a == a && entry.b == b)
            return entry.factor;
    return 1.0f;
}

// ---------------------------------------------------------------------------
// Choosing a sample

uint32_t SoundSystem::ComputeSituation(const AIActor* speaker, const AIActor* receiver) const
{
    // With a receiver, the group bits describe that one listener; without one they are gathered
    // over the speaker's tactical mates, and any mate that shares a mask bit can set them.
    // TacticalGroup is set in the second case only.
    uint32_t mask = 0;
    const int32_t attention = speaker->GetAttentionState();
    if (attention == 0)
        mask |= SITUATION_ATTENTION_RELAX;
    if (attention == 2)
        mask |= SITUATION_ATTENTION_ALARM;
    if (speaker->KnowsPlayer())
        mask |= SITUATION_KNOW_PLAYER;
    if (speaker->KnowsPlayerPosition())
        mask |= SITUATION_KNOW_PLAYER_POSITION;
    const uint32_t speakerMask = speaker->GetMaskWord();
    auto knowsAll = [](const AIActor* other) { return other->KnowsPlayer() && other->KnowsPlayerPosition(); };
    // Weaker than knowsAll: someone who knows of the player but has missed him counts too.
    auto hasInfo = [](const AIActor* other) {
        return other->KnowsPlayer() && (other->KnowsPlayerPosition() || other->MissedPlayer());
    };
    float nearest = 1.0e30f;
    if (receiver) {
        const bool sameMask = (receiver->GetMaskWord() & speakerMask) != 0;
        if (sameMask) {
            mask |= SITUATION_CAN_SYNCHRONIZE | SITUATION_RECEIVER_ONE_MASK;
            if (knowsAll(receiver))
                mask |= SITUATION_TACTICAL_KNOW_PLAYER;
            if (hasInfo(receiver))
                mask |= SITUATION_TACTICAL_HAS_PLAYER_INFO;
        }
        if (receiver->IsVoiceGuard())
            mask |= SITUATION_RECEIVER_GUARD;
        nearest = LevelDistance(speaker->GetPosition(), receiver->GetPosition());
    } else {
        AIActor* mates[VOICE_SAMPLES_MOST];
        const int32_t n = speaker->GetTacticalMates(mates, VOICE_SAMPLES_MOST);
        if (n > 0)
            mask |= SITUATION_TACTICAL_GROUP;
        for (int32_t i = 0; i < n; ++i) {
            if (!(mates[i]->GetMaskWord() & speakerMask))
                continue;
            mask |= SITUATION_CAN_SYNCHRONIZE;
            if (knowsAll(mates[i]))
                mask |= SITUATION_TACTICAL_KNOW_PLAYER;
            if (hasInfo(mates[i]))
                mask |= SITUATION_TACTICAL_HAS_PLAYER_INFO;
        }
        // The nearest mate counts even if he shares no mask bit, unlike in the loop above. Without
        // mates nearest stays at 1.0e30 and the small-distance bit stays clear.
        for (int32_t i = 0; i < n; ++i)
            nearest = std::min(nearest, LevelDistance(speaker->GetPosition(), mates[i]->GetPosition()));
    }
    if (nearest < VOICE_NEAR)
        mask |= SITUATION_MIN_TACTICAL_DISTANCE_SMALL;
    if (PlayerDistance(speaker) < VOICE_NEAR)
        mask |= SITUATION_PLAYER_DISTANCE_SMALL;
    VisArea* playerRoom = PlayerRoom();
    VisArea* speakerRoom = RoomOf(speaker);
    if (playerRoom != NoVisArea())
        mask |= SITUATION_PLAYER_AT_ROOM;
    if (speakerRoom != NoVisArea())
        mask |= SITUATION_ACTOR_AT_ROOM;
    if (speaker->SeesPlayer())
        mask |= SITUATION_SEE_PLAYER;
    if (speaker->MissedPlayer())
        mask |= SITUATION_MISSED_PLAYER;
    if (AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr; player && player->IsCamouflaged())
        mask |= SITUATION_PLAYER_CAMOUFLAGE;
    // Also true when neither is in a room, so a sample meant for a shared room has to require
    // PlayerAtRoom too.
    if (speakerRoom == playerRoom)
        mask |= SITUATION_IN_ONE_ROOM;
    if (speaker->HasWeapon())
        mask |= SITUATION_HAS_WEAPON;
    return mask;
}

bool SoundSystem::IsSampleAllowed(const VoiceTemplate* voiceTemplate, int32_t voice, const VoiceSample& sample,
                                  uint32_t situation, float playerDistance) const
{
    // Every required bit must be set and no forbidden one: with required 0x400, a situation of
    // 0x401 passes and 0x001 doesn't.
    if ((sample.required & situation) != sample.required || (sample.forbidden & situation) != 0)
        return false;
    if (sample.playerDistance > 0.0f && playerDistance > sample.playerDistance)
        return false;
    if (sample.type != VOICE_ANY && !(m_dwSampleTypeMask & (1u << sample.type)))
        return false;
    if (sample.interval > 0.0f) {
        // Entries are compared by address, so the interval holds for this template's own sample
        // and not for the same sound in another template. The whole history is searched, since
        // other samples may have been spoken in between.
        const History& history = m_aHistory[voice];
        for (int32_t i = 0; i < history.count; ++i) {
            const VoiceHistoryEntry& entry = history.At(i);
            if (entry.voiceTemplate == voiceTemplate && entry.sample == &sample &&
                !entry.timer.HasRunLongerThan(sample.interval))
                return false;
        }
    }
    return true;
}

// Picks a sample in three stages: the set's own limits can refuse the request, the filters leave a
// bit mask of candidates with weights, and ChooseWeightedIndex draws from them. Null means the
// speaker stays silent. The set must exist, which PlayVoice has checked. The mask has 32 bits, so
// VOICE_SAMPLES_MOST must not go beyond 32.
const VoiceSample* SoundSystem::SelectSample(const VoiceTemplate* voiceTemplate, int32_t voice,
                                             const AIActor* speaker, const AIActor* receiver)
{
    const VoiceSampleSet* set = voiceTemplate->voices[voice].get();
    const History& history = m_aHistory[voice];
    if (set->localInterval > 0.0f) {
        // Newest first: the first entry of this template is its latest line, so it alone decides
        // and the search ends there.
        for (int32_t i = history.count - 1; i >= 0; --i) {
            const VoiceHistoryEntry& entry = history.At(i);
            if (entry.voiceTemplate != voiceTemplate)
                continue;
            if (!entry.timer.HasRunLongerThan(set->localInterval))
                return nullptr;
            break;
        }
    }
    if ((set->flags & VOICE_SILENCE_ONLY) && speaker->GetVoiceHandle() != -1 &&
        (speaker->GetVoiceTag() == 0 || IsActorVoicePlaying(speaker)))
        return nullptr;
    const uint32_t situation = ComputeSituation(speaker, receiver);
    const float playerDistance = PlayerDistance(speaker);
    float weights[VOICE_SAMPLES_MOST] = {};
    uint32_t candidates = 0;
    int32_t unspecified = 0;
    float sum = 0.0f;
    const int32_t voiceNumber = speaker->GetVoiceNumber();
    for (int32_t i = 0; i < set->count; ++i) {
        const VoiceSample& sample = set->samples[i];
        // A sample without a channel suits every speaker, and a largest channel of 0 switches the
        // test off, which also keeps the modulo from dividing by 0.
        const bool channelFits = sample.channel == VOICE_ANY || set->largestChannel == 0 ||
                                 sample.channel == voiceNumber % set->largestChannel;
        if (!channelFits || !IsSampleAllowed(voiceTemplate, voice, sample, situation, playerDistance))
            continue;
        candidates |= 1u << i;
        weights[i] = sample.probability;
        // A probability of -1 marks a sample that has none of its own; it is counted here and gets
        // its share below, once the sum of the given ones is known.
        if (sample.probability == -1.0f)
            ++unspecified;
        else if (sample.probability >= 0.0f)
            sum += sample.probability;
    }
    // The samples without a probability split what the others leave of 1. Next to one candidate of
    // 0.5, two of them get (1 - 0.5) / 2 = 0.25 each; if the given ones already reach 1, they drop
    // out.
    if (unspecified > 0) {
        const float share = (1.0f - sum) / static_cast<float>(unspecified);
        for (int32_t i = 0; i < set->count; ++i) {
            if (!(candidates & (1u << i)) || weights[i] != -1.0f)
                continue;
            weights[i] = share > 0.0f ? share : 0.0f;
            if (share <= 0.0f)
                candidates &= ~(1u << i);
        }
    }
    // Runs after the shares are dealt, so the last sample's share isn't passed on unless the
    // scaling below does it. A set of one sample is exempt, as it could not speak again while that
    // line is the newest in the history.
    if ((set->flags & VOICE_DONT_REPEAT) && set->count > 1 && history.count > 0) {
        const VoiceSample* last = history.At(history.count - 1).sample;
        for (int32_t i = 0; i < set->count; ++i) {
            if (&set->samples[i] == last) {
                weights[i] = 0.0f;
                candidates &= ~(1u << i);
            }
        }
    }
    // Stretches the remaining weights to a sum of 1, so 0.2 and 0.3 become 0.4 and 0.6. A total
    // near 0 leaves nothing to draw and would spoil the division.
    if (set->flags & VOICE_SCALED_PROBABILITY) {
        float total = 0.0f;
        for (int32_t i = 0; i < set->count; ++i)
            total += weights[i] > 0.0f ? weights[i] : 0.0f;
        if (total < 1.0e-6f)
            return nullptr;
        if (std::fabs(total - 1.0f) > 1.0e-6f)
            for (float& weight : weights)
                weight /= total;
    }
    const int index = ChooseWeightedIndex(candidates, set->count, weights);
    return index < 0 ? nullptr : &set->samples[index];
}

// The name can be set without a sample behind it, as after loading a game whose sound is gone; the
// lookup then gives null and the line isn't spoken.
const VoiceSample* SoundSystem::SelectConferenceSample() const
{
    if (m_sConferenceName.IsEmpty())
        return nullptr;
    auto found = m_mConferenceSamples.find(m_sConferenceName.c_str());
    return found == m_mConferenceSamples.end() ? nullptr : &found->second;
}

// Parses a conference line: an optional ~ and digit for the channel count, an optional > that lets
// it play however faint, then the name and an optional channel after a colon. For "~2>greeting:1"
// the flags become 3, m_iConferenceVariants 2, m_uConferenceChannel 1 and the name greeting. False
// means an empty text or an unknown sound.
bool SoundSystem::SetConferenceSample(const char* text)
{
    // Without output the text isn't parsed and the old state stays, yet the answer is true, so it
    // can't be read as proof that the sound exists.
    if (!HasSoundOutput())
        return true;
    if (!text || !*text)
        return false;
    // Cleared before parsing, or an option of the previous line would carry over to one that
    // doesn't name it.
    m_iConferenceFlags = 0;
    m_uConferenceChannel = VOICE_ANY;
    m_sConferenceName = "";
    const char* name = text;
    if (text[0] == '~' && text[1] >= '0' && text[1] <= '9') {
        m_iConferenceFlags |= 1;
        m_iConferenceVariants = text[1] - '0';
        name = text + 2;
    }
    if (!*name)
        return true;
    if (*name == '>') {
        m_iConferenceFlags |= 2;
        ++name;
    }
    const SplitText parts = SplitAtChar(name, ':');
    if (parts.m_szRest && *parts.m_szRest)
        m_uConferenceChannel = static_cast<uint8_t>(std::atoi(parts.m_szRest));
    m_sConferenceName = parts.m_szPrefix ? parts.m_szPrefix : "";
    // Samples are kept by name alone. The options just parsed live in members, so a known name can
    // return with other options.
    if (m_mConferenceSamples.count(m_sConferenceName.c_str()))
        return true;
    VoiceSample sample;
    sample.name = m_sConferenceName;
    sample.playFlags = VOICE_PLAY_CONFERENCE;
    sample.sound = FindVoiceSound(sample.name.c_str());
    if (sample.sound == SOUND_NO_ID) {
        m_sConferenceName = "";
        return false;
    }
    m_mConferenceSamples.emplace(sample.name.c_str(), sample);
    return true;
}

// ---------------------------------------------------------------------------
// Saying it

bool SoundSystem::IsActorVoicePlaying(const AIActor* brain, float* remaining) const
{
    if (!brain || brain->GetVoiceHandle() == -1 || brain->GetVoiceTag() == -1)
        return false;
    // A level sound has no tag to ask the server about, so it counts as playing for as long as the
    // speaker keeps it. The remaining time isn't written then, which is why callers preset it.
    if (brain->GetVoiceTag() == 0)
        return true;
    SoundManager* sounds = Sounds();
    // Asked with the tag as well as the handle, so a handle that now belongs to another speaker's
    // sound isn't taken for this voice.
    if (!sounds || !sounds->IsEffectPlaying(brain->GetVoiceHandle(), brain->GetVoiceTag()))
        return false;
    if (remaining)
        *remaining = sounds->GetDuration(brain->GetVoiceHandle()) - sounds->GetPlayPosition(brain->GetVoiceHandle());
    return true;
}

// The outputs are written only when the answer is true. The volume is the factor recorded at the
// start or at the last adjustment, not a fresh one.
bool SoundSystem::GetVoiceInfo(const AIActor* brain, const char** name, float* volume, float* duration) const
{
    if (!IsActorVoicePlaying(brain))
        return false;
    const auto playing = m_mPlaying.find(brain->GetVoiceHandle());
    if (playing == m_mPlaying.end())
        return false;
    SoundManager* sounds = Sounds();
    *name = playing->second.sample.c_str();
    *volume = playing->second.factor;
    *duration = sounds ? sounds->GetDuration(brain->GetVoiceHandle()) : 0.0f;
    return true;
}

// The tag test keeps an old handle from stopping a sound that isn't this voice's. A voice with tag
// 0 has nothing to test and is stopped by its handle alone.
void SoundSystem::StopVoice(int32_t handle, int32_t tag)
{
    SoundManager* sounds = Sounds();
    if (sounds && handle != -1 && (tag == 0 || sounds->IsEffectPlaying(handle, tag)))
        sounds->StopSound(handle);
}

// The tag must be the one kept in the speaker, because IsActorVoicePlaying asks with it. Zero is
// left out, since it stands for a level sound.
void SoundSystem::AttachVoice(int32_t handle, int32_t tag)
{
    SoundManager* sounds = Sounds();
    if (sounds && handle != -1 && tag != 0)
        sounds->SetEffectTag(handle, tag);
}

// Starts the sound and fills the record's name, variant and factor; the priority is the caller's
// part. Returns -1 when there is nothing to play or the voice would be too faint.
int32_t SoundSystem::PlaySample(AIActor* speaker, const VoiceSample& sample, PlayingVoice& record)
{
    record.sample = sample.name;
    record.variant = VOICE_ANY;
    record.factor = 1.0f;
    // A level sample is one of the level's own named sounds, played at the
    // speaker.
    if (sample.playFlags & VOICE_PLAY_BY_LEVEL) {
        Level* level = m_pManager && m_pManager->GetOwner() ? m_pManager->GetOwner()->GetLevel() : nullptr;
        BaseEntity* actor = speaker ? speaker->GetGameEntity() : nullptr;
        return level ? level->CustomSounds().PlayCustomSound(sample.name.c_str(), actor ? actor->GetNode() : nullptr) : -1;
    }
    SoundManager* sounds = Sounds();
    if (!sounds)
        return -1;
    const float factor = GetVoiceFactor(speaker);
    // The > of a conference line lets it start at any factor, even 0, so a long one can still
    // become audible when UpdateVoiceVolumes raises it.
    const bool faintAllowed = (sample.playFlags & VOICE_PLAY_CONFERENCE) && (m_iConferenceFlags & 2);
    if (factor <= VOICE_FAINT && !faintAllowed)
        return -1;
    if (factor < VOICE_FULL)
        record.factor = factor;
    const SoundEffectDesc* desc = sounds->GetEffectDesc(sample.sound);
    if (!desc || desc->audioCount <= 0)
        return -1;
    // The variant is settled in rising order of precedence: 0 for a sound that uses ids, then the
    // sample's audioId, then the conference choice. There a named channel beats the ~ count, and
    // the sample's channel count applies only without an audioId.
    if (desc->flags & SOUND_DESC_USE_ID)
        record.variant = 0;
    if (sample.audioId != VOICE_ANY)
        record.variant = sample.audioId;
    if (sample.playFlags & VOICE_PLAY_CONFERENCE) {
        uint8_t variant = VOICE_ANY;
        if (m_uConferenceChannel != VOICE_ANY)
            variant = m_uConferenceChannel;
        else if (m_iConferenceFlags & 1)
            variant = RandomVoiceVariant(speaker->GetVoiceNumber(), desc->audioCount, m_iConferenceVariants);
        else if (sample.audioId == VOICE_ANY && sample.channelCount != VOICE_ANY)
            variant = RandomVoiceVariant(speaker->GetVoiceNumber(), desc->audioCount, sample.channelCount);
        if (variant != VOICE_ANY)
            record.variant = variant;
    }
    // A previous line with more than VOICE_OVERLAP_LEFT to go is cut off; a shorter rest runs out
    // beneath the new line. Level sounds, with tag 0, are left alone.
    float left = 0.0f;
    if (speaker->GetVoiceHandle() != -1 && speaker->GetVoiceTag() != 0 && IsActorVoicePlaying(speaker, &left) &&
        left > VOICE_OVERLAP_LEFT)
        sounds->StopSound(speaker->GetVoiceHandle());
    // These options are meant for the next play, so no other sound may be started between here and
    // PlaySoundAtNode.
    if (record.factor < VOICE_FULL)
        sounds->SetNextPlayOptions(false, record.factor);
    if (record.variant != VOICE_ANY)
        sounds->SetNextVariant(record.variant);
    BaseEntity* actor = speaker->GetGameEntity();
    return sounds->PlaySoundAtNode(sample.sound, actor ? actor->GetNode() : nullptr, nullptr);
}

// Returns the handle of the started sound or -1. A forced request skips the start slots, the set's
// probability and the distance limit, but the global interval, the sample rules and the priority
// still hold. The speaker's handle and tag aren't changed here: they have to be stored with
// SetVoice and AttachVoice, as RestartLoadedVoices does, or IsActorVoicePlaying won't find the
// voice.
int32_t SoundSystem::PlayVoice(const VoiceTemplate* voiceTemplate, int32_t voice, AIActor* speaker, bool forced,
                               AIActor* receiver)
{
    if (!ai_enable_voice.GetBool() || !HasSoundOutput() || !voiceTemplate || !speaker || voice < 0 ||
        voice >= VOICE_COUNT)
        return -1;
    VoiceStart* freeStart = nullptr;
    if (!forced) {
        // Expired slots are freed here, by the next request that isn't forced, and not by a timer.
        for (VoiceStart& start : m_aStarts)
            if (start.sample && start.timer.HasRunLongerThan(VOICE_START_WINDOW))
                start.sample = nullptr;
        for (VoiceStart& start : m_aStarts)
            if (!start.sample && !freeStart)
                freeStart = &start;
        if (!freeStart)
            return -1;
    }
    const VoiceSampleSet* set = voiceTemplate->voices[voice].get();
    if (!set)
        return -1;
    // The timer is restarted by whatever line plays, whoever speaks it, so this interval is the
    // pause after the last line of any voice.
    if (m_GlobalTimer.IsRunning() && set->globalInterval > 0.0f && !m_GlobalTimer.HasRunLongerThan(set->globalInterval))
        return -1;
    if (!forced) {
        // With 0 only forced requests are spoken, a negative value means no draw at all, and 0.25
        // lets about one request in four through.
        if (set->probability == 0.0f)
            return -1;
        if (set->probability > 0.0f && static_cast<float>(Random()) / 32767.0f > set->probability)
            return -1;
        Level* level = m_pManager && m_pManager->GetOwner() ? m_pManager->GetOwner()->GetLevel() : nullptr;
        const bool cutScene = level && level->IsCutSceneMode();
        if (!cutScene && PlayerDistance(speaker) > VOICE_SPEAKER_RANGE)
            return -1;
    }
    History& history = m_aHistory[voice];
    if (history.count > 0 && history.At(0).timer.HasRunLongerThan(VOICE_HISTORY_AGE))
        history.DropOldest();
    const VoiceSample* sample = nullptr;
    if (voice == VOICE_LEVEL_SAMPLE)
        sample = &m_LevelSample;
    else if (voice == VOICE_CONFERENCE)
        sample = SelectConferenceSample();
    else
        sample = SelectSample(voiceTemplate, voice, speaker, receiver);
    if (!sample)
        return -1;
    if (IsActorVoicePlaying(speaker)) {
        auto playing = m_mPlaying.find(speaker->GetVoiceHandle());
        // A new line may interrupt with a higher priority, or when both are 0: 2 replaces 1 and 0
        // replaces 0, but 1 doesn't replace 1. A voice without a record doesn't block.
        if (playing != m_mPlaying.end() && !(set->priority > playing->second.priority ||
                                             (set->priority == 0 && playing->second.priority == 0)))
            return -1;
    }
    PlayingVoice record;
    record.priority = set->priority;
    // Nothing is recorded before the sound has started, so a refused line uses up no slot, no
    // history place and no global interval.
    const int32_t handle = PlaySample(speaker, *sample, record);
    if (handle == -1)
        return -1;
    // A forced line looks for a slot only now and goes without one if none is free.
    if (!freeStart)
        for (VoiceStart& start : m_aStarts)
            if (!start.sample && !freeStart)
                freeStart = &start;
    if (freeStart) {
        freeStart->sample = sample;
        freeStart->timer.Start();
    }
    if (history.count > VOICE_HISTORY_SIZE - 1)
        history.DropOldest();
    // The history is a ring and the new entry goes right behind the newest: in a ring of 8 with
    // head 6 and count 3 that is slot 9 % 8 = 1. Room must have been made above, or this would
    // overwrite the oldest entry while it still counts.
    VoiceHistoryEntry& entry = history.entries[(history.head + history.count) % VOICE_HISTORY_SIZE];
    entry.timer.Start();
    entry.voiceTemplate = voiceTemplate;
    entry.sample = sample;
    entry.speaker = speaker;
    ++history.count;
    m_GlobalTimer.Start();
    // Replaces the record of an earlier sound with the same handle. A record alone doesn't prove
    // that its sound still runs; IsActorVoicePlaying has to be asked first.
    m_mPlaying[handle] = record;
    return handle;
}

void SoundSystem::UpdateVoiceVolumes()
{
    SoundManager* sounds = Sounds();
    if (!sounds || !m_pManager)
        return;
    for (int32_t i = 0; i < m_pManager->GetActiveCount(); ++i) {
        AIActor* brain = m_pManager->GetActiveBrain(i);
        if (PlayerDistance(brain) > VOICE_VOLUME_RANGE || !IsActorVoicePlaying(brain) ||
            sounds->GetDuration(brain->GetVoiceHandle()) < VOICE_LONG_SOUND)
            continue;
        auto playing = m_mPlaying.find(brain->GetVoiceHandle());
        if (playing == m_mPlaying.end())
            continue;
        const float factor = GetVoiceFactor(brain);
        if (std::fabs(factor - playing->second.factor) >= VOICE_VOLUME_STEP) {
            sounds->SetVolume(brain->GetVoiceHandle(), factor);
            playing->second.factor = factor;
        }
    }
}

// Makes a tag from the speaker's address. Thirty bits keep it positive and the low bit is forced
// on, so it can be neither 0 (a level sound) nor -1 (no voice): address 0x1000 gives 0x100 | 1 =
// 0x101. Addresses change between runs, so a loaded voice gets a new tag.
int32_t SpeakerVoiceTag(const AIActor* speaker)
{
    return static_cast<int32_t>((reinterpret_cast<uintptr_t>(speaker) >> 4) & 0x3FFFFFFF) | 0x1;
}

namespace {

constexpr uint16_t ACTOR_VOICE_VERSION = 4096;

}  // namespace

bool SoundSystem::SerializeActorVoice(const ArchiveStream& stream, AIActor* brain)
{
    return stream.With(m_pManager).Section(ACTOR_VOICE_VERSION,
                                           [&](Archive& a) { SerializeActorVoiceFields(a, brain); });
}

// Writing and reading run the same lines: each flag goes through the stream before the test that
// may end the record, so both sides stop at the same place. A reader ends with an entry in
// m_aPending and starts no sound itself.
void SoundSystem::SerializeActorVoiceFields(Archive& a, AIActor* brain)
{
    const bool writing = a.IsWriting();
    a.ExpectInt(static_cast<int32_t>(FileTag("SSSS")));
    const int32_t handle = writing && brain ? brain->GetVoiceHandle() : -1;
    const int32_t tag = writing && brain ? brain->GetVoiceTag() : -1;
    char hasVoice = handle != -1 && tag != -1 ? 1 : 0;
    a.Value(hasVoice);
    if (!hasVoice)
        return;
    // A level's own sound does not outlive the level.
    char levelSound = tag == 0 ? 1 : 0;
    a.Value(levelSound);
    if (levelSound)
        return;
    char playing = writing && IsActorVoicePlaying(brain) ? 1 : 0;
    a.Value(playing);
    if (!playing)
        return;
    // When reading there is no handle to look up; the flag starts as 0 and the stored one replaces
    // it.
    const auto known = writing ? m_mPlaying.find(handle) : m_mPlaying.end();
    char isKnown = known != m_mPlaying.end() ? 1 : 0;
    a.Value(isKnown);
    if (!isKnown || a.IsFailed())
        return;
    PendingVoice pending;
    pending.brain = brain;
    if (writing) {
        SoundManager* sounds = Sounds();
        pending.record = known->second;
        pending.position = sounds ? sounds->GetPlayPosition(handle) : 0.0f;
    }
    // The priority isn't among the saved values, so a restarted voice has the default one of
    // PlayingVoice.
    a.Value(pending.record.sample);
    a.Value(pending.record.variant);
    a.Value(pending.record.factor);
    a.Value(pending.position);
    if (writing || a.IsFailed())
        return;
    // A line of a sound the game no longer has stays silent; a damaged
    // loudness or place in the line is heard at full loudness from the
    // start.
    pending.sound = FindVoiceSound(pending.record.sample.c_str());
    if (pending.sound == SOUND_NO_ID || !brain)
        return;
    // Written as a negated range test so that NaN, for which these comparisons are false, is
    // caught as well.
    if (!(pending.record.factor >= 0.0f && pending.record.factor <= 1.0f))
        pending.record.factor = 1.0f;
    if (!(pending.position >= 0.0f))
        pending.position = 0.0f;
    // One restart per speaker (his history entries keep him).
    m_aPending.erase(std::remove_if(m_aPending.begin(), m_aPending.end(),
                                    [brain](const PendingVoice& p) { return p.brain == brain; }),
                     m_aPending.end());
    m_aPending.push_back(pending);
}

// To be run once the speakers are loaded, since the brain's entity and node are needed to place
// the sound. The list is emptied in any case, so a line that can't be started isn't tried again.
void SoundSystem::RestartLoadedVoices()
{
    SoundManager* sounds = Sounds();
    for (PendingVoice& pending : m_aPending) {
        if (!sounds)
            break;
        BaseEntity* actor = pending.brain->GetGameEntity();
        if (pending.record.variant != VOICE_ANY)
            sounds->SetNextVariant(pending.record.variant);
        if (pending.record.factor < 0.99f)
            sounds->SetNextPlayOptions(false, pending.record.factor);
        const int32_t handle =
            sounds->PlaySoundAtNode(pending.sound, actor ? actor->GetNode() : nullptr, &pending.position);
        if (handle == -1)
            continue;
        const int32_t tag = SpeakerVoiceTag(pending.brain);
        // The speaker and the sound must get the same tag, or IsActorVoicePlaying would deny the
        // voice the next time it is asked.
        pending.brain->SetVoice(handle, tag);
        AttachVoice(handle, tag);
        m_mPlaying[handle] = pending.record;
    }
    m_aPending.clear();
}

}  // namespace Vask

namespace Vask {

namespace {

// Equal to the highest field version set in SerializeFields; a field added there under a new
// version needs this raised with it.
constexpr uint16_t SOUND_SYSTEM_VERSION = 4099;

}  // namespace

bool SoundSystem::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(SOUND_SYSTEM_VERSION, [&](Archive& a) {
        SerializeFields(a);
        if (a.IsReading() && a.IsFailed())
            LogMessage("WARNING: Can't load the voice system: %s", a.GetErrorText());
    });
}

void SoundSystem::SerializeFields(Archive& a)
{
    const bool writing = a.IsWriting();
    if (!writing) {
        // Loaded entries are appended, so a load starts from empty histories. The start slots
        // aren't saved; they are reset because they may point into m_mConferenceSamples, which is
        // emptied further down.
        for (History& history : m_aHistory)
            history = History{};
        m_aFadeFactors.clear();
        for (VoiceStart& start : m_aStarts)
            start = VoiceStart{};
    }
    a.Value(m_GlobalTimer);
    int32_t voices = VOICE_COUNT;
    a.Value(voices);
    // The number of voices is stored, so a save with fewer than VOICE_COUNT still loads and leaves
    // the other histories empty. More would run past m_aHistory.
    a.Check(voices >= 0 && voices <= VOICE_COUNT, "Bad number of voice histories");
    for (int32_t voice = 0; voice < voices && !a.IsFailed(); ++voice) {
        History& history = m_aHistory[voice];
        // An entry is a timer, two references and an id: never fewer than
        // 6 bytes.
        int32_t count = history.count;
        a.Count(count, 6);
        for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
            VoiceHistoryEntry entry = writing ? history.At(i) : VoiceHistoryEntry{};
            a.Value(entry.timer);
            SerializeRef(a, entry.voiceTemplate, WriteSoundTemplateRef, ReadSoundTemplateRef);
            SerializeRef(a, entry.speaker, WriteBrainRef, ReadBrainRef);
            // Conference and level samples have the id -1, so their entries are written but
            // dropped on loading.
            int32_t id = writing ? GetSampleId(entry.voiceTemplate, entry.sample) : -1;
            a.Value(id);
            if (writing)
                continue;
            entry.sample = entry.voiceTemplate ? entry.voiceTemplate->GetSample(id) : nullptr;
            // Tested only after the whole entry is read, so a dropped entry leaves the stream at
            // the start of the next one.
            if (a.IsFailed() || !entry.voiceTemplate || !entry.sample || !entry.speaker ||
                history.count >= VOICE_HISTORY_SIZE)
                continue;
            history.entries[(history.head + history.count) % VOICE_HISTORY_SIZE] = entry;
            ++history.count;
        }
    }
    String conference = m_sConferenceName;
    int32_t mask = static_cast<int32_t>(m_dwSampleTypeMask);
    a.Value(conference);
    a.Value(mask);
    a.CheckByteCount();
    // A load starts from neutral values and not from the running state, so a stream that lacks
    // these later fields gives no flags, no count and no channel.
    int32_t flags = writing ? m_iConferenceFlags : 0;
    a.SetFieldVersion(4097);
    a.Value(flags);
    uint8_t variants = writing ? static_cast<uint8_t>(m_iConferenceVariants) : 0;
    uint8_t channel = writing ? m_uConferenceChannel : VOICE_ANY;
    a.SetFieldVersion(4098);
    a.Value(variants);
    a.Value(channel);
    a.SetFieldVersion(4099);
    int32_t fades = static_cast<int32_t>(m_aFadeFactors.size());
    a.Count(fades, 12);
    for (int32_t i = 0; i < fades && !a.IsFailed(); ++i) {
        FadeFactor fade = writing ? m_aFadeFactors[static_cast<size_t>(i)] : FadeFactor{};
        a.Unused<int32_t>(0);
        // A fade that names no room on a side is written with the "no
        // room" mark.
        for (VisArea** side : {&fade.a, &fade.b}) {
            if (writing)
                WriteVisAreaRef(a, *side ? *side : NoVisArea());
            else
                ReadVisAreaRef(a, side);
        }
        a.Value(fade.factor);
        // Goes through SetFadeFactor, so a pair that occurs twice ends up as one entry with the
        // last factor.
        if (!writing && !a.IsFailed())
            SetFadeFactor(fade.a, fade.b, fade.factor);
    }
    if (writing || a.IsFailed())
        return;
    // A failed stream has returned before this point and keeps the old mask, conference and
    // samples.
    m_dwSampleTypeMask = static_cast<uint32_t>(mask);
    // Nothing points into this map any more: the loaded histories hold samples of templates and
    // the start slots were reset.
    m_mConferenceSamples.clear();
    m_sConferenceName = "";
    if (!conference.IsEmpty())
        SetConferenceSample(conference.c_str());
    // SetConferenceSample resets the options, clears the name of an unknown sound and does nothing
    // without output, so the saved values have to be put in after it.
    m_sConferenceName = conference;
    m_iConferenceFlags = flags;
    m_iConferenceVariants = variants;
    m_uConferenceChannel = channel;
}

void SoundSystem::DebugDump(DebugOverlay& overlay) const
{
    constexpr uint32_t BLACK = 0xff000000u;
    constexpr float HISTORY_SHOWN = 60.0f;
    char text[512];
    const auto line = [&](const char* title) { overlay.AddText(title, text, BLACK); };
    std::snprintf(text, sizeof(text), "Global timer: %f",
                  static_cast<double>(m_GlobalTimer.IsRunning() ? m_GlobalTimer.Elapsed() : 0.0f));
    line("SoundSystem");
    std::snprintf(text, sizeof(text), "Level sample: %s", m_LevelSample.name.c_str());
    line("SoundSystem");
    std::snprintf(text, sizeof(text), "Sound data: 0x%X", m_dwSampleTypeMask);
    line("SoundSystem");
    std::snprintf(text, sizeof(text), "Custom samples: %d", static_cast<int32_t>(m_mConferenceSamples.size()));
    line("SoundSystem");
    int32_t active = 0;
    for (const VoiceStart& start : m_aStarts)
        active += start.sample ? 1 : 0;
    if (active > 0) {
        std::snprintf(text, sizeof(text), "Active sounds: %d", active);
        line("SoundSystem");
    }
    for (int32_t i = 0; m_pManager && i < m_pManager->GetActiveCount(); ++i) {
        const AIActor* brain = m_pManager->GetActiveBrain(i);
        float rest = 0.0f;
        if (!IsActorVoicePlaying(brain, &rest))
            continue;
        const auto playing = m_mPlaying.find(brain->GetVoiceHandle());
        if (playing == m_mPlaying.end())
            continue;
        // Volume is the factor last given to the sound and Factor the one computed now. They can
        // differ by less than the volume step, or by more for voices that UpdateVoiceVolumes
        // passes over.
        std::snprintf(text, sizeof(text), "%s:%s Volume[%f] Rest[%f] Factor[%f]", brain->GetName(),
                      playing->second.sample.c_str(), static_cast<double>(playing->second.factor),
                      static_cast<double>(rest), static_cast<double>(GetVoiceFactor(brain)));
        line("SoundSystem");
    }
    for (int32_t voice = 0; voice < VOICE_COUNT; ++voice) {
        char title[96];
        if (voice < static_cast<int32_t>(m_aVoiceMap.size()))
            std::snprintf(title, sizeof(title), "SoundSystem: Voice[%s]", m_aVoiceMap[voice].c_str());
        else
            std::snprintf(title, sizeof(title), "SoundSystem");
        const History& history = m_aHistory[voice];
        for (int32_t i = 0; i < history.count; ++i) {
            const VoiceHistoryEntry& entry = history.At(i);
            // Entries of 60 or older are hidden here but stay in the history, where the interval
            // tests still use them.
            if (!entry.sample || !entry.timer.IsRunning() || entry.timer.Elapsed() >= HISTORY_SHOWN)
                continue;
            // ForgetActor clears the speaker of an entry whose actor has gone, so null is expected
            // here.
            const char* speaker = entry.speaker ? entry.speaker->GetName() : "?";
            const double age = static_cast<double>(entry.timer.Elapsed());
            if (entry.sample->audioId != VOICE_ANY)
                std::snprintf(text, sizeof(text), "histiry: sample[%s:%d] time[%f] actor[%s]", entry.sample->name.c_str(),
                              entry.sample->audioId, age, speaker);
            else
                std::snprintf(text, sizeof(text), "histiry: sample[%s] time[%f] actor[%s]", entry.sample->name.c_str(),
                              age, speaker);
            line(title);
        }
    }
}

}  // namespace Vask
