#pragma once
// The named paths of a level file's "PATH" chunk, as the AI manager keeps
// them: patrols name them, the saves name them by their place in the list.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class IFileStream;
class LevelFileListener;

// A named path: its points and whether it closes on itself.
struct AIStaticPath {
    String name;
    GrowArray<Vec3> points{8};
    bool looped = false;
};

class AIStaticPaths {
public:
    // The chunk: int32 point count (0 refuses the chunk), the points, int32
    // path count, then per path char[32] name, int32 first point, int32
    // point count and uint8 looped. A path whose points lie outside the
    // chunk's points refuses the chunk, and so does a damaged one (logged);
    // a refused chunk adds no path. Progress 0.2 after the read, 0.5 once
    // the paths are kept.
    bool Read(IFileStream* stream, LevelFileListener* progress);

    int32_t Count() const { return static_cast<int32_t>(m_aPaths.size()); }
    const AIStaticPath& Get(int32_t i) const { return *m_aPaths[static_cast<size_t>(i)]; }
    // By name, letter case aside; null for none.
    const AIStaticPath* Find(const char* name) const;
    // The path's place in the list; -1 for one not in it.
    int32_t IndexOf(const AIStaticPath* path) const;

private:
    std::vector<std::unique_ptr<AIStaticPath>> m_aPaths;
};

}  // namespace Vask
