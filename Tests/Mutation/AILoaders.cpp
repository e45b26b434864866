// The AI's readers: head curves, the save stream of the AI with timers and
// strings, the zones' and wear forms' saved state, the player's zone
// visitor, and the zone and conference configurations as value trees. A
// state that loads is queried, so what it accepted is used.
#include "MutationRun.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ConferenceLogic.h"
#include "AI/framework/KeyCurve.h"
#include "AI/brain/LogicFSM.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/ThreatChannels.h"
#include "AI/navigation/WaypointNetwork.h"
#include "AI/navigation/WaypointQuadTree.h"
#include "AI/framework/WearFormManager.h"
#include "AI/framework/ZoneManager.h"
#include "Core/BoundingBox.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"
#include "HeadCurveWriter.h"
#include "SwdWaypoints.h"
#include "VaskvsText.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// A stub host: the clock stays at zero and notifications and action handlers are dropped. Only
// visibility areas 0 to 15 exist, so the areas 3 and 4 that the zone seeds use are valid, while -1
// and 16 are not.
struct AILevel : AILevelHost {
    float GetGameTime() const override { return 0.0f; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t id) const override { return id >= 0 && id < 16; }
};

// A value tree's bytes from its text form, from its version word on.
Bytes TreeBytes(const std::string& text)
{
    VScriptBuilderNode root;
    std::string error;
    Bytes bytes;
    // Text that does not parse gives empty bytes, as does a temporary file that cannot be opened,
    // written or read back in full. A caller that then puts a selector byte in front ends up with
    // a one-byte seed.
    if (!Tools::ParseValueTreeText(text.data(), text.size(), root, error))
        return bytes;
    // The node writes itself to a FILE, so the bytes take a detour through a temporary file that
    // the C library removes on close.
    if (FILE* file = std::tmpfile()) {
        if (root.Write(file)) {
            // Right after the write the file position equals the length written, so it must be
            // taken before the rewind.
            bytes.resize(static_cast<size_t>(std::ftell(file)));
            std::rewind(file);
            if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
                bytes.clear();
        }
        std::fclose(file);
    }
    return bytes;
}

// Gives the parsed tree to the caller, or null when the reader refuses the bytes. Loaders fed with
// mutated input test for null before they touch the tree.
std::unique_ptr<VScript> ReadAITree(const Bytes& file)
{
    auto tree = std::make_unique<VScript>();
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    if (!tree->Read(&stream, "mutant.vaskvs"))
        return nullptr;
    return tree;
}

// This text configures the shared manager, configures the fresh zone manager in LoadZoneState and
// is itself a seed in ConfigSeeds. Code below enters "Yard", "Gate" and "House" and registers
// "Civil" by name, so a renamed entry must be renamed there too.
const char* const ZONES_TEXT = R"(zones {
    Zones { Zone "Yard" { Priority = 0; } Zone "Gate" { Priority = 1; DecamouflageTimeCoeff = 2.0; }
            Zone "House" { IndoorOnly = true; } }
    Forms { Form "Soldier" { ToolTipId = "FSOL"; } Form "Civil" { VisionGrassFactor = 0.3; CanUsedByPlayer = true; } }
    ReactionTypes { ReactionType "stop" { ReactionUID = "REACTION_STOPMOVE"; }
                    ReactionType "alert" { ReactionUID = "REACTION_ALERT"; } }
    Reactions { Reaction { ActorForm = "Soldier"; PlayerForm = "Civil"; PlayerZone = "Yard"; Reaction = "stop"; }
                Reaction { ActorForm = "Soldier"; PlayerForm = "Civil"; PlayerZone = "House"; Reaction = "alert"; } }
})";

// The AI of a level with the zones above, for the loaders that resolve
// zone and form references.
AIManager& TheAIManager()
{
    // The manager keeps a pointer to this host, so the host is static as well and is built first.
    static AILevel level;
    // The lambda runs on the first call only. The manager is never deleted, so every seed builder
    // and loader that asks for it shares one instance, and changes made to it carry over from one
    // input to the next.
    static AIManager* manager = [] {
        auto* made = new AIManager(&level);
        const Bytes bytes = TreeBytes(ZONES_TEXT);
        auto tree = ReadAITree(bytes);
        made->GetComponent(AI_ZONE_MANAGER)->LoadConfig(tree.get());
        return made;
    }();
    return *manager;
}

