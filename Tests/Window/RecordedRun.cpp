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
// line runs when its key goes down (the game takes a bound line of up to
// 127 characters). Each prints its tag and then its values, a log line
// each.
struct ReadLine {
    const char* tag;
    unsigned long keysym;
    const char* keyName;
    const char* script;
    int values;
};
const ReadLine READ_LINES[] = {
    // How the agent stands (0 up, 2 crouched), whether he is dead, and
    // where (the place last: a call's values all print only there).
    {"@P", XK_F6, "F6",
     "$ local a=ActorAction.Find('Player') "
     "print('@P',Actor.GetStandType(a),Actor.IsDead(a),node.GetPosition(Actor.GetNode(a)))",
     5},
    // Which way the agent's body faces (his walk ahead goes against it).
    {"@D", XK_Home, "Home", "$ print('@D',Actor.GetDirection(ActorAction.Find('Player')))", 3},
    // Where the yard guard stands; the form the AI knows the agent in, and
    // where the officer stands or lies.
    {"@G", XK_F9, "F9", "$ print('@G',node.GetPosition(Actor.GetNode(ActorAction.Find('Guard1'))))", 3},
    // Which way the hall guard faces, seen from above, and where he stands.
    {"@H", XK_Insert, "Insert",
     "$ local a=ActorAction.Find('Guard2') local x,y,z=Actor.GetDirection(a) "
     "print('@H',x,z,node.GetPosition(Actor.GetNode(a)))",
     5},
    {"@O", XK_F7, "F7",
     "$ print('@O',AI.GetPlayerForm(),node.GetPosition(Actor.GetNode(ActorAction.Find('Officer'))))", 4},
    // The two tasks done, and whether the yard guard knows the agent.
    {"@S", XK_F2, "F2",
     "$ local t=Level.IsTaskCompleted print('@S',t('PICK'),t('EXIT'),AI.HasPlayerInfo(AI.FindNPC('GRD1'),'know'))", 3},
};
// The keys no binding of the game uses, bound to the recording's own
// console lines (each a print that reads the game): a key runs its line in
// a frame, where typing it takes a busy machine's frames half a minute,
// while the guards' rounds go on.
const struct {
    unsigned long keysym;
    const char* keyName;
} CONSOLE_KEYS[] = {{XK_F3, "F3"}, {XK_F4, "F4"}, {XK_F10, "F10"}};
// The longest line a binding takes.
constexpr size_t BOUND_LINE_MOST = 127;

// The one NPC whose place and knowledge the lines read.
const char* const WATCHED_NPC = "Guard1";

// A line's print comes in the frame after its key went down; on a busy
// machine a frame may take seconds.
constexpr double READ_SECONDS = 10.0;
// A place counts as reached within the recording's radius and this much
// more, or a frame's walk more where frames are slow.
constexpr float OVERSHOOT = 1.5f;
// No wider than this, however slow the frames.
constexpr float MAX_SLACK = 8.0f;
// The longest the yard guard's round takes, in seconds, with the stops
// he makes to look about him.
constexpr double ROUND = 240.0;
// The yard guard stands still (looks about him) when two reads half a
// second apart find him within this distance.
constexpr float STANDING = 0.2f;
// A guard who stands still to look about him this near sees the agent
// move.
constexpr float WITHIN_SIGHT = 200.0f;
// The yard guard's walk on his round, units a second.
constexpr float GUARD_PACE = 5.0f;
// The agent's knife reaches a man this far away whose back is turned to
// him (within 60 degrees of it); the replay stops him a little nearer.
constexpr float KNIFE_REACH = 12.0f;
// The officer's back, seen from above: his job has him look
// east-south-east wherever he stands.
constexpr float OFFICER_BACK_X = -0.924f;
constexpr float OFFICER_BACK_Z = 0.383f;
constexpr float KNIFE_STOP = 10.0f;
constexpr float BEHIND = 0.6f;
// A way that ends this near the officer, while he stands, is walked
// crouched.
constexpr float CREEP = 20.0f;
// Getting into a vehicle or out of it moves the agent further than this
// within a frame or two; at slow frames the move is looked for this long.
constexpr float SEATED = 2.0f;
constexpr double SEATED_SECONDS = 5.0;
// The stand the agent's line prints when he is crouched.
constexpr int CROUCHED = 2;
// A walk is steered while the point it aims at lies this far aside of the
// agent's way, until it lies within the second (more at slow frames).
constexpr float STEER = 1.0f;
constexpr float STEERED = 0.3f;
// A step that takes this many seconds or more is named in the output.
constexpr double LONG_STEP = 10.0;
// How far ahead of the agent on the recording's line the walk aims.
constexpr float LOOKAHEAD = 8.0f;
// The form the AI knows the agent in once he wears the officer's uniform.
const char* const OFFICER_FORM = "Officer";
// The action key reaches a body within 16 units of the agent: he comes up
// to half that.
constexpr float BODY_NEAR = 8.0f;

// The yard gate's trigger (x from -140 to -125, z from -20 to 20): the
// agent who steps into it with the lock pick ends the mission there. Until
// the recording walks him in, a walk to a place beside it stops short of
// it: his body reaches it from this far.
constexpr float GATE_X0 = -140.0f;
constexpr float GATE_Z0 = -20.0f;
constexpr float GATE_X1 = -125.0f;
constexpr float GATE_Z1 = 20.0f;
constexpr float AGENT_REACH = 4.0f;
// He walks on this far at most after the key goes up at a slow frame.
constexpr float COAST = 6.0f;
// A place this near the gate is one beside it.
constexpr float BESIDE_GATE = 10.0f;

float GateDistance(float x, float z)
{
    const float dx = std::max({GATE_X0 - x, 0.0f, x - GATE_X1});
    const float dz = std::max({GATE_Z0 - z, 0.0f, z - GATE_Z1});
    return std::sqrt(dx * dx + dz * dz);
}

