/*
 * Turns image files held in memory into Direct3D 9 textures, copies pixels between surfaces, and
 * writes textures and surfaces back to BMP or DDS files. Loading goes through MakeTexture, which
 * checks the header against the device's limits, creates the texture and only then decodes the
 * file into an Image of the accepted format. The entry points copy that Image row by row into
 * locked texture levels. Saving runs the other way: locked pixels are packed into an Image,
 * encoded in memory and written out. Decoding, scaling and encoding are left to the Image
 * functions.
 */
#include "Platform/Graphics/D3DX/D3DX9Tex.h"

#include "Platform/Graphics/D3DX/Image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vask::D3DX;

// The format to try when the device cannot create a texture of a format,
// D3DFMT_UNKNOWN when there is none left.
D3DFORMAT FallbackFormat(D3DFORMAT format)
{
    // The chain must end or MakeTexture would loop forever. Of the formats returned here, A8R8G8B8
    // alone has a case of its own, and that case returns D3DFMT_UNKNOWN, so there are at most
    // three tries: R8G8B8, then X8R8G8B8, then A8R8G8B8. A new case must not lead back to a format
    // already tried.
    switch (static_cast<uint32_t>(format)) {
    case ImageFormat::A8B8G8R8:
    case ImageFormat::A8R3G3B2:
    case ImageFormat::R8G8B8:
        // R8G8B8 has no alpha, so its substitute is the 32-bit format with an unused byte; the two
        // other formats sharing this return carry alpha and keep it.
        return format == static_cast<D3DFORMAT>(ImageFormat::R8G8B8) ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
    case ImageFormat::X8B8G8R8:
        return D3DFMT_X8R8G8B8;
    case ImageFormat::X4R4G4B4:
        return D3DFMT_A4R4G4B4;
    case ImageFormat::R3G3B2:
        return D3DFMT_R5G6B5;
    case ImageFormat::A2B10G10R10:
        return D3DFMT_A2R10G10B10;
    case ImageFormat::A4L4:
        return D3DFMT_A8L8;
    case ImageFormat::R16F:
        return D3DFMT_R32F;
    case ImageFormat::G16R16:
    case ImageFormat::G32R32F:
        return D3DFMT_G16R16F;
    case ImageFormat::A16B16G16R16:
    case ImageFormat::A32B32G32R32F:
    case ImageFormat::L16:
        return D3DFMT_A16B16G16R16F;
    case ImageFormat::A8R8G8B8:
        return D3DFMT_UNKNOWN;
    default:
        return D3DFMT_A8R8G8B8;
    }
}

// Gathers the arguments of a load call. The device limits are not set here; MakeTexture adds them
// to its own copy, and the format may be replaced there too.
ImageLoadOptions Options(uint32_t type, UINT width, UINT height, UINT depth, UINT mipLevels, D3DFORMAT format,
                         DWORD filter, DWORD mipFilter, D3DCOLOR colorKey)
{
    ImageLoadOptions o;
    o.resourceType = type;
    o.width = width;
    o.height = height;
    o.depth = depth;
    o.mipLevels = mipLevels;
    o.format = static_cast<uint32_t>(format);
    o.filter = filter;
    o.mipFilter = mipFilter;
    o.colorKey = colorKey;
    return o;
}

void FillInfo(const ImageInfo& info, D3DXIMAGE_INFO* out)
{
    // The information is optional for the texture loaders, so a null target is skipped rather than
    // treated as an error.
    if (out) {
        out->Width = info.width;
        out->Height = info.height;
        out->Depth = info.depth;
        out->MipLevels = info.mipLevels;
        out->Format = static_cast<D3DFORMAT>(info.format);
        out->ResourceType = static_cast<D3DRESOURCETYPE>(info.resourceType);
        out->ImageFileFormat = static_cast<D3DXIMAGE_FILEFORMAT>(info.fileFormat);
    }
}

// Copies rows between a tightly packed surface and a locked one.
void CopyRows(uint8_t* to, size_t toPitch, const uint8_t* from, size_t fromPitch, size_t rowBytes, uint32_t rows)
{
    for (uint32_t r = 0; r < rows; ++r) {
        // The two pitches advance separately and only rowBytes are copied, so padding at the end
        // of a locked row is neither read nor written. With 12-byte rows, a packed source and a
        // locked pitch of 16, row 2 is read from offset 24 and written to offset 32. The count is
        // in stored rows, which callers take from FormatRows, not in pixel lines.
        std::memcpy(to + r * toPitch, from + r * fromPitch, rowBytes);
    }
}

