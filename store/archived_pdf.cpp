/*
 * Decides whether a stored path names a PDF in the archive. Path and archive root are both
 * resolved first, then compared, and callers get the resolved path, not the stored text.
 */
#include "store/archived_pdf.h"

#include "platform/utf8_path.h"

#include <string>
#include <system_error>

namespace vantora::store {
namespace fs = std::filesystem;

fs::path invoice_pdf_root(const fs::path& data_dir) { return data_dir / INVOICE_PDF_DIR_NAME; }

bool is_pdf_file_name(const fs::path& name) {
    const std::u8string text = name.u8string();
    // Without this, size() - 4 would wrap around for shorter names.
    if (text.size() < 4) return false;
    std::u8string tail = text.substr(text.size() - 4);
#ifdef _WIN32
    for (auto& c : tail)
        if (c >= u8'A' && c <= u8'Z') c = static_cast<char8_t>(c - u8'A' + u8'a');
#endif
    return tail == u8".pdf";
}

namespace {

// Compares whole components, so fapiao_pdf2/a.pdf is not inside fapiao_pdf, as a plain text prefix
// would suggest.
bool is_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    // The folder itself does not count as inside.
    return p != path.end();
}

}  // namespace

std::optional<fs::path> archived_pdf_path(const fs::path& data_dir, std::string_view stored_path,
                                          PdfPresence presence) {
    // System calls stop at a NUL, so "a.exe\0.pdf" could pass the suffix check yet open a.exe.
    if (stored_path.empty() || stored_path.find('\0') != std::string_view::npos) return std::nullopt;
    const fs::path stored = platform::path_from_utf8(std::string(stored_path));
    std::error_code ec;
    // weakly_canonical follows every link that exists and folds "..", so neither a link inside
    // the archive nor a path that climbs out of it passes.
    const fs::path resolved = fs::weakly_canonical(stored, ec);
    if (ec) return std::nullopt;
    const fs::path root = fs::weakly_canonical(invoice_pdf_root(data_dir), ec);
    if (ec || !is_inside(resolved, root) || !is_pdf_file_name(resolved.filename())) return std::nullopt;
    // An error here also gives false, so an unreadable file is refused.
    if (presence == PdfPresence::required && !fs::is_regular_file(resolved, ec)) return std::nullopt;
    return resolved;
}

}  // namespace vantora::store
