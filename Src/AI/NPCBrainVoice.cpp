// The NPC's voice: every line an NPC says goes through its brain, which
// keeps the newest sample it started and hands the choice and the playing
// of samples to the level's voice system. A voice can be bound to a custom
// animation, so that the line ends when the animation does.
#include "AI/AIManager.h"
#include "AI/NPCBrain.h"
#include "AI/SoundSystem.h"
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
    const char* colon = std::strchr(text, ':');
    size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (length > VOICE_NAME_MOST)
        length = VOICE_NAME_MOST;
    std::memcpy(name, text, length);
    name[length] = '\0';
    return colon ? colon + 1 : nullptr;
}

}  // namespace

void NPCBrain::SetVoiceSample(bool ownerless, int32_t sound)
{
    // The brain's tag marks the samples it owns; tag 0 is the level's.
    const int32_t tag = ownerless ? 0 : SpeakerVoiceTag(this);
    SetVoice(sound, tag);
    SoundSystem* sounds = AIEntity::m_pManager ? AIEntity::m_pManager->GetSoundSystem() : nullptr;
    if (sound != -1 && sounds)
        sounds->AttachVoice(sound, tag);
}

int32_t NPCBrain::PlayVoice(int32_t channel, AIActor* object, const char* value, bool force)
{
    if (channel != -1)
        m_iLastVoice = channel;
    SoundSystem* sounds = AIEntity::m_pManager ? AIEntity::m_pManager->GetSoundSystem() : nullptr;
    if (!m_pVoiceTemplate || !sounds)
        return -1;
    if (channel == -1) {
        if (GetVoiceTag() != -1 && GetVoiceHandle() != -1)
            sounds->StopVoice(GetVoiceHandle(), GetVoiceTag());
        SetVoice(-1, -1);
        m_iVoiceChannel = -1;
        m_iVoiceAnimation = -1;
        return -1;
    }
    if (!force && m_VoiceTimer.IsRunning() && !m_VoiceTimer.HasRunLongerThan(VOICE_SPACING))
        return -1;
    if (channel == VOICE_LEVEL_SAMPLE) {
        if (value)
            sounds->SetLevelSample(value);
    } else if (channel == VOICE_CONFERENCE) {
        if (value && !sounds->SetConferenceSample(value))
            LogMessage("Can't set conference [%s] sample id. Actor: %s", value, GetName());
    } else {
        // The number of an ordinary voice is the mask of the sample types
        // it may say; none (or 0) lets it say a sample of any type.
        const int32_t types = value ? std::atoi(value) : 0;
        sounds->SetSampleTypeMask(types != 0 ? static_cast<uint32_t>(types) : VOICE_ALL_SAMPLE_TYPES);
    }
    const int32_t result = sounds->PlayVoice(m_pVoiceTemplate, channel, this, force, object);
    if (result != -1) {
        SetVoiceSample(sounds->IsOwnerlessChannel(channel), result);
        m_iVoiceChannel = channel;
        m_iVoiceAnimation = -1;
        // Lines that are not forced come at least a second apart.
        m_VoiceTimer.Start();
    }
    return result;
}

int32_t NPCBrain::HandleVoice(const char* text)
{
    if (!text)
        return -1;
    if (text[0] == '@') {
        char name[VOICE_NAME_MOST + 1];
        const char* rest = SplitVoiceText(text + 1, name);
        SoundSystem* sounds = AIEntity::m_pManager ? AIEntity::m_pManager->GetSoundSystem() : nullptr;
        const int32_t channel = sounds ? sounds->FindVoice(name) : -1;
        if (channel < 0 || channel >= VOICE_COUNT)
            return -1;
        const int32_t number = rest ? std::atoi(rest) : 0;
        char value[16];
        std::snprintf(value, sizeof(value), "%d", number);
        return PlayVoice(channel, nullptr, value, false);
    }
    if (!m_pVoiceTemplate)
        return -1;
    if (text[0] == '%')
        return PlayVoice(VOICE_LEVEL_SAMPLE, nullptr, text + 1, false);
    return PlayVoice(VOICE_CONFERENCE, nullptr, text, false);
}

int32_t NPCBrain::StartAnimationWithVoice(const char* text, int32_t flags)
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
        StartCustomAnimation(name, flags);
        animation = GetCharacter() ? GetCharacter()->FindAnimation(name) : -1;
    }
    if (!voice)
        return name[0] ? animation : 0;
    if (m_pVoiceTemplate && GetVoiceTag() != -1 && GetVoiceHandle() != -1)
        StopVoice();
    if (voice[0] == '^')
        return HandleVoice(voice + 1);
    const int32_t result = HandleVoice(voice);
    if (result != -1)
        m_iVoiceAnimation = animation;
    return result;
}

void NPCBrain::UpdateVoiceEnd()
{
    if (m_iVoiceAnimation == -1 || IsCustomAnimationActive(m_iVoiceAnimation))
        return;
    SoundSystem* sounds = AIEntity::m_pManager ? AIEntity::m_pManager->GetSoundSystem() : nullptr;
    float left = 0.0f;
    if (!sounds || !sounds->IsActorVoicePlaying(this, &left))
        return;
    if (left > VOICE_CUT_LEFT)
        StopVoice();
    else
        m_iVoiceAnimation = -1;
}

}  // namespace Vask
