/*
 * Builds sprites, each a texture with a list of layers that pair a rectangle with four texture
 * coordinates, either from code or from script nodes. Create or Load sizes the layer list, loads
 * the texture and records its size; SetLayer and SetLayerUV then fill single layers and depend on
 * that having happened. SpriteSet loads an array of such sprites from a script and finds them by
 * name.
 */
#include "UI/Sprite.h"

#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Core/VScript.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "UI/TemplateValues.h"

#include <strings.h>

namespace Vask {

namespace {

// Texture-loading options of the render server.
constexpr uint32_t OPTION_MIP_LEVELS = 3;

// Corners run top left, top right, bottom right, bottom left; these values cover the whole
// texture.
const float DEFAULT_U[4] = {0.0f, 1.0f, 1.0f, 0.0f};
const float DEFAULT_V[4] = {0.0f, 0.0f, 1.0f, 1.0f};

}  // namespace

Sprite::Sprite() { name[0] = '\0'; }

Sprite::~Sprite()
{
    ReleaseTexture();
}

void Sprite::ReleaseTexture()
{
    // Without a render server the pointer is dropped and Release is not called.
    if (texture && GetRenderServer())
        texture->Release();
    texture = nullptr;
}

// A null text clears the name, and the copy is bounded by the size of the array.
void Sprite::SetName(const char* text) { StrCopy(name, text ? text : "", sizeof(name)); }

void Sprite::AllocateLayers(uint32_t count)
{
    // Earlier layers are discarded with their contents, so pointers to them become invalid.
    allocatedLayers.reset();
    inlineLayer = SpriteLayer{};
    layerCount = count;
    if (count == 0) {
        layers = nullptr;
    } else if (count == 1) {
        // A single layer needs no heap allocation. The pointer then leads into this sprite itself
        // and holds only as long as the sprite stays at its address.
        layers = &inlineLayer;
    } else {
        allocatedLayers = std::make_unique<SpriteLayer[]>(count);
        layers = allocatedLayers.get();
    }
}

void Sprite::LoadTexture(const char* textureName)
{
    RenderServer* server = GetRenderServer();
    if (!server || !textureName)
        return;
    // The two options belong to the server and affect other loads, so they are read first and put
    // back after this one.
    uint32_t mipLevels = 0;
    uint32_t maxSize = 0;
    server->GetTextureOption(OPTION_MIP_LEVELS, &mipLevels);
    server->GetTextureOption(TEXTURE_OPTION_MAX_SIZE, &maxSize);
    server->SetTextureOption(OPTION_MIP_LEVELS, 1);
    server->SetTextureOption(TEXTURE_OPTION_MAX_SIZE, 0);
    // Overwrites the pointer without releasing it; both callers run ReleaseTexture first, or the
    // old reference would be lost.
    texture = server->LoadTexture(textureName);
    server->SetTextureOption(OPTION_MIP_LEVELS, mipLevels);
    server->SetTextureOption(TEXTURE_OPTION_MAX_SIZE, maxSize);
}

void Sprite::UpdateTextureSize()
{
    // A sprite without a texture counts as 1 by 1, which keeps the divisions in SetLayer defined.
    textureWidth = 1;
    textureHeight = 1;
    if (texture) {
        textureWidth = static_cast<uint16_t>(texture->GetWidth());
        textureHeight = static_cast<uint16_t>(texture->GetHeight());
    }
}

void Sprite::Create(const char* textureName, uint32_t spriteWidth, uint32_t spriteHeight, uint32_t count)
{
    width = spriteWidth;
    height = spriteHeight;
    ReleaseTexture();
    AllocateLayers(count);
    // With no layers the sprite ends up without a texture, whatever name was passed.
    if (count == 0)
        return;
    if (textureName)
        LoadTexture(textureName);
    // Must run before SetLayer, which turns pixels into coordinates with these sizes.
    UpdateTextureSize();
}

void Sprite::SetLayerRect(uint32_t index, const SpriteRect* rect)
{
    // Does not check the index; SetLayer and SetLayerUV do so before calling. Without a rectangle
    // the layer covers the full width and height of the sprite.
    SpriteLayer& layer = layers[index];
    if (rect) {
        layer.left = rect->left;
        layer.top = rect->top;
        layer.right = rect->right;
        layer.bottom = rect->bottom;
    } else {
        layer.left = 0;
        layer.top = 0;
        layer.right = static_cast<int32_t>(width);
        layer.bottom = static_cast<int32_t>(height);
    }
}

void Sprite::SetLayer(uint32_t index, const SpriteRect* rect, const SpriteRect* textureRect)
{
    if (index >= layerCount)
        return;
    SetLayerRect(index, rect);
    SpriteLayer& layer = layers[index];
    if (textureRect) {
        // Pixels become fractions of the texture. On a 256 by 128 texture, left 64, right 128, top
        // 0 and bottom 32 give u from 0.25 to 0.5 and v from 0 to 0.25. The values pass through
        // unsigned, so they must not be negative.
        const float w = textureWidth;
        const float h = textureHeight;
        layer.u[0] = layer.u[3] = static_cast<float>(static_cast<uint32_t>(textureRect->left)) / w;
        layer.u[1] = layer.u[2] = static_cast<float>(static_cast<uint32_t>(textureRect->right)) / w;
        layer.v[0] = layer.v[1] = static_cast<float>(static_cast<uint32_t>(textureRect->top)) / h;
        layer.v[2] = layer.v[3] = static_cast<float>(static_cast<uint32_t>(textureRect->bottom)) / h;
    } else {
        for (int i = 0; i < 4; ++i) {
            layer.u[i] = DEFAULT_U[i];
            layer.v[i] = DEFAULT_V[i];
        }
    }
}

void Sprite::SetLayerUV(uint32_t index, const SpriteRect* rect, const float* us, const float* vs)
{
    if (index >= layerCount)
        return;
    SetLayerRect(index, rect);
    SpriteLayer& layer = layers[index];
    for (int i = 0; i < 4; ++i) {
        // Each array holds four values in corner order, already as fractions; either may be null
        // on its own and then takes the defaults.
        layer.u[i] = us ? us[i] : DEFAULT_U[i];
        layer.v[i] = vs ? vs[i] : DEFAULT_V[i];
    }
}

void Sprite::Load(const VScriptNode& node)
{
    SetName(node.value.c_str());
    int32_t size = 0;
    // A size missing from the node leaves the present value in place.
    if (ReadInts(node, "width", &size, 1))
        width = static_cast<uint32_t>(size);
    if (ReadInts(node, "height", &size, 1))
        height = static_cast<uint32_t>(size);
    // Makes one fresh layer per child, so anything a child leaves out keeps the defaults of
    // SpriteLayer.
    AllocateLayers(static_cast<uint32_t>(node.CountChildren("layer")));
    VScriptIterator it;
    uint32_t index = 0;
    for (const VScriptNode* child = node.FindFirstChild("layer", it); child && index < layerCount;
         child = node.FindNextChild(it), ++index) {
        SpriteLayer& layer = layers[index];
        int32_t pair[2];
        if (ReadInts(*child, "position", pair, 2)) {
            layer.left = pair[0];
            layer.top = pair[1];
        }
        // Read after the position because it is added to it: position 10, 20 with size 30, 40
        // gives right 40 and bottom 60.
        if (ReadInts(*child, "size", pair, 2)) {
            layer.right = layer.left + pair[0];
            layer.bottom = layer.top + pair[1];
        }
        const char* const corners[4] = {"tc0", "tc1", "tc2", "tc3"};
        for (int corner = 0; corner < 4; ++corner) {
            float uv[2];
            // These are used as they stand, not divided by the texture size as in SetLayer.
            if (ReadFloats(*child, corners[corner], uv, 2)) {
                layer.u[corner] = uv[0];
                layer.v[corner] = uv[1];
            }
        }
    }
    // The old texture is released only if the node names a new one.
    if (const char* textureName = ReadText(node, "texture")) {
        ReleaseTexture();
        LoadTexture(textureName);
    }
    UpdateTextureSize();
}

SpriteSet::~SpriteSet() = default;

bool SpriteSet::Load(const char* path)
{
    VScript script;
    // On failure the sprites already in the set remain.
    if (!script.Load(path))
        return false;
    return LoadFromNode(script);
}

std::unique_ptr<Sprite[]> LoadSpriteArray(const VScriptNode& node, int32_t* count)
{
    *count = node.CountChildren("sprite");
    if (*count <= 0) {
        *count = 0;
        // No sprite children yields a null array with a count of 0, which the search accepts
        // because its loop then does not run.
        return nullptr;
    }
    auto sprites = std::make_unique<Sprite[]>(static_cast<size_t>(*count));
    VScriptIterator it;
    int32_t index = 0;
    for (const VScriptNode* child = node.FindFirstChild("sprite", it); child && index < *count;
         child = node.FindNextChild(it))
        sprites[index++].Load(*child);
    return sprites;
}

int FindSpriteInArray(const Sprite* sprites, int32_t count, const char* spriteName)
{
    // Case is ignored, a null name is treated as empty, and the first of several equal names wins.
    for (int32_t i = 0; i < count; ++i)
        if (strcasecmp(sprites[i].name, spriteName ? spriteName : "") == 0)
            return i;
    return -1;
}

bool SpriteSet::LoadFromNode(const VScriptNode& root)
{
    // Replaces the former array, so pointers from FindSprite are invalid afterwards. A node
    // without sprites still counts as success.
    sprites = LoadSpriteArray(root, &spriteCount);
    return true;
}

Sprite* SpriteSet::FindSprite(const char* spriteName) const
{
    const int index = FindSpriteIndex(spriteName);
    // The set keeps ownership of the sprite; an unknown name gives null.
    return index >= 0 ? &sprites[index] : nullptr;
}

int SpriteSet::FindSpriteIndex(const char* spriteName) const
{
    return FindSpriteInArray(sprites.get(), spriteCount, spriteName);
}

void SpriteSet::Dump() const
{
    LogMessage("Sprite container <%s> info (%d sprites)", name.c_str(), spriteCount);
    // The printed numbers start at 1, one above the index that FindSpriteIndex returns.
    for (int32_t i = 0; i < spriteCount; ++i)
        LogMessage("%d. %s", i + 1, sprites[i].name);
}

}  // namespace Vask
