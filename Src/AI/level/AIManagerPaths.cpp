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

constexpr uint32_t PATH_NAME_SIZE = 32;
constexpr uint32_t GRASS_MAGIC = 0x5347564C;  // the bytes "LVGS"
constexpr uint32_t PATH_RECORD_SIZE = PATH_NAME_SIZE + 4 + 4 + 1;

struct PathRecord {
    char name[PATH_NAME_SIZE + 1];
    int32_t first;
    int32_t count;
    bool looped;
};

bool ReadInt32(IFileStream* stream, int32_t& out)
{
    return stream->Read(&out, sizeof(out));
}

// The bytes left in the stream; counts that need more are refused before
// anything is allocated for them.
uint32_t BytesLeft(IFileStream* stream)
{
    return stream->Size() - stream->Tell();
}

}  // namespace

bool AIManager::LoadPaths(IFileStream* stream, LevelFileListener* progress)
{
    int32_t pointCount = 0;
    if (!ReadInt32(stream, pointCount) || pointCount <= 0 ||
        static_cast<uint32_t>(pointCount) > BytesLeft(stream) / 12) {
        if (pointCount != 0)
            LogMessage("WARNING: Damaged path chunk");
        return false;
    }
    std::vector<Vec3> points(static_cast<size_t>(pointCount));
    if (!stream->Read(points.data(), static_cast<uint32_t>(pointCount) * 12)) {
        LogMessage("WARNING: Damaged path chunk");
        return false;
    }
    int32_t pathCount = 0;
    if (!ReadInt32(stream, pathCount) || pathCount < 0 ||
        static_cast<uint32_t>(pathCount) > BytesLeft(stream) / PATH_RECORD_SIZE) {
        LogMessage("WARNING: Damaged path chunk");
        return false;
    }
    std::vector<PathRecord> records(static_cast<size_t>(pathCount));
    for (PathRecord& record : records) {
        uint8_t looped = 0;
        if (!stream->Read(record.name, PATH_NAME_SIZE) || !ReadInt32(stream, record.first) ||
            !ReadInt32(stream, record.count) || !stream->Read(&looped, 1)) {
            LogMessage("WARNING: Damaged path chunk");
            return false;
        }
        record.name[PATH_NAME_SIZE] = '\0';
        record.looped = looped != 0;
        // A path must name points of this chunk: indexes outside it would
        // read past the points.
        if (record.first < 0 || record.count <= 0 || record.count > pointCount - record.first) {
            LogMessage("WARNING: Path <%s> points outside the path chunk", record.name);
            return false;
        }
    }
    if (progress)
        progress->OnChunkProgress(0.2f);

    for (const PathRecord& record : records) {
        auto path = std::make_unique<AIStaticPath>();
        path->name = record.name;
        path->looped = record.looped;
        for (int32_t i = 0; i < record.count; ++i)
            path->points.Add(points[static_cast<size_t>(record.first + i)]);
        m_aStaticPaths.push_back(std::move(path));
    }
    if (progress)
        progress->OnChunkProgress(0.5f);
    // The navigation keeps the paths too: the path manager by name, the
    // navigate service as walkable areas.
    auto* paths = GetComponentAs<PathManager>(AI_PATH_MANAGER);
    for (const std::unique_ptr<AIStaticPath>& path : m_aStaticPaths) {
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
        if (layer.width < 0 || layer.height < 0 ||
            (layer.height > 0 && static_cast<uint64_t>(layer.width) * static_cast<uint64_t>(layer.height) > bytesLeft())) {
            LogMessage("WARNING: Damaged grass vision layer %s", path);
            ok = false;
            break;
        }
        layer.cells.resize(static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height));
        ok = layer.cells.empty() || file->Read(layer.cells.data(), static_cast<uint32_t>(layer.cells.size()));
        if (ok)
            layers.push_back(std::move(layer));
    }
    VFS_CloseFile(file);
    if (!ok)
        return false;
    if (VisionAnalyzer* vision = GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER))
        vision->SetGrassLayers(std::move(layers));
    return true;
}

const std::vector<GrassVisionLayer>& AIManager::GetGrassLayers() const
{
    static const std::vector<GrassVisionLayer> NO_GRASS_LAYERS;
    const VisionAnalyzer* vision = GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER);
    return vision ? vision->GetGrassLayers() : NO_GRASS_LAYERS;
}

int32_t AIManager::IndexOfStaticPath(const AIStaticPath* path) const
{
    for (size_t i = 0; i < m_aStaticPaths.size(); ++i)
        if (m_aStaticPaths[i].get() == path)
            return static_cast<int32_t>(i);
    return -1;
}

const AIStaticPath* AIManager::FindStaticPath(const char* name) const
{
    for (const std::unique_ptr<AIStaticPath>& path : m_aStaticPaths)
        if (path->name.EqualsNoCase(name ? name : ""))
            return path.get();
    return nullptr;
}

}  // namespace Vask
