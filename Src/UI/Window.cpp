/*
 * Implements the tree of nested windows on which the controls build: loading from templates,
 * layout, animation, drawing, input, focus and dragging. A parent owns its children in a linked
 * list, and drawing, input, alpha and handler changes walk down that list. Positions are stored
 * relative to the parent; UpdatePosition derives the absolute ones, which drawing and hit tests
 * use, so it has to run after a move. Draw also advances the running animation. An animated close
 * therefore takes two steps: Close starts the animation, and the Draw that finishes it calls Close
 * again.
 */
#include "UI/Window.h"

#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Core/VScript.h"
#include "Input/InputServer.h"
#include "UI/ControlSupport.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "UI/TemplateValues.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// Takes red, green, blue, alpha and gives 0xAARRGGBB: {255, 128, 0, 255} becomes 0xFFFF8000. Alpha
// needs no mask because the shift pushes its higher bits out.
uint32_t PackColor(const int32_t rgba[4])
{
    return (static_cast<uint32_t>(rgba[3]) << 24) | (static_cast<uint32_t>(rgba[0] & 0xFF) << 16) |
           (static_cast<uint32_t>(rgba[1] & 0xFF) << 8) | static_cast<uint32_t>(rgba[2] & 0xFF);
}

}  // namespace

Window::Window() = default;

Window::~Window()
{
    // Out of its parent's (or the server's) list by now.
    VASK_DEBUG_ASSERT(!m_pNext && !m_pPrev);
    // Children are destroyed here in the body, while their parent is still whole. Each child's
    // destructor in turn makes the server forget that child.
    skin.Reset();
    DeleteChildren();
    drawSprite.Reset();
    // Nothing of the server may point here once the window is gone.
    if (Server* server = GetUIServer())
        server->ForgetWindow(this);
}

void Window::SetDrawSprite(Sprite* sprite)
{
    drawSprite = SharedRef<Sprite>::Share(sprite);
}

// ---------------------------------------------------------------------------
// Loading

bool Window::Load(const VScriptNode& node)
{
    // Scratch space for the widest key, four numbers. Values are used only right after a
    // successful read, so leftovers of an earlier key never reach a member.
    int32_t values[4];
    if (ReadInts(node, "size", values, 2))
        SetSize(values[0], values[1]);
    if (ReadInts(node, "position", values, 2)) {
        x = values[0];
        y = values[1];
    }
    if (const char* text = ReadText(node, "caption")) {
        // A dollar sign marks a localized text: the four characters after it form the code to look
        // up, as in \"$ABCD\". Without a server the caption becomes empty.
        if (text[0] == '$') {
            Server* server = GetUIServer();
            SetCaption(server ? server->GetLocalString(static_cast<int32_t>(MakeFourCC(text + 1))) : "");
        } else {
            SetCaption(text);
        }
    }
    if (ReadInts(node, "font", values, 1))
        font = static_cast<uint8_t>(values[0]);
    if (ReadInts(node, "textFormat", values, 1))
        textFormat = values[0];
    if (ReadInts(node, "textColor", values, 4))
        textColor = PackColor(values);
    if (ReadInts(node, "windowColor", values, 4)) {
        windowColor = PackColor(values);
        // The alpha inside windowColor changes with every fade, so the template's value is kept
        // apart as the reference for SetAlpha and GetAlpha.
        baseAlpha = static_cast<uint8_t>(values[3]);
    }
    if (ReadInts(node, "groupID", values, 1))
        groupId = values[0];
    // Replaces the whole flag word, so bits set before loading do not survive this key.
    if (ReadInts(node, "Flags", values, 1))
        flags = static_cast<uint32_t>(values[0]);
    if (ReadInts(node, "captionRect", values, 4))
        captionRect = {values[0], values[1], values[2], values[3]};
    // The name is looked up here and then through the parents; a name not found leaves the window
    // without a sprite.
    if (const char* spriteName = ReadText(node, "drawSprite"))
        SetDrawSprite(FindSprite(spriteName));
    if (const VScriptNode* rects = node.FindChild("DirtyRects")) {
        dirtyRectCount = rects->CountAttributes("DirtyRect");
        // One slot per DirtyRect, held by a shared pointer so that clones can use the same array.
        // A refused entry still uses up its slot, which keeps the count and the indices in step.
        dirtyRects = dirtyRectCount > 0 ? std::make_shared<WindowRect[]>(static_cast<size_t>(dirtyRectCount)) : nullptr;
        VScriptIterator it;
        int32_t index = 0;
        for (const VScriptAttribute* a = rects->FindFirstAttribute("DirtyRect", it); a && index < dirtyRectCount;
             a = rects->FindNextAttribute(it), ++index) {
            if (ReadAttributeInts(a, values, 4))
                dirtyRects[index] = {values[0], values[1], values[2], values[3]};
        }
    }
    if (ReadInts(node, "UniqueID", values, 1))
        uniqueId = values[0];

    Server* server = GetUIServer();
    VScriptIterator it;
    for (const VScriptNode* child = node.FindFirstChild("control", it); child; child = node.FindNextChild(it)) {
        const char* className = child->value.c_str();
        std::unique_ptr<Window> control = server ? server->CreateControlByName(className) : nullptr;
        // A class the server cannot create stops the program, whereas a control that fails to load
        // is only dropped with a warning.
        if (!control)
            FatalError("Unknown ui_control classID(%s)", className);
        // Must come before Load: the child resolves its sprite names by climbing through its
        // parent.
        control->parent = this;
        if (control->Load(*child)) {
            // A loaded child never keeps the id 0. Several may end up with 1, and FindChild(1)
            // then returns the first of them.
            if (control->uniqueId == 0)
                control->uniqueId = 1;
            // Absolute positions are not set here. AddChild computes them for the whole subtree
            // when it is attached; otherwise UpdatePosition must be called on the top window.
            children.PushBack(std::move(control));
        } else {
            LogMessage("WARNING: Failed to load ui_control, classID(%s)", className);
        }
    }
    return true;
}

