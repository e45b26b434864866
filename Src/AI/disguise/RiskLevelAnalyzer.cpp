// The risk level: a scan of the hostile brains into one reading, and the
// shown values moving towards it.
#include "AI/framework/AIMath.h"
#include "AI/disguise/RiskLevelAnalyzer.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Archive.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "Core/DebugOverlay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

constexpr uint16_t RISK_VERSION = 0x1000;
// Five values of four bytes each; Serialize loops over exactly 5 x 4 bytes, so adding a value
// means changing this size and both loops together.
constexpr int32_t RISK_BUFFER = 20;
constexpr int32_t TASK_TYPE_FOLLOW_PLAYER = 3;
constexpr int32_t TASK_TYPE_INVESTIGATE_BODY = 9;
constexpr int32_t TASK_TYPE_SMART_FIGHT = 10;
constexpr int32_t TASK_TYPE_CALL_ALERT = 15;
constexpr uint32_t INVESTIGATION_RAISES_RISK = 0x20;
constexpr float CONTACT_FADE = 5.0f;
// At or below FOLLOW_NEAR a following brain gives the full level, and from FOLLOW_NEAR +
// FOLLOW_SPAN = 300 on it gives none. The WATCH pair works the same way and reaches zero at 200.
constexpr float FOLLOW_NEAR = 100.0f;
constexpr float FOLLOW_SPAN = 200.0f;
constexpr float WATCH_NEAR = 20.0f;
constexpr float WATCH_SPAN = 180.0f;
// Level units per second: a full climb from 0 to 1 takes 1 s, a full drop about 1.7 s.
constexpr float LEVEL_RISE = 1.0f;
constexpr float LEVEL_FALL = 0.6f;
// Colour channel units (0 to 255) per second, so 90 for the fast rate and 45 for the slow one.
constexpr float RED_FAST = 1.5f * 60.0f;
constexpr float RED_SLOW = 1.5f * 30.0f;
constexpr float THREAT_RATE = 0.65f;
constexpr float ICON_HOLD = 0.5f;
constexpr uint32_t RISK_YELLOW = 0xFFFFFF00u;
constexpr uint32_t RISK_RED = 0xFFFF0000u;

// (e - near) / span above near, else 0; at most 1.
float Fade(float e, float nearDistance, float span)
{
    // With near 100 and span 200, a distance of 200 gives 0.5 and anything from 300 up gives 1.
    // Callers subtract the result from 1 to get a level that grows as the distance shrinks.
    return std::min(e > nearDistance ? (e - nearDistance) / span : 0.0f, 1.0f);
}

// From one value towards the target at the rate per second over dt.
float MoveTowards(float from, float to, float rate, float dt)
{
    // A difference this small counts as arrived, so the value lands exactly on the target.
    if (std::fabs(to - from) < 1.0e-6f)
        return to;
    const float step = rate * dt;
    // The step is cut at the target, so a long dt cannot overshoot: from 0.9 to 1 at rate 1 with
    // dt 0.5 gives 1, not 1.4.
    if (to > from)
        return from + step >= to ? to : from + step;
    return from - step <= to ? to : from - step;
}

}  // namespace

// Scan builds a fresh target from the brains without touching the members; Apply then moves the
// shown values one time step towards it. Sudden changes in the world therefore appear as ramps.
void RiskLevelAnalyzer::Update()
{
    RiskReading reading;
    Scan(reading);
    Apply(reading);
}

