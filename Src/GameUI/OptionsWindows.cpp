// The options windows of the menus that edit the player's settings: the
// sound window "sndconfig" (volumes previewed while the sliders move, the
// voice language), the render window "rndconfig" (levels and switches
// previewed at once), the game options "gameoptions" (crosshair, its size,
// the camera distance followed at once, two switches) and the video window
// "videocfg" (resolution, gamma and brightness seen at once, antialiasing,
// texture quality and filter, the present switches). OK stores the values
// and writes the profile's settings; Cancel and Escape restore the stored
// ones.
#include "Core/FourCC.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "UI/Controls.h"
#include "UI/Server.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace Vask {

namespace {

// The class check makes the cast valid. Callers get null for a missing child or one of another
// class and skip it.
ScrollBar* FindSlider(Window* window, const char* code)
{
    Window* child = window ? window->FindChild(MenuWindowCode(code)) : nullptr;
    return child && child->GetClassId() == UI_CLASS_SCROLLBAR ? static_cast<ScrollBar*>(child) : nullptr;
}

void SetSlider(Window* window, const char* code, int32_t maximum, int32_t position)
{
    if (ScrollBar* bar = FindSlider(window, code)) {
        ScrollInfo info;
        // The mask names the fields to be taken, so range and position are set in one call.
        info.mask = SCROLLINFO_RANGE | SCROLLINFO_POS;
        info.minimum = 0;
        info.maximum = maximum;
        info.position = position;
        bar->SetScrollInfo(info);
    }
}

// A missing slider reads as 0, its lowest step, not as "unchanged".
int32_t SliderPosition(Window* window, const char* code)
{
    ScrollBar* bar = FindSlider(window, code);
    return bar ? bar->position : 0;
}

void SetSwitchCaption(Window* window, const char* code, bool on)
{
    if (Window* control = window ? window->FindChild(MenuWindowCode(code)) : nullptr)
        control->SetCaption(GameUI::GetHud().GetUiText(on ? "ENBL" : "DSBL"));
}

// The look shared by the options windows: switches underlined with the
// highlight, labels in the font of the screen's size, the panels behind the
// sliders.
void SetUpOptionLabels(Window* window, std::initializer_list<const char*> switches,
                       std::initializer_list<const char*> labels, float switchWidth, float switchHeight)
{
    // Runs after SetUpMenuWindow for two reasons: the text scale that gave to all buttons is
    // replaced here for the switches, and the placement at the end needs the scaled size.
    int32_t width = 0, height = 0;
    GetMenuScreenSize(width, height);
    const bool large = width >= 1024 || height >= 768;
    for (const char* code : labels)
        if (Window* label = window->FindChild(MenuWindowCode(code))) {
            if (large)
                label->SetFont(5);
            // Both label references keep 4:3: 1126.4 x 844.8 is 1.1 times 1024 x 768, and 1064 x
            // 798 is 1.33 times 800 x 600.
            label->SetTextScale(true, large ? 1126.4f : 1064.0f, large ? 844.8f : 798.0f);
        }
    for (const char* code : switches)
        if (Window* control = window->FindChild(MenuWindowCode(code))) {
            if (control->GetClassId() == UI_CLASS_BUTTON) {
                static_cast<Button*>(control)->SetUnderline(true);
                static_cast<Button*>(control)->exStyles |= BUTTON_HIGHLIGHT_RECT;
            }
            if (large)
                control->SetFont(5);
            control->SetTextScale(true, large ? 1126.4f : switchWidth, large ? 844.8f : switchHeight);
        }
    // 'TXT3' is the title of a window that names it so; where it is one of
    // the labels it keeps the labels' size.
    for (const char* title : {"TEXT", "TXT3"})
        if (std::none_of(labels.begin(), labels.end(), [&](const char* label) { return std::strcmp(label, title) == 0; }))
            SetMenuTextReference(window, MenuWindowCode(title), 1600.0f, 1200.0f);
    PlaceMenuWindow(window, nullptr, false);
}

// A click on the switch flips its value and its caption; false for another
// control.
bool FlipSwitch(Window* window, int32_t clicked, const char* code, bool& value)
{
    if (clicked != MenuWindowCode(code))
        return false;
    // The value is the handler's own working copy. Nothing reaches the game from here; the caller
    // decides whether to preview it or to wait for OK.
    value = !value;
    SetSwitchCaption(window, code, value);
    return true;
}

// A switch's caption changes its colour while the pointer is over it.
bool HoverSwitch(Window* window, const WindowEvent& event, std::initializer_list<const char*> switches)
{
    for (const char* code : switches)
        if (event.id == MenuWindowCode(code)) {
            // Bit 0 of event.a marks the pointer as being over the switch. The alpha is kept and
            // the low 24 bits become the highlight or black.
            if (Window* control = window ? window->FindChild(event.id) : nullptr)
                control->SetTextColor((control->GetTextColor() & 0xFF000000u) | ((event.a & 1) ? 0x44301Cu : 0u));
            return true;
        }
    return false;
}

void FillSliderPanels(Server* server, Window* window, std::initializer_list<const char*> sliders)
{
    for (const char* code : sliders) {
        ScrollBar* bar = FindSlider(window, code);
        if (!server || !bar || bar->IsHidden())
            continue;
        // The panel has the slider's text colour at half its alpha: 0xFF808080 gives 0x7F808080.
        // The mask drops the colour bits that the shift moves down. A slider greyed by
        // SetMenuControlEnabled thus gets a grey panel too.
        const uint32_t colour = ((bar->GetTextColor() >> 1) & 0x7F000000u) | (bar->GetTextColor() & 0xFFFFFFu);
        server->FillRect({static_cast<float>(bar->GetAbsX()), static_cast<float>(bar->GetAbsY()),
                          static_cast<float>(bar->GetAbsX() + bar->GetWidth()),
                          static_cast<float>(bar->GetAbsY() + bar->GetHeight())},
                         colour);
    }
}

// ---- the sound window --------------------------------------------------------

class SoundConfigHandler : public MenuWindowHandler {
public:
    void OnEscape() override { Cancel(); }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case SCROLL_MSG_HORIZONTAL:
        case SCROLL_MSG_VERTICAL:
            // A preview only: the stored options stay as they are, so that Cancel can go back to
            // them.
            g_GameUIAppLink->ApplySoundOptions(Working());
            return true;
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("BTOK"))
                Accept();
            else if (event.id == MenuWindowCode("BTCL"))
                Cancel();
            else if (event.id == MenuWindowCode("VOIC")) {
                // Steps between 0 and 1, and any larger value returns to 0. The click itself
                // changes just the caption; the choice is passed on with the next slider move or
                // with OK.
                voice = voice + 1 > 1 ? 0 : voice + 1;
                ShowVoice();
            } else
                return false;
            return true;
        case UI_EVENT_BUTTON_STATE:
            return HoverSwitch(window, event, {"VOIC"});
        default:
            return false;
        }
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn == window)
            FillSliderPanels(server, window, {"MSEN", "AVOL", "MVOL"});
    }

