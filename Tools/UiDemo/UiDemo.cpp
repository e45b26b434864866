// The input and interface services together: the render server draws a
// frame (a spinning triangle), the UI server shows a window built from the
// demo template with its caption text and sprites over it, and the "default"
// bindings (bin/Input/default.bindings) drive it: the arrow keys move the
// round icon, Space toggles the help line, Escape ends. The mouse moves the
// arrow cursor. A second window holds one control of every class: the
// button counts clicks (mouse, or Enter once the arrow keys focused it), the
// edit line takes typing, the drop-down list, the report list and the
// horizontal bar (which drives the progress bar) answer the mouse, and the
// rich-text page (bin/UI/Help) follows its links. With a display it runs in
// a window until Escape; headless (or with --frames N) it injects its own
// key and mouse events through SDL's queue, draws N frames, reads the last
// one back and checks the controls' state and its pixels.
//
//   uidemo [--frames N] [--shot file.ppm]   (--shot: the last frame as a picture)
#include "Core/RootServer.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Controls.h"
#include "UI/Font.h"
#include "UI/ReportList.h"
#include "UI/RichText.h"
#include "UI/RichTextDocument.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "../Common/DemoDevice.h"
#include "../Common/StderrLog.h"

#include <SDL.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Vask;

// Runs a fixed-step loop in which input becomes state and state becomes a picture. In a headless
// run Script queues events at set frame numbers; main drains the queue, OnAction turns bound
// actions into DemoState, and window events reach ControlsDemo, which passes values between
// controls and keeps counts. Each frame then draws the triangle, the interface and the loose
// sprites, in that order. Check compares the final state and pixels with constants that mirror the
// steps in Script, so the two have to change together. ControlsDemo::Create must succeed before
// Script or Check runs, because both follow its control pointers.
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

// OnAction compares these numbers with the action of a binding, so the bindings must use the same
// values. The four directions have to stay consecutive, 10 to 13, because their distance from
// ACTION_LEFT is the index into DemoState::held.
enum Action : int16_t { ACTION_QUIT = 1, ACTION_LEFT = 10, ACTION_RIGHT, ACTION_UP, ACTION_DOWN, ACTION_HELP };

struct DemoState {
    bool quit = false;
    bool help = true;
    // Indexed left, right, up, down. A key stays true from press to release, so the main loop can
    // move the icon on every frame in between.
    bool held[4] = {};
    // Check takes any x above 300 as proof that the right arrow worked, so a new start value needs
    // the same change there.
    float iconX = 300.0f;
    float iconY = 300.0f;
};

// Receives the DemoState through the user pointer that main stores in the control. Directions
// follow both press and release, while quit and help react only to a non-zero state; otherwise one
// tap of Space would toggle the help line twice and leave it unchanged. For example, ACTION_UP is
// 12, so it sets held[2].
void OnAction(InputControl*, InputBinding* binding, void* user)
{
    DemoState* state = static_cast<DemoState*>(user);
    if (binding->action == ACTION_QUIT && binding->state)
        state->quit = true;
    else if (binding->action >= ACTION_LEFT && binding->action <= ACTION_DOWN)
        state->held[binding->action - ACTION_LEFT] = binding->state != 0;
    else if (binding->action == ACTION_HELP && binding->state)
        state->help = !state->help;
}

void PushKey(SDL_Scancode scancode, bool down)
{
    // Zeroed first, so the fields not set here hold no stray values. SDL copies the event into its
    // queue, which is why a local variable is enough. Only the scancode is filled in, so code that
    // reads the key symbol would see 0.
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.scancode = scancode;
    SDL_PushEvent(&event);
}

// Carries both the absolute position and a relative step, as a real mouse event does. The two are
// independent here: callers pass a small non-zero step whatever the distance jumped.
void PushMotion(int x, int y, int dx, int dy)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    SDL_PushEvent(&event);
}

// Sets no position in the event, so the pointer has to be brought to its target by an earlier
// PushMotion.
void PushButton(bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    SDL_PushEvent(&event);
}

void PushText(const char* text)
{
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The event holds a small fixed array, so longer text is cut to fit and still ends in a zero,
    // which the reading loop in main relies on.
    std::snprintf(event.text.text, sizeof event.text.text, "%s", text);
    SDL_PushEvent(&event);
}

