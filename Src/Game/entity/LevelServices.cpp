#include "Game/entity/LevelServices.h"

#include "Game/entity/AIManagerBase.h"
#include "Game/entity/ActorRestoreTable.h"
#include "Game/entity/BaseEntity.h"
#include "Game/entity/HudLink.h"

namespace Vask {

int32_t ObjectSounds::FindSound(const char* name, int32_t channel, int32_t bank) const
{
    const SoundManager* sounds = SoundManager::Get();
    return sounds ? sounds->FindSound(name, channel, bank) : SOUND_NO_ID;
}

SoundHandle ObjectSounds::PlaySound(int32_t id, const Vec3* position)
{
    SoundManager* sounds = SoundManager::Get();
    return sounds ? sounds->PlaySound(id, position) : SOUND_NO_EFFECT;
}

SoundHandle ObjectSounds::PlaySoundAtNode(int32_t id, Node* node, const float* startPosition)
{
    SoundManager* sounds = SoundManager::Get();
    return sounds ? sounds->PlaySoundAtNode(id, node, startPosition) : SOUND_NO_EFFECT;
}

void ObjectSounds::SetNextPlayOptions(bool ambient, float volumeScale)
{
    if (SoundManager* sounds = SoundManager::Get())
        sounds->SetNextPlayOptions(ambient, volumeScale);
}

void ObjectSounds::StopSound(SoundHandle effect)
{
    if (SoundManager* sounds = SoundManager::Get())
        sounds->StopSound(effect);
}

ObjectSounds& LevelServices::Sound()
{
    static ObjectSounds sounds;
    return sounds;
}

HudLink& LevelServices::Hud()
{
    return g_HudLink.Get();
}

NoLevelServices& NoLevelServices::Get()
{
    static NoLevelServices none;
    return none;
}

AIManagerBase& NoLevelServices::AI() const
{
    return NoAIManager();
}

const CreationParams& NoLevelServices::GetDefaultParams() const
{
    static const CreationParams params;
    return params;
}

ActorRestoreTable& NoLevelServices::GetActorRestoreTable()
{
    // One writable table for all who ask outside a level: an entry added here would be seen by
    // every later caller.
    static ActorRestoreTable none;
    return none;
}

AIManagerBase& NoAIManager()
{
    static AIManagerBase none;
    return none;
}

}  // namespace Vask