private:
    void OnCreated(Window* created) override
    {
        // Has to come first: it records the window, through which ShowVoice finds its button.
        SetUpMenuWindow(*this, created, {true, true, MENU_HIGHLIGHT_PAIR, 1592.0f, 1194.0f});
        SetUpOptionLabels(created, {"VOIC"}, {"TXT0", "TXT1", "TXT2", "TXT4"}, 1064.0f, 798.0f);
        const MenuSoundValues stored = g_GameUIAppLink->GetSoundOptions();
        // Volumes are kept as shares and shown as percent, so 0.75 puts the slider at 75; Working
        // divides by 100 again.
        SetSlider(created, "MVOL", 100, static_cast<int32_t>(stored.music * 100.0f));
        SetSlider(created, "AVOL", 100, static_cast<int32_t>(stored.ambience * 100.0f));
        SetSlider(created, "MSEN", 100, static_cast<int32_t>(stored.effects * 100.0f));
        voice = stored.voice;
        ShowVoice();
    }

    // Builds the values from the sliders at each call, so no copy of the volumes has to be kept in
    // step. The voice has no slider and comes from the member.
    MenuSoundValues Working() const
    {
        MenuSoundValues values;
        values.music = static_cast<float>(SliderPosition(window, "MVOL")) / 100.0f;
        // Step 5 is exactly 0.05 and still counts as off; music is enabled from step 6 up. The
        // volume itself is passed on either way.
        values.musicEnabled = values.music > 0.05f;
        values.ambience = static_cast<float>(SliderPosition(window, "AVOL")) / 100.0f;
        values.effects = static_cast<float>(SliderPosition(window, "MSEN")) / 100.0f;
        values.voice = voice;
        return values;
    }

    void ShowVoice()
    {
        // Makes the text code "VO_0" or "VO_1"; any voice other than 1 is shown as the first.
        char code[5] = {'V', 'O', '_', static_cast<char>('0' + (voice == 1 ? 1 : 0)), 0};
        if (Window* control = window ? window->FindChild(MenuWindowCode("VOIC")) : nullptr)
            control->SetCaption(GameUI::GetHud().GetUiText(code));
    }

    void Accept()
    {
        const MenuSoundValues stored = g_GameUIAppLink->GetSoundOptions();
        const MenuSoundValues working = Working();
        // The music switch is not compared because it follows from the music volume. When nothing
        // differs, neither the options nor the profile are written.
        if (working.music != stored.music || working.ambience != stored.ambience ||
            working.effects != stored.effects || working.voice != stored.voice) {
            g_GameUIAppLink->StoreSoundOptions(working);
            g_GameUIAppLink->SaveProfileSettings();
        }
        GameUI::ShowSoundConfig(false);
    }

    void Cancel()
    {
        // The stored options have not been touched by the preview, so applying them again undoes
        // every slider move.
        g_GameUIAppLink->ApplySoundOptions(g_GameUIAppLink->GetSoundOptions());
        GameUI::ShowSoundConfig(false);
    }

    int32_t voice = 0;
};

