/*
 * Destroys the object when no sharers remain; otherwise count 2 becomes 1.
 */
#include "RenderSystem/RefObject.h"

namespace Vask {

int32_t RefObject::Release()
{
    if (m_iRefCount < 1) {
        delete this;
        return -1;
    }
    return --m_iRefCount;
}

}  // namespace Vask
