// The level script's tables of custom parameters, its particle clip boxes
// and its projector videos, and their records in a save.
#include "Game/level/LevelScriptState.h"

#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "EffectSystem/EffectSystem.h"
#include "Game/level/Level.h"
#include "Game/templates/CustomParams.h"
#include "World/World.h"

#include <algorithm>

namespace Vask {

namespace {

// Each level's clip boxes carry an owner of their own, so that one level's
// clips never remove another's.
int32_t g_iNextParticleClipOwner = 1;

}  // namespace

// The pointer returned stays owned by this object. It survives growth of the vector, since each
// table has its own allocation, but not a second call with the same name, which destroys the old
// table.
CustomParams* LevelScriptState::CreateCustomParams(const char* name)
{
    if (!name || !*name) {
        LogMessage("WARNING: CreateCustomParams needs a name");
        return nullptr;
    }
    for (NamedCustomParams& table : m_aScriptParams)
        if (table.name.EqualsNoCase(name)) {
            table.params = std::make_unique<CustomParams>();
            return table.params.get();
        }
    m_aScriptParams.push_back(NamedCustomParams{String(name), std::make_unique<CustomParams>()});
    return m_aScriptParams.back().params.get();
}

// Names compare without regard to case, as in CreateCustomParams. A null name is looked up as an
// empty one, which matches nothing because no table is created without a name.
CustomParams* LevelScriptState::FindCustomParams(const char* name) const
{
    for (const NamedCustomParams& table : m_aScriptParams)
        if (table.name.EqualsNoCase(name ? name : ""))
            return table.params.get();
    return nullptr;
}

bool LevelScriptState::AddParticleClip(uint32_t id, const BoundingBox& box)
{
    EffectSystem* effects = GetEffectSystem();
    if (!effects)
        return false;
    // Owner 0 means that no box was ever added, so the number is drawn with the first one and then
    // kept for this object's lifetime.
    if (m_iParticleClipOwner == 0)
        m_iParticleClipOwner = g_iNextParticleClipOwner++;
    // Taking out a box of the same id first keeps each id single in the list, which
    // RemoveParticleClip relies on: it erases only the first match.
    RemoveParticleClip(id);
    effects->AddParticleClip(m_iParticleClipOwner, id, &box);
    m_aParticleClips.push_back(LevelParticleClip{id, box});
    return true;
}

bool LevelScriptState::RemoveParticleClip(uint32_t id)
{
    const auto clip = std::find_if(m_aParticleClips.begin(), m_aParticleClips.end(),
                                   [id](const LevelParticleClip& c) { return c.id == id; });
    if (clip == m_aParticleClips.end())
        return false;
    m_aParticleClips.erase(clip);
    // The list entry is gone by now whether or not there is an effect system; an id that was not
    // in the list never gets this far.
    if (EffectSystem* effects = GetEffectSystem())
        effects->RemoveParticleClip(m_iParticleClipOwner, id);
    return true;
}

void LevelScriptState::RemoveParticleClips()
{
    m_aParticleClips.clear();
    // The owner number stays, so boxes added later go in under the same one.
    if (EffectSystem* effects = GetEffectSystem(); effects && m_iParticleClipOwner != 0)
        effects->RemoveParticleClips(m_iParticleClipOwner);
}

// Feeds two lists: requests, which hold the light itself until VideoIllUpdate plays them, and
// videos by projector name, which last and go into a save.
bool LevelScriptState::SetProjectorVideo(const char* projector, const char* path, bool loop)
{
    World* world = m_level.GetWorld();
    ProjectorLight* light = world && projector ? world->FindProjector(projector) : nullptr;
    // The lookup can also give the handle value for "none", which is not null and must not be
    // stored as a light.
    if (!light || light == WorldHandle<ProjectorLight>(WORLD_HANDLE_NONE)) {
        LogMessage("WARNING: SetProjectorVideo: level %s has no projector <%s>", m_level.GetName(),
                   projector ? projector : "");
        return false;
    }
    // A later request for the same projector replaces one not carried out.
    std::erase_if(m_aVideoRequests, [light](const ProjectorVideoRequest& r) { return r.projector == light; });
    // An empty path is queued too, as it is the request that takes a running video off.
    m_aVideoRequests.push_back(ProjectorVideoRequest{light, String(path ? path : ""), loop});
    // The projector's video as a save keeps it: the last one asked for, none
    // once the video is taken off.
    std::erase_if(m_aProjectorVideos,
                  [projector](const ProjectorVideo& v) { return v.projector.EqualsNoCase(projector); });
    if (path && *path)
        m_aProjectorVideos.push_back(ProjectorVideo{String(projector), String(path), loop});
    return true;
}

// Without a world the requests stay queued for a later call. Once played they are dropped, so each
// is carried out once.
void LevelScriptState::VideoIllUpdate()
{
    World* world = m_level.GetWorld();
    if (m_aVideoRequests.empty() || !world)
        return;
    for (const ProjectorVideoRequest& request : m_aVideoRequests)
        world->PlayProjectorVideo(request.projector, request.path.IsEmpty() ? nullptr : request.path.c_str(),
                                  request.loop);
    m_aVideoRequests.clear();
}

// One pass serves both directions: each archive call writes the value it is given or fills it in,
// so the order of the calls is the save's layout.
void LevelScriptState::SerializeScriptParams(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t count = static_cast<uint32_t>(m_aScriptParams.size());
    archive.Count(count, 4 + 4);
    // The level's own tables are dropped only after the count was read well; a failure further on
    // leaves those read so far.
    if (!writing && archive.Ok())
        m_aScriptParams.clear();
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        String name = writing ? m_aScriptParams[i].name : String();
        CustomParams* table = writing ? m_aScriptParams[i].params.get() : nullptr;
        uint32_t records = table ? static_cast<uint32_t>(table->Count()) : 0;
        archive.Value(name);
        archive.Count(records, 4 + 4 + 16 + 4);
        // A name that CreateCustomParams refuses gives a null table. The failed step has to end
        // the archive's Ok state, as the record loop would otherwise add to that null table.
        if (!writing && archive.Ok())
            archive.Step((table = CreateCustomParams(name.c_str())) != nullptr);
        for (uint32_t r = 0; r < records && archive.Ok(); ++r) {
            // Reading appends every record as it comes, without looking for one of the same name,
            // so order and number stay as saved.
            CustomParam& record = writing ? table->At(static_cast<int32_t>(r)) : table->Add();
            archive.Value(record.type);
            archive.Value(record.name);
            archive.Bytes(record.value.bytes, sizeof record.value.bytes);
            archive.Value(record.text);
        }
    }
}