SoundConfigHandler g_SoundConfig;

// ---- the render window -------------------------------------------------------

struct RenderSlider {
    const char* code;
    const char* label;
    int32_t maximum;
    int32_t shift;  // subtracted from the position for the label's level
    // A pointer to member lets the loops below read, write and compare the value without a case
    // for each slider.
    int32_t MenuRenderValues::*field;
};
// A shift of 1 gives a slider an "off" step. 'SHDQ' at position 0 is level -1 and shows "RNON", at
// 3 it is level 2 and shows "RHIH"; 'VIWD' starts at level 0 with "RLOW". The slider codes are
// repeated in PostDraw and the label codes in OnCreated, so a new row needs adding there as well.
const RenderSlider RENDER_SLIDERS[4] = {
    {"VIWD", "ANS1", 2, 0, &MenuRenderValues::viewDistance},
    {"SHDQ", "ANS2", 3, 1, &MenuRenderValues::shadowQuality},
    {"GRDT", "ANS3", 3, 1, &MenuRenderValues::grassDetail},
    {"GRDS", "ANS4", 2, 0, &MenuRenderValues::grassDistance},
};

// A switch's button and the value it flips. The codes are listed again for the hover colour in
// OnEvent and for the look in OnCreated, and those lists must be kept in step with this table.
struct RenderSwitch {
    const char* code;
    bool MenuRenderValues::*field;
};
const RenderSwitch RENDER_SWITCHES[5] = {
    {"SOFS", &MenuRenderValues::softShadows},  {"RDOF", &MenuRenderValues::depthOfField},
    {"RRIM", &MenuRenderValues::rimLighting},  {"POST", &MenuRenderValues::postEffects},
    {"RECV", &MenuRenderValues::receiveShadows},
};

// Compares exactly the fields named in the two tables. A value left out of them would neither
// trigger a preview in TakeSliders nor be stored by Accept.
bool SameRenderValues(const MenuRenderValues& a, const MenuRenderValues& b)
{
    for (const RenderSlider& slider : RENDER_SLIDERS)
        if (a.*slider.field != b.*slider.field)
            return false;
    for (const RenderSwitch& toggle : RENDER_SWITCHES)
        if (a.*toggle.field != b.*toggle.field)
            return false;
    return true;
}

// Edits a working copy: OnCreated loads it from the stored options, sliders and switches change it
// and preview it at once, and Accept stores it. Cancel and Escape share OnEscape, which applies
// the stored options again.
class RenderConfigHandler : public MenuWindowHandler {
public:
    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case SCROLL_MSG_HORIZONTAL:
        case SCROLL_MSG_VERTICAL:
            TakeSliders();
            return true;
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("BTOK")) {
                Accept();
                return true;
            }
            if (event.id == MenuWindowCode("BTCL")) {
                OnEscape();
                return true;
            }
            for (const RenderSwitch& toggle : RENDER_SWITCHES)
                if (FlipSwitch(window, event.id, toggle.code, working.*toggle.field)) {
                    // FlipSwitch has already changed the working copy; the complete set of values
                    // is applied, not just the one switched.
                    g_GameUIAppLink->ApplyRenderOptions(working);
                    return true;
                }
            return false;
        case UI_EVENT_BUTTON_STATE:
            return HoverSwitch(window, event, {"SOFS", "RDOF", "RRIM", "POST", "RECV"});
        default:
            return false;
        }
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn == window)
            FillSliderPanels(server, window, {"SHDQ", "VIWD", "GRDT", "GRDS"});
    }

    void OnEscape() override
    {
        g_GameUIAppLink->ApplyRenderOptions(g_GameUIAppLink->GetRenderOptions());
        GameUI::ShowRenderConfig(false);
    }