bool RiskLevelAnalyzer::Scan(RiskReading& r) const
{
    // Clears whatever the caller passed in, so without a manager the reading holds its defaults
    // and Apply lets the shown values drift back to them.
    r = RiskReading{};
    if (!m_pManager)
        return true;
    bool following = false;
    const AIPlayerModel* model = m_pManager->GetPlayerModel();
    const Vec3 player = model ? model->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
    // The contact with the player fading over 5 s after the last sight.
    const auto contactThreat = [&r](const DisguiseObserver& facts) {
        if (!facts.inContact)
            return;
        if (facts.seesPlayer) {
            r.mixThreat = 1.0f;
            return;
        }
        // Stays 0 when there is no running timer. Otherwise it falls linearly: 2 s after the stamp
        // gives 0.6, and a stamp not yet in the past counts as 1.
        float f = 0.0f;
        if (facts.contactTimer && facts.contactTimer->IsRunning()) {
            const float e = g_fAITime - facts.contactTimer->GetStamp();
            f = e <= 0.0f ? 1.0f : e > CONTACT_FADE ? 0.0f : 1.0f - e / CONTACT_FADE;
        }
        r.mixThreat = std::max(r.mixThreat, f);
    };
    for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i) {
        AIActor* brain = m_pManager->GetBrain(i);
        const AIActorProperties* properties = brain->GetProperties();
        if (!properties || !properties->Has(AP_PLAYER_IS_ENEMY))
            continue;
        DisguiseObserver facts;
        brain->GetDisguiseFacts(facts);
        const float d = LevelDistance(brain->GetPosition(), player);
        // Both threats are merged before the task checks below, so a hostile brain without a
        // current task still counts towards them.
        r.mixThreat = std::max(r.mixThreat, facts.mixThreat);
        r.visionThreat = std::max(r.visionThreat, facts.seesPlayer ? 1.0f : facts.visionThreat);
        const int32_t t = brain->GetCurrentTaskType();
        if (t < 0)
            continue;
        // The two combat cases come before the alert group test, so a fighting or following brain
        // counts whatever its group.
        const bool knows = brain->KnowsPlayer() || facts.threatAsKnowPlayer;
        if (knows && t == TASK_TYPE_SMART_FIGHT) {
            contactThreat(facts);
            r.icon = RISK_ICON_COMBAT;
            r.colour = RISK_RED;
            r.level = 1.0f;
            // Level and vision threat are at their peak here, so the scan stops, and the
            // camouflage step is skipped too. The vision threat may come from an earlier brain.
            if (r.visionThreat >= 0.99f)
                return true;
            continue;
        }
        if (knows && t == TASK_TYPE_FOLLOW_PLAYER) {
            contactThreat(facts);
            r.icon = RISK_ICON_COMBAT;
            r.colour = RISK_RED;
            r.level = std::max(r.level, 1.0f - Fade(d, FOLLOW_NEAR, FOLLOW_SPAN));
            following = true;
            continue;
        }
        const int32_t group = brain->GetAlertGroup();
        // Brains with no alert group, or whose group already has a local alert, add nothing to the
        // level from here on.
        if (group == 0 || m_pManager->IsLocalAlert(group))
            continue;
        if (t == TASK_TYPE_CALL_ALERT) {
            r.icon = RISK_ICON_ALERT;
            r.colour = RISK_RED;
            const float e = LevelDistance(brain->GetPosition(), facts.watchPoint);
            r.level = std::max(r.level, 1.0f - Fade(e, WATCH_NEAR, WATCH_SPAN));
        } else if (facts.telepathicRemaining >= 0.0f) {
            r.icon = RISK_ICON_ALERT;
            r.colour = RISK_RED;
            const float total = GetActorSettings().telepaticAlertTime;
            const float rem = facts.telepathicRemaining;
            const float f = std::min(rem > 0.0f && total > 0.0f ? rem / total : 0.0f, 1.0f);
            r.level = std::max(r.level, 1.0f - f);
        } else if (t == TASK_TYPE_INVESTIGATE_BODY && (facts.topTaskFlags & INVESTIGATION_RAISES_RISK)) {
            const float e = LevelDistance(brain->GetPosition(), facts.watchPoint);
            const float v = 1.0f - Fade(e, WATCH_NEAR, WATCH_SPAN);
            // Yellow replaces the current icon and colour only when this level is strictly higher,
            // so a tie keeps what an earlier brain set.
            if (r.level < v) {
                r.icon = RISK_ICON_ALERT;
                r.colour = RISK_YELLOW;
                r.level = v;
            }
        }
    }
    const auto* camouflage = m_pManager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
    // A following brain rules camouflage out. Otherwise its state wins ties, so at level 0 its
    // icon and colour are still the ones taken.
    if (!following && camouflage && model && model->IsCamouflaged()) {
        int32_t icon = 0;
        uint32_t colour = 0;
        const float total = camouflage->GetGlobalState(&icon, &colour);
        if (total >= r.level) {
            r.level = total;
            r.icon = icon;
            r.colour = colour;
        }
    }
    return true;
}

