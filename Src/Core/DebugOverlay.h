#pragma once
// Debug text that many subsystems write: lines under group names, drawn as
// one block in the top left corner of the screen. And debug pages: named
// switches, each a bool console variable of the same name.
#include "Core/ConVar.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask {

// The four debug counters of the statistics line ("UserInt: %d %d (%d) %d"):
// 0 until diagnostic code sets them (the world's debug views write the
// visible node, brush and light counts into the first three).
inline int32_t g_aiDebugCounters[4] = {};

struct DebugLine {
    std::string group;
    std::string text;
    uint32_t colour;
};

class DebugOverlay {
public:
    void AddText(const std::string& group, const std::string& text, uint32_t colour);
    void Clear() { m_Lines.clear(); }
    const std::vector<DebugLine>& GetLines() const { return m_Lines; }
    // The lines, grouped (each group's lines keep their order), in one 2-D
    // pass of the UI server with its font 0, on a light box. Defined by the
    // client library, which draws through the UI server.
    void Draw();

private:
    std::vector<DebugLine> m_Lines;
};

class DebugPage {
public:
    // Registers the page and a bool console variable named like it.
    DebugPage(const char* name, bool enabled);
    ~DebugPage();
    DebugPage(const DebugPage&) = delete;
    DebugPage& operator=(const DebugPage&) = delete;

    bool IsEnabled() const { return m_Switch.GetBool(); }
    const char* GetName() const { return m_sName.c_str(); }

private:
    std::string m_sName;
    ConVar m_Switch;
};

// The pages in order of construction.
const std::vector<DebugPage*>& GetDebugPages();

}  // namespace Vask
