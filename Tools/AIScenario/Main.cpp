// vaskaiscenario: runs the AI of a level headless and prints what every
// character's brain does, one line per character per frame, for comparison
// with a transcript kept in the tree.
//
//   vaskaiscenario <data folder> <level> <frames> <seed> [--walk <x0> <z0> <x1> <z1>]
//                  [--alert <group> <seconds>] [--body <scenario>] [--brain <scenario>]
//                  [--tactics <scenario>] [--alarm <scenario>] [--fight <scenario>]
//                  [--expect <transcript>]
//
// The data folder is the built game data (the virtual file system's root).
// The run starts the level's AI as the level does (its configuration, its
// zones), steps it at 30 frames a second of game time from a fixed seed,
// and prints a header, a line per frame and a line per character. With
// --expect the output is compared with the transcript instead, and the
// first line that differs is shown. With --walk a walker on the level's
// floor asks the path manager for a way from the first point to the second
// on the first frame and walks it; each frame shows where it is, and a top
// view of the waypoints, the path and the walk closes the run. With --alert
// the level's script calls the alert of the group on the first frame and
// raises its local alert for the seconds given; the manager's calls of the
// level's alert handlers and its notices to the level show in the frames.
// With
// --body one NPC body runs a scenario on the level's waypoints (walk, wait,
// door, strafe, torso, weapon, fire, head, save) and each frame shows its
// state. With --brain NPC brains on characters of the run are ticked by the
// manager (sleep: a row of NPCs asleep and awake as the player walks past;
// move: an order to move runs the move-path task; aside: a bumped NPC steps
// aside; noise: guards at their posts hear a stone; sight: a guard sees the
// player; patrol: two guards patrol a route of the level; follow: a guard
// follows a patrolling one; actions: a guard takes action strings; find: a
// guard searches for the player he lost; body: a guard finds a fallen
// comrade), with a line whenever a brain's task stack
// changes. With --idle NPCs with idle jobs live their idle life (life:
// smoking, idle animations and strolls; talk: two guards talk; cascade: a
// looping cascade of custom animations; return: a drifted guard walks back),
// with a line whenever an idle task changes; --save saves their AI state in
// the middle of the run and loads it back, which leaves the transcript as it
// was.
// With --tactics NPC brains ask the level's tactical service where to go
// (cover: an NPC under fire finds the waypoint behind a wall; grenade: an
// NPC steps away from a grenade's landing point; alarm: one NPC of a group
// takes the alarm), with the costs, the candidates, the choice and a top
// view of the cost field.
// With --alarm NPC brains meet the alarm's tasks (call: a guard runs to the
// alarm post and the level's alarm handler fires; body: a guard looks a
// body over; panic: civilians run from the player or give themselves up;
// stopmove: a guard stops the disguised player with the gesture).
// With --fight NPC brains fight the player (smart: a rifleman in smart
// fight; follow: a soldier closes in on the player; aside: a guard steps
// out of the way of the player's car), a line per change of a fighter.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/MemoryStreamReader.h"
#include "Core/VScriptMemoryStream.h"
#include "Base/Log.h"
#include "Core/Random.h"
#include "Platform/Vfs/Vfs.h"
#include "Script/ScriptHost.h"
#include "AlarmScenario.h"
#include "BodyScenario.h"
#include "BrainScenario.h"
#include "DisguiseScenario.h"
#include "FightScenario.h"
#include "IdleScenario.h"
#include "NetworkPicture.h"
#include "TacticsScenario.h"
#include "SwdWaypoints.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float FRAME_TIME = 1.0f / 30.0f;
constexpr uint32_t LEVEL_PATH_CHUNK_TAG = 0x50415448;  // 'PATH'

