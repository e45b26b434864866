// Argument checks, errors with positions, table sizes and registration for
// native library functions, built on the public interface.
#include "Script/ScriptAux.h"

#include "Platform/Vfs/Vfs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Fixes a relative index before more values are pushed, which would shift its meaning: with five
// values on the stack, -1 becomes 5. Positive and pseudo-indices do not depend on the height and
// pass through.
int AbsIndex(lua_State* L, int i)
{
    return (i > 0 || i <= LUA_REGISTRYINDEX) ? i : lua_gettop(L) + i + 1;
}

void TagError(lua_State* L, int narg, int tag)
{
    luaL_typerror(L, narg, lua_typename(L, tag));
}

// Pops topop values; the integer on the top before that, or -1.
int CheckInt(lua_State* L, int topop)
{
    // Tests the tag first, as lua_tonumber would report 0 for a missing size. Callers take a
    // negative result to mean that no size is stored.
    int n = lua_type(L, -1) == LUA_TNUMBER ? int(lua_tonumber(L, -1)) : -1;
    lua_pop(L, topop);
    return n;
}

// Leaves the table of recorded array sizes on the top, creating it in the registry on first use.
// Weak keys keep a recorded size from holding its array alive.
void GetSizes(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, ARRAYSIZE_REF);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -2);  // its own metatable, with weak keys
        lua_pushliteral(L, "__mode");
        lua_pushliteral(L, "k");
        lua_rawset(L, -3);
        lua_pushvalue(L, -1);
        lua_rawseti(L, LUA_REGISTRYINDEX, ARRAYSIZE_REF);
    }
}

}  // namespace

int luaL_argerror(lua_State* L, int narg, const char* extramsg)
{
    lua_Debug ar;
    // Level 0 is the native function whose argument was refused.
    lua_getstack(L, 0, &ar);
    lua_getinfo(L, "n", &ar);
    // In a call such as obj:f(x), x is argument 2 on the stack but is reported as #1, matching
    // what the script's author wrote.
    if (strcmp(ar.namewhat, "method") == 0) {
        narg--;  // self does not count
        if (narg == 0) return luaL_error(L, "calling `%s' on bad self (%s)", ar.name, extramsg);
    }
    if (ar.name == nullptr) ar.name = "?";
    return luaL_error(L, "bad argument #%d to `%s' (%s)", narg, ar.name, extramsg);
}

// The message text stays on the stack while luaL_argerror formats it into the final one, so the
// pointer remains valid.
int luaL_typerror(lua_State* L, int narg, const char* tname)
{
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, lua_typename(L, lua_type(L, narg)));
    return luaL_argerror(L, narg, msg);
}

void luaL_checktype(lua_State* L, int narg, int t)
{
    if (lua_type(L, narg) != t) TagError(L, narg, t);
}

// An explicit nil passes; only an absent argument is refused.
void luaL_checkany(lua_State* L, int narg)
{
    if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len)
{
    const char* s = lua_tostring(L, narg);
    if (s == nullptr) TagError(L, narg, LUA_TSTRING);
    // Asked for after lua_tostring, which has already turned a number in the slot into a string,
    // so text and length describe the same value.
    if (len != nullptr) *len = lua_strlen(L, narg);
    return s;
}

// Absent and nil both select the default. The default may be null and then counts as length 0.
const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len)
{
    if (lua_isnoneornil(L, narg)) {
        if (len != nullptr) *len = def != nullptr ? strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State* L, int narg)
{
    lua_Number d = lua_tonumber(L, narg);
    // Only a 0 is ambiguous, so the slower check for convertibility runs in that case alone.
    if (d == 0 && !lua_isnumber(L, narg)) TagError(L, narg, LUA_TNUMBER);
    return d;
}

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def)
{
    if (lua_isnoneornil(L, narg)) return def;
    return luaL_checknumber(L, narg);
}

