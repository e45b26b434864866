#pragma once
// The DirectShow interfaces, structures and constants that the video
// player uses, declared by the platform layer and implemented over FFmpeg
// (libavformat, libavcodec, libswscale). Values (results, event codes, media
// types) are DirectShow's own wherever the engine relies on them.
//
// A filter graph (CoCreateInstance with CLSID_FilterGraph) opens a file
// through the engine's file system as its source filter (AddSourceFilter,
// pin "Output"); Connect hands the file's video stream, decoded and
// converted to 24-bit RGB with bottom-up rows (a DIB), to a renderer derived
// from CBaseVideoRenderer; Render does the same with the renderer already in
// the graph and plays the sound stream, when there is one, through the sound
// device of Platform/Audio. Run starts a decoding thread of the graph that
// calls the renderer's DoRenderSample with each frame at its presentation
// time and decodes the sound ahead of the clock; a thread of the sound's own
// feeds that to the device, whatever the decoding thread is doing. Pause
// holds the clock, Stop ends the thread and keeps the position,
// put_CurrentPosition seeks. When the stream has ended (or cannot be read
// on) the graph posts EC_COMPLETE (EC_ERRORABORT first for a damaged file).
//
// FFmpeg is loaded when the first graph is made (FFmpegLibrary.h); where it
// cannot be, CoCreateInstance answers REGDB_E_CLASSNOTREG, as on a system
// without the class, after a log line.
//
// Neither thread logs: they only call the renderer and the sound device and
// post events. Everything else runs on the caller's thread.
#include "Platform/Os/WinTypes.h"

#include <cstdint>

// 100-nanosecond units.
typedef int64_t REFERENCE_TIME;

constexpr HRESULT REGDB_E_CLASSNOTREG = (HRESULT)0x80040154u;
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = (HRESULT)0x80040207u;
constexpr HRESULT VFW_E_NOT_CONNECTED = (HRESULT)0x80040209u;
constexpr HRESULT VFW_E_NOT_FOUND = (HRESULT)0x80040216u;
constexpr HRESULT VFW_E_CANNOT_CONNECT = (HRESULT)0x80040217u;
constexpr HRESULT VFW_E_CANNOT_RENDER = (HRESULT)0x80040218u;
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = (HRESULT)0x8004022Au;
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = (HRESULT)0x8004022Fu;
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = (HRESULT)0x80040265u;
constexpr HRESULT VFW_S_PARTIAL_RENDER = (HRESULT)0x00040242u;

// Event codes.
constexpr long EC_COMPLETE = 0x01;
constexpr long EC_USERABORT = 0x02;
constexpr long EC_ERRORABORT = 0x03;

// Class contexts of CoCreateInstance.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;

// Bitmap compression.
constexpr DWORD BI_RGB = 0;

extern const GUID CLSID_FilterGraph;
extern const GUID IID_IGraphBuilder;
extern const GUID IID_IMediaControl;
extern const GUID IID_IMediaEventEx;
extern const GUID IID_IMediaPosition;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID FORMAT_VideoInfo;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: rows bottom-up
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

// A media type: major type, subtype and a format block of formattype.
struct CMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    ULONG cbFormat;
    BYTE* pbFormat;
};

// The media type of 24-bit RGB frames with bottom-up rows (a DIB) of that
// size and frame time (0 when unknown); its format block is info.
void MakeRGB24MediaType(LONG width, LONG height, REFERENCE_TIME frameTime, VIDEOINFOHEADER* info, CMediaType* type);

// One decoded frame handed to a renderer.
class IMediaSample {
public:
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;

protected:
    ~IMediaSample() = default;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

class IBaseFilter;

// A pin belongs to its filter and lives as long as the filter.
class IPin {
public:
    IPin(IBaseFilter* filter, const char16_t* id, PIN_DIRECTION direction);
    ULONG AddRef();
    ULONG Release();
    HRESULT QueryDirection(PIN_DIRECTION* direction) const;
    const char16_t* GetId() const { return m_szId; }
    IBaseFilter* GetFilter() const { return m_pFilter; }

private:
    IBaseFilter* m_pFilter;
    char16_t m_szId[32];
    PIN_DIRECTION m_Direction;
};

class IEnumPins {
public:
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IEnumPins() = default;
};

// The graph's view of a filter: reference count and pins.
class IBaseFilter {
public:
    IBaseFilter(const IBaseFilter&) = delete;
    IBaseFilter& operator=(const IBaseFilter&) = delete;

    ULONG AddRef();
    ULONG Release();
    HRESULT FindPin(const char16_t* id, IPin** pin);
    HRESULT EnumPins(IEnumPins** pins);

protected:
    IBaseFilter() = default;
    virtual ~IBaseFilter();
    // The filter's pins, made by the derived class.
    void AddPin(const char16_t* id, PIN_DIRECTION direction);

private:
    friend class PinEnumerator;
    ULONG m_iRefs = 1;
    IPin* m_apPins[2] = {};
    int m_iPinCount = 0;
};

// The base of a video renderer: one input pin "In". The graph calls
// CheckMediaType and SetMediaType on the connecting thread and
// DoRenderSample on its decoding thread.
class CBaseVideoRenderer : public IBaseFilter {
public:
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    // How long the caller's thread should yield so that the decoding thread
    // keeps up (milliseconds; 0 when it does).
    DWORD GetThrottleTime() const { return m_dwThrottle; }
    void SetThrottleTime(DWORD milliseconds) { m_dwThrottle = milliseconds; }

protected:
    CBaseVideoRenderer();

private:
    DWORD m_dwThrottle = 0;
};

class IMediaControl {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;

protected:
    virtual ~IMediaControl() = default;
};

class IMediaEventEx {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // The oldest event; E_ABORT when none arrived within the time (ms).
    virtual HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeout) = 0;
    virtual HRESULT FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    virtual ~IMediaEventEx() = default;
};

class IMediaPosition {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT get_Duration(double* seconds) = 0;
    virtual HRESULT put_CurrentPosition(double seconds) = 0;
    virtual HRESULT get_CurrentPosition(double* seconds) = 0;

protected:
    virtual ~IMediaPosition() = default;
};

class IGraphBuilder {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) = 0;
    // path: each 16-bit unit one byte of the file's data name.
    virtual HRESULT AddSourceFilter(const char16_t* path, const char16_t* name, IBaseFilter** filter) = 0;
    virtual HRESULT Render(IPin* output) = 0;
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;

protected:
    virtual ~IGraphBuilder() = default;
};

// Only CLSID_FilterGraph with IID_IGraphBuilder is known.
HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD context, const GUID& iid, void** out);

// Starts loading the decoders of filter graphs on a thread of their own, for
// a program that knows it will soon play a video and has other work to do
// meanwhile: the first CoCreateInstance then finds them loaded, or waits for
// the load to end. Later calls do nothing.
void BeginLoadingFilterGraphs();

// For tests: from now on every video frame takes the decoding threads at
// least this long to decode, as on a loaded machine (0: no delay).
void SetVideoFrameDecodeDelayForTests(DWORD milliseconds);
