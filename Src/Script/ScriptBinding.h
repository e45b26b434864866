#pragma once
// Native functions offered to scripts, declared as tables. A module lists
// its functions in a luaL_reg table, one entry a function:
//
//     const luaL_reg NPC_FUNCTIONS[] = {
//         ScriptFunction<"NPC.SetFlag", SetFlag>(),        // void SetFlag(NPCBrain*, uint32_t, bool)
//         ScriptMethod<"AI.GetRoom", &AIActor::GetRoomId>(),
//         {nullptr, nullptr},
//     };
//
// The text is the table and the name the script calls (the part after the
// last dot is registered; the whole names the function in the log). The C++
// function's parameters are the kinds of the script's arguments, in order,
// and its return type the kind of its results. One reader takes every
// argument from the stack and one pusher gives the results back; the
// function itself sees only C++ values.
//
// Arguments are forgiving, as the game's scripts expect: a missing or nil
// argument reads as its kind's empty value (0, 0.0, false, "", null), and so
// does one of the wrong kind, which is reported once through
// ReportScriptCallError with the function's name and the argument's place.
// More arguments than the function takes (but for trailing nils) are
// reported the same way.
//
// The kinds of this library are below; a library above adds its own (an NPC
// handle, a live entity) by specialising ScriptArg<T> and ScriptResult<T>
// in a header its bindings include:
//
//     template <> struct ScriptArg<Thing*> {
//         static constexpr int SLOTS = 1;               // stack values it takes
//         static constexpr const char* KIND = "a thing";  // for the report
//         // The value at index into out; 0, or the stack index of a value
//         // of another kind (out then holds the empty value).
//         static int Read(lua_State* L, int index, Thing*& out);
//     };
//     template <> struct ScriptResult<Thing*> {
//         static int Push(lua_State* L, Thing* value);  // values pushed
//     };
//
// A kind of zero slots reads no argument: it gives the function something
// of the call (the number of arguments, the call's upvalue).
//
// An argument the script may leave out is a std::optional of its kind:
// empty where it is missing or nil (and where it is of another kind, which
// is reported). A table whose functions a script may also call with a colon
// (Level:AddTask (...)) lists them with ScriptSelfFunction: a table given
// first is the table itself and is passed over.
#include "Core/FourCC.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptAux.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>

namespace Vask {

// The name of a bound function, "Table.Name", as a template argument.
template <size_t N>
struct ScriptName {
    char text[N];
    constexpr ScriptName(const char (&name)[N])
    {
        for (size_t i = 0; i < N; ++i)
            text[i] = name[i];
    }
    // The name the script calls: the part after the last dot.
    constexpr size_t ShortOffset() const
    {
        size_t offset = 0;
        for (size_t i = 0; i + 1 < N; ++i)
            if (text[i] == '.')
                offset = i + 1;
        return offset;
    }
};

// The one way a wrong call is reported: "Script input error: <function>:
// <problem>" in the log. The same function and argument reported again in a
// row is not logged again (a script in a loop would fill the log).
void ReportScriptCallError(const char* function, int argument, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ReportScriptArgumentKind(lua_State* L, const char* function, int index, const char* expected);
// A handle or an address that names no live object of its kind ("entity",
// "NPC"): "Script input error: 0x... names no live <what>". The same value
// refused again in a row is not logged again (a script polling with a stale
// handle would fill the log).
void ReportScriptStaleHandle(const char* what, const void* value);

template <class T>
struct ScriptArg;

// Handles and objects travel as light userdata; nil is no handle. 0, or the
// index where the value is of another kind.
inline int ScriptHandleMisfit(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    return type <= LUA_TNIL || type == LUA_TLIGHTUSERDATA ? 0 : index;
}

// The argument at index (from 1) as kind T, its empty value where it is
// missing or of another kind (not reported: the function chose to read it
// so).
template <class T>
T ReadScriptArgAs(lua_State* L, int index)
{
    T value{};
    (void)ScriptArg<T>::Read(L, index, value);
    return value;
}

// The number of arguments the script gave. A function that takes it takes
// any number of arguments (it reads what it needs by the count, or reads
// them all with Get).
struct ScriptArgCount {
    int count;
    lua_State* L;

    template <class T>
    T Get(int index) const
    {
        return ReadScriptArgAs<T>(L, index);
    }
};

// The light userdata of the call's first upvalue (what the table was
// registered with).
struct ScriptUpvalue {
    void* pointer;
};

template <>
struct ScriptArg<int32_t> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a number";
    // As lua_tonumber reads it: an integer as it is, a text of decimal
    // digits as its integer (" 42 ", "-7"; held to the 32-bit range). A
    // float is no integer: it reads as 0, as does any other text (a
    // fraction, hexadecimal), and both are reported.
    static int Read(lua_State* L, int index, int32_t& out)
    {
        out = lua_tonumber(L, index);
        const int type = lua_type(L, index);
        return type <= LUA_TNIL || lua_isnumber(L, index) ? 0 : index;
    }
};

// Flag words and codes: the integer's bits.
template <>
struct ScriptArg<uint32_t> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a number";
    static int Read(lua_State* L, int index, uint32_t& out)
    {
        int32_t value = 0;
        const int misfit = ScriptArg<int32_t>::Read(L, index, value);
        out = static_cast<uint32_t>(value);
        return misfit;
    }
};