float luaL_checkfloat(lua_State* L, int narg)
{
    float f = lua_tofloat(L, narg);
    if (f == 0.0f && !lua_isfloat(L, narg)) TagError(L, narg, LUA_TFLOAT);
    return f;
}

void luaL_checkstack(lua_State* L, int space, const char* mes)
{
    if (!lua_checkstack(L, space)) luaL_error(L, "stack overflow (%s)", mes);
}

// Pushes exactly one string in either case, which lets luaL_error join position and message with a
// fixed count of 2.
void luaL_where(lua_State* L, int level)
{
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushliteral(L, "");
}

int luaL_error(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    // Level 1 is the caller of the running native function, so the message points at the script
    // line that made the call.
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    // Has to come before lua_error, which leaves the function without returning.
    va_end(argp);
    lua_concat(L, 2);
    return lua_error(L);
}

// Tries three sources in turn: the field "n", the size recorded by luaL_setn, and a count. The
// lookups are raw, so metamethods do not influence the result.
int luaL_getn(lua_State* L, int t)
{
    t = AbsIndex(L, t);
    lua_pushliteral(L, "n");
    lua_rawget(L, t);
    int n = CheckInt(L, 1);
    if (n >= 0) return n;
    GetSizes(L);
    lua_pushvalue(L, t);
    lua_rawget(L, -2);
    // Drops two values, the looked-up size and the table of sizes beneath it.
    n = CheckInt(L, 2);
    if (n >= 0) return n;
    // Count the elements from 1 up to the first nil.
    for (n = 1;; n++) {
        // For the elements a, b, nil, d the loop stops at 3 and the result is 2. The cost grows
        // with the length whenever no size is recorded.
        lua_rawgeti(L, t, n);
        bool isNil = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (isNil) break;
    }
    return n - 1;
}

void luaL_setn(lua_State* L, int t, int n)
{
    t = AbsIndex(L, t);
    lua_pushliteral(L, "n");
    lua_rawget(L, t);
    // A table that already has a numeric "n" keeps its size there; others are recorded aside, so
    // no field appears in them unasked. luaL_getn looks in the same order.
    if (CheckInt(L, 1) >= 0) {
        lua_pushliteral(L, "n");
        lua_pushnumber(L, n);
        lua_rawset(L, t);
        return;
    }
    GetSizes(L);
    lua_pushvalue(L, t);
    lua_pushnumber(L, n);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Expects nup upvalues on the top and, without a libname, the target table below them. The
// upvalues are removed and the table is left on the top.
void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup)
{
    if (libname != nullptr) {
        // An existing global of this name is reused, so several calls can add functions to one
        // library.
        lua_pushstring(L, libname);
        lua_gettable(L, LUA_GLOBALSINDEX);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushstring(L, libname);
            lua_pushvalue(L, -2);
            lua_settable(L, LUA_GLOBALSINDEX);
        }
        // Moves the table below the upvalues, the layout the loop relies on with or without a
        // libname.
        lua_insert(L, -(nup + 1));
    }
    for (; l->name != nullptr; l++) {
        lua_pushstring(L, l->name);
        // The fixed index walks through the upvalues because every copy raises the top. With nup =
        // 2, -3 is the first upvalue while the name is on top, and the second one after the first
        // copy.
        for (int i = 0; i < nup; i++) lua_pushvalue(L, -(nup + 1));
        lua_pushcclosure(L, l->func, nup);
        // Above the table lie nup upvalues, the name and the closure; with nup = 2 the table is at
        // -5.
        lua_settable(L, -(nup + 3));
    }
    lua_pop(L, nup);
}

