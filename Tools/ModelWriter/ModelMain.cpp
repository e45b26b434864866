// vaskmodel: writes a model file ("SMF1") from the model text form (see
// ModelWriter.h).
//
//   vaskmodel <input.model.txt> <output.smf>
#include "AnimationFileWriter.h"
#include "ModelWriter.h"
#include "Platform/Vfs/Vfs.h"

#include "../Common/StderrLog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

// Returns 2 for a wrong number of arguments, 1 for input, parsing or output that failed, and 0
// once the model is written. After VFS_Init has succeeded, failures only set result, so that
// VFS_Shutdown still runs on them.
int main(int argc, char** argv)
{
    Vask::Tools::StderrLog stderrLog;
    if (argc != 3) {
        std::fputs("usage: vaskmodel <input.model.txt> <output.smf>\n", stderr);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vaskmodel: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << input.rdbuf();
    if (!Vask::VFS_Init()) {
        std::fputs("vaskmodel: cannot start the file system\n", stderr);
        return 1;
    }
    // Includes, skeletons, skins and tracks are looked up from this folder, so it is made absolute
    // before the parent is taken.
    std::error_code ec;
    const std::string folder = std::filesystem::absolute(argv[1], ec).parent_path().string();
    Vask::Tools::ModelSource model;
    std::vector<uint8_t> bytes;
    std::string error;
    int result = 0;
    // The model is written only if the parse succeeded; both steps give their reason in the same
    // error, so one message serves.
    if (!Vask::Tools::ParseModelText(text.str(), folder, model, error) ||
        !Vask::Tools::WriteModelFile(model, bytes, error)) {
        std::fprintf(stderr, "vaskmodel: %s: %s\n", argv[1], error.c_str());
        result = 1;
    } else if (!Vask::Tools::SaveBytes(argv[2], bytes)) {
        std::fprintf(stderr, "vaskmodel: cannot write %s\n", argv[2]);
        result = 1;
    }
    Vask::VFS_Shutdown();
    return result;
}
