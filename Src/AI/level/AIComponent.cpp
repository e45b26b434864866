/*
 * Makes the AI manager's components. Each method allocates one concrete component, gives it the
 * factory's manager and returns it as a plain AIComponent, so the caller needs none of the
 * concrete headers. The caller owns the result: AIManager's constructor calls each method once and
 * puts the pointers into its table by component id. These calls come while that constructor is
 * still running, so a component's constructor must not rely on the table or on other components
 * being there yet.
 */
#include "AI/framework/AIComponent.h"

#include "AI/framework/AnchorManager.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/framework/AnimationConfigurator.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/disguise/RiskLevelAnalyzer.h"
#include "AI/perception/FiringPositionChecker.h"
#include "AI/perception/GrenadeAnalyzer.h"
#include "AI/perception/RoomAnalyzer.h"
#include "AI/tactics/TacticalService.h"
#include "AI/perception/PlayerSightField.h"
#include "AI/perception/VisionAnalyzer.h"
#include "AI/navigation/PathManager.h"
#include "AI/framework/SoundSystem.h"
#include "AI/framework/WearFormManager.h"
#include "AI/framework/ZoneManager.h"

namespace Vask {

AIComponent* AIComponentFactory::CreatePlayerSightField()
{
    // The scale comes before the manager here; the other components take the manager alone.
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
