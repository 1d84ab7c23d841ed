#include "tools/taxsite/taxsite_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantora::taxsite {

std::filesystem::path default_site_root() { return std::filesystem::path(VANTORA_TAXSITE_ROOT); }

struct TaxSiteServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> pdf_downloads{0};
    std::atomic<int> issued{0};
    std::mutex mutex;
    nlohmann::json control = nlohmann::json::object();
    int generation = 0;
    // PDF bodies held back while "hold_pdf" is on, until release_held_pdfs() or the server ends.
    std::condition_variable released_cv;
    bool released = false;
    std::atomic<int> held{0};
    std::function<void(const std::string&)> event_hook;

    void event(const std::string& name) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex);
            hook = event_hook;
        }
        if (hook) hook(name);
    }

    int held_since_control = 0;
    int pdfs_since_control = 0;
    std::condition_variable next_pdf_cv;

    // "pdf_font": "subset" serves PDFs drawn in a subset font on a compressed page.
    PdfFont pdf_font() {
        std::lock_guard lock(mutex);
        return control.value("pdf_font", std::string()) == "subset" ? PdfFont::subset : PdfFont::plain;
    }

    // The first "hold_pdf" PDFs after the control was set are held.
    bool hold_pdf() {
        std::lock_guard lock(mutex);
        const int limit = control.value("hold_pdf", 0);
        if (held_since_control >= limit) return false;
        ++held_since_control;
        return true;
    }
    // "hold_first_pdf": the first PDF answer after the control was set, headers and all, waits
    // until the next PDF is asked for; then, for 1, the held one answers half a second before the
    // next, for 2 half a second after it.
    void pace_for_hold_first() {
        std::unique_lock lock(mutex);
        const int order = ++pdfs_since_control;
        next_pdf_cv.notify_all();
        const int mode = control.value("hold_first_pdf", 0);
        if (mode == 0 || order > 2) return;
        if (order == 1) {
            ++held;
            next_pdf_cv.wait_for(lock, std::chrono::seconds(120),
                                 [this] { return pdfs_since_control > 1 || released; });
        }
        lock.unlock();
        if ((order == 1) == (mode == 2)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void wait_until_released() {
        std::unique_lock lock(mutex);
        released_cv.wait_for(lock, std::chrono::seconds(120), [this] { return released; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
        next_pdf_cv.notify_all();
    }

    std::string control_text() {
        std::lock_guard lock(mutex);
        nlohmann::json answer = control;
        answer["generation"] = generation;
        return answer.dump();
    }
    void set_control(const std::string& text) {
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object()) throw std::invalid_argument("taxsite: control must be a JSON object");
        std::lock_guard lock(mutex);
        control = std::move(parsed);
        ++generation;
        released = false;
        held_since_control = 0;
        pdfs_since_control = 0;
    }
};

namespace {
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
}  // namespace

TaxSiteServer::TaxSiteServer(Mounts mounts, int port) : impl_(std::make_unique<Impl>()) {
    auto& server = impl_->server;
    server.set_tcp_nodelay(true);
    for (const auto& [prefix, folder] : mounts) {
        if (!server.set_mount_point(prefix, folder.string()))
            throw std::runtime_error("taxsite: no such folder " + folder.string());
    }
    // The issuing page's address has no extension, as on the real site.
    const std::filesystem::path site = mounts.empty() ? default_site_root() : mounts.front().second;
    server.Get("/blue-invoice-makeout/invoice-makeout",
               [site](const httplib::Request&, httplib::Response& res) {
                   res.set_content(read_file(site / "blue-invoice-makeout" / "invoice-makeout.html"),
                                   "text/html; charset=utf-8");
               });
    // A workbench address that none of the flows' branches knows, for the unknown-page branch.
    server.Get("/portal/", [site](const httplib::Request&, httplib::Response& res) {
        res.set_content(read_file(site / "loginb" / "index.html"), "text/html; charset=utf-8");
    });
    // A page of the logged-in site with neither the workbench's menu nor a login.
    server.Get("/portal/notice", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>通知公告</title>"
            "</head><body><p>关于发票业务的通知公告。</p></body></html>",
            "text/html; charset=utf-8");
    });
    // The site's own error page, as it shows one when busy.
    server.Get("/error/busy", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content(
            "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>系统繁忙</title>"
            "</head><body><p>系统繁忙，请稍后再试。</p></body></html>",
            "text/html; charset=utf-8");
    });
    server.Get("/download/invoice.pdf", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string number = req.get_param_value("number");
        const std::string buyer = req.get_param_value("buyer");
        const std::string total = req.get_param_value("total");
        const std::string pdf_bytes = make_invoice_pdf(number, buyer, total, impl_->pdf_font());
        ++impl_->pdf_downloads;
        impl_->event("pdf");
        impl_->pace_for_hold_first();
        // The browser's own name differs from the one the client asks for, as on the site.
        res.set_header("Content-Disposition", "attachment; filename=\"dzfp_" + number + ".pdf\"");
        if (!impl_->hold_pdf()) {
            res.set_content(pdf_bytes, "application/pdf");
            return;
        }
        // A slow PDF: the download begins at once, its body comes when the test lets it.
        ++impl_->held;
        auto pdf = std::make_shared<std::string>(pdf_bytes);
        res.set_content_provider(
            pdf->size(), "application/pdf",
            [impl = impl_.get(), pdf](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write(pdf->data(), 8);  // the browser sees a download begin
                    impl->wait_until_released();
                    sink.write(pdf->data() + 8, pdf->size() - 8);
                    return true;
                }
                (void)length;
                return true;
            });
    });
    server.Get("/__control", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(impl_->control_text(), "application/json");
    });
    server.Post("/__control", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            impl_->set_control(req.body);
            res.set_content(impl_->control_text(), "application/json");
        } catch (const std::exception& error) {
            res.status = 400;
            res.set_content(error.what(), "text/plain");
        }
    });
    // Moments the pages report ("typing"), handed to the event hook.
    server.Post("/__event", [this](const httplib::Request& req, httplib::Response& res) {
        impl_->event(req.body);
        res.set_content("{}", "application/json");
    });
    // The issuing page reports each accepted submit, so tests can tell a submit from none.
    server.Post("/__issued", [this](const httplib::Request&, httplib::Response& res) {
        ++impl_->issued;
        impl_->event("issued");
        res.set_content("{}", "application/json");
    });
    server.set_file_extension_and_mimetype_mapping("html", "text/html; charset=utf-8");
    impl_->port = port == 0 ? server.bind_to_any_port("127.0.0.1")
                            : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (impl_->port <= 0) throw std::runtime_error("taxsite: cannot listen on 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::yield();
}

TaxSiteServer::~TaxSiteServer() {
    // Released first, because a worker still holding a PDF would otherwise keep the join below
    // waiting for up to two minutes. The join must finish before impl_ goes away, since the
    // handlers use it.
    impl_->release();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int TaxSiteServer::port() const { return impl_->port; }

// Uses the port actually bound and has no trailing slash, so paths are appended with their own.
std::string TaxSiteServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int TaxSiteServer::pdf_downloads() const { return impl_->pdf_downloads.load(); }

void TaxSiteServer::set_control(const std::string& json_object) { impl_->set_control(json_object); }

int TaxSiteServer::issued_invoices() const { return impl_->issued.load(); }

int TaxSiteServer::held_pdfs() const { return impl_->held.load(); }

void TaxSiteServer::release_held_pdfs() { impl_->release(); }

void TaxSiteServer::set_event_hook(std::function<void(const std::string& event)> hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->event_hook = std::move(hook);
}

}  // namespace vantora::taxsite
