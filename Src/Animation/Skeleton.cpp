/*
 * Loads skeletons from files, shares them through a process-wide list and serves their bones to
 * animation and debug drawing. Load looks for the resolved path in the list before ReadFile copies
 * the payload into memory and ReadBones parses it. Parsing allocates the tracks and bones first,
 * then fills the bones in file order, because a child's bind matrix builds on its parent's. Bones
 * point into the bone and track arrays, so the arrays are replaced or cleared together. Release
 * takes a skeleton off the list before destroying it.
 */
#include "Animation/Skeleton.h"

#include "Animation/SkeletonContext.h"
#include "Core/ByteCursor.h"
#include "Core/ChunkReader.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"

#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// Built on first use. The entries are plain pointers that hold no reference, so a skeleton has to
// leave the list before it is deleted.
GrowArray<Skeleton*>& SkeletonCache()
{
    static GrowArray<Skeleton*> cache(16);
    return cache;
}

// The least a bone record takes: an empty name, bind position and rotation,
// parent and the two key counts.
constexpr uint32_t MIN_BONE_RECORD = 1 + 7 * 4 + 3 * 4;

// Returning false lets a parse step log and fail in one statement. The number is -1 when no bone
// is involved, and the refused count itself when the bone count is bad.
bool Damaged(const char* what, int32_t bone)
{
    LogMessage("WARNING: Damaged skeleton data: %s (bone %d)", what, bone);
    return false;
}

}  // namespace


Matrix BoneLocalTransform(const Vec3& position, const Quaternion& rotation)
{
    Matrix m;
    rotation.ToMatrixTransposed(m);
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    return m;
}

Skeleton::~Skeleton()
{
    Clear();
}

Skeleton* Skeleton::Load(const char* name)
{
    String resolved;
    // The list is keyed by resolved path, so two aliases of one file share a skeleton.
    ResolvePathString(name ? name : "", &resolved);
    GrowArray<Skeleton*>& cache = SkeletonCache();
    for (Skeleton* skeleton : cache) {
        if (strcasecmp(skeleton->m_Name.c_str(), resolved.c_str()) == 0) {
            ++skeleton->m_iRefCount;
            return skeleton;
        }
    }
    auto skeleton = std::make_unique<Skeleton>();
    if (!skeleton->ReadFile(resolved.c_str())) {
        LogMessage("WARNING: Failed to load skeleton <%s>", resolved.c_str());
        return nullptr;
    }
    skeleton->SetName(resolved.c_str());
    // The cache lists every skeleton alive; the last Release removes and destroys it.
    cache.Add(skeleton.get());
    return skeleton.release();
}

int32_t Skeleton::Release()
{
    // The count holds the holders beyond the last one. At 1, the first Release returns 0 and the
    // skeleton lives on; the next finds 0, destroys it and returns -1.
    if (m_iRefCount > 0)
        return --m_iRefCount;
    GrowArray<Skeleton*>& cache = SkeletonCache();
    for (int32_t i = 0; i < cache.Count(); ++i) {
        if (cache[i] == this) {
            cache.RemoveAt(i);
            break;
        }
    }
    delete this;
    return -1;
}

int32_t Skeleton::GetCacheCount()
{
    return SkeletonCache().Count();
}

bool Skeleton::ReadFile(const char* path)
{
    IFileStream* stream = path ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    const uint32_t magic = stream->ReadU32();
    const uint32_t size = stream->ReadU32();
    bool ok = false;
    if (magic != SKELETON_FILE_TAG) {
        LogMessage("WARNING: File is not skeleton file <%s>", path);
    } else if (size == 0) {
        // An empty payload is a valid skeleton without bones.
        ok = true;
    } else if (size <= stream->Size() - stream->Tell() && size <= static_cast<uint32_t>(INT32_MAX)) {
        // The size has been checked against the bytes left in the file, so a corrupt header cannot
        // cause a huge allocation, and against INT32_MAX because Create takes a signed size.
        MemoryChunk chunk;
        ok = chunk.Create(SKELETON_FILE_TAG, static_cast<int32_t>(size), nullptr) &&
             stream->Read(chunk.GetData(), size) && ReadBones(chunk);
    }
    VFS_CloseFile(stream);
    return ok;
}

