/*
 * Shows one laid-out RichTextDocument in a window and moves between documents through links,
 * messages and a history of paths. New documents come in through LoadDocument, which loads and
 * lays out the new one, moves the shown one to previousDocument and resets the scrolling; Draw
 * then blends the two until the fade ends. While previousDocument is set, link input, back, home
 * and the load message are refused. Draw also produces the link rectangles that ProcessInput
 * tests, so a link can be hit only after it has been drawn.
 */
#include "UI/RichText.h"

#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "UI/RichTextDocument.h"
#include "UI/Server.h"
#include "UI/TemplateValues.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

constexpr float CROSS_FADE_RATE = 2.0f;  // per second: half a second
const char* const BACK_TARGET = "$back";

}  // namespace

RichText::RichText() = default;

RichText::~RichText()
{
    UnlinkScrollTarget(this, scrollBar);
}

bool RichText::Load(const VScriptNode& node)
{
    ReadUInt(node, "ScrollID", &scrollId);
    ReadUInt(node, "LinkColor", &linkColor);
    ReadUInt(node, "LinkSelectColor", &linkSelectColor);
    return Window::Load(node);
}

void RichText::SetTextScale(bool enable, float referenceWidth, float referenceHeight)
{
    SetControlTextScale(this, &textScale, enable, referenceWidth, referenceHeight);
}

bool RichText::SetText(const char* path, bool addToHistory)
{
    if (!path) {
        document.Reset();
        return true;
    }
    return LoadDocument(path, addToHistory);
}

bool RichText::LoadDocument(const char* path, bool addToHistory)
{
    String resolved;
    ResolvePathString(path, &resolved);
    // The new document is loaded in full before the shown one is touched, so a failed load changes
    // nothing on screen.
    RichTextDocument* loaded = new RichTextDocument();
    if (!loaded->Load(resolved.c_str())) {
        loaded->Release();
        return false;
    }
    if (document) {
        if (addToHistory)
            history.Add(String(document->GetPath()));
        // The outgoing document keeps its own offset and height, because ApplyScroll below sets
        // drawOffset and viewHeight for the new one.
        previousDocument = std::move(document);
        previousDrawOffset = drawOffset;
        previousViewHeight = viewHeight;
        fadeProgress = 0.0f;
        Notify(RICHTEXT_EVENT_REPLACED, 0, 0);
    }
    const int32_t alignment = (GetTextFormat() & TEXT_RIGHT) && (GetTextFormat() & TEXT_CENTER_X) ? RT_ALIGN_JUSTIFY
                              : (GetTextFormat() & TEXT_RIGHT)                                    ? RT_ALIGN_RIGHT
                              : (GetTextFormat() & TEXT_CENTER_X)                                 ? RT_ALIGN_CENTRE
                                                                                                  : RT_ALIGN_LEFT;
    document = SharedRef<RichTextDocument>::Adopt(loaded);
    document->defaultTextColor = GetTextColor();
    // The scale has to be set before Layout, which measures with it, and the total height can be
    // read only once Layout has built the lines.
    if (HasScaledText(this))
        document->SetScale(true, textScale.x, textScale.y, imageScale);
    document->Layout(GetWidth(), alignment, GetFont());
    document->SetLinkColors(linkColor, linkSelectColor);
    totalHeight = document->GetTotalHeight();
    // A 500 pixel document in a 200 pixel window scrolls by up to 300; one that fits gives 0.
    maxScroll = totalHeight < GetHeight() ? 0 : totalHeight - GetHeight();
    hoveredLink = -1;
    scrollPosition = 0;
    ApplyScroll();
    SetUpScrollBar();
    return true;
}

void RichText::SetUpScrollBar()
{
    scrollBar = LinkedScrollBar(this, scrollBar);
    if (scrollBar)
        SetScrolledRange(scrollBar, maxScroll, GetHeight(), 0);
}

void RichText::ApplyScroll()
{
    if (!document)
        return;
    scrollPosition = std::clamp(scrollPosition, 0, std::max(maxScroll, 0));
    // Render adds the offset to the window's top, so scrolling down by 40 draws the document at
    // -40.
    drawOffset = -scrollPosition;
    viewHeight = GetHeight();
    // The link rectangles are screen positions from the last draw and no longer match, so they
    // stay off until the next draw makes them anew.
    hoveredLink = -1;
    document->ClearLinkStates();
}

void RichText::ScrollTo(float y)
{
    if (!document)
        return;
    scrollPosition = static_cast<int32_t>(y);
    ApplyScroll();
}

void RichText::Back()
{
    const int32_t count = history.Count();
    if (count == 0 || previousDocument)
        return;
    // The document being left is not recorded: after a, b and c the history holds a and b, and
    // going back from c loads b and leaves a.
    const String path = history[count - 1];
    LoadDocument(path.c_str(), false);
    history.RemoveAt(count - 1);
}

void RichText::Home()
{
    if (history.Count() == 0 || previousDocument)
        return;
    const String path = history[0];
    LoadDocument(path.c_str(), false);
    history.Clear();
}

void RichText::FollowLink(int32_t index)
{
    if (!document || index < 0 || index >= document->GetLinkCount())
        return;
    const char* target = document->GetLink(index).target;
    if (std::strcmp(target, BACK_TARGET) == 0) {
        Back();
        return;
    }
    // The target lives in the document, which the load may replace.
    const String path(target);
    LoadDocument(path.c_str(), true);
}

