/*
 * Finds out what the attached tab shows and clears away what an earlier attempt left there. One
 * script classifies the main document, and its JSON answer becomes a TabReading; when that says an
 * issuing form, the page and its frames are searched for a dialog over it. settle_tab acts on the
 * reading, by the continue button or a reload, and takes a new one after each move, so a later
 * decision rests on a fresh look. States that need no move go straight back to the caller.
 */
#include "tax_site/flows/tab_state.h"

#include "tax_site/flows/flow_error.h"
#include "tax_site/flows/flow_scripts.h"
#include "tax_site/flows/issuance_dialogs.h"
#include "tax_site/flows/tax_site_flow.h"

namespace vantora::tax_site::flows {

namespace {

using nlohmann::json;

// Counts moves, not looks: settle_tab reads the tab once before the loop and once after each move,
// so up to five readings are taken.
constexpr int SETTLE_ROUNDS = 4;

// The main document decides all but prompts, which may sit in a frame over the page.
const std::string PAGE_STATE = scripts::PRELUDE + R"JS(
const href = String(location.href);
const body = document.body ? norm(document.body.innerText || '') : '';
const title = String(document.title || '');
const shown = (selector) => Array.from(document.querySelectorAll(selector)).some(visible);
const userMenu = shown('.tdesign-demo-dropdown__text');
if (!userMenu && (shown('input[type="password"]') || body.includes('扫码登录') || body.includes('密码登录')))
  return { state: 'logged_out', detail: title };
if (Array.from(document.querySelectorAll('button, .t-button, a, span')).some((el) => visible(el) && textOf(el) === '发票下载PDF'))
  return { state: 'result_view', detail: '' };
const header = document.querySelector('div.second-level-header__left-title span');
if (href.includes('invoice-makeout') || (header && textOf(header).includes('蓝字发票开具'))) {
  const typed = Array.from(document.querySelectorAll('input[placeholder="请输入"], input[placeholder*="项目名称"]'))
    .some((el) => visible(el) && String(el.value || '').trim() !== '');
  return { state: typed ? 'filled_form' : 'issuing_form', detail: '' };
}
if (href.includes('invoice-business')) return { state: 'business_hall', detail: '' };
if (href.includes('loginb')) return { state: 'workbench', detail: '' };
if (location.protocol === 'chrome-error:' || /^HTTP ERROR \d+/m.test(body) ||
    (body.length < 400 && /(HTTP ERROR|Not Found|404|502|503|系统繁忙|系统异常|服务器错误|网络异常|页面不存在)/.test(title + ' ' + body)))
  return { state: 'error_page', detail: norm(title + ' ' + body).slice(0, 60) };
return { state: 'other', detail: '' };
)JS";

// A dialog on screen that is not the ticket drawer (the fresh form's own step).
const std::string OPEN_PROMPT = scripts::PRELUDE + R"JS(
const box = Array.from(document.querySelectorAll('.t-dialog, [role="dialog"], .el-dialog'))
  .find((el) => onScreen(el) && !el.closest('.t-drawer') && textOf(el));
return box ? textOf(box).slice(0, 60) : '';
)JS";

// Marks the old document so that the wait can tell the new one from it.
const std::string RELOAD =
    "window.__vantoraLeaving = 1; setTimeout(() => location.reload(), 0); return true;";
// The old document stays "complete" until the reload's timer fires. Without the mark the first
// poll could end the wait on the page that is about to go.
const std::string LOAD_STATE = "return window.__vantoraLeaving === 1 ? 'old' : document.readyState;";

// The names must match the strings PAGE_STATE returns; a new state needs both places. An unknown
// or empty name becomes other. There is no "prompt" here because read_tab_state sets that state
// itself.
TabState state_named(const std::string& name) {
    if (name == "issuing_form") return TabState::issuing_form;
    if (name == "result_view") return TabState::result_view;
    if (name == "filled_form") return TabState::filled_form;
    if (name == "business_hall") return TabState::business_hall;
    if (name == "workbench") return TabState::workbench;
    if (name == "logged_out") return TabState::logged_out;
    if (name == "error_page") return TabState::error_page;
    return TabState::other;
}

