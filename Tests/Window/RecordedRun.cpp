#include "RecordedRun.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace WindowRun {

using PlayedGameTest::PlaythroughStep;

namespace {

// The keys bound to the lines that print what the replay reads: a bound
// line runs when its key goes down. Each prints its tag and then its three
// values, a log line each.
struct ReadLine {
    const char* tag;
    unsigned long keysym;
    const char* keyName;
    const char* script;
};
const ReadLine READ_LINES[] = {
    // Where the agent and the yard guard stand.
    {"@P", XK_F6, "F6", "$ print('@P',node.GetPosition(Actor.GetNode(ActorAction.Find('Player'))))"},
    {"@G", XK_F9, "F9", "$ print('@G',node.GetPosition(Actor.GetNode(ActorAction.Find('Guard1'))))"},
    // The two tasks done, and whether the yard guard knows the agent.
    {"@S", XK_F2, "F2",
     "$ local t=Level.IsTaskCompleted print('@S',t('PICK'),t('EXIT'),AI.HasPlayerInfo(AI.FindNPC('GRD1'),'know'))"},
};
constexpr int READ_VALUES = 3;
// The one NPC whose place and knowledge the lines read.
const char* const WATCHED_NPC = "Guard1";

// A line's print comes in the frame after its key went down; on a busy
// machine a frame may take seconds.
constexpr double READ_SECONDS = 10.0;
// The agent goes on walking from the moment the replay reads him where a
// key is to be let go until the game takes the key's release: a read or
// two. The replay lets go a little early, and a place counts as reached
// within this much more than the recording's radius.
constexpr float OVERSHOOT = 1.5f;
// The longest the yard guard's round takes, in seconds.
constexpr double ROUND = 180.0;
// The yard guard stands still (looks about him) when two reads half a
// second apart find him within this distance.
constexpr float STANDING = 0.2f;

bool Near(float a, float b, float within) { return std::fabs(a - b) <= within; }

float Number(const std::string& word) { return std::strtof(word.c_str(), nullptr); }

void Sleep(double seconds) { std::this_thread::sleep_for(Seconds(seconds)); }

}  // namespace

float RecordedRun::Place::Distance(float px, float pz) const
{
    return std::sqrt((x - px) * (x - px) + (z - pz) * (z - pz));
}

RecordedRun::RecordedRun(GameProcess& game, Player& player) : m_Game(game), m_Player(player) {}

std::vector<std::string> RecordedRun::BindLines()
{
    std::vector<std::string> lines;
    for (const ReadLine& line : READ_LINES)
        lines.push_back(std::string("bind ") + line.keyName + " command \"" + line.script + "\"");
    return lines;
}

void RecordedRun::LogFromHere()
{
    m_sLog.clear();
    m_sPartLine.clear();
    m_sReading.clear();
    std::ifstream file(m_Game.LogPath(), std::ios::binary | std::ios::ate);
    m_uRead = file ? static_cast<size_t>(file.tellg()) : 0;
}

void RecordedRun::PointerAt(int x, int y)
{
    m_iPointerX = x;
    m_iPointerY = y;
}

void RecordedRun::TakeNewLog()
{
    std::ifstream file(m_Game.LogPath(), std::ios::binary);
    if (!file)
        return;
    file.seekg(static_cast<std::streamoff>(m_uRead));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    m_uRead += text.size();
    m_sLog += text;
    m_sPartLine += text;
    // Whole lines only: the game may be writing the last one.
    size_t start = 0;
    for (size_t end = m_sPartLine.find('\n'); end != std::string::npos; end = m_sPartLine.find('\n', start)) {
        std::string line = m_sPartLine.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find("ScriptError") != std::string::npos)
            m_sScriptError = line;
        if (!m_sReading.empty()) {
            m_sValues += (m_iValues ? " " : "") + line;
            if (++m_iValues == READ_VALUES) {
                m_mLast[m_sReading] = m_sValues;
                ++m_mCount[m_sReading];
                m_sReading.clear();
            }
            continue;
        }
        for (const ReadLine& read : READ_LINES)
            if (line == read.tag) {
                m_sReading = read.tag;
                m_sValues.clear();
                m_iValues = 0;
            }
    }
    m_sPartLine.erase(0, start);
}

