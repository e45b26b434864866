// Sound effects: playing, starting their sound, and stopping.
#include "Core/Clock.h"
#include "Base/Log.h"
#include "Core/Random.h"
#include "Sound/SoundManager.h"

#include <cmath>
#include <cstdlib>

namespace Vask {

namespace {

// Handles carry the record's index in the low 16 bits and its use count
// (1..0x7FFF) above them, so no handle is negative.
constexpr int32_t HANDLE_INDEX_LIMIT = 0x10000;
constexpr uint16_t HANDLE_GENERATION_LIMIT = 0x7FFF;


}  // namespace

// Clears the effect's node pointer before it can dangle. The manager is looked up because it may
// already be gone.
void SoundNodeListener::OnNodeDestroyed(Node* /*node*/)
{
    if (SoundManager* manager = SoundManager::Get())
        manager->OnEffectNodeDestroyed(owner);
}

// Index 5 in its third use gives 0x00030005.
SoundHandle SoundEffect::Handle() const
{
    return static_cast<SoundHandle>(static_cast<uint32_t>(generation) << 16 | static_cast<uint32_t>(index));
}

// Falls off linearly beyond minDistance. With a minimum of 10, a range of 40 and a distanceFade of
// 1, a distance of 30 gives 1 - 20/40 = 0.5. Nearer than 10 the result exceeds 1 and is clamped.
float SoundEffectDesc::GetDistanceGain(float squaredDistance) const
{
    const float d = std::sqrt(squaredDistance);
    const float gain = (1.0f - (d - minDistance) / range) * distanceFade;
    return gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);
}

SoundEffect* SoundManager::GetEffect(SoundHandle handle) const
{
    if (handle < 0)
        return nullptr;
    SoundEffect* effect = m_EffectPool.At(handle & 0xFFFF);
    // The use count tells an old handle from the record's present use. Testing active also refuses
    // a record that is in the middle of being stopped.
    if (!effect || !effect->active || effect->generation != static_cast<uint16_t>(handle >> 16))
        return nullptr;
    return effect;
}

void SoundManager::OnEffectNodeDestroyed(SoundEffect* effect)
{
    if (effect)
        effect->node = nullptr;  // it stays where it was
}

bool SoundManager::IsPauseEntry(const char* audio, float& seconds) const
{
    if (!audio || audio[0] != '$')
        return false;
    // Whole seconds only: "$3" waits 3, and "$2.5" waits 2.
    seconds = static_cast<float>(std::atoi(audio + 1));
    return true;
}

void SoundManager::DrawRandomOffset(SoundEffect* effect)
{
    const Vec3& extents = effect->desc->regionExtents;
    auto axis = [](float extent) {
        const float r1 = static_cast<float>(Random()) / RANDOM_MAX;
        const float r2 = static_cast<float>(Random()) / RANDOM_MAX;
        // The difference of two draws lies between -extent and extent and favours the middle: 0.75
        // and 0.25 with an extent of 10 give 5.
        return (r1 - r2) * extent;
    };
    effect->randomOffset.x = axis(extents.x);
    effect->randomOffset.y = axis(extents.y);
    effect->randomOffset.z = axis(extents.z);
    // Rebuilt from basePosition, so repeated draws do not drift away from it.
    effect->position = Vec3{effect->basePosition.x + effect->randomOffset.x,
                            effect->basePosition.y + effect->randomOffset.y,
                            effect->basePosition.z + effect->randomOffset.z};
}

// --- playing ---

SoundHandle SoundManager::PlaySound(int32_t id, const Vec3* position, SoundPositionSource source)
{
    if (id == SOUND_NO_ID)
        return SOUND_NO_EFFECT;
    return Play(GetEffectDesc(id), id, position, nullptr, nullptr, -1.0f, source);
}

SoundHandle SoundManager::PlayEffectDesc(const SoundEffectDesc* desc, const Vec3* position, Node* node,
                                         const float* startPosition, SoundPositionSource source)
{
    return Play(desc, SOUND_NO_ID, position, node, startPosition, -1.0f, source);
}

