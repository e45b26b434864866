/*
 * Plays a video file through a DirectShow filter graph and puts its frames into a Direct3D
 * texture. Opening builds the graph around a custom renderer filter; the media type agreed on
 * there sizes the frame buffers and creates the texture. From then on DoRenderSample stores each
 * frame on the decoding thread, and UpdateTexture makes the main thread convert the newest one
 * into the texture. The threads share two buffers whose roles (being read, ready, being written)
 * change under a lock, while the copying itself runs outside it. The player owns the graph
 * interfaces and the renderer, tells a listener about play, stop, pause and seek, and drops and
 * rebuilds a dynamic texture around a device reset.
 */
#include "RenderSystem/VideoPlayer.h"

#include "Base/Log.h"
#include "Platform/Os/Timer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"

#include <cstring>

namespace Vask {

namespace {

// Counts the terminating zero, so the longest path Open accepts has 1023 characters.
constexpr size_t MAX_PATH_LENGTH = 1024;
const char16_t* const RENDERER_NAME = u"ZEVEZUDIVEZIROVEZO";

// The bits of a float as an event value.
intptr_t FloatBits(float value)
{
    // Copies the bit pattern instead of converting the number: 2.5f arrives as 0x40200000, not as
    // 2, and the listener has to turn the bits back into a float.
    uint32_t word;
    std::memcpy(&word, &value, sizeof(word));
    return static_cast<intptr_t>(word);
}

}  // namespace

int32_t VideoTextureSize(int32_t size, bool powerOfTwo)
{
    if (!powerOfTwo)
        return size;
    // Doubling from 2 gives 2 for size 1, 256 for 256 and 512 for 257.
    int32_t result = 2;
    while (result < size)
        result *= 2;
    return result;
}

int32_t VideoSourcePitch(int32_t width)
{
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: width 5 has 15 bytes of
    // pixels and gives 16, width 4 gives exactly 12.
    return (width * 3 + 3) & ~3;
}

// ---------------------------------------------------------------------------
// VideoTextureRenderer

VideoTextureRenderer::~VideoTextureRenderer()
{
    ReleaseTexture();
}

HRESULT VideoTextureRenderer::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    // SetMediaType reads the format block as a VIDEOINFOHEADER, so a type with another kind of
    // block is refused before its pixel layout is looked at.
    if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo))
        return E_INVALIDARG;
    if (IsEqualGUID(type->majortype, MEDIATYPE_Video) && IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB24))
        return S_OK;
    return E_FAIL;
}