// The window of every control class and what its controls reported.
struct ControlsDemo : WindowHandler {
    // These ids must match the ones in the "controls" template: Create looks the children up by
    // them, and OnEvent recognises the button by its id.
    enum : int32_t { BUTTON = 12, EDIT = 13, COMBO = 14, PROGRESS = 15, LIST = 16, BAR = 17, REPORT = 18, PAGE = 20 };

    // Works as the link between controls: a click or a chosen item becomes a line in the list box,
    // and a scroll position becomes the progress fraction. Every event is answered with true,
    // including codes that are not handled here.
    bool OnEvent(const WindowEvent& e) override
    {
        switch (e.code) {
        case UI_EVENT_CLICK:
            if (e.id == BUTTON)
                list->AddText(++clicks == 1 ? "Applied." : "Applied again.", 0xFFFFE080, GetUIServer());
            break;
        case UI_EVENT_COMBO_CHOSEN:
            // For this event a is the index of the chosen item, which is turned back into its text
            // for the log.
            list->AddText(combo->GetItem(static_cast<int32_t>(e.a)), 0xFF80FF80, GetUIServer());
            break;
        case REPORT_EVENT_SELECTED: selectedRow = static_cast<int32_t>(e.b); break;
        // The bar runs from 0 to 100 as set in Create, so dividing by 100 gives the fraction:
        // position 50 becomes 0.5. A different maximum there needs a different divisor here.
        case SCROLL_MSG_HORIZONTAL: progress->SetFraction(static_cast<float>(e.a) / 100.0f); break;
        case RICHTEXT_EVENT_REPLACED: ++pages; break;
        default: break;
        }
        return true;
    }

    // Returns false if the window cannot be made or the first page cannot be loaded, and main then
    // gives up. The object is registered as the window's handler, so it must outlive the window.
    bool Create(Server* ui)
    {
        window = ui->CreateWindow("controls", 2, 0, this, nullptr);
        if (!window)
            return false;
        // The casts are unchecked, so each id has to name a control of exactly that class in the
        // template. All pointers are fetched before any control is filled, so an event raised by
        // the filling would find list and progress already set.
        combo = static_cast<ComboBox*>(window->FindChild(COMBO));
        progress = static_cast<ProgressBar*>(window->FindChild(PROGRESS));
        list = static_cast<ListBox*>(window->FindChild(LIST));
        bar = static_cast<ScrollBar*>(window->FindChild(BAR));
        report = static_cast<ReportList*>(window->FindChild(REPORT));
        page = static_cast<RichText*>(window->FindChild(PAGE));
        edit = static_cast<Edit*>(window->FindChild(EDIT));
        for (const char* level : {"Recruit", "Agent", "Veteran"})
            combo->AddItem(level, 0);
        combo->SetSelection(0);
        static_cast<Button*>(window->FindChild(BUTTON))->highlightColor = 0x4037312B;
        combo->backgroundColor = 0xFF3C4664;
        combo->borderColor = 0xFF000000;
        list->AddText("Mission log: the field office waits for the agent's report from the harbour.", 0xFFFFFFFF, ui);
        ScrollInfo info;
        // The mask names the members that carry values, here the range and the position. Position
        // 25 of 100 matches the progress value of 25 set below, so both controls start at a
        // quarter.
        info.mask = SCROLLINFO_RANGE | SCROLLINFO_POS;
        info.maximum = 100;
        info.position = 25;
        bar->SetScrollInfo(info);
        bar->SetThumbSize(20, 14, true);
        progress->SetRange(0.0f, 100.0f);
        progress->SetValue(25.0f);
        progress->backgroundColor = 0xFF303030;
        report->SetColumnCount(2);
        report->SetColumnWidth(0, 240);
        report->SetColumnWidth(1, 100);
        report->SetColumnFormat(1, COLUMN_RIGHT);
        // Script counts on this height when it aims at a row, so the 16 in its report step must
        // follow any change.
        report->SetRowHeight(16);
        report->styles = REPORT_HORIZONTAL_GRID;
        report->selectionColor = 0xA04060C0;
        const char* agents[][2] = {{"Orlov", "120"},  {"Berger", "95"}, {"Stein", "210"}, {"Kovacs", "80"},
                                   {"Lindqvist", "150"}, {"Moreau", "60"}, {"Novak", "175"}};
        for (const auto& agent : agents) {
            // The returned index is used at once for the second column. Sorting waits until all
            // rows are complete, since it may change which row an index refers to.
            const int32_t row = report->AddRow(agent[0], 0xFFFFFFFF);
            report->SetCellText(row, 1, agent[1], 0xFFC0E0FF);
        }
        report->SortRows(0, false);
        return page->SetText("ui:Help\\Index.rtf", false);
    }

