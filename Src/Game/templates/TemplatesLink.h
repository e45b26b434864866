#pragma once
// What the application uses of the object templates of the actors
// subsystem: loading template files into the managers, the player mark of
// actor templates, and emptying every manager at shutdown. The actors'
// implementation is installed in g_TemplatesLink when they are part of the
// program; the do-nothing one loads no template file and finds no template.
#include "Core/Containers.h"
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

// The family of template files.
constexpr uint32_t TEMPLATE_FAMILY_BASE = 0x42415345u;  // 'BASE'

class TemplatesLink {
public:
    virtual ~TemplatesLink() = default;

    // A template file, loaded into the manager it names.
    virtual bool LoadTemplateFile(uint32_t /*family*/, const char* /*path*/) { return false; }
    // Through the manager named "Actor": the template name of the template
    // file gets its player mark. When variants is given, it receives the
    // template names of the template's variant records. False when the
    // manager, the file or the template is missing.
    virtual bool SetActorPlayerMark(const char* /*file*/, const char* /*name*/, StringArray* /*variants*/)
    {
        return false;
    }
    // Every manager's UnloadAll.
    virtual void UnloadAllTemplates() {}
};

inline constinit ServiceSlot<TemplatesLink> g_TemplatesLink;

}  // namespace Vask
