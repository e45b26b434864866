// Textures (2-D, cube, volume) and surfaces.
//
// A texture that can be locked (managed, system-memory, scratch or dynamic)
// keeps a system copy of every level laid out as Direct3D lays it out; the
// unlock uploads the rectangle that was locked. Rows are top-down in memory
// and in OpenGL alike, so no row is ever flipped.
#include "Platform/Graphics/Device.h"

#include "Base/Log.h"

#include <new>

namespace Vask::Gfx {
namespace {

// Gives the size of one dimension at a mip level, halving per level and stopping at 1. For a size
// of 5, level 1 gives 2, while level 3 shifts to 0 and is raised to 1. The level must stay below
// 32, the width of the shifted type.
UINT LevelSize(UINT size, UINT level)
{
    const UINT s = size >> level;
    return s ? s : 1;
}

// Counts the levels of a complete mip chain, which the largest dimension decides. For 300 x 100 x
// 1 the size runs 300, 150, 75, 37, 18, 9, 4, 2, 1, so the answer is 9. Creation code uses this
// both as the upper limit and as the count when the caller passes 0 levels.
UINT FullChain(UINT width, UINT height, UINT depth)
{
    UINT size = width > height ? width : height;
    size = size > depth ? size : depth;
    UINT levels = 1;
    while (size > 1) {
        size >>= 1;
        ++levels;
    }
    return levels;
}

// Passes four channel selectors from the format table to GL. They belong to the texture object and
// not to its storage format, so each newly created texture needs this call again, including one
// rebuilt after eviction.
void SetSwizzle(GLuint texture, const FormatInfo& format)
{
    glTextureParameteriv(texture, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
}

// Drains the whole GL error queue and reports whether an allocation failure was among the errors.
// Other errors are dropped here. Call ClearErrors before the allocation, or an older failure would
// be blamed on it.
bool OutOfMemory()
{
    bool outOfMemory = false;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        outOfMemory = outOfMemory || error == GL_OUT_OF_MEMORY;
    return outOfMemory;
}

// Discards errors left by earlier GL calls, so that the next OutOfMemory speaks only for the calls
// made in between.
void ClearErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// BaseTexture

BaseTexture::BaseTexture(Device* device, D3DRESOURCETYPE type, const FormatInfo* format, UINT width, UINT height,
                         UINT depth, UINT levels, DWORD usage, D3DPOOL pool)
    : DeviceObject(device, pool == D3DPOOL_DEFAULT),
      m_type(type),
      m_pFormat(format),
      m_uWidth(width),
      m_uHeight(height),
      m_uDepth(depth),
      m_uLevels(levels),
      m_uFaces(type == D3DRTYPE_CUBETEXTURE ? 6 : 1),
      m_dwUsage(usage),
      m_pool(pool)
{
}

BaseTexture::~BaseTexture()
{
    // The texture owns its level surfaces. They hold no reference count of their own, so they go
    // when the texture goes.
    for (Surface* surface : m_surfaces)
        delete surface;
    if (m_glName) {
        glDeleteTextures(1, &m_glName);
        // GL may hand a deleted name out again for the next texture, so the device is told
        // whenever one is deleted.
        m_pDevice->ForgetGlTexture(m_glName);
    }
    // An evicted texture has name 0 here and gave its bytes back in Evict, so they must not be
    // subtracted a second time.
    if (m_glName)
        m_pDevice->TrackBytes(-static_cast<int64_t>(m_uBytes));
    if (m_pool == D3DPOOL_MANAGED)
        m_pDevice->RemoveManaged(this);
}

UINT BaseTexture::LevelWidth(UINT level) const { return LevelSize(m_uWidth, level); }
UINT BaseTexture::LevelHeight(UINT level) const { return LevelSize(m_uHeight, level); }
UINT BaseTexture::LevelDepth(UINT level) const { return LevelSize(m_uDepth, level); }

// The target is fixed when glCreateTextures makes the object, so Create and GlName must both take
// it from here to get the same kind of texture back.
GLenum BaseTexture::GlTarget() const
{
    switch (m_type) {
    case D3DRTYPE_CUBETEXTURE: return GL_TEXTURE_CUBE_MAP;
    case D3DRTYPE_VOLUMETEXTURE: return GL_TEXTURE_3D;
    default: return GL_TEXTURE_2D;
    }
}

// Decides whether Create allocates a system copy, and so whether LockSub and Upload have memory to
// work on. A default-pool texture has one only when it is dynamic.
bool BaseTexture::IsLockable() const { return m_pool != D3DPOOL_DEFAULT || (m_dwUsage & D3DUSAGE_DYNAMIC); }

// Lays out the system copy first, then allocates it if the texture is lockable, then makes the GL
// storage, and last the level surfaces. The surfaces come last because their constructor reads
// sizes, format and lockability from this object.
HRESULT BaseTexture::Create()
{
    size_t total = 0;
    m_offsets.resize(static_cast<size_t>(m_uFaces) * m_uLevels);
    for (UINT face = 0; face < m_uFaces; ++face) {
        for (UINT level = 0; level < m_uLevels; ++level) {
            // Subresources are ordered face by face, each with its full chain, and the same index
            // is used for m_offsets, m_locks and m_surfaces. With 3 levels of 64, 16 and 4 bytes,
            // face 0 starts at 0, 64 and 80, and face 1 begins at 84, under index 3.
            m_offsets[face * m_uLevels + level] = total;
            total += static_cast<size_t>(RowPitch(*m_pFormat, LevelWidth(level))) *
                     RowCount(*m_pFormat, LevelHeight(level)) * LevelDepth(level);
        }
    }
    m_uBytes = static_cast<UINT>(total);
    m_locks.resize(m_offsets.size());
    if (IsLockable()) {
        m_pMemory.reset(new (std::nothrow) uint8_t[total]);
        if (!m_pMemory)
            return E_OUTOFMEMORY;
        // Levels that are never locked then hold zeros, which matters because GlName uploads every
        // level when it rebuilds an evicted texture.
        std::memset(m_pMemory.get(), 0, total);
    }
    if (IsGpu()) {
        ClearErrors();
        glCreateTextures(GlTarget(), 1, &m_glName);
        const GLsizei levels = static_cast<GLsizei>(m_uLevels);
        // For a cube map, glTextureStorage2D allocates all six faces at once, so only volumes need
        // the 3-D call. The storage is immutable: size and level count cannot be changed
        // afterwards, only the contents.
        if (m_type == D3DRTYPE_VOLUMETEXTURE)
            glTextureStorage3D(m_glName, levels, m_pFormat->internalFormat, static_cast<GLsizei>(m_uWidth),
                               static_cast<GLsizei>(m_uHeight), static_cast<GLsizei>(m_uDepth));
        else
            glTextureStorage2D(m_glName, levels, m_pFormat->internalFormat, static_cast<GLsizei>(m_uWidth),
                               static_cast<GLsizei>(m_uHeight));
        if (OutOfMemory()) {
            glDeleteTextures(1, &m_glName);
            // With the name back at 0 the destructor neither deletes it again nor gives back bytes
            // that were not counted yet.
            m_glName = 0;
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        SetSwizzle(m_glName, *m_pFormat);
        m_pDevice->TrackBytes(m_uBytes);
        if (m_pool == D3DPOOL_MANAGED)
            m_pDevice->AddManaged(this);
    }
    // Direct3D exposes the levels of a volume texture as volumes and not as surfaces, so
    // m_surfaces stays empty for them.
    if (m_type != D3DRTYPE_VOLUMETEXTURE) {
        m_surfaces.resize(m_offsets.size());
        for (UINT face = 0; face < m_uFaces; ++face)
            for (UINT level = 0; level < m_uLevels; ++level)
                m_surfaces[face * m_uLevels + level] = new Surface(this, face, level);
    }
    return D3D_OK;
}

// Returns the GL name, first rebuilding the texture if Evict had dropped it. Code that wants to
// use the texture should come through here instead of reading m_glName, which is 0 while evicted.
// The call can therefore allocate and upload, and needs a current GL context.
GLuint BaseTexture::GlName()
{
    if (m_bEvicted) {
        glCreateTextures(GlTarget(), 1, &m_glName);
        if (m_type == D3DRTYPE_VOLUMETEXTURE)
            glTextureStorage3D(m_glName, static_cast<GLsizei>(m_uLevels), m_pFormat->internalFormat,
                               static_cast<GLsizei>(m_uWidth), static_cast<GLsizei>(m_uHeight),
                               static_cast<GLsizei>(m_uDepth));
        else
            glTextureStorage2D(m_glName, static_cast<GLsizei>(m_uLevels), m_pFormat->internalFormat,
                               static_cast<GLsizei>(m_uWidth), static_cast<GLsizei>(m_uHeight));
        SetSwizzle(m_glName, *m_pFormat);
        m_bEvicted = false;
        m_pDevice->TrackBytes(m_uBytes);
        // New storage has undefined contents, so every level of every face is sent in full from
        // the system copy. Upload reads m_glName directly, which is why the texture must be
        // created before this loop.
        for (UINT face = 0; face < m_uFaces; ++face)
            for (UINT level = 0; level < m_uLevels; ++level)
                Upload(face, level, 0, 0, 0, LevelWidth(level), LevelHeight(level), LevelDepth(level));
    }
    return m_glName;
}

// Frees the GL storage of a managed texture while keeping its system copy, from which GlName can
// restore it later. It does nothing for other pools, for a texture without a GL object, or for one
// that is evicted already.
void BaseTexture::Evict()
{
    if (m_bEvicted || m_pool != D3DPOOL_MANAGED || !m_glName)
        return;
    // A single open lock on any face or level keeps the whole texture resident. The caller gets no
    // result, so it cannot assume that memory was freed.
    for (const SubresourceLock& lock : m_locks)
        if (lock.locked)
            return;
    glDeleteTextures(1, &m_glName);
    m_pDevice->ForgetGlTexture(m_glName);
    m_pDevice->TrackBytes(-static_cast<int64_t>(m_uBytes));
    m_glName = 0;
    // This flag tells a dropped texture from one that never had a GL object; both have name 0, but
    // only the first is rebuilt by GlName.
    m_bEvicted = true;
}

// Does not check the level or the pointer: LevelDesc checks them for public calls, and the Surface
// constructor passes levels that Create has counted out.
void BaseTexture::GetSurfaceDesc(UINT level, D3DSURFACE_DESC* desc) const
{
    desc->Format = m_pFormat->format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = m_dwUsage;
    desc->Pool = m_pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = LevelWidth(level);
    desc->Height = LevelHeight(level);
}

// Validates the request, hands out a pointer into the system copy and records the region for
// UnlockSub. No GL call is made here, so locking neither waits for the GPU nor brings back an
// evicted texture. A null box means the whole level.
HRESULT BaseTexture::LockSub(UINT face, UINT level, const D3DBOX* box, DWORD flags, INT* rowPitch, INT* slicePitch,
                             void** bits)
{
    // Cleared before any check, so a caller that ignores the error finds a null pointer and not a
    // stale one.
    if (bits)
        *bits = nullptr;
    if (face >= m_uFaces || level >= m_uLevels || !bits || !IsLockable())
        return D3DERR_INVALIDCALL;
    // Each face and level has its own lock. Different levels may be open together, but a second
    // lock on the same one is refused, since there is room to remember just one region.
    SubresourceLock& lock = m_locks[face * m_uLevels + level];
    if (lock.locked)
        return D3DERR_INVALIDCALL;
    const UINT width = LevelWidth(level), height = LevelHeight(level), depth = LevelDepth(level);
    // The field order of D3DBOX is Left, Top, Right, Bottom, Front, Back, so the depth comes last.
    D3DBOX region = {0, 0, width, height, 0, depth};
    if (box) {
        region = *box;
        // Right, Bottom and Back are exclusive. Empty boxes are refused as well as inverted ones,
        // so the recorded width, height and depth are at least 1.
        if (region.Left >= region.Right || region.Top >= region.Bottom || region.Front >= region.Back ||
            region.Right > width || region.Bottom > height || region.Back > depth)
            return D3DERR_INVALIDCALL;
    }
    const FormatInfo& f = *m_pFormat;
    const bool compressed = (f.flags & FMT_COMPRESSED) != 0;
    // A compressed block covers 4 x 4 pixels and cannot be addressed in part, so the region must
    // begin on a block corner. The far edges are not tested, because small levels end inside a
    // block.
    if (compressed && ((region.Left & 3) || (region.Top & 3)))
        return D3DERR_INVALIDCALL;
    const UINT pitch = RowPitch(f, width);
    const UINT slice = pitch * RowCount(f, height);
    const UINT block = compressed ? 4 : 1;
    // Positions are turned into blocks before they are scaled. In a compressed format with 8-byte
    // blocks, Left 8 and Top 4 give one row of blocks plus two blocks, that is pitch + 16 bytes.
    // For other formats a block is one pixel.
    const size_t offset = static_cast<size_t>(region.Front) * slice + static_cast<size_t>(region.Top / block) * pitch +
                          static_cast<size_t>(region.Left / block) * f.blockBytes;
    *bits = SubMemory(face, level) + offset;
    // The pitches are those of the whole level, even when a smaller box is locked, because the
    // pointer leads straight into the level's memory.
    if (rowPitch)
        *rowPitch = static_cast<INT>(pitch);
    if (slicePitch)
        *slicePitch = static_cast<INT>(slice);
    // Stored as origin and size, not as edges, which is the form Upload takes.
    lock = {true, flags, region.Left, region.Top, region.Front, region.Right - region.Left,
            region.Bottom - region.Top, region.Back - region.Front};
    return D3D_OK;
}

// Closes the lock and sends the recorded region to GL. Unlocking a level that is not locked is an
// error.
HRESULT BaseTexture::UnlockSub(UINT face, UINT level)
{
    if (face >= m_uFaces || level >= m_uLevels)
        return D3DERR_INVALIDCALL;
    SubresourceLock& lock = m_locks[face * m_uLevels + level];
    if (!lock.locked)
        return D3DERR_INVALIDCALL;
    lock.locked = false;
    // Read-only locks have nothing to send. If the texture is evicted, the change stays in the
    // system copy and reaches GL with the full upload in GlName, so skipping it here loses
    // nothing.
    if (!(lock.flags & D3DLOCK_READONLY) && IsGpu() && !m_bEvicted)
        Upload(face, level, lock.x, lock.y, lock.z, lock.width, lock.height, lock.depth);
    return D3D_OK;
}

// Copies one region of a level from the system copy to the GL texture. The region must already be
// in range, as LockSub and GlName make sure. Without a GL object or a system copy it quietly does
// nothing.
void BaseTexture::Upload(UINT face, UINT level, UINT x, UINT y, UINT z, UINT width, UINT height, UINT depth)
{
    if (!m_glName || !m_pMemory)
        return;
    const FormatInfo& f = *m_pFormat;
    const UINT levelWidth = LevelWidth(level), levelHeight = LevelHeight(level);
    const UINT pitch = RowPitch(f, levelWidth);
    const UINT slice = pitch * RowCount(f, levelHeight);
    const uint8_t* base = SubMemory(face, level);
    const GLint glLevel = static_cast<GLint>(level);
    if (f.flags & FMT_COMPRESSED) {
        // Whole rows of blocks: they lie one after another in memory.
        const UINT firstRow = y / 4;
        // Rounds the end up to a whole row of blocks. With y = 4 and height = 5 the rows run from
        // 1 up to 3, so two rows of blocks are sent. The x range is ignored: full rows need no
        // row-length setting to be read correctly.
        const UINT endRow = (y + height + 3) / 4;
        const UINT top = firstRow * 4;
        // GL accepts a height that is no multiple of 4 only where the region touches the level's
        // edge. In a level 10 high, endRow 3 would give 12, so bottom becomes 10, while the byte
        // count still covers the full last row of blocks.
        const UINT bottom = endRow * 4 < levelHeight ? endRow * 4 : levelHeight;
        const GLsizei bytes = static_cast<GLsizei>((endRow - firstRow) * pitch);
        const uint8_t* data = base + static_cast<size_t>(firstRow) * pitch;
        if (m_type == D3DRTYPE_CUBETEXTURE)
            glCompressedTextureSubImage3D(m_glName, glLevel, 0, static_cast<GLint>(top), static_cast<GLint>(face),
                                          static_cast<GLsizei>(levelWidth), static_cast<GLsizei>(bottom - top), 1,
                                          f.internalFormat, bytes, data);
        else
            glCompressedTextureSubImage2D(m_glName, glLevel, 0, static_cast<GLint>(top),
                                          static_cast<GLsizei>(levelWidth), static_cast<GLsizei>(bottom - top),
                                          f.internalFormat, bytes, data);
        return;
    }
    // The region may be narrower than the level, but its rows lie a full level width apart in
    // memory. Without this GL would take the rows as packed and the image would come out skewed.
    // The image height does the same for slices of a volume.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(levelWidth));
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(levelHeight));
    const uint8_t* data = base + static_cast<size_t>(z) * slice + static_cast<size_t>(y) * pitch +
                          static_cast<size_t>(x) * f.blockBytes;
    if (m_type == D3DRTYPE_VOLUMETEXTURE)
        glTextureSubImage3D(m_glName, glLevel, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLint>(z),
                            static_cast<GLsizei>(width), static_cast<GLsizei>(height), static_cast<GLsizei>(depth),
                            f.uploadFormat, f.uploadType, data);
    else if (m_type == D3DRTYPE_CUBETEXTURE)
        glTextureSubImage3D(m_glName, glLevel, static_cast<GLint>(x), static_cast<GLint>(y),
                            static_cast<GLint>(face), static_cast<GLsizei>(width), static_cast<GLsizei>(height), 1,
                            f.uploadFormat, f.uploadType, data);
    else
        glTextureSubImage2D(m_glName, glLevel, static_cast<GLint>(x), static_cast<GLint>(y),
                            static_cast<GLsizei>(width), static_cast<GLsizei>(height), f.uploadFormat, f.uploadType,
                            data);
    // Unpack settings belong to the GL context and not to the texture. Left in place, they would
    // distort later uploads that expect the defaults.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// The interface pointer cannot be cast to BaseTexture in one step, so GetType chooses the concrete
// class and the cast goes down through its interface, then up to the base. It relies on the object
// having been made by this library. Null and unknown types give null.
BaseTexture* ToTexture(IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return nullptr;
    switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE:
        return static_cast<Texture2D*>(static_cast<IDirect3DTexture9*>(texture));
    case D3DRTYPE_CUBETEXTURE:
        return static_cast<CubeTexture*>(static_cast<IDirect3DCubeTexture9*>(texture));
    case D3DRTYPE_VOLUMETEXTURE:
        return static_cast<VolumeTexture*>(static_cast<IDirect3DVolumeTexture9*>(texture));
    default:
        return nullptr;
    }
}

namespace {

// Turns a RECT into a box one slice deep. Negative, empty or inverted rectangles clear the valid
// flag, and the box must then not be used, since negative values wrap to huge ones in the cast.
// Limits against the level size are left to the caller. A null rectangle counts as valid but gives
// an empty box.
D3DBOX BoxFromRect(const RECT* rect, bool* valid)
{
    *valid = true;
    if (!rect)
        return {};
    if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top)
        *valid = false;
    return {static_cast<UINT>(rect->left), static_cast<UINT>(rect->top), static_cast<UINT>(rect->right),
            static_cast<UINT>(rect->bottom), 0, 1};
}

}  // namespace

HRESULT BaseTexture::LevelDesc(UINT level, D3DSURFACE_DESC* desc) const
{
    if (level >= m_uLevels || !desc)
        return D3DERR_INVALIDCALL;
    GetSurfaceDesc(level, desc);
    return D3D_OK;
}

// Hands out a level surface with a reference added, which the caller must release. The face is not
// checked here, so callers must pass one that exists.
HRESULT BaseTexture::GetSubSurface(UINT face, UINT level, IDirect3DSurface9** out)
{
    if (level >= m_uLevels || !out)
        return D3DERR_INVALIDCALL;
    Surface* surface = SubSurface(face, level);
    // Surface::AddRef passes this on to the texture, so holding a level keeps the whole texture
    // alive.
    surface->AddRef();
    *out = surface;
    return D3D_OK;
}

HRESULT BaseTexture::LockRectSub(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (!locked)
        return D3DERR_INVALIDCALL;
    bool valid = true;
    const D3DBOX box = BoxFromRect(rect, &valid);
    if (!valid)
        return D3DERR_INVALIDCALL;
    // A null rectangle must be passed on as a null box, which means the whole level; the empty box
    // from BoxFromRect would be refused.
    return LockSub(face, level, rect ? &box : nullptr, flags, &locked->Pitch, nullptr, &locked->pBits);
}

// ---------------------------------------------------------------------------
// Texture2D

Texture2D::Texture2D(Device* device, const FormatInfo* format, UINT width, UINT height, UINT levels, DWORD usage,
                     D3DPOOL pool)
    : TypedTexture(device, format, width, height, 1, levels, usage, pool)
{
}

HRESULT Texture2D::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) { return LevelDesc(Level, pDesc); }

// A 2-D texture is stored as a single face, so every call here goes to face 0.
HRESULT Texture2D::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel)
{
    return GetSubSurface(0, Level, ppSurfaceLevel);
}