template <>
struct ScriptArg<float> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a number";
    // An integer or a float; a text reads as 0.
    static int Read(lua_State* L, int index, float& out)
    {
        const int type = lua_type(L, index);
        out = lua_isfloat(L, index) ? lua_tofloat(L, index) : 0.0f;
        return type <= LUA_TNIL || type == LUA_TNUMBER || type == LUA_TFLOAT ? 0 : index;
    }
};

// Anything but nil and false is true.
template <>
struct ScriptArg<bool> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a boolean";
    static int Read(lua_State* L, int index, bool& out)
    {
        out = lua_toboolean(L, index) != 0;
        return 0;
    }
};

// A text (a number reads as its text); "" for anything else. The text
// lives on the stack until the function returns.
template <>
struct ScriptArg<const char*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a text";
    static int Read(lua_State* L, int index, const char*& out)
    {
        const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
        out = text ? text : "";
        return text || lua_type(L, index) <= LUA_TNIL ? 0 : index;
    }
};

// A point or a direction: three numbers.
template <>
struct ScriptArg<Vec3> {
    static constexpr int SLOTS = 3;
    static constexpr const char* KIND = "a number";
    static int Read(lua_State* L, int index, Vec3& out)
    {
        const int x = ScriptArg<float>::Read(L, index, out.x);
        const int y = ScriptArg<float>::Read(L, index + 1, out.y);
        const int z = ScriptArg<float>::Read(L, index + 2, out.z);
        return x ? x : y ? y : z;
    }
};

// A light userdata as it is (no check of what it points to); null for
// anything else.
template <>
struct ScriptArg<void*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a light userdata";
    static int Read(lua_State* L, int index, void*& out)
    {
        const int type = lua_type(L, index);
        out = type == LUA_TLIGHTUSERDATA ? lua_touserdata(L, index) : nullptr;
        return type <= LUA_TNIL || type == LUA_TLIGHTUSERDATA ? 0 : index;
    }
};

// A switch that is on where the script leaves it out (a nil given is off).
struct ScriptOnByDefault {
    bool on;
};

template <>
struct ScriptArg<ScriptOnByDefault> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a boolean";
    static int Read(lua_State* L, int index, ScriptOnByDefault& out)
    {
        out.on = lua_isnone(L, index) || lua_toboolean(L, index) != 0;
        return 0;
    }
};

template <>
struct ScriptArg<ScriptArgCount> {
    static constexpr int SLOTS = 0;
    static constexpr const char* KIND = "";
    static int Read(lua_State* L, int, ScriptArgCount& out)
    {
        out.count = lua_gettop(L);
        out.L = L;
        return 0;
    }
};

template <>
struct ScriptArg<ScriptUpvalue> {
    static constexpr int SLOTS = 0;
    static constexpr const char* KIND = "";
    static int Read(lua_State* L, int, ScriptUpvalue& out)
    {
        out.pointer = lua_touserdata(L, lua_upvalueindex(1));
        return 0;
    }
};

// An argument that may be of more than one kind: the function asks its
// type and reads it as the kind it is.
struct ScriptAnyArg {
    lua_State* L;
    int index;

    int Type() const { return lua_type(L, index); }
    bool IsNumber() const { return Type() == LUA_TNUMBER || Type() == LUA_TFLOAT; }
    template <class T>
    T As() const
    {
        return ReadScriptArgAs<T>(L, index);
    }
};

template <>
struct ScriptArg<ScriptAnyArg> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "";
    static int Read(lua_State* L, int index, ScriptAnyArg& out)
    {
        out = {L, index};
        return 0;
    }
};