bool Near(float a, float b, float within) { return std::fabs(a - b) <= within; }

float Number(const std::string& word) { return std::strtof(word.c_str(), nullptr); }

void Sleep(double seconds) { std::this_thread::sleep_for(Seconds(seconds)); }

// A wait of the recording, on the wall clock: the game's seconds and a
// few reads more, each of which may take a slow frame or two.
double Patience(double seconds) { return seconds * 1.5 + 10.0; }

// Where a walking key takes the agent, seen from above, as he faces ahead:
// W on, S back, A to his left, D to his right (the left of (x, z) is
// (z, -x)).
void WayOf(unsigned long key, float aheadX, float aheadZ, float& x, float& z)
{
    x = key == XK_w ? aheadX : key == XK_s ? -aheadX : key == XK_a ? aheadZ : key == XK_d ? -aheadZ : 0.0f;
    z = key == XK_w ? aheadZ : key == XK_s ? -aheadZ : key == XK_a ? -aheadX : key == XK_d ? aheadX : 0.0f;
}

bool Walking(unsigned long key) { return key == XK_w || key == XK_a || key == XK_s || key == XK_d; }

// The yard guard's round (YardRound in the level): north up the yard's
// west side at x -100, east along the house's north side at z 130, south
// down the east side at x 90 and west along the south side at z -70, 780
// units, walked again and again.
constexpr float ROUND_CORNERS[][2] = {{-100.0f, -70.0f}, {-100.0f, 130.0f}, {90.0f, 130.0f}, {90.0f, -70.0f}};
constexpr float ROUND_LENGTH = 780.0f;
// He walks it within this much of its sides.
constexpr float ROUND_OFF = 20.0f;

// How far along his round a place is from its south-west corner: that of
// the nearest point of the round (the guard cuts its corners a little).
float RoundAt(float x, float z, float* off = nullptr)
{
    float best = 1e9f;
    float at = 0.0f;
    float along = 0.0f;
    for (int side = 0; side < 4; ++side) {
        const float* from = ROUND_CORNERS[side];
        const float* to = ROUND_CORNERS[(side + 1) % 4];
        const float dx = to[0] - from[0];
        const float dz = to[1] - from[1];
        const float length = std::sqrt(dx * dx + dz * dz);
        const float t = std::clamp(((x - from[0]) * dx + (z - from[1]) * dz) / (length * length), 0.0f, 1.0f);
        const float px = from[0] + t * dx - x;
        const float pz = from[1] + t * dz - z;
        const float distance = px * px + pz * pz;
        if (distance < best) {
            best = distance;
            at = along + t * length;
        }
        along += length;
    }
    if (off)
        *off = std::sqrt(best);
    return at;
}

// How far the guard walks from one place of his round to the other.
float RoundAhead(float from, float to) { return std::fmod(to - from + 2.0f * ROUND_LENGTH, ROUND_LENGTH); }

// Where the recording's way waits on the yard guard: the way that ends at
// (x, z) sets out once the guard is as far along his round ahead of the
// agent as `clear` wants, and the agent stops on it, keys let go, whenever
// `clear` no longer holds, until it does again. `agent` is how far along
// the round the agent stands level with it (his place taken onto the side
// he walks beside), `guard` where the guard is on it.
struct GuardRule {
    float x;
    float z;
    // In the officer's uniform (once the officer is down), or before.
    bool disguised;
    // Whether the agent stops on the way too, or only waits to set out.
    bool onTheWay;
    const char* what;
    float (*level)(const RecordedRun::Place& agent);
    bool (*clear)(float agent, float guard);
    // How far along his round the guard may be at most for the agent to
    // set out (on the way he goes on whatever the guard's lead).
    float setOutBy = ROUND_LENGTH;

    bool Clear(const RecordedRun::Place& agent, const RecordedRun::Place& guard) const
    {
        return clear(level(agent), RoundAt(guard.x, guard.z));
    }
    bool Lets(const RecordedRun::Place& agent, const RecordedRun::Place& guard) const
    {
        return Clear(agent, guard) && RoundAt(guard.x, guard.z) <= setOutBy;
    }
};

// The agent's place taken onto the round's west side (outside it he walks
// north level with it) or its north side (outside, east level with it; west
// of the house's north-west corner he is behind it).
float LevelOnWestSide(const RecordedRun::Place& agent) { return agent.z + 70.0f; }
float LevelOnNorthSide(const RecordedRun::Place& agent) { return 200.0f + agent.x + 100.0f; }

