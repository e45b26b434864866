#pragma once
// The game tests' data: value trees compiled from their text form into a
// scratch folder of the file system, with the demo data the build lays out
// reachable beside them ("Models\\agent.smf").
#include "Animation/Skeleton.h"
#include "Core/DataTestSupport.h"
#include "Core/RootServer.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/Level.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>
#include <string>
#include <vector>

// The start of the agent's state machine text in the tests: the animator
// with the skeleton's legs and torso halves and the "Idle" and "Walk" loops.
// A test's machine goes on with its own animations:
//     const char* const MACHINE = GAME_TEST_AGENT_ANIMATOR_START R"(animation ...
#define GAME_TEST_AGENT_ANIMATOR_START \
    "root {\n" \
    "    animator {\n" \
    "        blender \"Legs\" { skeleton \"body\" { bone = \"pelvis\"; bone = \"l_thigh\"; bone = \"l_calf\"; bone = \"l_foot\";\n" \
    "                                           bone = \"r_thigh\"; bone = \"r_calf\"; bone = \"r_foot\"; } }\n" \
    "        blender \"Tors\" { skeleton \"body\" { bone = \"spine00\"; bone = \"spine01\"; bone = \"spine02\"; bone = \"neck\";\n" \
    "                                           bone = \"head\"; bone = \"l_clavicle\"; bone = \"l_upperarm\";\n" \
    "                                           bone = \"l_forearm\"; bone = \"l_hand\"; bone = \"r_clavicle\";\n" \
    "                                           bone = \"r_upperarm\"; bone = \"r_forearm\"; bone = \"r_hand\"; }\n" \
    "                         synchronizer = \"Legs\"; }\n" \
    "        animations {\n" \
    "            animation \"Idle\" { startFrame = 30.0; endFrame = 80.0; loopStart = 30.0; loopEnd = 80.0; }\n" \
    "            animation \"Walk\" { startFrame = 0.0; endFrame = 24.0; loopStart = 0.0; loopEnd = 24.0; }\n"

namespace GameTest {

// The level's combat actor of that name, or null.
inline Vask::BaseCombatActor* FindCombatActor(const Vask::Level& level, const char* name)
{
    for (int32_t i = 0; i < level.GetObjectCount(); ++i) {
        Vask::BaseEntity* object = level.GetObject(i);
        if (object->GetClassId() == Vask::ACTOR_CLASS_COMBAT && std::string(object->GetName()) == name)
            return static_cast<Vask::BaseCombatActor*>(object);
    }
    return nullptr;
}

// Where a bone of the actor's posed model is in the world.
inline Vask::Vec3 BoneInWorld(Vask::BaseCombatActor* actor, const char* name)
{
    Vask::ModelInstance& model = actor->GetModelNode().m_Model;
    const Vask::Skeleton* skeleton = model.GetContext(0).m_pSkeleton;
    const int32_t bone = skeleton ? skeleton->FindBone(name) : -1;
    EXPECT_GE(bone, 0) << name;
    if (bone < 0)
        return Vask::Vec3{0.0f, 0.0f, 0.0f};
    Vask::Matrix pose;
    model.GetBoneMatrix(0, bone, pose);
    Vask::Matrix world;
    Vask::Matrix::MultiplyAffine(world, pose, actor->GetModelNode().GetWorldMatrix());
    return world.GetTranslation();
}

// A stored entity record with its two save ids (the entity's own and its
// listener part's, SerializeEntityIds) zeroed: they are serial, and differ
// between two stores of the same state.
inline std::vector<uint8_t> WithoutEntitySaveIds(std::vector<uint8_t> record)
{
    constexpr size_t ENTITY_ID_AT = 4;
    constexpr size_t LISTENER_ID_AT = 4 + 4 + Vask::ENTITY_NAME_SIZE + 4;
    for (size_t at : {ENTITY_ID_AT, LISTENER_ID_AT})
        for (size_t i = at; i < at + 4 && i < record.size(); ++i)
            record[i] = 0;
    return record;
}

// The file system rooted in the built data, with a scratch folder of its own
// reachable by absolute names; started before the root server.
class DataFolder {
public:
    DataFolder() = default;
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    // Compiles the text into the named file; returns its absolute path.
    std::string Put(const std::string& name, const std::string& text)
    {
        const std::string source = Path(name + ".txt");
        const std::string path = Path(name);
        VaskTest::WriteBytes(source, text);
        std::string error;
        EXPECT_TRUE(Vask::Tools::CompileValueTreeFile(source.c_str(), path.c_str(), error)) << error;
        return path;
    }
    // Writes the bytes as they are.
    std::string PutBytes(const std::string& name, const std::string& bytes)
    {
        const std::string path = Path(name);
        VaskTest::WriteBytes(path, bytes);
        return path;
    }
    std::string Path(const std::string& name) const { return m_Files.folder + "/" + name; }

private:
    struct Files {
        Files()
        {
            char pattern[] = "/tmp/vask-game-XXXXXX";
            if (mkdtemp(pattern))
                folder = pattern;
            started = VaskTest::StartBinVfs();
            Vask::VFS_AddUserFolder(folder.c_str());
        }
        ~Files()
        {
            if (started)
                Vask::VFS_Shutdown();
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
        std::string folder;
        bool started = false;
    };
    Files m_Files;

public:
    Vask::RootServer root;
};

}  // namespace GameTest
