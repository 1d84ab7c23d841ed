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
    // The old-browser question; true means "强制尝试".
    virtual bool confirm_old_browser(const std::string& message) = 0;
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
};

class InvoicingRun {
  public:
    InvoicingRun(InvoicingSetup setup, std::shared_ptr<InvoicingRunObserver> observer);

    // A manager for the tax site of `subject`, none when no tax site is set. Any thread.
    std::shared_ptr<tax_site::BrowserManager> make_browser_manager(const std::string& choice,
                                                                   const std::string& subject) const;
    // The browser check, then the browser; false when it is not supported or the operator
    // declined an old one. Throws what opening the browser throws.
    bool open_browser(const std::shared_ptr<tax_site::BrowserManager>& manager) const;

    // The whole run on the calling thread; `stop` is the login's. Never throws.
    void run(InvoicingRequest request, const std::stop_token& stop);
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
    std::shared_ptr<tax_site::BrowserManager> connect_browser(const InvoicingRequest& request);
    std::shared_ptr<tax_site::AutoInvoiceRunner> make_runner(
        const store::EmailConfig& config, const std::shared_ptr<tax_site::BrowserManager>& manager,
        const std::string& subject);

    InvoicingSetup setup_;
    std::shared_ptr<InvoicingRunObserver> observer_;
    mutable std::mutex mutex_;
    std::shared_ptr<tax_site::AutoInvoiceRunner> runner_;  // the working run's, under mutex_
};

}  // namespace vantora::workflows