void LevelScriptState::SerializeParticleClips(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t count = static_cast<uint32_t>(m_aParticleClips.size());
    // The size passed is that of one box: 4 bytes of id and six bounds of 4 bytes, 28 in all.
    archive.Count(count, 4 + 6 * 4);
    if (!writing && archive.Ok())
        RemoveParticleClips();
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        LevelParticleClip clip = writing ? m_aParticleClips[i] : LevelParticleClip{0, BoundingBox{}};
        archive.Value(clip.id);
        archive.Value(clip.box.min);
        archive.Value(clip.box.max);
        // Goes through AddParticleClip so that the effect system gets the box as well as the list,
        // under this level's owner number.
        if (!writing && archive.Ok())
            AddParticleClip(clip.id, clip.box);
    }
}

void LevelScriptState::SerializeProjectorVideos(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    std::vector<ProjectorVideo> videos;
    // Reading fills a local list, so a save that breaks off leaves the level's videos and requests
    // as they were.
    archive.List(writing ? m_aProjectorVideos : videos, 4 + 4 + 1, [&archive](ProjectorVideo& video) {
        archive.Value(video.projector);
        archive.Value(video.path);
        archive.Value(video.loop);
    });
    if (writing || !archive.Ok())
        return;
    m_aProjectorVideos.clear();
    // Requests still waiting belong to the state before the load and would otherwise play beside
    // the loaded ones.
    m_aVideoRequests.clear();
    // SetProjectorVideo rebuilds both lists, and it changes m_aProjectorVideos as it goes, which
    // is why the loop runs over the local copy.
    for (const ProjectorVideo& video : videos)
        SetProjectorVideo(video.projector.c_str(), video.path.c_str(), video.loop);
}

}  // namespace Vask