private:
    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, true, MENU_HIGHLIGHT_PAIR, 1592.0f, 1194.0f});
        SetUpOptionLabels(created, {"SOFS", "RDOF", "RRIM", "POST", "RECV"},
                          {"TXT0", "TXT1", "TXT2", "TXT3", "TXT4", "TXT5", "TXT6", "TXT7", "TXT8", "ANS1", "ANS2",
                           "ANS3", "ANS4"},
                          1064.0f, 798.0f);
        // The copy is loaded before the loops that show it. Within the first loop the slider is
        // set before ShowLevel, which reads its position back.
        working = g_GameUIAppLink->GetRenderOptions();
        for (const RenderSlider& slider : RENDER_SLIDERS) {
            SetSlider(created, slider.code, slider.maximum, working.*slider.field);
            ShowLevel(slider);
        }
        for (const RenderSwitch& toggle : RENDER_SWITCHES)
            SetSwitchCaption(created, toggle.code, working.*toggle.field);
    }

    void ShowLevel(const RenderSlider& slider)
    {
        static const char* const LEVELS[5] = {"RNON", "RLOW", "RMED", "RHIH", "RVRH"};
        // Level -1 is the first entry of LEVELS, hence the index level + 1. A level outside -1 to
        // 3 leaves the label empty instead of reading past the table.
        const int32_t level = SliderPosition(window, slider.code) - slider.shift;
        if (Window* label = window ? window->FindChild(MenuWindowCode(slider.label)) : nullptr)
            label->SetCaption(level >= -1 && level <= 3 ? GameUI::GetHud().GetUiText(LEVELS[level + 1]) : "");
    }

    void TakeSliders()
    {
        // A scroll message does not have to mean a new value. All sliders are read and their
        // labels refreshed, but the options are applied only if the copy has changed.
        const MenuRenderValues before = working;
        for (const RenderSlider& slider : RENDER_SLIDERS) {
            working.*slider.field = SliderPosition(window, slider.code);
            ShowLevel(slider);
        }
        if (!SameRenderValues(before, working))
            g_GameUIAppLink->ApplyRenderOptions(working);
    }

    void Accept()
    {
        // Compared with the stored options, not with those at the last preview, so a slider moved
        // away and back causes no write.
        if (!SameRenderValues(working, g_GameUIAppLink->GetRenderOptions())) {
            g_GameUIAppLink->StoreRenderOptions(working);
            g_GameUIAppLink->SaveProfileSettings();
        }
        GameUI::ShowRenderConfig(false);
    }

    MenuRenderValues working;
};

RenderConfigHandler g_RenderConfig;

// ---- the video window ----------------------------------------------------------

// The sizes the resolution slider offers, when the adapter has them.
struct OfferedSize {
    int32_t width;
    int32_t height;
};
// The order here does not matter to the slider: ListModes uses the table only to test whether a
// size is offered and keeps the order of the adapter.
const OfferedSize OFFERED_SIZES[] = {
    {800, 600},   {1024, 768},  {1280, 800},  {1280, 960},  {1280, 768},  {1280, 1024}, {1366, 768},
    {1440, 900},  {1400, 1050}, {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200},
};
constexpr int32_t OFFERED_SIZE_COUNT = static_cast<int32_t>(sizeof OFFERED_SIZES / sizeof OFFERED_SIZES[0]);
// The adapter's list is read through a buffer this long.
constexpr int32_t ADAPTER_MODES_READ = 512;

class VideoConfigHandler : public MenuWindowHandler {
public:
    // Called before the window is created, because OnCreated reads the lock. The close flag is
    // reset since the handler is static and would otherwise keep the one from an earlier OK.
    void Open(bool lockModes)
    {
        locked = lockModes;
        closeAtOnce = false;
    }
    bool ClosesAtOnce() const { return closeAtOnce; }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case SCROLL_MSG_HORIZONTAL:
        case SCROLL_MSG_VERTICAL:
            TakeSlider(event.id);
            return true;
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("BTOK")) {
                Accept();
            } else if (event.id == MenuWindowCode("BTCL")) {
                OnEscape();
            } else if (!FlipSwitch(window, event.id, "VSYN", vsync) &&
                       !FlipSwitch(window, event.id, "TBUF", tripleBuffering)) {
                return false;
            }
            return true;
        case UI_EVENT_BUTTON_STATE:
            return HoverSwitch(window, event, {"VSYN", "TBUF"});
        default:
            break;
        }
        // This event closes the window whatever its value, and does so without applying the stored
        // options again, unlike OnEscape.
        if (event.code == MenuWindowCode("MSGG")) {
            GameUI::ShowVideoConfig(false, false);
            return true;
        }
        return false;
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn == window)
            FillSliderPanels(server, window, {"RESL", "GAMA", "CTRS", "ALAS", "TQLE", "TEXF"});
    }

    void OnEscape() override
    {
        // Takes back the previewed gamma and brightness. The other controls have changed nothing
        // outside the window yet.
        g_GameUIAppLink->ApplyDisplayOptions(g_GameUIAppLink->GetDisplayOptions());
        GameUI::ShowVideoConfig(false, false);
    }