SoundHandle SoundManager::PlaySoundAtNode(int32_t id, Node* node, const float* startPosition,
                                          SoundPositionSource source)
{
    if (id == SOUND_NO_ID)
        return SOUND_NO_EFFECT;
    return Play(GetEffectDesc(id), id, nullptr, node, startPosition, -1.0f, source);
}

SoundHandle SoundManager::FadeInEffectDesc(const SoundEffectDesc* desc, const Vec3* position, float fadeTime)
{
    // Fades shorter than 0.1 seconds become -1, which Play takes as no fade at all.
    return Play(desc, SOUND_NO_ID, position, nullptr, nullptr, fadeTime < 0.1f ? -1.0f : fadeTime);
}

SoundHandle SoundManager::FadeInSoundAtNode(int32_t id, Node* node, float fadeTime)
{
    if (id == SOUND_NO_ID)
        return SOUND_NO_EFFECT;
    return Play(GetEffectDesc(id), id, nullptr, node, nullptr, fadeTime < 0.1f ? -1.0f : fadeTime);
}

// fadeTime below 0 is a play without fading in.
SoundHandle SoundManager::Play(const SoundEffectDesc* desc, int32_t id, const Vec3* position, Node* node,
                               const float* startPosition, float fadeTime, SoundPositionSource source)
{
    // An identifier naming no description (an unloaded bank, a wrong index)
    // is refused like -1.
    if (!m_pServer || !desc)
        return SOUND_NO_EFFECT;
    SoundEffect* e = m_EffectPool.Take();
    // A record keeps its index from one use to the next, so the pool is searched only when none is
    // set yet.
    if (e->index < 0)
        e->index = m_EffectPool.IndexOf(e);
    if (e->index >= HANDLE_INDEX_LIMIT) {
        LogMessage("WARNING: Too many sound effects, <%s> is not played", desc->name.c_str());
        m_EffectPool.Return(e);
        return SOUND_NO_EFFECT;
    }
    // Runs from 1 to 0x7FFF and back to 1, never 0. Handles from the previous use stop matching
    // here.
    e->generation = static_cast<uint16_t>(e->generation % HANDLE_GENERATION_LIMIT + 1);
    e->desc = desc;
    e->sound = nullptr;
    e->variant = -1;
    e->identifier = id;
    e->tag = id;
    e->node = nullptr;
    e->nodeListener.owner = e;
    e->stopCallback = nullptr;
    e->stopValue = 0;
    e->positionCallback = source.callback;
    e->positionValue = source.value;
    e->active = true;
    e->isVirtual = false;
    e->paused = false;
    e->state = 0;
    e->fade = 1.0f;
    e->roomMask = 0;
    e->area = m_iStartArea;
    e->mix = nullptr;
    e->playPosition = 0.0f;
    e->timer = 0.0f;
    e->randomOffset = Vec3{0.0f, 0.0f, 0.0f};
    e->m_pNext = e->m_pPrev = nullptr;

    const int32_t variants = desc->audioCount;
    // A variant requested in advance is used up by the first effect with enough entries; until
    // then it stays pending. The ambient and volume requests below go to the next effect whatever
    // it is.
    if (m_iNextVariant >= 0 && m_iNextVariant < variants) {
        e->variant = m_iNextVariant;
        m_iNextVariant = -1;
    }
    // Stays 0 unless the description uses rooms and a world is loaded; the ambient branch below
    // takes 0 as bound to no region.
    e->region = 0;
    if ((desc->flags & SOUND_DESC_USE_ROOM) && m_pWorld) {
        if (node)
            e->region = SoundScene::GetRegionOfNode(m_pWorld, node);
        else if (position)
            e->region = SoundScene::GetRegionOfPoint(m_pWorld, *position);
    }
    // Taken before any StartSound call, which lines the new sound up with the mix.
    if (desc->flags & SOUND_DESC_SHARED_POSITION)
        e->mix = AcquireMix(desc);
    bool ambient = (desc->flags & SOUND_DESC_AMBIENT) != 0;
    if (m_bNextAmbient) {
        ambient = true;
        m_bNextAmbient = false;
    }
    if (ambient)
        e->state |= SOUND_EFFECT_AMBIENT;
    e->volumeScale = 1.0f;
    if (m_fNextVolumeScale != 1.0f) {
        e->volumeScale = m_fNextVolumeScale;
        e->state |= SOUND_EFFECT_VOLUME_SCALED;
        m_fNextVolumeScale = 1.0f;
    }
    const bool fading = fadeTime >= 0.0f;
    const Vec3 listener = m_pListenerRecord ? m_pListenerRecord->params.position : Vec3{0.0f, 0.0f, 0.0f};

    if (ambient) {
        // Ambient effects take a node's region but never follow it.
        e->basePosition = position ? *position : Vec3{0.0f, 0.0f, 0.0f};
        e->position = e->basePosition;
        if (e->region != 0) {
            // The effect sounds at once only if the listener is in its region, and region -1 must
            // match the active area as well. Otherwise it is listed without a sound.
            if (e->region == m_iListenerRegion && (e->area == m_iActiveArea || e->region != -1)) {
                StartSound(e, 0.0f, startPosition);
                Fade(e, fading ? fadeTime : 2.0f, true);
            }
            // Stop removes this entry under matching conditions; left behind, it would point at a
            // recycled record.
            if ((desc->flags & SOUND_DESC_MIX_SOUNDS) && variants >= 2)
                m_RoomChains.Add(e);
            e->list = SoundEffectList::Ambient;
            m_AmbientList.PushBack(e);
        } else {
            StartSound(e, fading ? 0.0f : 1.0f, startPosition);
            if (fading)
                Fade(e, fadeTime, true);
            e->list = SoundEffectList::Positional;
            m_PositionalList.PushBack(e);
        }
    } else {
        if (node) {
            // Registered so that the destruction of the node clears e->node; Stop takes the
            // listener off again.
            SoundScene::AddNodeListener(node, &e->nodeListener);
            e->node = node;
            e->basePosition = SoundScene::GetNodePosition(node);
        } else {
            e->basePosition = position ? *position : Vec3{0.0f, 0.0f, 0.0f};
        }
        if (desc->flags & SOUND_DESC_USE_REGION)
            DrawRandomOffset(e);
        else
            e->position = e->basePosition;
        const float d2 = DistanceSq(e->position, listener);
        if ((desc->flags & SOUND_DESC_USE_ROOM) && e->region != m_iListenerRegion)
            e->state |= SOUND_EFFECT_OUTSIDE_ROOM;
        if ((e->state & SOUND_EFFECT_OUTSIDE_ROOM) || d2 > desc->maxDistanceSq) {
            // Out of reach, no sound is acquired. UpdateRecord starts a looped or chained effect
            // once it comes within range and room.
            e->isVirtual = true;
            if (fading)
                Fade(e, fadeTime, true);
        } else {
            const float gain = desc->GetDistanceGain(d2);
            if (fading) {
                StartSound(e, 0.0f, startPosition);
                if (e->sound)
                    e->sound->m_fFadeScale = gain;
                Fade(e, fadeTime, true);
            } else {
                StartSound(e, gain, startPosition);
            }
        }
        e->list = SoundEffectList::Positional;
        m_PositionalList.PushBack(e);
    }
    // Balanced by the decrement in Stop. The handle is valid even when nothing sounds yet, for
    // instance when the first entry is a pause.
    ++m_iActiveCount;
    return e->Handle();
}

