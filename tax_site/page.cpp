/*
 * Drives browser tabs over the DevTools protocol, with one connection for the browser and one for
 * each Page. A search sends the finder script to a ScriptTarget, repeats it until something is
 * found or the wait ends, and wraps the returned handles in RemoteElement, which releases them
 * when dropped. Mouse and key input goes through the tab's own session, so points inside
 * cross-process frames are first shifted to tab coordinates. Event listeners keep the frame and
 * download state up to date beside the calling thread, under mutexes. A download name has to be
 * claimed before the click that starts the download.
 */
#include "tax_site/page.h"

#include "platform/file_replace.h"

#include "tax_site/page_scripts.h"
#include "tax_site/text_util.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantora::tax_site {

namespace {

using Clock = std::chrono::steady_clock;

// Negative waits become zero and fractions of a millisecond are cut: 1.5 gives 1500, -2 gives 0.
Millis to_millis(double seconds) { return Millis(static_cast<long long>(std::max(0.0, seconds) * 1000.0)); }

bool message_has(const PageError& error, const char* text) {
    return std::string(error.what()).find(text) != std::string::npos;
}

// The document behind the handle is being replaced: the next attempt finds the new one.
bool context_lost(const PageError& error) {
    // The kind is tested first, so a page script that throws the same words is not taken for a
    // lost document. evaluate() retries once on this, and poll() counts it as a pass that found
    // nothing.
    return error.kind() == PageErrorKind::protocol &&
           (message_has(error, "Cannot find context") ||
            message_has(error, "Execution context was destroyed") ||
            message_has(error, "Inspected target navigated or closed") || message_has(error, "No frame"));
}

// A handle belongs to the document it came from, so unlike a lost context this is not cured by
// trying again. Callers turn it into stale_element and the element has to be searched anew.
bool object_lost(const PageError& error) {
    return error.kind() == PageErrorKind::protocol &&
           (message_has(error, "Could not find object") || message_has(error, "Cannot find context") ||
            message_has(error, "Execution context was destroyed") ||
            message_has(error, "No node with given id"));
}

// An exception's description carries the stack trace after its first line; the message alone is
// kept.
std::string first_line(std::string text) {
    auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
}

// A script that throws still gets a successful protocol answer, with the failure inside it, so
// each script answer has to pass through here before its result is read. The exception's
// description is preferred; a thrown value that has none falls back to the general text.
void raise_script_error(const json& answer) {
    auto details = answer.find("exceptionDetails");
    if (details == answer.end() || !details->is_object()) return;
    std::string text;
    if (auto exception = details->find("exception"); exception != details->end() && exception->is_object())
        text = exception->value("description", std::string());
    if (text.empty()) text = details->value("text", std::string("脚本执行失败"));
    throw PageError(PageErrorKind::script, "页面脚本出错：" + first_line(text));
}

// Undefined, null and plain values all have no handle to wrap. Once this returns false, objectId
// may be read without a further check.
bool is_null_object(const json& remote) {
    return remote.value("type", "") == "undefined" || remote.value("subtype", "") == "null" ||
           !remote.contains("objectId");
}

// These words are the first argument of the finder script and have to stay the same as the ones it
// compares with.
std::string locator_kind(const Locator& locator) {
    switch (locator.kind) {
        case Locator::Kind::text_contains:
            return "text";
        case Locator::Kind::exact_text:
            return "exact";
        case Locator::Kind::css:
            return "css";
        case Locator::Kind::xpath:
            return "xpath";
        case Locator::Kind::attribute:
            return "attribute";
        case Locator::Kind::tag:
            return "tag";
    }
    return "tag";
}

struct KeyStroke {
    std::string key;
    std::string code;
    // Windows virtual key code, sent for both the windows and the native field.
    int vk = 0;
    // The character the key produces; when empty, key() sends a key press without a character.
    std::string text;
    // The protocol's bit mask, in which 8 is Shift.
    int modifiers = 0;
};

// Printable characters with a key of their own on a US layout; anything else is inserted
// as text, the way an input method commits it.
std::optional<KeyStroke> stroke_for(char c) {
    // The key code is that of the capital letter while key and text keep the case: 'b' gives key
    // "b", code "KeyB" and 66.
    if (c >= 'a' && c <= 'z')
        return KeyStroke{std::string(1, c), std::string("Key") + char(c - 'a' + 'A'), c - 'a' + 'A',
                         std::string(1, c), 0};
    if (c >= 'A' && c <= 'Z')
        return KeyStroke{std::string(1, c), std::string("Key") + c, c, std::string(1, c), 8};
    if (c >= '0' && c <= '9')
        return KeyStroke{std::string(1, c), std::string("Digit") + c, c, std::string(1, c), 0};
    // Punctuation cannot use its character code as the letters and digits do: '.' is character 46,
    // but virtual key 46 is Delete, so the code of the key itself, 190, is given.
    switch (c) {
        case ' ':
            return KeyStroke{" ", "Space", 32, " ", 0};
        case '.':
            return KeyStroke{".", "Period", 190, ".", 0};
        case ',':
            return KeyStroke{",", "Comma", 188, ",", 0};
        case '-':
            return KeyStroke{"-", "Minus", 189, "-", 0};
        case '/':
            return KeyStroke{"/", "Slash", 191, "/", 0};
        default:
            return std::nullopt;
    }
}

// Enter is the one named key with a text, a carriage return, so that the page receives a character
// as well as a key press. The others go out as bare key presses.
KeyStroke stroke_for(Key key) {
    switch (key) {
        case Key::tab:
            return {"Tab", "Tab", 9, "", 0};
        case Key::enter:
            return {"Enter", "Enter", 13, "\r", 0};
        case Key::backspace:
            return {"Backspace", "Backspace", 8, "", 0};
        case Key::escape:
            return {"Escape", "Escape", 27, "", 0};
        case Key::arrow_down:
            return {"ArrowDown", "ArrowDown", 40, "", 0};
        case Key::arrow_up:
            return {"ArrowUp", "ArrowUp", 38, "", 0};
        case Key::arrow_left:
            return {"ArrowLeft", "ArrowLeft", 37, "", 0};
        case Key::arrow_right:
            return {"ArrowRight", "ArrowRight", 39, "", 0};
        case Key::del:
            return {"Delete", "Delete", 46, "", 0};
    }
    return {};
}

// The file name part only: a page must not steer a download out of its folder.
std::string safe_file_name(const std::string& name) {
    // "../../x/a.pdf" becomes "a.pdf", and "a/" has an empty last part and becomes "download".
    // Both the names given to claim() and the ones a site suggests pass through here.
    std::string base = utf8_of(path_from_utf8(name).filename());
    if (base.empty() || base == "." || base == "..") return "download";
    return base;
}

std::string dialog_text(const std::string& message) { return "页面弹出了对话框，请先关闭：" + message; }

}  // namespace

