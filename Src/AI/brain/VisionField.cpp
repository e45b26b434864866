/*
 * Works out how far and wide an NPC sees at this moment and moves its eye there smoothly. Init
 * stores the NPC's own view in m_Defaults, and what follows is scaled from that block, so it has
 * to run first. Near the player, Update has Compute refresh m_Target now and then, while the
 * caller's block glides after it on each tick; far away the defaults are copied in once. Compute
 * joins the percentages from Collect through Combine, then applies additions, light and grass, and
 * the limits. m_uApplied links the two branches: a near tick clears it, the far copy sets it.
 */
#include "AI/brain/VisionField.h"

#include "AI/framework/AISettings.h"
#include "AI/framework/Archive.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Serves as "no change" for distances and angles alike: GlideTowards snaps to the target below it,
// and RefreshDefaults keeps its block.
constexpr float VISION_SAME = 0.000001f;
constexpr int32_t VISION_BLOCK_BYTES = 32;
constexpr int32_t VISION_MODIFIER_BYTES = 40;

// Prefers the loaded eye settings and falls back to the built-in set when there is no settings
// object or it has no eye part, so callers get a usable reference either way.
const EyeSettings& VisionEyeSettings()
{
    // The set's own defaults, without a file: its angles are given in
    // degrees and turn into the radians the eye works in only as the set
    // is applied.
    static EyeSettings defaults;
    // A static initialiser, so Apply runs on the first call and later calls reuse the converted
    // angles.
    static const bool applied = defaults.Apply();
    (void)applied;
    const EyeSettings* loaded = g_opAISettings ? g_opAISettings->GetEye() : nullptr;
    return loaded ? *loaded : defaults;
}

// Has to run again after a change to viewDistance or viewAngle, or the base ranges go stale. With
// a view distance of 40 and 25 percent, the base distance is 50.
void SetPotentialRanges(const EyeSettings& eye, VisionBlock& b)
{
    b.baseDistance = b.viewDistance * (1.0f + eye.potentialDistancePersent / 100.0f);
    b.baseAngle = b.viewAngle * (1.0f + eye.potentialFovPersent / 100.0f);
}

// An NPC's own view of that distance and angle: its second range the view
// itself, its quick one a share of the distance.
void SetOwnView(const EyeSettings& eye, VisionBlock& b, float distance, float angle, float quickCoeff)
{
    b.viewDistance = distance;
    b.viewAngle = angle;
    SetPotentialRanges(eye, b);
    b.secondDistance = distance;
    b.secondAngle = angle;
    // Update later replaces this with its own coefficient times the gliding view distance.
    b.halfDistance = distance * quickCoeff;
}

// Moves value towards target by at most step; at or past it, the target.
float GlideTowards(float value, float target, float step)
{
    const float d = target - value;
    // Returning the target itself prevents overshoot and trembling around it: with target 12 and
    // step 0.5, 10 becomes 10.5, but 11.7 becomes exactly 12.
    if (std::fabs(d) < VISION_SAME || std::fabs(d) <= step)
        return target;
    return value + (d > 0.0f ? step : -step);
}

}  // namespace

// A source beyond the fourth is dropped, flag included. The flags tell which sources are present
// but not where they lie; Combine infers that from the order of the calls.
void VisionModifiers::Append(uint32_t flag, float distance, float angle)
{
    if (count >= MOST)
        return;
    distancePercent[count] = distance;
    anglePercent[count] = angle;
    ++count;
    flags |= flag;
}

void VisionField::Init(float angle, float distance, bool defaultAngle, bool defaultDistance, float quickCoeff)
{
    const EyeSettings& eye = VisionEyeSettings();
    m_fQuickCoeff = quickCoeff;
    m_Defaults = VisionBlock();
    SetOwnView(eye, m_Defaults, distance, angle, quickCoeff);
    // These marks remember which values came from the settings, so RefreshDefaults can follow a
    // change there while the NPC's own values stay.
    m_Defaults.bytes[0] = defaultDistance ? 1 : 0;
    m_Defaults.bytes[1] = defaultAngle ? 1 : 0;
    m_Target = m_Defaults;
    // Counts as applied, so a far tick copies nothing until a near tick has moved the eye away.
    m_uApplied = 1;
}

