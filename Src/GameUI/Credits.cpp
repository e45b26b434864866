// The credits (overlay kind 3): over the credits level's cut-scene the
// credits text scrolls, strips and a picture tint the view, flares shine on
// seven points of the level, the screen flashes with the music, and after
// 211 seconds the overlay fades out and hands back to the level's script.
#include "GameUI/Credits.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "GameUI/Hud.h"
#include "Script/ScriptHost.h"
#include "Game/level/CutScene.h"
#include "Game/level/Level.h"
#include "Game/level/LevelController.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "Core/Stream.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Font.h"
#include "UI/RichTextDocument.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "World/Camera.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Vask {

namespace {

const char* const CREDITS_TEXT = "game:Levels\\Credits\\credits.txt";
const char* const CREDITS_SYNC = "game:Levels\\Credits\\sync.dat";
const char* const CREDITS_FLASH = "game:Levels\\Credits\\flash.dat";
const char* const CREDITS_SPRITES = "game:Levels\\Credits\\uisprites.vaskvs";
constexpr uint32_t CREDITS_SPRITE_SET = 0x43524544;  // 'CRED'
// Read against the music or level time in UpdateSync, while the text below scrolls by the frame
// time Draw gets. The two clocks are not tied to each other.
constexpr float CREDITS_LENGTH = 211.0f;
// The time the text's path is spread over when the speed factor is 1. It is a second less than
// CREDITS_LENGTH, so the text comes to rest before the exit starts.
constexpr float CREDITS_TEXT_SECONDS = 210.0f;
constexpr int32_t CREDITS_FONT = 4;

struct LightPlace {
    float x, y, z, scale;
};
// World positions. The last number scales only the part of the size that grows near the camera: by
// LightSize the fourth flare peaks at 24 + 40 * 0.5 = 44 where the others reach 64.
const LightPlace LIGHT_PLACES[CREDITS_LIGHTS] = {
    {-65.818f, -25.654f, -29.805f, 1.0f}, {-22.776f, -30.562f, -31.124f, 1.0f}, {-52.554f, -35.212f, -30.606f, 1.0f},
    {-31.772f, -27.926f, 0.668f, 0.5f},   {-35.830f, -27.408f, 3.683f, 1.0f},   {-20.502f, -24.509f, 26.812f, 1.0f},
    {-88.647f, -29.372f, -31.514f, 1.0f},
};

// Null when there is no level or it is of another class, so callers test the result.
// g_GameUIAppLink itself must be set by then.
Level* CreditsLevel() { return dynamic_cast<Level*>(g_GameUIAppLink->GetLevel()); }

// "OnLockCreditsExit" of the level's script with the flag, when it is there.
void CallExitLock(bool unlocked)
{
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    // The current table is state of the shared script host, so it is put back whether or not the
    // function was found.
    const char* previous = host->GetTable();
    host->SetTable("Level");
    if (host->HasFunction("OnLockCreditsExit")) {
        const ScriptCallValue argument = ScriptCallValue::Boolean(unlocked);
        host->CallFunction("OnLockCreditsExit", &argument, 1, nullptr, 0);
    }
    host->SetTable(previous);
}

// The controller's kind is what makes the static_cast valid. Null for a null level, no controller
// or one of another kind.
CutScene* RunningCutScene(Level* level)
{
    LevelController* controller = level ? level->Control().GetController() : nullptr;
    return controller && controller->GetKind() == CONTROLLER_CUT_SCENE ? static_cast<CutScene*>(controller) : nullptr;
}

}  // namespace

// Starts the track over, so it can be called again. Returns false only when the file does not
// open; a failed read leaves an empty track and still returns true. A file of 10 bytes gives two
// times and reads 8 bytes.
bool CreditsSyncTrack::Load(const char* path, int32_t trackKind)
{
    kind = trackKind;
    times.clear();
    next = 0;
    String resolved;
    VfsStreamReader file;
    if (!file.Open(ResolvePathString(path, &resolved))) {
        LogMessage("WARNING: Failed to initialize sync data <%s>", path);
        return false;
    }
    // Whole floats only: a trailing part of one is left.
    times.resize(static_cast<size_t>(std::max<int64_t>(0, file.BytesLeft()) / 4));
    const int32_t wanted = static_cast<int32_t>(times.size() * 4);
    if (wanted > 0 && !file.Read(times.data(), wanted))
        times.clear();
    return true;
}

