// The brains a save game's AI chunk makes again start from their actors'
// custom parameters of the level file, as they did when the level was new:
// the demo level through the real Level and AI manager.
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelFixture.h"
#include "Game/templates/CustomParams.h"
#include "StubBrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class ParamsRecordingBrain final : public AITest::StubBrain {
public:
    explicit ParamsRecordingBrain(Vask::BaseEntity* actor) : StubBrain(actor->GetName()), m_pActor(actor) {}
    Vask::BaseEntity* GetGameEntity() const override { return m_pActor; }

private:
    Vask::BaseEntity* m_pActor;
};

// Each brain made, as "<actor> <AI_DecamouflageLevel or -1>".
class ParamsRecordingBrains final : public Vask::AIBrainMaker {
public:
    Vask::AIActor* CreateBrain(Vask::AIManager*, Vask::BaseEntity* actor, const void* properties) override
    {
        const auto* params = static_cast<const Vask::CustomParams*>(properties);
        int32_t level = -1;
        if (params)
            params->GetInt("AI_DecamouflageLevel", &level);
        made.push_back(std::string(actor->GetName()) + " " + std::to_string(level));
        return new ParamsRecordingBrain(actor);
    }
    std::vector<std::string> made;
};

class DemoBrainsLoad : public AITest::DemoLevelFixture {
protected:
    Vask::AIBrainMaker* BrainMaker() override { return &brains; }
    ParamsRecordingBrains brains;
};

TEST_F(DemoBrainsLoad, EachBrainStartsFromItsActorsParametersOfTheLevelFile)
{
    const auto has = [&](const char* entry) {
        return std::find(brains.made.begin(), brains.made.end(), entry) != brains.made.end();
    };
    ASSERT_TRUE(has("Guard2 3")) << ::testing::PrintToString(brains.made);
    ASSERT_TRUE(has("Guard1 -1"));
    const std::vector<std::string> atStart = brains.made;
    Vask::MemoryStreamWriter writer;
    ASSERT_TRUE(level->SaveState(&writer));

    brains.made.clear();
    auto loaded = std::make_unique<Vask::Level>();
    Vask::MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(loaded->LoadState(&reader)) << log->Text();
    std::vector<std::string> sorted = atStart;
    std::sort(sorted.begin(), sorted.end());
    std::sort(brains.made.begin(), brains.made.end());
    EXPECT_EQ(brains.made, sorted);
    loaded.reset();
}

}  // namespace
