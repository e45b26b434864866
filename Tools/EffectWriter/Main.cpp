// vaskeffect <effect text> <out.sef>: writes the effect file of an effect
// text (EffectWriter.h gives the text's form).
#include "EffectWriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vaskeffect <effect text> <out.sef>\n");
        return 2;
    }
    // Binary mode hands the bytes over unchanged; a carriage return at a line's end counts as
    // white space to the parser.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vaskeffect: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<uint8_t> bytes;
    std::string error;
    // Done before the output is opened, so a faulty text leaves an existing output file as it was.
    if (!Vask::Tools::CompileEffectText(text.str(), bytes, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    // If the file could not be opened, the stream is already in a failed state and this writes
    // nothing, which the test below reports.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "vaskeffect: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
