#pragma once
// The game's sound service: sound banks with their effect descriptions,
// cached sounds, master volumes, and the playing sound effects with their
// distance, virtual state, variant chains, fades, rooms, areas and pausing.
//
// Effects are handed out as handles: a 32-bit value naming the effect's
// pooled record and the record's use, so a handle kept after its effect
// stopped never reaches the record's next use. -1 is no effect.
#include "Core/BlockPool.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "Sound/SoundScene.h"
#include "Sound/SoundServer.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Node;
class World;
class SoundManager;
struct SoundEffect;

using SoundHandle = int32_t;
constexpr SoundHandle SOUND_NO_EFFECT = -1;
constexpr int32_t SOUND_NO_ID = -1;

// Channels of a bank.
constexpr int SOUND_CHANNEL_COUNT = 7;
constexpr int SOUND_CHANNEL_ANY = 7;

// Description flags.
constexpr uint32_t SOUND_DESC_LOOPED = 0x1;
constexpr uint32_t SOUND_DESC_MIX_SOUNDS = 0x2;
constexpr uint32_t SOUND_DESC_AMBIENT = 0x4;
constexpr uint32_t SOUND_DESC_USE_REGION = 0x8;
constexpr uint32_t SOUND_DESC_USE_ROOM = 0x10;
constexpr uint32_t SOUND_DESC_CTRL_FREQ = 0x20;
constexpr uint32_t SOUND_DESC_AMBIENCE_CTRL = 0x40;
constexpr uint32_t SOUND_DESC_SHARED_POSITION = 0x80;
constexpr uint32_t SOUND_DESC_USE_ID = 0x100;

// State flags of an effect.
constexpr uint8_t SOUND_EFFECT_IN_FADE_LIST = 0x1;
constexpr uint8_t SOUND_EFFECT_OUTSIDE_ROOM = 0x2;
constexpr uint8_t SOUND_EFFECT_DELAY_PENDING = 0x4;
constexpr uint8_t SOUND_EFFECT_STOP_AFTER_FADE = 0x8;
constexpr uint8_t SOUND_EFFECT_AMBIENT = 0x10;
constexpr uint8_t SOUND_EFFECT_PAUSED_BY_ALL = 0x20;
constexpr uint8_t SOUND_EFFECT_RESUME_PLAYING = 0x40;
constexpr uint8_t SOUND_EFFECT_VOLUME_SCALED = 0x80;

using SoundStopCallback = void (*)(SoundHandle effect, int32_t tag, uintptr_t value);
// Where the sound is to be, as a fraction of its length.
using SoundPositionCallback = float (*)(SoundHandle effect, uintptr_t value);
// A play's position source: the effect starts, and comes back, where the
// callback says (called with value); without a callback it starts at 0.
struct SoundPositionSource {
    SoundPositionCallback callback = nullptr;
    uintptr_t value = 0;
};

// The identifier of a description: bank << 24 | channel << 16 | index.
int32_t MakeSoundId(int32_t bank, int32_t channel, int32_t index);
int32_t SoundIdBank(int32_t id);
int32_t SoundIdChannel(int32_t id);
int32_t SoundIdIndex(int32_t id);
// The channel code of a channel name (0 for names outside the table).
int32_t SoundChannelCode(const char* name);

struct SoundEffectDesc {
    String name;
    String audio;
    int32_t audioCount = 0;
    GrowArray<String> audioList{4};
    float minDistance = 10.0f;
    float maxDistance = 500.0f;
    float mixDuration = 1.0f;
    float virtMaxRadius = 0.0f;
    float maxDistanceSq = 250000.0f;
    float distanceFade = 1.0f;
    float range = 490.0f;
    Vec3 regionExtents{0.0f, 0.0f, 0.0f};
    uint32_t flags = 0;
    float cacheLifetime = 5.0f;
    float volume = 1.0f;

    // Full loudness up to the min distance, falling linearly to 0 at the max
    // distance, times the distance fade, clamped to 0..1.
    float GetDistanceGain(float squaredDistance) const;
    // The audio name of a variant (the single audio for one value).
    const char* GetAudio(int32_t variant) const;
    // Recomputes the square of the max distance and the range.
    void UpdateRange();
};

// What a description built in code is made of.
struct SoundEffectSettings {
    uint32_t flags = 0;
    Vec3 regionExtents{0.0f, 0.0f, 0.0f};
    float minDistance = 10.0f;
    float maxDistance = 500.0f;
    float mixDuration = 1.0f;
    float cacheLifetime = 5.0f;
    const String* audio = nullptr;
    int32_t audioCount = 0;
    float distanceFade = 1.0f;
    float volume = 1.0f;  // 0..1, kept as given
};

