// The game's readers: template files of every family (the demo's actors,
// props and vehicle, and one actor of every block the actor template reads)
// loaded through the managers, then bound to the demo agent and its state
// machine driven by the indices the template found; animation state machine
// files driven through an animator on the agent; animation attachment sets
// played on the agent's node; the custom parameter block of a level's
// entities.
#include "MutationRun.h"

#include "DemoFiles.h"

#include "Core/VScriptMemoryStream.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/templates/AnimationAttachments.h"
#include "Game/templates/AnimationStateMachine.h"
#include "Game/templates/Animator.h"
#include "Game/templates/CustomParams.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "World/ModelNode.h"

#include <gtest/gtest.h>

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// Marks the records that a mutant's template file adds to the managers, so that LoadTemplates can
// unload exactly those afterwards.
constexpr uint32_t MUTANT_KEY = 0x4D55544Eu;  // 'MUTN'
// In seconds: 0.04 is one frame at 25 frames a second.
constexpr float FRAME = 0.04f;

// The agent's state machine and an attachment set where the templates name
// them, and the agent's model, loaded once.
ModelInstance& Agent()
{
    // The first call does all the shared setup: model files, state machine, attachment set and
    // template families. That is why the seed functions below call Agent() before anything else,
    // even where they ignore its result.
    static ModelInstance* agent = [] {
        WriteDemoModels();
        WriteFile("Models/agent.statemachine.vaskvs", ValueTreeFile("Data/Models/agent.statemachine.vaskvs.txt"));
        WriteFile("Models/agent.attachments.vaskvs", ValueTreeBytes(R"(root {
            animation "Idle" { model = "Models\\Props\\Crate.smf", "body"; sound = "lighter", 1, 0.0, 0.0, 0.0, 1; }
            animation "Look_Around" { model = "Models\\crate.smf"; effect = "SMOK", 0, 0.0, 16.0, 0.0; }
        })"));
        RegisterTemplateFamilies();
        auto* model = new ModelInstance();
        // ADD_FAILURE marks the test as failed but does not stop it, so the instance is still
        // returned and callers get a valid reference whose model may be missing.
        if (!model->Load("Models\\agent.smf", MODEL_LOAD_NO_BUFFERS))
            ADD_FAILURE() << "the demo agent does not load";
        // The lambda captures nothing and goes through Agent() again, which is fine because the
        // static is set by the time it runs. The instance is deleted before the models it uses are
        // released.
        AtClose([] {
            delete &Agent();
            Model::ReleaseAll();
        });
        return model;
    }();
    return *agent;
}

// Every state of every group, each event sent locked, tracked and plain
// with frames between, every condition set.
void Drive(const AnimationStateMachine& machine, Animator& animator)
{
    // The animator is set up for this machine first; the group, state and event indices used below
    // are this machine's own.
    machine.InitAnimator(animator, true);
    // States start at -1 to include an index below the first. With 2 groups and 3 states this
    // makes 2 x 4 = 8 changes, each followed by a frame.
    for (int32_t g = 0; g < machine.GetGroupCount(); ++g)
        for (int32_t s = -1; s < machine.GetStateCount(); ++s) {
            animator.SetStateGroup(g, s);
            animator.Update(FRAME);
        }
    animator.SetStateGroup(0, 0);
    // Runs from -1 to the count itself, one step outside the table at both ends.
    for (int32_t e = -1; e <= machine.GetEventCount(); ++e) {
        // The remainder picks the kind: event 0 is locked, 1 is tracked, 2 is plain, 3 is locked
        // again. Event -1 is plain, since -1 % 3 is -1 in C++.
        animator.SendEvent(e, e % 3 == 0, e % 3 == 1, 0, true);
        animator.IsEventPlaying(e);
        animator.GetEventConditionChange(e);
        animator.GetEventAnimation(e, 0);
        // Four steps of 0.2 seconds give each event 0.8 seconds, enough for short fades to pass
        // before the next one is sent.
        for (int i = 0; i < 4; ++i)
            animator.Update(FRAME * 5.0f);
        // Drops the lock a locked event may have left, so that it does not stand in the way of the
        // next event.
        animator.ClearEventLock(true);
    }
    // Goes two indices past the last condition. Even indices are switched on and odd ones off,
    // while the state cycles through 0, 1 and 2.
    for (int32_t c = 0; c <= machine.GetConditionCount() + 1; ++c) {
        animator.SetCondition(c, c % 2 == 0);
        animator.SetState(c % 3);
        animator.Update(FRAME);
    }
    animator.PrintState();
    // Leaves the animator empty, because LoadMachine passes the same one in again for the copied
    // machine.
    animator.Clear();
}

