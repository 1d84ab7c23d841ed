/*
 * Builds the new content in a neighbouring temporary file, flushes it and only then moves it over
 * the target, so a failed write leaves the old target as it was. An error after the parent folders
 * are made removes the temporary file and is passed on.
 */
#include "platform/file_replace.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace vantora::platform {

namespace fs = std::filesystem;

void write_file_replacing(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    fs::path temporary = path;
    // Adds to the whole name, so a/state.json gives a/state.json.tmp in the same folder, as the
    // move needs one volume.
    temporary += ".tmp";
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out)
                throw fs::filesystem_error("cannot create file", temporary,
                                           std::error_code(errno, std::generic_category()));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing writes out what the stream still buffers, so the check below also sees an
            // error that shows up only then.
            out.close();
            if (!out)
                throw fs::filesystem_error("cannot write file", temporary,
                                           std::make_error_code(std::errc::io_error));
        }
        flush_to_disk(temporary);
        replace_file(temporary, path);
    } catch (...) {
        // The non-throwing overload keeps a failed removal from replacing the original exception.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

}  // namespace vantora::platform