const GuardRule GUARD_RULES[] = {
    // To the runabout, whose engine turns the guard to look about him: while
    // he walks north up the yard's west side, his back to it, far from it
    // and from the agent's way on west, and early enough on his round that
    // he has not gone far along the house's north side by the time the
    // agent has come round far to the west and north.
    {-215.0f, -136.0f, false, false, "walks north up the yard's west side", LevelOnWestSide,
     [](float, float guard) { return guard >= 40.0f && guard <= 170.0f; }},
    // East beyond the trees north of the house, behind the guard who walks
    // east along its north side, his back to the agent. The agent sets out
    // once the guard has turned the north-west corner, and before he has
    // gone far down the house's east side: the agent is in the study long
    // before the guard comes up the yard's west side again, from whose
    // north end he would see along the house's north side.
    {-66.0f, 230.0f, false, true, "walks east ahead of the agent along the house's north side, or round its east and south sides",
     LevelOnNorthSide,
     [](float agent, float guard) { return guard >= std::max(agent + 60.0f, 230.0f) && guard <= 740.0f; }, 420.0f},
    // Crouched south behind him to the house's north side, east to the
    // study's outside door and in.
    {-66.0f, 141.6f, false, true, "walks east well ahead of the agent along the house, or round its east and south sides",
     LevelOnNorthSide, [](float agent, float guard) { return guard >= agent + 60.0f && guard <= 720.0f; }},
    {-49.5f, 141.6f, false, true, "walks east well ahead of the agent along the house, or round its east and south sides",
     LevelOnNorthSide, [](float agent, float guard) { return guard >= agent + 60.0f && guard <= 720.0f; }},
    {-49.5f, 82.6f, false, true, "walks on ahead of the agent along the house, or round its east and south sides",
     LevelOnNorthSide, [](float agent, float guard) { return guard >= agent + 40.0f && guard <= 740.0f; }},
    // Up to the officer's back once the guard has gone by the study's
    // back door on his round, with the most of it still before him: he
    // looks through the door as he goes by, and his round does not bring
    // him by it again before the agent, in the uniform, has met him by the
    // gate. Till then the agent waits, crouched, where he took the pick.
    {-51.8f, 52.5f, false, false, "has gone by the study's back door, the most of his round still before him",
     LevelOnNorthSide, [](float, float guard) { return guard >= 265.0f && guard <= 370.0f; }},
    // In the officer's uniform into the yard while the guard walks down the
    // house's east side or along its south side, far off: the agent takes
    // his place by the gate before the guard comes round the south-west
    // corner and up the west side at him.
    {-132.0f, 34.0f, true, false, "walks down the house's east side or along its south side",
     LevelOnWestSide, [](float, float guard) { return guard >= 380.0f && guard <= 700.0f; }},
};

const GuardRule* RuleFor(float x, float z, bool disguised)
{
    for (const GuardRule& rule : GUARD_RULES)
        if (Near(rule.x, x, 0.5f) && Near(rule.z, z, 0.5f) && rule.disguised == disguised)
            return &rule;
    return nullptr;
}

// Where the recording waits for the yard guard to come to a place, how far
// along his round past it he may be found instead: north of the house the
// recording waits for him to walk east along it, his back to the agent, and
// he may have gone on as far as the agent's walk east lets him set out; in
// the yard it waits for him to come north up its west side at the agent,
// and he may have come a little nearer.
const struct {
    float x;
    float z;
    float past;
} GUARD_WAITS[] = {
    {-40.0f, 130.0f, 160.0f},
    {-100.0f, -60.0f, 25.0f},
};

}  // namespace

float RecordedRun::Place::Distance(float px, float pz) const
{
    return std::sqrt((x - px) * (x - px) + (z - pz) * (z - pz));
}

RecordedRun::RecordedRun(GameProcess& game, Player& player) : m_Game(game), m_Player(player) {}

std::map<std::string, unsigned long> RecordedRun::ConsoleKeys(const std::vector<PlaythroughStep>& steps,
                                                             std::vector<std::string>* bindings)
{
    // The binding's command stands in double quotes: the line's own are
    // taken as single ones, which the script reads alike. A line with
    // single quotes of its own, one too long, or one past the spare keys is
    // typed.
    std::map<std::string, unsigned long> keys;
    size_t spare = 0;
    for (const PlaythroughStep& step : steps) {
        if (step.verb != "console" || keys.count(step.rest) || spare == std::size(CONSOLE_KEYS))
            continue;
        std::string line = step.rest;
        if (line.find('\'') != std::string::npos || line.size() > BOUND_LINE_MOST)
            continue;
        std::replace(line.begin(), line.end(), '"', '\'');
        keys[step.rest] = CONSOLE_KEYS[spare].keysym;
        if (bindings)
            bindings->push_back(std::string("bind ") + CONSOLE_KEYS[spare].keyName + " command \"" + line + "\"");
        ++spare;
    }
    return keys;
}

std::vector<std::string> RecordedRun::BindLines(const std::vector<PlaythroughStep>& steps)
{
    std::vector<std::string> lines;
    for (const ReadLine& line : READ_LINES)
        lines.push_back(std::string("bind ") + line.keyName + " command \"" + line.script + "\"");
    ConsoleKeys(steps, &lines);
    return lines;
}

void RecordedRun::LogFromHere()
{
    m_sLog.clear();
    m_aGameLines.clear();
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
            int values = 0;
            for (const ReadLine& read : READ_LINES)
                values = m_sReading == read.tag ? read.values : values;
            if (++m_iValues == values) {
                m_mLast[m_sReading] = m_sValues;
                ++m_mCount[m_sReading];
                m_sReading.clear();
            }
            continue;
        }
        bool tag = false;
        for (const ReadLine& read : READ_LINES)
            if (line == read.tag) {
                m_sReading = read.tag;
                m_sValues.clear();
                m_iValues = 0;
                tag = true;
            }
        if (!tag)
            m_aGameLines.push_back(line);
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
    // game: another key's line is read in between.
    if (m_ulLastKey == read->keysym) {
        std::string other;
        if (!Read(read->keysym == XK_F6 ? "@S" : "@P", other))
            return false;
    }
    TakeNewLog();
    const int before = m_mCount[tag];
    m_Player.Down(read->keysym);
    const auto start = Clock::now();
    const auto end = start + Seconds(READ_SECONDS * TimeScale());
    bool printed = false;
    m_sScriptError.clear();
    while (!printed && m_sScriptError.empty() && Clock::now() < end) {
        Sleep(0.01);
        TakeNewLog();
        printed = m_mCount[tag] > before;
    }
    m_Player.Up(read->keysym);
    m_ulLastKey = read->keysym;
    // A frame or two, smoothed over the last reads.
    if (printed)
        m_dReadSeconds = 0.7 * m_dReadSeconds + 0.3 * Seconds(Clock::now() - start).count();
    // A script's complaint is a fault; a print that does not come in time
    // is a stalled frame on a machine loaded far beyond its cores, and the
    // reads that wait on the game read again until their own time is up
    // (the others fail their step).
    EXPECT_EQ(m_sScriptError, "") << "the key bound to the " << tag << " line";
    if (!printed)
        std::printf("The key bound to the %s line printed nothing in %.0f s.\n", tag.c_str(),
                    READ_SECONDS * TimeScale());
    line = m_mLast[tag];
    return printed;
}