// --- template files ------------------------------------------------------------

// An actor of every block: the animation names by key, weapons, vehicles,
// stair blenders, an attachment set, skins, the HUD, the ragdoll.
const char* const FULL_ACTOR = R"(root {
    templateClass = "Actor";
    Actor "Sentry" {
        Class = "Combat";
        Render { model = "Models\\agent.smf"; }
        Tags { Torso = "spine01"; Head = "head"; Pistol = "body"; BackPack = "none"; }
        Animation {
            StateMachine = "Models\\agent.statemachine.vaskvs";
            AnimationParams = "Models\\agent.attachments.vaskvs";
            BlenderTorso = "Tors"; BlenderLegs = "Legs";
            Walk = "Walk"; Idle = "Idle"; Run = "Run"; Patrol = "Patrol"; LungeLeft = "Walk";
            Idle1 = "Jump"; Idle2 = "LookAround"; Stand = "Stand"; SneakGroup = "Sneak"; Crouch = "Crouch";
            TurnLeft = "Jump"; Jump = "Jump";
            Stair { StairAnim_1 = "Stair_Loop"; LoopBlenders = 0, 1, 7, 9; }
            Events {
                JumpNotify = "Jump"; KnifeKill_1 = "Jump"; KnifeKill_3 = "Jump"; FiberWire_1 = "LookAround";
                Weapon { Pistol.Raise = "Jump"; Pistol.RaiseCond = "Pistol_Raise"; Rifle.Fire = "Jump"; }
            }
            Vehicles {
                Vehicle "runabout" { Event_In = "Jump"; Event_Out = "Jump"; DriveAnim = "Walk"; StartEngine = "Run";
                                     EngineBlenders = "Legs", "Tors", "Legs", "Tors", "Legs"; LeftStart = false; }
                Vehicle "cart" { DriveAnim = "Idle"; }
            }
            MedikitSpeed = 1.5;
        }
        Properties { Type = "Officer"; Nation = "Soviet"; SurfaceCamo = "Winter_2"; dropPistolVelocity = 0.0, 1.0, 0.0;
                     KnifeNoKill = true; Movement { WalkSpeed = 10.0; } MoveSoundTime { Lay.Strafe = 0.4; } }
        Physics {
            Collision { lay { offset = 0.0, 2.5; radius = 4.0, 2.5, 9.0; } }
            Ragdoll { Bones { Torso = "spine01"; Head = "nohead"; PelvisLink = "pelvis"; }
                      Interpolated { bone { name = "neck"; speed = 0.0; } bone { name = "spine00"; } } }
        }
        Sounds { StepSound = "Woman1"; Fight_3 = "punch"; }
        Effects { Blood { decaltexture = "Models\\Textures\\blood.dds"; decalSize = 3.0; effect = "BLOD"; } }
        ActorSkins {
            skin "Coat" { Model = "Models\\agent.smf"; Tags { pistol = "body"; } HudSkin = 3;
                          MeshEnable "body" { isenabled = "a", "b"; CheckBackPack = true; }
                          SkinRemap = 7, 6, 5, 4, 3, 2, 1, 0, 9; }
        }
        hud { Skin { cloth = "coat"; nohead = "bare"; head "Sentry" { hud = "sentry.dds"; } } }
    }
    Actor "Player" { ActorSkins { skin "Sentry" { } skin "Nobody" { } } }
})";

