#pragma once
// Ragdolls: ten rigid bodies (torso, head, upper arms, forearms, thighs,
// calves) joined by five universal joints and four hinges, each body placed
// on a bone of an actor's skeleton. The actor creates one when it switches
// to ragdoll physics, sets it up from its model and its template's ragdoll
// description (RagdollInfo), and hangs it on its model node as attachment 0;
// the world starts it in its ragdoll physics world, steps it, lets it come
// to rest, and hands its pose back to the skeleton and the node.
//
// RagdollBase keeps the root transform, the listener and the flags and
// answers every simulation operation with nothing; Ragdoll is the simulated
// one.
#include "Collision/Collision.h"
#include "Core/BoundingBox.h"
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "Physics/PhysicsBody.h"
#include "World/Node.h"

#include <cstdint>
#include <memory>

namespace Vask {

class DebugOverlay;
class EventListener;
class RagdollModel;
class RecordArchive;
class SkeletonContext;
class StreamReader;
class StreamWriter;
struct VScriptNode;

// Bodies (and their shapes), in body order.
enum RagdollBody : int32_t {
    RAGDOLL_TORSO = 0,
    RAGDOLL_HEAD = 1,
    RAGDOLL_UPPER_LEFT_ARM = 2,
    RAGDOLL_FORE_LEFT_ARM = 3,
    RAGDOLL_UPPER_RIGHT_ARM = 4,
    RAGDOLL_FORE_RIGHT_ARM = 5,
    RAGDOLL_HIP_LEFT = 6,
    RAGDOLL_CALF_LEFT = 7,
    RAGDOLL_HIP_RIGHT = 8,
    RAGDOLL_CALF_RIGHT = 9,
    RAGDOLL_BODY_COUNT = 10,
};

constexpr int32_t RAGDOLL_MAX_SHAPES = 16;
constexpr int32_t RAGDOLL_MAX_INTERPOLATED = 12;
constexpr int32_t RAGDOLL_MAX_NODE_KEYS = 16;
constexpr int32_t RAGDOLL_LINKS = 5;
constexpr int8_t RAGDOLL_RECORD_VERSION = 100;

// Event flags: a vehicle touched the ragdoll in this step.
constexpr uint32_t RAGDOLL_VEHICLE_TOUCH = 0x1;
// State flags: in water.
constexpr uint32_t RAGDOLL_IN_WATER = 0x1;

// Keys of the ragdoll's collision events.
constexpr uint32_t EVENT_RAGDOLL_GROUND = 0x434C5247;   // 'CLRG' (&squared speed, &torso position)
constexpr uint32_t EVENT_RAGDOLL_VEHICLE = 0x56485247;  // 'VHRG' (0, 0)

extern ConVar ph_rdollbc;
extern ConVar ph_damp_coeff;
extern ConVar ph_water_viscosity;
extern ConVar ph_water_squared_viscosity;
extern ConVar ph_water_angular_viscosity;
extern ConVar ph_water_density;
extern ConVar ph_water_wet_time;

// A part of the ragdoll description: its bone, and the offset that moves
// its body from the bone along the bone's own axes.
struct RagdollPart {
    int32_t bone = -1;
    Vec3 offset = {0.0f, 0.0f, 0.0f};
};

// A limb: a capsule on a bone.
struct RagdollLimb : RagdollPart {
    float length = 0.0f;
    float radius = 0.0f;
    uint16_t axis = 0;  // 0 X, 1 Y, 2 Z
};

// The ragdoll description an actor template reads from its "Ragdoll" block;
// the template resolves the bone names to indices itself.
struct RagdollInfo {
    struct Interpolated {
        int32_t bone = -1;
        float inverseSpeed = 1.0f;
    };
    Interpolated interpolated[RAGDOLL_MAX_INTERPOLATED];
    int32_t interpolatedCount = 0;
    // The animation time of the reference pose.
    float baseFrame = 0.0f;

    struct Torso : RagdollPart {
        Vec3 sides = {3.5f, 7.0f, 2.4f};
        float mass = 5.0f;
    } torso;
    struct Head : RagdollPart {
        float radius = 1.2f;
        float mass = 0.7f;
    } head;
    RagdollLimb upperLeftArm, upperRightArm, foreLeftArm, foreRightArm;
    float upperArmMass = 0.9f;
    float foreArmMass = 0.5f;
    RagdollLimb hipLeft, hipRight, calfLeft, calfRight;
    float thighMass = 0.9f;
    float calfMass = 1.2f;