bool RecordedRun::AFrame()
{
    // Any key's line but the one read last comes at once, in the next
    // frame.
    std::string line;
    return Read(m_ulLastKey == XK_F2 ? "@G" : "@S", line);
}

bool RecordedRun::ReadPlace(const std::string& tag, Place& place)
{
    std::string line;
    if (!Read(tag, line))
        return false;
    if (tag == "@O") {
        char form[32] = "";
        const bool read = std::sscanf(line.c_str(), "%31s %f %f %f", form, &place.x, &place.y, &place.z) == 4;
        m_sForm = form;
        return read;
    }
    if (tag != "@P")
        return std::sscanf(line.c_str(), "%f %f %f", &place.x, &place.y, &place.z) == 3;
    float stand = 0.0f;
    char dead[8] = "";
    const bool read = std::sscanf(line.c_str(), "%f %7s %f %f %f", &stand, dead, &place.x, &place.y, &place.z) == 5;
    place.crouched = read && static_cast<int>(stand) == CROUCHED;
    place.dead = read && std::string(dead) == "true";
    return read;
}

bool RecordedRun::HallGuard(HallLook& look)
{
    std::string line;
    if (!Read("@H", line))
        return false;
    float x = 0.0f;
    float z = 0.0f;
    if (std::sscanf(line.c_str(), "%f %f %f %f %f", &x, &z, &look.place.x, &look.place.y, &look.place.z) != 5)
        return false;
    // As the agent's, his model's axis points behind him and carries its
    // scale.
    const float length = std::sqrt(x * x + z * z);
    if (length <= 1e-4f)
        return false;
    look.faceX = -x / length;
    look.faceZ = -z / length;
    return true;
}

bool RecordedRun::Facing()
{
    // Read with no key down: a side key held with the walking key turns
    // his body half aside.
    Place body;
    if (!ReadPlace("@D", body))
        return false;
    // The model's axis carries its scale (a tenth, and less as his body
    // leans): only its way counts.
    const float length = std::sqrt(body.x * body.x + body.z * body.z);
    EXPECT_GT(length, 1e-4f) << "the agent faces nowhere";
    if (length <= 1e-4f)
        return false;
    m_fAheadX = -body.x / length;
    m_fAheadZ = -body.z / length;
    return true;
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
    const bool framed = AFrame();
    m_Player.Up(keysym);
    return framed;
}

bool RecordedRun::Use()
{
    // The action key: getting into the runabout or out of it takes the
    // agent to its seat or beside it within a frame or two; at slow frames
    // a read may come before that frame, and he is read again for a while
    // before the replay takes it that he stays where he was. At a slow
    // frame the way out may not be open yet as the key goes down, and a
    // player presses it again, seeing him still at the wheel.
    Place before;
    if (!Agent(before))
        return false;
    const bool leaving = m_bDriving;
    for (int attempt = 0; attempt < (leaving ? 4 : 1); ++attempt) {
        if (!Press(XK_e))
            return false;
        Place after;
        if (WaitUntil([&] { return Agent(after) && after.Distance(before.x, before.z) > SEATED; }, SEATED_SECONDS)) {
            m_bDriving = !leaving;
            return true;
        }
    }
    EXPECT_FALSE(leaving) << "the action key does not take the agent out of the runabout";
    return !leaving;
}

bool RecordedRun::Crouch(bool crouched)
{
    // C turns the agent's stand, but not while his body is busy (a weapon
    // drawn, a kill, clothes changed): pressed again, as a player does who
    // sees him still as he was.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Place agent;
        if (!Agent(agent))
            return false;
        if (agent.crouched == crouched)
            return true;
        if (attempt > 0)
            Sleep(1.0);
        if (!Press(XK_c))
            return false;
    }
    Place agent;
    const bool done = Agent(agent) && agent.crouched == crouched;
    EXPECT_TRUE(done) << "C does not " << (crouched ? "crouch" : "raise") << " the agent";
    return done;
}

bool RecordedRun::StandUpAgain()
{
    if (!m_bOwnCrouch)
        return true;
    m_bOwnCrouch = false;
    // Up again, and the while he takes to rise (his body takes no other
    // move meanwhile): two seconds and a few frames, however slow.
    if (!Crouch(false))
        return false;
    Sleep(2.0);
    return AFrame() && AFrame() && AFrame();
}