ZoneManager& Zones()
{
    return *TheAIManager().GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
}

// The first curve has rising keys. The second starts at 2, steps back to 0 and then repeats 2 with
// another value, so unordered and duplicate keys are among the starting points for mutation.
std::vector<Bytes> HeadCurveSeeds()
{
    return {Tools::HeadCurveBytes({{0.0f, 0.0f}, {1.0f, 0.5f}, {2.0f, -0.5f}, {3.0f, 0.0f}}),
            Tools::HeadCurveBytes({{2.0f, 1.0f}, {0.0f, 0.0f}, {2.0f, 3.0f}})};
}

bool LoadHeadCurve(const Bytes& file)
{
    KeyCurve curve;
    if (!curve.Read(file.data(), static_cast<uint32_t>(file.size())))
        return false;
    // Takes 24 samples from -1 to 4.75, which reaches beyond both ends of the first seed's keys at
    // 0 and 3. The step of 0.25 is exact in binary, so the sum does not drift.
    for (float x = -1.0f; x < 5.0f; x += 0.25f)
        curve.Evaluate(x);
    return true;
}

const Registration headCurve{{"HeadCurve", HeadCurveSeeds, LoadHeadCurve, 3000}};

// One archive of every value kind, read back in the same order.
std::vector<Bytes> ArchiveSeeds()
{
    // The clock reads 4 while timers are started and 5 while they are written, so the stream holds
    // timers that have been running for a while rather than ones started at the moment of saving.
    g_fAITime = 4.0f;
    AITimer timer;
    timer.Start();
    AIIntervalTimer interval;
    interval.Start();
    // Set after Start, so that starting the timer cannot overwrite the chosen flags.
    interval.SetFlags(TIMER_RUNNING | TIMER_VALUE | TIMER_SECOND_STAMP);
    AIDurationTimer duration;
    duration.m_fDuration = 3.0f;
    // Only the last of the three is started, which puts idle and running timers into the same
    // array.
    AITimer timers[3];
    timers[2].Start();
    g_fAITime = 5.0f;
    int32_t count = 2;
    String name("sentry");
    Vec3 v = {1.0f, 2.0f, 3.0f};
    BoundingBox box = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    Angle angle(2.0f);
    float floats[3] = {1.0f, 2.0f, 3.0f};
    MemoryStreamWriter writer;
    Archive archive;
    // A null reader with a writer opens the archive for writing. The numbers 4101 and 3 are
    // repeated by LoadArchive and have to be changed in both places together.
    archive.Open(nullptr, &writer, 4101, 3);
    archive.WriteCount(&count);
    archive.WriteString(&name);
    archive.WriteTimer(&timer);
    archive.WriteIntervalTimer(&interval);
    archive.WriteDurationTimer(&duration);
    archive.WriteVector(&v);
    archive.WriteBoundingBox(&box);
    archive.WriteAngle(&angle);
    archive.WriteFloatArray(floats, 3);
    archive.WriteTimerArray(timers, 3);
    // Six characters without the terminating zero, matching the six-byte block that the loader
    // reads into.
    archive.WriteBuffer("abcdef", 6);
    archive.CheckPoint('x');
    archive.CheckByteCount();
    // The AI clock is global, so it goes back to zero for whatever runs next.
    g_fAITime = 0.0f;
    return {writer.GetData()};
}

