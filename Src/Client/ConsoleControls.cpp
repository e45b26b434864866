/*
 * Adapts two UI controls to the interface the console uses. The factory asks the UI server for an
 * Edit and a ListBox and moves both into an adapter, which owns them and forwards each call to one
 * of them. The server is only borrowed: adding and clearing lines pass it on, so it has to stay
 * alive for as long as lines are added or cleared.
 */
#include "Client/ConsoleControls.h"

#include "Base/Log.h"
#include "UI/Controls.h"
#include "UI/Server.h"

namespace Vask {

namespace {

constexpr int32_t CONSOLE_LIST_LINES = 256;

class UIConsoleControls final : public ConsoleControls {
public:
    UIConsoleControls(Server* ui, std::unique_ptr<Edit> input, std::unique_ptr<ListBox> list)
        : m_pUI(ui), m_pInput(std::move(input)), m_pList(std::move(list))
    {
        m_pList->maxLines = CONSOLE_LIST_LINES;
        m_pList->chatLike = true;
        // Room for every line the ring keeps: a line shown in play takes no
        // memory.
        m_pList->lines.Reserve(CONSOLE_LIST_LINES);
    }

    Window* GetInput() override { return m_pInput.get(); }
    Window* GetList() override { return m_pList.get(); }
    void SetInputActive(bool active) override { m_pInput->SetActive(active); }
    void AddLine(const char* text, uint32_t colour) override { m_pList->AddText(text, colour, m_pUI); }
    void ClearLines() override { m_pList->Clear(m_pUI); }
    void ScrollToTop() override { m_pList->ScrollToTop(); }
    void ScrollToBottom() override { m_pList->ScrollToBottom(); }
    void PageUp() override { m_pList->PageUp(); }
    void PageDown() override { m_pList->PageDown(); }

private:
    Server* m_pUI;
    std::unique_ptr<Edit> m_pInput;
    std::unique_ptr<ListBox> m_pList;
};

}  // namespace

std::unique_ptr<ConsoleControls> CreateConsoleControls(Server* ui)
{
    // release() gives up the base-class pointer so it can be cast down and owned again at once.
    // The cast is unchecked and relies on the class id naming the right type.
    std::unique_ptr<Edit> input(ui ? static_cast<Edit*>(ui->CreateControlById(UI_CLASS_EDIT).release()) : nullptr);
    std::unique_ptr<ListBox> list(ui ? static_cast<ListBox*>(ui->CreateControlById(UI_CLASS_LISTBOX).release())
                                     : nullptr);
    // When just one control was made, its unique_ptr frees it on this return.
    if (!input || !list) {
        LogMessage("WARNING: Console: the UI makes no Edit or ListBox control");
        return nullptr;
    }
    return std::make_unique<UIConsoleControls>(ui, std::move(input), std::move(list));
}

}  // namespace Vask
