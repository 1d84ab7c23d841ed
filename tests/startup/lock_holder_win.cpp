// Holds the client's single-instance lock under a given name, for the cross-process tests on
// Windows: lock_holder NAME [ARGS...] prints "busy", or "acquired" and then each further
// argument as "arg ..." (read back from the wide command line), and holds until its input closes.
#include "platform/process_path.h"
#include "startup/single_instance_lock.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const auto args = vantora::platform::utf8_arguments(argc, argv);
    if (args.empty()) return 64;
    vantora::startup::SingleInstanceLock lock(args.front());
    if (!lock.acquire()) {
        std::puts("busy");
        return 1;
    }
    std::puts("acquired");
    for (std::size_t i = 1; i < args.size(); ++i) std::printf("arg %s\n", args[i].c_str());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    lock.release();
    return 0;
}