namespace detail {

// A late answer of a site may begin a download long after its click; past this, a download whose
// request was never seen is nobody's.
constexpr auto LATE_DOWNLOAD_WINDOW = std::chrono::minutes(10);
// Requests remembered to tie a beginning download to the click that asked for it.
constexpr std::size_t REMEMBERED_REQUESTS = 2000;

// Whether the finished file's bytes hold the text; a file too big to be an invoice does not.
bool file_holds(const std::filesystem::path& path, const std::string& text) {
    // A size that cannot be read counts as not holding the text, and so does an empty text, which
    // find() would otherwise report in any file. The bytes are compared as they stand in the file,
    // without unpacking.
    std::error_code error;
    if (text.empty() || std::filesystem::file_size(path, error) > 64u * 1024u * 1024u || error) return false;
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

// Ties finished files to the names asked for. claim() numbers a wish, on_request() stamps each
// request with the latest number, and on_event() follows the stamp from the download's address
// back to the claim. The browser's listener, the listeners of its pages and the callers all reach
// this object, hence the mutex.
struct DownloadState {
    std::mutex mutex;
    std::filesystem::path folder;  // where the browser writes, one folder for the whole browser
    struct Claim {
        // Numbers start at 1, which leaves 0 to mean "no claim" in requests, active downloads and
        // records.
        long long id = 0;
        std::filesystem::path folder;
        std::string name;
        std::string shows;  // a text its file holds, when known
        std::chrono::steady_clock::time_point made;
        // Set when a download takes the claim and not reset, so one claim names one file, even if
        // that download is canceled.
        bool begun = false;
    };
    std::vector<Claim> claims;  // oldest first
    long long last_claim = 0;
    struct Request {
        std::string url;
        long long claim = 0;  // the latest claim when the request was sent
        // A request accounts for one download; a second download from the same address needs a
        // request of its own.
        bool begun = false;
    };
    std::deque<Request> requests;
    struct Active {
        std::filesystem::path written_in;  // the browser's folder when it began
        std::filesystem::path folder;
        std::string name;
        long long claim = 0;
        // Kept beside name, which a claim overwrites, because untied_owner() still compares the
        // site's own name.
        std::string suggested;
        bool tied = false;
        bool undecided = false;  // no request seen: its claim is chosen once the file is whole
    };
    // Keyed by the browser's guid; an entry lives from the begin event to completion or
    // cancellation.
    std::map<std::string, Active> active;
    // Records stay for the life of this object, so a claim can be asked about more than once.
    std::vector<DownloadRecord> finished;

    long long claim(const std::filesystem::path& target, const std::string& name, const std::string& shows) {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        // Claims are kept for 30 minutes but wait for an unseen request for only 10. At 20 minutes
        // a claim can therefore still be reached through the request stamped with it, but is no
        // longer offered to a download without one.
        std::erase_if(claims, [&](const Claim& c) { return now - c.made > 3 * LATE_DOWNLOAD_WINDOW; });
        claims.push_back(
            Claim{++last_claim, std::filesystem::absolute(target), safe_file_name(name), shows, now});
        return last_claim;
    }

    void on_request(const std::string& url) {
        std::lock_guard lock(mutex);
        // The stamp is fixed here: a request sent after claim 3 stays with 3 even if claim 4 is
        // made before its download begins. Requests before the first claim are stamped 0, which
        // matches no claim.
        requests.push_back(Request{url, last_claim});
        if (requests.size() > REMEMBERED_REQUESTS) requests.pop_front();
    }

    // The caller must hold the mutex and keep holding it while it uses the result: the pointers
    // lead into claims, and adding or erasing a claim would invalidate them. The order is that of
    // claims, oldest first.
    std::vector<Claim*> waiting_claims() {
        std::vector<Claim*> waiting;
        const auto now = std::chrono::steady_clock::now();
        for (auto& c : claims)
            if (!c.begun && now - c.made < LATE_DOWNLOAD_WINDOW) waiting.push_back(&c);
        return waiting;
    }

    // The claim made before the download's request was sent; a request that came before any claim,
    // or a second download of one click, is nobody's.
    Claim* tied_owner(const std::string& url, bool& seen) {
        // Searched newest first, by exact address. seen separates two kinds of null: false means
        // no unused request had this address, true means one did but its claim is gone or taken.
        // Say two requests for one address both carry claim 5: the first download takes the claim,
        // the second gets null with seen true and stays unowned. Needs the mutex held.
        seen = false;
        for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
            if (r->begun || r->url != url) continue;
            r->begun = seen = true;
            for (auto& c : claims)
                if (c.id == r->claim && !c.begun) return &c;
            return nullptr;
        }
        return nullptr;
    }

    // A download whose request was never seen (a link's): the waiting claim whose text its file or
    // the site's name for it holds, else the one waiting longest.
    Claim* untied_owner(const std::filesystem::path& written, const std::string& suggested) {
        // Called once the file is whole, because before that its content could not be searched.
        // Claims with an empty shows are passed over in the loop and can win only as the oldest
        // one waiting. The mutex is held during the file reads too, so no other download can take
        // the same claim meanwhile.
        const auto waiting = waiting_claims();
        for (Claim* c : waiting)
            if (!c->shows.empty() &&
                (suggested.find(c->shows) != std::string::npos || file_holds(written, c->shows)))
                return c;
        return waiting.empty() ? nullptr : waiting.front();
    }

    // Copies what the move needs, so the download no longer depends on the claim, which claim()
    // may erase for its age before the file is complete.
    static void take(Active& entry, Claim& owner) {
        owner.begun = true;
        entry.folder = owner.folder;
        entry.name = owner.name;
        entry.claim = owner.id;
    }

    void on_event(const std::string& method, const json& params) {
        if (method == "Browser.downloadWillBegin") {
            std::lock_guard lock(mutex);
            const std::string suggested = safe_file_name(params.value("suggestedFilename", ""));
            // Starts as an unowned download: the browser's folder, the site's cleaned name and
            // claim 0. If no claim is found, these values stand.
            Active entry{folder, folder, suggested, 0, suggested};
            bool seen = false;
            if (Claim* owner = tied_owner(params.value("url", ""), seen)) {
                take(entry, *owner);
                entry.tied = true;
            } else {
                // A request that was seen but led to no claim settles the matter, so only an
                // unseen one leaves the choice open, and only if some claim is waiting now. The
                // claims are looked up again at completion.
                entry.undecided = !seen && !waiting_claims().empty();
            }
            active[params.value("guid", "")] = entry;
        } else if (method == "Browser.downloadProgress") {
            const std::string state = params.value("state", "");
            // Progress reports in between are dropped; only the two final states go on.
            if (state != "completed" && state != "canceled") return;
            const std::string guid = params.value("guid", "");
            Active entry;
            {
                // The entry is taken out under the lock and handled as a copy, so moving the file
                // does not block requests and claims. A repeated final event for the same guid
                // finds nothing and ends here.
                std::lock_guard lock(mutex);
                auto it = active.find(guid);
                if (it == active.end()) return;
                entry = it->second;
                active.erase(it);
            }
            // The browser writes under the download's guid in the folder it had when the download
            // began; the file gets its name, and its claim's folder, only when it is whole.
            std::filesystem::path written =
                path_from_utf8(params.value("filePath", utf8_of(entry.written_in / guid)));
            // Has to come before the record is built, since the record copies the claim number. A
            // canceled download stays with claim 0, as there is no whole file to compare.
            if (entry.undecided && state == "completed") {
                std::lock_guard lock(mutex);
                if (Claim* owner = untied_owner(written, entry.suggested)) take(entry, *owner);
            }
            DownloadRecord record{guid, {}, state, {}, entry.claim, entry.suggested, entry.tied};
            if (state == "completed") {
                const std::filesystem::path named = entry.folder / path_from_utf8(entry.name);
                std::error_code error;
                // The claim's folder may not exist yet. If it cannot be made, the move is not
                // tried and that error is the one reported.
                std::filesystem::create_directories(entry.folder, error);
                if (!error) error = platform::try_replace_file(written, named);
                if (error) {
                    // The file stays under the browser's name; nobody may take the chosen name for it.
                    record.state = "move_failed";
                    record.error = error.message();
                    record.path = written;
                } else {
                    record.path = named;
                }
            } else {
                // Removes what was written of a canceled download. The error is dropped because
                // there may be no file, and the record still goes out, with an empty path, so that
                // whoever waits for the claim learns the outcome.
                std::error_code ec;
                std::filesystem::remove(written, ec);
            }
            std::lock_guard lock(mutex);
            // Published last: by the time a completed record can be seen, its file is already at
            // the path it names.
            finished.push_back(std::move(record));
        }
    }
};

struct BrowserCore {
    int port = 0;
    std::shared_ptr<CdpConnection> conn;
    // Shared on its own so that the connections' listeners can hold it without holding the
    // BrowserCore, which owns the connection and would otherwise be kept alive by its own
    // listener.
    std::shared_ptr<DownloadState> downloads = std::make_shared<DownloadState>();
};

// Frame bookkeeping, updated from the reader thread.
struct PageEvents {
    std::mutex mutex;
    // Context ids stay valid only as long as the frame's document, so an entry goes when the frame
    // navigates or detaches, or when evaluate() finds it lost.
    std::map<std::string, int> worlds;           // same-process frame id -> its script context
    std::map<std::string, std::string> oopif;    // frame id (the target id) -> flattened session
    std::vector<std::string> oopif_order;        // in the order they attached
    std::map<std::string, std::string> parents;  // cross-process frame -> the frame holding it
    // Weak because the connection's listener holds this object; a strong pointer back would keep
    // both alive for good.
    std::weak_ptr<CdpConnection> conn;
    std::optional<std::string> dialog;  // the message of an open alert, confirm or prompt box

