// State blocks: the states set between BeginStateBlock and EndStateBlock are
// recorded (not applied); Apply sets them on the device, Capture takes the
// device's current values of the recorded states.
#include "Platform/Graphics/Device.h"

namespace Vask::Gfx {
namespace {

// Slots are packed: 0 to 15 are the pixel samplers and 16 onwards the vertex texture samplers, so
// slot 17 becomes D3DVERTEXTEXTURESAMPLER0 + 1. Apply needs this because the device's setters take
// Direct3D's numbers.
DWORD SamplerOfSlot(int slot) { return slot < 16 ? static_cast<DWORD>(slot) : D3DVERTEXTEXTURESAMPLER0 + (slot - 16); }

// Turns a packed transform index back into Direct3D's number. Any index not named here is taken as
// a texture matrix, so TI_TEXTURE0 + 2 gives D3DTS_TEXTURE2.
D3DTRANSFORMSTATETYPE TransformOfIndex(int index)
{
    switch (index) {
    case TI_WORLD: return D3DTS_WORLD;
    case TI_VIEW: return D3DTS_VIEW;
    case TI_PROJECTION: return D3DTS_PROJECTION;
    default: return static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + (index - TI_TEXTURE0));
    }
}

}  // namespace

// Every object pointer in the block changes through here, so each non-null slot holds exactly one
// bind reference. Setting the same object again leaves the count alone, and null empties the slot.
template <typename T>
void StateBlock::SetBound(T*& slot, T* object)
{
    if (slot == object)
        return;
    // The new reference is taken before the old one is given up, so letting go of the old object
    // cannot take the new one with it.
    if (object)
        object->BindAddRef();
    if (slot)
        slot->BindRelease();
    slot = object;
}

StateBlock::StateBlock(Device* device) : DeviceObject(device, true)
{
    std::memset(m_transforms, 0, sizeof(m_transforms));
}

// Gives back the bind references still held. It relies on slots that were never recorded being
// null, which SetBound passes over.
StateBlock::~StateBlock()
{
    // The template argument is spelled out because T cannot be deduced from nullptr.
    for (BaseTexture*& texture : m_textures)
        SetBound<BaseTexture>(texture, nullptr);
    for (StreamSource& stream : m_streams)
        SetBound<VertexBuffer>(stream.buffer, nullptr);
    SetBound<IndexBuffer>(m_pIndices, nullptr);
    SetBound<VertexDeclaration>(m_pDeclaration, nullptr);
    SetBound<VertexShader>(m_pVertexShader, nullptr);
    SetBound<PixelShader>(m_pPixelShader, nullptr);
}

namespace {

// Keeps one entry per slot and state pair: a second write replaces the value in place, so the list
// stays in the order of first recording and Apply sets each state once.
void Put(std::vector<StateBlock::StateValue>& list, uint16_t slot, uint16_t state, DWORD value)
{
    for (StateBlock::StateValue& entry : list) {
        if (entry.slot == slot && entry.state == state) {
            entry.value = value;
            return;
        }
    }
    list.push_back({slot, state, value});
}

// The caller must keep start + count within registers. The mask has one bit and values four floats
// per register: 256 registers take 8 words and 1024 floats. Start 30 with count 4 marks bits 30
// and 31 of word 0 and bits 0 and 1 of word 1, then copies 64 bytes to float 120 onwards.
void MarkRange(std::vector<uint32_t>& mask, std::vector<float>& values, UINT registers, UINT start, const float* data,
               UINT count)
{
    // Storage is made at the first recording, so an empty mask means that no register of this kind
    // was recorded.
    if (mask.empty()) {
        mask.assign((registers + 31) / 32, 0);
        values.assign(static_cast<size_t>(registers) * 4, 0.0f);
    }
    for (UINT i = 0; i < count; ++i)
        mask[(start + i) / 32] |= 1u << ((start + i) % 32);
    std::memcpy(&values[static_cast<size_t>(start) * 4], data, count * 16u);
}

// Calls set(start, count) for every run of consecutive marked registers.
template <typename Set>
void ForEachRun(const std::vector<uint32_t>& mask, UINT registers, Set set)
{
    // With registers 4, 5, 6 and 9 marked, this calls set(4, 3) and then set(9, 1).
    UINT r = 0;
    while (r < registers) {
        // The empty test must come first, as a mask that was never allocated has no words to read.
        // Such a mask leads to no calls at all.
        if (mask.empty() || !(mask[r / 32] & (1u << (r % 32)))) {
            ++r;
            continue;
        }
        UINT end = r;
        while (end < registers && (mask[end / 32] & (1u << (end % 32))))
            ++end;
        set(r, end - r);
        r = end;
    }
}

}  // namespace

