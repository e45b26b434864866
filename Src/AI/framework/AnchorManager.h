#pragma once
// The level's register of anchors: the anchor classes of the AI
// configuration by their four-character ids, and four sets of the level's
// anchor points: registered with a class, marked as used by an NPC, bound
// by a level script, and taken out of random idle use.
#include "AI/framework/AIComponent.h"
#include "AI/framework/Anchor.h"
#include "Core/Math.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

class AIAnchorPoint;
class AIManager;

// The most anchor points one search around a place looks at.
constexpr int32_t ANCHOR_QUERY_MOST = 128;

class AnchorManager final : public AIComponent {
public:
    explicit AnchorManager(AIManager* manager) : m_pManager(manager) {}

    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }
    // Each "Anchor" child: a four-character id (others logged "Error: Bad
    // anchor id"), the class name "Class", then the class's keys. An id
    // already loaded is logged and skipped. Always true.
    bool LoadConfig(const VScriptNode* node) override;

    Anchor* FindAnchorClass(uint32_t id) const;
    // The level's anchor point of that id; null (logged when it has no
    // class) otherwise.
    AIAnchorPoint* FindAnchor(uint32_t id) const;
    // The registered point whose handle (its serial save id, SaveIdOf) is
    // that number; null for none.
    AIAnchorPoint* FindAnchorByHandle(uint32_t handle) const;
    // The points near the place (within radius across, 50 up and down)
    // whose anchor matches: of the action id, or with every flag of the
    // mask (0 matches all); with skipMarked, unmarked ones only.
    int32_t FindAnchorsNearById(const Vec3& point, uint32_t actionId, AIAnchorPoint** out, int32_t max, float radius,
                                bool skipMarked) const;
    int32_t FindAnchorsNear(const Vec3& point, uint32_t flagMask, AIAnchorPoint** out, int32_t max, float radius,
                            bool skipMarked) const;
    bool HasAnchorNearById(const Vec3& point, uint32_t actionId, float radius, bool skipMarked) const;
    bool HasAnchorNear(const Vec3& point, uint32_t flagMask, float radius, bool skipMarked) const;

    void MarkAnchor(AIAnchorPoint* point, bool mark);
    bool IsAnchorMarked(AIAnchorPoint* point) const;
    void BindAnchor(AIAnchorPoint* point, bool bind);
    bool IsAnchorBound(AIAnchorPoint* point) const;
    void EnableRandomIdleAnchor(AIAnchorPoint* point, bool enable);
    bool IsRandomIdleDisabled(AIAnchorPoint* point) const;
    // Adds the point to the registered set.
    void RegisterPoint(AIAnchorPoint* point);
    bool IsRegistered(AIAnchorPoint* point) const;
    // The anchors idle jobs queue as their own: false when another brain
    // already holds the point (the pair is kept all the same).
    bool AddAnchorOwner(AIAnchorPoint* point, const void* brain);
    void RemoveAnchorOwner(const void* brain);
    int32_t GetAnchorOwnerCount() const { return static_cast<int32_t>(m_aOwners.size()); }
    // The point leaves: out of the marked and registered sets.
    void ForgetAnchorPoint(AIAnchorPoint* point);
    // Checks every registered point: a class, a place the navigation
    // accepts or reaches, a unique id; each problem logged.
    void Validate();
    // "uid: ABCD, pos: (x y z)", or "pos: (x y z)" without an id.
    static std::string DescribeAnchorPoint(const AIAnchorPoint* point);
    void GetAnchorPointTransform(const AIAnchorPoint* point, Vec3* direction, Vec3* position) const;
    // The points within 300 of the player as direction markers 4 above each
    // along its facing: grey when out of random idle use, else red when
    // marked, blue when free.
    void DebugRender() const;

    // The four sets in the AI's save: marked, registered, bound, then the
    // points out of random idle use, each as a count and the points' level
    // references. A loaded set keeps the points the level still has.
    bool Serialize(ArchiveStream& stream) override;
    bool HasLateRecord() const override { return true; }
    // Room in the marked, bound and disabled sets for every registered point.
    void MakeRoom(const AIRoomFigures& figures) override;

    int32_t GetClassCount() const { return static_cast<int32_t>(m_mClasses.size()); }
    int32_t GetRegisteredCount() const { return static_cast<int32_t>(m_aRegistered.size()); }
    int32_t GetMarkedCount() const { return static_cast<int32_t>(m_aMarked.size()); }
    int32_t GetBoundCount() const { return static_cast<int32_t>(m_aBound.size()); }
    int32_t GetRandomIdleDisabledCount() const { return static_cast<int32_t>(m_aRandomIdleDisabled.size()); }

private:
    template <typename Match>
    int32_t FindNear(const Vec3& point, AIAnchorPoint** out, int32_t max, float radius, bool skipMarked,
                     Match matches) const;

    AIManager* m_pManager;
    std::map<uint32_t, std::unique_ptr<Anchor>> m_mClasses;
    std::vector<AIAnchorPoint*> m_aMarked;      // sorted by address
    std::vector<AIAnchorPoint*> m_aRegistered;  // sorted by address
    std::vector<AIAnchorPoint*> m_aBound;       // sorted by address
    std::vector<AIAnchorPoint*> m_aRandomIdleDisabled;
    struct AnchorOwner {
        AIAnchorPoint* point;
        const void* brain;
    };
    std::vector<AnchorOwner> m_aOwners;
};

}  // namespace Vask
