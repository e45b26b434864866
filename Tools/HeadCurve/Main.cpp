// vaskheadcurve <text> <output>: writes a ".head" curve file from its text.
#include "HeadCurveWriter.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vaskheadcurve <curve.head.txt> <curve.head>\n");
        return 2;
    }
    std::string error;
    if (!Vask::Tools::WriteHeadCurveFile(argv[1], argv[2], error)) {
        std::fprintf(stderr, "vaskheadcurve: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