void StateBlock::RecordRenderState(DWORD state, DWORD value)
{
    // Render states have no slot, so all are filed under slot 0.
    Put(m_renderStates, 0, static_cast<uint16_t>(state), value);
}

void StateBlock::RecordSamplerState(int slot, DWORD state, DWORD value)
{
    Put(m_samplerStates, static_cast<uint16_t>(slot), static_cast<uint16_t>(state), value);
}

void StateBlock::RecordStageState(DWORD stage, DWORD state, DWORD value)
{
    Put(m_stageStates, static_cast<uint16_t>(stage), static_cast<uint16_t>(state), value);
}

void StateBlock::RecordTexture(int slot, BaseTexture* texture)
{
    // The mask bit, not the pointer, says that the slot was recorded. A recorded null is a real
    // value: Apply then unbinds the texture.
    m_uTextureMask |= 1u << slot;
    SetBound(m_textures[slot], texture);
}

void StateBlock::RecordTransform(int index, const D3DMATRIX& matrix)
{
    m_uTransformMask |= 1u << index;
    m_transforms[index] = matrix;
}

void StateBlock::RecordViewport(const D3DVIEWPORT9& viewport)
{
    m_bViewport = true;
    m_viewport = viewport;
}

void StateBlock::RecordScissor(const RECT& rect)
{
    m_bScissor = true;
    m_scissor = rect;
}

void StateBlock::RecordMaterial(const D3DMATERIAL9& material)
{
    m_bMaterial = true;
    m_material = material;
}

void StateBlock::RecordClipPlane(DWORD index, const float* plane)
{
    m_uClipMask |= 1u << index;
    std::memcpy(m_clipPlanes[index], plane, sizeof(m_clipPlanes[index]));
}

void StateBlock::RecordDeclaration(VertexDeclaration* declaration)
{
    // The flag is kept apart from the pointer so that a recorded null declaration differs from
    // none recorded; indices and both shaders work the same way.
    m_bDeclaration = true;
    SetBound(m_pDeclaration, declaration);
}

void StateBlock::RecordStream(UINT stream, VertexBuffer* buffer, UINT offset, UINT stride)
{
    // Buffer, offset and stride share one mask bit, so a stream is always applied and captured as
    // a whole.
    m_uStreamMask |= 1u << stream;
    SetBound(m_streams[stream].buffer, buffer);
    m_streams[stream].offset = offset;
    m_streams[stream].stride = stride;
}

void StateBlock::RecordIndices(IndexBuffer* indices)
{
    m_bIndices = true;
    SetBound(m_pIndices, indices);
}

void StateBlock::RecordVertexShader(VertexShader* shader)
{
    m_bVertexShader = true;
    SetBound(m_pVertexShader, shader);
}

void StateBlock::RecordPixelShader(PixelShader* shader)
{
    m_bPixelShader = true;
    SetBound(m_pPixelShader, shader);
}

void StateBlock::RecordVsFloat(UINT start, const float* data, UINT count)
{
    MarkRange(m_vsFloatMask, m_vsFloat, VS_FLOAT_REGISTERS, start, data, count);
}

void StateBlock::RecordPsFloat(UINT start, const float* data, UINT count)
{
    MarkRange(m_psFloatMask, m_psFloat, PS_FLOAT_REGISTERS, start, data, count);
}

void StateBlock::RecordVsInt(UINT start, const int* data, UINT count)
{
    // An integer register is four ints, hence 16 bytes each in the copy. The mask is marked per
    // register: start 2 with count 3 sets bits 2, 3 and 4.
    for (UINT i = 0; i < count; ++i)
        m_uVsIntMask |= 1u << (start + i);
    std::memcpy(m_vsInt[start], data, count * 16u);
}

