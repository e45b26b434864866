/*
 * Loads explosion definitions from value-tree files and shares them through one process-wide
 * cache. FindOrLoad looks a name up in a hashed bucket, and on a miss takes a pooled record, lets
 * LoadFile and Parse fill it and links it into the bucket. The cache owns the records, so the
 * pointers handed out are good only until the last user calls ReleaseCache, which flushes
 * everything and raises the generation. Parts hold a pointer to a shape inside themselves, which
 * is why their copies need special care.
 */
#include "Physics/ExplosionObjectDef.h"

#include "Core/Containers.h"
#include "Core/VScript.h"
#include "Physics/ShapeChoice.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <strings.h>
#include <vector>

namespace Vask {

namespace {

// Must stay at 16 as long as ExplosionNameHash masks its sum with 15.
constexpr int32_t CACHE_BUCKETS = 16;
constexpr int32_t CACHE_BLOCK = 24;

constexpr ValueKeySpec OBJECT_KEYS[] = {
    {"ExplodeForce", "i"},
    {"Glass", "i"},
    {"UniqueId", "i"},
    {"EFlags", "i"},
};

// One letter stands for each value of a key, so "fff" is three numbers. The names must match the
// strings that ReadPart asks for, "size" in lower case included.
constexpr ValueKeySpec PART_KEYS[] = {
    {"Model", "s"},
    {"PhysicsEnabled", "b"},
    {"CanbeForced", "b"},
    {"CastShadow", "b"},
    {"Offset", "fff"},
    {"size", "fff"},
    {"Type", "i"},
    {"Axis", "i"},
    {"ForceStrength", "f"},
    {"Force", "fff"},
    {"Position", "fff"},
    {"Rotation", "ffff"},
    {"ExplosionEffect", "i"},
    {"FireEffect", "i"},
    {"Mass", "f"},
    {"Erp", "f"},
    {"Bounce", "f"},
    {"BounceVel", "f"},
    {"Friction", "f"},
    {"DisableSteps", "i"},
    {"DisableLVel", "f"},
    {"DisableAVel", "f"},
    {"Sweep", "b"},
    {"Sweep_Radius", "f"},
    {"Sweep_Bounce", "f"},
    {"Sweep_Velocity", "f"},
    {"Density", "f"},
    {"DestroyForce", "i"},
    {"MinPushForce", "i"},
    {"PushForce", "f"},
    {"RemoveForce", "i"},
    {"PlaneCollider", "b"},
};

using Bucket = IntrusiveList<ExplosionObjectDef>;

// The records live in blocks that never move, so the buckets and the free stack can hold plain
// pointers to them. A record is either linked in a bucket or on the free stack, except while
// FindOrLoad is filling it.
struct ExplosionCache {
    // First, so that the records go last, after the lists that link them.
    std::vector<std::unique_ptr<ExplosionObjectDef[]>> blocks;
    Bucket buckets[CACHE_BUCKETS];
    GrowArray<ExplosionObjectDef*> freeStack{CACHE_BLOCK};
    int32_t users = 0;
    int32_t generation = 1;

    // Hands out a record with constructor values, adding a block of 24 when none is free. Records
    // come off the end, so a new block is used from its last record to its first.
    ExplosionObjectDef* Take()
    {
        if (freeStack.Count() == 0) {
            ExplosionObjectDef* block = blocks.emplace_back(std::make_unique<ExplosionObjectDef[]>(CACHE_BLOCK)).get();
            // Room for every record at once, 48 with two blocks, covers the case that all of them
            // are handed back.
            freeStack.Reserve(CACHE_BLOCK * static_cast<int32_t>(blocks.size()));
            for (int32_t i = 0; i < CACHE_BLOCK; ++i)
                freeStack.Add(&block[i]);
        }
        ExplosionObjectDef* record = freeStack[freeStack.Count() - 1];
        freeStack.RemoveAt(freeStack.Count() - 1);
        return record;
    }

