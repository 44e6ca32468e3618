#include "platform/Memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace norvane {

void ReturnFreeMemory()
{
#if defined(__GLIBC__)
    // Every arena, the worker threads' included; free pages inside the heap
    // are released too, not only its top.
    malloc_trim(0);
#endif
}

}  // namespace norvane
