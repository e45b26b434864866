// The level file's named paths, read into the AI manager.
#include "AI/framework/AIManager.h"

#include "AI/navigation/NavigateService.h"
#include "AI/navigation/PathManager.h"
#include "AI/perception/VisionAnalyzer.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"
#include "World/LevelFileListener.h"

#include <cstring>

namespace Vask {

namespace {

// Reads two kinds of level data and hands them to the parts of the AI that use them. LoadPaths
// fills the manager's own path list from the level stream, then passes each path on to the
// navigation, which has to be in place by then. LoadGrassVision reads a separate file of grass
// layers and gives them to the vision analyzer only when the whole file was good. GetGrassLayers
// reads them back from there, as the manager keeps no copy.
constexpr uint32_t GRASS_MAGIC = 0x5347564C;  // the bytes "LVGS"

}  // namespace

bool AIManager::LoadPaths(IFileStream* stream, LevelFileListener* progress)
{
    if (!m_StaticPaths.Read(stream, progress))
        return false;
    // The navigation keeps the paths too: the path manager by name, the
    // navigate service as walkable areas.
    auto* paths = GetComponentAs<PathManager>(AI_PATH_MANAGER);
    for (int32_t i = 0; i < m_StaticPaths.Count(); ++i) {
        const AIStaticPath* path = &m_StaticPaths.Get(i);
        // The path manager is optional; the walkable areas are added with or without it.
        if (paths)
            paths->AddStaticPath(path->name.c_str(), path->points.Data(), path->points.Count(), path->looped);
        m_pNavigation->AddPathArea(path->points.Data(), path->points.Count(), path->looped);
    }
    return true;
}

bool AIManager::LoadGrassVision(const char* path)
{
    IFileStream* file = VFS_OpenFile(path, VFS_MODE_READ);
    if (!file)
        return false;
    // Every layer must fit in what the file holds: a size from a damaged
    // file never reaches an allocation.
    auto bytesLeft = [file]() { return file->Size() - file->Tell(); };
    uint32_t magic = 0;
    uint8_t count = 0;
    // The reads run left to right and stop at the first failure, so the count is trusted only
    // after the magic matched.
    bool ok = file->Read(&magic, 4) && magic == GRASS_MAGIC && file->Read(&count, 1);
    std::vector<GrassVisionLayer> layers;
    for (uint8_t i = 0; ok && i < count; ++i) {
        GrassVisionLayer layer;
        float box[6];
        ok = file->Read(box, sizeof(box)) && file->Read(&layer.width, 4) && file->Read(&layer.height, 4);
        if (!ok)
            break;
        layer.boxMin = Vec3{box[0], box[1], box[2]};
        layer.boxMax = Vec3{box[3], box[4], box[5]};
        // A cell takes one byte. The product is made in 64 bits: 70000 by 70000 is 4,900,000,000,
        // which in 32 bits would wrap to 605,032,704 and could pass the test.
        if (layer.width < 0 || layer.height < 0 ||
            (layer.height > 0 && static_cast<uint64_t>(layer.width) * static_cast<uint64_t>(layer.height) > bytesLeft())) {
            LogMessage("WARNING: Damaged grass vision layer %s", path);
            ok = false;
            break;
        }
        layer.cells.resize(static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height));
        // A layer with a zero side has no cells to read but is still kept.
        ok = layer.cells.empty() || file->Read(layer.cells.data(), static_cast<uint32_t>(layer.cells.size()));
        if (ok)
            layers.push_back(std::move(layer));
    }
    // The loop leaves by break, not return, so the file is closed on every path from here.
    VFS_CloseFile(file);
    if (!ok)
        return false;
    // Layers are handed over only after a complete read, so a damaged file leaves the earlier ones
    // in place.
    if (VisionAnalyzer* vision = GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER))
        vision->SetGrassLayers(std::move(layers));
    return true;
}

const std::vector<GrassVisionLayer>& AIManager::GetGrassLayers() const
{
    // The method returns a reference, so the empty answer needs a list that outlives the call.
    static const std::vector<GrassVisionLayer> NO_GRASS_LAYERS;
    const VisionAnalyzer* vision = GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER);
    return vision ? vision->GetGrassLayers() : NO_GRASS_LAYERS;
}

}  // namespace Vask
