// Actor templates read from template files: a table of template bodies with
// the values they give (defaults, fallbacks, refusals and their warnings),
// the "Animation" block against a state machine of its own, and the player
// mark.
#include "Game/templates/ActorTemplate.h"
#include "GameTestSupport.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// Everything the tests load goes in under this one key, so a single unload by key removes it all.
// A load under a different key would stay behind for the tests that follow.
constexpr uint32_t TEST_KEY = 0x54455354;  // 'TEST'

// Compares within float rounding, not bit for bit, which computed values such as a normalised
// velocity need. A failure is reported on a line in here, so the case's trace is what tells which
// template was wrong.
void ExpectVec(const Vec3& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

// A machine whose names are those the "Animation" block looks up by
// default, some of them missing on purpose.
const char* const BLOCK_MACHINE = R"(root {
    animator {
        blender "Tors" { } blender "Legs" { } blender "Engine" { }
        animations {
            animation "Stair_Loop" { startFrame = 0.0; endFrame = 10.0; }
            animation "Drive" { startFrame = 10.0; endFrame = 35.5; }
            animation "Start" { startFrame = 40.0; endFrame = 45.0; }
        }
    }
    statemachine {
        statenames { name = "Idle"; name = "Walk"; name = "Run"; name = "LungeLeft"; }
        conditions { name = "Pistol_Raise"; name = "Ppsh_Raise"; }
        stategroup "Stand" { } stategroup "Crouch" { }
        events {
            event "Jump" { } event "KnifeKill_1" { } event "KnifeKill_3" { } event "Suffocate" { }
            event "Suffocate2" { } event "Fight" { } event "Idle1" { } event "Idle2" { } event "Idle3" { }
            event "Idle4" { } event "Idle5" { } event "Idle6" { } event "MachineGun_Raise" { }
            event "MachineGun_Fire" { } event "Car_In" { } event "Pickup_Ground" { }
        }
        notifications { notification = "Jump"; notification = "DropWeapon"; }
    }
})";

// The template managers outlive a test, the fixture does not. gtest calls TearDown before it
// destroys the fixture's members, so the templates are unloaded while the data folder object still
// exists.
class ActorTemplateTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test body early, so a failed case leaves no "T" for the
    // next test to find.
    void TearDown() override { ObjectTemplateManager::UnloadFileInAll(TEST_KEY); }

    // The template "T" of a file holding the body; null when it did not load.
    const ActorTemplate* Load(const std::string& body)
    {
        // Each case defines "T" again under the same key, so the previous one has to go first.
        // Otherwise Find could answer with the values of an earlier case. Use a returned pointer
        // only until the next Load.
        ObjectTemplateManager::UnloadFileInAll(TEST_KEY);
        // The body lands between the braces of the actor, so its own braces must balance. The file
        // name is the same each time; a helper file such as a state machine needs a name of its
        // own.
        const std::string path =
            data.Put("actors.vaskvs", "root { templateClass = \"Actor\"; Actor \"T\" { " + body + " } }");
        // EXPECT and not ASSERT, because gtest's fatal checks only compile in functions returning
        // void. A failed load therefore goes on to Find, and the caller has to check the result
        // for null.
        EXPECT_TRUE(LoadTemplateFile(TEST_KEY, path.c_str()));
        return GetActorTemplateManager().Find("T");
    }

    // Returns the path to write into a body as the StateMachine value. Put the machine down before
    // the Load whose body names it.
    std::string Machine(const std::string& name, const std::string& text) { return data.Put(name, text); }

    GameTest::DataFolder data;
};

// The tables fill this by position: name, body, check and then, if the load should complain, the
// warning. Reordering the fields breaks every row.
struct Case {
    const char* name;
    // What stands inside the braces of actor "T". A std::string, since some rows join it from
    // pieces at run time.
    std::string body;
    std::function<void(const ActorTemplate&)> check;
    // A fragment is enough, as it is searched for in the captured text. A row that has one
    // tolerates further log lines; a row without one does not.
    const char* warning = nullptr;  // a line the load logs; null: none at all
};

