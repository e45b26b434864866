// Shader assembly and shader cache records. A cache record that is accepted
// becomes a device shader, as the render server makes one from the cache.
#include "MutationRun.h"

#include "Core/VScriptMemoryStream.h"
#include "Platform/Graphics/D3DX/D3DX9Shader.h"
#include "Platform/Graphics/D3DX/ShaderAsm.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderCache.h"

#include <map>
#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// One text for each of five shader versions. The first pulls in an include and the second puts a
// macro in a loop, so the preprocessor has work as well as the instruction parser.
const char* const ASSEMBLY[] = {
    "vs_1_1\ndcl_position v0\ndcl_texcoord v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n#include \"light.inc\"\n",
    "vs_2_0\n#define STEPS i0\ndcl_position v0\ndcl_normal v1\ndef c10, 0, 0.5, 1, 2\nmov r0, c10.x\n"
    "loop aL, STEPS\nadd r0, r0, c[aL + 11]\nendloop\nif b0\ndp3 r1.x, v1, c4\nmax oD0, r1.x, c10.x\nelse\n"
    "mov oD0, c10.z\nendif\nmov oPos, v0\n",
    "ps_1_4\ntexld r0, t0\ntexcrd r1.xyz, t1\nmul r0, r0, c0\nphase\ntexld r2, r1\nadd r0, r0, r2\n",
    "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndcl_cube s1\ntexld r0, t0, s0\n#ifdef FOG\nmul r0, r0, c1\n#else\n"
    "mad r0, r0, c1, c2\n#endif\nrcp r1.w, r0.w\ncmp r0, r0, r1.w, c3\nmov oC0, r0\n",
    "ps_3_0\ndcl_texcoord0 v0.xy\ndcl_color v1\ndcl_2d s0\ndefi i0, 3, 0, 1, 0\ntexld r0, v0, s0\n"
    "rep i0\nadd r0, r0, v1\nbreak_gt r0.x, c0.x\nendrep\nmov oC0, r0\nmov oDepth, r0.x\n",
};

class Includes final : public D3DX::HlslIncludeHandler {
public:
    bool Open(bool, const char* name, const void*, const void** data, uint32_t* bytes) override
    {
        // Static, so that the pointers handed out stay valid after Open returns and Close has
        // nothing to free. "light.inc" includes "more.inc" in turn, which makes the seed's include
        // nested.
        static const std::map<std::string, std::string> files = {
            {"light.inc", "dp3 oD0, v0, c4\n#include \"more.inc\"\n"},
            {"more.inc", "mov oD1, c5 // tail\n"},
        };
        // A mutated include name ends up here and is refused; no file on disk is looked for.
        const auto it = files.find(name);
        if (it == files.end())
            return false;
        *data = it->second.data();
        *bytes = static_cast<uint32_t>(it->second.size());
        return true;
    }
    void Close(const void*) override {}
};

std::vector<Bytes> AssemblySeeds()
{
    std::vector<Bytes> seeds;
    // The length leaves out the closing zero, as a text file would not hold one.
    for (const char* text : ASSEMBLY)
        seeds.push_back(Bytes(text, text + std::char_traits<char>::length(text)));
    return seeds;
}

// Some words bring in what no seed text has, such as call, label and ret; others are openings
// without their ends, or numbers at the edge such as "1e38" and "nan".
std::vector<std::string> AssemblyWords()
{
    return {"#define ", "#include \"light.inc\"", "#if ", "#endif\n", "\n", "r0", "c255", "v0", "oC0", ".xyzw",
            ".x", "-", "_sat", "[aL + 1]", "i0", "b0", "s0", "dcl_2d ", "def ", "texld ", "loop aL, i0\n",
            "endloop\n", "if b0\n", "else\n", "rep i0\n", "call l0\n", "label l0\n", "ret\n", "1e38", "nan"};
}

