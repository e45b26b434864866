#pragma once
// The base of every 2-D interface element: a rectangle in screen pixels with
// a position relative to its parent, a tree of child windows, colours, a
// caption, sprites, a handler that hears its events, and a fade or slide.
// Top-level windows are cloned from templates read from value trees.
#include "Core/Containers.h"
#include "Core/SharedRef.h"
#include "RenderSystem/RefObject.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Server;
class Sprite;
class Window;
struct VScriptNode;

// Window flag bits.
constexpr uint32_t WINDOW_HIDDEN = 0x2;
constexpr uint32_t WINDOW_DROP_TARGET = 0x8;
constexpr uint32_t WINDOW_DISABLED = 0x10;
constexpr uint32_t WINDOW_FRAMED = 0x20;
constexpr uint32_t WINDOW_SCALED_TEXT = 0x40;
constexpr uint32_t WINDOW_OWNER_TEXT = 0x80;
constexpr uint32_t WINDOW_ON_TOP_QUEUED = 0x100;
constexpr uint32_t WINDOW_ARROW_FOCUS = 0x200;
constexpr uint32_t WINDOW_ENTER_CLICKS = 0x400;
constexpr uint32_t WINDOW_NOTIFY_DESTROYED = 0x1000;
constexpr uint32_t WINDOW_TEXT_ALPHA_FOLLOWS = 0x2000;
constexpr uint32_t WINDOW_DRAG_PENDING = 0x8000000;
constexpr uint32_t WINDOW_CLOSING = 0x10000000;
constexpr uint32_t WINDOW_RAW_INPUT = 0x20000000;

// Event codes.
constexpr int32_t WINDOW_EVENT_DESTROYED = 100;
constexpr int32_t WINDOW_EVENT_DROP_ENTER = 110;
constexpr int32_t WINDOW_EVENT_DROP_LEAVE = 111;
constexpr int32_t WINDOW_EVENT_CREATED = 123;
constexpr int32_t WINDOW_EVENT_DRAG_BEGIN = 124;
constexpr int32_t WINDOW_EVENT_DRAG_END = 125;
constexpr int32_t WINDOW_EVENT_CLOSING = 126;
constexpr int32_t WINDOW_EVENT_DELETED = 127;
constexpr int32_t WINDOW_EVENT_HINT_TEXT = 3002;

// Messages of HandleMessage.
constexpr int32_t WINDOW_MSG_HIDE = 108;
constexpr int32_t WINDOW_MSG_IS_HIDDEN = 109;
constexpr int32_t WINDOW_MSG_ENABLE = 112;
constexpr int32_t WINDOW_MSG_IS_ENABLED = 113;
constexpr int32_t WINDOW_MSG_TEXT_FORMAT = 114;
constexpr int32_t WINDOW_MSG_MOVE = 116;

// Animation types.
constexpr int32_t ANIM_NONE = 0;
constexpr int32_t ANIM_FADE_IN = 1;
constexpr int32_t ANIM_FADE_OUT = 2;
constexpr int32_t ANIM_SLIDE_LEFT = 3;
constexpr int32_t ANIM_SLIDE_RIGHT = 4;

// Text format bits.
constexpr int32_t TEXT_RIGHT = 0x2;
constexpr int32_t TEXT_BOTTOM = 0x4;
constexpr int32_t TEXT_CENTER_X = 0x8;
constexpr int32_t TEXT_CENTER_Y = 0x10;

// Input event button bits.
constexpr uint32_t INPUT_LEFT_PRESSED = 0x1;
constexpr uint32_t INPUT_RIGHT_PRESSED = 0x2;
constexpr uint32_t INPUT_LEFT_RELEASED = 0x4;
constexpr uint32_t INPUT_RIGHT_RELEASED = 0x8;
constexpr uint32_t INPUT_DOUBLE_CLICK = 0x10;

// Drag answer bits (event 124).
constexpr int32_t DRAG_REFUSE = 0x1;
constexpr int32_t DRAG_NO_SPRITE = 0x2;
constexpr int32_t DRAG_USE_OFFSET = 0x4;

// What every window gets once per frame.
struct InputEvent {
    int32_t x;
    int32_t y;
    int32_t wheel;
    int16_t key;
    int16_t character;
    uint32_t buttons;
};

struct WindowEvent {
    Window* window;
    int32_t id;
    int32_t code;
    intptr_t a;
    intptr_t b;
};

// The game's screens; a window does not own its handler.
class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    virtual bool WantsRawInput() { return false; }
    virtual bool PreInput(Window*, const InputEvent&) { return false; }
    virtual bool OnEvent(const WindowEvent&) { return false; }
    virtual void Draw(Server*, Window*) {}
    virtual void DrawText(Server*, Window*) {}
    virtual void DrawItem(Server*, Window*, int /*item*/, int /*kind*/, int* /*rect*/) {}
    virtual void PostDraw(Server*, Window*) {}
};