// Loads each body, judges the log and then the values. The loader comes in as a function because
// the fixture's Load is protected and out of reach here. A template that is null ends the whole
// table, since the ASSERT returns from this function; a failed check inside a row does not.
void RunCases(const std::vector<Case>& cases, const std::function<const ActorTemplate*(const std::string&)>& load)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per row, opened before the load, so a row is judged by its own lines and
        // not by those of the rows before it.
        VaskTest::LogCapture log;
        const ActorTemplate* t = load(c.body);
        ASSERT_NE(t, nullptr);
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
        } else {
            // Silence is part of what such a row tests: defaults and quiet fallbacks must not log
            // anything.
            EXPECT_TRUE(log.lines.empty()) << log.Text();
        }
        // Runs after the log has been judged, so whatever the check itself might log does not
        // count. An ASSERT inside it leaves only the check, and the next row still runs.
        c.check(*t);
    }
}

TEST_F(ActorTemplateTest, TemplateValues)
{
    const std::vector<Case> cases = {
        {"defaults", "",
         [](const ActorTemplate& t) {
             // The next row, with Class "Civilian", expects 0x4143: the two ids differ by 0x10000
             // alone.
             EXPECT_EQ(*t.GetClassId(), 0x14143);
             EXPECT_STREQ(t.GetFamilyName(), "Actor");
             EXPECT_STREQ(t.m_sPistolTag.c_str(), "mesh TT");
             EXPECT_STREQ(t.m_sShoulderTag.c_str(), "mesh PPSh");
             EXPECT_STREQ(t.m_sKnifeTag.c_str(), "mesh knife");
             EXPECT_STREQ(t.m_sBackPackTag.c_str(), "mesh_pack");
             EXPECT_FLOAT_EQ(t.m_Movement.walk, 11.8f);
             EXPECT_FLOAT_EQ(t.m_Movement.strafe, 11.8f);
             EXPECT_FLOAT_EQ(t.m_Movement.run, 2.0f);
             EXPECT_FLOAT_EQ(t.m_Movement.stair, 6.64f);
             EXPECT_FLOAT_EQ(t.m_Movement.jumpForce, 220.0f);
             for (const CollisionShapeDesc& shape : t.m_aShapes) {
                 // 2 is what a posture has when the file gives no shape for it; one that is given
                 // has 1, as the "postures" row shows.
                 EXPECT_EQ(shape.given, 2);
                 ExpectVec(shape.radius, 5.5f, 9.0f, 5.5f);
                 ExpectVec(shape.offset, 0.0f, 9.0f, 0.0f);
             }
             ExpectVec(t.m_LayMoveOffset, 0.0f, 0.0f, 0.0f);
             EXPECT_EQ(t.m_Properties.typeNation, 0);
             EXPECT_STREQ(t.m_Properties.grenadeName.c_str(), "GermanStick");
             EXPECT_STREQ(t.m_Properties.confLogic.c_str(), "default");
             EXPECT_TRUE(t.m_Properties.hidePistol);
             EXPECT_FLOAT_EQ(t.m_StepTimes.layStrafe, 0.55f);
             EXPECT_FALSE(t.m_bHasRagdoll);
             EXPECT_EQ(t.m_Sounds.stepSoundSet, 2);
             EXPECT_EQ(t.m_Sounds.cutGrid, -1);
             // Fields stored as a byte mark "not found" with ACTOR_INDEX_NONE, while the wider
             // ones such as cutGrid above use -1. A check must use the marker of its field.
             EXPECT_EQ(t.m_byJumpEvent, ACTOR_INDEX_NONE);
             EXPECT_EQ(t.GetSkinCount(), 0);
         }},
        {"no combat class", "Class = \"Civilian\";", [](const ActorTemplate& t) { EXPECT_EQ(*t.GetClassId(), 0x4143); }},
        {"model and tags", "Render { model = \"Models\\\\m.smf\"; } Tags { Torso = \"spine\"; Pistol = \"\"; BackPack = \"bag\"; }",
         [](const ActorTemplate& t) {
             // The backslash is escaped twice: four in the C++ literal are two in the template
             // file, which the reader turns into one.
             EXPECT_STREQ(t.m_sModel.c_str(), "Models\\m.smf");
             EXPECT_STREQ(t.m_sTorsoTag.c_str(), "spine");
             EXPECT_STREQ(t.m_sPistolTag.c_str(), "");
             EXPECT_STREQ(t.m_sBackPackTag.c_str(), "bag");
         }},
        // A missing strafe speed is the walk speed of its posture as read.
        {"strafe follows walk", "Properties { Movement { WalkSpeed = 9.0; LaySpeed = 1.0; CrouchWalkSpeed = 7.0; } }",
         [](const ActorTemplate& t) {
             // Walk 9 gives strafe 9 and crouched walk 7 gives crouched strafe 7. The lay strafe
             // does not take up the LaySpeed of 1 and stays at 10.
             EXPECT_FLOAT_EQ(t.m_Movement.strafe, 9.0f);
             EXPECT_FLOAT_EQ(t.m_Movement.crouchStrafe, 7.0f);
             EXPECT_FLOAT_EQ(t.m_Movement.layStrafe, 10.0f);
         }},
        // Movement speeds are read with their type checked.
        {"integer speed", "Properties { Movement { WalkSpeed = 9; } }",
         [](const ActorTemplate& t) {
             // The 9 is written as an integer, so it is passed over without a warning and the
             // default 11.8 stays. The strafe speed then follows that 11.8, not the 9.
             EXPECT_FLOAT_EQ(t.m_Movement.walk, 11.8f);
             EXPECT_FLOAT_EQ(t.m_Movement.strafe, 11.8f);
         }},
        {"german officer", "Properties { Type = \"Officer\"; Nation = \"german\"; }",
         [](const ActorTemplate& t) { EXPECT_EQ(t.m_Properties.typeNation, 0x20002); }},
        {"unlisted nation", "Properties { Type = \"Major\"; Nation = \"Martian\"; }",
         [](const ActorTemplate& t) { EXPECT_EQ(t.m_Properties.typeNation, 3); }},
        {"postures", "Physics { Collision { crouched { radius = 4.0, 6.0, 3.0; dynfactor = 2.0; ExSphereRad = 1.5; } } }",
         [](const ActorTemplate& t) {
             const CollisionShapeDesc& crouched = t.m_aShapes[ACTOR_POSTURE_CROUCHED];
             EXPECT_EQ(crouched.given, 1);
             // A given shape does not inherit the default's offset of 9 up: without an offset of
             // its own it has none.
             ExpectVec(crouched.offset, 0.0f, 0.0f, 0.0f);
             // The radius 4 times the dynfactor 2 gives 8; the height below is twice the vertical
             // radius, 2 * 6 = 12.
             EXPECT_FLOAT_EQ(crouched.boundingRadius, 8.0f);
             EXPECT_FLOAT_EQ(crouched.height, 12.0f);
             EXPECT_FLOAT_EQ(crouched.extraSphereRadius, 1.5f);
             EXPECT_EQ(t.m_aShapes[ACTOR_POSTURE_LAY].given, 2);
             // The lay shape is not given in this body, yet its move offset and its two end points
             // are filled in. Without a Collision block, as in the defaults row, the offset stays
             // zero.
             ExpectVec(t.m_LayMoveOffset, 5.0f, 0.0f, 5.0f);
             ExpectVec(t.m_LayFrontPoint, 0.0f, 9.0f, -5.0f);
             ExpectVec(t.m_LayBackPoint, 0.0f, 9.0f, 5.0f);
         }},
        {"ragdoll", "Physics { Ragdoll { Bones { Torso = \"spine01\"; PelvisLink = \"pelvis\"; } "
                    "Interpolated { bone { name = \"a\"; speed = 0.0; } bone { name = \"b\"; } bone { name = \"c\"; speed = 4.0; } } } }",
         [](const ActorTemplate& t) {
             EXPECT_TRUE(t.m_bHasRagdoll);
             EXPECT_STREQ(t.m_aRagdollBones[0].c_str(), "spine01");
             // The slot belongs to the key, not to the order in the file: PelvisLink is written
             // second but goes to slot 10.
             EXPECT_STREQ(t.m_aRagdollBones[10].c_str(), "pelvis");
             ASSERT_EQ(t.m_Ragdoll.interpolatedCount, 3);
             // The inverse is stored: speed 4 gives 0.25 and a missing speed gives 1. A speed of 0
             // has no inverse and gives 100 instead.
             EXPECT_FLOAT_EQ(t.m_Ragdoll.interpolated[0].inverseSpeed, 100.0f);
             EXPECT_FLOAT_EQ(t.m_Ragdoll.interpolated[1].inverseSpeed, 1.0f);
             EXPECT_FLOAT_EQ(t.m_Ragdoll.interpolated[2].inverseSpeed, 0.25f);
             EXPECT_STREQ(t.m_aInterpolatedBones[2].c_str(), "c");
         }},
        {"ragdoll without bones", "Physics { Ragdoll { } }", [](const ActorTemplate& t) { EXPECT_TRUE(t.m_bHasRagdoll); },
         "WARNING: Bones not defined for ragdoll, actor <T>"},
        {"thirteen interpolated bones",
         "Physics { Ragdoll { Bones { } Interpolated { " + [] {
             // Builds b0 to b12, one bone more than the template holds.
             std::string bones;
             for (int i = 0; i < 13; ++i)
                 bones += "bone { name = \"b" + std::to_string(i) + "\"; } ";
             return bones;
         }() + "} } }",
         [](const ActorTemplate& t) {
             EXPECT_EQ(t.m_Ragdoll.interpolatedCount, RAGDOLL_MAX_INTERPOLATED);
             // Slot 11 is the last one, so b12 is dropped and the bones before it keep their
             // places.
             EXPECT_STREQ(t.m_aInterpolatedBones[11].c_str(), "b11");
         },
         "has 13 interpolated ragdoll bones; the first 12 are used"},
        {"properties",
         "Properties { dropPistolVelocity = 3.0, 0.0, 4.0; dropKnifeVelocity = 3.0, 0.0, 4.0; KnifeNoKill = true; "
         "DropMags = true; HeadNoLocalRot = false; Class = \"CivWoman\"; SurfaceCamo = \"winter_2\"; "
         "GrenadeName = \"Mills\"; DamageMul = 0.5; HidePistol = false; }",
         [](const ActorTemplate& t) {
             // The pistol's velocity is brought to length 1: (3, 0, 4) has length 5, which gives
             // (0.6, 0, 0.8). The knife's, with the same input, is kept as written.
             ExpectVec(t.m_Properties.dropPistolVelocity, 0.6f, 0.0f, 0.8f);
             ExpectVec(t.m_Properties.dropKnifeVelocity, 3.0f, 0.0f, 4.0f);
             // Compares the whole flag word, so it also shows that HeadNoLocalRot = false sets no
             // bit.
             EXPECT_EQ(t.m_Properties.flags, ACTOR_FLAG_KNIFE_NO_KILL | ACTOR_FLAG_DROP_MAGS);
             EXPECT_EQ(t.m_Properties.npcClass, 2);
             EXPECT_EQ(t.m_Properties.surfaceCamo, 5);
             EXPECT_STREQ(t.m_Properties.grenadeName.c_str(), "Mills");
             EXPECT_FLOAT_EQ(t.m_Properties.damageMul, 0.5f);
             EXPECT_FALSE(t.m_Properties.hidePistol);
         }},
        {"step times", "Properties { MoveSoundTime { Stand.Walk = 0.4; Crouch.Walk = 0.7; Crouch.Strafe = 1; } }",
         [](const ActorTemplate& t) {
             EXPECT_FLOAT_EQ(t.m_StepTimes.standStrafe, 0.4f);
             // Crouch.Strafe is the integer 1 and is not taken, so the crouched walk's 0.7 stands
             // in for it, just as the standing strafe takes 0.4 from its walk.
             EXPECT_FLOAT_EQ(t.m_StepTimes.crouchStrafe, 0.7f);
         }},
        {"sounds without a sound manager",
         "Sounds { StepSound = \"woman1\"; PlayWeaponRaise = true; StepSoundOffset = 2.0; RunSound = \"footstep\"; }",
         [](const ActorTemplate& t) {
             // The step sound set is found from its name alone, but RunSound needs the sound
             // manager to become an index and so ends at -1, without a warning.
             EXPECT_EQ(t.m_Sounds.stepSoundSet, 4);
             EXPECT_TRUE(t.m_Sounds.playWeaponRaise);
             EXPECT_FLOAT_EQ(t.m_Sounds.stepSoundOffset, 2.0f);
             EXPECT_EQ(t.m_Sounds.run, -1);
         }},
        {"skins",
         "ActorSkins { skin \"Plain\" { Model = \"m.smf\"; Tags { pistol = \"gun\"; } SurfaceCamo = \"Summer_2\"; "
         "StepSound = \"Player2\"; HudSkin = 3; IsNude = true; AlwaysVisible = true; MeshEnable \"cap\" { isenabled = \"on\"; CheckBackPack = true; } "
         "MeshEnable \"coat\" { isenabled = \"a\"; isenabled = \"b\"; SkipOnKilled = true; } "
         "SkinRemap = 3, 2, 1, 0, 7, 6, 5, 4, 9; } skin \"Other\" { } }",
         [](const ActorTemplate& t) {
             ASSERT_EQ(t.GetSkinCount(), 2);
             const ActorSkin& s = t.GetSkin(0);
             EXPECT_STREQ(s.model.c_str(), "m.smf");
             EXPECT_STREQ(s.pistolTag.c_str(), "gun");
             EXPECT_EQ(s.surfaceCamo, 2);
             EXPECT_EQ(s.stepSoundSet, 1);
             EXPECT_EQ(s.hudSkin, 3u);
             EXPECT_TRUE(s.nude);
             // The nude mark has a field of its own and does not show in the flags.
             EXPECT_EQ(s.flags, ACTOR_SKIN_ALWAYS_VISIBLE);
             ASSERT_EQ(s.meshToggles.size(), 2u);
             // A single isenabled is kept as one string; the coat's two go to enabledList instead.
             EXPECT_STREQ(s.meshToggles[0].enabled.c_str(), "on");
             EXPECT_TRUE(s.meshToggles[0].checkBackPack);
             EXPECT_EQ(s.meshToggles[1].enabledList.size(), 2u);
             EXPECT_TRUE(s.meshToggles[1].skipOnKilled);
             EXPECT_EQ(s.skinRemap[0], 3);
             EXPECT_EQ(s.skinRemap[7], 4);
             // Remapped skins stay within the model's.
             EXPECT_EQ(s.RemapSkin(0, 2), 1);
             // For a model of two skins, entry 0 maps to 3, which is brought down to 1, while
             // entry 2 maps to 1 and passes unchanged. Index 9 below lies past the remap table and
             // gives 0.
             EXPECT_EQ(s.RemapSkin(2, 2), 1);
             EXPECT_EQ(s.RemapSkin(9, 2), 0);
             const ActorSkin& other = t.GetSkin(1);
             EXPECT_EQ(other.stepSoundSet, ACTOR_INDEX_NONE);
             // Without a SkinRemap each skin maps to itself.
             EXPECT_EQ(other.skinRemap[5], 5);
             EXPECT_EQ(other.flags, 0);
             EXPECT_TRUE(other.stateMachine.IsShared());
             // Skin names are found whatever their case, and the result is the place in file
             // order.
             EXPECT_EQ(t.FindSkinIndex("OTHER"), 1);
             EXPECT_EQ(t.FindSkinIndex("none"), -1);
         }},
        {"hud", "hud { Skin { cloth = \"c\"; nohead = \"n\"; head \"bald\" { hud = \"h\"; } head \"cap\" { } } Skin { } }",
         [](const ActorTemplate& t) {
             // The empty second Skin counts too, so indices into this list follow the blocks in
             // the file.
             ASSERT_EQ(t.m_aHudSkins.size(), 2u);
             EXPECT_STREQ(t.m_aHudSkins[0].cloth.c_str(), "c");
             ASSERT_EQ(t.m_aHudSkins[0].heads.size(), 2u);
             EXPECT_STREQ(t.m_aHudSkins[0].heads[0].head.c_str(), "bald");
             EXPECT_STREQ(t.m_aHudSkins[0].heads[0].hud.c_str(), "h");
         }},
        {"blood without a render server", "Effects { Blood { decalSize = 3.0; decaltexture = \"a.dds\"; effect = \"BLUD\"; } }",
         [](const ActorTemplate& t) {
             EXPECT_FLOAT_EQ(t.m_Blood.decalSize, 3.0f);
             // The plain decal size is read regardless, but textures and the effect need the
             // render server, so none are counted and the effect is null. That is not worth a
             // warning.
             EXPECT_EQ(t.m_Blood.count, 0);
             EXPECT_EQ(t.m_Blood.effect, nullptr);
         }},
    };
    RunCases(cases, [this](const std::string& body) { return Load(body); });
}