std::vector<Bytes> TemplateSeeds()
{
    // The templates name the agent's model, state machine and attachment files, so these must be
    // on disk before a seed is loaded.
    Agent();
    return {ValueTreeFile("Data/Scripts/Templates/Actors.vaskvs.txt"),
            ValueTreeFile("Data/Scripts/Templates/Props.vaskvs.txt"),
            ValueTreeFile("Data/Scripts/Templates/Vehicles.vaskvs.txt"), ValueTreeBytes(FULL_ACTOR)};
}

// A vehicle whose drive animation, in a damaged state machine, is longer
// than any frame count.
std::vector<Bytes> TemplateFixtures()
{
    // The damage sits in a file that the template names, out of reach of changes to the template
    // itself. An endFrame of 3e9 is above 2147483647, the largest 32-bit signed integer. The
    // template below leads to it by name: its DriveAnim is the "Drive" animation of this machine.
    WriteFile("Models/long.statemachine.vaskvs",
              ValueTreeBytes("root { animator { animations { animation \"Drive\" { endFrame = 3e9; } } } "
                             "statemachine { statenames { name = \"Idle\"; } } }"));
    return {ValueTreeBytes("root { templateClass = \"Actor\"; Actor \"Driver\" { Animation { "
                           "StateMachine = \"Models\\\\long.statemachine.vaskvs\"; "
                           "Vehicles { Vehicle \"runabout\" { DriveAnim = \"Drive\"; } } } } }")};
}

// What the game asks of an actor template: its model bound, its skins, and
// the state machine driven through the indices it found.
void UseActor(ActorTemplate& actor)
{
    // The agent is shared by all the mutants, so each actor's bindings are made on the same
    // instance, one after another.
    ModelInstance& agent = Agent();
    actor.BindModel(agent);
    actor.IsBoundTo(agent.GetLoadedModel());
    // BindSkin is also given -1 and the count, both outside the list. GetSkin returns a reference
    // to a skin, so it is called only for an index that exists; the inner loop then steps one
    // outside the remap table at both ends.
    for (int32_t i = -1; i <= actor.GetSkinCount(); ++i) {
        actor.BindSkin(i, agent, actor.m_StateMachine.GetConfig());
        if (i >= 0 && i < actor.GetSkinCount())
            for (int32_t s = -1; s < ACTOR_SKIN_REMAP + 1; ++s)
                actor.GetSkin(i).RemapSkin(s, 3);
    }
    // These names come from the FULL_ACTOR seed. Other actors may have neither, which makes this a
    // lookup that misses; the results are not used.
    actor.FindSkinIndex("Coat");
    actor.FindVehicle("runabout");
    // A template need not name a state machine, and one that fails to load ends here as well; the
    // rest needs a loaded machine.
    if (!actor.m_StateMachine.IsLoaded())
        return;
    const AnimationStateMachine& machine = actor.m_StateMachine;
    Animator animator;
    machine.InitAnimator(animator, true);
    // Group and state are the ones the template looked up by name, so a mutant that damages a name
    // changes the index passed here.
    animator.SetStateGroup(actor.m_byStandGroup, actor.m_iIdleState);
    animator.Update(FRAME);
    // Goes through the whole key table, including keys the template left out, and plays a frame
    // after each event.
    for (int32_t key = 0; key < ANIM_KEY_COUNT; ++key) {
        animator.SendEvent(actor.GetAnimationId(static_cast<ActorAnimationKey>(key)), false, false, 0, true);
        animator.Update(FRAME);
    }
    // No frame passes between these events, so they pile up on an animator that has had no chance
    // to finish the earlier ones.
    for (int32_t g = 0; g < WEAPON_GROUP_COUNT; ++g)
        for (int32_t e = 0; e < WEAPON_ENTRY_COUNT; ++e)
            animator.SendEvent(actor.GetWeaponEntry(static_cast<ActorWeaponGroup>(g), static_cast<ActorWeaponEntry>(e)),
                               false, false, 0, true);
    for (int32_t i = 0; i < actor.m_iIdleEventCount; ++i)
        animator.SendEvent(actor.m_aIdleEvents[i], true, true, 0, true);
    // The same walk state is tried in four groups, though a group may have no such state; the
    // frame after each change makes the animator act on it.
    for (const uint8_t group : {actor.m_bySneakGroup, actor.m_byCrouchGroup, actor.m_byLayGroup, actor.m_byBodyGroup}) {
        animator.SetStateGroup(group, actor.m_iWalkState);
        animator.Update(FRAME);
    }
    for (const ActorVehicleAnim& vehicle : actor.m_aVehicles) {
        animator.SendEvent(vehicle.enterEvent, false, false, 0, true);
        // A negative index means that no drive animation was found, as when the vehicle names
        // none, so it is not looked up in the configuration.
        if (vehicle.driveAnimation >= 0)
            machine.GetConfig().GetAnimation(vehicle.driveAnimation);
    }
    animator.Clear();
}

