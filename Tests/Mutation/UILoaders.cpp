// Loaders of the interface, on a UI server of the run's render server:
// "SFNT" fonts (a hand-made one), measured; window templates (the demo's,
// with a control of every class and a model view), made into windows that
// are updated and measured; sprite sets; the localised strings;
// rich-text pages, laid out at three widths; key bindings, put to work by
// the input server. Nothing is drawn: drawing compiles the device's
// programs in the system's GL driver, whose memory the leak check at exit
// would report. A template naming a control class that does not exist ends
// the program on purpose; mutants that do are left out by a look at their
// tree.
#include "MutationRun.h"

#include "../../Tools/Common/DdsImage.h"
#include "DemoFiles.h"

#include "Core/FourCC.h"
#include "Core/RootServer.h"
#include "Core/TextScript.h"
#include "Core/VScript.h"
#include "Core/VScriptMemoryStream.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Font.h"
#include "UI/RichTextDocument.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "UI/Window.h"

#include <cstring>
#include <memory>
#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// The UI server, and the files the interface names: a sprite sheet and a
// font texture under "ui:", the fonts, the models.
Vask::Server* UI()
{
    static Vask::Server* ui = [] {
        RenderServer* render = MutationRun::Server();
        render->CreatePools();
        WriteDemoModels();
        Tools::Image sheet(32, 32);
        for (uint32_t& pixel : sheet.pixels)
            pixel = 0xFF8040C0;
        WriteFile("ui/Sprites.dds", Tools::DdsBytes(sheet));
        WriteFile("ui/Fonts/Sans14.dds", Tools::DdsBytes(sheet));
        GetRootServer()->SetPathAlias("ui", FilePath("ui/").c_str());
        auto* input = new InputServer();
        input->keys = std::make_unique<uint8_t[]>(INPUT_KEY_COUNT);
        auto* server = new Vask::Server();
        server->Initialize();
        AtClose([] {
            delete GetUIServer();
            delete GetInputServer();
        });
        return server;
    }();
    return ui;
}

// --- fonts ------------------------------------------------------------------------

// Magic, two texts, the line height and baseline, glyphs 32 to 255 with
// sizes, offsets and texture corners that differ from glyph to glyph.
Bytes HandMadeFont(int32_t lineHeight = 16, int32_t baseline = 12)
{
    Bytes bytes = {'S', 'F', 'N', 'T', 'S', 'a', 'n', 's', 0, '1', '4', 0};
    Put32(bytes, static_cast<uint32_t>(lineHeight));
    Put32(bytes, static_cast<uint32_t>(baseline));
    for (uint32_t code = 32; code < 256; ++code) {
        Put16(bytes, code % 9);
        Put16(bytes, code % 13);
        Put16(bytes, code % 3);
        Put16(bytes, 12 - code % 5);
        Put16(bytes, code % 9 + 1);
        Put16(bytes, 0);
        const float corners[4] = {static_cast<float>(code % 16) / 16.0f, static_cast<float>(code / 16) / 16.0f,
                                  static_cast<float>(code % 16 + 1) / 16.0f, static_cast<float>(code / 16 + 1) / 16.0f};
        for (float f : corners) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            Put32(bytes, bits);
        }
    }
    return bytes;
}

std::vector<Bytes> FontSeeds()
{
    return {HandMadeFont()};
}

// Text of a few lines overflowed its height in lines of 2^31 - 1 pixels,
// and glyph tops overflowed when lowered by a baseline of -2^31.
std::vector<Bytes> FontFixtures()
{
    return {HandMadeFont(INT32_MAX, 12), HandMadeFont(16, INT32_MIN)};
}

bool LoadFont(const Bytes& file)
{
    Vask::Server* ui = UI();
    WriteFile("mutant.sfnt", file);
    if (!ui->LoadFont(FilePath("mutant.sfnt").c_str(), "ui:Fonts/Sans14.dds"))
        return false;
    const int font = ui->GetFontCount() - 1;
    const char* text = "Korvex\n\xE9t\xE9 \x01 AVA\n\n";
    int size[2];
    ui->MeasureText(font, text, size);
    ui->MeasureTextScaled(font, text, size);
    ui->RemoveFont(font);
    return true;
}

// --- window templates -------------------------------------------------------

// A font for the templates' texts.
void TemplateFont()
{
    static const bool loaded = [] {
        WriteFile("template.sfnt", HandMadeFont());
        return UI()->LoadFont(FilePath("template.sfnt").c_str(), "ui:Fonts/Sans14.dds");
    }();
    (void)loaded;
}

std::vector<Bytes> WindowTemplateSeeds()
{
    return {ValueTreeFile("Data/UI/DemoWindow.vaskvs.txt"), ValueTreeFile("Data/UI/ControlsWindow.vaskvs.txt"),
            ValueTreeFile("Data/UI/ModelViewWindow.vaskvs.txt")};
}

// Integer keys written as floats that no integer holds.
std::vector<Bytes> WindowTemplateFixtures()
{
    return {ValueTreeBytes("root { window { size = 3e9, 20; groupID = float 0x7FC00000; Flags = -1e20; } }")};
}

// Whether every control of the tree names a class the factory makes.
bool KnownControls(const VScriptNode& node)
{
    for (int i = 0; i < node.childCount; ++i) {
        const VScriptNode* child = node.ChildAt(i);
        if (child->name.EqualsNoCase("control")) {
            if (!UI()->CreateControlByName(child->value.c_str()))
                return false;
        }
        if (!KnownControls(*child))
            return false;
    }
    return true;
}

