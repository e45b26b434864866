#pragma once

#include <cstddef>

// Counts the program's operator new calls, on every thread, while a count is
// open.
namespace AllocationCount {

class Counting {
public:
    Counting();
    ~Counting();
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;

    size_t Allocations() const;
};

}  // namespace AllocationCount