// On 1 just the field is left on the stack; on 0 nothing is pushed.
int luaL_getmetafield(lua_State* L, int obj, const char* event)
{
    if (!lua_getmetatable(L, obj)) return 0;
    lua_pushstring(L, event);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event)
{
    // Needed because the metafield is pushed before the object is used again as the argument.
    obj = AbsIndex(L, obj);
    if (!luaL_getmetafield(L, obj, event)) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

// Either way one value is left on the top. The registry entries go both ways: by name for
// luaL_getmetatable, and by metatable for luaL_checkudata.
int luaL_newmetatable(lua_State* L, const char* tname)
{
    lua_pushstring(L, tname);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1)) return 0;  // the name is taken; its table stays pushed
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushstring(L, tname);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);  // registry[name] = metatable
    lua_pushvalue(L, -1);
    lua_pushstring(L, tname);
    lua_rawset(L, LUA_REGISTRYINDEX);  // registry[metatable] = name
    return 1;
}

void luaL_getmetatable(lua_State* L, const char* tname)
{
    lua_pushstring(L, tname);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Identifies the type by looking up the value's metatable in the registry and comparing the
// registered name. A mismatch returns null rather than raising an error, so callers have to test
// the result.
void* luaL_checkudata(lua_State* L, int ud, const char* tname)
{
    if (!lua_getmetatable(L, ud)) return nullptr;
    lua_rawget(L, LUA_REGISTRYINDEX);
    const char* tn = lua_tostring(L, -1);
    bool match = tn != nullptr && strcmp(tn, tname) == 0;
    lua_pop(L, 1);
    return match ? lua_touserdata(L, ud) : nullptr;
}

int luaL_findstring(const char* name, const char* const list[])
{
    for (int i = 0; list[i] != nullptr; i++) {
        if (strcmp(list[i], name) == 0) return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// References: slot 1 heads the free list, slot 2 is reserved.

namespace {
constexpr int FREELIST_REF = 1;
// Keeps new references from starting below 3, clear of the two special slots.
constexpr int RESERVED_REFS = 2;
}  // namespace

// Pops the value and returns an integer that finds it again in t. Nil takes no slot and gets the
// fixed LUA_REFNIL.
int luaL_ref(lua_State* L, int t)
{
    t = AbsIndex(L, t);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    lua_rawgeti(L, t, FREELIST_REF);
    // An empty slot reads as 0, so a table that has not released anything yet counts as having an
    // empty free list.
    int ref = int(lua_tonumber(L, -1));
    lua_pop(L, 1);
    if (ref != 0) {
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, FREELIST_REF);  // the free list goes on with the next one
    } else {
        ref = luaL_getn(L, t);
        // In an empty table the size 0 is raised to 2 and the first reference becomes 3.
        if (ref < RESERVED_REFS) ref = RESERVED_REFS;
        ref++;
        luaL_setn(L, t, ref);
    }
    lua_rawseti(L, t, ref);
    return ref;
}

// Puts the slot at the front of the free list: if 7 was first and 5 is released, slot 5 holds 7
// and slot 1 holds 5, so 5 is handed out next. Release a reference once; a second time would link
// the slot to itself.
void luaL_unref(lua_State* L, int t, int ref)
{
    if (ref < 0) return;
    t = AbsIndex(L, t);
    lua_rawgeti(L, t, FREELIST_REF);
    lua_rawseti(L, t, ref);
    lua_pushnumber(L, ref);
    lua_rawseti(L, t, FREELIST_REF);
}

// ---------------------------------------------------------------------------
// Buffers

namespace {

size_t BufferUsed(const luaL_Buffer* B) { return size_t(B->p - B->buffer); }

// Pushes the area as a piece; false when it was empty.
bool FlushArea(luaL_Buffer* B)
{
    size_t l = BufferUsed(B);
    if (l == 0) return false;
    lua_pushlstring(B->L, B->buffer, l);
    // Reset only after the text has been pushed. From here the piece lives on the stack and is
    // counted in lvl, so the caller must keep the top of the stack as it was between buffer calls.
    B->p = B->buffer;
    B->lvl++;
    return true;
}

// Joins the top pieces while many pieces remain or while the next lower
// piece is shorter than those joined so far, so that few and growing pieces
// stay on the stack.
void MergePieces(luaL_Buffer* B)
{
    if (B->lvl <= 1) return;
    lua_State* L = B->L;
    int join = 1;
    size_t joined = lua_strlen(L, -1);
    while (join < B->lvl) {
        size_t lower = lua_strlen(L, -(join + 1));
        // With pieces of 100, 20 and 30 bytes, the last on top, 30 exceeds 20 and they join to 50.
        // As 50 does not exceed 100, the loop stops with two pieces. At ten or more remaining
        // pieces the lengths no longer matter.
        if (B->lvl - join + 1 < LUA_MINSTACK / 2 && joined <= lower) break;
        joined += lower;
        join++;
    }
    lua_concat(L, join);
    B->lvl = B->lvl - join + 1;
}

}  // namespace

void luaL_buffinit(lua_State* L, luaL_Buffer* B)
{
    B->L = L;
    B->p = B->buffer;
    B->lvl = 0;
}

// After the flush the area is empty, so the caller may write up to LUAL_BUFFERSIZE bytes at the
// returned address and then has to advance p by the number written.
char* luaL_prepbuffer(luaL_Buffer* B)
{
    if (FlushArea(B)) MergePieces(B);
    return B->buffer;
}

void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l)
{
    while (l > 0) {
        // Fills the remaining room before flushing, so long input is cut into full areas and may
        // span several pieces.
        size_t room = LUAL_BUFFERSIZE - BufferUsed(B);
        if (room == 0) {
            luaL_prepbuffer(B);
            room = LUAL_BUFFERSIZE;
        }
        size_t n = l < room ? l : room;
        memcpy(B->p, s, n);
        B->p += n;
        s += n;
        l -= n;
    }
}

void luaL_addstring(luaL_Buffer* B, const char* s)
{
    luaL_addlstring(B, s, strlen(s));
}

void luaL_addvalue(luaL_Buffer* B)
{
    lua_State* L = B->L;
    size_t vl = lua_strlen(L, -1);
    if (vl <= LUAL_BUFFERSIZE - BufferUsed(B)) {
        memcpy(B->p, lua_tostring(L, -1), vl);
        // The value is popped only after its bytes are in the area, since the stack slot keeps the
        // string alive.
        B->p += vl;
        lua_pop(L, 1);
        return;
    }
    // The area's text was added earlier and must precede the value when the pieces are joined.
    if (FlushArea(B)) lua_insert(L, -2);  // the area's piece goes below the value
    B->lvl++;
    MergePieces(B);
}

void luaL_pushresult(luaL_Buffer* B)
{
    FlushArea(B);
    // With no pieces at all the count is 0, and lua_concat still pushes a string, so there is one
    // result in every case.
    lua_concat(B->L, B->lvl);
    B->lvl = 1;
}

// ---------------------------------------------------------------------------
// Loading chunks

namespace {

constexpr size_t READ_PIECE = 512;

// Serves two kinds of input: a non-null input is read through piece, otherwise data is walked with
// pos.
struct FileSource {
    const char* data;  // the file's content (null for standard input)
    size_t size;
    size_t pos;
    FILE* input;  // standard input when reading it
    char piece[READ_PIECE];
};

const char* ReadFile(lua_State*, void* ud, size_t* size)
{
    FileSource* f = static_cast<FileSource*>(ud);
    if (f->input != nullptr) {
        if (feof(f->input)) return nullptr;
        *size = fread(f->piece, 1, READ_PIECE, f->input);
        return *size > 0 ? f->piece : nullptr;
    }
    if (f->pos >= f->size) return nullptr;
    // A file of 1000 bytes is delivered as 512 and then 488, after which pos equals size and the
    // next call ends the chunk. The pieces point into the file's content without a copy.
    size_t n = f->size - f->pos;
    if (n > READ_PIECE) n = READ_PIECE;
    const char* p = f->data + f->pos;
    f->pos += n;
    *size = n;
    return p;
}

struct BufferSource {
    const char* s;
    size_t size;
};

const char* ReadBuffer(lua_State*, void* ud, size_t* size)
{
    BufferSource* b = static_cast<BufferSource*>(ud);
    if (b->size == 0) return nullptr;
    *size = b->size;
    // Marks the buffer as delivered; the next call sees size 0 and ends the chunk.
    b->size = 0;
    return b->s;
}

int FileError(lua_State* L, const char* what, int fnameindex, int err)
{
    // Skips the "@" or "=" in front of the chunk name. The name is removed only after the message
    // has been built from it, leaving the message in its place.
    const char* filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, strerror(err));
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

// Consumes the error message, either as the argument of the script's _ALERT function or by
// printing it and popping it together with the non-function value found there.
void Alert(lua_State* L, int status)
{
    if (status == 0) return;
    lua_pushliteral(L, "_ALERT");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_isfunction(L, -1)) {
        lua_insert(L, -2);
        lua_call(L, 1, 0);
    } else {
        fprintf(stderr, "%s\n", lua_tostring(L, -2));
        lua_pop(L, 2);
    }
}

// A failed load skips the call but is reported the same way. On success the chunk's results stay
// on the stack.
int RunLoaded(lua_State* L, int status)
{
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    Alert(L, status);
    return status;
}

}  // namespace

