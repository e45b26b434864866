// The key configuration "keyconfig" and the mouse window "mousecfg". The
// key configuration shows the game's actions with their keys in
// a two-column list; a row chosen again asks for its new key, which leaves
// any other action it was bound to; the keys are stored only on accept.
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "GameUI/CheckedFormat.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "Input/InputServer.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "UI/Server.h"

#include <cstdio>

namespace Vask {

namespace {

constexpr int32_t KEY_ACTIONS_MAX = 40;

const char* ActionText(int32_t textId)
{
    Server* server = GetGameUIServer();
    return server ? server->GetLocalString(textId) : "";
}

class KeyConfigHandler : public MenuWindowHandler {
public:
    void OnEscape() override { GameUI::ShowKeyConfig(false); }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("ACPT"))
                Accept();
            else if (event.id == MenuWindowCode("BTCL"))
                GameUI::ShowKeyConfig(false);
            else if (event.id == MenuWindowCode("DEFT"))
                GameUI::ShowMessageBox(GameUI::GetHud().GetUiText("KKRD"), window, MenuWindowCode("RESK"), nullptr,
                                       false);
            else
                return false;
            return true;
        case REPORT_EVENT_CLICK_AGAIN:
            AskKey(static_cast<int32_t>(event.a));
            return true;
        default:
            break;
        }
        if (event.code == MenuWindowCode("ENKY")) {
            AssignKey(static_cast<uint16_t>(event.a));
            return true;
        }
        if (event.code == MenuWindowCode("RESK")) {
            if (event.a == 1) {
                g_GameUIAppLink->GetDefaultKeys(m_aKeys, m_iCount);
                for (int32_t row = 0; row < m_iCount; ++row)
                    ShowKey(row);
            }
            return true;
        }
        return false;
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        if (drawn == window)
            FillMenuScrollElement(server, window);
    }

    ReportList* List() const
    {
        Window* child = window ? window->FindChild(MenuWindowCode("RPLS")) : nullptr;
        return child && child->GetClassId() == UI_CLASS_REPORTLIST ? static_cast<ReportList*>(child) : nullptr;
    }

    int32_t GetKey(int32_t row) const { return row >= 0 && row < m_iCount ? m_aKeys[row] : -1; }