    // Runs on the thread that also reads the answers, so it must not wait for one. Commands sent
    // from here go out with notify(), which does not wait.
    void on_event(const std::string& method, const json& params) {
        std::lock_guard lock(mutex);
        if (method == "Page.javascriptDialogOpening") {
            dialog = params.value("message", "");
            // Scripts wait behind the box until someone closes it: say so now instead of timing out.
            if (auto connection = conn.lock())
                connection->fail_pending(dialog_text(*dialog), static_cast<int>(PageErrorKind::dialog));
            return;
        }
        if (method == "Page.javascriptDialogClosed") {
            dialog.reset();
            return;
        }
        if (method == "Target.attachedToTarget") {
            const json info = params.value("targetInfo", json::object());
            // Workers and other kinds of target are reported by the same event; they are not
            // frames.
            if (info.value("type", "") != "iframe") return;
            const std::string frame = info.value("targetId", ""), session = params.value("sessionId", "");
            // A frame that attaches again keeps its place in the order, while its session is
            // replaced by the new one.
            if (!oopif.count(frame)) oopif_order.push_back(frame);
            oopif[frame] = session;
            parents[frame] = info.value("parentFrameId", "");
            // Frames nested in this one attach through its own session; nobody waits for the answer.
            if (auto connection = conn.lock())
                connection->notify(
                    "Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}}, session);
        } else if (method == "Target.detachedFromTarget") {
            const std::string session = params.value("sessionId", "");
            for (auto it = oopif.begin(); it != oopif.end();) {
                // Matched by session, not by frame id. If frame F has already moved from session
                // S1 to S2 when the detach of S1 arrives, its entry holds S2 and stays.
                if (it->second == session) {
                    oopif_order.erase(std::remove(oopif_order.begin(), oopif_order.end(), it->first),
                                      oopif_order.end());
                    it = oopif.erase(it);
                } else {
                    ++it;
                }
            }
        } else if (method == "Page.frameNavigated") {
            // The new document comes with new contexts; world_for() creates one when a script is
            // next run in this frame.
            worlds.erase(params.value("frame", json::object()).value("id", ""));
        } else if (method == "Page.frameDetached") {
            worlds.erase(params.value("frameId", ""));
        }
    }
};

// Holds one tab's connection and sends the commands for it. Each ScriptTarget shares it, so the
// connection stays open until the last Page, Frame and Element of the tab is gone.
struct PageCore {
    std::shared_ptr<BrowserCore> browser;
    std::string tab_id;
    std::shared_ptr<CdpConnection> conn;
    std::shared_ptr<PageEvents> events = std::make_shared<PageEvents>();
    std::mutex mutex;
    // Empty until this page is given a folder of its own; guarded by the mutex above, which is
    // separate from the one for events.
    std::filesystem::path download_folder;

    ~PageCore() {
        if (conn) conn->close();
    }

    json call(const std::string& method, const json& params, const std::string& session = {},
              Millis timeout = DEFAULT_COMMAND_TIMEOUT) {
        // Scripts and input for the tab's own session would hang behind an open box, so they are
        // refused at once. Page and DOM commands still go out, and so do commands for a frame's
        // session.
        if (method.rfind("Runtime.", 0) == 0 || method.rfind("Input.", 0) == 0) {
            std::lock_guard lock(events->mutex);
            if (events->dialog && session.empty())
                throw PageError(PageErrorKind::dialog, dialog_text(*events->dialog));
        }
        // Sent with the events mutex released. The reader thread takes that mutex for each event,
        // and holding it here could keep that thread from delivering the answer waited for.
        return conn->call(method, params, session, timeout);
    }

