#pragma once
// The receiver of keyed events: a four-character key and two values. The
// values are pointer-sized, so a sender may pass an object (the options, a
// brush) as well as a number.
#include <cstdint>

namespace Vask {

class EventListener {
public:
    virtual void OnEvent(uint32_t key, intptr_t a, intptr_t b) = 0;
    virtual ~EventListener() = default;
};

}  // namespace Vask