// Reads the values in exactly the order ArchiveSeeds wrote them. The format depends on that order,
// so a value added on one side needs its counterpart at the same position on the other.
bool LoadArchive(const Bytes& file)
{
    MemoryStreamReader reader(file);
    Archive archive;
    bool accepted = false;
    {
        int32_t count = 0;
        String name;
        AITimer timer;
        AIIntervalTimer interval;
        AIDurationTimer duration;
        Vec3 v{};
        BoundingBox box{};
        Angle angle;
        float floats[3];
        AITimer timers[3];
        AITimer byDefault;
        uint8_t block[6];
        if (archive.Open(&reader, nullptr, 4101, 3)) {
            archive.ReadCount(&count, 4);
            archive.ReadString(&name);
            archive.ReadTimer(&timer);
            archive.ReadIntervalTimer(&interval);
            archive.ReadDurationTimer(&duration);
            archive.ReadVector(&v);
            archive.ReadBoundingBox(&box);
            archive.ReadAngle(&angle);
            archive.ReadFloatArray(floats, 3, 0.0f);
            // Written with the plain array call but read with the padded one, which also takes a
            // default timer.
            archive.ReadTimerArrayPadded(timers, 3, byDefault);
            archive.ReadBuffer(block, 6);
            archive.CheckPoint('x');
            archive.CheckByteCount();
            // No read is checked on its own. The archive remembers a failure, and one question
            // after the last check decides for the whole stream.
            accepted = !archive.IsFailed();
        }
        // The call takes no timers, so it reaches the loaded ones through shared state. It
        // therefore stands inside the block, where the timers read above are still alive, and it
        // also runs when the archive did not open.
        AITimer::RebaseLoadedTimers();
        (void)name.Length();
    }
    return accepted;
}

const Registration aiArchive{{"AIArchive", ArchiveSeeds, LoadArchive, 20000}};

std::vector<Bytes> ZoneStateSeeds()
{
    // Saved while "Gate" is off, so the record holds a changed zone. The zone manager is shared,
    // so the switch is turned back on after the save; otherwise later users would find the gate
    // disabled.
    Zones().EnableZone("Gate", false);
    MemoryStreamWriter zones;
    Zones().Save(zones);
    Zones().EnableZone("Gate", true);

    MemoryStreamWriter visitor;
    ZoneVisitor record;
    record.SetZoneManager(&Zones());
    // The visits mix both kinds of source, visibility areas and a script. "House" is marked
    // IndoorOnly in the text above, which is why the visitor is set indoor before entering it.
    record.Enter("Yard", ZoneVisit{3, ZONE_VISIT_VIS_AREA}, &Zones());
    record.Enter("Gate", ZoneVisit{0x54524F50, ZONE_VISIT_SCRIPT}, &Zones());
    record.SetIndoor();
    record.Enter("House", ZoneVisit{4, ZONE_VISIT_VIS_AREA}, &Zones());
    record.Save(visitor, &TheAIManager());
    AITimer::ClearLoadedTimers();

    auto* forms = TheAIManager().GetComponentAs<WearFormManager>(AI_WEAR_FORM_MANAGER);
    // One character gets a named form and one gets -1. Both ids, 7 and 9, lie below 16, so the
    // tooltip loop in LoadZoneState covers them.
    forms->RegisterWearForm(7, "Civil");
    forms->SetForm(9, -1);
    MemoryStreamWriter wear;
    forms->Save(wear);
    // One byte tells the three records apart.
    Bytes a = zones.GetData(), b = visitor.GetData(), c = wear.GetData();
    // The selector values must agree with the switch in LoadZoneState: 0 for zones, 1 for the
    // visitor, 2 for wear forms.
    a.insert(a.begin(), 0);
    b.insert(b.begin(), 1);
    c.insert(c.begin(), 2);
    return {a, b, c};
}

bool LoadZoneState(const Bytes& file)
{
    // Without this test the selector could not be read and the size minus one would wrap around. A
    // file of one byte passes and hands its reader an empty stream.
    if (file.empty())
        return false;
    MemoryStreamReader reader(file.data() + 1, file.size() - 1);
    bool accepted = false;
    // The remainder lets a mutated selector still reach one of the three readers; a 7, for
    // example, gives 1 and loads a visitor.
    switch (file[0] % 3) {
    case 0: {
        // A fresh manager takes the mutated state, so the shared zones stay as configured. It is
        // configured before Load, so that the saved state meets the same zones it was saved from.
        ZoneManager zones(&TheAIManager());
        const Bytes bytes = TreeBytes(ZONES_TEXT);
        auto tree = ReadAITree(bytes);
        zones.LoadConfig(tree.get());
        accepted = zones.Load(reader);
        for (int32_t i = 0; i < zones.GetZoneCount(); ++i)
            zones.IsZoneEnabled(i);
        break;
    }
    case 1: {
        ZoneVisitor visitor;
        visitor.SetZoneManager(&Zones());
        accepted = visitor.Load(reader, &TheAIManager());
        // The clock moves to 10 before the loaded timers are rebased and the visitor updated, and
        // returns to zero afterwards. The queries run whether or not Load accepted the record.
        g_fAITime = 10.0f;
        AITimer::RebaseLoadedTimers();
        visitor.Update();
        Zones().GetReaction(visitor, 0, 1);
        Zones().GetDecamouflageTimeCoeff(visitor, 0, 1);
        g_fAITime = 0.0f;
        break;
    }
    default: {
        WearFormManager forms(&TheAIManager());
        accepted = forms.Load(reader);
        for (int32_t id = 0; id < 16; ++id)
            forms.GetToolTipId(id);
        break;
    }
    }
    return accepted;
}

