/*
 * Tests the shader compiler, assembler and constant-table calls end to end, from source text to
 * the finished code block. A small HLSL vertex shader is compiled with macros and nested includes
 * served from memory, then its registers are read from the returned table and again from a table
 * rebuilt out of the code. Further tests feed in broken source, missing arguments and assembly
 * text, checking both the result codes and the error buffers. The last one compares the constants
 * and location functions of the shader code with those of the device, since the two are defined
 * separately and must agree.
 */
#include "Platform/Graphics/D3DX/D3DX9Shader.h"
#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"
#include "Platform/Graphics/Graphics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Vask::D3DX;

// The engine's include handler in miniature: files from a table, every
// buffer handed out remembered and freed on Close.
class TableInclude : public ID3DXInclude {
public:
    // Open hands out pointers straight into these strings, so entries must not be changed or
    // removed while a compile is running.
    std::map<std::string, std::string> files;
    // Filled before the lookup, so requests that fail are recorded too.
    std::vector<std::pair<D3DXINCLUDE_TYPE, std::string>> opened;
    std::vector<LPCVOID> parents;
    // Successful Opens minus Closes; zero after a compile means each opened buffer was closed
    // again.
    int open = 0;

    HRESULT Open(D3DXINCLUDE_TYPE type, LPCSTR name, LPCVOID parent, LPCVOID* data, UINT* bytes) override
    {
        opened.emplace_back(type, name);
        parents.push_back(parent);
        auto it = files.find(name);
        if (it == files.end()) {
            return E_FAIL;
        }
        *data = it->second.data();
        *bytes = static_cast<UINT>(it->second.size());
        ++open;
        return S_OK;
    }

    HRESULT Close(LPCVOID) override
    {
        --open;
        return S_OK;
    }
};

// Mixes fixed and free registers on purpose. The matrix fills c0 to c3 and the fog array c20 to
// c23, while TDiffuseColor and the included AmbientLight are left for the compiler to place.
// LIGHT_SCALE exists only as a macro passed in by the test.
const char* const SOURCE = R"(
#include "lighting.h"
float4x4 TWorldViewProjection : register(c0);
float FogParameters[4] : register(c20);
float4 TDiffuseColor;
sampler2D Detail : register(s3);
struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; };
VS_OUT VS(float4 p : POSITION)
{
    VS_OUT o;
    o.pos = mul(p, TWorldViewProjection);
    o.col = TDiffuseColor * FogParameters[2] * LIGHT_SCALE + AmbientLight + tex2Dlod(Detail, p);
    return o;
}
)";

// The engine's lookup: the register of a constant, 0xFFFF when the table has
// no constant of that name.
uint16_t GetConstantRegister(ID3DXConstantTable* table, const char* name)
{
    D3DXHANDLE handle = table->GetConstantByName(nullptr, name);
    if (handle == nullptr) {
        return 0xFFFF;
    }
    D3DXCONSTANT_DESC desc;
    // Goes in as the room available at desc, one entry, and comes back as the number of
    // descriptions written.
    UINT count = 1;
    if (FAILED(table->GetConstantDesc(handle, &desc, &count))) {
        return 0;
    }
    return static_cast<uint16_t>(desc.RegisterIndex);
}

