#include "AI/framework/AnimationConfigurator.h"

#include "AI/framework/Archive.h"
#include "Core/DebugOverlay.h"
#include "Core/VScript.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

constexpr uint16_t CONFIGURATOR_VERSION = 0x1000;

}  // namespace

int32_t AnimationConfigurator::GetSize() const
{
    return static_cast<int32_t>(sizeof(*this) + sizeof(AnimationSetting) * static_cast<size_t>(m_aSettings.Capacity()));
}

bool AnimationConfigurator::LoadConfig(const VScriptNode* node)
{
    if (!node)
        return true;
    for (int i = 0; i < node->childCount; ++i) {
        const VScriptNode* child = node->ChildAt(i);
        if (!(child->name == "Animation"))
            continue;
        AnimationSetting setting;
        setting.name = child->value;
        bool on = false;
        if (child->GetBool("ManualHead", on) && on)
            setting.flags |= ANIM_MANUAL_HEAD;
        on = false;
        if (child->GetBool("SmallVisionRadius", on) && on)
            setting.flags |= ANIM_SMALL_VISION_RADIUS;
        m_aSettings.Add(setting);
    }
    // A stable sort, so that equal names keep the order of the file.
    std::stable_sort(m_aSettings.begin(), m_aSettings.end(), [](const AnimationSetting& a, const AnimationSetting& b) {
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return true;
}

// The configuration is loaded again with the level, so a save holds nothing
// but the archive's header.
bool AnimationConfigurator::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(CONFIGURATOR_VERSION, [](Archive&) {});
}

int32_t AnimationConfigurator::FindAnimation(const char* name) const
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < m_aSettings.Count(); ++i) {
        if (std::strcmp(m_aSettings[i].name.c_str(), name) == 0)
            return i;
    }
    return -1;
}

const char* AnimationConfigurator::GetAnimationName(int32_t index) const
{
    return index >= 0 && index < m_aSettings.Count() ? m_aSettings[index].name.c_str() : nullptr;
}


void AnimationConfigurator::DebugDump(DebugOverlay& overlay) const
{
    char text[320];
    for (int32_t i = 0; i < m_aSettings.Count(); ++i) {
        const AnimationSetting& entry = m_aSettings[i];
        if (entry.flags & ANIM_MANUAL_HEAD) {
            std::snprintf(text, sizeof(text), "Anim<%s>.ManualHead = true", entry.name.c_str());
            overlay.AddText("AnimationConfigurator", text, 0xff000000u);
        }
        if (entry.flags & ANIM_SMALL_VISION_RADIUS) {
            std::snprintf(text, sizeof(text), "Anim<%s>.SmallVisionRadius = true", entry.name.c_str());
            overlay.AddText("AnimationConfigurator", text, 0xff000000u);
        }
    }
}

}  // namespace Vask