// next only moves forward, so a time fires once even if the clock steps back, and the times must
// ascend. With times 1.0, 1.5 and 4.0 a first call at 2.0 returns 2 and leaves next at 2, and a
// second call at 2.0 returns 0.
int32_t CreditsSyncTrack::Advance(float time)
{
    int32_t fired = 0;
    while (next < static_cast<int32_t>(times.size()) && time >= times[static_cast<size_t>(next)]) {
        ++next;
        ++fired;
    }
    return fired;
}

CreditsScreen::CreditsScreen() = default;

CreditsScreen::~CreditsScreen()
{
    // Goes through the addresses of the members so that each one is cleared along with its
    // release.
    for (Sprite** sprite : {&back01, &strips, &bar, &flare})
        if (*sprite) {
            (*sprite)->Release();
            *sprite = nullptr;
        }
    // The text's pictures are sprites of the set: it goes first.
    text.reset();
    // Set only when Open loaded the set or added itself to its count, so there is one unload for
    // that one claim and none after a failed load.
    if (m_bSpriteSetLoaded)
        if (Server* server = GetGameUIServer())
            server->UnloadSpriteSet(static_cast<int32_t>(CREDITS_SPRITE_SET));
}

// "game:a.txt<1.5>" gives the path "game:a.txt" and the factor 1.5, as strtof stops at the '>'.
// Null gives the standard text at factor 1. An empty argument, or one that begins with '<', gives
// an empty path, not the standard one.
void CreditsScreen::ParseArgument(const char* argument, std::string* path, float* factor)
{
    *path = CREDITS_TEXT;
    *factor = 1.0f;
    if (!argument)
        return;
    // Characters past the 511th are dropped, a '<' among them too.
    const std::string text(argument, std::min<size_t>(std::strlen(argument), 511));
    const size_t open = text.find('<');
    if (open == std::string::npos) {
        *path = text;
        return;
    }
    // strtof gives 0 when no number follows the '<'. That, negative values, anything under 0.001
    // and infinities or NaN all become factor 1, so the scroll can neither stand still nor run
    // backwards.
    const float value = std::strtof(text.c_str() + open + 1, nullptr);
    *factor = value < 0.001f || !std::isfinite(value) ? 1.0f : value;
    *path = text.substr(0, open);
}

