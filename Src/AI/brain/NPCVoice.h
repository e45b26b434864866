#pragma once
// The voice of one NPC: every line it says goes through here. It keeps the
// newest sample it started and hands the choice and the playing of samples
// to the level's voice system. A voice can be bound to a custom animation,
// so that the line ends when the animation does.
#include "AI/framework/AITimer.h"

#include <cstdint>

namespace Vask {

class AIActor;
class NPCBrain;
struct VoiceTemplate;

class NPCVoice {
public:
    explicit NPCVoice(NPCBrain& brain) : m_Brain(brain) {}
    NPCVoice(const NPCVoice&) = delete;
    NPCVoice& operator=(const NPCVoice&) = delete;

    // Channel -1 stops the voice; value is the sample name of the custom
    // channel, the conversation sample of the conversation channel, else a
    // number for the voice system (null: none). The sample's handle, or -1.
    int32_t Play(int32_t channel, AIActor* object, const char* value, bool force);
    void Stop() { Play(-1, nullptr, nullptr, false); }
    // "@channel[:value]", "%sample" or a conversation sample name.
    int32_t Handle(const char* text);
    // "animation[:voice]"; a voice starting with "^" is not bound to the
    // animation. The animation's index (0 for none) or the voice's handle.
    int32_t StartAnimationWithVoice(const char* text, int32_t flags);
    // The body's sample, tagged as the brain's unless it belongs to nobody.
    void SetSample(bool ownerless, int32_t sound);
    // A voice bound to a custom animation ends with it (unless at most 1 s
    // of it is left).
    void UpdateEnd();

    // Its template; null: the NPC is mute.
    const VoiceTemplate* GetTemplate() const { return m_pTemplate; }
    void SetTemplate(const VoiceTemplate* voiceTemplate) { m_pTemplate = voiceTemplate; }
    // The channel of the newest sample and the custom animation it is
    // bound to (-1 none); the last channel asked for (-1 none yet).
    int32_t GetChannel() const { return m_iChannel; }
    int32_t GetAnimation() const { return m_iAnimation; }
    int32_t GetLastAsked() const { return m_iLastAsked; }

private:
    // The brain's record carries the voice's fields in their places.
    friend class NPCBrain;

    NPCBrain& m_Brain;
    int32_t m_iLastAsked = -1;
    const VoiceTemplate* m_pTemplate = nullptr;
    int32_t m_iChannel = -1;
    int32_t m_iAnimation = -1;
    AITimer m_Timer;
};

}  // namespace Vask