// Reads the file and creates the texture with the first format the device
// takes; create(format, shape) makes the texture. A file or a request larger
// than the device's textures is refused from the header alone.
template <typename Create>
HRESULT MakeTexture(IDirect3DDevice9* device, LPCVOID data, UINT size, const ImageLoadOptions& requested,
                    D3DXIMAGE_INFO* pSrcInfo, Image& image, Create create)
{
    // The device pointer is not tested here; the entry points have to do that before calling.
    if (data == nullptr || size == 0) {
        return D3DERR_INVALIDCALL;
    }
    ImageInfo info;
    if (!GetImageInfoFromMemory(data, size, info)) {
        return D3DXERR_INVALIDDATA;
    }
    // A copy is needed because the limits and the format finally accepted are written into it
    // below.
    ImageLoadOptions options = requested;
    D3DCAPS9 caps{};
    const HRESULT capsResult = device->GetDeviceCaps(&caps);
    if (FAILED(capsResult)) {
        return capsResult;
    }
    // Volume textures have one limit for all three dimensions, while flat and cube textures have
    // separate limits for width and height.
    const bool volume = options.resourceType == IMAGE_VOLUMETEXTURE;
    options.maxWidth = volume ? caps.MaxVolumeExtent : caps.MaxTextureWidth;
    options.maxHeight = volume ? caps.MaxVolumeExtent : caps.MaxTextureHeight;
    options.maxDepth = caps.MaxVolumeExtent;
    // This has to come before the shape is resolved and anything is created, so that an oversized
    // image costs neither a texture nor a full decode.
    if (!CheckImageLimits(info, options)) {
        return D3DXERR_INVALIDDATA;
    }
    ImageShape shape = ResolveImageShape(info, options);
    D3DFORMAT format = static_cast<D3DFORMAT>(shape.format);
    // Starting from a failure code matters when the resolved format is already D3DFMT_UNKNOWN: the
    // loop body is then skipped, and the check after it returns this error.
    HRESULT hr = D3DERR_INVALIDCALL;
    while (format != D3DFMT_UNKNOWN) {
        hr = create(format, shape);
        if (SUCCEEDED(hr)) {
            break;
        }
        // Another format would not cure a lack of memory, so these two errors end the search at
        // once. Other failures are taken as a refusal of the format.
        if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
            return hr;
        }
        format = FallbackFormat(format);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The file is decoded into the format the device accepted, not the one requested, so the
    // callers can copy rows without converting. If R8G8B8 was refused and X8R8G8B8 taken, the
    // image is decoded as X8R8G8B8.
    options.format = static_cast<uint32_t>(format);
    ImageInfo loaded;
    // By now the texture exists, held in the caller's variable through the create callback. A
    // failure here therefore returns an error with a live texture, which the caller must release.
    if (!CreateImageFromMemory(data, size, options, image, &loaded)) {
        return D3DXERR_INVALIDDATA;
    }
    // Reached only once everything has succeeded, so the caller's structure stays untouched on
    // each earlier return.
    FillInfo(loaded, pSrcInfo);
    return D3D_OK;
}

