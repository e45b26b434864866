// vaskshadercheck: compiles every shader the game ships, as the render server
// would, when the project is built. The HLSL front end ends the process on
// some malformed sources; running it here means a broken shipped shader stops
// the build instead of the game.
//
//   vaskshadercheck <shader folder> <stamp file>
//
// Every ".vsh", ".psh", ".vsa" and ".psa" source below the folder is compiled
// with the default key, and every shader an effect (".sha") or pass file
// (".pass") names is compiled with the key its reference gives (a skinning
// key with every member of its family, as meshes draw it). The files an
// effect uses or includes must exist. The aliases "shaders", "vs" and "ps"
// name the folder and its "VS" and "PS" sub-folders, as in the game's data.
// On success the stamp file is written; on failure each fault is reported as
// "file(line): error: text" and the exit code is 1.
#include "Core/RootServer.h"
#include "Core/String.h"
#include "Platform/Graphics/D3DX/D3DX9Shader.h"
#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/EffectStatements.h"
#include "RenderSystem/Shader.h"

#include "../Common/StderrLog.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Vask;

struct Checker {
    int faults = 0;
    std::set<std::tuple<std::string, bool, uint32_t, int32_t, int32_t, uint32_t>> compiled;

    void Fault(const std::string& where, const std::string& text)
    {
        std::fprintf(stderr, "%s: error: %s\n", where.c_str(), text.c_str());
        ++faults;
    }

    // Compiles one source for one key (once per source and key).
    void Compile(const std::string& name, bool pixel, const VertexShaderKey& vertexKey,
                 const PixelShaderKey& pixelKey, const std::string& where)
    {
        String path;
        ResolvePathString(name.c_str(), &path);
        const auto id = std::make_tuple(std::string(path.c_str()), pixel, pixel ? pixelKey.flags : vertexKey.flags,
                                        vertexKey.pointLights, vertexKey.directionalLights, vertexKey.texCoords);
        if (!compiled.insert(id).second)
            return;
        ID3DXBuffer* code = CompileShaderSource(path.c_str(), pixel, &vertexKey, &pixelKey);
        if (!code) {
            Fault(where, "shader " + name + " does not compile");
            return;
        }
        D3DX::ShaderBlobReader block;
        if (!block.Open(code->GetBufferPointer(), code->GetBufferSize()) ||
            block.GetSize() != code->GetBufferSize() || block.IsPixelShader() != pixel || !*block.GetGlsl())
            Fault(where, "shader " + name + " compiled into a damaged code block");
        code->Release();
    }

    // The first word of a line and the text after "=" or after the word.
    static bool Statement(const std::string& line, std::string& word, std::string& value)
    {
        size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos || line.compare(a, 2, "//") == 0)
            return false;
        size_t b = line.find_first_of(" \t=", a);
        word = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
        value.clear();
        if (b == std::string::npos)
            return true;
        size_t c = line.find_first_not_of(" \t=", b);
        size_t d = line.find_last_not_of(" \t\r");
        if (c != std::string::npos && d != std::string::npos && d >= c)
            value = line.substr(c, d - c + 1);
        return true;
    }

    void CheckEffect(const fs::path& file)
    {
        std::ifstream in(file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            const std::string where = file.string() + "(" + std::to_string(number) + ")";
            std::string word;
            std::string value;
            if (!Statement(line, word, value))
                continue;
            const bool vertex = strcasecmp(word.c_str(), "VertexShader") == 0;
            const bool pixel = strcasecmp(word.c_str(), "PixelShader") == 0;
            if (vertex || pixel) {
                ShaderReference reference;
                if (!ParseShaderReference(value.c_str(), reference)) {
                    Fault(where, "bad shader reference " + value);
                    continue;
                }
                if (reference.none)
                    continue;
                const VertexShaderKey key = vertex ? ParseVertexShaderDefines(reference) : VertexShaderKey();
                Compile(reference.file, pixel, key, pixel ? ParsePixelShaderDefines(reference) : PixelShaderKey(),
                        where);
                // A skinning shader is drawn as every member of its family.
                if (key.flags & VSKEY_SKINNED)
                    for (int32_t weights : {0, 2, 3, 4})
                        Compile(reference.file, false, WithSkinningWeights(key, weights), PixelShaderKey(), where);
            } else if (strcasecmp(word.c_str(), "use") == 0 || strcasecmp(word.c_str(), "include_common") == 0) {
                if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
                    Fault(where, "bad file name " + value);
                    continue;
                }
                String path;
                ResolvePathString(value.substr(1, value.size() - 2).c_str(), &path);
                IFileStream* stream = VFS_OpenFile(path.c_str(), VFS_MODE_READ);
                if (!stream)
                    Fault(where, "missing file " + value);
                else
                    VFS_CloseFile(stream);
            }
        }
    }

    void CheckFolder(const fs::path& folder)
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::string extension = file.extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (extension == ".sha" || extension == ".pass") {
                CheckEffect(file);
            } else if (extension == ".vsh" || extension == ".vsa" || extension == ".psh" || extension == ".psa") {
                const bool pixel = extension[1] == 'p';
                Compile(file.string(), pixel, VertexShaderKey(), PixelShaderKey(), file.string());
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vaskshadercheck <shader folder> <stamp file>\n", stderr);
        return 2;
    }
    Tools::StderrLog log;
    std::error_code error;
    const fs::path folder = fs::canonical(argv[1], error);
    if (error || !VFS_Init()) {
        std::fprintf(stderr, "vaskshadercheck: cannot open %s\n", argv[1]);
        return 1;
    }
    VFS_AddUserFolder(folder.string().c_str());
    RootServer root;
    const std::string base = folder.string() + "/";
    root.SetPathAlias("shaders", base.c_str());
    root.SetPathAlias("vs", (base + "VS/").c_str());
    root.SetPathAlias("ps", (base + "PS/").c_str());

    Checker checker;
    checker.CheckFolder(folder);
    VFS_Shutdown();
    if (checker.faults > 0) {
        std::fprintf(stderr, "vaskshadercheck: %d fault(s) in the shaders of %s\n", checker.faults, argv[1]);
        return 1;
    }
    std::ofstream(argv[2]) << checker.compiled.size() << " shaders compiled\n";
    return 0;
}