bool RecordedRun::Play(const std::vector<PlaythroughStep>& steps)
{
    m_mConsoleKeys = ConsoleKeys(steps, nullptr);
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlaythroughStep& step = steps[i];
        SCOPED_TRACE("recording's line " + std::to_string(step.line) + ": " + step.verb + " " + step.rest);
        m_pNext = i + 1 < steps.size() ? &steps[i + 1] : nullptr;
        m_bReleaseNext = m_pNext && m_pNext->verb == "release";
        const auto started = Clock::now();
        const bool done = Do(step);
        // The steps that take long on the wall clock (the waits on the
        // guard's round, the long walks) say how long.
        if (const double took = Seconds(Clock::now() - started).count(); took >= LONG_STEP)
            std::printf("line %d (%s %s): %.0f s\n", step.line, step.verb.c_str(), step.rest.c_str(), took);
        if (!done) {
            // Where the guards stand and the agent, who may lie dead.
            Place agent;
            Place guard;
            HallLook hall;
            if (Agent(agent) && Guard(guard) && HallGuard(hall))
                std::printf("The agent %s at %.1f, %.1f; %s at %.1f, %.1f; the hall guard at %.1f, %.1f facing "
                            "%.2f, %.2f.\n",
                            agent.dead ? "lies dead" : "stands", static_cast<double>(agent.x),
                            static_cast<double>(agent.z), WATCHED_NPC, static_cast<double>(guard.x),
                            static_cast<double>(guard.z), static_cast<double>(hall.place.x),
                            static_cast<double>(hall.place.z), static_cast<double>(hall.faceX),
                            static_cast<double>(hall.faceZ));
            // The game's own lines, without the replay's reads.
            std::printf("--- the game's last lines besides the replay's reads ---\n");
            for (size_t line = m_aGameLines.size() > 40 ? m_aGameLines.size() - 40 : 0; line < m_aGameLines.size(); ++line)
                std::printf("%s\n", m_aGameLines[line].c_str());
            return false;
        }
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
        // C turns the stand: the replay sees that it did.
        if (verb == "press" && keysym == XK_c) {
            // By the officer's body the uniform step crouches the agent
            // once he has come up to it.
            if (m_bOfficerDown && !m_bUniform)
                return true;
            // The recording's C after it stands him up again: the change
            // of clothes, waited for to its end here, may have done so
            // already.
            if (m_bRiseAfterUniform) {
                m_bRiseAfterUniform = false;
                return Crouch(false);
            }
            Place agent;
            return StandUpAgain() && Agent(agent) && Crouch(!agent.crouched);
        }
        // The recording's action key by the officer's body takes his
        // uniform.
        if (verb == "press" && keysym == XK_e && m_bOfficerDown && !m_bUniform) {
            m_bUniform = true;
            m_bRiseAfterUniform = true;
            return TakeUniform();
        }
        if (verb == "press" && keysym == XK_e)
            return StandUpAgain() && Use();
        if (verb == "press")
            return StandUpAgain() && Press(keysym);
        if (verb == "hold")
            return HoldKey(keysym);
        // The key held for the recording's key goes up with it.
        const auto held = m_mHeldFor.find(keysym);
        const unsigned long up = held != m_mHeldFor.end() ? held->second : keysym;
        if (held != m_mHeldFor.end())
            m_mHeldFor.erase(held);
        m_Player.Up(up);
        m_aHeld.erase(std::remove(m_aHeld.begin(), m_aHeld.end(), up), m_aHeld.end());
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
        if (!StandUpAgain())
            return false;
        m_Player.Button(true);
        const bool framed = AFrame();
        m_Player.Button(false);
        // The recording's one click in the level is the knife's, at the
        // officer's back.
        m_bOfficerDown = m_bOfficerDown || m_bOfficerRead;
        return framed;
    }
    if (verb == "console") {
        // A bound line runs as its key goes down; a read after it sees
        // the frame done.
        if (const auto key = m_mConsoleKeys.find(step.rest); key != m_mConsoleKeys.end())
            return Press(key->second) && AFrame();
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

bool RecordedRun::HoldKey(unsigned long keysym)
{
    unsigned long held = keysym;
    const PlaythroughStep* next = m_pNext;
    if (Walking(keysym) && m_aHeld.empty() && next && next->verb == "until" && next->words.size() >= 5 &&
        next->words[0] == "player") {
        const float x = Number(next->words[1]);
        const float z = Number(next->words[2]);
        // The way to the officer, while he stands: crouched, slower and
        // quieter, so that a slow frame's walk does not carry the agent
        // past his back.
        if (!m_bOfficerDown) {
            m_bOfficerRead = Officer(m_Officer);
            if (!m_bOfficerRead)
                return false;
        }
        Place agent;
        if (!m_bOfficerDown && m_Officer.Distance(x, z) < CREEP && Agent(agent) && !agent.crouched) {
            if (!Crouch(true))
                return false;
            m_bOwnCrouch = true;
            Sleep(1.0);
        }
        if (!Agent(agent))
            return false;
        if (!UntilGuardLets(x, z, ROUND, true))
            return false;
        // The recording's key led its agent along its line as he faced
        // there; this agent may face otherwise (a kill turns him to his
        // man, a runabout left stands him as it stands): the key that
        // leads along the line as he faces now is held instead.
        if (!Agent(agent) || !Facing())
            return false;
        const float lx = m_bFrom ? x - m_fFromX : x - agent.x;
        const float lz = m_bFrom ? z - m_fFromZ : z - agent.z;
        if (const unsigned long key = KeyTowards(lx, lz))
            held = key;
    }
    m_Player.Down(held);
    m_aHeld.push_back(held);
    m_mHeldFor[keysym] = held;
    return true;
}

bool RecordedRun::UntilGuardLets(float x, float z, double seconds, bool settingOut)
{
    const GuardRule* rule = RuleFor(x, z, m_bOfficerDown);
    if (!rule)
        return true;
    Place agent;
    Place guard;
    if (!Agent(agent))
        return false;
    const bool clear = WaitUntil(
        [&] { return Guard(guard) && (settingOut ? rule->Lets(agent, guard) : rule->Clear(agent, guard)); }, seconds);
    EXPECT_TRUE(clear) << WATCHED_NPC << " never " << rule->what << ": he stands at " << guard.x << ", " << guard.z
                       << ", the agent at " << agent.x << ", " << agent.z;
    return clear;
}

bool RecordedRun::BehindOfficer(float x, float z, float within) const
{
    if (!m_bOfficerRead || m_bOfficerDown)
        return false;
    const float distance = m_Officer.Distance(x, z);
    if (distance <= 0.0f || distance > within)
        return false;
    return ((x - m_Officer.x) * OFFICER_BACK_X + (z - m_Officer.z) * OFFICER_BACK_Z) / distance >= BEHIND;
}

bool RecordedRun::GateBound(float x, float z) const
{
    return m_bOfficerDown && GateDistance(x, z) < BESIDE_GATE;
}

bool RecordedRun::ShortOfTheGate(float x, float z, const Place& agent, float step) const
{
    // Two frames' walk more, or the walk a slow frame lets him go on
    // after the key, would bring his body into it.
    return GateBound(x, z) && GateDistance(agent.x, agent.z) - AGENT_REACH < std::max(2.0f * step, COAST);
}

float RecordedRun::Slack(float radius) const
{
    // A frame's walk: the agent's pace times a read's time, about a frame.
    const float frame = m_fSpeed * static_cast<float>(m_dReadSeconds);
    return radius + std::clamp(0.6f * frame, OVERSHOOT, MAX_SLACK);
}

bool RecordedRun::UntilAgentAt(float x, float z, float radius, double seconds, bool stopThere)
{
    // The side key that steered him is let go however the walk ends.
    const bool walked = WalkTo(x, z, radius, seconds);
    SteerOff();
    const bool stopped = walked && (!stopThere || StopAt(x, z, radius));
    m_bFrom = true;
    m_fFromX = x;
    m_fFromZ = z;
    return stopped;
}

void RecordedRun::SteerOff()
{
    if (m_ulSteer)
        m_Player.Up(m_ulSteer);
    m_ulSteer = 0;
}

void RecordedRun::Steer(float x, float z, const Place& agent)
{
    // A long walk ahead drifts off its line where the agent faces a little
    // aside (the runabout he left may have turned): as a player does, the
    // side key is held with the walking key while the place lies that much
    // aside, and let go once it lies ahead again.
    if (m_aHeld.size() != 1 || !Walking(m_aHeld[0])) {
        SteerOff();
        return;
    }
    const unsigned long key = m_aHeld[0];
    const bool ahead = key == XK_w || key == XK_s;
    const float ex = x - agent.x;
    const float ez = z - agent.z;
    float wx = 0.0f;
    float wz = 0.0f;
    WayOf(key, m_fAheadX, m_fAheadZ, wx, wz);
    const float along = ex * wx + ez * wz;
    unsigned long side = 0;
    float aside = 0.0f;
    for (unsigned long candidate : {ahead ? XK_a : XK_w, ahead ? XK_d : XK_s}) {
        WayOf(candidate, m_fAheadX, m_fAheadZ, wx, wz);
        const float by = ex * wx + ez * wz;
        if (by > aside) {
            aside = by;
            side = candidate;
        }
    }
    // At slow frames a read comes a long walk apart: the side key goes up
    // half a read's sideways walk early, and goes down only where the
    // agent strays further than a read's sideways walk, lest he swing
    // from one side of the line to the other.
    const float sideways = 0.7f * m_fSpeed * static_cast<float>(m_dReadSeconds);
    if (m_ulSteer && (m_ulSteer != side || aside < std::max(STEERED, 0.5f * sideways) || along <= 0.0f))
        SteerOff();
    else if (!m_ulSteer && side && aside > std::max(STEER, sideways) && along > aside) {
        m_Player.Down(side);
        m_ulSteer = side;
    }
}

bool RecordedRun::WalkTo(float x, float z, float radius, double seconds)
{
    // The way to the officer's back ends where the knife reaches him.
    const bool knife = BehindOfficer(x, z, KNIFE_REACH);
    const auto there = [&](const Place& p) {
        return knife ? BehindOfficer(p.x, p.z, KNIFE_STOP) : p.Distance(x, z) <= radius;
    };
    auto end = Clock::now() + Seconds(seconds * TimeScale());
    Place from;
    if (!Agent(from))
        return false;
    auto fromAt = Clock::now();
    Place agent = from;
    // The guard as the last look at him on the way found him.
    Place lastGuard;
    bool guardRead = false;
    // The agent walks on the wall clock: from two reads, how fast he comes
    // nearer, and when he will be there. A read takes a frame or two, so
    // the key is let go at the time foreseen, a little early, not at the
    // read after it.
    while (!there(agent)) {
        if (Clock::now() > end) {
            ADD_FAILURE() << "the agent " << (agent.dead ? "lies dead" : "stands") << " at " << agent.x << ", "
                          << agent.z << ", " << agent.Distance(x, z) << " from the place";
            return false;
        }
        // Far from the place, the guard is looked at too: where the way
        // waits on him, the agent stops until he has gone on, and keeps
        // still while the guard stops on his round to look about him.
        const GuardRule* rule = m_aHeld.empty() ? nullptr : RuleFor(x, z, m_bOfficerDown);
        if (rule && rule->onTheWay && agent.Distance(x, z) > 3.0f * m_fSpeed * static_cast<float>(m_dReadSeconds) + radius) {
            Place guard;
            if (!Guard(guard))
                return false;
            const bool looksAbout = guardRead && guard.Distance(lastGuard.x, lastGuard.z) < STANDING &&
                                    guard.Distance(agent.x, agent.z) < WITHIN_SIGHT;
            guardRead = true;
            lastGuard = guard;
            if (!rule->Clear(agent, guard) || looksAbout) {
                SteerOff();
                for (unsigned long key : m_aHeld)
                    m_Player.Up(key);
                const auto waited = Clock::now();
                if (looksAbout && !UntilGuardWalksOn(guard, ROUND))
                    return false;
                if (!UntilGuardLets(x, z, ROUND, false))
                    return false;
                guardRead = false;
                end += Clock::now() - waited;
                for (unsigned long key : m_aHeld)
                    m_Player.Down(key);
                if (!Agent(from))
                    return false;
                fromAt = Clock::now();
                agent = from;
                continue;
            }
        }
        if (!Agent(agent))
            return false;
        const auto at = Clock::now();
        const double between = Seconds(at - fromAt).count();
        const float nearer = from.Distance(x, z) - agent.Distance(x, z);
        if (between > 0.0 && agent.Distance(from.x, from.z) > 0.01f)
            m_fSpeed = static_cast<float>(agent.Distance(from.x, from.z) / between);
        if (there(agent) || ShortOfTheGate(x, z, agent, m_fSpeed * static_cast<float>(m_dReadSeconds)))
            break;
        if (!knife) {
            float aimX = 0.0f;
            float aimZ = 0.0f;
            AimAlong(x, z, agent, aimX, aimZ);
            Steer(aimX, aimZ, agent);
        }
        if (between > 0.0 && nearer > 0.0f) {
            const double due = agent.Distance(x, z) / (nearer / between);
            if (!knife && due < 1.5 * between) {
                // The frame under way when the key goes up still walks him.
                Sleep(std::max(0.0, due - 0.5 * m_dReadSeconds));
                break;
            }
        } else if (nearer < 0.0f && from.Distance(x, z) < agent.Distance(x, z) && m_aHeld.size() == 1) {
            break;  // past the place
        }
        from = agent;
        fromAt = at;
    }
    return true;
}

void RecordedRun::AimAlong(float x, float z, const Place& agent, float& aimX, float& aimZ) const
{
    // The recording walked a straight line from its last place to this
    // one, through the doors and gaps on it: the agent is kept on it, aimed
    // at a point a little ahead of him on it, as a player keeps to a path.
    aimX = x;
    aimZ = z;
    if (!m_bFrom)
        return;
    const float lx = x - m_fFromX;
    const float lz = z - m_fFromZ;
    const float length = std::sqrt(lx * lx + lz * lz);
    if (length <= LOOKAHEAD)
        return;
    const float along = ((agent.x - m_fFromX) * lx + (agent.z - m_fFromZ) * lz) / length + LOOKAHEAD;
    if (along >= length)
        return;
    aimX = m_fFromX + lx / length * std::max(along, 0.0f);
    aimZ = m_fFromZ + lz / length * std::max(along, 0.0f);
}

unsigned long RecordedRun::KeyTowards(float dx, float dz) const
{
    unsigned long best = 0;
    float bestBy = 0.0f;
    for (unsigned long key : {XK_w, XK_s, XK_a, XK_d}) {
        float wx = 0.0f;
        float wz = 0.0f;
        WayOf(key, m_fAheadX, m_fAheadZ, wx, wz);
        const float by = dx * wx + dz * wz;
        if (by > bestBy) {
            bestBy = by;
            best = key;
        }
    }
    return best;
}

bool RecordedRun::WalkNear(float x, float z, float within, double seconds)
{
    // As a player walks up to a thing: the key that leads nearest the
    // thing, as the agent faces, is held while it brings him nearer.
    Place agent;
    if (!Agent(agent) || !Facing())
        return false;
    const auto end = Clock::now() + Seconds(seconds * TimeScale());
    while (agent.Distance(x, z) > within) {
        if (Clock::now() > end) {
            ADD_FAILURE() << "the agent stands at " << agent.x << ", " << agent.z << ", " << agent.Distance(x, z)
                          << " from " << x << ", " << z;
            return false;
        }
        const unsigned long key = KeyTowards(x - agent.x, z - agent.z);
        if (!key)
            break;
        m_Player.Down(key);
        Place from = agent;
        bool read = true;
        while (Clock::now() < end) {
            Place now;
            if (!(read = Agent(now)))
                break;
            const float moved = now.Distance(from.x, from.z);
            if (moved < 0.3f)
                continue;
            agent = now;
            // On while the walk leads towards the thing.
            const float left = now.Distance(x, z);
            const float towards = left > 0.0f ? ((now.x - from.x) * (x - now.x) + (now.z - from.z) * (z - now.z)) /
                                                    (moved * left)
                                              : 0.0f;
            from = now;
            if (left <= within || towards < 0.7f)
                break;
        }
        m_Player.Up(key);
        Sleep(0.2);
        if (!read || !Agent(agent))
            return false;
    }
    return true;
}

bool RecordedRun::TakeUniform()
{
    // The officer's body lies a step or two from where he stood, and the
    // knife struck from further behind him than the recording stood: the
    // agent comes up to it first, crouched, within an arm's reach.
    Place body;
    if (!Officer(body))
        return false;
    if (m_sForm == OFFICER_FORM)
        return true;
    if (!WalkNear(body.x, body.z, BODY_NEAR, 60.0) || !Crouch(true))
        return false;
    // A change of stand takes its while, and the action key waits for it.
    Sleep(1.0);
    if (!AFrame())
        return false;
    // The change of clothes takes a few seconds of the game's time, more
    // of the wall clock's at slow frames: the key is pressed again only
    // when none came of it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!Press(XK_e))
            return false;
        if (WaitUntil([&] { return Officer(body) && m_sForm == OFFICER_FORM; }, 30.0))
            return true;
    }
    ADD_FAILURE() << "the action key by the officer's body at " << body.x << ", " << body.z
                  << " does not dress the agent in his uniform; the AI knows him as " << m_sForm;
    return false;
}

