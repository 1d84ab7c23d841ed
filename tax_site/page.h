#pragma once
// The page-operation layer: a browser on a local debugging port, its tabs, their frames and
// elements. Every call is synchronous with a time-out; element handles are remote objects
// that stay valid across calls and fail with PageErrorKind::stale_element once the node is gone.
#include "tax_site/cdp_connection.h"
#include "tax_site/locator.h"
#include "tax_site/page_error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora::tax_site {

// A lookup without a wait of its own waits this long: the tax site renders parts of its pages
// seconds after the address changes.
inline constexpr double DEFAULT_ELEMENT_WAIT_SECONDS = 10.0;
// Interval of the repeated search while a lookup waits.
inline constexpr Millis ELEMENT_POLL_INTERVAL{100};

namespace detail {
struct BrowserCore;
struct PageCore;
struct ScriptTarget;
struct RemoteElement;
struct ElementAccess;
}  // namespace detail

struct TabInfo {
    std::string id;
    std::string type;
    std::string title;
    std::string url;
};

enum class Key { tab, enter, backspace, escape, arrow_down, arrow_up, arrow_left, arrow_right, del };

class Element;

// What page, frame and element handles share: lookups below them and scripts in their document.
class SearchScope {
  public:
    virtual ~SearchScope() = default;

    // The first match in document order, repeated until one appears or the wait runs out.
    // A miss is an empty Element, not an error.
    Element find(const Locator& locator, std::optional<double> wait_seconds = std::nullopt) const;
    std::vector<Element> find_all(const Locator& locator,
                                  std::optional<double> wait_seconds = std::nullopt) const;
    Element wait_for(const Locator& locator, std::optional<double> wait_seconds = std::nullopt) const;
    // True once a match is present and displayed.
    bool wait_until_displayed(const Locator& locator,
                              std::optional<double> wait_seconds = std::nullopt) const;
    // body is a function body ending in a return statement; its value comes back as JSON.
    json run_script(const std::string& body) const;

  protected:
    virtual std::shared_ptr<const detail::RemoteElement> root() const { return nullptr; }
    virtual const detail::ScriptTarget& target() const = 0;
};

class Element : public SearchScope {
  public:
    Element() = default;
    explicit operator bool() const { return remote_ != nullptr; }
    const std::string& description() const { return description_; }

    bool is_displayed() const;
    Element next_sibling() const;
    Element parent() const;
    // The n-th element (from 1) after this one in document order that matches.
    Element after(const Locator& locator, int index = 1,
                  std::optional<double> wait_seconds = std::nullopt) const;
    std::vector<Element> all_after(const Locator& locator,
                                   std::optional<double> wait_seconds = std::nullopt) const;

    // A trusted mouse click at the element's centre, or the element's own click() by script.
    void click(bool by_script = false) const;
    void hover() const;
    void clear() const;
    void type(const std::string& text, bool clear_first = false) const;
    std::string value() const;
    std::string text() const;
    void scroll_into_view() const;

    // Runs with `this` bound to the element.
    json run_script_on(const std::string& body) const;

  private:
    friend class SearchScope;
    friend struct detail::ElementAccess;
    Element(std::shared_ptr<const detail::RemoteElement> remote, std::string description);
    std::shared_ptr<const detail::RemoteElement> root() const override;
    const detail::ScriptTarget& target() const override;
    const detail::RemoteElement& need() const;

    std::shared_ptr<const detail::RemoteElement> remote_;
    std::string description_;
};

class Frame : public SearchScope {
  public:
    const std::string& frame_id() const;
    bool cross_process() const;

  private:
    friend class Page;
    explicit Frame(std::shared_ptr<const detail::ScriptTarget> target);
    const detail::ScriptTarget& target() const override;
    std::shared_ptr<const detail::ScriptTarget> target_;
};

class Browser;

class Page : public SearchScope {
  public:
    const std::string& tab_id() const;
    // Empty text when the page cannot be read at the moment.
    std::string url() const;
    std::string title() const;
    std::vector<Frame> frames() const;

    void click_at(int x, int y) const;
    void type_at_focus(const std::string& text) const;
    void press_key(Key key) const;

    // Downloads of this page and of the whole browser land in folder.
    void set_download_folder(const std::filesystem::path& folder) const;
    std::filesystem::path download_folder() const;
    // The download that a click made from now on begins is saved in this page's download folder
    // under file_name, however late it begins; see Browser::set_next_download_name.
    long long set_next_download_name(const std::string& file_name, const std::string& shows = {}) const;

    Browser browser() const;
    bool is_connected() const;

  private:
    friend class Browser;
    explicit Page(std::shared_ptr<detail::PageCore> core);
    const detail::ScriptTarget& target() const override;
    std::shared_ptr<detail::PageCore> core_;
    std::shared_ptr<const detail::ScriptTarget> main_;
};

struct DownloadRecord {
    std::string guid;  // the browser's own identity for the download
    std::filesystem::path
        path;             // where the file ended: its chosen name, or the browser's when the move failed
    std::string state;    // "completed", "canceled" or "move_failed"
    std::string error;    // why the move failed
    long long claim = 0;  // the set_next_download_name call it answered; 0 for none
    std::string suggested_name;  // the name the site gave the file
    bool tied = false;           // its request was seen after the claim
};

class Browser {
  public:
    // Connects to the browser listening on 127.0.0.1:port. Throws PageError.
    static Browser attach(int port, Millis timeout = Millis(5000));

    int port() const;
    // Every target the "/json" endpoint lists, in its order.
    std::vector<TabInfo> tabs(Millis timeout = Millis(1500)) const;
    // The tab is neither activated nor reloaded.
    Page page(const std::string& tab_id, Millis timeout = Millis(5000)) const;

    void set_download_folder(const std::filesystem::path& folder) const;
    std::filesystem::path download_folder() const;
    // Claims the download that the next click begins: it is saved in folder under file_name, and
    // no other claim gets it, even when it begins after later claims were made (a site that answers
    // late). A download is told apart by the browser's id for it and tied to the request it came
    // from. One whose request was never seen (a link's) goes, once whole, to the waiting claim whose
    // shows text its file or the site's name for it holds, else to the claim waiting longest.
    // Downloads nobody claimed keep the site's name in the browser's download folder.
    long long set_next_download_name(const std::filesystem::path& folder, const std::string& file_name,
                                     const std::string& shows = {}) const;
    // The claim's download once it has ended (completed, canceled or failed its move).
    std::optional<DownloadRecord> claimed_download(long long claim) const;
    std::vector<DownloadRecord> finished_downloads() const;
    bool is_connected() const;

  private:
    friend class Page;
    explicit Browser(std::shared_ptr<detail::BrowserCore> core);
    std::shared_ptr<detail::BrowserCore> core_;
};

}  // namespace vantora::tax_site
