#pragma once
// The grass the NPCs see through ("grass.gvl" of a level's folder) from its
// text: lines "layer <min x y z> <max x y z> <width> <height>", each followed
// by height rows of width cell values (0 to 255), row z, column x.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Vask::Tools {

// The file's bytes: "LVGS", a byte of layers, then per layer the box (six
// floats), the int32 width and height and the cells, cell (x, z) at
// z * width + x. False, with the error, for bad text.
bool WriteGrassVision(std::istream& in, std::vector<uint8_t>& out, std::string& error);

}  // namespace Vask::Tools
