/*
 * Turns image bytes into managed Direct3D 9 textures and keeps shared handles to them in small
 * fixed lists. A file load reads the whole stream and passes its bytes to the handle's memory
 * loader, which reads the image description, picks a size and pixel format, lets D3DX build the
 * texture, and swaps out the old one only once the new one exists. The device, a size option and
 * the loading of textures by name come from the render server. A handle's own count starts at zero
 * for its first holder and is separate from the COM reference it has on the device texture. Lists
 * that own their references raise and drop that count as slots change.
 */
#include "RenderSystem/Texture.h"

#include "Base/Log.h"
#include "Platform/Graphics/D3D9.h"
#include "Platform/Graphics/D3DX/D3DX9Tex.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"

#include <cstdlib>
#include <cstring>

namespace Vask {

namespace {

// Widened to 64 bits so that the %llX in the log messages gets an argument of the right size in
// 32-bit and 64-bit builds alike.
unsigned long long Address(const void* data)
{
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data));
}

// The device is borrowed from the server: no reference is added, so callers must not release it.
IDirect3DDevice9* ServerDevice()
{
    RenderServer* server = GetRenderServer();
    return server ? server->GetDevice() : nullptr;
}

bool IsCompressed(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

// The format a load creates from the file's format under the two flags.
D3DFORMAT TargetFormat(D3DFORMAT file, bool decompress, bool reduce16, const void* data)
{
    // Without either flag the file's format is kept as it is.
    D3DFORMAT target = file;
    // Decompression maps by alpha: DXT1 has at most one bit of it and goes to A1R5G5B5, while DXT2
    // to DXT5 go to A4R4G4B4. Plain 24-bit and 32-bit colour keeps its depth, and palette images
    // become R5G6B5.
    if (decompress) {
        switch (file) {
        case D3DFMT_R8G8B8:
        case D3DFMT_X8R8G8B8:
            target = D3DFMT_R8G8B8;
            break;
        case D3DFMT_A8R8G8B8:
            target = D3DFMT_A8R8G8B8;
            break;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_P8:
            target = D3DFMT_R5G6B5;
            break;
        case D3DFMT_A1R5G5B5:
        case D3DFMT_DXT1:
            target = D3DFMT_A1R5G5B5;
            break;
        case D3DFMT_A4R4G4B4:
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5:
            target = D3DFMT_A4R4G4B4;
            break;
        default:
            FatalError("Unsupported format %d in memory(0x%llX)", static_cast<int>(file), Address(data));
        }
    }
    // This switch runs second and overwrites the choice above, so with both flags set its result
    // counts. A DXT1 file first maps to A1R5G5B5 and then returns to DXT1; an A8R8G8B8 file ends
    // as A4R4G4B4.
    if (reduce16) {
        switch (file) {
        case D3DFMT_R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_P8:
            target = D3DFMT_R5G6B5;
            break;
        case D3DFMT_A8R8G8B8:
        case D3DFMT_A4R4G4B4:
            target = D3DFMT_A4R4G4B4;
            break;
        case D3DFMT_A1R5G5B5:
            target = D3DFMT_A1R5G5B5;
            break;
        default:
            // Block-compressed formats already take 4 or 8 bits a texel, less than the 16-bit
            // formats, so they pass through unchanged.
            if (!IsCompressed(file))
                FatalError("Unsupported format %d in memory(0x%llX)", static_cast<int>(file), Address(data));
            target = file;
            break;
        }
    }
    return target;
}

// The scale that brings the largest edge within the limits, or 0 when the
// image keeps its size.
float LoadScale(UINT width, UINT height, UINT depth, int32_t maxSize)
{
    // A limit of zero or less means no limit.
    if (maxSize <= 0)
        return 0.0f;
    const UINT limit = static_cast<UINT>(maxSize);
    if (width <= limit && height <= limit && depth <= limit)
        return 0.0f;
    UINT largest = width > height ? width : height;
    largest = depth > largest ? depth : largest;
    // Option 5 of the server can replace the caller's limit as the target, but only when an edge
    // is over that limit and the option is smaller than the largest edge. For 2048 x 1024 with
    // maxSize 512 and the option at 0, the scale is 512 / 2048 = 0.25, giving 512 x 256. With the
    // option at 1024 the scale is 0.5, giving 1024 x 512, so the result may exceed maxSize.
    RenderServer* server = GetRenderServer();
    uint32_t second = 0;
    if (server)
        server->GetTextureOption(5, &second);
    const UINT target = (second != 0 && second < largest) ? second : limit;
    return static_cast<float>(target) / static_cast<float>(largest);
}

// The cast cuts off the fraction: 683 at a scale of 0.75 is 512.25 and becomes 512.
UINT Scaled(UINT size, float scale) { return static_cast<UINT>(static_cast<float>(size) * scale); }

// Dithering is added for the 16-bit case to hide the banding that fewer bits per channel would
// show.
DWORD LoadFilter(bool reduce16) { return reduce16 ? (D3DX_FILTER_LINEAR | D3DX_FILTER_DITHER) : D3DX_FILTER_LINEAR; }

// The start of a load from memory: the settings kept and the image's
// description read; false for no data, or (with the warning) for data that is
// not an image. kind names the texture in the message.
bool BeginLoad(TextureLoadSettings& kept, const void* data, uint32_t size, const char* kind,
               const TextureLoadSettings& settings, D3DXIMAGE_INFO& info)
{
    // An empty buffer returns before the settings are stored, so the previous ones survive it.
    // Data that is not an image does replace them, though the old texture stays.
    if (size == 0)
        return false;
    kept = settings;
    const HRESULT hr = D3DXGetImageInfoFromFileInMemory(data, size, &info);
    if (FAILED(hr)) {
        LogMessage("WARNING: Can't load memory %s: 0x%llX, failed code 1 (0x%X)", kind, Address(data),
                   static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

// Whether a creation from memory gave its texture; a failure is logged.
bool MadeFromMemory(HRESULT hr, const void* texture, const char* kind, const void* data)
{
    if (FAILED(hr) || !texture) {
        LogMessage("Failed to load memory %s (0x%llX), code(0x%X)", kind, Address(data), static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

// Opens a file and hands its content to a memory loader.
template <typename Load>
bool LoadFile(const char* name, const char* kind, Load load)
{
    IFileStream* stream = VFS_OpenFile(name, VFS_MODE_READ);
    if (!stream) {
        LogMessage("WARNING: Can't open %s: %s", kind, name);
        return false;
    }
    // The content belongs to the stream, so the loader has to finish with it before the close
    // below. Both the failure and the success path reach that close.
    const uint8_t* content = stream->GetContent();
    const uint32_t size = stream->Size();
    bool loaded = false;
    // The loader runs inside the second condition, so it is called only for a stream with content,
    // and its result is what the function returns.
    if (!content || size == 0)
        LogMessage("WARNING: Can't load %s: %s: invalid stream", kind, name);
    else if (!(loaded = load(content, size)))
        LogMessage("WARNING: Failed to load %s: %s", kind, name);
    VFS_CloseFile(stream);
    return loaded;
}

// A texture of a kind loaded from a file by its memory loader; true when it
// holds a texture afterwards.
template <typename T>
bool LoadTextureFile(T* texture, const char* name, const char* kind, bool decompress, bool reduce16,
                     int32_t maxSize, int32_t mipLevels)
{
    // The result is dropped on purpose of the rule above: a failed reload leaves the earlier
    // texture in place, and the answer then is still true. A caller that must know whether this
    // very load worked cannot tell from the return value.
    LoadFile(name, kind, [&](const uint8_t* data, uint32_t size) {
        return texture->LoadFromMemory(data, size, decompress, reduce16, maxSize, mipLevels);
    });
    return texture->GetD3DTexture() != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texture

Texture::~Texture()
{
    // Derived destructors have run by now. The cube and volume ones release through their typed
    // pointer and clear this one, which keeps the single reference from being released twice.
    if (m_pTexture) {
        m_pTexture->Release();
        m_pTexture = nullptr;
    }
    // The server may already be gone at shutdown. While it exists it is told about each destroyed
    // texture, and the table entry is removed only for textures that were listed.
    if (RenderServer* server = GetRenderServer()) {
        server->ForgetTexture(this);
        if (m_wFlags & TEXTURE_LISTED)
            server->RemoveTexture(this);
    }
}

// The count holds the holders beyond the first. A new texture at 0 is deleted by its first
// release; one raised to 1 survives the first release, which returns 0, and is deleted by the
// second, which returns 0 as well. A result of 0 therefore does not say whether the object still
// exists.
int32_t Texture::Release()
{
    if (m_iRefCount < 1) {
        delete this;
        return 0;
    }
    return --m_iRefCount;
}

DWORD Texture::GetLevelCount() const
{
    return m_pTexture ? m_pTexture->GetLevelCount() : 0;
}

void Texture::SetPriority(DWORD priority)
{
    if (m_pTexture)
        m_pTexture->SetPriority(priority);
}

DWORD Texture::GetPriority() const
{
    return m_pTexture ? m_pTexture->GetPriority() : 0;
}

// False without a device texture, or when D3DX cannot write the file.
bool Texture::SaveToFile(const char* path, D3DXIMAGE_FILEFORMAT format)
{
    return m_pTexture && SUCCEEDED(D3DXSaveTextureToFileA(path, format, m_pTexture, nullptr));
}

// ---------------------------------------------------------------------------
// Texture2D

IDirect3DTexture9* Texture2D::GetTexture() const
{
    return static_cast<IDirect3DTexture9*>(m_pTexture);
}

Texture2D::~Texture2D()
{
    // A surface is kept here only when GetPixels handed out a pointer straight into its locked
    // bits, so it is still locked and needs unlocking before its release. Pixels copied to the
    // owned buffer are freed by its unique_ptr.
    if (m_pPixelSurface) {
        m_pPixelSurface->UnlockRect();
        m_pPixelSurface->Release();
    }
}

// The old texture is released before the new one is stored, so the caller must bring a reference
// of its own, even when both are the same object.
void Texture2D::Adopt(IDirect3DTexture9* texture)
{
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    ReadSize();
}

void Texture2D::ReadSize()
{
    D3DSURFACE_DESC desc{};
    if (GetTexture() && SUCCEEDED(GetTexture()->GetLevelDesc(0, &desc))) {
        m_iWidth = static_cast<int32_t>(desc.Width);
        m_iHeight = static_cast<int32_t>(desc.Height);
    } else {
        // The fallback of 1 x 1 keeps the size non-zero for code that divides by it.
        m_iWidth = 1;
        m_iHeight = 1;
    }
}

bool Texture2D::LoadFromFile(const char* name, bool decompress, bool reduce16, int32_t maxSize, int32_t mipLevels)
{
    return LoadTextureFile(this, name, "texture", decompress, reduce16, maxSize, mipLevels);
}

bool Texture2D::LoadFromMemory(const void* data, uint32_t size, bool decompress, bool reduce16, int32_t maxSize,
                               int32_t mipLevels)
{
    D3DXIMAGE_INFO info{};
    if (!BeginLoad(m_load, data, size, "texture", {decompress, reduce16, maxSize, mipLevels}, info))
        return false;
    // D3DX_DEFAULT leaves the size to D3DX, which takes it from the file. It stays in force when
    // LoadScale returns 0.
    UINT width = D3DX_DEFAULT, height = D3DX_DEFAULT;
    const float scale = LoadScale(info.Width, info.Height, 0, maxSize);
    if (scale > 0.0f) {
        width = Scaled(info.Width, scale);
        height = Scaled(info.Height, scale);
    }
    const D3DFORMAT format = TargetFormat(info.Format, decompress, reduce16, data);
    IDirect3DTexture9* texture = nullptr;
    // The mip count is passed on as given: 0 asks for the full chain, and -1 becomes D3DX_DEFAULT
    // through the cast, with the same effect.
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        ServerDevice(), data, size, width, height, static_cast<UINT>(mipLevels), 0, format, D3DPOOL_MANAGED,
        LoadFilter(reduce16), D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
    // Checked before Adopt, so a failed creation leaves the current texture and its size
    // untouched.
    if (!MadeFromMemory(hr, texture, "texture", data))
        return false;
    Adopt(texture);
    return true;
}

bool Texture2D::CreateFromMemory(const void* data, uint32_t size, D3DFORMAT format, int32_t mipLevels)
{
    // Recorded for the getters only; the 4096 does not limit the size here, since LoadScale is not
    // consulted. The record changes even if the creation then fails.
    m_load = {false, false, 4096, mipLevels};
    IDirect3DTexture9* texture = nullptr;
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        ServerDevice(), data, size, D3DX_DEFAULT, D3DX_DEFAULT, static_cast<UINT>(mipLevels), 0, format,
        D3DPOOL_MANAGED, D3DX_FILTER_LINEAR, D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
    if (!MadeFromMemory(hr, texture, "texture", data))
        return false;
    Adopt(texture);
    return true;
}

bool Texture2D::Attach(IDirect3DTexture9* texture)
{
    if (!texture)
        return false;
    m_load = {true, false, 4096, static_cast<int32_t>(texture->GetLevelCount())};
    // The reference is added before Adopt releases the old texture. When the same texture is
    // attached again, the other order could destroy it in between.
    texture->AddRef();
    Adopt(texture);
    return true;
}

// Copies the top level into a system-memory surface, letting D3DX convert or decompress it to
// A8R8G8B8 on the way. The first success is cached and later calls return the same pointer, which
// this object owns and the caller must not free. A failure caches nothing, so the next call tries
// again.
const uint8_t* Texture2D::GetPixels()
{
    if (m_pPixels)
        return m_pPixels;
    IDirect3DTexture9* texture = GetTexture();
    IDirect3DDevice9* device = ServerDevice();
    if (!texture || !device)
        return nullptr;
    IDirect3DSurface9* level = nullptr;
    if (FAILED(texture->GetSurfaceLevel(0, &level)) || !level)
        return nullptr;
    D3DSURFACE_DESC desc{};
    IDirect3DSurface9* copy = nullptr;
    // The steps depend on each other and stop at the first failure. The copy may exist by then,
    // which is why the failure path below checks it before releasing.
    bool ok = SUCCEEDED(level->GetDesc(&desc)) &&
              SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8,
                                                            D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
              copy && SUCCEEDED(D3DXLoadSurfaceFromSurface(copy, nullptr, nullptr, level, nullptr, nullptr,
                                                           D3DX_DEFAULT, 0));
    level->Release();
    D3DLOCKED_RECT locked{};
    if (ok)
        ok = SUCCEEDED(copy->LockRect(&locked, nullptr, 0)) && locked.pBits;
    if (!ok) {
        if (copy)
            copy->Release();
        return nullptr;
    }
    const size_t rowBytes = static_cast<size_t>(desc.Width) * 4u;
    // With no padding between rows the locked bits already have the promised layout, so the
    // surface is kept locked and nothing is copied. A width of 5 needs 20 bytes a row; with a
    // pitch of 32 the rows are packed into a buffer instead.
    if (static_cast<size_t>(locked.Pitch) == rowBytes) {
        m_pPixelSurface = copy;
        m_pPixels = static_cast<uint8_t*>(locked.pBits);
        return m_pPixels;
    }
    // The buffer can start uninitialised because the loop below fills all of its rows.
    m_pOwnedPixels = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * desc.Height);
    m_pPixels = m_pOwnedPixels.get();
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(m_pPixels + rowBytes * y, static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y,
                    rowBytes);
    copy->UnlockRect();
    copy->Release();
    return m_pPixels;
}

// Takes no size, so the caller has to make sure that the header and the data of the levels used
// are there. The level count comes from the settings of an earlier load or Attach, and is 0 on a
// fresh object.
bool Texture2D::Load3Dc(const void* data)
{
    // DDS header fields (after the "DDS " magic the caller has skipped).
    constexpr uint32_t DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000,
                       DDSD_LINEARSIZE = 0x80000;
    constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_MIPMAP = 0x400000;
    IDirect3DDevice9* device = ServerDevice();
    if (!data || !device)
        return false;
    // The 31 values are the 124 bytes of a DDS header. Copying them out avoids reading through a
    // pointer that may not be aligned.
    uint32_t header[31];
    std::memcpy(header, data, sizeof(header));
    // The height comes before the width in the header.
    const uint32_t headerSize = header[0], flags = header[1], height = header[2], width = header[3];
    const uint32_t mipCount = header[6], caps = header[26];
    const uint32_t needed = DDSD_PIXELFORMAT | DDSD_WIDTH | DDSD_HEIGHT | DDSD_LINEARSIZE;
    if ((flags & needed) != needed)
        return false;
    int32_t levels = 1;
    // A mip chain is used only when the header's flags and both caps bits agree; otherwise just
    // the top level is read.
    if ((flags & DDSD_MIPMAPCOUNT) && (caps & DDSCAPS_MIPMAP) && (caps & DDSCAPS_COMPLEX)) {
        levels = m_load.mipLevels;
        // Zero asks for all levels, and a larger request is cut to what the file has: 3 of 10
        // stays 3, 0 becomes 10, and -1 turns into a huge unsigned value and also becomes 10.
        if (levels == 0 || static_cast<uint32_t>(levels) > mipCount)
            levels = static_cast<int32_t>(mipCount);
        // The flags promise mipmaps but the count is zero, so there is nothing to create.
        if (levels == 0)
            return false;
    }
    IDirect3DTexture9* texture = nullptr;
    const HRESULT hr = device->CreateTexture(width, height, static_cast<UINT>(levels), 0,
                                             static_cast<D3DFORMAT>(MAKEFOURCC('A', 'T', 'I', '2')), D3DPOOL_MANAGED,
                                             &texture, nullptr);
    if (FAILED(hr) || !texture) {
        LogMessage("WARNING: Unable to create 3dc texture (%d,%d,%d), code(0x%X)", static_cast<int>(width),
                   static_cast<int>(height), levels, static_cast<unsigned>(hr));
        return false;
    }
    // The header's own size field gives the distance to the first level, as the data begins at
    // that field.
    const uint8_t* bits = static_cast<const uint8_t*>(data) + headerSize;
    uint32_t w = width, h = height;
    for (int32_t level = 0; level < levels; ++level) {
        D3DLOCKED_RECT locked{};
        const HRESULT lockResult =
            texture->LockRect(static_cast<UINT>(level), &locked, nullptr, level == 0 ? D3DLOCK_DISCARD : 0);
        if (FAILED(lockResult)) {
            LogMessage("WARNING: Failed to lock mip level %d for 3dc texture, code (0x%X)", level,
                       static_cast<unsigned>(lockResult));
            break;
        }
        // ATI2 stores a 4 x 4 block in 16 bytes, one byte a texel, and cannot go below one block.
        // Levels of 8 x 8, 4 x 4, 2 x 2 and 1 x 1 take 64, 16, 16 and 16 bytes.
        const uint32_t bytes = w * h > 16 ? w * h : 16;
        std::memcpy(locked.pBits, bits, bytes);
        texture->UnlockRect(static_cast<UINT>(level));
        bits += bytes;
        // Each edge halves but stops at 1, so a long texture can go on shrinking in the other
        // direction.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    // The size is taken from the header here, so this replaces the texture directly without going
    // through Adopt.
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    m_iWidth = static_cast<int32_t>(width);
    m_iHeight = static_cast<int32_t>(height);
    return true;
}

// ---------------------------------------------------------------------------
// CubeTexture

CubeTexture::~CubeTexture()
{
    // The typed pointer is the same object as the base's.
    if (m_pCube) {
        // Both pointers share one reference. Clearing the base's copy stops the base destructor
        // from releasing it again.
        m_pCube->Release();
        m_pCube = nullptr;
        m_pTexture = nullptr;
    }
}

bool CubeTexture::LoadFromFile(const char* name, bool decompress, bool reduce16, int32_t maxSize, int32_t mipLevels)
{
    return LoadTextureFile(this, name, "cube texture", decompress, reduce16, maxSize, mipLevels);
}

bool CubeTexture::LoadFromMemory(const void* data, uint32_t size, bool decompress, bool reduce16, int32_t maxSize,
                                 int32_t mipLevels)
{
    D3DXIMAGE_INFO info{};
    if (!BeginLoad(m_load, data, size, "cube texture", {decompress, reduce16, maxSize, mipLevels}, info))
        return false;
    // D3DX can describe a flat image too, so the kind is checked before creation is tried. A
    // mismatch keeps the current cube.
    if (info.ResourceType != D3DRTYPE_CUBETEXTURE) {
        LogMessage("WARNING: Texture is not cubemap");
        return false;
    }
    UINT edge = D3DX_DEFAULT;
    const float scale = LoadScale(info.Width, info.Height, 0, maxSize);
    // One edge is enough because the faces of a cube map are square.
    if (scale > 0.0f)
        edge = Scaled(info.Width, scale);
    const D3DFORMAT format = TargetFormat(info.Format, decompress, reduce16, data);
    IDirect3DCubeTexture9* cube = nullptr;
    const HRESULT hr = D3DXCreateCubeTextureFromFileInMemoryEx(ServerDevice(), data, size, edge,
                                                               static_cast<UINT>(mipLevels), 0, format,
                                                               D3DPOOL_MANAGED, LoadFilter(reduce16), D3DX_DEFAULT,
                                                               0, nullptr, nullptr, &cube);
    if (!MadeFromMemory(hr, cube, "cube texture", data))
        return false;
    if (m_pCube)
        m_pCube->Release();
    // Both pointers have to change together: the base class answers level, priority and save calls
    // through its own.
    m_pCube = cube;
    m_pTexture = cube;
    return true;
}

// ---------------------------------------------------------------------------
// VolumeTexture

VolumeTexture::~VolumeTexture()
{
    if (m_pVolume) {
        m_pVolume->Release();
        m_pVolume = nullptr;
        m_pTexture = nullptr;
    }
}

bool VolumeTexture::LoadFromFile(const char* name, bool decompress, bool reduce16, int32_t maxSize,
                                 int32_t mipLevels)
{
    return LoadTextureFile(this, name, "volume texture", decompress, reduce16, maxSize, mipLevels);
}

bool VolumeTexture::LoadFromMemory(const void* data, uint32_t size, bool decompress, bool reduce16,
                                   int32_t maxSize, int32_t mipLevels)
{
    D3DXIMAGE_INFO info{};
    if (!BeginLoad(m_load, data, size, "volume texture", {decompress, reduce16, maxSize, mipLevels}, info))
        return false;
    if (info.ResourceType != D3DRTYPE_VOLUMETEXTURE) {
        LogMessage("WARNING: Texture is not volume texture");
        return false;
    }
    UINT width = D3DX_DEFAULT, height = D3DX_DEFAULT, depth = D3DX_DEFAULT;
    // The depth counts towards the limit and shrinks by the same factor: 256 x 256 x 64 with a
    // limit of 128, and the server option at 0, gives 128 x 128 x 32.
    const float scale = LoadScale(info.Width, info.Height, info.Depth, maxSize);
    if (scale > 0.0f) {
        width = Scaled(info.Width, scale);
        height = Scaled(info.Height, scale);
        depth = Scaled(info.Depth, scale);
    }
    const D3DFORMAT format = TargetFormat(info.Format, decompress, reduce16, data);
    IDirect3DVolumeTexture9* volume = nullptr;
    const HRESULT hr = D3DXCreateVolumeTextureFromFileInMemoryEx(
        ServerDevice(), data, size, width, height, depth, static_cast<UINT>(mipLevels), 0, format, D3DPOOL_MANAGED,
        LoadFilter(reduce16), D3DX_DEFAULT, 0, nullptr, nullptr, &volume);
    if (!MadeFromMemory(hr, volume, "volume texture", data))
        return false;
    if (m_pVolume)
        m_pVolume->Release();
    m_pVolume = volume;
    m_pTexture = volume;
    // The size is read back from the created texture, since D3DX may have adjusted it. If that
    // fails, the previous width and height stay.
    D3DVOLUME_DESC desc{};
    if (SUCCEEDED(volume->GetLevelDesc(0, &desc))) {
        m_iWidth = static_cast<int32_t>(desc.Width);
        m_iHeight = static_cast<int32_t>(desc.Height);
    }
    return true;
}

// ---------------------------------------------------------------------------
// TextureRT

void TextureRT::SetTexture(IDirect3DBaseTexture9* texture, int32_t width, int32_t height)
{
    // No reference is added for the new texture, so the caller gives up its own. The old one goes
    // first, so passing the held texture again needs a further reference. Null empties the handle
    // and sets its size to 0.
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    m_iWidth = texture ? width : 0;
    m_iHeight = texture ? height : 0;
}

// ---------------------------------------------------------------------------
// TextureArray

void TextureArray::Clear()
{
    // Slots are set to null even when the list owns nothing. Resize and AppendEmpty grow the count
    // on the footing that what lies beyond it holds no live reference. The ownership setting
    // should match the one in force when the slots were filled, as it decides whether they are
    // released here.
    for (int32_t i = 0; i < m_iCount; ++i) {
        if (m_apTextures[i] && m_bOwnsReferences)
            m_apTextures[i]->Release();
        m_apTextures[i] = nullptr;
    }
    m_iCount = 0;
}

// Loads a texture by name into an existing slot; a null name empties the slot and counts as
// success. A failed load leaves the slot empty and returns false.
bool TextureArray::Set(int32_t index, const char* name)
{
    if (index < 0 || index >= m_iCount)
        return false;
    Texture*& slot = m_apTextures[index];
    if (m_bOwnsReferences) {
        // An owning list that already holds this name, ignoring case, keeps its texture and skips
        // the server. A list without ownership asks the server again each time.
        if (slot && name && slot->GetName().EqualsNoCase(name))
            return true;
        if (slot) {
            slot->Release();
            slot = nullptr;
        }
        if (!name)
            return true;
    } else if (!name) {
        slot = nullptr;
        return true;
    }
    RenderServer* server = GetRenderServer();
    // The count is not raised here, unlike in Put and CopyFrom, which store textures that others
    // have loaded.
    slot = server ? server->LoadTexture(name) : nullptr;
    return slot != nullptr;
}

// Returns the first match, ignoring case, or -1. Empty slots are skipped.
int32_t TextureArray::Find(const char* name) const
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < m_iCount; ++i)
        if (m_apTextures[i] && m_apTextures[i]->GetName().EqualsNoCase(name))
            return i;
    return -1;
}

// Drops the current content even when the new count is the same. Counts above 16 are cut to 16,
// and zero or less leaves the list empty.
void TextureArray::Resize(int32_t count)
{
    if (m_iCount > 0)
        Clear();
    if (count > 0)
        m_iCount = count > MAX_TEXTURES ? MAX_TEXTURES : count;
}

bool TextureArray::Add(const char* name)
{
    if (m_iCount >= MAX_TEXTURES)
        return false;
    // The slot is added first because Set rejects an index at or beyond the count. If the load
    // then fails, the empty slot remains and the count stays one higher.
    m_apTextures[m_iCount++] = nullptr;
    return Set(m_iCount - 1, name);
}

bool TextureArray::Put(int32_t index, Texture* texture)
{
    if (index < 0 || index >= m_iCount)
        return false;
    Texture*& slot = m_apTextures[index];
    // Storing the same texture again changes no count.
    if (slot == texture)
        return true;
    if (m_bOwnsReferences) {
        // The new texture is counted before the old one is let go, as that release may delete an
        // object.
        if (texture)
            ++texture->m_iRefCount;
        if (slot)
            slot->Release();
    }
    slot = texture;
    return true;
}

void TextureArray::CopyFrom(const TextureArray& other)
{
    // Clear would empty the source as well if a list were copied onto itself.
    if (&other == this)
        return;
    Clear();
    m_iCount = other.m_iCount;
    for (int32_t i = 0; i < m_iCount; ++i) {
        m_apTextures[i] = other.m_apTextures[i];
        // This list's own setting decides on the reference; the other list's setting is not
        // copied.
        if (m_apTextures[i] && m_bOwnsReferences)
            ++m_apTextures[i]->m_iRefCount;
    }
}

void TextureArray::AppendEmpty(int32_t count)
{
    // Stops quietly at the limit: adding 5 to a list of 14 gives 16.
    for (int32_t i = 0; i < count && m_iCount < MAX_TEXTURES; ++i)
        m_apTextures[m_iCount++] = nullptr;
}

}  // namespace Vask
