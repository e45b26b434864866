// The level file's named paths.
#include "AI/framework/AIStaticPaths.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"
#include "World/LevelFileListener.h"

namespace Vask {

namespace {

constexpr uint32_t PATH_NAME_SIZE = 32;
// On disk a path record takes 41 bytes: 32 for the name, 4 for each index and 1 for the loop byte.
// PathRecord is laid out differently, so Read fills it field by field rather than in one block.
constexpr uint32_t PATH_RECORD_SIZE = PATH_NAME_SIZE + 4 + 4 + 1;

struct PathRecord {
    // The extra byte holds the terminator, because a name in the chunk may use all 32 bytes.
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

bool AIStaticPaths::Read(IFileStream* stream, LevelFileListener* progress)
{
    int32_t pointCount = 0;
    // A point takes 12 bytes, so 120 bytes left allow at most 10 points. The sign test comes first
    // because a negative count would turn huge in the unsigned cast. A count of zero is refused
    // without a warning.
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
    // Zero paths is valid here, unlike zero points: the read then succeeds and adds nothing.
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
            // The count is compared with pointCount - first, since first + count could overflow.
            // With 10 points, first 7 and count 4 fail because 4 > 3.
            LogMessage("WARNING: Path <%s> points outside the path chunk", record.name);
            return false;
        }
    }
    if (progress)
        progress->OnChunkProgress(0.2f);

    // Paths are built only after every record has passed, so a bad last record leaves the list as
    // it was. Each path copies its points, so two paths may cover the same range.
    for (const PathRecord& record : records) {
        auto path = std::make_unique<AIStaticPath>();
        path->name = record.name;
        path->looped = record.looped;
        for (int32_t i = 0; i < record.count; ++i)
            path->points.Add(points[static_cast<size_t>(record.first + i)]);
        m_aPaths.push_back(std::move(path));
    }
    if (progress)
        progress->OnChunkProgress(0.5f);
    return true;
}

const AIStaticPath* AIStaticPaths::Find(const char* name) const
{
    // With duplicate names the earliest path wins; a null name is looked up as an empty one.
    for (const std::unique_ptr<AIStaticPath>& path : m_aPaths)
        if (path->name.EqualsNoCase(name ? name : ""))
            return path.get();
    return nullptr;
}

int32_t AIStaticPaths::IndexOf(const AIStaticPath* path) const
{
    for (size_t i = 0; i < m_aPaths.size(); ++i)
        if (m_aPaths[i].get() == path)
            return static_cast<int32_t>(i);
    return -1;
}

}  // namespace Vask