private:
    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, true, MENU_HIGHLIGHT_PAIR, 1592.0f, 1194.0f});
        SetUpOptionLabels(created, {"VSYN", "TBUF", "TEXF"},
                          {"TXT0", "TXT1", "TXT2", "TXT3", "TXT4", "TXT5", "TXT6", "TXT8", "ANS1", "ANS2", "ANS3",
                           "ANS4", "ANS5", "ANS6"},
                          1064.0f, 798.0f);
        // Two sources feed the window. The display options hold gamma, brightness and filter,
        // which are edited in the working copy; the display state holds size, samples, texture
        // quality and the present switches, which Accept compares with the controls.
        working = g_GameUIAppLink->GetDisplayOptions();
        const MenuDisplayState display = g_GameUIAppLink->GetDisplayState();
        ListModes();
        // Follows ListModes, since it searches that list and may add to it. The slider's maximum
        // is taken afterwards so that it counts the added size: 5 sizes give the positions 0 to 4.
        const int32_t current = ListCurrentSize(display.width, display.height);
        SetSlider(created, "RESL", modeCount > 0 ? modeCount - 1 : 0, current);
        // Rounded, not cut: the stored brightness of -0.15 is a hair below
        // step 64 in floats and would come back one step darker.
        SetSlider(created, "GAMA", 96, static_cast<int32_t>(std::lround((working.gamma - 0.5f) / 1.5f * 96.0f)));
        // The slider covers -0.65 to 0.35. A brightness of 0 is 83.2 steps and lands on 83.
        SetSlider(created, "CTRS", 128, static_cast<int32_t>(std::lround((working.brightness + 0.65f) * 128.0f)));
        // One step is two samples: 4 samples stand at position 2. Position 3, six samples, exists
        // only when the display state allows it.
        SetSlider(created, "ALAS", display.sixSamples ? 3 : 2, display.samples / 2);
        SetSlider(created, "TQLE", 2, display.textureQuality);
        SetSlider(created, "TEXF", 2, working.textureFilter);
        for (const char* code : {"RESL", "GAMA", "CTRS", "ALAS", "TQLE", "TEXF"})
            ShowValue(code);
        vsync = display.vsync;
        tripleBuffering = display.tripleBuffering;
        SetSwitchCaption(created, "VSYN", vsync);
        SetSwitchCaption(created, "TBUF", tripleBuffering);
        // Disabling 'RESL' does more than grey it: Accept tests it and then leaves size, samples
        // and present switches alone. Gamma, brightness and filter remain open to change.
        if (locked) {
            for (const char* code : {"RESL", "ALAS", "TQLE"})
                SetMenuControlEnabled(created->FindChild(MenuWindowCode(code)), false, 0x808080);
            for (const char* code : {"VSYN", "TBUF"})
                SetMenuControlEnabled(created->FindChild(MenuWindowCode(code)), false, 0x505050);
            for (const char* code : {"ANS5", "ANS3", "ANS4"})
                if (Window* label = created->FindChild(MenuWindowCode(code)))
                    label->SetTextColor((label->GetTextColor() & 0xFF000000u) | 0x505050u);
        }
    }

    // The adapter's modes of 32 bits, at least 800 x 600, of the offered
    // sizes, each size once, in the adapter's order.
    void ListModes()
    {
        // The handler outlives its windows, so the list is started afresh at each opening.
        modeCount = 0;
        MenuDisplayMode adapter[ADAPTER_MODES_READ];
        // The returned count is held to the buffer's length, so the loop never reads beyond what
        // was provided.
        const int32_t count = std::min(g_GameUIAppLink->GetDisplayModes(adapter, ADAPTER_MODES_READ),
                                       ADAPTER_MODES_READ);
        for (int32_t i = 0; i < count && modeCount < OFFERED_SIZE_COUNT; ++i) {
            const MenuDisplayMode& mode = adapter[i];
            if (mode.bitsPerPixel != 32 || mode.width < 800 || mode.height < 600)
                continue;
            const bool offered = std::any_of(OFFERED_SIZES, OFFERED_SIZES + OFFERED_SIZE_COUNT,
                                             [&](const OfferedSize& size) {
                                                 return size.width == mode.width && size.height == mode.height;
                                             });
            // An adapter may report one size several times, for instance once per refresh rate;
            // the slider needs it once.
            const bool listed = std::any_of(modes, modes + modeCount, [&](const OfferedSize& size) {
                return size.width == mode.width && size.height == mode.height;
            });
            if (offered && !listed)
                modes[modeCount++] = {mode.width, mode.height};
        }
    }

    // The size the game shows itself at is always one of the slider's: a
    // window's size the adapter lacks (or one the table does not offer) would
    // leave the label blank or name another size, which OK would then ask
    // for though the player chose none. It stands among the others by its
    // width and height; its index.
    int32_t ListCurrentSize(int32_t width, int32_t height)
    {
        for (int32_t i = 0; i < modeCount; ++i)
            if (modes[i].width == width && modes[i].height == height)
                return i;
        // Without a usable size nothing is added and the slider starts at its first position.
        if (width <= 0 || height <= 0)
            return 0;
        int32_t at = 0;
        // Stops at the first entry that is wider, or equally wide and at least as high. Among 800
        // x 600, 1024 x 768 and 1920 x 1080, a window of 1152 x 864 gets index 2.
        while (at < modeCount && (modes[at].width < width || (modes[at].width == width && modes[at].height < height)))
            ++at;
        // Moves the entries from the end backwards so that none is overwritten before it is
        // copied. ListModes fills at most OFFERED_SIZE_COUNT entries, and the array has one more
        // for this size.
        for (int32_t i = modeCount; i > at; --i)
            modes[i] = modes[i - 1];
        modes[at] = {width, height};
        ++modeCount;
        return at;
    }

    void SetLabel(const char* code, const char* text)
    {
        if (Window* label = window ? window->FindChild(MenuWindowCode(code)) : nullptr)
            label->SetCaption(text);
    }

    // Reads the slider and writes the label that belongs to it, so it must be called after the
    // slider has been set. The labels are not numbered in the sliders' order: 'RESL' uses 'ANS5',
    // 'GAMA' uses 'ANS1'.
    void ShowValue(const char* code)
    {
        const int32_t position = SliderPosition(window, code);
        char text[32];
        if (std::strcmp(code, "RESL") == 0) {
            if (position >= 0 && position < modeCount)
                std::snprintf(text, sizeof text, "%dx%d", modes[position].width, modes[position].height);
            else
                std::snprintf(text, sizeof text, " ");
            SetLabel("ANS5", text);
        } else if (std::strcmp(code, "GAMA") == 0) {
            // The 96 steps run from 0.50 to 2.00: position 32 is 32 / 96 * 1.5 + 0.5 = 1.00.
            // OnCreated and TakeSlider use the same formula and must change together with it.
            std::snprintf(text, sizeof text, "%.2f", static_cast<float>(position) / 96.0f * 1.5f + 0.5f);
            SetLabel("ANS1", text);
        } else if (std::strcmp(code, "CTRS") == 0) {
            // The number shown is 1.15 above the brightness itself: position 64 reads "1.00" while
            // TakeSlider makes it -0.15.
            std::snprintf(text, sizeof text, "%.2f", static_cast<float>(position) / 128.0f + 0.5f);
            SetLabel("ANS2", text);
        } else if (std::strcmp(code, "ALAS") == 0) {
            // The first entry is never used, as position 0 takes the "RNON" text instead.
            static const char* const SAMPLES[4] = {nullptr, "2x", "4x", "6x"};
            SetLabel("ANS3", position == 0 ? GameUI::GetHud().GetUiText("RNON")
                             : position > 0 && position < 4 ? SAMPLES[position] : "");
        } else if (std::strcmp(code, "TQLE") == 0) {
            static const char* const QUALITIES[3] = {"RLOW", "RMED", "RHIH"};
            SetLabel("ANS4", position >= 0 && position < 3 ? GameUI::GetHud().GetUiText(QUALITIES[position]) : "");
        } else if (std::strcmp(code, "TEXF") == 0) {
            static const char* const FILTERS[3] = {"TBLN", "TTRN", "TANS"};
            SetLabel("ANS6", position >= 0 && position < 3 ? GameUI::GetHud().GetUiText(FILTERS[position]) : "");
        }
    }

    // The gamma and the brightness are seen at once; the filter waits for OK.
    void TakeSlider(int32_t id)
    {
        for (const char* code : {"RESL", "GAMA", "CTRS", "ALAS", "TQLE", "TEXF"})
            if (id == MenuWindowCode(code))
                ShowValue(code);
        if (id == MenuWindowCode("GAMA") || id == MenuWindowCode("CTRS")) {
            if (id == MenuWindowCode("GAMA"))
                working.gamma = static_cast<float>(SliderPosition(window, "GAMA")) / 96.0f * 1.5f + 0.5f;
            else
                working.brightness = static_cast<float>(SliderPosition(window, "CTRS")) / 128.0f - 0.65f;
            // The preview starts from the stored options and takes over just these two values.
            // Applying the working copy would also bring in a filter chosen but not yet confirmed.
            MenuDisplayValues preview = g_GameUIAppLink->GetDisplayOptions();
            preview.gamma = working.gamma;
            preview.brightness = working.brightness;
            g_GameUIAppLink->ApplyDisplayOptions(preview);
        } else if (id == MenuWindowCode("TEXF")) {
            working.textureFilter = SliderPosition(window, "TEXF");
        }
    }

    void Accept()
    {
        const MenuDisplayValues stored = g_GameUIAppLink->GetDisplayOptions();
        // These three are the player's settings and go to the profile. Size, samples, quality and
        // present switches are handled separately below.
        if (working.gamma != stored.gamma || working.brightness != stored.brightness ||
            working.textureFilter != stored.textureFilter) {
            g_GameUIAppLink->StoreDisplayOptions(working);
            g_GameUIAppLink->SaveProfileSettings();
        }
        const MenuDisplayState display = g_GameUIAppLink->GetDisplayState();
        bool writeSettings = false;
        const int32_t quality = SliderPosition(window, "TQLE");
        if (quality != display.textureQuality) {
            g_GameUIAppLink->SetTextureQuality(quality);
            writeSettings = true;
            // Read by ShowVideoConfig through ClosesAtOnce when it closes the window at the end of
            // this method, so the window goes without the fade-out.
            closeAtOnce = true;
        }
        Window* resolution = window->FindChild(MenuWindowCode("RESL"));
        const int32_t selected = SliderPosition(window, "RESL");
        // A locked window has this slider disabled, and then no mode is requested. The range test
        // keeps the index inside the filled part of the list.
        if (modeCount > 0 && resolution && !resolution->IsDisabled() && selected >= 0 && selected < modeCount) {
            const OfferedSize& mode = modes[selected];
            // The reverse of the step set in OnCreated: position 2 asks for 4 samples.
            const int32_t samples = SliderPosition(window, "ALAS") * 2;
            if (vsync != display.vsync || tripleBuffering != display.tripleBuffering || samples != display.samples ||
                mode.width != display.width || mode.height != display.height) {
                writeSettings = false;
                if (g_GameUIAppLink->SetDisplayMode(mode.width, mode.height, samples, vsync, tripleBuffering))
                    closeAtOnce = true;
            }
        }
        GameUI::ShowVideoConfig(false, false);
        if (writeSettings)
            g_GameUIAppLink->SaveVideoSettings();
    }

    MenuDisplayValues working;
    // The offered sizes and the size shown now.
    OfferedSize modes[OFFERED_SIZE_COUNT + 1] = {};
    // The number of entries of modes in use, at most one more than the sizes offered.
    int32_t modeCount = 0;
    bool vsync = true;
    bool tripleBuffering = false;
    bool locked = false;
    bool closeAtOnce = false;
};