HRESULT Texture2D::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags)
{
    return LockRectSub(0, Level, pLockedRect, pRect, Flags);
}

HRESULT Texture2D::UnlockRect(UINT Level) { return UnlockSub(0, Level); }

// ---------------------------------------------------------------------------
// CubeTexture

CubeTexture::CubeTexture(Device* device, const FormatInfo* format, UINT edge, UINT levels, DWORD usage, D3DPOOL pool)
    : TypedTexture(device, format, edge, edge, 1, levels, usage, pool)
{
}

HRESULT CubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) { return LevelDesc(Level, pDesc); }

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface)
{
    // GetSubSurface does not check the face, and a larger value would index past the level
    // surfaces.
    if (FaceType > D3DCUBEMAP_FACE_NEGATIVE_Z)
        return D3DERR_INVALIDCALL;
    return GetSubSurface(FaceType, Level, ppCubeMapSurface);
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                              DWORD Flags)
{
    // No face check is needed at this point because LockSub compares it with the number of faces,
    // and UnlockSub does so for the matching unlock.
    return LockRectSub(FaceType, Level, pLockedRect, pRect, Flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) { return UnlockSub(FaceType, Level); }

// ---------------------------------------------------------------------------
// VolumeTexture

VolumeTexture::VolumeTexture(Device* device, const FormatInfo* format, UINT width, UINT height, UINT depth,
                             UINT levels, DWORD usage, D3DPOOL pool)
    : TypedTexture(device, format, width, height, depth, levels, usage, pool)
{
}

// Volumes have their own description type with a depth, so LevelDesc cannot serve here and the
// checks are repeated.
HRESULT VolumeTexture::GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc)
{
    if (Level >= m_uLevels || !pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = {m_pFormat->format, D3DRTYPE_VOLUME, m_dwUsage, m_pool, LevelWidth(Level), LevelHeight(Level),
              LevelDepth(Level)};
    return D3D_OK;
}

// Passes the box on unchecked, since LockSub tests it. Unlike the rectangle locks it also asks for
// the slice pitch, which the caller needs to step from one depth slice to the next.
HRESULT VolumeTexture::LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags)
{
    if (!pLockedVolume)
        return D3DERR_INVALIDCALL;
    return LockSub(0, Level, pBox, Flags, &pLockedVolume->RowPitch, &pLockedVolume->SlicePitch,
                   &pLockedVolume->pBits);
}