TEST_F(ActorTemplateTest, AnimationBlock)
{
    // Written once for the whole table. Load replaces only the actor file, so the machine is still
    // there for each row.
    const std::string machine = Machine("block.vaskvs", BLOCK_MACHINE);
    // Leaves the Animation block open: a row adds its own keys and must close the block with one
    // more brace.
    const std::string animation = "Animation { StateMachine = \"" + machine + "\"; ";
    const std::vector<Case> cases = {
        {"names found and not", animation + "LungeRight = \"Nothing\"; Stair { LoopBlenders = 2, 0, 1, 1; } MedikitSpeed = 2.0; }",
         [](const ActorTemplate& t) {
             // Expected indices are positions in BLOCK_MACHINE, counted from 0 within each kind of
             // name. Inserting a name there shifts the numbers in this table.
             EXPECT_EQ(t.m_byTorsoBlender, 0);
             EXPECT_EQ(t.m_byLegsBlender, 1);
             EXPECT_EQ(t.m_iWalkState, 1);
             EXPECT_EQ(t.m_iStrafeLeftState, -1);
             EXPECT_EQ(t.m_byLungeLeftState, 3);
             // A state that is not found is only marked as missing; a named blender that is not
             // found logs a warning, as a later row checks.
             EXPECT_EQ(t.m_byLungeRightState, ACTOR_INDEX_NONE);
             // Six numbered idles: the first five are used.
             EXPECT_EQ(t.m_iIdleEventCount, 5);
             // Idle1 is event 6, so the fifth idle is event 10. Idle6, event 11, is left out.
             EXPECT_EQ(t.m_aIdleEvents[4], 10);
             EXPECT_EQ(t.m_byStandGroup, 0);
             EXPECT_EQ(t.m_byCrouchGroup, 1);
             EXPECT_EQ(t.m_bySneakGroup, 0);  // no "Sneak": the stand group
             EXPECT_EQ(t.m_byBodyGroup, ACTOR_INDEX_NONE);
             EXPECT_EQ(t.m_byJumpEvent, 0);
             EXPECT_EQ(t.m_byTurnLeftEvent, ACTOR_INDEX_NONE);
             EXPECT_EQ(t.m_iStairLoopAnimation, 0);
             EXPECT_EQ(t.m_iStairLoopSuitcaseAnimation, -1);
             // Four blenders are listed, with 1 given twice, and three are kept.
             EXPECT_EQ(t.m_byStairLoopBlenderCount, 3);
             EXPECT_EQ(t.m_aStairLoopBlenders[0], 2);
             EXPECT_FLOAT_EQ(t.m_fMedikitSpeed, 2.0f);
             // Without "Events" there are no kills of any kind.
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_FIBER_WIRE_1), ACTOR_INDEX_NONE);
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_KILLED_CHLOR_2), ACTOR_INDEX_NONE);
             EXPECT_EQ(t.m_byFiberWireKills, 0);
         }},
        {"events", animation + "Events { Weapon { } } }",
         [](const ActorTemplate& t) {
             EXPECT_EQ(t.GetAnimationId(ANIM_NOTIFY_JUMP), 0);
             // The throw looks for the notification "DropWeapon", which is the second in the
             // machine.
             EXPECT_EQ(t.GetAnimationId(ANIM_NOTIFY_THROW_WEAPON), 1);
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_PICKUP_ITEM_GROUND), 15);
             // The machine has no second fight event, so the first one serves for both.
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_FIGHT2), t.GetAnimationId(ANIM_EVENT_FIGHT));
             // The machine has KnifeKill_1 and KnifeKill_3 but no KnifeKill_2. The gap costs the
             // actor all his knife kills, and the load warns of it.
             EXPECT_EQ(t.m_byKnifeKills, 0);
             // Both events are there, Suffocate and Suffocate2.
             EXPECT_EQ(t.m_byFiberWireKills, 2);
             // No "Hlorophorm": chloroform uses the fibre-wire events.
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_CHLOROFORM_2), t.GetAnimationId(ANIM_EVENT_FIBER_WIRE_2));
             // The victim's side falls back together with the killer's, so the two animations
             // still match.
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_KILLED_CHLOR_1), t.GetAnimationId(ANIM_EVENT_KILLED_WIRE_1));
             EXPECT_EQ(t.m_byChloroformKills, 2);
             // No rifle raise: the rifle does what the machine gun does.
             EXPECT_EQ(t.GetWeaponEntry(WEAPON_GROUP_MACHINE_GUN, WEAPON_RAISE), 12);
             // Conditions are stored as their index plus one: Ppsh_Raise is condition 1 and gives
             // 2, Pistol_Raise is condition 0 and gives 1 below. Events, like the 12 above, are
             // stored as they are.
             EXPECT_EQ(t.GetWeaponEntry(WEAPON_GROUP_MACHINE_GUN, WEAPON_RAISE_COND), 2);
             for (int32_t e = 0; e < WEAPON_ENTRY_COUNT; ++e)
                 EXPECT_EQ(t.GetWeaponEntry(WEAPON_GROUP_RIFLE, static_cast<ActorWeaponEntry>(e)),
                           t.GetWeaponEntry(WEAPON_GROUP_MACHINE_GUN, static_cast<ActorWeaponEntry>(e)));
             // The event and its condition are looked up apart from each other: the pistol has no
             // raise event here but keeps its condition.
             EXPECT_EQ(t.GetWeaponEntry(WEAPON_GROUP_PISTOL, WEAPON_RAISE), ACTOR_INDEX_NONE);
             EXPECT_EQ(t.GetWeaponEntry(WEAPON_GROUP_PISTOL, WEAPON_RAISE_COND), 1);
         },
         "WARNING: Actor <T> contains invalid knife kill 1 eventID"},
        {"keys name other events",
         animation + "Events { FiberWire_1 = \"Fight\"; FiberWire_2 = \"None\"; Chloroform_1 = \"Jump\"; } }",
         [](const ActorTemplate& t) {
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_FIBER_WIRE_1), 5);
             // "None" is no event of the machine, so only the first kill is left to count.
             EXPECT_EQ(t.m_byFiberWireKills, 1);
             // Index 0 is a real event, Jump. The actor's own chloroform key wins here over the
             // fibre-wire event, which would be 5.
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_CHLOROFORM_1), 0);
             EXPECT_EQ(t.GetAnimationId(ANIM_EVENT_CHLOROFORM_2), ACTOR_INDEX_NONE);
             EXPECT_EQ(t.m_byChloroformKills, 1);
         },
         "invalid knife kill 1"},
        {"vehicles",
         animation + "Vehicles { Vehicle \"Kubel\" { Event_In = \"Car_In\"; DriveAnim = \"Drive\"; StartEngine = \"Start\"; "
                     "LeftStart = false; EngineBlenders = \"Engine\", \"Tors\", \"Nothing\", \"Legs\", \"Engine\", \"Tors\"; } "
                     "Vehicle \"Bike\" { StartEngine = \"Start\"; } } }",
         [](const ActorTemplate& t) {
             ASSERT_EQ(t.m_aVehicles.size(), 2u);
             const ActorVehicleAnim& car = t.m_aVehicles[0];
             EXPECT_EQ(car.enterEvent, 14);
             EXPECT_EQ(car.leaveEvent, ACTOR_INDEX_NONE);
             EXPECT_EQ(car.driveAnimation, 1);
             // The animation runs from frame 10 to 35.5; its 25.5 frames are cut to 25.
             EXPECT_EQ(car.driveLength, 25);
             EXPECT_FALSE(car.startsOnLeft);
             // The first four names are Engine, Tors, Nothing and Legs. Nothing is not a blender
             // of the machine, which leaves three.
             EXPECT_EQ(car.engineBlenderCount, 3);
             EXPECT_EQ(car.startEngineAnimation, 2);
             // The bike names the same start animation but has neither engine blenders nor a drive
             // animation, and it ends up without one.
             EXPECT_EQ(t.m_aVehicles[1].startEngineAnimation, -1);
             EXPECT_EQ(t.FindVehicle("BIKE"), 1);
             EXPECT_EQ(t.FindVehicle("Tank"), -1);
         },
         "names 6 engine blenders; the first 4 are used"},
        // A damaged machine's frames that no frame count holds.
        {"drive animations of no length",
         "Animation { StateMachine = \"" + Machine("long.vaskvs", R"(root {
              animator { animations { animation "Drive" { startFrame = 0.0; endFrame = 3e9; }
                                      animation "Skid" { endFrame = float 0x7FC00000; } } }
              statemachine { statenames { name = "Idle"; } } })") +
             "\"; Vehicles { Vehicle \"Kubel\" { DriveAnim = \"Drive\"; } Vehicle \"Bike\" { DriveAnim = \"Skid\"; } } }",
         [](const ActorTemplate& t) {
             ASSERT_EQ(t.m_aVehicles.size(), 2u);
             // The vehicles stay in the list, only without their drive animation. An end frame of
             // 3e9 is beyond a signed 32-bit count, so index and length are dropped together and
             // neither is left half set.
             for (const ActorVehicleAnim& vehicle : t.m_aVehicles) {
                 EXPECT_EQ(vehicle.driveAnimation, -1);
                 EXPECT_EQ(vehicle.driveLength, 0);
             }
         },
         "WARNING: Actor <T>: vehicle <Kubel> drive animation <Drive> is 3e+09 frames long; it is not used"},
        {"blender missing", animation + "BlenderTorso = \"Chest\"; }",
         [](const ActorTemplate& t) { EXPECT_EQ(t.m_byTorsoBlender, ACTOR_INDEX_NONE); },
         "WARNING: Blender <Chest> not found in animation <"},
        {"no state machine", "Animation { Events { } }",
         [](const ActorTemplate& t) { EXPECT_EQ(t.m_byJumpEvent, ACTOR_INDEX_NONE); },
         "WARNING: Animation state machine not defined for actor <T>"},
        {"state machine that fails", "Animation { StateMachine = \"Models\\\\none.vaskvs\"; }",
         [](const ActorTemplate& t) {
             // A machine that cannot be loaded costs the template its animation indices, not its
             // existence: it still loads, with everything looked up in the machine marked as
             // missing.
             EXPECT_EQ(t.m_byJumpEvent, ACTOR_INDEX_NONE);
             EXPECT_EQ(t.m_byTorsoBlender, ACTOR_INDEX_NONE);
         },
         "WARNING: Failed to load animation state machine <Models\\none.vaskvs>"},
    };
    RunCases(cases, [this](const std::string& body) { return Load(body); });
}