// The level as the AI sees it: its clock, and its events written into the
// transcript.
class ScenarioLevel : public AILevelHost {
public:
    explicit ScenarioLevel(std::ostringstream& out) : m_Out(out) {}
    float GetGameTime() const override { return m_fTime; }
    void NotifyAI(uint32_t key, intptr_t a, intptr_t b) override
    {
        // The stop-move notice carries the brain's address; the level turns
        // it into its script's "OnStopMove" for the actor.
        if (key == AI_NOTIFY_STOP_MOVE) {
            m_Out << "  level event 0x" << std::hex << key << std::dec << " " << a << ": OnStopMove\n";
            return;
        }
        // The see-player notice of an NPC with a game actor carries the
        // actor's address.
        if (key == AI_NOTIFY_SEE_PLAYER && a != 0) {
            m_Out << "  level event 0x" << std::hex << key << std::dec << " actor " << b << "\n";
            return;
        }
        // The report of a body under investigation carries the
        // investigating brain's address.
        if (key == AI_NOTIFY_INVESTIGATE_BODY && a != 0) {
            m_Out << "  level event 0x" << std::hex << key << std::dec << " brain " << b << "\n";
            return;
        }
        m_Out << "  level event 0x" << std::hex << key << std::dec << " " << a << " ";
        // A body's event carries the body, whose address differs from run
        // to run.
        if (key == AI_NOTIFY_BODY_INFO && b != 0)
            m_Out << "body\n";
        else
            m_Out << b << "\n";
    }
    void FireActionHandlers(int32_t kind, int32_t group) override
    {
        m_Out << "  level handlers " << kind << " group " << group << "\n";
    }
    bool HasVisArea(int32_t) const override { return false; }
    // The level script's calls: the function and its integer arguments.
    bool CallLevelFunction(const char* function, const ScriptCallValue* args, int32_t count) override
    {
        m_Out << "  level script " << function;
        for (int32_t i = 0; i < count; ++i)
            if (args[i].type == ScriptCallValue::INTEGER)
                m_Out << " " << args[i].value.i;
        m_Out << "\n";
        return true;
    }
    // The runs have no geometry; the brains' runs put up walls of their own.
    bool BlocksRayWithoutWorld(const Vec3& from, const Vec3& to) const override
    {
        return ScenarioWallBetween(from, to) || TacticsWallBetween(from, to) || FightWallBetween(from, to);
    }

    void Advance() { m_fTime += FRAME_TIME; }

private:
    std::ostringstream& m_Out;
    float m_fTime = 0.0f;
};

// Lines of the main log go to standard error, so the transcript holds only
// what the run prints.
class ErrorLog : public LogSink {
public:
    void Write(const char* text) override { std::fprintf(stderr, "%s\n", text); }
};

// The route of a path: its waypoints by id, free points by position.
void DescribeRoute(std::ostringstream& out, const Path* path)
{
    if (!path) {
        out << "  no path\n";
        return;
    }
    const Route* route = path->GetRoute();
    out << "  path of " << route->Count() << ":";
    char item[64];
    for (int32_t i = 0; i < route->Count(); ++i) {
        const Waypoint* w = route->At(i);
        if (w->IsFreePoint())
            std::snprintf(item, sizeof(item), " (%.1f %.1f)", static_cast<double>(w->position.x),
                          static_cast<double>(w->position.z));
        else
            std::snprintf(item, sizeof(item), " %d:%d", WaypointNetworkOf(w->id), WaypointIndexOf(w->id));
        out << item;
    }
    out << "\n";
}

bool StartData(const char* folder)
{
    std::error_code ec;
    const auto previous = std::filesystem::current_path(ec);
    std::filesystem::current_path(folder, ec);
    if (ec)
        return false;
    const bool started = VFS_Init();
    std::filesystem::current_path(previous, ec);
    return started;
}

constexpr float WALK_SPEED = 15.0f;  // units a second

// A character that asks for one path and walks it at a steady pace.
class Walker : public PathReceiver {
public:
    int32_t GetTypeId() const override { return PATH_RECEIVER_ACTOR; }
    void OnPathFound(int32_t, Path* found) override
    {
        answered = true;
        path = found;
        if (path)
            path->AddRef();
    }
    const void* GetMovingActor() const override { return this; }
    ~Walker()
    {
        if (path)
            Path::Release(path);
    }
    void Step()
    {
        if (!path || path->IsFinished())
            return;
        if (trail.empty())
            trail.push_back(position);
        path->Follow(position, heading);
        const Vec3 direction = path->GetDirection();
        position += direction * (WALK_SPEED * FRAME_TIME);
        heading = direction;
        trail.push_back(position);
    }

    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 heading{0.0f, 0.0f, -1.0f};
    Vec3 goal{0.0f, 0.0f, 0.0f};
    std::vector<Vec3> trail;  // where it stood, frame by frame
    Path* path = nullptr;
    bool answered = false;
};