    // Scripts in same-process child frames run in a world of their own: reaching the page's
    // world would need the runtime domain switched on, which pages can notice.
    int world_for(const std::string& frame_id) {
        {
            std::lock_guard lock(events->mutex);
            if (auto it = events->worlds.find(frame_id); it != events->worlds.end()) return it->second;
        }
        json answer;
        try {
            // The lock is not held across this call, for the same reason as in call(). A protocol
            // error is taken to mean that the frame id is no longer known; other kinds, such as an
            // open dialog, pass through unchanged.
            answer = call("Page.createIsolatedWorld", {{"frameId", frame_id}, {"worldName", "vantora"}});
        } catch (const PageError& error) {
            if (error.kind() == PageErrorKind::protocol)
                throw PageError(PageErrorKind::stale_element,
                                "页面框架已不存在：" + std::string(error.what()));
            throw;
        }
        int context = answer.value("executionContextId", 0);
        std::lock_guard lock(events->mutex);
        events->worlds[frame_id] = context;
        return context;
    }

    void forget_world(const std::string& frame_id) {
        std::lock_guard lock(events->mutex);
        events->worlds.erase(frame_id);
    }

    // Defined further down, where ScriptTarget is complete.
    json evaluate(const ScriptTarget& target, const std::string& expression, bool by_value,
                  Millis timeout = DEFAULT_COMMAND_TIMEOUT);

    // With by_value the result is a JSON copy. Without it, an object comes back as a handle, which
    // the caller has to release or wrap in a RemoteElement.
    json call_on(const std::string& session, const std::string& object_id, const std::string& function,
                 const json& arguments, bool by_value, Millis timeout = DEFAULT_COMMAND_TIMEOUT) {
        json params{{"objectId", object_id},
                    {"functionDeclaration", function},
                    {"arguments", arguments},
                    {"returnByValue", by_value},
                    {"awaitPromise", true}};
        json answer = call("Runtime.callFunctionOn", params, session, timeout);
        raise_script_error(answer);
        return answer.value("result", json::object());
    }

    // Does not wait for an answer, so dropping an element costs no round trip and works from a
    // destructor.
    void release(const std::string& session, const std::string& object_id) {
        conn->notify("Runtime.releaseObject", {{"objectId", object_id}}, session);
    }

    // Takes over the array's handle and releases it once the entries are read. The handles of the
    // items are separate and pass to the caller.
    std::vector<std::string> array_items(const std::string& session, const std::string& array_id) {
        json answer =
            call("Runtime.getProperties", {{"objectId", array_id}, {"ownProperties", true}}, session);
        release(session, array_id);
        std::vector<std::pair<long, std::string>> items;
        for (const auto& property : answer.value("result", json::array())) {
            const std::string name = property.value("name", "");
            // Own properties include "length" beside the indexes; only names made of digits are
            // items.
            if (name.empty() ||
                !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const json value = property.value("value", json::object());
            if (value.contains("objectId"))
                items.emplace_back(std::stol(name), value["objectId"].get<std::string>());
        }
        // Sorted by number because the names arrive as text, in which "10" would come before "2".
        std::sort(items.begin(), items.end());
        std::vector<std::string> ids;
        for (auto& item : items) ids.push_back(std::move(item.second));
        return ids;
    }

    void mouse(const std::string& type, double x, double y) {
        json params{{"type", type}, {"x", x}, {"y", y}, {"modifiers", 0}};
        if (type != "mouseMoved") {
            params["button"] = "left";
            // buttons is the state after the event: 1 while the left button is down, 0 once it is
            // released.
            params["buttons"] = type == "mousePressed" ? 1 : 0;
            params["clickCount"] = 1;
        } else {
            params["button"] = "none";
        }
        call("Input.dispatchMouseEvent", params);
    }

    void click_at(double x, double y) {
        // The move comes first so the page sees the pointer arrive, with its hover effects, before
        // the press.
        mouse("mouseMoved", x, y);
        mouse("mousePressed", x, y);
        mouse("mouseReleased", x, y);
    }

    void key(const KeyStroke& stroke) {
        // keyDown with a text makes the page receive a character; rawKeyDown is the press alone,
        // as for Tab or an arrow key.
        json down{{"type", stroke.text.empty() ? "rawKeyDown" : "keyDown"},
                  {"key", stroke.key},
                  {"code", stroke.code},
                  {"windowsVirtualKeyCode", stroke.vk},
                  {"nativeVirtualKeyCode", stroke.vk},
                  {"modifiers", stroke.modifiers}};
        if (!stroke.text.empty()) {
            down["text"] = stroke.text;
            down["unmodifiedText"] = stroke.text;
        }
        call("Input.dispatchKeyEvent", down);
        json up{{"type", "keyUp"},
                {"key", stroke.key},
                {"code", stroke.code},
                {"windowsVirtualKeyCode", stroke.vk},
                {"nativeVirtualKeyCode", stroke.vk},
                {"modifiers", stroke.modifiers}};
        call("Input.dispatchKeyEvent", up);
    }

    void type_text(const std::string& text) {
        // Collects what has no key stroke. For "A票b", A is typed as a key, the three bytes of 票
        // gather here, and they are inserted as one text before b is typed. ASCII characters that
        // stroke_for() does not know, such as '#', take the same way.
        std::string pending;
        auto flush = [&] {
            if (pending.empty()) return;
            call("Input.insertText", {{"text", pending}});
            pending.clear();
        };
        for (char c : text) {
            std::optional<KeyStroke> stroke;
            if (static_cast<unsigned char>(c) < 0x80) stroke = stroke_for(c);
            if (!stroke) {
                pending += c;  // multi-byte characters stay together until a key is typed
                continue;
            }
            // Collected text must go out before the next key, or it would land behind it.
            flush();
            key(*stroke);
        }
        flush();
    }

    // Where a cross-process frame's viewport sits in the tab's viewport: its owner element's
    // content box, seen from the frame holding it, plus that frame's own offset.
    std::pair<double, double> frame_offset(const std::string& frame_id, int depth = 0) {
        std::string parent, parent_session;
        {
            // parent_session stays empty when the parent lives in the tab's own process, and the
            // commands below then go to the tab. The owner element belongs to the parent's
            // document, so it is the parent's session that has to be asked.
            std::lock_guard lock(events->mutex);
            if (auto it = events->parents.find(frame_id); it != events->parents.end()) parent = it->second;
            if (auto it = events->oopif.find(parent); it != events->oopif.end()) parent_session = it->second;
        }
        json owner = call("DOM.getFrameOwner", {{"frameId", frame_id}}, parent_session);
        const int node = owner.value("backendNodeId", 0);
        // The frame itself may lie outside the visible part of its parent.
        call("DOM.scrollIntoViewIfNeeded", {{"backendNodeId", node}}, parent_session);
        // Measured after the scroll, which may have moved the box. The list holds four corners as
        // x and y, and the first pair is the top left one.
        json content = call("DOM.getBoxModel", {{"backendNodeId", node}}, parent_session)
                           .value("model", json::object())
                           .value("content", json::array());
        std::pair<double, double> offset{0, 0};
        if (content.size() >= 2) offset = {content[0].get<double>(), content[1].get<double>()};
        // With an empty parent session the numbers are already tab coordinates. Otherwise the
        // parent's own offset is added: a frame at 100,50 inside a frame at 20,200 gives 120,250.
        // The depth check bounds the recursion should the recorded parents form a circle.
        if (!parent_session.empty() && depth < 8) {
            auto above = frame_offset(parent, depth + 1);
            offset.first += above.first;
            offset.second += above.second;
        }
        return offset;
    }
};

// Says where a script runs, in one of three forms: all ids empty for the tab's main document,
// frame_id alone for a same-process child, or session and oopif_frame together for a cross-process
// one. Targets made in this file do not mix the last two.
struct ScriptTarget {
    std::shared_ptr<PageCore> core;
    std::string session;      // a cross-process frame's session; empty for the tab itself
    std::string frame_id;     // a same-process child frame
    std::string oopif_frame;  // the frame behind session
};

// Owns one handle on an object in the browser. Copying is ruled out because each copy would
// release the same handle; Elements share one instance through a shared pointer, and the handle
// goes with the last of them.
struct RemoteElement {
    ScriptTarget target;
    std::string object_id;