// Derives the pitch and texture size from the agreed format, then replaces buffers and texture.
// The result is that of CreateTexture, so the type is also refused when there is no render server
// or device.
HRESULT VideoTextureRenderer::SetMediaType(const CMediaType* type)
{
    // The size check keeps the cast below from reading past the end of a short format block.
    if (!type || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return E_POINTER;
    const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    m_iVideoWidth = info->bmiHeader.biWidth;
    m_iVideoHeight = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    m_iPitch = VideoSourcePitch(m_iVideoWidth);
    bool powerOfTwo = false;
    if (RenderServer* server = GetRenderServer())
        powerOfTwo = (server->GetCaps().TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    m_iTextureWidth = VideoTextureSize(m_iVideoWidth, powerOfTwo);
    m_iTextureHeight = VideoTextureSize(m_iVideoHeight, powerOfTwo);
    {
        // The three hand-over pointers point into the buffers, and assign may move their storage.
        // Both change under one lock, so that Upload cannot pick up a pointer into freed memory.
        std::lock_guard<std::mutex> lock(m_Lock);
        const size_t bytes = static_cast<size_t>(m_iPitch) * static_cast<size_t>(m_iVideoHeight);
        m_BufferA.assign(bytes, 0);
        m_BufferB.assign(bytes, 0);
        m_pUpload = nullptr;
        m_pReady = nullptr;
        m_pWriting = nullptr;
        m_bFresh = false;
    }
    ReleaseTexture();
    return CreateTexture();
}

// Claims a buffer under the lock, fills it without the lock, then publishes it under the lock
// again. The main thread therefore never waits for a whole frame copy; the m_pWriting mark keeps
// it off the buffer meanwhile.
HRESULT VideoTextureRenderer::DoRenderSample(IMediaSample* sample)
{
    uint8_t* target;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Both early returns come before m_pWriting is set, so neither leaves a buffer marked as
        // being written.
        if (m_BufferA.empty() || m_BufferB.empty())
            return E_FAIL;
        if (!sample)
            return E_POINTER;
        // Never the buffer the main thread may be reading.
        target = m_pUpload == m_BufferA.data() ? m_BufferB.data() : m_BufferA.data();
        // While A is the upload buffer, each new frame goes to B, even over a ready frame that was
        // not uploaded yet. Late uploads thus skip frames instead of holding up the decoder.
        m_pWriting = target;
    }
    BYTE* source = nullptr;
    sample->GetPointer(&source);
    const size_t bytes = static_cast<size_t>(m_iPitch) * static_cast<size_t>(m_iVideoHeight);
    if (source && sample->GetActualDataLength() >= static_cast<LONG>(bytes))
        std::memcpy(target, source, bytes);

    // Averages each channel over the whole frame, in the source's byte order of blue, green, red.
    // This runs before the buffer is published, while this thread still has it to itself.
    if (m_iMeasureLuminance.load() != 0 && m_iVideoWidth > 0 && m_iVideoHeight > 0) {
        uint64_t blue = 0;
        uint64_t green = 0;
        uint64_t red = 0;
        for (int32_t y = 0; y < m_iVideoHeight; ++y) {
            const uint8_t* row = target + static_cast<size_t>(y) * m_iPitch;
            for (int32_t x = 0; x < m_iVideoWidth; ++x) {
                blue += row[x * 3];
                green += row[x * 3 + 1];
                red += row[x * 3 + 2];
            }
        }
        const uint64_t pixels = static_cast<uint64_t>(m_iVideoWidth) * static_cast<uint64_t>(m_iVideoHeight);
        const float b = static_cast<float>(blue / pixels);
        const float g = static_cast<float>(green / pixels);
        const float r = static_cast<float>(red / pixels);
        // The weights add up to 1, so the result lies between 0 and 1: a frame whose channel means
        // are all 128 gives 128 / 255, about 0.50. The atomic store lets the main thread read it
        // without the lock.
        m_fLuminance.store((0.587f * g + 0.299f * r + 0.114f * b) / 255.0f);
    }

    std::lock_guard<std::mutex> lock(m_Lock);
    m_pReady = target;
    m_pWriting = nullptr;
    m_bFresh = true;
    return S_OK;
}

// Returns S_FALSE when there is nothing new to take, and an error when no frame has arrived yet,
// the texture is missing or locking fails. In the first two cases the texture keeps its picture.
HRESULT VideoTextureRenderer::Upload()
{
    uint8_t* source;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_bUploading || !m_pReady)
            return E_FAIL;
        // The ready buffer is being written again: the next frame takes it.
        if (m_pReady == m_pWriting || !m_bFresh)
            return S_FALSE;
        // From here on DoRenderSample picks the other buffer. The mark stays after the upload, so
        // this buffer is left alone until a newer one is taken in its place.
        m_pUpload = m_pReady;
        m_bFresh = false;
        source = m_pUpload;
    }
    // A failed upload clears the mark again: the next frame (or the texture
    // made after a device reset) is uploaded as usual.
    if (!m_pTexture)
        return E_UNEXPECTED;
    m_bUploading = true;
    D3DLOCKED_RECT locked;
    // The discard flag is valid only for dynamic textures; a managed one is locked without flags.
    HRESULT result = m_pTexture->LockRect(0, &locked, nullptr, m_bDynamic ? D3DLOCK_DISCARD : 0);
    if (FAILED(result)) {
        m_bUploading = false;
        LogMessage("WARNING: Failed to lock avi player texture, 0x%X", static_cast<uint32_t>(result));
        return E_FAIL;
    }
    uint8_t* bits = static_cast<uint8_t*>(locked.pBits);
    const bool wide = m_TextureFormat != D3DFMT_A1R5G5B5;
    for (int32_t row = 0; row < m_iVideoHeight; ++row) {
        // Source rows are bottom-up.
        const uint8_t* in = source + static_cast<size_t>(row) * m_iPitch;
        // The first source row lands in the last video row: with a height of 240, row 0 goes to
        // texture row 239. The texture's own pitch is used because it may be larger than the
        // pixels need.
        uint8_t* out = bits + static_cast<size_t>(m_iVideoHeight - 1 - row) * locked.Pitch;
        if (wide) {
            uint32_t* pixel = reinterpret_cast<uint32_t*>(out);
            int32_t x = 0;
            // Converts four pixels, 12 source bytes, per pass; the loop after it takes the rest. A
            // width of 10 makes two passes and leaves two pixels. Padding at the row end needs no
            // skipping, as each row starts from the pitch.
            for (; x + 4 <= m_iVideoWidth; x += 4, in += 12) {
                // Blue, green, red bytes become one opaque 32-bit pixel: 0x10, 0x20, 0x30 give
                // 0xFF302010.
                pixel[x] = 0xFF000000u | in[2] << 16 | in[1] << 8 | in[0];
                pixel[x + 1] = 0xFF000000u | in[5] << 16 | in[4] << 8 | in[3];
                pixel[x + 2] = 0xFF000000u | in[8] << 16 | in[7] << 8 | in[6];
                pixel[x + 3] = 0xFF000000u | in[11] << 16 | in[10] << 8 | in[9];
            }
            for (; x < m_iVideoWidth; ++x, in += 3)
                pixel[x] = 0xFF000000u | in[2] << 16 | in[1] << 8 | in[0];
        } else {
            uint16_t* pixel = reinterpret_cast<uint16_t*>(out);
            // Keeps the top five bits of each channel and sets the alpha bit: red 255, green 128,
            // blue 0 become 0x8000 + 0x7C00 + 0x0200 = 0xFE00.
            for (int32_t x = 0; x < m_iVideoWidth; ++x, in += 3)
                pixel[x] = static_cast<uint16_t>(0x8000 | (in[2] >> 3) << 10 | (in[1] >> 3) << 5 | in[0] >> 3);
        }
    }
    result = m_pTexture->UnlockRect(0);
    if (FAILED(result)) {
        m_bUploading = false;
        LogMessage("WARNING: Failed to unlock avi player texture: 0x%X", static_cast<uint32_t>(result));
        return E_FAIL;
    }
    m_bUploading = false;
    return S_OK;
}

