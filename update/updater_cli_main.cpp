// The command-line updater: applies a staged update once the client has exited.
#include "platform/process_path.h"
#include "update/updater_core.h"

#include <iostream>

int main(int argc, char** argv) {
    return vantora::update::run_updater(vantora::platform::utf8_arguments(argc, argv), std::cout);
}
