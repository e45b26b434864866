// vaskanim: writes an animation file ("FNAS") from its description: the
// track texts of a node's rotation, position and scale (see
// AnimationFileWriter.h).
//
//   vaskanim <input.fnas.txt> <output.fnas>
#include "AnimationFileWriter.h"
#include "Platform/Vfs/Vfs.h"

#include "../Common/StderrLog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

// Returns 2 for a wrong number of arguments, 1 for input, parsing or output that failed, and 0
// once the output is written. After VFS_Init has succeeded, failures only set result, so that
// VFS_Shutdown still runs on them.
int main(int argc, char** argv)
{
    Vask::Tools::StderrLog stderrLog;
    if (argc != 3) {
        std::fputs("usage: vaskanim <input.fnas.txt> <output.fnas>\n", stderr);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vaskanim: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << input.rdbuf();
    if (!Vask::VFS_Init()) {
        std::fputs("vaskanim: cannot start the file system\n", stderr);
        return 1;
    }
    // Track paths are relative to the description, so its name is made absolute before its folder
    // is taken: the parent_path of a bare name such as walk.fnas.txt would be empty.
    std::error_code ec;
    const std::string folder = std::filesystem::absolute(argv[1], ec).parent_path().string();
    std::vector<uint8_t> bytes;
    std::string error;
    int result = 0;
    if (!Vask::Tools::WriteAnimationFileFromText(text.str(), folder, bytes, error)) {
        std::fprintf(stderr, "vaskanim: %s: %s\n", argv[1], error.c_str());
        result = 1;
    } else if (!Vask::Tools::SaveBytes(argv[2], bytes)) {
        std::fprintf(stderr, "vaskanim: cannot write %s\n", argv[2]);
        result = 1;
    }
    Vask::VFS_Shutdown();
    return result;
}