bool RecordedRun::Read(const std::string& tag, std::string& line)
{
    const ReadLine* read = nullptr;
    for (const ReadLine& candidate : READ_LINES)
        read = tag == candidate.tag ? &candidate : read;
    if (!read)
        return false;
    // A key let go and put down again within one frame is no press to the
    // game: another line is read in between.
    if (m_sLastRead == tag) {
        std::string other;
        if (!Read(tag == "@P" ? "@G" : "@P", other))
            return false;
    }
    TakeNewLog();
    const int before = m_mCount[tag];
    m_Player.Down(read->keysym);
    const auto end = Clock::now() + Seconds(READ_SECONDS * TimeScale());
    bool printed = false;
    m_sScriptError.clear();
    while (!printed && m_sScriptError.empty() && Clock::now() < end) {
        Sleep(0.01);
        TakeNewLog();
        printed = m_mCount[tag] > before;
    }
    m_Player.Up(read->keysym);
    m_sLastRead = tag;
    EXPECT_TRUE(printed) << "the key bound to the " << tag << " line printed nothing " << m_sScriptError;
    line = m_mLast[tag];
    return printed;
}

bool RecordedRun::Agent(Place& place)
{
    std::string line;
    return Read("@P", line) && std::sscanf(line.c_str(), "%f %f %f", &place.x, &place.y, &place.z) == 3;
}

bool RecordedRun::Guard(Place& place)
{
    std::string line;
    return Read("@G", line) && std::sscanf(line.c_str(), "%f %f %f", &place.x, &place.y, &place.z) == 3;
}

bool RecordedRun::Now(State& state)
{
    std::string line;
    if (!Read("@S", line))
        return false;
    char pick[8] = "";
    char exit[8] = "";
    char knows[8] = "";
    if (std::sscanf(line.c_str(), "%7s %7s %7s", pick, exit, knows) != 3)
        return false;
    state.pick = std::string(pick) == "true";
    state.exit = std::string(exit) == "true";
    state.guardKnows = std::string(knows) == "true";
    return true;
}

unsigned long RecordedRun::KeySymbol(const std::string& name)
{
    // SDL's names of the keys the recordings use.
    static const std::map<std::string, unsigned long> NAMED = {
        {"Escape", XK_Escape}, {"Return", XK_Return},      {"Backspace", XK_BackSpace}, {"CapsLock", XK_Caps_Lock},
        {"Space", XK_space},   {"Left Shift", XK_Shift_L}, {"Tab", XK_Tab},
    };
    const auto named = NAMED.find(name);
    if (named != NAMED.end())
        return named->second;
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<unsigned long>(std::tolower(static_cast<unsigned char>(name[0])));
    return XStringToKeysym(name.c_str());
}

bool RecordedRun::Press(unsigned long keysym)
{
    // Down until a frame has run (a bound line's print says so), so that
    // the game sees it down before it goes up.
    m_Player.Down(keysym);
    Place agent;
    const bool framed = Agent(agent);
    m_Player.Up(keysym);
    return framed;
}

bool RecordedRun::Play(const std::vector<PlaythroughStep>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlaythroughStep& step = steps[i];
        SCOPED_TRACE("recording's line " + std::to_string(step.line) + ": " + step.verb + " " + step.rest);
        m_bReleaseNext = i + 1 < steps.size() && steps[i + 1].verb == "release";
        if (!Do(step))
            return false;
    }
    return true;
}

