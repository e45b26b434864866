// vaskcamera: turns the text form of a camera description into a camera file
// with the engine's own track parser and writer (see CameraFileWriter.h).
//
//   vaskcamera <input.cam.txt> <output.cam>
#include "CameraFileWriter.h"
#include "Core/TextScript.h"
#include "Platform/Vfs/Vfs.h"

#include "../Common/StderrLog.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    Vask::Tools::StderrLog stderrLog;
    if (argc != 3) {
        std::fputs("usage: vaskcamera <input.cam.txt> <output.cam>\n", stderr);
        return 2;
    }
    // The text is read through the virtual file system by its absolute name.
    std::error_code ec;
    const std::string input = std::filesystem::absolute(argv[1], ec).string();
    if (!Vask::VFS_Init() || !Vask::VFS_AddUserFolder(std::filesystem::path(input).parent_path().c_str())) {
        std::fputs("vaskcamera: cannot start the file system\n", stderr);
        return 1;
    }
    bool ok = false;
    {
        Vask::TextScript script;
        Vask::Tools::CameraFileContent camera;
        std::string error;
        if (!script.Load(input.c_str()))
            std::fprintf(stderr, "vaskcamera: cannot read %s\n", argv[1]);
        else if (!Vask::Tools::ParseCameraText(script, camera, error))
            std::fprintf(stderr, "vaskcamera: %s: %s\n", argv[1], error.c_str());
        else if (!Vask::Tools::SaveCameraFile(camera, argv[2], error))
            std::fprintf(stderr, "vaskcamera: %s\n", error.c_str());
        else
            ok = true;
    }
    Vask::VFS_Shutdown();
    return ok ? 0 : 1;
}
