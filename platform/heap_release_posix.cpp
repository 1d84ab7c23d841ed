#include "platform/heap_release.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantora::platform {

void release_free_heap() {
#if defined(__GLIBC__)
    // Walks every arena, not only the top of the main one as free() does.
    malloc_trim(0);
#endif
}

}  // namespace vantora::platform