HRESULT VolumeTexture::UnlockBox(UINT Level) { return UnlockSub(0, Level); }

// ---------------------------------------------------------------------------
// Creation

namespace {

// Holds the rules shared by the three texture kinds; sizes and level counts are checked by each
// caller. The kind flag says which capability the format must have: plain texture, cube or volume.
// Shared handles are refused.
HRESULT CheckTextureArguments(Direct3D* d3d, const FormatInfo* format, uint32_t kindFlag, DWORD usage, D3DPOOL pool,
                              HANDLE* shared)
{
    if (shared || !format || !(format->flags & kindFlag) || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    // Compressed formats depend on a GL extension, so the format table alone cannot promise them.
    if ((format->flags & FMT_COMPRESSED) && !d3d->Probe().s3tc)
        return D3DERR_INVALIDCALL;
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return D3DERR_INVALIDCALL;
    // Render targets must live in the default pool, and the format must be marked as renderable
    // besides being usable as a texture.
    if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !(format->flags & FMT_RENDERTARGET)))
        return D3DERR_INVALIDCALL;
    // Dynamic textures may be in any pool but the managed one, and a texture cannot be dynamic and
    // a render target at once.
    if ((usage & D3DUSAGE_DYNAMIC) && (pool == D3DPOOL_MANAGED || (usage & D3DUSAGE_RENDERTARGET)))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

}  // namespace

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle)
{
    if (!ppTexture)
        return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    const FormatInfo* format = FindFormat(Format);
    HRESULT hr = CheckTextureArguments(m_pD3D, format, FMT_TEXTURE, Usage, Pool, pSharedHandle);
    if (FAILED(hr))
        return hr;
    if (Width == 0 || Height == 0 || Width > m_caps.MaxTextureWidth || Height > m_caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    // The depth is passed as 1, so it has no influence on the count. A request for more levels
    // than the full chain is refused, not trimmed.
    UINT full = FullChain(Width, Height, 1);
    if (Levels > full)
        return D3DERR_INVALIDCALL;
    if (Usage & D3DUSAGE_AUTOGENMIPMAP) {
        // As on a device that cannot generate mipmaps: the one level the caller sees.
        if (Levels > 1)
            return D3DERR_INVALIDCALL;
        WarnOnce("autogen", "WARNING: Graphics: D3DUSAGE_AUTOGENMIPMAP textures get no generated levels");
        // Levels can only be 0 or 1 at this point, and this makes 0 mean one level instead of a
        // full chain.
        full = 1;
    }
    return FinishCreate(new Texture2D(this, format, Width, Height, Levels ? Levels : full, Usage, Pool), ppTexture);
}

HRESULT Device::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle)
{
    if (!ppCubeTexture)
        return D3DERR_INVALIDCALL;
    *ppCubeTexture = nullptr;
    const FormatInfo* format = FindFormat(Format);
    HRESULT hr = CheckTextureArguments(m_pD3D, format, FMT_CUBE, Usage, Pool, pSharedHandle);
    if (FAILED(hr))
        return hr;
    // Cube maps have their own size limit, taken from what the GL probe found and not from the 2-D
    // texture limits.
    if (EdgeLength == 0 || EdgeLength > static_cast<UINT>(m_pD3D->Probe().maxCubeSize))
        return D3DERR_INVALIDCALL;
    const UINT full = FullChain(EdgeLength, EdgeLength, 1);
    if (Levels > full)
        return D3DERR_INVALIDCALL;
    return FinishCreate(new CubeTexture(this, format, EdgeLength, Levels ? Levels : full, Usage, Pool), ppCubeTexture);
}

