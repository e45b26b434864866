// The "io" and "os" libraries, for hosts that give scripts files, the clock
// and the process. The game's host does not open them: they reach any path
// of the machine and run commands (os.execute), which game scripts must not.
#include "Script/ScriptAux.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Wraps C streams in userdata and offers them to scripts as the io table and as methods of file
// handles; the clock, locale, environment and process go into the os table. A handle is a FILE*
// slot in which null means closed, and creation, checks, closing and collection all go through
// that slot. The io functions hold the io table itself as an upvalue and find the default input
// and output there. Functions on the defaults and methods on a handle share the same reading and
// writing code, which counts its arguments from the stack.
constexpr char FILEHANDLE[] = "FILE*";
constexpr char IO_INPUT[] = "_input";
constexpr char IO_OUTPUT[] = "_output";

// Callers return this result directly: true, or nil with a message and the error number. It must
// follow the failed C call at once, and errno is copied first, because the pushes may allocate and
// change it.
int PushResult(lua_State* L, bool ok, const char* filename)
{
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    int err = errno;
    lua_pushnil(L);
    if (filename != nullptr)
        lua_pushfstring(L, "%s: %s", filename, strerror(err));
    else
        lua_pushfstring(L, "%s", strerror(err));
    lua_pushnumber(L, err);
    return 3;
}

// luaL_checkudata gives null here for a value of another type. The slot returned is not null, but
// may hold a closed stream.
FILE** ToHandle(lua_State* L, int findex)
{
    FILE** f = static_cast<FILE**>(luaL_checkudata(L, findex, FILEHANDLE));
    if (f == nullptr) luaL_argerror(L, findex, "bad file");
    return f;
}

FILE* ToFile(lua_State* L, int findex)
{
    FILE** f = ToHandle(L, findex);
    if (*f == nullptr) luaL_error(L, "attempt to use a closed file");
    return *f;
}

// Leaves the handle on the top of the stack. Callers create it before they open the stream: an
// allocation error after fopen would leave an open stream that no handle owns.
FILE** NewHandle(lua_State* L)
{
    FILE** pf = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
    *pf = nullptr;  // closed until a stream is put in
    luaL_getmetatable(L, FILEHANDLE);
    lua_setmetatable(L, -2);
    return pf;
}

int IoType(lua_State* L)
{
    FILE** f = static_cast<FILE**>(luaL_checkudata(L, 1, FILEHANDLE));
    if (f == nullptr)
        lua_pushnil(L);
    else if (*f == nullptr)
        lua_pushliteral(L, "closed file");
    else
        lua_pushliteral(L, "file");
    return 1;
}

// Closes the handle at index 1; the standard streams stay open.
bool CloseHandle(lua_State* L)
{
    FILE* f = ToFile(L, 1);
    if (f == stdin || f == stdout || f == stderr) return false;
    bool ok = fclose(f) == 0;
    // Marks the handle closed, so that later use raises an error and IoGc does not close the
    // stream again.
    if (ok) *static_cast<FILE**>(lua_touserdata(L, 1)) = nullptr;
    return ok;
}

int IoClose(lua_State* L)
{
    // Tells io.close from the close method, which is registered without an upvalue. With no
    // arguments the stack is empty, so the default output lands at index 1, where CloseHandle
    // looks.
    if (lua_isnone(L, 1) && lua_type(L, lua_upvalueindex(1)) == LUA_TTABLE) {
        lua_pushstring(L, IO_OUTPUT);
        lua_rawget(L, lua_upvalueindex(1));
    }
    return PushResult(L, CloseHandle(L), nullptr);
}

int IoGc(lua_State* L)
{
    FILE** f = ToHandle(L, 1);
    // Null means already closed or not opened at all; ToFile inside CloseHandle would raise an
    // error for it.
    if (*f != nullptr) CloseHandle(L);
    return 0;
}

int IoToString(lua_State* L)
{
    FILE** f = ToHandle(L, 1);
    char buff[128];
    if (*f == nullptr)
        snprintf(buff, sizeof(buff), "closed");
    else
        snprintf(buff, sizeof(buff), "%p", lua_touserdata(L, 1));
    lua_pushfstring(L, "file (%s)", buff);
    return 1;
}

int IoOpen(lua_State* L)
{
    const char* filename = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    FILE** pf = NewHandle(L);
    *pf = fopen(filename, mode);
    // On failure the three pushed values are returned and the empty handle below them is left to
    // the collector.
    return *pf == nullptr ? PushResult(L, false, filename) : 1;
}

