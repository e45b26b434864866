#pragma once
// The values of a level script's effect parameter: they follow the key
// among the call's arguments, so they are read from the top of the script
// stack (the last n arguments for a parameter of n values). A call with
// fewer arguments changes nothing. Each value goes through the script
// library's argument reader: numbers are floats or integers, and a value of
// another kind reads as 0 and is reported as the call's input error.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"

#include <cstdint>

namespace Vask {

class WeatherParameters {
public:
    // function: the script's name of the call, for its error lines.
    WeatherParameters(lua_State* L, const char* function) : m_L(L), m_iTop(lua_gettop(L)), m_sFunction(function) {}

    bool Number(float& out) { return Values(&out, 1); }
    bool Vector(Vec3& out)
    {
        float v[3];
        if (!Values(v, 3))
            return false;
        out = Vec3{v[0], v[1], v[2]};
        return true;
    }
    // Minimum, then maximum.
    bool Box(BoundingBox& out)
    {
        float v[6];
        if (!Values(v, 6))
            return false;
        out = BoundingBox{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
        return true;
    }
    bool Integer(int32_t& out) { return Values(&out, 1); }
    // An integer clamped to 0 .. 255.
    bool Byte(uint8_t& out)
    {
        int32_t value = 0;
        if (!Integer(value))
            return false;
        out = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
        return true;
    }
    bool Boolean(bool& out) { return Values(&out, 1); }

private:
    template <class T>
    bool Values(T* out, int n)
    {
        if (m_iTop < n)
            return false;
        for (int i = 0; i < n; ++i) {
            if (const int misfit = ScriptArg<T>::Read(m_L, m_iTop - n + 1 + i, out[i]))
                ReportScriptArgumentKind(m_L, m_sFunction, misfit, ScriptArg<T>::KIND);
        }
        return true;
    }

    lua_State* m_L;
    int m_iTop;
    const char* m_sFunction;
};

}  // namespace Vask
