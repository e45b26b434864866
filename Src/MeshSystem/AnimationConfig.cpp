/*
 * Turns value-tree nodes into animation ranges and blender definitions, then ties the blenders to
 * one model. Loading copies names and numbers out of the tree, and Bind later resolves those names
 * to node and bone indices kept in one index array per blender. A shared copy borrows the
 * animations and the blender parts of its source but owns its index storage, so it needs a Bind of
 * its own and a source that outlives it. Loading comes first, then Bind, then InitController,
 * because a controller sizes its tables from what was bound.
 */
#include "MeshSystem/AnimationConfig.h"

#include "Animation/Skeleton.h"
#include "Base/Log.h"
#include "Core/VScript.h"
#include "MeshSystem/AnimationController.h"
#include "MeshSystem/Model.h"

#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// The text of an attribute: the text of its first value.
const char* AttributeText(const VScriptAttribute* attribute)
{
    // A missing attribute or one without values gives an empty text, never null, so callers can
    // compare or assign the result directly. The pointer leads into the value tree and must not be
    // kept longer than the tree.
    const VScriptValue* value = attribute ? attribute->GetValue(0) : nullptr;
    return value ? value->text.c_str() : "";
}

// The 32-bit word of an attribute's first value, taken as a float.
void ReadWordAsFloat(const VScriptNode& node, const char* name, float& out)
{
    // When the attribute or its value is missing, out stays as it was. Callers therefore store the
    // default first and read over it.
    const VScriptAttribute* attribute = node.GetAttribute(name);
    const VScriptValue* value = attribute ? attribute->GetValue(0) : nullptr;
    if (value)
        std::memcpy(&out, &value->word, sizeof(float));
}

// The first item whose name (without regard to case) is name, or -1.
template <class T, class NameOf>
int32_t FindNamed(const T* items, int32_t count, const char* name, NameOf nameOf)
{
    // A null name is searched as the empty text. Of several items with the same name the one with
    // the lowest index wins.
    for (int32_t i = 0; i < count; ++i)
        if (strcasecmp(nameOf(items[i]), name ? name : "") == 0)
            return i;
    return -1;
}

// The "animation" children of node, read in order; null (count 0) when
// there are none.
template <class Range>
std::unique_ptr<Range[]> ReadRanges(const VScriptNode& node, int32_t& count)
{
    // The count is taken first to size the array, and the walk below is bounded by it as well, so
    // a Read cannot land past the end.
    count = node.CountChildren("animation");
    if (count <= 0) {
        count = 0;
        return nullptr;
    }
    auto ranges = std::make_unique<Range[]>(count);
    VScriptIterator it;
    int32_t i = 0;
    for (const VScriptNode* child = node.FindFirstChild("animation", it); child && i < count;
         child = node.FindNextChild(it))
        ranges[i++].Read(*child);
    return ranges;
}

// Loads target from the root of a value-tree file.
template <class Target>
bool LoadRoot(Target& target, const char* path)
{
    // The tree is a local and is gone on return, so Load of the target may keep no pointer into
    // it. If the file does not load, the target is left untouched, because its Load is not
    // reached.
    VScript script;
    return script.Load(path) && target.Load(script);
}

// Takes the base type, so it serves arrays of AnimationDef as well as of AnimationRange. FindNamed
// still steps by the real element type.
const char* RangeName(const AnimationRange& range)
{
    return range.name;
}

// Cuts the text to 31 characters and fills the rest with zeros, so the stored name is always
// terminated. A null text gives an empty name.
void CopyName(char (&out)[ANIMATION_NAME_SIZE], const char* text)
{
    const size_t length = text ? strnlen(text, ANIMATION_NAME_SIZE - 1) : 0;
    std::memset(out, 0, sizeof(out));
    if (length > 0)
        std::memcpy(out, text, length);
}

}  // namespace

// ---------------------------------------------------------------------------
// Animations

