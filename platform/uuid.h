#pragma once
#include <string>

namespace vantora::platform {

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid4();

}  // namespace vantora::platform
