#pragma once
// Node animation kept outside the model file: an "FNAS" file holds up to
// three tracks (rotation, position, scale) of one node, which several nodes
// and models can share. Files are read once into a process-wide cache; the
// tracks are reference counted, and an entry leaves the cache when all
// three of its tracks are gone.
//
// The file, little-endian: the bytes "FNAS", u32 version 256, the chunk tag
// "ANIM", u32 payload size, then sub-chunks (tag, u32 size, payload) "AROT",
// "APOS" and "ASCL", each one track payload ("ATRK" layout).
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class AnimationTrack;
class MemoryChunk;

constexpr uint32_t ANIMATION_FILE_VERSION = 256;

class AnimationFile {
public:
    // The cached entry of the name (aliases resolved, any case) with one
    // more reference to each of its tracks, else a newly read one whose
    // tracks the caller holds; null (logged) when the file cannot be read.
    // The caller takes the tracks at once: the entry may move.
    static AnimationFile* Get(const char* name);
    // Reads one file (a resolved name) into up to three new tracks.
    static bool Read(const char* path, AnimationTrack** position, AnimationTrack** rotation, AnimationTrack** scale);
    // The release hook of every track of an animation file.
    static void OnTrackReleased(AnimationTrack* track);
    // Entries in the cache.
    static int32_t GetCacheCount();

    String m_Name;
    AnimationTrack* m_pPosition = nullptr;
    AnimationTrack* m_pRotation = nullptr;
    AnimationTrack* m_pScale = nullptr;
};

// The sub-chunks of a node's animation ("AROT", "APOS", "ASCL") from the
// chunk's cursor to its end: each read into a new track with linear
// interpolation (and the release hook, when given), a later one replacing
// an earlier one of its kind. Unknown tags are logged (naming the file, when
// given) and skipped. A sub-chunk that overruns the chunk, a track that does
// not read, or one whose key type does not suit its kind fails the whole
// read; the tracks read so far are released then.
bool ReadNodeTracks(MemoryChunk& chunk, AnimationTrack** position, AnimationTrack** rotation, AnimationTrack** scale,
                    void (*hook)(AnimationTrack*), const char* file);

}  // namespace Vask