    // The links are members of the records, so the buckets let go before the blocks are destroyed.
    // The free stack is emptied too, since its pointers lead into the same blocks.
    void Flush()
    {
        for (Bucket& bucket : buckets)
            bucket.Clear();
        blocks.clear();
        freeStack.Clear();
        ++generation;
    }
};

ExplosionCache& Cache()
{
    static ExplosionCache cache;
    return cache;
}

// Each upper-cased character is weighted by its place, so the order of letters counts: "ab" gives
// 65 + 2 * 66 = 197 and bucket 5, "ba" gives 196 and bucket 4. Folding the case is required
// because FindOrLoad compares without case; otherwise two spellings of a name could land in
// different buckets. Wrapping at 256 does not change the four bits that are kept.
int32_t ExplosionNameHash(const char* name)
{
    uint8_t sum = 0;
    int position = 1;
    for (const char* p = name; *p; ++p, ++position)
        sum = static_cast<uint8_t>(sum + std::toupper(static_cast<unsigned char>(*p)) * position);
    return sum & 15;
}

void ReadVector(const VScriptNode& node, const char* key, float* out, int n)
{
    node.GetFloatArray(key, out, n);
}

// Expects a freshly constructed part, whose defaults serve for the numbers the node does not give.
void ReadPart(const VScriptNode& node, ExplosionPart& part)
{
    node.GetString("Model", part.model);
    part.flags = 0;
    // Physics is on unless the node turns it off; the other switches need both a successful read
    // and a true value.
    bool on = true;
    node.GetBool("PhysicsEnabled", on);
    if (on)
        part.flags |= EXPLOSION_PART_PHYSICS;
    on = false;
    if (node.GetBool("CanbeForced", on) && on)
        part.flags |= EXPLOSION_PART_CAN_BE_FORCED;
    on = false;
    if (node.GetBool("CastShadow", on) && on)
        part.flags |= EXPLOSION_PART_CAST_SHADOW;
    float offset[3] = {0.0f, 0.0f, 0.0f};
    ReadVector(node, "Offset", offset, 3);
    part.offset = Vec3{offset[0], offset[1], offset[2]};
    if (std::fabs(offset[0]) > 0.00001f || std::fabs(offset[1]) > 0.00001f || std::fabs(offset[2]) > 0.00001f)
        part.flags |= EXPLOSION_PART_OFFSET;
    float size[3] = {0.0f, 0.0f, 0.0f};
    ReadVector(node, "size", size, 3);
    int32_t type = 0;
    node.GetInt("Type", type);
    // The meaning of the sizes depends on the type: three sides for a box, a radius for a sphere,
    // radius and length for a capsule. Any other type leaves the part without a shape, so users of
    // the pointer must expect null.
    switch (type) {
    case 0:
        part.box.m_Sides = Vec3{size[0], size[1], size[2]};
        part.shape = &part.box;
        break;
    case 1:
        part.sphere.m_Radius = size[0];
        part.shape = &part.sphere;
        break;
    case 2: {
        part.capsule.m_Radius = size[0];
        part.capsule.m_Length = size[1];
        int32_t axis = 0;
        node.GetInt("Axis", axis);
        part.capsule.m_Axis = axis;
        part.shape = &part.capsule;
        break;
    }
    default:
        part.shape = nullptr;
        break;
    }
    node.GetFloat("ForceStrength", part.forceStrength);
    // Writes through the first component, which relies on the components lying next to each other,
    // with w last in the rotation.
    ReadVector(node, "Force", &part.force.x, 3);
    ReadVector(node, "Position", &part.position.x, 3);
    ReadVector(node, "Rotation", &part.rotation.x, 4);
    node.GetInt("ExplosionEffect", part.explosionEffect);
    node.GetInt("FireEffect", part.fireEffect);
    node.GetFloat("Mass", part.mass);
    node.GetFloat("Erp", part.erp);
    node.GetFloat("Bounce", part.bounce);
    node.GetFloat("BounceVel", part.bounceVelocity);
    // Very large values stand for unlimited friction: 300000 becomes infinity, while 255000 itself
    // is kept.
    if (node.GetFloat("Friction", part.friction) && part.friction > 255000.0f)
        part.friction = std::numeric_limits<float>::infinity();
    node.GetInt("DisableSteps", part.disableSteps);
    node.GetFloat("DisableLVel", part.disableLinearVelocity);
    node.GetFloat("DisableAVel", part.disableAngularVelocity);
    on = false;
    if (node.GetBool("Sweep", on) && on)
        part.flags |= EXPLOSION_PART_SWEEP;
    node.GetFloat("Sweep_Radius", part.sweepRadius);
    node.GetFloat("Sweep_Bounce", part.sweepBounce);
    node.GetFloat("Sweep_Velocity", part.sweepVelocity);
    node.GetFloat("Density", part.density);
    node.GetInt("DestroyForce", part.destroyForce);
    node.GetInt("MinPushForce", part.minPushForce);
    node.GetFloat("PushForce", part.pushForce);
    node.GetInt("RemoveForce", part.removeForce);
    node.GetBool("PlaneCollider", part.planeCollider);
}

// Succeeds only if the file loads and has an "ExplosionObject" child; otherwise def is left
// untouched. The node belongs to the tree, so parsing has to finish before the tree is freed.
bool LoadFile(ExplosionObjectDef& def, const char* fileName)
{
    VScript tree;
    bool ok = false;
    if (tree.Load(fileName)) {
        if (const VScriptNode* node = tree.FindChild("ExplosionObject")) {
            def.Parse(*node);
            ok = true;
        }
    }
    tree.Free();
    return ok;
}

}  // namespace

const ValueKeyTable EXPLOSION_OBJECT_KEYS = MakeKeyTable("ExplosionObject", OBJECT_KEYS);
const ValueKeyTable EXPLOSION_PART_KEYS = MakeKeyTable("Part", PART_KEYS);

ExplosionPart::ExplosionPart()
{
    capsule.m_Axis = 0;
}

ExplosionPart::ExplosionPart(const ExplosionPart& other) : ExplosionPartValues(other)
{
    // The copied pointer still leads into the other part, and would dangle once that part is gone.
    shape = MatchingShape<ExplosionPartValues>(other, *this);
}

ExplosionPart& ExplosionPart::operator=(const ExplosionPart& other)
{
    if (this != &other) {
        ExplosionPartValues::operator=(other);
        shape = MatchingShape<ExplosionPartValues>(other, *this);
    }
    return *this;
}

ExplosionObjectDef* ExplosionObjectDef::FindOrLoad(const char* fileName)
{
    if (!fileName)
        return nullptr;
    ExplosionCache& cache = Cache();
    Bucket& bucket = cache.buckets[ExplosionNameHash(fileName)];
    for (ExplosionObjectDef* def = bucket.Head(); def; def = def->m_pNext)
        if (strcasecmp(def->m_sName.c_str(), fileName) == 0)
            return def;
    ExplosionObjectDef* record = cache.Take();
    if (!LoadFile(*record, fileName)) {
        record->Clear();
        // The record goes back with constructor values, as Take promises, and the next request for
        // this name tries the file again.
        cache.freeStack.Add(record);
        return nullptr;
    }
    // The name is the lookup key, so it is set before the record becomes visible in the bucket.
    record->m_sName = fileName;
    bucket.PushBack(record);
    return record;
}

void ExplosionObjectDef::AcquireCache()
{
    ++Cache().users;
}

void ExplosionObjectDef::ReleaseCache()
{
    ExplosionCache& cache = Cache();
    // With two users the first release only counts down to 1 and the second flushes.
    if (--cache.users <= 0) {
        // A release without an acquire must not leave the count below 0, or
        // the next world's release would flush the cache under it.
        cache.users = 0;
        cache.Flush();
    }
}

// A holder of a definition can compare this with the value it saw earlier: a difference means that
// its pointer is no longer valid.
int32_t ExplosionObjectDef::GetGeneration()
{
    return Cache().generation;
}

int32_t ExplosionObjectDef::GetCachePoolSize()
{
    return static_cast<int32_t>(Cache().blocks.size()) * CACHE_BLOCK;
}

// Changes only the inline bit of the flags and leaves the name and the parts alone.
void ExplosionObjectDef::SetInline(int32_t explodeForce, int32_t glass, uint32_t uniqueId, bool flag, int32_t extra)
{
    m_iExplodeForce = explodeForce;
    m_iGlass = glass;
    m_dwUniqueId = uniqueId;
    m_iExtra = extra;
    if (flag)
        m_dwFlags |= EXPLOSION_DEF_INLINE;
    else
        m_dwFlags &= ~EXPLOSION_DEF_INLINE;
}

// Repeats the member initialisers of the class, so the two must be changed together. The list
// links are not touched; a record must be out of its bucket before it is cleared for reuse.
void ExplosionObjectDef::Clear()
{
    m_pParts.reset();
    m_nParts = 0;
    m_iExplodeForce = 16;
    m_iGlass = -1;
    m_iExtra = 0;
    m_dwUniqueId = 0xFFFFFFFFu;
    m_dwFlags = 0;
    m_sName = "";
}

// Replaces the earlier parts, and without "Part" children the array is null and the count 0. The
// index test in the loop keeps the writes within the array sized by the first count.
void ExplosionObjectDef::Parse(const VScriptNode& node)
{
    const int32_t count = node.CountChildren("Part");
    m_pParts = count > 0 ? std::make_unique<ExplosionPart[]>(static_cast<size_t>(count)) : nullptr;
    m_nParts = count;
    node.GetInt("ExplodeForce", m_iExplodeForce);
    node.GetInt("Glass", m_iGlass);
    node.GetUInt("UniqueId", m_dwUniqueId);
    node.GetUInt("EFlags", m_dwFlags);
    VScriptIterator it;
    int32_t i = 0;
    for (const VScriptNode* part = node.FindFirstChild("Part", it); part && i < count;
         part = node.FindNextChild(it), ++i)
        ReadPart(*part, m_pParts[i]);
}

}  // namespace Vask