// Effects whose first audio name matches, ignoring case, share one mix. references counts the
// users beyond the first: a new mix has 0, a second user makes it 1, and ReleaseMix frees it on
// falling below 0.
SoundMix* SoundManager::AcquireMix(const SoundEffectDesc* desc)
{
    const char* name = desc->audioCount == 1 ? desc->audio.c_str() : desc->GetAudio(0);
    if (!name)
        name = "";
    for (SoundMix* mix = m_MixList.Head(); mix; mix = mix->m_pNext) {
        if (mix->name.EqualsNoCase(name)) {
            ++mix->references;
            return mix;
        }
    }
    SoundMix* mix = m_MixPool.Take();
    mix->m_pNext = mix->m_pPrev = nullptr;
    mix->name = name;
    mix->current = nullptr;
    mix->time = 0.0f;
    mix->position = 0.0f;
    mix->references = 0;
    m_MixList.PushBack(mix);
    return mix;
}

void SoundManager::Send3D(SoundEffect* e)
{
    CachedSound* sound = e->sound;
    // Stored even when the sound has no 3D buffer; only the sending depends on one. e->sound must
    // not be null.
    DS3DBufferParams& p = sound->Get3DParams();
    p.minDistance = e->desc->minDistance;
    p.maxDistance = e->desc->virtMaxRadius > 0.0f ? e->desc->virtMaxRadius : e->desc->maxDistance;
    p.position = e->position;
    p.velocity = Vec3{0.0f, 0.0f, 0.0f};
    if (sound->Get3DBuffer())
        sound->Send3DParameters();
}