HRESULT Device::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                    D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle)
{
    if (!ppVolumeTexture)
        return D3DERR_INVALIDCALL;
    *ppVolumeTexture = nullptr;
    const FormatInfo* format = FindFormat(Format);
    HRESULT hr = CheckTextureArguments(m_pD3D, format, FMT_VOLUME, Usage, Pool, pSharedHandle);
    if (FAILED(hr))
        return hr;
    if (Usage & D3DUSAGE_RENDERTARGET)
        return D3DERR_INVALIDCALL;
    const UINT limit = m_caps.MaxVolumeExtent;
    if (Width == 0 || Height == 0 || Depth == 0 || Width > limit || Height > limit || Depth > limit)
        return D3DERR_INVALIDCALL;
    // Here the depth counts too: 4 x 4 x 16 gives 5 levels, with width and height held at 1 from
    // the third level on.
    const UINT full = FullChain(Width, Height, Depth);
    if (Levels > full)
        return D3DERR_INVALIDCALL;
    return FinishCreate(new VolumeTexture(this, format, Width, Height, Depth, Levels ? Levels : full, Usage, Pool),
                        ppVolumeTexture);
}

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                   HANDLE* pSharedHandle)
{
    if (!ppSurface)
        return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    const FormatInfo* format = FindFormat(Format);
    if (pSharedHandle || !format || !(format->flags & FMT_RENDERTARGET) || Width == 0 || Height == 0 ||
        Width > m_caps.MaxTextureWidth || Height > m_caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    // A sample count of 0 means that the type and quality are not supported together. A
    // multisampled target cannot be lockable, which matches the refusal in Surface::LockRect.
    if (m_pD3D->SampleCount(MultiSample, MultisampleQuality) == 0 || (Lockable && MultiSample != D3DMULTISAMPLE_NONE))
        return D3DERR_INVALIDCALL;
    return FinishCreate(new Surface(this, SurfaceKind::RenderTarget, format, Width, Height, D3DPOOL_DEFAULT,
                                    MultiSample, MultisampleQuality, Lockable != 0, false),
                        ppSurface);
}

// The unnamed BOOL parameter is ignored. The surface is always created as not lockable.
HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                          DWORD MultisampleQuality, BOOL, IDirect3DSurface9** ppSurface,
                                          HANDLE* pSharedHandle)
{
    if (!ppSurface)
        return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    const FormatInfo* format = FindFormat(Format);
    if (pSharedHandle || !format || !(format->flags & FMT_DEPTHSTENCIL) || Width == 0 || Height == 0 ||
        Width > m_caps.MaxTextureWidth || Height > m_caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if (m_pD3D->SampleCount(MultiSample, MultisampleQuality) == 0)
        return D3DERR_INVALIDCALL;
    return FinishCreate(new Surface(this, SurfaceKind::DepthStencil, format, Width, Height, D3DPOOL_DEFAULT,
                                    MultiSample, MultisampleQuality, false, false),
                        ppSurface);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle)
{
    if (!ppSurface)
        return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    const FormatInfo* format = FindFormat(Format);
    if (pSharedHandle || !format || !(format->flags & FMT_TEXTURE) || Pool == D3DPOOL_MANAGED ||
        Pool > D3DPOOL_SCRATCH || Width == 0 || Height == 0)
        return D3DERR_INVALIDCALL;
    // Only default-pool surfaces get a GL texture, so the device's size limits do not apply to the
    // system-memory and scratch pools.
    if (Pool == D3DPOOL_DEFAULT && (Width > m_caps.MaxTextureWidth || Height > m_caps.MaxTextureHeight))
        return D3DERR_INVALIDCALL;
    return FinishCreate(new Surface(this, SurfaceKind::OffscreenPlain, format, Width, Height, Pool,
                                    D3DMULTISAMPLE_NONE, 0, true, false),
                        ppSurface);
}

// ---------------------------------------------------------------------------
// Surface

Surface::Surface(BaseTexture* container, UINT face, UINT level)
    : DeviceObject(container->Owner(), false),
      m_kind(SurfaceKind::TextureLevel),
      m_pFormat(&container->Format()),
      m_pContainer(container),
      m_uFace(face),
      m_uLevel(level),
      m_bLockable(container->IsLockable())
{
    // The description is copied once, so the texture's size and format must be final before its
    // surfaces are made.
    container->GetSurfaceDesc(level, &m_desc);
    m_uPitch = RowPitch(*m_pFormat, m_desc.Width);
}

Surface::Surface(Device* device, SurfaceKind kind, const FormatInfo* format, UINT width, UINT height, D3DPOOL pool,
                 D3DMULTISAMPLE_TYPE multiSample, DWORD quality, bool lockable, bool implicit)
    : DeviceObject(device, pool == D3DPOOL_DEFAULT), m_kind(kind), m_pFormat(format), m_bLockable(lockable)
{
    m_bImplicit = implicit;
    m_desc.Format = format->format;
    m_desc.Type = D3DRTYPE_SURFACE;
    // The caller gives no usage flags for a standalone surface; they follow from its kind, and an
    // offscreen plain surface has none.
    m_desc.Usage = kind == SurfaceKind::RenderTarget   ? D3DUSAGE_RENDERTARGET
                   : kind == SurfaceKind::DepthStencil ? D3DUSAGE_DEPTHSTENCIL
                                                       : 0;
    m_desc.Pool = pool;
    m_desc.MultiSampleType = multiSample;
    m_desc.MultiSampleQuality = quality;
    m_desc.Width = width;
    m_desc.Height = height;
    m_uPitch = RowPitch(*format, width);
}

// A level surface has no GL objects of its own, since they belong to its texture, so for it the
// branches below do nothing.
Surface::~Surface()
{
    m_pDevice->ForgetSurface(this);
    if (m_glTexture) {
        glDeleteTextures(1, &m_glTexture);
        m_pDevice->ForgetGlTexture(m_glTexture);
    }
    if (m_glRenderbuffer)
        glDeleteRenderbuffers(1, &m_glRenderbuffer);
    const int64_t bytes = static_cast<int64_t>(m_uPitch) * RowCount(*m_pFormat, m_desc.Height);
    if (m_glTexture || m_glRenderbuffer)
        m_pDevice->TrackBytes(-bytes * m_iSamples);
    if (m_glResolved) {
        glDeleteFramebuffers(1, &m_glResolvedFramebuffer);
        glDeleteRenderbuffers(1, &m_glResolved);
        m_pDevice->TrackBytes(-bytes);
    }
}

// Allocates a standalone surface. Offscreen plain surfaces get system memory at once, and a GL
// texture as well in the default pool. Depth surfaces and multisampled targets become
// renderbuffers, and single-sampled colour targets become textures.
HRESULT Surface::Create()
{
    const GLsizei width = static_cast<GLsizei>(m_desc.Width), height = static_cast<GLsizei>(m_desc.Height);
    const size_t bytes = static_cast<size_t>(m_uPitch) * RowCount(*m_pFormat, m_desc.Height);
    if (m_kind == SurfaceKind::OffscreenPlain) {
        m_pMemory.reset(new (std::nothrow) uint8_t[bytes]);
        if (!m_pMemory)
            return E_OUTOFMEMORY;
        std::memset(m_pMemory.get(), 0, bytes);
        if (m_desc.Pool != D3DPOOL_DEFAULT)
            return D3D_OK;
    } else {
        m_iSamples = m_pDevice->D3D()->SampleCount(m_desc.MultiSampleType, m_desc.MultiSampleQuality);
        if (m_iSamples == 0)
            return D3DERR_INVALIDCALL;
    }
    ClearErrors();
    if (m_kind == SurfaceKind::DepthStencil || m_iSamples > 1) {
        glCreateRenderbuffers(1, &m_glRenderbuffer);
        if (m_iSamples > 1) {
            glNamedRenderbufferStorageMultisample(m_glRenderbuffer, m_iSamples, m_pFormat->internalFormat, width,
                                                  height);
            // A multisampled colour target gets a second, single-sampled renderbuffer of the same
            // size and format, with its own framebuffer, to hold the resolved image. Depth
            // surfaces get none.
            if (m_kind != SurfaceKind::DepthStencil) {
                glCreateRenderbuffers(1, &m_glResolved);
                glNamedRenderbufferStorage(m_glResolved, m_pFormat->internalFormat, width, height);
                glCreateFramebuffers(1, &m_glResolvedFramebuffer);
                glNamedFramebufferRenderbuffer(m_glResolvedFramebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                               m_glResolved);
                glNamedFramebufferReadBuffer(m_glResolvedFramebuffer, GL_COLOR_ATTACHMENT0);
                glNamedFramebufferDrawBuffer(m_glResolvedFramebuffer, GL_COLOR_ATTACHMENT0);
            }
        } else {
            glNamedRenderbufferStorage(m_glRenderbuffer, m_pFormat->internalFormat, width, height);
        }
    } else {
        glCreateTextures(GL_TEXTURE_2D, 1, &m_glTexture);
        glTextureStorage2D(m_glTexture, 1, m_pFormat->internalFormat, width, height);
        SetSwizzle(m_glTexture, *m_pFormat);
    }
    if (OutOfMemory())
        return D3DERR_OUTOFVIDEOMEMORY;
    // Each sample costs a full image, and the resolve buffer one more. A colour target with 4
    // samples therefore counts 5 times its bytes, which the destructor takes back as 4 and 1.
    m_pDevice->TrackBytes(static_cast<int64_t>(bytes) * (m_iSamples + (m_glResolved ? 1 : 0)));
    return D3D_OK;
}

// A level surface has no life of its own: its references are counted on the texture that owns it,
// so the texture cannot vanish while a level is held. Release must follow the same route, or the
// counts would drift apart.
ULONG Surface::AddRef() { return m_pContainer ? m_pContainer->PublicAddRef() : PublicAddRef(); }

ULONG Surface::Release() { return m_pContainer ? m_pContainer->PublicRelease() : PublicRelease(); }

// Bindings follow the same rule as references and go to the owning texture when there is one. Each
// call needs a matching UnbindSurface.
void Surface::BindSurface()
{
    if (m_pContainer)
        m_pContainer->BindAddRef();
    else
        BindAddRef();
}

void Surface::UnbindSurface()
{
    if (m_pContainer)
        m_pContainer->BindRelease();
    else
        BindRelease();
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc)
{
    if (!pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = m_desc;
    return D3D_OK;
}

// A level answers for its texture. Among standalone surfaces, only offscreen plain ones outside
// the default pool live purely in system memory.
bool Surface::IsGpu() const
{
    if (m_pContainer)
        return m_pContainer->IsGpu();
    return m_kind != SurfaceKind::OffscreenPlain || m_desc.Pool == D3DPOOL_DEFAULT;
}

UINT Surface::Samples() const { return static_cast<UINT>(m_iSamples); }

// May return null: for a level of a texture that cannot be locked, and for a render target that
// has not been locked yet, because its memory is allocated by the first LockRect.
uint8_t* Surface::Memory()
{
    if (m_pContainer)
        return m_pContainer->IsLockable() ? m_pContainer->SubMemory(m_uFace, m_uLevel) : nullptr;
    return m_pMemory.get();
}

UINT Surface::Pitch() const { return m_uPitch; }

// Makes an empty one-level texture with the same size, format and swizzle as this surface, fit to
// be swapped in by ExchangeTexture. The caller owns it, and its bytes are not counted with the
// device.
GLuint Surface::CreateTwinTexture() const
{
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, m_pFormat->internalFormat, static_cast<GLsizei>(m_desc.Width),
                       static_cast<GLsizei>(m_desc.Height));
    SetSwizzle(texture, *m_pFormat);
    return texture;
}

// Swaps the GL texture without deleting anything. The caller becomes the owner of the returned
// name, and the surface's destructor deletes the new one. The byte count is left alone, so the new
// texture should match the old in size and format.
GLuint Surface::ExchangeTexture(GLuint texture)
{
    const GLuint old = m_glTexture;
    m_glTexture = texture;
    return old;
}

void Surface::AttachTo(GLuint framebuffer, GLenum attachment)
{
    if (m_pContainer) {
        // Goes through GlName, so an evicted texture is restored before it is attached.
        const GLuint texture = m_pContainer->GlName();
        // Attaching a cube map as a whole would make a layered attachment with all six faces. The
        // layer call picks the one face this surface stands for.
        if (m_pContainer->Kind() == D3DRTYPE_CUBETEXTURE)
            glNamedFramebufferTextureLayer(framebuffer, attachment, texture, static_cast<GLint>(m_uLevel),
                                           static_cast<GLint>(m_uFace));
        else
            glNamedFramebufferTexture(framebuffer, attachment, texture, static_cast<GLint>(m_uLevel));
    } else if (m_glTexture) {
        glNamedFramebufferTexture(framebuffer, attachment, m_glTexture, 0);
    } else {
        glNamedFramebufferRenderbuffer(framebuffer, attachment, GL_RENDERBUFFER, m_glRenderbuffer);
    }
}

// A level surface passes the lock to its texture, so locking through either one shares the same
// record. A standalone surface keeps its own in m_lock and allows one lock at a time. Depth
// surfaces are refused.
HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags)
{
    if (!pLockedRect)
        return D3DERR_INVALIDCALL;
    pLockedRect->pBits = nullptr;
    bool valid = true;
    const D3DBOX box = BoxFromRect(pRect, &valid);
    if (!valid)
        return D3DERR_INVALIDCALL;
    if (m_pContainer)
        return m_pContainer->LockSub(m_uFace, m_uLevel, pRect ? &box : nullptr, Flags, &pLockedRect->Pitch, nullptr,
                                     &pLockedRect->pBits);
    if (m_lock.locked || m_kind == SurfaceKind::DepthStencil)
        return D3DERR_INVALIDCALL;
    // Only single-sampled render targets that were created as lockable can be locked.
    if (m_kind == SurfaceKind::RenderTarget && (!m_bLockable || m_iSamples > 1))
        return D3DERR_INVALIDCALL;
    RECT region = {0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height)};
    if (pRect) {
        region = *pRect;
        // BoxFromRect has already refused negative and empty rectangles, so only the upper limits
        // are left to test.
        if (region.right > static_cast<LONG>(m_desc.Width) || region.bottom > static_cast<LONG>(m_desc.Height))
            return D3DERR_INVALIDCALL;
    }
    const bool compressed = (m_pFormat->flags & FMT_COMPRESSED) != 0;
    if (compressed && ((region.left & 3) || (region.top & 3)))
        return D3DERR_INVALIDCALL;
    // Offscreen surfaces got their memory in Create. A render target gets it at its first lock and
    // keeps it for later ones, so targets that are never locked cost no system memory.
    if (!m_pMemory) {
        const size_t bytes = static_cast<size_t>(m_uPitch) * RowCount(*m_pFormat, m_desc.Height);
        m_pMemory.reset(new (std::nothrow) uint8_t[bytes]);
        if (!m_pMemory)
            return E_OUTOFMEMORY;
        std::memset(m_pMemory.get(), 0, bytes);
    }
    const UINT block = compressed ? 4 : 1;
    // Same block arithmetic as in LockSub, without slices: the pointer leads to the first locked
    // pixel or block, while the pitch stays that of the full surface.
    uint8_t* bits = m_pMemory.get() + static_cast<size_t>(region.top / block) * m_uPitch +
                    static_cast<size_t>(region.left / block) * m_pFormat->blockBytes;
    // The GPU may have drawn to the target since the last lock, so the locked region is read back
    // first. With the discard flag the old contents are not wanted and the read, which can stall,
    // is skipped.
    if (m_kind == SurfaceKind::RenderTarget && !(Flags & D3DLOCK_DISCARD))
        m_pDevice->ReadSurface(this, region, bits, m_uPitch);
    m_lock = {true,
              Flags,
              static_cast<UINT>(region.left),
              static_cast<UINT>(region.top),
              0,
              static_cast<UINT>(region.right - region.left),
              static_cast<UINT>(region.bottom - region.top),
              1};
    pLockedRect->Pitch = static_cast<INT>(m_uPitch);
    pLockedRect->pBits = bits;
    return D3D_OK;
}

