// A frame of 100 animated characters sharing one model on a 60-bone
// skeleton: each character's controller advances its two blenders (lower and
// upper body, two animations blending on each), the pose blend samples the
// keys into the shared bones, the instance builds its bone matrices and its
// node matrices. With and without the controllers' stored key hints.
#include "Animation/MeshGeometry.h"
#include "Core/Random.h"
#include "Core/VScriptBuilder.h"
#include "MeshRecordWriters.h"
#include "MeshSystem/AnimationController.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "ModelWriter.h"
#include "Platform/Vfs/Vfs.h"
#include "VaskvsText.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Vask;

constexpr int CHARACTERS = 100;
constexpr int BONES = 60;
constexpr float FRAME_TIME = 1.0f / 60.0f;

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Success needs every byte written and a clean close, because buffered data may reach the disk
    // only in fclose. The close stands first in its condition so that it also happens after a
    // short write.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file)
        ok = std::fclose(file) == 0 && ok;
    return ok;
}

// The rig's files in a scratch folder: the skeleton (every bone keyed over
// a walk, frames 0 to 24, and an idle, 30 to 48), the model (one skinned
// node) and the animator (two blenders of 30 bones each).
class Files {
public:
    Files()
    {
        // A writable array, because mkdtemp replaces the X characters in place. If it fails, the
        // folder name stays empty and m_bReady false.
        char pattern[] = "/tmp/vask-charbench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_Folder = pattern;
        VFS_Init();
        VFS_AddUserFolder(m_Folder.c_str());
        std::string error;
        m_bReady = WriteSkeleton(error) && WriteModel(error) && WriteAnimator(error);
        if (!m_bReady)
            std::fprintf(stderr, "character bench: %s\n", error.c_str());
    }
    ~Files()
    {
        Model::ReleaseAll();
        VFS_Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(m_Folder, ec);
    }
    bool IsReady() const { return m_bReady; }
    std::string Path(const char* name) const { return m_Folder + "/" + name; }

private:
    bool WriteSkeleton(std::string& error)
    {
        // A fixed seed keeps the random rises of the position keys the same from run to run.
        SeedRandom(5);
        Tools::SkeletonSource skeleton;
        for (int b = 0; b < BONES; ++b) {
            Tools::SkeletonBoneSource bone;
            bone.name = "b" + std::to_string(b);
            // A binary tree laid out as in a heap: bones 1 and 2 hang on bone 0, bone 59 on bone
            // 29. Every parent has a lower index than its child, and no bone is more than five
            // links from the root.
            bone.parent = b == 0 ? -1 : (b - 1) / 2;
            bone.position = Vec3{0.0f, 0.2f, 0.05f};
            // Thirteen rotation keys a bone, at frames 0, 4 and so on to 48. Position keys are
            // added only where the frame divides by 12, which makes five: 0, 12, 24, 36 and 48.
            for (int frame = 0; frame <= 48; frame += 4) {
                const float angle = 0.2f * std::sin(static_cast<float>(frame + b) * 0.3f);
                // The frame, then a unit quaternion x, y, z, w for a turn about z, hence the half
                // angle in sine and cosine. The turn stays within 0.2 radians, and adding the
                // bone's index to the frame shifts each bone's swing.
                bone.rotationKeys.push_back(
                    {static_cast<float>(frame), 0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)});
                // Drawn for every rotation key, even those without a position key. Moving the draw
                // into the condition would change the sequence and with it the later rises. The
                // rise is between 0 and 0.04.
                const float rise = 0.01f * static_cast<float>(Random() % 5);
                if (frame % 12 == 0)
                    bone.positionKeys.push_back({static_cast<float>(frame), 0.0f, 0.2f + rise, 0.05f});
            }
            skeleton.bones.push_back(bone);
        }
        std::vector<uint8_t> bytes;
        return Tools::WriteSkeletonFile(skeleton, bytes, error) && WriteAll(Path("rig.skel"), bytes);
    }

    bool WriteModel(std::string& error)
    {
        // One triangle is enough, as the benchmark times bones and not vertices. Each of its three
        // vertices hangs with full weight on a single bone: 0, 1 and 2.
        Tools::NodeSource body;
        body.name = "body";
        body.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        body.faces = {0, 1, 2};
        body.groups = {{0, 3, 1, {}}};
        body.skeleton = Path("rig.skel");
        body.bonesPerVertex = 1;
        body.bones = {0, 1, 2};
        body.weights = {1, 1, 1};
        Tools::ModelSource model;
        model.nodes = {body};
        std::vector<uint8_t> bytes;
        return Tools::WriteModelFile(model, bytes, error) && WriteAll(Path("rig.smf"), bytes);
    }

    bool WriteAnimator(std::string& error)
    {
        std::string lower;
        std::string upper;
        // The conditional yields a reference to one of the two strings, so bones 0 to 29 go to the
        // lower blender and 30 to 59 to the upper. Every upper bone's parent is a lower bone: 30
        // hangs on 14, 59 on 29.
        for (int b = 0; b < BONES; ++b)
            (b < BONES / 2 ? lower : upper) += "bone = \"b" + std::to_string(b) + "\"; ";
        // The names here are used again elsewhere: "body" is the model's node, the bones are those
        // of the skeleton, and Crowd looks up "walk" and "idle". The frame ranges must stay within
        // the keys, which end at frame 48.
        const std::string text = "root {\n"
                                 "blender \"lower\" { skeleton \"body\" { " + lower + "} }\n"
                                 "blender \"upper\" { skeleton \"body\" { " + upper + "} synchronizer = \"lower\"; }\n"
                                 "animations {\n"
                                 "animation \"walk\" { startFrame = 0.0; endFrame = 24.0; "
                                 "loopStart = 0.0; loopEnd = 24.0; }\n"
                                 "animation \"idle\" { startFrame = 30.0; endFrame = 48.0; "
                                 "loopStart = 30.0; loopEnd = 48.0; }\n"
                                 "}\n}\n";
        VScriptBuilderNode root;
        if (!Tools::ParseValueTreeText(text.data(), text.size(), root, error))
            return false;
        const bool written = root.Save(Path("rig.vaskvs").c_str());
        if (!written)
            error = "the animator could not be written";
        return written;
    }

    std::string m_Folder;
    bool m_bReady = false;
};

