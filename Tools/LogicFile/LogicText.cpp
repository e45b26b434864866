/*
 * Moves a decision graph between text, LogicFSM and bytes. Text goes through two trees: a
 * VScriptBuilderNode that is built in memory and a VScript that is read from bytes, with LoadBuilt
 * as the bridge between them in both directions. Reading hands the tree's "Logic" block to the
 * graph; printing has the graph fill such a block and prints the loaded tree. The binary form
 * skips the trees and uses memory streams.
 */
#include "LogicText.h"

#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"
#include "VaskvsText.h"

#include <cstdio>

namespace Vask::Tools {

namespace {

// The loaded document of a builder tree, as a file of it reads.
bool LoadBuilt(const VScriptBuilderNode& root, VScript& tree)
{
    std::vector<uint8_t> bytes;
    FILE* file = std::tmpfile();
    if (!file)
        return false;
    bool ok = root.Write(file);
    if (ok) {
        // The write position after writing is the file's size, so it has to be taken before the
        // rewind, which C also requires between writing and reading one stream.
        bytes.resize(static_cast<size_t>(std::ftell(file)));
        std::rewind(file);
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // After a failed write or read the bytes are incomplete, and the short circuit keeps them from
    // the tree.
    return ok && tree.Read(&stream, "logic");
}

}  // namespace

bool ReadLogicText(const std::string& text, LogicFSM& logic, std::string& error)
{
    VScriptBuilderNode root;
    if (!ParseValueTreeText(text.data(), text.size(), root, error))
        return false;
    VScript tree;
    if (!LoadBuilt(root, tree)) {
        error = "cannot read the value tree";
        return false;
    }
    const VScriptNode* block = tree.FindChild("Logic");
    if (!block) {
        error = "no Logic block";
        return false;
    }
    if (!logic.LoadScript(*block)) {
        error = "the Logic block is refused";
        return false;
    }
    return true;
}

// Gives an empty string when the tree cannot be loaded back.
std::string PrintLogicText(const LogicFSM& logic)
{
    VScriptBuilderNode root;
    logic.SaveScript(*root.AddChild("Logic"));
    VScript tree;
    return LoadBuilt(root, tree) ? PrintValueTree(tree) : std::string();
}

std::vector<uint8_t> LogicBinary(const LogicFSM& logic)
{
    MemoryStreamWriter writer;
    logic.SaveBinary(writer);
    return writer.GetData();
}

bool ReadLogicBinary(const std::vector<uint8_t>& bytes, LogicFSM& logic, std::string& error)
{
    MemoryStreamReader reader(bytes.data(), bytes.size());
    if (!logic.ReadBinary(reader)) {
        error = "the binary logic is refused";
        return false;
    }
    return true;
}

bool ReadFileBytes(const char* path, std::string& bytes)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    // Cleared only once the file is open, so a path that cannot be opened leaves the caller's
    // string as it was.
    bytes.clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    std::fclose(file);
    return true;
}

bool WriteFileBytes(const char* path, const void* data, size_t size)
{
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    // Closing flushes what is still buffered and can fail on its own, so its result counts too. It
    // comes first in the condition so that a short write still closes the file.
    return std::fclose(file) == 0 && ok;
}

}  // namespace Vask::Tools
