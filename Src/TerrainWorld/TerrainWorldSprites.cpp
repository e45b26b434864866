// The world's sprites: quads of named sprite materials at points of the
// level, each kept in the room that holds its point or, outdoors, in the
// quad tree at size level 2, for the frame render to draw.
#include "TerrainWorld/TerrainWorld.h"

#include <strings.h>

namespace Vask {

namespace {

constexpr float SPRITE_MIN_SIZE = 0.0001f;

// AddSprite reports failure with the WORLD_HANDLE_NONE handle, not with null, so callers may hand
// that value back. Both count as no sprite here.
bool IsSprite(const SpriteRecord* sprite)
{
    return sprite && sprite != WorldHandle<SpriteRecord>(WORLD_HANDLE_NONE);
}

// The box is a cube reaching m_fSize each way: size 2 at (10, 0, 5) gives (8, -2, 3) to (12, 2,
// 7). The quad-tree entry points at this box, so it must be renewed before PlaceSprite runs.
void SetSpriteBox(SpriteRecord* sprite)
{
    const Vec3& p = sprite->m_vPosition;
    const float s = sprite->m_fSize;
    sprite->m_Box = BoundingBox{{p.x - s, p.y - s, p.z - s}, {p.x + s, p.y + s, p.z + s}};
}

}  // namespace

// Leaves the sprite in a room's chain or in the quad tree, never in both, and returns whether one
// of them holds it.
bool TerrainWorld::PlaceSprite(SpriteRecord* sprite)
{
    if (VisArea* area = FindVisAreaAtPoint(sprite->m_vPosition)) {
        if (sprite->m_Entry.m_pTree)
            sprite->m_Entry.m_pTree->Remove(&sprite->m_Entry);
        // A move within one room leaves the link where it is. Otherwise the old chain is left
        // first, because the one link can hang in one chain only.
        if (sprite->m_AreaLink.m_pArea != area) {
            UnplaceSprite(sprite);
            sprite->m_AreaLink.m_pArea = area;
            area->m_lSprites.PushBack(&sprite->m_AreaLink);
        }
        return true;
    }
    UnplaceSprite(sprite);
    if (!m_opQuadTree)
        return false;
    m_opQuadTree->Update(&sprite->m_Entry);
    // Whether the tree took the entry is read from the entry itself, whose m_pTree names the tree
    // holding it.
    return sprite->m_Entry.m_pTree != nullptr;
}

// Leaves the room's chain only. Callers that also want the sprite out of the quad tree remove its
// entry themselves.
void TerrainWorld::UnplaceSprite(SpriteRecord* sprite)
{
    if (VisArea* area = sprite->m_AreaLink.m_pArea) {
        area->m_lSprites.Remove(&sprite->m_AreaLink);
        sprite->m_AreaLink.m_pArea = nullptr;
    }
}

SpriteRecord* TerrainWorld::AddSprite(const char* material, const Vec3* position, uint32_t colour, float size,
                                      int32_t a, int32_t b)
{
    SpriteRecord* const none = WorldHandle<SpriteRecord>(WORLD_HANDLE_NONE);
    // Written as a negated comparison so that a size that is not a number is refused too.
    if (!(size >= SPRITE_MIN_SIZE) || !position)
        return none;
    const char* name = material ? material : "";
    NamedSpriteMaterial* named = m_lSpriteMaterials.Head();
    // Sprites whose material names differ only in case share one material.
    while (named && strcasecmp(named->m_sName.c_str(), name) != 0)
        named = named->m_pNext;
    // A new material joins the list only once its texture has loaded, so a failed name leaves
    // nothing behind and is tried afresh next time.
    if (!named) {
        auto made = std::make_unique<NamedSpriteMaterial>();
        made->m_sName = name;
        made->m_Material.SetTextureName(name);
        if (!*name || !made->m_Material.LoadTexture() || !made->m_Material.GetTexture())
            return none;
        named = made.release();
        m_lSpriteMaterials.PushBack(named);
    }

    SpriteRecord* sprite = m_spritePool.Take();
    *sprite = SpriteRecord{};
    // The link and the entry point back into this record, so the record must stay at its address
    // while it is placed.
    sprite->m_AreaLink.m_pObject = sprite;
    sprite->m_Entry.m_iKind = ENTRY_KIND_SPRITE;
    sprite->m_Entry.m_dwTypeMask = ENTRY_MASK_SPRITE;
    sprite->m_Entry.m_pOwner = sprite;
    sprite->m_Entry.m_pBounds = &sprite->m_Box;
    sprite->m_Entry.m_iLevel = TREE_LEVEL_SHADOWS;
    sprite->m_pMaterial = named;
    sprite->m_iA = a;
    sprite->m_iB = b;
    sprite->m_vPosition = *position;
    // The lowest byte comes first: 0x11223344 is stored as 0x44, 0x33, 0x22, 0x11.
    for (int32_t i = 0; i < 4; ++i)
        sprite->m_abColour[i] = static_cast<uint8_t>(colour >> (8 * i));
    sprite->m_fSize = size;
    // Only the creation bits of a become flags; m_iA keeps the whole value.
    sprite->m_dwFlags = static_cast<uint32_t>(a) & FLARE_CREATION_FLAGS;
    SetSpriteBox(sprite);
    // On failure neither a room nor the tree holds the record, so it can go straight back to the
    // pool. The material stays listed for later sprites.
    if (!PlaceSprite(sprite)) {
        m_spritePool.Return(sprite);
        return none;
    }
    return sprite;
}

void TerrainWorld::RemoveSprite(SpriteRecord* sprite)
{
    if (!IsSprite(sprite))
        return;
    // Both holders must let go before the record returns to the pool, which may hand it out again.
    UnplaceSprite(sprite);
    if (sprite->m_Entry.m_pTree)
        sprite->m_Entry.m_pTree->Remove(&sprite->m_Entry);
    m_spritePool.Return(sprite);
}

void TerrainWorld::GetSpritePosition(SpriteRecord* sprite, Vec3* out)
{
    if (IsSprite(sprite) && out)
        *out = sprite->m_vPosition;
}

void TerrainWorld::SetSpritePosition(SpriteRecord* sprite, const Vec3* position)
{
    if (!IsSprite(sprite) || !position)
        return;
    // The order matters: the box follows from the position, and placing goes by both.
    sprite->m_vPosition = *position;
    SetSpriteBox(sprite);
    PlaceSprite(sprite);
}

void TerrainWorld::SetSpriteVisible(SpriteRecord* sprite, bool visible)
{
    if (!IsSprite(sprite))
        return;
    // Only the flag changes; a hidden sprite keeps its place in its room or the tree.
    if (visible)
        sprite->m_dwFlags &= ~SPRITE_HIDDEN;
    else
        sprite->m_dwFlags |= SPRITE_HIDDEN;
}

}  // namespace Vask
