/*
 * Front end for building Direct3D 9 shaders: it turns HLSL or assembler text into code buffers,
 * reads constant tables out of compiled code and picks a pixel shader profile from the device's
 * caps. The entry points clear their outputs, pack the arguments into a request, run the compiler
 * or assembler, and wrap the resulting bytes and messages in reference-counted objects. Constant
 * handles are addresses of entries inside the table that gave them out, so they last only as long
 * as that table. Calls that take a handle also accept a constant's name in its place.
 */
#include "Platform/Graphics/D3DX/D3DX9Shader.h"

#include "Platform/Graphics/D3DX/D3DXRefCounted.h"
#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"
#include "Platform/Graphics/D3DX/HlslCompiler.h"
#include "Platform/Graphics/D3DX/ShaderAsm.h"

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vask::D3DX;

// Owns its bytes and never resizes them, so the pointer handed out stays valid until the last
// Release.
class ShaderBuffer : public RefCounted<ID3DXBuffer> {
public:
    explicit ShaderBuffer(std::vector<uint8_t> data) : m_aData(std::move(data)) {}

    LPVOID GetBufferPointer() override { return m_aData.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(m_aData.size()); }

private:
    std::vector<uint8_t> m_aData;
};

LPD3DXBUFFER MakeText(const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The terminating NUL lets callers read the buffer as a C string, and it counts in
    // GetBufferSize: "abc" gives 4.
    bytes.push_back(0);
    return new ShaderBuffer(std::move(bytes));
}

// Holds the constants of one shader. Top-level constants are entered by Load; entries for single
// array elements are added later, when somebody first asks for them, and do not count in GetDesc
// or GetConstant.
class ConstantTable : public RefCounted<ID3DXConstantTable> {
public:
    bool Load(const void* code)
    {
        ShaderBlobReader reader;
        // All checks come before the first write, so a refused blob leaves the table empty. Code
        // whose source kind is not HLSL is refused too.
        if (!reader.Open(code) || !reader.HasD3DXSection() || reader.GetSourceKind() != SHADER_BLOB_SOURCE_HLSL) {
            return false;
        }
        m_dwVersion = reader.GetVersion();
        const uint8_t* bytes = static_cast<const uint8_t*>(code);
        const uint32_t textBytes = reinterpret_cast<const uint32_t*>(code)[4];
        // The section starts after the header and the text, rounded up to a multiple of 4: a sum
        // of 101 becomes 104, while 104 stays.
        const size_t sectionAt = (SHADER_CODE_HEADER_BYTES + textBytes + 3) & ~static_cast<size_t>(3);
        // Copied, so the table does not depend on the caller's code once Load returns.
        m_aRaw.assign(bytes + sectionAt, bytes + reader.GetSize());
        for (uint32_t i = 0; i < reader.GetConstantCount(); ++i) {
            const ShaderBlobConstant c = reader.GetConstant(i);
            Entry& e = m_entries.emplace_back();
            e.name = reader.GetString(c.name);
            // Entries keep the blob's order, which is the order GetConstant indexes. Each one must
            // also go into m_handles, or Resolve would take its handle for a name.
            e.desc = c;
            m_topLevel.push_back(&e);
            m_handles.insert(&e);
        }
        return true;
    }

    LPVOID GetBufferPointer() override { return m_aRaw.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(m_aRaw.size()); }

    HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* pDesc) override
    {
        if (pDesc == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        pDesc->Creator = "Vask HLSL compiler (glslang, SPIRV-Cross)";
        pDesc->Version = m_dwVersion;
        pDesc->Constants = static_cast<UINT>(m_topLevel.size());
        return D3D_OK;
    }

    HRESULT GetConstantDesc(D3DXHANDLE hConstant, D3DXCONSTANT_DESC* pDesc, UINT* pCount) override
    {
        const Entry* e = Resolve(hConstant);
        if (e == nullptr || pCount == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        // A caller may pass a null pDesc or a count of 0 to ask only how many descriptions there
        // are; the answer is 1 for any constant that resolves.
        if (pDesc != nullptr && *pCount >= 1) {
            // Points into the entry's own string, so it is valid only while the table lives.
            pDesc->Name = e->name.c_str();
            pDesc->RegisterSet = static_cast<D3DXREGISTER_SET>(e->desc.registerSet);
            pDesc->RegisterIndex = e->desc.registerIndex;
            pDesc->RegisterCount = e->desc.registerCount;
            pDesc->Class = static_cast<D3DXPARAMETER_CLASS>(e->desc.parameterClass);
            pDesc->Type = static_cast<D3DXPARAMETER_TYPE>(e->desc.parameterType);
            pDesc->Rows = e->desc.rows;
            pDesc->Columns = e->desc.columns;
            pDesc->Elements = e->desc.elements;
            pDesc->StructMembers = e->desc.structMembers;
            pDesc->Bytes = e->desc.bytes;
            pDesc->DefaultValue = nullptr;
        }
        *pCount = 1;
        return D3D_OK;
    }

    UINT GetSamplerIndex(D3DXHANDLE hConstant) override
    {
        const Entry* e = Resolve(hConstant);
        // The largest UINT stands for "no sampler", both for an unknown handle and for a constant
        // in another register set.
        return e && e->desc.registerSet == REGSET_SAMPLER ? e->desc.registerIndex : static_cast<UINT>(-1);
    }

    D3DXHANDLE GetConstant(D3DXHANDLE hConstant, UINT Index) override
    {
        // Only top-level constants are listed, so a parent handle gives null.
        if (hConstant != nullptr || Index >= m_topLevel.size()) {
            return nullptr;
        }
        return Handle(m_topLevel[Index]);
    }

    // Takes "name" or "name[index]" and matches case-sensitively. The index form goes on to
    // GetConstantElement, which may add an entry.
    D3DXHANDLE GetConstantByName(D3DXHANDLE hConstant, LPCSTR pName) override
    {
        if (hConstant != nullptr || pName == nullptr) {
            return nullptr;
        }
        std::string name = pName;
        int element = -1;
        const size_t bracket = name.find('[');
        if (bracket != std::string::npos) {
            // The bracket must close at the very end and hold at least one character. For "a[]"
            // bracket is 1 and 3 > 2, so it is refused; "a[0]" gives 3 > 3 and passes.
            if (name.back() != ']' || bracket + 2 > name.size() - 1) {
                return nullptr;
            }
            // For "lights[12]" the size is 10 and bracket is 6, so this takes 2 characters from
            // position 7: "12".
            const std::string digits = name.substr(bracket + 1, name.size() - bracket - 2);
            element = 0;
            for (char c : digits) {
                // The limit is tested before the multiplication, so element never exceeds 1000009
                // and cannot overflow an int. A second bracket pair, as in "a[1][2]", fails here
                // on its ']'.
                if (c < '0' || c > '9' || element > 100000) {
                    return nullptr;
                }
                element = element * 10 + (c - '0');
            }
            name.resize(bracket);
        }
        for (Entry* e : m_topLevel) {
            if (e->name == name) {
                return element < 0 ? Handle(e) : GetConstantElement(Handle(e), static_cast<UINT>(element));
            }
        }
        return nullptr;
    }

    D3DXHANDLE GetConstantElement(D3DXHANDLE hConstant, UINT Index) override
    {
        Entry* e = Resolve(hConstant);
        // A constant that is not an array has no elements, not even element 0. Element entries
        // have a count of 1, so they cannot be indexed again.
        if (e == nullptr || e->desc.elements <= 1 || Index >= e->desc.elements) {
            return nullptr;
        }
        const std::string name = e->name + "[" + std::to_string(Index) + "]";
        // Reusing an earlier entry gives the same element the same handle each time and keeps
        // repeated lookups from growing the table.
        for (Entry& existing : m_entries) {
            if (existing.name == name) {
                return Handle(&existing);
            }
        }
        Entry& element = m_entries.emplace_back();
        element.name = name;
        element.desc = e->desc;
        // Registers are shared out evenly. An array of 3 at register 4 with 12 registers gives 4
        // each, so element 2 starts at 4 + 2 * 4 = 12.
        const uint32_t each = e->desc.registerCount / e->desc.elements;
        element.desc.registerIndex = e->desc.registerIndex + Index * each;
        element.desc.registerCount = each;
        element.desc.elements = 1;
        element.desc.bytes = e->desc.bytes / e->desc.elements;
        m_handles.insert(&element);
        return Handle(&element);
    }

private:
    struct Entry {
        std::string name;
        ShaderBlobConstant desc{};
    };

    static D3DXHANDLE Handle(Entry* e) { return reinterpret_cast<D3DXHANDLE>(e); }

    // A handle this table gave out, or else a constant's name.
    Entry* Resolve(D3DXHANDLE handle)
    {
        if (handle == nullptr) {
            return nullptr;
        }
        Entry* e = reinterpret_cast<Entry*>(const_cast<char*>(handle));
        // The pointer is only compared here, not read through, because it may really be a string.
        // Element entries found by name are already in m_handles, so the recursion through
        // GetConstantElement ends at this test.
        if (m_handles.count(e)) {
            return e;
        }
        D3DXHANDLE named = GetConstantByName(nullptr, handle);
        return named ? reinterpret_cast<Entry*>(const_cast<char*>(named)) : nullptr;
    }

    DWORD m_dwVersion = 0;
    std::vector<uint8_t> m_aRaw;
    std::deque<Entry> m_entries;  // stable addresses: they are the handles
    std::vector<Entry*> m_topLevel;
    std::set<const Entry*> m_handles;
};

// Passes the compiler's include requests to the caller's ID3DXInclude, which it neither owns nor
// counts. The outputs are written only on success, and Close hands back the same data pointer that
// Open received.
class IncludeAdapter : public HlslIncludeHandler {
public:
    explicit IncludeAdapter(ID3DXInclude* include) : m_pInclude(include) {}

    bool Open(bool system, const char* name, const void* parentData, const void** data, uint32_t* bytes) override
    {
        LPCVOID out = nullptr;
        UINT size = 0;
        if (FAILED(m_pInclude->Open(system ? D3DXINC_SYSTEM : D3DXINC_LOCAL, name, parentData, &out, &size))) {
            return false;
        }
        *data = out;
        *bytes = size;
        return true;
    }

    void Close(const void* data) override { m_pInclude->Close(data); }

private:
    ID3DXInclude* m_pInclude;
};

std::vector<std::pair<std::string, std::string>> Defines(const D3DXMACRO* defines)
{
    std::vector<std::pair<std::string, std::string>> out;
    // The list ends at the first entry with a null Name; a null list gives no defines, and a null
    // Definition becomes an empty string.
    for (const D3DXMACRO* d = defines; d && d->Name; ++d) {
        out.emplace_back(d->Name, d->Definition ? d->Definition : "");
    }
    return out;
}

// The text's length without the terminating NUL a caller may count in.
size_t SourceLength(LPCSTR source, UINT length)
{
    size_t n = length;
    // Strips every trailing NUL, so "ab" passed with length 3 gives 2. NULs further inside are
    // kept, and a length of 0 reads nothing.
    while (n > 0 && source[n - 1] == '\0') {
        --n;
    }
    return n;
}

void Clear(LPD3DXBUFFER* out)
{
    if (out) {
        *out = nullptr;
    }
}

}  // namespace

