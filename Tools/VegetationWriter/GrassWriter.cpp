/*
 * Converts the text form of a grass file into a GrassDesc and a GrassDesc into the binary file.
 * ParseGrassText does the checking, and BuildGrassFile writes what it is given without further
 * tests. Statement order matters: a row needs the map before it, and a brush must be declared
 * before a row names it. Parsing appends to desc, so it should start out fresh, and after a
 * failure it may be partly filled.
 */
#include "GrassWriter.h"

#include "../Common/Statements.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Vask::Tools {

namespace {

constexpr uint32_t GRASS_VERSION = 256;
constexpr size_t GRASS_MAX_BRUSHES = 255;
constexpr int32_t GRASS_MAX_MAP_SIDE = 4096;
// What the game takes of a brush: a tuft moved at most this far from its
// cell, and scaled from 0 to at most this.
constexpr float GRASS_MAX_PLACEMENT = 10000.0f;
constexpr float GRASS_MAX_SCALE = 100.0f;

void U32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void F32(std::vector<uint8_t>& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    U32(out, bits);
}

}  // namespace

std::vector<uint8_t> BuildGrassFile(const GrassDesc& desc)
{
    std::vector<uint8_t> out{'S', 'G', 'R', 'F'};
    // Holds the place of the size, which is known only at the end.
    U32(out, 0);
    U32(out, GRASS_VERSION);
    F32(out, desc.cellSize);
    U32(out, static_cast<uint32_t>(desc.brushes.size()));
    for (const GrassBrushDesc& brush : desc.brushes) {
        U32(out, static_cast<uint32_t>(brush.tufts.size()));
        for (const std::string& tuft : brush.tufts) {
            // The length counts the closing zero: "abc" is written as 4, then its three letters
            // and a 0.
            U32(out, static_cast<uint32_t>(tuft.size() + 1));
            out.insert(out.end(), tuft.begin(), tuft.end());
            out.push_back(0);
        }
        for (float f : {brush.offsetX, brush.offsetZ, brush.rangeX, brush.rangeZ, brush.scaleMin, brush.scaleRange})
            F32(out, f);
    }
    U32(out, static_cast<uint32_t>(desc.columns));
    U32(out, static_cast<uint32_t>(desc.rows));
    F32(out, desc.sizeX);
    F32(out, desc.sizeZ);
    out.insert(out.end(), desc.map.begin(), desc.map.end());
    // The size leaves out the four letters and the size field itself. One brush with the single
    // tuft "a" and a 2 by 2 map make 74 bytes, so 66 is stored at offset 4.
    const uint32_t size = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(&out[4], &size, 4);
    return out;
}

bool ParseGrassText(std::istream& in, GrassDesc& desc, std::string& error)
{
    auto fail = [&](int line, const std::string& what) {
        error = line ? "line " + std::to_string(line) + ": " + what : what;
        return false;
    };
    bool mapGiven = false;
    int32_t rowsRead = 0;
    auto positive = [](float f) { return std::isfinite(f) && f > 0.0f; };
    const bool parsed = ForEachStatement(in, [&](const std::string& keyword, std::istringstream& words, int line) {
        if (keyword == "cell") {
            if (!(words >> desc.cellSize) || !positive(desc.cellSize))
                return fail(line, "cell needs a size above 0");
            return true;
        }
        if (keyword == "brush") {
            GrassBrushDesc brush;
            if (!(words >> brush.offsetX >> brush.offsetZ >> brush.rangeX >> brush.rangeZ >> brush.scaleMin >>
                  brush.scaleRange))
                return fail(line, "brush needs offsets, ranges and scales");
            // A NaN fails these comparisons too, so it is refused without a test of its own.
            const auto placed = [](float f) { return std::fabs(f) <= GRASS_MAX_PLACEMENT; };
            const auto scaled = [](float f) { return f >= 0.0f && f <= GRASS_MAX_SCALE; };
            // Both ends of the span are checked, since each number can pass alone: offset 9000
            // with range 2000 would reach 11000. A negative range is allowed as long as its far
            // end stays within the limit.
            if (!placed(brush.offsetX) || !placed(brush.offsetZ) || !placed(brush.rangeX) || !placed(brush.rangeZ) ||
                !placed(brush.offsetX + brush.rangeX) || !placed(brush.offsetZ + brush.rangeZ))
                return fail(line, "brush offsets and ranges reach at most 10000");
            if (!scaled(brush.scaleMin) || !scaled(brush.scaleMin + brush.scaleRange))
                return fail(line, "brush scales from 0 to 100");
            std::string tuft;
            while (words >> tuft)
                brush.tufts.push_back(tuft);
            if (brush.tufts.empty())
                return fail(line, "brush needs a tuft model");
            // Tested before the push, so indices end at 254 and 255 stays free to mean no brush in
            // the map.
            if (desc.brushes.size() == GRASS_MAX_BRUSHES)
                return fail(line, "a grass file holds at most 255 brushes");
            desc.brushes.push_back(brush);
            return true;
        }
        if (keyword == "map") {
            // A second map could change the column count under rows already stored.
            if (mapGiven)
                return fail(line, "the map is given twice");
            if (!(words >> desc.columns >> desc.rows >> desc.sizeX >> desc.sizeZ) || desc.columns < 2 ||
                desc.rows < 2 || desc.columns > GRASS_MAX_MAP_SIDE || desc.rows > GRASS_MAX_MAP_SIDE ||
                !positive(desc.sizeX) || !positive(desc.sizeZ))
                return fail(line, "map needs 2 to 4096 columns and rows and sizes above 0");
            mapGiven = true;
            return true;
        }
        if (keyword == "row") {
            if (!mapGiven || rowsRead == desc.rows)
                return fail(line, "a row outside the map");
            for (int32_t c = 0; c < desc.columns; ++c) {
                std::string word;
                if (!(words >> word))
                    return fail(line, "the row has fewer columns than the map");
                if (word == "-") {
                    desc.map.push_back(255);
                    continue;
                }
                char* end = nullptr;
                const long brush = std::strtol(word.c_str(), &end, 10);
                // The end test refuses words such as "3x" or "abc". A number too large for long
                // comes back as its limit and fails the range test, which knows only the brushes
                // declared so far.
                if (*end != '\0' || brush < 0 || brush >= static_cast<long>(desc.brushes.size()))
                    return fail(line, "no brush " + word);
                desc.map.push_back(static_cast<uint8_t>(brush));
            }
            std::string extra;
            if (words >> extra)
                return fail(line, "the row has more columns than the map");
            ++rowsRead;
            return true;
        }
        return fail(line, "unknown statement \"" + keyword + "\"");
    });
    if (!parsed)
        return false;
    // Rows made only of "-" pass without any brush, so this needs its own check.
    if (desc.brushes.empty())
        return fail(0, "the grass has no brushes");
    // Surplus rows were refused as they came, so a mismatch here means too few. After this test
    // the map holds exactly columns times rows bytes, row by row.
    if (!mapGiven || rowsRead != desc.rows)
        return fail(0, "the map has missing rows");
    return true;
}

}  // namespace Vask::Tools