void StateBlock::RecordPsInt(UINT start, const int* data, UINT count)
{
    for (UINT i = 0; i < count; ++i)
        m_uPsIntMask |= 1u << (start + i);
    std::memcpy(m_psInt[start], data, count * 16u);
}

void StateBlock::RecordVsBool(UINT start, const BOOL* data, UINT count)
{
    // A boolean register is a single BOOL, unlike the four-part float and integer registers, so
    // the copy is count * sizeof(BOOL).
    for (UINT i = 0; i < count; ++i)
        m_uVsBoolMask |= 1u << (start + i);
    std::memcpy(&m_vsBool[start], data, count * sizeof(BOOL));
}

void StateBlock::RecordPsBool(UINT start, const BOOL* data, UINT count)
{
    for (UINT i = 0; i < count; ++i)
        m_uPsBoolMask |= 1u << (start + i);
    std::memcpy(&m_psBool[start], data, count * sizeof(BOOL));
}

// Replays the recorded values through the device's own setters instead of writing its state
// directly. The setters' results are not looked at, so it returns D3D_OK whatever they report.
HRESULT StateBlock::Apply()
{
    Device* d = m_pDevice;
    for (const StateValue& e : m_renderStates)
        d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.value);
    for (const StateValue& e : m_samplerStates)
        d->SetSamplerState(SamplerOfSlot(e.slot), static_cast<D3DSAMPLERSTATETYPE>(e.state), e.value);
    for (const StateValue& e : m_stageStates)
        d->SetTextureStageState(e.slot, static_cast<D3DTEXTURESTAGESTATETYPE>(e.state), e.value);
    // mask &= mask - 1 clears the lowest set bit, so the loop visits just the recorded slots in
    // rising order: mask 18 gives slots 1 and 4. It ends at zero, for which __builtin_ctz has no
    // defined result.
    for (uint32_t mask = m_uTextureMask; mask; mask &= mask - 1) {
        const int slot = __builtin_ctz(mask);
        // The null test is needed because Interface is called on the object itself.
        d->SetTexture(SamplerOfSlot(slot), m_textures[slot] ? m_textures[slot]->Interface() : nullptr);
    }
    for (uint32_t mask = m_uTransformMask; mask; mask &= mask - 1) {
        const int index = __builtin_ctz(mask);
        d->SetTransform(TransformOfIndex(index), &m_transforms[index]);
    }
    if (m_bViewport)
        d->SetViewport(&m_viewport);
    if (m_bScissor)
        d->SetScissorRect(&m_scissor);
    if (m_bMaterial)
        d->SetMaterial(&m_material);
    for (uint32_t mask = m_uClipMask; mask; mask &= mask - 1) {
        const DWORD index = static_cast<DWORD>(__builtin_ctz(mask));
        d->SetClipPlane(index, m_clipPlanes[index]);
    }
    if (m_bDeclaration)
        d->SetVertexDeclaration(m_pDeclaration);
    for (uint32_t mask = m_uStreamMask; mask; mask &= mask - 1) {
        const UINT stream = static_cast<UINT>(__builtin_ctz(mask));
        d->SetStreamSource(stream, m_streams[stream].buffer, m_streams[stream].offset, m_streams[stream].stride);
    }
    if (m_bIndices)
        d->SetIndices(m_pIndices);
    if (m_bVertexShader)
        d->SetVertexShader(m_pVertexShader);
    if (m_bPixelShader)
        d->SetPixelShader(m_pPixelShader);
    // Each run of neighbouring registers goes out in one call. The lambda indexes m_vsFloat only
    // for marked registers, so it never touches the vector while that is empty.
    ForEachRun(m_vsFloatMask, VS_FLOAT_REGISTERS,
               [&](UINT start, UINT count) { d->SetVertexShaderConstantF(start, &m_vsFloat[start * 4], count); });
    ForEachRun(m_psFloatMask, PS_FLOAT_REGISTERS,
               [&](UINT start, UINT count) { d->SetPixelShaderConstantF(start, &m_psFloat[start * 4], count); });
    for (UINT i = 0; i < INT_REGISTERS; ++i) {
        if (m_uVsIntMask & (1u << i))
            d->SetVertexShaderConstantI(i, m_vsInt[i], 1);
        if (m_uPsIntMask & (1u << i))
            d->SetPixelShaderConstantI(i, m_psInt[i], 1);
    }
    for (UINT i = 0; i < BOOL_REGISTERS; ++i) {
        if (m_uVsBoolMask & (1u << i))
            d->SetVertexShaderConstantB(i, &m_vsBool[i], 1);
        if (m_uPsBoolMask & (1u << i))
            d->SetPixelShaderConstantB(i, &m_psBool[i], 1);
    }
    return D3D_OK;
}