VideoConfigHandler g_VideoConfig;

// ---- the game options ----------------------------------------------------------

class GameOptionsHandler : public MenuWindowHandler {
public:
    void OnEscape() override { Cancel(); }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case SCROLL_MSG_HORIZONTAL:
        case SCROLL_MSG_VERTICAL:
            TakeSliders();
            return true;
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("BTOK")) {
                Accept();
            } else if (event.id == MenuWindowCode("BTCL")) {
                Cancel();
            } else if (event.id == MenuWindowCode("DEFT")) {
                // The question is asked with this window as its parent, so the answer comes back
                // to this handler as an event with the code 'REST'.
                GameUI::ShowMessageBox(GameUI::GetHud().GetUiText("KKRD"), window, MenuWindowCode("REST"), nullptr,
                                       false);
            } else if (!FlipSwitch(window, event.id, "FORC", working.forceThrow) &&
                       !FlipSwitch(window, event.id, "RADS", working.greyMapVision)) {
                return false;
            }
            return true;
        case UI_EVENT_BUTTON_STATE:
            return HoverSwitch(window, event, {"FORC", "RADS"});
        default:
            break;
        }
        if (event.code == MenuWindowCode("REST")) {
            // A "yes" puts the defaults into the working copy and the controls. They are not
            // stored until OK, so Cancel still returns to the old options.
            if (event.a == 1) {
                working = MenuGameplayValues();
                ShowWorking();
            }
            return true;
        }
        return false;
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn == window)
            FillSliderPanels(server, window, {"CAMD", "PRIC", "PSIZ"});
    }