// Returns true even when pictures, sprite set or text are missing: the drawing code tests for each
// and leaves it out.
bool CreditsScreen::Open(const char* argument)
{
    std::string path;
    ParseArgument(argument, &path, &speedFactor);
    postBlend = 0.0f;
    // When effect slot 4 already holds the look that Draw ends at (1, 0, 0, 0.65), the blend
    // starts finished. Otherwise the picture would jump back to the first look and fade again.
    if (Level* level = CreditsLevel(); level && level->GetWorld()) {
        float look[5] = {};
        level->GetWorld()->GetPostEffect(4, look);
        if (look[0] > 0.98f && look[0] < 1.001f && look[1] < 0.001f && look[2] < 0.001f && look[3] > 0.64f)
            postBlend = 1.0f;
    }
    back01 = CreateWholeTextureSprite("ui:gamemenu_back01.dds", 1024, 768);
    strips = CreateWholeTextureSprite("ui:credits_01.dds", 512, 2048);
    // A sprite without a texture is given up, so that Draw's test of strips skips the whole pass.
    if (strips && !strips->texture) {
        strips->Release();
        strips = nullptr;
    }
    bar = CreateWholeTextureSprite("ui:gamemenu_back03.dds", 128, 64);
    flare = CreateWholeTextureSprite("ui:credits_02.dds<mips=full>", 128, 128);
    SetScrollStrips(scrollStrips);
    tracks[0].Load(CREDITS_SYNC, 0);
    tracks[1].Load(CREDITS_FLASH, 2);
    if (Server* server = GetGameUIServer()) {
        // A set that is already loaded is shared by raising its count; the destructor's unload is
        // the counterpart for both branches.
        if (SpriteSet* set = server->FindSpriteSet(static_cast<int32_t>(CREDITS_SPRITE_SET))) {
            ++set->m_iRefCount;
            m_bSpriteSetLoaded = true;
        } else if (server->LoadSpriteSet(static_cast<int32_t>(CREDITS_SPRITE_SET), CREDITS_SPRITES)) {
            m_bSpriteSetLoaded = true;
        } else {
            LogMessage("WARNING: Failed to load credit uisprites.vaskvs ..");
        }
    }
    // After the sprite set, because the text's pictures are sprites of it, and after
    // ParseArgument, because the scroll speed uses speedFactor.
    LoadText(path.c_str());
    if (RenderServer* render = GetRenderServer()) {
        // Remembered so that the first Draw does not take the size for a changed one and restart
        // the strips.
        knownWidth = render->GetWidth();
        knownHeight = render->GetHeight();
    }
    for (int32_t i = 0; i < CREDITS_LIGHTS; ++i) {
        lights[i] = CreditsLight();
        lights[i].position = Vec3{LIGHT_PLACES[i].x, LIGHT_PLACES[i].y, LIGHT_PLACES[i].z};
        lights[i].scale = LIGHT_PLACES[i].scale;
    }
    return true;
}

void CreditsScreen::LoadText(const char* path)
{
    text.reset();
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    // CREDITS_FONT is index 4, so five fonts must be loaded. Without them text stays null and
    // DrawText does nothing.
    if (!server || !render || server->GetFontCount() < 5)
        return;
    text = std::make_unique<RichTextDocument>();
    String resolved;
    if (!text->Load(ResolvePathString(path, &resolved))) {
        text.reset();
        return;
    }
    const float w = static_cast<float>(render->GetWidth());
    const float h = static_cast<float>(render->GetHeight());
    // A box with margins of an eighth of the width and a sixteenth of the height. At 800 x 600: x
    // 100, y 37, width 600 and height 600 - 2 * 37 = 526.
    textX = static_cast<int32_t>(w * 0.125f);
    textY = static_cast<int32_t>(h * 0.0625f);
    textWidth = static_cast<int32_t>(w * 0.75f);
    textHeight = static_cast<int32_t>(h) - 2 * textY;
    const Font* font = server->GetFont(CREDITS_FONT);
    const float r = font ? static_cast<float>(font->lineHeight) : 20.0f;
    text->SetScale(true, r / 1280.0f, r / 960.0f, w / 800.0f);
    text->Layout(textWidth, 2, CREDITS_FONT);
    text->SetLinkColors(0xFF400000u, 0xFF484E5Bu);
    // The total height is known only after Layout, and it depends on the scale and width set
    // before.
    const float H = static_cast<float>(text->GetTotalHeight());
    // With H 3000 and a box of 526 this is (3000 + 263) / 210, about 15.5 pixels a second at
    // factor 1.
    scrollSpeed = (H + static_cast<float>(textHeight) / 2.0f) / CREDITS_TEXT_SECONDS * speedFactor;
    // Begins with the document's top at the box's lower edge, so the first line rises into view.
    scrollPos = -static_cast<float>(textHeight);
    // Stops with the text's end a little below the middle of the box. At width 800 in the same
    // example: 3000 - 263 - 47 = 2690, reached after about 207 seconds. The factor changes the
    // speed but not this end.
    scrollEnd = H - static_cast<float>(textHeight) / 2.0f - (w / 800.0f) * 47.0f;
}

