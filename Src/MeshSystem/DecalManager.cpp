/*
 * Maintains two levels of doubly linked chains, decals within a manager and managers within a
 * list, and supplies the vertex and index storage of decal buffers. Adding a decal links it at the
 * tail and raises the manager's 16-bit totals; removal undoes both before the optional callback
 * receives the decal. Releasing a manager empties it, takes it out of its list and frees it last,
 * so it must not be used afterwards.
 */
#include "MeshSystem/DecalManager.h"

#include "Base/Log.h"

#include <cstdint>

namespace Vask {

namespace {

unsigned long long Address(const void* p)
{
    // Widened to match the %llX format whatever the pointer size of the platform.
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// ---------------------------------------------------------------------------
// DecalManager

void DecalManager::Reset()
{
    // The caller's user pointer survives. Everything else is simply overwritten without telling
    // linked decals or the list, so this suits only a manager that holds no decals and stands in
    // no list.
    void* kept = user;
    Transform = nullptr;
    StartDecal = EdDecal = nullptr;
    texture = nullptr;
    Next = Prev = nullptr;
    ManagerList = nullptr;
    DeleteFunc = nullptr;
    DeleteThis = nullptr;
    NumVertices = NumFaces = 0;
    ownerKind = ownerIndex = 0;
    user = kept;
}

bool DecalManager::AddDecal(Decal* decal)
{
    // Summed in 32 bits before anything is linked, so a refused decal is left untouched. A total
    // of 65535 is accepted, while 65000 + 600 would wrap to 64 in the 16-bit field.
    if (static_cast<uint32_t>(NumVertices) + decal->vertexCount > 0xFFFFu ||
        static_cast<uint32_t>(NumFaces) + decal->faceCount > 0xFFFFu) {
        LogMessage("WARNING: Decal of %u vertices and %u faces refused: its manager holds %u and %u already",
                   decal->vertexCount, decal->faceCount, NumVertices, NumFaces);
        return false;
    }
    decal->next = nullptr;
    decal->prev = EdDecal;
    if (EdDecal)
        EdDecal->next = decal;
    else
        StartDecal = decal;
    EdDecal = decal;
    decal->manager = this;
    NumVertices = static_cast<uint16_t>(NumVertices + decal->vertexCount);
    NumFaces = static_cast<uint16_t>(NumFaces + decal->faceCount);
    return true;
}

// The decal must belong to this manager, which is not checked, and its counts must be the ones it
// was added with, or the totals drift.
void DecalManager::Unlink(Decal* decal)
{
    // The single decal has to be handled first: the head branch would follow its null next
    // pointer.
    if (StartDecal == EdDecal) {
        StartDecal = EdDecal = nullptr;
    } else if (decal == StartDecal) {
        StartDecal = decal->next;
        StartDecal->prev = nullptr;
    } else if (decal == EdDecal) {
        EdDecal = decal->prev;
        EdDecal->next = nullptr;
    } else {
        decal->prev->next = decal->next;
        decal->next->prev = decal->prev;
    }
    decal->next = decal->prev = nullptr;
    decal->manager = nullptr;
    NumVertices = static_cast<uint16_t>(NumVertices - decal->vertexCount);
    NumFaces = static_cast<uint16_t>(NumFaces - decal->faceCount);
}

// The result is whatever DeleteFunc returns, or this manager when there is no callback and the
// decal stays with the caller.
void* DecalManager::RemoveDecal(Decal* decal)
{
    Unlink(decal);
    if (DeleteFunc)
        return DeleteFunc(decal, user);
    return this;
}

void DecalManager::RemoveAll()
{
    Decal* decal = StartDecal;
    while (decal) {
        // Fetched first because DeleteFunc may free the decal. The ends and totals are cleared
        // only after the loop, so the callback must not add or remove decals here.
        Decal* next = decal->next;
        decal->next = decal->prev = nullptr;
        decal->manager = nullptr;
        if (DeleteFunc)
            DeleteFunc(decal, user);
        decal = next;
    }
    StartDecal = EdDecal = nullptr;
    NumVertices = NumFaces = 0;
}

void DecalManager::Free()
{
    // Without a DeleteThis callback the manager must have been allocated with new.
    if (DeleteThis)
        DeleteThis(this, user);
    else
        delete this;
}

void DecalManager::Release()
{
    if (StartDecal)
        RemoveAll();
    if (ManagerList)
        ManagerList->Remove(this);
    Free();
}

void DecalManager::Dump() const
{
    LogMessage("DecalManager: 0x%llX", Address(this));
    LogMessage(" - StartDecal: 0x%llX", Address(StartDecal));
    LogMessage(" - EdDecal: 0x%llX", Address(EdDecal));
    LogMessage(" - Texture: 0x%llX", Address(texture));
    LogMessage(" - Next: 0x%llX", Address(Next));
    LogMessage(" - Prev: 0x%llX", Address(Prev));
    LogMessage(" - DeleteFunc: 0x%llX", Address(reinterpret_cast<const void*>(DeleteFunc)));
    LogMessage(" - DeleteThis: 0x%llX", Address(reinterpret_cast<const void*>(DeleteThis)));
    LogMessage(" - ManagerList: 0x%llX", Address(ManagerList));
    LogMessage(" - NumVertices: %d", NumVertices);
    LogMessage(" - NumFaces: %d", NumFaces);
    LogMessage(" - Transform: 0x%llX", Address(Transform));
    if (Transform)
        if (LogSink* sink = GetLogSink())
            Transform->Dump("Transform", *sink);
}

// ---------------------------------------------------------------------------
// DecalManagerList

DecalManager* DecalManagerList::Add(DecalManager* manager)
{
    manager->Next = nullptr;
    manager->Prev = m_pLast;
    if (m_pLast)
        m_pLast->Next = manager;
    else
        m_pFirst = manager;
    m_pLast = manager;
    manager->ManagerList = this;
    return manager;
}

// Works through the same four cases as DecalManager::Unlink and likewise expects the manager to be
// in this list.
void DecalManagerList::Remove(DecalManager* manager)
{
    if (m_pFirst == m_pLast) {
        m_pFirst = m_pLast = nullptr;
    } else if (manager == m_pFirst) {
        m_pFirst = manager->Next;
        m_pFirst->Prev = nullptr;
    } else if (manager == m_pLast) {
        m_pLast = manager->Prev;
        m_pLast->Next = nullptr;
    } else {
        manager->Prev->Next = manager->Next;
        manager->Next->Prev = manager->Prev;
    }
    manager->Next = manager->Prev = nullptr;
    manager->ManagerList = nullptr;
}

void DecalManagerList::ReleaseAll()
{
    DecalManager* manager = m_pFirst;
    m_pFirst = m_pLast = nullptr;
    while (manager) {
        DecalManager* next = manager->Next;
        manager->Next = manager->Prev = nullptr;
        // With no list set, Release skips its own Remove, which would otherwise work on a chain
        // already being taken apart.
        manager->ManagerList = nullptr;
        manager->Release();
        manager = next;
    }
}

// ---------------------------------------------------------------------------
// DecalBuffer

DecalBuffer::~DecalBuffer() = default;

// Points vertices and indices at storage for the given counts, each chosen on its own. Old
// contents are not carried over when the storage changes, so it must be called before filling.
void DecalBuffer::Reserve(int32_t vertexCount, int32_t faceCount)
{
    if (vertexCount < INLINE_VERTICES) {
        vertices = m_aInlineVertices;
    } else {
        // Heap storage only grows and has a little slack: a heap request for 100 vertices
        // allocates 104, and one for 50 faces allocates 162 indices, enough for 54 faces.
        if (m_iHeapVertexCapacity < vertexCount) {
            m_iHeapVertexCapacity = vertexCount + 4;
            m_pHeapVertices = std::make_unique<DecalVertex[]>(m_iHeapVertexCapacity);
        }
        vertices = m_pHeapVertices.get();
    }
    if (faceCount < INLINE_FACES) {
        indices = m_aInlineIndices;
    } else {
        if (m_iHeapIndexCapacity < 3 * faceCount) {
            m_iHeapIndexCapacity = 3 * faceCount + 12;
            m_pHeapIndices = std::make_unique_for_overwrite<uint16_t[]>(m_iHeapIndexCapacity);
        }
        indices = m_pHeapIndices.get();
    }
}

}  // namespace Vask
