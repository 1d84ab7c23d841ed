#pragma once
// A PDF the operator downloaded from the tax site by hand, for a task no result page shows any
// more: checked against the task and archived under the name a download would have given it.
#include "store/task_record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantora::tax_site {

struct ImportedInvoicePdf {
    std::optional<std::filesystem::path> archived;  // in the day folder, when taken
    std::string invoice_number;
    std::string refusal;  // why not, for the operator; empty when taken
};

// The number is the PDF text's one 20-digit run; the text must hold the task's buyer and its total,
// and the number must be the task's own (when it has one) and nobody else's. The operator's file
// stays where it is; a copy goes to day_folder as "<buyer>_<number>.pdf". Never throws.
ImportedInvoicePdf import_invoice_pdf(const store::TaskRecord& task, const std::filesystem::path& pdf,
                                      const std::filesystem::path& day_folder,
                                      const std::vector<store::TaskRecord>& all_tasks);

}  // namespace vantora::tax_site