// Overwrites m_pTexture without releasing it, so the old texture must be gone first: SetMediaType
// calls ReleaseTexture before, and OnResetDevice comes here only when no texture object exists.
HRESULT VideoTextureRenderer::CreateTexture()
{
    if (m_iTextureWidth <= 0 || m_iTextureHeight <= 0)
        return D3DERR_INVALIDCALL;
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    if (!device)
        return D3DERR_INVALIDCALL;
    const UINT width = static_cast<UINT>(m_iTextureWidth);
    const UINT height = static_cast<UINT>(m_iTextureHeight);
    m_bDynamic = (server->GetCaps().Caps2 & D3DCAPS2_DYNAMICTEXTURES) != 0;
    HRESULT result = E_FAIL;
    if (m_bDynamic) {
        result = device->CreateTexture(width, height, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                       &m_pTexture, nullptr);
        // Falls back to the managed pool. The cleared flag also tells Upload which lock flags to
        // use and the player that the texture survives a device reset.
        if (FAILED(result))
            m_bDynamic = false;
    }
    if (!m_bDynamic)
        result = device->CreateTexture(width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &m_pTexture, nullptr);
    if (FAILED(result)) {
        m_pTexture = nullptr;
        LogMessage("WARNING: Can't create texture for AVI rendering : 0x%X", static_cast<uint32_t>(result));
        return result;
    }
    D3DSURFACE_DESC desc;
    result = m_pTexture->GetLevelDesc(0, &desc);
    if (FAILED(result)) {
        LogMessage("WARNING: Failed to get level desc of AVI texture: 0x%X", static_cast<uint32_t>(result));
        ReleaseTexture();
        return result;
    }
    // Upload chooses its pixel writer by this format, so it is read back from the texture made;
    // formats it has no writer for are refused below.
    m_TextureFormat = desc.Format;
    D3DLOCKED_RECT locked;
    // Blanks the texture, so that nothing undefined is drawn before the first upload. A failed
    // lock here is not treated as an error.
    if (SUCCEEDED(m_pTexture->LockRect(0, &locked, nullptr, m_bDynamic ? D3DLOCK_DISCARD : 0))) {
        const size_t rowBytes = static_cast<size_t>(desc.Width) * (desc.Format == D3DFMT_A1R5G5B5 ? 2 : 4);
        for (UINT row = 0; row < desc.Height; ++row)
            std::memset(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(row) * locked.Pitch, 0, rowBytes);
        m_pTexture->UnlockRect(0);
    }
    if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_A1R5G5B5) {
        LogMessage("WARNING: Invalid texture format for AVI rendering: %d", static_cast<int>(desc.Format));
        ReleaseTexture();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_pTextureObject = new Texture2D();
    m_pTextureObject->Attach(m_pTexture);
    // The texture holds the frame that is ready, whatever was uploaded before.
    std::lock_guard<std::mutex> lock(m_Lock);
    // After a device reset this brings back the last picture even if the video is paused and
    // decodes nothing new. After SetMediaType no frame is ready, so nothing is marked.
    m_bFresh = m_pReady != nullptr;
    return S_OK;
}