    // Joint offsets, added to the body positions without rotation.
    Vec3 neck, shoulderLeft, shoulderRight, elbowLeft, elbowRight, kneeLeft, kneeRight, hipLeftJoint,
        hipRightJoint;

    // The rest test.
    float restTime = 60.0f;
    uint16_t restSteps = 10;
    float restLinear = 0.5f;
    float restAngular = 0.5f;

    BoundingBox bounds = {{-2.5f, -10.5f, -2.5f}, {2.5f, 7.5f, 2.5f}};

    // Bones that follow a body rigidly.
    int32_t pelvisLink = -1;
    int32_t leftTwistLink = -1;
    int32_t rightTwistLink = -1;
    int32_t leftHandLink = -1;
    int32_t rightHandLink = -1;

    RagdollInfo() { SetDefaults(); }
    void SetDefaults();
    void ComputeJointOffsets();
    // Reads the "Ragdoll" block over the defaults; missing keys keep their
    // values. Sizes and masses that are not positive (or an axis outside
    // 0..2) are refused with a warning and keep their values.
    void Load(const VScriptNode& node);

    // The description's part of a body (bodies 2 to 9 are limbs).
    const RagdollPart& Part(int32_t body) const;
    const RagdollLimb& Limb(int32_t body) const;
};

// The bones that follow a body rigidly, in record order, with their bodies.
struct RagdollLink {
    int32_t RagdollInfo::*bone;
    int32_t body;
};
inline constexpr RagdollLink RAGDOLL_LINK_BODIES[RAGDOLL_LINKS] = {
    {&RagdollInfo::pelvisLink, RAGDOLL_TORSO},
    {&RagdollInfo::leftHandLink, RAGDOLL_FORE_LEFT_ARM},
    {&RagdollInfo::rightHandLink, RAGDOLL_FORE_RIGHT_ARM},
    {&RagdollInfo::leftTwistLink, RAGDOLL_FORE_LEFT_ARM},
    {&RagdollInfo::rightTwistLink, RAGDOLL_FORE_RIGHT_ARM},
};

class RagdollBase : public NodeAttachment {
public:
    RagdollBase();
    ~RagdollBase() override = default;
    RagdollBase(const RagdollBase&) = delete;
    RagdollBase& operator=(const RagdollBase&) = delete;

    // The ragdoll's root and bounds, its world mask, whether it is awake
    // and its collision listener's save id; a reader finds the listener and
    // marks the ragdoll restored.
    void Serialize(RecordArchive& archive) override;
    void SetTransform(const Matrix& m) override;
    void SetPosition(const Vec3& position) override;

    // True when the ragdoll has fallen asleep.
    virtual bool UpdateRest(float /*dt*/) { return false; }
    virtual bool IsSimulated() const { return false; }
    // Puts the bodies and joints into the ragdoll world, and takes them out.
    virtual void Start(PhysicsWorld* /*world*/) {}
    virtual void Stop(PhysicsWorld* /*world*/) {}
    virtual void UpdateAfterStep(float /*dt*/) {}
    virtual void UpdateBounds() {}
    // The bodies' pose into the skeleton (once more after the ragdoll came
    // to rest, then no longer).
    virtual void WriteBones() {}
    // The same whether or not the ragdoll moved: a still ragdoll's pose put
    // back over an animated one.
    virtual void WriteBonesForced() {}
    // The skeleton between the animated pose (factor 0) and the ragdoll's
    // (factor 1); root null means the root matrix.
    virtual void BlendBones(const Matrix* /*root*/, const Matrix& /*animated*/, const Matrix& /*correction*/,
                            float /*factor*/)
    {
    }
    virtual void Wake() {}
    virtual void Sleep() {}
    virtual void ApplyDamping(float /*dt*/) {}
    // Contacts between the ragdoll's own parts into the world's pool.
    virtual void SelfCollide(PhysicsWorld* /*world*/) {}
    virtual void NotifyListener() {}
    virtual void SetInWater(bool inWater);
    virtual void ApplyWater(const Vec3& /*gravity*/, float /*dt*/) {}

    void SetCollisionListener(EventListener* listener, float threshold)
    {
        m_pListener = listener;
        m_fListenerThreshold = threshold;
    }