int IoPopen(lua_State* L)
{
    return luaL_error(L, "`popen' not supported");
}

int IoTmpfile(lua_State* L)
{
    FILE** pf = NewHandle(L);
    *pf = tmpfile();
    return *pf == nullptr ? PushResult(L, false, nullptr) : 1;
}

// Leaves the handle on the stack above the script's arguments; Read and Write count on this extra
// value.
FILE* DefaultFile(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_rawget(L, lua_upvalueindex(1));
    return ToFile(L, -1);
}

// A value that converts to a string names a file to open, an open handle is taken as it is, and
// nil just asks for the present default. The former default is not closed here; IoGc does that
// once no reference to its handle remains.
int SetDefaultFile(lua_State* L, const char* name, const char* mode)
{
    if (!lua_isnoneornil(L, 1)) {
        const char* filename = lua_tostring(L, 1);
        lua_pushstring(L, name);
        if (filename != nullptr) {
            FILE** pf = NewHandle(L);
            *pf = fopen(filename, mode);
            if (*pf == nullptr) {
                lua_pushfstring(L, "%s: %s", filename, strerror(errno));
                luaL_argerror(L, 1, lua_tostring(L, -1));
            }
        } else {
            ToFile(L, 1);  // a handle that is open
            lua_pushvalue(L, 1);
        }
        lua_rawset(L, lua_upvalueindex(1));
    }
    lua_pushstring(L, name);
    lua_rawget(L, lua_upvalueindex(1));
    return 1;
}

int IoInput(lua_State* L) { return SetDefaultFile(L, IO_INPUT, "r"); }
int IoOutput(lua_State* L) { return SetDefaultFile(L, IO_OUTPUT, "w"); }

// Gathers pieces until one ends in a line end, so a line may be longer than the buffer. A string
// is pushed in either case: an empty line gives true, the end of the file false. A last line
// without a line end still counts, as its length is above zero.
bool ReadLine(lua_State* L, FILE* f)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;) {
        char* p = luaL_prepbuffer(&b);
        if (fgets(p, LUAL_BUFFERSIZE, f) == nullptr) {
            luaL_pushresult(&b);
            return lua_strlen(L, -1) > 0;
        }
        size_t l = strlen(p);
        if (l == 0 || p[l - 1] != '\n') {
            luaL_addsize(&b, l);
        } else {
            luaL_addsize(&b, l - 1);  // without the line end
            luaL_pushresult(&b);
            return true;
        }
    }
}

// The iterator of lines: upvalues the metatable, the handle and whether the
// iterator opened the file (and closes it at the end).
int ReadLineStep(lua_State* L)
{
    FILE* f = *static_cast<FILE**>(lua_touserdata(L, lua_upvalueindex(2)));
    if (f == nullptr) luaL_error(L, "file is already closed");
    if (ReadLine(L, f)) return 1;
    if (lua_toboolean(L, lua_upvalueindex(3))) {
        // CloseHandle works on index 1, so the stack is cleared to put the handle there.
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(2));
        CloseHandle(L);
    }
    return 0;
}

// idx must count from the bottom of the stack: the metatable is pushed before idx is read, which
// would shift an index relative to the top.
void PushLines(lua_State* L, int idx, bool close)
{
    lua_pushstring(L, FILEHANDLE);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, idx);
    lua_pushboolean(L, close);
    lua_pushcclosure(L, ReadLineStep, 3);
}

int FLines(lua_State* L)
{
    ToFile(L, 1);
    PushLines(L, 1, false);
    return 1;
}

int IoLines(lua_State* L)
{
    if (lua_isnoneornil(L, 1)) {
        lua_pushstring(L, IO_INPUT);
        lua_rawget(L, lua_upvalueindex(1));
        return FLines(L);
    }
    const char* filename = luaL_checkstring(L, 1);
    FILE** pf = NewHandle(L);
    *pf = fopen(filename, "r");
    luaL_argcheck(L, *pf != nullptr, 1, strerror(errno));
    // The iterator holds the one lasting reference to this handle, so it closes the file at the
    // end; if the loop is left early, the collector does.
    PushLines(L, lua_gettop(L), true);
    return 1;
}

bool ReadNumber(lua_State* L, FILE* f)
{
    int d;
    if (fscanf(f, "%d", &d) != 1) return false;
    lua_pushnumber(L, d);
    return true;
}