private:
    void OnCreated(Window* created) override
    {
        SetUpMenuWindow(*this, created, {true, true, MENU_HIGHLIGHT_LIST, 1592.0f, 1194.0f});
        int32_t width = 0, height = 0;
        GetMenuScreenSize(width, height);
        SetMenuTextReference(created, MenuWindowCode("TEXT"), 1600.0f, 1200.0f);
        PlaceMenuWindow(created, nullptr, false);
        ReportList* list = List();
        if (!list)
            return;
        if (width < 800 || height < 600)
            list->SetTextScale(true, 1000.0f, 750.0f);
        else if (width < 1024 || height < 720)
            list->SetTextScale(true, 1200.0f, 906.0f);
        else
            list->SetTextScale(true, 1400.0f, 1050.0f);
        list->SetColumnCount(2);
        list->SetColumnWidth(0, static_cast<int32_t>(list->GetWidth() * 0.55f));
        list->SetColumnWidth(1, static_cast<int32_t>(list->GetWidth() * 0.45f));
        list->SetRowHeight(EvenRowHeight(ComputeMenuScale(width, height).sy, 16));
        FitListToRows(list, created->FindChild(MenuWindowCode("RSCR")));
        list->SetColumnFormat(0, 18);
        // A click on the row already selected chooses its action.
        list->styles |= REPORT_REPEAT_CLICKS;
        FillList();
    }

    void FillList()
    {
        ReportList* list = List();
        if (!list)
            return;
        list->Clear();
        m_iCount = g_GameUIAppLink->GetKeyBindings(m_aTextIds, m_aKeys, KEY_ACTIONS_MAX);
        for (int32_t row = 0; row < m_iCount; ++row) {
            list->AddRow(ActionText(m_aTextIds[row]), 0xFF000000u);
            ShowKey(row);
        }
    }

    void ShowKey(int32_t row)
    {
        ReportList* list = List();
        if (!list || row < 0 || row >= m_iCount)
            return;
        char name[64] = "";
        if (m_aKeys[row] != 0) {
            Server* server = GetGameUIServer();
            InputServer* input = server ? server->GetInput() : nullptr;
            if (!input || !input->GetKeyName(m_aKeys[row], name, sizeof(name)))
                std::snprintf(name, sizeof(name), "???");
        }
        char text[80];
        std::snprintf(text, sizeof(text), " : %s", name);
        list->SetCellText(row, 1, text, 0xFF000000u);
    }

    void AskKey(int32_t row)
    {
        if (row < 0 || row >= m_iCount)
            return;
        DropPendingMenuInput();
        char text[512];
        FormatChecked(text, sizeof(text), GameUI::GetHud().GetUiText("KKEK"), "s", ActionText(m_aTextIds[row]));
        GameUI::ShowKeyPrompt(text, window, MenuWindowCode("ENKY"), false);
    }

    void AssignKey(uint16_t key)
    {
        ReportList* list = List();
        const int32_t selected = list ? list->selectedRow : -1;
        if (selected < 0 || selected >= m_iCount)
            return;
        for (int32_t row = 0; row < m_iCount; ++row)
            if (m_aKeys[row] == key) {
                m_aKeys[row] = 0;
                ShowKey(row);
            }
        m_aKeys[selected] = key;
        ShowKey(selected);
    }

    void Accept()
    {
        for (int32_t row = 0; row < m_iCount; ++row)
            if (m_aKeys[row] == 0) {
                LogMessage("WARNING: Key not defined for <%s>", ActionText(m_aTextIds[row]));
                GameUI::ShowKeyPrompt(GameUI::GetHud().GetUiText("ERKK"), window, MenuWindowCode("NOTA"), true);
            }
        if (g_GameUIAppLink->CommitKeys(m_aKeys, m_iCount))
            g_GameUIAppLink->SaveProfileSettings();
        GameUI::ShowKeyConfig(false);
    }

    int32_t m_aTextIds[KEY_ACTIONS_MAX] = {};
    uint16_t m_aKeys[KEY_ACTIONS_MAX] = {};
    int32_t m_iCount = 0;
};

KeyConfigHandler g_KeyConfig;

// The mouse window "mousecfg": the sensitivity slider 'MSEN' (0 to 100 for
// 0.25 to 4.5) and the invert toggle 'TXT1'; stored only on OK.
class MouseConfigHandler : public MenuWindowHandler {
public:
    void OnEscape() override { GameUI::ShowMouseConfig(false); }

    bool OnEvent(const WindowEvent& event) override
    {
        if (HandleWindowLife(event))
            return true;
        switch (event.code) {
        case UI_EVENT_CLICK:
            if (event.id == MenuWindowCode("BTCL")) {
                GameUI::ShowMouseConfig(false);
            } else if (event.id == MenuWindowCode("BTOK")) {
                Accept();
            } else if (event.id == MenuWindowCode("TXT1")) {
                invert = !invert;
                ShowInvert();
            } else {
                return false;
            }
            return true;
        case UI_EVENT_BUTTON_STATE:
            if (event.id != MenuWindowCode("TXT1"))
                return false;
            if (Window* toggle = window ? window->FindChild(MenuWindowCode("TXT1")) : nullptr)
                toggle->SetTextColor((toggle->GetTextColor() & 0xFF000000u) | ((event.a & 1) ? 0x44301Cu : 0u));
            return true;
        default:
            return false;
        }
    }

    void PostDraw(Server* server, Window* drawn) override
    {
        ScrollBar* bar = Slider();
        if (drawn != window || !server || !bar || bar->IsHidden())
            return;
        const uint32_t colour = ((bar->GetTextColor() >> 1) & 0x7F000000u) | (bar->GetTextColor() & 0xFFFFFFu);
        server->FillRect({static_cast<float>(bar->GetAbsX()), static_cast<float>(bar->GetAbsY()),
                          static_cast<float>(bar->GetAbsX() + bar->GetWidth()),
                          static_cast<float>(bar->GetAbsY() + bar->GetHeight())},
                         colour);
    }