void VisionField::RefreshDefaults(const EyeSettings& eye)
{
    const float distance = m_Defaults.bytes[0] ? eye.defaultDistance : m_Defaults.viewDistance;
    const float angle = m_Defaults.bytes[1] ? eye.defaultFov : m_Defaults.viewAngle;
    if (std::fabs(distance - m_Defaults.viewDistance) <= VISION_SAME &&
        std::fabs(angle - m_Defaults.viewAngle) <= VISION_SAME)
        return;
    SetOwnView(eye, m_Defaults, distance, angle, m_fQuickCoeff);
}

// The order activity, attention, player is a contract with Combine. Without an activity, attention
// lies at 0 and the player at 1; with one, at 1 and 2.
VisionModifiers VisionField::Collect(const EyeSettings& eye, const VisionInputs& in)
{
    VisionModifiers m;
    if (in.activity >= 0 && in.activity < EyeSettings::ACTIVITIES)
        m.Append(VisionModifiers::ACTIVITY, eye.activityDistancePersent[in.activity],
                 eye.activityFovPersent[in.activity]);
    // Attention is clamped rather than skipped, because Combine reads its entry unconditionally.
    // An activity or player state out of range just adds no entry.
    const int32_t attention = std::clamp(in.attention, 0, EyeSettings::ATTENTIONS - 1);
    m.Append(VisionModifiers::ATTENTION, eye.attentionDistancePersent[attention], eye.attentionFovPersent[attention]);
    if (in.playerState >= 0 && in.playerState < EyeSettings::PLAYER_STATES)
        m.Append(VisionModifiers::PLAYER, eye.playerDistancePersent[in.playerState],
                 eye.playerFovPersent[in.playerState]);
    return m;
}

VisionBlock VisionField::Combine(const EyeSettings& eye, const VisionBlock& defaults, const VisionModifiers& m)
{
    // The attention entry always exists; the player's only when present;
    // the rest (the activity) count by their mean.
    const int32_t attention = (m.flags & VisionModifiers::ACTIVITY) ? 1 : 0;
    // The player's entry follows attention directly; -1 matches no index in the loop below and
    // leaves his factor at 100 percent.
    const int32_t player = (m.flags & VisionModifiers::PLAYER) ? attention + 1 : -1;
    float restDistance = 0.0f;
    float restAngle = 0.0f;
    int32_t rest = 0;
    for (int32_t i = 0; i < m.count; ++i) {
        if (i == attention || i == player)
            continue;
        restDistance += m.distancePercent[i];
        restAngle += m.anglePercent[i];
        ++rest;
    }
    VisionBlock b = defaults;
    const float pd = player >= 0 ? m.distancePercent[player] : 100.0f;
    const float pa = player >= 0 ? m.anglePercent[player] : 100.0f;
    // Percentages multiply: a default of 50 with attention 120 and player 50 gives 50 * 1.2 * 0.5
    // = 30, and an activity of 80 then makes it 24.
    b.viewDistance = defaults.viewDistance * m.distancePercent[attention] / 100.0f * pd / 100.0f;
    b.viewAngle = defaults.viewAngle * m.anglePercent[attention] / 100.0f * pa / 100.0f;
    if (rest > 0) {
        b.viewDistance *= restDistance / static_cast<float>(rest) / 100.0f;
        b.viewAngle *= restAngle / static_cast<float>(rest) / 100.0f;
    }
    SetPotentialRanges(eye, b);
    return b;
}

