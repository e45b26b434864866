#pragma once
// A UI server over a real device (64 x 64, headless), an input server whose
// key table the tests set, and the interface data the build wrote
// (bin/UI: the font, the sprite sheet, the sprite set and the templates).
#include "Input/InputServer.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderTestSupport.h"
#include "UI/Server.h"

#include <string>
#include <vector>

namespace UITest {

inline std::string DataFile(const char* name) { return std::string(VASK_DATA_BIN_DIR) + "/" + name; }

class UIServerTest : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
        ASSERT_TRUE(server->CreatePools());
        Vask::VFS_AddUserFolder(VASK_DATA_BIN_DIR);
        root->SetPathAlias("ui", (std::string(VASK_DATA_BIN_DIR) + "/UI/").c_str());
        input = new Vask::InputServer();
        input->keys = std::make_unique<uint8_t[]>(Vask::INPUT_KEY_COUNT);
        ui = new Vask::Server();
        ui->Initialize();
    }
    void TearDown() override
    {
        delete ui;
        delete input;
        RenderServerTest::TearDown();
    }

    bool LoadFont() { return ui->LoadFont(DataFile("UI/Fonts/Sans14.sfnt").c_str(), "ui:Fonts/Sans14.dds"); }

    // One frame drawn by fn between BeginDraw and EndDraw, then read back.
    template <class Fn>
    std::vector<uint32_t> DrawFrame(Fn fn, uint32_t clearColour = 0xFF000000)
    {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, clearColour, 1.0f, 0);
        dev->BeginScene();
        ui->BeginDraw();
        fn();
        ui->EndDraw();
        dev->EndScene();
        return ReadBackBuffer();
    }

    Vask::InputServer* input = nullptr;
    Vask::Server* ui = nullptr;
};

}  // namespace UITest
