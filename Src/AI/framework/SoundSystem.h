#pragma once
// What the characters say and when: the voice templates of the AI
// configuration ("sounds": a voice map and templates of samples per voice),
// the choice of one sample by weighted chance among those that fit the
// situation, speakers kept from repeating themselves or talking over each
// other, and the loudness that falls with the way to the player.
#include "AI/framework/AIComponent.h"
#include "AI/framework/AITimer.h"
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

class DebugOverlay;

class AIActor;
class Archive;
class AIManager;
class StreamReader;
class StreamWriter;
class VisArea;
struct VScriptNode;

constexpr int32_t VOICE_COUNT = 64;
constexpr int32_t VOICE_MAP_MOST = 63;
constexpr int32_t VOICE_SAMPLES_MOST = 32;
constexpr int32_t VOICE_HISTORY_SIZE = 32;
constexpr int32_t VOICE_CONFERENCE = 53;
// The cry of a frightened NPC who runs.
constexpr int32_t VOICE_PANIC = 50;
constexpr int32_t VOICE_LEVEL_SAMPLE = 54;
constexpr uint8_t VOICE_ANY = 255;  // channel, type, audio id or channel count: none given
constexpr uint32_t VOICE_ALL_SAMPLE_TYPES = 0xFFFFFFFFu;
constexpr int32_t VOICE_SITUATION_BITS = 19;

// Play flags of a sample.
constexpr int32_t VOICE_PLAY_BY_LEVEL = 0x1;
constexpr int32_t VOICE_PLAY_CONFERENCE = 0x2;

// Flags of a voice's set.
constexpr int32_t VOICE_DONT_REPEAT = 0x1;
constexpr int32_t VOICE_SCALED_PROBABILITY = 0x2;
constexpr int32_t VOICE_SILENCE_ONLY = 0x4;

struct VoiceSample {
    String name;
    int32_t sound = -1;
    float interval = -1.0f;
    float probability = -1.0f;
    uint32_t required = 0;
    uint32_t forbidden = 0;
    uint8_t channel = VOICE_ANY;
    float playerDistance = -1.0f;
    uint8_t type = VOICE_ANY;
    uint8_t audioId = VOICE_ANY;
    int32_t playFlags = 0;
    uint8_t channelCount = VOICE_ANY;

    // The condition keys, then the sample's own keys; a "Type" of 32 or
    // more (past the sample-type mask) is refused and the sample keeps any
    // type.
    void LoadSettings(const VScriptNode& node);
};

struct VoiceSampleSet {
    VoiceSample samples[VOICE_SAMPLES_MOST];
    int32_t count = 0;
    float localInterval = -1.0f;
    float globalInterval = 0.1f;
    float probability = 1.0f;
    uint8_t largestChannel = 0;
    int32_t flags = 0;
    uint8_t priority = 0;
};

struct VoiceTemplate {
    String name;
    std::unique_ptr<VoiceSampleSet> voices[VOICE_COUNT];

    // The sample of an id (voice << 16 | index); null outside the sets.
    const VoiceSample* GetSample(int32_t id) const;
};

struct VoiceHistoryEntry {
    AITimer timer;
    const VoiceTemplate* voiceTemplate = nullptr;
    const VoiceSample* sample = nullptr;
    AIActor* speaker = nullptr;
};

// The situation bits of a speaker, named as the sample keys that require or
// forbid them.
extern const char* const VOICE_SITUATION_KEYS[VOICE_SITUATION_BITS];

// The tag a speaker puts on the samples it owns (never 0, the level's).
int32_t SpeakerVoiceTag(const AIActor* speaker);

// The variant of a sound of n variants for a speaker of voice number v
// among c channels: (v mod c) + c * k, k a random whole of n div c; 255
// (none) without channels or variants.
uint8_t RandomVoiceVariant(int32_t voiceNumber, int32_t variants, int32_t channels);

class SoundSystem final : public AIComponent {
public:
    explicit SoundSystem(AIManager* manager);
    ~SoundSystem() override;

    int32_t GetSize() const override;
    void ForgetActor(void* object) override;

    // The loaded template of that name (case-sensitive), else loaded now
    // from the configuration's "sounds" block; null when it cannot load.
    const VoiceTemplate* GetTemplate(const char* name);
    // The template from a "sounds" block, for tests of the loader.
    const VoiceTemplate* GetTemplateFrom(const VScriptNode& sounds, const char* name);
    int32_t FindVoice(const char* name) const;

    // Says the voice; the sound's handle, or -1 when nothing is said.
    int32_t PlayVoice(const VoiceTemplate* voiceTemplate, int32_t voice, AIActor* speaker, bool forced,
                      AIActor* receiver);
    // The sample types (bit n: type n) the next voice may say; the number a
    // brain gives with an ordinary voice (the body kinds of the bodies a
    // neighbour tells of, a script's "@voice:n").
    void SetSampleTypeMask(uint32_t mask) { m_dwSampleTypeMask = mask; }
    uint32_t GetSampleTypeMask() const { return m_dwSampleTypeMask; }
    void SetLevelSample(const char* name) { m_LevelSample.name = name ? name : ""; }
    bool SetConferenceSample(const char* text);
    bool IsOwnerlessChannel(int32_t voice) const { return voice == VOICE_LEVEL_SAMPLE; }
    bool IsActorVoicePlaying(const AIActor* brain, float* remaining = nullptr) const;
    // The sample, volume factor and length of the brain's voice; false unless
    // it plays and is one this system started.
    bool GetVoiceInfo(const AIActor* brain, const char** name, float* volume, float* duration) const;
    // The voices' page: the clocks and masks, the voices playing, and each
    // voice's history of the last minute.
    void DebugDump(DebugOverlay& overlay) const;
    // Tag 0: the sample is stopped; another tag stops it only while that
    // owner still owns it.
    void StopVoice(int32_t handle, int32_t tag);
    // The owner's tag on a sample it started (tag 0: none).
    void AttachVoice(int32_t handle, int32_t tag);
    void SetFadeFactor(VisArea* a, VisArea* b, float factor);
    float GetFadeFactor(VisArea* a, VisArea* b) const;
    // 0..1: how loud the speaker is heard by the player.
    float GetVoiceFactor(const AIActor* speaker) const;
    void UpdateVoiceVolumes();
    int32_t GetSampleId(const VoiceTemplate* voiceTemplate, const VoiceSample* sample) const;