    int32_t m_nShapes = 0;
    CollisionShape* m_apShapes[RAGDOLL_MAX_SHAPES] = {};
    // Friction of the world contacts of each shape.
    float m_afShapeFriction[RAGDOLL_MAX_SHAPES] = {};
    // Contacts each shape got in the current step.
    uint8_t m_aShapeContacts[RAGDOLL_MAX_SHAPES] = {};
    Matrix m_RootMatrix;
    Quaternion m_qRootRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 m_vRootPosition = {0.0f, 0.0f, 0.0f};
    // Categories the world contacts and the vehicle contacts collect.
    int32_t m_iWorldMask = 0;
    int32_t m_iVehicleMask = 0;
    // Simulated (awake) now.
    bool m_bActive = false;
    // Restored from a save: the next set-up keeps the restored pose.
    bool m_bLoaded = false;
    EventListener* m_pListener = nullptr;
    float m_fListenerThreshold = 0.0f;  // a squared speed
    BoundingBox m_Bounds = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    uint32_t m_dwEventFlags = 0;
    uint32_t m_dwStateFlags = 0;
};

// The node's ragdoll (attachment 0 of kind 3), or null.
inline RagdollBase* RagdollOf(const Node* node)
{
    NodeAttachment* attachment = node->m_apAttachments[0];
    return attachment && attachment->m_iKind == ATTACHMENT_RAGDOLL ? static_cast<RagdollBase*>(attachment)
                                                                   : nullptr;
}

// A pose moving from a start to an end as its progress goes from 0 to 1;
// -1 once it arrived.
struct RagdollKey {
    Vec3 startPosition = {0.0f, 0.0f, 0.0f};
    Quaternion startRotation = {0.0f, 0.0f, 0.0f, 1.0f};
    float progress = 0.0f;
    Vec3 endPosition = {0.0f, 0.0f, 0.0f};
    Quaternion endRotation = {0.0f, 0.0f, 0.0f, 1.0f};
};

// The key of a model node that hangs on a bone.
struct RagdollNodeKey : RagdollKey {
    int16_t node = 0;
    int16_t bone = 0;
};

class Ragdoll : public RagdollBase {
public:
    Ragdoll();
    // Every joint and body still in a world leaves it.
    ~Ragdoll() override;

    // The base record, then the bone keys, the node keys, the saved bone
    // matrices and each body's matrix and state, and the links' matrices. A
    // reader refuses more keys or matrices than the ragdoll holds, and a
    // record whose numbers no ragdoll can take (logged).
    void Serialize(RecordArchive& archive) override;
    void SetTransform(const Matrix& m) override;
    void SetPosition(const Vec3& position) override;

    bool UpdateRest(float dt) override;
    bool IsSimulated() const override { return true; }
    void Start(PhysicsWorld* world) override;
    void Stop(PhysicsWorld* world) override;
    void UpdateAfterStep(float dt) override;
    void UpdateBounds() override;
    void WriteBones() override;
    void WriteBonesForced() override;
    void BlendBones(const Matrix* root, const Matrix& animated, const Matrix& correction, float factor) override;
    void Wake() override;
    void Sleep() override;
    void ApplyDamping(float dt) override;
    void SelfCollide(PhysicsWorld* world) override;
    void NotifyListener() override;
    void SetInWater(bool inWater) override;
    void ApplyWater(const Vec3& gravity, float dt) override;

    // Takes the node, the model and the description (all kept); false for
    // a model without a skeleton or a restored ragdoll that does not fit it.
    bool Setup(Node* node, RagdollModel* model, const RagdollInfo* info);
    // Sets or clears every body's disabled flag; the active flag stays.
    void SetBodiesEnabled(bool enabled);
    // The pose of a model node's key; false when it has none.
    bool GetNodeKeyPose(int32_t node, Vec3& position, Quaternion& rotation) const;
    // The interpolated-bone keys to and from consecutive records (as many as
    // there are keys), with the finished count.
    void ExportKeys(RagdollKey* records, int32_t* finished) const;
    void ImportKeys(const RagdollKey* records, int32_t finished);
    void DebugDraw(uint32_t colour);
    // The debug view in blue, the node's world bounds as a line of the
    // overlay, the bodies' bounds and the neck joint's anchors and axes.
    void DrawInfo(DebugOverlay& overlay);

    PhysicsBody& GetBody(int32_t body) { return m_aBodies[body]; }
    const PhysicsBody& GetBody(int32_t body) const { return m_aBodies[body]; }
    const Matrix& GetBodyMatrix(int32_t body) const { return m_aBodyMatrices[body]; }
    PhysicsJoint& GetJoint(int32_t joint) { return m_aJoints[joint]; }
    int32_t GetBoneMatrixCount() const { return m_nBoneMatrices; }