// Turns the running time into beats, flashes and the exit. Nothing advances unless a cut-scene
// controls the level.
void CreditsScreen::UpdateSync(float /*dt*/)
{
    Level* level = CreditsLevel();
    if (!RunningCutScene(level))
        return;
    float time = 0.0f;
    // The music's own time keeps beats and flashes on the music even if frames are slow. Without
    // music the first call stores the level time as zero point; a negative startTime means not yet
    // stored.
    if (level->HasMusic()) {
        time = level->GetMusicTime();
    } else {
        if (startTime < 0.0f)
            startTime = level->GetLevelTime();
        time = level->GetLevelTime() - startTime;
    }
    syncTime = time;
    // Several times passed in one slow frame still give one full pulse, not a stronger one.
    if (tracks[0].Advance(time) > 0)
        beat = 1.0f;
    if (tracks[1].Advance(time) > 0)
        flash = 1.0f;
    // A negative exitTimer means no exit is running, which keeps this from starting again in each
    // frame of the fade. The fade gets the same 3 seconds as exitTimer, which Draw counts down
    // before it ends the cut-scene.
    if (time > CREDITS_LENGTH && exitTimer < 0.0f) {
        CallExitLock(false);
        exitTimer = 3.0f;
        GameUI::GetHud().StartFadeOut(true, 3.0f, 0.0f);
    }
}

void CreditsScreen::UpdateLights(float dt)
{
    Level* level = CreditsLevel();
    LevelController* controller = level ? level->Control().GetController() : nullptr;
    Camera* camera = controller ? controller->GetCamera() : nullptr;
    RenderServer* render = GetRenderServer();
    if (!camera || !render)
        return;
    // The matrices are read directly below, so pending changes must be worked in first.
    if (camera->m_bProjectionDirty)
        camera->UpdateProjection();
    if (camera->m_bViewDirty)
        camera->Update();
    const float W = static_cast<float>(render->GetWidth());
    const float H = static_cast<float>(render->GetHeight());
    const Matrix& v = camera->m_View;
    const Matrix& p = camera->m_Projection;
    for (CreditsLight& light : lights) {
        if (light.radius < 0.001f)
            continue;
        // Cleared first, so the early exits below leave the flare undrawn in this frame.
        light.drawn = false;
        light.visible = camera->IsSphereVisibleAt(light.position, light.radius, nullptr);
        // A full fade takes 2 seconds either way. A flare that gets hidden at fade 0.4 is still
        // placed and drawn for another 0.8 seconds.
        if (light.visible) {
            light.fade = std::min(1.0f, light.fade + 0.5f * dt);
        } else {
            if (light.fade <= 0.0f)
                continue;
            light.fade -= 0.5f * dt;
            if (light.fade < 0.0f) {
                light.fade = 0.0f;
                continue;
            }
        }
        // Into the view, then the projection; a point on the camera's plane
        // has no place on the screen.
        const Vec3& q = light.position;
        const float vx = q.x * v.m[0] + q.y * v.m[4] + q.z * v.m[8] + v.m[12];
        const float vy = q.x * v.m[1] + q.y * v.m[5] + q.z * v.m[9] + v.m[13];
        const float vz = q.x * v.m[2] + q.y * v.m[6] + q.z * v.m[10] + v.m[14];
        const float cx = vx * p.m[0] + vy * p.m[4] + vz * p.m[8] + p.m[12];
        const float cy = vx * p.m[1] + vy * p.m[5] + vz * p.m[9] + p.m[13];
        const float cw = vx * p.m[3] + vy * p.m[7] + vz * p.m[11] + p.m[15];
        if (std::fabs(cw) < 1e-6f)
            continue;
        light.drawn = true;
        // From -1..1 to pixels, with y turned over because the screen counts downwards. At 800 x
        // 600 a point at (0.5, 0.5) lands on x 600, y 150.
        light.screenX = static_cast<int32_t>(W * (cx / cw * 0.5f + 0.5f));
        light.screenY = static_cast<int32_t>(H * (0.5f - cy / cw * 0.5f));
        // White with an alpha of at most 48 of 255; fade 0.5 gives 24.
        light.colour = static_cast<uint32_t>(light.fade * 48.0f) << 24 | 0xFFFFFFu;
        light.size = LightSize(Distance(camera->m_vPosition, q), light.scale);
    }
}