    RemoteElement(ScriptTarget owner, std::string id) : target(std::move(owner)), object_id(std::move(id)) {}
    RemoteElement(const RemoteElement&) = delete;
    RemoteElement& operator=(const RemoteElement&) = delete;
    ~RemoteElement() {
        if (target.core) target.core->release(target.session, object_id);
    }

    json call(const std::string& function, const json& arguments = json::array(),
              bool by_value = true) const {
        try {
            return target.core->call_on(target.session, object_id, function, arguments, by_value);
        } catch (const PageError& error) {
            // Only errors that mean a lost handle are renamed; a script error, an open dialog or a
            // timeout reaches the caller as it is.
            if (object_lost(error))
                throw PageError(PageErrorKind::stale_element, "元素已失效，页面可能已刷新");
            throw;
        }
    }

    // The value of a function that answers null once the node has left its document.
    json call_checked(const std::string& function) const {
        // Scripts called through here may return null only for a node that left its document.
        // false, 0 and an empty string are ordinary values and come back as such, which is why
        // callers can convert the result directly.
        json result = call(function);
        if (result.value("type", "") == "object" && result.value("subtype", "") == "null")
            throw PageError(PageErrorKind::stale_element, "元素已不在页面中");
        return result.value("value", json());
    }

    std::pair<double, double> centre() const {
        // Scrolled before measuring, since the quads are positions in the current viewport.
        call_checked(page_scripts::SCROLL_IF_NEEDED);
        json quads;
        try {
            quads = target.core->call("DOM.getContentQuads", {{"objectId", object_id}}, target.session);
        } catch (const PageError& error) {
            // A protocol error other than a lost handle is taken to mean that the node has no box
            // to click, as with a hidden element.
            if (error.kind() == PageErrorKind::protocol && !object_lost(error))
                throw PageError(PageErrorKind::no_element, "元素不可见，无法点击");
            if (object_lost(error))
                throw PageError(PageErrorKind::stale_element, "元素已失效，页面可能已刷新");
            throw;
        }
        // Text wrapped over several lines gives one quad per line. The first with an area is used,
        // so the point lies on the element and not in a gap between lines.
        for (const auto& quad : quads.value("quads", json::array())) {
            if (!quad.is_array() || quad.size() < 8) continue;
            // Averages the four corners. For 10,20 110,20 110,50 10,50 the width is 110 - 10 =
            // 100, the height 50 - 20 = 30 and the centre 60,35.
            double x = 0, y = 0;
            for (int i = 0; i < 4; ++i) {
                x += quad[2 * i].get<double>();
                y += quad[2 * i + 1].get<double>();
            }
            double width = std::abs(quad[2].get<double>() - quad[0].get<double>());
            double height = std::abs(quad[5].get<double>() - quad[1].get<double>());
            if (width <= 0 || height <= 0) continue;
            std::pair<double, double> point{x / 4, y / 4};
            // Quads from a cross-process frame are relative to that frame's viewport, while the
            // mouse works in the tab's. frame_offset() may scroll the frame within its parent,
            // which leaves the point inside the frame unchanged.
            if (!target.session.empty()) {
                auto offset = target.core->frame_offset(target.oopif_frame);
                point.first += offset.first;
                point.second += offset.second;
            }
            return point;
        }
        throw PageError(PageErrorKind::no_element, "元素不可见，无法点击");
    }
};

// Lets relative(), which is no member of Element, build one.
struct ElementAccess {
    static Element make(std::shared_ptr<const RemoteElement> remote, std::string description) {
        return Element(std::move(remote), std::move(description));
    }
};

json PageCore::evaluate(const ScriptTarget& target, const std::string& expression, bool by_value,
                        Millis timeout) {
    for (int attempt = 0;; ++attempt) {
        json params{{"expression", expression}, {"returnByValue", by_value}, {"awaitPromise", true}};
        // Looked up inside the loop, so the second attempt gets the new document's context instead
        // of the one just forgotten.
        if (!target.frame_id.empty()) params["contextId"] = world_for(target.frame_id);
        try {
            json answer = call("Runtime.evaluate", params, target.session, timeout);
            raise_script_error(answer);
            return answer.value("result", json::object());
        } catch (const PageError& error) {
            // A cached context may belong to a document replaced since, so a child frame gets one
            // more try. The expression can thus be sent twice, the second time to the new
            // document. Without a frame_id there is no cached context to renew, and the error goes
            // up to poll().
            if (attempt == 0 && !target.frame_id.empty() && context_lost(error)) {
                forget_world(target.frame_id);
                continue;
            }
            throw;
        }
    }
}

}  // namespace detail

using detail::RemoteElement;
using detail::ScriptTarget;

namespace {

// One pass of the finder. root: search below it; start: search after it.
json search_once(const ScriptTarget& target, const RemoteElement* root, const RemoteElement* start,
                 const Locator& locator, const std::string& mode, int index) {
    // Order matters here and below: the finder takes kind, value, name, root, mode, start and
    // index.
    const json args = json::array({locator_kind(locator), locator.value, locator.name});
    if (!root && !start) {
        // dump() turns each text into a quoted and escaped literal, so quotes or backslashes in a
        // locator cannot break the expression.
        std::string expression = "(" + std::string(page_scripts::FINDER) + ")(" + args[0].dump() + ", " +
                                 args[1].dump() + ", " + args[2].dump() + ", null, " + json(mode).dump() +
                                 ", null, " + std::to_string(index) + ")";
        return target.core->evaluate(target, expression, false);
    }
    const RemoteElement& anchor = root ? *root : *start;
    // A node cannot be written into an expression, so the script is called on the anchor's handle
    // and finds it as this; below decides whether it serves as root or as start.
    const std::string function = "function (k, v, n, m, i, below) { return (" +
                                 std::string(page_scripts::FINDER) +
                                 ")(k, v, n, below ? this : null, m, below ? null : this, i); }";
    json arguments = json::array();
    for (const auto& value : args) arguments.push_back({{"value", value}});
    arguments.push_back({{"value", mode}});
    arguments.push_back({{"value", index}});
    arguments.push_back({{"value", root != nullptr}});
    return anchor.call(function, arguments, false);
}

template <class Pass>
auto poll(std::optional<double> wait_seconds, Pass pass) {
    // A wait of 0 still makes one pass. The result type of pass needs empty(), which is why
    // searches for a single element wrap it in a vector.
    const auto deadline = Clock::now() + to_millis(wait_seconds.value_or(DEFAULT_ELEMENT_WAIT_SECONDS));
    for (;;) {
        std::optional<decltype(pass())> result;
        try {
            result = pass();
        } catch (const PageError& error) {
            // A page between two documents has nothing to search yet.
            if (!context_lost(error)) throw;
        }
        if (result && !result->empty()) return *result;
        auto now = Clock::now();
        // The time is checked after the pass, so a match in the last one still counts. If that
        // pass met a lost context, result is unset and an empty value is returned instead.
        if (now >= deadline) return result.value_or(decltype(pass()){});
        // The last sleep is cut to the time left: with 40 ms to go it lasts no longer than that,
        // and one more pass follows at the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(ELEMENT_POLL_INTERVAL, deadline - now));
    }
}

std::vector<std::shared_ptr<const RemoteElement>> wrap_all(const ScriptTarget& target, const json& remote) {
    std::vector<std::shared_ptr<const RemoteElement>> elements;
    if (is_null_object(remote)) return elements;
    // array_items() disposes of the array's handle; from here each item's handle belongs to its
    // own RemoteElement.
    for (auto& id : target.core->array_items(target.session, remote["objectId"].get<std::string>()))
        elements.push_back(std::make_shared<RemoteElement>(target, std::move(id)));
    return elements;
}

std::shared_ptr<const RemoteElement> wrap_one(const ScriptTarget& target, const json& remote) {
    if (is_null_object(remote)) return nullptr;
    return std::make_shared<RemoteElement>(target, remote["objectId"].get<std::string>());
}

}  // namespace

// ---- SearchScope ----

Element SearchScope::find(const Locator& locator, std::optional<double> wait_seconds) const {
    // Held for the whole search, so the root's handle is not released between passes.
    auto base = root();
    auto found = poll(wait_seconds, [&] {
        auto one = wrap_one(target(), search_once(target(), base.get(), nullptr, locator, "first", 1));
        return one ? std::vector{one} : std::vector<std::shared_ptr<const RemoteElement>>{};
    });
    // Not finding anything is no error here: the empty Element throws no_element only when it is
    // used.
    return found.empty() ? Element() : Element(found.front(), locator.describe());
}

std::vector<Element> SearchScope::find_all(const Locator& locator, std::optional<double> wait_seconds) const {
    auto base = root();
    // Ends with the first pass that finds anything, so a list the page is still filling may come
    // back in part.
    auto found = poll(wait_seconds, [&] {
        return wrap_all(target(), search_once(target(), base.get(), nullptr, locator, "all", 1));
    });
    std::vector<Element> elements;
    for (auto& remote : found) elements.push_back(Element(remote, locator.describe()));
    return elements;
}

Element SearchScope::wait_for(const Locator& locator, std::optional<double> wait_seconds) const {
    return find(locator, wait_seconds);
}

bool SearchScope::wait_until_displayed(const Locator& locator, std::optional<double> wait_seconds) const {
    auto base = root();
    auto found = poll(wait_seconds, [&] {
        auto one = wrap_one(target(), search_once(target(), base.get(), nullptr, locator, "displayed", 1));
        return one ? std::vector{one} : std::vector<std::shared_ptr<const RemoteElement>>{};
    });
    return !found.empty();
}

json SearchScope::run_script(const std::string& body) const {
    // The body has to use return to give a value; without one the result is a null json. On an
    // element the script finds its node as this. The line breaks around the body keep a // comment
    // on its last line from swallowing the closing brace.
    if (auto base = root()) return base->call("function () {\n" + body + "\n}").value("value", json());
    json result = target().core->evaluate(target(), "(function () {\n" + body + "\n})()", true);
    return result.value("value", json());
}

// ---- Element ----

Element::Element(std::shared_ptr<const RemoteElement> remote, std::string description)
    : remote_(std::move(remote)), description_(std::move(description)) {}

std::shared_ptr<const RemoteElement> Element::root() const {
    // Throws for an empty Element. A null root means a search of the whole document, so without
    // this check a search below a missing element would match anywhere on the page.
    need();
    return remote_;
}

const ScriptTarget& Element::target() const { return need().target; }

const RemoteElement& Element::need() const {
    if (!remote_)
        throw PageError(PageErrorKind::no_element,
                        "未找到页面元素" + (description_.empty() ? "" : "：" + description_));
    return *remote_;
}

bool Element::is_displayed() const { return need().call_checked(page_scripts::IS_DISPLAYED).get<bool>(); }

namespace {
Element relative(const RemoteElement& from, const char* function, const std::string& description) {
    json result = from.call(function, json::array(), false);
    // The navigation scripts answer undefined for a node that left its document and null for a
    // missing neighbour. The first throws, the second gives an empty Element.
    if (result.value("type", "") == "undefined")
        throw PageError(PageErrorKind::stale_element, "元素已不在页面中");
    auto remote = wrap_one(from.target, result);
    return remote ? detail::ElementAccess::make(remote, description) : Element();
}
}  // namespace

Element Element::next_sibling() const {
    return relative(need(), page_scripts::NEXT_SIBLING, description_ + " 的下一个元素");
}

Element Element::parent() const {
    return relative(need(), page_scripts::PARENT, description_ + " 的上级元素");
}

Element Element::after(const Locator& locator, int index, std::optional<double> wait_seconds) const {
    // Refers to the object held by this Element, which therefore has to live until the search is
    // over.
    const RemoteElement& start = need();
    auto found = poll(wait_seconds, [&] {
        auto one =
            wrap_one(start.target, search_once(start.target, nullptr, &start, locator, "nth_after", index));
        return one ? std::vector{one} : std::vector<std::shared_ptr<const RemoteElement>>{};
    });
    return found.empty() ? Element() : Element(found.front(), locator.describe());
}

std::vector<Element> Element::all_after(const Locator& locator, std::optional<double> wait_seconds) const {
    const RemoteElement& start = need();
    auto found = poll(wait_seconds, [&] {
        return wrap_all(start.target, search_once(start.target, nullptr, &start, locator, "all_after", 1));
    });
    std::vector<Element> elements;
    for (auto& remote : found) elements.push_back(Element(remote, locator.describe()));
    return elements;
}

void Element::click(bool by_script) const {
    const RemoteElement& remote = need();
    // The script click needs no coordinates, so it also works without a measurable box. The mouse
    // click below goes to a point, and whatever lies on top there receives it.
    if (by_script) {
        remote.call_checked(page_scripts::SCRIPT_CLICK);
        return;
    }
    auto [x, y] = remote.centre();
    remote.target.core->click_at(x, y);
}

void Element::hover() const {
    const RemoteElement& remote = need();
    auto [x, y] = remote.centre();
    remote.target.core->mouse("mouseMoved", x, y);
}

void Element::clear() const {
    const RemoteElement& remote = need();
    // Focus comes first because a key press has no target of its own and goes to whatever has the
    // focus.
    remote.call_checked(page_scripts::FOCUS_AND_SELECT);
    remote.target.core->key(stroke_for(Key::backspace));
    remote.call_checked(page_scripts::FORCE_EMPTY);
}

void Element::type(const std::string& text, bool clear_first) const {
    const RemoteElement& remote = need();
    // Clearing precedes the final focus step, after which the text is typed. Without clear_first
    // the text is added behind the content already there.
    if (clear_first) clear();
    remote.call_checked(page_scripts::FOCUS_AT_END);
    remote.target.core->type_text(text);
}

std::string Element::value() const { return need().call_checked(page_scripts::VALUE).get<std::string>(); }

std::string Element::text() const { return need().call_checked(page_scripts::TEXT).get<std::string>(); }

void Element::scroll_into_view() const { need().call_checked(page_scripts::SCROLL_INTO_VIEW); }

json Element::run_script_on(const std::string& body) const { return run_script(body); }

// ---- Frame ----

Frame::Frame(std::shared_ptr<const ScriptTarget> target) : target_(std::move(target)) {}

const ScriptTarget& Frame::target() const { return *target_; }

// The id sits in a different field for each kind of frame; the session tells which one is filled.
const std::string& Frame::frame_id() const {
    return target_->session.empty() ? target_->frame_id : target_->oopif_frame;
}

bool Frame::cross_process() const { return !target_->session.empty(); }

// ---- Page ----

Page::Page(std::shared_ptr<detail::PageCore> core)
    : core_(std::move(core)), main_(std::make_shared<ScriptTarget>(ScriptTarget{core_, {}, {}, {}})) {}

const ScriptTarget& Page::target() const { return *main_; }

const std::string& Page::tab_id() const { return core_->tab_id; }

namespace {
std::string read_location(detail::PageCore& core, const ScriptTarget& target, int item) {
    // Any failure within the five seconds, an open dialog included, gives an empty string, so an
    // empty title can also mean that the page could not be read.
    try {
        json value = core.evaluate(target, "[location.href, document.title]", true, Millis(5000))
                         .value("value", json());
        if (value.is_array() && value.size() == 2 && value[item].is_string())
            return value[item].get<std::string>();
    } catch (const std::exception&) {
        // An unreadable page has no address yet.
    }
    return {};
}
}  // namespace

std::string Page::url() const { return read_location(*core_, *main_, 0); }

std::string Page::title() const { return read_location(*core_, *main_, 1); }

// Joins three sources: the tab's frame tree, the frame elements of the main document and the
// recorded attachments. Frames of the main document come first in document order, then the
// remaining same-process ones, then nested cross-process ones.
std::vector<Frame> Page::frames() const {
    json tree = core_->call("Page.getFrameTree", json::object()).value("frameTree", json::object());
    // Same-process frames at any depth, depth first.
    std::vector<std::string> local;
    std::function<void(const json&)> collect = [&](const json& node) {
        for (const auto& child : node.value("childFrames", json::array())) {
            local.push_back(child.value("frame", json::object()).value("id", ""));
            collect(child);
        }
    };
    collect(tree);
    // Frame owners in document order decide the order; cross-process frames are only known there.
    std::vector<std::string> ordered;
    json list = core_->call("Runtime.evaluate",
                            {{"expression", "Array.from(document.querySelectorAll('iframe,frame'))"}});
    raise_script_error(list);
    if (auto id = list.value("result", json::object()).value("objectId", ""); !id.empty()) {
        for (const auto& owner : core_->array_items({}, id)) {
            try {
                json node =
                    core_->call("DOM.describeNode", {{"objectId", owner}}).value("node", json::object());
                if (auto frame = node.value("frameId", ""); !frame.empty()) ordered.push_back(frame);
            } catch (const PageError&) {
                // An owner that went away has no frame to list.
            }
            // Placed outside the try, so the handle is released when describeNode failed as well.
            core_->release({}, owner);
        }
    }
    std::map<std::string, std::string> oopif, parents;
    std::vector<std::string> oopif_order;
    {
        // Works on copies from here on, since the reader thread may change the maps while the list
        // is built.
        std::lock_guard lock(core_->events->mutex);
        oopif = core_->events->oopif;
        oopif_order = core_->events->oopif_order;
        parents = core_->events->parents;
    }
    std::vector<Frame> frames;
    // The attachment decides first, so a frame with a session is addressed through it. An id found
    // in neither source is left out.
    auto add = [&](const std::string& frame_id) {
        if (auto it = oopif.find(frame_id); it != oopif.end())
            frames.push_back(
                Frame(std::make_shared<ScriptTarget>(ScriptTarget{core_, it->second, {}, frame_id})));
        else if (std::find(local.begin(), local.end(), frame_id) != local.end())
            frames.push_back(Frame(std::make_shared<ScriptTarget>(ScriptTarget{core_, {}, frame_id, {}})));
    };
    for (const auto& frame_id : ordered) add(frame_id);
    for (const auto& frame_id : local)
        if (std::find(ordered.begin(), ordered.end(), frame_id) == ordered.end()) add(frame_id);
    // Cross-process frames nested deeper are known only from their attachment. Those of pages
    // kept in the back-forward cache stay attached too: a frame counts only below a listed one.
    std::vector<std::string> listed = ordered;
    listed.insert(listed.end(), local.begin(), local.end());
    // Repeats until a pass adds nothing, because a child may have attached before its parent. With
    // B inside A, A inside a listed frame and the order B, A, the first pass adds A, the second B,
    // and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& frame_id : oopif_order) {
            if (std::find(listed.begin(), listed.end(), frame_id) != listed.end()) continue;
            const std::string parent = parents.count(frame_id) ? parents.at(frame_id) : std::string();
            if (std::find(listed.begin(), listed.end(), parent) == listed.end()) continue;
            listed.push_back(frame_id);
            add(frame_id);
            grew = true;
        }
    }
    return frames;
}