// Call this before Load if the window's own drawSprite, or one of its children, names a sprite
// from this node, since Load looks the names up at once.
void Window::LoadSprites(const VScriptNode& node)
{
    sprites = LoadSpriteArray(node, &spriteCount);
}

// ---------------------------------------------------------------------------
// Size, text, position and alpha

void Window::SetSize(int w, int h)
{
    // Sizes are held in 16 bits, so both must lie between 0 and 65535; 65536 would become 0.
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
}

// Scales this window's size but not its own position; only the children's positions, which are
// relative to it, are scaled. Fractions are cut off, so a width of 101 at 0.5 becomes 50. Absolute
// positions stay old until UpdatePosition runs.
void Window::Scale(float sx, float sy)
{
    width = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(width) * sx));
    height = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(height) * sy));
    for (Window* child = children.Head(); child; child = child->m_pNext) {
        child->x = static_cast<int32_t>(static_cast<float>(child->x) * sx);
        child->y = static_cast<int32_t>(static_cast<float>(child->y) * sy);
        child->Scale(sx, sy);
    }
}

void Window::GetTextExtent(int out[2])
{
    out[0] = 0;
    out[1] = 0;
    Server* server = GetUIServer();
    // The font is an index that a template sets freely, so it is checked against the server's
    // count. On any failure the extent stays 0, 0.
    if (caption && caption[0] && server && font < server->GetFontCount())
        server->MeasureText(font, caption.get(), out);
}

void Window::SetCaption(const char* text)
{
    // Null empties the caption but keeps the buffer for the next text.
    if (!text) {
        if (caption)
            caption[0] = '\0';
        return;
    }
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    // A new buffer gets 64 spare characters: a text of 10 reserves 75 bytes, and texts up to 74
    // then fit without another allocation. The old buffer is freed before the copy, so text must
    // not point into the present caption.
    if (captionCapacity < length + 1) {
        captionCapacity = length + 65;
        caption = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(captionCapacity));
    }
    std::memcpy(caption.get(), text, static_cast<size_t>(length) + 1);
}

// Relies on the parent's absolute position being right already, so start at the topmost window
// that moved. A child at x 20 in a parent at 100 lands at 120.
void Window::UpdatePosition()
{
    absX = x + (parent ? parent->absX : 0);
    absY = y + (parent ? parent->absY : 0);
    for (Window* child = children.Head(); child; child = child->m_pNext)
        child->UpdatePosition();
}

