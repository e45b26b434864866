/*
 * Holds one frame's draw data: seven queues of items, a fixed table of instance records and a bump
 * allocator for float4 scratch memory. Sorting leaves the items where they were appended and
 * permutes a separate array of 16-bit indices. Reset starts a frame: it empties the queues, drops
 * the caches that point into scratch and folds overflow blocks into one larger base block, so the
 * previous frame's scratch pointers end there. SavePasses, SwitchPasses and RestorePasses, in that
 * order, exchange the passes of filled queues and bring them back. The fog values are published by
 * pointer through GlobalShaderParams.
 */
#include "RenderSystem/RenderManager.h"

#include "Base/Log.h"
#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/ShaderServerLink.h"
#include "RenderSystem/VertexPool.h"

#include <cstring>

namespace Vask {

namespace {

// Entry i belongs to the queue of bit 1 << i. A zero entry reserves nothing; the first NewItem
// then grows that queue to 256.
const int32_t FULL_CAPACITY[QUEUE_COUNT] = {4096, 2048, 1024, 1024, 1024, 512, 1024};
const int32_t SMALL_CAPACITY[QUEUE_COUNT] = {2048, 1024, 1024, 0, 0, 0, 0};

// Accepts exactly one queue bit: 32 gives 5, while 0, 3 and 128 give -1.
int32_t QueueIndex(uint32_t bit)
{
    for (int32_t i = 0; i < QUEUE_COUNT; ++i)
        if (bit == (1u << i))
            return i;
    return -1;
}

// A fixed total order of objects by address.
template <typename T>
int ComparePointers(const T* a, const T* b)
{
    // The addresses are compared as integers because < on pointers to unrelated objects has no
    // specified result, and a difference of them might not fit an int.
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// An item without a material counts as texture address 0 and so sorts ahead of textured items of
// the same pass.
Texture* FirstTexture(const RenderItem& item)
{
    return item.material ? item.material->GetFirstTexture() : nullptr;
}

// External vertices win over shared ones, and shared ones over the buffer's own range. The pool is
// the key, so ranges cut from the same pool compare equal.
const VertexPool* VertexBufferOf(const RenderItem& item)
{
    const RenderableBuffer* buffer = item.buffer;
    if (!buffer)
        return nullptr;
    const VertexBuffer* range = buffer->m_pExternalVertices ? buffer->m_pExternalVertices
                                : buffer->m_pSharedVertices ? buffer->m_pSharedVertices
                                                            : buffer->m_pVertexRange;
    return range ? range->m_pPool : nullptr;
}

// The comparisons of the sort modes; negative when a draws before b.
struct ItemOrder {
    const RenderItem* items;
    int32_t mode;

    // A later key counts only when the earlier ones tie, and the mode decides where the comparison
    // stops: after the pass, after the texture, or after the material. Items that tie on all keys
    // used end in no promised order, since the quicksort is not stable.
    int operator()(uint16_t ia, uint16_t ib) const
    {
        const RenderItem& a = items[ia];
        const RenderItem& b = items[ib];
        if (mode == SORT_DEPTH)
            return a.depth > b.depth ? -1 : (a.depth < b.depth ? 1 : 0);
        int c = ComparePointers(a.pass, b.pass);
        if (c || mode == SORT_PASS)
            return c;
        c = ComparePointers(FirstTexture(a), FirstTexture(b));
        if (c || mode == SORT_PASS_TEXTURE)
            return c;
        c = ComparePointers(VertexBufferOf(a), VertexBufferOf(b));
        if (c)
            return c;
        c = ComparePointers(a.lightmap, b.lightmap);
        if (c)
            return c;
        return ComparePointers(a.material, b.material);
    }
};

// Used for short runs and for runs that look almost sorted, where few elements have to move. The
// order array is the thing permuted; the items stay put.
void InsertionSort(uint16_t* first, int32_t n, const ItemOrder& order)
{
    for (int32_t i = 1; i < n; ++i)
        for (int32_t j = i; j > 0 && order(first[j - 1], first[j]) > 0; --j) {
            const uint16_t t = first[j];
            first[j] = first[j - 1];
            first[j - 1] = t;
        }
}

void SwapRange(uint16_t* a, uint16_t* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Returns the position of the middle value, not the value: keys 3, 1, 2 give c after three
// comparisons.
uint16_t* MedianOfThree(uint16_t* a, uint16_t* b, uint16_t* c, const ItemOrder& order)
{
    if (order(*a, *b) < 0)
        return order(*b, *c) < 0 ? b : (order(*a, *c) < 0 ? c : a);
    return order(*b, *c) > 0 ? b : (order(*a, *c) < 0 ? a : c);
}

// Three-way partitioning quicksort: elements equal to the pivot are gathered
// at both ends during the pass and swapped into the middle afterwards.
void QuickSort(uint16_t* first, int32_t n, const ItemOrder& order)
{
    for (;;) {
        if (n < 7) {
            InsertionSort(first, n, order);
            return;
        }
        uint16_t* middle = first + n / 2;
        if (n > 7) {
            uint16_t* low = first;
            uint16_t* high = first + n - 1;
            // Long runs take the median of three medians. For 48 elements the step is 6, so
            // positions 0, 6, 12, then 18, 24, 30, then 35, 41, 47 are sampled.
            if (n > 40) {
                const int32_t step = n / 8;
                low = MedianOfThree(low, low + step, low + 2 * step, order);
                middle = MedianOfThree(middle - step, middle, middle + step, order);
                high = MedianOfThree(high - 2 * step, high - step, high, order);
            }
            middle = MedianOfThree(low, middle, high, order);
        }
        // The pivot waits at the front, where the partitioning below compares against *first
        // without it ever moving.
        SwapRange(first, middle, 1);

        uint16_t* a = first + 1;
        uint16_t* b = a;
        uint16_t* c = first + n - 1;
        uint16_t* d = c;
        bool swapped = false;
        // During the pass [first, a) equals the pivot, [a, b) sorts before it, (c, d] after it and
        // (d, end) equals it again; [b, c] is still unread. The pass ends with b == c + 1.
        for (;;) {
            int r;
            while (b <= c && (r = order(*b, *first)) <= 0) {
                if (r == 0) {
                    swapped = true;
                    SwapRange(a, b, 1);
                    ++a;
                }
                ++b;
            }
            while (b <= c && (r = order(*c, *first)) >= 0) {
                if (r == 0) {
                    swapped = true;
                    SwapRange(c, d, 1);
                    --d;
                }
                --c;
            }
            if (b > c)
                break;
            SwapRange(b, c, 1);
            swapped = true;
            ++b;
            --c;
        }
        // No exchange means that the run was already partitioned around the pivot, which hints at
        // sorted input, so insertion sort finishes it cheaply.
        if (!swapped) {
            InsertionSort(first, n, order);
            return;
        }
        uint16_t* end = first + n;
        // Moving the shorter of the two neighbouring blocks is enough to bring the equal elements
        // inward. With 2 equal and 5 smaller ones, 2 swaps put the equal pair after the smaller
        // five.
        int32_t s = static_cast<int32_t>(a - first < b - a ? a - first : b - a);
        SwapRange(first, b - s, s);
        s = static_cast<int32_t>(d - c < end - d - 1 ? d - c : end - d - 1);
        SwapRange(b, end - s, s);

        // The elements equal to the pivot are now in their final place and are left out. The part
        // before them is sorted by recursion, the part after them by the next turn of the outer
        // loop, which saves a stack frame.
        const int32_t left = static_cast<int32_t>(b - a);
        const int32_t right = static_cast<int32_t>(d - c);
        if (left > 1)
            QuickSort(first, left, order);
        if (right <= 1)
            return;
        first = end - right;
        n = right;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Queues

RenderQueue::~RenderQueue() = default;

void RenderQueue::Allocate(int32_t capacity)
{
    // A queue of capacity 0 keeps null arrays. This is valid because count and capacity are then
    // equal, which makes NewItem grow before it touches them.
    if (capacity <= 0)
        return;
    m_pItems = std::make_unique<RenderItem[]>(capacity);
    m_pOrder = std::make_unique_for_overwrite<uint16_t[]>(capacity);
    m_iCapacity = capacity;
}

// Moves the items to a new array, so pointers and references to items taken before the call are
// dead afterwards. A request at or below the present capacity changes nothing.
void RenderQueue::Grow(int32_t capacity)
{
    if (capacity > MAX_QUEUE_ITEMS)
        capacity = MAX_QUEUE_ITEMS;
    if (capacity <= m_iCapacity)
        return;
    auto items = std::make_unique<RenderItem[]>(capacity);
    for (int32_t i = 0; i < m_iCount; ++i)
        items[i] = m_pItems[i];
    m_pItems = std::move(items);
    m_pOrder = std::make_unique_for_overwrite<uint16_t[]>(capacity);  // its content is remade by the next sort
    m_iCapacity = capacity;
}

void RenderQueue::Reserve(int32_t extra)
{
    // With 1000 items, capacity 1024 and 300 more wanted, two steps of 256 give 1536. Growing once
    // here spares NewItem several moves. At the limit the result may still be too small, and
    // NewItem then refuses the excess.
    int32_t capacity = m_iCapacity;
    while (m_iCount + extra > capacity && capacity < MAX_QUEUE_ITEMS)
        capacity += QUEUE_GROW_STEP;
    Grow(capacity);
}

RenderItem* RenderQueue::NewItem()
{
    if (m_iCount == m_iCapacity) {
        if (m_iCapacity >= MAX_QUEUE_ITEMS) {
            if (!m_bWarned)
                LogWarning("RenderQueue: more than %d items in one queue; further items are not drawn",
                           MAX_QUEUE_ITEMS);
            m_bWarned = true;
            return nullptr;
        }
        Grow(m_iCapacity + QUEUE_GROW_STEP);
    }
    // Slots are reused from earlier frames, so the item is set back to its defaults; otherwise a
    // field the caller leaves alone would carry an old pointer.
    RenderItem* item = &m_pItems[m_iCount++];
    *item = RenderItem();
    return item;
}

void RenderQueue::Sort(int32_t mode)
{
    // SORT_NONE leaves the order array untouched, whereas SORT_SUBMISSION writes the plain index
    // order and stops there. Items appended after a sort are not in the order until the next one.
    if (mode == SORT_NONE || m_iCount == 0)
        return;
    // The cast loses nothing: a queue holds at most 65536 items, so the highest index is 65535.
    for (int32_t i = 0; i < m_iCount; ++i)
        m_pOrder[i] = static_cast<uint16_t>(i);
    if (m_iCount > 1 && mode >= SORT_DEPTH && mode <= SORT_STATE)
        QuickSort(m_pOrder.get(), m_iCount, ItemOrder{m_pItems.get(), mode});
}

// ---------------------------------------------------------------------------
// Manager

RenderManager::RenderManager(bool small)
{
    for (int32_t i = 0; i < QUEUE_COUNT; ++i) {
        m_aQueues[i].m_pOwner = this;
        m_aQueues[i].Allocate(small ? SMALL_CAPACITY[i] : FULL_CAPACITY[i]);
    }
    // The table is allocated once at full size and does not grow, so the record pointers kept in
    // items stay valid while the frame is filled.
    m_pInstances = std::make_unique<RenderInstance[]>(MAX_RENDER_INSTANCES);
    m_pScratchMain = std::make_unique_for_overwrite<float4[]>(SCRATCH_BASE_UNITS);
    m_pScratchCursor = m_pScratchMain.get();
    m_ViewProjectionStorage.SetIdentity();
    m_pDefaultEffect = SharedRef<ShaderFX>::Share(GetDefaultShaderFX());
}

RenderManager::~RenderManager()
{
    // The engine-wide fog row must not go on reading this manager's storage.
    if (m_iFogParamsIndex >= 0 && m_iFogParamsIndex < GlobalShaderParams.GetArrayCount()) {
        float*& fog = GlobalShaderParams.GetArray(m_iFogParamsIndex).data;
        // The row may have been bound to another manager in the meantime; it is cleared only while
        // it still points here.
        if (fog == m_afFog)
            fog = nullptr;
    }
    m_pDefaultEffect.Reset();
    CompactScratch();
}

// Must precede the first submission of a frame. Queue and scratch capacities, transforms, fog and
// the forced pass survive it.
void RenderManager::Reset()
{
    currentViewport = NO_VIEWPORT;
    m_iMeshCount = 0;
    m_iInstanceCount = 0;
    m_bInstancesWarned = false;
    for (RenderQueue& queue : m_aQueues) {
        queue.m_iCount = 0;
        queue.m_bWarned = false;
    }
    stateList = nullptr;
    m_pCachedEffect = nullptr;
    m_pCachedPass = nullptr;
    m_bColorCached = false;
    // The cached light colours lie in scratch memory that is about to be reused, so the cache has
    // to be dropped with it.
    m_pLastLightList = nullptr;
    m_pLastListColors = nullptr;
    m_pLastLightColors = nullptr;
    if (!m_aOverflow.empty())
        CompactScratch();
    m_pScratchCursor = m_pScratchMain.get();
    m_iScratchUsed = 0;
    m_iScratchCapacity = m_iScratchBaseCapacity;
}

void RenderManager::SetTransforms(const Matrix* viewMatrix, const Matrix* projectionMatrix,
                                  const Matrix* viewProjectionMatrix)
{
    view = viewMatrix;
    projection = projectionMatrix;
    // The product is formed here when the caller gives both matrices but no product. With one of
    // them missing, viewProjection stays null.
    if (!viewProjectionMatrix && viewMatrix && projectionMatrix) {
        viewMatrix->Multiply(m_ViewProjectionStorage, *projectionMatrix);
        viewProjectionMatrix = &m_ViewProjectionStorage;
    }
    viewProjection = viewProjectionMatrix;
}

void RenderManager::SetShadowMap(int32_t which, Texture* texture)
{
    if (which == 0)
        m_pShadowTexture1 = texture;
    else if (which == 1)
        m_pShadowTexture2 = texture;
}

void RenderManager::SetForcedPass(int32_t slot)
{
    m_iForcedPass = slot;
    // The cached pass was chosen under the previous slot. A negative slot returns to the choice by
    // condition.
    m_pCachedEffect = nullptr;
}

void RenderManager::BindFogParams()
{
    // The row receives the address of m_afFog, not a copy, so later writes to the array show
    // through it. Before LookupGlobalParams has found the row, the index is -1 and nothing is
    // bound.
    if (m_iFogParamsIndex >= 0 && m_iFogParamsIndex < GlobalShaderParams.GetArrayCount())
        GlobalShaderParams.GetArray(m_iFogParamsIndex).data = m_afFog;
}

void RenderManager::SetFogRange(float start, float end)
{
    const float range = end - start;
    m_afFog[0] = start;
    m_afFog[1] = end;
    // The third value is the reciprocal of the range, 1/400 for 1100 to 1500. Equal start and end
    // use a range of 1 to avoid dividing by zero.
    m_afFog[2] = 1.0f / (range == 0.0f ? 1.0f : range);
    BindFogParams();
}

void RenderManager::CopyFogParams(const RenderManager& other)
{
    // Overwrites the array in place; a row already bound to it needs no new binding.
    std::memcpy(m_afFog, other.m_afFog, sizeof(m_afFog));
}

void RenderManager::SetColorScale(float scale)
{
    // A negative scale asks for the default of 1/255.
    m_fColorScale = scale < 0.0f ? 1.0f / 255.0f : scale;
}

bool RenderManager::HasItems(uint32_t flags) const
{
    for (int32_t i = 0; i < QUEUE_COUNT; ++i)
        if ((flags & (1u << i)) && m_aQueues[i].m_iCount > 0)
            return true;
    return false;
}

RenderQueue* RenderManager::GetQueue(uint32_t bit)
{
    const int32_t i = QueueIndex(bit);
    return i < 0 ? nullptr : &m_aQueues[i];
}

// Empties the queues without freeing memory. Unlike Reset, it leaves the overflow warning flag
// set.
void RenderManager::ClearQueues(uint32_t flags)
{
    for (int32_t i = 0; i < QUEUE_COUNT; ++i)
        if (flags & (1u << i))
            m_aQueues[i].m_iCount = 0;
}

void RenderManager::SortQueues(uint32_t flags, int32_t mode)
{
    for (int32_t i = 0; i < QUEUE_COUNT; ++i)
        if (flags & (1u << i))
            m_aQueues[i].Sort(mode);
}

namespace {
// The two glow queues are left out, so saving, switching and restoring passes ignore their bits.
constexpr uint32_t PASS_QUEUES = QUEUE_OPAQUE | QUEUE_ALPHA_TEST | QUEUE_ALPHA_BLEND | QUEUE_ADDITIVE_BLUR |
                                 QUEUE_REFRACT;
}

// Call after the last item is added and before SwitchPasses: an item added later has a null
// savedPass, which RestorePasses would copy into its pass. Sorting in between does no harm, as the
// saved pass lies in the item itself.
void RenderManager::SavePasses(uint32_t flags)
{
    for (int32_t i = 0; i < QUEUE_COUNT; ++i) {
        if (!(flags & PASS_QUEUES & (1u << i)))
            continue;
        for (int32_t k = 0; k < m_aQueues[i].m_iCount; ++k)
            m_aQueues[i].m_pItems[k].savedPass = m_aQueues[i].m_pItems[k].pass;
    }
}

void RenderManager::RestorePasses(uint32_t flags)
{
    for (int32_t i = 0; i < QUEUE_COUNT; ++i) {
        if (!(flags & PASS_QUEUES & (1u << i)))
            continue;
        for (int32_t k = 0; k < m_aQueues[i].m_iCount; ++k)
            m_aQueues[i].m_pItems[k].pass = m_aQueues[i].m_pItems[k].savedPass;
    }
}

void RenderManager::SwitchPasses(uint32_t flags, int32_t slot)
{
    for (int32_t i = 0; i < QUEUE_COUNT; ++i) {
        const uint32_t bit = 1u << i;
        if (!(flags & PASS_QUEUES & bit))
            continue;
        const bool blended = bit == QUEUE_ALPHA_TEST || bit == QUEUE_ALPHA_BLEND || bit == QUEUE_ADDITIVE_BLUR;
        for (int32_t k = 0; k < m_aQueues[i].m_iCount; ++k) {
            RenderItem& item = m_aQueues[i].m_pItems[k];
            // An item whose effect has no pass for the slot keeps the pass it has.
            ShaderFXRenderPass* pass = item.effect ? item.effect->GetSpecialPass(slot) : nullptr;
            if (!pass)
                continue;
            // Items of the blended queues prefer the special pass's variant for their material's
            // blend mode and fall back to the special pass itself. Opaque and refracting items
            // take the special pass as it is.
            if (blended && item.material) {
                int32_t kind = -1;
                switch (item.material->GetBlendMode()) {
                case MATERIAL_ALPHA_TEST: kind = BLEND_ALPHA_TEST; break;
                case MATERIAL_ALPHA_BLEND: kind = BLEND_ALPHA_BLEND; break;
                case MATERIAL_ADDITIVE_BLEND:
                case MATERIAL_ADDITIVE_BLUR: kind = BLEND_ALPHA_ADDITIVE; break;
                default: break;
                }
                if (ShaderFXRenderPass* blend = pass->GetBlendPass(kind))
                    pass = blend;
            }
            item.pass = pass;
        }
    }
}

void RenderManager::LookupGlobalParams()
{
    // The shadow map rows are looked up until found and then kept. The fog row is looked up on
    // each call, and bound again because its index may have changed.
    if (m_iShadowmap1Index == -1)
        m_iShadowmap1Index = GlobalShaderParams.FindTexture("shadowmap1");
    if (m_iShadowmap2Index == -1)
        m_iShadowmap2Index = GlobalShaderParams.FindTexture("shadowmap2");
    m_iFogParamsIndex = GlobalShaderParams.FindVector4("FogParams");
    BindFogParams();
    m_bGlobalsLookedUp = true;
}

RenderInstance* RenderManager::NewInstance()
{
    if (m_iInstanceCount >= MAX_RENDER_INSTANCES) {
        if (!m_bInstancesWarned)
            LogWarning("RenderManager: more than %d mesh nodes in one frame; further nodes are not drawn",
                       MAX_RENDER_INSTANCES);
        m_bInstancesWarned = true;
        return nullptr;
    }
    RenderInstance* instance = &m_pInstances[m_iInstanceCount++];
    // Clearing the validity bits makes the cached matrices count as stale. The other fields still
    // hold an earlier frame's values, so the caller must fill those it relies on.
    instance->valid = 0;
    return instance;
}

void RenderManager::AddScratchBlock(int32_t count)
{
    // A request for 10 units gets a block of 512, one for 700 a block of 700. The rest of the
    // current block stays unused, and memory handed out earlier remains valid because blocks are
    // separate allocations.
    const int32_t size = count > SCRATCH_BLOCK_UNITS ? count : SCRATCH_BLOCK_UNITS;
    m_pScratchCursor = m_aOverflow.emplace_back(std::make_unique_for_overwrite<float4[]>(size)).get();
    m_iScratchUsed = 0;
    m_iScratchCapacity = size;
}

void RenderManager::CompactScratch()
{
    const auto overflow = static_cast<int32_t>(m_aOverflow.size());
    m_aOverflow.clear();
    if (overflow == 0)
        return;
    // Two overflow blocks raise a base of 1024 to 2048, so a frame of similar size should fit
    // without overflowing. The old base is freed here, which ends the life of all scratch
    // pointers.
    m_iScratchBaseCapacity += SCRATCH_BLOCK_UNITS * overflow;
    m_pScratchMain = std::make_unique_for_overwrite<float4[]>(m_iScratchBaseCapacity);
    m_pScratchCursor = m_pScratchMain.get();
    m_iScratchUsed = 0;
    m_iScratchCapacity = m_iScratchBaseCapacity;
}

float4* RenderManager::AllocScratch(int32_t count)
{
    // Nothing is reserved for a count of zero or less; the pointer returned must not be written
    // through, as the next request gets the same one.
    if (count <= 0)
        return m_pScratchCursor;
    // Used and capacity describe the current block alone, so a returned range never straddles two
    // blocks. Its content is uninitialised.
    if (m_iScratchUsed + count > m_iScratchCapacity)
        AddScratchBlock(count);
    float4* memory = m_pScratchCursor;
    m_pScratchCursor += count;
    m_iScratchUsed += count;
    return memory;
}

}  // namespace Vask