float VisionField::Visibility(const EyeSettings& eye, const VisionInputs& in)
{
    const int32_t attention = std::clamp(in.attention, 0, EyeSettings::ATTENTIONS - 1);
    const float playerLimit = in.playerState >= 0 && in.playerState < EyeSettings::PLAYER_STATES
                                  ? eye.playerVisionLevelLimit[in.playerState]
                                  : 0.0f;
    // The larger limit is the floor that darkness cannot go below: limits 20 and 30 give 0.3, and
    // light 0.5 then leaves 0.3 + 0.7 * 0.5 = 0.65.
    const float limit = std::clamp(std::max(eye.attentionVisionLevelLimit[attention], playerLimit) / 100.0f, 0.0f, 1.0f);
    const float light = limit + (1.0f - limit) * std::clamp(in.lightLevel, 0.0f, 1.0f);
    float grass = 1.0f;
    if (in.grassLevel >= 0.0f) {
        // A crawling player is seen more easily than one lying still.
        const float g = in.playerStill ? limit : std::min(limit, 0.4f);
        grass = g + (1.0f - g) * std::min(in.grassLevel, 1.0f);
    }
    // The stronger cover alone counts; light and grass are not multiplied together.
    return std::min(light, grass);
}

void VisionField::Compute(const EyeSettings& eye, const VisionInputs& in)
{
    VisionModifiers all = Collect(eye, in);
    VisionModifiers own = all;
    if (own.flags & VisionModifiers::PLAYER) {
        // The player's entry was appended last, so lowering the count removes it. The flag must go
        // too, or Combine would still read that slot as the player's.
        own.flags &= ~VisionModifiers::PLAYER;
        --own.count;
    }
    m_Modifiers = own;
    // Comes before both Combine calls, since they scale m_Defaults.
    RefreshDefaults(eye);
    const VisionBlock without = Combine(eye, m_Defaults, own);
    // The second range leaves out the player's gait, and also the additions, light and grass
    // applied further down.
    m_Target.secondDistance = without.viewDistance;
    m_Target.secondAngle = without.viewAngle;
    const VisionBlock with = Combine(eye, m_Defaults, all);
    m_Target.viewAngle = with.viewAngle;
    // Added after the percentages but before Visibility, so darkness shrinks these additions as
    // well.
    m_Target.viewDistance = with.viewDistance + m_fDistanceAddition + eye.yDifferentCoeff * in.heightDifference;
    const float a = eye.fovPlayerNearAddition;
    if (a >= 0.1f && in.playerDistance <= eye.fovPlayerNearMaxRadius) {
        // f is 0 up to the inner radius (full addition) and 1 at the outer one (none). With radii
        // 2 and 10 and the player at 4, f is 0.25 and three quarters of the addition remain.
        float f = 0.0f;
        if (in.playerDistance > eye.fovPlayerNearMinRadius && eye.fovPlayerNearMaxRadius > eye.fovPlayerNearMinRadius)
            f = std::clamp((in.playerDistance - eye.fovPlayerNearMinRadius) /
                               (eye.fovPlayerNearMaxRadius - eye.fovPlayerNearMinRadius),
                           0.0f, 1.0f);
        m_Target.viewAngle += a * (1.0f - f);
    }
    m_Target.viewDistance *= Visibility(eye, in);
    SetPotentialRanges(eye, m_Target);
    const float distance = std::clamp(m_Target.viewDistance, eye.minDefaultDistance, eye.maxDefaultDistance);
    const float angle = std::clamp(m_Target.viewAngle, eye.minDefaultFov, eye.maxDefaultFov);
    // The limits bind the view, not the base ranges, which are derived anew from the clamped view
    // and may lie beyond the maximum.
    if (distance != m_Target.viewDistance || angle != m_Target.viewAngle) {
        m_Target.viewDistance = distance;
        m_Target.viewAngle = angle;
        SetPotentialRanges(eye, m_Target);
    }
}

