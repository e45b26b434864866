#pragma once
// How one model is animated: its named animations (frame ranges of the
// model's tracks with a frame rate and an optional loop section) and its
// blenders, the blend channels that each drive chosen parts of the model:
// whole animated nodes, or chosen bones of a skinned node's skeleton. Read
// from a value tree (an actor's "animator" node, or a whole file), bound once
// to the model (names become node and bone indices) and then shared, read
// only, by every AnimationController made from it.
//
// Keys of the tree:
//   blender "<name>" {                    one per blend channel
//       mesh = "<node>";                  a whole animated node (repeated)
//       skeleton "<skinned node>" {       chosen bones of its skeleton
//           bone = "<bone>";              (repeated; none: the whole node)
//       }
//       synchronizer = "<blender>";       join this blender's animations
//   }
//   animations {
//       animation "<name>" { fps = 25.0; startFrame = 0.0; endFrame = 24.0;
//                            loopStart = 0.0; loopEnd = 24.0;
//                            fixedFrame = 0.0; }   (optional)
//   }
//   recalcbox { anim = "<animation>"; }   animations the actor layer flags
// The numbers are read as the 32-bit word of their first value taken as a
// float: write them as floats.
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

class AnimationController;
class Model;
class Skeleton;
struct VScriptNode;

constexpr int32_t ANIMATION_NAME_SIZE = 32;
constexpr float ANIMATION_DEFAULT_FPS = 25.0f;

// Animation flags.
constexpr uint32_t ANIMATION_LOOPING = 0x1;
constexpr uint32_t ANIMATION_RECALC_BOX = 0x2;
constexpr uint32_t ANIMATION_HAS_BOX = 0x4;

// A frame event the configuration's owner attaches to an animation; it fires
// only on its blender.
struct AnimationEvent {
    int32_t id = 0;
    int32_t blender = 0;
    float frame = 0.0f;
    AnimationEvent* next = nullptr;
    AnimationEvent* prev = nullptr;
};

// A named frame range.
struct AnimationRange {
    char name[ANIMATION_NAME_SIZE] = {};
    uint32_t flags = 0;
    float startFrame = 0.0f;
    float endFrame = 0.0f;
    float fps = ANIMATION_DEFAULT_FPS;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    // The frame that stands for a looped animation where one pose must do
    // (the box its poses reach): "fixedFrame", else the loop's start.
    float fixedFrame = 0.0f;

    bool IsLooping() const { return (flags & ANIMATION_LOOPING) != 0; }
    // Reads the name and the numbers of an "animation" node. A frame rate
    // that is not above 0 would stall or reverse time and divide by zero:
    // warned and replaced by 25.
    void Read(const VScriptNode& node);
};

// One animation of a configuration, with the event list its owner fills (in
// ascending frame order) and frees.
struct AnimationDef : AnimationRange {
    AnimationEvent* firstEvent = nullptr;
    AnimationEvent* lastEvent = nullptr;
};

// A part of a blender: a model node, with the bone names chosen of its
// skeleton (none: the whole node).
struct BlenderPart {
    String name;
    std::unique_ptr<String[]> boneNames;
    int32_t boneNameCount = 0;
};

// The bound bones of one skeleton part.
struct BlenderBoneSet {
    Skeleton* skeleton = nullptr;
    int32_t boneCount = 0;
    uint16_t* bones = nullptr;  // in the definition's index storage
};

class BlenderDef {
public:
    BlenderDef() = default;
    ~BlenderDef() { Free(); }
    BlenderDef(const BlenderDef&) = delete;
    BlenderDef& operator=(const BlenderDef&) = delete;

    void Free();
    // The parts of a "blender" node.
    void Read(const VScriptNode& node);
    // Index storage and bone-set records for the parts.
    void Prepare();
    // Names to node and bone indices; active when something bound.
    void Bind(const Model& model);
    // A definition sharing this one's parts (for another model).
    void CopyShared(BlenderDef& out) const;
    // Key hints one running animation of the blender keeps.
    int32_t GetHintCount() const { return 3 * m_iNodeCount + 2 * CountBones(); }
    int32_t CountBones() const;

