// What a brain tells of itself: the line of its AI function log and its
// debug page in the debug overlay.
#include "AI/brain/NPCReport.h"

#include "AI/brain/NPCBrain.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AIReport.h"
#include "AI/framework/SoundSystem.h"
#include "AI/tactics/TacticalService.h"
#include "AI/brain/Task.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/DebugOverlay.h"
#include "RenderSystem/DebugDraw.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace Vask {

namespace {

// Turns the state of one NPCBrain into text in two ways, reading the brain without changing its
// fields directly. For the log, LogFunction checks the report switch, LogFunctionLine supplies the
// buffer, and FormatFunctionLine fills it through a LineWriter with semicolon-ended fields. For
// the screen, DrawDebugInfo adds lines under the NPC's name, stops early for a dead NPC, and ends
// by letting the top task add its own output. DrawSoundDistances joins that page only while its
// console variable is on.
constexpr uint32_t DEBUG_TEXT_COLOUR = 0xFF000000u;
constexpr uint32_t DEBUG_RED = 0xFFFF0000u;
constexpr float WATCH_MARKER_RADIUS = 0.5f;

// The condition letters in the order of the log line.
constexpr struct {
    // The bit is only a mask; the row's place decides where its letters appear. Conditions 0x1008
    // therefore print "fp cs ", because the row for 0x8 stands after the one for 0x1000.
    uint32_t bit;
    const char* letters;
} CONDITION_LETTERS[] = {
    {0x1, "se"},      {0x2, "sb"},      {0x4, "m"},       {0x10, "ss"},     {0x40, "dd"},     {0x80, "kp"},
    {0x200, "dp"},    {0x400, "ds"},    {0x800, "da"},    {0x1000, "fp"},   {0x8, "cs"},      {0x20, "sd"},
    {0x100, "pd"},    {0x2000, "pn"},   {0x4000, "bd"},   {0x8000, "cc"},   {0x10000, "sr"},  {0x20000, "sss"},
    {0x40000, "pm"},  {0x80000, "sni"}, {0x100000, "ai"}, {0x200000, "pr"}, {0x400000, "hu"},
};

// Text appended to a bounded line.
class LineWriter {
public:
    // The buffer belongs to the caller and must outlive the writer. It is terminated at once, so
    // it holds a valid empty string even if nothing is added.
    LineWriter(char* line, int32_t size) : m_pLine(line), m_iSize(size)
    {
        if (size > 0)
            line[0] = '\0';
    }
    void Add(const char* format, ...)
    {
        // The last byte is kept for the terminator. A size of 1, 0 or less makes this true from
        // the start, so nothing is written and the subtraction below cannot give a negative
        // length.
        if (m_iUsed >= m_iSize - 1)
            return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(m_pLine + m_iUsed, static_cast<size_t>(m_iSize - m_iUsed), format, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had, not what fitted, so the sum
        // must be clamped. With size 10 and 6 used, an 8-character text stores 3 characters and
        // m_iUsed becomes min(9, 14) = 9; later calls then return at once. A negative result, an
        // encoding error, leaves the position as it was.
        if (n > 0)
            m_iUsed = std::min(m_iSize - 1, m_iUsed + n);
    }

private:
    char* m_pLine;
    int32_t m_iSize;
    int32_t m_iUsed = 0;
};

// A stopped timer gives 0, so in the log it looks the same as one that has just started.
double SecondsSince(const AITimer& timer) { return timer.IsRunning() ? static_cast<double>(timer.Elapsed()) : 0.0; }

constexpr float SOUND_TEST_REACH = 350.0f;
// Capacity of both result arrays below, which are filled in parallel and must stay the same size.
constexpr int32_t SOUND_TEST_FOUND = 64;

// The test of how far a sound carries between the NPC and the player: the
// way through the rooms, and the NPC's own entry among those the player
// would reach within twice that way.
void DrawSoundDistances(const NPCBrain& brain, const AIManager& manager, const Vec3& player, DebugOverlay& overlay)
{
    // Each leg costs its length; a marked leg halves what is left.
    const PortalPassFunc halving = [](const Vec3* point, const Vec3* portal, bool marked, float* remaining) {
        return SpendPortalStep(*point, *portal, marked, 0.5f, remaining);
    };
    const Vec3 at = brain.BaseNPC::GetPosition();
    const float straight = Distance(at, player);
    const auto add = [&](const char* text) { overlay.AddText(brain.GetName(), text, DEBUG_TEXT_COLOUR); };
    const float sound = manager.GetSoundDistance(at, player, SOUND_TEST_REACH, halving);
    char line[96];
    std::snprintf(line, sizeof line, "D[sound]: %f(%f)", static_cast<double>(sound), static_cast<double>(straight));
    add(line);
    AIActor* found[SOUND_TEST_FOUND];
    float distances[SOUND_TEST_FOUND];
    // The search radius follows from the measured way: a sound distance of 40 searches within 80
    // of the player.
    const float reach = 2.0f * sound;
    const int32_t n = manager.FindObjectsNear(player, reach, reach, found, SOUND_TEST_FOUND, AI_FIND_THROUGH_PORTALS,
                                              nullptr, halving, distances);
    // The NPC is looked for by address among the results. If it is not there, no "D[near]" line
    // appears, which itself tells that the search did not return it.
    for (int32_t i = 0; i < n; ++i)
        if (found[i] == &brain) {
            std::snprintf(line, sizeof line, "D[near]: %f(%f)", static_cast<double>(distances[i]),
                          static_cast<double>(straight));
            add(line);
        }
}

}  // namespace

void NPCReport::FormatFunctionLine(char* line, int32_t size, const char* tag, const char* text) const
{
    LineWriter out(line, size);
    out.Add("%s;", m_Brain.GetName());
    out.Add("%f;", static_cast<double>(g_fAITime));
    // A null tag drops the whole field, semicolon included, so a reader of the log cannot count on
    // fixed field positions.
    if (tag)
        out.Add("%s;", tag);
    // The given text takes precedence over the name of the top task. The stack is checked before
    // GetTop, and with neither text nor task the field is left out.
    if (text)
        out.Add("%s;", text);
    else if (!m_Brain.m_Tasks.IsEmpty())
        out.Add("%s;", m_Brain.m_Tasks.GetTaskName(m_Brain.m_Tasks.GetTop().type));
    out.Add("attention: %d;", m_Brain.BaseNPC::GetAttention());
    const uint32_t conditions = m_Brain.m_Conditions.current;
    for (const auto& entry : CONDITION_LETTERS)
        if (conditions & entry.bit)
            out.Add("%s ", entry.letters);
    // Closes the condition list even when no bit matched, so an empty list still shows as a lone
    // semicolon.
    out.Add(";");
    const uint32_t known = m_Brain.m_EnemyInfo.GetFlags();
    if (known & EI_IN_VIEW)
        out.Add("sn ");
    if (known & EI_SEE)
        out.Add("s ");
    if (known & EI_KNOW_POSITION)
        out.Add("kp ");
    if (known & EI_POSITION_VAGUE)
        out.Add("tk ");
    // Asked through the method and not read from the flags fetched above, unlike its neighbours.
    if (m_Brain.m_EnemyInfo.KnowPlayer())
        out.Add("k ");
    if (known & EI_MISSED)
        out.Add("m ");
    if (known & EI_MISSED_TOLD)
        out.Add("mi");
    out.Add(";");
    out.Add("mt: %f;", SecondsSince(m_Brain.m_EnemyInfo.GetMissTimer()));
    out.Add("kt: %f;", SecondsSince(m_Brain.m_EnemyInfo.GetKnowTimer()));
    out.Add("nm: %f;", SecondsSince(m_Brain.m_EnemyInfo.GetMarkTimer()));
}

void NPCReport::LogFunctionLine(const char* tag, const char* text) const
{
    // A longer line is cut at 511 characters by the writer.
    char line[512];
    FormatFunctionLine(line, static_cast<int32_t>(sizeof line), tag, text);
    // The line goes in as an argument, not as the format, so a percent sign in a name or text is
    // printed as it stands.
    LogMessage("%s", line);
}

void NPCReport::LogFunction(const char* tag, const char* text) const
{
    // Only this entry point looks at the report switch; LogFunctionLine writes unconditionally.
    if (IsAIReportEnabled())
        LogFunctionLine(tag, text);
}

void NPCReport::DrawDebugInfo(DebugOverlay& overlay) const
{
    const char* const group = m_Brain.GetName();
    char line[192];
    const auto add = [&](const char* text) { overlay.AddText(group, text, DEBUG_TEXT_COLOUR); };
    // A dead NPC's brain is marked disabled at its death.
    if (m_Brain.IsEntityDisabled()) {
        const bool dangerous = m_Brain.IsBodyDangerous(nullptr, 6, nullptr);
        std::snprintf(line, sizeof line, "actor dead... %s", dangerous ? "body is dangerous" : "");
        add(line);
        std::snprintf(line, sizeof line, "body vision: %f", static_cast<double>(m_Brain.GetVisionLevel()));
        add(line);
        // Nothing about watching, voice, mode flags or tasks is drawn for a dead NPC.
        return;
    }
    if (m_Brain.m_pMemory->Count(TYPE_DYNAMIC_ALERT) > 0) {
        std::snprintf(line, sizeof line, "alert: %s", "dynamic alert");
        add(line);
    }
    // The running timer is what marks the watch point as current; without it no marker or line is
    // drawn.
    if (m_Brain.m_Senses.watchTimer.IsRunning()) {
        const Vec3 at = m_Brain.BaseNPC::GetPosition();
        DebugDrawSphere(m_Brain.m_Senses.watchPoint, DEBUG_RED, WATCH_MARKER_RADIUS);
        DebugDrawLine(m_Brain.m_Senses.watchPoint, at, DEBUG_RED);
    }
    // The voice it speaks.
    if (const SoundSystem* sounds = m_Brain.GetManager() ? m_Brain.GetManager()->GetSoundSystem() : nullptr) {
        const char* sample = nullptr;
        float volume = 0.0f, length = 0.0f, rest = 0.0f;
        // Both calls must succeed before anything is printed. The order matters, since the first
        // fills sample, which is still null until then.
        if (sounds->GetVoiceInfo(&m_Brain, &sample, &volume, &length) && sounds->IsActorVoicePlaying(&m_Brain, &rest)) {
            std::snprintf(line, sizeof line, "sfx: %s volume: %f length: %f rest: %f", sample,
                          static_cast<double>(volume), static_cast<double>(length), static_cast<double>(rest));
            add(line);
        }
    }
    // Made the first time a living NPC's page is drawn.
    static ConVar ai_draw_test_sound_distance("ai_draw_test_sound_distance", false);
    const AIManager* manager = m_Brain.GetManager();
    const AIPlayerModel* player = manager ? manager->GetPlayerModel() : nullptr;
    // The player model is fetched only through a manager, so a non-null player also proves that
    // manager may be dereferenced.
    if (ai_draw_test_sound_distance.GetBool() && player)
        DrawSoundDistances(m_Brain, *manager, player->GetPosition(), overlay);
    // Rebuilt from the current flags on each call, and shown in this order. MODE_CAN_LOOK_PLAYER
    // is tested the other way round: its line appears when the flag is missing.
    const struct {
        bool on;
        const char* text;
    } facts[] = {
        {(m_Brain.m_dwBrainFlags & BRAIN_ASLEEP) != 0, "actor is disabled"},
        {(m_Brain.m_dwBrainFlags & F_IS_SLEEPING) != 0, "actor is sleeping..."},
        {(m_Brain.m_dwModeFlags & MODE_SURRENDER) != 0, "synchronization is locked..."},
        {(m_Brain.m_dwModeFlags & MODE_FORBID_STONE_ATTENTION) != 0, "stone attention forbided..."},
        {(m_Brain.m_dwModeFlags & MODE_THREAT_AS_KNOW_PLAYER) != 0, "threat as know player..."},
        {(m_Brain.m_dwModeFlags & MODE_NOTIFY_ATTENTION_CHANGE) != 0, "notify attention change..."},
        {(m_Brain.m_dwModeFlags & MODE_CAN_LOOK_PLAYER) == 0, "actor can't look player..."},
        {(m_Brain.m_dwBrainFlags & F_GUARDER_MOOD) != 0, "actor is at guarder mood..."},
        {(m_Brain.m_dwModeFlags & MODE_SUBORDINATE) != 0, "actor is subordinate..."},
    };
    for (const auto& fact : facts)
        if (fact.on)
            add(fact.text);
    if (!m_Brain.m_Tasks.IsEmpty()) {
        const TaskEntry& top = m_Brain.m_Tasks.GetTop();
        std::snprintf(line, sizeof line, "active task: %s, time = %f", m_Brain.m_Tasks.GetTaskName(top.type),
                      static_cast<double>(top.initTimer.IsRunning() ? top.initTimer.Elapsed() : 0.0f));
        add(line);
    }
    if (m_Brain.m_pMemory->Count(TYPE_DYNAMIC_ALERT) > 0)
        add("Dynamic alert status");
    // Then what the task on top shows of itself.
    if (const Task* top = m_Brain.GetTopTask())
        top->Dump(overlay);
}

}  // namespace Vask
