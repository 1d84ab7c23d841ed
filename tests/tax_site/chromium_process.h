#pragma once
// One headless Chromium per test suite, with an empty profile of its own: a program of the
// build machine, also for the Windows build under Wine, which drives it over DevTools.
#include "tax_site/page.h"
#include "tests/support/host_process.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vantora::tax_site::testing {

int free_local_port();

class ChromiumProcess {
  public:
    ChromiumProcess();
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    int port() const { return port_; }
    // Ends the browser now (the "browser went away" case).
    void kill();

  private:
    int port_ = 0;
    vantora::testing::SharedTempDir folder_;  // the profile and the log
    std::unique_ptr<vantora::testing::HostProcess> process_;
};

// Loads url in the page by script and waits until the document is complete.
void navigate(const Page& page, const std::string& url);

// The id of the first "page" target, as the DevTools "/json" endpoint lists it.
std::string first_page_id(const Browser& browser);

}  // namespace vantora::tax_site::testing