void AnimationRange::Read(const VScriptNode& node)
{
    CopyName(name, node.value.c_str());
    // Defaults go in before the reads because a missing key leaves its field alone.
    startFrame = endFrame = loopStart = loopEnd = fixedFrame = 0.0f;
    fps = ANIMATION_DEFAULT_FPS;
    ReadWordAsFloat(node, "fps", fps);
    ReadWordAsFloat(node, "startFrame", startFrame);
    ReadWordAsFloat(node, "endFrame", endFrame);
    ReadWordAsFloat(node, "loopStart", loopStart);
    ReadWordAsFloat(node, "loopEnd", loopEnd);
    // This must stand after loopStart is read and before the optional key: with loopStart 10 and
    // no fixedFrame key the result is 10.
    fixedFrame = loopStart;
    ReadWordAsFloat(node, "fixedFrame", fixedFrame);
    // Written as a negated comparison so that a NaN rate is caught too, which fps <= 0 would let
    // through.
    if (!(fps > 0.0f)) {
        LogMessage("WARNING: Animation <%s> has a frame rate of %g; it plays at %g", name, fps,
                   ANIMATION_DEFAULT_FPS);
        fps = ANIMATION_DEFAULT_FPS;
    }
    // The comparison is strict, so a looping range has a loop length above 0, which the controller
    // divides by and passes to fmod. A loop from 0 to 24 sets the flag, one from 0 to 0 does not.
    // The assignment also drops flags set earlier.
    flags = loopEnd > loopStart ? ANIMATION_LOOPING : 0;
}

// ---------------------------------------------------------------------------
// Blender definitions

void BlenderDef::SetName(const char* name)
{
    CopyName(m_szName, name);
}

// Serves owned and borrowed parts alike: resetting the owner frees nothing when the parts belong
// to another definition, and the plain pointer is just forgotten.
void BlenderDef::FreeParts()
{
    m_pOwnedParts.reset();
    m_pParts = nullptr;
    m_iPartCount = 0;
    m_iTotalBoneNames = 0;
}

// Leaves the name and the synchronizer index as they are. Everything Bind and Prepare produced
// goes, so the definition is inactive until it is prepared and bound again.
void BlenderDef::Free()
{
    FreeParts();
    m_pOwnedBoneSets.reset();
    m_pBoneSets = nullptr;
    m_iBoneSetCount = 0;
    m_InnerSet = BlenderBoneSet();
    m_pIndexStorage.reset();
    m_iNodeCount = 0;
    m_bActive = false;
    m_bShared = false;
}

void BlenderDef::Read(const VScriptNode& node)
{
    // The name and the synchronizer stay: the configuration sets them.
    const int32_t synchronizer = m_iSynchronizer;
    char name[ANIMATION_NAME_SIZE];
    std::memcpy(name, m_szName, sizeof(name));
    Free();
    std::memcpy(m_szName, name, sizeof(name));
    m_iSynchronizer = synchronizer;

    const int32_t meshes = node.CountAttributes("mesh");
    const int32_t skeletons = node.CountChildren("skeleton");
    m_iPartCount = meshes + skeletons;
    // Without parts there is no index storage, and Bind then returns early and leaves the blender
    // inactive.
    if (m_iPartCount == 0)
        return;
    // Mesh parts fill the front of the array and skeleton parts follow, which is why the first
    // walk is bounded by meshes and the second by the full count.
    m_pOwnedParts = std::make_unique<BlenderPart[]>(m_iPartCount);
    m_pParts = m_pOwnedParts.get();
    int32_t p = 0;
    VScriptIterator it;
    for (const VScriptAttribute* mesh = node.FindFirstAttribute("mesh", it); mesh && p < meshes;
         mesh = node.FindNextAttribute(it))
        m_pParts[p++].name = AttributeText(mesh);
    for (const VScriptNode* skeleton = node.FindFirstChild("skeleton", it); skeleton && p < m_iPartCount;
         skeleton = node.FindNextChild(it)) {
        BlenderPart& part = m_pParts[p++];
        part.name = skeleton->value;
        part.boneNameCount = skeleton->CountAttributes("bone");
        // A skeleton entry without bones keeps a count of 0, and Bind then treats it like a mesh
        // entry.
        if (part.boneNameCount == 0)
            continue;
        part.boneNames = std::make_unique<String[]>(part.boneNameCount);
        int32_t b = 0;
        VScriptIterator bones;
        for (const VScriptAttribute* bone = skeleton->FindFirstAttribute("bone", bones);
             bone && b < part.boneNameCount; bone = skeleton->FindNextAttribute(bones))
            part.boneNames[b++] = AttributeText(bone);
        m_iTotalBoneNames += part.boneNameCount;
    }
    Prepare();
}