// Takes the pointer by reference and clears it, so a second call on the same variable does nothing
// and a pointer that was never filled is accepted.
template <typename T>
void Release(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The caller's result of a texture made and filled: the texture handed out on
// success, released on failure.
template <typename T>
HRESULT HandOver(HRESULT hr, T* texture, T** out)
{
    // The texture may be null here, when creation failed, or live, when decoding or locking failed
    // afterwards; Release handles both. The output pointer is not written on failure and keeps the
    // null the entry points stored in it at the start.
    if (FAILED(hr)) {
        Release(texture);
        return hr;
    }
    *out = texture;
    return D3D_OK;
}

// Locks a surface for reading; a surface that cannot be locked (a render
// target) is copied into system memory first. The holder unlocks.
class ReadLock {
public:
    // The unlock must come first, because the locked surface may be the copy that is released
    // next. When the caller's own surface was locked, it is only borrowed: no reference is taken,
    // so it must outlive this object.
    ~ReadLock()
    {
        if (m_pLocked) {
            m_pLocked->UnlockRect();
        }
        Release(m_pCopy);
    }

    // Fills desc and, on success, rect, whose pointer stays valid only as long as this object
    // lives. Meant for one call per object, since a second would overwrite the pointers the
    // destructor cleans up.
    HRESULT Lock(IDirect3DSurface9* surface, D3DSURFACE_DESC& desc)
    {
        HRESULT hr = surface->GetDesc(&desc);
        if (FAILED(hr)) {
            return hr;
        }
        // A failure here is not reported; it leads to the copying path below.
        if (SUCCEEDED(surface->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
            m_pLocked = surface;
            return D3D_OK;
        }
        IDirect3DDevice9* device = nullptr;
        hr = surface->GetDevice(&device);
        if (FAILED(hr)) {
            return hr;
        }
        // GetRenderTargetData needs a system memory surface with the size and format of the
        // source, hence the values taken from desc.
        hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &m_pCopy,
                                                 nullptr);
        if (SUCCEEDED(hr)) {
            hr = device->GetRenderTargetData(surface, m_pCopy);
        }
        // GetDevice added a reference, which is given back here whether or not the copy worked.
        device->Release();
        if (SUCCEEDED(hr)) {
            hr = m_pCopy->LockRect(&rect, nullptr, D3DLOCK_READONLY);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Set only after the lock has succeeded, so the destructor does not unlock a copy that was
        // merely created. The copy itself is released in either case.
        m_pLocked = m_pCopy;
        return D3D_OK;
    }

    D3DLOCKED_RECT rect{};

private:
    IDirect3DSurface9* m_pLocked = nullptr;
    IDirect3DSurface9* m_pCopy = nullptr;
};

// Packs the locked surface into an image surface.
bool ReadSurface(IDirect3DSurface9* surface, uint32_t& format, ImageSurface& out)
{
    // Format and out are meaningful only when this returns true. The lock ends on return, so a
    // caller may release the surface right afterwards.
    D3DSURFACE_DESC desc;
    ReadLock lock;
    // A format without a description is refused, because the row and surface sizes below are
    // calculated from the format.
    if (FAILED(lock.Lock(surface, desc)) || DescribeFormat(static_cast<uint32_t>(desc.Format)) == nullptr) {
        return false;
    }
    format = static_cast<uint32_t>(desc.Format);
    out.width = desc.Width;
    out.height = desc.Height;
    out.depth = 1;
    // The packed pitch is the exact row length, without the padding a locked surface may have. It
    // therefore serves below both as the target pitch and as the number of bytes to copy.
    out.rowPitch = FormatRowBytes(format, desc.Width);
    out.slicePitch = FormatSurfaceBytes(format, desc.Width, desc.Height);
    out.bits.resize(out.slicePitch);
    CopyRows(out.bits.data(), out.rowPitch, static_cast<const uint8_t*>(lock.rect.pBits),
             static_cast<size_t>(lock.rect.Pitch), out.rowPitch, FormatRows(format, desc.Height));
    return true;
}

HRESULT WriteFile(LPCSTR path, const std::vector<uint8_t>& bytes)
{
    if (path == nullptr || *path == '\0') {
        return D3DERR_INVALIDCALL;
    }
    std::string name = path;
    // Paths written with backslashes are opened with forward slashes, which Windows accepts as
    // well.
    std::replace(name.begin(), name.end(), '\\', '/');
    FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed before ok is looked at, so a short write still closes it. The result of
    // closing counts too, since buffered bytes may reach the disk only then and fail there.
    return std::fclose(file) == 0 && ok ? D3D_OK : D3DERR_INVALIDCALL;
}

uint32_t FileFormat(D3DXIMAGE_FILEFORMAT format)
{
    // DIB is saved as BMP. UINT32_MAX marks a format that cannot be written, and both save
    // functions refuse it before reading pixels.
    return format == D3DXIFF_BMP || format == D3DXIFF_DIB ? IMAGE_FILE_BMP
           : format == D3DXIFF_DDS                        ? IMAGE_FILE_DDS
                                                          : UINT32_MAX;
}

}  // namespace

// Unlike in the texture loaders, the output structure is required here, as it is the sole result.
HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo)
{
    if (pSrcData == nullptr || SrcDataSize == 0 || pSrcInfo == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    ImageInfo info;
    if (!GetImageInfoFromMemory(pSrcData, SrcDataSize, info)) {
        return D3DXERR_INVALIDDATA;
    }
    FillInfo(info, pSrcInfo);
    return D3D_OK;
}

// The palette parameter is unnamed and ignored, as in the cube and volume loaders. Usage and Pool
// go to the device unchanged on each format tried.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*, IDirect3DTexture9** ppTexture)
{
    if (pDevice == nullptr || ppTexture == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppTexture = nullptr;
    IDirect3DTexture9* texture = nullptr;
    Image image;
    const ImageLoadOptions options =
        Options(IMAGE_TEXTURE, Width, Height, 1, MipLevels, Format, Filter, MipFilter, ColorKey);
    // The callback writes the new texture into the local variable, so it remains reachable here
    // even if MakeTexture fails after creating it.
    HRESULT hr = MakeTexture(pDevice, pSrcData, SrcDataSize, options, pSrcInfo, image, [&](D3DFORMAT f, const ImageShape& s) {
        return pDevice->CreateTexture(s.width, s.height, s.levels, Usage, f, Pool, &texture, nullptr);
    });
    if (FAILED(hr)) {
        Release(texture);
        return hr;
    }
    // Levels are filled from the largest down, and the first failed lock stops the loop; HandOver
    // then drops the partly filled texture. The decoded image must not have more levels than the
    // texture was created with, or locking would fail.
    for (uint32_t l = 0; l < image.levels && SUCCEEDED(hr); ++l) {
        const ImageSurface& s = image.Surface(0, l);
        D3DLOCKED_RECT rect;
        hr = texture->LockRect(l, &rect, nullptr, 0);
        if (SUCCEEDED(hr)) {
            CopyRows(static_cast<uint8_t*>(rect.pBits), static_cast<size_t>(rect.Pitch), s.bits.data(), s.rowPitch,
                     s.rowPitch, FormatRows(image.format, s.height));
            texture->UnlockRect(l);
        }
    }
    return HandOver(hr, texture, ppTexture);
}

HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                IDirect3DCubeTexture9** ppCubeTexture)
{
    if (pDevice == nullptr || ppCubeTexture == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppCubeTexture = nullptr;
    ImageInfo info;
    // Refuses a readable file that is not a cube map before any device call. Empty or unreadable
    // data passes this test on purpose of the condition's order and gets its error code from
    // MakeTexture.
    if (pSrcData && SrcDataSize && GetImageInfoFromMemory(pSrcData, SrcDataSize, info) &&
        info.resourceType != IMAGE_CUBETEXTURE) {
        return D3DXERR_INVALIDDATA;
    }
    IDirect3DCubeTexture9* texture = nullptr;
    Image image;
    const ImageLoadOptions options =
        Options(IMAGE_CUBETEXTURE, Size, Size, 1, MipLevels, Format, Filter, MipFilter, ColorKey);
    HRESULT hr = MakeTexture(pDevice, pSrcData, SrcDataSize, options, pSrcInfo, image, [&](D3DFORMAT f, const ImageShape& s) {
        // Cube faces are square, so the width alone gives the size.
        return pDevice->CreateCubeTexture(s.width, s.levels, Usage, f, Pool, &texture, nullptr);
    });
    // If MakeTexture failed, hr keeps both loops from running, so neither the null texture nor the
    // unfilled image is touched, and HandOver does the cleaning up.
    for (uint32_t face = 0; face < 6 && SUCCEEDED(hr); ++face) {
        for (uint32_t l = 0; l < image.levels && SUCCEEDED(hr); ++l) {
            const ImageSurface& s = image.Surface(face, l);
            D3DLOCKED_RECT rect;
            hr = texture->LockRect(static_cast<D3DCUBEMAP_FACES>(face), l, &rect, nullptr, 0);
            if (SUCCEEDED(hr)) {
                CopyRows(static_cast<uint8_t*>(rect.pBits), static_cast<size_t>(rect.Pitch), s.bits.data(),
                         s.rowPitch, s.rowPitch, FormatRows(image.format, s.height));
                texture->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), l);
            }
        }
    }
    return HandOver(hr, texture, ppCubeTexture);
}