bool RecordedRun::Nudge(unsigned long keysym, Place& agent)
{
    // Down for a frame (a read's print says one ran), up, and a read once
    // the agent has come to rest.
    m_Player.Down(keysym);
    const bool framed = AFrame();
    m_Player.Up(keysym);
    Sleep(0.2);
    return framed && Agent(agent);
}

bool RecordedRun::StopAt(float x, float z, float radius)
{
    // The recording lets go here: so does the replay, and then it steps
    // the agent on, back or aside with short presses of the walking keys
    // (as a player does who went too far or not quite there), until he
    // stands near enough: within the radius and a frame's walk, or, on the
    // way to the officer's back, within the knife's reach behind him.
    const bool knife = BehindOfficer(x, z, KNIFE_REACH);
    const bool walking = !m_aHeld.empty() && Walking(m_aHeld[0]);
    for (unsigned long key : m_aHeld)
        m_Player.Up(key);
    m_aHeld.clear();
    Place agent;
    if (!Agent(agent))
        return false;
    // Within the recording's radius and a little is where he should
    // stand; a frame's walk more is as near as slow frames may bring him.
    float slack = Slack(radius);
    const auto near = [&](const Place& p) {
        return knife ? BehindOfficer(p.x, p.z, KNIFE_STOP) : p.Distance(x, z) <= radius + OVERSHOOT;
    };
    const auto there = [&](const Place& p) {
        return knife ? BehindOfficer(p.x, p.z, KNIFE_STOP) : p.Distance(x, z) <= slack;
    };
    // A nudge a frame long goes as far as a frame's walk: none is tried
    // that would leave him further off than he stands.
    float step = 0.0f;
    for (int nudge = 0; walking && nudge < 8 && !near(agent); ++nudge) {
        const float ex = x - agent.x;
        const float ez = z - agent.z;
        if (there(agent) && step > 1.6f * std::sqrt(ex * ex + ez * ez))
            break;
        const unsigned long best = KeyTowards(ex, ez);
        if (!best || ShortOfTheGate(x, z, agent, std::max(step, m_fSpeed * static_cast<float>(m_dReadSeconds))))
            break;
        const Place before = agent;
        if (!Nudge(best, agent))
            return false;
        // How far a nudge goes tells how slow the frames are.
        step = agent.Distance(before.x, before.z);
        slack = std::max(slack, radius + std::min(0.6f * step, MAX_SLACK));
    }
    // A stalled frame may have carried him further than nudges bring him
    // back (past the officer's back, or out of the knife's reach): the key
    // that leads back to the recording's place is held while it does.
    // Beside the gate he stays short of it, as near the place as a slow
    // frame's walk lets him come.
    const bool byTheGate = GateBound(x, z);
    const auto inReach = [&](const Place& p) { return knife && BehindOfficer(p.x, p.z, KNIFE_REACH); };
    if (walking && !byTheGate && !there(agent) && !inReach(agent) &&
        (!WalkNear(x, z, radius + OVERSHOOT, 60.0) || !Agent(agent)))
        return false;
    const bool reached = there(agent) || inReach(agent) ||
                         (byTheGate && agent.Distance(x, z) <= radius + MAX_SLACK &&
                          GateDistance(agent.x, agent.z) > AGENT_REACH);
    if (knife)
        EXPECT_TRUE(reached) << "the agent stopped at " << agent.x << ", " << agent.z << ", not behind the officer at "
                             << m_Officer.x << ", " << m_Officer.z;
    else
        EXPECT_TRUE(reached) << "the agent stopped at " << agent.x << ", " << agent.z << ", "
                             << agent.Distance(x, z) << " from the place";
    return reached;
}