// Lays out one array for all indices: a place per part for nodes, then a place per bone name. Two
// meshes and a skeleton with 5 bones need 3 + 5 = 8 entries, with bones from entry 3. This is the
// upper limit, so Bind needs no allocation.
void BlenderDef::Prepare()
{
    m_pIndexStorage = std::make_unique<uint16_t[]>(static_cast<size_t>(m_iPartCount + m_iTotalBoneNames));
    int32_t withBones = 0;
    for (int32_t p = 0; p < m_iPartCount; ++p)
        withBones += m_pParts[p].boneNameCount > 0 ? 1 : 0;
    m_pOwnedBoneSets = withBones > 1 ? std::make_unique<BlenderBoneSet[]>(withBones) : nullptr;
    // With at most one part naming bones the embedded set is used. The pointer then leads into the
    // object itself, so a definition must not be moved in memory.
    m_pBoneSets = withBones > 1 ? m_pOwnedBoneSets.get() : &m_InnerSet;
    m_iBoneSetCount = 0;
    m_iNodeCount = 0;
}

// Can be run again, for it restarts both counts and overwrites the indices. Names that the model
// or skeleton lacks are skipped silently, and the results are packed without gaps.
void BlenderDef::Bind(const Model& model)
{
    m_iNodeCount = 0;
    m_iBoneSetCount = 0;
    if (!m_pIndexStorage)
        return;
    uint16_t* nodes = m_pIndexStorage.get();
    uint16_t* boneCursor = m_pIndexStorage.get() + m_iPartCount;
    for (int32_t p = 0; p < m_iPartCount; ++p) {
        const BlenderPart& part = m_pParts[p];
        uint16_t* partBones = boneCursor;
        // The cursor moves on before any of the skips below, so each part keeps its own stretch of
        // the bone area whether or not it binds.
        boneCursor += part.boneNameCount;
        const int32_t index = model.FindNode(part.name.c_str());
        if (index < 0)
            continue;
        const Mesh& node = *model.GetNode(0, index);
        if (part.boneNameCount > 0) {
            if (!node.m_pSkeleton)
                continue;
            // The set is filled in place before it is known to be of use. If no bone is found the
            // count does not grow, and the next part overwrites the record.
            BlenderBoneSet& set = m_pBoneSets[m_iBoneSetCount];
            set.skeleton = node.m_pSkeleton.Get();
            set.bones = partBones;
            set.boneCount = 0;
            for (int32_t b = 0; b < part.boneNameCount; ++b) {
                const int32_t bone = node.m_pSkeleton->FindBone(part.boneNames[b].c_str());
                if (bone >= 0)
                    set.bones[set.boneCount++] = static_cast<uint16_t>(bone);
            }
            if (set.boneCount > 0)
                ++m_iBoneSetCount;
        } else if (node.GetFlags() & MESH_ANIMATED) {
            nodes[m_iNodeCount++] = static_cast<uint16_t>(index);
        }
    }
    m_bActive = m_iNodeCount > 0 || m_iBoneSetCount > 0;
}

