// vasksoundgen: makes a demo sound file from its text description.
//
//   vasksoundgen <input.txt> <output.wav|output.ogg>
//
// Without a "format" line the output's extension chooses the format.
// The description's syntax is given in SoundWriter.h.
#include "SoundWriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vasksoundgen <input.txt> <output.wav|output.ogg>\n", stderr);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vasksoundgen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << input.rdbuf();
    Vask::Tools::SoundDescription description;
    std::string error;
    std::string bytes;
    const bool parsed = Vask::Tools::ParseSoundDescription(text.str(), description, error);
    const std::string output = argv[2];
    const bool hasFormat = text.str().find("format") != std::string::npos;
    if (!hasFormat && output.size() > 4 && output.compare(output.size() - 4, 4, ".ogg") == 0)
        description.format = "ogg";
    if (!parsed || !Vask::Tools::RenderSoundFile(description, bytes, error)) {
        std::fprintf(stderr, "vasksoundgen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream file(argv[2], std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::fprintf(stderr, "vasksoundgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