private:
    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, true, MENU_HIGHLIGHT_LIST, 1592.0f, 1194.0f});
        SetUpOptionLabels(created, {"FORC", "RADS"}, {"TXT6", "TXT8", "TXT0", "TXT3", "TXT4"}, 1080.0f, 810.0f);
        working = g_GameUIAppLink->GetGameplayOptions();
        ShowWorking();
    }

    // Sliders and captions from the working values, then the values read
    // back from the sliders.
    void ShowWorking()
    {
        // The crosshair size runs from 1.0 to 1.5 and the camera distance from 30 to 50, each over
        // 100 steps: a size of 1.25 and a distance of 40 both stand at 50.
        SetSlider(window, "PSIZ", 100, static_cast<int32_t>((working.crosshairSize - 1.0f) * 2.0f * 100.0f));
        SetSlider(window, "CAMD", 100, static_cast<int32_t>((working.cameraDistance - 30.0f) / 20.0f * 100.0f));
        SetSlider(window, "PRIC", 3, working.crosshair);
        SetSwitchCaption(window, "FORC", working.forceThrow);
        SetSwitchCaption(window, "RADS", working.greyMapVision);
        // Comes after all three sliders are set, because it reads every one of them back. The
        // working values therefore end up on slider steps, and the camera and the crosshair
        // picture follow at the same time.
        TakeSliders();
    }

    // Any slider's move reads all three. Besides refreshing the working copy it sets the camera's
    // live distance, the one value of this window that takes effect before OK.
    void TakeSliders()
    {
        const float distance = static_cast<float>(SliderPosition(window, "CAMD")) / 100.0f * 20.0f + 30.0f;
        working.cameraDistance = std::clamp(distance, 30.0f, 50.0f);
        g_GameUIAppLink->SetLiveCameraDistance(working.cameraDistance);
        working.crosshair = SliderPosition(window, "PRIC");
        // The picture beside the slider is the HUD's crosshair of that style.
        Window* picture = window ? window->FindChild(MenuWindowCode("PIMG")) : nullptr;
        // There are four crosshair styles, 0 to 3; for another number the picture stays as it was.
        if (picture && picture->GetClassId() == UI_CLASS_IMAGE && working.crosshair >= 0 && working.crosshair < 4)
            static_cast<Image*>(picture)->SetSprite(GameUI::GetCrosshairSprite(working.crosshair));
        working.crosshairSize = static_cast<float>(SliderPosition(window, "PSIZ")) / 100.0f * 0.5f + 1.0f;
    }

    void Accept()
    {
        // The camera distance is already live, but it still has to be stored, or it would not be
        // part of the saved settings.
        const MenuGameplayValues stored = g_GameUIAppLink->GetGameplayOptions();
        if (working.crosshair != stored.crosshair || working.crosshairSize != stored.crosshairSize ||
            working.forceThrow != stored.forceThrow || working.greyMapVision != stored.greyMapVision ||
            working.cameraDistance != stored.cameraDistance) {
            g_GameUIAppLink->StoreGameplayOptions(working);
            g_GameUIAppLink->SaveProfileSettings();
        }
        GameUI::ShowGameOptions(false);
    }

    void Cancel()
    {
        // Only the camera distance was previewed, so it alone is put back. The rest of the working
        // copy is loaded anew when the window is next created.
        g_GameUIAppLink->SetLiveCameraDistance(g_GameUIAppLink->GetGameplayOptions().cameraDistance);
        GameUI::ShowGameOptions(false);
    }

    MenuGameplayValues working;
};

