// The executable the operator starts on Windows: it runs the program library of the same name
// from the runtime folder "_internal" beside it, where the program's libraries are.
#include "platform/program_library.h"

int main(int argc, char** argv) {
    std::string failure;
    const int code = vantora::platform::run_program_library(VANTORA_PROGRAM_NAME, argc, argv, failure);
    if (!failure.empty()) vantora::platform::show_start_failure(failure);
    return code;
}
