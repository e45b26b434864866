#pragma once
// Sound decoders: PCM from an Ogg Vorbis or a RIFF WAVE file of the virtual
// file system, read in pieces from the start or from a time.
#include "Platform/Audio/DirectSound.h"

#include <cstdint>
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

namespace Vask {

class IFileStream;

class SoundDecoder {
public:
    virtual bool Open(const char* path) = 0;
    virtual void Close() = 0;
    // Back to the first PCM byte.
    virtual bool Rewind() = 0;
    virtual bool SeekTime(float seconds) = 0;
    // Up to bytes bytes; count is less at the end of the data and 0 past it.
    virtual bool Read(void* buffer, int32_t bytes, uint32_t& count) = 0;
    // The total PCM bytes.
    virtual uint32_t GetDataSize() const = 0;
    virtual ~SoundDecoder() = default;

    const WaveFormat& GetFormat() const { return m_Format; }

protected:
    WaveFormat m_Format;
};

class OggSoundDecoder final : public SoundDecoder {
public:
    OggSoundDecoder() = default;
    ~OggSoundDecoder() override { Close(); }
    OggSoundDecoder(const OggSoundDecoder&) = delete;
    OggSoundDecoder& operator=(const OggSoundDecoder&) = delete;

    bool Open(const char* path) override;
    void Close() override;
    bool Rewind() override;
    bool SeekTime(float seconds) override;
    bool Read(void* buffer, int32_t bytes, uint32_t& count) override;
    uint32_t GetDataSize() const override { return m_dwDataSize; }

private:
    bool CheckLinks(const char* path, ogg_int64_t& frames);

    OggVorbis_File m_File{};
    IFileStream* m_pStream = nullptr;
    uint32_t m_dwDataSize = 0;
    int m_iBitstream = 0;
};

class WaveSoundDecoder final : public SoundDecoder {
public:
    WaveSoundDecoder() = default;
    ~WaveSoundDecoder() override { Close(); }
    WaveSoundDecoder(const WaveSoundDecoder&) = delete;
    WaveSoundDecoder& operator=(const WaveSoundDecoder&) = delete;

    bool Open(const char* path) override;
    void Close() override;
    bool Rewind() override;
    bool SeekTime(float seconds) override;
    bool Read(void* buffer, int32_t bytes, uint32_t& count) override;
    uint32_t GetDataSize() const override { return m_dwDataSize; }

private:
    bool ReadHeader();

    IFileStream* m_pStream = nullptr;
    uint32_t m_dwDataOffset = 0;
    uint32_t m_dwDataSize = 0;
};

// A closed decoder chosen by the name's extension: "ogg" (any case) gives
// the Ogg decoder, anything else the WAVE decoder.
SoundDecoder* CreateSoundDecoder(const char* path);

// The libvorbisfile callbacks over a file stream of the virtual file system.
extern const ov_callbacks VFS_VORBIS_CALLBACKS;

}  // namespace Vask
