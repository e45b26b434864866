// Sound fades, rooms, areas and pausing.
#include "Sound/SoundManager.h"

namespace Vask {

// The state bit answers for effects without a fade, so the list is searched only when it is set.
// The returned pointer refers into m_Fades, so use it before an entry is added or removed.
SoundFade* SoundManager::FindFade(SoundEffect* effect)
{
    if (!(effect->state & SOUND_EFFECT_IN_FADE_LIST))
        return nullptr;
    for (SoundFade& fade : m_Fades)
        if (fade.effect == effect)
            return &fade;
    return nullptr;
}

// Starts a fade, or redirects the one already running, so that an effect keeps a single entry and
// AdvanceFades does not apply two values to it.
void SoundManager::Fade(SoundEffect* effect, float duration, bool fadeIn)
{
    if (SoundFade* fade = FindFade(effect)) {
        // Continue from where the sound's loudness stands now.
        const float s = effect->sound ? effect->sound->m_fFadeScale : 0.0f;
        fade->duration = duration;
        fade->fadeIn = fadeIn ? 1 : 0;
        // Places elapsed where the ramp yields the present scale: with s at 0.25 and a duration of
        // 2, a fade in resumes at 0.5 and a fade out at 1.5, and AdvanceFades turns both back into
        // 0.25.
        fade->elapsed = fadeIn ? s * duration : (1.0f - s) * duration;
        return;
    }
    m_Fades.Add(SoundFade{effect, 0.0f, duration, fadeIn ? 1 : 0});
    effect->state |= SOUND_EFFECT_IN_FADE_LIST;
    // The starting end of the ramp is stored at once, because ResumeEffect may read it before the
    // next AdvanceFades.
    effect->fade = fadeIn ? 0.0f : 1.0f;
}

void SoundManager::RemoveFade(SoundEffect* effect)
{
    effect->state &= ~SOUND_EFFECT_IN_FADE_LIST;
    // The last entry fills the gap, which saves shifting the rest but does not keep the list in
    // order.
    for (int32_t i = 0; i < m_Fades.Count(); ++i) {
        if (m_Fades[i].effect == effect) {
            m_Fades[i] = m_Fades[m_Fades.Count() - 1];
            m_Fades.RemoveAt(m_Fades.Count() - 1);
            return;
        }
    }
}

void SoundManager::AdvanceFades(float dt)
{
    // Runs backwards because a finished entry is overwritten by the last one. That last one has a
    // higher index and was already advanced, so it is neither skipped nor advanced twice.
    for (int32_t i = m_Fades.Count() - 1; i >= 0; --i) {
        if (i >= m_Fades.Count())
            continue;  // a stop callback ended fades meanwhile
        SoundFade& fade = m_Fades[i];
        SoundEffect* e = fade.effect;
        fade.elapsed += dt;
        const bool done = fade.elapsed > fade.duration;
        // A duration of zero counts as complete, which also avoids dividing by zero.
        float value = fade.duration > 0.0f ? fade.elapsed / fade.duration : 1.0f;
        if (!fade.fadeIn)
            value = 1.0f - value;
        value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
        if (done)
            value = fade.fadeIn ? 1.0f : 0.0f;
        // An ambient effect has no distance gain, so the value goes straight to its sound. For
        // other effects it is stored in the effect, to be multiplied with the gain as in
        // ResumeEffect.
        if (e->IsAmbient()) {
            if (e->sound) {
                // A finished ambient fade out gives up the sound but leaves the effect in its
                // list, so ChangeListenerRegion can start it again when the listener returns.
                if (!fade.fadeIn && done) {
                    e->sound->Stop();
                    e->sound->MarkNotPlaying();
                    DropSound(e);
                } else {
                    e->sound->SetFadeScaleIfChanged(value);
                }
            }
        } else {
            e->fade = value;
        }
        if (done) {
            // The entry and its bit go before Stop, whose callback may change m_Fades. From here
            // on the fade reference no longer names this effect's entry, so only e is used.
            e->state &= ~SOUND_EFFECT_IN_FADE_LIST;
            m_Fades[i] = m_Fades[m_Fades.Count() - 1];
            m_Fades.RemoveAt(m_Fades.Count() - 1);
            if (e->state & SOUND_EFFECT_STOP_AFTER_FADE)
                Stop(e);
        }
    }
}

// Below a tenth of a second the effect stops at once. Otherwise the stop is left to AdvanceFades,
// which sees the flag when the ramp ends.
void SoundManager::FadeOutSound(SoundHandle handle, float seconds)
{
    SoundEffect* e = GetEffect(handle);
    if (!e)
        return;
    if (seconds < 0.1f) {
        Stop(e);
        return;
    }
    Fade(e, seconds, false);
    e->state |= SOUND_EFFECT_STOP_AFTER_FADE;
}

void SoundManager::SetEffectFade(SoundHandle handle, float seconds, bool fadeIn)
{
    if (SoundEffect* e = GetEffect(handle))
        Fade(e, seconds, fadeIn);
}

void SoundManager::FadeAllAmbient(float seconds)
{
    for (SoundEffect* e = m_AmbientList.Head(); e; e = e->m_pNext)
        if (e->IsAmbient() && e->sound && e->sound->IsPlayingThisFrame())
            Fade(e, seconds, false);
}

// Fades ambient effects in or out for the listener's new region. Without a world the mask is 0,
// and only effects of that very region can be heard.
void SoundManager::ChangeListenerRegion(SoundRegion region)
{
    const uint32_t mask = m_pWorld ? SoundScene::GetRegionMask(m_pWorld, region) : 0;
    for (SoundEffect* e = m_AmbientList.Head(); e; e = e->m_pNext) {
        // An effect is in reach through its own region or a shared room bit; one whose region is
        // -1 must also belong to the active area.
        const bool heard = (e->region == region || (mask & e->roomMask) != 0) &&
                           (e->area == m_iActiveArea || e->region != -1);
        CachedSound* sound = e->sound;
        const bool playing = sound && sound->IsPlayingThisFrame();
        if (!heard) {
            if (playing)
                Fade(e, 2.0f, false);
            continue;
        }
        // A sound still fading out turns back from its present loudness. At half loudness it needs
        // only 0.125 of the 0.25 seconds.
        if (playing) {
            if (e->state & SOUND_EFFECT_IN_FADE_LIST)
                Fade(e, 0.25f, true);
        } else if (sound) {
            // Silenced before Play, so that the sound does not start loud ahead of its fade in.
            sound->SetFadeScale(0.0f);
            if (!sound->Play((e->desc->flags & SOUND_DESC_LOOPED) != 0)) {
                DropSound(e);
            } else {
                // The lock keeps AcquireSound from handing this sound to another effect and
                // CachePass from freeing it.
                sound->m_bLocked = true;
                sound->MarkPlaying();
                Fade(e, 0.5f, true);
            }
        } else {
            StartSound(e, 0.0f, nullptr);
            Fade(e, 0.5f, true);
        }
    }
    m_iListenerRegion = region;
}

void SoundManager::PushActiveArea(int32_t area)
{
    m_AreaStack.Add(m_iActiveArea);
    m_iActiveArea = area;
}

// With an empty stack the active area stays as it is. From area 0, pushing 3 and then 5 makes the
// pops return 3, 0 and again 0.
int32_t SoundManager::PopActiveArea()
{
    if (m_AreaStack.Count() > 0) {
        m_iActiveArea = m_AreaStack[m_AreaStack.Count() - 1];
        m_AreaStack.RemoveAt(m_AreaStack.Count() - 1);
    }
    return m_iActiveArea;
}

void SoundManager::ResetAreas()
{
    m_iActiveArea = 0;
    m_AreaStack.Reset();
}

void SoundManager::PauseAll()
{
    if (m_bPaused)
        return;
    auto pause = [](SoundEffect* e) {
        if (e->sound) {
            // Position and playing state are read before Stop changes them; the flag keeps
            // ResumeAll from starting a sound that was already silent.
            e->playPosition = e->sound->GetPlayPosition();
            if (e->sound->IsPlayingThisFrame())
                e->state |= SOUND_EFFECT_RESUME_PLAYING;
            e->sound->Stop();
        }
        e->state |= SOUND_EFFECT_PAUSED_BY_ALL;
        e->paused = true;
    };
    // Effects paused on their own are passed over, so they don't get the PAUSED_BY_ALL mark and
    // ResumeAll leaves them paused.
    for (SoundEffect* e = m_PositionalList.Head(); e; e = e->m_pNext)
        if (!e->paused)
            pause(e);
    for (SoundEffect* e = m_AmbientList.Head(); e; e = e->m_pNext)
        if (e->sound)
            pause(e);
    m_bPaused = true;
}

void SoundManager::ResumeAll()
{
    if (!m_bPaused)
        return;
    auto resume = [](SoundEffect* e, bool useCallback) {
        e->paused = false;
        e->state &= ~SOUND_EFFECT_PAUSED_BY_ALL;
        if (e->sound && (e->state & SOUND_EFFECT_RESUME_PLAYING)) {
            // The callback gives a fraction of the length: 0.25 of a sound 8 long restarts it at
            // 2.
            if (useCallback && e->positionCallback)
                e->sound->SetPlayPosition(e->positionCallback(e->Handle(), e->positionValue) *
                                          e->sound->GetDuration());
            e->sound->Play((e->desc->flags & SOUND_DESC_LOOPED) != 0);
            e->state &= ~SOUND_EFFECT_RESUME_PLAYING;
        }
    };
    for (SoundEffect* e = m_PositionalList.Head(); e; e = e->m_pNext)
        if (e->state & SOUND_EFFECT_PAUSED_BY_ALL)
            resume(e, true);
    for (SoundEffect* e = m_AmbientList.Head(); e; e = e->m_pNext)
        if (e->sound && (e->state & SOUND_EFFECT_PAUSED_BY_ALL))
            resume(e, false);
    m_bPaused = false;
}

// Unlike PauseAll, this gives the sound up and keeps just its play position, so ResumeEffect has
// to acquire a sound anew.
void SoundManager::PauseEffect(SoundHandle handle)
{
    SoundEffect* e = GetEffect(handle);
    if (!e || e->paused)
        return;
    if (!e->isVirtual) {
        if (e->sound) {
            e->playPosition = e->sound->GetPlayPosition();
            e->sound->Stop();
            DropSound(e);
        } else {
            e->playPosition = 0.0f;
        }
    }
    e->paused = true;
}

void SoundManager::ResumeEffect(SoundHandle handle)
{
    SoundEffect* e = GetEffect(handle);
    if (!e || !e->paused)
        return;
    e->paused = false;
    if (e->state & SOUND_EFFECT_DELAY_PENDING)
        return;
    const SoundEffectDesc* d = e->desc;
    const char* audio = d->audioCount == 1 ? d->audio.c_str() : d->GetAudio(e->variant < 0 ? 0 : e->variant);
    if (!audio)
        return;
    // Region 0 never counts as here: an ambient effect without a region starts at full loudness,
    // while one in the listener's region fades in.
    const bool here = e->region != 0 && e->region == m_iListenerRegion;
    float d2 = 0.0f;
    if (e->IsAmbient()) {
        if (e->region != 0 && !here)
            return;  // it waits for the listener
    } else {
        // Update does not move paused effects, so the node may have gone elsewhere in the
        // meantime.
        if (e->node) {
            e->basePosition = SoundScene::GetNodePosition(e->node);
            e->position = e->basePosition;
            if (d->flags & SOUND_DESC_USE_REGION)
                e->position = Vec3{e->basePosition.x + e->randomOffset.x, e->basePosition.y + e->randomOffset.y,
                                   e->basePosition.z + e->randomOffset.z};
        }
        const Vec3 listener = m_pListenerRecord ? m_pListenerRecord->params.position : Vec3{0.0f, 0.0f, 0.0f};
        d2 = DistanceSq(e->position, listener);
        if ((d->flags & SOUND_DESC_USE_ROOM) && e->region != m_iListenerRegion)
            e->state |= SOUND_EFFECT_OUTSIDE_ROOM;
        // Squares are compared to avoid a root: at distance 600 with a maximum of 500, 360000
        // exceeds 250000. The effect turns virtual and no sound is acquired.
        if (d2 > d->maxDistanceSq || (e->state & SOUND_EFFECT_OUTSIDE_ROOM)) {
            if (!e->isVirtual) {
                e->isVirtual = true;
                e->timer = 0.0f;
            }
            return;
        }
    }
    AcquireEffectSound(e, audio);
    // Tested again because acquiring can leave a delay pending instead of a sound to play.
    if (e->state & SOUND_EFFECT_DELAY_PENDING)
        return;
    float fade = 1.0f;
    if (!e->IsAmbient()) {
        fade = d->GetDistanceGain(d2);
    } else if (here) {
        fade = 0.0f;
        Fade(e, 2.0f, true);
    }
    // A running fade scales the distance gain: a gain of 0.5 halfway through a fade gives 0.25.
    if (e->state & SOUND_EFFECT_IN_FADE_LIST)
        fade *= e->fade;
    CachedSound* sound = e->sound;
    if (!sound)
        return;
    sound->SetFadeScale(fade);
    // A position callback overrides the position saved by the pause.
    if (e->positionCallback)
        e->playPosition = e->positionCallback(e->Handle(), e->positionValue) * sound->GetDuration();
    sound->SetPlayPosition(e->playPosition);
    if (sound->Play((d->flags & SOUND_DESC_LOOPED) != 0)) {
        sound->m_bLocked = true;
        sound->MarkPlaying();
    } else {
        DropSound(e);
    }
}

void SoundManager::ResyncPlayPositions()
{
    for (SoundEffect* e = m_PositionalList.Head(); e; e = e->m_pNext)
        if (e->sound && e->positionCallback)
            e->sound->SetPlayPosition(e->positionCallback(e->Handle(), e->positionValue) * e->sound->GetDuration());
}

}  // namespace Vask