// Each mutant goes through the same cycle: write the file, load it under MUTANT_KEY, look up and
// use what it added, then unload by that key.
bool LoadTemplates(const Bytes& file)
{
    Agent();
    WriteFile("mutant-templates.vaskvs", file);
    const bool loaded = LoadTemplateFile(MUTANT_KEY, FilePath("mutant-templates.vaskvs").c_str());
    if (loaded) {
        // Player templates are marked once the whole file is in, before any record is used.
        MarkPlayerTemplates();
        // All managers are visited, not just the one for actors, because the templateClass in the
        // file decides which family receives its records, and the seeds cover several.
        for (ObjectTemplateManager* manager = ObjectTemplateManager::GetFirst(); manager;
             manager = manager->GetNext())
            manager->ForEachTemplate([&](ObjectTemplate& record) {
                // Looks each record up again by family and name, then by class id. The results are
                // dropped; the point is to run the searches on names and ids taken from a mutant.
                manager->FindTemplate(manager->GetFamilyId(), record.GetName());
                ObjectTemplateManager::FindByClassId(*record.GetClassId());
                // The cast is valid only for records of the actor manager, so the manager's
                // address is compared first.
                if (manager == &GetActorTemplateManager())
                    UseActor(static_cast<ActorTemplate&>(record));
            });
    }
    // Runs after a failed load too, since a file refused halfway may already have added records.
    // Otherwise they would still be there under the same key when the next mutant loads.
    ObjectTemplateManager::UnloadFileInAll(MUTANT_KEY);
    return loaded;
}

// The nullptr fills the place where the effect scripts pass their word list, so that the fixtures
// land in the field after it.
const Registration templateFile{{"TemplateFile", TemplateSeeds, LoadTemplates, 2000, nullptr, TemplateFixtures}};

// --- animation state machines ----------------------------------------------------

