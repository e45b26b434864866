/*
 * Keeps a threat level for each channel, lets it fade with time and combines the channels into one
 * value. SetThreat with restart records a start value and starts the channel's timer; Update works
 * out the present value from these two, following the decay flags. A channel set this way is held
 * until Update(true) clears its mark, after which Update(false) lets it fade. GetMixThreat takes
 * the highest channel that counts, depending on whether the owner knows the player.
 */
#include "AI/brain/ThreatChannels.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Archive.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"

#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr uint16_t THREAT_ARCHIVE_VERSION = 0x1001;
constexpr uint16_t DECAY_RATE_FIELD = 0x1001;
constexpr float GRADUAL_STEP_FACTOR = 2.0f;
// A level of 0.6 at a decay rate of 0.1 fades in 6 seconds on the linear curve and in 10 on the
// slow one.
constexpr float SLOW_DECAY_FACTOR = 0.6f;

}  // namespace

ThreatChannels::ThreatChannels()
{
    m_aChannels[THREAT_VISION].flags = THREAT_LINEAR | THREAT_IN_MIX;
    m_aChannels[THREAT_SOUND].flags = THREAT_LINEAR_SLOW | THREAT_IN_MIX;
    // Has no decay flag, so Update leaves its value alone and it stays until it is set again.
    m_aChannels[THREAT_DECAMOUFLAGE].flags = THREAT_IN_MIX;
    m_aChannels[THREAT_SCRIPT].flags = THREAT_LINEAR_SLOW | THREAT_IN_MIX;
}

void ThreatChannels::SetThreat(int32_t channel, float value, bool restart)
{
    if (channel < 0 || channel >= THREAT_CHANNELS)
        return;
    Channel& c = m_aChannels[channel];
    // Only the present value changes. If the channel is fading, the next decay step works from the
    // old start value and replaces it.
    if (!restart) {
        c.value = value;
        return;
    }
    // A gradual channel moves by at most twice g_fAIStep per call and does not pass its target.
    // With a step of 0.1 it goes from 0.5 towards 1.0 by 0.2, to 0.7; towards 0.4 it stops at 0.4.
    if ((c.flags & THREAT_GRADUAL) && std::fabs(value - c.value) >= 0.000001f) {
        const float step = GRADUAL_STEP_FACTOR * g_fAIStep;
        value = value > c.value ? std::fmin(c.value + step, value) : std::fmax(c.value - step, value);
    }
    c.value = value;
    c.startValue = value;
    c.timer.Start();
    c.flags |= THREAT_SET_THIS_FRAME;
}

void ThreatChannels::Update(bool unfreeze)
{
    // This form only lifts the hold set by SetThreat; no value fades in the same call.
    if (unfreeze) {
        for (Channel& c : m_aChannels)
            c.flags &= ~THREAT_SET_THIS_FRAME;
        return;
    }
    const float r = m_fDecayRate;
    for (Channel& c : m_aChannels) {
        if ((c.flags & THREAT_SET_THIS_FRAME) || !c.timer.IsRunning())
            continue;
        const float t = c.timer.Elapsed();
        // Each curve starts from startValue and the whole elapsed time, so the result does not
        // depend on how often Update runs. With a start of 1.0, a rate of 0.1 and 2 seconds gone,
        // they give 0.8, 0.88, 0.6 and 0.2 in this order.
        const struct {
            uint32_t flag;
            float value;
        } steps[] = {
            {THREAT_LINEAR, c.startValue - t * r},
            {THREAT_LINEAR_SLOW, c.startValue - t * (r * SLOW_DECAY_FACTOR)},
            {THREAT_QUADRATIC, c.startValue - t * (r * t)},
            {THREAT_CUBIC, c.startValue - t * (t * (r * t))},
        };
        // With several decay flags set, the last matching curve decides, unless an earlier one has
        // already reached zero.
        for (const auto& step : steps) {
            if ((c.flags & step.flag) == 0)
                continue;
            c.value = step.value;
            if (c.value <= 0.0f) {
                c.value = 0.0f;
                c.startValue = 0.0f;
                // With the timer stopped, later updates skip the channel until SetThreat restarts
                // it.
                c.timer.Stop();
                break;
            }
        }
    }
}

