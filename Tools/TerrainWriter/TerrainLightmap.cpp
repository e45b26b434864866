/*
 * Reads the settings of a light bake and renders the bake as a grey picture. The parser leaves
 * defaults in place for statements the text omits, then refuses a sun with no length or no
 * downward part. The bake depends on that: it divides by the sun's length, and its shadow march
 * comes to an end because the ray towards the sun climbs. For each texel it samples the field,
 * takes a normal from the slopes, then walks towards the sun looking for higher ground.
 */
#include "TerrainLightmap.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Vask::Tools {

namespace {

// The field's height at a point, bilinear between its samples; the border's
// height outside.
float FieldHeight(const TerrainDesc& terrain, float x, float z)
{
    const int32_t samples = terrain.Samples();
    const float spacing = terrain.Spacing();
    // World position to sample units, with the field centred on the origin. The clamp is what
    // gives points outside the border's height.
    const float fx = std::clamp((x + terrain.extent * 0.5f) / spacing, 0.0f, static_cast<float>(samples - 1));
    const float fz = std::clamp((z + terrain.extent * 0.5f) / spacing, 0.0f, static_cast<float>(samples - 1));
    // Stops one short of the last sample so that c0 + 1 exists. With 5 samples, a point on the far
    // edge has fx = 4, giving c0 = 3 and tx = 1, which is exactly sample 4.
    const int32_t c0 = std::min(static_cast<int32_t>(fx), samples - 2);
    const int32_t r0 = std::min(static_cast<int32_t>(fz), samples - 2);
    const float tx = fx - static_cast<float>(c0);
    const float tz = fz - static_cast<float>(r0);
    const auto at = [&](int32_t row, int32_t column) {
        return terrain.heights[static_cast<size_t>(row) * static_cast<size_t>(samples) + static_cast<size_t>(column)];
    };
    const float near = at(r0, c0) + (at(r0, c0 + 1) - at(r0, c0)) * tx;
    const float far = at(r0 + 1, c0) + (at(r0 + 1, c0 + 1) - at(r0 + 1, c0)) * tx;
    return near + (far - near) * tz;
}

}  // namespace

bool ParseTerrainLightmapText(std::istream& in, TerrainLightmapDesc& desc, std::string& error)
{
    std::string line;
    int32_t number = 0;
    const auto fail = [&](const char* what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // Without a "#", find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword))
            continue;
        if (keyword == "terrain") {
            if (!(words >> desc.terrain))
                return fail("terrain needs the terrain's text file");
        } else if (keyword == "size") {
            if (!(words >> desc.size) || desc.size < 8 || desc.size > 2048)
                return fail("size needs 8 to 2048 texels");
        } else if (keyword == "sun") {
            if (!(words >> desc.sun[0] >> desc.sun[1] >> desc.sun[2]))
                return fail("sun needs a direction");
        } else if (keyword == "ambient") {
            // Written as a negated range so that a NaN is refused too.
            if (!(words >> desc.ambient) || !(desc.ambient >= 0.0f && desc.ambient <= 1.0f))
                return fail("ambient needs a level from 0 to 1");
        } else {
            return fail(("unknown statement " + keyword).c_str());
        }
        // A leftover word fails the line: "size 256 512" is refused at 512.
        std::string rest;
        if (words >> rest)
            return fail(("unexpected " + rest).c_str());
    }
    number = 0;
    if (desc.terrain.empty())
        return fail("no terrain named");
    const float length = std::sqrt(desc.sun[0] * desc.sun[0] + desc.sun[1] * desc.sun[1] + desc.sun[2] * desc.sun[2]);
    // A negative y here becomes a positive ly in BakeTerrainLightmap, without which a ray would
    // not rise past the highest sample.
    if (!(length > 0.0f) || !(desc.sun[1] < 0.0f))
        return fail("the sun must shine downwards");
    return true;
}

Image BakeTerrainLightmap(const TerrainDesc& terrain, const TerrainLightmapDesc& desc)
{
    Image image(desc.size, desc.size);
    // Towards the sun.
    const float length = std::sqrt(desc.sun[0] * desc.sun[0] + desc.sun[1] * desc.sun[1] + desc.sun[2] * desc.sun[2]);
    const float lx = -desc.sun[0] / length, ly = -desc.sun[1] / length, lz = -desc.sun[2] / length;
    const float spacing = terrain.Spacing();
    // Half a cell along the ray is at most half a cell across the ground, so the march does not
    // step over a whole cell.
    const float step = spacing * 0.5f;
    // The ray climbs ly per unit of its length: past the highest sample it
    // can meet nothing more.
    const float highest = *std::max_element(terrain.heights.begin(), terrain.heights.end());
    const float texel = terrain.extent / static_cast<float>(desc.size);
    for (int32_t row = 0; row < desc.size; ++row)
        for (int32_t column = 0; column < desc.size; ++column) {
            // Texels are sampled at their centres, and row 0 lies at the greatest z. With an
            // extent of 80 and 8 texels a side, texel (0, 0) is at x = -35, z = 35.
            const float x = (static_cast<float>(column) + 0.5f) * texel - terrain.extent * 0.5f;
            const float z = terrain.extent * 0.5f - (static_cast<float>(row) + 0.5f) * texel;
            const float y = FieldHeight(terrain, x, z);
            // The normal from the slopes across one cell.
            const float dx = FieldHeight(terrain, x + spacing, z) - FieldHeight(terrain, x - spacing, z);
            const float dz = FieldHeight(terrain, x, z + spacing) - FieldHeight(terrain, x, z - spacing);
            // The differences above span two cells, so the slope is dx / (2 * spacing). Scaling
            // the whole normal by 2 * spacing saves that division, and normalizing removes the
            // scale.
            float nx = -dx, ny = 2.0f * spacing, nz = -dz;
            const float n = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= n;
            ny /= n;
            nz /= n;
            // Ground facing away from the sun gets 0 and needs no shadow march.
            float lit = std::max(0.0f, nx * lx + ny * ly + nz * lz);
            if (lit > 0.0f)
                for (float t = step; y + ly * t <= highest; t += step) {
                    const float px = x + lx * t, pz = z + lz * t;
                    // Beyond the square FieldHeight repeats the border's height, which would cast
                    // shadows from ground that is not there.
                    if (std::fabs(px) > terrain.extent * 0.5f || std::fabs(pz) > terrain.extent * 0.5f)
                        break;
                    // The margin of 0.05 keeps ground that barely touches the ray, such as the
                    // slope it starts from, from shadowing itself.
                    if (FieldHeight(terrain, px, pz) > y + ly * t + 0.05f) {
                        lit = 0.0f;
                        break;
                    }
                }
            // The sun fills the range left above the ambient level. Shadowed ground at ambient 0.4
            // gives 0.4 * 255 = 102, the texel 0xFF666666.
            const float level = desc.ambient + (1.0f - desc.ambient) * lit;
            const uint32_t grey = static_cast<uint32_t>(std::lround(std::clamp(level, 0.0f, 1.0f) * 255.0f));
            image.At(column, row) = 0xFF000000u | grey << 16 | grey << 8 | grey;
        }
    return image;
}

}  // namespace Vask::Tools