// The level file's waypoint chunk, read from the data folder.
bool LoadWaypoints(AIManager& manager, const std::string& folder, const std::string& level)
{
    const std::vector<uint8_t> chunk = Tools::ReadWaypointChunk(folder + "/Levels/" + level + "/" + level + ".swd");
    MemoryStreamReader reader(chunk);
    return !chunk.empty() && manager.LoadWaypoints(reader);
}

// The level file's named paths, read from the data folder.
bool LoadPaths(AIManager& manager, const std::string& folder, const std::string& level)
{
    const std::vector<uint8_t> chunk =
        Tools::ReadLevelChunk(folder + "/Levels/" + level + "/" + level + ".swd", LEVEL_PATH_CHUNK_TAG);
    VScriptMemoryStream stream(chunk.data(), static_cast<uint32_t>(chunk.size()));
    return !chunk.empty() && manager.LoadPaths(&stream, nullptr);
}

// The manager of a run. For the brains' runs it is built with the runs'
// components, which are made for its address before it exists.
class ScenarioManager {
public:
    ScenarioManager(AILevelHost* host, bool brains) : m_pPlace(::operator new(sizeof(AIManager)))
    {
        auto* at = static_cast<AIManager*>(m_pPlace);
        m_pManager = new (m_pPlace) AIManager(host, brains ? MakeBrainScenarioFactory(at) : nullptr);
    }
    ~ScenarioManager()
    {
        m_pManager->~AIManager();
        ::operator delete(m_pPlace);
    }
    ScenarioManager(const ScenarioManager&) = delete;
    ScenarioManager& operator=(const ScenarioManager&) = delete;
    AIManager& Get() { return *m_pManager; }

private:
    void* m_pPlace;
    AIManager* m_pManager = nullptr;
};

// The fight a run stages (--fight); empty for none.
std::string g_sFight;

// The alert a run raises: its group (-1 none) and how long it lasts.
struct ScenarioAlert {
    int32_t group = -1;
    float seconds = 0.0f;
};

