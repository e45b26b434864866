#pragma once
// The ".head" curve files of the NPCs' head animation, from their text
// form: one key per line, its time and its value in that order; blank lines
// and text after "#" are ignored.
//
//   # guard looking around: seconds, yaw in radians
//   0.0   0.0
//   1.5   0.6
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct HeadKey {
    float time;
    float value;
};

// The file's bytes: "HDAN", the int32 key count, the keys as float pairs.
std::vector<uint8_t> HeadCurveBytes(const std::vector<HeadKey>& keys);
// The keys of the text; false with error = "line N: what" on a fault.
bool ParseHeadCurveText(const std::string& text, std::vector<HeadKey>& keys, std::string& error);
bool WriteHeadCurveFile(const char* textPath, const char* outputPath, std::string& error);

}  // namespace Vask::Tools