void VisionField::Update(VisionBlock& vision, const VisionInputs& in, float quickRadiusCoeff)
{
    const EyeSettings& eye = VisionEyeSettings();
    // Compares squares to spare a root; exactly 700 already counts as far.
    if (in.playerDistance * in.playerDistance >= NEAR_SQUARED) {
        if (!m_uApplied) {
            RefreshDefaults(eye);
            // A jump, not a glide. The recompute timer is left alone, so a quick return may still
            // use the earlier target.
            vision = m_Defaults;
            m_uApplied = 1;
        }
        return;
    }
    if (!m_RecomputeTimer.IsRunning() || m_RecomputeTimer.HasRunLongerThan(RECOMPUTE_SECONDS)) {
        Compute(eye, in);
        m_RecomputeTimer.Start();
    }
    const float v = eye.transformBlendDistanceVelocity;
    auto distanceStep = [&](float current, float target) {
        const float d = std::fabs(target - current);
        // The speed grows with the gap: v up to 50, 11 times v from 200 on, and 6 times v at 125.
        // Big changes catch up quickly while small ones stay smooth.
        return (v + 10.0f * v * std::clamp((d - 50.0f) / 150.0f, 0.0f, 1.0f)) * in.step;
    };
    vision.viewDistance = GlideTowards(vision.viewDistance, m_Target.viewDistance,
                                       distanceStep(vision.viewDistance, m_Target.viewDistance));
    vision.baseDistance = GlideTowards(vision.baseDistance, m_Target.baseDistance,
                                       distanceStep(vision.baseDistance, m_Target.baseDistance));
    vision.secondDistance = GlideTowards(vision.secondDistance, m_Target.secondDistance,
                                         distanceStep(vision.secondDistance, m_Target.secondDistance));
    const float turn = eye.transformBlendFovVelocity * in.step;
    vision.viewAngle = GlideTowards(vision.viewAngle, m_Target.viewAngle, turn);
    vision.baseAngle = GlideTowards(vision.baseAngle, m_Target.baseAngle, turn);
    vision.secondAngle = GlideTowards(vision.secondAngle, m_Target.secondAngle, turn);
    // Taken from the distance just glided, so the quick range keeps its share during the movement.
    vision.halfDistance = quickRadiusCoeff * vision.viewDistance;
    m_uApplied = 0;
}

bool VisionField::Serialize(ArchiveStream& stream)
{
    char applied = static_cast<char>(m_uApplied);
    // A reader takes the blocks aside until the whole record is read.
    VisionBlock loadedTarget;
    VisionBlock loadedDefaults;
    VisionModifiers loadedModifiers;
    const bool writing = stream.IsWriting();
    // One list of fields serves both directions: a writer works on the members, a reader on the
    // local copies, which replace the members only after success.
    VisionBlock& target = writing ? m_Target : loadedTarget;
    VisionBlock& defaults = writing ? m_Defaults : loadedDefaults;
    VisionModifiers& modifiers = writing ? m_Modifiers : loadedModifiers;
    const bool done = stream.Section(SAVE_VERSION, [&](Archive& a) {
        a.Value(applied);
        // Blocks of another length, or more modifiers than the record
        // holds, are no vision field of this program.
        a.Buffer(&target, VISION_BLOCK_BYTES);
        a.Buffer(&defaults, VISION_BLOCK_BYTES);
        a.Buffer(&modifiers, VISION_MODIFIER_BYTES);
        // The count bounds loops over four-entry arrays, so a bad one must fail the load before it
        // reaches m_Modifiers.
        a.Check(modifiers.count >= 0 && modifiers.count <= VisionModifiers::MOST);
        a.Value(m_RecomputeTimer);
        a.Value(m_fQuickCoeff);
        a.SetFieldVersion(0x1001);
        a.Value(m_fDistanceAddition);
    });
    if (!done || writing)
        return done;
    m_uApplied = static_cast<uint8_t>(applied);
    m_Target = target;
    m_Defaults = defaults;
    m_Modifiers = modifiers;
    return true;
}

}  // namespace Vask
