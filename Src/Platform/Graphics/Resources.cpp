// Reference counting of device objects, vertex and index buffers, and vertex
// declarations.
//
// Buffers that are not dynamic keep a system copy: a lock hands out that copy
// and the unlock uploads the range that was locked. Dynamic buffers are
// mapped: D3DLOCK_DISCARD orphans the whole buffer and D3DLOCK_NOOVERWRITE
// maps without waiting, so appending never stalls.
#include "Platform/Graphics/Device.h"

#include "Base/Log.h"

#include <cstdio>
#include <new>

namespace Vask::Gfx {

// ---------------------------------------------------------------------------
// DeviceObject

DeviceObject::DeviceObject(Device* device, bool countsForReset) : m_pDevice(device), m_bCountsForReset(countsForReset)
{
}

DeviceObject::~DeviceObject() = default;

// The first public reference, whether at creation or when a bound object is handed out again, also
// takes a reference on the device. Later ones only raise the count, so an object holds one device
// reference however many public references it has.
ULONG DeviceObject::PublicAddRef()
{
    if (m_uRefs++ == 0) {
        m_pDevice->AddRef();
        if (m_bCountsForReset)
            m_pDevice->CountResetBlocker(1);
    }
    return m_uRefs;
}

ULONG DeviceObject::PublicRelease()
{
    // Releasing at zero is a no-op, so the count cannot wrap below zero and the device reference
    // is not given back twice.
    if (m_uRefs == 0)
        return 0;
    const ULONG refs = --m_uRefs;
    if (refs == 0) {
        // Kept in a local because "delete this" below ends the life of m_pDevice along with the
        // object.
        Device* device = m_pDevice;
        if (m_bCountsForReset)
            device->CountResetBlocker(-1);
        // An object that is still bound outlives its last public reference; BindRelease deletes it
        // when the last binding goes. Implicit objects are not deleted on either path.
        if (m_uBinds == 0 && !m_bImplicit)
            delete this;
        // Comes after the delete because derived destructors still call into the device, for
        // example to forget GL names or correct the byte count. Releasing first could destroy the
        // device under them.
        device->Release();
    }
    return refs;
}

void DeviceObject::BindRelease()
{
    if (m_uBinds == 0)
        return;
    // Mirror of the test in PublicRelease: whichever of the two counts reaches zero last performs
    // the delete. The object must not be touched after this call.
    if (--m_uBinds == 0 && m_uRefs == 0 && !m_bImplicit)
        delete this;
}

HRESULT DeviceObject::GetOwner(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice)
        return D3DERR_INVALIDCALL;
    // The caller receives a reference of its own and has to release it.
    m_pDevice->AddRef();
    *ppDevice = m_pDevice;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Buffers

BufferBase::BufferBase(Device* device, UINT size, DWORD usage, D3DPOOL pool)
    : DeviceObject(device, pool == D3DPOOL_DEFAULT), m_uSize(size), m_dwUsage(usage), m_pool(pool)
{
}

BufferBase::~BufferBase()
{
    // An evicted buffer has name 0 and had its bytes subtracted in Evict, so skipping this block
    // keeps them from being subtracted twice. The same holds for a buffer whose Create failed.
    if (m_glName) {
        if (m_pMapped)
            glUnmapNamedBuffer(m_glName);
        glDeleteBuffers(1, &m_glName);
        m_pDevice->ForgetGlBuffer(m_glName);
        m_pDevice->TrackBytes(-static_cast<int64_t>(m_uSize));
    }
    if (m_pool == D3DPOOL_MANAGED)
        m_pDevice->RemoveManaged(this);
}

HRESULT BufferBase::Create()
{
    // The system copy is zeroed so that the first upload, and a read before any write, see defined
    // contents. A dynamic buffer has no copy, so glNamedBufferData below gets a null pointer and
    // leaves its storage uninitialised.
    if (!IsDynamic()) {
        m_pShadow.reset(new (std::nothrow) uint8_t[m_uSize]);
        if (!m_pShadow)
            return E_OUTOFMEMORY;
        std::memset(m_pShadow.get(), 0, m_uSize);
    }
    // Drains errors left by earlier GL calls, so that the check after the allocation reports this
    // allocation alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glCreateBuffers(1, &m_glName);
    glNamedBufferData(m_glName, m_uSize, m_pShadow.get(), IsDynamic() ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    if (glGetError() == GL_OUT_OF_MEMORY) {
        glDeleteBuffers(1, &m_glName);
        // With the name back at 0 the destructor neither deletes it again nor subtracts bytes that
        // were never added, since TrackBytes runs only after success.
        m_glName = 0;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    m_pDevice->TrackBytes(m_uSize);
    if (m_pool == D3DPOOL_MANAGED)
        m_pDevice->AddManaged(this);
    return D3D_OK;
}

// Use this rather than m_glName when the buffer is about to be drawn from: it rebuilds an evicted
// buffer from its system copy first. The name can therefore differ from one call to the next and
// should not be cached across an eviction.
GLuint BufferBase::GlName()
{
    if (m_bEvicted) {
        glCreateBuffers(1, &m_glName);
        glNamedBufferData(m_glName, m_uSize, m_pShadow.get(), GL_STATIC_DRAW);
        m_pDevice->TrackBytes(m_uSize);
        m_bEvicted = false;
    }
    return m_glName;
}

// Frees the GL storage but keeps the system copy, which is what lets GlName restore the contents
// later. Only managed buffers that are unlocked and currently have storage qualify; for others the
// call does nothing.
void BufferBase::Evict()
{
    if (m_bEvicted || m_pool != D3DPOOL_MANAGED || m_iLockCount > 0 || !m_glName)
        return;
    glDeleteBuffers(1, &m_glName);
    // The device is told while m_glName still holds the old value; it is cleared only afterwards.
    m_pDevice->ForgetGlBuffer(m_glName);
    m_pDevice->TrackBytes(-static_cast<int64_t>(m_uSize));
    m_glName = 0;
    m_bEvicted = true;
}

HRESULT BufferBase::LockBuffer(UINT offset, UINT size, void** data, DWORD flags)
{
    if (flags & D3DLOCK_DISCARD)
        ++m_pDevice->Calls().discardLocks;
    else if (flags & D3DLOCK_NOOVERWRITE)
        ++m_pDevice->Calls().noOverwriteLocks;
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    // An offset equal to the buffer size passes and, with size 0, yields an empty lock. Checking
    // this first also keeps the subtraction below from wrapping.
    if (offset > m_uSize)
        return D3DERR_INVALIDCALL;
    if (size == 0)
        size = m_uSize - offset;
    // Added in 64 bits because a 32-bit sum can wrap: offset 16 with size 0xFFFFFFF8 would come
    // out as 8 and pass.
    if (static_cast<uint64_t>(offset) + size > m_uSize)
        return D3DERR_INVALIDCALL;
    const bool writes = (flags & D3DLOCK_READONLY) == 0;
    if (!IsDynamic()) {
        if (m_iLockCount == 0) {
            m_uLockBegin = offset;
            m_uLockEnd = offset + size;
            m_dwLockFlags = writes ? 0 : D3DLOCK_READONLY;
        } else {
            // Nested locks grow one range that covers them all. Locks of [64, 128) and [256, 320)
            // lead to a single upload of [64, 320) at the last unlock.
            m_uLockBegin = offset < m_uLockBegin ? offset : m_uLockBegin;
            m_uLockEnd = offset + size > m_uLockEnd ? offset + size : m_uLockEnd;
            // One writing lock is enough to make the final unlock upload, even if the other locks
            // were read-only.
            if (writes)
                m_dwLockFlags = 0;
        }
        ++m_iLockCount;
        *data = m_pShadow.get() + offset;
        return D3D_OK;
    }
    if (m_pMapped) {
        // A second lock while the first is open: only inside the mapped range.
        if (offset >= m_uMapBegin && offset + size <= m_uMapEnd) {
            // The pointer is relative to the start of the mapping, not of the buffer: with [256,
            // 512) mapped, a lock at offset 320 gets m_pMapped + 64.
            ++m_iLockCount;
            *data = m_pMapped + (offset - m_uMapBegin);
            return D3D_OK;
        }
        LogMessage("WARNING: Graphics: a dynamic buffer was locked twice at different ranges");
        return D3DERR_INVALIDCALL;
    }
    // OpenGL refuses GL_MAP_READ_BIT together with the invalidate or unsynchronized bits, so
    // discard and no-overwrite locks are write-only. A plain lock may be read from unless the
    // buffer was created with D3DUSAGE_WRITEONLY. D3DLOCK_READONLY is tested first and wins over
    // the other flags.
    GLbitfield access = 0;
    if (!writes)
        access = GL_MAP_READ_BIT;
    else if (flags & D3DLOCK_DISCARD)
        access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    else if (flags & D3DLOCK_NOOVERWRITE)
        access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
    else
        access = GL_MAP_WRITE_BIT | ((m_dwUsage & D3DUSAGE_WRITEONLY) ? 0 : GL_MAP_READ_BIT);
    // OpenGL rejects a mapping of zero length, so an empty lock skips the call and succeeds with a
    // null pointer.
    void* pointer = size ? glMapNamedBufferRange(m_glName, offset, size, access) : nullptr;
    if (!pointer && size) {
        LogMessage("WARNING: Graphics: mapping a buffer failed (offset %u, size %u)", offset, size);
        return D3DERR_INVALIDCALL;
    }
    m_pMapped = static_cast<uint8_t*>(pointer);
    m_uMapBegin = offset;
    m_uMapEnd = offset + size;
    m_iLockCount = 1;
    *data = m_pMapped;
    return D3D_OK;
}

HRESULT BufferBase::UnlockBuffer()
{
    if (m_iLockCount == 0)
        return D3DERR_INVALIDCALL;
    // Only the outermost unlock unmaps or uploads; inner ones just lower the count, so pointers
    // from the other open locks stay valid.
    if (--m_iLockCount > 0)
        return D3D_OK;
    if (IsDynamic()) {
        if (m_pMapped)
            glUnmapNamedBuffer(m_glName);
        m_pMapped = nullptr;
        return D3D_OK;
    }
    // Nothing is uploaded after purely read-only locks or for an empty range. An evicted buffer is
    // skipped too, as GlName will upload the whole system copy when it is next needed.
    if (!(m_dwLockFlags & D3DLOCK_READONLY) && m_glName && !m_bEvicted && m_uLockEnd > m_uLockBegin)
        glNamedBufferSubData(m_glName, m_uLockBegin, m_uLockEnd - m_uLockBegin, m_pShadow.get() + m_uLockBegin);
    return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc)
{
    if (!pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, m_dwUsage, m_pool, m_uSize, m_dwFvf};
    return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc)
{
    if (!pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = {m_format, D3DRTYPE_INDEXBUFFER, m_dwUsage, m_pool, m_uSize};
    return D3D_OK;
}

namespace {

HRESULT CheckBufferArguments(UINT length, DWORD usage, D3DPOOL pool, HANDLE* shared)
{
    // The pool values are ordered, so this comparison turns away D3DPOOL_SCRATCH and anything
    // above it.
    if (length == 0 || shared || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    // Managed buffers are evicted and rebuilt from their system copy, which dynamic buffers do not
    // have.
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

}  // namespace

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle)
{
    if (!ppVertexBuffer)
        return D3DERR_INVALIDCALL;
    *ppVertexBuffer = nullptr;
    const HRESULT hr = CheckBufferArguments(Length, Usage, Pool, pSharedHandle);
    if (FAILED(hr))
        return hr;
    return FinishCreate(new VertexBuffer(this, Length, Usage, FVF, Pool), ppVertexBuffer);
}

HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle)
{
    if (!ppIndexBuffer)
        return D3DERR_INVALIDCALL;
    *ppIndexBuffer = nullptr;
    const HRESULT hr = CheckBufferArguments(Length, Usage, Pool, pSharedHandle);
    if (FAILED(hr))
        return hr;
    if (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32)
        return D3DERR_INVALIDCALL;
    return FinishCreate(new IndexBuffer(this, Length, Usage, Format, Pool), ppIndexBuffer);
}

// ---------------------------------------------------------------------------
// Vertex declarations

int AttributeLocation(BYTE usage, BYTE usageIndex)
{
    switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT:
        return usageIndex == 0 ? 0 : -1;
    case D3DDECLUSAGE_BLENDWEIGHT:
        return usageIndex == 0 ? 1 : -1;
    case D3DDECLUSAGE_BLENDINDICES:
        return usageIndex == 0 ? 2 : -1;
    case D3DDECLUSAGE_NORMAL:
        return usageIndex == 0 ? 3 : -1;
    case D3DDECLUSAGE_PSIZE:
        return usageIndex == 0 ? 4 : -1;
    case D3DDECLUSAGE_COLOR:
        return usageIndex < 2 ? 5 + usageIndex : -1;
    case D3DDECLUSAGE_TANGENT:
        return usageIndex == 0 ? 7 : -1;
    case D3DDECLUSAGE_TEXCOORD:
        return usageIndex < 8 ? 8 + usageIndex : -1;
    default:
        return -1;
    }
}

// Slots that link vertex shader outputs to pixel shader inputs, numbered separately from
// AttributeLocation. TEXCOORD0 to 7 use 2 to 9; TEXCOORD8 and 9 go to 14 and 15, because 10 to 13
// hold fog, normal, tangent and binormal.
int VaryingLocation(BYTE usage, BYTE usageIndex)
{
    switch (usage) {
    case D3DDECLUSAGE_COLOR:
        return usageIndex < 2 ? usageIndex : -1;
    case D3DDECLUSAGE_TEXCOORD:
        return usageIndex < 8 ? 2 + usageIndex : (usageIndex < 10 ? 14 + usageIndex - 8 : -1);
    case D3DDECLUSAGE_FOG:
        return usageIndex == 0 ? 10 : -1;
    case D3DDECLUSAGE_NORMAL:
        return usageIndex == 0 ? 11 : -1;
    case D3DDECLUSAGE_TANGENT:
        return usageIndex == 0 ? 12 : -1;
    case D3DDECLUSAGE_BINORMAL:
        return usageIndex == 0 ? 13 : -1;
    default:
        return -1;
    }
}

namespace {

struct AttributeFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
    uint8_t components;  // what a shader sees filled in from the data
    uint8_t bytes;
};

// Indexed directly by D3DDECLTYPE, so the order must follow that enumeration. The packed
// 2_10_10_10 types are declared with size 4 because OpenGL demands it, though they count as 3
// components. GL_BGRA as a size likewise requires a normalized format.
const AttributeFormat ATTRIBUTE_FORMATS[] = {
    {1, GL_FLOAT, GL_FALSE, 1, 4},                              // FLOAT1
    {2, GL_FLOAT, GL_FALSE, 2, 8},                              // FLOAT2
    {3, GL_FLOAT, GL_FALSE, 3, 12},                             // FLOAT3
    {4, GL_FLOAT, GL_FALSE, 4, 16},                             // FLOAT4
    {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4, 4},                 // D3DCOLOR: B, G, R, A in memory
    {4, GL_UNSIGNED_BYTE, GL_FALSE, 4, 4},                      // UBYTE4
    {2, GL_SHORT, GL_FALSE, 2, 4},                              // SHORT2
    {4, GL_SHORT, GL_FALSE, 4, 8},                              // SHORT4
    {4, GL_UNSIGNED_BYTE, GL_TRUE, 4, 4},                       // UBYTE4N
    {2, GL_SHORT, GL_TRUE, 2, 4},                               // SHORT2N
    {4, GL_SHORT, GL_TRUE, 4, 8},                               // SHORT4N
    {2, GL_UNSIGNED_SHORT, GL_TRUE, 2, 4},                      // USHORT2N
    {4, GL_UNSIGNED_SHORT, GL_TRUE, 4, 8},                      // USHORT4N
    {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 3, 4},        // UDEC3
    {4, GL_INT_2_10_10_10_REV, GL_TRUE, 3, 4},                  // DEC3N
    {2, GL_HALF_FLOAT, GL_FALSE, 2, 4},                         // FLOAT16_2
    {4, GL_HALF_FLOAT, GL_FALSE, 4, 8},                         // FLOAT16_4
};

}  // namespace

VertexDeclaration::VertexDeclaration(Device* device) : DeviceObject(device, false) {}

VertexDeclaration::~VertexDeclaration()
{
    m_pDevice->ForgetDeclaration(this);
    if (m_vao)
        glDeleteVertexArrays(1, &m_vao);
}

// Validates the whole list before creating any GL object, then records each usable element in the
// vertex array, the stream mask and extents, and the summary. The list must end with an element
// whose Stream is 0xFF.
HRESULT VertexDeclaration::Create(const D3DVERTEXELEMENT9* elements)
{
    UINT count = 0;
    while (elements[count].Stream != 0xFF) {
        const D3DVERTEXELEMENT9& e = elements[count];
        // The type check also keeps the later ATTRIBUTE_FORMATS lookup in bounds, and the stream
        // check does so for m_streamExtent.
        if (e.Stream >= MAX_STREAMS || e.Type >= D3DDECLTYPE_UNUSED || e.Usage > D3DDECLUSAGE_SAMPLE ||
            (e.Offset & 3) != 0 || count + 1 >= MAXD3DDECLLENGTH)
            return D3DERR_INVALIDCALL;
        // Each pair of usage and usage index may appear only once.
        for (UINT i = 0; i < count; ++i)
            if (elements[i].Usage == e.Usage && elements[i].UsageIndex == e.UsageIndex)
                return D3DERR_INVALIDCALL;
        ++count;
    }
    // The end marker is stored too, since GetDeclaration returns it and includes it in the count.
    m_elements.assign(elements, elements + count + 1);
    glCreateVertexArrays(1, &m_vao);
    for (UINT i = 0; i < count; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        const int location = AttributeLocation(e.Usage, e.UsageIndex);
        if (location < 0) {
            char key[48];
            // The key holds both usage and index, so each unsupported pair gets its own warning.
            std::snprintf(key, sizeof(key), "usage %u.%u", e.Usage, e.UsageIndex);
            m_pDevice->WarnOnce(key, "WARNING: Graphics: vertex element usage %u index %u has no attribute slot",
                                e.Usage, e.UsageIndex);
            // A skipped element adds nothing to the stream mask or extents, but remains in
            // m_elements and is still reported by GetDeclaration.
            continue;
        }
        const AttributeFormat& f = ATTRIBUTE_FORMATS[e.Type];
        glEnableVertexArrayAttrib(m_vao, static_cast<GLuint>(location));
        glVertexArrayAttribFormat(m_vao, static_cast<GLuint>(location), f.size, f.type, f.normalized, e.Offset);
        // The binding index equals the stream number, so elements of one stream share a vertex
        // buffer binding and e.Offset counts from the start of a vertex.
        glVertexArrayAttribBinding(m_vao, static_cast<GLuint>(location), e.Stream);
        m_uStreamMask |= 1u << e.Stream;
        // The extent is the end of the furthest element read from the stream: FLOAT3 at 0,
        // D3DCOLOR at 12 and FLOAT2 at 16 give 12, 16, then 24 bytes.
        if (e.Offset + f.bytes > m_streamExtent[e.Stream])
            m_streamExtent[e.Stream] = e.Offset + f.bytes;
        switch (e.Usage) {
        case D3DDECLUSAGE_POSITIONT:
            m_summary.positionT = true;
            m_summary.hasPosition = true;
            break;
        case D3DDECLUSAGE_POSITION:
            m_summary.hasPosition = true;
            break;
        case D3DDECLUSAGE_NORMAL:
            m_summary.hasNormal = true;
            break;
        case D3DDECLUSAGE_PSIZE:
            m_summary.hasPointSize = true;
            break;
        case D3DDECLUSAGE_COLOR:
            (e.UsageIndex == 0 ? m_summary.hasColor0 : m_summary.hasColor1) = true;
            break;
        case D3DDECLUSAGE_TEXCOORD:
            // The index is below 8 here, because AttributeLocation returned -1 for higher ones. A
            // FLOAT2 coordinate records 2.
            m_summary.texCoordSize[e.UsageIndex] = f.components;
            break;
        default:
            break;
        }
    }
    return D3D_OK;
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements)
{
    if (!pNumElements)
        return D3DERR_INVALIDCALL;
    // With a null pElement only the count is returned, so a caller can size its array first. Three
    // elements report 4, the end marker included.
    if (pElement)
        std::memcpy(pElement, m_elements.data(), m_elements.size() * sizeof(D3DVERTEXELEMENT9));
    *pNumElements = static_cast<UINT>(m_elements.size());
    return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                        IDirect3DVertexDeclaration9** ppDecl)
{
    if (!ppDecl || !pVertexElements)
        return D3DERR_INVALIDCALL;
    *ppDecl = nullptr;
    return FinishCreate(new VertexDeclaration(this), ppDecl, pVertexElements);
}

}  // namespace Vask::Gfx