struct SoundBank {
    String name;
    // Descriptions never move: identifiers and playing effects point at them.
    GrowArray<std::unique_ptr<SoundEffectDesc>> channels[SOUND_CHANNEL_COUNT];
    int32_t refCount = 0;

    SoundBank();
    ~SoundBank();
    SoundBank(const SoundBank&) = delete;
    SoundBank& operator=(const SoundBank&) = delete;
};

class CachedSound final : public SoundBuffer {
public:
    void SetFadeScale(float x);
    void SetBaseVolume(float x);
    void SetFadeScaleIfChanged(float x);
    bool DuplicateFrom(CachedSound& head);
    bool IsPlayingThisFrame();
    // Clears the record for its next use from the pool.
    void ResetRecord();

    int32_t m_iCacheList = 0;
    CachedSound* m_pNextHead = nullptr;
    CachedSound* m_pPrevHead = nullptr;
    CachedSound* m_pNextMember = nullptr;
    CachedSound* m_pPrevMember = nullptr;
    CachedSound* m_pGroupLink = nullptr;
    float m_fIdleTime = -1.0f;
    float m_fLifetime = 5.0f;
    bool m_bLocked = false;
    // The level that read it and keeps it until that level ends, whatever a
    // play asks (null: none); then it ages with the lifetime its description
    // gives.
    const void* m_pKeptForLevel = nullptr;
    float m_fLifetimeAfterLevel = 5.0f;
    bool m_bPlayingThisFrame = false;
    int32_t m_iStamp = -1;
    float m_fFadeScale = 1.0f;

    bool m_bHead = false;  // in the cache list (else a member of a group)

    // Caches the playing state for the current frame after a stop or a play.
    void MarkNotPlaying();
    void MarkPlaying();
};

struct SoundMix {
    SoundMix* m_pNext = nullptr;
    SoundMix* m_pPrev = nullptr;
    String name;
    CachedSound* current = nullptr;
    float time = 0.0f;
    float position = 0.0f;
    int32_t references = 0;
};

enum class SoundEffectList : uint8_t { None, Positional, Ambient };

struct SoundEffect {
    CachedSound* sound = nullptr;
    int32_t variant = -1;
    int32_t identifier = SOUND_NO_ID;
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 randomOffset{0.0f, 0.0f, 0.0f};
    Vec3 basePosition{0.0f, 0.0f, 0.0f};
    const SoundEffectDesc* desc = nullptr;
    SoundEffect* m_pNext = nullptr;
    SoundEffect* m_pPrev = nullptr;
    float playPosition = 0.0f;
    float timer = 0.0f;
    bool active = false;
    bool isVirtual = false;
    bool paused = false;
    uint8_t state = 0;
    SoundRegion region = 0;
    uint32_t roomMask = 0;
    SoundStopCallback stopCallback = nullptr;
    uintptr_t stopValue = 0;
    SoundPositionCallback positionCallback = nullptr;
    uintptr_t positionValue = 0;
    Node* node = nullptr;
    SoundNodeListener nodeListener;
    float fade = 1.0f;
    float volumeScale = 1.0f;
    SoundEffectList list = SoundEffectList::None;
    int32_t tag = SOUND_NO_ID;
    int32_t area = 0;
    SoundMix* mix = nullptr;
    // The record's place in the pool and how often it was handed out.
    int32_t index = -1;
    uint16_t generation = 0;

    bool IsAmbient() const { return (state & SOUND_EFFECT_AMBIENT) != 0; }
    SoundHandle Handle() const;
};

struct SoundFade {
    SoundEffect* effect = nullptr;
    float elapsed = 0.0f;
    float duration = 0.0f;
    int32_t fadeIn = 0;
};

class SoundManager {
public:
    SoundManager();
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    static SoundManager* Get() { return s_pInstance; }

