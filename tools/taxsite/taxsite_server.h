#pragma once
// The local tax-site replica served over HTTP on 127.0.0.1, for tests and the demo.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantora::taxsite {

// The replica's pages in the source tree.
std::filesystem::path default_site_root();

// A one-page PDF that names the invoice; small but valid for any reader.
std::string make_invoice_pdf(const std::string& invoice_number);

class TaxSiteServer {
public:
    using Mounts = std::vector<std::pair<std::string, std::filesystem::path>>;

    // port 0 picks a free one. Mounts map URL prefixes to folders; the first is usually "/".
    explicit TaxSiteServer(Mounts mounts = {{"/", default_site_root()}}, int port = 0);
    ~TaxSiteServer();
    TaxSiteServer(const TaxSiteServer&) = delete;
    TaxSiteServer& operator=(const TaxSiteServer&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    int pdf_downloads() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantora::taxsite
