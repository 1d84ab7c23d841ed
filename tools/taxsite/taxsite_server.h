#pragma once
// The local tax-site replica served over HTTP on 127.0.0.1, for tests and the demo.
#include "tools/taxsite/invoice_pdf.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantora::taxsite {

// The replica's pages in the source tree.
std::filesystem::path default_site_root();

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

    // How the replica behaves from the next page load on (a JSON object; pages read it from
    // "/__control"; query parameters of a page win). Keys: "bank" (1: the missing bank account
    // prompt), "confirm" (1: the known prompt after the submit, "unknown": one without a known
    // keyword, "no_button": the known prompt without its confirm button), "drawer" (0: no ticket
    // drawer), "company" (the company active after the next load), "submit_error" (a message the
    // site shows instead of issuing), "force_unit" (the site overwrites the unit), "slow_ms"
    // (the form and the hall appear this late), "no_number" (1: the result page hides the number),
    // "result_layout" ("inline": the number beside its label with the issuing time on the next line,
    // "table": the result as a table, "combined": one labelled element holds the number in groups of
    // four, the issuing time and a tax id), "native_checkbox" (1: the bank prompt's box without the
    // page's guard against a second click), "bank_ms" (the bank prompt comes this late), "drawer_ms"
    // (the ticket drawer comes this late), "mask_ms" (a loading mask covers the new form this long),
    // "suggest_ms" (product suggestions come this late), "confirm_ms" (the submit prompt comes this
    // late), "confirm_wrapper" (0: the prompt without its wrapper), "hall_input" (1: the hall's
    // detail page has a "请输入" input), "nav_ms" (the hall takes this long to open the form),
    // "prompts_in_frame" (1: the ticket drawer, the bank prompt and the submit prompt in a frame over
    // the page), "hold_pdf" (n: the next n PDF downloads begin, but their bodies wait for
    // release_held_pdfs()), "hold_first_pdf" (the first PDF's answer, headers and all, waits until
    // the next PDF is asked for; 1: it then answers half a second before the next, 2: half a second
    // after), "pdf_link" (1: the PDF button downloads through a link, "frame": through a hidden frame
    // of its own; a late answer to either outlives the next download, one to the page's does not),
    // "decoys" (a comma list of 20-digit literals beside the number:
    // "serial" a visible request serial, "script" inline scripts, "json" a JSON script block,
    // "hidden" a hidden input, "data" a data attribute), "pdf_font" ("subset": the PDF's page is
    // compressed and drawn in a subset font, its text readable only through the font's table).
    // Each call also resets what the pages remember (active company, muted bank prompt).
    void set_control(const std::string& json_object);
    // Submits the site accepted since the start.
    int issued_invoices() const;
    // PDF downloads that began while "hold_pdf" was on, and answers "hold_first_pdf" held.
    int held_pdfs() const;
    // Lets every held PDF body go, now and from now on.
    void release_held_pdfs();
    // Called on the server's thread, before the answer, for "issued" (a submit accepted), "pdf" (a
    // PDF download asked for) and "typing" (the first typing into a fresh form): a test can act at
    // that very moment (kill a client, say).
    void set_event_hook(std::function<void(const std::string& event)> hook);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantora::taxsite
