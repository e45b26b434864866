#pragma once
// Writes vegetation maps ("GEVS"): the plants' objects (near and far model,
// flags, fade and level-of-detail distances, bend) and their placed
// instances, version 262 or 263 (with the ground depths of the shadow
// casters' instances).
//
// The text form, one statement per line ("#" starts a comment):
//   version 262|263
//   object <near model> <far model or -> [flags <n>] [fade <distance>]
//          [lod <distance>] [bend <b> <bend y>]
//                         distances in world units (the file keeps a tenth)
//   place <object> <x> <y> <z> [turn <degrees>] [param <0-255>] [depth <d>]
//   ring <object> <x> <z> <radius> <count> <y> [turn <degrees>]
//                         count instances evenly round a circle
//   row <object> <x0> <z0> <x1> <z1> <count> <y>
//                         count instances evenly along a line
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Vask::Tools {

struct VegetationObjectDesc {
    std::string nearModel;
    std::string farModel;
    uint32_t flags = 0;
    float fade = 0.0f;
    float lod = 0.0f;
    float bend = 0.0f;
    float bendY = 0.0f;
};

struct VegetationInstanceDesc {
    int32_t object = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float turn = 0.0f;  // degrees about y
    uint8_t parameter = 128;
    float depth = 0.0f;
};

struct VegetationDesc {
    int32_t version = 263;
    std::vector<VegetationObjectDesc> objects;
    std::vector<VegetationInstanceDesc> instances;
};

std::vector<uint8_t> BuildVegetationMap(const VegetationDesc& desc);
// False with "line <n>: <what>" for the first statement that cannot be
// taken, or for a map without objects or instances.
bool ParseVegetationText(std::istream& in, VegetationDesc& desc, std::string& error);

}  // namespace Vask::Tools
