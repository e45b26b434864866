// vaskcolmesh: builds the collision-mesh record of a triangle mesh with the
// engine's own tree builders.
//
//   vaskcolmesh [options] <input.txt> <output.bin>
//
// Input: "v x y z" and "f a b c [material]" lines (see CollisionMeshWriter.h).
// Options:
//   --lists          leaves are lists of up to 16 triangles
//   --leaf-tree      a tree with leaf nodes (default: the no-leaf tree)
//   --rules N        splitting rules (default 34)
//   --no-vertices    leave the vertices out (the model's own are used)
//   --no-indices     leave the triangles out (the model's own are used)
//   --material N     one material id for the whole mesh
#include "CollisionMeshWriter.h"

#include "../Common/StderrLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int Usage()
{
    std::fputs("usage: vaskcolmesh [--lists] [--leaf-tree] [--rules N] [--no-vertices] [--no-indices]\n"
               "                   [--material N] <input.txt> <output.bin>\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Vask::Tools::StderrLog stderrLog;

    bool lists = false;
    bool noLeafTree = true;
    uint32_t rules = 0;
    Vask::Tools::CollisionMeshRecordOptions options;
    int singleMaterial = -1;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        const char* option = argv[arg];
        if (std::strcmp(option, "--lists") == 0) {
            lists = true;
        } else if (std::strcmp(option, "--leaf-tree") == 0) {
            noLeafTree = false;
        } else if (std::strcmp(option, "--no-vertices") == 0) {
            options.writeVertices = false;
        } else if (std::strcmp(option, "--no-indices") == 0) {
            options.writeIndices = false;
        } else if (std::strcmp(option, "--rules") == 0 && arg + 1 < argc) {
            rules = static_cast<uint32_t>(std::strtoul(argv[++arg], nullptr, 0));
        } else if (std::strcmp(option, "--material") == 0 && arg + 1 < argc) {
            singleMaterial = std::atoi(argv[++arg]);
            if (singleMaterial < 0 || singleMaterial > 255) {
                return Usage();
            }
        } else {
            return Usage();
        }
    }
    if (argc - arg != 2) {
        return Usage();
    }

    std::ifstream input(argv[arg], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "vaskcolmesh: cannot read %s\n", argv[arg]);
        return 1;
    }
    std::stringstream text;
    text << input.rdbuf();

    std::vector<float> verts;
    std::vector<uint16_t> indices;
    std::string error;
    if (!Vask::Tools::ParseCollisionMeshText(text.str(), verts, indices, options.triangleMaterials, error)) {
        std::fprintf(stderr, "vaskcolmesh: %s: %s\n", argv[arg], error.c_str());
        return 1;
    }
    if (singleMaterial >= 0) {
        options.materials = Vask::Tools::CollisionMeshRecordOptions::Materials::Single;
        options.material = static_cast<uint8_t>(singleMaterial);
    } else if (!options.triangleMaterials.empty()) {
        options.materials = Vask::Tools::CollisionMeshRecordOptions::Materials::PerTriangle;
    }

    std::vector<uint8_t> record;
    if (!Vask::Tools::BuildCollisionMeshRecord(verts, indices, lists, noLeafTree, rules, options, record, error)) {
        std::fprintf(stderr, "vaskcolmesh: %s: %s\n", argv[arg], error.c_str());
        return 1;
    }
    FILE* file = std::fopen(argv[arg + 1], "wb");
    bool ok = file && std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (file && std::fclose(file) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "vaskcolmesh: cannot write %s\n", argv[arg + 1]);
        return 1;
    }
    return 0;
}
