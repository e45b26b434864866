#pragma once
// The text form of a terrain, one statement per line ("#" starts a
// comment). Coordinates are world units, y up; the terrain is a square
// centred on the origin. Statements that shape the field apply in order.
//
//   size <extent> <cells>        the square's side and its cells per side;
//                                every height starts at 0
//   leaves <n>                   leaves per side (a power of two; 8)
//   levels <k>                   levels of detail (1 to 5; 3)
//   vertextype <t>               texture-coordinate sets (1 to 3; 2)
//   version <0x205|0x206>        the mesh version (0x206)
//   tiling <set 0> [<set 1> [<set 2>]]   repeats of each set across the terrain
//   texture <name>               a texture, numbered from 0 in order
//   material <diffuse> <detail> <lightmap> <surface> [flags <n>] [detail <v>]
//                                textures by number, "-" for none
//   paint <material> <x0> <z0> <x1> <z1>   cells whose centre lies inside
//   base <height>                every height
//   hill <x> <z> <radius> <height>         a smooth bump added
//   pad <x0> <z0> <x1> <z1> <height> <blend>
//                                flat at the height inside the box, easing
//                                back to the field over blend units around it
//   noise <amplitude> <wavelength> <seed>  smooth value noise added
//   row <h0> ... <h cells>       the heights of the next row (from the least z)
#include "TerrainWriter.h"

#include <istream>
#include <string>

namespace Vask::Tools {

// False with "line <n>: <what>" for the first statement that cannot be
// taken, or for a description that cannot be written.
bool ParseTerrainText(std::istream& in, TerrainDesc& desc, std::string& error);

}  // namespace Vask::Tools