bool Skeleton::ReadBones(MemoryChunk& chunk)
{
    ByteCursor in = ByteCursor::AtCursor(chunk);
    int32_t count = 0;
    if (!in.Get(count))
        return Damaged("no bone count", -1);
    if (count == 0)
        return true;
    // A record takes at least 1 + 28 + 12 = 41 bytes, so 100 bones need 4100 bytes of payload.
    // Checking this first keeps a bad count from sizing the arrays.
    if (count < 0 || !in.Fits(static_cast<uint64_t>(count), MIN_BONE_RECORD))
        return Damaged("bone count beyond the payload", count);
    if (m_pBones)
        Clear();
    // One position and one rotation track per bone, so NextKeyTrack cannot run out in the loop
    // below.
    AllocateTracks(2 * count);
    uint8_t hierarchical = 0;
    if (!in.Read(&hierarchical, 1))
        return Damaged("no hierarchy flag", -1);
    // Must be set before the bones are filled, as SetBone reads it to decide whether to link
    // parents.
    m_bHierarchical = hierarchical != 0;
    AllocateBones(count);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = in.ReadText();
        float bind[7];
        int32_t parent = -1;
        if (!name || !in.Read(bind, sizeof(bind)) || !in.Get(parent)) {
            Clear();
            return Damaged("bone record cut short", i);
        }
        if (parent < -1 || parent >= count) {
            Clear();
            return Damaged("parent index outside the skeleton", i);
        }
        SetBone(i, name, parent, Vec3{bind[0], bind[1], bind[2]}, Quaternion{bind[3], bind[4], bind[5], bind[6]});
        Bone& bone = m_pBones[i];
        for (int32_t kind = 1; kind <= 2; ++kind) {
            // A position key is 16 bytes (time and three values), a rotation key 20.
            const uint32_t floats = kind == 1 ? 4 : 5;
            int32_t keys = 0;
            if (!in.Get(keys) || (keys > 0 && !in.Fits(static_cast<uint64_t>(keys), floats * 4))) {
                Clear();
                return Damaged("key count beyond the payload", i);
            }
            // Without keys the bone's track pointer stays null and no track record is used up.
            if (keys <= 0)
                continue;
            BoneKeyTrack* track = NextKeyTrack();
            track->m_iInterpolation = kind == 1 ? BoneKeyTrack::LINEAR : BoneKeyTrack::SPHERICAL;
            track->Resize(keys);
            for (int32_t k = 0; k < keys; ++k) {
                float v[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
                // The result needs no check, since the room for all keys was verified above.
                // Position keys leave v[4] at 1.
                in.Read(v, floats * 4);
                track->SetKey(k, v[0], v[1], v[2], v[3], v[4]);
            }
            (kind == 1 ? bone.m_pPositionTrack : bone.m_pRotationTrack) = track;
        }
    }
    // The working pose starts at identity, not at the bind pose.
    for (int32_t i = 0; i < count; ++i) {
        Bone& bone = m_pBones[i];
        bone.m_Rotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
        bone.m_Position = Vec3{0.0f, 0.0f, 0.0f};
        bone.m_Current.SetIdentity();
    }
    return true;
}

void Skeleton::AllocateTracks(int32_t n)
{
    m_pTracks = n > 0 ? std::make_unique<BoneKeyTrack[]>(n) : nullptr;
    m_iTrackCapacity = n > 0 ? n : 0;
    m_iTracksUsed = 0;
}

void Skeleton::AllocateBones(int32_t n)
{
    m_pBones = n > 0 ? std::make_unique<Bone[]>(n) : nullptr;
    m_iBoneCount = n > 0 ? n : 0;
}

void Skeleton::SetBone(int32_t index, const char* name, int32_t parent, const Vec3& position,
                       const Quaternion& rotation)
{
    Bone& bone = m_pBones[index];
    // Only an earlier bone qualifies, because its m_Bind must already be computed when it is used
    // below.
    Bone* parentBone = (parent >= 0 && parent < index) ? &m_pBones[parent] : nullptr;
    std::memset(bone.m_szName, 0, sizeof(bone.m_szName));
    // The cleared array and the limit of 31 characters keep the name terminated; a longer name is
    // cut, and FindBone then matches only the cut form.
    if (name)
        std::strncpy(bone.m_szName, name, BONE_NAME_SIZE - 1);
    bone.m_iParent = parent;
    // Without the hierarchy flag the bind pose is taken as model space already; m_iParent is still
    // kept, and DrawBones uses it.
    bone.m_pParent = m_bHierarchical ? parentBone : nullptr;
    bone.m_BindPosition = position;
    bone.m_BindRotation = rotation;
    bone.m_Bind = BoneLocalTransform(position, rotation);
    // Local first, then parent: with no rotations, a child at x = 5 under a parent at x = 10 gets
    // a bind translation of 15 and an inverse of -15.
    if (bone.m_pParent)
        bone.m_Bind.MultiplyAffineBy(bone.m_pParent->m_Bind);
    bone.m_Bind.GetInverseAffine(bone.m_InverseBind);
}

