#pragma once
// Value trees from their text form and byte records for the physics tests.
#include "Core/DataTestSupport.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Stream.h"
#include "Core/VScript.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace VaskTest {

// A scratch folder of the virtual file system in which value-tree texts are
// compiled into ".vaskvs" files.
class TreeFolder {
public:
    // Compiles the text into the named file; returns its absolute path.
    std::string Put(const std::string& name, const std::string& text)
    {
        const std::string source = m_Folder.Path(name + ".txt");
        const std::string path = m_Folder.Path(name);
        WriteBytes(source, text);
        std::string error;
        EXPECT_TRUE(Vask::Tools::CompileValueTreeFile(source.c_str(), path.c_str(), error)) << error;
        return path;
    }

    // The loaded tree of a text (null when it does not load).
    std::unique_ptr<Vask::VScript> Load(const std::string& text)
    {
        auto tree = std::make_unique<Vask::VScript>();
        if (!tree->Load(Put("tree" + std::to_string(++m_iCount) + ".vaskvs", text).c_str()))
            return nullptr;
        return tree;
    }

    std::string Path(const std::string& name) const { return m_Folder.Path(name); }

private:
    VfsFolder m_Folder;
    int m_iCount = 0;
};

// The bytes a save function writes.
inline std::string SavedBytes(const std::function<void(Vask::StreamWriter&)>& save)
{
    Vask::MemoryStreamWriter writer;
    save(writer);
    const auto& data = writer.GetData();
    return std::string(data.begin(), data.end());
}

// Runs a load function on a reader over the bytes.
inline bool LoadFromBytes(const std::string& bytes, const std::function<bool(Vask::StreamReader&)>& load)
{
    const std::string path = ScratchPath("record.bin");
    WriteBytes(path, bytes);
    Vask::FileStreamReader reader;
    const bool ok = reader.Open(path.c_str()) && load(reader);
    reader.Close();
    std::remove(path.c_str());
    return ok;
}

}  // namespace VaskTest
