#include "Client/ConsoleControls.h"

#include "Base/Log.h"
#include "UI/Controls.h"
#include "UI/Server.h"

namespace Vask {

namespace {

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

}  // namespace Vask