// Two groups, a condition, events of every kind of rule, an in-between
// animation and a time mark.
const char* const SMALL_MACHINE = R"(root {
    animator {
        blender "Legs" { skeleton "body" { bone = "pelvis"; bone = "l_thigh"; } }
        blender "Tors" { skeleton "body" { bone = "spine00"; } synchronizer = "Legs"; }
        animations {
            animation "Idle" { startFrame = 30.0; endFrame = 80.0; loopStart = 30.0; loopEnd = 80.0; }
            animation "Walk" { startFrame = 0.0; endFrame = 24.0; loopStart = 0.0; loopEnd = 24.0; }
            animation "Run" { startFrame = 90.0; endFrame = 106.0; loopStart = 90.0; loopEnd = 106.0; }
            animation "Jump" { startFrame = 110.0; endFrame = 120.0; }
            animation "WalkToRun" { startFrame = 0.0; endFrame = 6.0; }
        }
    }
    statemachine {
        statenames { name = "Idle"; name = "Walk"; name = "Run"; }
        conditions { name = "Pistol_Raise"; }
        numStates = 4; numStateConditions = 1; numEventConditions = 4; numTransitions = 1;
        stategroup "Stand" {
            state { stateID = 0;
                defcondition { animation { blenderID = 0; animID = 0; } animation { blenderID = 1; animID = 0; } }
                condition { conditionID = 0; animation { blenderID = 1; animID = 3; crossfadeTime = 0.0; } } }
            state { stateID = 1; defcondition { animation { blenderID = 0; animID = 1; } } }
            state { stateID = 2; defcondition { animation { blenderID = 0; animID = 2; reversedPlay = true; } } }
        }
        stategroup "Crouch" { state { stateID = 0; defcondition { animation { blenderID = 0; animID = 0; } } } }
        events {
            event "Jump" { condition { stategroup { groupID = 0; state = 0; state = 1; }
                animation { blenderID = 0; animID = 3; fadeinTime = 0.0; fadeoutTime = 0.08; } } }
            event "Draw" { condition { stategroup { groupID = 0; fullGroup = true; } condchangeID = 0; } }
            event "Holster" { condition { condition = 0; stategroup { groupID = 0; fullGroup = true; } condchangeID = -1; } }
            event "GoCrouch" { condition { stategroup { groupID = 0; state = 0; } stgpChangeID = 1; stChangeID = 0; } }
        }
        transitions {
            transition { AnimationID = 1; minAnimationID = 0; maxAnimationID = 4;
                dest { AnimationID = 2; TransitionID = 4; EnabledBlenders = 1; fadeinTime = 0.0; } }
        }
        notifications {
            notification = "Land";
            numNotifys = 1;
            animation { AnimationID = 3; notify { NotificationID = 0; BlenderID = 0; Time = 118.0; } }
        }
    }
})";

std::vector<Bytes> MachineSeeds()
{
    // Called for its setup: LoadMachine binds what it loads to the agent's model.
    Agent();
    return {ValueTreeFile("Data/Models/agent.statemachine.vaskvs.txt"), ValueTreeBytes(SMALL_MACHINE)};
}

// A rule's new condition at the largest index; 9000 rules of 9000 groups
// (a state mask of each rule for each group: 648 MB).
std::vector<Bytes> MachineFixtures()
{
    std::string text = SMALL_MACHINE;
    const std::string from = "condchangeID = 0;";
    // Changes the first match only, which is the rule of the "Draw" event. 2147483647 is the
    // largest 32-bit signed value, so adding one to it to get a count would overflow. The searched
    // text must stay in SMALL_MACHINE exactly as written, or find returns npos and replace throws.
    text.replace(text.find(from), from.size(), "condchangeID = 2147483647;");
    // 9000 rules x 9000 groups make 81,000,000 masks, which at 8 bytes each is the 648 MB. The
    // text itself stays small, because the groups and rules are empty.
    std::string masks = "root { statemachine { statenames { name = \"Idle\"; } numEventConditions = 9000;\n";
    for (int i = 0; i < 9000; ++i)
        masks += "stategroup \"G\" { }\n";
    masks += "events { event \"E\" {\n";
    for (int i = 0; i < 9000; ++i)
        masks += "condition { }\n";
    // Closes, from the inside out, the event, the events list, the state machine and the root
    // opened above.
    masks += "} } } }";
    return {ValueTreeBytes(text), ValueTreeBytes(masks)};
}

bool LoadMachine(const Bytes& file)
{
    ModelInstance& agent = Agent();
    WriteFile("mutant-machine.vaskvs", file);
    AnimationStateMachine machine;
    // A refused machine ends here, so nothing below runs on a partly read one.
    if (!machine.Load(FilePath("mutant-machine.vaskvs").c_str()))
        return false;
    // The agent has no loaded model if its own load failed; the machine is then driven without
    // being bound.
    if (const Model* model = agent.GetLoadedModel())
        machine.BindModel(*model);
    // The three loops ask for names and transitions from one below the first index to one past the
    // last, or two past it for conditions. Transitions are looked up by animation, hence the
    // animation count.
    for (int32_t i = -1; i <= machine.GetStateCount(); ++i)
        machine.GetStateName(i);
    for (int32_t i = -1; i <= machine.GetConditionCount() + 1; ++i)
        machine.GetConditionName(i);
    for (int32_t i = -1; i <= machine.GetConfig().GetAnimationCount(); ++i)
        machine.GetTransition(i);
    // Names from SMALL_MACHINE. In other files they may be missing, and a search that finds
    // nothing is as useful here as one that succeeds.
    machine.FindStateGroup("Stand");
    machine.FindCondition("Pistol_Raise");
    machine.FindNotification("Land");
    Animator animator;
    Drive(machine, animator);
    // Declared after machine, so it is destroyed first, while the machine it shares data with
    // still exists. The copy is bound to the model separately and then driven just like the
    // source.
    AnimationStateMachine skin;
    machine.CopyShared(skin);
    if (const Model* model = agent.GetLoadedModel())
        skin.BindModel(*model);
    Drive(skin, animator);
    return true;
}

