// Sound effects each frame: distance, virtual effects, chains and moves.
#include "Sound/SoundManager.h"

namespace Vask {

bool SoundManager::UpdateEffect(SoundHandle handle, float dt, const Vec3& listenerPosition)
{
    SoundEffect* e = GetEffect(handle);
    return e && UpdateRecord(e, dt, listenerPosition);
}

// Returns false when the effect is over; the record is not stopped here, so acting on that is left
// to the caller. Ambient effects skip the distance and room handling and only wait out pauses and
// run the tail.
bool SoundManager::UpdateRecord(SoundEffect* e, float dt, const Vec3& listener)
{
    const SoundEffectDesc* d = e->desc;
    if (e->IsAmbient()) {
        if (e->state & SOUND_EFFECT_DELAY_PENDING) {
            e->timer -= dt;
            if (e->timer >= 0.0f)
                return true;
            // Cleared before StartSound, because the next entry may be a pause too and set the
            // flag again.
            e->state &= ~SOUND_EFFECT_DELAY_PENDING;
            e->isVirtual = false;
            e->timer = 0.0f;
            StartSound(e, 1.0f, nullptr);
        }
        return UpdateTail(e, listener);
    }

    if (e->state & SOUND_EFFECT_DELAY_PENDING) {
        e->timer -= dt;
        if (e->timer >= 0.0f)
            return true;
        // Going virtual lets the code below start the next sound of a chain or loop, but only once
        // the effect is in reach.
        e->isVirtual = true;
        e->timer = 0.0f;
        e->state &= ~SOUND_EFFECT_DELAY_PENDING;
    }
    const float d2 = DistanceSq(e->position, listener);
    if (d->flags & SOUND_DESC_USE_ROOM) {
        const bool inRoom = e->region == m_iListenerRegion;
        // The state bit records which side the listener was on, so a fade begins only on a
        // crossing and not on each update.
        if (inRoom && (e->state & SOUND_EFFECT_OUTSIDE_ROOM)) {
            Fade(e, 1.0f, true);
            e->state &= ~SOUND_EFFECT_OUTSIDE_ROOM;
        } else if (!inRoom && !(e->state & SOUND_EFFECT_OUTSIDE_ROOM)) {
            Fade(e, 1.0f, false);
            e->state |= SOUND_EFFECT_OUTSIDE_ROOM;
        }
    }
    const bool inFade = (e->state & SOUND_EFFECT_IN_FADE_LIST) != 0;
    const bool looping = (d->flags & (SOUND_DESC_LOOPED | SOUND_DESC_MIX_SOUNDS)) != 0;
    if (d2 > d->maxDistanceSq || (e->state & SOUND_EFFECT_OUTSIDE_ROOM)) {
        if (inFade) {
            // Still fading (out of its room): it sounds until the fade ends.
            if (e->sound) {
                e->sound->SetFadeScaleIfChanged(d->GetDistanceGain(d2) * e->fade);
                e->sound->m_bLocked = true;
            }
            return true;
        }
        if (e->isVirtual) {
            if (e->sound) {
                e->timer += dt;
                // A silent one-shot still ages. Cut at 1.5 seconds of a 4 second sound, it ends
                // after more than 2.5 seconds out of reach.
                if (e->timer + e->playPosition > e->sound->GetDuration()) {
                    DropSound(e);
                    return false;
                }
            }
            return true;
        }
        // Has to come before the sound is stopped or dropped, since it compares e->sound with the
        // carrier and reads its play position.
        LeaveMixAsCarrier(e);
        if (e->sound) {
            if (e->sound->IsPlayingThisFrame()) {
                e->sound->Stop();
                e->sound->MarkNotPlaying();
            }
            // Loops and chains give the sound up and start afresh later; a one-shot keeps it, with
            // its position, to resume.
            if (looping)
                DropSound(e);
            else
                e->playPosition = e->sound->GetPlayPosition();  // kept to resume within its length
        }
        e->isVirtual = true;
        e->timer = 0.0f;
        return true;
    }

    float gain = d->GetDistanceGain(d2);
    if (inFade)
        gain *= e->fade;
    if (e->isVirtual) {
        if (looping) {
            if ((d->flags & SOUND_DESC_USE_REGION) && (d->flags & SOUND_DESC_MIX_SOUNDS))
                DrawRandomOffset(e);
            StartSound(e, gain, nullptr);
        } else if (CachedSound* sound = e->sound) {
            sound->m_bLocked = false;
            e->timer += dt;
            // Resumes where the sound would be had it kept playing: cut at 1.5 seconds and silent
            // for 1, it continues at 2.5.
            float t = e->timer + e->playPosition;
            if (t > sound->GetDuration()) {
                DropSound(e);
                return false;
            }
            // A shared mix overrides that, so the effects using it stay in step with its carrier.
            if (e->mix && e->mix->current)
                t = e->mix->current->GetPlayPosition();
            sound->SetPlayPosition(t);
            sound->SetFadeScaleIfChanged(gain);
            if (!sound->Play(false)) {
                DropSound(e);
                return false;
            }
            sound->MarkPlaying();
            sound->m_bLocked = true;
        }
        e->isVirtual = false;
    } else if (e->sound) {
        e->sound->SetFadeScaleIfChanged(gain);
        // An audible effect claims its mix again on each update, so a mix whose carrier left finds
        // a new one.
        if (e->mix)
            e->mix->current = e->sound;
    }
    if (e->isVirtual)
        return true;
    return UpdateTail(e, listener);
}

bool SoundManager::UpdateTail(SoundEffect* e, const Vec3& listener)
{
    CachedSound* sound = e->sound;
    if (!sound)
        return (e->state & SOUND_EFFECT_DELAY_PENDING) != 0;
    const SoundEffectDesc* d = e->desc;
    if (d->flags & SOUND_DESC_MIX_SOUNDS) {
        // With a 10 second sound and a mixDuration of 2, the next one starts at 8 and the two
        // overlap.
        if (sound->GetPlayPosition() < sound->GetDuration() - d->mixDuration && sound->IsPlayingThisFrame())
            return true;
        DropSound(e);  // it plays on to its end under the next variant
        float gain = 1.0f;
        if (d->flags & SOUND_DESC_USE_REGION) {
            DrawRandomOffset(e);
            // The new offset moved the effect, so the gain is worked out again.
            gain = d->GetDistanceGain(DistanceSq(e->position, listener));
        }
        if (e->state & SOUND_EFFECT_IN_FADE_LIST)
            gain *= e->fade;
        StartSound(e, gain, nullptr);
        return true;
    }
    if (sound->IsPlayingThisFrame())
        return true;
    DropSound(e);
    return false;
}

void SoundManager::MoveEffect(SoundHandle handle, const Vec3& position, bool withVelocity)
{
    SoundEffect* e = GetEffect(handle);
    if (e && !e->IsAmbient())
        Move(e, position, withVelocity);
}

void SoundManager::Move(SoundEffect* e, const Vec3& position, bool withVelocity)
{
    Vec3 moved = position;
    // The offset drawn earlier is kept, so a moving effect holds its place within the region.
    if (e->desc->flags & SOUND_DESC_USE_REGION)
        moved = Vec3{position.x + e->randomOffset.x, position.y + e->randomOffset.y, position.z + e->randomOffset.z};
    if (withVelocity) {
        e->basePosition = position;
        const Vec3 velocity{moved.x - e->position.x, moved.y - e->position.y, moved.z - e->position.z};
        e->position = moved;
        const bool still = velocity.x == 0.0f && velocity.y == 0.0f && velocity.z == 0.0f;
        if (e->sound && !still) {
            if (DirectSound3DBuffer* buffer = e->sound->Get3DBuffer()) {
                // Deferred DirectSound settings take effect only when the listener's deferred
                // settings are committed.
                buffer->SetPosition(moved, DS3D_DEFERRED);
                buffer->SetVelocity(velocity, DS3D_DEFERRED);
            }
            e->sound->Get3DParams().position = moved;
        }
        return;
    }
    if (moved.x == e->position.x && moved.y == e->position.y && moved.z == e->position.z)
        return;
    if (e->sound) {
        if (DirectSound3DBuffer* buffer = e->sound->Get3DBuffer())
            buffer->SetPosition(moved, DS3D_DEFERRED);
        e->sound->Get3DParams().position = moved;
    }
    e->position = moved;
}

}  // namespace Vask