std::string Run(const std::string& folder, const std::string& level, int frames, uint32_t seed, Walker* walker,
                const ScenarioAlert& alert, const std::string& body, const std::string& brain,
                const std::string& disguise, const std::string& idle, bool save, bool dump, const std::string& tactics,
                const std::string& alarm, bool& ok)
{
    std::ostringstream out;
    ScenarioLevel host(out);
    ScenarioManager holder(&host, !brain.empty() || !disguise.empty() || !idle.empty() || !alarm.empty() ||
                                      !g_sFight.empty());
    AIManager& manager = holder.Get();
    SeedRandom(seed);
    out << "# level " << level << ", " << frames << " frames, seed " << seed << "\n";
    if (!manager.Initialize("Scripts\\ai.vaskvs")) {
        LogMessage("Can't initialize ai");
        ok = false;
        return out.str();
    }
    const std::string zones = "Levels\\" + level + "\\zones.vaskvs";
    if (!manager.LoadZones(zones.c_str()))
        LogMessage("Can't load ai zones: %s", zones.c_str());
    out << "# characters " << manager.GetBrainCount() << "\n";
    char line[512];
    if (!body.empty()) {
        if (!LoadWaypoints(manager, folder, level)) {
            LogMessage("Can't load the level's waypoints");
            ok = false;
            return out.str();
        }
        out << "# body " << body << "\n";
        ok = RunBodyScenario(body, manager, frames, [](void* l) { static_cast<ScenarioLevel*>(l)->Advance(); }, &host,
                             out);
        return out.str();
    }
    if (!disguise.empty()) {
        out << "# disguise " << disguise << "\n";
        ok = RunDisguiseScenario(disguise, manager, frames, [](void* l) { static_cast<ScenarioLevel*>(l)->Advance(); },
                                 &host, out);
        return out.str();
    }
    if (!brain.empty()) {
        if (!LoadWaypoints(manager, folder, level)) {
            LogMessage("Can't load the level's waypoints");
            ok = false;
            return out.str();
        }
        // The patrols walk the level's named paths.
        if ((brain == "patrol" || brain == "follow") && !LoadPaths(manager, folder, level)) {
            LogMessage("Can't load the level's paths");
            ok = false;
            return out.str();
        }
        out << "# brain " << brain << "\n";
        ok = RunBrainScenario(brain, save, dump, manager, frames,
                              [](void* l) { static_cast<ScenarioLevel*>(l)->Advance(); }, &host, out);
        return out.str();
    }
    if (!idle.empty()) {
        if (!LoadWaypoints(manager, folder, level)) {
            LogMessage("Can't load the level's waypoints");
            ok = false;
            return out.str();
        }
        out << "# idle " << idle << "\n";
        ok = RunIdleScenario(idle, save, manager, frames, [](void* l) { static_cast<ScenarioLevel*>(l)->Advance(); },
                             &host, out);
        return out.str();
    }
    if (!alarm.empty() || !g_sFight.empty()) {
        if (!LoadWaypoints(manager, folder, level)) {
            LogMessage("Can't load the level's waypoints");
            ok = false;
            return out.str();
        }
        if (!alarm.empty()) {
            out << "# alarm " << alarm << "\n";
            ok = RunAlarmScenario(alarm, manager, frames, [](void* l) { static_cast<ScenarioLevel*>(l)->Advance(); },
                                  &host, out);
            return out.str();
        }
        out << "# fight " << g_sFight << "\n";
        ok = RunFightScenario(g_sFight, manager, frames, [](void* l) { static_cast<ScenarioLevel*>(l)->Advance(); },
                              &host, out);
        return out.str();
    }
    if (!tactics.empty()) {
        if (!LoadWaypoints(manager, folder, level)) {
            LogMessage("Can't load the level's waypoints");
            ok = false;
            return out.str();
        }
        out << "# tactics " << tactics << "\n";
        ok = RunTacticsScenario(tactics, manager, frames, [](void* l) { static_cast<ScenarioLevel*>(l)->Advance(); },
                                &host, out);
        return out.str();
    }
    if (walker) {
        if (!LoadWaypoints(manager, folder, level)) {
            LogMessage("Can't load the level's waypoints");
            ok = false;
            return out.str();
        }
        const WaypointNetwork& network = *manager.GetWaypointNetwork();
        out << "# waypoints " << network.GetWaypointCount() << ", links " << network.GetLinkCount() << "\n";
        std::snprintf(line, sizeof(line), "# walk from %.1f %.1f to %.1f %.1f", static_cast<double>(walker->position.x),
                      static_cast<double>(walker->position.z), static_cast<double>(walker->goal.x),
                      static_cast<double>(walker->goal.z));
        out << line << "\n";
        manager.GetComponentAs<PathManager>(AI_PATH_MANAGER)
            ->RequestPath(1, walker, walker->position, walker->goal, 0, true);
    }
    if (alert.group >= 0)
        out << "# alert of group " << alert.group << " for " << alert.seconds << " s\n";
    for (int frame = 1; frame <= frames; ++frame) {
        host.Advance();
        if (frame == 1 && alert.group >= 0) {
            manager.CallAlert(alert.group, 1);
            manager.SetLocalAlert(alert.group, true, alert.seconds);
        }
        manager.Update(FRAME_TIME);
        std::snprintf(line, sizeof(line), "frame %d time %.4f active %d mood %d", frame,
                      static_cast<double>(host.GetGameTime()), manager.GetActiveCount(), manager.GetMood());
        out << line << "\n";
        for (int32_t i = 0; i < manager.GetBrainCount(); ++i) {
            AIActor* actor = manager.GetBrain(i);
            char what[400];
            actor->DescribeFrame(what, sizeof(what));
            std::snprintf(line, sizeof(line), "  %s %s %s", actor->GetName(),
                          manager.IsActive(actor) ? "thinks" : "sleeps", what);
            out << line << "\n";
        }
        if (walker && frame == 1 && walker->answered)
            DescribeRoute(out, walker->path);
        if (walker) {
            walker->Step();
            std::snprintf(line, sizeof(line), "  walker %.2f %.2f %s", static_cast<double>(walker->position.x),
                          static_cast<double>(walker->position.z),
                          !walker->path ? "no path" : walker->path->IsFinished() ? "arrived" : "walks");
            out << line << "\n";
        }
    }
    if (walker) {
        out << "# picture: '.' areas, ',' links, 'o' waypoints, 'D' doors, '#' the path, '*' the walk, "
               "'S' start, 'E' end; 5 units a cell, north up\n";
        DrawNetworkPicture(out, *manager.GetWaypointNetwork(), walker->path, walker->trail, 5.0f);
    }
    // The walker lets go of its path while the manager still holds it.
    if (walker && walker->path) {
        Path::Release(walker->path);
        walker->path = nullptr;
    }
    ok = true;
    return out.str();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string expect;
    std::string body;
    std::string brain;
    std::string disguise;
    std::string idle;
    bool save = false;
    bool dump = false;
    std::string tactics;
    std::string alarm;
    std::unique_ptr<Walker> walker;
    ScenarioAlert alert;
    bool usage = argc < 5;
    for (int i = 5; i < argc && !usage; ++i) {
        const std::string option = argv[i];
        if (option == "--expect" && i + 1 < argc) {
            expect = argv[++i];
        } else if (option == "--body" && i + 1 < argc && IsBodyScenario(argv[i + 1])) {
            body = argv[++i];
        } else if (option == "--brain" && i + 1 < argc && IsBrainScenario(argv[i + 1])) {
            brain = argv[++i];
        } else if (option == "--disguise" && i + 1 < argc && IsDisguiseScenario(argv[i + 1])) {
            disguise = argv[++i];
        } else if (option == "--idle" && i + 1 < argc && IsIdleScenario(argv[i + 1])) {
            idle = argv[++i];
        } else if (option == "--save") {
            save = true;
        } else if (option == "--dump") {
            dump = true;
        } else if (option == "--tactics" && i + 1 < argc && IsTacticsScenario(argv[i + 1])) {
            tactics = argv[++i];
        } else if (option == "--alarm" && i + 1 < argc && IsAlarmScenario(argv[i + 1])) {
            alarm = argv[++i];
        } else if (option == "--fight" && i + 1 < argc && IsFightScenario(argv[i + 1])) {
            g_sFight = argv[++i];
        } else if (option == "--alert" && i + 2 < argc) {
            alert.group = std::atoi(argv[i + 1]);
            alert.seconds = std::strtof(argv[i + 2], nullptr);
            usage = alert.group < 0 || alert.group > 254 || !(alert.seconds > 0.0f);
            i += 2;
        } else if (option == "--walk" && i + 4 < argc) {
            walker = std::make_unique<Walker>();
            walker->position = Vec3{std::strtof(argv[i + 1], nullptr), 0.0f, std::strtof(argv[i + 2], nullptr)};
            walker->goal = Vec3{std::strtof(argv[i + 3], nullptr), 0.0f, std::strtof(argv[i + 4], nullptr)};
            i += 4;
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr, "usage: vaskaiscenario <data folder> <level> <frames> <seed> [--walk <x0> <z0> <x1> <z1>] "
                             "[--alert <group 0-254> <seconds>] "
                             "[--body walk|wait|door|strafe|torso|weapon|fire|head|save] "
                             "[--brain sleep|move|aside|noise|sight|patrol|actions|find|follow|body [--save] [--dump]] "
                             "[--disguise officer|weapon|disable] [--idle life|talk|cascade|return [--save]] "
                             "[--tactics cover|grenade|alarm] [--alarm call|body|panic|stopmove] "
                             "[--fight smart|follow|aside] "
                             "[--expect <transcript>]\n");
        return 2;
    }
    ErrorLog log;
    SetMainLogSink(&log);
    if (!StartData(argv[1])) {
        std::fprintf(stderr, "vaskaiscenario: can't open the data folder %s\n", argv[1]);
        return 2;
    }
    bool ok = false;
    const std::string transcript = Run(argv[1], argv[2], std::atoi(argv[3]),
                                       static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)), walker.get(), alert, body, brain,
                                       disguise, idle, save, dump, tactics, alarm, ok);
    walker.reset();
    VFS_Shutdown();
    ResetMainLogSink();
    if (!ok)
        return 1;
    if (expect.empty()) {
        std::fputs(transcript.c_str(), stdout);
        return 0;
    }
    std::ifstream expected(expect, std::ios::binary);
    if (!expected) {
        std::fprintf(stderr, "vaskaiscenario: can't read the transcript %s\n", expect.c_str());
        return 2;
    }
    std::istringstream got(transcript);
    std::string want, have;
    for (int number = 1;; ++number) {
        const bool moreWanted = static_cast<bool>(std::getline(expected, want));
        const bool moreHad = static_cast<bool>(std::getline(got, have));
        if (!moreWanted && !moreHad)
            return 0;
        if (moreWanted != moreHad || want != have) {
            std::fprintf(stderr, "line %d differs:\n  transcript: %s\n  run:        %s\n", number,
                         moreWanted ? want.c_str() : "(end)", moreHad ? have.c_str() : "(end)");
            return 1;
        }
    }
}
