#pragma once
// What the program allocates while a watch lives: the largest single request
// and the number of requests, on every thread. A test program that links
// this replaces the global allocation operators to see them: a loader that
// sizes memory from a header it has not checked shows in the largest, a
// loop that should reuse its memory in the count. A watch also counts the
// frees of the blocks it is told to follow: an owner that must free a
// block once, or never, shows there.

#include <cstddef>

namespace AllocationWatch {

class Watch {
public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The largest request seen since the watch began.
    size_t Largest() const;
    // The requests made since the watch began.
    size_t Allocations() const;

    // The blocks whose giving back the watch counts (up to FOLLOWED, each
    // named once): how many times each was freed since it was named.
    static constexpr int FOLLOWED = 4;
    void Follow(const void* block);
    size_t Frees(const void* block) const;
};

}  // namespace AllocationWatch
