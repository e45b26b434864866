#pragma once
// The engine's growable array and intrusive lists, plain and owning.
#include "Base/Log.h"
#include "Core/String.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <strings.h>
#include <utility>

namespace Vask {

// A growable array: grows by exactly growStep elements when an element is
// added to a full array. The element block comes from operator new[].
template <typename T>
class GrowArray {
public:
    explicit GrowArray(int32_t growStep = 8) : m_iGrowStep(growStep > 0 ? growStep : 1) {}
    GrowArray(const GrowArray& other) : m_iGrowStep(other.m_iGrowStep) { CopyFrom(other); }
    GrowArray& operator=(const GrowArray& other)
    {
        if (this != &other) {
            Clear();
            m_iGrowStep = other.m_iGrowStep;
            CopyFrom(other);
        }
        return *this;
    }
    GrowArray(GrowArray&& other) noexcept
        : m_iGrowStep(other.m_iGrowStep),
          m_iCapacity(std::exchange(other.m_iCapacity, 0)),
          m_iCount(std::exchange(other.m_iCount, 0)),
          m_pData(std::move(other.m_pData))
    {
    }
    GrowArray& operator=(GrowArray&& other) noexcept
    {
        if (this != &other) {
            m_iGrowStep = other.m_iGrowStep;
            m_iCapacity = std::exchange(other.m_iCapacity, 0);
            m_iCount = std::exchange(other.m_iCount, 0);
            m_pData = std::move(other.m_pData);
        }
        return *this;
    }
    ~GrowArray() { Clear(); }

    void Add(const T& element)
    {
        if (m_iCount == m_iCapacity)
            Reserve(m_iCapacity + m_iGrowStep);
        m_pData[m_iCount++] = element;
    }

    void Add(T&& element)
    {
        if (m_iCount == m_iCapacity)
            Reserve(m_iCapacity + m_iGrowStep);
        m_pData[m_iCount++] = std::move(element);
    }

    // New block of newCapacity elements; the count elements are copied over.
    void Reserve(int32_t newCapacity)
    {
        if (newCapacity < m_iCount)
            newCapacity = m_iCount;
        std::unique_ptr<T[]> block(newCapacity > 0 ? new T[newCapacity] : nullptr);
        for (int32_t i = 0; i < m_iCount; ++i)
            block[i] = std::move(m_pData[i]);
        m_pData = std::move(block);
        m_iCapacity = newCapacity;
    }

    // Removes one element; the later ones move down so the order stays.
    void RemoveAt(int32_t index)
    {
        if (index < 0 || index >= m_iCount)
            return;
        for (int32_t i = index; i + 1 < m_iCount; ++i)
            m_pData[i] = std::move(m_pData[i + 1]);
        --m_iCount;
        m_pData[m_iCount] = T();
    }

    // Empties the array and frees its block.
    void Clear()
    {
        m_pData.reset();
        m_iCapacity = 0;
        m_iCount = 0;
    }

    // Keeps the block, forgets the elements (for per-frame reuse).
    void Reset()
    {
        for (int32_t i = 0; i < m_iCount; ++i)
            m_pData[i] = T();
        m_iCount = 0;
    }

    int32_t Count() const { return m_iCount; }
    int32_t Capacity() const { return m_iCapacity; }
    int32_t GrowStep() const { return m_iGrowStep; }
    T* Data() { return m_pData.get(); }
    const T* Data() const { return m_pData.get(); }
    T& operator[](int32_t index)
    {
        VASK_DEBUG_ASSERT(index >= 0 && index < m_iCount);
        return m_pData[index];
    }
    const T& operator[](int32_t index) const
    {
        VASK_DEBUG_ASSERT(index >= 0 && index < m_iCount);
        return m_pData[index];
    }
    T* begin() { return m_pData.get(); }
    T* end() { return m_pData.get() + m_iCount; }
    const T* begin() const { return m_pData.get(); }
    const T* end() const { return m_pData.get() + m_iCount; }

private:
    void CopyFrom(const GrowArray& other)
    {
        if (other.m_iCapacity > 0) {
            m_pData.reset(new T[other.m_iCapacity]);
            m_iCapacity = other.m_iCapacity;
            for (int32_t i = 0; i < other.m_iCount; ++i)
                m_pData[i] = other.m_pData[i];
            m_iCount = other.m_iCount;
        }
    }

    int32_t m_iGrowStep;
    int32_t m_iCapacity = 0;
    int32_t m_iCount = 0;
    std::unique_ptr<T[]> m_pData;
};

using PtrArray = GrowArray<void*>;
using StringArray = GrowArray<String>;

// A doubly linked list of nodes that carry their own links (members
// m_pNext and m_pPrev unless others are named). Owns nothing.
// A node is inserted only while it belongs to no list (links null).
template <typename T, T* T::*Next = &T::m_pNext, T* T::*Prev = &T::m_pPrev>
class IntrusiveList {
public:
    void Init() { m_pHead = m_pTail = nullptr; }

    void Clear()
    {
        T* node = m_pHead;
        while (node) {
            T* next = node->*Next;
            node->*Next = nullptr;
            node->*Prev = nullptr;
            node = next;
        }
        m_pHead = m_pTail = nullptr;
    }