HRESULT D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                          LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable)
{
    // Outputs are cleared before any check, so every failing return leaves null in those not set
    // since.
    Clear(ppShader);
    Clear(ppErrorMsgs);
    if (ppConstantTable) {
        *ppConstantTable = nullptr;
    }
    if (pSrcData == nullptr || pProfile == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    IncludeAdapter include(pInclude);
    HlslCompileRequest request;
    request.source = pSrcData;
    request.length = SourceLength(pSrcData, SrcDataLen);
    request.defines = Defines(pDefines);
    // The adapter is built even around a null pInclude, but the request then gets null, so it is
    // never called.
    request.include = pInclude ? &include : nullptr;
    request.entryPoint = pFunctionName ? pFunctionName : "main";
    request.profile = pProfile;
    request.flags = Flags;
    std::vector<uint8_t> code;
    std::string messages;
    const bool ok = CompileHlsl(request, code, messages);
    // Comes before the test of ok, so a failure still delivers its text and a success can deliver
    // messages too. Without messages the output stays null.
    if (ppErrorMsgs && !messages.empty()) {
        *ppErrorMsgs = MakeText(messages);
    }
    if (!ok) {
        return E_FAIL;
    }
    // Must come before ppShader is filled, because that moves the bytes out of code.
    if (ppConstantTable) {
        auto* table = new ConstantTable;
        table->Load(code.data());
        *ppConstantTable = table;
    }
    if (ppShader) {
        *ppShader = new ShaderBuffer(std::move(code));
    }
    return D3D_OK;
}

HRESULT D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                           DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs)
{
    Clear(ppShader);
    Clear(ppErrorMsgs);
    if (pSrcData == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    IncludeAdapter include(pInclude);
    ShaderAsmRequest request;
    request.source = pSrcData;
    request.length = SourceLength(pSrcData, SrcDataLen);
    request.defines = Defines(pDefines);
    request.include = pInclude ? &include : nullptr;
    request.flags = Flags;
    std::vector<uint8_t> code;
    std::string messages;
    const bool ok = AssembleShader(request, code, messages);
    if (ppErrorMsgs && !messages.empty()) {
        *ppErrorMsgs = MakeText(messages);
    }
    if (!ok) {
        return E_FAIL;
    }
    if (ppShader) {
        *ppShader = new ShaderBuffer(std::move(code));
    }
    return D3D_OK;
}

HRESULT D3DXGetShaderConstantTable(const DWORD* pFunction, LPD3DXCONSTANTTABLE* ppConstantTable)
{
    if (ppConstantTable == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppConstantTable = nullptr;
    if (pFunction == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    auto* table = new ConstantTable;
    if (!table->Load(pFunction)) {
        // Drops the only reference, which deletes the table; the output stays null.
        table->Release();
        return D3DXERR_INVALIDDATA;
    }
    *ppConstantTable = table;
    return D3D_OK;
}

LPCSTR D3DXGetPixelShaderProfile(IDirect3DDevice9* pDevice)
{
    if (pDevice == nullptr) {
        return nullptr;
    }
    D3DCAPS9 caps;
    std::memset(&caps, 0, sizeof(caps));
    if (FAILED(pDevice->GetDeviceCaps(&caps))) {
        return nullptr;
    }
    const DWORD major = D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion);
    const DWORD minor = D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion);
    // Later majors are capped at ps_3_0, the highest profile returned here.
    if (major >= 3) {
        return "ps_3_0";
    }
    if (major == 2) {
        // ps_2_a needs every extended capability, ps_2_b many temporaries and
        // instruction slots.
        const DWORD all2a = 0x1F;
        // All five low bits must be set: 0x1E fails. This test comes first, so a device that meets
        // both sets of limits gets ps_2_a.
        if ((caps.PS20Caps.Caps & all2a) == all2a && caps.PS20Caps.NumTemps >= 22) {
            return "ps_2_a";
        }
        if (caps.PS20Caps.NumTemps >= 32 && caps.PS20Caps.NumInstructionSlots >= 512) {
            return "ps_2_b";
        }
        return "ps_2_0";
    }
    if (major == 1) {
        static const char* const PROFILES[] = {"ps_1_1", "ps_1_1", "ps_1_2", "ps_1_3", "ps_1_4"};
        // Minors above 4 are clamped, so 7 gives ps_1_4. Minor 0 returns null, which leaves the
        // first array slot as mere padding that lets minor serve as the index.
        return minor >= 1 ? PROFILES[minor > 4 ? 4 : minor] : nullptr;
    }
    return nullptr;
}