bool RecordedRun::UntilGuardAt(float x, float z, float radius, double seconds)
{
    // Between two reads the guard walks on: the place is widened by as
    // much, and where the way allows, he may be found a little further on
    // his round.
    float past = 0.0f;
    for (const auto& wait : GUARD_WAITS)
        past = Near(wait.x, x, 0.5f) && Near(wait.z, z, 0.5f) ? wait.past : past;
    const float place = RoundAt(x, z);
    Place guard;
    const bool reached = WaitUntil(
        [&] {
            if (!Guard(guard))
                return false;
            const float within = radius + 2.0f * GUARD_PACE * static_cast<float>(m_dReadSeconds);
            float off = 0.0f;
            const float at = RoundAt(guard.x, guard.z, &off);
            return guard.Distance(x, z) <= within ||
                   (off <= ROUND_OFF && (RoundAhead(place, at) <= past || RoundAhead(at, place) <= within));
        },
        seconds);
    EXPECT_TRUE(reached) << WATCHED_NPC << " stands at " << guard.x << ", " << guard.z;
    return reached;
}

bool RecordedRun::UntilGuardWalksOn(const Place& stood, double seconds)
{
    // A guard who stands on and on may stand in a game that waits in its
    // menu over the dead agent: a guard who saw him on the way shot him.
    Place guard;
    Place agent;
    const bool walks = WaitUntil(
        [&] {
            return Guard(guard) &&
                   (guard.Distance(stood.x, stood.z) >= 1.0f || (Agent(agent) && agent.dead));
        },
        seconds);
    EXPECT_FALSE(agent.dead) << "the agent lies dead at " << agent.x << ", " << agent.z << ", shot by a guard who saw him";
    EXPECT_TRUE(walks) << WATCHED_NPC << " stands on at " << guard.x << ", " << guard.z;
    return walks && !agent.dead;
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
            Patience(Number(step.words[1])));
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
                                        Patience(Number(step.words[4])), m_bReleaseNext);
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
            Patience(Number(step.words[3])));
        EXPECT_TRUE(reached) << "task " << step.words[1] << " not " << step.words[2];
        return reached;
    }
    if (what == "npc") {
        if (!words(4))
            return false;
        // A task is not to be read: what the watched guard's shows is.
        if (step.words[1] == WATCHED_NPC && step.words[2] == "TASK_LOOK_AROUND")
            return UntilGuardStandsStill(Patience(Number(step.words[3])));
        if (step.words[1] == WATCHED_NPC && step.words[2] == "TASK_SMART_FIGHT") {
            State state;
            const bool knows =
                WaitUntil([&] { return Now(state) && state.guardKnows; }, Patience(Number(step.words[3])));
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
        const bool near = distance <= Slack(Number(step.words[3]));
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