// The parts stay the property of this definition, which must outlive out and must not be read anew
// meanwhile. out has to be a different object, since it is freed first.
void BlenderDef::CopyShared(BlenderDef& out) const
{
    out.Free();
    out.m_bShared = true;
    out.m_pParts = m_pParts;
    out.m_iPartCount = m_iPartCount;
    out.m_iTotalBoneNames = m_iTotalBoneNames;
    std::memcpy(out.m_szName, m_szName, sizeof(m_szName));
    out.m_iSynchronizer = m_iSynchronizer;
    out.m_bActive = false;
    // Prepare sizes the storage from the part and bone counts, so it has to follow their copying.
    out.Prepare();
}

// Counts bones that were found by Bind, not the names asked for, so the hint count built on it is
// only meaningful after Bind.
int32_t BlenderDef::CountBones() const
{
    int32_t count = 0;
    for (int32_t s = 0; s < m_iBoneSetCount; ++s)
        count += m_pBoneSets[s].boneCount;
    return count;
}

// ---------------------------------------------------------------------------
// The configuration

AnimationConfig::~AnimationConfig()
{
    Clear();
}

// Drops the animations whether owned or borrowed. The shared flag and the model pointer are left
// for the callers to set, and event lists hanging on the animations are not freed here.
void AnimationConfig::Clear()
{
    m_pBlenders.reset();
    m_iBlenderCount = 0;
    m_pOwnedAnimations.reset();
    m_pAnimations = nullptr;
    m_iAnimationCount = 0;
    m_pBoxes.reset();
}

bool AnimationConfig::Load(const VScriptNode& node)
{
    Clear();
    m_bShared = false;
    m_iBlenderCount = node.CountChildren("blender");
    if (m_iBlenderCount > 0) {
        m_pBlenders = std::make_unique<BlenderDef[]>(m_iBlenderCount);
        VScriptIterator it;
        int32_t i = 0;
        for (const VScriptNode* child = node.FindFirstChild("blender", it); child && i < m_iBlenderCount;
             child = node.FindNextChild(it))
            m_pBlenders[i++].SetName(child->value.c_str());
        // The blenders are walked twice: all names must be in place before a synchronizer is
        // looked up, so that a blender can name one further down. An unknown name yields -1, which
        // means no synchronizer.
        i = 0;
        for (const VScriptNode* child = node.FindFirstChild("blender", it); child && i < m_iBlenderCount;
             child = node.FindNextChild(it)) {
            BlenderDef& blender = m_pBlenders[i++];
            blender.Read(*child);
            if (const VScriptAttribute* synchronizer = child->GetAttribute("synchronizer"))
                blender.SetSynchronizer(FindBlender(AttributeText(synchronizer)));
        }
    }
    if (const VScriptNode* animations = node.FindChild("animations")) {
        m_pOwnedAnimations = ReadRanges<AnimationDef>(*animations, m_iAnimationCount);
        m_pAnimations = m_pOwnedAnimations.get();
    }
    // Has to follow the reading of the animations, whose flags it changes. The match here respects
    // case, unlike FindAnimation, and only the first animation of that name is flagged.
    if (const VScriptNode* recalc = node.FindChild("recalcbox")) {
        VScriptIterator it;
        for (const VScriptAttribute* anim = recalc->FindFirstAttribute("anim", it); anim;
             anim = recalc->FindNextAttribute(it)) {
            const char* text = AttributeText(anim);
            for (int32_t a = 0; a < m_iAnimationCount; ++a)
                if (std::strcmp(m_pAnimations[a].name, text) == 0) {
                    m_pAnimations[a].flags |= ANIMATION_RECALC_BOX;
                    break;
                }
        }
    }
    return true;
}

bool AnimationConfig::LoadFile(const char* path)
{
    return LoadRoot(*this, path);
}

