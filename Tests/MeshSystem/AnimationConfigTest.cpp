// Animation configurations: blenders and their parts, synchronizers named
// in either order, animations with their defaults and loop flags, the
// recalcbox list, binding names to nodes and bones, shared copies, boxes and
// the plain range lists.
#include "InstanceFixtures.h"
#include "MeshSystem/AnimationConfig.h"
#include "MeshSystem/Model.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Vask;

namespace {

// The tests parse configurations from text and bind them to a small model written to disk, so
// names can be followed from the text to node and bone indices.
class AnimationConfigTest : public MeshTest::ModelFileTest {
protected:
    using ModelPtrHolder = MeshTest::ModelPtr;

    // A model of an animated door, a still lamp and a skinned body whose
    // skeleton has the bones hip, spine and arm.
    ModelPtrHolder LoadRig()
    {
        // The order of the lists fixes the indices that the tests expect: bones hip 0, spine 1 and
        // arm 2, nodes door 0, lamp 1 and body 2. Reordering them breaks the checks after Bind.
        Tools::SkeletonSource skeleton;
        for (const char* name : {"hip", "spine", "arm"}) {
            Tools::SkeletonBoneSource bone;
            bone.name = name;
            skeleton.bones.push_back(bone);
        }
        Tools::ModelSource source;
        Tools::NodeSource door = MeshTest::HelperNode("door");
        // Two rotation keys make the door an animated node. The lamp has no track, which is why a
        // blender part naming it binds nothing.
        door.rotationTrack = MeshTest::TrackBytes(MeshTest::QuatTrack(1, {{0, 0, 0, 0, 1}, {10, 0, 1, 0, 0}}));
        source.nodes = {door, MeshTest::HelperNode("lamp"),
                        MeshTest::SkinnedNode("body", WriteSkeleton("rig.skel", skeleton))};
        return ModelPtrHolder(Model::Load(WriteModel("rig.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    }
};

// Loading keeps names as written and resolves synchronizers between blenders; nodes and bones are
// looked up later, by Bind. The first half checks the loaded text, the second what is found in the
// model.
TEST_F(AnimationConfigTest, BlendersReadTheirPartsAndSynchronizersInEitherOrder)
{
    const auto tree = MeshTest::TreeFromText(R"(root {
        blender "upper" {
            mesh = "door";
            mesh = "lamp";
            skeleton "body" { bone = "spine"; bone = "arm"; bone = "head"; }
            synchronizer = "LEGS";
        }
        blender "legs" { skeleton "body" { bone = "hip"; } skeleton "body" { } synchronizer = "nobody"; }
        blender "empty" { }
    })");
    AnimationConfig config;
    ASSERT_TRUE(config.Load(*tree));
    ASSERT_EQ(config.GetBlenderCount(), 3);
    const BlenderDef& upper = config.GetBlender(0);
    ASSERT_EQ(upper.GetPartCount(), 3);
    EXPECT_STREQ(upper.GetPart(0).name.c_str(), "door");
    EXPECT_STREQ(upper.GetPart(1).name.c_str(), "lamp");
    EXPECT_STREQ(upper.GetPart(2).name.c_str(), "body");
    // The skeleton has no bone "head", yet its name is kept and counted here because no model is
    // known at this point.
    ASSERT_EQ(upper.GetPart(2).boneNameCount, 3);
    EXPECT_STREQ(upper.GetPart(2).boneNames[2].c_str(), "head");
    EXPECT_EQ(upper.GetTotalBoneNames(), 3);
    // "LEGS" refers to a blender that comes later in the text and is written in another case; it
    // still resolves to index 1. A name that no blender has gives -1.
    EXPECT_EQ(upper.GetSynchronizer(), 1);
    EXPECT_EQ(config.GetBlender(1).GetSynchronizer(), -1);
    EXPECT_EQ(config.GetBlender(1).GetPartCount(), 2);
    EXPECT_EQ(config.GetBlender(2).GetPartCount(), 0);
    EXPECT_EQ(config.FindBlender("Legs"), 1);
    EXPECT_EQ(config.FindBlender("arms"), -1);

    // Bound: the still lamp and the unknown bone bind nothing; the legs'
    // second part (the whole skinned node) is not an animated node.
    ModelPtrHolder model = LoadRig();
    ASSERT_NE(model, nullptr);
    config.Bind(*model);
    EXPECT_EQ(config.GetModel(), model.get());
    ASSERT_TRUE(upper.IsActive());
    ASSERT_EQ(upper.GetNodeCount(), 1);
    EXPECT_EQ(upper.GetNodes()[0], 0);
    ASSERT_EQ(upper.GetBoneSetCount(), 1);
    EXPECT_EQ(upper.GetBoneSet(0).boneCount, 2);
    EXPECT_EQ(upper.GetBoneSet(0).bones[0], 1);
    EXPECT_EQ(upper.GetBoneSet(0).bones[1], 2);
    // One bound node counts 3 and the two bound bones 2 each, 7 in all; the lamp and "head" add
    // nothing.
    EXPECT_EQ(upper.GetHintCount(), 3 * 1 + 2 * 2);
    // One bone found is enough to make a blender active, even without an animated node. The
    // blender without parts stays inactive.
    EXPECT_TRUE(config.GetBlender(1).IsActive());
    EXPECT_EQ(config.GetBlender(1).GetNodeCount(), 0);
    EXPECT_FALSE(config.GetBlender(2).IsActive());
}

// "ghost" names neither a bone nor a node of the rig, while "split" has one skeleton part that
// fails before one that succeeds.
TEST_F(AnimationConfigTest, PartsThatFindNothingLeaveTheBlenderInactive)
{
    const auto tree = MeshTest::TreeFromText(R"(root {
        blender "ghost" { skeleton "body" { bone = "tail"; bone = "wing"; } mesh = "nowhere"; }
        blender "split" { skeleton "body" { bone = "tail"; } skeleton "body" { bone = "arm"; bone = "hip"; } }
    })");
    AnimationConfig config;
    config.Load(*tree);
    ModelPtrHolder model = LoadRig();
    ASSERT_NE(model, nullptr);
    config.Bind(*model);
    EXPECT_FALSE(config.GetBlender(0).IsActive());
    EXPECT_EQ(config.GetBlender(0).GetBoneSetCount(), 0);
    // A set that found nothing is not counted; the next part's indices
    // start past all its names.
    const BlenderDef& split = config.GetBlender(1);
    ASSERT_EQ(split.GetBoneSetCount(), 1);
    EXPECT_EQ(split.GetBoneSet(0).boneCount, 2);
    // The bone indices lie in the same block as the node indices. The offset is 2, as many as the
    // blender has parts, plus 1 for the name "tail", whose slot stays reserved though it was not
    // found.
    EXPECT_EQ(split.GetBoneSet(0).bones, split.GetNodes() + 2 + 1);
    // Bones follow the order of the names in the part, not that of the skeleton: arm is 2 and hip
    // is 0.
    EXPECT_EQ(split.GetBoneSet(0).bones[0], 2);
    EXPECT_EQ(split.GetBoneSet(0).bones[1], 0);
}

TEST_F(AnimationConfigTest, AnimationsTakeTheirDefaultsAndLoopOnlyOverALoopSection)
{
    const std::string longName(40, 'x');
    // "still" has a loop section of no length, 10 to 10, and "walk" one of a single frame, 10 to
    // 11. The raw string is closed and reopened to put in the 40 character name.
    const auto tree = MeshTest::TreeFromText(R"(root {
        animations {
            animation "still" { startFrame = 0.0; endFrame = 30.0; loopStart = 10.0; loopEnd = 10.0; }
            animation "walk" { fps = 30.0; startFrame = 0.0; endFrame = 30.0; loopStart = 10.0; loopEnd = 11.0;
                               fixedFrame = 10.5; }
            animation ")" + longName + R"(" { }
            animation "broken" { fps = "fast"; }
        }
        recalcbox { anim = "WALK"; anim = "walk"; anim = "missing"; }
    })");
    // The capture must be in place before Load, which logs the frame rate warning.
    VaskTest::LogCapture log;
    AnimationConfig config;
    config.Load(*tree);
    ASSERT_EQ(config.GetAnimationCount(), 4);
    const AnimationDef& still = config.GetAnimation(0);
    EXPECT_FALSE(still.IsLooping());
    EXPECT_EQ(still.fps, 25.0f);
    EXPECT_EQ(still.endFrame, 30.0f);
    EXPECT_EQ(still.fixedFrame, 10.0f) << "the loop's start unless given";
    const AnimationDef& walk = config.GetAnimation(1);
    EXPECT_TRUE(walk.IsLooping());
    EXPECT_EQ(walk.fps, 30.0f);
    EXPECT_EQ(walk.fixedFrame, 10.5f);
    // The recalcbox list matches letter case exactly; the look-up does not.
    EXPECT_EQ(walk.flags, ANIMATION_LOOPING | ANIMATION_RECALC_BOX);
    EXPECT_EQ(config.FindAnimation("WALK"), 1);
    // The name is cut to 31 characters, and a look-up with those same 31 finds the animation.
    EXPECT_EQ(std::strlen(config.GetAnimation(2).name), 31u);
    EXPECT_EQ(config.FindAnimation(longName.substr(0, 31).c_str()), 2);
    // A frame rate that is no number above 0 plays at 25.
    EXPECT_EQ(config.GetAnimation(3).fps, 25.0f);
    // The text "fast" reads as the number 0, so the warning speaks of 0 before the default is put
    // in its place.
    EXPECT_TRUE(log.Contains("WARNING: Animation <broken> has a frame rate of 0; it plays at 25"));
    EXPECT_EQ(config.GetBlenderCount(), 0);

    // Boxes: none until one is stored.
    EXPECT_EQ(config.GetAnimationBox(1), nullptr);
    // Storing a box also sets ANIMATION_HAS_BOX on that animation; its neighbour still returns
    // null.
    config.SetAnimationBox(1, BoundingBox{{-1, 0, -1}, {1, 2, 1}});
    ASSERT_NE(config.GetAnimationBox(1), nullptr);
    EXPECT_EQ(config.GetAnimationBox(1)->max.y, 2.0f);
    EXPECT_TRUE(config.GetAnimation(1).flags & ANIMATION_HAS_BOX);
    EXPECT_EQ(config.GetAnimationBox(0), nullptr);

    EXPECT_FALSE(config.LoadFile(folder.Path("missing.vaskvs").c_str()));
}

// The copy is made before either configuration is bound. It is declared after its source and so
// destroyed first, which matters because it points at the source's animations and parts.
TEST_F(AnimationConfigTest, SharedCopyBorrowsAnimationsAndBindsOnItsOwn)
{
    const auto tree = MeshTest::TreeFromText(R"(root {
        blender "upper" { skeleton "body" { bone = "arm"; } synchronizer = "upper"; }
        animations { animation "wave" { endFrame = 10.0; } }
    })");
    AnimationConfig config;
    config.Load(*tree);
    AnimationConfig copy;
    config.CopyShared(copy);
    EXPECT_TRUE(copy.IsShared());
    // Comparing addresses, not contents, shows that the animations are the source's own objects.
    EXPECT_EQ(&copy.GetAnimation(0), &config.GetAnimation(0));
    EXPECT_EQ(copy.GetModel(), nullptr);
    ASSERT_EQ(copy.GetBlenderCount(), 1);
    EXPECT_TRUE(copy.GetBlender(0).IsShared());
    EXPECT_EQ(&copy.GetBlender(0).GetPart(0), &config.GetBlender(0).GetPart(0));
    // The blender names itself as synchronizer, and the resolved index 0 is carried over to the
    // copy.
    EXPECT_EQ(copy.GetBlender(0).GetSynchronizer(), 0);
    EXPECT_FALSE(copy.GetBlender(0).IsActive());
    ModelPtrHolder model = LoadRig();
    ASSERT_NE(model, nullptr);
    // Binding is state of each configuration: the copy's blender becomes active with node indices
    // of its own, and the source stays unbound.
    copy.Bind(*model);
    EXPECT_TRUE(copy.GetBlender(0).IsActive());
    EXPECT_FALSE(config.GetBlender(0).IsActive());
    EXPECT_NE(copy.GetBlender(0).GetNodes(), config.GetBlender(0).GetNodes());
}

// Here the animations stand directly under the root, without the "animations" section that
// AnimationConfig was given above. Looping follows from the section's length again, 20 to 40 for
// "shut".
TEST_F(AnimationConfigTest, RangeListsReadAnimationsDirectlyUnderTheirNode)
{
    const auto tree = MeshTest::TreeFromText(R"(root {
        animation "open" { startFrame = 0.0; endFrame = 20.0; }
        animation "shut" { startFrame = 20.0; endFrame = 40.0; loopStart = 20.0; loopEnd = 40.0; }
    })");
    AnimationRangeList ranges;
    ASSERT_TRUE(ranges.Load(*tree));
    ASSERT_EQ(ranges.GetCount(), 2);
    // The look-up by name ignores letter case; a name that is not in the list gives null from
    // Find.
    EXPECT_EQ(ranges.FindIndex("SHUT"), 1);
    ASSERT_NE(ranges.Find("open"), nullptr);
    EXPECT_EQ(ranges.Find("open")->endFrame, 20.0f);
    EXPECT_TRUE(ranges.Find("shut")->IsLooping());
    EXPECT_EQ(ranges.Find("ajar"), nullptr);
    // The assigned list must give the same count and the same order as its source.
    AnimationRangeList copy;
    copy.Assign(ranges);
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_STREQ(copy.Get(1).name, "shut");
    EXPECT_FALSE(ranges.LoadFile(folder.Path("none.vaskvs").c_str()));
}

}  // namespace
