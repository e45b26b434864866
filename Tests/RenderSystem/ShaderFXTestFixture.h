#pragma once
// A render server with a device, the scratch folder as "test:" and the
// "shadercache" folder below it, and clean effect state for each test.
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderTestSupport.h"
#include "ShaderFXTestSupport.h"

#include <string>

namespace ShaderFXTest {

class EffectTest : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
        cacheFolder = scratch->Path() + "/cache/";
        root->SetPathAlias("shadercache", cacheFolder.c_str());
        Vask::ClearShaderSwitches();
        Vask::ResetCompiledShaderFXLists();
        Vask::r_shfxusecache.SetBool(false);
        Vask::r_shadercache.SetBool(true);
        Vask::r_shaderusecache.SetBool(true);
        Vask::SetEffectLoadFailed(false);
    }

    void TearDown() override
    {
        Vask::r_shfxusecache.SetBool(false);
        Vask::ClearShaderSwitches();
        RenderServerTest::TearDown();
    }

    // Writes a script (text with "\n" line ends) into the scratch folder.
    std::string Script(const char* name, const std::string& text)
    {
        const std::string path = scratch->File(name);
        WriteScript(path, text);
        return path;
    }

    // The data folder of the sources, reached through the usual aliases.
    void UseProjectData()
    {
        const std::string data = std::string(VASK_SOURCE_DIR) + "/Data/";
        Vask::VFS_AddUserFolder(data.c_str());
        root->SetPathAlias("shaders", (data + "Shaders/").c_str());
        root->SetPathAlias("vs", (data + "Shaders/VS/").c_str());
        root->SetPathAlias("ps", (data + "Shaders/PS/").c_str());
    }

    std::string cacheFolder;
};

// A rendering pass body with one fixed-function technique (no shaders).
inline std::string PlainPass(const char* name, const char* condition = nullptr)
{
    std::string text = std::string("renderingpass ") + name + "\n{\n";
    if (condition)
        text += std::string("    condition\n    {\n        ") + condition + "\n    }\n";
    text += "    Technique plain\n    {\n        Pass\n        {\n            ALPHABLENDENABLE = FALSE\n"
            "        }\n    }\n}\n";
    return text;
}

}  // namespace ShaderFXTest