void Page::click_at(int x, int y) const { core_->click_at(x, y); }

void Page::type_at_focus(const std::string& text) const { core_->type_text(text); }

void Page::press_key(Key key) const { core_->key(stroke_for(key)); }

void Page::set_download_folder(const std::filesystem::path& folder) const {
    // Comes first so that a refusal by the browser leaves this page's folder as it was. The
    // browser's write folder is shared by all its tabs; the one stored here only serves as the
    // target for this page's claims.
    browser().set_download_folder(folder);
    std::lock_guard lock(core_->mutex);
    core_->download_folder = folder;
}

std::filesystem::path Page::download_folder() const {
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->download_folder.empty()) return core_->download_folder;
    }
    return browser().download_folder();
}

// Call it before the click: a request is tied to the latest claim at the moment it is sent. The
// number returned is what claimed_download() takes.
long long Page::set_next_download_name(const std::string& file_name, const std::string& shows) const {
    return browser().set_next_download_name(download_folder(), file_name, shows);
}

Browser Page::browser() const { return Browser(core_->browser); }

bool Page::is_connected() const { return core_->conn->is_open(); }

// ---- Browser ----

Browser::Browser(std::shared_ptr<detail::BrowserCore> core) : core_(std::move(core)) {}

Browser Browser::attach(int port, Millis timeout) {
    HttpAnswer answer = http_get_local(port, "/json/version", timeout);
    // Parsed without exceptions; a broken body gives a value that is no object and falls under the
    // check below.
    json version = json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || !version.is_object() || !version.contains("webSocketDebuggerUrl"))
        throw PageError(PageErrorKind::protocol, "浏览器调试端口 " + std::to_string(port) + " 的应答无效");
    auto core = std::make_shared<detail::BrowserCore>();
    core->port = port;
    core->conn = CdpConnection::open(version.value("webSocketDebuggerUrl", ""), timeout);
    // Only registers the listener. Download events start once set_download_folder() has switched
    // them on.
    core->conn->add_listener(
        [downloads = core->downloads](const std::string&, const std::string& method, const json& params) {
            downloads->on_event(method, params);
        });
    return Browser(core);
}

