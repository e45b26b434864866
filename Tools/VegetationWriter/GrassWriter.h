#pragma once
// Writes grass files ("SGRF", version 256): the cell size, the brushes
// (each up to eight tuft models with their placement ranges and scales) and
// the grass map, a brush per texel over the level.
//
// The text form, one statement per line ("#" starts a comment):
//   cell <size>                  the side of a cell, one tuft at most each
//   brush <offset x> <offset z> <range x> <range z> <scale min> <scale range>
//         <tuft model> [<tuft model>...]
//                                brushes are numbered from 0 in their order;
//                                a tuft lands at most 10000 units from its
//                                cell, scaled from 0 to 100
//   map <columns> <rows> <size x> <size z>
//                                the map over size x by size z world units
//                                centred on the origin, followed by its rows
//   row <brush or -> ...         a row of the map, one word a column; the
//                                first row lies at +z, the last at -z
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Vask::Tools {

struct GrassBrushDesc {
    float offsetX = 0.0f, offsetZ = 0.0f;
    float rangeX = 0.0f, rangeZ = 0.0f;
    float scaleMin = 1.0f, scaleRange = 0.0f;
    std::vector<std::string> tufts;
};

struct GrassDesc {
    float cellSize = 30.0f;
    std::vector<GrassBrushDesc> brushes;
    int32_t columns = 0;
    int32_t rows = 0;
    float sizeX = 0.0f;
    float sizeZ = 0.0f;
    std::vector<uint8_t> map;  // columns x rows brush indices, 255: none
};

std::vector<uint8_t> BuildGrassFile(const GrassDesc& desc);
// False with "line <n>: <what>" for the first statement that cannot be
// taken, or for a file without brushes or with a map of missing rows.
bool ParseGrassText(std::istream& in, GrassDesc& desc, std::string& error);

}  // namespace Vask::Tools
