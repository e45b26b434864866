#pragma once
// What the graphics layer offers beyond the Direct3D 9 interfaces of D3D9.h:
// the lost-device switch, the window a device needs, and the contract between
// the device and the shader code that the shader compiler produces.
#include "Platform/Graphics/D3D9.h"

#include <cstddef>
#include <cstdint>

namespace Vask::Gfx {

// ---------------------------------------------------------------------------
// Windows. A device draws into an SDL window made with SDL_WINDOW_OPENGL
// (CreateDevice refuses any other). This creates one (hidden when `hidden` is
// set); null on failure, with a log line. The SDL video subsystem must be
// initialised (Direct3DCreate9 does that). One device is open at a time: its
// OpenGL context is the current one, and every call comes from the thread
// that created it.
SDL_Window* CreateDeviceWindow(const char* title, int width, int height, bool hidden);
// A window made by other code (the application's main window) can take a
// device when it is made after this call, which sets what the device's
// OpenGL context needs of a window. The SDL video subsystem must be
// initialised.
void PrepareDeviceWindows();

// ---------------------------------------------------------------------------
// Lost devices. OpenGL never loses its device, so the loss is simulated: while
// the switch is on, TestCooperativeLevel and Present report D3DERR_DEVICELOST
// and drawing does nothing; once it is switched off the device reports
// D3DERR_DEVICENOTRESET until Reset succeeds.
void SimulateDeviceLoss(IDirect3DDevice9* device, bool lost);

// Presentation interval. The swap interval is all that the presentation
// interval changes, so it changes at once, without a Reset: the device's
// interval becomes `interval` (D3DPRESENT_INTERVAL_DEFAULT, _ONE or
// _IMMEDIATE; D3DERR_INVALIDCALL for another value).
HRESULT SetPresentationInterval(IDirect3DDevice9* device, UINT interval);

// Calls a device has received since it was made, so that a caller can see
// what its own state cache spares. Clear them with `*counts = {}`.
struct DeviceCallCounts {
    uint32_t setRenderState = 0;
    uint32_t setSamplerState = 0;
    uint32_t setTexture = 0;
    uint32_t setTransform = 0;
    uint32_t setViewport = 0;
    uint32_t setVertexDeclaration = 0;
    uint32_t setStreamSource = 0;
    uint32_t setIndices = 0;
    uint32_t setVertexShader = 0;
    uint32_t setPixelShader = 0;
    uint32_t draws = 0;             // DrawPrimitive and DrawIndexedPrimitive
    // What the draws of every kind (user-pointer draws too) drew: one batch
    // a draw, its primitives and the vertices it took.
    uint32_t batches = 0;
    uint32_t primitives = 0;
    uint32_t vertices = 0;
    uint32_t discardLocks = 0;      // buffer locks with D3DLOCK_DISCARD
    uint32_t noOverwriteLocks = 0;  // buffer locks with D3DLOCK_NOOVERWRITE (and no discard)
    // Multisampled images resolved to one sample: for copies and reads of a
    // multisampled surface (once between two writes into it) and by Present.
    uint32_t resolves = 0;
};
DeviceCallCounts* GetDeviceCallCounts(IDirect3DDevice9* device);
// Hands the commands recorded so far to the GPU without waiting for them, so
// that it draws them while the frame's next passes are recorded. The software
// rasteriser otherwise starts only when a pass reads a target drawn earlier
// in the frame (the shadow receivers' shadow texture, the glow's copy of the
// view), where it waits for all it was given: its threads idle while the CPU
// records everything before that read.
void SubmitWork(IDirect3DDevice9* device);

// ---------------------------------------------------------------------------
// Work meter. While it is on, the device counts the rasteriser's work in each
// labelled stretch of a frame: a stretch runs from one MarkPass to the next
// (the first of a frame from the last Present; Present's own copies, the
// resolve of a multisampled back buffer and the copy to the window, are the
// stretch "present"). Present reads the frame's counts back,
// which waits for the rasteriser: the meter is for measuring, not for play.
struct PassWork {
    const char* label = nullptr;       // the MarkPass text
    uint64_t draws = 0;
    uint64_t vertexInvocations = 0;    // vertex shader runs
    uint64_t fragmentInvocations = 0;  // fragment shader runs
    uint64_t samplesPassed = 0;        // samples that passed the depth and stencil tests
    uint64_t clearedPixels = 0;        // pixels of the render target's clears
    uint64_t copiedPixels = 0;         // pixels written by surface copies
};
// Switches the meter on or off. Turning it on fails (false, with a log line)
// where the driver cannot count shader invocations.
bool SetWorkMeter(IDirect3DDevice9* device, bool on);
// A stretch named `label` (text that outlives the device) begins; nothing
// when the meter is off.
void MarkPass(IDirect3DDevice9* device, const char* label);
// The stretches of the frame last presented, in order (a label may come
// more than once); null and 0 while the meter is off.
const PassWork* LastFrameWork(IDirect3DDevice9* device, size_t* count);

// Name of a render state, sampler state or texture-stage state as spelled by
// Direct3D ("D3DRS_ZENABLE"); null for a value that names no state.
const char* RenderStateName(DWORD state);
const char* SamplerStateName(DWORD state);
const char* TextureStageStateName(DWORD state);

// ---------------------------------------------------------------------------
// Shader code. CreateVertexShader and CreatePixelShader take a block of DWORDs
// that begins with this header, followed by GLSL source text (NUL included),
// padded to a whole number of DWORDs.
constexpr DWORD SHADER_CODE_MAGIC = MAKEFOURCC('V', 'G', 'S', 'L');
constexpr DWORD SHADER_CODE_HEADER_VERSION = 1;

// flags
constexpr DWORD SHADER_CODE_WRITES_DEPTH = 0x1;  // pixel shader writes gl_FragDepth

struct ShaderCodeHeader {
    DWORD magic;           // SHADER_CODE_MAGIC
    DWORD headerVersion;   // SHADER_CODE_HEADER_VERSION
    DWORD shaderVersion;   // D3DVS_VERSION(x, y) or D3DPS_VERSION(x, y)
    DWORD totalSize;       // bytes of header and source with padding
    DWORD sourceSize;      // bytes of the GLSL text, NUL included
    DWORD floatRegisters;  // float registers the code reads: d3d_c[0 .. n-1]
    DWORD renderTargets;   // pixel shaders: colour outputs d3d_oC0 .. (1 to 4)
    DWORD flags;           // SHADER_CODE_* bits
};

// The GLSL text is the body of one stage. The device puts a prelude before it
// and an epilogue after it:
//
// Both stages: "#version 450 core"; the uniform block VaskCommon (binding 0)
// the device fills; `main` is renamed, so the text defines `void main()` as
// usual and the device's own main runs it and then adds the fixed stages.
//
// Vertex shaders read the registers `vec4 d3d_c[n]` (binding 2), `ivec4
// d3d_i[16]` and `ivec4 d3d_b[16]` (x of each is the boolean; binding 4).
// Their inputs are declared by the text with the attribute locations of
// AttributeLocation, their outputs with the varying locations of
// VaryingLocation (a fog output is a float). They write gl_Position in
// Direct3D's clip space (depth 0..w, y up) and may write gl_PointSize; the
// epilogue applies the user clip planes and Direct3D's half-pixel offset.
//
// Pixel shaders read `vec4 d3d_c[n]` (binding 3), `d3d_i`, `d3d_b` (binding
// 5), inputs declared with VaryingLocation, samplers declared by the text with
// `layout(binding = s)` for sampler s (vertex samplers 0..3 are units 16..19).
// They write the globals `vec4 d3d_oC0` .. `d3d_oC3` (and gl_FragDepth with
// SHADER_CODE_WRITES_DEPTH); the epilogue applies fog (shader versions below
// 3.0) and the alpha test and writes the render targets. Direct3D's VPOS is
// floor(gl_FragCoord.xy) (row 0 at the top); VFACE is positive where
// gl_FrontFacing is true (Direct3D's clockwise faces). Texture rows are
// top-down in every texture and render target, so coordinates are used as
// they are.

// Vertex attribute location of a declaration usage, -1 when the layer has no
// slot for it.
int AttributeLocation(BYTE usage, BYTE usageIndex);

// Location between the stages of a vertex-shader output semantic, -1 when none.
int VaryingLocation(BYTE usage, BYTE usageIndex);

constexpr int SAMPLER_UNIT_VERTEX0 = 16;

}  // namespace Vask::Gfx
