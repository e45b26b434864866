#pragma once
// A place of the level where a character does something: stands guard,
// waits, plays an animation, raises the alarm, runs a script. The level
// file's "AIAN" chunk places them; the AI links each one to the anchor class
// its action id names and finds them by their plain node (category 0x400).
#include "Core/Math.h"
#include "Core/String.h"
#include "Game/BaseEntity.h"
#include "World/Node.h"

#include <cstdint>

namespace Vask {

class Anchor;

// 'AN', the family of anchor points.
constexpr int32_t FAMILY_ANCHOR_POINT = 0x414E;
constexpr int32_t ANCHOR_POINT_INTS = 3;
constexpr int32_t ANCHOR_POINT_FLOATS = 5;
constexpr int32_t ANCHOR_POINT_TEXTS = 7;
// Flags of an anchor point: 1 queue the idle animation (a wait anchor),
// 2 play the animation of text 1 (an alert anchor).
constexpr uint32_t ANCHOR_POINT_IDLE_EVENT = 0x1;
constexpr uint32_t ANCHOR_POINT_ANIMATION = 0x2;

class AIAnchorPoint : public BaseEntity {
public:
    static constexpr int32_t CLASS_ID = FAMILY_ANCHOR_POINT;
    AIAnchorPoint();
    ~AIAnchorPoint() override;

    // Registers the node with the level's world at the position, turned by
    // the rotation; its facing is the node's -z axis.
    void Place(World* world, const Vec3& position, const Quaternion& rotation);

    uint32_t GetId() const { return m_dwId; }
    bool HasId() const { return m_dwId != 0 && m_dwId != 0xFFFFFFFFu; }
    uint32_t GetActionId() const { return m_dwActionId; }
    uint32_t GetFlags() const { return m_dwFlags; }
    int32_t GetInt(int32_t i) const { return i >= 0 && i < ANCHOR_POINT_INTS ? m_aiInts[i] : 0; }
    // The k-th float, counted from 1 as the anchor classes name them.
    float GetFloat(int32_t k) const { return k >= 1 && k <= ANCHOR_POINT_FLOATS ? m_afFloats[k - 1] : 0.0f; }
    // The k-th text, counted from 1: 1 the animation or script, 2 the
    // waypoint GUID.
    const char* GetText(int32_t k) const { return k >= 1 && k <= ANCHOR_POINT_TEXTS ? m_asTexts[k - 1].c_str() : ""; }
    Vec3 GetPosition() const { return m_PointNode.m_vPosition; }
    Vec3 GetFacing() const { return m_vFacing; }

    // The anchor class it uses, and the waypoint found for it (cached).
    Anchor* GetAnchor() const { return m_pAnchor; }
    void SetAnchor(Anchor* anchor) { m_pAnchor = anchor; }
    bool HasWaypoint() const { return m_bWaypoint; }
    Vec3 GetWaypoint() const { return m_vWaypoint; }
    void SetWaypoint(const Vec3& position)
    {
        m_vWaypoint = position;
        m_bWaypoint = true;
    }
    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool on) { m_bEnabled = on; }

    uint32_t m_dwId = 0;
    uint32_t m_dwActionId = 0;
    uint32_t m_dwFlags = 0;
    int32_t m_aiInts[ANCHOR_POINT_INTS] = {};
    float m_afFloats[ANCHOR_POINT_FLOATS] = {};
    String m_asTexts[ANCHOR_POINT_TEXTS];

private:
    Node m_PointNode;
    Vec3 m_vFacing{0.0f, 0.0f, -1.0f};
    Anchor* m_pAnchor = nullptr;
    Vec3 m_vWaypoint{0.0f, 0.0f, 0.0f};
    bool m_bWaypoint = false;
    bool m_bEnabled = true;
};

}  // namespace Vask