int32_t CreditsScreen::LightSize(float distance, float scale)
{
    const float l = std::clamp((distance - 24.0f) / 30.0f, 0.0f, 1.0f);
    return static_cast<int32_t>(24.0f + (1.0f - l) * 40.0f * scale);
}

void CreditsScreen::DrawLights(Server* server, RenderServer* render)
{
    IDirect3DDevice9* device = render->GetDevice();
    const float W = static_cast<float>(render->GetWidth());
    const float H = static_cast<float>(render->GetHeight());
    EndBlend(server);
    // The stencil starts at 1 and every flare pixel takes it down to 0, where D3DSTENCILOP_DECR
    // stays. The bars drawn afterwards pass only where it is still 1, so they do not brighten a
    // flare they cross.
    device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 1);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILREF, 1);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    if (flare)
        for (const CreditsLight& light : lights) {
            if (!light.drawn)
                continue;
            // The size is half the quad's extent, given for an 800 x 600 screen: 64 covers 128 x
            // 128 pixels there.
            const float g = static_cast<float>(light.size) * W / 800.0f;
            const float h = static_cast<float>(light.size) * H / 600.0f;
            const float x = static_cast<float>(light.screenX);
            const float y = static_cast<float>(light.screenY);
            server->DrawSpriteStretchedColor(flare, {x - g, y - h, x + g, y + h}, light.colour);
        }
    // Quads are collected, so the flares must be out before the stencil test changes under them.
    server->FlushQuads();
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    // The decrement stays on, so a pixel covered by one bar is closed to the next and overlapping
    // bars do not add up.
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    // Half the bar's height: 1 at 600 lines, 2 at 1200, and never 0, which would make the bar
    // vanish on small screens.
    const int32_t d = std::max(1, static_cast<int32_t>(H / 600.0f));
    for (const CreditsLight& light : lights) {
        if (!light.drawn)
            continue;
        // The bar begins at the flare's right edge and runs to the right edge of the screen. It is
        // left out when the flare already reaches that far.
        const int32_t e = static_cast<int32_t>(W / 800.0f * static_cast<float>(light.size) + static_cast<float>(light.screenX));
        if (e < static_cast<int32_t>(W))
            server->FillRect({static_cast<float>(e), static_cast<float>(light.screenY - d), W,
                              static_cast<float>(light.screenY + d)},
                             light.colour);
    }
    server->FlushQuads();
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

void CreditsScreen::DrawText(Server* server, RenderServer* render, float dt)
{
    if (!text)
        return;
    // The scroll moves only here, so it waits while Draw returns early, and it rests at scrollEnd.
    scrollPos = std::min(scrollPos + scrollSpeed * dt, scrollEnd);
    server->PushTextClip(textX, textY, textWidth, textHeight);
    const UIClipRect& clip = server->GetTextClip();
    D3DVIEWPORT9 viewport{};
    viewport.X = static_cast<DWORD>(std::max(0, clip.left));
    viewport.Y = static_cast<DWORD>(std::max(0, clip.top));
    // The clip box is cut to the screen, as a viewport must lie within its target. A box with
    // nothing left keeps the former viewport.
    viewport.Width = static_cast<DWORD>(std::max(0, std::min(clip.right, render->GetWidth()) - clip.left));
    viewport.Height = static_cast<DWORD>(std::max(0, std::min(clip.bottom, render->GetHeight()) - clip.top));
    viewport.MinZ = 0.0f;
    viewport.MaxZ = 1.0f;
    IDirect3DDevice9* device = render->GetDevice();
    D3DVIEWPORT9 previous{};
    device->GetViewport(&previous);
    if (viewport.Width > 0 && viewport.Height > 0)
        device->SetViewport(&viewport);
    // Scrolled up by scrollPos: the document's top stands that far above
    // the box's (below it while scrollPos is negative). Smoothly, so that
    // the slow scroll does not step a pixel at a time.
    text->RenderSmooth(server, static_cast<float>(textX), static_cast<float>(textY), -scrollPos,
                       static_cast<float>(textHeight), 255);
    // Must come before the viewport is put back, or collected text quads would be drawn outside
    // the box.
    server->FlushQuads();
    server->PopTextClip();
    device->SetViewport(&previous);
}

