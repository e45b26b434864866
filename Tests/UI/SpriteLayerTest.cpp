// Sprite layers without a device: rectangles and texture coordinates.
#include "UI/Sprite.h"

#include <gtest/gtest.h>

namespace {

// Corners run clockwise from the top left, so index 1 is the top right and index 3 the bottom
// left. On a 64 x 64 texture, a part 32 wide and 16 high ends at u = 32 / 64 = 0.5 and v = 16 / 64
// = 0.25.
TEST(SpriteLayerTest, PixelRectanglesBecomeTextureCoordinates)
{
    Vask::Sprite sprite;
    sprite.Create(nullptr, 40, 20, 1);
    sprite.textureWidth = 64;
    sprite.textureHeight = 64;
    const Vask::SpriteRect part = {0, 0, 32, 16};
    sprite.SetLayer(0, nullptr, &part);
    const Vask::SpriteLayer& layer = sprite.layers[0];
    EXPECT_FLOAT_EQ(layer.u[0], 0.0f);
    EXPECT_FLOAT_EQ(layer.u[1], 0.5f);
    EXPECT_FLOAT_EQ(layer.u[2], 0.5f);
    EXPECT_FLOAT_EQ(layer.u[3], 0.0f);
    EXPECT_FLOAT_EQ(layer.v[0], 0.0f);
    EXPECT_FLOAT_EQ(layer.v[2], 0.25f);
    EXPECT_FLOAT_EQ(layer.v[3], 0.25f);
    EXPECT_EQ(layer.right, 40);  // no layer rectangle: the whole sprite
    EXPECT_EQ(layer.bottom, 20);

    sprite.SetLayer(0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(layer.u[1], 1.0f);
    EXPECT_FLOAT_EQ(layer.v[2], 1.0f);
    const float us[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const Vask::SpriteRect rect = {2, 3, 4, 5};
    // An explicit u array is taken as it stands, corner by corner, while the null v array still
    // leaves v[1] at 0.
    sprite.SetLayerUV(0, &rect, us, nullptr);
    EXPECT_FLOAT_EQ(layer.u[3], 0.4f);
    EXPECT_FLOAT_EQ(layer.v[1], 0.0f);
    EXPECT_EQ(layer.left, 2);
    EXPECT_EQ(layer.bottom, 5);
}

TEST(SpriteLayerTest, OneLayerIsInlineAndMoreAreAllocated)
{
    Vask::Sprite sprite;
    sprite.Create(nullptr, 8, 8, 3);
    EXPECT_NE(sprite.allocatedLayers, nullptr);
    EXPECT_EQ(sprite.layers, sprite.allocatedLayers.get());
    // Creating the sprite again with one layer must free the earlier array and point layers back
    // at inlineLayer.
    sprite.Create(nullptr, 8, 8, 1);
    EXPECT_EQ(sprite.allocatedLayers, nullptr);
    EXPECT_EQ(sprite.layers, &sprite.inlineLayer);
    sprite.SetName("a name of more than fifteen characters");
    // The name is cut to its first 15 characters, here just after a space.
    EXPECT_STREQ(sprite.name, "a name of more ");
}

}  // namespace
