/*
 * Turns the statements of a terrain text into a TerrainDesc. ForEachStatement supplies a keyword
 * and its remaining words, Parser::Statement applies them to the description, and a refusal
 * becomes an error with the line's number. The size statement allocates the field, so it has to
 * come before those that shape or paint it; these edit the same arrays in place, which makes their
 * order part of the result. Rules that span several statements, such as a material's texture
 * numbers, wait for CheckTerrain at the end.
 */
#include "TerrainText.h"

#include "../Common/Statements.h"
#include "Core/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace Vask::Tools {

namespace {

// Eases from 0 to 1 with no slope at either end, so hills, pad borders and noise cells join their
// surroundings without a crease. Values outside 0 to 1 are held at the ends; 0.25 gives 0.15625.
float Smooth(float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Distance from the point to the box in x and z (0 inside).
float OutsideDistance(float x, float z, float x0, float z0, float x1, float z1)
{
    // On each axis the larger overshoot counts, or 0 between the two sides. For a box from 0 to
    // 10, the point (13, 14) is 3 and 4 outside, so its distance is 5.
    const float dx = std::max({x0 - x, 0.0f, x - x1});
    const float dz = std::max({z0 - z, 0.0f, z - z1});
    return std::sqrt(dx * dx + dz * dz);
}

// Gives -1 for "-", the mark for no texture. A word with trailing characters, such as "3a", or a
// negative number is refused. The upper bound is left to CheckTerrain, because textures may be
// listed after the material that uses them.
bool TextureIndex(const std::string& word, int32_t& out)
{
    if (word == "-") {
        out = -1;
        return true;
    }
    char* end = nullptr;
    out = static_cast<int32_t>(std::strtol(word.c_str(), &end, 10));
    return end && *end == 0 && out >= 0;
}

// Edits the caller's description through a reference and counts the row statements between calls,
// so one parser must serve the whole text.
class Parser {
public:
    explicit Parser(TerrainDesc& desc) : d(desc) {}

    bool Statement(const std::string& keyword, std::istringstream& words)
    {
        if (keyword == "size") {
            if (!(words >> d.extent >> d.cells) || !(d.extent > 0.0f) || d.cells < 1 || d.cells > 4096)
                return false;
            // A repeated size starts over: heights return to 0, paint to material 0 and the row
            // count to the first row. With 4 cells a side there are 25 samples and 16 cells.
            d.heights.assign(static_cast<size_t>(d.Samples()) * d.Samples(), 0.0f);
            d.cellMaterials.assign(static_cast<size_t>(d.cells) * d.cells, 0);
            rows = 0;
            return true;
        }
        // Here and for levels, vertextype and version just the reading can fail; CheckTerrain
        // holds the permitted values.
        if (keyword == "leaves")
            return static_cast<bool>(words >> d.leaves);
        if (keyword == "levels")
            return static_cast<bool>(words >> d.levels);
        if (keyword == "vertextype")
            return static_cast<bool>(words >> d.vertexType);
        if (keyword == "version") {
            std::string text;
            if (!(words >> text))
                return false;
            // Base 0 lets strtol take the number as hexadecimal or decimal: 0x206 and 518 are the
            // same.
            d.version = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 0));
            return true;
        }
        if (keyword == "tiling") {
            int32_t n = 0;
            float value;
            // The count is tested before reading, so at most three values are taken. Sets that are
            // not given keep their tiling.
            while (n < 3 && words >> value)
                d.tiling[n++] = value;
            return n > 0;
        }
        if (keyword == "texture") {
            std::string name;
            if (!(words >> name))
                return false;
            d.textures.push_back(name);
            return true;
        }
        if (keyword == "material")
            return Material(words);
        if (d.heights.empty())
            return false;  // the rest need the field
        if (keyword == "paint")
            return Paint(words);
        if (keyword == "base") {
            float h;
            if (!(words >> h))
                return false;
            // Replaces what earlier statements shaped, so a base belongs before hills, pads and
            // noise.
            std::fill(d.heights.begin(), d.heights.end(), h);
            return true;
        }
        if (keyword == "hill") {
            float x, z, radius, height;
            if (!(words >> x >> z >> radius >> height) || !(radius > 0.0f))
                return false;
            ForEachSample([&](float sx, float sz, float& h) {
                // Distance as a share of the radius. The bump is full at the centre, half at half
                // the radius and 0 from the radius outwards, where Smooth clamps the negative
                // value. A hill of radius 20 and height 10 adds 5 at a distance of 10.
                const float r = std::sqrt((sx - x) * (sx - x) + (sz - z) * (sz - z)) / radius;
                h += height * Smooth(1.0f - r);
            });
            return true;
        }
        if (keyword == "pad") {
            float x0, z0, x1, z1, height, blend;
            if (!(words >> x0 >> z0 >> x1 >> z1 >> height >> blend) || blend < 0.0f)
                return false;
            ForEachSample([&](float sx, float sz, float& h) {
                const float distance = OutsideDistance(sx, sz, x0, z0, x1, z1);
                // The share of the existing field that survives: 0 in the box, 1 from blend units
                // outwards. A blend of 0 is a hard edge and must not reach the division. For a pad
                // at 4 over ground at 10 with blend 8, a sample 4 units out keeps half and ends at
                // 7.
                const float keep = blend > 0.0f ? Smooth(distance / blend) : (distance > 0.0f ? 1.0f : 0.0f);
                h = height + (h - height) * keep;
            });
            return true;
        }
        if (keyword == "noise")
            return Noise(words);
        if (keyword == "row") {
            // Rows fill the field from the least z and overwrite what is there. Samples of rows
            // that are not given keep their heights.
            if (rows >= d.Samples())
                return false;
            for (int32_t c = 0; c < d.Samples(); ++c)
                if (!(words >> d.heights[static_cast<size_t>(rows * d.Samples() + c)]))
                    return false;
            std::string extra;
            if (words >> extra)
                return false;
            ++rows;
            return true;
        }
        return false;
    }

private:
    // Calls fn with each sample's world x and z and a reference to its height, so that fn changes
    // the field in place.
    template <class Fn>
    void ForEachSample(Fn fn)
    {
        for (int32_t r = 0; r < d.Samples(); ++r)
            for (int32_t c = 0; c < d.Samples(); ++c)
                fn(d.X(c), d.Z(r), d.heights[static_cast<size_t>(r * d.Samples() + c)]);
    }

