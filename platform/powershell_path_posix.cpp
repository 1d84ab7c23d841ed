/*
 * Gives the plain program name without looking for the file.
 */
#include "platform/powershell_path.h"

namespace vantora::platform {

std::string windows_powershell_path() { return "powershell.exe"; }

}  // namespace vantora::platform
