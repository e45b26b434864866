#pragma once
// Demo videos from text descriptions: frames drawn by a small program of
// pictures and a tone, encoded into an AVI file with FFmpeg's libraries.
// Used by the build (Data/**/*.avi.txt) and by the video tests.
//
// A description holds one setting per line ("#" starts a comment):
//
//   size 320 240            frame width and height (even numbers)
//   fps 25                  frames per second
//   duration 4              seconds
//   codec mpeg4 | raw       MPEG-4 part 2 (default), or raw 24-bit pixels
//   quality 3               MPEG-4 quantiser 1 (best) .. 31
//   fill <r> <g> <b>        the background colour (0..255)
//   bars                    eight colour bars that slide one bar width a second
//   square <size> <r> <g> <b>   a square crossing the picture over the duration
//   ramp                    a grey ramp along the bottom eighth
//   tone <hz> <amplitude>   a sound track of that tone (16-bit stereo, 22050 Hz)
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct VideoDescription {
    int width = 320;
    int height = 240;
    int fps = 25;
    float duration = 2.0f;
    std::string codec = "mpeg4";
    int quality = 3;
    uint8_t fill[3] = {0, 0, 0};
    bool bars = false;
    int squareSize = 0;
    uint8_t squareColour[3] = {255, 255, 255};
    bool ramp = false;
    float toneHz = 0.0f;
    float toneAmplitude = 0.0f;
};

// False with error = "line N: what" on a fault.
bool ParseVideoDescription(const std::string& text, VideoDescription& out, std::string& error);

// Frame n as rows of B, G, R bytes, top row first (width x 3 bytes a row).
std::vector<uint8_t> DrawVideoFrame(const VideoDescription& description, int frame);

// The AVI file; false with error on a fault.
bool WriteVideo(const VideoDescription& description, const std::string& path, std::string& error);

}  // namespace Vask::Tools