int Browser::port() const { return core_->port; }

std::vector<TabInfo> Browser::tabs(Millis timeout) const {
    HttpAnswer answer = http_get_local(core_->port, "/json", timeout);
    json list = json::parse(answer.body, nullptr, false);
    std::vector<TabInfo> tabs;
    // An answer that is not a list gives no tabs instead of an error.
    if (!list.is_array()) return tabs;
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        tabs.push_back(TabInfo{entry.value("id", ""), entry.value("type", ""), entry.value("title", ""),
                               entry.value("url", "")});
    }
    return tabs;
}

Page Browser::page(const std::string& tab_id, Millis timeout) const {
    auto core = std::make_shared<detail::PageCore>();
    core->browser = core_;
    core->tab_id = tab_id;
    core->conn = CdpConnection::open(
        "ws://127.0.0.1:" + std::to_string(core_->port) + "/devtools/page/" + tab_id, timeout);
    // Set before the listener is added, since the first attach event already needs it to send a
    // command.
    core->events->conn = core->conn;
    core->conn->add_listener(
        [events = core->events](const std::string&, const std::string& method, const json& params) {
            events->on_event(method, params);
        });
    // Requests tell which click a late download answers; the page cannot notice this domain.
    core->conn->add_listener(
        [downloads = core_->downloads](const std::string&, const std::string& method, const json& params) {
            if (method == "Network.requestWillBeSent")
                downloads->on_request(params.value("request", json::object()).value("url", ""));
        });
    // The listeners have to be in place by now: enabling auto-attach reports the frames that
    // already exist, and events without a listener would be lost.
    core->call("Page.enable", json::object(), {}, timeout);
    // Only the addresses of requests are used, so the browser is told to buffer no response
    // bodies.
    core->call("Network.enable", {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}, {}, timeout);
    core->call("Target.setAutoAttach",
               {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}}, {}, timeout);
    return Page(core);
}

