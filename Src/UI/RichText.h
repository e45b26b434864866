#pragma once
// RichText (class 8): shows a rich-text document loaded from a file,
// scrolled through a linked ScrollBar, with links that light up under the
// pointer and load another document when clicked. It remembers the
// documents it came from (a link to "$back" and the back and home messages
// return to them) and cross-fades from the previous document to a new one
// over half a second; navigation waits while a cross-fade runs.
#include "Core/Containers.h"
#include "Core/SharedRef.h"
#include "UI/Controls.h"

#include <cstdint>

namespace Vask {

class RichTextDocument;

constexpr int32_t RICHTEXT_MSG_BACK = 2701;
constexpr int32_t RICHTEXT_MSG_HOME = 2702;
constexpr int32_t RICHTEXT_MSG_LOAD = 2703;  // a: path, b: non-null to record the shown one
constexpr int32_t RICHTEXT_MSG_CLEAR_HISTORY = 2705;
constexpr int32_t RICHTEXT_EVENT_REPLACED = 2704;
constexpr int32_t RICHTEXT_EVENT_RIGHT_PRESS = 2707;

class RichText : public Window {
public:
    RichText();
    ~RichText() override;
    bool Load(const VScriptNode& node) override;
    int GetClassId() override { return UI_CLASS_RICHTEXT; }
    void SetTextScale(bool enable, float referenceWidth, float referenceHeight) override;
    void Draw(Server* server) override;
    void ProcessInput(InputEvent& event, Server* server) override;
    bool HandleMessage(int code, intptr_t a, intptr_t b) override;
    Window* Clone() override;

    // A null path shows nothing; otherwise the document is loaded (false,
    // with the shown one kept, when it cannot be read).
    bool SetText(const char* path, bool addToHistory);
    void ScrollTo(float y);
    void SetImageScale(float scale) { imageScale = scale; }
    void ClearHistory() { history.Clear(); }
    void RemoveHistoryEntry(int32_t index) { history.RemoveAt(index); }
    void FollowLink(int32_t link);
    bool IsFading() const { return previousDocument != nullptr; }
    RichTextDocument* GetDocument() const { return document.Get(); }

    uint32_t scrollId = 0;
    ScrollBar* scrollBar = nullptr;
    SharedRef<RichTextDocument> document;
    int32_t drawOffset = 0;
    int32_t viewHeight = 0;
    int32_t totalHeight = 0;
    int32_t maxScroll = 0;
    int32_t scrollPosition = 0;
    float fadeProgress = 0.0f;
    SharedRef<RichTextDocument> previousDocument;
    int32_t previousDrawOffset = 0;
    int32_t previousViewHeight = 0;
    int32_t hoveredLink = -1;
    uint32_t linkColor = 0xFFFFFFFF;
    uint32_t linkSelectColor = 0xFF0000FF;
    StringArray history{16};
    TextScale textScale;
    float imageScale = 1.0f;

private:
    bool LoadDocument(const char* path, bool addToHistory);
    void ApplyScroll();
    void SetUpScrollBar();
    void Back();
    void Home();
};

}  // namespace Vask