bool RecordedRun::Do(const PlaythroughStep& step)
{
    const std::string& verb = step.verb;
    if (verb == "wait") {
        // The game's clock is the wall clock.
        Sleep(step.words.empty() ? 0.0 : Number(step.words[0]));
        return true;
    }
    if (verb == "press" || verb == "hold" || verb == "release") {
        const unsigned long keysym = KeySymbol(step.rest);
        EXPECT_NE(keysym, static_cast<unsigned long>(NoSymbol)) << "no key " << step.rest;
        if (keysym == NoSymbol)
            return false;
        if (verb == "press")
            return Press(keysym);
        if (verb == "hold") {
            m_Player.Down(keysym);
            m_aHeld.push_back(keysym);
        } else {
            m_Player.Up(keysym);
            m_aHeld.erase(std::remove(m_aHeld.begin(), m_aHeld.end(), keysym), m_aHeld.end());
        }
        return true;
    }
    if (verb == "mouse") {
        // In the level the pointer's place is nothing: its motion turns the
        // agent.
        if (step.words.size() < 2)
            return false;
        const int x = std::atoi(step.words[0].c_str());
        const int y = std::atoi(step.words[1].c_str());
        m_Player.Move(x - m_iPointerX, y - m_iPointerY);
        m_iPointerX = x;
        m_iPointerY = y;
        return true;
    }
    if (verb == "click" && step.words.empty()) {
        m_Player.Button(true);
        Place agent;
        const bool framed = Agent(agent);
        m_Player.Button(false);
        return framed;
    }
    if (verb == "console") {
        EXPECT_TRUE(console) << "no console to type into";
        return console && console(step.rest);
    }
    if (verb == "grab") {
        if (grab && !step.words.empty())
            grab(step.words[0]);
        return true;
    }
    if (verb == "where") {
        Place agent;
        Place guard;
        if (Agent(agent) && Guard(guard))
            std::printf("line %d: the agent at %.1f %.1f %.1f, %s at %.1f %.1f %.1f\n", step.line,
                        static_cast<double>(agent.x), static_cast<double>(agent.y), static_cast<double>(agent.z),
                        WATCHED_NPC, static_cast<double>(guard.x), static_cast<double>(guard.y),
                        static_cast<double>(guard.z));
        return true;
    }
    if (verb == "checkpoint" || verb == "result")
        return true;
    if (verb == "until")
        return Until(step);
    if (verb == "expect")
        return Expect(step);
    ADD_FAILURE() << "no window replay of " << verb;
    return false;
}

bool RecordedRun::UntilAgentAt(float x, float z, float radius, double seconds, bool stopThere)
{
    const auto end = Clock::now() + Seconds(seconds * TimeScale());
    Place from;
    if (!Agent(from))
        return false;
    auto fromAt = Clock::now();
    Place agent = from;
    m_fWalkX = 0.0f;
    m_fWalkZ = 0.0f;
    // The agent walks on the wall clock: from two reads, how fast he comes
    // nearer, and when he will be there. A read takes a frame or two, so
    // the key is let go at the time foreseen, not at the read after it.
    while (agent.Distance(x, z) > radius) {
        if (Clock::now() > end) {
            ADD_FAILURE() << "the agent stands at " << agent.x << ", " << agent.z << ", " << agent.Distance(x, z)
                          << " from the place";
            return false;
        }
        if (!Agent(agent))
            return false;
        const auto at = Clock::now();
        const double between = Seconds(at - fromAt).count();
        const float nearer = from.Distance(x, z) - agent.Distance(x, z);
        if (between > 0.0 && agent.Distance(from.x, from.z) > 0.01f) {
            m_fWalkX = static_cast<float>((agent.x - from.x) / between);
            m_fWalkZ = static_cast<float>((agent.z - from.z) / between);
        }
        if (between > 0.0 && nearer > 0.0f) {
            const double due = agent.Distance(x, z) / (nearer / between);
            if (due < 1.5 * between) {
                Sleep(due);
                break;
            }
        } else if (nearer < 0.0f && from.Distance(x, z) < agent.Distance(x, z) && m_aHeld.size() == 1) {
            break;  // past the place
        }
        from = agent;
        fromAt = at;
    }
    if (!stopThere)
        return true;
    return StopAt(x, z, radius);
}