HRESULT D3DXCreateVolumeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                  UINT Width, UINT Height, UINT Depth, UINT MipLevels,
                                                  DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                  DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                  PALETTEENTRY*, IDirect3DVolumeTexture9** ppVolumeTexture)
{
    if (pDevice == nullptr || ppVolumeTexture == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *ppVolumeTexture = nullptr;
    IDirect3DVolumeTexture9* texture = nullptr;
    Image image;
    const ImageLoadOptions options =
        Options(IMAGE_VOLUMETEXTURE, Width, Height, Depth, MipLevels, Format, Filter, MipFilter, ColorKey);
    HRESULT hr = MakeTexture(pDevice, pSrcData, SrcDataSize, options, pSrcInfo, image, [&](D3DFORMAT f, const ImageShape& s) {
        return pDevice->CreateVolumeTexture(s.width, s.height, s.depth, s.levels, Usage, f, Pool, &texture,
                                            nullptr);
    });
    for (uint32_t l = 0; l < image.levels && SUCCEEDED(hr); ++l) {
        const ImageSurface& s = image.Surface(0, l);
        D3DLOCKED_BOX box;
        // One lock covers all slices of the level, so the slices are walked inside it.
        hr = texture->LockBox(l, &box, nullptr, 0);
        if (SUCCEEDED(hr)) {
            for (uint32_t z = 0; z < s.depth; ++z) {
                // Slices are spaced differently on each side: SlicePitch in the locked box, the
                // packed slicePitch in the image. The casts widen the slice index before the
                // multiplication.
                CopyRows(static_cast<uint8_t*>(box.pBits) + static_cast<size_t>(z) * box.SlicePitch,
                         static_cast<size_t>(box.RowPitch), s.bits.data() + static_cast<size_t>(z) * s.slicePitch,
                         s.rowPitch, s.rowPitch, FormatRows(image.format, s.height));
            }
            texture->UnlockBox(l);
        }
    }
    return HandOver(hr, texture, ppVolumeTexture);
}

// Copies between rectangles of two surfaces, leaving format conversion, filtering and the colour
// key to LoadSurfacePixels. The destination palette is ignored. The source lock is held until the
// function returns, as its pixels are read during the conversion.
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* pDestSurface, const PALETTEENTRY*, const RECT* pDestRect,
                                   IDirect3DSurface9* pSrcSurface, const PALETTEENTRY* pSrcPalette,
                                   const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey)
{
    if (pDestSurface == nullptr || pSrcSurface == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    D3DSURFACE_DESC srcDesc;
    ReadLock source;
    HRESULT hr = source.Lock(pSrcSurface, srcDesc);
    if (FAILED(hr)) {
        return hr;
    }
    D3DSURFACE_DESC dstDesc;
    hr = pDestSurface->GetDesc(&dstDesc);
    if (FAILED(hr)) {
        return hr;
    }
    // Without a rectangle the whole surface is used. Negative edges are raised to 0 before the
    // cast, since -1 would otherwise become 4294967295. On a surface 256 wide, left -8 and right
    // 300 become 0 and 256.
    auto rectOf = [](const RECT* r, const D3DSURFACE_DESC& d) {
        PixelRect p;
        p.right = d.Width;
        p.bottom = d.Height;
        if (r) {
            p.left = static_cast<uint32_t>(std::max<LONG>(r->left, 0));
            p.top = static_cast<uint32_t>(std::max<LONG>(r->top, 0));
            p.right = std::min(static_cast<uint32_t>(std::max<LONG>(r->right, 0)), d.Width);
            p.bottom = std::min(static_cast<uint32_t>(std::max<LONG>(r->bottom, 0)), d.Height);
        }
        return p;
    };
    const PixelRect from = rectOf(pSrcRect, srcDesc);
    const PixelRect to = rectOf(pDestRect, dstDesc);
    std::vector<uint32_t> palette;
    if (pSrcPalette) {
        for (int i = 0; i < 256; ++i) {
            const PALETTEENTRY& e = pSrcPalette[i];
            // Packs an entry as alpha, red, green, blue from the top byte down, with peFlags
            // serving as alpha. Flags 255, red 16, green 32 and blue 48 give 0xFF102030.
            palette.push_back((static_cast<uint32_t>(e.peFlags) << 24) | (static_cast<uint32_t>(e.peRed) << 16) |
                              (static_cast<uint32_t>(e.peGreen) << 8) | e.peBlue);
        }
    }
    D3DLOCKED_RECT dst;
    // The whole surface is locked, not just the target rectangle, because the rectangle is passed
    // on in coordinates of the full surface.
    hr = pDestSurface->LockRect(&dst, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // The result is kept in a variable so that the surface is unlocked on failure as well.
    const bool ok = LoadSurfacePixels(static_cast<uint8_t*>(dst.pBits), static_cast<uint32_t>(dst.Pitch),
                                      static_cast<uint32_t>(dstDesc.Format), to,
                                      static_cast<const uint8_t*>(source.rect.pBits),
                                      static_cast<uint32_t>(source.rect.Pitch), static_cast<uint32_t>(srcDesc.Format),
                                      palette.empty() ? nullptr : palette.data(), from, Filter, ColorKey);
    pDestSurface->UnlockRect();
    return ok ? D3D_OK : D3DERR_INVALIDCALL;
}

// Collects the levels of a flat, cube or volume texture into one Image, then encodes and writes
// it.
HRESULT D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, IDirect3DBaseTexture9* pSrcTexture,
                               const PALETTEENTRY*)
{
    const uint32_t fileFormat = FileFormat(DestFormat);
    if (pSrcTexture == nullptr || fileFormat == UINT32_MAX) {
        return D3DERR_INVALIDCALL;
    }
    Image image;
    const D3DRESOURCETYPE type = pSrcTexture->GetType();
    // A BMP file holds a single picture, so only the top level is taken for it.
    const uint32_t levels = fileFormat == IMAGE_FILE_BMP ? 1 : pSrcTexture->GetLevelCount();
    if (levels == 0) {
        return D3DERR_INVALIDCALL;
    }
    if (type == D3DRTYPE_TEXTURE || type == D3DRTYPE_CUBETEXTURE) {
        const bool cube = type == D3DRTYPE_CUBETEXTURE;
        // A cube saved as BMP is reduced to its first face and is then described as a flat
        // texture; DDS keeps all six.
        const uint32_t faces = cube && fileFormat == IMAGE_FILE_DDS ? 6 : 1;
        image.resourceType = cube && faces == 6 ? IMAGE_CUBETEXTURE : IMAGE_TEXTURE;
        image.levels = levels;
        image.faces = faces;
        for (uint32_t f = 0; f < faces; ++f) {
            for (uint32_t l = 0; l < levels; ++l) {
                IDirect3DSurface9* surface = nullptr;
                HRESULT hr = cube ? static_cast<IDirect3DCubeTexture9*>(pSrcTexture)
                                        ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(f), l, &surface)
                                  : static_cast<IDirect3DTexture9*>(pSrcTexture)->GetSurfaceLevel(l, &surface);
                if (FAILED(hr)) {
                    return hr;
                }
                ImageSurface s;
                uint32_t format = 0;
                const bool ok = ReadSurface(surface, format, s);
                // GetSurfaceLevel and GetCubeMapSurface hand out a reference, so it is given back
                // before the result is tested, on success and failure alike.
                surface->Release();
                if (!ok) {
                    return D3DERR_INVALIDCALL;
                }
                image.format = format;
                // The image takes its size from the top level of the first face; the smaller
                // levels must not overwrite it.
                if (f == 0 && l == 0) {
                    image.width = s.width;
                    image.height = s.height;
                }
                // Surfaces are stored face by face, each with its full run of levels. With 3
                // levels, level 1 of face 2 lands at index 2 * 3 + 1 = 7. Swapping the two loops
                // would change that order.
                image.surfaces.push_back(std::move(s));
            }
        }
    } else if (type == D3DRTYPE_VOLUMETEXTURE) {
        auto* volume = static_cast<IDirect3DVolumeTexture9*>(pSrcTexture);
        image.resourceType = IMAGE_VOLUMETEXTURE;
        image.levels = levels;
        for (uint32_t l = 0; l < levels; ++l) {
            D3DVOLUME_DESC desc;
            D3DLOCKED_BOX box;
            // The order of the tests matters: the description must be filled before its format is
            // read, and the lock comes last so that an unsupported format leaves nothing locked.
            if (FAILED(volume->GetLevelDesc(l, &desc)) || DescribeFormat(static_cast<uint32_t>(desc.Format)) == nullptr ||
                FAILED(volume->LockBox(l, &box, nullptr, D3DLOCK_READONLY))) {
                return D3DERR_INVALIDCALL;
            }
            image.format = static_cast<uint32_t>(desc.Format);
            ImageSurface s;
            s.width = desc.Width;
            s.height = desc.Height;
            s.depth = desc.Depth;
            s.rowPitch = FormatRowBytes(image.format, desc.Width);
            s.slicePitch = FormatSurfaceBytes(image.format, desc.Width, desc.Height);
            // A volume level is one block of packed slices, so its size is the slice size times
            // the depth of this level, not of the top one.
            s.bits.resize(static_cast<size_t>(s.slicePitch) * s.depth);
            for (uint32_t z = 0; z < s.depth; ++z) {
                CopyRows(s.bits.data() + static_cast<size_t>(z) * s.slicePitch, s.rowPitch,
                         static_cast<const uint8_t*>(box.pBits) + static_cast<size_t>(z) * box.SlicePitch,
                         static_cast<size_t>(box.RowPitch), s.rowPitch, FormatRows(image.format, desc.Height));
            }
            volume->UnlockBox(l);
            if (l == 0) {
                image.width = desc.Width;
                image.height = desc.Height;
                image.depth = desc.Depth;
            }
            image.surfaces.push_back(std::move(s));
        }
    } else {
        return D3DERR_INVALIDCALL;
    }
    std::vector<uint8_t> bytes;
    // Encoding is finished before the file is opened. Opening empties an existing file, so an
    // image that cannot be encoded leaves the old one alone.
    if (!SaveImageToMemory(image, fileFormat, bytes)) {
        return D3DERR_INVALIDCALL;
    }
    return WriteFile(pDestFile, bytes);
}