    // The window and control pointers are borrowed from the UI server and are not deleted here.
    // They stay null until Create fills them.
    Window* window = nullptr;
    ComboBox* combo = nullptr;
    ProgressBar* progress = nullptr;
    ListBox* list = nullptr;
    ScrollBar* bar = nullptr;
    ReportList* report = nullptr;
    RichText* page = nullptr;
    Edit* edit = nullptr;
    int clicks = 0;
    // Stays -1 until the report list announces a selection, so it cannot be mistaken for row 0.
    int32_t selectedRow = -1;
    int pages = 0;
};

// Where the headless run clicks, from the controls' own places.
struct Target {
    int x;
    int y;
};

// Uses absolute coordinates, as the mouse events do. The division drops the remainder: a control
// at x 100 with width 81 gives 140.
Target Middle(const Window* w)
{
    return {w->GetAbsX() + w->GetWidth() / 2, w->GetAbsY() + w->GetHeight() / 2};
}

// What a headless run does in each frame.
void Script(int frame, const ControlsDemo& controls)
{
    // Positions are read from the live controls on each call, so the clicks follow the template's
    // layout and the thumb's present place.
    const Window* button = controls.window->FindChild(ControlsDemo::BUTTON);
    const ComboBox* combo = controls.combo;
    // Aims at the second entry of the opened list: one and a half line heights below its top edge.
    // With a line height of 16 that is 24 pixels, plus 3, under the box and the margin. Check
    // expects item 1 for this.
    const int comboItem = combo->GetAbsY() + combo->GetHeight() + combo->listMargin + combo->lineHeight * 3 / 2 + 3;
    const ScrollBar* bar = controls.bar;
    const int barY = bar->GetAbsY() + bar->GetHeight() / 2;
    auto move = [](Target t) { PushMotion(t.x, t.y, 1, 1); };
    switch (frame) {
    // Held from frame 3 until the release at 13. At 4 pixels a frame, ten frames carry the icon
    // from x 300 to 340. The focus gained here is also what lets Enter click the button at frame
    // 18.
    case 3: PushKey(SDL_SCANCODE_RIGHT, true); break;  // also focuses the button
    case 13: PushKey(SDL_SCANCODE_RIGHT, false); break;
    case 15: PushKey(SDL_SCANCODE_SPACE, true); break;
    case 16: PushKey(SDL_SCANCODE_SPACE, false); break;
    case 18: PushKey(SDL_SCANCODE_RETURN, true); break;  // clicks the focused button
    case 19: PushKey(SDL_SCANCODE_RETURN, false); break;
    case 20: PushMotion(420, 120, 40, 20); break;
    case 22: move(Middle(button)); break;
    // Throughout the script the pointer arrives a frame before the press, and press and release
    // fall in separate frames, so each step is processed on its own. This is the second click
    // after the Enter key, making the total of 2 that Check wants.
    case 23: PushButton(true); break;
    case 24: PushButton(false); break;
    case 26: move(Middle(controls.edit)); break;
    case 27: PushButton(true); break;
    case 28: PushButton(false); break;
    case 29: PushText("0"); break;
    case 30: PushText("0"); break;
    case 31: PushText("7"); break;
    case 33: move(Middle(combo)); break;
    case 34: PushButton(true); break;
    case 35: PushButton(false); break;
    case 36:
        move({combo->GetAbsX() + 20, comboItem});
        break;
    case 37: PushButton(true); break;
    case 38: PushButton(false); break;
    case 40:
        // With rows 16 pixels high, 2 * 16 + 8 is 40 pixels down, the middle of the third row,
        // which is index 2.
        move({controls.report->GetAbsX() + 20, controls.report->GetAbsY() + 2 * 16 + 8});
        break;
    case 41: PushButton(true); break;
    case 42: PushButton(false); break;
    case 44:
        // Takes hold of the thumb 5 pixels inside its left edge; it is 20 wide. Moving to the
        // middle of the bar before the release drags it from 25 to the 50 that Check expects.
        move({bar->GetAbsX() + bar->thumbX + 5, barY});
        break;
    case 45: PushButton(true); break;
    case 46:
        move({bar->GetAbsX() + bar->GetWidth() / 2, barY});
        break;
    case 47: PushButton(false); break;
    case 49:
        // Nothing is moved if no document is loaded or it has no links. Otherwise the pointer goes
        // to the middle of the first link's first rectangle, and the click should replace the
        // page.
        if (RichTextDocument* doc = controls.page->GetDocument(); doc && doc->GetLinkCount() > 0) {
            const RichTextLinkRect& r = doc->GetLink(0).rects[0];
            move({(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2});
        }
        break;
    case 50: PushButton(true); break;
    case 51: PushButton(false); break;
    // The last step parks the pointer where Check looks for the arrow, so a headless run needs
    // more than 60 frames to pass. The default of 90 leaves time for the followed page to be
    // drawn.
    case 60: PushMotion(200, 300, 1, 1); break;
    default: break;
    }
}

// The 3-D frame: a triangle turning in clip space through the fixed pipeline.
void DrawScene(RenderServer* render, float angle)
{
    IDirect3DDevice9* device = render->GetDevice();
    // All state the triangle depends on is set again each frame, because the interface drawn in
    // the previous frame may have left other values.
    render->SetLighting(false);
    render->SetZEnable(false);
    render->SetTransform(D3DTS_WORLD, nullptr);
    render->SetTransform(D3DTS_VIEW, nullptr);
    render->SetTransform(D3DTS_PROJECTION, nullptr);
    render->SetTexture(0, nullptr);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Colour and alpha both come from the vertex colour alone, so no texture is needed.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    render->BeginPrimitive(D3DPT_TRIANGLELIST, 3);
    const uint32_t colours[3] = {0xFFE04040, 0xFF40E040, 0xFF4040E0};
    for (int i = 0; i < 3; ++i) {
        // The step is a third of a full turn in radians, which spaces the corners evenly. A radius
        // of 0.8 covers 256 pixels across but 192 down in a 640 by 480 frame, so the triangle
        // looks stretched sideways.
        const float a = angle + static_cast<float>(i) * 2.0943951f;
        render->AddVertex(0.8f * std::cos(a), 0.8f * std::sin(a), 0.5f, colours[i], 0.0f, 0.0f);
    }
    render->EndPrimitive(-1);
}

// The frame as a binary PPM picture.
void WritePicture(const char* path, const std::vector<uint32_t>& pixels)
{
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "uidemo: cannot write %s\n", path);
        return;
    }
    std::fprintf(file, "P6\n%d %d\n255\n", WIDTH, HEIGHT);
    for (uint32_t pixel : pixels) {
        // Pixels are 0xAARRGGBB. Shifting and narrowing picks out red, green and blue in the order
        // the format wants and drops alpha: 0xFFE04040 is written as E0 40 40.
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, 3, file);
    }
    std::fclose(file);
}