// The files are made on the first call and removed at program exit, so every run of the benchmark
// shares them. A Crowd is local to its benchmark and is gone by then.
Files& TheFiles()
{
    static Files files;
    return files;
}

// The characters: one instance and one controller each, the two blenders
// each blending the walk with the idle, every character at its own phase.
struct Crowd {
    // Any failed load returns with ready still false and the vectors possibly shorter than
    // CHARACTERS.
    explicit Crowd(bool hints)
    {
        if (!config.LoadFile(TheFiles().Path("rig.vaskvs").c_str()))
            return;
        for (int i = 0; i < CHARACTERS; ++i) {
            auto instance = std::make_unique<ModelInstance>();
            // No render device is opened in this benchmark, so the model is loaded without
            // buffers.
            if (!instance->Load(TheFiles().Path("rig.smf").c_str(), MODEL_LOAD_NO_BUFFERS))
                return;
            // The config is bound once, to the first instance's model, and before the first
            // InitController. The later instances load the same file.
            if (i == 0)
                config.Bind(*instance->GetLoadedModel());
            auto controller = std::make_unique<AnimationController>();
            config.InitController(*controller, hints);
            const int32_t walk = controller->FindAnimation("walk");
            const int32_t idle = controller->FindAnimation("idle");
            controller->Play(0, walk, 0.0f, 0, 1.0f);
            controller->Play(0, idle, 0.0f, 0, 0.4f);
            // Start times run from 0 to 23, inside the walk's 24 frames: character 30 starts at 30
            // % 24 = 6. Only the lower blender's walk is set; the upper one is started with
            // PLAY_SYNCHRONIZE.
            controller->SetAnimationTime(0, walk, static_cast<float>(i % 24));
            controller->Play(1, walk, 0.0f, PLAY_SYNCHRONIZE, 1.0f);
            controller->Play(1, idle, 0.0f, 0, 0.6f);
            world.emplace_back();
            // Ten characters a row, two units apart; the integer division picks the row, so
            // character 37 stands at x = 14, z = 6.
            world.back().SetTranslationXYZ(static_cast<float>(i % 10) * 2.0f, 0.0f, static_cast<float>(i / 10) * 2.0f);
            instances.push_back(std::move(instance));
            controllers.push_back(std::move(controller));
        }
        ready = true;
    }

    // Indexes all CHARACTERS entries of the three vectors, so it may run only when ready is true.
    // The order of calls matters because the characters share one skeleton's bones: each pose has
    // to be applied and turned into the instance's own matrices before the next character's pose
    // overwrites it.
    void Frame()
    {
        for (int i = 0; i < CHARACTERS; ++i) {
            AnimationController& controller = *controllers[i];
            ModelInstance& instance = *instances[i];
            controller.Update(FRAME_TIME);
            instance.ResetAnimation();
            controller.ApplyToSkeleton();
            instance.AnimateNodes();
            instance.UpdateNodeMatrices(world[i]);
        }
    }

    AnimationConfig config;
    std::vector<std::unique_ptr<ModelInstance>> instances;
    std::vector<std::unique_ptr<AnimationController>> controllers;
    std::vector<Matrix> world;
    bool ready = false;
};

// The argument says whether the controllers keep key hints.
void BM_CrowdFrame(benchmark::State& state)
{
    if (!TheFiles().IsReady()) {
        state.SkipWithError("no rig files");
        return;
    }
    // Built before the timed loop, so loading and binding are not measured. The same crowd then
    // keeps advancing over all iterations.
    Crowd crowd(state.range(0) != 0);
    if (!crowd.ready) {
        state.SkipWithError("the rig did not load");
        return;
    }
    for (auto _ : state) {
        crowd.Frame();
        benchmark::DoNotOptimize(crowd.instances[0]->GetContext(0).m_pBoneMatrices);
    }
    // Counts characters rather than frames, so the reported rate is characters per second.
    state.SetItemsProcessed(state.iterations() * CHARACTERS);
}
BENCHMARK(BM_CrowdFrame)->Arg(1)->Arg(0);

}  // namespace