// May be called repeatedly, as both pointers are cleared. Pointers handed out by GetTextureObject
// are no longer to be used afterwards.
void VideoTextureRenderer::ReleaseTexture()
{
    if (m_pTextureObject) {
        m_pTextureObject->Release();
        m_pTextureObject = nullptr;
    }
    if (m_pTexture) {
        m_pTexture->Release();
        m_pTexture = nullptr;
    }
}

// ---------------------------------------------------------------------------
// VideoPlayer

void PrepareVideoPlayers()
{
    BeginLoadingFilterGraphs();
}

IVideoPlayer* CreateVideoPlayer()
{
    if (!GetRenderServer())
        return nullptr;
    return new VideoPlayer();
}

// Registration lasts as long as the player, not the open video, so the device callbacks can come
// with no renderer and check for that.
VideoPlayer::VideoPlayer()
{
    if (RenderServer* server = GetRenderServer())
        server->RegisterDeviceResource(this);
}

// Unregisters first, so no device callback reaches a player being taken apart. Close may still
// send a stop event, so a listener must outlive the player or be unset before.
VideoPlayer::~VideoPlayer()
{
    if (RenderServer* server = GetRenderServer())
        server->UnregisterDeviceResource(this);
    Close();
}

void VideoPlayer::Notify(uint32_t key, intptr_t value)
{
    // The listener gets the address of the IVideoPlayer part and must cast back to that type; with
    // two base classes other parts of the object can lie at other addresses.
    if (m_pListener)
        m_pListener->OnEvent(key, reinterpret_cast<intptr_t>(static_cast<IVideoPlayer*>(this)), value);
}

