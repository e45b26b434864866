// The pose blend: every running animation's tracks sampled at its time and
// mixed by the animations' weights into the bones and nodes of the model the
// configuration is bound to. The first sample of a bone or node in a frame
// is written directly; each further one moves the value towards its sample
// by w / (weights so far + w), so positions and scales end as the weighted
// mean and rotations as the chain of slerps with the same fractions.
#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "MeshSystem/AnimationController.h"
#include "MeshSystem/Model.h"

namespace Vask {

namespace {

// Where one key search starts and where its result goes.
class HintCursor {
public:
    HintCursor(uint16_t* hints, bool stored, int32_t guess) : m_pHints(hints), m_bStored(stored), m_iGuess(guess) {}

    int32_t Start() const
    {
        if (!m_pHints)
            return m_iGuess;
        return m_bStored ? static_cast<int32_t>(m_pHints[m_iNext]) : -1;
    }
    // Keeps the result and moves to the next entry.
    void Keep(int32_t result)
    {
        if (m_pHints)
            m_pHints[m_iNext] = static_cast<uint16_t>(result);
        ++m_iNext;
    }
    void Skip() { ++m_iNext; }
    void SetGuess(int32_t guess) { m_iGuess = guess; }

private:
    uint16_t* m_pHints;
    bool m_bStored;
    int32_t m_iGuess;
    int32_t m_iNext = 0;
};

// The fraction by which a sample of weight w moves a value that has
// gathered weight a.
inline float Fraction(float a, float w)
{
    const float sum = a + w;
    return sum != 0.0f ? w / sum : 0.0f;
}

inline void MoveTowards(Vec3& value, const Vec3& sample, float f)
{
    value.x += (sample.x - value.x) * f;
    value.y += (sample.y - value.y) * f;
    value.z += (sample.z - value.z) * f;
}

template <class Track>
void BlendPoint(const Track* track, float t, Vec3& value, int32_t& ownHint, HintCursor& hints, bool direct, float f)
{
    if (!track) {
        hints.Skip();
        return;
    }
    int32_t result;
    if (direct) {
        result = track->EvaluatePoint3(t, value, hints.Start());
    } else {
        Vec3 sample = value;
        result = track->EvaluatePoint3(t, sample, hints.Start());
        MoveTowards(value, sample, f);
    }
    ownHint = result;
    hints.Keep(result);
}

template <class Track>
void BlendRotation(const Track* track, float t, Quaternion& value, int32_t& ownHint, HintCursor& hints, bool direct,
                   float f)
{
    if (!track) {
        hints.Skip();
        return;
    }
    int32_t result;
    if (direct) {
        result = track->EvaluateQuat(t, value, hints.Start());
    } else {
        Quaternion sample = value;
        result = track->EvaluateQuat(t, sample, hints.Start());
        Quaternion::Slerp(value, value, sample, f);
    }
    ownHint = result;
    hints.Keep(result);
}

}  // namespace

template <bool Limited>
void AnimationController::Apply(int32_t level)
{
    const Model* model = m_pConfig ? m_pConfig->GetModel() : nullptr;
    for (int32_t j = 0; j < m_iBlenderCount; ++j) {
        Blender& blender = m_pBlenders[j];
        if (!blender.active)
            continue;
        const BlenderDef& definition = *blender.definition;
        for (AnimationSlot* slot = blender.running.Head(); slot; slot = slot->next) {
            const float w = slot->weight;
            const float t = slot->time;
            // Without stored hints bone searches start at the frame before
            // t (keys one frame apart), node searches from scratch.
            const int32_t guess = t > -1.0e9f && t < 1.0e9f ? static_cast<int32_t>(t) - 1 : -1;
            HintCursor hints(m_pHints ? slot->hints : nullptr, slot->hintsValid != -1, guess);
            for (int32_t s = 0; s < definition.GetBoneSetCount(); ++s) {
                const BlenderBoneSet& set = definition.GetBoneSet(s);
                for (int32_t b = 0; b < set.boneCount; ++b) {
                    Bone& bone = set.skeleton->GetBone(set.bones[b]);
                    if (Limited && bone.m_byLevel > level)
                        continue;
                    const float a = bone.m_fBlendWeight;
                    const bool direct = a == 0.0f;
                    const float f = Fraction(a, w);
                    BlendPoint(bone.m_pPositionTrack, t, bone.m_Position, bone.m_iPositionHint, hints, direct, f);
                    BlendRotation(bone.m_pRotationTrack, t, bone.m_Rotation, bone.m_iRotationHint, hints, direct, f);
                    bone.m_fBlendWeight = direct ? w : a + w;
                }
            }
            if (model) {
                hints.SetGuess(-1);
                const uint16_t* nodes = definition.GetNodes();
                for (int32_t n = 0; n < definition.GetNodeCount(); ++n) {
                    Mesh& node = *model->GetNode(0, nodes[n]);
                    const float a = node.m_fBlendWeight;
                    const bool direct = a == 0.0f;
                    const float f = Fraction(a, w);
                    BlendPoint(node.m_pPositionTrack.Get(), t, node.m_Position, node.m_iPositionHint, hints, direct, f);
                    BlendRotation(node.m_pRotationTrack.Get(), t, node.m_Rotation, node.m_iRotationHint, hints, direct, f);
                    BlendPoint(node.m_pScaleTrack.Get(), t, node.m_Scale, node.m_iScaleHint, hints, direct, f);
                    node.m_fBlendWeight = direct ? w : a + w;
                }
            }
            slot->hintsValid = 1;
        }
    }
}

void AnimationController::ApplyToSkeleton()
{
    Apply<false>(0);
}

void AnimationController::ApplyToSkeletonLimited(int32_t level)
{
    Apply<true>(level);
}

}  // namespace Vask
