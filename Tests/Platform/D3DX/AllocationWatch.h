#pragma once
// The largest single allocation made while a watch lives. This test program
// replaces the global allocation operators to see them; a loader that sizes
// memory from a header it has not checked against the file shows here.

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
};

}  // namespace AllocationWatch
