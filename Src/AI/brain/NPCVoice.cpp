/*
 * Turns voice requests into samples of the level's sound system and remembers which one the NPC is
 * saying. Text goes through StartAnimationWithVoice or Handle, which reduce it to a channel and a
 * value for Play; Play prepares the sound system, asks for a sample and stores its handle and tag
 * in the brain through SetSample. A new sample starts unbound, so StartAnimationWithVoice binds
 * the animation only after Handle returns. UpdateEnd has to be called regularly, as it is what
 * notices that the bound animation is over.
 */
#include "AI/brain/NPCVoice.h"

#include "AI/framework/AIManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/SoundSystem.h"
#include "Base/Log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vask {

namespace {

constexpr float VOICE_SPACING = 1.0f;
constexpr float VOICE_CUT_LEFT = 1.0f;
constexpr size_t VOICE_NAME_MOST = 79;

// Splits "name:rest" at its first ':' into name (at most 79 characters);
// rest is null without a ':'.
const char* SplitVoiceText(const char* text, char (&name)[VOICE_NAME_MOST + 1])
{
    // Only the first ':' splits, so "a:b:c" gives "a" and "b:c". The rest points into the caller's
    // text and is found from the colon, so it is right even when the name is cut.
    const char* colon = std::strchr(text, ':');
    size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (length > VOICE_NAME_MOST)
        length = VOICE_NAME_MOST;
    std::memcpy(name, text, length);
    name[length] = '\0';
    return colon ? colon + 1 : nullptr;
}

}  // namespace

void NPCVoice::SetSample(bool ownerless, int32_t sound)
{
    // The brain's tag marks the samples it owns; tag 0 is the level's.
    const int32_t tag = ownerless ? 0 : SpeakerVoiceTag(&m_Brain);
    // The brain and the sound system get the same handle and tag, because Play later stops the
    // sample by that pair.
    m_Brain.SetVoice(sound, tag);
    SoundSystem* sounds = m_Brain.GetManager() ? m_Brain.GetManager()->GetSoundSystem() : nullptr;
    if (sound != -1 && sounds)
        sounds->AttachVoice(sound, tag);
}

int32_t NPCVoice::Play(int32_t channel, AIActor* object, const char* value, bool force)
{
    // Noted before any refusal, so the last channel asked for is known even when no sample
    // follows. A stop leaves it alone.
    if (channel != -1)
        m_iLastAsked = channel;
    SoundSystem* sounds = m_Brain.GetManager() ? m_Brain.GetManager()->GetSoundSystem() : nullptr;
    if (!m_pTemplate || !sounds)
        return -1;
    if (channel == -1) {
        // The spacing timer is not touched by a stop: a line started 0.4 s ago and stopped now
        // still holds back unforced lines for another 0.6 s.
        if (m_Brain.GetVoiceTag() != -1 && m_Brain.GetVoiceHandle() != -1)
            sounds->StopVoice(m_Brain.GetVoiceHandle(), m_Brain.GetVoiceTag());
        m_Brain.SetVoice(-1, -1);
        m_iChannel = -1;
        m_iAnimation = -1;
        return -1;
    }
    if (!force && m_Timer.IsRunning() && !m_Timer.HasRunLongerThan(VOICE_SPACING))
        return -1;
    if (channel == VOICE_LEVEL_SAMPLE) {
        if (value)
            sounds->SetLevelSample(value);
    } else if (channel == VOICE_CONFERENCE) {
        if (value && !sounds->SetConferenceSample(value))
            LogMessage("Can't set conference [%s] sample id. Actor: %s", value, m_Brain.GetName());
    } else {
        // The number of an ordinary voice is the mask of the sample types
        // it may say; none (or 0) lets it say a sample of any type.
        const int32_t types = value ? std::atoi(value) : 0;
        sounds->SetSampleTypeMask(types != 0 ? static_cast<uint32_t>(types) : VOICE_ALL_SAMPLE_TYPES);
    }
    const int32_t result = sounds->PlayVoice(m_pTemplate, channel, &m_Brain, force, object);
    // On -1 the former sample, its channel, its binding and the timer stay as they were.
    if (result != -1) {
        SetSample(sounds->IsOwnerlessChannel(channel), result);
        m_iChannel = channel;
        m_iAnimation = -1;
        // Lines that are not forced come at least a second apart.
        m_Timer.Start();
    }
    return result;
}

int32_t NPCVoice::Handle(const char* text)
{
    if (!text)
        return -1;
    if (text[0] == '@') {
        char name[VOICE_NAME_MOST + 1];
        const char* rest = SplitVoiceText(text + 1, name);
        SoundSystem* sounds = m_Brain.GetManager() ? m_Brain.GetManager()->GetSoundSystem() : nullptr;
        const int32_t channel = sounds ? sounds->FindVoice(name) : -1;
        // The range check also keeps an unknown name's -1 from reaching Play, where it would mean
        // stop.
        if (channel < 0 || channel >= VOICE_COUNT)
            return -1;
        // Only the leading integer is passed on: "5x" becomes "5", and a missing or unreadable
        // number becomes "0".
        const int32_t number = rest ? std::atoi(rest) : 0;
        char value[16];
        std::snprintf(value, sizeof(value), "%d", number);
        return Play(channel, nullptr, value, false);
    }
    if (!m_pTemplate)
        return -1;
    if (text[0] == '%')
        return Play(VOICE_LEVEL_SAMPLE, nullptr, text + 1, false);
    return Play(VOICE_CONFERENCE, nullptr, text, false);
}

int32_t NPCVoice::StartAnimationWithVoice(const char* text, int32_t flags)
{
    if (!text)
        return -1;
    char name[VOICE_NAME_MOST + 1] = {};
    const char* voice = nullptr;
    if (text[0] == ':')
        voice = text;
    else
        voice = SplitVoiceText(text, name);
    int32_t animation = -1;
    if (name[0]) {
        m_Brain.StartCustomAnimation(name, flags);
        animation = m_Brain.GetCharacter() ? m_Brain.GetCharacter()->FindAnimation(name) : -1;
    }
    if (!voice)
        return name[0] ? animation : 0;
    // The old sample is stopped before the new one is asked for, and stays stopped if that request
    // fails.
    if (m_pTemplate && m_Brain.GetVoiceTag() != -1 && m_Brain.GetVoiceHandle() != -1)
        Stop();
    if (voice[0] == '^')
        return Handle(voice + 1);
    const int32_t result = Handle(voice);
    // Must follow Handle, since Play clears the binding when it starts a sample. With no animation
    // named this stores -1, and the line runs to its own end.
    if (result != -1)
        m_iAnimation = animation;
    return result;
}

void NPCVoice::UpdateEnd()
{
    if (m_iAnimation == -1 || m_Brain.IsCustomAnimationActive(m_iAnimation))
        return;
    SoundSystem* sounds = m_Brain.GetManager() ? m_Brain.GetManager()->GetSoundSystem() : nullptr;
    float left = 0.0f;
    if (!sounds || !sounds->IsActorVoicePlaying(&m_Brain, &left))
        return;
    // With 2.5 s left the line is cut; with 0.6 s left it may finish, and dropping the binding
    // ends the checks.
    if (left > VOICE_CUT_LEFT)
        Stop();
    else
        m_iAnimation = -1;
}

}  // namespace Vask