bool RichText::HandleMessage(int code, intptr_t a, intptr_t b)
{
    switch (code) {
    case SCROLL_MSG_VERTICAL:
        if (document) {
            scrollPosition = static_cast<int32_t>(a);
            ApplyScroll();
        }
        return true;
    case RICHTEXT_MSG_BACK: Back(); return true;
    case RICHTEXT_MSG_HOME: Home(); return true;
    case RICHTEXT_MSG_LOAD:
        // Refused while a fade runs; back and home also do nothing then, but still report the
        // message as handled.
        if (previousDocument || !a)
            return false;
        return LoadDocument(reinterpret_cast<const char*>(a), b != 0);
    case RICHTEXT_MSG_CLEAR_HISTORY: ClearHistory(); return true;
    default: return Window::HandleMessage(code, a, b);
    }
}

void RichText::ProcessInput(InputEvent& e, Server*)
{
    // Setting scrollId to 0 afterwards makes this a one-time lookup; a document loaded earlier
    // passes its range to the bar now.
    if (scrollId != 0) {
        scrollBar = LinkSiblingScrollBar(this, static_cast<int32_t>(scrollId));
        if (document)
            SetUpScrollBar();
        scrollId = 0;
    }
    if (document && !previousDocument) {
        const int32_t before = hoveredLink;
        hoveredLink = -1;
        for (int32_t i = 0; i < document->GetLinkCount(); ++i) {
            RichTextLink& link = document->GetLink(i);
            if (!link.hasRects)
                continue;
            bool on = false;
            for (int32_t r = 0; r < link.rectCount && !on; ++r) {
                const RichTextLinkRect& rect = link.rects[r];
                on = e.x >= rect.x0 && e.x < rect.x1 && e.y >= rect.y0 && e.y < rect.y1;
            }
            if (on && (e.buttons & INPUT_LEFT_PRESSED)) {
                // Following the link may replace the document that link and the loop refer to, so
                // neither is used afterwards.
                FollowLink(i);
                PlayControlSound(this, UI_SOUND_CLICK);
                return;
            }
            if (on)
                hoveredLink = i;
            link.hovered = on;
        }
        // One sound per change: moving straight from one link to another gives the focus sound,
        // leaving for empty space the unfocus sound.
        if (hoveredLink != before)
            PlayControlSound(this, hoveredLink >= 0 ? UI_SOUND_FOCUS : UI_SOUND_UNFOCUS);
    }
    if ((e.buttons & INPUT_RIGHT_PRESSED) && GetHandler() && Contains(e.x, e.y))
        Notify(RICHTEXT_EVENT_RIGHT_PRESS, 0, 0);
}

void RichText::Draw(Server* s)
{
    if (GetSkin())
        GetSkin()->Draw(s, this);
    if (!document)
        return;
    ViewportClip clip;
    if (!clip.BeginWindow(s, this))
        return;
    const uint32_t alpha = GetTextColor() >> 24;
    float progress = 1.0f;
    if (!previousDocument) {
        document->Render(s, GetAbsX(), GetAbsY(), drawOffset, viewHeight, alpha);
    } else {
        // A frame of 0.1 s adds 0.2, so at that rate the fade takes five frames. It advances only
        // here, so a window that is not drawn stays in its fade and keeps navigation waiting.
        fadeProgress = std::min(fadeProgress + CROSS_FADE_RATE * s->GetFrameTime(), 1.0f);
        progress = fadeProgress;
        previousDocument->Render(s, GetAbsX(), GetAbsY(), previousDrawOffset, previousViewHeight,
                                 static_cast<uint32_t>(static_cast<float>(alpha) * (1.0f - progress)));
        document->Render(s, GetAbsX(), GetAbsY(), drawOffset, viewHeight,
                         static_cast<uint32_t>(static_cast<float>(alpha) * progress));
        if (progress >= 1.0f) {
            // Releasing the old document is what ends the fade and lets links and messages work
            // again.
            previousDocument.Reset();
        }
    }
    const uint32_t lineAlpha = static_cast<uint32_t>(static_cast<float>(alpha) * progress);
    // The first pass draws a line one pixel high just below each link rectangle; the second
    // repeats the hovered link's in its own colour on top. Both must follow Render, which has just
    // refilled the rectangles.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < document->GetLinkCount(); ++i) {
            const RichTextLink& link = document->GetLink(i);
            if (!link.hasRects || (pass == 1 && i != hoveredLink))
                continue;
            const uint32_t colour = pass == 0 ? WithAlpha(document->linkColor, lineAlpha)
                                              : WithAlpha(document->hoveredLinkColor, alpha);
            for (int32_t r = 0; r < link.rectCount; ++r) {
                const RichTextLinkRect& rect = link.rects[r];
                s->FillRect({static_cast<float>(rect.x0), static_cast<float>(rect.y1), static_cast<float>(rect.x1),
                             static_cast<float>(rect.y1 + 1)},
                            colour);
            }
        }
    }
    clip.EndWindow();
}

Window* RichText::Clone()
{
    RichText* copy = new RichText();
    CopyTo(this, copy);
    copy->scrollId = scrollId;
    copy->linkColor = linkColor;
    copy->linkSelectColor = linkSelectColor;
    copy->textScale = textScale;
    copy->imageScale = imageScale;
    return copy;
}

}  // namespace Vask
