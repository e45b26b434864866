/*
 * Passes the application's template requests on to the game's template managers: loading a file,
 * marking a player's actor, and unloading. It keeps no state of its own.
 */
#include "Game/level/GameTemplates.h"

#include "Game/templates/ActorTemplate.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/templates/TemplatesLink.h"

namespace Vask {

namespace {

class GameTemplates : public TemplatesLink {
public:
    bool LoadTemplateFile(uint32_t family, const char* path) override
    {
        // Comes before every load, so the families are registered by the time a file is read.
        RegisterTemplateFamilies();
        return Vask::LoadTemplateFile(family, path);
    }

    bool SetActorPlayerMark(const char* file, const char* name, StringArray* variants) override
    {
        if (!GetActorTemplateManager().IsName(file))
            return false;
        const ActorTemplate* actor = MarkPlayerTemplate(name);
        if (!actor)
            return false;
        // Skin names are added to what the list already holds; on either failure above it stays
        // untouched.
        if (variants)
            for (int32_t i = 0; i < actor->GetSkinCount(); ++i)
                variants->Add(actor->GetSkin(i).name);
        return true;
    }

    void UnloadAllTemplates() override { ObjectTemplateManager::UnloadAllManagers(); }
};

}  // namespace

TemplatesLink* GetGameTemplatesLink()
{
    static GameTemplates link;
    return &link;
}

}  // namespace Vask
