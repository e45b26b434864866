#pragma once
// Sprites, the unit of 2-D imagery of the interface: a named picture of one
// or more layers, each a rectangle of one texture placed inside the sprite's
// own size. Sprite sets are named, numbered collections read from a value
// tree; window templates carry sprites of their own in the same layout.
#include "Core/String.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Texture;
struct VScriptNode;

struct SpriteRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Texture coordinates per corner: top-left (0), top-right (1), bottom-right
// (2), bottom-left (3); the rectangle in pixels from the sprite's corner.
struct SpriteLayer {
    float u[4];
    float v[4];
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

class Sprite : public RefObject {
public:
    Sprite();
    ~Sprite() override;

    void SetName(const char* text);
    void Create(const char* textureName, uint32_t spriteWidth, uint32_t spriteHeight, uint32_t count);
    // With a texture rectangle (pixels) the coordinates cover it; without,
    // the whole texture. Without a layer rectangle the layer covers the sprite.
    void SetLayer(uint32_t index, const SpriteRect* rect, const SpriteRect* textureRect);
    void SetLayerUV(uint32_t index, const SpriteRect* rect, const float* us, const float* vs);
    void Load(const VScriptNode& node);

    char name[16];
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t color = 0xFFFFFFFF;
    SpriteLayer inlineLayer{};
    std::unique_ptr<SpriteLayer[]> allocatedLayers;
    SpriteLayer* layers = nullptr;
    uint32_t layerCount = 0;
    Texture* texture = nullptr;
    uint16_t textureWidth = 1;
    uint16_t textureHeight = 1;

private:
    void AllocateLayers(uint32_t count);
    void ReleaseTexture();
    void LoadTexture(const char* textureName);
    void SetLayerRect(uint32_t index, const SpriteRect* rect);
    void UpdateTextureSize();
};

class SpriteSet : public RefObject {
public:
    SpriteSet() = default;
    ~SpriteSet() override;

    void SetName(const char* text) { name = text ? text : ""; }
    void SetId(int32_t value) { id = value; }
    // Reads the value-tree file; false when it cannot be read.
    bool Load(const char* path);
    bool LoadFromNode(const VScriptNode& root);
    Sprite* FindSprite(const char* spriteName) const;
    int FindSpriteIndex(const char* spriteName) const;
    Sprite* GetSprite(int index) const { return &sprites[index]; }
    void Dump() const;

    SpriteSet* m_pNext = nullptr;
    SpriteSet* m_pPrev = nullptr;
    int32_t id = 0;
    String name;
    std::unique_ptr<Sprite[]> sprites;
    int32_t spriteCount = 0;
};

// Loads the "sprite" children of a node into a new array (null when there
// are none); count receives their number. Window templates use it too.
std::unique_ptr<Sprite[]> LoadSpriteArray(const VScriptNode& node, int32_t* count);
// Finds a sprite of an array by name, without regard to case; -1 when none.
int FindSpriteInArray(const Sprite* sprites, int32_t count, const char* spriteName);

}  // namespace Vask