// Lets go of the sound without stopping it, which is what allows chained sounds to overlap. Where
// silence is wanted, Stop has to be called on the sound first.
void SoundManager::DropSound(SoundEffect* e)
{
    if (e->sound) {
        e->sound->m_bLocked = false;
        e->sound = nullptr;
    }
}

void SoundManager::AcquireEffectSound(SoundEffect* e, const char* audio)
{
    const SoundEffectDesc* d = e->desc;
    const bool positional = !e->IsAmbient();
    float pause = 0.0f;
    if ((positional || (d->flags & SOUND_DESC_MIX_SOUNDS)) && IsPauseEntry(audio, pause)) {
        // A pause leaves e->sound null. UpdateRecord counts the timer down and UpdateTail keeps
        // the effect alive while this flag is set.
        e->state |= SOUND_EFFECT_DELAY_PENDING;
        e->timer = pause;
        return;
    }
    float volume = d->volume;
    if (e->state & SOUND_EFFECT_VOLUME_SCALED)
        volume *= e->volumeScale;
    e->sound = AcquireSound(audio, positional, (d->flags & SOUND_DESC_CTRL_FREQ) != 0, d->cacheLifetime, volume,
                            (d->flags & SOUND_DESC_AMBIENCE_CTRL) != 0);
    if (e->sound && positional)
        Send3D(e);
}

// Chooses an entry, acquires its sound, then sets gain and position before playing. On failure
// e->sound is left null, which UpdateTail reports as the end unless a pause is pending.
void SoundManager::StartSound(SoundEffect* e, float fadeScale, const float* startPosition)
{
    DropSound(e);
    const SoundEffectDesc* d = e->desc;
    const char* audio = nullptr;
    if ((d->flags & SOUND_DESC_USE_ID) && d->audioCount >= 2) {
        if (e->variant < 0 || e->variant >= d->audioCount)
            e->variant = 0;
        audio = d->GetAudio(e->variant);
    } else if (d->audioCount == 1) {
        e->variant = 0;
        audio = d->audio.c_str();
    } else if (d->audioCount >= 2) {
        int32_t pick;
        // Avoids playing the same entry twice running: with 3 entries after entry 1, it picks 0 or
        // 2. It needs at least two entries to finish.
        do {
            pick = Random() % d->audioCount;
        } while (pick == e->variant);
        e->variant = pick;
        audio = d->GetAudio(pick);
    }
    if (!audio)
        return;  // a description without audio plays nothing
    AcquireEffectSound(e, audio);
    CachedSound* sound = e->sound;
    if (!sound)
        return;
    // The sound's own scale is tested too, as a reduced one would otherwise remain in force at
    // full gain.
    if (fadeScale < 0.99f || sound->m_fFadeScale < 0.99f)
        sound->SetFadeScale(fadeScale);
    if (e->mix) {
        SoundMix* mix = e->mix;
        // A mix with a carrier dictates the position and takes precedence over startPosition and
        // the callback.
        if (mix->current) {
            sound->SetPlayPosition(mix->current->GetPlayPosition());
        } else if ((d->flags & SOUND_DESC_LOOPED) && mix->time > 0.0f && sound->GetDuration() > 0.0f) {
            // If the last carrier left 7 seconds ago at 0.5, a 3 second loop starts at fmod(7, 3)
            // + 0.5 = 1.5. The effect becomes the carrier in a later UpdateRecord.
            sound->SetPlayPosition(std::fmod(GetTime() - mix->time, sound->GetDuration()) + mix->position);
        } else {
            sound->Rewind();
            mix->current = sound;
        }
    } else if (startPosition) {
        sound->SetPlayPosition(*startPosition);
    } else if (e->positionCallback) {
        // The callback returns a fraction of the duration: 0.25 of 8 seconds starts at 2. Play
        // marks the record active beforehand, so the handle passed here already resolves.
        const float at = e->positionCallback(e->Handle(), e->positionValue) * sound->GetDuration();
        if (at > 0.0f)
            sound->SetPlayPosition(at);
        else
            sound->Rewind();
    } else {
        sound->Rewind();
    }
    if (!sound->Play((d->flags & SOUND_DESC_LOOPED) != 0)) {
        sound->Stop();
        DropSound(e);
        return;
    }
    sound->m_bLocked = true;
    sound->MarkPlaying();
}

