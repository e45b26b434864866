/*
 * Loads the tracks of one node from a file and shares them through a static cache. Get() searches
 * the cache by resolved name and, on a miss, lets Read() check the header and pass the payload to
 * ReadNodeTracks(), which builds the tracks. Tracks read this way carry OnTrackReleased() as their
 * hook, so the final AnimationTrack::Release() empties the cache slot before the object is freed.
 * The cache adds no reference of its own: its pointers are good only while some caller still holds
 * the tracks.
 */
#include "Animation/AnimationFile.h"

#include "Animation/AnimationTrack.h"
#include "Core/ChunkReader.h"
#include "Core/Containers.h"
#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Platform/Vfs/Vfs.h"

#include <strings.h>

namespace Vask {

namespace {

constexpr uint32_t TAG_FNAS = FileTag("FNAS");
constexpr uint32_t TAG_ANIM = FileTag("ANIM");
constexpr uint32_t TAG_AROT = FileTag("AROT");
constexpr uint32_t TAG_APOS = FileTag("APOS");
constexpr uint32_t TAG_ASCL = FileTag("ASCL");

// The array is built on the first call, so its construction does not depend on the order in which
// source files are initialised.
GrowArray<AnimationFile>& AnimationFileCache()
{
    static GrowArray<AnimationFile> cache(12);
    return cache;
}

void ReleaseTrack(AnimationTrack*& track)
{
    if (track)
        track->Release();
    track = nullptr;
}

}  // namespace

bool ReadNodeTracks(MemoryChunk& chunk, AnimationTrack** position, AnimationTrack** rotation, AnimationTrack** scale,
                    void (*hook)(AnimationTrack*), const char* file)
{
    AnimationTrack* read[3] = {};  // position, rotation, scale
    MemoryChunk child;
    bool ok = true;
    while (ok && chunk.NextChild(child)) {
        const uint32_t tag = child.GetId();
        // The kind is also the index into read[], so the numbers must keep the order position,
        // rotation, scale that the assignments at the end rely on.
        const int kind = tag == TAG_APOS ? 0 : tag == TAG_AROT ? 1 : tag == TAG_ASCL ? 2 : -1;
        if (kind < 0) {
            if (file)
                LogMessage("WARNING: Unknown anim chunk 0x%X %d, file <%s>", tag, child.GetSize(), file);
            else
                LogMessage("Unknown anim chunk 0x%X %d", tag, child.GetSize());
            continue;
        }
        auto* track = new AnimationTrack();
        const int32_t type = kind == 1 ? TrackKeyType::QUAT : TrackKeyType::POINT3;
        if (!track->ReadChunk(child) || track->GetKeyType() != type) {
            track->Release();
            ok = false;
            break;
        }
        // This has to follow ReadChunk(), which overwrites the interpolation with the one stored
        // in the payload.
        track->SetInterpolation(TrackInterpolation::LINEAR);
        track->SetReleaseHook(hook);
        // When Get() is loading, the hook of a replaced duplicate finds nothing in the cache,
        // because the entry is added only after the whole file has been read.
        ReleaseTrack(read[kind]);
        read[kind] = track;
    }
    if (ok && !chunk.IsEnd())
        ok = false;  // a sub-chunk overran the chunk
    if (!ok) {
        // The hooks are taken off first, since these tracks were never handed out. The output
        // pointers stay unwritten on failure.
        for (AnimationTrack*& track : read) {
            if (track)
                track->SetReleaseHook(nullptr);
            ReleaseTrack(track);
        }
        return false;
    }
    *position = read[0];
    *rotation = read[1];
    *scale = read[2];
    return true;
}

AnimationFile* AnimationFile::Get(const char* name)
{
    String resolved;
    ResolvePathString(name ? name : "", &resolved);
    GrowArray<AnimationFile>& cache = AnimationFileCache();
    for (AnimationFile& entry : cache) {
        if (strcasecmp(entry.m_Name.c_str(), resolved.c_str()) != 0)
            continue;
        // The count is of holders beyond the first, as Release() frees a track that it finds at 0.
        // A track at 0 goes to 1 here and so survives one Release().
        for (AnimationTrack* track : {entry.m_pPosition, entry.m_pRotation, entry.m_pScale})
            if (track)
                ++track->m_iRefCount;
        return &entry;
    }
    AnimationFile entry;
    if (!Read(resolved.c_str(), &entry.m_pPosition, &entry.m_pRotation, &entry.m_pScale)) {
        LogMessage("WARNING: Failed to load animation file <%s>", name ? name : "");
        return nullptr;
    }
    entry.m_Name = resolved;
    // The entry is stored as raw pointers with no change to the counts, so the references from the
    // read pass to the caller.
    cache.Add(entry);
    return &cache[cache.Count() - 1];
}

bool AnimationFile::Read(const char* path, AnimationTrack** position, AnimationTrack** rotation, AnimationTrack** scale)
{
    IFileStream* stream = path ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    bool ok = false;
    // Four reads of 4 bytes put the stream at 16, so any other position below means a header cut
    // short. The payload size must also fit the signed size that the chunk takes.
    const uint32_t magic = stream->ReadU32();
    const uint32_t version = stream->ReadU32();
    const uint32_t tag = stream->ReadU32();
    const uint32_t size = stream->ReadU32();
    MemoryChunk chunk;
    if (magic != TAG_FNAS) {
        LogMessage("WARNING: Invalid identifier for animation file <%s>", path);
    } else if (version != ANIMATION_FILE_VERSION) {
        LogMessage("WARNING: Invalid store version for animation file <%s>", path);
    } else if (tag != TAG_ANIM || stream->Tell() != 16 || size > stream->Size() - stream->Tell() ||
               size > static_cast<uint32_t>(INT32_MAX)) {
        LogMessage("WARNING: Invalid data for animation file <%s>", path);
    } else {
        ok = chunk.Create(TAG_ANIM, static_cast<int32_t>(size), nullptr) && stream->Read(chunk.GetData(), size) &&
             ReadNodeTracks(chunk, position, rotation, scale, &AnimationFile::OnTrackReleased, path);
    }
    VFS_CloseFile(stream);
    return ok;
}

void AnimationFile::OnTrackReleased(AnimationTrack* track)
{
    GrowArray<AnimationFile>& cache = AnimationFileCache();
    for (int32_t i = 0; i < cache.Count(); ++i) {
        AnimationFile& entry = cache[i];
        AnimationTrack** slot = entry.m_pPosition == track   ? &entry.m_pPosition
                                : entry.m_pScale == track    ? &entry.m_pScale
                                : entry.m_pRotation == track ? &entry.m_pRotation
                                                             : nullptr;
        if (!slot)
            continue;
        *slot = nullptr;
        // The entry goes with its last track. Returning right after the removal means the shifted
        // indices are not used again.
        if (!entry.m_pPosition && !entry.m_pRotation && !entry.m_pScale)
            cache.RemoveAt(i);
        return;
    }
}

int32_t AnimationFile::GetCacheCount()
{
    return AnimationFileCache().Count();
}

}  // namespace Vask