    RagdollKey m_aKeys[RAGDOLL_MAX_INTERPOLATED];
    int32_t m_nKeys = 0;
    int32_t m_nFinishedKeys = 0;
    RagdollNodeKey m_aNodeKeys[RAGDOLL_MAX_NODE_KEYS];
    int32_t m_nNodeKeys = 0;
    float m_fNodeKeySpeed = 1.0f;

    // The rest test.
    float m_fRestTimer = 0.0f;
    int32_t m_nStillSteps = 0;
    Vec3 m_vLastTorsoPosition = {0.0f, 0.0f, 0.0f};

    float m_fWetTime = 0.0f;
    Vec3 m_vWaterEntry = {0.0f, 0.0f, 0.0f};

    // The joints: four hinges (left and right elbow, left and right knee)
    // and five universal joints (neck, shoulders, hips).
    enum Joint : int32_t {
        JOINT_NECK,
        JOINT_SHOULDER_LEFT,
        JOINT_SHOULDER_RIGHT,
        JOINT_ELBOW_LEFT,
        JOINT_ELBOW_RIGHT,
        JOINT_HIP_LEFT,
        JOINT_HIP_RIGHT,
        JOINT_KNEE_LEFT,
        JOINT_KNEE_RIGHT,
        JOINT_COUNT,
    };

private:
    // The two poses of a bone while a blend runs, with their inverses (made
    // once per call when a child asks for them) and the blended result.
    struct BlendPair {
        Matrix ragdoll;
        Matrix animated;
        Matrix inverseRagdoll;
        Matrix inverseAnimated;
        Matrix blended;
        bool inverted;
    };
    void PlaceBodiesFromPose(const Matrix* boneModel, const Matrix& root);
    void SetShapes();
    void SetMasses();
    void MakeJoints(PhysicsWorld* world);
    // The part and link bones from the bodies, relative to the root; with
    // skinning the skinning matrices too.
    void PoseBonesFromBodies(const Matrix& inverseRoot, bool skinning, bool* needs);
    // The interpolated-bone keys into the bone matrix array.
    void EvaluateBoneKeys();
    // The bones still needing a matrix from their local entries and parents.
    void ComposeBones(const bool* needs, bool skinning);
    void PlaceNodeKeys(bool evaluate);
    // Moves the matrix by the offset along its own axes.
    static void MoveAlongAxes(Matrix& m, const Vec3& offset);
    // What a record just read holds that no ragdoll can (a key's progress,
    // a place, a pose or a motion out of reach, a body's axes that are no
    // rotation); null when it can be taken.
    const char* RecordDamage() const;

    // The bone matrix array: one local matrix per skeleton bone, then one
    // per node key.
    std::unique_ptr<Matrix[]> m_pBoneMatrices;
    int32_t m_nBoneMatrices = 0;
    std::unique_ptr<bool[]> m_pBoneNeeds;
    std::unique_ptr<BlendPair[]> m_pBlend;
    int32_t m_nBlendBones = 0;
    SkeletonContext* m_pContext = nullptr;
    RagdollModel* m_pModel = nullptr;
    const RagdollInfo* m_pInfo = nullptr;

    Matrix m_aBodyMatrices[RAGDOLL_BODY_COUNT];
    PhysicsBody m_aBodies[RAGDOLL_BODY_COUNT];
    CollisionBox m_TorsoShape;
    CollisionSphere m_HeadShape;
    CollisionCapsule m_aLimbShapes[8];
    // The upper and forearm capsules as boxes, for the self-collision.
    CollisionBox m_aArmBoxes[4];
    PhysicsJoint m_aJoints[JOINT_COUNT];

    bool m_bBonesDirty = false;
    // The link bones relative to their bodies: pelvis, left hand, right
    // hand, left twist, right twist.
    Matrix m_aLinkMatrices[RAGDOLL_LINKS];
    // Each shape's extents around its centre.
    BoundingBox m_aShapeExtents[RAGDOLL_BODY_COUNT];
    // The torso's contacts with the world in the current step, before its
    // own limbs' are added: only these tell the listener it touched ground.
    uint8_t m_byTorsoWorldContacts = 0;
    // What the listener is told (kept for the pointers it gets).
    float m_fToldSpeed = 0.0f;
    Vec3 m_vToldPosition = {0.0f, 0.0f, 0.0f};
};

// Kind 0 a RagdollBase, 1 a Ragdoll, others null.
RagdollBase* CreateRagdoll(int32_t kind);

}  // namespace Vask
