#pragma once
// The UI server, the one owner of the game's 2-D interface. Its drawing side
// (ServerDraw.cpp) puts every sprite, rectangle, triangle and glyph of a
// frame through one dynamic vertex buffer of 6144 pre-transformed vertices,
// drawn as triangle lists whenever the texture changes or the buffer fills.
// Its window side (ServerWindows.cpp) keeps the control factory, the window
// templates, the top-level windows with the modal stack, the per-frame input
// dispatch with drag and drop and the hover hint, and the resources windows
// use by name: sprite sets, skins, localised strings and colours.
#include "Core/Containers.h"
#include "Core/String.h"
#include "RenderSystem/DeviceResource.h"
#include "UI/Sprite.h"
#include "UI/Window.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Vask {

class Font;
class InputServer;
class RenderServer;
class RenderStateBlock;
class RootServer;
class Texture;
class VertexFormat;
class DeviceVertexBuffer;

// The 2-D vertex (vertex format 6).
struct UIVertex {
    float x, y, z, rhw;
    uint32_t colour;
    uint32_t colour2;
    float u, v;
};
static_assert(sizeof(UIVertex) == 32, "2-D vertices are 32 bytes");

constexpr int32_t UI_BATCH_VERTICES = 6144;
constexpr int32_t UI_CLIP_STACK = 32;
constexpr int32_t UI_CLASS_COUNT = 12;
// The batch texture before any draw of the frame chose one.
inline Texture* const UI_NO_BATCH_TEXTURE = reinterpret_cast<Texture*>(static_cast<intptr_t>(-1));

struct UIRect {
    float left;
    float top;
    float right;
    float bottom;
};

struct UIClipRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct CursorImage {
    int32_t hotX;
    int32_t hotY;
    int32_t width;
    int32_t height;
    Texture* texture;
};

struct CursorAttachment {
    SharedRef<Sprite> sprite;
    int32_t width;
    int32_t height;
    int32_t offsetX;
    int32_t offsetY;
    uint32_t colour;
};

struct WindowTemplate {
    std::unique_ptr<Window> window;
    String name;
};

struct LocalString {
    int32_t id = 0;
    String text;
};

class Server : public DeviceResource {
public:
    // The hover hint: waiting for the cursor to rest, shown (or found
    // nothing to show) until the cursor moves, or fading out.
    enum class HintState : uint8_t { Waiting, Shown, FadingOut };

    Server();
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // ---- set-up and frame (ServerDraw.cpp) -----------------------------
    void Initialize();
    void BeginDraw();
    void FlushQuads();
    void EndDraw();
    void ResetViewport();
    void ClearDepth();
    void PushTextClip(int32_t x, int32_t y, int32_t w, int32_t h);
    void PopTextClip();

    // ---- primitives ----------------------------------------------------
    void DrawSpriteOwnColor(Sprite* sprite, float x, float y);
    void DrawSprite(Sprite* sprite, float x, float y, uint32_t colour);
    void DrawSpriteStretched(Sprite* sprite, const UIRect& rect);
    void DrawSpriteStretchedColor(Sprite* sprite, const UIRect& rect, uint32_t colour);
    void DrawSpritePart(Sprite* sprite, const UIRect& rect, float fl, float ft, float fr, float fb, uint32_t colour);
    void DrawSpriteTiled(Sprite* sprite, const UIRect& rect, uint32_t colour);
    void DrawSpriteTiledGradient(Sprite* sprite, const UIRect& rect, const uint32_t colours[4]);
    void DrawSpriteRotated(Sprite* sprite, const UIRect& rect, float angle, uint32_t colour, float px, float py);
    void FillRect(const UIRect& rect, uint32_t colour);
    void DrawTexturedRect(const UIRect& rect, uint32_t colour, Texture* texture);
    void DrawTexturedRectUV(const UIRect& rect, const UIRect& uv, uint32_t colour, Texture* texture);
    void FillTriangle(const float points[6], uint32_t colour);
    void FillTriangleRotated(const float points[6], float angle, uint32_t colour);
    void DrawCircle(float cx, float cy, float radius, uint32_t colour, bool filled);