// The checks of a headless run on its last frame.
int Check(const std::vector<uint32_t>& pixels, const DemoState& state, const InputServer& input,
          const ControlsDemo& controls)
{
    // Empty when the loop ended before its last planned frame, for instance through the quit
    // action, as well as when reading back failed.
    if (pixels.empty()) {
        std::fprintf(stderr, "uidemo: the frame could not be read back\n");
        return 1;
    }
    // Rows are stored one after another, so the pixel at (2, 1) is entry 642. There is no range
    // check: x must stay below 640 and y below 480.
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * WIDTH + x]; };
    int textPixels = 0;
    for (int y = 21; y < 38; ++y)
        for (int x = 21; x < 219; ++x)
            textPixels += (at(x, y) & 0xFF) < 0x20 ? 1 : 0;  // dark caption text on the orange bar
    // The hash depends on pixel order and wraps at 64 bits. It is only printed, for comparing
    // runs, and takes no part in the verdict.
    uint64_t sum = 0;
    for (uint32_t pixel : pixels)
        sum = sum * 31 + pixel;
    // Samples 16 pixels right and down from where the sprite is drawn, to land inside the icon and
    // not on its corner.
    const int iconX = static_cast<int>(state.iconX) + 16;
    const int iconY = static_cast<int>(state.iconY) + 16;
    const bool moved = state.iconX > 300.0f;
    const bool iconShown = ((at(iconX, iconY) >> 8) & 0xFF) > 0xA0;
    const bool caption = ((at(22, 22) >> 16) & 0xFF) > 0xC0 && textPixels > 10;
    const bool cursor = input.cursorX == 200 && input.cursorY == 300 && (at(201, 305) & 0xFFFFFF) == 0xFFFFFF;
    std::printf("uidemo: icon at %.0f,%.0f (%s), caption text pixels %d, help %s, cursor %d,%d, checksum %016llx\n",
                state.iconX, state.iconY, iconShown ? "drawn" : "missing", textPixels, state.help ? "on" : "off",
                input.cursorX, input.cursorY, static_cast<unsigned long long>(sum));

    // The controls: what the injected input did, and some of it on screen.
    const ProgressBar* progress = controls.progress;
    // A quarter of the way along lies well inside the filled part once the bar stands at one half.
    const int fillX = progress->GetAbsX() + progress->GetWidth() / 4;
    const int fillY = progress->GetAbsY() + progress->GetHeight() / 2;
    const bool filled = ((at(fillX, fillY) >> 8) & 0xFF) > 0xA0;
    const Window* page = controls.page;
    int pageText = 0;
    for (int y = page->GetAbsY(); y < page->GetAbsY() + page->GetHeight(); ++y)
        for (int x = page->GetAbsX(); x < page->GetAbsX() + page->GetWidth(); ++x)
            pageText += (at(x, y) & 0xFF) > 0xA0 ? 1 : 0;
    const char* path = controls.page->GetDocument() ? controls.page->GetDocument()->GetPath() : "";
    // Exactly one replacement is allowed, and the new path must contain "Agents"; the page loaded
    // in Create is Index.rtf, so an unfollowed link fails both ways.
    const bool followed = controls.pages == 1 && std::strstr(path, "Agents") != nullptr;
    std::printf("uidemo: button clicks %d, edit \"%s\", choice %d, report row %d, bar %d, progress %.2f%s, "
                "page %s (%d text pixels)\n",
                controls.clicks, controls.edit->GetText(), controls.combo->selectedItem, controls.selectedRow,
                controls.bar->position, progress->fraction, filled ? " drawn" : "", path, pageText);
    // The exact comparison of floats is sound here, since 50 / 100 gives 0.5, which a float holds
    // without rounding.
    const bool controlsAnswered = controls.clicks == 2 && std::strcmp(controls.edit->GetText(), "007") == 0 &&
                                  controls.combo->selectedItem == 1 && controls.selectedRow == 2 &&
                                  controls.bar->position == 50 && progress->fraction == 0.5f && followed;
    if (!moved || !iconShown || !caption || state.help || !cursor || !controlsAnswered || !filled || pageText < 50) {
        std::fprintf(stderr, "uidemo: the frame is not what the keys and mouse asked for\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Tools::DemoOptions options = Tools::ReadDemoOptions(argc, argv);
    // A negative count means no limit, so the loop runs until quit is set.
    int frames = options.frames;
    const char* shot = options.shot;
    Tools::EnterDemoFolder("uidemo");
    Tools::StderrLog log;
    RootServer* root = new RootServer();
    root->SetPathAlias("ui", "UI\\");

    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("uidemo", WIDTH, HEIGHT, screen))
        return 1;
    RenderServer* render = screen.render;
    SDL_Window* window = screen.window;
    const bool headless = screen.headless;
    if (headless && frames < 0)
        frames = 90;

    // The input control keeps a pointer to this object, so it has to live until the input server
    // is deleted at the end.
    DemoState state;
    InputServer* input = new InputServer();
    input->ShowSystemCursor(false);
    if (!input->Initialize(nullptr, window, false, false)) {
        std::fprintf(stderr, "uidemo: Can't initialize input devices\n");
        return 1;
    }
    input->sensitivity = 2.5f;
    input->systemCursor = true;
    input->clipRect = {0, 0, WIDTH, HEIGHT};
    InputControl* control = input->CreateControl("default", -1);
    if (!control->Load("Input\\default.bindings"))
        std::fprintf(stderr, "uidemo: no default bindings\n");
    control->callback = OnAction;
    control->user = &state;

    Server* ui = new Server();
    ui->Initialize();
    // Captions of the templates name local strings: these come first.
    ui->LoadLocalStrings("UI\\Strings.vaskvs");
    const bool fontLoaded = ui->LoadFont("UI\\Fonts\\Sans14.sfnt", "ui:Fonts\\Sans14.dds");
    const bool spritesLoaded = ui->LoadSpriteSet(1, "ui:Sprites.vaskvs");
    // The second template is not tried if the first fails. Each result is kept, so the message
    // below can tell which kind of data is missing.
    const bool templateLoaded = ui->LoadWindowTemplate("demo", "UI\\DemoWindow.vaskvs") &&
                                ui->LoadWindowTemplate("controls", "UI\\ControlsWindow.vaskvs");
    if (!fontLoaded || !spritesLoaded || !templateLoaded)
        std::fprintf(stderr, "uidemo: font %d, sprites %d, template %d\n", fontLoaded, spritesLoaded, templateLoaded);
    const bool loaded = fontLoaded && spritesLoaded && templateLoaded;
    // Left null when any data failed to load; the test below then stops before Create is called.
    Window* demo = loaded ? ui->CreateWindow("demo", 1, 0, nullptr, nullptr) : nullptr;
    ControlsDemo controls;
    if (!demo || !controls.Create(ui)) {
        std::fprintf(stderr, "uidemo: the interface data is missing\n");
        return 1;
    }
    Sprite* icon = ui->FindSprite("icon");
    Sprite* arrow = ui->FindSprite("arrow");

    std::vector<uint32_t> pixels;
    float angle = 0.0f;
    for (int frame = 0; !state.quit && (frames < 0 || frame < frames); ++frame) {
        // Runs before the queue is drained, so an event scripted for a frame is taken out in that
        // same frame.
        if (headless)
            Script(frame, controls);
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                state.quit = true;
            else if (event.type == SDL_TEXTINPUT)
                for (const char* c = event.text.text; *c; ++c)
                    if (static_cast<unsigned char>(*c) < 128)  // the demo's typing is plain ASCII
                        input->AddTypedChar(*c);
        }
        // A fixed step instead of measured time makes the animation depend only on the frame
        // number, so headless runs can be repeated.
        const float dt = 1.0f / 60.0f;
        input->Update(dt);
        const float step = 4.0f;
        // Opposite keys held together cancel out. Index 1 is right and 0 is left; below, 3 is down
        // and 2 is up, with y growing downwards.
        state.iconX += (state.held[1] ? step : 0.0f) - (state.held[0] ? step : 0.0f);
        state.iconY += (state.held[3] ? step : 0.0f) - (state.held[2] ? step : 0.0f);
        angle += dt;

        render->BeginScene();
        render->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF182030, 1.0f, 0);
        DrawScene(render, angle);
        ui->MarkSceneDepth();
        ui->BeginDraw();
        ui->Update();
        ui->Draw(dt);
        // Drawn after the windows so that it lies over them. The arrow comes last of all, to stay
        // above everything else.
        ui->DrawSprite(icon, state.iconX, state.iconY, 0xFFFFFFFF);
        if (state.help)
            ui->DrawText(0, 20.0f, 440.0f, 0xFFFFFFFF, ui->GetLocalString(static_cast<int32_t>(0x48454C50)));  // "HELP"
        ui->DrawSprite(arrow, static_cast<float>(input->cursorX), static_cast<float>(input->cursorY), 0xFFFFFFFF);
        ui->EndDraw();
        render->EndScene();
        // Read between EndScene and Present, because the back buffer's contents need not survive
        // Present. In runs with a display the vector stays empty and no picture is written.
        if (headless && frames >= 0 && frame == frames - 1)
            pixels = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
        render->Present(nullptr);
        input->EndFrame();
    }

    if (shot && !pixels.empty())
        WritePicture(shot, pixels);
    // Has to come before the deletions, since Check still reads the controls and the input server.
    // The servers are then taken down with the interface first and the root server last.
    const int result = headless ? Check(pixels, state, *input, controls) : 0;
    delete ui;
    delete input;
    render->m_iRefCount = 0;
    render->Release();
    SDL_DestroyWindow(window);
    delete root;
    return result;
}
