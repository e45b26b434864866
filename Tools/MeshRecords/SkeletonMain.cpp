// vaskskel: writes a skeleton file ("SKEL") from the skeleton text form
// (bone lists and procedural chains, see MeshRecordWriters.h).
//
//   vaskskel <input.skel.txt> <output.skel>
#include "MeshRecordWriters.h"

#include "../Common/StderrLog.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Parses the text and builds the whole file in memory before the output is opened, so input that
// is refused leaves an existing output file untouched. Returns 2 for wrong usage, 1 for a failure,
// 0 on success.
int main(int argc, char** argv)
{
    Vask::Tools::StderrLog stderrLog;
    if (argc != 3) {
        std::fputs("usage: vaskskel <input.skel.txt> <output.skel>\n", stderr);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vaskskel: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    // An empty input only sets the stream's fail bit; the parser then gets an empty string.
    text << input.rdbuf();
    Vask::Tools::SkeletonSource skeleton;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!Vask::Tools::ParseSkeletonText(text.str(), skeleton, error) ||
        !Vask::Tools::WriteSkeletonFile(skeleton, bytes, error)) {
        std::fprintf(stderr, "vaskskel: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    FILE* file = std::fopen(argv[2], "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only here, so a full disk can show up first as a failed
    // close.
    if (file && std::fclose(file) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "vaskskel: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