const Registration stateMachine{{"AnimationStateMachine", MachineSeeds, LoadMachine, 2000, nullptr, MachineFixtures}};

// --- animation attachment sets --------------------------------------------------

std::vector<Bytes> AttachmentSeeds()
{
    // Has to come first: the attachment file read on the next line is written by the first call of
    // Agent(). The second seed mixes long and short forms, such as a sound with six values and one
    // with two, so that both full and missing trailing values are read.
    Agent();
    return {ReadFile(FilePath("Models/agent.attachments.vaskvs")), ValueTreeBytes(R"(root {
        animation "Walk" {
            model = "Models\\Props\\Crate.smf", "body";
            model = "Models\\crate.smf", "nowhere";
            model = "Models\\none.smf", "body";
            sound = "door_open", 0, 0.0, 0.0, 10.0, 1;
            effect = "SMOK", 1;
            effect = "SPRK", 0, 0.0, 5.0, 0.0;
        }
        animation "Run" { sound = "footstep", 1; model = "Models\\crate.smf"; }
        animation "Jump" { model = "Models\\crate.smf", "body"; sound = "step", 1, 2.0, 3.0; }
    })")};
}

bool LoadAttachments(const Bytes& file)
{
    // Loaded once and kept, because only the attachment sets are mutated. The file is the
    // unmutated one that Agent() writes, which is why Agent() is called first.
    static AnimationStateMachine* machine = [] {
        Agent();
        auto* made = new AnimationStateMachine();
        if (!made->Load(FilePath("Models/agent.statemachine.vaskvs").c_str()))
            ADD_FAILURE() << "the agent's state machine does not load";
        return made;
    }();
    // The node that the attachments are played on, also made once. A model that does not load
    // fails the test but still gives a usable pointer.
    static ModelNode* owner = [] {
        auto* node = new ModelNode();
        if (!node->SetModel("Models\\agent.smf", MODEL_LOAD_NO_BUFFERS))
            ADD_FAILURE() << "the demo agent does not load";
        // Both statics can be named without a capture. The node is reset and deleted first, then
        // the machine.
        AtClose([] {
            owner->Reset();
            delete owner;
            delete machine;
        });
        return node;
    }();
    WriteFile("mutant-attachments.vaskvs", file);
    // The path is the same for each mutant, so the Release at the end matters: a set still held
    // could be found again instead of the new file being read.
    AnimationAttachmentSet* set = AnimationAttachmentSet::FindOrLoad(FilePath("mutant-attachments.vaskvs").c_str());
    if (!set)
        return false;
    // Binding ties the set's animation names to indices of this configuration, so it has to come
    // before the entries are played by index.
    set->Bind(machine->GetConfig());
    set->AddUser();
    // Plays each entry under its own animation, with the entry's index as the third argument.
    // Entries that give no instance are skipped.
    for (int32_t i = 0; i < set->GetEntryCount(); ++i) {
        AttachmentInstance* instance = set->Play(set->GetEntry(i).animation, owner, i, nullptr, 0);
        if (!instance)
            continue;
        bool flag = false;
        set->HasSound(instance, &flag);
        set->PlaySound(owner, instance, 0, nullptr, 0);
        set->HasHiddenProps(instance);
        set->ShowProps(instance);
        // Stopped in the same round, so no instance is left running on the shared node when the
        // set is released or the next mutant is played.
        set->Stop(instance);
    }
    // Undoes AddUser, while Release gives up what FindOrLoad returned. Both are needed, and in
    // this order.
    set->RemoveUser();
    set->Release();
    return true;
}