const Registration zoneState{{"AIZoneState", ZoneStateSeeds, LoadZoneState, 6000}};

// The configurations: zone files and conference logics as value trees.
std::vector<Bytes> ConfigSeeds()
{
    // Zone configurations carry selector 0 and conferences 1, as LoadConfig expects. The FSM part
    // refers to its nodes by the names declared under Nodes.
    Bytes zones = TreeBytes(ZONES_TEXT);
    Bytes conference = TreeBytes(R"(conferention {
        Nodes { Node "open" { Type = "TALK"; Priority = 2; Length = 4.0; OnlyBySpeaker = true; }
                Node "nod" { Type = "ANSWER"; } Node "laugh" { Type = "ANSWER"; RandomMsgTime = 2.0; } }
        FSM { Node "open" { Dest "nod" { Probability = 0.5; COND_IS_SPEAKER = -1; }
                            Dest "laugh" { COND_SMALL_GROUP = true; } } }
    })");
    zones.insert(zones.begin(), 0);
    conference.insert(conference.begin(), 1);
    return {zones, conference};
}

bool LoadConfig(const Bytes& file)
{
    // Needs the selector and at least one byte of tree. This also turns away a seed whose text
    // failed to become bytes.
    if (file.size() < 2)
        return false;
    Bytes tree(file.begin() + 1, file.end());
    auto root = ReadAITree(tree);
    if (!root)
        return false;
    if (file[0] % 2 == 0) {
        // Built without an AI manager, unlike the one in LoadZoneState, since only the
        // configuration is under test here.
        ZoneManager zones(nullptr);
        bool accepted = zones.LoadConfig(root.get());
        ZoneVisitor visitor;
        visitor.SetZoneManager(&zones);
        // Enters each loaded zone by its own name, with its index as the visit's id, so the
        // reaction queries below see a visitor that has tried them all.
        for (int32_t i = 0; i < zones.GetZoneCount(); ++i)
            visitor.Enter(zones.GetZone(i)->name.c_str(), ZoneVisit{i, ZONE_VISIT_SCRIPT}, &zones);
        visitor.SetIndoor();
        // Pairs each form with the last one: two forms give (0, 1) and (1, 1). With no forms the
        // loop does not run, so the index -1 is never passed.
        for (int32_t a = 0; a < zones.GetFormCount(); ++a)
            zones.GetReaction(visitor, a, zones.GetFormCount() - 1);
        return accepted;
    }
    // The conference block may be the root itself or a child of it, and both shapes are accepted.
    const VScriptNode* node = root->name == "conferention" ? root.get() : root->FindChild("conferention");
    ConferenceLogic logic;
    if (!logic.LoadScript(node))
        return false;
    // A fixed seed makes the random choices below repeat for the same file, so a failing input can
    // be reproduced.
    SeedRandom(1);
    for (int32_t i = 0; i < logic.GetNodeCount(); ++i) {
        bool found = false;
        logic.GetGraph().Choose(i, COND_SMALL_GROUP, found);
        logic.ChooseTopic(CONF_REQUEST_SPEAKER, 0);
    }
    return true;
}

const Registration aiConfig{{"AIConfig", ConfigSeeds, LoadConfig, 6000}};

