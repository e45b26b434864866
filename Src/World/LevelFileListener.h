#pragma once
// What a world's level-file loader hands back to the level that asked for the
// load: the object chunks it does not read itself, the brush sub-chunks it
// does not know, and the progress of the long chunks for the loading screen.
#include <cstdint>

namespace Vask {

class Brush;
class IFileStream;

class LevelFileListener {
public:
    // An object chunk; the stream stands at the start of its payload. True
    // when the chunk was taken.
    virtual bool OnObjectChunk(IFileStream* stream, uint32_t tag, uint32_t size) = 0;
    // A sub-chunk of a brush that the brush reader does not know; true when
    // it was taken.
    virtual bool OnWorldObject(IFileStream* stream, Brush* brush, uint32_t tag) = 0;
    // A chunk that reports progress begins.
    virtual void OnChunkBegin(uint32_t tag) = 0;
    // The part of the current chunk already read, 0 to 1.
    virtual void OnChunkProgress(float fraction) = 0;
    virtual void OnChunkEnd() = 0;

protected:
    ~LevelFileListener() = default;
};

}  // namespace Vask
