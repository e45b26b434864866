// vasktexture: draws a demo texture from its description and writes it as
// an uncompressed 32-bit DDS. The description ("#" starts a comment), drawn
// in order; colours are ARGB in hexadecimal:
//   size <width> <height>
//   fill <colour>
//   checker <cell> <colour> <colour>
//   stripes <width> <colour> <colour>     vertical stripes
//   border <width> <colour>
//   grid <cell> <colour>                  the first and last texel rows and
//                                         columns of every cell: lines two
//                                         texels wide between the cells
//   gradient <y0> <y1> <colour> <colour>  rows y0 to y1 - 1 blended from the
//                                         first colour (top) to the second
//   speckle <amount> <seed>               every texel's brightness moved by
//                                         up to amount (0 to 255), seeded
//   spot <colour>                         a round spot over the whole image:
//                                         the colour at the centre, falling
//                                         off as a cosine to nothing at the
//                                         edges
//   rect <x0> <y0> <x1> <y1> <colour>     texels x0 to x1 - 1 of rows y0 to
//                                         y1 - 1
//   ellipse <cx> <cy> <rx> <ry> <colour>  the texels whose middles lie inside
//                                         the ellipse
//   line <x0> <y0> <x1> <y1> <width> <colour>
//                                         the texels within width / 2 of the
//                                         segment
//   blobs <count> <r0> <r1> <seed> <colour> <colour> [<cx> <cy> <rx> <ry>]
//                                         count round blobs of radius r0 to
//                                         r1 at random places (wrapping round
//                                         the edges), each of a colour between
//                                         the two, seeded; with an ellipse,
//                                         their middles inside it
//   table <edge> <colour>                 instead of "size": a colour table of
//                                         edge x edge x edge texels (a volume
//                                         texture) that maps a colour to
//                                         itself times the colour: red along
//                                         x, green along y, blue along slices,
//                                         each texel holding its middle's
//                                         value, so that filtered look-ups
//                                         between the texels' middles come
//                                         out even
//
//   vasktexture <input.dds.txt> <output.dds>
#include "../Common/DdsImage.h"
#include "../Common/Statements.h"
#include "Core/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

bool Colour(std::istringstream& words, uint32_t& out)
{
    std::string text;
    if (!(words >> text))
        return false;
    char* end = nullptr;
    out = static_cast<uint32_t>(std::strtoul(text.c_str(), &end, 16));
    return end && *end == 0;
}

