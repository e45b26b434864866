// The archive references of logic graphs, property records, anchor data
// and voice templates, written and read through the real AI manager of the
// demo level: what goes in comes back as the same object, and what the
// level cannot resolve fails with its line or loads as none.
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/SoundSystem.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "DemoLevelScriptFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vask;

namespace {

class DemoArchiveRefs : public AITest::DemoLevelScriptFixture {
protected:
    static constexpr uint16_t VERSION = 4096;

    std::vector<uint8_t> Write(const std::function<void(Archive&)>& fields, std::string* error = nullptr)
    {
        MemoryStreamWriter writer;
        Archive a(manager);
        a.Open(nullptr, &writer, VERSION, 0);
        fields(a);
        if (error)
            *error = a.IsFailed() ? a.GetErrorText() : "";
        return writer.GetData();
    }
    // The error text of the read; empty when it succeeded.
    std::string Read(const std::vector<uint8_t>& bytes, const std::function<void(Archive&)>& fields)
    {
        MemoryStreamReader reader(bytes);
        Archive a(manager);
        a.Open(&reader, nullptr, VERSION, 0);
        fields(a);
        return a.IsFailed() ? a.GetErrorText() : "";
    }
};

// A file graph and a built-in graph go by their names and come back as the
// manager's shared graphs; the place's old graph is let go.
TEST_F(DemoArchiveRefs, LogicGraphsByTheirNames)
{
    NPCBrain* officer = Brain("Officer");
    ASSERT_NE(officer, nullptr);
    ASSERT_NE(officer->GetLogic(), nullptr);
    ASSERT_NE(g_LogicManager, nullptr);
    LogicFSM* builtIn = g_LogicManager->GetBuiltIn(1);
    ASSERT_NE(builtIn, nullptr);
    std::string error;
    const auto bytes = Write(
        [&](Archive& a) {
            WriteLogicRef(a, officer->GetLogic());
            WriteLogicRef(a, builtIn);
            WriteLogicRef(a, nullptr);
        },
        &error);
    ASSERT_EQ(error, "");
    LogicFSM* file = g_LogicManager->GetBuiltIn(2);
    LogicFSM* second = nullptr;
    LogicFSM* none = g_LogicManager->GetBuiltIn(3);
    EXPECT_EQ(Read(bytes,
                   [&](Archive& a) {
                       ReadLogicRef(a, &file);
                       ReadLogicRef(a, &second);
                       ReadLogicRef(a, &none);
                   }),
              "");
    EXPECT_EQ(file, officer->GetLogic());
    EXPECT_EQ(second, builtIn);
    EXPECT_EQ(none, nullptr);
    g_LogicManager->Release(file);
    g_LogicManager->Release(second);
    g_LogicManager->Release(builtIn);

    // A kind the manager does not know, and a file that is not there.
    static int32_t s_value = 0;
    const auto bad = Write([](Archive& a) {
        a.WriteMarked('l', 4, &s_value, [](StreamWriter& w, const void*, AIManager*) {
            return w.WriteInt8(1) && w.WriteInt8(7);
        });
    });
    LogicFSM* place = nullptr;
    EXPECT_EQ(Read(bad, [&](Archive& a) { ReadLogicRef(a, &place); }), "Can't find logic");
    const auto missing = Write([](Archive& a) {
        a.WriteMarked('l', 4, &s_value, [](StreamWriter& w, const void*, AIManager*) {
            return w.WriteInt8(1) && w.WriteInt8(1) && w.WriteString("scripts:AI\\Logic\\none.logic");
        });
    });
    EXPECT_EQ(Read(missing, [&](Archive& a) { ReadLogicRef(a, &place); }), "Can't create logic");
    EXPECT_EQ(place, nullptr);
}

// Property records go by their index in the manager's list; 'p' is also
// the path's marker, so this fixture holds property records only.
TEST_F(DemoArchiveRefs, PropertyRecordsByTheirIndex)
{
    const ActorPropertiesList& list = manager->GetActorPropertiesList();
    ASSERT_GT(list.Count(), 1);
    const AIActorProperties* last = list.Get(list.Count() - 1);
    const auto bytes = Write([&](Archive& a) {
        WriteActorPropertiesRef(a, last);
        WriteActorPropertiesRef(a, nullptr);
    });
    const AIActorProperties* first = list.Get(0);
    const AIActorProperties* second = first;
    EXPECT_EQ(Read(bytes,
                   [&](Archive& a) {
                       ReadActorPropertiesRef(a, &first);
                       ReadActorPropertiesRef(a, &second);
                   }),
              "");
    EXPECT_EQ(first, last);
    EXPECT_EQ(second, nullptr);

    // A record of no list is not saved; -1 fails the load, an index past
    // the list loads as none.
    AIActorProperties stray;
    std::string error;
    Write([&](Archive& a) { WriteActorPropertiesRef(a, &stray); }, &error);
    EXPECT_EQ(error, "Can't save actor properties");
    static int32_t s_index = 0;
    const auto indexed = [](int32_t index) {
        s_index = index;
        return [](Archive& a) {
            a.WriteMarked('p', 4, &s_index, [](StreamWriter& w, const void* value, AIManager*) {
                return w.WriteInt8(1) && w.WriteInt32(*static_cast<const int32_t*>(value));
            });
        };
    };
    const auto minusOne = Write(indexed(-1));
    EXPECT_EQ(Read(minusOne, [&](Archive& a) { ReadActorPropertiesRef(a, &first); }), "Can't find actor properties");
    const auto past = Write(indexed(list.Count() + 5));
    EXPECT_EQ(Read(past, [&](Archive& a) { ReadActorPropertiesRef(a, &first); }), "");
    EXPECT_EQ(first, nullptr);
}

// An anchor's per-use data with its class; a class no anchor has fails
// with its line.
TEST_F(DemoArchiveRefs, AnchorDataByItsClass)
{
    const auto bytes = Write([&](Archive& a) {
        WriteAnchorDataRef(a, true, 1, 42);
        WriteAnchorDataRef(a, false, 0, 0);
    });
    bool present = false;
    int32_t value = 0;
    bool secondPresent = true;
    int32_t secondValue = 7;
    EXPECT_EQ(Read(bytes,
                   [&](Archive& a) {
                       ReadAnchorDataRef(a, &present, &value);
                       ReadAnchorDataRef(a, &secondPresent, &secondValue);
                   }),
              "");
    EXPECT_TRUE(present);
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(secondPresent);
    const auto unknown = Write([&](Archive& a) { WriteAnchorDataRef(a, true, 0x77, 1); });
    EXPECT_EQ(Read(unknown, [&](Archive& a) { ReadAnchorDataRef(a, &present, &value); }),
              "Can't create anchor dynamic data: classId: 0x77");
    EXPECT_TRUE(log->Contains("Can't create anchor dynamic data: classId: 0x77"));
    EXPECT_FALSE(present);
}

// A voice template by its name; one the sound system cannot load is logged
// and loads as none without failing the archive.
TEST_F(DemoArchiveRefs, VoiceTemplatesByTheirNames)
{
    SoundSystem* sounds = manager->GetSoundSystem();
    ASSERT_NE(sounds, nullptr);
    const VoiceTemplate* soldier = sounds->GetTemplate("Soldier");
    ASSERT_NE(soldier, nullptr);
    VoiceTemplate gone;
    gone.name = "NoSuchVoice";
    const auto bytes = Write([&](Archive& a) {
        WriteSoundTemplateRef(a, soldier);
        WriteSoundTemplateRef(a, &gone);
        WriteSoundTemplateRef(a, nullptr);
    });
    const VoiceTemplate* first = nullptr;
    const VoiceTemplate* second = soldier;
    const VoiceTemplate* third = soldier;
    EXPECT_EQ(Read(bytes,
                   [&](Archive& a) {
                       ReadSoundTemplateRef(a, &first);
                       ReadSoundTemplateRef(a, &second);
                       ReadSoundTemplateRef(a, &third);
                   }),
              "");
    EXPECT_EQ(first, soldier);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_TRUE(log->Contains("Warning! Can't load sound template <NoSuchVoice>"));
}

}  // namespace
