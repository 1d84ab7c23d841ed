// VantoraUpdater: the update wizard that the client starts before it exits.
#include "apps/updater/update_wizard.h"

int main(int argc, char** argv) { return vantora::ui::run_update_wizard(argc, argv); }
