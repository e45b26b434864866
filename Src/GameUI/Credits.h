#pragma once
// The credits screen: the full-screen overlay of kind 3 over the credits
// level's cut-scene.
#include "Core/Math.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

class RenderServer;
class RichTextDocument;
class Server;
class Sprite;

constexpr int32_t CREDITS_LIGHTS = 7;

// The times (seconds, ascending) at which the music beats (kind 0) or the
// screen flashes (kind 2), read from a file of little-endian floats.
struct CreditsSyncTrack {
    // A missing file logs its warning and leaves the track empty (false).
    bool Load(const char* path, int32_t trackKind);
    // Passes every time not later than the given one; how many.
    int32_t Advance(float time);

    int32_t kind = 0;
    std::vector<float> times;
    int32_t next = 0;
};

// A flare on a point of the level.
struct CreditsLight {
    Vec3 position{0.0f, 0.0f, 0.0f};
    float radius = 3.0f;
    bool visible = false;
    bool drawn = false;
    float fade = 0.0f;
    int32_t size = 0;
    int32_t screenX = 0;
    int32_t screenY = 0;
    float scale = 1.0f;
    uint32_t colour = 0;
};

class CreditsScreen : public GameOverlay {
public:
    CreditsScreen();
    ~CreditsScreen() override;
    int32_t GetKind() override { return 3; }
    // The argument: a text file, optionally followed by <factor> for its
    // scrolling speed.
    bool Open(const char* argument) override;
    void Draw(float dt) override;

    static void ParseArgument(const char* argument, std::string* path, float* factor);
    // A flare's size in pixels (before scaling) at the distance.
    static int32_t LightSize(float distance, float scale);
    void LoadText(const char* path);
    void UpdateSync(float dt);
    void UpdateLights(float dt);

    Sprite* back01 = nullptr;
    Sprite* strips = nullptr;
    Sprite* bar = nullptr;
    Sprite* flare = nullptr;
    CreditsSyncTrack tracks[2];
    float startTime = -1.0f;
    CreditsLight lights[CREDITS_LIGHTS];
    ScrollStrip scrollStrips[SCROLL_STRIPS];
    int32_t knownHeight = 0;
    int32_t knownWidth = 0;
    float beat = 0.0f;
    float flash = 0.0f;
    float exitTimer = -1.0f;
    std::unique_ptr<RichTextDocument> text;
    int32_t textX = 0;
    int32_t textY = 0;
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    float scrollSpeed = 2.0f;
    float speedFactor = 1.0f;
    float scrollEnd = 1000.0f;
    float scrollPos = 0.0f;
    float postBlend = 0.0f;
    // The cut-scene's time at the last sync update.
    float syncTime = 0.0f;

private:
    void DrawLights(Server* server, RenderServer* render);
    void DrawText(Server* server, RenderServer* render, float dt);

    bool m_bSpriteSetLoaded = false;
};

GameOverlay* CreateCreditsScreen();

}  // namespace Vask
