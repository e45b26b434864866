#pragma once
// The values of a level script's weather parameter: they follow the key
// among the call's arguments, so they are read from the top of the script
// stack (the last n arguments for a parameter of n values). A call with
// fewer arguments changes nothing. Numbers are floats or integers; anything
// else reads as 0.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "Script/ScriptApi.h"

#include <cstdint>

namespace Vask {

class WeatherParameters {
public:
    explicit WeatherParameters(lua_State* L) : m_L(L), m_iTop(lua_gettop(L)) {}

    bool Number(float& out) { return Floats(&out, 1); }
    bool Vector(Vec3& out)
    {
        float v[3];
        if (!Floats(v, 3))
            return false;
        out = Vec3{v[0], v[1], v[2]};
        return true;
    }
    // Minimum, then maximum.
    bool Box(BoundingBox& out)
    {
        float v[6];
        if (!Floats(v, 6))
            return false;
        out = BoundingBox{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
        return true;
    }
    bool Integer(int32_t& out)
    {
        if (m_iTop < 1)
            return false;
        out = lua_tonumber(m_L, m_iTop);
        return true;
    }
    // An integer clamped to 0 .. 255.
    bool Byte(uint8_t& out)
    {
        int32_t value = 0;
        if (!Integer(value))
            return false;
        out = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
        return true;
    }
    bool Boolean(bool& out)
    {
        if (m_iTop < 1)
            return false;
        out = lua_toboolean(m_L, m_iTop) != 0;
        return true;
    }

private:
    bool Floats(float* out, int n)
    {
        if (m_iTop < n)
            return false;
        for (int i = 0; i < n; ++i)
            out[i] = lua_tofloat(m_L, m_iTop - n + 1 + i);
        return true;
    }

    lua_State* m_L;
    int m_iTop;
};

}  // namespace Vask