// The first context with text wins and the rest are not asked. A dialog without text gives an
// empty string, which the caller takes as no prompt.
std::string open_prompt_text(const Page& page) {
    const ScriptContexts contexts = contexts_of(page);
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        try {
            if (json text = contexts.at(i).run_script(OPEN_PROMPT); text.is_string() && !text.empty())
                return text.get<std::string>();
        } catch (const std::exception&) {
            // A frame that is going away holds no prompt.
        }
    }
    return {};
}

// Running out of time is not reported: the function just returns, and settle_tab learns from its
// next reading where the tab stands. An error from the first script, before the reload is under
// way, does reach the caller.
void reload(const Page& page, const Pacing& pacing) {
    page.run_script(RELOAD);
    const auto deadline = pacing.deadline(15);
    while (!pacing.passed(deadline)) {
        pacing.sleep(0.3);
        try {
            if (page.run_script(LOAD_STATE) == "complete") return;
        } catch (const std::exception&) {
            // Between documents.
        }
    }
}

void write(const LogCallback& log, const std::string& line) {
    if (log) log(line);
}

}  // namespace

// A non-object answer leaves the default reading, which is other with no detail. A dialog replaces
// filled_form as well as issuing_form; settle_tab reloads for either, so only the logged reason
// differs.
TabReading read_tab_state(const Page& page) {
    TabReading reading;
    try {
        const json answer = page.run_script(PAGE_STATE);
        if (!answer.is_object()) return reading;
        reading.state = state_named(answer.value("state", std::string()));
        reading.detail = answer.value("detail", std::string());
        if (reading.state == TabState::issuing_form || reading.state == TabState::filled_form) {
            if (std::string prompt = open_prompt_text(page); !prompt.empty()) {
                reading.state = TabState::prompt;
                reading.detail = prompt;
            }
        }
    } catch (const std::exception&) {
        // The state may already be set when something throws, for example when "detail" holds a
        // number and value() refuses to give it as a string. Resetting it keeps a half-read answer
        // from being acted on.
        reading.state = TabState::other;
    }
    return reading;
}

TabReading settle_tab(const Page& page, const TabPreparation& preparation, const LogCallback& log,
                      const Pacing& pacing) {
    bool reloaded_error = false;
    bool continued = false;
    TabReading reading = read_tab_state(page);
    for (int round = 0; round < SETTLE_ROUNDS; ++round) {
        switch (reading.state) {
            case TabState::result_view:
                write(log, "页面状态：上一张发票的开具结果仍在页面上");
                // Must run before the click or reload below, which take the result off the page.
                // It runs on each round that finds a result view, so it may be called more than
                // once in one settling.
                if (preparation.on_result_view) preparation.on_result_view();
                // A click that left the result standing (something lay over the button) is not tried twice.
                if (continued || !click_continue_invoice_if_available(page, 1.5, log, pacing)) {
                    write(log, "未能通过【继续开票】离开结果页面，重新打开开票页面");
                    reload(page, pacing);
                }
                // Set after a reload too. If round one clicks and the next reading is still a
                // result view, the condition above stops at this flag and goes straight to the
                // reload.
                continued = true;
                break;
            case TabState::prompt:
                write(log, "页面状态：开票页面上有未关闭的弹窗（" + reading.detail + "），重新打开开票页面");
                reload(page, pacing);
                break;
            case TabState::filled_form:
                write(log, "页面状态：开票表单中留有上次填写的内容，重新打开开票页面");
                reload(page, pacing);
                break;
            case TabState::logged_out:
                throw TaxSiteFlowError::for_operator(
                    "税局网站未登录或登录已失效，请在税局浏览器中扫码登录后再开始自动开票");
            case TabState::error_page:
                // One reload per call is allowed for error pages. The flag is not cleared by other
                // states in between, so error page, form with typing, error page ends in the
                // throw.
                if (reloaded_error)
                    throw TaxSiteFlowError::for_operator(
                        "税局页面出错（" + reading.detail +
                        "），请在税局浏览器中打开蓝字发票开具页面后再开始自动开票");
                write(log, "页面状态：税局页面出错（" + reading.detail + "），重新加载页面");
                reloaded_error = true;
                reload(page, pacing);
                break;
            default:
                return reading;
        }
        reading = read_tab_state(page);
    }
    // Reached after the fourth move. This last reading has not been through the switch, so the
    // caller may get a state that would otherwise have led to another move.
    return reading;
}

}  // namespace vantora::tax_site::flows