int luaL_loadfile(lua_State* L, const char* filename)
{
    // Slot of the chunk name, which is removed on the way out so that callers find just the
    // function or the message.
    int fnameindex = lua_gettop(L) + 1;
    FileSource src;
    src.data = nullptr;
    src.size = 0;
    src.pos = 0;
    src.input = nullptr;
    if (filename == nullptr) {
        lua_pushliteral(L, "=stdin");
        src.input = stdin;
        int status = lua_load(L, ReadFile, &src, lua_tostring(L, -1));
        if (ferror(stdin)) {
            // Drops whatever lua_load left behind, so that the read error replaces it.
            lua_settop(L, fnameindex);
            return FileError(L, "read", fnameindex, EIO);
        }
        lua_remove(L, fnameindex);
        return status;
    }
    // Script files come from the game's data only: the virtual file system
    // refuses names that leave its folders.
    lua_pushfstring(L, "@%s", filename);
    Vask::IFileStream* file = Vask::VFS_OpenFile(filename, Vask::VFS_MODE_READ);
    if (file == nullptr) return FileError(L, "read", fnameindex, ENOENT);
    src.size = file->Size();
    // An empty file keeps a null pointer and is not an error: ReadFile ends at once and an empty
    // chunk is loaded.
    src.data = src.size > 0 ? reinterpret_cast<const char*>(file->GetContent()) : nullptr;
    if (src.size > 0 && src.data == nullptr) {
        Vask::VFS_CloseFile(file);
        return FileError(L, "read", fnameindex, EIO);
    }
    int status = lua_load(L, ReadFile, &src, lua_tostring(L, -1));
    // Must follow lua_load, because ReadFile hands out pointers into the file's content.
    Vask::VFS_CloseFile(file);
    lua_remove(L, fnameindex);
    return status;
}

int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name)
{
    BufferSource src{buff, size};
    return lua_load(L, ReadBuffer, &src, name);
}

int lua_dofile(lua_State* L, const char* filename)
{
    return RunLoaded(L, luaL_loadfile(L, filename));
}

int lua_dobuffer(lua_State* L, const char* buff, size_t size, const char* name)
{
    return RunLoaded(L, luaL_loadbuffer(L, buff, size, name));
}

// The source text serves as its own chunk name, so error messages can quote it.
int lua_dostring(lua_State* L, const char* str)
{
    return lua_dobuffer(L, str, strlen(str), str);
}