    // ---- text ------------------------------------------------------------
    void DrawText(int fontIndex, float x, float y, uint32_t colour, const char* text);
    void DrawTextScaled(int fontIndex, float x, float y, uint32_t colour, const char* text);
    void DrawTextScaledSmooth(int fontIndex, float x, float y, uint32_t colour, const char* text);
    int* MeasureText(int fontIndex, const char* text, int out[2]) const;
    int* MeasureTextScaled(int fontIndex, const char* text, int out[2]) const;

    // ---- fonts and cursors -----------------------------------------------
    bool LoadFont(const char* path, const char* textureName);
    int FindFont(const char* fontName) const;
    int GetFontCount() const { return static_cast<int>(fonts.size()); }
    bool LoadCursor(int32_t hotX, int32_t hotY, int32_t w, int32_t h, const char* textureName);
    bool AddCursor(int32_t hotX, int32_t hotY, int32_t w, int32_t h, Texture* texture);
    void GetCursorSize(int index, int out[2]) const;
    void AttachToCursor(Sprite* sprite, int32_t offsetX, int32_t offsetY, int32_t w, int32_t h, uint32_t colour);

    // ---- device resource -------------------------------------------------
    bool OnLostDevice() override;
    bool OnResetDevice(IDirect3DDevice9* device) override;
    int32_t GetPriority() override { return 0; }
    uint32_t GetType() override { return RESOURCE_UI_SERVER; }

    // ---- windows (ServerWindows.cpp) ------------------------------------
    std::unique_ptr<Window> CreateControlById(int classId);
    std::unique_ptr<Window> CreateControlByName(const char* className);
    bool LoadWindowTemplate(const char* templateName, const char* path);
    Window* CreateWindow(const char* templateName, int32_t id, int32_t unused, WindowHandler* handler,
                         const WindowRect* rect);
    Window* CreateFrameWindow(const WindowRect& rect);
    Window* FindWindow(int32_t id) const;
    void RemoveWindow(Window* window);
    void DestroyAllWindows();
    void PushModal(Window* window);
    void PopModal(Window* window);
    Window* FindWindowAtCursor(bool visibleOnly) const;
    Window* FindTopWindowAtCursor() const;
    bool StartDrag(Window* window);
    void CancelDrag();
    void HideHint() { hintState = HintState::FadingOut; }
    void ShowHint(const char* text, int32_t x, int32_t y);
    // For a handler answering the hint text event: the hint stands over the
    // region (a cell of a list) instead of below the pointer, and fades once
    // the pointer leaves the region.
    void PlaceHintOver(const UIClipRect& region)
    {
        hintRegion = region;
        hintRegionActive = true;
    }
    void Update();
    void Draw(float dt);
    // A window leaves every list and pointer of the server; its destructor
    // calls this, so that nothing points to a deleted window.
    void ForgetWindow(Window* window);
    // Queues a window to draw after all others this frame.
    void QueueOnTop(Window* window);

    bool LoadSpriteSet(int32_t id, const char* path);
    void UnloadSpriteSet(int32_t id);
    SpriteSet* FindSpriteSet(int32_t id) const;
    bool HasSpriteSet(int32_t id) const { return FindSpriteSet(id) != nullptr; }
    SpriteSet* FindSpriteSetByName(const char* setName) const;
    Sprite* FindSprite(const char* spriteName) const;
    void RegisterSkin(WindowSkin* skin);
    WindowSkin* FindSkin(const char* skinName) const;
    int GetSkinCount() const;
    WindowSkin* GetSkin(int index) const;
    void LoadLocalStrings(const char* path);
    const char* GetLocalString(int32_t id) const;