    const char* GetName() const { return m_szName; }
    void SetName(const char* name);
    bool IsActive() const { return m_bActive; }
    int32_t GetNodeCount() const { return m_iNodeCount; }
    const uint16_t* GetNodes() const { return m_pIndexStorage.get(); }
    int32_t GetBoneSetCount() const { return m_iBoneSetCount; }
    const BlenderBoneSet& GetBoneSet(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iBoneSetCount);
        return m_pBoneSets[i];
    }
    int32_t GetPartCount() const { return m_iPartCount; }
    const BlenderPart& GetPart(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iPartCount);
        return m_pParts[i];
    }
    int32_t GetSynchronizer() const { return m_iSynchronizer; }
    void SetSynchronizer(int32_t index) { m_iSynchronizer = index; }
    int32_t GetTotalBoneNames() const { return m_iTotalBoneNames; }
    bool IsShared() const { return m_bShared; }

private:
    void FreeParts();

    char m_szName[ANIMATION_NAME_SIZE] = {};
    int32_t m_iNodeCount = 0;
    BlenderBoneSet* m_pBoneSets = nullptr;  // the inner set, or m_pOwnedBoneSets
    std::unique_ptr<BlenderBoneSet[]> m_pOwnedBoneSets;
    int32_t m_iBoneSetCount = 0;
    BlenderBoneSet m_InnerSet;
    BlenderPart* m_pParts = nullptr;  // m_pOwnedParts, or a shared definition's
    std::unique_ptr<BlenderPart[]> m_pOwnedParts;
    int32_t m_iPartCount = 0;
    bool m_bActive = false;
    std::unique_ptr<uint16_t[]> m_pIndexStorage;
    int32_t m_iTotalBoneNames = 0;
    int32_t m_iSynchronizer = -1;
    bool m_bShared = false;
};

class AnimationConfig {
public:
    AnimationConfig() = default;
    ~AnimationConfig();
    AnimationConfig(const AnimationConfig&) = delete;
    AnimationConfig& operator=(const AnimationConfig&) = delete;

    // Replaces the contents by the tree's; always true.
    bool Load(const VScriptNode& node);
    // The root of a value-tree file; false when the file does not load.
    bool LoadFile(const char* path);
    void Bind(const Model& model);
    // out borrows the animations and gets blenders of its own that share
    // this one's parts; bind it to its own model afterwards.
    void CopyShared(AnimationConfig& out) const;
    int32_t FindBlender(const char* name) const;
    int32_t FindAnimation(const char* name) const;
    void SetAnimationBox(int32_t animation, const BoundingBox& box);
    const BoundingBox* GetAnimationBox(int32_t animation) const;
    void InitController(AnimationController& controller, bool useHints) const;

    int32_t GetBlenderCount() const { return m_iBlenderCount; }
    const BlenderDef& GetBlender(int32_t i) const { return m_pBlenders[i]; }
    int32_t GetAnimationCount() const { return m_iAnimationCount; }
    AnimationDef& GetAnimation(int32_t i) { return m_pAnimations[i]; }
    const AnimationDef& GetAnimation(int32_t i) const { return m_pAnimations[i]; }
    const Model* GetModel() const { return m_pModel; }
    bool IsShared() const { return m_bShared; }

private:
    void Clear();

    bool m_bShared = false;
    std::unique_ptr<BlenderDef[]> m_pBlenders;
    int32_t m_iBlenderCount = 0;
    AnimationDef* m_pAnimations = nullptr;  // m_pOwnedAnimations, or a shared configuration's
    std::unique_ptr<AnimationDef[]> m_pOwnedAnimations;
    int32_t m_iAnimationCount = 0;
    std::unique_ptr<BoundingBox[]> m_pBoxes;
    const Model* m_pModel = nullptr;
};

// A plain list of named frame ranges, read with the keys of the animations.
class AnimationRangeList {
public:
    AnimationRangeList() = default;
    AnimationRangeList(const AnimationRangeList&) = delete;
    AnimationRangeList& operator=(const AnimationRangeList&) = delete;

    void Assign(const AnimationRangeList& other);
    // The node's "animation" children; always true.
    bool Load(const VScriptNode& node);
    bool LoadFile(const char* path);
    int32_t FindIndex(const char* name) const;
    const AnimationRange* Find(const char* name) const;

    int32_t GetCount() const { return m_iCount; }
    const AnimationRange& Get(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iCount);
        return m_pRanges[i];
    }

private:
    std::unique_ptr<AnimationRange[]> m_pRanges;
    int32_t m_iCount = 0;
};

}  // namespace Vask
