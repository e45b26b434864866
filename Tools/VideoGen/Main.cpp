// vaskvideogen <description.avi.txt> <output.avi>: writes the demo video a
// description gives (VideoWriter.h).
#include "VideoWriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    // Exit code 2 marks wrong usage; 1 marks a failed read, parse or write.
    if (argc != 3) {
        std::fprintf(stderr, "usage: vaskvideogen <description> <output.avi>\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "vaskvideogen: can't read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    Vask::Tools::VideoDescription description;
    std::string error;
    if (!Vask::Tools::ParseVideoDescription(text.str(), description, error) ||
        !Vask::Tools::WriteVideo(description, argv[2], error)) {
        std::fprintf(stderr, "vaskvideogen: %s: %s\n", argv[1], error.c_str());
        // A failed run leaves no output behind: a half-written AVI is deleted, and so is a file
        // already at that path when only the parse failed.
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