TEST(D3DXShaderApi, CompileWithDefinesIncludesAndConstantTable)
{
    TableInclude include;
    include.files["lighting.h"] = "#include <ambient.h>\n";
    include.files["ambient.h"] = "float4 AmbientLight;\n";
    // The pair of nulls ends the list. UNUSED_FLAG has a name but a null definition, which must be
    // accepted as well.
    const D3DXMACRO defines[] = {{"LIGHT_SCALE", "2"}, {"UNUSED_FLAG", nullptr}, {nullptr, nullptr}};
    LPD3DXBUFFER code = nullptr;
    LPD3DXBUFFER errors = nullptr;
    LPD3DXCONSTANTTABLE table = nullptr;
    // The length here counts the terminating zero, while the other tests pass the bare strlen; the
    // compiler has to take both.
    ASSERT_EQ(D3DXCompileShader(SOURCE, static_cast<UINT>(std::strlen(SOURCE) + 1), defines, &include, "VS",
                                "vs_3_0", 0, &code, &errors, &table),
              D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    ASSERT_NE(code, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(include.open, 0);
    ASSERT_EQ(include.opened.size(), 2u);
    EXPECT_EQ(include.opened[0].first, D3DXINC_LOCAL);
    // Quotes ask for a local include and angle brackets for a system one, so the nested request
    // arrives with the other type.
    EXPECT_EQ(include.opened[1].first, D3DXINC_SYSTEM);
    // The parent of a nested include is the very pointer Open returned for the file containing it,
    // which lets a handler tell who is asking.
    EXPECT_EQ(include.parents[1], include.files["lighting.h"].data());

    EXPECT_EQ(GetConstantRegister(table, "TWorldViewProjection"), 0);
    EXPECT_EQ(GetConstantRegister(table, "FogParameters"), 20);
    EXPECT_EQ(GetConstantRegister(table, "AmbientLight"), 4);  // declared first, in the include
    // Unbound constants take the lowest free registers: c0 to c3 belong to the matrix, so
    // AmbientLight gets c4 and this one c5.
    EXPECT_EQ(GetConstantRegister(table, "TDiffuseColor"), 5);
    EXPECT_EQ(GetConstantRegister(table, "TCameraPosition"), 0xFFFF);
    // An element can be looked up by name, its register being the array's base plus the index: 20
    // + 2 = 22. Index 4 is one past the end and gives null.
    EXPECT_EQ(GetConstantRegister(table, "FogParameters[2]"), 22);
    EXPECT_EQ(table->GetConstantByName(nullptr, "FogParameters[4]"), nullptr);

    D3DXHANDLE fog = table->GetConstantByName(nullptr, "FogParameters");
    D3DXHANDLE element = table->GetConstantElement(fog, 3);
    D3DXCONSTANT_DESC desc;
    UINT count = 1;
    ASSERT_EQ(table->GetConstantDesc(element, &desc, &count), D3D_OK);
    EXPECT_STREQ(desc.Name, "FogParameters[3]");
    EXPECT_EQ(desc.RegisterIndex, 23u);
    EXPECT_EQ(desc.RegisterCount, 1u);
    // A name is a handle too.
    ASSERT_EQ(table->GetConstantDesc("TWorldViewProjection", &desc, &count), D3D_OK);
    EXPECT_EQ(desc.RegisterSet, D3DXRS_FLOAT4);
    // HLSL packs matrices by column unless told otherwise, so the four registers hold one column
    // each.
    EXPECT_EQ(desc.Class, D3DXPC_MATRIX_COLUMNS);
    EXPECT_EQ(desc.Rows, 4u);
    EXPECT_EQ(desc.RegisterCount, 4u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(table->GetSamplerIndex("Detail"), 3u);
    // The constant exists but is not a sampler, so the lookup yields all bits set instead of its
    // register.
    EXPECT_EQ(table->GetSamplerIndex("TDiffuseColor"), static_cast<UINT>(-1));

    D3DXCONSTANTTABLE_DESC tableDesc;
    ASSERT_EQ(table->GetDesc(&tableDesc), D3D_OK);
    EXPECT_EQ(tableDesc.Version, 0xFFFE0300u);
    // Two bound constants, two unbound ones and the sampler.
    EXPECT_EQ(tableDesc.Constants, 5u);
    for (UINT i = 0; i < tableDesc.Constants; ++i) {
        EXPECT_NE(table->GetConstant(nullptr, i), nullptr);
    }
    EXPECT_EQ(table->GetConstant(nullptr, tableDesc.Constants), nullptr);

    // The table read back from the code is the same.
    LPD3DXCONSTANTTABLE again = nullptr;
    ASSERT_EQ(D3DXGetShaderConstantTable(static_cast<const DWORD*>(code->GetBufferPointer()), &again), D3D_OK);
    EXPECT_EQ(GetConstantRegister(again, "TDiffuseColor"), 5);
    EXPECT_EQ(again->GetBufferSize(), table->GetBufferSize());

    // The code block is the device's: its header, sized by itself.
    const auto* header = static_cast<const Vask::Gfx::ShaderCodeHeader*>(code->GetBufferPointer());
    EXPECT_EQ(header->magic, Vask::Gfx::SHADER_CODE_MAGIC);
    EXPECT_EQ(header->headerVersion, Vask::Gfx::SHADER_CODE_HEADER_VERSION);
    EXPECT_EQ(header->totalSize, code->GetBufferSize());
    EXPECT_EQ(header->shaderVersion, D3DVS_VERSION(3, 0));
    // One more than the highest float register in use: the fog array ends at c23.
    EXPECT_EQ(header->floatRegisters, 24u);

    // Release returns the references left, so zero shows that nothing else still holds the object.
    EXPECT_EQ(again->Release(), 0u);
    EXPECT_EQ(table->Release(), 0u);
    code->AddRef();
    EXPECT_EQ(code->Release(), 1u);
    EXPECT_EQ(code->Release(), 0u);
    if (errors) {
        errors->Release();
    }
}

TEST(D3DXShaderApi, FailuresComeBackAsErrorText)
{
    const char* bad = "float4 PS() : COLOR\n{\n    return undefinedValue;\n}\n";
    LPD3DXBUFFER code = nullptr;
    LPD3DXBUFFER errors = nullptr;
    EXPECT_EQ(D3DXCompileShader(bad, static_cast<UINT>(std::strlen(bad)), nullptr, nullptr, "PS", "ps_2_0", 0, &code,
                                &errors, nullptr),
              E_FAIL);
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    const std::string text = static_cast<const char*>(errors->GetBufferPointer());
    // The undefined name stands on the third line of the source, and text compiled from memory is
    // reported under the name "memory".
    EXPECT_NE(text.find("memory(3): error:"), std::string::npos) << text;
    // The buffer size includes the terminating zero, so the text can be used directly as a C
    // string.
    EXPECT_EQ(errors->GetBufferSize(), text.size() + 1);
    errors->Release();

    // A missing include ends the compile through the handler's failure.
    TableInclude include;
    const char* includes = "#include \"nothere.h\"\nfloat4 PS() : COLOR { return 0; }\n";
    EXPECT_EQ(D3DXCompileShader(includes, static_cast<UINT>(std::strlen(includes)), nullptr, &include, "PS",
                                "ps_2_0", 0, &code, &errors, nullptr),
              E_FAIL);
    ASSERT_NE(errors, nullptr);
    EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("nothere.h"), std::string::npos);
    errors->Release();
    // Had the failed quoted name been retried as a system include, the handler would have recorded
    // two requests.
    EXPECT_EQ(include.opened.size(), 1u) << "a quoted name is asked for once";

    EXPECT_EQ(D3DXCompileShader(nullptr, 0, nullptr, nullptr, "PS", "ps_2_0", 0, &code, &errors, nullptr),
              D3DERR_INVALIDCALL);
    // Missing source or profile is refused as an invalid call, distinct from the E_FAIL of source
    // that does not compile.
    EXPECT_EQ(D3DXCompileShader(bad, 4, nullptr, nullptr, "PS", nullptr, 0, &code, &errors, nullptr),
              D3DERR_INVALIDCALL);

    const char* asmBad = "ps_2_0\nmov oC0, c0.q\n";
    EXPECT_EQ(D3DXAssembleShader(asmBad, static_cast<UINT>(std::strlen(asmBad)), nullptr, nullptr, 0, &code,
                                 &errors),
              E_FAIL);
    ASSERT_NE(errors, nullptr);
    EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("memory(2): error:"),
              std::string::npos);
    errors->Release();
}

TEST(D3DXShaderApi, AssembledCodeHasNoConstantTable)
{
    const char* source = "vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c4\n";
    LPD3DXBUFFER code = nullptr;
    ASSERT_EQ(D3DXAssembleShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, 0, &code, nullptr),
              D3D_OK);
    const auto* header = static_cast<const Vask::Gfx::ShaderCodeHeader*>(code->GetBufferPointer());
    EXPECT_EQ(header->shaderVersion, D3DVS_VERSION(1, 1));
    // m4x4 reads four consecutive registers starting at c4, so c7 is the highest used and the
    // count is 8, although the text names only c4.
    EXPECT_EQ(header->floatRegisters, 8u);
    LPD3DXCONSTANTTABLE table = nullptr;
    // A valid code block without a table is reported as invalid data, and the output pointer stays
    // null.
    EXPECT_EQ(D3DXGetShaderConstantTable(static_cast<const DWORD*>(code->GetBufferPointer()), &table),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(table, nullptr);
    code->Release();
    const DWORD junk[16] = {1, 2, 3};
    EXPECT_EQ(D3DXGetShaderConstantTable(junk, &table), D3DXERR_INVALIDDATA);
}

// The shader code and the device agree on the header and on every location.
TEST(D3DXShaderApi, CodeBlockMatchesTheDevice)
{
    EXPECT_EQ(SHADER_CODE_MAGIC, Vask::Gfx::SHADER_CODE_MAGIC);
    EXPECT_EQ(SHADER_CODE_HEADER_VERSION, Vask::Gfx::SHADER_CODE_HEADER_VERSION);
    EXPECT_EQ(SHADER_CODE_WRITES_DEPTH, Vask::Gfx::SHADER_CODE_WRITES_DEPTH);
    EXPECT_EQ(SHADER_CODE_HEADER_BYTES, sizeof(Vask::Gfx::ShaderCodeHeader));
    EXPECT_EQ(static_cast<int>(SHADER_BLOB_VERTEX_SAMPLER_BINDING), Vask::Gfx::SAMPLER_UNIT_VERTEX0);
    // Runs through each usage up to and including USAGE_SAMPLE with indices 0 to 15. The pair is
    // streamed out so that a failure shows which location differs.
    for (uint32_t usage = 0; usage <= USAGE_SAMPLE; ++usage) {
        for (uint32_t index = 0; index < 16; ++index) {
            EXPECT_EQ(ShaderBlobAttributeLocation(usage, index),
                      Vask::Gfx::AttributeLocation(static_cast<BYTE>(usage), static_cast<BYTE>(index)))
                << usage << " " << index;
            EXPECT_EQ(ShaderBlobVaryingLocation(usage, index),
                      Vask::Gfx::VaryingLocation(static_cast<BYTE>(usage), static_cast<BYTE>(index)))
                << usage << " " << index;
        }
    }
}

}  // namespace