void Browser::set_download_folder(const std::filesystem::path& folder) const {
    const std::string path = utf8_of(std::filesystem::absolute(folder));
    // allowAndName makes the browser save each file under its guid, which is the name on_event()
    // looks for. The path is absolute because the browser has a working directory of its own.
    core_->conn->call("Browser.setDownloadBehavior",
                      {{"behavior", "allowAndName"}, {"downloadPath", path}, {"eventsEnabled", true}});
    // Locked only after the answer is in: the listener takes the same mutex for download events,
    // and holding it during the call could block the thread that delivers that answer.
    std::lock_guard lock(core_->downloads->mutex);
    core_->downloads->folder = std::filesystem::absolute(folder);
}

std::filesystem::path Browser::download_folder() const {
    std::lock_guard lock(core_->downloads->mutex);
    return core_->downloads->folder;
}

long long Browser::set_next_download_name(const std::filesystem::path& folder, const std::string& file_name,
                                          const std::string& shows) const {
    return core_->downloads->claim(folder, file_name, shows);
}

std::optional<DownloadRecord> Browser::claimed_download(long long claim) const {
    std::lock_guard lock(core_->downloads->mutex);
    // Claim 0 is shared by all unowned downloads and is therefore refused. An empty result means
    // no finished download has this claim so far; a record found may also be canceled or
    // move_failed, so its state has to be checked before the path is used.
    for (const auto& record : core_->downloads->finished)
        if (claim != 0 && record.claim == claim) return record;
    return std::nullopt;
}

std::vector<DownloadRecord> Browser::finished_downloads() const {
    std::lock_guard lock(core_->downloads->mutex);
    return core_->downloads->finished;
}

bool Browser::is_connected() const { return core_->conn->is_open(); }

}  // namespace vantora::tax_site
