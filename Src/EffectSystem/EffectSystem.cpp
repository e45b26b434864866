/*
 * Keeps the effect definitions by name id, the registered effect classes, the particle clips and a
 * shared table of random numbers. LoadEffect checks the file header, makes an object for the class
 * id, lets it read its payload and only then registers it. The spawn calls find a definition, the
 * one by path loading it if need be, and ask it for an instance. A definition released while
 * instances live is deleted when the last of them reports back through OnInstanceReleased.
 */
#include "EffectSystem/EffectSystem.h"

#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "EffectSystem/EffectStd.h"
#include "EffectSystem/KeyTrack.h"
#include "Platform/Os/Timer.h"
#include "Platform/Vfs/Vfs.h"

#include <memory>
#include <cstring>
#include <strings.h>

namespace Vask {

EffectSystem* g_opEffectSystem = nullptr;

namespace {

std::unique_ptr<float[]> g_pRandomTable;

// Enough zeros for a spread at the end of a row of the largest track.
const float ZERO_ROW[2 * EFFECT_RANDOM_ROW_SIZE] = {};

void BuildRandomTable(uint32_t seed)
{
    // An existing table is kept and seed ignored, so rows already handed out stay valid.
    if (g_pRandomTable)
        return;
    g_pRandomTable = std::make_unique_for_overwrite<float[]>(EFFECT_RANDOM_COUNT);
    SeedRandom(seed);
    for (int32_t i = 0; i < EFFECT_RANDOM_COUNT; ++i)
        g_pRandomTable[i] = static_cast<float>(Random()) / 32767.0f * 0.5f;
}

void FreeRandomTable()
{
    g_pRandomTable.reset();
}

bool IsOpenClip(const BoundingBox& box)
{
    // One open side makes the whole clip open. Such a box has no inside, so it is stored as
    // unbounded and ApplyClips skips the position test.
    return box.min.x >= PARTICLE_CLIP_OPEN || box.min.y >= PARTICLE_CLIP_OPEN || box.min.z >= PARTICLE_CLIP_OPEN ||
           box.max.x <= -PARTICLE_CLIP_OPEN || box.max.y <= -PARTICLE_CLIP_OPEN || box.max.z <= -PARTICLE_CLIP_OPEN;
}

// Stands for the world's built-in effects, which have no definition.
class BuiltInEffectMarker final : public Effect {
public:
    SceneObject* CreateInstance(const Matrix*, Node*) override { return nullptr; }
    // The marker is a static object, so the inherited delete must not run on it.
    void Release() override {}
};

bool HasEffectExtension(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    return dot && strcasecmp(dot + 1, "sef") == 0;
}

// The folder scan of LoadEffectFolder.
struct FolderScan {
    EffectSystem* system;
    const char* folder;
    int32_t loaded;

