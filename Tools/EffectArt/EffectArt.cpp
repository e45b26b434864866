// Draws the effects' textures at build time into a folder:
//
//   vaskeffectart <folder>
//
// smoke.dds (a soft puff), spark.dds (a hot point), flash.dds (a star of
// rays), glass.dds (a pale pane with streaks), splinter.dds (a sharp
// sliver) for the demo effects; and for the world's weather rain2.dds (a
// streak), waterring.dds (a ring), waterdrop.dds (a droplet), snow.tga (a
// soft flake) and smokes.dds (a 4 x 4 grid of puffs). Every picture is white
// or tinted with its shape in alpha, so that particle colours tint it.
// Noise comes from the engine's generator with fixed seeds: the pictures are
// the same at every build.
#include "Core/Random.h"
#include "Platform/Graphics/D3DX/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// A colour and its coverage at a point of the unit square (0 to 1 across).
struct Texel {
    float r, g, b, a;
};
using Shader = std::function<Texel(float x, float y)>;

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

float Smooth(float edge0, float edge1, float v)
{
    const float t = Clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// Value noise over a grid of cells, from the engine's generator.
class Noise {
public:
    Noise(uint32_t seed, int cells) : m_cells(cells), m_values(static_cast<size_t>(cells * cells))
    {
        SeedRandom(seed);
        for (float& v : m_values)
            v = static_cast<float>(Random()) / 32767.0f;
    }
    float At(float x, float y) const
    {
        const float fx = x * static_cast<float>(m_cells), fy = y * static_cast<float>(m_cells);
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
        auto v = [&](int cx, int cy) {
            cx = ((cx % m_cells) + m_cells) % m_cells;
            cy = ((cy % m_cells) + m_cells) % m_cells;
            return m_values[static_cast<size_t>(cy * m_cells + cx)];
        };
        const float a = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * tx;
        const float b = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * tx;
        return a + (b - a) * ty;
    }

private:
    int m_cells;
    std::vector<float> m_values;
};

// D3DX writes BMP and DDS; the snow is a TGA file: uncompressed 32-bit,
// rows from the top.
constexpr uint32_t TGA_FILE = D3DX::IMAGE_FILE_TGA;

std::vector<uint8_t> TgaFile(const D3DX::ImageSurface& surface, int width, int height)
{
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // true colour, uncompressed
    out[12] = static_cast<uint8_t>(width);
    out[13] = static_cast<uint8_t>(width >> 8);
    out[14] = static_cast<uint8_t>(height);
    out[15] = static_cast<uint8_t>(height >> 8);
    out[16] = 32;
    out[17] = 0x28;  // 8 alpha bits, top-left origin
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = &surface.bits[static_cast<size_t>(y) * surface.rowPitch];
        out.insert(out.end(), row, row + static_cast<size_t>(width) * 4);
    }
    return out;
}