bool LoadTemplate(const Bytes& file)
{
    {
        VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
        VScript tree;
        if (file.size() < 4 || std::memcmp(file.data(), "VKVS", 4) != 0 || !stream.Seek(4, 0) ||
            !tree.Read(&stream, "mutant") || !KnownControls(tree))
            return false;
    }
    Vask::Server* ui = UI();
    TemplateFont();
    WriteFile("mutant-window.vaskvs", file);
    if (!ui->LoadWindowTemplate("mutant", FilePath("mutant-window.vaskvs").c_str()))
        return false;
    Window* window = ui->CreateWindow("mutant", 77, 0, nullptr, nullptr);
    if (window) {
        ui->Update();
        int extent[2];
        window->GetTextExtent(extent);
        ui->RemoveWindow(window);
        ui->Update();
    }
    const int last = ui->GetTemplateCount() - 1;
    ui->RemoveTemplate(last);
    return true;
}

// --- sprite sets, localised strings, rich text ------------------------------------

std::vector<Bytes> SpriteSetSeeds()
{
    return {ValueTreeFile("Data/UI/Sprites.vaskvs.txt")};
}

bool LoadSpriteSet(const Bytes& file)
{
    Vask::Server* ui = UI();
    WriteFile("mutant-sprites.vaskvs", file);
    if (!ui->LoadSpriteSet(900, FilePath("mutant-sprites.vaskvs").c_str()))
        return false;
    SpriteSet* set = ui->FindSpriteSet(900);
    for (const char* name : {"panel", "button", "icon", "arrow", "nothing"})
        set->FindSprite(name);
    ui->FindSprite("icon");
    ui->UnloadSpriteSet(900);
    return true;
}

std::vector<Bytes> StringsSeeds()
{
    return {ValueTreeFile("Data/UI/Strings.vaskvs.txt")};
}

bool LoadStrings(const Bytes& file)
{
    WriteFile("mutant-strings.vaskvs", file);
    VScript tree;
    if (!tree.Load(FilePath("mutant-strings.vaskvs").c_str()))
        return false;
    UI()->LoadLocalStrings(FilePath("mutant-strings.vaskvs").c_str());
    for (const char* id : {"TITL", "AGNT", "NONE"})
        UI()->GetLocalString(static_cast<int32_t>(MakeFourCC(id)));
    return true;
}

std::vector<Bytes> RichTextSeeds()
{
    return {SourceFile("Data/UI/Help/Index.rtf"), SourceFile("Data/UI/Help/Agents.rtf")};
}

std::vector<std::string> RichTextWords()
{
    return {"<", ">", "<br>", "<col=", "</col>", "<img=", "<l=", "</l>", "<tab>", "<sp>", ",", "MID", "JST", "\r\n"};
}

bool LoadRichText(const Bytes& file)
{
    TemplateFont();
    WriteFile("mutant.rtf", file);
    auto* document = new RichTextDocument();
    const bool loaded = document->Load(FilePath("mutant.rtf").c_str());
    if (loaded) {
        for (int32_t width : {300, 40, 1}) {
            document->Layout(width, 0, 0);
            document->GetTotalHeight();
        }
    }
    document->Release();
    return loaded;
}

// --- key bindings -------------------------------------------------------------------

std::vector<Bytes> BindingsSeeds()
{
    UI();
    InputControl control("seed", GetInputServer(), 1);
    control.AddBinding(1, 30, 0, 0, 0);
    control.AddBinding(2, 31, 42, 1, 0);
    control.AddBinding(3, 257, 0, 2, 0);
    control.Save(FilePath("seed.bindings").c_str());
    return {ReadFile(FilePath("seed.bindings"))};
}

// Bindings that load are put to work: their keys pressed, the input server
// updated, each binding's text made.
bool LoadBindings(const Bytes& file)
{
    UI();
    InputServer* input = GetInputServer();
    WriteFile("mutant.bindings", file);
    auto owned = std::make_unique<InputControl>("mutant", input, 1);
    InputControl* control = owned.get();
    const bool loaded = control->Load(FilePath("mutant.bindings").c_str());
    if (loaded) {
        input->AddControl(control);
        control->enabled = true;
        for (int key : {30, 31, 42, 257})
            input->keys[key] = 1;
        input->Update(0.05f);
        for (int key : {30, 31, 42, 257})
            input->keys[key] = 0;
        input->Update(0.05f);
        char text[BINDING_TEXT_SIZE];
        for (const InputBinding& binding : control->bindings) {
            int length = BINDING_TEXT_SIZE;
            control->GetBindingText(binding.action, text, &length);
        }
        input->RemoveControl(control);
    }
    return loaded;
}

const Registration font{{"Font", FontSeeds, LoadFont, 400, nullptr, FontFixtures}};
const Registration bindings{{"BindingsFile", BindingsSeeds, LoadBindings, 400}};
const Registration windowTemplate{
    {"WindowTemplate", WindowTemplateSeeds, LoadTemplate, 1200, nullptr, WindowTemplateFixtures}};
const Registration spriteSet{{"SpriteSet", SpriteSetSeeds, LoadSpriteSet, 400}};
const Registration localStrings{{"LocalStrings", StringsSeeds, LoadStrings, 400}};
const Registration richText{{"RichTextPage", RichTextSeeds, LoadRichText, 300, RichTextWords}};

}  // namespace

}  // namespace MutationRun
