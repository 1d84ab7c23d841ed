// VantoraUpdater: the update wizard that the client starts before it exits.
#include "apps/updater/update_wizard.h"
#include "platform/program_library.h"

VANTORA_PROGRAM_MAIN(int argc, char** argv) { return vantora::ui::run_update_wizard(argc, argv); }
