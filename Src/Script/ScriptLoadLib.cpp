// The "loadlib" function: loads a native library by path and returns its
// named initialisation function. Nothing in the game opens it: it runs
// native code from any path.
#include "Script/ScriptAux.h"

#include <cerrno>
#include <dlfcn.h>

namespace {

int LoadLib(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* init = luaL_checkstring(L, 2);
    void* lib = dlopen(path, RTLD_NOW);
    if (lib != nullptr) {
        lua_CFunction f = reinterpret_cast<lua_CFunction>(dlsym(lib, init));
        if (f != nullptr) {
            lua_pushlightuserdata(L, lib);
            lua_pushcclosure(L, f, 1);
            return 1;
        }
    }
    int err = errno;
    lua_pushnil(L);
    const char* text = dlerror();
    if (text != nullptr)
        lua_pushstring(L, text);
    else
        lua_pushfstring(L, "system error %d\n", err);
    lua_pushstring(L, lib != nullptr ? "init" : "open");
    if (lib != nullptr) dlclose(lib);
    return 3;
}

}  // namespace

int luaopen_loadlib(lua_State* L)
{
    lua_register(L, "loadlib", LoadLib);
    return 0;
}