// Checks the edge of the byte-sized event fields with a machine of 300 events.
TEST_F(ActorTemplateTest, IndicesBeyondAByteAreNotUsed)
{
    std::string events;
    // The names count from 0, so the number in a name is also the event's index.
    for (int i = 0; i < 300; ++i)
        events += "event \"E" + std::to_string(i) + "\" { } ";
    const std::string machine =
        Machine("big.vaskvs", "root { statemachine { statenames { name = \"Idle\"; } events { " + events + "} } }");
    VaskTest::LogCapture log;
    const ActorTemplate* t =
        Load("Animation { StateMachine = \"" + machine + "\"; Jump = \"E299\"; TurnLeft = \"E254\"; Idle1 = \"E255\"; }");
    ASSERT_NE(t, nullptr);
    // Cut down to a byte, 299 would become 43 and silently play E43. The event is refused instead.
    EXPECT_EQ(t->m_byJumpEvent, ACTOR_INDEX_NONE);
    // 254 is the highest index still used. 255 would fit into a byte but is refused too, so Idle1
    // below gives no idle at all.
    EXPECT_EQ(t->m_byTurnLeftEvent, 254);
    EXPECT_EQ(t->m_iIdleEventCount, 0);
    EXPECT_TRUE(log.Contains("WARNING: Actor <T>: event <E299> has index 299")) << log.Text();
    EXPECT_TRUE(log.Contains("event <E255> has index 255")) << log.Text();
}