    // ---- state the windows and controls work with ----------------------
    RenderServer* GetRenderer() const { return renderServer; }
    InputServer* GetInput() const { return inputServer; }
    Font* GetFont(int index) const { return fonts[static_cast<size_t>(index)].get(); }
    // Unloads one font; later fonts move down an index.
    void RemoveFont(int index);
    int GetTemplateCount() const { return static_cast<int>(templates.size()); }
    Window* GetTemplateWindow(int index) const { return templates[static_cast<size_t>(index)].window.get(); }
    // Unloads one window template; later templates move down an index.
    void RemoveTemplate(int index);
    const Window::List::Links& GetTopWindows() const { return topWindows.GetLinks(); }
    // A window made elsewhere joins the top-level windows, last.
    Window* AddTopWindow(std::unique_ptr<Window> window) { return topWindows.PushBack(std::move(window)); }
    // The vertices admitted to the batch buffer, and the first of the run
    // not yet drawn.
    uint32_t GetUsedVertices() const { return usedVertices; }
    uint32_t GetRunStart() const { return runStart; }
    // The clip of the text drawn; PushTextClip and PopTextClip nest it.
    const UIClipRect& GetTextClip() const { return textClip; }
    void SetTextClip(const UIClipRect& clip) { textClip = clip; }
    // The scale of the scaled text, as fractions of the screen.
    void SetTextScale(float x, float y)
    {
        textScaleX = x;
        textScaleY = y;
    }
    // A handler whose Draw runs before the windows draw and whose PostDraw
    // runs after them (null: none).
    void SetDrawHook(WindowHandler* hook) { drawHook = hook; }
    WindowHandler* GetDrawHook() const { return drawHook; }
    // The cursor drawn at the end of the frame (-1: none) and its colour.
    int32_t GetCursor() const { return cursorIndex; }
    void SetCursor(int32_t index) { cursorIndex = index; }
    void SetCursorColor(uint32_t colour) { cursorColor = colour; }
    int GetCursorAttachmentCount() const { return cursorAttachments.Count(); }
    // The seconds of the frame being drawn.
    float GetFrameTime() const { return frameTime; }
    void SetFrameTime(float seconds) { frameTime = seconds; }
    uint32_t GetFrameBorderColor() const { return frameBorderColor; }
    uint32_t GetCaptionBarColor() const { return captionBarColor; }
    uint32_t GetCaptionTextColor() const { return captionTextColor; }
    // The window whose hint is shown or fading.
    Window* GetHintWindow() const { return hintWindow; }
    const UIClipRect& GetHintRect() const { return hintRect; }
    const char* GetHintText() const { return hintText.c_str(); }
    void SetHintWindow(Window* window) { hintWindow = window; }
    // The depth buffer is cleared once a frame, before the first model view
    // that draws into it; a scene drawn before the interface wrote depth
    // that the next model view must not see.
    void ClearDepthOnce()
    {
        if (!depthCleared)
            ClearDepth();
    }
    void MarkSceneDepth() { depthCleared = false; }
    // A press or release taken by one control is not taken by another in the
    // same frame's dispatch.
    bool IsClickConsumed() const { return clickConsumed; }
    void ConsumeClick() { clickConsumed = true; }
    void ReleaseClick() { clickConsumed = false; }
    // The input event being dispatched this frame.
    const InputEvent& GetInputEvent() const { return inputEvent; }
    // Replaces the localised strings (as LoadLocalStrings does).
    void SetLocalStrings(std::vector<LocalString> strings) { localStrings = std::move(strings); }
    Window* GetModalWindow() const { return modalWindow; }
    int GetModalStackDepth() const { return modalStack.Count(); }
    bool IsDragging() const { return dragWindow != nullptr; }
    Window* GetDragWindow() const { return dragWindow; }
    Window* GetDropTarget() const { return dropTarget; }
    // The control that takes the input while it is open (a drop list);
    // other controls leave the input alone meanwhile.
    Window* GetCapturedControl() const { return capturedControl; }
    void SetCapturedControl(Window* control) { capturedControl = control; }
    bool IsCapturedElsewhere(const Window* control) const { return capturedControl && capturedControl != control; }
    // A control that goes or closes gives the input back if it held it.
    void ReleaseCapture(const Window* control)
    {
        if (capturedControl == control)
            capturedControl = nullptr;
    }

private:
    // Batch admission of n vertices with texture t; null when the buffer
    // could not be locked (nothing may be written then).
    UIVertex* Admit(int32_t n, Texture* texture);
    // After a glyph: a buffer with too little room left is flushed.
    void EndGlyph(bool scaled);
    // Text admission before the first glyph; false when nothing can be drawn.
    bool AdmitText(Texture* texture);
    void WriteQuad(UIVertex* out, const float corners[4][2], const float us[4], const float vs[4],
                   const uint32_t colours[4]);
    void WriteQuad(UIVertex* out, float l, float t, float r, float b, const float us[4], const float vs[4],
                   uint32_t colour);
    void DrawLayers(Sprite* sprite, float x, float y, uint32_t colour);
    void DrawStretched(Sprite* sprite, const UIRect& rect, uint32_t colour, const float* fractions);
    void DrawScaledText(int fontIndex, float x, float y, uint32_t colour, const char* text, bool smooth);
    void BuildStateBlock();
    void ProcessDeferredRemovals();
    static float RealTime();

