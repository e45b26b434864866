// The stop-the-world mark-and-sweep collector with weak tables and userdata
// finalizers.
#include "Script/ScriptCore.h"

namespace Vask::Script {

namespace {

// Working state of one collection, kept on the stack of CollectGarbage. Both lists link through
// the same gclist field, so an object can sit on only one of them at a time.
struct GCState {
    GCObject* gray;   // objects marked whose children are not yet marked
    GCObject* weak;   // tables with weak keys or values
    GlobalState* g;
};

void MarkObject(GCState* st, GCObject* o);

// Tables, closures, prototypes and threads wait on st->gray, linked through
// their gclist, until their children are marked.
template <typename T>
inline void PushGray(GCState* st, GCObject* o, T* object)
{
    object->gclist = st->gray;
    st->gray = o;
}

// Unlinks the object before traversing it. TraverseTable may reuse gclist to put the table on
// st->weak, and the traversal may push new objects on st->gray, so moving the head afterwards
// would follow the wrong chain or lose objects.
template <auto Traverse, typename T>
inline void PopGray(GCState* st, T* object)
{
    st->gray = object->gclist;
    Traverse(st, object);
}

// The order of the tests matters: a dead key still carries the pointer of an object that may have
// been freed, so the tag is checked before v.gc is followed.
inline void MarkValue(GCState* st, const Value* o)
{
    if (IsCollectable(o) && o->tt != TDEADKEY && !(o->v.gc->marked & MARK_MARKED)) MarkObject(st, o->v.gc);
}

void MarkObject(GCState* st, GCObject* o)
{
    // Marked before any child is visited, so a cycle ends here: callers skip objects that already
    // carry the mark. Userdata and upvalues recurse directly, while the four container types only
    // join the gray list, which limits the recursion depth.
    o->marked |= MARK_MARKED;
    switch (o->tt) {
    case TSTRING: break;
    case TUSERDATA: {
        // The metatable is read without a null test, so a userdata must have one by the time it
        // can be marked.
        Table* mt = static_cast<Udata*>(o)->metatable;
        if (!(mt->marked & MARK_MARKED)) MarkObject(st, mt);
        break;
    }
    case TUPVAL: {
        UpVal* uv = static_cast<UpVal*>(o);
        MarkValue(st, uv->v);
        break;
    }
    case TTABLE: PushGray(st, o, static_cast<Table*>(o)); break;
    case TFUNCTION: PushGray(st, o, static_cast<Closure*>(o)); break;
    case TPROTO: PushGray(st, o, static_cast<Proto*>(o)); break;
    case TTHREAD: PushGray(st, o, reinterpret_cast<lua_State*>(o)); break;
    default: break;
    }
}

inline void MarkGc(GCState* st, GCObject* o)
{
    if (o != nullptr && !(o->marked & MARK_MARKED)) MarkObject(st, o);
}

// Marks what the table holds strongly and leaves the weak sides unmarked for ClearWeakTables to
// judge. With mode "k" the values are still marked, so a value that refers to its own key keeps
// that entry alive.
void TraverseTable(GCState* st, Table* h)
{
    MarkGc(st, h->metatable);
    bool weakkey = false;
    bool weakvalue = false;
    const Value* mode = FastTm(st->g->mainthread, h->metatable, TM_MODE);
    if (mode != nullptr && mode->tt == TSTRING) {
        weakkey = strchr(GetStr(StrValue(mode)), 'k') != nullptr;
        weakvalue = strchr(GetStr(StrValue(mode)), 'v') != nullptr;
    }
    // The mode may have changed since the last collection, so the old flags are dropped before the
    // current ones are set.
    h->marked &= uint8_t(~(MARK_WEAKKEY | MARK_WEAKVALUE));
    if (weakkey || weakvalue) {
        if (weakkey) h->marked |= MARK_WEAKKEY;
        if (weakvalue) h->marked |= MARK_WEAKVALUE;
        h->gclist = st->weak;
        st->weak = h;
    }
    // The array part has no key objects, so only weak values matter to it.
    if (!weakvalue) {
        for (int i = 0; i < h->sizearray; i++) MarkValue(st, &h->array[i]);
    }
    // lsizenode is the base-two logarithm of the node count: 3 gives 8 nodes and 0 gives 1, so
    // there is at least one node to visit.
    int size = 1 << h->lsizenode;
    for (int i = 0; i < size; i++) {
        Node* n = &h->node[i];
        if (IsNil(&n->val)) {
            // The key object may be collected: keep it only as an identity.
            if (IsCollectable(&n->key)) n->key.tt = TDEADKEY;
            continue;
        }
        if (!weakkey) MarkValue(st, &n->key);
        if (!weakvalue) MarkValue(st, &n->val);
    }
}

// MarkGc passes over null, so a prototype with a null source or with null slots in its arrays can
// be traversed.
void TraverseProto(GCState* st, Proto* f)
{
    MarkGc(st, f->source);
    for (int i = 0; i < f->sizek; i++) MarkValue(st, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++) MarkGc(st, f->upvalues[i]);
    for (int i = 0; i < f->sizep; i++) MarkGc(st, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++) MarkGc(st, f->locvars[i].varname);
}

void TraverseClosure(GCState* st, Closure* cl)
{
    if (cl->isC) {
        for (int i = 0; i < cl->nupvalues; i++) MarkValue(st, &CUpvalues(cl)[i]);
        return;
    }
    MarkValue(st, &cl->g);
    MarkGc(st, cl->p);
    for (int i = 0; i < cl->nupvalues; i++) {
        UpVal* u = LUpvalues(cl)[i];
        if (u == nullptr) continue;
        // An open upvalue is not swept; its value is marked every time.
        u->marked |= MARK_MARKED;
        MarkValue(st, u->v);
    }
}

// Only slots below top count as live. The rest of the stack is set to nil, so that no stale
// pointer there outlives its object; a value that must survive a collection has to lie below top
// or be reachable elsewhere.
void TraverseThread(GCState* st, lua_State* L1)
{
    MarkValue(st, &L1->l_gt);
    StkId o = L1->stack;
    for (; o < L1->top; o++) MarkValue(st, o);
    StkId end = L1->stack + L1->stacksize;
    for (; o < end; o++) SetNil(o);
}

// Runs until no gray object is left. It ends because an object is pushed only when it gets its
// mark, so it is traversed once per cycle.
void PropagateMarks(GCState* st)
{
    while (st->gray != nullptr) {
        GCObject* o = st->gray;
        switch (o->tt) {
        case TTABLE: PopGray<TraverseTable>(st, static_cast<Table*>(o)); break;
        case TFUNCTION: PopGray<TraverseClosure>(st, static_cast<Closure*>(o)); break;
        case TPROTO: PopGray<TraverseProto>(st, static_cast<Proto*>(o)); break;
        case TTHREAD: PopGray<TraverseThread>(st, reinterpret_cast<lua_State*>(o)); break;
        default: st->gray = nullptr; break;
        }
    }
}

// Whether a weak entry's object is gone. Strings are values: they count as
// marked (and are marked now, so the sweep keeps them).
bool IsCleared(const Value* o)
{
    if (o->tt == TDEADKEY) return true;
    if (!IsCollectable(o)) return false;
    // This late mark is why ClearWeakTables has to run before SweepStrings: a string held only by
    // a weak table would otherwise be freed while the entry still points to it.
    if (o->tt == TSTRING) {
        o->v.gc->marked |= MARK_MARKED;
        return false;
    }
    return !(o->v.gc->marked & MARK_MARKED);
}

// The node stays where it is. Turning the key into TDEADKEY keeps later passes from following its
// pointer after the sweep has freed the object.
void RemoveEntry(Node* n)
{
    SetNil(&n->val);
    if (IsCollectable(&n->key)) n->key.tt = TDEADKEY;
}

// Needs final marks, so it runs after the last PropagateMarks, and it relies on the flags
// TraverseTable set on each table in the list.
void ClearWeakTables(GCState* st)
{
    for (GCObject* o = st->weak; o != nullptr; o = static_cast<Table*>(o)->gclist) {
        Table* h = static_cast<Table*>(o);
        bool weakkey = (h->marked & MARK_WEAKKEY) != 0;
        bool weakvalue = (h->marked & MARK_WEAKVALUE) != 0;
        if (weakvalue) {
            for (int i = 0; i < h->sizearray; i++) {
                if (IsCleared(&h->array[i])) SetNil(&h->array[i]);
            }
        }
        int size = 1 << h->lsizenode;
        for (int i = 0; i < size; i++) {
            Node* n = &h->node[i];
            if (IsNil(&n->val)) continue;
            if ((weakkey && IsCleared(&n->key)) || (weakvalue && IsCleared(&n->val))) RemoveEntry(n);
        }
    }
}

// The caller must unlink the object first, since its next field is gone afterwards. FreeMem is
// given the full size, which for userdata is the header plus len bytes.
void FreeObject(lua_State* L, GCObject* o)
{
    switch (o->tt) {
    case TPROTO: FreeProto(L, static_cast<Proto*>(o)); break;
    case TFUNCTION: {
        Closure* c = static_cast<Closure*>(o);
        FreeMem(L, c, ClosureSize(c));
        break;
    }
    case TUPVAL: FreeMem(L, o, sizeof(UpVal)); break;
    case TTABLE: FreeTable(L, static_cast<Table*>(o)); break;
    case TTHREAD: FreeThread(L, reinterpret_cast<lua_State*>(o)); break;
    case TSTRING: FreeString(L, static_cast<TString*>(o)); break;
    case TUSERDATA: FreeMem(L, o, sizeof(Udata) + static_cast<Udata*>(o)->len); break;
    default: break;
    }
}

// p is the link that leads to curr, so removing the head needs no special case. Survivors lose
// their mark, ready for the next cycle; MARK_FIXED stays and keeps an object even when nothing
// reached it.
void SweepList(lua_State* L, GCObject** p)
{
    GCObject* curr;
    while ((curr = *p) != nullptr) {
        if (curr->marked & (MARK_MARKED | MARK_FIXED)) {
            curr->marked &= uint8_t(~MARK_MARKED);
            p = &curr->next;
        } else {
            *p = curr->next;
            FreeObject(L, curr);
        }
    }
}

// Strings hang in the buckets of the string table rather than on rootgc. nuse drops with each one
// freed, because CheckSizes decides from it whether to shrink the table.
void SweepStrings(lua_State* L)
{
    StringTable* tb = &G(L)->strt;
    for (int i = 0; i < tb->size; i++) {
        GCObject** p = &tb->hash[i];
        GCObject* curr;
        while ((curr = *p) != nullptr) {
            if (curr->marked & (MARK_MARKED | MARK_FIXED)) {
                curr->marked &= uint8_t(~MARK_MARKED);
                p = &curr->next;
            } else {
                *p = curr->next;
                tb->nuse--;
                FreeString(L, static_cast<TString*>(curr));
            }
        }
    }
}

bool HasGcTm(lua_State* L, Udata* u)
{
    return FastTm(L, u->metatable, TM_GC) != nullptr;
}

// Moves unreachable userdata with a finalizer to the finalizer list.
void SeparateUdata(lua_State* L, bool all)
{
    GlobalState* g = G(L);
    GCObject** p = &g->rootudata;
    GCObject* curr;
    // Finds the tail, so newly found userdata queue up behind those still waiting for their
    // finalizer.
    GCObject** lastcollected = &g->tmudata;
    while (*lastcollected != nullptr) lastcollected = &(*lastcollected)->next;
    while ((curr = *p) != nullptr) {
        Udata* u = static_cast<Udata*>(curr);
        // Stays in place when it is reachable (unless all is set), was already queued for its
        // finalizer once, or has no finalizer. The last two kinds are left to the ordinary sweep.
        if ((!all && (curr->marked & MARK_MARKED)) || (curr->marked & MARK_FINALIZED) || !HasGcTm(L, u)) {
            p = &curr->next;
        } else {
            *p = curr->next;
            curr->next = nullptr;
            *lastcollected = curr;
            lastcollected = &curr->next;
        }
    }
}

void ShrinkThreadStacks(lua_State* L)
{
    for (GCObject* o = G(L)->rootgc; o != nullptr; o = o->next) {
        if (o->tt != TTHREAD) continue;
        lua_State* L1 = reinterpret_cast<lua_State*>(o);
        // A thread with native frames in progress keeps its stacks where they are.
        if (L1 == L || L1->resuming) continue;
        int ciUsed = int(L1->ci - L1->base_ci);
        // Halves at most once per collection, and only when under a quarter is in use. With 64
        // entries and 10 used, 40 < 64 holds, so 32 remain, provided 64 exceeds twice
        // BASIC_CI_SIZE.
        if (L1->size_ci <= MAX_CALLS && 4 * ciUsed < L1->size_ci && 2 * BASIC_CI_SIZE < L1->size_ci)
            ReallocCI(L1, L1->size_ci / 2);
        int sUsed = int(L1->top - L1->stack);
        if (4 * sUsed < L1->stacksize && 2 * (BASIC_STACK_SIZE + EXTRA_STACK) < L1->stacksize)
            ReallocStack(L1, L1->stacksize / 2);
    }
}

void CheckSizes(lua_State* L)
{
    GlobalState* g = G(L);
    // For example, 200 strings in 1024 buckets are fewer than 256, so the table goes to 512, as
    // long as 1024 is above twice MINSTRTABSIZE.
    if (g->strt.nuse < uint32_t(g->strt.size / 4) && g->strt.size > MINSTRTABSIZE * 2)
        ResizeStringTable(L, g->strt.size / 2);
    if (g->buff.size > size_t(MINBUFFER) * 2) ResizeBuffer(L, &g->buff, g->buff.size / 2);
    ShrinkThreadStacks(L);
}

// Takes the head afresh each round, so userdata queued by a collection inside a finalizer are
// handled too. The object returns to rootudata and gets MARK_FINALIZED before the call, so it is
// on a list while script runs and SeparateUdata will not pick it again.
void CallGcTm(lua_State* L)
{
    GlobalState* g = G(L);
    uint8_t oldah = L->allowhook;
    L->allowhook = 0;
    while (g->tmudata != nullptr) {
        GCObject* o = g->tmudata;
        Udata* udata = static_cast<Udata*>(o);
        g->tmudata = udata->next;
        udata->next = g->rootudata;
        g->rootudata = o;
        o->marked |= MARK_FINALIZED;
        const Value* tm = FastTm(L, udata->metatable, TM_GC);
        if (tm != nullptr) {
            // Room is made before the two slots above top are written. The call takes the userdata
            // as its one argument and leaves no result.
            CheckStack(L, 2);
            L->top[0] = *tm;
            SetUd(L->top + 1, udata);
            L->top += 2;
            Call(L, L->top - 2, 0);
        }
    }
    L->allowhook = oldah;
}

}  // namespace

// From here on the sweep owns the object: it starts unmarked, so it must be reachable from a root
// when the next collection runs.
void LinkObject(lua_State* L, GCObject* o, uint8_t tt)
{
    o->marked = 0;
    o->tt = tt;
    o->next = G(L)->rootgc;
    G(L)->rootgc = o;
}

void CollectGarbage(lua_State* L)
{
    GlobalState* g = G(L);
    GCState st;
    st.gray = nullptr;
    st.weak = nullptr;
    st.g = g;
    MarkGc(&st, g->defaultMeta.v.gc);
    MarkValue(&st, &g->registry);
    MarkGc(&st, g->mainthread);
    // The running thread may be a coroutine that nothing else refers to, so it is a root of its
    // own.
    MarkGc(&st, L);
    for (int i = 0; i < TM_N; i++) MarkGc(&st, g->tmname[i]);
    PropagateMarks(&st);
    // Needs the finished marks of the first pass. The queued userdata and all they refer to are
    // then marked as well, because their finalizers still use them after the sweep.
    SeparateUdata(L, false);
    for (GCObject* o = g->tmudata; o != nullptr; o = o->next) MarkGc(&st, o);
    PropagateMarks(&st);
    ClearWeakTables(&st);
    SweepStrings(L);
    SweepList(L, &g->rootudata);
    SweepList(L, &g->rootgc);
    // The main thread is not in any list: clear its mark here.
    g->mainthread->marked &= uint8_t(~MARK_MARKED);
    CheckSizes(L);
    // The next collection is due when use has doubled: 1000000 gives 2000000, while 3000000000 is
    // capped at 4294967295.
    size_t threshold = 2 * g->nblocks;
    if (threshold > 4294967295u) threshold = 4294967295u;
    g->GCthreshold = threshold;
    // Finalizers run script, which may allocate and collect again, so they come last, with the
    // sweep done and the new threshold set.
    CallGcTm(L);
}

// Ignores the marks, so reachable userdata are queued too; CallAllGcTm then finds them on tmudata.
void SeparateAllUdata(lua_State* L)
{
    SeparateUdata(L, true);
}

void CallAllGcTm(lua_State* L)
{
    CallGcTm(L);
}

// Frees regardless of marks, fixed objects included, and runs no finalizers, so those have to be
// called beforehand.
void FreeAllObjects(lua_State* L)
{
    GlobalState* g = G(L);
    GCObject** lists[] = {&g->rootgc, &g->rootudata, &g->tmudata};
    for (GCObject** list : lists) {
        while (*list != nullptr) {
            GCObject* o = *list;
            *list = o->next;
            FreeObject(L, o);
        }
    }
    // Freeing threads closes their upvalues into the object list.
    while (g->rootgc != nullptr) {
        GCObject* o = g->rootgc;
        g->rootgc = o->next;
        FreeObject(L, o);
    }
}

}  // namespace Vask::Script