// Builds the graph in steps; once the graph exists, a fatal failure goes through Close, which
// copes with a half-built state. Success leaves the video stopped until Play.
bool VideoPlayer::Open(const char* path, bool withSound)
{
    // Comes before the path check, so even a rejected path ends the current video.
    if (m_pGraph || m_bOpen)
        Close();
    if (!path || std::strlen(path) > MAX_PATH_LENGTH - 1)
        return false;
    std::u16string widePath;
    // Each byte becomes one UTF-16 unit. Going through uint8_t prevents sign extension: byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (const char* c = path; *c; ++c)
        widePath += static_cast<char16_t>(static_cast<uint8_t>(*c));

    HRESULT result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IID_IGraphBuilder, reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(result)) {
        m_pGraph = nullptr;
        LogMessage("WARNING: Failed to create DirectShow filter graph : 0x%X", static_cast<uint32_t>(result));
        return false;
    }
    m_pRenderer = new VideoTextureRenderer();
    result = m_pGraph->AddFilter(m_pRenderer, RENDERER_NAME);
    if (FAILED(result)) {
        LogMessage("WARNING: Could not add renderer filter to graph: 0x%X", static_cast<uint32_t>(result));
        Close();
        return false;
    }
    IBaseFilter* source = nullptr;
    result = m_pGraph->AddSourceFilter(widePath.c_str(), u"SOURCE", &source);
    if (FAILED(result)) {
        if (result == VFW_E_NOT_FOUND)
            LogMessage("WARNING: Failed to open video file (%s)", path);
        else
            LogMessage("WARNING: Could not add source filter to graph: 0x%X", static_cast<uint32_t>(result));
        Close();
        return false;
    }
    IPin* output = nullptr;
    result = source->FindPin(u"Output", &output);
    if (FAILED(result)) {
        LogMessage("WARNING: Could not find output video pin: 0x%X", static_cast<uint32_t>(result));
        source->Release();
        Close();
        return false;
    }
    // Render lets the graph build every stream it can, sound included. Without sound only this
    // renderer's input pin is connected, so no audio branch is made.
    if (withSound) {
        result = m_pGraph->Render(output);
        if (FAILED(result))
            LogMessage("WARNING: Could not render source output video pin : 0x%X", static_cast<uint32_t>(result));
    } else {
        IPin* input = nullptr;
        // If the pin is not found by name, the first input pin is taken. Its reference is kept
        // until after Connect, while other pins are released at once.
        if (FAILED(m_pRenderer->FindPin(u"In", &input))) {
            IEnumPins* pins = nullptr;
            if (SUCCEEDED(m_pRenderer->EnumPins(&pins))) {
                IPin* pin = nullptr;
                while (!input && pins->Next(1, &pin, nullptr) == S_OK) {
                    PIN_DIRECTION direction;
                    pin->QueryDirection(&direction);
                    if (direction == PINDIR_INPUT)
                        input = pin;
                    else
                        pin->Release();
                }
                pins->Release();
            }
        }
        if (!input) {
            LogMessage("WARNING: Could not find input pin: 0x%X", static_cast<uint32_t>(VFW_E_NOT_FOUND));
            result = VFW_E_NOT_FOUND;
        } else {
            result = m_pGraph->Connect(output, input);
            if (FAILED(result))
                LogMessage("WARNING: Could not connect pins : 0x%X (0x%X,0x%X)", static_cast<uint32_t>(result),
                           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(output)),
                           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input)));
            input->Release();
        }
    }
    // Released on success and failure alike; the graph keeps its own references to the filters
    // added to it.
    output->Release();
    source->Release();
    if (FAILED(result)) {
        Close();
        return false;
    }

    if (FAILED(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl)))) {
        m_pControl = nullptr;
        LogMessage("WARNING: Failed to query directshow interface <IMediaControl>");
        Close();
        return false;
    }
    // Unlike the control interface, position and events are optional: without them the video
    // plays, but seeking does nothing, times read 0 and IsFinished stays false.
    if (FAILED(m_pGraph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pPosition)))) {
        m_pPosition = nullptr;
        LogMessage("WARNING: Failed to query directshow interface <IMediaPosition>");
    }
    if (FAILED(m_pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_pEvents)))) {
        m_pEvents = nullptr;
        LogMessage("WARNING: Failed to query directshow interface <IMediaEventEx>");
    }
    m_bOpen = true;
    return true;
}

// Works on a closed, half-opened or open player, since each pointer is tested and cleared. The
// stop event goes out first, while the listener can still query the video.
void VideoPlayer::Close()
{
    if (m_bPlaying)
        Notify(VIDEO_EVENT_STOP, 0);
    // The graph's thread ends before anything it calls goes away.
    if (m_pControl) {
        m_pControl->Stop();
        m_pControl->Release();
        m_pControl = nullptr;
    }
    if (m_pPosition) {
        m_pPosition->Release();
        m_pPosition = nullptr;
    }
    if (m_pEvents) {
        m_pEvents->Release();
        m_pEvents = nullptr;
    }
    if (m_pGraph) {
        m_pGraph->Release();
        m_pGraph = nullptr;
    }
    if (m_pRenderer) {
        m_pRenderer->Release();
        m_pRenderer = nullptr;
    }
    m_bOpen = false;
    m_bPlaying = false;
}

bool VideoPlayer::Play()
{
    if (!m_bOpen || !m_pControl)
        return false;
    // Run may answer S_FALSE while the graph is still starting; that counts as playing too.
    m_bPlaying = SUCCEEDED(m_pControl->Run());
    if (m_bPlaying)
        Notify(VIDEO_EVENT_PLAY, 0);
    return m_bPlaying;
}

bool VideoPlayer::Stop()
{
    if (!m_pControl || FAILED(m_pControl->Stop()))
        return false;
    Notify(VIDEO_EVENT_STOP, 0);
    m_bPlaying = false;
    return true;
}

// Leaves the video stopped at its start, so Play must follow to show it again. The result tells
// only whether the position could be set.
bool VideoPlayer::Rewind()
{
    if (!m_bOpen || !m_pPosition || !m_pControl)
        return false;
    m_pControl->Stop();
    m_bPlaying = false;
    Notify(VIDEO_EVENT_STOP, 0);
    return SUCCEEDED(m_pPosition->put_CurrentPosition(0.0));
}

