#pragma once
// What the mission's windows share (the briefing before a mission, the
// equipment screen, the briefing in play and the level map): the code of a
// window id and the look-up of typed children.
#include "GameUI/MenuWindows.h"
#include "UI/Server.h"
#include "UI/Window.h"

#include <cstdint>

namespace Vask {

// The child of the id when it is of the class, else null.
template <class Control>
Control* FindMissionControl(Window* window, const char* code, int classId)
{
    Window* child = window ? window->FindChild(MenuWindowCode(code)) : nullptr;
    return child && child->GetClassId() == classId ? static_cast<Control*>(child) : nullptr;
}

// The backing of a list's scroll bar: its rectangle filled in the colour
// (the bar's own colour when 0) unless it is hidden or disabled.
inline void FillScrollBacking(Server* server, Window* window, const char* code, uint32_t colour)
{
    Window* scroll = window ? window->FindChild(MenuWindowCode(code)) : nullptr;
    if (!server || !scroll || scroll->IsHidden() || scroll->IsDisabled())
        return;
    server->FillRect({static_cast<float>(scroll->GetAbsX()), static_cast<float>(scroll->GetAbsY()),
                      static_cast<float>(scroll->GetAbsX() + scroll->GetWidth()),
                      static_cast<float>(scroll->GetAbsY() + scroll->GetHeight())},
                     colour ? colour : scroll->GetWindowColor());
}

}  // namespace Vask
