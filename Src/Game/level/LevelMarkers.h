#pragma once
// The marks the level file places: the named tag points (the player's start
// among them), the AI's anchor points, which the script switches on and off
// for the AI, and the area triggers.
#include <cstdint>
#include <vector>

namespace Vask {

class AIAnchorPoint;
class BaseEntity;
class BaseTrigger;
class Level;
class RecordArchive;
class TagPoint;

class LevelMarkers {
public:
    explicit LevelMarkers(Level& level) : m_level(level) {}
    LevelMarkers(const LevelMarkers&) = delete;
    LevelMarkers& operator=(const LevelMarkers&) = delete;

    // Each as the level file lists it.
    void AddTagPoint(TagPoint* point) { m_aTagPoints.push_back(point); }
    void AddAnchorPoint(AIAnchorPoint* point) { m_aAnchorPoints.push_back(point); }
    void AddTrigger(BaseTrigger* trigger) { m_aTriggers.push_back(trigger); }

    TagPoint* FindTagPoint(const char* name) const;
    // The tag point flagged as the player's default start; null when none.
    TagPoint* FindPlayerStart() const;
    int32_t GetTagPointCount() const { return static_cast<int32_t>(m_aTagPoints.size()); }
    // The anchor points of the level file, in file order.
    AIAnchorPoint* FindAnchorPointById(uint32_t id) const;
    int32_t GetAnchorPointCount() const { return static_cast<int32_t>(m_aAnchorPoints.size()); }
    AIAnchorPoint* GetAnchorPoint(int32_t i) const { return m_aAnchorPoints[static_cast<size_t>(i)]; }
    const std::vector<AIAnchorPoint*>& AnchorPoints() const { return m_aAnchorPoints; }
    // An anchor point of the level on or off for the AI; false for an id
    // the level does not have.
    bool EnableAnchor(uint32_t id, bool on);
    bool IsAnchorEnabled(uint32_t id) const;
    // The triggers of the level file, in file order; null for a name none
    // has.
    BaseTrigger* FindTrigger(const char* name) const;
    int32_t GetTriggerCount() const { return static_cast<int32_t>(m_aTriggers.size()); }
    BaseTrigger* GetTrigger(int32_t i) const { return m_aTriggers[static_cast<size_t>(i)]; }

    // The object leaves the lists (it is not deleted).
    void Forget(const BaseEntity* object);
    // The lists are emptied (the objects are the level's to release).
    void Clear();

    // The save's records: the anchor points switched off (every anchor
    // point starts enabled; those the save had off go off), and each
    // trigger's unique id and whether it is on (a trigger the level no
    // longer has is passed over).
    void SerializeDisabledAnchors(RecordArchive& archive);
    void SerializeTriggers(RecordArchive& archive);

private:
    Level& m_level;
    std::vector<TagPoint*> m_aTagPoints;
    std::vector<AIAnchorPoint*> m_aAnchorPoints;
    std::vector<BaseTrigger*> m_aTriggers;
    // The unique ids of the anchor points switched off.
    std::vector<uint32_t> m_aDisabledAnchors;
};

}  // namespace Vask