// A named painter of windows, registered with the server.
class WindowSkin : public RefObject {
public:
    virtual const char* GetName() = 0;
    virtual void Initialize() {}
    virtual void Draw(Server* server, Window* window) = 0;
    virtual void DrawRect(Server* server, int x, int y, int width, int height, uint32_t colour, int style) = 0;

    WindowSkin* m_pNext = nullptr;
    WindowSkin* m_pPrev = nullptr;
};

// The sound identifiers of the controls and how they are played.
struct UISoundSet {
    using PlayFn = void (*)(int32_t soundId, void* user);
    int32_t sounds[16] = {};
    PlayFn play = nullptr;
    void* user = nullptr;
};

struct WindowRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

class Window {
    // The links in the parent's children or in the server's top windows.
    Window* m_pNext = nullptr;
    Window* m_pPrev = nullptr;

public:
    // An owning list of windows through their own links.
    using List = OwningList<Window, &Window::m_pNext, &Window::m_pPrev>;

    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // ---- virtual operations -------------------------------------------
    virtual bool Load(const VScriptNode& node);
    virtual int GetClassId() { return 0; }
    virtual void SetSize(int w, int h);
    virtual void Scale(float sx, float sy);
    virtual void SetTextScale(bool, float, float) {}
    virtual void GetTextExtent(int out[2]);
    virtual void Draw(Server* server);
    // A control may take the event's key (set it to 0) so that no later
    // window sees it.
    virtual void ProcessInput(InputEvent& event, Server* server);
    virtual bool HandleMessage(int code, intptr_t a, intptr_t b);
    virtual Window* Clone();
    virtual bool CanFocus() { return false; }
    virtual bool IsTabStop() { return CanFocus(); }
    virtual bool BeginDrag();
    virtual void EndDrag(Window* dropTarget);
    virtual Sprite* GetDragSprite(int mouseX, int mouseY, int* outWidth, int* outHeight, int* packedOffset);

    // ---- operations ---------------------------------------------------
    void SetCaption(const char* text);
    const char* GetCaption() const { return caption ? caption.get() : ""; }
    void SetFont(uint8_t index) { font = index; }
    void UpdatePosition();
    void StartAnimation(int32_t type, float p);
    void StopAnimation() { animType = ANIM_NONE; }
    int32_t GetAnimationType() const { return animType; }
    // The fade's rate per second, or the slide's end.
    float GetAnimationTarget() const { return animTarget; }
    void SetAlpha(int a);
    void SetBaseAlpha(uint8_t b);
    uint8_t GetBaseAlpha() const { return baseAlpha; }
    int32_t GetGroupId() const { return groupId; }
    // Where the pending or running drag was pressed.
    int32_t GetDragStartX() const { return dragStartX; }
    int32_t GetDragStartY() const { return dragStartY; }
    void SetCaptionRect(const WindowRect& rect) { captionRect = rect; }
    int32_t GetCaptionCapacity() const { return captionCapacity; }
    // The rectangles that take the hits instead of the whole window (shared
    // with the clones); none: the whole window.
    void SetDirtyRects(std::shared_ptr<WindowRect[]> rects, int32_t count)
    {
        dirtyRects = std::move(rects);
        dirtyRectCount = dirtyRects ? count : 0;
    }
    const WindowRect* GetDirtyRects() const { return dirtyRects.get(); }
    // The window's own sprites (shared with its clones).
    const Sprite* GetSprites() const { return sprites.get(); }
    int GetAlpha() const;
    void SetHandler(WindowHandler* newHandler);
    WindowHandler* GetHandler() const { return handler; }
    void SetUISounds(UISoundSet* set, bool recursive);
    const UISoundSet* GetUISounds() const { return sounds; }
    bool SetSkin(const char* skinName);
    void SetSkinByIndex(int index);
    Sprite* FindSprite(const char* spriteName) const;
    void LoadSprites(const VScriptNode& node);
    Window* FindChild(int32_t id) const;
    Window* GetChild(int n) const;
    // Takes the child in, last; answers it.
    Window* AddChild(std::unique_ptr<Window> child);
    // Takes a child of this window out and hands it over (null for another's).
    std::unique_ptr<Window> RemoveChild(Window* child);
    void DeleteChildren();
    void DeleteChildrenById(int32_t id);
    Window* CreateChild(const char* className, const WindowRect* rect);
    void Notify(int32_t code, intptr_t a, intptr_t b);
    void DetectDrag(const InputEvent& event, Server* server);
    Window* FindDropTarget(int32_t px, int32_t py);
    void FocusFirstChild();
    void FocusNext();
    void FocusPrevious();
    void GetCaptionOffset(int* dx, int* dy);
    void Close(int32_t animationType, float p);
    // Hit test: left and top edges outside, right and bottom edges inside.
    bool Contains(int32_t px, int32_t py) const;
    bool IsHidden() const { return (flags & WINDOW_HIDDEN) != 0; }
    bool IsDisabled() const { return (flags & WINDOW_DISABLED) != 0; }
    // True when this window is the other one or lies inside its tree.
    bool IsInside(const Window* other) const;
    // Copies the window part of source into target (clones of the controls).
    static void CopyTo(const Window* source, Window* target);