BoneKeyTrack* Skeleton::NextKeyTrack()
{
    return m_iTracksUsed < m_iTrackCapacity ? &m_pTracks[m_iTracksUsed++] : nullptr;
}

void Skeleton::Clear()
{
    m_pBones.reset();
    m_iBoneCount = 0;
    m_pTracks.reset();
    m_iTrackCapacity = 0;
    m_iTracksUsed = 0;
}

int32_t Skeleton::FindBone(const char* name) const
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < m_iBoneCount; ++i)
        if (strcasecmp(m_pBones[i].m_szName, name) == 0)
            return i;
    return -1;
}

bool Skeleton::LoadBoneSettings(const char* path)
{
    // Set before the attempt, so AreSettingsLoaded is also true after a failed load.
    m_bSettingsLoaded = true;
    String file;
    if (path) {
        ResolvePathString(path, &file);
    } else {
        char name[901];
        std::strncpy(name, m_Name.c_str(), 900);
        name[900] = 0;
        // The last extension is replaced: "hero.skel" becomes "hero.vaskvs".
        char* dot = std::strrchr(name, '.');
        if (dot)
            *dot = 0;
        file = name;
        file += ".vaskvs";
    }
    VScript settings;
    if (!settings.Load(file.c_str()))
        return false;
    const VScriptNode* root = settings.GetNode();
    for (int32_t i = 0; root && i < root->attributeCount; ++i) {
        const VScriptAttribute* attribute = root->AttributeAt(i);
        // Each root attribute is named after a bone; names that match none are ignored. Only the
        // low byte of the first value is kept, so 0x102 gives level 2.
        const int32_t bone = FindBone(attribute->name.c_str());
        const VScriptValue* value = attribute->GetValue(0);
        if (bone >= 0 && value)
            m_pBones[bone].m_byLevel = static_cast<uint8_t>(value->word & 0xFF);
    }
    settings.Free();
    return true;
}

void Skeleton::InitContext(SkeletonContext& context)
{
    context.m_pSkeleton = this;
    if (m_iBoneCount != 0) {
        // The buffer only grows, so a context moved to a smaller skeleton keeps its larger one.
        if (context.m_iBoneRoom < m_iBoneCount) {
            context.m_pBoneMatrices = std::make_unique_for_overwrite<Matrix[]>(m_iBoneCount);
            context.m_iBoneRoom = m_iBoneCount;
        }
        for (int32_t i = 0; i < m_iBoneCount; ++i)
            context.m_pBoneMatrices[i].SetIdentity();
    } else {
        // A skeleton without bones has no matrices, as the skinning and the
        // decals look for.
        context.m_pBoneMatrices.reset();
        context.m_iBoneRoom = 0;
    }
}

void Skeleton::DrawBones(const SkeletonContext& context, const Matrix& world) const
{
    RenderServer* server = GetRenderServer();
    if (m_iBoneCount == 0 || !server || !context.m_pBoneMatrices)
        return;
    // Without the depth test the lines show through the mesh. It is switched on again at the end,
    // whatever its state was before.
    server->SetZEnable(false);
    server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&world));
    // Two vertices per bone is the upper limit; bones without a parent add none.
    server->BeginPrimitive(D3DPT_LINELIST, 2 * m_iBoneCount);
    for (int32_t i = 0; i < m_iBoneCount; ++i) {
        const Bone& bone = m_pBones[i];
        const int32_t parent = bone.m_iParent;
        if (parent < 0 || parent >= m_iBoneCount)
            continue;
        Matrix point;
        // The bind matrix places the joint in model space and the context matrix moves it to the
        // pose, so identity context matrices draw the bind pose. The translation row is the
        // joint's position.
        Matrix::MultiplyAffine(point, bone.m_Bind, context.m_pBoneMatrices[i]);
        Matrix parentPoint;
        Matrix::MultiplyAffine(parentPoint, m_pBones[parent].m_Bind, context.m_pBoneMatrices[parent]);
        server->AddVertex(point.m[12], point.m[13], point.m[14], 0xFFFFFF00u, 0.0f, 0.0f);
        server->AddVertex(parentPoint.m[12], parentPoint.m[13], parentPoint.m[14], 0xFFFF0000u, 0.0f, 0.0f);
    }
    server->EndPrimitive(-1);
    server->SetZEnable(true);
}

}  // namespace Vask
