#pragma once
// The invoicing run the tasks tab starts and stops: the hosted-mail quota, the tax-site browser,
// the runner over the waiting tasks, and the download-only retry and PDF import of one task.
// It reports through an observer, so the tab only shows what happens.
#include "store/client_store.h"
#include "store/email_records.h"
#include "tax_site/auto_invoice_runner.h"
#include "tax_site/browser_manager.h"
#include "workflows/cloud_session.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace vantora::workflows {

// What a run reports. Every call comes from the thread the run is on.
class InvoicingRunObserver {
  public:
    virtual ~InvoicingRunObserver() = default;
    // A line of the operator's log.
    virtual void log(const std::string& line) = 0;
    // A task changed in the store.
    virtual void tasks_changed() {}
    virtual void progress(const tax_site::RunProgress&) {}
    // A warning the operator must read.
    virtual void warn(const std::string& title, const std::string& text) = 0;
    // A manager was made for the run because none was open.
    virtual void browser_created(const std::shared_ptr<tax_site::BrowserManager>&) {}
    virtual void browser_opened(const std::shared_ptr<tax_site::BrowserManager>&) {}
    // The hosted-mail figures in the store changed.
    virtual void official_status_changed() {}
    // Task results wait to be reported to the cloud.
    virtual void results_to_report() {}
    // A PDF waits to be uploaded for hosted mail.
    virtual void official_pdf_queued() {}
};

// What tests and the demo substitute: how the browser manager and the flows are made.
struct InvoicingSubstitutes {
    std::function<std::shared_ptr<tax_site::BrowserManager>(
        const std::string& tax_url, const std::filesystem::path& profile_dir, const std::string& choice,
        tax_site::BrowserManager::LogCallback log)>
        make_browser_manager;
    std::function<tax_site::AutoInvoiceServices(std::shared_ptr<tax_site::BrowserManager>)> runner_services;
    // Hosted mail: queue the PDF of an issued task; empty reserves and queues through the cloud.
    tax_site::AutoInvoiceRunner::OfficialMailCallback official_mail;
    bool headless_browser = false;
};

struct InvoicingSetup : InvoicingSubstitutes {
    store::ClientStore store;
    std::filesystem::path data_dir;
    CloudSession build_api;
};

// One run's inputs, read on the interface thread when the operator starts it.
struct InvoicingRequest {
    store::EmailConfig config;
    // The browser already open, or none to make one for `browser_choice`.
    std::shared_ptr<tax_site::BrowserManager> browser;
    std::string browser_choice;
    std::string subject;
    // The operator chose "强制尝试" for the old browser a run before this one ended on: the quota
    // was checked by then, and the old browser may be tried.
    bool old_browser_approved = false;
};

// What opening the browser came to. An old browser ends it on the question to put to the
// operator; the answer goes to the next opening (or run), so no worker waits for the window.
struct BrowserOpening {
    bool opened = false;
    std::optional<std::string> old_browser_question;
};

class InvoicingRun {
  public:
    InvoicingRun(InvoicingSetup setup, std::shared_ptr<InvoicingRunObserver> observer);

    // A manager for the tax site of `subject`, none when no tax site is set. Any thread.
    std::shared_ptr<tax_site::BrowserManager> make_browser_manager(const std::string& choice,
                                                                   const std::string& subject) const;
    // The browser check, then the browser, unless it is not supported or old without
    // `old_browser_approved`. Throws what opening the browser throws.
    BrowserOpening open_browser(const std::shared_ptr<tax_site::BrowserManager>& manager,
                                bool old_browser_approved = false) const;
    // The operator answered the old-browser question with "退出自动开票".
    void old_browser_declined() const;

    // The whole run on the calling thread; `stop` is the login's. Never throws. Ends on the
    // old-browser question when there is one: run again with the answer.
    std::optional<std::string> run(InvoicingRequest request, const std::stop_token& stop);
    // The operator's "停止"; false when no runner is working.
    bool stop();
    // True while the runner works through the tasks.
    bool active() const;

    // The download-only retry of an issued task still without its PDF; true when it came.
    bool retry_pdf_download(const InvoicingRequest& request, const std::string& task_id,
                            const std::stop_token& stop);
    // A PDF the operator downloaded completes the task as a run would; empty when done, else why not.
    std::string import_invoice_pdf(const std::shared_ptr<tax_site::BrowserManager>& manager,
                                   const std::string& subject, const std::string& task_id,
                                   const std::filesystem::path& pdf);

  private:
    bool check_official_quota(const store::EmailConfig& config, const std::string& subject,
                              const std::stop_token& stop);
    std::shared_ptr<tax_site::BrowserManager> connect_browser(const InvoicingRequest& request,
                                                              std::optional<std::string>& question);
    std::shared_ptr<tax_site::AutoInvoiceRunner> make_runner(
        const store::EmailConfig& config, const std::shared_ptr<tax_site::BrowserManager>& manager,
        const std::string& subject);

    InvoicingSetup setup_;
    std::shared_ptr<InvoicingRunObserver> observer_;
    mutable std::mutex mutex_;
    std::shared_ptr<tax_site::AutoInvoiceRunner> runner_;  // the working run's, under mutex_
};

}  // namespace vantora::workflows
