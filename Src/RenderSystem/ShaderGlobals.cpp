/*
 * Defines the shared drawing inputs and resets the global texture slots; when the server link
 * returns no slot table, the reset does nothing.
 */
#include "RenderSystem/ShaderGlobals.h"

#include "RenderSystem/ShaderServerLink.h"

namespace Vask {

ShaderConstantTable GlobalVSConstants;
ShaderConstantTable GlobalPSConstants;
const float* const* CurrentLightData = nullptr;
int32_t CurrentLightCount = 0;

void ClearGlobalTextureSlots()
{
    if (Texture** slots = ShaderServer::GlobalTextures())
        for (int32_t i = 0; i < ShaderServer::GLOBAL_TEXTURE_COUNT; ++i)
            slots[i] = nullptr;
}

}  // namespace Vask
