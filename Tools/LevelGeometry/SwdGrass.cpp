/*
 * Converts the text of grass layers into the bytes of a grass vision file. It first joins the
 * lines, without their comments, into one stream of words, so line breaks carry no meaning
 * afterwards, then reads layer after layer into a body buffer. The header goes in front at the
 * end, and the caller's output stays untouched on failure.
 */
#include "SwdGrass.h"

#include "SwdBytes.h"

#include <sstream>

namespace Vask::Tools {

namespace {

constexpr int32_t GRASS_MOST_LAYERS = 255;
constexpr int32_t GRASS_MOST_SIDE = 4096;

}  // namespace

bool WriteGrassVision(std::istream& in, std::vector<uint8_t>& out, std::string& error)
{
    // Numbers of every line but comments, in order.
    std::stringstream words;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#' find returns npos and substr keeps the whole line. The added blank keeps
        // the last number of one line apart from the first of the next.
        const size_t comment = line.find('#');
        words << line.substr(0, comment) << ' ';
    }
    SwdOut body;
    int32_t layers = 0;
    std::string keyword;
    while (words >> keyword) {
        if (keyword != "layer") {
            error = "expected \"layer\", found \"" + keyword + "\"";
            return false;
        }
        float box[6];
        int32_t width = 0;
        int32_t height = 0;
        for (float& value : box)
            words >> value;
        words >> width >> height;
        // A failed read leaves the stream failed, so one test covers all eight numbers. A side of
        // 0 is allowed and gives a layer without cells.
        if (!words || width < 0 || height < 0 || width > GRASS_MOST_SIDE || height > GRASS_MOST_SIDE) {
            error = "a layer needs a box and a width and height of 0 to 4096";
            return false;
        }
        // The file counts layers in a single byte.
        if (++layers > GRASS_MOST_LAYERS) {
            error = "more than 255 layers";
            return false;
        }
        for (float value : box)
            body.F32(value);
        body.I32(width);
        body.I32(height);
        for (int32_t i = 0; i < width * height; ++i) {
            // Read as a number, since extracting into a uint8_t would take one character.
            int32_t cell = 0;
            if (!(words >> cell) || cell < 0 || cell > 255) {
                error = "a layer needs width x height cells of 0 to 255";
                return false;
            }
            body.U8(static_cast<uint32_t>(cell));
        }
    }
    out = {'L', 'V', 'G', 'S', static_cast<uint8_t>(layers)};
    out.insert(out.end(), body.bytes.begin(), body.bytes.end());
    return true;
}

}  // namespace Vask::Tools
