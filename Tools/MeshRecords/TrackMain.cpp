// vasktrack: turns the text form of an animation track into a track file
// ("ATRK") with the engine's own parser and writer, and a track file back
// into text.
//
//   vasktrack compile <input.trk> <output.atrk>
//   vasktrack dump <input.atrk> <output.trk>
#include "Animation/AnimationTrack.h"
#include "Platform/Vfs/Vfs.h"

#include "../Common/StderrLog.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

int Usage()
{
    std::fputs("usage: vasktrack compile <input.trk> <output.atrk>\n"
               "       vasktrack dump <input.atrk> <output.trk>\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Vask::Tools::StderrLog stderrLog;
    if (argc != 4)
        return Usage();
    const bool compile = std::strcmp(argv[1], "compile") == 0;
    if (!compile && std::strcmp(argv[1], "dump") != 0)
        return Usage();
    // The engine reads through the virtual file system; the input is given
    // by its absolute name.
    std::error_code ec;
    const std::string input = std::filesystem::absolute(argv[2], ec).string();
    if (!Vask::VFS_Init() || !Vask::VFS_AddUserFolder(std::filesystem::path(input).parent_path().c_str())) {
        std::fputs("vasktrack: cannot start the file system\n", stderr);
        return 1;
    }
    auto* track = new Vask::AnimationTrack();
    bool ok = compile ? track->LoadTextFile(input.c_str()) : track->LoadFile(input.c_str());
    if (!ok)
        std::fprintf(stderr, "vasktrack: cannot read %s\n", argv[2]);
    else if (!(compile ? track->SaveFile(argv[3]) : track->DumpText(argv[3]))) {
        std::fprintf(stderr, "vasktrack: cannot write %s\n", argv[3]);
        ok = false;
    }
    track->Release();
    Vask::VFS_Shutdown();
    return ok ? 0 : 1;
}