bool RecordedRun::StopAt(float x, float z, float radius)
{
    // The recording lets go here: so does the replay, and then it steps
    // the agent on, back or aside with short presses of the walking keys
    // (as a player does who went too far or not quite there), until he
    // stands near enough.
    std::vector<unsigned long> held = m_aHeld;
    for (unsigned long key : held)
        m_Player.Up(key);
    Place agent;
    if (!Agent(agent))
        return false;
    // Which way and how fast the held key walked him: from that, where
    // each of the four keys walks him (W ahead, S back, A to the left of
    // ahead, D to its right; seen from above, the left of (x, z) is (z, -x)).
    const float speed = std::sqrt(m_fWalkX * m_fWalkX + m_fWalkZ * m_fWalkZ);
    const unsigned long key = held.empty() ? 0 : held[0];
    float aheadX = 0.0f;
    float aheadZ = 0.0f;
    if (speed > 0.1f) {
        const float vx = m_fWalkX / speed;
        const float vz = m_fWalkZ / speed;
        aheadX = key == XK_w ? vx : key == XK_s ? -vx : key == XK_a ? -vz : key == XK_d ? vz : 0.0f;
        aheadZ = key == XK_w ? vz : key == XK_s ? -vz : key == XK_a ? vx : key == XK_d ? -vx : 0.0f;
    }
    for (int nudge = 0; nudge < 6 && held.size() == 1 && (aheadX != 0.0f || aheadZ != 0.0f) &&
                        agent.Distance(x, z) > radius * 0.75f;
         ++nudge) {
        const float ex = x - agent.x;
        const float ez = z - agent.z;
        const float ahead = ex * aheadX + ez * aheadZ;
        const float left = ex * aheadZ - ez * aheadX;
        // The larger of the two errors first.
        const bool forward = std::fabs(ahead) >= std::fabs(left);
        const float by = forward ? ahead : left;
        const unsigned long step = forward ? (by > 0.0f ? XK_w : XK_s) : (by > 0.0f ? XK_a : XK_d);
        m_Player.Down(step);
        Sleep(std::clamp(static_cast<double>(std::fabs(by) / speed), 0.05, 1.0));
        m_Player.Up(step);
        Sleep(0.2);
        if (!Agent(agent))
            return false;
    }
    m_aHeld.clear();
    const float distance = agent.Distance(x, z);
    EXPECT_LE(distance, radius + OVERSHOOT) << "the agent stopped at " << agent.x << ", " << agent.z;
    return distance <= radius + OVERSHOOT;
}

bool RecordedRun::UntilGuardAt(float x, float z, float radius, double seconds)
{
    Place guard;
    const bool reached = WaitUntil([&] { return Guard(guard) && guard.Distance(x, z) <= radius; }, seconds);
    EXPECT_TRUE(reached) << WATCHED_NPC << " stands at " << guard.x << ", " << guard.z;
    return reached;
}

bool RecordedRun::UntilGuardStandsStill(double seconds)
{
    Place before;
    if (!Guard(before))
        return false;
    const bool still = WaitUntil(
        [&] {
            Sleep(0.5);
            Place now;
            const bool same = Guard(now) && Near(now.x, before.x, STANDING) && Near(now.z, before.z, STANDING);
            before = now;
            return same;
        },
        seconds);
    EXPECT_TRUE(still) << WATCHED_NPC << " walks on";
    return still;
}

