// A program built as a library: its exit code shows that it ran, with which arguments, and that
// the library it needs was found beside it.
#include "platform/program_library.h"

#include <cstring>

#ifdef _WIN32
extern "C" __declspec(dllimport) int program_fixture_base();
#else
extern "C" int program_fixture_base();
#endif

VANTORA_PROGRAM_MAIN(int argc, char** argv) {
    return program_fixture_base() + argc + (argc > 1 ? static_cast<int>(std::strlen(argv[1])) : 0);
}
