// Tables: an array part for the integer keys 1..n and a hash part with
// chained scatter; metamethod lookup.
#include "Script/ScriptCore.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Vask::Script {

namespace {

// Keeps integer keys from 1 to sizearray in an array and the remaining keys in a node vector,
// where colliding entries are linked through next. A look-up starts at the key's main position and
// follows the chain; a miss yields &g_nilValue, which the setters take as the sign to insert
// through NewKey. When no free node is left, NewKey has Rehash count the keys and Resize move
// them, so a slot pointer taken before an insertion may dangle after it. GetTm notes absent
// metamethods in flags, and TableSlotFor and TableSetStr clear those notes.
inline int NodeCount(const Table* t) { return 1 << t->lsizenode; }

// The mask equals a modulo because the node count is a power of two.
inline Node* HashPow2(const Table* t, uint32_t n) { return &t->node[n & uint32_t(NodeCount(t) - 1)]; }

// The odd divisor lets the high bits of n count as well: 8 nodes divide by 7. The | 1 turns the
// divisor 0 of a one-node table into 1.
inline Node* HashMod(const Table* t, uint32_t n) { return &t->node[n % uint32_t((NodeCount(t) - 1) | 1)]; }

inline uint32_t PointerHash(const void* p)
{
    uintptr_t u = reinterpret_cast<uintptr_t>(p);
    // Folds in the upper half of a 64-bit address. Widening first keeps the shift by 32 defined
    // where pointers have 32 bits.
    return uint32_t(u) ^ uint32_t(uint64_t(u) >> 32);
}

inline uint32_t FloatBits(float f)
{
    if (f == 0.0f) return 0;  // 0.0 and -0.0 are the same key
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

Node* MainPosition(const Table* t, const Value* key)
{
    switch (key->tt) {
    // The + 1u must match TableGetIntHash, or integer keys would be stored on one chain and sought
    // on another.
    case TNUMBER: return HashMod(t, uint32_t(key->v.i) + 1u);
    case TSTRING: return HashPow2(t, StrValue(key)->hash);
    case TBOOLEAN: return HashPow2(t, uint32_t(key->v.b));
    // Floats such as 1.0 and 2.0 have zeros in all their low bits, so masking would pile them onto
    // node 0.
    case TFLOAT: return HashMod(t, FloatBits(key->v.f));
    case TLIGHTUSERDATA: return HashMod(t, PointerHash(key->v.p));
    default: return HashMod(t, PointerHash(key->v.gc));
    }
}

void SetArrayVector(lua_State* L, Table* t, int size)
{
    ReallocVector(L, t->array, t->sizearray, size);
    for (int i = t->sizearray; i < size; i++) SetNil(&t->array[i]);
    t->sizearray = size;
}

void SetNodeVector(lua_State* L, Table* t, int lsize)
{
    if (lsize > MAX_BITS_ARRAY) RunError(L, "table overflow");
    if (lsize == 0) {
        // An empty hash part points at one node shared through the global state. It must be
        // neither written nor freed, hence the IsDummy tests in NewKey, Resize and FreeTable.
        t->node = &G(L)->dummynode;
        t->lsizenode = 0;
    } else {
        int size = 1 << lsize;
        t->node = NewVector<Node>(L, size);
        for (int i = 0; i < size; i++) {
            t->node[i].next = nullptr;
            SetNil(&t->node[i].key);
            SetNil(&t->node[i].val);
        }
        t->lsizenode = uint8_t(lsize);
    }
    // One past the last node: GetFreePos steps down before it looks.
    t->firstfree = t->node + (1 << t->lsizenode);
}

bool IsDummy(lua_State* L, const Table* t) { return t->node == &G(L)->dummynode; }

// Slice of an integer key: 0 for key 1, i for keys in (2^(i-1), 2^i].
int KeySlice(int32_t k) { return CeilLog2(uint32_t(k)); }

bool ArrayCandidate(const Value* key, int32_t* k)
{
    if (key->tt != TNUMBER) return false;
    *k = key->v.i;
    // Keys above 2^MAX_BITS_ARRAY stay out because Rehash has no counter for their slice.
    return *k >= 1 && *k <= (1 << MAX_BITS_ARRAY);
}

Value* NewKey(lua_State* L, Table* t, const Value* key);

// Gives the table new part sizes and reinserts what no longer sits in place. The old node vector
// is kept in nold until its live entries have moved; entries with a nil value are dropped here.
void Resize(lua_State* L, Table* t, int nasize, int lnhsize)
{
    int oldasize = t->sizearray;
    int oldhsize = t->lsizenode;
    Node* nold = t->node;
    bool oldDummy = IsDummy(L, t);
    if (nasize > oldasize) SetArrayVector(L, t, nasize);
    SetNodeVector(L, t, lnhsize);
    if (nasize < oldasize) {
        // Lowering sizearray first makes TableSetInt look past the array, so the entries cut off
        // go to the new nodes.
        t->sizearray = nasize;
        for (int i = nasize; i < oldasize; i++) {
            if (!IsNil(&t->array[i])) *TableSetInt(L, t, i + 1) = t->array[i];
        }
        ReallocVector(L, t->array, oldasize, nasize);
    }
    // The old keys are distinct: each goes to its array slot or a new node
    // without a look-up.
    t->flags = 0;
    for (int i = (1 << oldhsize) - 1; i >= 0; i--) {
        Node* old = nold + i;
        if (IsNil(&old->val)) continue;
        const Value* key = &old->key;
        // The unsigned subtraction checks both bounds at once: key 0 wraps to 4294967295 and
        // fails, as negative keys do.
        if (key->tt == TNUMBER && uint32_t(key->v.i) - 1u < uint32_t(t->sizearray))
            t->array[key->v.i - 1] = old->val;
        else
            *NewKey(L, t, key) = old->val;
    }
    if (!oldDummy) FreeVector(L, nold, 1 << oldhsize);
}

// Counts the live integer keys per power-of-two slice, in both parts and including extraKey, then
// derives the new sizes. extraKey is counted but not inserted; NewKey does that afterwards.
void Rehash(lua_State* L, Table* t, const Value* extraKey)
{
    int nums[MAX_BITS_ARRAY + 1] = {};
    int total = 0;
    int intKeys = 0;
    // Array part, slice by slice: keys 1, 2, 3..4, 5..8, ...
    for (int slice = 0, key = 1; key <= t->sizearray; slice++) {
        int last = std::min(1 << slice, t->sizearray);
        int used = 0;
        for (; key <= last; key++) used += !IsNil(&t->array[key - 1]);
        nums[slice] += used;
        intKeys += used;
    }
    total += intKeys;
    // Hash part, then the key being inserted.
    int32_t k;
    for (int i = NodeCount(t) - 1; i >= 0; i--) {
        Node* n = &t->node[i];
        if (IsNil(&n->val)) continue;
        total++;
        if (ArrayCandidate(&n->key, &k)) {
            intKeys++;
            nums[KeySlice(k)]++;
        }
    }
    total++;
    if (ArrayCandidate(extraKey, &k)) {
        intKeys++;
        nums[KeySlice(k)]++;
    }
    // Largest power of two that keeps the array part more than half full.
    int running = nums[0];
    int toArray = running;
    int exponent = running == 0 ? -1 : 0;
    // Size 2^i is accepted when at least 2^(i-1) keys lie in 1..2^i. Keys 1, 2, 3 and 20 give
    // running 2 at i = 1 and 3 at i = 2, so exponent is 2 and toArray 3; i = 3 adds nothing, and i
    // = 4 would need 8 integer keys. The array gets 4 slots and key 20 goes to a node.
    for (int i = 1; i <= MAX_BITS_ARRAY && running < intKeys && intKeys >= (1 << (i - 1)); i++) {
        if (nums[i] > 0) {
            running += nums[i];
            if (running >= (1 << (i - 1))) {
                exponent = i;
                toArray = running;
            }
        }
    }
    int nasize = exponent < 0 ? 0 : (1 << exponent);
    if (exponent < 0) toArray = 0;
    int nhash = total - toArray;
    // The bit width gives more nodes than keys: 1 key gets 2 nodes, 4 keys get 8. Resize can
    // therefore reinsert without a nested Rehash. No keys give 0, the shared dummy node.
    Resize(L, t, nasize, int(std::bit_width(uint32_t(nhash))));
}

// firstfree moves down until SetNodeVector resets it. The test is on the key, so a node whose
// value was cleared is not handed out: it may still link a chain.
Node* GetFreePos(Table* t)
{
    while (t->firstfree > t->node) {
        t->firstfree--;
        if (IsNil(&t->firstfree->key)) return t->firstfree;
    }
    return nullptr;
}

// Inserts a key that must not be present yet, since no look-up is made, and returns its value slot
// for the caller to fill.
Value* NewKey(lua_State* L, Table* t, const Value* key)
{
    Node* mp = MainPosition(t, key);
    if (!IsNil(&mp->val) || IsDummy(L, t)) {
        Node* n = IsDummy(L, t) ? nullptr : GetFreePos(t);
        if (n == nullptr) {
            Rehash(L, t, key);
            // The sizes have changed, so the key is looked up and placed afresh; it may now belong
            // in the array.
            return TableSet(L, t, key);
        }
        // If the occupant belongs to another chain, it moves to n, which takes over its link, and
        // the new key starts its own chain at mp. Otherwise the new key goes into n, linked right
        // behind mp.
        Node* othern = MainPosition(t, &mp->key);
        if (othern != mp) {
            // The occupant is not in its main position: move it to the free node.
            while (othern->next != mp) othern = othern->next;
            othern->next = n;
            *n = *mp;
            mp->next = nullptr;
            SetNil(&mp->val);
        } else {
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    mp->key = *key;
    return &mp->val;
}

}  // namespace

Table* NewTable(lua_State* L, int narray, int lnhash)
{
    Table* t = static_cast<Table*>(Realloc(L, nullptr, 0, sizeof(Table)));
    LinkObject(L, t, TTABLE);
    t->metatable = G(L)->defaultMeta.tt == TTABLE ? TabValue(&G(L)->defaultMeta) : nullptr;
    // All bits set: a new table is empty, so each cached metamethod is known to be absent.
    t->flags = 0xFF;
    t->array = nullptr;
    // SetArrayVector reads sizearray as the old size, so it must be zero before the call.
    t->sizearray = 0;
    t->lsizenode = 0;
    t->node = nullptr;
    t->gclist = nullptr;
    SetArrayVector(L, t, narray);
    SetNodeVector(L, t, lnhash);
    return t;
}

void FreeTable(lua_State* L, Table* t)
{
    if (!IsDummy(L, t)) FreeVector(L, t->node, NodeCount(t));
    FreeVector(L, t->array, t->sizearray);
    FreeMem(L, t, sizeof(Table));
}

int TableNodeCount(const Table* t) { return NodeCount(t); }

const Value* TableGetIntHash(Table* t, int32_t key)
{
    for (Node* n = HashMod(t, uint32_t(key) + 1u); n != nullptr; n = n->next) {
        if (n->key.tt == TNUMBER && n->key.v.i == key) return &n->val;
    }
    return &g_nilValue;
}

const Value* TableGetOther(Table* t, const Value* key)
{
    // Unused nodes have nil keys, so a nil key could match one and return a slot that the setters
    // would take for a real entry.
    if (key->tt == TNIL) return &g_nilValue;
    for (Node* n = MainPosition(t, key); n != nullptr; n = n->next) {
        if (RawEqual(&n->key, key)) return &n->val;
    }
    return &g_nilValue;
}

// Turns the result of an earlier look-up of the same key into a writable slot. found must come
// from the table as it is now. An entry with a nil value still has its own slot and is reused.
Value* TableSlotFor(lua_State* L, Table* t, const Value* key, const Value* found)
{
    t->flags = 0;
    if (found != &g_nilValue) return const_cast<Value*>(found);
    if (key->tt == TNIL) RunError(L, "table index is nil");
    if (key->tt == TFLOAT && std::isnan(key->v.f)) RunError(L, "table index is NaN");
    return NewKey(L, t, key);
}

// Leaves flags alone on a hit, as metamethod names are strings and an integer key cannot change
// them.
Value* TableSetInt(lua_State* L, Table* t, int32_t key)
{
    const Value* p = TableGetInt(t, key);
    if (p != &g_nilValue) return const_cast<Value*>(p);
    Value k;
    SetInt(&k, key);
    return NewKey(L, t, &k);
}

Value* TableSetStr(lua_State* L, Table* t, TString* key)
{
    const Value* p = TableGetStr(t, key);
    t->flags = 0;
    if (p != &g_nilValue) return const_cast<Value*>(p);
    Value k;
    SetStr(&k, key);
    return NewKey(L, t, &k);
}

// Maps a key to its traversal position: -1 for nil, then the array slots, then the nodes. With 4
// array slots, key 1 is at 0 and node 2 at 6.
static int FindIndex(lua_State* L, Table* t, StkId key)
{
    if (IsNil(key)) return -1;
    if (key->tt == TNUMBER && uint32_t(key->v.i) - 1u < uint32_t(t->sizearray)) return key->v.i - 1;
    Node* first = MainPosition(t, key);
    for (Node* n = first; n != nullptr; n = n->next) {
        if (RawEqual(&n->key, key)) return int(n - t->node) + t->sizearray;
    }
    // An entry removed during the traversal may have lost its key object.
    if (IsCollectable(key)) {
        for (Node* n = first; n != nullptr; n = n->next) {
            if (n->key.tt == TDEADKEY && n->key.v.gc == key->v.gc) return int(n - t->node) + t->sizearray;
        }
    }
    RunError(L, "invalid key for `next'");
}

// Replaces key with the next live entry and writes its value to the stack slot above. Clearing
// fields during a traversal keeps the positions; inserting a key may resize the table and change
// them.
bool TableNext(lua_State* L, Table* t, StkId key)
{
    int i = FindIndex(L, t, key);
    for (i++; i < t->sizearray; i++) {
        if (!IsNil(&t->array[i])) {
            SetInt(key, i + 1);
            key[1] = t->array[i];
            return true;
        }
    }
    // From here i counts nodes: position 6 with 4 array slots becomes node 2.
    for (i -= t->sizearray; i < NodeCount(t); i++) {
        if (!IsNil(&t->node[i].val)) {
            key[0] = t->node[i].key;
            key[1] = t->node[i].val;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Metamethods

void InitTagMethods(lua_State* L)
{
    // The order must follow TagMethod, because tmname is indexed by event.
    static const char* const names[TM_N] = {
        "__index", "__newindex", "__gc", "__mode", "__eq",  "__add", "__sub",  "__mul",
        "__div",   "__pow",      "__unm", "__lt",  "__le",  "__concat", "__call",
    };
    for (int i = 0; i < TM_N; i++) {
        G(L)->tmname[i] = NewString(L, names[i]);
        G(L)->tmname[i]->marked |= MARK_FIXED;
    }
}

const Value* GetTm(Table* events, TagMethod event, TString* ename)
{
    const Value* tm = TableGetStr(events, ename);
    if (IsNil(tm)) {
        // flags has eight bits, so events from 8 up are looked up each time. Event 4 sets 0x10.
        if (event < 8) events->flags |= uint8_t(1u << event);
        return nullptr;
    }
    return tm;
}

Table* MetatableOf(lua_State* L, const Value* o)
{
    Table* mt = nullptr;
    if (o->tt == TTABLE)
        mt = TabValue(o)->metatable;
    else if (o->tt == TUSERDATA)
        mt = UdValue(o)->metatable;
    // A table that still has the default metatable from NewTable counts as having none.
    if (mt == nullptr || mt == TabValue(&G(L)->defaultMeta)) return nullptr;
    return mt;
}

const Value* GetTmByObj(lua_State* L, const Value* o, TagMethod event)
{
    Table* mt = MetatableOf(L, o);
    if (mt == nullptr) return nullptr;
    const Value* tm = TableGetStr(mt, G(L)->tmname[event]);
    return IsNil(tm) ? nullptr : tm;
}

}  // namespace Vask::Script