void RiskLevelAnalyzer::Apply(const RiskReading& r)
{
    const float dt = g_fAIStep;
    // Must be read before m_fLevel moves; the icon test further down relies on it as well.
    const bool rising = r.level > m_fLevel;
    m_fLevel = MoveTowards(m_fLevel, r.level, rising ? LEVEL_RISE : LEVEL_FALL, dt);

    const auto channel = [](uint32_t colour, int32_t shift) { return static_cast<float>((colour >> shift) & 0xFF); };
    const float red = channel(m_dwColour, 16);
    const float targetRed = channel(r.colour, 16);
    // Red and the other two channels swap rates. From yellow to red the red channel is equal,
    // which counts as not rising, so green falls at 90 per second and takes about 2.8 s from 255.
    const bool redRises = targetRed > red;
    const float newRed = MoveTowards(red, targetRed, redRises ? RED_FAST : RED_SLOW, dt);
    const float otherRate = redRises ? RED_SLOW : RED_FAST;
    const float newGreen = MoveTowards(channel(m_dwColour, 8), channel(r.colour, 8), otherRate, dt);
    const float newBlue = MoveTowards(channel(m_dwColour, 0), channel(r.colour, 0), otherRate, dt);
    const auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    m_dwColour = 0xFF000000u | byte(newRed) << 16 | byte(newGreen) << 8 | byte(newBlue);

    // A rising level switches the icon at once; otherwise the current one stays for at least
    // ICON_HOLD seconds, which keeps it from flickering between brains.
    if (r.icon != m_iIcon && (rising || !m_IconTimer.IsRunning() || m_IconTimer.HasRunLongerThan(ICON_HOLD))) {
        m_iIcon = r.icon;
        m_IconTimer.Start();
    }
    m_fMixThreat = MoveTowards(m_fMixThreat, r.mixThreat, THREAT_RATE, dt);
    m_fVisionThreat = MoveTowards(m_fVisionThreat, r.visionThreat, THREAT_RATE, dt);
}

void RiskLevelAnalyzer::PrintDebugInfo(DebugOverlay& overlay) const
{
    char text[80];
    std::snprintf(text, sizeof(text), "risk level: %f", static_cast<double>(m_fLevel));
    overlay.AddText("Risk level analyer", text, m_dwColour);
    std::snprintf(text, sizeof(text), "risk icon 0x%X", static_cast<unsigned>(m_iIcon));
    overlay.AddText("Risk level analyzer", text, 0xFF000000u);
}

bool RiskLevelAnalyzer::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(RISK_VERSION, [&](Archive& a) {
        a.SetFieldVersion(RISK_VERSION);
        a.Value(m_fReserved);
        // The five values as one block of their bytes: a block of another
        // length fails the load and leaves them as they were.
        uint8_t buffer[RISK_BUFFER];
        // The order of these values is the saved layout and must match the assignments after
        // reading. Floats travel as their bit patterns, so they come back exactly.
        uint32_t values[5] = {static_cast<uint32_t>(m_iIcon), m_dwColour, std::bit_cast<uint32_t>(m_fLevel),
                              std::bit_cast<uint32_t>(m_fMixThreat), std::bit_cast<uint32_t>(m_fVisionThreat)};
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t b = 0; b < 4; ++b)
                buffer[i * 4 + b] = static_cast<uint8_t>(values[i] >> (8 * b));
        a.Buffer(buffer, RISK_BUFFER);
        if (a.IsReading() && !a.IsFailed()) {
            for (int32_t i = 0; i < 5; ++i) {
                values[i] = 0;
                for (int32_t b = 0; b < 4; ++b)
                    values[i] |= static_cast<uint32_t>(buffer[i * 4 + b]) << (8 * b);
            }
            m_iIcon = static_cast<int32_t>(values[0]);
            m_dwColour = values[1];
            m_fLevel = std::bit_cast<float>(values[2]);
            m_fMixThreat = std::bit_cast<float>(values[3]);
            m_fVisionThreat = std::bit_cast<float>(values[4]);
        }
        a.Value(m_IconTimer);
    });
}

}  // namespace Vask
