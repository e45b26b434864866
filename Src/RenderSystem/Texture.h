#pragma once
// The engine's handles to device textures: 2-D, cube and volume textures read
// from image files through the file system and made by D3DX in managed
// memory, and the textures of render targets. Textures are shared by name
// through the render server's table (RenderServer::LoadTexture).
#include "Core/String.h"
#include "Platform/Graphics/D3D9Fwd.h"

#include <cstdint>
#include <memory>

enum D3DXIMAGE_FILEFORMAT : DWORD;

namespace Vask {

constexpr int32_t TEXTURE_KIND_2D = 1;
constexpr int32_t TEXTURE_KIND_CUBE = 2;
constexpr int32_t TEXTURE_KIND_RT = 4;
constexpr int32_t TEXTURE_KIND_VOLUME = 5;

// flags
constexpr uint16_t TEXTURE_LISTED = 0x1;  // entered in the render server's table under its name

// What a texture was last loaded with.
struct TextureLoadSettings {
    bool decompress = false;
    bool reduce16 = false;
    int32_t maxSize = 0;
    int32_t mipLevels = 0;
};

class Texture {
public:
    explicit Texture(int32_t kind) : m_iKind(kind) {}
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    virtual void Hook() {}
    virtual bool SaveToFile(const char* path, D3DXIMAGE_FILEFORMAT format);
    virtual ~Texture();

    // Count below 1: the texture is deleted and 0 returned; otherwise the
    // count drops by one and is returned.
    int32_t Release();
    DWORD GetLevelCount() const;
    // The device texture's priority; 0 without one.
    void SetPriority(DWORD priority);
    DWORD GetPriority() const;

    IDirect3DBaseTexture9* GetD3DTexture() const { return m_pTexture; }
    int32_t GetKind() const { return m_iKind; }
    uint16_t GetFlags() const { return m_wFlags; }
    void SetFlags(uint16_t flags) { m_wFlags = flags; }
    const String& GetName() const { return m_sName; }
    void SetName(const char* name) { m_sName = name; }
    int32_t GetWidth() const { return m_iWidth; }
    int32_t GetHeight() const { return m_iHeight; }

    int32_t m_iRefCount = 0;

protected:
    IDirect3DBaseTexture9* m_pTexture = nullptr;
    int32_t m_iKind;
    uint16_t m_wFlags = 0;
    String m_sName;
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
};

class Texture2D : public Texture {
public:
    Texture2D() : Texture(TEXTURE_KIND_2D) {}
    ~Texture2D() override;

    bool LoadFromFile(const char* name, bool decompress, bool reduce16, int32_t maxSize, int32_t mipLevels);
    bool LoadFromMemory(const void* data, uint32_t size, bool decompress, bool reduce16, int32_t maxSize,
                        int32_t mipLevels);
    // A load with a fixed target format and no conversion rules.
    bool CreateFromMemory(const void* data, uint32_t size, D3DFORMAT format, int32_t mipLevels);
    // Wraps an existing texture, adding a reference to it.
    bool Attach(IDirect3DTexture9* texture);
    // The top level as rows of width x 4 bytes in A8R8G8B8 order, or null.
    const uint8_t* GetPixels();
    // An ATI2 texture from a DDS header in memory followed by its data.
    bool Load3Dc(const void* data);

    IDirect3DTexture9* GetTexture() const;
    int32_t GetMipLevels() const { return m_load.mipLevels; }
    int32_t GetMaxSize() const { return m_load.maxSize; }
    bool IsDecompressed() const { return m_load.decompress; }
    bool Is16Bit() const { return m_load.reduce16; }

private:
    // Holds the texture (taking over the caller's reference) in place of the
    // one held before, and reads its size.
    void Adopt(IDirect3DTexture9* texture);
    void ReadSize();

    uint8_t* m_pPixels = nullptr;  // into the locked copy, or m_pOwnedPixels
    std::unique_ptr<uint8_t[]> m_pOwnedPixels;
    IDirect3DSurface9* m_pPixelSurface = nullptr;
    TextureLoadSettings m_load;
};

class CubeTexture : public Texture {
public:
    CubeTexture() : Texture(TEXTURE_KIND_CUBE) {}
    ~CubeTexture() override;

    bool LoadFromFile(const char* name, bool decompress, bool reduce16, int32_t maxSize, int32_t mipLevels);
    bool LoadFromMemory(const void* data, uint32_t size, bool decompress, bool reduce16, int32_t maxSize,
                        int32_t mipLevels);
    IDirect3DCubeTexture9* GetTexture() const { return m_pCube; }

private:
    TextureLoadSettings m_load;
    IDirect3DCubeTexture9* m_pCube = nullptr;
};

class VolumeTexture : public Texture {
public:
    VolumeTexture() : Texture(TEXTURE_KIND_VOLUME) {}
    ~VolumeTexture() override;

    bool LoadFromFile(const char* name, bool decompress, bool reduce16, int32_t maxSize, int32_t mipLevels);
    bool LoadFromMemory(const void* data, uint32_t size, bool decompress, bool reduce16, int32_t maxSize,
                        int32_t mipLevels);
    IDirect3DVolumeTexture9* GetTexture() const { return m_pVolume; }

private:
    TextureLoadSettings m_load;
    IDirect3DVolumeTexture9* m_pVolume = nullptr;
};

// The colour or depth texture of a render target.
class TextureRT : public Texture {
public:
    TextureRT() : Texture(TEXTURE_KIND_RT) { m_sName = "TextureRT"; }
    // Takes the texture (its reference), releasing what it held.
    void SetTexture(IDirect3DBaseTexture9* texture, int32_t width, int32_t height);
};

// A fixed list of up to 16 textures that effects and materials hold.
class TextureArray {
public:
    static constexpr int32_t MAX_TEXTURES = 16;

    TextureArray() = default;
    ~TextureArray() { Clear(); }
    TextureArray(const TextureArray&) = delete;
    TextureArray& operator=(const TextureArray&) = delete;

    void Clear();
    bool Set(int32_t index, const char* name);
    int32_t Find(const char* name) const;
    void Resize(int32_t count);
    bool Add(const char* name);
    void AppendEmpty(int32_t count);
    // Stores a texture that another holder loaded (null: none). An array
    // that owns its references takes one on the texture and lets go of the
    // one it held. False for an index outside the list.
    bool Put(int32_t index, Texture* texture);
    // Copies another list's count and textures; an owning array takes a
    // reference to each.
    void CopyFrom(const TextureArray& other);

    Texture* Get(int32_t index) const { return index >= 0 && index < m_iCount ? m_apTextures[index] : nullptr; }
    int32_t GetCount() const { return m_iCount; }
    void SetOwnsReferences(bool owns) { m_bOwnsReferences = owns; }

private:
    Texture* m_apTextures[MAX_TEXTURES] = {};
    int32_t m_iCount = 0;
    bool m_bOwnsReferences = true;
};

}  // namespace Vask
