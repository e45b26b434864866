#pragma once
// What the level script sets up that the level keeps while it lasts: the
// named tables of custom parameters, the boxes that confine the particles of
// clipping effects, and the projectors' videos. A save keeps all three.
#include "Core/BoundingBox.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class CustomParams;
class Level;
class RecordArchive;
struct ProjectorLight;

class LevelScriptState {
public:
    explicit LevelScriptState(Level& level) : m_level(level) {}
    LevelScriptState(const LevelScriptState&) = delete;
    LevelScriptState& operator=(const LevelScriptState&) = delete;

    // The level's named tables of custom parameters ("CreateCustomParams",
    // "SetValue", "GetValue"); a new table of a name already there replaces
    // it. Null for an empty name.
    CustomParams* CreateCustomParams(const char* name);
    CustomParams* FindCustomParams(const char* name) const;
    int32_t GetCustomParamsCount() const { return static_cast<int32_t>(m_aScriptParams.size()); }
    // A box that confines the particles of clipping effects, by id (a box of
    // an id already there replaces it); the level's boxes go with it.
    bool AddParticleClip(uint32_t id, const BoundingBox& box);
    bool RemoveParticleClip(uint32_t id);
    void RemoveParticleClips();
    int32_t GetParticleClipCount() const { return static_cast<int32_t>(m_aParticleClips.size()); }
    // A video for the projector light of that name (null or empty: none),
    // bound and played by the level's next update; false, logged, for a
    // projector the world does not have.
    bool SetProjectorVideo(const char* projector, const char* path, bool loop);
    // Carries out the projector videos asked for since the last frame.
    void VideoIllUpdate();
    int32_t GetProjectorVideoRequestCount() const { return static_cast<int32_t>(m_aVideoRequests.size()); }
    // The projectors' videos as the script last set them (a save keeps them).
    int32_t GetProjectorVideoCount() const { return static_cast<int32_t>(m_aProjectorVideos.size()); }

    // The save's records of each, written where the level's state has them.
    // The script's tables of custom parameters: each table's name and its
    // records.
    void SerializeScriptParams(RecordArchive& archive);
    // The clip boxes: a loaded save's replace the level's.
    void SerializeParticleClips(RecordArchive& archive);
    // The videos are asked for again and play from the level's first frame;
    // a projector the level no longer has is passed over with its warning.
    void SerializeProjectorVideos(RecordArchive& archive);

private:
    Level& m_level;
    struct NamedCustomParams {
        String name;
        std::unique_ptr<CustomParams> params;
    };
    std::vector<NamedCustomParams> m_aScriptParams;
    struct LevelParticleClip {
        uint32_t id;
        BoundingBox box;
    };
    std::vector<LevelParticleClip> m_aParticleClips;
    int32_t m_iParticleClipOwner = 0;
    struct ProjectorVideoRequest {
        ProjectorLight* projector;
        String path;
        bool loop;
    };
    std::vector<ProjectorVideoRequest> m_aVideoRequests;
    struct ProjectorVideo {
        String projector;
        String path;
        bool loop;
    };
    std::vector<ProjectorVideo> m_aProjectorVideos;
};

}  // namespace Vask
