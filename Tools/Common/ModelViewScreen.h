#pragma once
// The demos' 3-D model view: input on the demo window, the world's shader
// set at its default quality, and the interface with the window template
// "modelview" whose view shows a model; a frame draws the interface, and
// closing takes it all down again. For the demos that show a model in the
// view (modelviewdemo, actordemo).
#include "Input/InputServer.h"
#include "MeshSystem/NamedEffects.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/SmfView.h"
#include "World/WorldShaders.h"
#include "DemoDevice.h"

#include <cstdint>
#include <cstdio>

namespace Vask::Tools {

struct ModelViewScreen {
    static constexpr int32_t VIEW_ID = 30;
    static constexpr uint32_t SHADER_SET_KEY = 0x56494557;  // "VIEW"

    InputServer* input = nullptr;
    WorldShaders shaders;
    Server* ui = nullptr;
    SmfView* view = nullptr;

    // False, with the reason on stderr under the demo's name, when the input,
    // the shader set or the interface data is missing.
    bool Open(const char* demo, const DemoDevice& screen, int width, int height)
    {
        input = new InputServer();
        input->ShowSystemCursor(true);
        if (!input->Initialize(nullptr, screen.window, false, false)) {
            std::fprintf(stderr, "%s: Can't initialize input devices\n", demo);
            return false;
        }
        input->systemCursor = true;
        input->clipRect = {0, 0, width, height};

        if (!shaders.Load("Shaders\\TerrainShaders.vaskvs") || !shaders.GetDefaultQuality()) {
            std::fprintf(stderr, "%s: no shader set\n", demo);
            return false;
        }
        for (int32_t q = 0; q < shaders.GetQualityCount(); ++q)
            if (shaders.GetQuality(q) == shaders.GetDefaultQuality())
                shaders.ApplyQuality(q, SHADER_SET_KEY);

        ui = new Server();
        ui->Initialize();
        ui->LoadLocalStrings("UI\\Strings.vaskvs");
        const bool fontLoaded = ui->LoadFont("UI\\Fonts\\Sans14.sfnt", "ui:Fonts\\Sans14.dds");
        const bool templateLoaded = ui->LoadWindowTemplate("modelview", "UI\\ModelViewWindow.vaskvs");
        Window* window = fontLoaded && templateLoaded ? ui->CreateWindow("modelview", 1, 0, nullptr, nullptr) : nullptr;
        view = window ? static_cast<SmfView*>(window->FindChild(VIEW_ID)) : nullptr;
        if (!view || view->GetClassId() != 10) {
            view = nullptr;
            std::fprintf(stderr, "%s: the interface data is missing\n", demo);
            return false;
        }
        return true;
    }

    // One frame of the interface, drawn into the current scene.
    void Draw(RenderServer* render, float seconds)
    {
        render->BeginScene();
        render->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF182030, 1.0f, 0);
        ui->MarkSceneDepth();
        ui->BeginDraw();
        ui->Update();
        ui->Draw(seconds);
        ui->EndDraw();
        render->EndScene();
    }

    void Close()
    {
        if (view)
            view->SetAnimationController(nullptr, 1.0f);
        view = nullptr;
        delete ui;
        ui = nullptr;
        delete input;
        input = nullptr;
        for (int32_t q = 0; q < shaders.GetQualityCount(); ++q)
            for (int32_t e = 0; e < shaders.GetQuality(q)->m_nShaders; ++e)
                RegisterNamedEffect(shaders.GetQuality(q)->m_pShaders[e].m_sMaterialName.c_str(), nullptr);
        shaders.Clear();
    }
};

}  // namespace Vask::Tools