    // --- set-up, cache, volumes, frame ---
    bool Initialize(void* window, int32_t algorithm, int32_t speakerConfig);
    void Shutdown();
    void SetMasterVolume(float x);
    void SetAmbienceVolume(float x);
    CachedSound* AcquireSound(const char* name, bool positional, bool frequencyControl, float lifetime, float volume,
                              bool ambience);
    // Unlinks a cached sound; returns the member that took over its group.
    CachedSound* FreeSound(CachedSound* sound);
    bool PlaySimpleSound(const char* name);
    // Reads every audio of the description now (as a positional effect
    // plays it) and keeps it cached while the level lasts, so that its
    // first play reads nothing; false for an unknown id.
    bool KeepForLevel(int32_t id, const void* level);
    // The sounds the level keeps age again as their descriptions say; those
    // a level loaded since has taken to keep stay kept for it.
    void ReleaseLevelSounds(const void* level);
    void StopAllSounds();
    void DumpActiveSounds();
    int32_t GetActiveEffectCount() const { return m_iActiveCount; }
    void SetWorld(World* world);
    void SetNextPlayOptions(bool ambient, float volumeScale);
    void SetNextVariant(int32_t index) { m_iNextVariant = index; }
    void Update(float dt);

    // --- banks ---
    int32_t LoadBank(const char* path);
    int32_t AddBank(const char* name);
    void UnloadBank(int32_t index);
    void UnloadAllBanks();
    int32_t FindBank(const char* name) const;
    int32_t FindSound(const char* name, int32_t channel, int32_t bank) const;
    SoundEffectDesc* GetEffectDesc(int32_t id) const;
    void SetEffectDescParam(int32_t id, int32_t parameter, float value);
    int32_t AddEffectDesc(const char* name, const SoundEffectSettings& settings, int32_t channel, int32_t bank);
    int32_t GetBankCount() const { return m_Banks.Count(); }
    const SoundBank* GetBank(int32_t index) const;

    // --- effects ---
    SoundHandle PlaySound(int32_t id, const Vec3* position, SoundPositionSource source = {});
    SoundHandle PlayEffectDesc(const SoundEffectDesc* desc, const Vec3* position, Node* node,
                               const float* startPosition, SoundPositionSource source = {});
    SoundHandle PlaySoundAtNode(int32_t id, Node* node, const float* startPosition, SoundPositionSource source = {});
    SoundHandle FadeInEffectDesc(const SoundEffectDesc* desc, const Vec3* position, float fadeTime);
    SoundHandle FadeInSoundAtNode(int32_t id, Node* node, float fadeTime);
    void StopSound(SoundHandle effect);
    void StopAllEffects();
    bool SetVolume(SoundHandle effect, float x);
    float GetPlayPosition(SoundHandle effect);
    float GetDuration(SoundHandle effect);
    bool SetFrequency(SoundHandle effect, uint32_t hertz);
    int32_t GetVariant(SoundHandle effect);
    void SetEffectTag(SoundHandle effect, int32_t tag);
    bool IsEffectPlaying(SoundHandle effect, int32_t tag);
    void SetStopCallback(SoundHandle effect, SoundStopCallback callback, uintptr_t value);
    void SetPositionCallback(SoundHandle effect, SoundPositionCallback callback, uintptr_t value);
    Node* GetEffectNode(SoundHandle effect);
    const SoundEffectDesc* GetEffectDescription(SoundHandle effect);
    bool GetEffectPosition(SoundHandle effect, Vec3& position);
    void SetEffectRoomMask(SoundHandle effect, uint32_t mask);
    // The effect's record while the handle is current, else null.
    SoundEffect* GetEffect(SoundHandle effect) const;

    // --- distance, virtual effects, chains ---
    bool UpdateEffect(SoundHandle effect, float dt, const Vec3& listenerPosition);
    void MoveEffect(SoundHandle effect, const Vec3& position, bool withVelocity);

    // --- fades, rooms, areas, pausing ---
    void FadeOutSound(SoundHandle effect, float seconds);
    void SetEffectFade(SoundHandle effect, float seconds, bool fadeIn);
    void FadeAllAmbient(float seconds);
    void ChangeListenerRegion(SoundRegion region);
    void ResetListenerRegion() { m_iListenerRegion = 0; }
    void SetActiveArea(int32_t area) { m_iActiveArea = area; }
    int32_t GetActiveArea() const { return m_iActiveArea; }
    void PushActiveArea(int32_t area);
    int32_t PopActiveArea();
    void SetStartArea(int32_t area) { m_iStartArea = area; }
    void ResetAreas();
    void PauseAll();
    void ResumeAll();
    void PauseEffect(SoundHandle effect);
    void ResumeEffect(SoundHandle effect);
    void ResyncPlayPositions();