// Reads the whole surface first and then cuts the requested part out of that packed copy, so the
// surface is no longer locked while cropping and encoding.
HRESULT D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, IDirect3DSurface9* pSrcSurface,
                               const PALETTEENTRY*, const RECT* pSrcRect)
{
    const uint32_t fileFormat = FileFormat(DestFormat);
    if (pSrcSurface == nullptr || fileFormat == UINT32_MAX) {
        return D3DERR_INVALIDCALL;
    }
    ImageSurface whole;
    uint32_t format = 0;
    if (!ReadSurface(pSrcSurface, format, whole)) {
        return D3DERR_INVALIDCALL;
    }
    PixelRect rect;
    rect.right = whole.width;
    rect.bottom = whole.height;
    if (pSrcRect) {
        // Bad rectangles are refused here, not clipped as in D3DXLoadSurfaceFromSurface. Empty
        // ones fail too, such as left 10 with right 10. Since left and top are not negative and
        // right and bottom are larger, the casts to unsigned keep their values.
        if (pSrcRect->left < 0 || pSrcRect->top < 0 || pSrcRect->right <= pSrcRect->left ||
            pSrcRect->bottom <= pSrcRect->top || static_cast<uint32_t>(pSrcRect->right) > whole.width ||
            static_cast<uint32_t>(pSrcRect->bottom) > whole.height) {
            return D3DERR_INVALIDCALL;
        }
        rect.left = static_cast<uint32_t>(pSrcRect->left);
        rect.top = static_cast<uint32_t>(pSrcRect->top);
        rect.right = static_cast<uint32_t>(pSrcRect->right);
        rect.bottom = static_cast<uint32_t>(pSrcRect->bottom);
    }
    Image image;
    // The image is exactly as large as the rectangle: from (10, 20) to (74, 52) it is 64 by 32.
    image.Allocate(format, IMAGE_TEXTURE, rect.right - rect.left, rect.bottom - rect.top, 1, 1, 1);
    PixelRect to;
    to.right = image.width;
    to.bottom = image.height;
    ImageSurface& s = image.Surface(0, 0);
    // Format and size are equal on both sides and no filter, palette or colour key is given, so
    // this serves as a plain crop.
    if (!LoadSurfacePixels(s.bits.data(), s.rowPitch, format, to, whole.bits.data(), whole.rowPitch, format, nullptr,
                           rect, D3DX_FILTER_NONE, 0)) {
        return D3DERR_INVALIDCALL;
    }
    std::vector<uint8_t> bytes;
    if (!SaveImageToMemory(image, fileFormat, bytes)) {
        return D3DERR_INVALIDCALL;
    }
    return WriteFile(pDestFile, bytes);
}
