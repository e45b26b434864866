#pragma once
// Helpers of the mesh system's tests: value trees from their text form,
// surface look-ups the tests answer themselves, and a device fixture that
// loads effect scripts written into its scratch folder.
#include "Collision/Collision.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"
#include "RenderSystem/ShaderFXTestFixture.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace MeshTest {

// A value tree from its text form as stored, from its version word on.
inline std::vector<uint8_t> TreeBytes(const std::string& text)
{
    Vask::VScriptBuilderNode root;
    std::string error;
    EXPECT_TRUE(Vask::Tools::ParseValueTreeText(text.data(), text.size(), root, error)) << error;
    FILE* file = std::tmpfile();
    std::vector<uint8_t> bytes;
    if (file && root.Write(file)) {
        bytes.resize(static_cast<size_t>(std::ftell(file)));
        std::rewind(file);
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    if (file)
        std::fclose(file);
    return bytes;
}

// A loaded value tree from its text form.
inline std::unique_ptr<Vask::VScript> TreeFromText(const std::string& text)
{
    const std::vector<uint8_t> bytes = TreeBytes(text);
    auto tree = std::make_unique<Vask::VScript>();
    Vask::VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(tree->Read(&stream, "test"));
    return tree;
}

// Surface materials the tests name: addresses of their own records. The
// by-texture look-up answers by file name with a ray-pixel flag. Installed as
// the collision kernel's surface look-up while it lives.
class TestSurfaces : public Vask::SurfaceLookup {
public:
    TestSurfaces() { Vask::g_SurfaceLookup.Install(this); }
    ~TestSurfaces() override { Vask::g_SurfaceLookup.Install(nullptr); }
    TestSurfaces(const TestSurfaces&) = delete;
    TestSurfaces& operator=(const TestSurfaces&) = delete;
    Vask::SurfaceMaterial* Add(const std::string& name)
    {
        records[name] = static_cast<int>(records.size()) + 1;
        return Of(name);
    }
    Vask::SurfaceMaterial* Of(const std::string& name)
    {
        auto it = records.find(name);
        return it == records.end() ? nullptr : reinterpret_cast<Vask::SurfaceMaterial*>(&it->second);
    }
    std::map<std::string, int> records;
    std::map<std::string, std::pair<std::string, int>> textures;  // file -> surface, ray-pixel
    std::vector<std::string> asked;

    Vask::SurfaceMaterial* FindSurface(const char* name) override
    {
        asked.emplace_back(name ? name : "");
        return name ? Of(name) : nullptr;
    }
    Vask::SurfaceMaterial* FindTextureSurface(const char* file, int32_t* flag) override
    {
        auto it = textures.find(file ? file : "");
        if (it == textures.end()) {
            *flag = 0;
            return nullptr;
        }
        *flag = it->second.second;
        return Of(it->second.first);
    }
};

}  // namespace MeshTest