// An argument that may be left out: empty where it is missing or nil.
template <class T>
struct ScriptArg<std::optional<T>> {
    static constexpr int SLOTS = ScriptArg<T>::SLOTS;
    static constexpr const char* KIND = ScriptArg<T>::KIND;
    static int Read(lua_State* L, int index, std::optional<T>& out)
    {
        out.reset();
        if (lua_type(L, index) <= LUA_TNIL)
            return 0;
        T value{};
        const int misfit = ScriptArg<T>::Read(L, index, value);
        if (!misfit)
            out = value;
        return misfit;
    }
};

// Results. void gives none; a function that sometimes has none returns
// std::optional.
template <class T>
struct ScriptResult;

template <>
struct ScriptResult<bool> {
    static int Push(lua_State* L, bool value)
    {
        lua_pushboolean(L, value ? 1 : 0);
        return 1;
    }
};

template <>
struct ScriptResult<int32_t> {
    static int Push(lua_State* L, int32_t value)
    {
        lua_pushnumber(L, value);
        return 1;
    }
};

template <>
struct ScriptResult<float> {
    static int Push(lua_State* L, float value)
    {
        lua_pushfloat(L, value);
        return 1;
    }
};

// A text; null gives no result.
template <>
struct ScriptResult<const char*> {
    static int Push(lua_State* L, const char* value)
    {
        if (!value)
            return 0;
        lua_pushstring(L, value);
        return 1;
    }
};

template <>
struct ScriptResult<String> {
    static int Push(lua_State* L, const String& value)
    {
        lua_pushstring(L, value.c_str());
        return 1;
    }
};

// Three numbers.
template <>
struct ScriptResult<Vec3> {
    static int Push(lua_State* L, const Vec3& value)
    {
        lua_pushfloat(L, value.x);
        lua_pushfloat(L, value.y);
        lua_pushfloat(L, value.z);
        return 3;
    }
};

// A four-character code as its text.
struct ScriptFourCC {
    uint32_t code;
};

template <>
struct ScriptResult<ScriptFourCC> {
    static int Push(lua_State* L, ScriptFourCC value)
    {
        char text[5];
        lua_pushstring(L, FourCCToString(value.code, text));
        return 1;
    }
};

template <class T>
struct ScriptResult<std::optional<T>> {
    static int Push(lua_State* L, const std::optional<T>& value)
    {
        return value ? ScriptResult<T>::Push(L, *value) : 0;
    }
};

// An object of the engine as a light userdata; null gives no result.
template <class T>
struct ScriptResult<T*> {
    static int Push(lua_State* L, T* value)
    {
        if (!value)
            return 0;
        lua_pushlightuserdata(L, const_cast<std::remove_const_t<T>*>(value));
        return 1;
    }
};

// Explicit nil results: a function whose answer is "nil, nil, nil" rather
// than nothing.
struct ScriptNils {
    int count;
};

template <>
struct ScriptResult<ScriptNils> {
    static int Push(lua_State* L, ScriptNils value)
    {
        for (int i = 0; i < value.count; ++i)
            lua_pushnil(L);
        return value.count;
    }
};

// A light userdata, or nil for null (where later results keep their
// places).
struct ScriptPointerOrNil {
    const void* pointer;
};

template <>
struct ScriptResult<ScriptPointerOrNil> {
    static int Push(lua_State* L, ScriptPointerOrNil value)
    {
        if (value.pointer)
            lua_pushlightuserdata(L, const_cast<void*>(value.pointer));
        else
            lua_pushnil(L);
        return 1;
    }
};

// A light userdata as it is, null too (not nil).
struct ScriptLightUserdata {
    const void* pointer;
};

template <>
struct ScriptResult<ScriptLightUserdata> {
    static int Push(lua_State* L, ScriptLightUserdata value)
    {
        lua_pushlightuserdata(L, const_cast<void*>(value.pointer));
        return 1;
    }
};

// One of several kinds of results; std::monostate gives none.
template <>
struct ScriptResult<std::monostate> {
    static int Push(lua_State*, std::monostate) { return 0; }
};

template <class... T>
struct ScriptResult<std::variant<T...>> {
    static int Push(lua_State* L, const std::variant<T...>& value)
    {
        return std::visit([L](const auto& one) { return ScriptResult<std::remove_cvref_t<decltype(one)>>::Push(L, one); },
                          value);
    }
};

