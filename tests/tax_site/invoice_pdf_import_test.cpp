// A PDF the operator brings for a task: taken only when it is that task's invoice.
#include "tax_site/invoice_pdf_import.h"
#include "platform/utf8_path.h"
#include "tests/store/store_test_support.h"
#include "tools/taxsite/taxsite_server.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantora::tax_site {
namespace {

namespace fs = std::filesystem;

const std::string NUMBER = "26342000002239653841";

// Without a number the task has none on record, so only the buyer and the amount tie it to a PDF.
store::TaskRecord task_of(const std::string& id, const std::string& buyer, const std::string& total,
                          const std::string& number = "") {
    store::TaskRecord task;
    task.task_id = id;
    task.buyer_name = buyer;
    task.total_amount = total;
    task.status = std::string(store::ISSUED_PDF_MISSING_STATUS);
    task.invoice_number = number;
    return task;
}

// Binary mode keeps Windows from changing line ends inside the PDF. The temporary stream closes at
// the end of its statement, so the file is complete when the path is returned.
fs::path write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Each refused case departs from a good import in one respect, so its refusal names that one
// check.
TEST(InvoicePdfImport, TakesOnlyThePdfOfTheTasksOwnInvoice) {
    store::testing::TempDir dir;
    const fs::path day = dir.path() / "fapiao_pdf" / "2026-12-21";
    const std::string right = taxsite::make_invoice_pdf(NUMBER, "测试购方甲", "51.85");
    struct Case {
        const char* what;
        std::string bytes;
        store::TaskRecord task;
        // Records of other tasks, searched for one that already holds the number.
        std::vector<store::TaskRecord> others;
        std::string refusal;  // empty: taken
    };
    // The amount is compared by value, so "51.850" matches 51.85, and blanks around the buyer do
    // not matter. It must also match as a whole: "151.85" contains the text "51.85" but has to be
    // refused.
    const std::vector<Case> cases = {
        {"its own invoice", right, task_of("A", "测试购方甲", "51.850"), {}, ""},
        {"its own recorded number", right, task_of("A", " 测试购方甲 ", "51.85", NUMBER), {}, ""},
        {"as the tax bureau writes it: a compressed page in a subset font",
         taxsite::make_invoice_pdf(NUMBER, "测试购方甲", "51.85", taxsite::PdfFont::subset),
         task_of("A", "测试购方甲", "51.85"),
         {},
         ""},
        {"not a PDF", "just text " + NUMBER, task_of("A", "测试购方甲", "51.85"), {}, "不是完整的PDF文件"},
        {"a cut-off PDF",
         right.substr(0, right.size() / 2),
         task_of("A", "测试购方甲", "51.85"),
         {},
         "不是完整的PDF文件"},
        {"no number in it",
         taxsite::make_invoice_pdf("", "测试购方甲", "51.85"),
         task_of("A", "测试购方甲", "51.85"),
         {},
         "读不到唯一的20位数电发票号码"},
        {"another number than the task's",
         right,
         task_of("A", "测试购方甲", "51.85", "26342000002239653840"),
         {},
         "与任务记录的发票号码 26342000002239653840 不一致"},
        {"another task's invoice",
         right,
         task_of("A", "测试购方甲", "51.85"),
         {task_of("B", "测试购方乙", "9.00", NUMBER)},
         "已属于另一个任务（购方 测试购方乙）"},
        {"another buyer",
         right,
         task_of("A", "测试购方乙", "51.85"),
         {},
         "PDF中没有任务的购方名称：测试购方乙"},
        {"an amount that only ends like the total",
         taxsite::make_invoice_pdf(NUMBER, "测试购方甲", "151.85"),
         task_of("A", "测试购方甲", "51.85"),
         {},
         "PDF中没有任务的金额：51.85"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source =
            write(dir.path() / ("downloaded-" + std::to_string(++round) + ".pdf"), c.bytes);
        std::vector<store::TaskRecord> all = c.others;
        // The list includes the task itself, as a full task list would. In the case with its own
        // recorded number, that entry must not count as another owner.
        all.push_back(c.task);
        const ImportedInvoicePdf imported = import_invoice_pdf(c.task, source, day, all);
        if (c.refusal.empty()) {
            // Ends the test on a refusal, since the lines below dereference the optional.
            ASSERT_TRUE(imported.archived) << imported.refusal;
            // The name is converted from UTF-8 explicitly, because a plain string becomes a path
            // through the local code page on Windows. The blanks around the buyer in the second
            // case must not reach the file name.
            EXPECT_EQ(*imported.archived, day / platform::path_from_utf8("测试购方甲_" + NUMBER + ".pdf"));
            EXPECT_EQ(imported.invoice_number, NUMBER);
            {
                std::ifstream copy(*imported.archived, std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), c.bytes);
            }  // closed: Windows removes no open file
            EXPECT_TRUE(fs::exists(source)) << "the operator's file stays";
            // The accepted cases all archive under the same name, so each has to start without the
            // previous copy.
            fs::remove(*imported.archived);
        } else {
            EXPECT_FALSE(imported.archived);
            // The expected text is only a part of the refusal, so the words around it may change
            // freely.
            EXPECT_NE(imported.refusal.find(c.refusal), std::string::npos) << imported.refusal;
        }
    }
}

}  // namespace
}  // namespace vantora::tax_site