// Refreshes the values of states already recorded and never adds any: masks, flags and list
// entries stay as they are, so a later Apply covers the same set.
HRESULT StateBlock::Capture()
{
    // Refused while the device is recording a block.
    if (m_pDevice->m_pRecording)
        return D3DERR_INVALIDCALL;
    const DeviceState& s = m_pDevice->State();
    // Values are overwritten in place, and the stored slot and state numbers index the device's
    // arrays directly, without the translation Apply needs.
    for (StateValue& e : m_renderStates)
        e.value = s.renderStates[e.state];
    for (StateValue& e : m_samplerStates)
        e.value = s.samplerStates[e.slot][e.state];
    for (StateValue& e : m_stageStates)
        e.value = s.stageStates[e.slot][e.state];
    for (uint32_t mask = m_uTextureMask; mask; mask &= mask - 1) {
        const int slot = __builtin_ctz(mask);
        // Going through SetBound moves the bind reference from the texture held before to the
        // device's current one.
        SetBound(m_textures[slot], s.textures[slot]);
    }
    for (uint32_t mask = m_uTransformMask; mask; mask &= mask - 1) {
        const int index = __builtin_ctz(mask);
        m_transforms[index] = s.transforms[index];
    }
    if (m_bViewport)
        m_viewport = s.viewport;
    if (m_bScissor)
        m_scissor = s.scissor;
    if (m_bMaterial)
        m_material = s.material;
    for (uint32_t mask = m_uClipMask; mask; mask &= mask - 1) {
        const int index = __builtin_ctz(mask);
        std::memcpy(m_clipPlanes[index], s.clipPlanes[index], sizeof(m_clipPlanes[index]));
    }
    if (m_bDeclaration)
        SetBound(m_pDeclaration, s.declaration);
    // The buffer's reference moves through SetBound, while offset and stride are plain copies.
    for (uint32_t mask = m_uStreamMask; mask; mask &= mask - 1) {
        const int stream = __builtin_ctz(mask);
        SetBound(m_streams[stream].buffer, s.streams[stream].buffer);
        m_streams[stream].offset = s.streams[stream].offset;
        m_streams[stream].stride = s.streams[stream].stride;
    }
    if (m_bIndices)
        SetBound(m_pIndices, s.indices);
    if (m_bVertexShader)
        SetBound(m_pVertexShader, s.vertexShader);
    if (m_bPixelShader)
        SetBound(m_pPixelShader, s.pixelShader);
    // One copy covers a run because the device's registers lie in consecutive rows of four floats:
    // set(4, 3) copies 48 bytes to float 16 onwards.
    ForEachRun(m_vsFloatMask, VS_FLOAT_REGISTERS, [&](UINT start, UINT count) {
        std::memcpy(&m_vsFloat[start * 4], s.vsFloat[start], count * 16u);
    });
    ForEachRun(m_psFloatMask, PS_FLOAT_REGISTERS, [&](UINT start, UINT count) {
        std::memcpy(&m_psFloat[start * 4], s.psFloat[start], count * 16u);
    });
    // Integer and boolean registers are tested one by one, with vertex and pixel masks sharing the
    // loop because both kinds have the same register count.
    for (UINT i = 0; i < INT_REGISTERS; ++i) {
        if (m_uVsIntMask & (1u << i))
            std::memcpy(m_vsInt[i], s.vsInt[i], 16);
        if (m_uPsIntMask & (1u << i))
            std::memcpy(m_psInt[i], s.psInt[i], 16);
    }
    for (UINT i = 0; i < BOOL_REGISTERS; ++i) {
        if (m_uVsBoolMask & (1u << i))
            m_vsBool[i] = s.vsBool[i];
        if (m_uPsBoolMask & (1u << i))
            m_psBool[i] = s.psBool[i];
    }
    return D3D_OK;
}

}  // namespace Vask::Gfx
