#pragma once
// Where invoice PDFs live, and the one check a stored PDF path passes before a file is opened by
// it: a path that came from the cloud could otherwise name any file of this machine.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantora::store {

inline constexpr const char* INVOICE_PDF_DIR_NAME = "fapiao_pdf";

std::filesystem::path invoice_pdf_root(const std::filesystem::path& data_dir);

// ".pdf" at the end of a file name (any case on Windows, as the file system sees it).
bool is_pdf_file_name(const std::filesystem::path& name);

enum class PdfPresence { required, optional };

// The file a stored path names when it resolves, links followed, inside this data directory's
// archive folder and names a .pdf file; nullopt otherwise. With `required` the file must exist
// now as a regular file; with `optional` a path whose file is gone (cleaned up) still passes.
std::optional<std::filesystem::path> archived_pdf_path(const std::filesystem::path& data_dir,
                                                       std::string_view stored_path,
                                                       PdfPresence presence = PdfPresence::required);

}  // namespace vantora::store