void Window::StartAnimation(int32_t type, float p)
{
    switch (type) {
    // For fades animTarget holds the speed, not an end value. With p = 1 it is 5 per unit of frame
    // time, so the fade takes 0.2 units; a larger p fades faster.
    case ANIM_FADE_IN:
        animValue = 0.0f;
        animTarget = 5.0f * p;
        break;
    case ANIM_FADE_OUT:
        animValue = 1.0f;
        animTarget = 5.0f * p;
        break;
    // For slides p is the duration, so a larger p is slower. The way is the window's own width:
    // 200 pixels with p = 0.5 give a speed of 400.
    case ANIM_SLIDE_LEFT:
        animValue = static_cast<float>(x);
        animTarget = static_cast<float>(x - width);
        animSpeed = static_cast<float>(width) / p;
        break;
    case ANIM_SLIDE_RIGHT:
        animValue = static_cast<float>(x);
        animTarget = static_cast<float>(x + width);
        animSpeed = static_cast<float>(width) / p;
        break;
    // An unknown type is stored as no animation, which Animate ignores.
    default:
        type = ANIM_NONE;
        break;
    }
    animType = type;
}

// Expects a from 0 to 255 and applies it to the base alpha: base 128 with a = 128 gives 64.
// Starting from the base and not from the present colour keeps repeated calls from fading further
// and further. Children receive the plain a, since each applies its own base.
void Window::SetAlpha(int a)
{
    const uint32_t window = static_cast<uint32_t>(a) * baseAlpha / 255;
    windowColor = (windowColor & 0x00FFFFFF) | (window << 24);
    const uint32_t text = (flags & WINDOW_TEXT_ALPHA_FOLLOWS) ? window : static_cast<uint32_t>(a);
    textColor = (textColor & 0x00FFFFFF) | (text << 24);
    for (Window* child = children.Head(); child; child = child->m_pNext)
        child->SetAlpha(a);
}

// Setting the base also resets the fade to full, for this window and for its whole subtree.
void Window::SetBaseAlpha(uint8_t b)
{
    baseAlpha = b;
    SetAlpha(255);
}

int Window::GetAlpha() const
{
    // A window of base alpha 0 is fully transparent whatever its fade.
    if (baseAlpha == 0)
        return 0;
    // Reverses SetAlpha, but both divisions round down: base 128 set to 128 is stored as 64 and
    // read back as 127.
    return static_cast<int>((windowColor >> 24) * 255u / baseAlpha);
}

// ---------------------------------------------------------------------------
// Handler, sounds, skin and sprites

void Window::SetHandler(WindowHandler* newHandler)
{
    // Reaches the children present now; AddChild does not pass the handler on to later ones. A
    // handler that does not ask for raw input leaves the bit alone, so a template's own setting
    // stands.
    handler = newHandler;
    if (!newHandler)
        flags &= ~WINDOW_RAW_INPUT;
    else if (newHandler->WantsRawInput())
        flags |= WINDOW_RAW_INPUT;
    for (Window* child = children.Head(); child; child = child->m_pNext)
        child->SetHandler(newHandler);
}

void Window::SetUISounds(UISoundSet* set, bool recursive)
{
    // A set without a play function is refused and the present one stays, while null removes the
    // sounds.
    if (set && !set->play)
        return;
    sounds = set;
    if (recursive)
        for (Window* child = children.Head(); child; child = child->m_pNext)
            child->SetUISounds(set, true);
}

bool Window::SetSkin(const char* skinName)
{
    Server* server = GetUIServer();
    WindowSkin* found = server ? server->FindSkin(skinName) : nullptr;
    if (!found)
        return false;
    // Skin and sprite are alternatives, so the sprite goes. This comes after the lookup, so an
    // unknown skin name changes nothing.
    SetDrawSprite(nullptr);
    skin = SharedRef<WindowSkin>::Share(found);
    return true;
}

void Window::SetSkinByIndex(int index)
{
    Server* server = GetUIServer();
    WindowSkin* found = server ? server->GetSkin(index) : nullptr;
    if (!found)
        return;
    SetDrawSprite(nullptr);
    skin = SharedRef<WindowSkin>::Share(found);
}

