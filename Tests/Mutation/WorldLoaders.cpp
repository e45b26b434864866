// Loaders of the scene: cut-scene camera files (the demo camera written
// from its text, and one of every track in rotation mode), applied to a
// camera and animated over their length and beyond; the world's shader
// qualities (the demo's terrain shaders).
#include "MutationRun.h"

#include "CameraFileWriter.h"

#include "Animation/AnimationTrack.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/TextScript.h"
#include "World/Camera.h"
#include "World/CameraDesc.h"
#include "World/WorldShaders.h"

#include <gtest/gtest.h>

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

Bytes CameraBytes(const Tools::CameraFileContent& camera)
{
    MemoryStreamWriter writer;
    std::string error;
    if (!Tools::WriteCameraFile(camera, writer, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return writer.GetData();
}

std::vector<Bytes> CameraSeeds()
{
    std::vector<Bytes> seeds;
    WriteFile("intro.cam.txt", SourceFile("Data/Cameras/intro.cam.txt"));
    TextScript script;
    Tools::CameraFileContent intro;
    std::string error;
    if (script.Load(FilePath("intro.cam.txt").c_str()) && Tools::ParseCameraText(script, intro, error))
        seeds.push_back(CameraBytes(intro));
    else
        ADD_FAILURE() << "intro.cam.txt: " << error;

    // Every slot, each track of its own key type, in rotation mode.
    Tools::CameraFileContent every;
    for (int32_t slot = 0; slot < CAMERA_TRACK_COUNT; ++slot) {
        auto* track = new AnimationTrack();
        track->SetKeyType(CameraTrackKeyType(slot));
        for (int k = 0; k < 3; ++k) {
            TrackKey* key = track->AddKey(20.0f * static_cast<float>(k));
            key->scalar = 0.25f * static_cast<float>(k);
            key->vec3[0] = static_cast<float>(k);
            key->vec3[2] = 1.0f;
        }
        every.tracks[slot] = track;
    }
    seeds.push_back(CameraBytes(every));
    return seeds;
}

bool LoadCamera(const Bytes& file)
{
    WriteFile("mutant.cam", file);
    CameraDesc desc;
    if (!desc.Load(FilePath("mutant.cam").c_str()))
        return false;
    Camera camera;
    CameraTrackState state;
    desc.ApplyToCamera(camera, state, 4.0f / 3.0f);
    for (float time : {0.0f, 7.5f, 40.0f, 1000.0f, -3.0f})
        desc.Animate(camera, time, state);
    return true;
}

std::vector<Bytes> ShaderQualitySeeds()
{
    return {ValueTreeFile("Data/Shaders/TerrainShaders.vaskvs.txt")};
}

bool LoadShaderQualities(const Bytes& file)
{
    WriteFile("mutant-shaders.vaskvs", file);
    WorldShaders shaders;
    if (!shaders.Load(FilePath("mutant-shaders.vaskvs").c_str()))
        return false;
    shaders.FindQuality("high");
    return true;
}

const Registration cameraFile{{"CameraFile", CameraSeeds, LoadCamera, 600}};
const Registration shaderQualities{{"WorldShaders", ShaderQualitySeeds, LoadShaderQualities, 400}};

}  // namespace

}  // namespace MutationRun
