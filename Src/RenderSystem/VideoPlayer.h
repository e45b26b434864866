#pragma once
// Videos played into a texture. A VideoPlayer opens a file through a filter
// graph of the video layer whose renderer, VideoTextureRenderer, takes every
// decoded frame (24-bit RGB, bottom-up rows) on the graph's decoding thread
// into one of two frame buffers and may measure its mean luminance; once per
// frame the main thread uploads the newest buffer into the texture that
// users draw. The player is a device resource, so that a default-pool
// texture is rebuilt after a device reset.
//
// The two frame buffers are handed between the threads under a lock: the
// decoding thread only writes a buffer the main thread is not reading, and
// the main thread never takes the buffer being written.
#include "Core/EventListener.h"
#include "Platform/Graphics/D3D9.h"
#include "Platform/Video/DShow.h"
#include "RenderSystem/DeviceResource.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Vask {

class Texture;
class Texture2D;

// The player's events to its listener (key, the player, value).
constexpr uint32_t VIDEO_EVENT_PLAY = MakeCode("IVPL");
constexpr uint32_t VIDEO_EVENT_STOP = MakeCode("IVSP");
constexpr uint32_t VIDEO_EVENT_PAUSE = MakeCode("IVPS");
constexpr uint32_t VIDEO_EVENT_SEEK = MakeCode("IVPC");

// What users of a video hold.
class IVideoPlayer {
public:
    virtual bool Open(const char* path, bool withSound) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    virtual bool Play() = 0;
    virtual bool Stop() = 0;
    virtual bool Rewind() = 0;
    virtual void Pause() = 0;
    // Takes one event of the graph; true when the video has ended.
    virtual bool IsFinished() = 0;
    virtual bool IsPlaying() = 0;
    virtual void UpdateTexture() {}
    virtual Texture* GetTexture() { return nullptr; }
    virtual int32_t GetWidth() { return 0; }
    virtual int32_t GetHeight() { return 0; }
    virtual void Seek(float seconds) = 0;
    virtual float GetPosition() = 0;
    virtual float GetDuration() = 0;
    virtual void SetLuminance(int32_t on) { (void)on; }
    virtual float GetLuminance() { return 0.0f; }
    virtual void SetListener(EventListener* listener) { (void)listener; }
    virtual EventListener* GetListener() { return nullptr; }
    virtual ~IVideoPlayer() = default;
};

// A new player registered with the render server; null without one.
IVideoPlayer* CreateVideoPlayer();
// Lets the decoders load in the background for a video about to play (the
// first player waits for them if they are not loaded by then).
void PrepareVideoPlayers();

// The texture size for a video size: the size itself, or with power-of-two
// textures the next power of two (at least 2).
int32_t VideoTextureSize(int32_t size, bool powerOfTwo);
// Bytes per source row of 24-bit pixels: width x 3 rounded up to 4.
int32_t VideoSourcePitch(int32_t width);

// The renderer filter: accepts 24-bit RGB, copies frames on the decoding
// thread and uploads them into its texture on the main thread.
class VideoTextureRenderer : public CBaseVideoRenderer {
public:
    VideoTextureRenderer() = default;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;

    // Main thread: the newest frame into the texture when there is one.
    HRESULT Upload();
    HRESULT CreateTexture();
    void ReleaseTexture();

    bool IsDynamic() const { return m_bDynamic; }
    int32_t GetVideoWidth() const { return m_iVideoWidth; }
    int32_t GetVideoHeight() const { return m_iVideoHeight; }
    int32_t GetPitch() const { return m_iPitch; }
    int32_t GetTextureWidth() const { return m_iTextureWidth; }
    int32_t GetTextureHeight() const { return m_iTextureHeight; }
    D3DFORMAT GetTextureFormat() const { return m_TextureFormat; }
    Texture2D* GetTextureObject() const { return m_pTextureObject; }
    float GetLuminance() const { return m_fLuminance.load(); }
    void SetLuminanceMeasure(int32_t on) { m_iMeasureLuminance.store(on); }

private:
    ~VideoTextureRenderer() override;

    bool m_bDynamic = false;
    int32_t m_iVideoWidth = 0;
    int32_t m_iVideoHeight = 0;
    int32_t m_iPitch = 0;
    IDirect3DTexture9* m_pTexture = nullptr;
    D3DFORMAT m_TextureFormat = D3DFMT_UNKNOWN;
    Texture2D* m_pTextureObject = nullptr;
    int32_t m_iTextureWidth = 0;
    int32_t m_iTextureHeight = 0;
    bool m_bUploading = false;
    std::atomic<float> m_fLuminance{0.0f};
    std::atomic<int32_t> m_iMeasureLuminance{0};
    std::vector<uint8_t> m_BufferA;
    std::vector<uint8_t> m_BufferB;

    // The hand-over between the threads, under the lock.
    std::mutex m_Lock;
    uint8_t* m_pUpload = nullptr;   // read by the main thread
    uint8_t* m_pReady = nullptr;    // the newest whole frame
    uint8_t* m_pWriting = nullptr;  // being written by the decoding thread
    bool m_bFresh = false;          // the texture lacks the ready frame
};

class VideoPlayer final : public IVideoPlayer, public DeviceResource {
public:
    VideoPlayer();
    ~VideoPlayer() override;

    bool Open(const char* path, bool withSound) override;
    void Close() override;
    bool IsOpen() override { return m_bOpen; }
    bool Play() override;
    bool Stop() override;
    bool Rewind() override;
    void Pause() override;
    bool IsFinished() override;
    bool IsPlaying() override { return m_bPlaying; }
    void UpdateTexture() override;
    Texture* GetTexture() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void Seek(float seconds) override;
    float GetPosition() override;
    float GetDuration() override;
    void SetLuminance(int32_t on) override;
    float GetLuminance() override;
    void SetListener(EventListener* listener) override { m_pListener = listener; }
    EventListener* GetListener() override { return m_pListener; }

    bool OnLostDevice() override;
    bool OnResetDevice(IDirect3DDevice9* device) override;
    int32_t GetPriority() override { return 0; }
    uint32_t GetType() override { return RESOURCE_VIDEO_PLAYER; }

    VideoTextureRenderer* GetRenderer() const { return m_pRenderer; }

private:
    void Notify(uint32_t key, intptr_t value);

    IGraphBuilder* m_pGraph = nullptr;
    IMediaControl* m_pControl = nullptr;
    IMediaEventEx* m_pEvents = nullptr;
    IMediaPosition* m_pPosition = nullptr;
    bool m_bPlaying = false;
    VideoTextureRenderer* m_pRenderer = nullptr;
    bool m_bOpen = false;
    EventListener* m_pListener = nullptr;
};

}  // namespace Vask