// Bit i of the mask admits channel i. The result is the highest level, not a sum, and is at least
// 0.
float ThreatChannels::GetMixThreat(uint32_t mask) const
{
    const bool knows = m_pOwner && m_pOwner->KnowsPlayer();
    const bool seenAsKnown = knows || (m_pOwner && (m_pOwner->GetModeFlags() & MODE_THREAT_AS_KNOW_PLAYER) != 0);
    float mix = 0.0f;
    for (int32_t i = 0; i < THREAT_CHANNELS; ++i) {
        const Channel& c = m_aChannels[i];
        if ((mask & (1u << i)) == 0 || (c.flags & THREAT_IN_MIX) == 0)
            continue;
        // Script threat counts in every case, decamouflage only while the player is not known,
        // vision and sound only when he is known or the mode flag says so. With vision 0.8,
        // decamouflage 0.5 and script 0.3, the mix is 0.5 for an unknown player and 0.8 for a
        // known one. Without an owner the player counts as unknown.
        const bool counts = i == THREAT_SCRIPT || (i == THREAT_DECAMOUFLAGE ? !knows : seenAsKnown);
        if (counts && c.value > mix)
            mix = c.value;
    }
    return mix;
}

bool ThreatChannels::Serialize(ArchiveStream& stream)
{
    Archive archive;
    if (!stream.OpenSection(archive, THREAT_ARCHIVE_VERSION))
        return false;
    uint8_t count = THREAT_CHANNELS;
    archive.Value(count);
    // Four channels are all there is room for: more cannot be kept.
    archive.Check(count <= THREAT_CHANNELS, "Incorrect threat channels number");
    // Leaves before the loop, because a larger count would index past the end of m_aChannels.
    if (archive.IsFailed())
        return false;
    for (int32_t i = 0; i < count; ++i) {
        Channel& c = m_aChannels[i];
        archive.Value(c.flags);
        archive.Value(c.startValue);
        archive.Value(c.value);
        archive.Value(c.timer);
    }
    if (count != THREAT_CHANNELS) {
        LogMessage("Warning! Bad threat channels number .. Restore default.");
        // A record with fewer channels fills the first ones; the rest lose their levels but keep
        // their flags. With a count of 3, channel 3 is set to zero.
        for (int32_t i = count; i < THREAT_CHANNELS; ++i) {
            m_aChannels[i].value = 0.0f;
            m_aChannels[i].startValue = 0.0f;
        }
    }
    archive.SetFieldVersion(DECAY_RATE_FIELD);
    archive.Value(m_fDecayRate);
    return !archive.IsFailed();
}

void ThreatChannels::DrawDebugInfo(DebugOverlay& overlay, const char* group) const
{
    if (!m_pOwner || !m_pOwner->IsValid())
        return;
    char line[96];
    // The mask admits every channel, but the rules on knowing the player still apply, so the mix
    // can be lower than a single level printed below it.
    std::snprintf(line, sizeof line, "mix threat level: %f", double(GetMixThreat(0xFFFFFFFFu)));
    overlay.AddText(group, line, 0xFF000000u);
    const struct {
        const char* format;
        int32_t channel;
    } lines[] = {
        {"vision threat level: %f", THREAT_VISION},
        {"decamouflage threat level: %f", THREAT_DECAMOUFLAGE},
        {"script threat level: %f", THREAT_SCRIPT},
        {"sound threat level: %f", THREAT_SOUND},
    };
    for (const auto& entry : lines) {
        std::snprintf(line, sizeof line, entry.format, double(m_aChannels[entry.channel].value));
        overlay.AddText(group, line, 0xFF000000u);
    }
}

}  // namespace Vask