// Keeps a plain pointer to the model without owning it.
void AnimationConfig::Bind(const Model& model)
{
    for (int32_t i = 0; i < m_iBlenderCount; ++i)
        m_pBlenders[i].Bind(model);
    m_pModel = &model;
}

// Boxes are not passed on, and the model is unset until out is bound. out must not be this
// configuration, as its contents are cleared first.
void AnimationConfig::CopyShared(AnimationConfig& out) const
{
    out.Clear();
    out.m_bShared = true;
    out.m_pAnimations = m_pAnimations;
    out.m_iAnimationCount = m_iAnimationCount;
    out.m_pModel = nullptr;
    out.m_iBlenderCount = m_iBlenderCount;
    if (m_iBlenderCount > 0) {
        out.m_pBlenders = std::make_unique<BlenderDef[]>(m_iBlenderCount);
        for (int32_t i = 0; i < m_iBlenderCount; ++i)
            m_pBlenders[i].CopyShared(out.m_pBlenders[i]);
    }
}

int32_t AnimationConfig::FindBlender(const char* name) const
{
    return FindNamed(m_pBlenders.get(), m_iBlenderCount, name, [](const BlenderDef& b) { return b.GetName(); });
}

int32_t AnimationConfig::FindAnimation(const char* name) const
{
    return FindNamed(m_pAnimations, m_iAnimationCount, name, RangeName);
}

// The box array is created at the first box, sized for all animations. The flag tells which of its
// entries were really set.
void AnimationConfig::SetAnimationBox(int32_t animation, const BoundingBox& box)
{
    if (animation < 0 || animation >= m_iAnimationCount)
        return;
    if (!m_pBoxes)
        m_pBoxes = std::make_unique<BoundingBox[]>(m_iAnimationCount);
    m_pBoxes[animation] = box;
    m_pAnimations[animation].flags |= ANIMATION_HAS_BOX;
}

// The array is tested besides the flag because the flag sits in the animations, which a shared
// configuration borrows, while each configuration has its own boxes.
const BoundingBox* AnimationConfig::GetAnimationBox(int32_t animation) const
{
    if (!m_pBoxes || animation < 0 || animation >= m_iAnimationCount ||
        !(m_pAnimations[animation].flags & ANIMATION_HAS_BOX))
        return nullptr;
    return &m_pBoxes[animation];
}

// The controller keeps a pointer to this configuration and to its blenders, so the configuration
// must outlive its use there.
void AnimationConfig::InitController(AnimationController& controller, bool useHints) const
{
    controller.Create(*this, useHints);
}

// ---------------------------------------------------------------------------
// Frame range lists

void AnimationRangeList::Assign(const AnimationRangeList& other)
{
    if (&other == this)
        return;
    // The array is replaced only when the counts differ; with equal counts the ranges are copied
    // over the old ones and pointers from Find stay valid.
    if (other.m_iCount != m_iCount) {
        m_pRanges = other.m_iCount > 0 ? std::make_unique<AnimationRange[]>(other.m_iCount) : nullptr;
        m_iCount = other.m_iCount;
    }
    for (int32_t i = 0; i < m_iCount; ++i)
        m_pRanges[i] = other.m_pRanges[i];
}

bool AnimationRangeList::Load(const VScriptNode& node)
{
    m_pRanges = ReadRanges<AnimationRange>(node, m_iCount);
    return true;
}

bool AnimationRangeList::LoadFile(const char* path)
{
    return LoadRoot(*this, path);
}

int32_t AnimationRangeList::FindIndex(const char* name) const
{
    return FindNamed(m_pRanges.get(), m_iCount, name, RangeName);
}

// The pointer leads into the list's own array and dies when a Load replaces it.
const AnimationRange* AnimationRangeList::Find(const char* name) const
{
    const int32_t i = FindIndex(name);
    return i >= 0 ? &m_pRanges[i] : nullptr;
}

}  // namespace Vask
