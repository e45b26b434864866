#include "Core/DebugOverlay.h"

#include <algorithm>

namespace Vask {

namespace {

// Made with the first page, so that pages may be static objects.
std::vector<DebugPage*>& Pages()
{
    static std::vector<DebugPage*> pages;
    return pages;
}

}  // namespace

void DebugOverlay::AddText(const std::string& group, const std::string& text, uint32_t colour)
{
    m_Lines.push_back({group, text, colour});
}

DebugPage::DebugPage(const char* name, bool enabled) : m_sName(name ? name : "")
{
    m_Switch.InitBool(m_sName.c_str(), enabled);
    Pages().push_back(this);
}

DebugPage::~DebugPage()
{
    std::vector<DebugPage*>& pages = Pages();
    pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
}

const std::vector<DebugPage*>& GetDebugPages()
{
    return Pages();
}

}  // namespace Vask
