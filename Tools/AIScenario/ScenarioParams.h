#pragma once
// Custom parameters the scenario runs give their NPCs, as a level's entity
// records would.
#include "Game/CustomParams.h"

#include <cstdint>

namespace Vask {

inline void AddIntParam(CustomParams& params, const char* name, int32_t value)
{
    CustomParam& p = params.Add();
    p.type = CUSTOM_PARAM_INT;
    p.name = name;
    p.value.i = value;
}

inline void AddFloatParam(CustomParams& params, const char* name, float value)
{
    CustomParam& p = params.Add();
    p.type = CUSTOM_PARAM_FLOAT;
    p.name = name;
    p.value.f = value;
}

inline void AddTextParam(CustomParams& params, const char* name, const char* text)
{
    CustomParam& p = params.Add();
    p.type = CUSTOM_PARAM_STRING;
    p.name = name;
    p.text = text;
}

}  // namespace Vask
