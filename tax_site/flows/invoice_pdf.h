#pragma once
// The issued invoice's PDF: number and buyer read from the result page, the download staged in a
// private folder and moved into the day folder under "<buyer>_<number>.pdf".
#include "tax_site/flows/pacing.h"
#include "tax_site/page.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace vantora::tax_site::flows {

std::optional<std::filesystem::path> download_invoice_pdf(const Page& page,
                                                          const std::filesystem::path& final_folder,
                                                          const Pacing& pacing = Pacing::real());
std::optional<std::string> get_invoice_number(const Page& page);
std::optional<std::string> get_buyer_name(const Page& page);

// Pieces of the result-page reading, exposed for their tests.
// The digits between the first and second colon (ASCII first, then full-width) when there are 10 or more.
std::optional<std::string> invoice_digits_after_colon(const std::string& text);
// Trimmed, then cut at the first blank and the first line break.
std::string cut_name_piece(const std::string& text);
// Holds a CJK ideograph and has 2 to 50 characters.
bool plausible_buyer_name(const std::string& text);
// The piece after the colon, cut; for the given colon only.
std::optional<std::string> name_after_colon(const std::string& text, const std::string& colon);

// A ".pdf" file of non-zero size whose size holds still for a moment.
bool is_stable_pdf(const std::filesystem::path& path, const Pacing& pacing);
// The one new stable PDF in staging moved onto final_path; throws when several appeared.
std::optional<std::filesystem::path> wait_for_single_new_pdf(
    const std::filesystem::path& staging, const std::set<std::filesystem::path>& snapshot,
    const std::filesystem::path& expected_staging_path, const std::filesystem::path& final_path,
    double timeout_seconds, const Pacing& pacing);

}  // namespace vantora::tax_site::flows
