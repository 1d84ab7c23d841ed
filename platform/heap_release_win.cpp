/*
 * Asks the C runtime to hand unused heap memory back to Windows.
 */
#include "platform/heap_release.h"

#include <malloc.h>

namespace vantora::platform {

void release_free_heap() { _heapmin(); }

}  // namespace vantora::platform