// --- stopping ---

void SoundManager::StopSound(SoundHandle handle) { Stop(GetEffect(handle)); }

void SoundManager::ReleaseMix(SoundEffect* e)
{
    SoundMix* mix = e->mix;
    if (!mix)
        return;
    // Must run while e->sound is still set, which is why Stop releases the mix before it drops the
    // sound.
    LeaveMixAsCarrier(e);
    if (--mix->references < 0) {
        m_MixList.Remove(mix);
        mix->current = nullptr;
        m_MixPool.Return(mix);
    }
    e->mix = nullptr;
}

// The effect's sound stops carrying its mix: a looped mix remembers when and
// where it was.
void SoundManager::LeaveMixAsCarrier(SoundEffect* e)
{
    SoundMix* mix = e->mix;
    // Only the carrier may clear the mix; another user leaving changes nothing here.
    if (!mix || !mix->current || mix->current != e->sound)
        return;
    mix->current = nullptr;
    if (e->desc->flags & SOUND_DESC_LOOPED) {
        mix->time = GetTime();
        mix->position = e->sound->GetPlayPosition();
    }
}

void SoundManager::Stop(SoundEffect* e)
{
    if (!e || !e->active)
        return;
    // Cleared before the callback, so stopping the same handle from inside it does nothing. The
    // record returns to the pool last, so a sound played by the callback cannot take it over
    // halfway.
    e->active = false;
    if (e->stopCallback)
        e->stopCallback(e->Handle(), e->tag, e->stopValue);
    ReleaseMix(e);
    if (e->sound) {
        e->sound->Stop();
        DropSound(e);
    }
    if (e->node) {
        SoundScene::RemoveNodeListener(e->node, &e->nodeListener);
        e->node = nullptr;
    }
    if (e->state & SOUND_EFFECT_IN_FADE_LIST)
        RemoveFade(e);
    if (e->region != 0 && e->IsAmbient() && (e->desc->flags & SOUND_DESC_MIX_SOUNDS)) {
        for (int32_t i = 0; i < m_RoomChains.Count(); ++i) {
            if (m_RoomChains[i] == e) {
                // The last entry fills the gap, so order is not kept: removing A from A, B, C
                // leaves C, B.
                m_RoomChains[i] = m_RoomChains[m_RoomChains.Count() - 1];
                m_RoomChains.RemoveAt(m_RoomChains.Count() - 1);
                break;
            }
        }
    }
    if (e->list == SoundEffectList::Ambient)
        m_AmbientList.Remove(e);
    else if (e->list == SoundEffectList::Positional)
        m_PositionalList.Remove(e);
    e->list = SoundEffectList::None;
    --m_iActiveCount;
    m_EffectPool.Return(e);
}

void SoundManager::StopAllEffects()
{
    for (int32_t i = m_Fades.Count() - 1; i >= 0; --i) {
        // A stop callback may stop other fading effects and shrink the array, so the index is
        // checked again.
        if (i >= m_Fades.Count())
            continue;
        SoundEffect* e = m_Fades[i].effect;
        // With the flag cleared, Stop leaves the fade array alone while this loop walks it; the
        // Reset below empties it in one go.
        e->state &= ~SOUND_EFFECT_IN_FADE_LIST;
        Stop(e);
    }
    m_Fades.Reset();
    // Stop unlinks the record from its list, so reading Head again moves on to the next.
    while (SoundEffect* e = m_PositionalList.Head())
        Stop(e);
    while (SoundEffect* e = m_AmbientList.Head())
        Stop(e);
}

