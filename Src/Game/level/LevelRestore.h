#pragma once
// What a save game being loaded brings to the level besides its objects,
// held from LoadState until AfterLoad (and the first update with a time
// step) has put it back: the placements of the level file's actors, the
// actors whose brains the AI makes again, the player's save id and view, a
// cut-scene that ran, the random generator's state and the actors' restore
// table.
#include "Core/Random.h"
#include "Core/String.h"
#include "Game/entity/ActorRestoreTable.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/CustomParams.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

struct LevelRestore {
    // An actor of the level file as the file places it, for the saved
    // record that sets it up again.
    struct Placement {
        String templateName;
        CreationParams params;
        std::shared_ptr<CustomParams> customParams;
    };
    // The running cut-scene at the save, resumed by AfterLoad.
    struct CutSceneResume {
        bool running = false;
        String camera;
        float time = 0.0f;
        String audio;
    };

    // The placement of the actor of that unique id and template; null for
    // none.
    const Placement* FindPlacement(uint32_t uniqueId, const char* templateName) const
    {
        for (const Placement& placement : placements)
            if (placement.params.uniqueId == uniqueId && placement.templateName.EqualsNoCase(templateName))
                return &placement;
        return nullptr;
    }
    // The custom parameters of the level file's record of that unique id;
    // null for none.
    const CustomParams* FindCustomParams(uint32_t uniqueId) const
    {
        for (const Placement& placement : placements)
            if (uniqueId != 0 && placement.params.uniqueId == uniqueId)
                return placement.customParams.get();
        return nullptr;
    }

    // The random generator's state when the save was made, taken back by
    // AfterLoad once the load's own draws are over, and again by the first
    // update that moves the game on: the frames between (the application's
    // first frame after a load has no time step) draw what they like.
    void SetRandomState(uint32_t state)
    {
        randomRead = true;
        randomState = state;
    }
    void TakeBackRandomAfterLoad()
    {
        if (randomRead)
            SeedRandom(randomState);
        randomAtFirstStep = randomRead;
        waitingForFirstStep = true;
        randomRead = false;
    }
    // Called by each update: true while the loaded level waits for its first
    // update with a time step (the AI waits for it too).
    bool WaitsForFirstStep(float dt)
    {
        if (!waitingForFirstStep)
            return false;
        if (dt <= 0.0f)
            return true;
        if (randomAtFirstStep)
            SeedRandom(randomState);
        randomAtFirstStep = false;
        waitingForFirstStep = false;
        return false;
    }

    // True while LoadState builds the level from a save.
    bool restoring = false;
    std::vector<BaseEntity*> brains;
    std::vector<Placement> placements;
    uint32_t savedPlayerId = 0;
    // The player's view in the save, given to the control by AfterLoad.
    float lookPitch = 0.0f;
    float orbitYaw = 0.0f;
    CutSceneResume cutScene;
    bool randomRead = false;
    uint32_t randomState = 0;
    bool randomAtFirstStep = false;
    // Loaded, and no update with a time step yet.
    bool waitingForFirstStep = false;
    // The actors' entries while this level loads a save (its own, so that
    // a failed load leaves the running level's untouched).
    ActorRestoreTable actors;
};

}  // namespace Vask
