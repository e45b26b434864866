/*
 * Creates the stock AI components, one new object per call, each tied to the factory's manager.
 * AIManager's constructor calls these methods once each, files the results in its table by
 * component id and deletes them in its destructor, so the caller owns what comes back. The factory
 * keeps no record of what it made. The calls come before that table is filled, so a component's
 * constructor cannot find its siblings there.
 */
#include "AI/AIComponent.h"

#include "AI/AnchorManager.h"
#include "AI/ConferenceManager.h"
#include "AI/AnimationConfigurator.h"
#include "AI/CamouflageAnalyzer.h"
#include "AI/RiskLevelAnalyzer.h"
#include "AI/FiringPositionChecker.h"
#include "AI/GrenadeAnalyzer.h"
#include "AI/RoomAnalyzer.h"
#include "AI/TacticalService.h"
#include "AI/PlayerSightField.h"
#include "AI/VisionAnalyzer.h"
#include "AI/PathManager.h"
#include "AI/SoundSystem.h"
#include "AI/WearFormManager.h"
#include "AI/ZoneManager.h"

namespace Vask {

AIComponent* AIComponentFactory::CreatePlayerSightField()
{
    // The only component here that takes more than the manager: its scale is fixed at the class
    // default.
    return new PlayerSightField(PlayerSightField::DEFAULT_SCALE, m_pManager);
}

AIComponent* AIComponentFactory::CreateCamouflageAnalyzer()
{
    return new CamouflageAnalyzer(m_pManager);
}

AIComponent* AIComponentFactory::CreateRiskLevelAnalyzer()
{
    return new RiskLevelAnalyzer(m_pManager);
}

AIComponent* AIComponentFactory::CreateVisionAnalyzer()
{
    return new VisionAnalyzer(m_pManager);
}

AIComponent* AIComponentFactory::CreateConferenceManager()
{
    return new ConferenceManager(m_pManager);
}

AIComponent* AIComponentFactory::CreateAnchorManager()
{
    return new AnchorManager(m_pManager);
}

AIComponent* AIComponentFactory::CreateSoundSystem()
{
    return new SoundSystem(m_pManager);
}

AIComponent* AIComponentFactory::CreatePathManager()
{
    // The manager deletes this component before the factory, and the others after it.
    return new PathManager(m_pManager);
}

AIComponent* AIComponentFactory::CreateZoneManager()
{
    return new ZoneManager(m_pManager);
}

AIComponent* AIComponentFactory::CreateWearFormManager()
{
    return new WearFormManager(m_pManager);
}

AIComponent* AIComponentFactory::CreateAnimationConfigurator()
{
    return new AnimationConfigurator(m_pManager);
}

AIComponent* AIComponentFactory::CreateFiringPositionChecker()
{
    return new FiringPositionChecker(m_pManager);
}

AIComponent* AIComponentFactory::CreateGrenadeAnalyzer()
{
    return new GrenadeAnalyzer(m_pManager);
}

AIComponent* AIComponentFactory::CreateRoomAnalyzer()
{
    return new RoomAnalyzer(m_pManager);
}

AIComponent* AIComponentFactory::CreateTacticalService()
{
    return new TacticalService(m_pManager);
}

}  // namespace Vask
