// The sound manager: set-up, cached sounds, master volumes and the frame.
#include "Sound/SoundManager.h"

#include "Base/Log.h"

#include <algorithm>
#include <cmath>

namespace Vask {

// The constructor sets this and the destructor clears it. Cached sounds reach the frame stamp
// through it and accept null.
SoundManager* SoundManager::s_pInstance = nullptr;

// --- cached sounds ---

void CachedSound::SetFadeScale(float x)
{
    // The scale is stored even without a buffer that has volume control. The loudness sent is the
    // product of both factors: volume 0.8 at scale 0.5 gives 0.4.
    m_fFadeScale = x;
    if (m_pBuffer && (m_dwFlags & SOUND_BUFFER_VOLUME))
        m_pBuffer->SetVolume(LoudnessToMillibels(m_fVolume * x));
}

void CachedSound::SetBaseVolume(float x)
{
    m_fVolume = x;
    if (m_pBuffer && (m_dwFlags & SOUND_BUFFER_VOLUME))
        m_pBuffer->SetVolume(LoudnessToMillibels(x * m_fFadeScale));
}

// Spares the buffer small volume changes during a fade. The comparison is with the last scale set,
// so skipped steps add up until they reach 0.05; values up to 0.001 pass at once, so a fade out
// does end in silence.
void CachedSound::SetFadeScaleIfChanged(float x)
{
    if (x == m_fFadeScale)
        return;
    if (x > 0.001f && std::fabs(x - m_fFadeScale) < 0.05f)
        return;
    SetFadeScale(x);
}

bool CachedSound::DuplicateFrom(CachedSound& head) { return head.DuplicateInto(*this); }

// Asks the buffer once per frame stamp and repeats that answer for the rest of the frame. Code
// that stops or plays a sound in between must call MarkNotPlaying or MarkPlaying for the answer to
// follow. Without a manager the stamp is -1 and the buffer is asked on each call.
bool CachedSound::IsPlayingThisFrame()
{
    const SoundManager* manager = SoundManager::Get();
    const int32_t stamp = manager ? manager->GetFrameStamp() : -1;
    if (stamp != -1 && m_iStamp == stamp)
        return m_bPlayingThisFrame;
    m_bPlayingThisFrame = IsPlaying();
    m_iStamp = stamp;
    return m_bPlayingThisFrame;
}

void CachedSound::MarkNotPlaying()
{
    const SoundManager* manager = SoundManager::Get();
    m_bPlayingThisFrame = false;
    m_iStamp = manager ? manager->GetFrameStamp() : -1;
}

void CachedSound::MarkPlaying()
{
    const SoundManager* manager = SoundManager::Get();
    m_bPlayingThisFrame = true;
    m_iStamp = manager ? manager->GetFrameStamp() : -1;
}

// Idle time and lifetime are not cleared here; AcquireSound sets both before it hands out a new
// record.
void CachedSound::ResetRecord()
{
    m_pNextHead = m_pPrevHead = nullptr;
    m_pNextMember = m_pPrevMember = nullptr;
    m_pGroupLink = nullptr;
    m_bHead = false;
    m_iStamp = -1;
    m_bPlayingThisFrame = false;
    m_bParamsChanged = false;
    m_fFadeScale = 1.0f;
    m_bLocked = false;
    m_pKeptForLevel = nullptr;
    m_iExtraRefs = 0;
    m_pNext = m_pPrev = nullptr;
}

// --- the manager ---

SoundManager::SoundManager() { s_pInstance = this; }

// Shutdown comes first because effects still listed hold pointers to descriptions that the banks
// own.
SoundManager::~SoundManager()
{
    Shutdown();
    // The banks are counted by their loads; the manager frees those still loaded.
    m_Banks.Clear();
    if (s_pInstance == this)
        s_pInstance = nullptr;
}

bool SoundManager::Initialize(void* window, int32_t algorithm, int32_t speakerConfig)
{
    // With -1 no server is created and the call still succeeds: AcquireSound then returns null and
    // Update does nothing.
    if (algorithm == -1)
        return true;
    m_pServer = std::make_unique<SoundServer>();
    m_pServer->Set3DAlgorithm(algorithm);
    if (!m_pServer->Initialize(window, 44100, speakerConfig, -1, 0)) {
        LogMessage("WARNING: Failed to initialize sound device");
        // Resetting the server leaves the manager in the same silent state as algorithm -1.
        m_pServer->Shutdown();
        m_pServer.reset();
        return false;
    }
    m_pCachePool = std::make_unique<BlockPool<CachedSound>>(512);
    m_pListenerRecord = m_pServer->CreateListenerRecord();
    m_pServer->SetListenerRecord(m_pListenerRecord.get());
    m_pServer->SetDistanceFactor(0.1f);
    return true;
}

// Takes things down in order of dependence: effects, mixes, fades, listener record, cached sounds,
// then the server. A second call finds empty lists and null pointers, so the destructor can call
// it again.
void SoundManager::Shutdown()
{
    // Effects left playing let go of their sounds and nodes without
    // reporting to owners that are gone by now.
    for (IntrusiveList<SoundEffect>* list : {&m_PositionalList, &m_AmbientList}) {
        while (SoundEffect* effect = list->Head()) {
            // The listener sits inside the effect record, so it must leave the node before the
            // record returns to the pool.
            if (effect->node)
                SoundScene::RemoveNodeListener(effect->node, &effect->nodeListener);
            effect->node = nullptr;
            effect->sound = nullptr;
            effect->mix = nullptr;
            effect->active = false;
            list->Remove(effect);
            effect->list = SoundEffectList::None;
            m_EffectPool.Return(effect);
        }
    }
    while (SoundMix* mix = m_MixList.Head()) {
        m_MixList.Remove(mix);
        mix->current = nullptr;
        m_MixPool.Return(mix);
    }
    m_Fades.Reset();
    m_RoomChains.Reset();
    m_iActiveCount = 0;
    // The server lets go of the listener record before that record is destroyed.
    if (m_pServer)
        m_pServer->SetListenerRecord(nullptr);
    m_pListenerRecord.reset();
    // The list links run through the pooled records, so it is emptied before the pool goes.
    m_CacheList.Init();
    m_pCachePool.reset();
    if (m_pServer) {
        m_pServer->Shutdown();
        m_pServer.reset();
    }
}

void SoundManager::SetMasterVolume(float x) { SetGroupVolume(false, x); }

void SoundManager::SetAmbienceVolume(float x) { SetGroupVolume(true, x); }

// The loudness of one group of effects (AmbienceCtrl clear or set); a
// setting given again changes nothing.
void SoundManager::SetGroupVolume(bool ambience, float x)
{
    float& setting = ambience ? m_fAmbienceSetting : m_fMasterSetting;
    if (x == setting)
        return;
    // The setting is kept as given for the comparison above, apart from the loudness computed from
    // it.
    setting = x;
    const float volume = PercentToLoudness(x);
    (ambience ? m_fAmbienceVolume : m_fMasterVolume) = volume;
    // Only sounds held by effects change now. Other cached sounds take the new group volume when
    // AcquireSound next hands them out.
    for (IntrusiveList<SoundEffect>* list : {&m_PositionalList, &m_AmbientList})
        for (SoundEffect* e = list->Head(); e; e = e->m_pNext)
            if (e->sound && ((e->desc->flags & SOUND_DESC_AMBIENCE_CTRL) != 0) == ambience)
                e->sound->SetBaseVolume(volume);
}

CachedSound* SoundManager::NewCachedRecord()
{
    CachedSound* record = m_pCachePool->Take();
    record->ResetRecord();
    return record;
}

// Looks for an idle sound of that name first, then duplicates the group's head, and loads by name
// only if both fail. The sound comes back unlocked and not yet playing; null means no device, no
// name or a failed load.
CachedSound* SoundManager::AcquireSound(const char* name, bool positional, bool frequencyControl, float lifetime,
                                        float volume, bool ambience)
{
    if (!m_pServer || !m_pCachePool || !name)
        return nullptr;
    uint32_t flags = SOUND_BUFFER_VOLUME | (m_bSoftwareBuffers ? SOUND_BUFFER_SOFTWARE : SOUND_BUFFER_STATIC);
    if (positional)
        flags |= SOUND_BUFFER_3D | SOUND_BUFFER_MUTE_AT_MAX;
    if (frequencyControl)
        flags |= SOUND_BUFFER_FREQUENCY;
    const float base = volume * GroupVolume(ambience);

    // Names are compared without regard to case, and sounds of one name form one group, even when
    // their flags differ.
    CachedSound* head = m_CacheList.Head();
    while (head && !head->GetName().EqualsNoCase(name))
        head = head->m_pNextHead;
    for (CachedSound* s = head; s; s = s->m_pNextMember) {
        // The flags must be equal because they fix what the buffer can do, such as 3D or frequency
        // control.
        if (!s->IsPlayingThisFrame() && !s->m_bLocked && s->GetFlags() == flags) {
            // A sound the level keeps stays kept.
            if (!s->m_pKeptForLevel)
                s->m_fLifetime = lifetime;
            // Back to -1, so that idle time counts from zero after this use.
            s->m_fIdleTime = -1.0f;
            s->SetVolume(base);
            return s;
        }
    }
    CachedSound* record = nullptr;
    if (head && head->GetFlags() == flags) {
        record = NewCachedRecord();
        // A failed duplicate is not final: the record goes back to the pool and the load below is
        // tried.
        if (!record->DuplicateFrom(*head)) {
            record->ReleaseInterfaces();
            m_pCachePool->Return(record);
            record = nullptr;
        }
    }
    if (!record) {
        record = NewCachedRecord();
        record->Bind(m_pServer.get());
        if (!record->Load(name, flags)) {
            LogMessage("WARNING: Failed to load sound (%s)..", name);
            record->ReleaseInterfaces();
            m_pCachePool->Return(record);
            return nullptr;
        }
    }
    record->m_fLifetime = lifetime;
    record->m_iCacheList = 0;
    record->m_fIdleTime = -1.0f;
    record->m_bLocked = false;
    if (head) {
        // The group link has two meanings: in a head it points to the last member, in a member to
        // the head. After A, B and C are added, A links to C, while B and C link to A. A head on
        // its own has null.
        CachedSound* last = head->m_pGroupLink ? head->m_pGroupLink : head;
        last->m_pNextMember = record;
        record->m_pPrevMember = last;
        record->m_pGroupLink = head;
        head->m_pGroupLink = record;
    } else {
        record->m_bHead = true;
        m_CacheList.PushBack(record);
    }
    record->SetVolume(base);
    return record;
}

// The caller must hold no other pointer to the sound, since its record returns to the pool. When a
// head with members is freed, the first member takes over the group and is returned; otherwise the
// result is null.
CachedSound* SoundManager::FreeSound(CachedSound* sound)
{
    if (!sound)
        return nullptr;
    CachedSound* promoted = nullptr;
    if (sound->m_bHead) {
        m_CacheList.Remove(sound);
        CachedSound* first = sound->m_pNextMember;
        if (first) {
            CachedSound* last = sound->m_pGroupLink;
            first->m_pPrevMember = nullptr;
            first->m_bHead = true;
            // Of A, B and C, freeing A makes B the head with its link on C, and C's link moves to
            // B. If B was the sole member, its link becomes null.
            first->m_pGroupLink = last == first ? nullptr : last;
            for (CachedSound* m = first->m_pNextMember; m; m = m->m_pNextMember)
                m->m_pGroupLink = first;
            m_CacheList.PushBack(first);
            promoted = first;
        }
    } else {
        CachedSound* head = sound->m_pGroupLink;
        CachedSound* prev = sound->m_pPrevMember;
        if (prev)
            prev->m_pNextMember = sound->m_pNextMember;
        if (sound->m_pNextMember)
            sound->m_pNextMember->m_pPrevMember = prev;
        // When the last member goes, the head's link steps back to the one before it, or to null
        // if that is the head itself.
        if (head && head->m_pGroupLink == sound)
            head->m_pGroupLink = prev == head ? nullptr : prev;
    }
    // The buffer is released while the record still describes it; only then is the record cleared
    // and pooled.
    sound->ReleaseInterfaces();
    sound->ResetRecord();
    m_pCachePool->Return(sound);
    return promoted;
}

// Plays without an effect or a lock, so CachePass frees the sound once it has been idle for more
// than 5 seconds.
bool SoundManager::PlaySimpleSound(const char* name)
{
    CachedSound* sound = AcquireSound(name, false, false, 5.0f, 1.0f, false);
    return sound && sound->Play(false);
}

bool SoundManager::KeepForLevel(int32_t id, const void* level)
{
    const SoundEffectDesc* d = GetEffectDesc(id);
    if (!d)
        return false;
    // A count of 0 still tries variant 0. Pause entries and empty names hold no audio and are
    // passed over.
    for (int32_t variant = 0; variant < std::max(d->audioCount, 1); ++variant) {
        const char* audio = d->GetAudio(variant);
        float pause = 0.0f;
        if (!audio || !audio[0] || IsPauseEntry(audio, pause))
            continue;
        CachedSound* sound = AcquireSound(audio, true, (d->flags & SOUND_DESC_CTRL_FREQ) != 0, -1.0f, d->volume,
                                          (d->flags & SOUND_DESC_AMBIENCE_CTRL) != 0);
        if (sound) {
            // Set again because AcquireSound does not change the lifetime of a sound that is
            // already kept. Such a sound now passes to this level.
            sound->m_fLifetime = -1.0f;
            sound->m_pKeptForLevel = level;
            sound->m_fLifetimeAfterLevel = d->cacheLifetime;
        }
    }
    return true;
}

void SoundManager::ReleaseLevelSounds(const void* level)
{
    // Null marks a sound that no level keeps, so a null level would match all of those.
    if (!level)
        return;
    for (CachedSound* head = m_CacheList.Head(); head; head = head->m_pNextHead)
        for (CachedSound* s = head; s; s = s->m_pNextMember)
            if (s->m_pKeptForLevel == level) {
                s->m_pKeptForLevel = nullptr;
                s->m_fLifetime = s->m_fLifetimeAfterLevel;
                // Nothing is freed here; ageing starts with the next CachePass in which the sound
                // is idle.
                s->m_fIdleTime = -1.0f;
            }
}

// Asks each buffer directly, not through the frame's stored answer. The effects that hold the
// sounds stay in their lists.
void SoundManager::StopAllSounds()
{
    for (CachedSound* head = m_CacheList.Head(); head; head = head->m_pNextHead)
        for (CachedSound* s = head; s; s = s->m_pNextMember)
            if (s->IsPlaying())
                s->Stop();
}

void SoundManager::DumpActiveSounds()
{
    LogMessage("DumpActiveSounds:");
    for (CachedSound* head = m_CacheList.Head(); head; head = head->m_pNextHead)
        for (CachedSound* s = head; s; s = s->m_pNextMember)
            LogMessage("- Sound (%s) -> play(%d),locked(%d)", s->GetName().c_str(), s->IsPlaying() ? 1 : 0,
                       s->m_bLocked ? 1 : 0);
    LogMessage("Active sound effects:");
    for (SoundEffect* e = m_PositionalList.Head(); e; e = e->m_pNext)
        LogMessage("- SoundEffect (%s) -> %d %d", e->desc->name.c_str(), e->isVirtual ? 1 : 0, e->paused ? 1 : 0);
}

void SoundManager::SetWorld(World* world)
{
    m_pWorld = world;
    // Back to 0, so the next Update compares the listener's region afresh and, if it differs,
    // applies the new world's room masks.
    m_iListenerRegion = 0;
}

void SoundManager::SetNextPlayOptions(bool ambient, float volumeScale)
{
    m_bNextAmbient = ambient;
    m_fNextVolumeScale = volumeScale;
}

// The stamp moves first, so that playing states are asked anew. The region change precedes
// AdvanceFades, so fades it starts already advance in this frame. The cache pass follows the
// effects, and Commit comes last, after the frame's moves.
void SoundManager::Update(float dt)
{
    if (!m_pServer)
        return;
    // Steps from -2 to 1, because -1 means no stamp and would switch off the stored playing state.
    m_iFrameStamp = m_iFrameStamp == -2 ? 1 : m_iFrameStamp + 1;
    const Vec3 listener = m_pListenerRecord ? m_pListenerRecord->params.position : Vec3{0.0f, 0.0f, 0.0f};
    if (m_pListenerRecord && m_pListenerRecord->region != m_iListenerRegion)
        ChangeListenerRegion(m_pListenerRecord->region);
    AdvanceFades(dt);
    for (int32_t i = 0; i < m_RoomChains.Count(); ++i) {
        SoundEffect* e = m_RoomChains[i];
        if (!e->paused && e->region == m_iListenerRegion)
            UpdateRecord(e, dt, listener);
    }
    SoundEffect* effect = m_PositionalList.Head();
    while (effect) {
        // Read ahead because Stop takes the effect out of this list.
        SoundEffect* next = effect->m_pNext;
        if (!effect->paused) {
            if (effect->node) {
                const Vec3 at = SoundScene::GetNodePosition(effect->node);
                if (at.x != effect->position.x || at.y != effect->position.y || at.z != effect->position.z)
                    Move(effect, at, true);
            }
            if (!UpdateRecord(effect, dt, listener))
                Stop(effect);
        }
        effect = next;
    }
    CachePass(dt);
    m_pServer->Commit();
}

// Frees cached sounds that have been idle too long and counts those playing and those kept. A
// locked playing sound is counted in both.
void SoundManager::CachePass(float dt)
{
    m_iPlayingCount = 0;
    m_iKeptCount = 0;
    // Ages one sound; true when it was freed (promoted receives the member
    // that took over a freed head's group).
    auto visit = [&](CachedSound* s, CachedSound*& promoted) {
        const bool playing = s->IsPlayingThisFrame();
        if (playing)
            ++m_iPlayingCount;
        // A lifetime of -1 means no ageing, as KeepForLevel sets it.
        if (s->m_bLocked || s->m_fLifetime == -1.0f) {
            ++m_iKeptCount;
            return false;
        }
        if (playing)
            return false;
        // With lifetime 0 the sound goes in the first pass that finds it unlocked and not playing.
        if (s->m_fLifetime == 0.0f) {
            promoted = FreeSound(s);
            return true;
        }
        if (s->m_fIdleTime == -1.0f) {
            // The first idle pass only starts the clock. With lifetime 5 and steps of 0.5, ten
            // more passes reach 5.0, which is not yet over, and the eleventh frees the sound.
            s->m_fIdleTime = 0.0f;
        } else {
            s->m_fIdleTime += dt;
            if (s->m_fIdleTime > s->m_fLifetime) {
                promoted = FreeSound(s);
                return true;
            }
        }
        ++m_iKeptCount;
        return false;
    };
    CachedSound* head = m_CacheList.Head();
    while (head) {
        // Read before the visit, which may free the head and clear its links.
        CachedSound* nextHead = head->m_pNextHead;
        CachedSound* promoted = nullptr;
        if (visit(head, promoted)) {
            // Its members now follow the promoted head at the end of the list.
            head = nextHead ? nextHead : promoted;
            continue;
        }
        CachedSound* member = head->m_pNextMember;
        while (member) {
            CachedSound* next = member->m_pNextMember;
            CachedSound* unused = nullptr;
            // Freeing a member promotes none, so the second argument goes unread.
            visit(member, unused);
            member = next;
        }
        head = nextHead;
    }
}

}  // namespace Vask
