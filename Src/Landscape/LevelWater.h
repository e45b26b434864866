#pragma once
// The water of level brushes: the water sector record a brush carries (how
// its surface is drawn, how its texture scrolls, which animated texture it
// shows) and the shared animated texture sets, found by their frame-name
// pattern so that sectors showing the same frames hold one set.
#include "Core/String.h"
#include "RenderSystem/RefObject.h"
#include "TerrainWorld/LandscapeServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Texture;

// Sector flags.
constexpr uint32_t WATER_REFLECTS = 0x1;
constexpr uint32_t WATER_REFRACTS = 0x2;
constexpr uint32_t WATER_FRESNEL = 0x200;
constexpr uint32_t WATER_NO_DEFORM = 0x1000000;

constexpr uint8_t WATER_SECTOR_VERSION = 100;
// The most frames a set takes; a record asking more gets this many.
constexpr int32_t WATER_MAX_FRAMES = 256;
constexpr uint32_t WATER_PATTERN_SIZE = 512;

// The name of frame `frame` of a pattern that holds exactly one integer
// conversion (%d, %i, %u, %x, %X or %o, with flags, a width and a
// precision; "%%" stands for "%"), built without handing the pattern to a
// format function. False, with nothing written, for any other pattern or
// when the name does not fit.
bool FormatFrameName(const char* pattern, int32_t frame, char* out, size_t size);

class WaterTextureSet : public RefObject {
public:
    ~WaterTextureSet() override;

    // A live set of the pattern (any case) with one more holder, whatever
    // its frame count; else a new set loaded with the frames (kept also
    // when frames failed). Null for a pattern that FormatFrameName refuses.
    static WaterTextureSet* FindOrCreate(const char* pattern, int32_t frameCount);
    static int32_t LiveCount();

    // The frames of the pattern; false when any failed (those stay null).
    bool Load(const char* pattern, int32_t frameCount);

    int32_t GetFrameCount() const { return m_iFrameCount; }
    Texture* GetFrame(int32_t i) const { return i >= 0 && i < m_iFrameCount ? m_aFrames[static_cast<size_t>(i)] : nullptr; }
    const char* GetName() const { return m_sName.c_str(); }

private:
    WaterTextureSet();
    void ReleaseFrames();

    int32_t m_iFrameCount = 0;
    std::unique_ptr<Texture*[]> m_aFrames;
    String m_sName;
    WaterTextureSet* m_pNext = nullptr;
    WaterTextureSet* m_pPrevious = nullptr;
};

class LevelWaterSector : public WaterSector {
public:
    LevelWaterSector() { Init(); }
    ~LevelWaterSector() override { Release(); }

    // WaterSector: the record of a brush's water sub-chunk, and what the
    // water pass reads and advances.
    bool Load(IFileStream* stream) override { return Read(stream); }
    uint32_t GetFlags() const override { return m_dwFlags; }
    uint8_t GetPriority() const override { return m_uPriority; }
    float GetFarDistance() const override { return m_fSelection; }
    float GetRaiseDistance() const override { return m_fHeightMargin; }
    float GetTextureScale() const override { return m_fHalfValue; }
    void GetColour(float out[4]) const override;
    // The frame moves by dt x the animation speed and wraps into the frame
    // count whichever way it runs; each scroll offset with a speed above 0
    // moves by dt x its speed and wraps at 10.
    void Advance(float dt) override;
    Texture* GetFrameTexture() const override;
    void GetScroll(float out[4]) const override;
    void SetTechnique(int32_t technique) override { m_iTechnique = technique; }
    int32_t GetTechnique() const override { return m_iTechnique; }

    void Init();
    // False (warned) for a record of another version or one cut short.
    bool Read(IFileStream* stream);
    void Release();

    int32_t m_aiBookkeeping[2] = {0, 0};
    uint32_t m_dwFlags = 0;
    float m_afFactors[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_fScrollU = 0.0f;
    float m_fScrollV = 0.0f;
    float m_fScrollSpeedU = 0.0f;
    float m_fScrollSpeedV = 0.0f;
    float m_fAnimationSpeed = 0.0f;
    float m_fFrame = 0.0f;
    float m_fHalfValue = 0.98f;    // the reflection texture scale
    float m_fSelection = 0.0f;     // the reflection far distance
    float m_fHeightMargin = 0.0f;  // the plane raise distance
    uint8_t m_uPriority = 0;
    WaterTextureSet* m_pTextureSet = nullptr;
    int32_t m_iTechnique = 0;
};

// The landscape's water sectors for the world's brushes.
class LevelWaterSource : public WaterSectorSource {
public:
    // The world's brushes hold the sectors they take and hand each back here.
    WaterSector* Take() override { return new LevelWaterSector(); }
    void Return(WaterSector* sector) override { delete sector; }
};

}  // namespace Vask
