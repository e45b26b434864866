// The sound listener on the real demo level: it follows the level's camera
// with its velocity and orientation, and its room tells the sound manager
// which room's sounds are heard.
#include "DemoLevelFixture.h"
#include "AI/framework/SoundSystem.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundScene.h"
#include "Sound/SoundServer.h"
#include "Sound/SoundSystem.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class DemoLevelListener : public AITest::DemoLevelFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Vask::UseLoopbackAudio(22050));
        sounds = std::make_unique<Vask::SoundManager>();
        ASSERT_TRUE(sounds->Initialize(nullptr, 0, 255));
        AITest::DemoLevelFixture::SetUp();
    }
    void TearDown() override
    {
        AITest::DemoLevelFixture::TearDown();
        EXPECT_EQ(sounds->GetWorld(), nullptr) << "the level's end takes its world from the sound manager";
        sounds.reset();
        Vask::UseLoopbackAudio(0);
    }

    // One frame with the camera at the point, looking along the direction.
    void FrameAt(const Vask::Vec3& position, const Vask::Vec3& direction)
    {
        Vask::Camera* camera = level->GetControllerCamera();
        ASSERT_NE(camera, nullptr);
        camera->m_vPosition = position;
        camera->m_vDirection = direction;
        Frames(1);
        sounds->Update(1.0f / 30.0f);
    }

    std::unique_ptr<Vask::SoundManager> sounds;
};

TEST_F(DemoLevelListener, TheListenerFollowsTheCameraFromRoomToYard)
{
    Vask::ListenerRecord* record = sounds->GetListenerRecord();
    ASSERT_NE(record, nullptr);
    const Vask::Vec3 east{1.0f, 0.0f, 0.0f};

    // In the kitchen: the record stands where the camera stands, in the
    // kitchen's room, and the manager hears that room.
    FrameAt({30.0f, 15.0f, 0.0f}, east);
    EXPECT_EQ(sounds->GetWorld(), level->GetWorld());
    const Vask::SoundRegion kitchen = Vask::SoundScene::GetRegionOfPoint(level->GetWorld(), {30.0f, 15.0f, 0.0f});
    EXPECT_NE(kitchen, Vask::SoundScene::GetRegionOfPoint(level->GetWorld(), {150.0f, 20.0f, -150.0f}));
    EXPECT_EQ(record->params.position.x, 30.0f);
    EXPECT_EQ(record->params.orientFront.x, 1.0f);
    EXPECT_EQ(record->region, kitchen);
    EXPECT_EQ(sounds->GetListenerRegion(), kitchen);

    // Three units east in a frame of a thirtieth of a second: 90 a second.
    FrameAt({33.0f, 15.0f, 0.0f}, east);
    EXPECT_NEAR(record->params.velocity.x, 90.0f, 0.01f);
    EXPECT_EQ(record->params.velocity.z, 0.0f);

    // Out in the yard, looking north: the yard's region.
    FrameAt({150.0f, 20.0f, -150.0f}, {0.0f, 0.0f, 1.0f});
    EXPECT_EQ(record->params.orientFront.z, 1.0f);
    EXPECT_EQ(record->region, Vask::SoundScene::GetRegionOfPoint(level->GetWorld(), {150.0f, 20.0f, -150.0f}));
    EXPECT_EQ(sounds->GetListenerRegion(), record->region);
    EXPECT_TRUE(record->changed);
}

// A level sample a guard says is one of the level's named sounds, played
// at the guard; a name the level does not have is not said.
TEST_F(DemoLevelListener, AGuardsLevelSampleIsTheLevelsNamedSoundAtTheGuard)
{
    Vask::NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    Vask::SoundSystem* voices = manager->GetSoundSystem();
    ASSERT_NE(voices, nullptr);
    guard->Voice().SetTemplate(voices->GetTemplate("Soldier"));
    ASSERT_NE(guard->Voice().GetTemplate(), nullptr);
    // The game's base sounds, as the application loads them.
    ASSERT_GE(sounds->LoadBank(Vask::BASE_SOUND_BANK), 0);
    Frames(1);

    const int32_t line = guard->Voice().Play(Vask::VOICE_LEVEL_SAMPLE, nullptr, "GuardCall", true);
    ASSERT_NE(line, -1);
    EXPECT_EQ(sounds->GetEffectNode(line), guard->GetGameEntity()->GetNode());
    const Vask::SoundEffectDesc* desc = sounds->GetEffectDescription(line);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc, sounds->GetEffectDesc(sounds->FindSound("alarm_call", Vask::SOUND_CHANNEL_COUNT, -1)));
    EXPECT_EQ(guard->GetVoiceHandle(), line);
    EXPECT_EQ(guard->GetVoiceTag(), 0) << "the level owns the line, not the guard";

    EXPECT_EQ(guard->Voice().Play(Vask::VOICE_LEVEL_SAMPLE, nullptr, "NoSuchSound", true), -1);
}

}  // namespace