// Ends the lock and, for an uncompressed surface with a GL texture, uploads the locked rectangle.
// Only the locked flag is cleared, so the region in m_lock is still valid for the upload below.
HRESULT Surface::UnlockRect()
{
    if (m_pContainer)
        return m_pContainer->UnlockSub(m_uFace, m_uLevel);
    if (!m_lock.locked)
        return D3DERR_INVALIDCALL;
    m_lock.locked = false;
    if ((m_lock.flags & D3DLOCK_READONLY) || !m_glTexture || (m_pFormat->flags & FMT_COMPRESSED))
        return D3D_OK;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(m_desc.Width));
    // Finds the first locked pixel again from the stored origin. With a pitch of 64 and 4 bytes a
    // pixel, x = 3 and y = 2 give 2 * 64 + 3 * 4 = 140 bytes.
    const uint8_t* data = m_pMemory.get() + static_cast<size_t>(m_lock.y) * m_uPitch +
                          static_cast<size_t>(m_lock.x) * m_pFormat->blockBytes;
    glTextureSubImage2D(m_glTexture, 0, static_cast<GLint>(m_lock.x), static_cast<GLint>(m_lock.y),
                        static_cast<GLsizei>(m_lock.width), static_cast<GLsizei>(m_lock.height),
                        m_pFormat->uploadFormat, m_pFormat->uploadType, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return D3D_OK;
}

// An unchecked cast that relies on every surface passed in being one of this library's own. Null
// stays null.
Surface* ToSurface(IDirect3DSurface9* surface) { return static_cast<Surface*>(surface); }

}  // namespace Vask::Gfx
