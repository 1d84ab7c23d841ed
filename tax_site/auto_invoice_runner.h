#pragma once
// Works through the waiting invoice tasks one after another on the attached tax-site tab:
// bank and amount checks first, then the page flow, the result in the store, and the follow-up
// mail on a thread of its own so that the next task starts at once. One runner serves one run.
#include "mail/mail_result.h"
#include "store/client_store.h"
#include "store/email_records.h"
#include "store/task_record.h"
#include "tax_site/browser_manager.h"
#include "tax_site/flows/invoice_pdf.h"
#include "tax_site/flows/pacing.h"
#include "tax_site/flows/result_view.h"
#include "tax_site/flows/tax_site_flow.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vantora::tax_site {

inline constexpr const char* NO_PENDING_TASKS_MESSAGE = "没有待开票任务";
inline constexpr const char* BROWSER_NOT_READY_MESSAGE = "浏览器未就绪";
inline constexpr const char* USER_STOPPED_REASON = "用户手动停止";

using InvoiceFlowResult = flows::TaxSiteFlowResult;

struct InvoiceFlowOptions {
    std::filesystem::path pdf_dir;
    std::function<void(const std::string&)> log;
    std::stop_token stop;
    bool check_bank_account_prompt = false;
    // Called right before the submit is clicked.
    std::function<void()> before_submit;
    // Called on a result view the flow finds before its task, before it leaves it.
    std::function<void()> on_result_view;
};

using InvoicePdfResult = flows::InvoicePdfResult;

using MailOutcome = mail::MailResult;

// The parts of a run that reach outside the process; tests substitute them.
struct AutoInvoiceServices {
    // Whether a tax-site tab is attached right now.
    std::function<bool()> page_attached;
    // Issues one invoice on the attached tab; throws with the failure reason.
    std::function<InvoiceFlowResult(const store::TaskRecord&, const InvoiceFlowOptions&)> run_flow;
    // The PDF of an issued task from its staging folder only (a late or interrupted download).
    std::function<InvoicePdfResult(const store::TaskRecord&, const std::filesystem::path& pdf_dir)> adopt_pdf;
    // The PDF of an issued task from the result page the attached tab shows.
    std::function<InvoicePdfResult(const store::TaskRecord&, const std::filesystem::path& pdf_dir)> fetch_pdf;
    // What the attached tab's result view shows; nothing when it shows none.
    std::function<std::optional<flows::ResultViewFacts>()> read_result_view;
    // Builds the invoice mail from the task and sends it over the configured mailbox.
    std::function<MailOutcome(const store::TaskRecord& task, const std::string& recipient,
                              const std::string& pdf_path, const store::EmailConfig& config)>
        send_invoice_mail;

    // The real ones, on the manager's attached tab (none attached without a manager).
    static AutoInvoiceServices standard(std::shared_ptr<BrowserManager> browser_manager,
                                        flows::Pacing pacing = flows::Pacing::real());
};

// Where a run stands: task `number` of `count` is being issued for `buyer_name`.
struct RunProgress {
    std::size_t number = 0;
    std::size_t count = 0;
    std::string buyer_name;
    friend bool operator==(const RunProgress&, const RunProgress&) = default;
};

struct RunOutcome {
    bool success = false;
    std::string message;
    friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

class AutoInvoiceRunner {
  public:
    using LogCallback = std::function<void(const std::string&)>;
    using TaskUpdateCallback = std::function<void(const std::string& task_id)>;
    // Called on the run's thread as each task begins.
    using ProgressCallback = std::function<void(const RunProgress&)>;
    // Queues the PDF for hosted mail; true when queued. A false answer has logged its own line.
    using OfficialMailCallback = std::function<bool(const store::TaskRecord&, const std::string& pdf_path)>;

    // Missing services are taken from AutoInvoiceServices::standard(browser_manager).
    AutoInvoiceRunner(std::shared_ptr<BrowserManager> browser_manager, store::ClientStore store,
                      store::EmailConfig email_config, std::filesystem::path pdf_dir, LogCallback log = {},
                      TaskUpdateCallback on_task_update = {}, std::string subject_filter = {},
                      OfficialMailCallback official_mail = {}, AutoInvoiceServices services = {});
    ~AutoInvoiceRunner();
    AutoInvoiceRunner(const AutoInvoiceRunner&) = delete;
    AutoInvoiceRunner& operator=(const AutoInvoiceRunner&) = delete;

    // From any thread; the task in progress ends at its next check point.
    void stop() { stop_.request_stop(); }
    bool stopped() const { return stop_.stop_requested(); }

    // Before the run.
    void set_progress_callback(ProgressCallback progress) { progress_ = std::move(progress); }

    // Never throws.
    RunOutcome run_all_pending(bool require_bank_check = true);

    // The download-only retry of a task that was issued without its PDF: the staging folder first,
    // then the result page if the tab shows this invoice. Never issues anything. Never throws.
    RunOutcome retry_pdf_download(const std::string& task_id);

    // A PDF the operator downloaded by hand completes the task as a run would (success, mail,
    // then the cloud's report); refused with the reason when it is not this task's. Never throws.
    RunOutcome import_invoice_pdf(const std::string& task_id, const std::filesystem::path& pdf);

    // Empty when the lines add up to the total (or there is nothing to compare), else the reason.
    static std::string validate_task_amount_consistency(const store::TaskRecord& task);

    // Waits until every follow-up mail started by this runner has ended; false on time-out.
    bool wait_for_background_mail(std::chrono::milliseconds timeout) const;

    const std::filesystem::path& pdf_dir() const { return pdf_dir_; }
    const std::string& subject_filter() const { return subject_filter_; }

  private:
    struct MailThreads;

    std::string bank_check_message(std::vector<store::TaskRecord>& tasks) const;
    void complete_bank_fields(store::TaskRecord& task) const;
    void process_task(store::TaskRecord& task);
    void record_flow_failure(const store::TaskRecord& task, std::exception_ptr error, bool submitted);
    // Issued tasks of this run whose PDF has landed late in their staging folder become successes.
    void adopt_late_pdfs();
    bool take_pdf(const store::TaskRecord& task, const InvoicePdfResult& pdf);
    // A result view the tab shows is matched to an issued task without its number and its PDF
    // fetched. Empty when taken or when nothing waits for it, else why not.
    std::string offer_result_view();
    bool sends_smtp_mail(const store::TaskRecord& task) const;
    // Mails a crash cut off go out again at the next run's start.
    void resend_interrupted_mail();
    void start_follow_up_mail(const store::TaskRecord& task, const std::string& pdf_path);
    void log(const std::string& line) const;
    void notify(const std::string& task_id) const;
    void report_progress(const RunProgress& progress) const;

    std::shared_ptr<BrowserManager> browser_manager_;
    store::ClientStore store_;
    store::EmailConfig email_config_;
    std::filesystem::path pdf_dir_;
    LogCallback log_;
    TaskUpdateCallback on_task_update_;
    std::string subject_filter_;
    OfficialMailCallback official_mail_;
    ProgressCallback progress_;
    AutoInvoiceServices services_;
    std::stop_source stop_;
    bool bank_prompt_checked_ = false;
    // Set when only the operator can go on; the run ends after the task in hand.
    bool halted_ = false;
    std::vector<store::TaskRecord> issued_without_pdf_;
    std::shared_ptr<MailThreads> mail_threads_;
};

}  // namespace vantora::tax_site