// The nearest window that has the name wins, so a child's sprite hides its parent's. The result
// points into that window's array.
Sprite* Window::FindSprite(const char* spriteName) const
{
    for (const Window* window = this; window; window = window->parent) {
        const int index = FindSpriteInArray(window->sprites.get(), window->spriteCount, spriteName);
        if (index >= 0)
            return &window->sprites[index];
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Children

Window* Window::FindChild(int32_t id) const
{
    // Looks at direct children only and returns the first match, as ids need not be unique.
    for (Window* child = children.Head(); child; child = child->m_pNext)
        if (child->uniqueId == id)
            return child;
    return nullptr;
}

// Counts from 1: GetChild(1) is the first child. Numbers below 1 or past the end give null.
Window* Window::GetChild(int n) const
{
    Window* child = children.Head();
    for (int i = 1; child && i < n; ++i)
        child = child->m_pNext;
    return n >= 1 ? child : nullptr;
}

Window* Window::AddChild(std::unique_ptr<Window> child)
{
    if (!child)
        return nullptr;
    // The parent has to be set before UpdatePosition, which adds the parent's absolute position.
    // The list owns the child from here on; the returned pointer is only for use.
    child->parent = this;
    Window* added = children.PushBack(std::move(child));
    added->UpdatePosition();
    return added;
}

// Hands ownership back to the caller, so ignoring the result destroys the child. A window with
// another parent is refused. The focus must be given up here because focusedChild is a plain
// pointer that would otherwise dangle.
std::unique_ptr<Window> Window::RemoveChild(Window* child)
{
    if (!child || child->parent != this)
        return nullptr;
    if (focusedChild == child)
        focusedChild = nullptr;
    child->parent = nullptr;
    return children.Release(child);
}

void Window::DeleteChildren()
{
    focusedChild = nullptr;
    children.Clear();
}

void Window::DeleteChildrenById(int32_t id)
{
    Window* child = children.Head();
    while (child) {
        // Read before Erase, which destroys the child along with its link.
        Window* next = child->m_pNext;
        if (child->uniqueId == id) {
            if (focusedChild == child)
                focusedChild = nullptr;
            children.Erase(child);
        }
        child = next;
    }
}

Window* Window::CreateChild(const char* className, const WindowRect* rect)
{
    Server* server = GetUIServer();
    std::unique_ptr<Window> child = server ? server->CreateControlByName(className) : nullptr;
    if (!child)
        return nullptr;
    // The rectangle's top counts from below the caption bar: with a caption bottom of 20 and a top
    // of 5, y is 25. Without a rectangle the control keeps the position and size it was created
    // with.
    if (rect) {
        child->x = rect->left;
        child->y = captionRect.bottom + rect->top;
        child->SetSize(rect->right - rect->left, rect->bottom - rect->top);
    }
    return AddChild(std::move(child));
}

// The handler runs inside this call, so arguments may point to the caller's locals, as BeginDrag
// does. Without a handler the event is dropped.
void Window::Notify(int32_t code, intptr_t a, intptr_t b)
{
    if (handler)
        handler->OnEvent({this, uniqueId, code, a, b});
}

bool Window::Contains(int32_t px, int32_t py) const
{
    // Dirty rectangles replace the window's box as its sensitive area, so a point inside the box
    // but outside all of them misses.
    if (dirtyRectCount > 0 && dirtyRects) {
        for (int32_t i = 0; i < dirtyRectCount; ++i) {
            const WindowRect& r = dirtyRects[i];
            if (absX + r.left < px && px <= absX + r.right && absY + r.top < py && py <= absY + r.bottom)
                return true;
        }
        return false;
    }
    // The left and top edges are excluded, the right and bottom ones included: at absX 100 with a
    // width of 50, 101 to 150 hit.
    return absX < px && px <= absX + width && absY < py && py <= absY + height;
}

// A window counts as inside itself.
bool Window::IsInside(const Window* other) const
{
    for (const Window* window = this; window; window = window->parent)
        if (window == other)
            return true;
    return false;
}

bool Window::HandleMessage(int code, intptr_t a, intptr_t b)
{
    // What a means depends on the code: a switch, a number, or the address of an int32_t that
    // receives the answer and may be null. Unknown codes also return true, so the result does not
    // show whether a message was handled.
    switch (code) {
    case WINDOW_MSG_HIDE:
        flags = a ? (flags | WINDOW_HIDDEN) : (flags & ~WINDOW_HIDDEN);
        break;
    case WINDOW_MSG_IS_HIDDEN:
        if (a)
            *reinterpret_cast<int32_t*>(a) = IsHidden() ? 1 : 0;
        break;
    case WINDOW_MSG_ENABLE:
        flags = a ? (flags & ~WINDOW_DISABLED) : (flags | WINDOW_DISABLED);
        break;
    case WINDOW_MSG_IS_ENABLED:
        if (a)
            *reinterpret_cast<int32_t*>(a) = IsDisabled() ? 0 : 1;
        break;
    case WINDOW_MSG_TEXT_FORMAT:
        textFormat = static_cast<int32_t>(a);
        break;
    case WINDOW_MSG_MOVE:
        x = static_cast<int32_t>(a);
        y = static_cast<int32_t>(b);
        UpdatePosition();
        break;
    default:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Drawing

void Window::GetCaptionOffset(int* dx, int* dy)
{
    *dx = 0;
    *dy = 0;
    // Format 0 stands for the top-left corner, so nothing has to be measured.
    if (textFormat == 0)
        return;
    int size[2];
    GetTextExtent(size);
    AlignInArea(textFormat, size, width, height, dx, dy);
}

void Window::DrawFrame(Server* s)
{
    const float l = static_cast<float>(absX);
    const float t = static_cast<float>(absY);
    const float r = static_cast<float>(absX + width);
    const float b = static_cast<float>(absY + height);
    // The area is filled first, then the four one-pixel borders go over its edges, and the caption
    // bar comes last.
    s->FillRect({l, t, r, b}, windowColor);
    s->FillRect({l, t, r, t + 1.0f}, s->GetFrameBorderColor());
    s->FillRect({l, b - 1.0f, r, b}, s->GetFrameBorderColor());
    s->FillRect({l, t, l + 1.0f, b}, s->GetFrameBorderColor());
    s->FillRect({r - 1.0f, t, r, b}, s->GetFrameBorderColor());
    const WindowRect& c = captionRect;
    // A caption rectangle without width or height means a frame without a caption bar, and so
    // without caption text.
    if (c.left == c.right || c.top == c.bottom)
        return;
    // The bar is inset by one pixel so that it does not cover the border. A caption rectangle of
    // 0, 0, 200, 20 fills 1 to 199 by 1 to 19, and the dividing line takes the row from 19 to 20.
    s->FillRect({l + static_cast<float>(c.left + 1), t + static_cast<float>(c.top + 1),
                 l + static_cast<float>(c.right - 1), t + static_cast<float>(c.bottom - 1)},
                s->GetCaptionBarColor());
    s->FillRect({l + static_cast<float>(c.left + 1), t + static_cast<float>(c.bottom - 1),
                 l + static_cast<float>(c.right - 1), t + static_cast<float>(c.bottom)},
                s->GetFrameBorderColor());
    if (!caption || !caption[0] || font >= s->GetFontCount())
        return;
    int dx = 0;
    int dy = 0;
    // Aligned within the caption bar, unlike GetCaptionOffset, which uses the whole window.
    if (textFormat != 0) {
        int size[2];
        s->MeasureText(font, caption.get(), size);
        AlignInArea(textFormat, size, c.right - c.left, c.bottom - c.top, &dx, &dy);
    }
    s->DrawText(font, l + static_cast<float>(c.left + dx), t + static_cast<float>(c.top + dy), s->GetCaptionTextColor(),
                caption.get());
}

// Advances the animation by one frame. True means that a closing animation has ended and Close has
// run, so the window may no longer exist and the caller must not touch it again.
bool Window::Animate(float dt)
{
    bool ended = false;
    switch (animType) {
    case ANIM_FADE_IN:
    case ANIM_FADE_OUT:
        if (animType == ANIM_FADE_IN) {
            animValue += dt * animTarget;
            if (animValue > 1.0f) {
                animValue = 1.0f;
                ended = true;
            }
        } else {
            animValue -= dt * animTarget;
            if (animValue < 0.0f) {
                animValue = 0.0f;
                ended = true;
            }
        }
        SetAlpha(static_cast<int>(animValue * 255.0f));
        break;
    case ANIM_SLIDE_LEFT:
    case ANIM_SLIDE_RIGHT:
        if (animType == ANIM_SLIDE_LEFT) {
            animValue -= dt * animSpeed;
            // A long frame can overshoot, so the value is set to the target and the window ends
            // exactly there.
            if (animValue < animTarget) {
                animValue = animTarget;
                ended = true;
            }
        } else {
            animValue += dt * animSpeed;
            if (animValue > animTarget) {
                animValue = animTarget;
                ended = true;
            }
        }
        // Only x loses the fraction; animValue keeps it, so a slide of 0.4 pixels per frame still
        // adds up.
        x = static_cast<int32_t>(animValue);
        UpdatePosition();
        break;
    default:
        return false;
    }
    if (!ended)
        return false;
    animType = ANIM_NONE;
    if (flags & WINDOW_CLOSING) {
        // Close returns at once while this flag is set, so it has to be cleared first. ANIM_NONE
        // then picks the immediate close instead of another animation.
        flags &= ~WINDOW_CLOSING;
        Close(ANIM_NONE, 1.0f);
        return true;
    }
    return false;
}

void Window::Draw(Server* s)
{
    if (flags & WINDOW_FRAMED)
        DrawFrame(s);
    // After a true result this window may be destroyed, so leave without reading any member.
    if (Animate(s->GetFrameTime()))
        return;
    // Only one of the three paints the background: the skin, else the sprite, else the handler's
    // Draw. PostDraw runs in every case, after the children.
    if (skin)
        skin->Draw(s, this);
    else if (drawSprite)
        s->DrawSpriteStretchedColor(drawSprite.Get(),
                                    {static_cast<float>(absX), static_cast<float>(absY),
                                     static_cast<float>(absX + width), static_cast<float>(absY + height)},
                                    windowColor);
    else if (handler)
        handler->Draw(s, this);
    // Later children paint over earlier ones. Disabled children are still drawn; only input passes
    // them over.
    for (Window* child = children.Head(); child; child = child->m_pNext)
        if (!child->IsHidden())
            child->Draw(s);
    if (handler)
        handler->PostDraw(s, this);
}

// ---------------------------------------------------------------------------
// Input and focus

void Window::ProcessInput(InputEvent& e, Server* s)
{
    // A handler that returns true here swallows the event: no focus moves and no child sees it.
    if ((flags & WINDOW_RAW_INPUT) && handler && handler->PreInput(this, e))
        return;
    // The focus moves before the children get the event, so they already see the new focus while
    // handling the same key.
    if ((flags & WINDOW_ARROW_FOCUS) && !s->IsCapturedElsewhere(this)) {
        if (e.key == 200 || e.key == 203)
            FocusPrevious();
        else if (e.key == 205 || e.key == 208)
            FocusNext();
    }
    // The link is read after the child has handled the event, so a handler must not destroy that
    // child during the call.
    for (Window* child = children.Head(); child; child = child->m_pNext)
        if (!child->IsHidden() && !child->IsDisabled())
            child->ProcessInput(e, s);
}

// When no child is focusable, the focus stays as it was.
void Window::FocusFirstChild()
{
    for (Window* child = children.Head(); child; child = child->m_pNext) {
        if (IsFocusable(child)) {
            focusedChild = child;
            return;
        }
    }
}

void Window::FocusNext() { MoveFocus(true); }

void Window::FocusPrevious() { MoveFocus(false); }

// From the focused child to the next focusable one in the direction,
// wrapping at the end of the list; with nothing focused the first tab stop
// is the starting point.
void Window::MoveFocus(bool forward)
{
    // A child leaves the focus when it is taken out or goes.
    VASK_DEBUG_ASSERT(!focusedChild || focusedChild->parent == this);
    // The tab stop is only where the search starts, and the step follows at once: with A as tab
    // stop and B after it, the first FocusNext lands on B.
    if (!focusedChild) {
        for (Window* child = children.Head(); child; child = child->m_pNext) {
            if (!child->IsHidden() && !child->IsDisabled() && child->IsTabStop()) {
                focusedChild = child;
                break;
            }
        }
        if (!focusedChild) {
            // Without a tab stop the first focusable child gets the focus, whatever the direction,
            // and no further step is made.
            FocusFirstChild();
            return;
        }
    }
    auto step = [forward](Window* w) { return forward ? w->m_pNext : w->m_pPrev; };
    for (Window* child = step(focusedChild); child; child = step(child)) {
        if (IsFocusable(child)) {
            focusedChild = child;
            return;
        }
    }
    // Starts again at the opposite end and stops at the focused child, so no child is tried twice.
    // With A, B, C and the focus on C, going forward tries A, then B. If none is focusable, the
    // focus stays.
    for (Window* child = forward ? children.Head() : children.Tail(); child && child != focusedChild;
         child = step(child)) {
        if (IsFocusable(child)) {
            focusedChild = child;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Drag and drop

void Window::DetectDrag(const InputEvent& e, Server* s)
{
    if (s->IsDragging())
        return;
    // A press inside arms the drag, a release disarms it, and movement of more than 3 pixels on
    // either axis starts it: from 100, reaching 103 does nothing and 104 starts.
    if (e.buttons & INPUT_LEFT_PRESSED) {
        if (Contains(e.x, e.y)) {
            flags |= WINDOW_DRAG_PENDING;
            dragStartX = static_cast<uint16_t>(e.x);
            dragStartY = static_cast<uint16_t>(e.y);
        }
    } else if (e.buttons & INPUT_LEFT_RELEASED) {
        flags &= ~WINDOW_DRAG_PENDING;
    } else if ((flags & WINDOW_DRAG_PENDING) &&
               (std::abs(dragStartX - e.x) > 3 || std::abs(dragStartY - e.y) > 3)) {
        // Cleared before the drag starts, so that one press leads to one drag at most.
        flags &= ~WINDOW_DRAG_PENDING;
        Window* modal = s->GetModalWindow();
        // With the pointer at -1, -1 and a usable modal window present, the pending drag is
        // dropped instead of started.
        if (e.x == -1 && e.y == -1 && modal && !modal->IsHidden() && !modal->IsDisabled())
            return;
        s->StartDrag(this);
    }
}

// Searches direct children only, and the first match in the list wins. The window itself is
// returned without testing the point, so the caller must know that the point lies inside it.
Window* Window::FindDropTarget(int32_t px, int32_t py)
{
    for (Window* child = children.Head(); child; child = child->m_pNext)
        if ((child->flags & WINDOW_DROP_TARGET) && !child->IsHidden() && !child->IsDisabled() &&
            child->Contains(px, py))
            return child;
    return (flags & WINDOW_DROP_TARGET) ? this : nullptr;
}

bool Window::BeginDrag()
{
    int32_t answer = 0;
    int32_t handlerOffset = 0;
    // The handler writes its answer bits and an offset through these two addresses, which are
    // valid only during the call. An answer left at 0 means a drag with the usual sprite.
    if (handler)
        Notify(WINDOW_EVENT_DRAG_BEGIN, reinterpret_cast<intptr_t>(&answer), reinterpret_cast<intptr_t>(&handlerOffset));
    if (answer & DRAG_REFUSE)
        return false;
    Server* server = GetUIServer();
    InputServer* input = GetInputServer();
    // Without a sprite the drag still goes ahead and returns true; just nothing is attached to the
    // cursor.
    if (!(answer & DRAG_NO_SPRITE) && server && input) {
        int w = 0;
        int h = 0;
        // The value -1 marks that GetDragSprite supplied no offset.
        int packed = -1;
        Sprite* sprite = GetDragSprite(input->cursorX, input->cursorY, &w, &h, &packed);
        if (sprite) {
            int32_t ox;
            int32_t oy;
            if ((answer & DRAG_USE_OFFSET) || packed != -1) {
                const int32_t offset = (answer & DRAG_USE_OFFSET) ? handlerOffset : packed;
                // The casts to int16_t bring back the signs: 0xFFFCFFF6 gives -10 and -4. An
                // offset from the handler uses the same packing and takes precedence over the
                // sprite's.
                ox = static_cast<int16_t>(offset & 0xFFFF);
                oy = static_cast<int16_t>((offset >> 16) & 0xFFFF);
            } else {
                // Keeps the sprite where the window stands: a window at 100 with the cursor at 110
                // gives -10.
                ox = absX - input->cursorX;
                oy = absY - input->cursorY;
            }
            if (w == 0) {
                w = static_cast<int>(sprite->width);
                h = static_cast<int>(sprite->height);
            }
            server->AttachToCursor(sprite, ox, oy, w, h, 0xFFFFFFFF);
        }
    }
    return true;
}

void Window::EndDrag(Window* target)
{
    Notify(WINDOW_EVENT_DRAG_END, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(target));
}

// Leaves the outputs alone, so BeginDrag falls back to the sprite's own size and the window's
// corner.
Sprite* Window::GetDragSprite(int, int, int*, int*, int*) { return drawSprite.Get(); }

// ---------------------------------------------------------------------------
// Closing and cloning

void Window::Close(int32_t animationType, float p)
{
    // Further calls are ignored while a closing animation runs, so it can neither restart nor be
    // cut short.
    if (flags & WINDOW_CLOSING)
        return;
    Server* server = GetUIServer();
    // An animated close only starts here. The window stays in place and keeps being drawn until
    // Animate calls Close again.
    if (animationType != ANIM_NONE) {
        if (server)
            server->HideHint();
        Notify(WINDOW_EVENT_CLOSING, 0, 0);
        StartAnimation(animationType, p);
        flags |= WINDOW_CLOSING;
        return;
    }
    // A child belongs to its parent's list and is not removed here; use RemoveChild or
    // DeleteChildrenById for that.
    if (parent)
        return;
    Notify(WINDOW_EVENT_CLOSING, 0, 0);
    // The server may destroy the window in this call, so nothing may follow that uses its members.
    if (server)
        server->RemoveWindow(this);
}

// Copies appearance, layout and children for the Clone methods. The handler and the focused child
// are left out, so a clone needs its own SetHandler call before it reports events.
void Window::CopyTo(const Window* source, Window* target)
{
    target->x = source->x;
    target->y = source->y;
    target->width = source->width;
    target->height = source->height;
    target->absX = source->absX;
    target->absY = source->absY;
    target->flags = source->flags;
    target->windowColor = source->windowColor;
    target->textColor = source->textColor;
    target->baseAlpha = source->baseAlpha;
    target->captionRect = source->captionRect;
    target->font = source->font;
    target->textFormat = source->textFormat;
    target->groupId = source->groupId;
    // Only the pointer is copied; the target is not yet in that parent's list. AddChild sets the
    // parent anew and links it.
    target->parent = source->parent;
    target->uniqueId = source->uniqueId;
    target->animType = source->animType;
    target->animValue = source->animValue;
    target->animTarget = source->animTarget;
    target->sounds = source->sounds;
    if (source->skin)
        target->skin = source->skin;
    target->SetDrawSprite(source->drawSprite.Get());
    if (source->caption)
        target->SetCaption(source->caption.get());
    target->dirtyRects = source->dirtyRects;
    target->dirtyRectCount = source->dirtyRectCount;
    // The array is shared, not duplicated, so sprites found in it stay alive for the clone even
    // when the source goes first.
    target->sprites = source->sprites;
    target->spriteCount = source->spriteCount;
    for (Window* child = source->children.Head(); child; child = child->m_pNext) {
        std::unique_ptr<Window> copy(child->Clone());
        // Clone has copied the child's parent, which is still the source, so it must be redirected
        // to the target.
        copy->parent = target;
        target->children.PushBack(std::move(copy));
    }
}

// The caller owns the result. A derived control needs its own version, or copying a tree would
// turn it into a plain window.
Window* Window::Clone()
{
    Window* copy = new Window();
    CopyTo(this, copy);
    return copy;
}

}  // namespace Vask