// Draws one statement (other than "size") over the image.
bool Draw(Vask::Tools::Image& image, const std::string& keyword, std::istringstream& words)
{
    int size = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    if (keyword == "fill" && Colour(words, a)) {
        for (uint32_t& pixel : image.pixels)
            pixel = a;
        return true;
    }
    if ((keyword == "checker" || keyword == "stripes") && (words >> size) && size > 0 && Colour(words, a) &&
        Colour(words, b)) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const int cell = keyword == "checker" ? x / size + y / size : x / size;
                image.At(x, y) = cell % 2 ? b : a;
            }
        return true;
    }
    int y0 = 0;
    int y1 = 0;
    if (keyword == "gradient" && (words >> y0 >> y1) && y0 >= 0 && y1 > y0 && y1 <= image.height &&
        Colour(words, a) && Colour(words, b)) {
        for (int y = y0; y < y1; ++y) {
            const int t = y1 - 1 > y0 ? (y - y0) * 256 / (y1 - 1 - y0) : 0;
            uint32_t pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int ca = static_cast<int>((a >> shift) & 0xFF);
                const int cb = static_cast<int>((b >> shift) & 0xFF);
                pixel |= static_cast<uint32_t>(std::min(255, ca + (cb - ca) * t / 256)) << shift;
            }
            for (int x = 0; x < image.width; ++x)
                image.At(x, y) = pixel;
        }
        return true;
    }
    unsigned seed = 0;
    if (keyword == "speckle" && (words >> size >> seed) && size >= 0 && size <= 255) {
        Vask::SeedRandom(seed);
        for (uint32_t& pixel : image.pixels) {
            const int shift = Vask::Random() % (2 * size + 1) - size;
            uint32_t moved = pixel & 0xFF000000;
            for (int channel = 0; channel < 24; channel += 8) {
                const int c = static_cast<int>((pixel >> channel) & 0xFF) + shift;
                moved |= static_cast<uint32_t>(std::clamp(c, 0, 255)) << channel;
            }
            pixel = moved;
        }
        return true;
    }
    if (keyword == "spot" && Colour(words, a)) {
        const double cx = image.width * 0.5;
        const double cy = image.height * 0.5;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const double dx = (x + 0.5 - cx) / cx;
                const double dy = (y + 0.5 - cy) / cy;
                const double r = std::sqrt(dx * dx + dy * dy);
                const double k = r < 1.0 ? 0.5 + 0.5 * std::cos(r * 3.14159265358979) : 0.0;
                uint32_t pixel = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    pixel |= static_cast<uint32_t>(std::lround(((a >> shift) & 0xFF) * k)) << shift;
                image.At(x, y) = pixel;
            }
        return true;
    }
    int x0 = 0;
    int x1 = 0;
    if (keyword == "rect" && (words >> x0 >> y0 >> x1 >> y1) && Colour(words, a)) {
        for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x)
                image.At(x, y) = a;
        return true;
    }
    double cx = 0.0;
    double cy = 0.0;
    double rx = 0.0;
    double ry = 0.0;
    if (keyword == "ellipse" && (words >> cx >> cy >> rx >> ry) && rx > 0.0 && ry > 0.0 && Colour(words, a)) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const double dx = (x + 0.5 - cx) / rx;
                const double dy = (y + 0.5 - cy) / ry;
                if (dx * dx + dy * dy <= 1.0)
                    image.At(x, y) = a;
            }
        return true;
    }
    double width = 0.0;
    if (keyword == "line" && (words >> cx >> cy >> rx >> ry >> width) && width > 0.0 && Colour(words, a)) {
        // rx, ry: the far end.
        const double ex = rx - cx;
        const double ey = ry - cy;
        const double length2 = ex * ex + ey * ey;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const double px = x + 0.5 - cx;
                const double py = y + 0.5 - cy;
                const double t = length2 > 0.0 ? std::clamp((px * ex + py * ey) / length2, 0.0, 1.0) : 0.0;
                const double dx = px - t * ex;
                const double dy = py - t * ey;
                if (dx * dx + dy * dy <= width * width * 0.25)
                    image.At(x, y) = a;
            }
        return true;
    }
    int count = 0;
    if (keyword == "blobs" && (words >> count >> rx >> ry >> seed) && count >= 0 && rx > 0.0 && ry >= rx &&
        Colour(words, a) && Colour(words, b)) {
        double ex = image.width * 0.5;
        double ey = image.height * 0.5;
        double erx = 0.0;
        double ery = 0.0;
        const bool within = static_cast<bool>(words >> ex >> ey >> erx >> ery) && erx > 0.0 && ery > 0.0;
        Vask::SeedRandom(seed);
        for (int k = 0; k < count; ++k) {
            // One draw per value, in a fixed order; a middle outside the
            // ellipse is drawn again.
            double bx = 0.0;
            double by = 0.0;
            for (int tries = 0; tries < 64; ++tries) {
                const double dx = Vask::Random() % 2001 / 1000.0 - 1.0;
                const double dy = Vask::Random() % 2001 / 1000.0 - 1.0;
                if (within) {
                    bx = ex + dx * erx;
                    by = ey + dy * ery;
                } else {
                    bx = (dx + 1.0) * 0.5 * image.width;
                    by = (dy + 1.0) * 0.5 * image.height;
                }
                if (!within || dx * dx + dy * dy <= 1.0)
                    break;
            }
            const double r = rx + (ry - rx) * (Vask::Random() % 1001) / 1000.0;
            const int t = Vask::Random() % 257;
            uint32_t colour = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int ca = static_cast<int>((a >> shift) & 0xFF);
                const int cb = static_cast<int>((b >> shift) & 0xFF);
                colour |= static_cast<uint32_t>(ca + (cb - ca) * t / 256) << shift;
            }
            const int reach = static_cast<int>(std::ceil(r));
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    if (dx * dx + dy * dy > r * r)
                        continue;
                    const int x = ((static_cast<int>(bx) + dx) % image.width + image.width) % image.width;
                    const int y = ((static_cast<int>(by) + dy) % image.height + image.height) % image.height;
                    image.At(x, y) = colour;
                }
        }
        return true;
    }
    if (keyword == "grid" && (words >> size) && size > 1 && Colour(words, a)) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (x % size == 0 || x % size == size - 1 || y % size == 0 || y % size == size - 1)
                    image.At(x, y) = a;
        return true;
    }
    if (keyword == "border" && (words >> size) && size > 0 && Colour(words, a)) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (x < size || y < size || x >= image.width - size || y >= image.height - size)
                    image.At(x, y) = a;
        return true;
    }
    return false;
}

std::unique_ptr<Vask::Tools::Image> ColourTable(int edge, uint32_t tint)
{
    auto table = std::make_unique<Vask::Tools::Image>(edge, edge, edge);
    auto channel = [&](int i, int shift) {
        const double middle = (i + 0.5) / edge * 255.0;
        return static_cast<uint32_t>(std::lround(middle * ((tint >> shift) & 0xFF) / 255.0)) << shift;
    };
    for (int z = 0; z < edge; ++z)
        for (int y = 0; y < edge; ++y)
            for (int x = 0; x < edge; ++x)
                table->At(x, y, z) = (tint & 0xFF000000) | channel(x, 16) | channel(y, 8) | channel(z, 0);
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vasktexture <input.dds.txt> <output.dds>\n", stderr);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vasktexture: cannot read %s\n", argv[1]);
        return 1;
    }
    std::unique_ptr<Vask::Tools::Image> image;
    const bool drawn =
        Vask::Tools::ForEachStatement(input, [&](const std::string& keyword, std::istringstream& words, int number) {
            bool ok = false;
            if (keyword == "size") {
                int w = 0;
                int h = 0;
                ok = static_cast<bool>(words >> w >> h) && w > 0 && h > 0 && w <= 4096 && h <= 4096;
                if (ok)
                    image = std::make_unique<Vask::Tools::Image>(w, h);
            } else if (keyword == "table") {
                int edge = 0;
                uint32_t tint = 0;
                ok = static_cast<bool>(words >> edge) && edge >= 2 && edge <= 64 && Colour(words, tint);
                if (ok)
                    image = ColourTable(edge, tint);
            } else if (image) {
                ok = Draw(*image, keyword, words);
            }
            if (!ok)
                std::fprintf(stderr, "vasktexture: %s: line %d: cannot draw <%s>\n", argv[1], number, keyword.c_str());
            return ok;
        });
    if (!drawn)
        return 1;
    if (!image) {
        std::fprintf(stderr, "vasktexture: %s: no size\n", argv[1]);
        return 1;
    }
    if (!Vask::Tools::WriteDds(argv[2], *image)) {
        std::fprintf(stderr, "vasktexture: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