// The level file's waypoint chunk: two rooms and a yard joined by door
// connectors, with firing positions and a corridor area. A chunk that loads
// is searched, queried by box and covered by an obstacle.
std::vector<Bytes> WaypointSeeds()
{
    // One statement per line, with the waypoints declared ahead of the links that name them. The
    // two connectors, CFront and CKitch, tie the yard, the hall points and the kitchen points
    // together.
    static const char* const lines[] = {
        "waypoint Y0 0 -100 0 -70 20 20",
        "waypoint Y1 0 -100 0 -30 20 20",
        "waypoint Y2 0 -100 0 10 20 20",
        "waypoint YWin 0 -60 0 -10 8 8 firing -1 0 0 48",
        "waypoint H0 1 -65 0 0 0 0 area -78 -38 -2 38",
        "waypoint H1 1 -50 0 -25 0 0 area -78 -38 -2 38",
        "waypoint K0 2 15 0 -5 10 10",
        "waypoint K1 2 30 0 -25 12 10 firing 1 0 0 16",
        "waypoint CFront connectors -80 0 0 4 8 door guid 7",
        "waypoint CKitch connectors 0 0 0 4 8 door guid 9",
        "link Y0 Y1 Y2 Y0",
        "link Y1 YWin",
        "link Y1 CFront Y2",
        "link CFront H0 H1 CKitch K0 K1",
        "link CFront CKitch",
    };
    Tools::SwdWaypoints writer;
    for (const char* line : lines) {
        // The keyword is taken off first, and the stream, now standing at the arguments, goes on
        // to the statement parser.
        std::istringstream words(line);
        std::string keyword, error;
        words >> keyword;
        // A refused statement yields no seed at all instead of a chunk with a partial network.
        if (!writer.Statement(keyword, words, error)) {
            std::fprintf(stderr, "waypoint seed: %s\n", error.c_str());
            return {};
        }
    }
    return {writer.Payload()};
}

bool LoadWaypoints(const Bytes& file)
{
    // The chunk is loaded into the shared manager, so its network outlives this call.
    AIManager& manager = TheAIManager();
    MemoryStreamReader reader(file.data(), file.size());
    if (!manager.LoadWaypoints(reader))
        return false;
    WaypointNetwork* network = manager.GetWaypointNetwork();
    const Waypoint* first = nullptr;
    const Waypoint* last = nullptr;
    for (int32_t n = 0; n < network->GetNetworkCount(); ++n) {
        // Has no upper bound: ids count up from zero until one is not found. A gap in a network's
        // ids therefore ends the walk of that network early.
        for (int32_t i = 0;; ++i) {
            const Waypoint* waypoint = network->GetById(MakeWaypointId(n, i));
            if (!waypoint)
                break;
            // The first waypoint is kept once while the last keeps moving, so the pair may come
            // from different networks, and is one and the same point if only one exists. An empty
            // chunk leaves both null and skips the searches.
            first = first ? first : waypoint;
            last = waypoint;
        }
    }
    if (first && last) {
        network->FindCommonNetwork(first, last);
        network->ChooseConnector(first, last);
    }
    Waypoint* found[64];
    network->GetQuadTree().CollectInBox(network->GetBounds(), found, 64);
    // A copy of the bounds, so the obstacle covers the whole network and keeps its size through
    // both updates.
    const BoundingBox obstacle = network->GetBounds();
    network->UpdateObstacle(&obstacle, true);
    network->UpdateObstacle(&obstacle, false);
    return true;
}
const Registration waypoints{{"Waypoints", WaypointSeeds, LoadWaypoints, 4000}};

