// vaskpack: packs a data folder into a resource pack (a ZIP archive).
//   vaskpack <output pack> <root folder> [<folder below root>...]
// Entry names are relative to the root folder; with folders given, only the
// files below them go into the pack.
#include "ZipWriter.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vaskpack <output pack> <root folder> [<folder below root>...]\n");
        return 2;
    }
    std::vector<std::string> folders(argv + 3, argv + argc);
    std::string error;
    if (!Vask::PackFolder(argv[2], folders, argv[1], &error)) {
        std::fprintf(stderr, "vaskpack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