void CreditsScreen::Draw(float dt)
{
    Level* level = CreditsLevel();
    Server* server = GetGameUIServer();
    RenderServer* render = GetRenderServer();
    if (!level || !server || !render)
        return;
    // The look moves over 2 seconds from (1, 1, 0.8, 0.5) to (1, 0, 0, 0.65), the end that Open
    // tests for.
    postBlend = std::min(1.0f, postBlend + 0.5f * dt);
    const float p = postBlend;
    const float look[5] = {1.0f, 1.0f - p, 0.8f - 0.8f * p, 0.5f + 0.15f * p, 100000.0f};
    level->SetPostEffect(4, look);
    UpdateSync(dt);
    // A beat dies away in two thirds of a second. It moves the strips by up to 12 through the last
    // argument of DrawScrollStrips.
    beat = std::max(0.0f, beat - 1.5f * dt);

    BeginMultiplyBlend(server);
    // After a change of resolution the strips begin anew for the new size.
    if (render->GetWidth() != knownWidth || render->GetHeight() != knownHeight) {
        for (ScrollStrip& strip : scrollStrips)
            strip.started = false;
        knownWidth = render->GetWidth();
        knownHeight = render->GetHeight();
    }
    IDirect3DDevice9* device = render->GetDevice();
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    if (strips)
        DrawScrollStrips(server, strips, scrollStrips, dt, static_cast<int32_t>(beat * 12.0f));
    // Flushed while the additive stage is still set; the state is changed back only afterwards.
    server->FlushQuads();
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    EndBlend(server);

    UpdateLights(dt);
    DrawLights(server, render);

    const float W = static_cast<float>(render->GetWidth());
    const float H = static_cast<float>(render->GetHeight());
    if (flash > 0.0f) {
        // The flash lasts one second and its alpha falls from at most 64, being 32 at the half.
        flash = std::max(0.0f, flash - dt);
        server->FillRect({0.0f, 0.0f, W, H}, static_cast<uint32_t>(flash * 64.0f) << 24 | 0xFF3737u);
        server->FlushQuads();
    }
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    DrawText(server, render, dt);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);

    // Multiplied over everything drawn so far, the text included. Effects and fade follow, so the
    // fade covers the whole picture.
    if (back01) {
        BeginMultiplyBlend(server);
        server->DrawSpriteStretchedColor(back01, {0.0f, 0.0f, W, H}, 0xFFFFFFFFu);
        server->FlushQuads();
        EndBlend(server);
    }
    GameUI::DrawScreenEffects(dt);
    GameUI::DrawFade(dt);

    if (exitTimer >= 0.0f) {
        exitTimer -= dt;
        if (exitTimer <= 0.0f) {
            // Back to idle before the script is called. The cut-scene is then looked up afresh, as
            // the script may have changed the level's controller.
            exitTimer = -1.0f;
            CallExitLock(true);
            if (CutScene* cutScene = RunningCutScene(CreditsLevel())) {
                CutScene::RaiseFinished(cutScene, true);
                GameUI::GetHud().StartFadeIn(1.0f);
            }
        }
    }
}

GameOverlay* CreateCreditsScreen() { return new CreditsScreen(); }

namespace GameUI {

// The number must agree with CreditsScreen::GetKind.
void RegisterCreditsOverlay() { RegisterOverlay(3, &CreateCreditsScreen); }

}  // namespace GameUI

}  // namespace Vask
