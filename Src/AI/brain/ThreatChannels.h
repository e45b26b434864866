#pragma once
// How strongly an NPC feels that something is wrong, one number per source
// of threat (what it sees, hears, makes of the player's disguise, and what
// the level script says), each decaying once it stops being renewed.
#include "AI/framework/AIShared.h"
#include "AI/framework/AITimer.h"

#include <cstdint>

namespace Vask {

class DebugOverlay;
class StreamReader;
class StreamWriter;

enum ThreatChannel : int32_t {
    THREAT_VISION = 0,
    THREAT_SOUND = 1,
    THREAT_DECAMOUFLAGE = 2,
    THREAT_SCRIPT = 3,
};
constexpr int32_t THREAT_CHANNELS = 4;

// Channel flags.
constexpr uint32_t THREAT_LINEAR = 0x1;         // decays at the rate
constexpr uint32_t THREAT_QUADRATIC = 0x2;
constexpr uint32_t THREAT_CUBIC = 0x4;
constexpr uint32_t THREAT_IN_MIX = 0x8;
constexpr uint32_t THREAT_LINEAR_SLOW = 0x10;   // decays at 0.6 times the rate
constexpr uint32_t THREAT_GRADUAL = 0x20;       // a set moves toward the value
constexpr uint32_t THREAT_SET_THIS_FRAME = 0x2000000;

class ThreatChannels : public AIActorPart, public SavedRecord<ThreatChannels> {
public:
    struct Channel {
        AITimer timer;
        uint32_t flags = 0;
        float value = 0.0f;
        float startValue = 0.0f;
    };

    ThreatChannels();
    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }

    // Without restart only the value changes; with it the value (moved
    // gradually where the channel says so) becomes the start of a new decay.
    void SetThreat(int32_t channel, float value, bool restart);
    void SetDecayRate(float rate) { m_fDecayRate = rate; }
    // true: a new AI frame begins (channels set in the last one may decay);
    // false: every channel not set this frame decays.
    void Update(bool unfreeze);
    // The highest value of the channels in the mask that count now.
    float GetMixThreat(uint32_t mask) const;

    // The channels in their own archive section; a load with a channel
    // count other than 4 is refused above it and padded below it.
    using AIActorPart::Load;
    using AIActorPart::Save;
    using SavedRecord<ThreatChannels>::Load;
    using SavedRecord<ThreatChannels>::Save;
    using AIActorPart::Serialize;
    bool Serialize(ArchiveStream& stream);
    void DrawDebugInfo(DebugOverlay& overlay, const char* group) const;

    const Channel& GetChannel(int32_t channel) const { return m_aChannels[channel]; }
    float GetValue(int32_t channel) const
    {
        return channel >= 0 && channel < THREAT_CHANNELS ? m_aChannels[channel].value : 0.0f;
    }
    float GetDecayRate() const { return m_fDecayRate; }

private:
    Channel m_aChannels[THREAT_CHANNELS];
    float m_fDecayRate = 1.0f;
};

}  // namespace Vask