    ScrollBar* Slider() const
    {
        Window* child = window ? window->FindChild(MenuWindowCode("MSEN")) : nullptr;
        return child && child->GetClassId() == UI_CLASS_SCROLLBAR ? static_cast<ScrollBar*>(child) : nullptr;
    }

    bool invert = false;

private:
    void OnCreated(Window* created) override
    {
        window = created;
        if (ScrollBar* bar = Slider()) {
            ScrollInfo info;
            info.mask = SCROLLINFO_RANGE | SCROLLINFO_POS;
            info.minimum = 0;
            info.maximum = 100;
            info.position = static_cast<int32_t>((g_GameUIAppLink->GetMouseSensitivity() - 0.25f) / 4.25f * 100.0f);
            bar->SetScrollInfo(info);
        }
        SetUpMenuWindow(*this, created, {true, true, MENU_HIGHLIGHT_PAIR, 1592.0f, 1194.0f});
        int32_t width = 0, height = 0;
        GetMenuScreenSize(width, height);
        const bool large = width >= 1024 || height >= 768;
        for (const char* label : {"TXT0", "TXT1", "TXT2"})
            if (Window* control = created->FindChild(MenuWindowCode(label))) {
                if (large)
                    control->SetFont(5);
                control->SetTextScale(true, large ? 1126.4f : 1064.0f, large ? 844.8f : 780.0f);
            }
        SetMenuTextReference(created, MenuWindowCode("TXT3"), 1600.0f, 1200.0f);
        Window* toggle = created->FindChild(MenuWindowCode("TXT1"));
        Window* label = created->FindChild(MenuWindowCode("TXT2"));
        if (toggle && toggle->GetClassId() == UI_CLASS_BUTTON) {
            static_cast<Button*>(toggle)->SetUnderline(true);
            static_cast<Button*>(toggle)->exStyles |= BUTTON_HIGHLIGHT_RECT;
        }
        if (toggle && label) {
            int32_t extent[2];
            label->GetTextExtent(extent);
            toggle->SetPosition(label->GetX() + extent[0], label->GetY());
        }
        PlaceMenuWindow(created, nullptr, false);
        invert = g_GameUIAppLink->IsMouseInverted();
        ShowInvert();
    }

    void ShowInvert()
    {
        if (Window* toggle = window ? window->FindChild(MenuWindowCode("TXT1")) : nullptr)
            toggle->SetCaption(GameUI::GetHud().GetUiText(invert ? "QSNO" : "QSYS"));
    }

    void Accept()
    {
        ScrollBar* bar = Slider();
        float sensitivity = bar ? static_cast<float>(bar->position) / 100.0f * 4.25f + 0.25f
                                : g_GameUIAppLink->GetMouseSensitivity();
        sensitivity = sensitivity < 0.25f ? 0.25f : (sensitivity > 4.5f ? 4.5f : sensitivity);
        if (invert != g_GameUIAppLink->IsMouseInverted() || sensitivity != g_GameUIAppLink->GetMouseSensitivity()) {
            g_GameUIAppLink->SetMouse(sensitivity, invert);
            g_GameUIAppLink->SaveProfileSettings();
        }
        GameUI::ShowMouseConfig(false);
    }
};

MouseConfigHandler g_MouseConfig;

}  // namespace

namespace GameUI {

bool ShowKeyConfig(bool open)
{
    if (open)
        return OpenMenuWindow("keyconfig", MenuWindowCode("KEYC"), &g_KeyConfig, true, true);
    return CloseMenuWindow(MenuWindowCode("KEYC"), false, true, true);
}

int32_t GetKeyConfigKey(int32_t row) { return g_KeyConfig.GetKey(row); }

bool ShowMouseConfig(bool open)
{
    if (open)
        return OpenMenuWindow("mousecfg", MenuWindowCode("MSEC"), &g_MouseConfig, true, true);
    return CloseMenuWindow(MenuWindowCode("MSEC"), false, true, true);
}

int32_t GetMouseConfigSlider()
{
    ScrollBar* bar = g_MouseConfig.Slider();
    return bar ? bar->position : -1;
}

}  // namespace GameUI

}  // namespace Vask