    // The situation bits of the speaker (with the receiver, when given).
    uint32_t ComputeSituation(const AIActor* speaker, const AIActor* receiver) const;
    // The sample said, by weighted chance among those that fit; null for
    // none.
    const VoiceSample* SelectSample(const VoiceTemplate* voiceTemplate, int32_t voice, const AIActor* speaker,
                                    const AIActor* receiver);
    bool IsSampleAllowed(const VoiceTemplate* voiceTemplate, int32_t voice, const VoiceSample& sample,
                         uint32_t situation, float playerDistance) const;
    int32_t GetHistoryCount(int32_t voice) const { return m_aHistory[voice].count; }
    const VoiceHistoryEntry& GetHistoryNewest(int32_t voice) const;
    const String& GetConferenceName() const { return m_sConferenceName; }
    uint8_t GetConferenceChannel() const { return m_uConferenceChannel; }
    int32_t GetConferenceFlags() const { return m_iConferenceFlags; }
    int32_t GetConferenceVariantCount() const { return m_iConferenceVariants; }

    // The speaker's playing line in its brain's save ("SSSS"): whether it
    // has one, whose it is, and when it still plays, which sample, its
    // variant, loudness and how far it had played. A loaded line of a known
    // sound waits until the load is over and then plays on from there.
    // Written with the stream's writer, read with its reader.
    bool SerializeActorVoice(const ArchiveStream& stream, AIActor* brain);
    void RestartLoadedVoices();
    void OnLoaded() override { RestartLoadedVoices(); }

    // The system's own record in the AI's save: the global timer, what each
    // voice said lately (template, sample, speaker, when), the conference
    // sample and the rooms' fade factors. A loaded history keeps the
    // entries whose template, sample and speaker are all found again.
    // The manager tells it from older saves, which hold none, by its stored
    // version.
    bool Serialize(ArchiveStream& stream) override;
    bool HasLateRecord() const override { return true; }
    int32_t GetFadeFactorCount() const { return static_cast<int32_t>(m_aFadeFactors.size()); }
    int32_t GetPendingVoiceCount() const { return static_cast<int32_t>(m_aPending.size()); }

private:
    struct History {
        VoiceHistoryEntry entries[VOICE_HISTORY_SIZE];
        int32_t head = 0;  // the oldest entry
        int32_t count = 0;
        VoiceHistoryEntry& At(int32_t i) { return entries[(head + i) % VOICE_HISTORY_SIZE]; }
        const VoiceHistoryEntry& At(int32_t i) const { return entries[(head + i) % VOICE_HISTORY_SIZE]; }
        void DropOldest()
        {
            head = (head + 1) % VOICE_HISTORY_SIZE;
            --count;
        }
    };
    struct PlayingVoice {
        String sample;
        uint8_t variant = VOICE_ANY;
        float factor = 1.0f;
        uint8_t priority = 0;
    };
    struct PendingVoice {
        AIActor* brain = nullptr;
        int32_t sound = -1;
        PlayingVoice record;
        float position = 0.0f;
    };
    struct FadeFactor {
        VisArea* a = nullptr;
        VisArea* b = nullptr;
        float factor = 1.0f;
    };
    struct VoiceStart {
        const VoiceSample* sample = nullptr;
        AITimer timer;
    };

    // The system's own record and a speaker's line, each listed once for
    // the save and the load.
    void SerializeFields(Archive& archive);
    void SerializeActorVoiceFields(Archive& archive, AIActor* brain);
    bool LoadVoiceMap(const VScriptNode& sounds);
    bool LoadSampleSet(const VScriptNode& node, VoiceSampleSet& set) const;
    const VoiceSample* SelectConferenceSample() const;
    int32_t PlaySample(AIActor* speaker, const VoiceSample& sample, PlayingVoice& record);
    VisArea* RoomOf(const AIActor* brain) const;
    VisArea* PlayerRoom() const;
    float PlayerDistance(const AIActor* brain) const;

    AIManager* m_pManager;
    std::vector<std::unique_ptr<VoiceTemplate>> m_aTemplates;
    History m_aHistory[VOICE_COUNT];
    std::vector<String> m_aVoiceMap;
    bool m_bVoiceMapLoaded = false;
    AITimer m_GlobalTimer;
    VoiceSample m_LevelSample;
    std::map<std::string, VoiceSample> m_mConferenceSamples;
    String m_sConferenceName;
    uint8_t m_uConferenceChannel = VOICE_ANY;
    int32_t m_iConferenceFlags = 0;
    int32_t m_iConferenceVariants = 0;
    uint32_t m_dwSampleTypeMask = VOICE_ALL_SAMPLE_TYPES;
    std::map<int32_t, PlayingVoice> m_mPlaying;
    std::vector<PendingVoice> m_aPending;
    std::vector<FadeFactor> m_aFadeFactors;
    VoiceStart m_aStarts[6];
};

}  // namespace Vask