// The AI settings and the actor property templates of a configuration tree:
// every set of the seven kinds reads its block, every template its block,
// and what loaded is used (sound conditions matched, groups looked up).
std::vector<Bytes> AISettingsSeeds()
{
    // Includes less regular cases: "Soldier" names "Officer" before that template appears, and the
    // Hit sound declares one condition without giving a block for it.
    return {TreeBytes(R"(ai {
        eye { DefaultFov = 90.0; Attention { Alarm { FovPersent = 100.0; } } }
        tactical { Grenade { Enabled = false; } }
        basenpc { Fire { AimCoeff_1 = 1.5; } }
        navigation { Path { FinishCriterion = 3.0; } }
        actor { DifficultLevel = 2; Sounds {
            Whistle { Attention = "ATTENTION_GUARDER"; AttentionSourceType = "SOURCE_STRANGE_SOUND"; Conditions = 2;
                      AttentionCondition0 { KnowPlayer = -1; InRoom = 1; } AttentionCondition1 { Civilian = 1; } }
            Hit { Attention = "ATTENTION_ALARM"; Conditions = 1; Combat = true; } } }
        Logic {
            Logic "Soldier" { Mask = "Soldier"; SynchronizeMask = "Soldier", "Officer"; DecamouflageMask = 1, -3;
                              SynchInfoMask = "F_SYNCH_BODIES"; ConditionsMask = "SEE_ENEMY", "SEE_BODY"; }
            Logic "Officer" { Mask = "Officer"; AttentionSourceMask = "SOURCE_TASK"; HudColor = "neutral";
                              LogicFSM = "guard.logic"; PanicAtIdle = true; }
        }
    })")};
}

bool LoadAISettings(const Bytes& file)
{
    auto root = ReadAITree(file);
    if (!root)
        return false;
    bool any = false;
    for (int32_t kind = 0; kind < AI_SETTINGS_KINDS; ++kind) {
        const VScriptNode* block = root->FindChild(AI_SETTINGS_BLOCK_NAMES[kind]);
        // Created before the block is looked for, so every kind is constructed even when the tree
        // has nothing for it.
        auto set = AISettings::CreateSet(kind);
        if (!block)
            continue;
        // Acceptance means that at least one known block was present, not that its contents were
        // valid.
        any = true;
        set->Load(*block);
        if (kind == AI_SETTINGS_ACTOR) {
            // The cast relies on CreateSet returning ActorSettings for this kind.
            auto* actor = static_cast<ActorSettings*>(set.get());
            // Runs one past AI_SOUND_TYPES, and types that give no sound are skipped. Each sound
            // found is matched against 28 words, from 0 to 999 in steps of 37.
            for (int32_t type = 0; type <= AI_SOUND_TYPES + 1; ++type)
                if (const SoundAttentionCondition* sound = actor->GetSound(type))
                    for (uint32_t word = 0; word < 1024; word += 37)
                        sound->Matches(word, 50.0f);
            actor->GetDifficultyLevel();
        }
    }
    if (const VScriptNode* logic = root->FindChild("Logic")) {
        any = true;
        ActorPropertiesList list;
        list.Load(*logic);
        for (int32_t i = 0; i < list.Count(); ++i)
            list.GetGroupBits(list.Get(i)->name.c_str());
    }
    return any;
}

const Registration aiSettings{{"AISettings", AISettingsSeeds, LoadAISettings, 4000}};

// Decision graphs: logic value trees and binary logic files. A graph that
// loads answers for every node over a spread of condition words.
void AskEveryNode(const LogicFSM& logic)
{
    TaskHistory history;
    history.Add(TASK_LOOK_AROUND, 1.0f, false);
    // Starts at -1 and includes TASK_TYPE_COUNT, so the graph is also asked about one node outside
    // the range at either end.
    for (int32_t node = -1; node <= TASK_TYPE_COUNT; ++node) {
        for (uint32_t word = 0; word < 0x8000; word += 0x0FFF) {
            // The multiplication copies the low 16 bits into the upper half, so 0x0FFF becomes
            // 0x0FFF0FFF. The player gets just the low byte, 0xFF in that case, and the fuzzy
            // value the low five bits, 31.
            LogicConditions actor{word * 0x10001u, 0}, player{word & 0xFF, 0};
            const float fuzzy[2] = {static_cast<float>(word & 31), 0.0f};
            logic.NextNode(node, &actor, &player, &history, fuzzy, nullptr);
        }
    }
}