    Window* dragWindow = nullptr;
    Window* dropTarget = nullptr;
    GrowArray<CursorAttachment> cursorAttachments{8};
    std::vector<std::unique_ptr<Font>> fonts;
    std::vector<WindowTemplate> templates;
    Window::List topWindows;
    uint32_t usedVertices = 0;
    uint32_t runStart = 0;
    UIClipRect textClip = {0, 0, 0, 0};
    RenderServer* renderServer = nullptr;
    InputServer* inputServer = nullptr;
    float textScaleX = 1.0f;
    float textScaleY = 1.0f;
    int32_t cursorIndex = -1;
    uint32_t cursorColor = 0xFFFFFFFF;
    float frameTime = 1.0f;
    uint32_t frameBorderColor = 0xFF646464;
    uint32_t captionBarColor = 0xC8FF9B32;
    uint32_t captionTextColor = 0xFF000000;
    Window* hintWindow = nullptr;
    IntrusiveList<WindowSkin> skins;
    bool depthCleared = false;
    bool clickConsumed = false;
    InputEvent inputEvent = {};
    std::vector<LocalString> localStrings;
    Window* modalWindow = nullptr;
    GrowArray<Window*> modalStack{8};
    Window* capturedControl = nullptr;
    bool drawEnabled = true;
    GrowArray<CursorImage> cursors{4};
    std::unique_ptr<DeviceVertexBuffer> vertexBuffer;
    int32_t pendingTriangles = 0;
    RootServer* rootServer = nullptr;
    UIVertex* writePointer = nullptr;
    bool batchClosed = false;
    bool drawing = false;
    Texture* batchTexture = UI_NO_BATCH_TEXTURE;
    std::unique_ptr<RenderStateBlock> stateBlock;
    VertexFormat* vertexFormat = nullptr;
    UIClipRect clipStack[UI_CLIP_STACK] = {};
    int32_t clipDepth = 0;
    uint32_t buttonState = 0;
    // Owned: a set goes when it is unloaded with no other holder left.
    OwningList<SpriteSet> spriteSets;
    uint32_t frameFillColor = 0x9E646464;
    int32_t lastMouseX = -1;
    int32_t lastMouseY = -1;
    HintState hintState = HintState::Waiting;
    float hoverTime = 0.0f;
    float hintAlpha = 0.0f;
    UIClipRect hintRect = {0, 0, 0, 0};
    String hintText;
    bool dispatching = false;
    GrowArray<Window*> deferredRemovals{32};
    GrowArray<Window*> onTopWindows{16};
    float lastLeftPressTime = 0.0f;
    bool hintRegionActive = false;
    UIClipRect hintRegion = {0, 0, 0, 0};
    WindowHandler* drawHook = nullptr;
    // True while Draw walks the windows; removals then wait like those
    // requested during the dispatch.
    bool drawingWindows = false;
};

// The application's side of the interface: the server made and initialised
// after the render and input servers (shut down with delete, before the
// input server); each frame BeginUIFrame after InputServer::Update, then the
// game's own 2-D drawing, then EndUIFrame, which also hands out the input
// queues' newest entries.
Server* CreateAppUIServer();
void BeginUIFrame(float frameTime);
void EndUIFrame();

extern Server* g_opUIServer;
inline Server* GetUIServer() { return g_opUIServer; }

}  // namespace Vask