GameOptionsHandler g_GameOptions;

}  // namespace

namespace GameUI {

// Opening fails when the window already exists, closing when it does not; both then return false
// and play no sound.
bool ShowSoundConfig(bool open)
{
    if (open)
        return OpenMenuWindow("sndconfig", MenuWindowCode("SNDC"), &g_SoundConfig, true, true);
    return CloseMenuWindow(MenuWindowCode("SNDC"), false, true, true);
}

bool ShowRenderConfig(bool open)
{
    if (open)
        return OpenMenuWindow("rndconfig", MenuWindowCode("RNDC"), &g_RenderConfig, true, true);
    return CloseMenuWindow(MenuWindowCode("RNDC"), false, true, true);
}

// The lock matters for opening only. On closing, the handler says whether the last OK changed
// something that calls for closing without the fade-out.
bool ShowVideoConfig(bool open, bool locked)
{
    if (open) {
        // Precedes the creation of the window so that OnCreated finds the lock already set.
        g_VideoConfig.Open(locked);
        return OpenMenuWindow("videocfg", MenuWindowCode("VIDC"), &g_VideoConfig, true, true);
    }
    return CloseMenuWindow(MenuWindowCode("VIDC"), g_VideoConfig.ClosesAtOnce(), true, true);
}

bool ShowGameOptions(bool open)
{
    if (open)
        return OpenMenuWindow("gameoptions", MenuWindowCode("GOPT"), &g_GameOptions, true, true);
    return CloseMenuWindow(MenuWindowCode("GOPT"), false, true, true);
}

}  // namespace GameUI

}  // namespace Vask
