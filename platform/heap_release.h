#pragma once

namespace vantora::platform {

// Gives the heap's free pages back to the system after a large pass (a whole downloaded list
// parsed and stored): freed memory otherwise stays with the process, spread over the arenas of
// the threads that used it.
void release_free_heap();

}  // namespace vantora::platform