    // ---- place, look and tree -------------------------------------------
    // The position in the parent, and on the screen once UpdatePosition ran.
    int32_t GetX() const { return x; }
    int32_t GetY() const { return y; }
    void SetPosition(int32_t newX, int32_t newY)
    {
        x = newX;
        y = newY;
    }
    int32_t GetAbsX() const { return absX; }
    int32_t GetAbsY() const { return absY; }
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    uint32_t GetFlags() const { return flags; }
    void SetFlags(uint32_t newFlags) { flags = newFlags; }
    uint32_t GetWindowColor() const { return windowColor; }
    void SetWindowColor(uint32_t colour) { windowColor = colour; }
    uint32_t GetTextColor() const { return textColor; }
    void SetTextColor(uint32_t colour) { textColor = colour; }
    uint8_t GetFont() const { return font; }
    int32_t GetTextFormat() const { return textFormat; }
    void SetTextFormat(int32_t format) { textFormat = format; }
    int32_t GetUniqueId() const { return uniqueId; }
    void SetUniqueId(int32_t id) { uniqueId = id; }
    Window* GetParent() const { return parent; }
    Window* GetFirstChild() const { return children.Head(); }
    Window* GetLastChild() const { return children.Tail(); }
    // The next and the previous child of the same parent.
    Window* GetNext() const { return m_pNext; }
    Window* GetPrev() const { return m_pPrev; }
    Window* GetFocusedChild() const { return focusedChild; }
    void SetFocusedChild(Window* child) { focusedChild = child; }
    Sprite* GetDrawSprite() const { return drawSprite.Get(); }
    WindowSkin* GetSkin() const { return skin.Get(); }

protected:
    // The caption's buffer and its size in bytes (an edit grows it for typing).
    std::unique_ptr<char[]> caption;
    int32_t captionCapacity = 0;

    // The animation step of Draw; true when the window closed and went away.
    bool Animate(float dt);
    void DrawFrame(Server* server);
    void SetDrawSprite(Sprite* sprite);
    void MoveFocus(bool forward);
    // Shifts where the window is drawn, until the next UpdatePosition.
    void MoveOnScreen(int32_t dx, int32_t dy)
    {
        absX += dx;
        absY += dy;
    }
    bool IsFocusable(Window* child) { return !child->IsHidden() && !child->IsDisabled() && child->CanFocus(); }

private:
    int32_t x = 0;
    int32_t y = 0;
    uint16_t width = 300;
    uint16_t height = 300;
    int32_t absX = 0;
    int32_t absY = 0;
    uint32_t flags = 0;
    uint32_t windowColor = 0xFFFFFFFF;
    uint32_t textColor = 0xFFFFFFFF;
    uint8_t font = 0;
    int32_t textFormat = 0;
    int32_t uniqueId = -1;
    // Owned; a child is out of the list before its destructor runs.
    List children;
    Window* parent = nullptr;
    SharedRef<Sprite> drawSprite;
    SharedRef<WindowSkin> skin;
    Window* focusedChild = nullptr;
    // Where a pending drag was pressed.
    uint16_t dragStartX = 0;
    uint16_t dragStartY = 0;
    WindowRect captionRect = {0, 0, 0, 0};
    uint8_t baseAlpha = 255;
    int32_t groupId = 0;
    float animValue = 0.0f;
    float animTarget = 0.0f;
    float animSpeed = 0.0f;
    int32_t animType = ANIM_NONE;
    // Shared with the clones made from this window.
    std::shared_ptr<WindowRect[]> dirtyRects;
    int32_t dirtyRectCount = 0;
    std::shared_ptr<Sprite[]> sprites;
    int32_t spriteCount = 0;
    // Neither is owned: the screen that hears the events, the sounds played.
    WindowHandler* handler = nullptr;
    UISoundSet* sounds = nullptr;
};

}  // namespace Vask
