#include "platform/file_copy.h"

namespace vantora::platform {

namespace fs = std::filesystem;

void copy_tree_keeping_times(const fs::path& from, const fs::path& to) {
    if (!fs::is_directory(fs::symlink_status(from)))
        throw fs::filesystem_error("not a folder", from, std::make_error_code(std::errc::not_a_directory));
    fs::create_directory(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status))
            fs::copy_symlink(entry.path(), target);
        else if (fs::is_directory(status))
            copy_tree_keeping_times(entry.path(), target);
        else if (fs::is_regular_file(status))
            copy_file_keeping_times(entry.path(), target);
        // Sockets, pipes and devices carry no data worth keeping.
    }
    // Last, because creating the entries changed the folder's own times.
    copy_times(from, to);
}

}  // namespace vantora::platform