// m_bPlaying is left alone: a paused video still reports IsPlaying, and Close still sends its stop
// event.
void VideoPlayer::Pause()
{
    if (m_pControl)
        m_pControl->Pause();
    Notify(VIDEO_EVENT_PAUSE, 0);
}

// Must be polled. Each call removes one event without waiting, so with two other events queued
// ahead of the completion only the third call returns true. The end is reported once and the
// caller has to remember it.
bool VideoPlayer::IsFinished()
{
    if (!m_pEvents)
        return false;
    long code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    if (FAILED(m_pEvents->GetEvent(&code, &first, &second, 0)))
        return false;
    // Each event fetched must have its parameters freed, whatever its code; only the code is used
    // afterwards.
    m_pEvents->FreeEventParams(code, first, second);
    // A stream that cannot be read on ends the video like its end does.
    if (code == EC_ERRORABORT || code == EC_USERABORT) {
        LogMessage("WARNING: Video stream aborted, code (0x%X)", static_cast<uint32_t>(code));
        return true;
    }
    return code == EC_COMPLETE;
}

// Blocks the caller for the renderer's throttle time before uploading. The upload's result is
// dropped, as a frame without a new picture is normal.
void VideoPlayer::UpdateTexture()
{
    if (!m_pRenderer)
        return;
    Os::Sleep(m_pRenderer->GetThrottleTime());
    m_pRenderer->Upload();
}

// Ask again for each use: Close, a lost device or a new media type releases the texture, and the
// result can be null in between.
Texture* VideoPlayer::GetTexture()
{
    if (!m_pRenderer)
        return nullptr;
    return m_pRenderer->GetTextureObject();
}

int32_t VideoPlayer::GetWidth()
{
    return m_pRenderer ? m_pRenderer->GetVideoWidth() : 0;
}

int32_t VideoPlayer::GetHeight()
{
    return m_pRenderer ? m_pRenderer->GetVideoHeight() : 0;
}

void VideoPlayer::Seek(float seconds)
{
    if (!m_bOpen || !m_pPosition || !m_pControl)
        return;
    const HRESULT result = m_pPosition->put_CurrentPosition(seconds);
    if (FAILED(result)) {
        LogMessage("WARNING: Failed to seek position in stream <0x%X>", static_cast<uint32_t>(result));
        return;
    }
    // Sent only after the position was accepted, with the seconds as float bits.
    Notify(VIDEO_EVENT_SEEK, FloatBits(seconds));
}

// Returns 0 for a closed video or a failed query too, which cannot be told from the start of the
// video.
float VideoPlayer::GetPosition()
{
    if (!m_bOpen || !m_pPosition || !m_pControl)
        return 0.0f;
    double seconds = 0.0;
    const HRESULT result = m_pPosition->get_CurrentPosition(&seconds);
    if (FAILED(result)) {
        LogMessage("WARNING: Failed to get position in stream <0x%X>", static_cast<uint32_t>(result));
        return 0.0f;
    }
    return static_cast<float>(seconds);
}

float VideoPlayer::GetDuration()
{
    if (!m_bOpen || !m_pPosition)
        return 0.0f;
    double seconds = 0.0;
    if (FAILED(m_pPosition->get_Duration(&seconds)))
        return 0.0f;
    return static_cast<float>(seconds);
}

// Applies to the current renderer only. Each Open makes a new one with measuring off, so this has
// to be called after Open.
void VideoPlayer::SetLuminance(int32_t on)
{
    if (m_pRenderer)
        m_pRenderer->SetLuminanceMeasure(on);
}

float VideoPlayer::GetLuminance()
{
    return m_pRenderer ? m_pRenderer->GetLuminance() : 0.0f;
}

// Direct3D refuses to reset a device while default-pool resources exist. A managed texture is
// restored by the runtime and stays.
bool VideoPlayer::OnLostDevice()
{
    if (m_pRenderer && m_pRenderer->IsDynamic())
        m_pRenderer->ReleaseTexture();
    return true;
}

// Rebuilds only what OnLostDevice released; the dynamic flag outlives the texture and tells the
// two cases apart. If that fails, the video is stopped and the failure reported.
bool VideoPlayer::OnResetDevice(IDirect3DDevice9*)
{
    if (!m_pRenderer || !m_pRenderer->IsDynamic() || m_pRenderer->GetTextureObject())
        return true;
    if (FAILED(m_pRenderer->CreateTexture())) {
        Stop();
        return false;
    }
    return true;
}

}  // namespace Vask
