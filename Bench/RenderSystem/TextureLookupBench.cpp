// Looking up textures that are already loaded by name, as materials and
// effects do when they are built: alias resolution, the option text and the
// table search.
#include "SharedDevice.h"

#include "Platform/Graphics/D3DX/D3DX9Tex.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/Texture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using RenderBench::g_device;
// Times LoadTexture on names that were loaded beforehand. TextureStep writes small DDS files into
// a temporary folder reached through an alias and loads each once; g_loaded keeps the results
// until TearDown, so the timed calls ask for textures that are still held. The benchmark walks a
// copy of g_names and releases each texture it gets.
std::vector<std::string> g_names;
std::vector<Vask::Texture*> g_loaded;
std::string g_textureFolder;

bool LoadTextures(int count)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vask-texbench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own buffer, and the
    // folder name is final only after this call.
    if (!mkdtemp(pattern.data()))
        return false;
    g_textureFolder = pattern;
    Vask::VFS_AddUserFolder(g_textureFolder.c_str());
    g_device.root->SetPathAlias("texbench", (g_textureFolder + "/").c_str());
    IDirect3DDevice9* device = g_device.server->GetDevice();
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
        return false;
    for (int i = 0; i < count; ++i) {
        char file[64];
        std::snprintf(file, sizeof(file), "Materials_Wall%03d_diffuse.dds", i);
        D3DXSaveTextureToFileA((g_textureFolder + "/" + file).c_str(), D3DXIFF_DDS, texture, nullptr);
        g_names.push_back(std::string("texbench:") + file);
        g_loaded.push_back(g_device.server->LoadTexture(g_names.back().c_str()));
    }
    texture->Release();
    return true;
}

void BM_TextureLookupByName(benchmark::State& state)
{
    const bool withOptions = state.range(0) != 0;
    std::vector<std::string> names = g_names;
    // The options are appended before the timed loop, so building the longer names costs the
    // measurement nothing.
    if (withOptions)
        for (std::string& name : names)
            name += "<mips=none>";
    size_t i = 0;
    for (auto _ : state) {
        Vask::Texture* texture = g_device.server->LoadTexture(names[i].c_str());
        benchmark::DoNotOptimize(texture);
        texture->Release();
        // Goes round all the names, from index 199 back to 0, so that successive lookups ask for
        // different textures.
        i = (i + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextureLookupByName)->Arg(0)->Arg(1);

// The textures, written and loaded once the device is open.
struct TextureStep : VaskBench::ProgramStep {
    bool SetUp() override { return LoadTextures(200); }
    void TearDown() override
    {
        for (Vask::Texture* texture : g_loaded)
            if (texture)
                texture->Release();
        std::error_code error;
        // With the error code argument a failed removal is reported there instead of thrown.
        std::filesystem::remove_all(g_textureFolder, error);
    }
} s_TextureStep;

}  // namespace