    void PushBack(T* node)
    {
        VASK_DEBUG_ASSERT(IsUnlinked(node));
        node->*Prev = m_pTail;
        if (m_pTail)
            m_pTail->*Next = node;
        else
            m_pHead = node;
        m_pTail = node;
    }

    void PushFront(T* node)
    {
        VASK_DEBUG_ASSERT(IsUnlinked(node));
        node->*Next = m_pHead;
        if (m_pHead)
            m_pHead->*Prev = node;
        else
            m_pTail = node;
        m_pHead = node;
    }

    T* InsertBefore(T* position, T* node)
    {
        if (!position || position == m_pHead) {
            PushFront(node);
            return node;
        }
        node->*Prev = position->*Prev;
        node->*Next = position;
        position->*Prev->*Next = node;
        position->*Prev = node;
        return node;
    }

    void InsertAfter(T* position, T* node)
    {
        if (!position || position == m_pTail) {
            PushBack(node);
            return;
        }
        node->*Next = position->*Next;
        node->*Prev = position;
        position->*Next->*Prev = node;
        position->*Next = node;
    }

    T* Remove(T* node)
    {
        if (node->*Prev)
            node->*Prev->*Next = node->*Next;
        else
            m_pHead = node->*Next;
        if (node->*Next)
            node->*Next->*Prev = node->*Prev;
        else
            m_pTail = node->*Prev;
        node->*Next = nullptr;
        node->*Prev = nullptr;
        return node;
    }

    T* Head() const { return m_pHead; }
    T* Tail() const { return m_pTail; }
    bool IsEmpty() const { return m_pHead == nullptr; }

private:
    // A node alone in a list has no links either: only its list's ends know.
    bool IsUnlinked(const T* node) const
    {
        return node->*Next == nullptr && node->*Prev == nullptr && node != m_pHead;
    }

    T* m_pHead = nullptr;
    T* m_pTail = nullptr;
};

// An intrusive list that owns its nodes: each node came to it as a
// unique_ptr and goes when it is erased, when the list is cleared or when the
// list goes. A node is unlinked before its destructor runs, so a destructor
// that walks what the node belonged to does not find it there; Clear takes
// the nodes from the head.
template <typename T, T* T::*Next = &T::m_pNext, T* T::*Prev = &T::m_pPrev>
class OwningList {
public:
    using Links = IntrusiveList<T, Next, Prev>;

    OwningList() = default;
    OwningList(const OwningList&) = delete;
    OwningList& operator=(const OwningList&) = delete;
    ~OwningList() { Clear(); }

    T* PushBack(std::unique_ptr<T> node)
    {
        m_Links.PushBack(node.get());
        return node.release();
    }

    T* PushFront(std::unique_ptr<T> node)
    {
        m_Links.PushFront(node.get());
        return node.release();
    }

    // Unlinks a node of this list and hands it over.
    std::unique_ptr<T> Release(T* node) { return std::unique_ptr<T>(m_Links.Remove(node)); }

    // Unlinks a node of this list and destroys it.
    void Erase(T* node) { Release(node).reset(); }

    void Clear()
    {
        while (T* node = m_Links.Head())
            Erase(node);
    }

    T* Head() const { return m_Links.Head(); }
    T* Tail() const { return m_Links.Tail(); }
    bool IsEmpty() const { return m_Links.IsEmpty(); }
    // The links alone, for walks that take a plain list.
    const Links& GetLinks() const { return m_Links; }

private:
    Links m_Links;
};

// The chain variant: the same operations for nodes whose links come first.
template <typename T, T* T::*Next = &T::m_pNext, T* T::*Prev = &T::m_pPrev>
using IntrusiveChain = IntrusiveList<T, Next, Prev>;

// A list of named nodes, each with a payload word and an owned name text.
class NamedList {
public:
    struct Node {
        Node* m_pPrev = nullptr;
        Node* m_pNext = nullptr;
        void* m_pPayload = nullptr;
        std::unique_ptr<char[]> m_szName;
    };

    Node* Add(const char* name, void* payload)
    {
        auto node = std::make_unique<Node>();
        const size_t length = name ? std::strlen(name) : 0;
        node->m_szName = std::make_unique_for_overwrite<char[]>(length + 1);
        std::memcpy(node->m_szName.get(), name ? name : "", length + 1);
        node->m_pPayload = payload;
        return m_Nodes.PushBack(std::move(node));
    }

    // Finds a node by name, without regard to ASCII case.
    Node* Find(const char* name) const
    {
        for (Node* node = m_Nodes.Head(); node; node = node->m_pNext)
            if (strcasecmp(node->m_szName.get(), name ? name : "") == 0)
                return node;
        return nullptr;
    }

    // Unlinks the node and frees it with its name.
    void Remove(Node* node) { m_Nodes.Erase(node); }

    Node* Head() const { return m_Nodes.Head(); }
    Node* Tail() const { return m_Nodes.Tail(); }

private:
    OwningList<Node> m_Nodes;
};

}  // namespace Vask