// Answers a read of 0 characters by looking one ahead and putting it back. At the end, ungetc is
// given EOF, which leaves the stream unchanged.
bool TestEof(lua_State* L, FILE* f)
{
    int c = getc(f);
    ungetc(c, f);
    lua_pushliteral(L, "");
    return c != EOF;
}

// Reads pieces until n is used up or one comes back short. With a buffer of 1024 and n = 1500,
// that is 1024 and then 476. Fewer characters than asked still count as success, none at all as
// failure.
bool ReadChars(lua_State* L, FILE* f, size_t n)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t rlen = LUAL_BUFFERSIZE;
    size_t nr;
    do {
        char* p = luaL_prepbuffer(&b);
        if (rlen > n) rlen = n;
        nr = fread(p, 1, rlen, f);
        luaL_addsize(&b, nr);
        n -= nr;
    } while (n > 0 && nr == rlen);
    luaL_pushresult(&b);
    return n == 0 || lua_strlen(L, -1) > 0;
}

int Read(lua_State* L, FILE* f, int first)
{
    // The handle takes one place in both uses, above the arguments for io.read and below them for
    // the method. With two options the top is 3 either way, which gives 2.
    int nargs = lua_gettop(L) - 1;
    bool success;
    int n;
    if (nargs == 0) {
        success = ReadLine(L, f);
        n = first + 1;
    } else {
        luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
        success = true;
        for (n = first; nargs-- && success; n++) {
            if (lua_type(L, n) == LUA_TNUMBER) {
                size_t l = size_t(uint32_t(lua_tonumber(L, n)));
                success = l == 0 ? TestEof(L, f) : ReadChars(L, f, l);
                continue;
            }
            const char* p = lua_tostring(L, n);
            luaL_argcheck(L, p != nullptr && p[0] == '*', n, "invalid option");
            switch (p[1]) {
            case 'n': success = ReadNumber(L, f); break;
            case 'l': success = ReadLine(L, f); break;
            case 'a':
                // The largest size_t makes ReadChars go on to the end of the file. Its result is
                // ignored, because having nothing left gives an empty string here, not nil.
                ReadChars(L, f, ~size_t(0));
                success = true;
                break;
            case 'w': return luaL_error(L, "obsolete option `*w' to `read'");
            default: return luaL_argerror(L, n, "invalid format");
            }
        }
    }
    if (!success) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    // n has passed the last option tried, so the difference is the number of results. If the
    // second of three *l options of f:read meets the end, n goes from 2 to 4 and the script gets a
    // line and nil.
    return n - first;
}

int IoRead(lua_State* L) { return Read(L, DefaultFile(L, IO_INPUT), 1); }
int FRead(lua_State* L) { return Read(L, ToFile(L, 1), 2); }

// After a failed write the loop goes on checking arguments but writes no more. Strings are written
// by length, so they may contain zero bytes.
int Write(lua_State* L, FILE* f, int arg)
{
    int nargs = lua_gettop(L) - 1;
    bool status = true;
    for (; nargs--; arg++) {
        if (lua_type(L, arg) == LUA_TNUMBER) {
            status = status && fprintf(f, "%d", int(lua_tonumber(L, arg))) > 0;
        } else {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            status = status && fwrite(s, 1, l, f) == l;
        }
    }
    return PushResult(L, status, nullptr);
}

int IoWrite(lua_State* L) { return Write(L, DefaultFile(L, IO_OUTPUT), 1); }
int FWrite(lua_State* L) { return Write(L, ToFile(L, 1), 2); }

int FSeek(lua_State* L)
{
    static const int modes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    static const char* const modeNames[] = {"set", "cur", "end", nullptr};
    FILE* f = ToFile(L, 1);
    int op = luaL_findstring(luaL_optstring(L, 2, "cur"), modeNames);
    long offset = luaL_optnumber(L, 3, 0);
    // Must come before modes[op] is read, since an unknown name gives -1. The two arrays have to
    // keep the same order.
    luaL_argcheck(L, op != -1, 2, "invalid mode");
    if (fseek(f, offset, modes[op]) != 0) return PushResult(L, false, nullptr);
    // With the defaults "cur" and 0, f:seek() just tells the position; f:seek("end") tells the
    // file's size.
    lua_pushnumber(L, lua_Number(ftell(f)));
    return 1;
}

int IoFlush(lua_State* L) { return PushResult(L, fflush(DefaultFile(L, IO_OUTPUT)) == 0, nullptr); }
int FFlush(lua_State* L) { return PushResult(L, fflush(ToFile(L, 1)) == 0, nullptr); }

