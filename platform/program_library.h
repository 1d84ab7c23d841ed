#pragma once
// A program whose code lives in its runtime folder: the executable the operator starts is a
// small launcher, and the program itself is a library in "_internal" beside it, loaded so that
// the libraries it needs are found in that same folder (Windows does not search a subfolder of
// the executable's own).
#include <string>
#include <string_view>

namespace vantora::platform {

// The exported entry every program library has; it is called like main.
inline constexpr const char* PROGRAM_ENTRY_NAME = "vantora_program_main";
// What the launcher returns when the program library cannot be loaded or has no entry.
inline constexpr int PROGRAM_LIBRARY_MISSING = 121;

// Loads the library `name` (without prefix or suffix) from the folder "_internal" beside the
// running executable and runs its entry with these arguments. When it cannot, `failure` says
// which file is missing or damaged, for the operator, and the result is PROGRAM_LIBRARY_MISSING.
int run_program_library(std::string_view name, int argc, char** argv, std::string& failure);

// Tells the operator why the program could not start (a message box on Windows).
void show_start_failure(const std::string& text);

}  // namespace vantora::platform

// Defines the program's entry: main in an ordinary executable, the exported library entry in a
// program built as a library (VANTORA_PROGRAM_LIBRARY).
#if defined(VANTORA_PROGRAM_LIBRARY) && defined(_WIN32)
#define VANTORA_PROGRAM_MAIN extern "C" __declspec(dllexport) int vantora_program_main
#elif defined(VANTORA_PROGRAM_LIBRARY)
#define VANTORA_PROGRAM_MAIN extern "C" __attribute__((visibility("default"))) int vantora_program_main
#else
#define VANTORA_PROGRAM_MAIN int main
#endif