// Several results, in order.
template <class... T>
struct ScriptResult<std::tuple<T...>> {
    static int Push(lua_State* L, const std::tuple<T...>& values)
    {
        return std::apply([L](const T&... value) { return (0 + ... + ScriptResult<T>::Push(L, value)); }, values);
    }
};

namespace ScriptBindingDetail {

template <class T>
using Arg = ScriptArg<std::remove_cvref_t<T>>;

template <class... A>
constexpr bool TAKES_COUNT = (std::is_same_v<std::remove_cvref_t<A>, ScriptArgCount> || ...);

template <class... A>
constexpr int SLOTS = (0 + ... + Arg<A>::SLOTS);

// Reads one argument at next and moves next past it.
template <auto NAME, class T>
std::remove_cvref_t<T> Take(lua_State* L, int& next)
{
    std::remove_cvref_t<T> value{};
    const int index = next;
    next += Arg<T>::SLOTS;
    if (const int misfit = Arg<T>::Read(L, index, value)) [[unlikely]]
        ReportScriptArgumentKind(L, NAME.text, misfit, Arg<T>::KIND);
    return value;
}

// skipped: the values before the first argument (the table of a call with a
// colon).
template <auto NAME, int TAKES>
void CheckCount(lua_State* L, int skipped)
{
    // Trailing nils are no arguments.
    int given = lua_gettop(L) - skipped;
    while (given > TAKES && lua_isnil(L, given + skipped))
        --given;
    if (given > TAKES) [[unlikely]]
        ReportScriptCallError(NAME.text, 0, "%d arguments given, it takes %d", given, TAKES);
}

template <class R, class Call>
int CallAndPush(lua_State* L, Call&& call)
{
    if constexpr (std::is_void_v<R>) {
        call();
        return 0;
    } else {
        return ScriptResult<std::remove_cvref_t<R>>::Push(L, call());
    }
}

// Reads the parameters P from the stack, calls FN with them and pushes its
// result. A method's P start with its object: without one, no results. SELF:
// a table first is the table the function was called on, passed over.
template <auto NAME, auto FN, bool METHOD, bool SELF, class R, class... P>
int Call(lua_State* L)
{
    int next = 1;
    if constexpr (SELF)
        next = lua_istable(L, 1) ? 2 : 1;
    if constexpr (!TAKES_COUNT<P...>)
        CheckCount<NAME, SLOTS<P...>>(L, next - 1);
    // Braces read the arguments left to right.
    std::tuple<std::remove_cvref_t<P>...> args{Take<NAME, P>(L, next)...};
    (void)next;
    if constexpr (METHOD) {
        if (!std::get<0>(args))
            return 0;
    }
    return CallAndPush<R>(L, [&]() -> R { return std::apply(FN, args); });
}

template <auto NAME, auto FN, bool SELF, class Signature>
struct Binder;

template <auto NAME, auto FN, bool SELF, class R, class... A>
struct Binder<NAME, FN, SELF, R (*)(A...)> {
    static constexpr lua_CFunction CALL = &Call<NAME, FN, false, SELF, R, A...>;
};

template <auto NAME, auto FN, bool SELF, class R, class C, class... A>
struct Binder<NAME, FN, SELF, R (C::*)(A...)> {
    static constexpr lua_CFunction CALL = &Call<NAME, FN, true, SELF, R, C*, A...>;
};

template <auto NAME, auto FN, bool SELF, class R, class C, class... A>
struct Binder<NAME, FN, SELF, R (C::*)(A...) const> {
    static constexpr lua_CFunction CALL = &Call<NAME, FN, true, SELF, R, C*, A...>;
};

}  // namespace ScriptBindingDetail

// The table entry of a function (or a static member function).
template <ScriptName NAME, auto FN>
constexpr luaL_reg ScriptFunction()
{
    return {NAME.text + NAME.ShortOffset(),
            ScriptBindingDetail::Binder<NAME, FN, false, std::decay_t<decltype(FN)>>::CALL};
}

// The table entry of a function a script may also call with a colon.
template <ScriptName NAME, auto FN>
constexpr luaL_reg ScriptSelfFunction()
{
    return {NAME.text + NAME.ShortOffset(),
            ScriptBindingDetail::Binder<NAME, FN, true, std::decay_t<decltype(FN)>>::CALL};
}

// The table entry of a method of the object the first argument names.
template <ScriptName NAME, auto METHOD>
constexpr luaL_reg ScriptMethod()
{
    static_assert(std::is_member_function_pointer_v<decltype(METHOD)>);
    return ScriptFunction<NAME, METHOD>();
}

}  // namespace Vask
