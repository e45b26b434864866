#include "Client/ConsoleControls.h"

#include "Base/Log.h"
#include "UI/Server.h"

// The Edit and ListBox control classes of the UI. Without them the console
// has no input line and no list: Execute still runs lines, and log lines go
// on to the previous sink only.
#if __has_include("UI/Edit.h") && __has_include("UI/ListBox.h")
#define VASK_CONSOLE_HAS_CONTROLS 1
#include "UI/Edit.h"
#include "UI/ListBox.h"
#endif

namespace Vask {

#ifdef VASK_CONSOLE_HAS_CONTROLS

namespace {

constexpr int32_t UI_CLASS_EDIT = 3;
constexpr int32_t UI_CLASS_LISTBOX = 4;
constexpr int32_t CONSOLE_LIST_LINES = 256;

class UIConsoleControls final : public ConsoleControls {
public:
    UIConsoleControls(Server* ui, Edit* input, ListBox* list) : m_pUI(ui), m_pInput(input), m_pList(list)
    {
        m_pList->maxLines = CONSOLE_LIST_LINES;
        m_pList->chatLike = true;
    }
    ~UIConsoleControls() override
    {
        delete m_pInput;
        delete m_pList;
    }

    Window* GetInput() override { return m_pInput; }
    Window* GetList() override { return m_pList; }
    void SetInputActive(bool active) override { m_pInput->SetActive(active); }
    void AddLine(const char* text, uint32_t colour) override { m_pList->AddText(text, colour, m_pUI); }
    void ClearLines() override { m_pList->Clear(m_pUI); }
    void ScrollToTop() override { m_pList->ScrollToTop(); }
    void ScrollToBottom() override { m_pList->ScrollToBottom(); }
    void PageUp() override { m_pList->PageUp(); }
    void PageDown() override { m_pList->PageDown(); }

private:
    Server* m_pUI;
    Edit* m_pInput;
    ListBox* m_pList;
};

}  // namespace

ConsoleControls* CreateConsoleControls(Server* ui)
{
    Window* input = ui ? ui->CreateControlById(UI_CLASS_EDIT) : nullptr;
    Window* list = ui ? ui->CreateControlById(UI_CLASS_LISTBOX) : nullptr;
    if (!input || !list) {
        delete input;
        delete list;
        LogMessage("WARNING: Console: the UI makes no Edit or ListBox control");
        return nullptr;
    }
    return new UIConsoleControls(ui, static_cast<Edit*>(input), static_cast<ListBox*>(list));
}

#else

ConsoleControls* CreateConsoleControls(Server*)
{
    LogMessage("WARNING: Console: the UI has no Edit and ListBox controls; typed lines and log lines are not shown");
    return nullptr;
}

#endif

}  // namespace Vask
