#pragma once
// Decals (bullet holes, scorch marks, blood) are small pieces of geometry the
// world lays onto surfaces. A DecalManager links the decals that share one
// transform and one texture and keeps their vertex and face totals for
// drawing; managers are linked into the DecalManagerList of their owner (a
// model instance, a terrain leaf, a brush). The world allocates, fills and
// draws the decals and usually the managers too: the two callbacks hand
// decals and managers back to its pools when they are let go.
//
// Linking is intrusive: a decal record begins with the Decal link fields, a
// manager carries its own list links; nothing allocates per decal.
#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

class DecalManager;
class DecalManagerList;
class Texture;

// The link fields at the start of every decal record of the world.
struct Decal {
    Decal* next = nullptr;
    Decal* prev = nullptr;
    uint16_t faceCount = 0;
    uint16_t vertexCount = 0;
    DecalManager* manager = nullptr;
};

class DecalManager {
public:
    // Called for each decal taken out of the manager; its result is what
    // RemoveDecal returns.
    using DeleteDecalFn = void* (*)(Decal* decal, void* user);
    // Called instead of freeing the manager when it is released.
    using DeleteManagerFn = void (*)(DecalManager* manager, void* user);

    DecalManager() = default;
    DecalManager(const DecalManager&) = delete;
    DecalManager& operator=(const DecalManager&) = delete;

    // Every field cleared again except the user value.
    void Reset();
    // Appends the decal and adds its counts. A decal whose counts would take
    // a total past 65535 is refused with a warning (false, nothing linked):
    // drawing sizes its buffers from the 16-bit totals.
    bool AddDecal(Decal* decal);
    // Unlinks one decal of this manager; the DeleteFunc's result, or this
    // manager when there is none.
    void* RemoveDecal(Decal* decal);
    // Unlinks every decal, calling the DeleteFunc on each in list order.
    void RemoveAll();
    // Removes all decals, leaves the owner's list, then calls DeleteThis or,
    // without one, deletes the manager (which must then come from new).
    void Release();
    // Logs its fields, and the transform when there is one.
    void Dump() const;

    bool IsEmpty() const { return StartDecal == nullptr; }

    // Field names as the dump prints them.
    const Matrix* Transform = nullptr;  // null: world space
    Decal* StartDecal = nullptr;
    Decal* EdDecal = nullptr;
    Texture* texture = nullptr;
    DecalManager* Next = nullptr;
    DecalManager* Prev = nullptr;
    DecalManagerList* ManagerList = nullptr;
    DeleteDecalFn DeleteFunc = nullptr;
    DeleteManagerFn DeleteThis = nullptr;
    void* user = nullptr;
    uint16_t NumVertices = 0;
    uint16_t NumFaces = 0;
    // Free for the owner (the world keeps a kind code and a node index).
    uint16_t ownerKind = 0;
    uint16_t ownerIndex = 0;

private:
    void Unlink(Decal* decal);
    void Free();
};

class DecalManagerList {
public:
    DecalManagerList() = default;
    ~DecalManagerList() = default;
    DecalManagerList(const DecalManagerList&) = delete;
    DecalManagerList& operator=(const DecalManagerList&) = delete;

    // Appends the manager (not in a list) and returns it.
    DecalManager* Add(DecalManager* manager);
    // Unlinks a manager of this list.
    void Remove(DecalManager* manager);
    // Takes every manager out, empties it (DeleteFunc per decal) and lets it
    // go (DeleteThis, or delete); the list ends empty.
    void ReleaseAll();

    DecalManager* GetFirst() const { return m_pFirst; }
    DecalManager* GetLast() const { return m_pLast; }
    bool IsEmpty() const { return m_pFirst == nullptr; }

private:
    DecalManager* m_pFirst = nullptr;
    DecalManager* m_pLast = nullptr;
};

// A vertex of a decal being built: position, texture coordinate and two
// words of the world's own.
struct DecalVertex {
    float x, y, z;
    float u, v;
    uint32_t extra[2];
};
static_assert(sizeof(DecalVertex) == 28);

// The world's scratch for building one decal: small decals fit the inline
// storage, larger ones a heap array kept from decal to decal.
class DecalBuffer {
public:
    static constexpr int32_t INLINE_VERTICES = 24;
    static constexpr int32_t INLINE_FACES = 24;

    DecalBuffer() = default;
    ~DecalBuffer();
    DecalBuffer(const DecalBuffer&) = delete;
    DecalBuffer& operator=(const DecalBuffer&) = delete;

    // Points the vertex and index pointers at storage for that many
    // vertices and faces: the inline storage up to 23 of each, else the heap
    // arrays (reallocated, contents dropped, when too small).
    void Reserve(int32_t vertexCount, int32_t faceCount);

    // The world's header values.
    int32_t vertexCount = 0;
    int32_t faceCount = 0;
    uint32_t flags = 0;
    DecalVertex* vertices = nullptr;
    uint16_t* indices = nullptr;

    int32_t GetHeapVertexCapacity() const { return m_iHeapVertexCapacity; }
    int32_t GetHeapIndexCapacity() const { return m_iHeapIndexCapacity; }
    bool UsesInlineVertices() const { return vertices == m_aInlineVertices; }
    bool UsesInlineIndices() const { return indices == m_aInlineIndices; }

private:
    DecalVertex m_aInlineVertices[INLINE_VERTICES];
    uint16_t m_aInlineIndices[3 * INLINE_FACES];
    std::unique_ptr<DecalVertex[]> m_pHeapVertices;
    int32_t m_iHeapVertexCapacity = 0;
    std::unique_ptr<uint16_t[]> m_pHeapIndices;
    int32_t m_iHeapIndexCapacity = 0;
};

}  // namespace Vask