    bool Material(std::istringstream& words)
    {
        TerrainMaterialDesc material;
        std::string slot[3];
        if (!(words >> slot[0] >> slot[1] >> slot[2] >> material.surface))
            return false;
        for (int32_t i = 0; i < 3; ++i)
            if (!TextureIndex(slot[i], material.textures[i]))
                return false;
        std::string option;
        while (words >> option) {
            // Options may come in either order. One whose value cannot be read falls through to
            // the refusal below.
            if (option == "flags" && words >> material.flags)
                continue;
            if (option == "detail" && words >> material.detail)
                continue;
            return false;
        }
        d.materials.push_back(material);
        return true;
    }

    bool Paint(std::istringstream& words)
    {
        int32_t material;
        float x0, z0, x1, z1;
        // A cell stores its material in one byte, hence the limit of 255. Whether the material
        // exists is checked in CheckTerrain, since it may be declared later.
        if (!(words >> material >> x0 >> z0 >> x1 >> z1) || material < 0 || material > 255)
            return false;
        // Moves from a cell's first corner to its centre. The box includes its borders, and a
        // later paint replaces an earlier one.
        const float half = d.Spacing() * 0.5f;
        for (int32_t r = 0; r < d.cells; ++r)
            for (int32_t c = 0; c < d.cells; ++c) {
                const float x = d.X(c) + half;
                const float z = d.Z(r) + half;
                if (x >= x0 && x <= x1 && z >= z0 && z <= z1)
                    d.cellMaterials[static_cast<size_t>(r * d.cells + c)] = static_cast<uint8_t>(material);
            }
        return true;
    }

    bool Noise(std::istringstream& words)
    {
        float amplitude, wavelength;
        uint32_t seed;
        if (!(words >> amplitude >> wavelength >> seed) || !(wavelength > 0.0f))
            return false;
        // Random values on a lattice of the wavelength, eased between.
        const int32_t lattice = static_cast<int32_t>(std::ceil(d.extent / wavelength)) + 2;
        // The two extra points let the far edge read a neighbour. With extent 100 and wavelength
        // 25 there are 6 points a side; at the edge u = 4, which reads points 4 and 5.
        std::vector<float> values(static_cast<size_t>(lattice) * lattice);
        // Seeding directly before the draws ties the lattice to the statement's own seed. The
        // order of the draws is part of the result, so changing it changes existing terrains.
        SeedRandom(seed);
        // Brings each draw to -1 to 1, so the noise lowers ground as well as raising it, by up to
        // the amplitude.
        for (float& v : values)
            v = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX) * 2.0f - 1.0f;
        ForEachSample([&](float x, float z, float& h) {
            const float u = (x + d.extent * 0.5f) / wavelength;
            const float v = (z + d.extent * 0.5f) / wavelength;
            const int32_t i = std::min(static_cast<int32_t>(u), lattice - 2);
            const int32_t j = std::min(static_cast<int32_t>(v), lattice - 2);
            const float fu = Smooth(u - static_cast<float>(i));
            const float fv = Smooth(v - static_cast<float>(j));
            auto at = [&](int32_t a, int32_t b) { return values[static_cast<size_t>(b * lattice + a)]; };
            const float a = at(i, j) + (at(i + 1, j) - at(i, j)) * fu;
            const float b = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * fu;
            h += amplitude * (a + (b - a) * fv);
        });
        return true;
    }

    TerrainDesc& d;
    int32_t rows = 0;
};

}  // namespace

bool ParseTerrainText(std::istream& in, TerrainDesc& desc, std::string& error)
{
    Parser parser(desc);
    int32_t failed = 0;
    std::string keyword;
    const bool read = ForEachStatement(in, [&](const std::string& word, std::istringstream& words, int number) {
        if (parser.Statement(word, words))
            return true;
        failed = number;
        keyword = word;
        return false;
    });
    if (!read) {
        error = "line " + std::to_string(failed) + ": cannot take <" + keyword + ">";
        return false;
    }
    // Cells start with material 0 and CheckTerrain refuses an empty list, so a text without
    // materials gets a default one.
    if (desc.materials.empty())
        desc.materials.push_back(TerrainMaterialDesc{});
    error = CheckTerrain(desc);
    return error.empty();
}

}  // namespace Vask::Tools