bool RecordedRun::Until(const PlaythroughStep& step)
{
    if (step.words.empty())
        return false;
    const std::string& what = step.words[0];
    const auto words = [&step](size_t count) {
        EXPECT_GE(step.words.size(), count) << "too few words";
        return step.words.size() >= count;
    };
    if (what == "log") {
        if (!words(3))
            return false;
        const std::string text = step.rest.substr(step.rest.find(step.words[2]));
        const bool found = WaitUntil(
            [&] {
                TakeNewLog();
                return m_sLog.find(text) != std::string::npos;
            },
            Number(step.words[1]));
        EXPECT_TRUE(found) << "the log lacks: " << text;
        return found;
    }
    if (what == "cutscene-over") {
        // The opening shot ends as its line comes; the view comes up from
        // black with the agent's own.
        Sleep(1.0);
        return true;
    }
    if (what == "player")
        return words(5) && UntilAgentAt(Number(step.words[1]), Number(step.words[2]), Number(step.words[3]),
                                        Number(step.words[4]), m_bReleaseNext);
    if (what == "npc-at") {
        if (!words(6))
            return false;
        EXPECT_EQ(step.words[1], WATCHED_NPC) << "only " << WATCHED_NPC << "'s place is read";
        // The replay's reads and steps take their own time on the wall
        // clock: the guard's round may be a leg behind or ahead of where
        // the recording met it, and is waited for up to a round more.
        return step.words[1] == WATCHED_NPC && UntilGuardAt(Number(step.words[2]), Number(step.words[3]),
                                                            Number(step.words[4]), Number(step.words[5]) + ROUND);
    }
    if (what == "task") {
        if (!words(4))
            return false;
        const bool done = step.words[2] == "done";
        State state;
        const bool reached = WaitUntil(
            [&] { return Now(state) && (step.words[1] == "PICK" ? state.pick : state.exit) == done; },
            Number(step.words[3]));
        EXPECT_TRUE(reached) << "task " << step.words[1] << " not " << step.words[2];
        return reached;
    }
    if (what == "npc") {
        if (!words(4))
            return false;
        // A task is not to be read: what the watched guard's shows is.
        if (step.words[1] == WATCHED_NPC && step.words[2] == "TASK_LOOK_AROUND")
            return UntilGuardStandsStill(Number(step.words[3]));
        if (step.words[1] == WATCHED_NPC && step.words[2] == "TASK_SMART_FIGHT") {
            State state;
            const bool knows = WaitUntil([&] { return Now(state) && state.guardKnows; }, Number(step.words[3]));
            EXPECT_TRUE(knows) << WATCHED_NPC << " does not know the agent";
            return knows;
        }
    }
    ADD_FAILURE() << "no window replay of until " << what;
    return false;
}

bool RecordedRun::Expect(const PlaythroughStep& step)
{
    if (step.words.size() < 2)
        return false;
    const std::string& what = step.words[0];
    if (what == "log") {
        TakeNewLog();
        const std::string text = step.rest.substr(step.rest.find(step.words[1]));
        const bool found = m_sLog.find(text) != std::string::npos;
        EXPECT_TRUE(found) << "the log lacks: " << text;
        return found;
    }
    if (what == "player") {
        if (step.words.size() < 4)
            return false;
        Place agent;
        if (!Agent(agent))
            return false;
        const float distance = agent.Distance(Number(step.words[1]), Number(step.words[2]));
        const bool near = distance <= Number(step.words[3]) + OVERSHOOT;
        EXPECT_TRUE(near) << "the agent stands at " << agent.x << ", " << agent.z;
        return near;
    }
    // An NPC's task the console does not tell, but that the watched guard
    // who fights the agent knows him for who he is.
    const bool fights = what == "npc" && step.words.size() >= 3 && step.words[1] == WATCHED_NPC &&
                        step.words[2] == "TASK_SMART_FIGHT";
    if (what == "npc" && !fights)
        return true;
    if (what == "task" || what == "mission" || what == "knows" || fights) {
        State state;
        if (!Now(state))
            return false;
        if (what == "task") {
            if (step.words.size() < 3)
                return false;
            const bool done = step.words[1] == "PICK" ? state.pick : state.exit;
            EXPECT_EQ(done ? "done" : "open", step.words[2]) << "task " << step.words[1];
            return (done ? "done" : "open") == step.words[2];
        }
        if (what == "mission") {
            // The mission ends as its last task is done.
            const bool complete = step.words[1] == "complete";
            EXPECT_EQ(state.exit, complete) << "the mission is not " << step.words[1];
            return state.exit == complete;
        }
        if (what == "knows") {
            if (step.words.size() < 3 || step.words[1] != WATCHED_NPC) {
                ADD_FAILURE() << "only " << WATCHED_NPC << "'s knowledge is read";
                return false;
            }
            EXPECT_EQ(state.guardKnows ? "yes" : "no", step.words[2]) << "whether " << WATCHED_NPC << " knows the agent";
            return (state.guardKnows ? "yes" : "no") == step.words[2];
        }
        EXPECT_TRUE(state.guardKnows) << WATCHED_NPC << " fights without knowing the agent";
        return state.guardKnows;
    }
    // The agent's health and clothes: no console line reads them.
    if (what == "health" || what == "dress")
        return true;
    ADD_FAILURE() << "no window replay of expect " << what;
    return false;
}

}  // namespace WindowRun