const Registration attachments{{"AnimationAttachmentSet", AttachmentSeeds, LoadAttachments, 1500}};

// --- custom parameters ------------------------------------------------------------

void PutText(Bytes& out, const std::string& text)
{
    // A 16-bit length comes first, then the characters without a terminating zero: "text" takes 2
    // + 4 = 6 bytes. The length must fit in 16 bits; the longest text used here has 600
    // characters.
    Put16(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// One record of every type, with names and texts of the lengths that
// matter: empty, long enough to be cut.
std::vector<Bytes> ParamSeeds()
{
    Bytes all;
    // The record count, which must match the loop below: types 0 to 15 make 16 records. Each is a
    // type, a zero word, a name and then whatever that type carries.
    Put32(all, 16);
    const std::string longText(600, 'x');
    for (uint32_t type = 0; type <= 15; ++type) {
        Put32(all, type);
        Put32(all, 0);
        PutText(all, type == 15 ? longText : "param" + std::to_string(type));
        switch (type) {
        // 0x3F800000 is 1.0 as a float. The same four bytes serve the integer types, which read
        // them as 1065353216.
        case 1: case 2: case 3: case 7: case 8: Put32(all, 0x3F800000); break;
        // Three floats of 2.0; the next case writes four of 3.0.
        case 5: for (int i = 0; i < 3; ++i) Put32(all, 0x40000000); break;
        case 6: for (int i = 0; i < 4; ++i) Put32(all, 0x40400000); break;
        // The only type here with two parts, a text followed by a number.
        case 11: PutText(all, "text"); Put32(all, 7); break;
        // Type 4 gets the empty text, a length of zero with no characters after it; the other
        // three get "words".
        case 4: case 9: case 10: case 13: PutText(all, type == 4 ? "" : "words"); break;
        case 14: PutText(all, longText); break;
        // Types 0, 12 and 15 carry nothing after the name, so the next record follows directly.
        default: break;
        }
    }
    // Just a count of zero, four bytes in all: the smallest complete block.
    Bytes empty;
    Put32(empty, 0);
    return {all, empty};
}

// A block of 100,000 records of no payload, read into a table of step 4:
// grown step by step it copied its records over a billion times.
std::vector<Bytes> ParamFixtures()
{
    // A record takes 4 + 4 + 2 + 1 = 11 bytes, so the block is about 1.1 MB. Growing by 4 would
    // mean 25,000 moves of 50,000 records on average, or 1.25 billion copies. All records share
    // the name "p", so a search by that name has many candidates.
    Bytes many;
    Put32(many, 100000);
    for (int i = 0; i < 100000; ++i) {
        Put32(many, CUSTOM_PARAM_NONE);
        Put32(many, 0);
        PutText(many, "p");
    }
    return {many};
}

bool LoadParams(const Bytes& file)
{
    // The step of 4 is kept small so that the table has to grow even for the 16 records of the
    // seed.
    CustomParams params(4);
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    const bool loaded = params.Load(&stream);
    // Runs whether or not the load succeeded, so records read before a failure are used too. Each
    // name is asked for as text, integer, float and string whatever its real type, which also
    // covers the mismatched conversions.
    for (int32_t i = 0; i < params.Count(); ++i) {
        const char* name = params.At(i).name.c_str();
        int32_t value = 0;
        float number = 0.0f;
        String text;
        params.GetText(name);
        params.GetInt(name, &value);
        params.GetFloat(name, &number);
        params.GetStringInto(name, &text);
    }
    // Added after the loop, because growing the table could move the records that the name
    // pointers above point into. The search that follows uses other letter case than the stored
    // name.
    params.Add().name = "added";
    params.Find("ADDED");
    return loaded;
}

const Registration customParams{{"CustomParams", ParamSeeds, LoadParams, 6000, nullptr, ParamFixtures}};

}  // namespace

}  // namespace MutationRun
