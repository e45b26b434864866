#include "AI/AIComponent.h"

#include "AI/AnimationConfigurator.h"

namespace Vask {

AIComponent* AIComponentFactory::CreateAnimationConfigurator()
{
    return new AnimationConfigurator(m_pManager);
}

}  // namespace Vask
