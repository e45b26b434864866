#pragma once
// The sky box of a level: four sides and a top around the camera, drawn
// before the world with three face textures. The left and right sides share
// one texture, the front and back sides another (the upper and the lower
// half of it, two thousandths apart), the top has its own.
//
// The "Sky" block: "size" (the half size, required), "scale" and "position"
// (three floats each: the box matrix's scale and translation), and the face
// textures "leftright_face", "frontback_face" and "top_face".
#include "Core/Math.h"
#include "TerrainWorld/LandscapeServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class RenderableBuffer;
class Texture;

constexpr int32_t SKY_DOME_VERTICES = 20;
constexpr int32_t SKY_DOME_INDICES = 30;
// Texture slots: front and back, left and right, top (1 and 2 stay empty).
constexpr int32_t SKY_SLOT_FRONT_BACK = 0;
constexpr int32_t SKY_SLOT_LEFT_RIGHT = 3;
constexpr int32_t SKY_SLOT_TOP = 4;

class SkyDome final : public SkyObject {
public:
    SkyDome() = default;
    ~SkyDome() override { Release(); }
    SkyDome(const SkyDome&) = delete;
    SkyDome& operator=(const SkyDome&) = delete;

    bool Load(const VScriptNode* block) override;
    // The faces' corners at the half size, through the box matrix, and the
    // render buffer.
    void BuildFaces(float halfSize, const Matrix& boxMatrix);
    // The static render buffer; buffer failures are fatal.
    void CreateBuffer();
    // Loads a face texture into a slot (the previous one released); true
    // when it loaded.
    bool SetFaceTexture(int32_t slot, const char* name);
    // Centred on the camera of the view matrix; alpha below 255 is written
    // into the alpha channel.
    void Draw(const Matrix& view, int32_t alpha) override;
    void Release() override;

    const Vec3* GetPositions() const { return m_pPositions.get(); }
    const float* GetTexCoords() const { return m_pTexCoords.get(); }
    const uint16_t* GetIndices() const { return m_pIndices.get(); }
    Texture* GetFaceTexture(int32_t slot) const { return slot >= 0 && slot < 5 ? m_apTextures[slot] : nullptr; }
    RenderableBuffer* GetBuffer() const { return m_pBuffer; }

private:
    std::unique_ptr<Vec3[]> m_pPositions;
    std::unique_ptr<float[]> m_pTexCoords;
    std::unique_ptr<uint16_t[]> m_pIndices;
    RenderableBuffer* m_pBuffer = nullptr;
    Texture* m_apTextures[5] = {};
    uint32_t m_adwColours[SKY_DOME_VERTICES] = {};
};

}  // namespace Vask
