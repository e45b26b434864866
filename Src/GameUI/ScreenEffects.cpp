// The HUD's screen effects: film noise and old-film cells with scratches,
// multiplied over the finished frame in the order they were added.
#include "Core/Random.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <cmath>
#include <memory>
#include <vector>

namespace Vask {

namespace {

struct TextureOffset {
    float u;
    float v;
};

// Splits a texture into a 4 by 4 grid and stores the upper left corner of each cell, row by row.
// Entry 6 is column 2 of row 1, so it holds {0.5, 0.25}.
void FillOffsets(TextureOffset (&table)[16])
{
    for (int k = 0; k < 16; ++k)
        table[k] = {0.25f * static_cast<float>(k % 4), 0.25f * static_cast<float>(k / 4)};
}

// The caller owns the returned sprite and gives it up with Release, as the effects' destructors
// do.
Sprite* CreateEffectSprite(const char* texture)
{
    Sprite* sprite = new Sprite();
    sprite->Create(texture, 256, 256, 1);
    sprite->SetLayer(0, nullptr, nullptr);
    return sprite;
}

class HudNoiseEffect : public HudScreenEffect {
public:
    explicit HudNoiseEffect(bool small) : m_bSmall(small) {}
    // The kinds match the numbers that Hud::SetScreenEffect takes, which finds an effect to remove
    // by this value.
    int32_t GetKind() override { return m_bSmall ? 2 : 0; }
    void Init() override
    {
        m_pSprite = CreateEffectSprite(m_bSmall ? "ui:noise_sm.tga" : "ui:noise.tga");
        FillOffsets(m_aOffsets);
    }
    void Draw(float dt, Server* server) override
    {
        m_fPhase += dt * 25.0f;
        // The whole part of the phase picks one of the 16 cells, so 18.7 gives cell 2. Going
        // through 64 bits keeps a large phase in range, and a negative remainder is moved up by 16
        // on the next line: -3 becomes 13.
        const int k = static_cast<int>(static_cast<int64_t>(m_fPhase) % 16);
        const TextureOffset& o = m_aOffsets[k < 0 ? k + 16 : k];
        const float W = static_cast<float>(GameUI::GetScreenWidth());
        const float H = static_cast<float>(GameUI::GetScreenHeight());
        // The width is a divisor below, so a screen without a width draws nothing, though the
        // phase has already moved on.
        if (W <= 0.0f)
            return;
        // The wider the screen, the fewer repeats of the texture: at a width of 800 this is 8, so
        // the rectangle spans 8.25 texture lengths each way, and at 1600 it is 4, for 4.25.
        const float s = 8.0f * 800.0f / W;
        BeginMultiplyBlend(server);
        server->DrawTexturedRectUV({0.0f, 0.0f, W, H}, {o.u, o.v, o.u + 0.25f + s, o.v + 0.25f + s}, 0xFFFFFFFF,
                                   m_pSprite->texture);
        EndBlend(server);
    }

private:
    TextureOffset m_aOffsets[16] = {};
    float m_fPhase = 0.0f;
    bool m_bSmall;
};

class HudLinesEffect : public HudScreenEffect {
public:
    ~HudLinesEffect() override
    {
        // Only the second sprite is released here; the base destructor releases m_pSprite.
        if (m_pCells)
            m_pCells->Release();
    }
    int32_t GetKind() override { return 1; }
    void Init() override
    {
        m_pSprite = CreateEffectSprite("ui:lines.tga");
        m_pCells = CreateEffectSprite("ui:oldnoise.tga");
        Shuffle();
        FillOffsets(m_aOffsets);
    }
    void Draw(float dt, Server* server) override
    {
        m_fPhase += dt * 25.0f;
        // New random cells and scratches come only after the phase has moved by more than 1. With
        // a dt of 1/60 it grows by about 0.42 a frame, so every third frame reshuffles and the
        // frames between repeat the last picture.
        if (std::fabs(m_fPhase - m_fLastPhase) > 1.0f) {
            m_fLastPhase = m_fPhase;
            Shuffle();
        }
        const float W = static_cast<float>(GameUI::GetScreenWidth());
        const float H = static_cast<float>(GameUI::GetScreenHeight());
        BeginMultiplyBlend(server);
        const float cw = W / 5.0f;
        const float ch = H / 5.0f;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // Row i and column j pick one stored random number, so row 2, column 3 reads cell
                // 13. Its remainder by 16 selects the part of the texture shown there.
                const TextureOffset& o = m_aOffsets[m_aCells[5 * i + j] % 16];
                server->DrawTexturedRectUV({j * cw, i * ch, (j + 1) * cw, (i + 1) * ch},
                                           {o.u, o.v, o.u + 0.25f, o.v + 0.25f}, 0xFFFFFFFF, m_pCells->texture);
            }
        for (int pass = 0; pass < 3; ++pass) {
            // A scratch offset from 0 to 255 becomes a fraction of the texture's width: 64 gives
            // 0.25. The passes multiply onto one another, each shifted sideways by its own amount.
            const float u = static_cast<float>(m_aScratches[pass]) / 256.0f;
            server->DrawTexturedRectUV({0.0f, 0.0f, W, H}, {u, 0.0f, u + 4.0f, 4.0f}, 0xFFFFFFFF, m_pSprite->texture);
        }
        EndBlend(server);
    }
private:
    void Shuffle()
    {
        for (int& offset : m_aScratches)
            offset = Random() % 256;
        for (int& cell : m_aCells)
            cell = Random();
    }