// --- queries and settings ---

bool SoundManager::SetVolume(SoundHandle handle, float x)
{
    SoundEffect* e = GetEffect(handle);
    if (!e || !e->sound)
        return false;
    CachedSound* sound = e->sound;
    // x is relative to the master volume: 0.5 under a master of 0.8 sets 0.4.
    const float v = m_fMasterVolume * x;
    if (v == sound->GetBaseVolume())
        return true;
    if (!sound->SoundBuffer::SetVolume(v))
        return false;
    // The fade is applied again over the new volume, so an effect that is faded down stays so.
    if (sound->m_fFadeScale <= 0.99f)
        sound->SetFadeScale(sound->m_fFadeScale);
    return true;
}

float SoundManager::GetPlayPosition(SoundHandle handle)
{
    SoundEffect* e = GetEffect(handle);
    // 0 can also mean a stale handle or an effect without a sound, as during a pause.
    return (e && e->sound) ? e->sound->GetPlayPosition() : 0.0f;
}

float SoundManager::GetDuration(SoundHandle handle)
{
    SoundEffect* e = GetEffect(handle);
    return (e && e->sound) ? e->sound->GetDuration() : 0.0f;
}

bool SoundManager::SetFrequency(SoundHandle handle, uint32_t hertz)
{
    SoundEffect* e = GetEffect(handle);
    return e && e->sound && e->sound->SetFrequency(hertz);
}

int32_t SoundManager::GetVariant(SoundHandle handle)
{
    SoundEffect* e = GetEffect(handle);
    // -1 stands for a stale handle and also for an effect that has not chosen an entry yet.
    return e ? e->variant : -1;
}

void SoundManager::SetEffectTag(SoundHandle handle, int32_t tag)
{
    if (SoundEffect* e = GetEffect(handle))
        e->tag = tag;
}

bool SoundManager::IsEffectPlaying(SoundHandle handle, int32_t tag)
{
    SoundEffect* e = GetEffect(handle);
    // Tests that the record is alive and its tag matches, not that it is audible: virtual and
    // pausing effects count too. The tag begins as the identifier given to Play.
    return e && e->tag == tag;
}

void SoundManager::SetStopCallback(SoundHandle handle, SoundStopCallback callback, uintptr_t value)
{
    if (SoundEffect* e = GetEffect(handle)) {
        e->stopCallback = callback;
        e->stopValue = value;
    }
}

void SoundManager::SetPositionCallback(SoundHandle handle, SoundPositionCallback callback, uintptr_t value)
{
    if (SoundEffect* e = GetEffect(handle)) {
        // Read when a sound starts, so the one already playing keeps its position and later starts
        // use the new callback.
        e->positionCallback = callback;
        e->positionValue = value;
    }
}

Node* SoundManager::GetEffectNode(SoundHandle handle)
{
    SoundEffect* e = GetEffect(handle);
    // Null as well for ambient effects, which hold no node, and after the node was destroyed.
    return e ? e->node : nullptr;
}

const SoundEffectDesc* SoundManager::GetEffectDescription(SoundHandle handle)
{
    SoundEffect* e = GetEffect(handle);
    return e ? e->desc : nullptr;
}

bool SoundManager::GetEffectPosition(SoundHandle handle, Vec3& position)
{
    SoundEffect* e = GetEffect(handle);
    if (!e)
        return false;
    // Includes the random offset of a region effect. On a stale handle the caller's value is left
    // untouched.
    position = e->position;
    return true;
}

void SoundManager::SetEffectRoomMask(SoundHandle handle, uint32_t mask)
{
    // Lasts for this use of the record only, since Play resets the mask to 0.
    if (SoundEffect* e = GetEffect(handle))
        e->roomMask = mask;
}

}  // namespace Vask