bool Write(const std::string& path, int width, int height, const Shader& shader, uint32_t fileFormat)
{
    D3DX::Image image;
    image.Allocate(D3DX::ImageFormat::A8R8G8B8, D3DX::IMAGE_TEXTURE, static_cast<uint32_t>(width),
                   static_cast<uint32_t>(height), 1, 1, 1);
    D3DX::ImageSurface& surface = image.Surface(0, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Texel t = shader((static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                                   (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
            uint8_t* p = &surface.bits[static_cast<size_t>(y) * surface.rowPitch + static_cast<size_t>(x) * 4];
            p[0] = static_cast<uint8_t>(Clamp01(t.b) * 255.0f + 0.5f);
            p[1] = static_cast<uint8_t>(Clamp01(t.g) * 255.0f + 0.5f);
            p[2] = static_cast<uint8_t>(Clamp01(t.r) * 255.0f + 0.5f);
            p[3] = static_cast<uint8_t>(Clamp01(t.a) * 255.0f + 0.5f);
        }
    }
    std::vector<uint8_t> bytes;
    if (fileFormat == TGA_FILE)
        bytes = TgaFile(surface, width, height);
    else if (!D3DX::SaveImageToMemory(image, fileFormat, bytes))
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

float Radius(float x, float y)
{
    return std::sqrt((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f)) * 2.0f;
}

Texel White(float a)
{
    return Texel{1.0f, 1.0f, 1.0f, a};
}

// A puff of smoke with a ragged edge; variant moves the noise.
Texel Puff(const Noise& noise, float x, float y, float variant)
{
    const float n = noise.At(x * 1.0f + variant, y * 1.0f + variant * 0.37f);
    const float edge = 1.0f - Smooth(0.35f + 0.3f * n, 1.0f, Radius(x, y));
    return White(edge * (0.55f + 0.45f * n));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vaskeffectart <folder>\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const Noise smoke(17, 6), frost(29, 12), streaks(41, 16);

    struct Picture {
        const char* name;
        int width, height;
        uint32_t format;
        Shader shader;
    };
    const Picture pictures[] = {
        {"smoke.dds", 64, 64, D3DX::IMAGE_FILE_DDS, [&](float x, float y) { return Puff(smoke, x, y, 0.0f); }},
        {"spark.dds", 32, 32, D3DX::IMAGE_FILE_DDS,
         [](float x, float y) {
             const float r = Radius(x, y);
             const float core = 1.0f - Smooth(0.0f, 0.35f, r), glow = 1.0f - Smooth(0.2f, 1.0f, r);
             return Texel{1.0f, 0.85f + 0.15f * core, 0.5f + 0.5f * core, std::max(core, 0.6f * glow)};
         }},
        {"flash.dds", 64, 64, D3DX::IMAGE_FILE_DDS,
         [](float x, float y) {
             const float r = Radius(x, y);
             const float angle = std::atan2(y - 0.5f, x - 0.5f);
             const float rays = std::pow(std::fabs(std::cos(angle * 3.0f)), 8.0f);
             const float a = (1.0f - Smooth(0.0f, 0.5f, r)) + rays * (1.0f - Smooth(0.2f, 1.0f, r));
             return Texel{1.0f, 0.9f - 0.3f * r, 0.6f - 0.5f * r, Clamp01(a)};
         }},
        {"glass.dds", 64, 64, D3DX::IMAGE_FILE_DDS,
         [&](float x, float y) {
             const float streak = streaks.At(x * 0.25f + y, y * 0.25f);
             return Texel{0.8f, 0.9f, 1.0f, 0.35f + 0.4f * streak * streak};
         }},
        {"splinter.dds", 32, 32, D3DX::IMAGE_FILE_DDS,
         [](float x, float y) {
             // A thin diamond along the diagonal.
             const float along = std::fabs((x - 0.5f) + (y - 0.5f)), across = std::fabs((x - 0.5f) - (y - 0.5f));
             const float a = 1.0f - Smooth(0.0f, 0.12f, across + 0.12f * along);
             return Texel{0.85f, 0.95f, 1.0f, a};
         }},
        {"rain2.dds", 16, 64, D3DX::IMAGE_FILE_DDS,
         [](float x, float y) {
             const float across = 1.0f - Smooth(0.0f, 0.5f, std::fabs(x - 0.5f) * 2.0f);
             const float along = Smooth(0.0f, 0.3f, y) * (1.0f - Smooth(0.7f, 1.0f, y));
             return White(across * along);
         }},
        {"waterring.dds", 64, 64, D3DX::IMAGE_FILE_DDS,
         [](float x, float y) {
             const float r = Radius(x, y);
             return White(1.0f - Smooth(0.0f, 0.12f, std::fabs(r - 0.8f)));
         }},
        {"waterdrop.dds", 32, 32, D3DX::IMAGE_FILE_DDS,
         [](float x, float y) { return White(1.0f - Smooth(0.3f, 0.9f, Radius(x, y))); }},
        {"snow.tga", 32, 32, D3DX::IMAGE_FILE_TGA,
         [&](float x, float y) { return White((1.0f - Smooth(0.2f, 1.0f, Radius(x, y))) * (0.8f + 0.2f * frost.At(x, y))); }},
        {"smokes.dds", 256, 256, D3DX::IMAGE_FILE_DDS,
         [&](float x, float y) {
             const int cell = static_cast<int>(x * 4.0f) + 4 * static_cast<int>(y * 4.0f);
             const float cx = x * 4.0f - std::floor(x * 4.0f), cy = y * 4.0f - std::floor(y * 4.0f);
             return Puff(smoke, cx, cy, 0.61f * static_cast<float>(cell));
         }},
    };
    for (const Picture& picture : pictures) {
        if (!Write(folder + picture.name, picture.width, picture.height, picture.shader, picture.format)) {
            std::fprintf(stderr, "vaskeffectart: cannot write %s%s\n", folder.c_str(), picture.name);
            return 1;
        }
    }
    return 0;
}