TEST_F(ActorTemplateTest, ThePlayerAndTheTemplatesOfItsSkinsAreMarked)
{
    // With no player template loaded there is nothing to mark. This counts on the earlier tests
    // having unloaded theirs.
    EXPECT_FALSE(MarkPlayerTemplates());
    // The skin "Guard" has the name of another template in the file, which links the two. "Nobody"
    // matches none and must not make the marking fail. This file needs several actors, so it does
    // not go through Load.
    const std::string path = data.Put(
        "players.vaskvs",
        "root { templateClass = \"Actor\"; Actor \"player\" { ActorSkins { skin \"Guard\" { } skin \"Nobody\" { } } } "
        "Actor \"Guard\" { } Actor \"Civilian\" { } }");
    ASSERT_TRUE(LoadTemplateFile(TEST_KEY, path.c_str()));
    EXPECT_TRUE(MarkPlayerTemplates());
    ObjectTemplateManagerOf<ActorTemplate>& actors = GetActorTemplateManager();
    // The file spells it "player" and "Guard", so these lookups also show that template names are
    // found whatever their case.
    EXPECT_TRUE(actors.Find("Player")->m_bPlayerSkin);
    EXPECT_TRUE(actors.Find("guard")->m_bPlayerSkin);
    EXPECT_FALSE(actors.Find("Civilian")->m_bPlayerSkin);
    // Compares addresses: both lookups must give this very manager, not another one for the same
    // family.
    EXPECT_EQ(ObjectTemplateManager::FindByFamilyName("actor", nullptr), &actors);
    EXPECT_EQ(ObjectTemplateManager::FindByClassId(FAMILY_ACTOR), &actors);
}

}  // namespace