    int m_aScratches[5] = {};
    float m_fPhase = 0.0f;
    float m_fLastPhase = 0.0f;
    Sprite* m_pCells = nullptr;
    TextureOffset m_aOffsets[16] = {};
    int m_aCells[25] = {};
};

// The effects in the order they were added.
std::vector<std::unique_ptr<HudScreenEffect>> g_ScreenEffects;

}  // namespace

// The result is the picture behind times the source colour, so white leaves it unchanged and black
// blackens it. Quads queued earlier are flushed first, or they would be drawn with this blend.
// Each call needs an EndBlend after the drawing.
void BeginMultiplyBlend(Server* server)
{
    server->FlushQuads();
    if (RenderServer* render = GetRenderServer()) {
        render->GetDevice()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
        render->GetDevice()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    }
}

// The source, scaled by its alpha, is added to what lies behind, so black or fully transparent
// parts change nothing.
void BeginAdditiveBlend(Server* server)
{
    server->FlushQuads();
    if (RenderServer* render = GetRenderServer()) {
        render->GetDevice()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        render->GetDevice()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    }
}

// Flushes the effect's own quads while its blend is still set, then puts back ordinary alpha
// blending. It sets fixed states and does not restore whatever was set before.
void EndBlend(Server* server)
{
    server->FlushQuads();
    if (RenderServer* render = GetRenderServer()) {
        render->GetDevice()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        render->GetDevice()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
}

HudScreenEffect::~HudScreenEffect()
{
    if (m_pSprite)
        m_pSprite->Release();
}

namespace GameUI {

// Adding does not look for an effect of the same kind: adding kind 0 twice darkens twice, and each
// removal takes away only the earliest one. An unknown kind changes nothing.
void Hud::SetScreenEffect(int32_t kind, bool add)
{
    auto& effects = g_ScreenEffects;
    if (!add) {
        for (auto it = effects.begin(); it != effects.end(); ++it)
            if ((*it)->GetKind() == kind) {
                effects.erase(it);
                // The erase has made the iterator invalid, so the loop must end here.
                return;
            }
        return;
    }
    std::unique_ptr<HudScreenEffect> effect;
    if (kind == 0 || kind == 2)
        effect = std::make_unique<HudNoiseEffect>(kind == 2);
    else if (kind == 1)
        effect = std::make_unique<HudLinesEffect>();
    if (!effect)
        return;
    effect->Init();
    effects.push_back(std::move(effect));
}

void ClearScreenEffects() { g_ScreenEffects.clear(); }

void DrawScreenEffects(float dt)
{
    Server* server = GetGameUIServer();
    if (!server)
        return;
    for (auto& effect : g_ScreenEffects)
        effect->Draw(dt, server);
}

int32_t GetScreenEffectCount() { return static_cast<int32_t>(g_ScreenEffects.size()); }

// The list keeps ownership. The pointer is good only until that effect is removed or the list is
// cleared.
HudScreenEffect* GetScreenEffect(int32_t index)
{
    auto& effects = g_ScreenEffects;
    return index >= 0 && index < static_cast<int32_t>(effects.size()) ? effects[index].get() : nullptr;
}

}  // namespace GameUI

}  // namespace Vask
