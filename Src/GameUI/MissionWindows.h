#pragma once
// What the mission's windows share (the briefing before a mission, the
// equipment screen, the briefing in play and the level map): the code of a
// window id and the look-up of typed children.
#include "Core/FourCC.h"
#include "UI/Window.h"

#include <cstdint>

namespace Vask {

inline int32_t MissionCode(const char* code) { return static_cast<int32_t>(MakeFourCC(code)); }

// The child of the id when it is of the class, else null.
template <class Control>
Control* FindMissionControl(Window* window, const char* code, int classId)
{
    Window* child = window ? window->FindChild(MissionCode(code)) : nullptr;
    return child && child->GetClassId() == classId ? static_cast<Control*>(child) : nullptr;
}

}  // namespace Vask