std::vector<Bytes> LogicSeeds()
{
    Bytes script = TreeBytes(R"(root { Logic {
        Task "TASK_IDLE" {
            OutTask "TASK_LOOK_AROUND" { Conditions "Actor" { STRANGE_SOUND = true; SEE_ENEMY = false; } }
            OutTask "TASK_SMART_FIGHT" { Conditions "Actor" { SEE_ENEMY = true; } Conditions "Player" { IN_FORM = false; } }
            OutTask "Stop" { Conditions "Fuzzy" { TASK_TIME = 3.0, 20.0; } }
        }
        Task "TASK_LOOK_AROUND" { OutTask "TASK_IDLE" { Conditions "Fuzzy" { TASK_TIME = 10.0, -1.0; } } }
    } })");
    // The binary seed comes from a built-in graph saved by SaveBinary, the counterpart of the
    // ReadBinary call in LoadLogic.
    std::unique_ptr<LogicFSM> builtIn(CreateLogic(3));
    MemoryStreamWriter binary;
    builtIn->SaveBinary(binary);
    Bytes words = binary.GetData();
    script.insert(script.begin(), 0);
    words.insert(words.begin(), 1);
    return {script, words};
}

bool LoadLogic(const Bytes& file)
{
    if (file.size() < 2)
        return false;
    auto logic = std::make_unique<LogicFSM>();
    // Nodes are set up ahead of both ways of loading.
    logic->InitNodes();
    bool loaded = false;
    if (file[0] % 2 == 0) {
        auto root = ReadAITree(Bytes(file.begin() + 1, file.end()));
        // A tree that could not be read and a tree without the block both end as a null block,
        // which counts as not loaded.
        const VScriptNode* block = root ? root->FindChild("Logic") : nullptr;
        loaded = block && logic->LoadScript(*block);
    } else {
        MemoryStreamReader reader(file.data() + 1, file.size() - 1);
        loaded = logic->ReadBinary(reader);
    }
    // Only an accepted graph is questioned, as a refused one may be half filled.
    if (loaded)
        AskEveryNode(*logic);
    return loaded;
}

const Registration aiLogic{{"AILogic", LogicSeeds, LoadLogic, 6000}};

// The saved threat channels of a brain and its task history.
std::vector<Bytes> ThreatSeeds()
{
    // Saved at time 3 and rebased at time 5 in LoadThreats, so the loaded times have to be carried
    // over to a different clock.
    g_fAITime = 3.0f;
    ThreatChannels threats;
    threats.SetThreat(THREAT_VISION, 0.8f, true);
    threats.SetThreat(THREAT_SCRIPT, 0.4f, true);
    MemoryStreamWriter channels;
    threats.Save(channels);
    TaskHistory history;
    history.Add(TASK_PANIC, 2.0f, false);
    history.Add(TASK_IDLE, 9.0f, true);
    MemoryStreamWriter tasks;
    history.Save(tasks);
    g_fAITime = 0.0f;
    Bytes a = channels.GetData(), b = tasks.GetData();
    a.insert(a.begin(), 0);
    b.insert(b.begin(), 1);
    return {a, b};
}

bool LoadThreats(const Bytes& file)
{
    if (file.empty())
        return false;
    MemoryStreamReader reader(file.data() + 1, file.size() - 1);
    bool accepted = false;
    // Even selectors load threat channels and odd ones the task history, in line with the 0 and 1
    // that ThreatSeeds puts in front.
    if (file[0] % 2 == 0) {
        ThreatChannels threats;
        accepted = threats.Load(reader);
        // The clock is set before rebasing, because rebasing and the updates after it are meant to
        // see the new time.
        g_fAITime = 5.0f;
        AITimer::RebaseLoadedTimers();
        threats.Update(true);
        threats.Update(false);
        threats.GetMixThreat(0xF);
    } else {
        TaskHistory history;
        accepted = history.Load(reader);
        g_fAITime = 5.0f;
        AITimer::RebaseLoadedTimers();
        for (int32_t type = 0; type < TASK_TYPE_COUNT; ++type)
            history.Allows(type);
    }
    // The objects loaded in either branch are gone by now, so nothing collected from them may
    // remain for the next rebase.
    AITimer::ClearLoadedTimers();
    g_fAITime = 0.0f;
    return accepted;
}

const Registration aiThreats{{"AIThreats", ThreatSeeds, LoadThreats, 4000}};

}  // namespace

}  // namespace MutationRun
