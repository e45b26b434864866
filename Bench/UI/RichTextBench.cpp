// A long rich-text page (400 paragraphs of wrapped text with colours, links,
// tabs and inline and floating pictures, about 90 KB): laid out for a width,
// and drawn into a view half-way down it, through the UI server's batch on a
// real device (headless where there is no display). The font and sprites
// are the build's own (bin/UI).
#include "../RenderSystem/BenchDevice.h"
#include "Core/TextScript.h"
#include "Input/InputServer.h"
#include "Platform/Vfs/Vfs.h"
#include "UI/RichTextDocument.h"
#include "UI/Server.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The page's lines, as a text script would hold them.
std::vector<std::string> LongPage()
{
    std::vector<std::string> lines;
    for (int p = 0; p < 400; ++p) {
        lines.push_back("<col=ffd040>Paragraph " + std::to_string(p) + "</col><br>");
        lines.push_back(std::string(p % 10 == 0 ? "<img=banner,JST,0,0,6,2>" : "") +
                        "<tab>The agent crossed the <l=ui:Help\\Agents.rtf>harbour</l> at dawn and waited");
        lines.push_back("by the <col=ff6060>red</col> cranes <img=star,MID,2,0,2,0> until the guards changed,");
        lines.push_back("then slipped between the containers towards the field office.<br>");
    }
    return lines;
}

struct Page {
    RenderBench::Device device;
    Vask::InputServer* input = nullptr;
    Vask::Server* ui = nullptr;
    Vask::RichTextDocument* doc = nullptr;

    bool Open(benchmark::State& state)
    {
        if (!device.Open()) {
            state.SkipWithError("no device");
            return false;
        }
        const std::string data = std::string(VASK_DATA_BIN_DIR);
        Vask::VFS_AddUserFolder(data.c_str());
        device.root->SetPathAlias("ui", (data + "/UI/").c_str());
        input = new Vask::InputServer();
        ui = new Vask::Server();
        ui->Initialize();
        if (!ui->LoadFont((data + "/UI/Fonts/Sans14.sfnt").c_str(), "ui:Fonts/Sans14.dds") ||
            !ui->LoadSpriteSet(1, (data + "/UI/Sprites.vaskvs").c_str())) {
            state.SkipWithError("interface data missing");
            return false;
        }
        const std::vector<std::string> text = LongPage();
        std::vector<const char*> lines;
        for (const std::string& line : text)
            lines.push_back(line.c_str());
        Vask::TextScript script;
        script.SetLines(lines.data(), static_cast<uint32_t>(lines.size()));
        doc = new Vask::RichTextDocument();
        doc->Parse(script);
        doc->Layout(340, Vask::RT_ALIGN_JUSTIFY, 0);
        return true;
    }
    ~Page()
    {
        if (doc)
            doc->Release();
        delete ui;
        delete input;
        device.Close();
    }
};

void BM_RichTextLayout(benchmark::State& state)
{
    Page page;
    if (!page.Open(state))
        return;
    const int32_t alignment = static_cast<int32_t>(state.range(0));
    for (auto _ : state)
        page.doc->Layout(340, alignment, 0);
    state.counters["lines"] = page.doc->GetLineCount();
}
BENCHMARK(BM_RichTextLayout)->Arg(Vask::RT_ALIGN_LEFT)->Arg(Vask::RT_ALIGN_JUSTIFY)->Unit(benchmark::kMicrosecond);

void BM_RichTextRender(benchmark::State& state)
{
    Page page;
    if (!page.Open(state))
        return;
    IDirect3DDevice9* dev = page.device.server->GetDevice();
    const int32_t scroll = -page.doc->GetTotalHeight() / 2;
    for (auto _ : state) {
        dev->BeginScene();
        page.ui->BeginDraw();
        page.doc->Render(page.ui, 0, 0, scroll, 480, 255);
        page.ui->EndDraw();
        dev->EndScene();
    }
}
BENCHMARK(BM_RichTextRender)->Unit(benchmark::kMicrosecond);

}  // namespace
