/*
 * Takes a set of brains through a full save and load within one call, and prints their own reports
 * as text. The stream holds no directory: the loading half must read in exactly the order the
 * saving half wrote, brain by brain and then the conversations. Object references go through id
 * tables that live outside these functions, so they are emptied and refilled at fixed points
 * between the two halves.
 */
#include "BrainSave.h"

#include "AI/framework/AIComponent.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/brain/NPCBrain.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Core/Stream.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/BaseEntity.h"

namespace Vask {

namespace {

constexpr uint16_t RUN_SAVE_VERSION = 0x1000;

}  // namespace

bool SaveAndLoadBrains(AIManager& manager, const std::vector<NPCBrain*>& brains, std::ostringstream& out,
                       const std::vector<BaseEntity*>& objects)
{
    ClearSaveIds();
    MemoryStreamWriter writer;
    Archive saving(&manager);
    bool saved = saving.Open(nullptr, &writer, RUN_SAVE_VERSION, 0);
    for (NPCBrain* brain : brains) {
        // The id belongs to the AIActor base, the same base registered on loading; a pointer to
        // another base could hold a different address.
        saved = saved && writer.WriteUInt32(SaveIdOf(static_cast<AIActor*>(brain)));
        saved = saved && brain->SerializeState(saving);
    }
    auto* conferences = manager.GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER);
    saved = saved && (!conferences || conferences->Save(writer));
    // Leaves before any brain has been read into, so a failed save does not touch their state
    // through loading.
    if (!saved) {
        out << "  the save failed: " << saving.GetErrorText() << "\n";
        return false;
    }

    // Making the tasks anew draws random numbers; the run goes on with the
    // sequence it had, so that it can be compared with the run without the
    // save.
    const uint32_t random = GetRandomState();
    ClearLoadedPointers();
    AITimer::ClearLoadedTimers();
    // The characters' game actors keep their save ids, as the level's
    // entities do when it is loaded.
    for (NPCBrain* brain : brains)
        if (const NPCCharacter* character = brain->GetCharacter())
            if (BaseEntity* actor = character->GetActor())
                RegisterPointerID(SaveIdOf(actor), actor);
    // Ids must match those in the stream, so the save ids may not be cleared between saving and
    // this point.
    for (BaseEntity* object : objects)
        RegisterPointerID(SaveIdOf(object), object);
    MemoryStreamReader reader(writer.GetData());
    Archive loading(&manager);
    // A reader and no writer, the reverse of the saving archive; SerializeState serves both
    // directions.
    bool loaded = loading.Open(&reader, nullptr, RUN_SAVE_VERSION, 0);
    for (NPCBrain* brain : brains) {
        uint32_t id = 0;
        loaded = loaded && reader.ReadUInt32(id);
        // Registered before the brain's own block is read. After a failed read the id stays 0.
        RegisterLoadedPointer(static_cast<AIActor*>(brain), id);
        loaded = loaded && brain->SerializeState(loading);
    }
    for (int32_t i = 0; i < AI_COMPONENT_IDS; ++i)
        if (AIComponent* component = manager.GetComponent(i))
            component->SetLoading(true);
    loaded = loaded && (!conferences || conferences->Load(reader));
    // Not tied to the result, so a failed load does not leave components marked as loading.
    for (int32_t i = 0; i < AI_COMPONENT_IDS; ++i)
        if (AIComponent* component = manager.GetComponent(i))
            component->SetLoading(false);
    AITimer::RebaseLoadedTimers();
    SeedRandom(random);
    // The log (not the transcript, which must equal the run without the
    // save) tells what was saved.
    LogMessage("scenario run: %d bytes saved and %s", static_cast<int32_t>(writer.GetData().size()),
               loaded ? "loaded" : "NOT loaded");
    if (!loaded) {
        out << "  the load failed: " << loading.GetErrorText() << "\n";
        return false;
    }
    return true;
}

void DumpBrains(const std::vector<NPCBrain*>& brains, std::ostringstream& out)
{
    for (const NPCBrain* brain : brains) {
        char line[512];
        brain->Report().FormatFunctionLine(line, static_cast<int32_t>(sizeof line), "dump", nullptr);
        out << "  log: " << line << "\n";
        // A fresh overlay for each brain keeps one brain's lines off the next one's page.
        DebugOverlay overlay;
        brain->Report().DrawDebugInfo(overlay);
        for (const DebugLine& entry : overlay.GetLines())
            out << "  page: " << entry.group << ": " << entry.text << "\n";
    }
}

}  // namespace Vask
