#pragma once
// The issued invoice's PDF: number and buyer read from the result page, the download staged in a
// private folder and moved into the day folder under "<buyer>_<number>.pdf".
#include "tax_site/flows/pacing.h"
#include "tax_site/page.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vantora::tax_site::flows {

// Whose invoice a download is for.
struct InvoicePdfTarget {
    std::string task_id;         // chooses the task's own staging folder
    std::string buyer_name;      // the task's; a name read from the page only counts when it matches
    std::string invoice_number;  // the task's recorded number, when it has one: the page and the PDF
                                 // must then show the same
};

struct InvoicePdfResult {
    std::optional<std::filesystem::path> path;  // absolute, in the final folder
    std::string invoice_number;                 // 20 digits when path is set
    std::string failure;                        // why not, for the operator; empty on success
};

// Reads the result page, downloads into the task's staging folder and moves the PDF into the final
// folder as "<buyer>_<number>.pdf". A PDF of this task already in staging is taken without a second
// download. Never throws.
InvoicePdfResult download_invoice_pdf(const Page& page, const std::filesystem::path& final_folder,
                                      const InvoicePdfTarget& target, const Pacing& pacing = Pacing::real());
// Only what already lies in the task's staging folder (a late or crash-interrupted download);
// no page is touched. Nothing there gives an empty result without a failure.
InvoicePdfResult adopt_staged_invoice_pdf(const std::filesystem::path& final_folder,
                                          const InvoicePdfTarget& target);
std::optional<std::string> get_invoice_number(const Page& page);
std::optional<std::string> get_buyer_name(const Page& page);

// Pieces of the result-page reading, exposed for their tests.
// Trimmed, then cut at the first blank and the first line break.
std::string cut_name_piece(const std::string& text);
// Holds a CJK ideograph and has 2 to 50 characters.
bool plausible_buyer_name(const std::string& text);
// The piece after the colon, cut; for the given colon only.
std::optional<std::string> name_after_colon(const std::string& text, const std::string& colon);

// A ".pdf" file of non-zero size whose size holds still for a moment.
bool is_stable_pdf(const std::filesystem::path& path, const Pacing& pacing);

}  // namespace vantora::tax_site::flows
