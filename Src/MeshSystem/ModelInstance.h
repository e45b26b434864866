#pragma once
// The per-object state of one shown model: which nodes are enabled, each
// node's local and world matrix (and on request the inverse world matrices),
// the current skin, one skeleton pose per skinned node (up to three), the
// object's decals and the flags its skin implies. It holds one reference to
// its Model. Scene model nodes, the model view control, actors, items and
// brushes embed one; each frame their owner animates it, updates its matrices
// from its own world matrix and hands it to the render manager.
//
// Masks are 32-bit words, one bit per node: an instance refuses a model of
// more than 32 nodes rather than letting nodes share bits.
#include "Animation/SkeletonContext.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "MeshSystem/DecalManager.h"
#include "RenderSystem/MeshServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class Mesh;
class Model;

constexpr int32_t MODEL_INSTANCE_CONTEXTS = 3;
constexpr int32_t MODEL_INSTANCE_MAX_NODES = 32;

// Instance flags.
constexpr uint32_t INSTANCE_SKIN_EFFECT_LODS = 0x1000000;  // the skin has skin flag 4
constexpr uint32_t INSTANCE_SKIN_ENV_SAMPLES = 0x2000000;  // the skin has skin flag 0x80
constexpr uint32_t INSTANCE_KEEP_INVERSES = 0x4000000;

// What AnimateNodesSelected poses.
constexpr uint32_t ANIMATE_SKELETONS = 0x2;
constexpr uint32_t ANIMATE_NODES = 0x4;

// SetSkin: bind the new skin's textures.
constexpr uint32_t SKIN_APPLY_TEXTURES = 0x1;

// Key search hints of one node's three tracks.
struct NodeKeyHints {
    int32_t rotation = -1;
    int32_t position = -1;
    int32_t scale = -1;
};

class ModelInstance : public RenderModelInstance {
public:
    ModelInstance();
    ~ModelInstance() override;
    ModelInstance(const ModelInstance&) = delete;
    ModelInstance& operator=(const ModelInstance&) = delete;

    // Loads the model (Model::Load with the flags) into an empty instance.
    // False, holding no model, when it cannot be loaded, has no nodes or has
    // more nodes than the masks hold.
    bool Load(const char* name, uint32_t loadFlags);
    // Back to the constructed state; nothing without a model.
    void Unload();

    void EnableNode(int32_t index, bool on);
    // The level-0 node of that name (any case), or -1.
    int32_t EnableNodeByName(const char* name, bool on);
    void SetNodeTransformed(int32_t index, bool on);

    // The index is clamped to the last skin; a negative result or the
    // current skin changes nothing.
    void SetSkin(int32_t index, uint32_t applyFlags);
    void ApplySkin();
    void RestoreSkin();
    void RefreshSkins();
    void RefreshSkinFlags();

    // Poses. AnimateNodes: contexts from their bones' local transforms,
    // nodes from their position, scale and rotation fields (what the pose
    // blend wrote). The timed forms evaluate the skeleton files' keys and the
    // nodes' tracks at time (in frames).
    void AnimateNodes();
    void AnimateNodesAt(float time);
    // hints: CountAnimationTracks() 16-bit key hints, read and written.
    void AnimateNodesWithHints(float time, uint16_t* hints);
    void AnimateNode(int32_t node, float time, bool bindToBone, NodeKeyHints* hints);
    void AnimateNodesSelected(float time, uint32_t what);
    int32_t CountAnimationTracks() const;
    // Blend weights of the contexts' bones and of the level-0 nodes to 0.
    void ResetAnimation();
    void BindNodesToBones();

    // World matrices of the enabled nodes from the object's matrix.
    void UpdateNodeMatrices(const Matrix& parent);
    void UpdateInverseMatrices();
    void EnableInverseMatrices(bool on, bool manual);
    // The bone's current model-space matrix in this instance's pose.
    void GetBoneMatrix(int32_t context, int32_t bone, Matrix& out) const;

    // Draws the level-0 nodes' groups directly (debug and tools).
    void DrawNodes(bool setWorld);
    void DrawSkeletons();

    // RenderModelInstance
    const RenderModel* GetModel() const override;
    const Matrix* GetNodeMatrices() const override { return m_pWorld; }
    int32_t GetSkin() const override { return m_iSkin; }
    uint32_t GetEnabledNodes() const override { return m_dwEnabledNodes; }
    // Null for a skinned node beyond the instance's contexts: drawn unskinned.
    RenderSkeletonContext* GetSkinBinding(int32_t ordinal) const override;

    Model* GetLoadedModel() const { return m_pModel.Get(); }
    int32_t GetNodeCount() const { return m_iNodeCount; }
    Matrix* GetWorldMatrices() const { return m_pWorld; }
    Matrix* GetLocalMatrices() const { return m_pLocal; }
    Matrix* GetInverseMatrices() const { return m_pInverse; }
    uint32_t GetFlags() const { return m_dwFlags; }
    uint32_t GetTransformMask() const { return m_dwTransformMask; }
    uint32_t GetRayPixelNodes() const { return m_dwRayPixelNodes; }
    bool IsNodeEnabled(int32_t i) const { return (m_dwEnabledNodes & (1u << (i % 32))) != 0; }
    int32_t GetContextCount() const { return m_iContextCount; }
    SkeletonContext& GetContext(int32_t k) { return m_aContexts[k]; }
    const SkeletonContext& GetContext(int32_t k) const { return m_aContexts[k]; }
    DecalManagerList& GetDecalManagers() { return m_Decals; }
    // True while the matrices live in a block of their own.
    bool HasMatrixBlock() const { return m_pWorld && m_pWorld != &m_InlineWorld; }

    // Two values of the owner's; not read here.
    int32_t m_aUserValues[2] = {-1, -1};

private:
    bool HasOwnTransform(int32_t i) const { return (m_dwTransformMask & (1u << (i % 32))) != 0; }
    // The context that a bone link names, or null (logged once per load).
    const SkeletonContext* LinkedContext(const Mesh& node) const;
    // Composes the node's local matrix from a pose and its bone link.
    void SetNodePose(int32_t i, const Vec3& position, const Vec3& scale, const Quaternion& rotation, bool bind,
                     bool currentBone);
    // The node's pose at time with key hints (one record per node).
    void EvaluateNode(int32_t i, float time, NodeKeyHints& hints, bool bind);
    void ClearFields();
    void FreeMatrixBlock();
    // The matrix block with room for at least that many matrices: the one it
    // has when it is large enough (a model loaded in place of another keeps
    // it), else a new one; what it held is not kept.
    Matrix* MatrixBlock(size_t matrices);

    Matrix* m_pWorld = nullptr;
    Matrix* m_pLocal = nullptr;
    Matrix* m_pInverse = nullptr;
    DecalManagerList m_Decals;
    SharedRef<Model> m_pModel;
    int32_t m_iNodeCount = 0;
    int32_t m_iSkin = -1;
    uint32_t m_dwEnabledNodes = 0xFFFFFFFFu;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwTransformMask = 0;
    int32_t m_iContextCount = 0;
    SkeletonContext m_aContexts[MODEL_INSTANCE_CONTEXTS];
    uint32_t m_dwRayPixelNodes = 0;
    Matrix m_InlineWorld;
    Matrix m_InlineLocal;
    std::unique_ptr<Matrix[]> m_pMatrixBlock;
    int32_t m_iMatrixRoom = 0;  // matrices m_pMatrixBlock has room for
};

}  // namespace Vask