const luaL_reg g_ioFunctions[] = {
    {"input", IoInput}, {"output", IoOutput},   {"lines", IoLines}, {"close", IoClose},
    {"flush", IoFlush}, {"open", IoOpen},       {"popen", IoPopen}, {"read", IoRead},
    {"tmpfile", IoTmpfile}, {"type", IoType}, {"write", IoWrite}, {nullptr, nullptr},
};

// These go straight into the metatable, where __gc and __tostring act as metamethods and the
// others are found through __index.
const luaL_reg g_fileMethods[] = {
    {"flush", FFlush}, {"read", FRead},   {"lines", FLines}, {"seek", FSeek},
    {"write", FWrite}, {"close", IoClose}, {"__gc", IoGc},   {"__tostring", IoToString}, {nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// os

int OsExecute(lua_State* L)
{
    lua_pushnumber(L, system(luaL_checkstring(L, 1)));
    return 1;
}

int OsRemove(lua_State* L)
{
    const char* filename = luaL_checkstring(L, 1);
    return PushResult(L, remove(filename) == 0, filename);
}

int OsRename(lua_State* L)
{
    const char* fromname = luaL_checkstring(L, 1);
    const char* toname = luaL_checkstring(L, 2);
    return PushResult(L, rename(fromname, toname) == 0, fromname);
}

int OsTmpname(lua_State* L)
{
    char buff[] = "/tmp/lua_XXXXXX";
    int fd = mkstemp(buff);
    if (fd == -1) return luaL_error(L, "unable to generate a unique filename in `tmpname'");
    // mkstemp has created the file, which keeps the name taken. The script gets the name alone and
    // has to remove the file itself.
    close(fd);
    lua_pushstring(L, buff);
    return 1;
}

int OsGetenv(lua_State* L)
{
    lua_pushstring(L, getenv(luaL_checkstring(L, 1)));  // nil when unset
    return 1;
}

int OsClock(lua_State* L)
{
    lua_pushnumber(L, lua_Number(clock() / CLOCKS_PER_SEC));  // whole seconds
    return 1;
}

// Expects the table on the top; the key and value pushed above it put it at -3.
void SetField(lua_State* L, const char* key, int value)
{
    lua_pushstring(L, key);
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
}

void SetBoolField(lua_State* L, const char* key, int value)
{
    lua_pushstring(L, key);
    lua_pushboolean(L, value);
    lua_rawset(L, -3);
}

bool GetBoolField(lua_State* L, const char* key)
{
    lua_pushstring(L, key);
    lua_gettable(L, -2);
    bool res = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return res;
}

// An integer field of the table on the top; def -2 means required.
int GetField(lua_State* L, const char* key, int def)
{
    lua_pushstring(L, key);
    lua_gettable(L, -2);
    int res;
    if (lua_isnumber(L, -1)) {
        res = int(lua_tonumber(L, -1));
    } else {
        // -2 is the marker for a required field, so it cannot serve as an ordinary default.
        if (def == -2) return luaL_error(L, "field `%s' missing in date table", key);
        res = def;
    }
    lua_pop(L, 1);
    return res;
}

int OsDate(lua_State* L)
{
    const char* s = luaL_optstring(L, 1, "%c");
    time_t t = time_t(luaL_optnumber(L, 2, -1));
    // -1 stands for a missing argument, so a script that passes -1 also gets the present time.
    if (t == time_t(-1)) t = time(nullptr);
    struct tm parts;
    struct tm* stm;
    if (*s == '!') {
        stm = gmtime_r(&t, &parts);
        s++;
    } else {
        stm = localtime_r(&t, &parts);
    }
    if (stm == nullptr) {
        lua_pushnil(L);
    } else if (strcmp(s, "*t") == 0) {
        lua_newtable(L);
        SetField(L, "sec", stm->tm_sec);
        SetField(L, "min", stm->tm_min);
        SetField(L, "hour", stm->tm_hour);
        SetField(L, "day", stm->tm_mday);
        // struct tm counts months, weekdays and days of the year from 0 and years from 1900.
        // Scripts see January and Sunday as 1, and a tm_year of 124 as 2024.
        SetField(L, "month", stm->tm_mon + 1);
        SetField(L, "year", stm->tm_year + 1900);
        SetField(L, "wday", stm->tm_wday + 1);
        SetField(L, "yday", stm->tm_yday + 1);
        SetBoolField(L, "isdst", stm->tm_isdst);
    } else {
        char b[256];
        // strftime returns 0 for an empty format too, which would be mistaken for a result that
        // does not fit the buffer.
        if (*s == '\0') {
            lua_pushliteral(L, "");
        } else if (strftime(b, sizeof(b), s, stm) != 0) {
            lua_pushstring(L, b);
        } else {
            return luaL_error(L, "`date' format too long");
        }
    }
    return 1;
}

int OsTime(lua_State* L)
{
    if (lua_isnoneornil(L, 1)) {
        lua_pushnumber(L, lua_Number(time(nullptr)));
        return 1;
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    // Drops further arguments so that the table is on the top, where GetField and GetBoolField
    // expect it.
    lua_settop(L, 1);
    struct tm ts = {};
    ts.tm_sec = GetField(L, "sec", 0);
    ts.tm_min = GetField(L, "min", 0);
    ts.tm_hour = GetField(L, "hour", 12);
    ts.tm_mday = GetField(L, "day", -2);
    ts.tm_mon = GetField(L, "month", -2) - 1;
    ts.tm_year = GetField(L, "year", -2) - 1900;
    ts.tm_isdst = GetBoolField(L, "isdst");
    // Reads the fields as local time and accepts values out of range: January 32 becomes February
    // 1.
    time_t t = mktime(&ts);
    if (t == time_t(-1))
        lua_pushnil(L);
    else
        lua_pushnumber(L, lua_Number(t));
    return 1;
}

int OsDifftime(lua_State* L)
{
    lua_pushnumber(L, lua_Number(difftime(time_t(luaL_checknumber(L, 1)), time_t(luaL_optnumber(L, 2, 0)))));
    return 1;
}

int OsSetlocale(lua_State* L)
{
    static const int categories[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    static const char* const names[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
    // Null for a missing argument makes setlocale report the current locale without changing it.
    // The check below refuses null for other values, such as a table.
    const char* l = lua_tostring(L, 1);
    int op = luaL_findstring(luaL_optstring(L, 2, "all"), names);
    luaL_argcheck(L, l != nullptr || lua_isnoneornil(L, 1), 1, "string expected");
    luaL_argcheck(L, op != -1, 2, "invalid option");
    lua_pushstring(L, setlocale(categories[op], l));
    return 1;
}

int OsExit(lua_State* L)
{
    exit(luaL_optint(L, 1, EXIT_SUCCESS));
}

const luaL_reg g_osFunctions[] = {
    {"clock", OsClock},   {"date", OsDate},     {"difftime", OsDifftime},   {"execute", OsExecute},
    {"exit", OsExit},     {"getenv", OsGetenv}, {"remove", OsRemove},       {"rename", OsRename},
    {"setlocale", OsSetlocale}, {"time", OsTime}, {"tmpname", OsTmpname}, {nullptr, nullptr},
};

// The public name and the default key share one handle. Both lua_rawset calls find the io table at
// -4, below the handle, the key and the copied handle.
void RegisterStandardHandle(lua_State* L, FILE* f, const char* name, const char* defaultName)
{
    // The io table is on the top.
    *NewHandle(L) = f;
    lua_pushstring(L, name);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    if (defaultName != nullptr) {
        lua_pushstring(L, defaultName);
        lua_pushvalue(L, -2);
        lua_rawset(L, -4);
    }
    lua_pop(L, 1);
}

}  // namespace

// Opens os as well, but leaves the io table as its result. The metatable must exist before the
// standard handles are made, since NewHandle looks it up.
int luaopen_io(lua_State* L)
{
    luaL_openlib(L, "os", g_osFunctions, 0);
    lua_pop(L, 1);
    luaL_newmetatable(L, FILEHANDLE);  // the file methods; their own __index
    lua_pushliteral(L, "__index");
    lua_pushvalue(L, -2);
    lua_rawset(L, -3);
    luaL_openlib(L, nullptr, g_fileMethods, 0);
    lua_pop(L, 1);
    // The io table is the one upvalue of its functions and keeps the default
    // input and output.
    lua_newtable(L);
    // Made global first, so that luaL_openlib finds this table under its name and fills it;
    // otherwise the functions would land in another table than the one they hold as upvalue.
    lua_pushliteral(L, "io");
    lua_pushvalue(L, -2);
    lua_settable(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, -1);
    luaL_openlib(L, "io", g_ioFunctions, 1);
    RegisterStandardHandle(L, stdin, "stdin", IO_INPUT);
    RegisterStandardHandle(L, stdout, "stdout", IO_OUTPUT);
    RegisterStandardHandle(L, stderr, "stderr", nullptr);
    return 1;
}