    void Load(const char* path)
    {
        if (!HasEffectExtension(path))
            return;
        if (system->LoadEffect(path))
            ++loaded;
        else
            LogMessage("WARNING: Failed to load effect <%s>", path);
    }
};

}  // namespace

const float* GetEffectRandomRow(int32_t row)
{
    // The result is never null: without a table the row is all zeros, and a row out of range is
    // clamped to the first or last. A pointer into the table is good only until Shutdown frees it.
    if (!g_pRandomTable)
        return ZERO_ROW;
    if (row < 0)
        row = 0;
    else if (row >= EFFECT_RANDOM_ROWS)
        row = EFFECT_RANDOM_ROWS - 1;
    return g_pRandomTable.get() + static_cast<ptrdiff_t>(row) * EFFECT_RANDOM_ROW_SIZE;
}

// ---------------------------------------------------------------------------

void Effect::Release()
{
    // Live instances still point here, so deletion waits until the last one calls
    // OnInstanceReleased.
    if (m_iInstanceCount > 0) {
        m_bReleasePending = true;
        return;
    }
    delete this;
}

void Effect::OnInstanceReleased()
{
    if (--m_iInstanceCount <= 0) {
        m_iInstanceCount = 0;
        // Nothing may follow this call, since it deletes the object.
        if (m_bReleasePending)
            Release();
    }
}

Effect* GetBuiltInEffectMarker()
{
    static BuiltInEffectMarker marker;
    return &marker;
}

// ---------------------------------------------------------------------------

EffectSystem::EffectSystem()
{
    Construct(Os::GetMilliseconds());
}

EffectSystem::EffectSystem(uint32_t randomSeed)
{
    Construct(randomSeed);
}

void EffectSystem::Construct(uint32_t randomSeed)
{
    BuildRandomTable(randomSeed);
    g_opEffectSystem = this;
}

EffectSystem::~EffectSystem()
{
    if (!m_bShutDown)
        Shutdown();
}

void EffectSystem::Shutdown()
{
    // Another system may have taken the pointer since, and then keeps it.
    if (g_opEffectSystem == this)
        g_opEffectSystem = nullptr;
    // Definitions with live instances survive this loop and go with their last instance.
    for (auto& [id, effect] : m_Effects)
        effect->Release();
    m_Effects.clear();
    FreeRandomTable();
    m_Clips.Clear();
    m_Classes.Clear();
    m_bShutDown = true;
}

Effect* EffectSystem::LoadEffect(const char* path)
{
    if (!path)
        return nullptr;
    IFileStream* file = VFS_OpenFile(ResolvePath(path), VFS_MODE_READ);
    if (!file)
        return nullptr;
    // From here the tests form one chain, so the file is closed once whatever fails. The name is
    // checked before an object is made, so a duplicate leaves the registered effect untouched.
    Effect* result = nullptr;
    uint32_t magic = 0, version = 0, classId = 0, nameId = 0;
    if (!file->Read(&magic, 4) || magic != EFFECT_FILE_MAGIC) {
        LogMessage("WARNING: Unrecognized effect file <%s>", path);
    } else if (!file->Read(&version, 4) || version != EFFECT_FILE_VERSION) {
        LogMessage("WARNING: Unsupported effect file version <%s>", path);
    } else if (!file->Read(&classId, 4) || !file->Read(&nameId, 4)) {
        LogMessage("WARNING: Failed to load effect, file <%s>", path);
    } else if (FindEffect(nameId)) {
        char name[5];
        LogMessage("WARNING: Effect with such name (%s) already exist, %s", FourCCToString(nameId, name), path);
    } else if (Effect* effect = CreateEffectObject(static_cast<int32_t>(classId)); !effect) {
        LogMessage("WARNING: Failed to create effect, classID(%d), file(%s)", static_cast<int32_t>(classId), path);
    } else if (!effect->Load(file)) {
        LogMessage("WARNING: Failed to load effect, file <%s>", path);
        // It is not yet in m_Effects, so nothing else would free it.
        effect->Release();
    } else {
        effect->m_dwNameId = nameId;
        // Kept as given, not as resolved; FindEffectByPath compares with this text.
        effect->m_Path = path;
        m_Effects[nameId] = effect;
        result = effect;
    }
    VFS_CloseFile(file);
    return result;
}

int32_t EffectSystem::LoadEffectFolder(const char* folder)
{
    FolderScan scan{this, folder, 0};
    // If the pack is found it alone is scanned; the plain folder is the fallback.
    if (IResourceFile* pack = VFS_GetResourceFile("scripts.vfs")) {
        pack->ScanDir(
            folder, [](const void*, const char* path, void* user) { static_cast<FolderScan*>(user)->Load(path); },
            &scan);
        return scan.loaded;
    }
    VFS_ScanDirectory(
        folder,
        [](const VfsFindData* data, void* user) {
            if (data->isDirectory)
                return;
            auto* found = static_cast<FolderScan*>(user);
            // This scan gives bare names, so folder fx and file a.sef make fx\a.sef.
            String path = found->folder;
            path += "\\";
            path += data->fileName;
            found->Load(path.c_str());
        },
        0, &scan);
    return scan.loaded;
}

Effect* EffectSystem::FindEffect(uint32_t nameId) const
{
    const auto it = m_Effects.find(nameId);
    return it != m_Effects.end() ? it->second : nullptr;
}

Effect* EffectSystem::FindEffectByPath(const char* path) const
{
    if (!path)
        return nullptr;
    for (const auto& [id, effect] : m_Effects)
        if (strcasecmp(effect->m_Path.c_str(), path) == 0)
            return effect;
    return nullptr;
}

SceneObject* EffectSystem::SpawnEffect(uint32_t nameId, const Matrix* transform, Node* node)
{
    Effect* effect = FindEffect(nameId);
    return effect ? effect->CreateInstance(transform, node) : nullptr;
}

SceneObject* EffectSystem::SpawnEffectByPath(const char* path, const Matrix* transform, Node* node)
{
    Effect* effect = FindEffectByPath(path);
    if (!effect)
        effect = LoadEffect(path);
    return effect ? effect->CreateInstance(transform, node) : nullptr;
}

void EffectSystem::RemoveEffect(uint32_t nameId)
{
    const auto it = m_Effects.find(nameId);
    if (it == m_Effects.end())
        return;
    Effect* effect = it->second;
    // Erased first, so the id is free at once even if live instances delay the deletion.
    m_Effects.erase(it);
    effect->Release();
}

Effect* EffectSystem::CreateEffectObject(int32_t classId)
{
    // Registered classes come first, so one registered as EFFECT_CLASS_STD replaces the built-in
    // EffectStd, and the earliest match decides even when it returns null.
    for (const EffectClass& entry : m_Classes)
        if (entry.classId == classId)
            return entry.create(classId, entry.user);
    if (classId == EFFECT_CLASS_STD)
        return new EffectStd();
    return nullptr;
}

void EffectSystem::RegisterEffectClass(int32_t classId, EffectCreateFunc create, void* user)
{
    m_Classes.Add(EffectClass{classId, create, user});
}

void EffectSystem::UnregisterEffectClass(int32_t classId, EffectCreateFunc create, void* user)
{
    for (int32_t i = 0; i < m_Classes.Count(); ++i) {
        const EffectClass& entry = m_Classes[i];
        // One entry goes per call, so a class registered twice needs two.
        if (entry.classId == classId && entry.create == create && entry.user == user) {
            m_Classes.RemoveAt(i);
            return;
        }
    }
}

void EffectSystem::AddParticleClip(int32_t owner, uint32_t id, const BoundingBox* box)
{
    if (!box)
        return;
    m_Clips.Add(ParticleClip{id, owner, *box, !IsOpenClip(*box)});
}

void EffectSystem::RemoveParticleClip(int32_t owner, uint32_t id)
{
    const int32_t count = m_Clips.Count();
    for (int32_t i = 0; i < count; ++i) {
        if (m_Clips[i].owner == owner && m_Clips[i].id == id) {
            // Fills the gap with the last clip, so the order is not kept: removing index 1 of 5
            // moves index 4 there. When the last one is removed it is copied onto itself.
            m_Clips[i] = m_Clips[count - 1];
            m_Clips.RemoveAt(count - 1);
            return;
        }
    }
}

void EffectSystem::RemoveParticleClips(int32_t owner)
{
    if (owner == -1) {
        m_Clips.Reset();
        return;
    }
    // Runs backwards because RemoveAt disturbs only entries from i on, which have been checked
    // already.
    for (int32_t i = m_Clips.Count() - 1; i >= 0; --i)
        if (m_Clips[i].owner == owner)
            m_Clips.RemoveAt(i);
}

}  // namespace Vask