    // --- state ---
    SoundServer* GetServer() const { return m_pServer.get(); }
    ListenerRecord* GetListenerRecord() const { return m_pListenerRecord.get(); }
    World* GetWorld() const { return m_pWorld; }
    float GetMasterVolume() const { return m_fMasterVolume; }
    float GetAmbienceVolume() const { return m_fAmbienceVolume; }
    int32_t GetFrameStamp() const { return m_iFrameStamp; }
    SoundRegion GetListenerRegion() const { return m_iListenerRegion; }
    bool IsPaused() const { return m_bPaused; }
    int32_t GetPlayingCount() const { return m_iPlayingCount; }
    int32_t GetKeptCount() const { return m_iKeptCount; }
    CachedSound* FirstCachedSound() const { return m_CacheList.Head(); }
    SoundEffect* FirstPositionalEffect() const { return m_PositionalList.Head(); }
    SoundEffect* FirstAmbientEffect() const { return m_AmbientList.Head(); }
    const GrowArray<SoundEffect*>& GetRoomChains() const { return m_RoomChains; }
    const GrowArray<SoundFade>& GetFades() const { return m_Fades; }
    SoundMix* FirstMix() const { return m_MixList.Head(); }

    // Followed-node destruction (from the effect's node listener).
    void OnEffectNodeDestroyed(SoundEffect* effect);

private:
    using CacheList = IntrusiveList<CachedSound, &CachedSound::m_pNextHead, &CachedSound::m_pPrevHead>;

    float GroupVolume(bool ambience) const { return ambience ? m_fAmbienceVolume : m_fMasterVolume; }
    void SetGroupVolume(bool ambience, float x);
    CachedSound* NewCachedRecord();
    void CachePass(float dt);

    SoundHandle Play(const SoundEffectDesc* desc, int32_t id, const Vec3* position, Node* node,
                     const float* startPosition, float fadeTime, SoundPositionSource source = {});
    void StartSound(SoundEffect* effect, float fadeScale, const float* startPosition);
    void AcquireEffectSound(SoundEffect* effect, const char* audio);
    void DropSound(SoundEffect* effect);
    void Stop(SoundEffect* effect);
    SoundMix* AcquireMix(const SoundEffectDesc* desc);
    void ReleaseMix(SoundEffect* effect);
    bool IsPauseEntry(const char* audio, float& seconds) const;
    void DrawRandomOffset(SoundEffect* effect);
    void Send3D(SoundEffect* effect);
    void LeaveMixAsCarrier(SoundEffect* effect);

    bool UpdateRecord(SoundEffect* effect, float dt, const Vec3& listener);
    bool UpdateTail(SoundEffect* effect, const Vec3& listener);
    void Move(SoundEffect* effect, const Vec3& position, bool withVelocity);

    SoundFade* FindFade(SoundEffect* effect);
    void Fade(SoundEffect* effect, float duration, bool fadeIn);
    void RemoveFade(SoundEffect* effect);
    void AdvanceFades(float dt);

    static SoundManager* s_pInstance;

    std::unique_ptr<SoundServer> m_pServer;
    bool m_bSoftwareBuffers = false;
    float m_fMasterVolume = 1.0f;
    float m_fAmbienceVolume = 1.0f;
    float m_fMasterSetting = 1.0f;
    float m_fAmbienceSetting = 1.0f;
    int32_t m_iPlayingCount = 0;
    int32_t m_iKeptCount = 0;
    std::unique_ptr<ListenerRecord> m_pListenerRecord;
    int32_t m_iFrameStamp = 0;
    World* m_pWorld = nullptr;
    SoundRegion m_iListenerRegion = 0;
    GrowArray<SoundFade> m_Fades{24};
    GrowArray<SoundEffect*> m_RoomChains{8};
    int32_t m_iNextVariant = -1;
    int32_t m_iActiveArea = 0;
    int32_t m_iStartArea = 0;
    GrowArray<int32_t> m_AreaStack{16};
    bool m_bNextAmbient = false;
    float m_fNextVolumeScale = 1.0f;
    bool m_bPaused = false;

    // A slot of an unloaded bank in the middle stays empty (null).
    GrowArray<std::unique_ptr<SoundBank>> m_Banks{8};
    int32_t m_iActiveCount = 0;
    IntrusiveList<SoundEffect> m_PositionalList;
    IntrusiveList<SoundEffect> m_AmbientList;
    IntrusiveList<SoundMix> m_MixList;
    CacheList m_CacheList;
    BlockPool<SoundEffect> m_EffectPool{256};
    BlockPool<SoundMix> m_MixPool{64};
    std::unique_ptr<BlockPool<CachedSound>> m_pCachePool;
};

}  // namespace Vask