bool Assemble(const Bytes& file)
{
    Includes includes;
    D3DX::ShaderAsmRequest request;
    request.source = reinterpret_cast<const char*>(file.data());
    // The bytes carry no closing zero, so this length is the only mark of where the source ends.
    request.length = file.size();
    request.sourceName = "mutant";
    // With FOG defined, the ps_2_0 seed takes its mul line and skips the mad line under #else.
    request.defines = {{"FOG", "1"}};
    request.include = &includes;
    std::vector<uint8_t> code;
    std::string messages;
    return D3DX::AssembleShader(request, code, messages);
}

const Registration shaderAssembly{{"ShaderAssembly", AssemblySeeds, Assemble, 6000, AssemblyWords}};

// --- shader cache records ---------------------------------------------------------

// The kind of a record by its magic (both kinds are tried).
struct CacheKind {
    uint32_t magic;
    uint32_t registers;
    bool pixel;
};
// The order matters to CacheSeeds, which pairs entry k with text k: 0 is the vertex shader, 1 the
// pixel shader.
const CacheKind CACHE_KINDS[] = {{VERTEX_SHADER_CACHE_MAGIC, 24, false}, {PIXEL_SHADER_CACHE_MAGIC, 4, true}};

std::vector<Bytes> CacheSeeds()
{
    // The records a compile writes: code, registers and the source noted.
    const std::string source = "ps_2_0\nmov oC0, c0\n";
    // Written with the same bytes that are noted as the source below, so the records name a file
    // that exists and matches.
    WriteFile("cached.psa", Bytes(source.begin(), source.end()));
    std::vector<Bytes> seeds;
    const char* const texts[] = {"vs_2_0\ndcl_position v0\nmov oPos, v0\n", "ps_2_0\nmov oC0, c0\n"};
    for (int k = 0; k < 2; ++k) {
        ID3DXBuffer* code = nullptr;
        // One text that fails to assemble leaves the loader without any seeds, even if the other
        // worked.
        if (FAILED(D3DXAssembleShader(texts[k], static_cast<UINT>(std::char_traits<char>::length(texts[k])), nullptr,
                                      nullptr, 0, &code, nullptr)))
            return {};
        BeginShaderSources();
        NoteShaderSource(FilePath("cached.psa").c_str(), source.data(), static_cast<uint32_t>(source.size()));
        // Sized for the vertex kind. The values are 0, 4, 8 and so on up to 92; a pixel record
        // takes only the first four, 0 to 12.
        uint16_t registers[24];
        for (uint16_t i = 0; i < 24; ++i)
            registers[i] = static_cast<uint16_t>(i * 4);
        const std::string record = FilePath(k ? "cache/pixel.rec" : "cache/vertex.rec");
        WriteShaderCache(record.c_str(), CACHE_KINDS[k].magic, code->GetBufferPointer(), code->GetBufferSize(),
                         registers, CACHE_KINDS[k].registers);
        // Only now, since the record is written straight from the buffer's memory.
        code->Release();
        seeds.push_back(ReadFile(record));
    }
    return seeds;
}

bool LoadCacheRecord(const Bytes& file)
{
    for (const CacheKind& kind : CACHE_KINDS) {
        // A new stream for each kind, so that the second try reads from the first byte again and
        // not from where the first one stopped.
        VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
        std::vector<uint8_t> code;
        // Must have room for the largest register count in CACHE_KINDS, now 24.
        uint16_t registers[24];
        if (!ReadShaderCacheRecord(&stream, kind.magic, kind.registers, code, registers))
            continue;
        IDirect3DDevice9* device = Server()->GetDevice();
        const auto* words = reinterpret_cast<const DWORD*>(code.data());
        if (kind.pixel) {
            IDirect3DPixelShader9* shader = nullptr;
            // The device may still turn the code down. That does not change the answer, which
            // tells only whether the record was accepted.
            if (SUCCEEDED(device->CreatePixelShader(words, &shader)) && shader)
                shader->Release();
        } else {
            IDirect3DVertexShader9* shader = nullptr;
            if (SUCCEEDED(device->CreateVertexShader(words, &shader)) && shader)
                shader->Release();
        }
        // The first kind that accepts the record settles it; the other is not tried.
        return true;
    }
    return false;
}

const Registration shaderCache{{"ShaderCacheRecord", CacheSeeds, LoadCacheRecord, 6000}};

}  // namespace

}  // namespace MutationRun
