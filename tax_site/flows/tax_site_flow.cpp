/*
 * Issues one invoice by driving the tax site's page, from wherever the tab stands to the PDF on
 * disk. run_tax_site_flow settles the tab, picks a branch by header and address, and runs the
 * remaining stages through StepRunner, which collects their log lines and names the step that
 * failed. Navigation steps answer false or throw, and a false one ends the chain. The turning
 * point is the submitted flag, set just before the submit click: before it a failure means no
 * invoice, after it an unexplained failure is reported as issued. AfterSubmit then waits for the
 * result page and fetches the PDF.
 */
#include "tax_site/flows/tax_site_flow.h"

#include "tax_site/diagnostic_log.h"
#include "tax_site/flows/flow_scripts.h"
#include "tax_site/flows/invoice_data.h"
#include "tax_site/flows/invoice_form.h"
#include "tax_site/flows/invoice_pdf.h"
#include "tax_site/flows/issuance_dialogs.h"
#include "tax_site/flows/tab_state.h"
#include "tax_site/text_util.h"

#include <cmath>
#include <vector>

namespace vantora::tax_site::flows {

namespace {

using nlohmann::json;

void write(const LogCallback& log, const std::string& line) {
    if (log) log(line);
}

// Turns an empty search result into a no_element error that names the locator, so that callers can
// chain a click onto the result without testing it first.
Element need(Element element, const Locator& locator) {
    if (!element) throw PageError(PageErrorKind::no_element, "未找到元素：" + locator.describe());
    return element;
}

// For text placed between double quotes in a CSS selector: A"B becomes A\"B, and a backslash is
// doubled. Going byte by byte is fine for Chinese names, since the bytes of a multi-byte UTF-8
// character never equal a quote or backslash.
std::string css_string(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A caller that passes no query is never stopped.
bool stopped(const StopQuery& stop_requested) { return stop_requested && stop_requested(); }

const std::string ISSUING_HEADER = scripts::PRELUDE + R"JS(
const el = document.querySelector('div.second-level-header__left-title span');
return !!el && textOf(el).includes('蓝字发票开具');
)JS";

// The drawer is tested before the form because the form's words can be in the body text behind an
// open drawer. The second test needs a dark mask covering at least 80% of the viewport both ways.
// An empty answer means neither is there yet.
const std::string NEXT_FORM_STATE = scripts::PRELUDE + R"JS(
const TITLE = '选择开具信息';
if (Array.from(document.querySelectorAll('.t-drawer.t-drawer--open, .t-drawer')).some((el) => onScreen(el) && textOf(el).includes(TITLE))) return 'ticket_drawer';
const vw = viewportWidth(), vh = viewportHeight();
const mask = Array.from(document.querySelectorAll('.t-drawer__mask')).some((m) => {
  if (!onScreen(m)) return false;
  const r = m.getBoundingClientRect();
  return r.width >= vw * 0.8 && r.height >= vh * 0.8 && String(getComputedStyle(m).backgroundColor).includes('rgba(0, 0, 0');
});
if (mask && Array.from(document.querySelectorAll('.t-drawer__content-wrapper, .t-drawer')).some((el) => onScreen(el) && textOf(el).includes(TITLE))) return 'ticket_drawer_mask';
const body = document.body ? (document.body.innerText || '') : '';
if (body.includes('蓝字发票开具') && body.includes('开票信息') && body.includes('发票开具')) return 'invoice_form';
return '';
)JS";

// An element's text includes that of its children, so the body and large containers match too. The
// size limit passes over them: a 1200 px wide container is skipped, a 300 by 80 tile is taken. The
// first fit in document order wins, and its coordinates are relative to the viewport, as the click
// by coordinates needs them.
const std::string FIND_BLUE_ENTRY_BY_SCRIPT = R"JS(
for (const el of document.querySelectorAll('*')) {
  const t = el.innerText || el.textContent || '';
  if (!t.includes('蓝字发票') || el.offsetParent === null) continue;
  const r = el.getBoundingClientRect();
  if (r.width > 0 && r.height > 0 && r.width < 500 && r.height < 200)
    return { found: true, text: t.trim().slice(0, 50), x: r.left, y: r.top, width: r.width, height: r.height };
}
return { found: false };
)JS";

// Asks only whether a dialog is in the document, not whether it can be seen; start_issuing has
// waited for a displayed one before this runs.
const std::string HAS_DIALOG = "return document.querySelectorAll('.t-dialog').length > 0;";

// click() by script fires only a click event, so the mouse down and up are sent separately for a
// widget that listens to those. The first input with a size and a top edge not above the viewport
// is used.
const std::string OPEN_KIND_BOX = R"JS(
const input = Array.from(document.querySelectorAll('input')).find((el) => {
  if (!String(el.getAttribute('placeholder') || '').includes('请选择')) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.top >= 0;
});
if (!input) return false;
input.focus();
input.click();
input.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
input.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, cancelable: true }));
return true;
)JS";

const std::string ORDINARY_OPTION_SHOWN = R"JS(
return Array.from(document.querySelectorAll('*')).some((el) => {
  if (!(el.innerText || el.textContent || '').includes('普通发票')) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.top >= 0;
});
)JS";

// Returns true at once while the keys are still to come: the second arrow goes out after 200 ms
// and Enter after 400 ms. The caller must wait longer than that before it reads the input or
// confirms. The failure answer is a string so that it can be logged.
const std::string CHOOSE_BY_KEYBOARD = R"JS(
const input = Array.from(document.querySelectorAll('input')).find((el) => String(el.getAttribute('placeholder') || '').includes('请选择'));
if (!input) return 'no input';
input.focus();
const key = (k, code) => input.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: k, keyCode: code, which: code, bubbles: true, cancelable: true }));
key('ArrowDown', 40);
setTimeout(() => key('ArrowDown', 40), 200);
setTimeout(() => key('Enter', 13), 400);
return true;
)JS";

const std::string ORDINARY_CHOSEN = R"JS(
return Array.from(document.querySelectorAll('input')).some((el) =>
  String(el.getAttribute('placeholder') || '').includes('请选择') && String(el.value || '').includes('普通发票'));
)JS";

// Real buttons come first. The wider search takes an element only if it carries an onclick
// attribute, because the containers around the button hold the same text and would otherwise match
// before it.
const std::string CONFIRM_KIND = R"JS(
const boxed = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && r.top >= 0; };
const says = (el) => (el.innerText || el.textContent || '').includes('确定');
let target = Array.from(document.querySelectorAll('button')).find((el) => says(el) && boxed(el));
if (!target) target = Array.from(document.querySelectorAll('*')).find((el) => says(el) && el.hasAttribute('onclick') && boxed(el));
if (!target) return false;
target.click();
target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
target.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, cancelable: true }));
return true;
)JS";

// The hall's detail page may hold a "请输入" input of its own: only the issuing page's address counts.
const std::string FORM_LOADED = R"JS(
return String(location.href).includes('/blue-invoice-makeout/invoice-makeout') &&
  !!document.querySelector('input[placeholder*="请输入"], .form-list-wrap__form');
)JS";

// A form whose fields still stand behind a message stays where it was: nothing was issued.
const std::string FORM_MESSAGE = scripts::PRELUDE + R"JS(
const box = Array.from(document.querySelectorAll('.t-message, .t-alert, .t-form__status, .t-input__extra, .t-form__help'))
  .find((el) => visible(el) && textOf(el));
return box ? textOf(box) : '';
)JS";

// Collects a step's lines and hands them on with the buyer's prefix once the step ends.
class StepRunner {
  public:
    // Only a reference to the callback is kept, so it must outlive the runner; the prefix is
    // owned.
    StepRunner(const LogCallback& log, std::string prefix) : log_(log), prefix_(std::move(prefix)) {}

    void line(const std::string& text) const { write(log_, prefix_ + text); }

    // Runs one step and gives its answer. Lines the step writes to the callback it receives are
    // held until it ends, then go out before the failure line, so the log reads in order but late.
    // A step that returns false is remembered by name; one that throws always leaves here as a
    // TaxSiteFlowError.
    template <class Step>
    bool run(const std::string& name, Step&& step) const {
        std::vector<std::string> lines;
        const LogCallback collect = [&lines](const std::string& text) { lines.push_back(text); };
        bool ok = false;
        try {
            ok = step(collect);
        } catch (TaxSiteFlowError& error) {
            forward(lines);
            line(name + "异常: " + error.what());
            // A name set deeper down is more exact and is kept. The error is caught by reference,
            // so the rethrow below carries the name added here.
            if (error.step().empty()) error.in_step(name);
            throw;
        } catch (const std::exception& error) {
            forward(lines);
            line(name + "异常: " + error.what());
            throw TaxSiteFlowError(error.what()).in_step(name);
        }
        forward(lines);
        if (!ok) {
            line(name + "未完成");
            // Only a false return sets this, since a thrown error carries its step itself. The
            // member is mutable because run is const; it holds the latest such step.
            failed_step_ = name;
        }
        return ok;
    }
    const std::string& failed_step() const { return failed_step_; }

  private:
    void forward(const std::vector<std::string>& lines) const {
        for (const auto& text : lines)
            if (auto trimmed = trim_blanks(text); !trimmed.empty()) line(trimmed);
    }

    const LogCallback& log_;
    std::string prefix_;
    mutable std::string failed_step_;
};

}  // namespace

// Makes the target company the active one. Failures inside the switching sequence are logged and
// become false, so the caller needs no handler for them. True after a switch means that each click
// went through; the active company is not read again here.
bool ensure_correct_identity(const Page& page, const std::string& target, const LogCallback& log,
                             const Pacing& pacing) {
    write(log, "🚀 [模块] 开始执行身份检测及切换流程...");
    // The title attribute must equal the name in full, so a longer name that merely starts with
    // the target does not count as already active.
    if (page.find(Locator::css(".leftTopItem .title[title=\"" + css_string(target) + "\"]"),
                  pacing.wait(2))) {
        write(log, "✅ 检测到当前界面已激活正确的开票企业：[" + target + "]，跳过切换操作以防风控！");
        return true;
    }
    write(log, "🔄 当前企业未匹配，开始执行切换操作至 [" + target + "]...");
    try {
        write(log, "👉 悬停用户名菜单...");
        human_delay(1.5, 3.0, pacing);
        Element menu = page.find(Locator::css(".tdesign-demo-dropdown__text"), pacing.wait(10));
        if (!menu) {
            write(log, "❌ 未在页面找到身份切换下拉菜单，可能当前不在主工作台！");
            return false;
        }
        // The account entry is looked for only after the hover and a pause, as the menu has to
        // open first.
        menu.hover();
        human_delay(1.5, 2.5, pacing);
        write(log, "👉 点击【账户中心】...");
        const Locator account =
            Locator::xpath("//span[contains(@class, 'grBtnTitle') and contains(., '账户中心')]");
        need(page.find(account, pacing.wait(DEFAULT_ELEMENT_WAIT_SECONDS)), account).click();
        human_delay(2.0, 3.5, pacing);
        write(log, "👉 点击【身份切换】...");
        const Locator identity = Locator::text_contains("身份切换");
        need(page.find(identity, pacing.wait(DEFAULT_ELEMENT_WAIT_SECONDS)), identity).click();
        human_delay(1.5, 3.0, pacing);
        write(log, "🔍 正在企业列表中寻找：[" + target + "]并点击切换...");
        // XPath 1.0 has no escape for a quote inside a string literal, so the name goes through
        // xpath_literal instead of being pasted between quotes.
        const Locator row_locator = Locator::xpath("//tr[contains(@class, 'el-table__row') and contains(., " +
                                                   xpath_literal(target) + ")]");
        Element row = need(page.find(row_locator, pacing.wait(DEFAULT_ELEMENT_WAIT_SECONDS)), row_locator);
        const Locator switch_locator = Locator::text_contains("切换");
        // The search stays inside the company's row. Over the whole page the same text would also
        // match the other rows and the 身份切换 entry clicked earlier.
        need(row.find(switch_locator, pacing.wait(2)), switch_locator).click();
        human_delay(1.5, 3.0, pacing);
        write(log, "👉 点击弹出提示的【确定】...");
        const Locator ok =
            Locator::xpath("//button[contains(@class, 'el-button--primary') and contains(., '确定')]");
        need(page.find(ok, pacing.wait(DEFAULT_ELEMENT_WAIT_SECONDS)), ok).click();
        write(log, "✅ 完美！身份切换操作全部执行成功！并且已完美清除自动化标识！");
        human_delay(3.0, 5.0, pacing);
        return true;
    } catch (const std::exception& error) {
        write(log, std::string("❌ 自动执行身份切换时出现错误：") + error.what());
        return false;
    }
}

// True means that the hall was already open or that its menu entry was clicked, not that the hall
// has loaded. The wait for that lies in find_entry, which looks for the next entry with waits of
// its own.
bool enter_invoice_business(const Page& page, const LogCallback& log, const Pacing& pacing) {
    write(log, "🚀 [模块] 尝试进入【发票业务】大厅...");
    // The header must read exactly 发票业务 once blanks are trimmed. A looser match would also hit the
    // menu entry of the same name and skip the click that is needed.
    const Locator hall = Locator::xpath(
        "//div[contains(@class, 'second-level-header__left-title')]//span[normalize-space(.) = '发票业务']");
    if (page.find(hall, pacing.wait(2))) {
        write(log, "✅ 智能诊断：检测到当前已处于【发票业务】大厅内，跳过主菜单点击以此防重载！");
        return true;
    }
    write(log, "👉 点击主菜单【发票业务】...");
    if (Element entry = page.find(Locator::text_contains("发票业务"), pacing.wait(15))) {
        entry.click();
        human_delay(1.0, 2.0, pacing);
        return true;
    }
    write(log, "❌ 未能在当前页面找到【发票业务】入口！");
    return false;
}

namespace {

// A trusted click, or the element's own click by script when the trusted one fails.
void click_or_script_click(const Element& element) {
    try {
        element.click();
    } catch (const std::exception&) {
        element.click(true);
    }
}

// From the business hall to an empty issuing form, one step per stage of the way.
struct FormNavigation {
    const Page& page;
    const LogCallback& log;
    const Pacing& pacing;
    // Taken when the navigation begins, so the waiting time in the failure lines covers all stages
    // so far, not just the one that failed.
    std::chrono::steady_clock::time_point start;

    void say(const std::string& line) const { write(log, line); }
    std::string waited() const { return one_decimal(pacing.seconds_since(start)); }

    // The displayed entry of the first locator that shows one, else whatever the last one found.
    Element find_entry() const {
        // Ordered from the narrowest match to the widest, since the last one also fits other texts
        // about blue invoices. Each gets up to 5 seconds before pacing, so a page with none of
        // them costs about 25 before the script search starts.
        const std::vector<Locator> locators = {
            Locator::xpath("//div[contains(@class, 'app_name__bold') and contains(., '蓝字发票')]"),
            Locator::xpath("//*[contains(text(), '蓝字发票开具')]"),
            Locator::xpath("//*[contains(text(), '蓝字发票') and contains(text(), '开具')]"),
            Locator::text_contains("蓝字发票开具"),
            Locator::text_contains("蓝字发票"),
        };
        Element entry;
        for (const auto& locator : locators) {
            try {
                Element found = page.find(locator, pacing.wait(5));
                if (!found) continue;
                // Kept before the visibility test, so a hidden match, or one whose test throws, is
                // still returned if nothing better turns up. It remains useful because open_entry
                // can click it by script. Example: the first locator finds a hidden element and
                // the fourth a displayed one, so the fourth is returned.
                entry = found;
                if (found.is_displayed()) {
                    say("✅ 找到目标：" + locator.describe());
                    break;
                }
            } catch (const std::exception&) {
                // The next locator may still find it.
            }
        }
        return entry;
    }

    // The script's own search and a click at the centre of what it found.
    bool click_entry_by_script() const {
        say("尝试通过 JS 查找...");
        json found = page.run_script(FIND_BLUE_ENTRY_BY_SCRIPT);
        if (!found.is_object() || !found.value("found", false)) {
            say("❌ 实际等待 " + waited() + " 秒，未能找到【蓝字发票开具】且其处于可见状态！");
            return false;
        }
        say("JS 找到元素：" + found.value("text", std::string()));
        // The centre is the corner plus half the size: x 100 with width 200 gives 200, y 40 with
        // height 60 gives 70. Missing numbers count as 0.
        const double x = found.value("x", 0.0) + found.value("width", 0.0) / 2;
        const double y = found.value("y", 0.0) + found.value("height", 0.0) / 2;
        if (x > 0 && y > 0) {
            // The cast cuts the fraction off, so 200.5 becomes 200, which is still well inside the
            // element.
            const int px = static_cast<int>(x), py = static_cast<int>(y);
            say("点击坐标：(" + std::to_string(px) + ", " + std::to_string(py) + ")");
            page.click_at(px, py);
            human_delay(2.0, 3.5, pacing);
            say("✅ 点击成功");
        }
        return true;
    }

    // The script search is used only when no locator found anything. An element that was found but
    // refuses the normal click gets a click by script, and if that throws too the error leaves the
    // navigation for StepRunner to report.
    bool open_entry() const {
        say("🚀 [模块] 开始【开具发票】第一阶段：寻找蓝字发票开具入口...");
        say("⏳ 正在等待大厅重载跳转... 寻找【蓝字发票开具】(最高容忍 30 秒)");
        Element entry = find_entry();
        if (!entry) return click_entry_by_script();
        try {
            entry.click();
            say("✅ 点击成功");
        } catch (const std::exception&) {
            entry.click(true);
            say("✅ 通过 JS 点击成功");
        }
        human_delay(2.0, 3.5, pacing);
        return true;
    }

    // Goes from the detail page to the ticket kind dialog. A timeout gives false with a log line;
    // a button that vanishes between the wait and the click throws from need instead.
    bool start_issuing() const {
        say("⏳ 等待细则界面加载出【立即开票】...");
        const Locator start_now = Locator::text_contains("立即开票");
        if (!page.wait_until_displayed(start_now, pacing.wait(30))) {
            say("❌ 实际等待 " + waited() + " 秒，未能找到【立即开票】且其处于可见状态！");
            return false;
        }
        human_delay(2.0, 3.0, pacing);
        // Searched again because the wait above only says that the button was displayed and the
        // pause after it gives the page time to redraw. No waiting is needed for this second
        // search.
        click_or_script_click(need(page.find(start_now, 0), start_now));
        human_delay(2.0, 3.0, pacing);
        say("⏳ 等待选票类型弹窗出现...");
        if (!page.wait_until_displayed(Locator::css(".t-dialog"), pacing.wait(15))) {
            say("❌ 15 秒超时：开票类型选择弹窗未出现！");
            return false;
        }
        human_delay(2.0, 3.0, pacing);
        say("👉 下拉选择发票种类：普通发票");
        return true;
    }

    // The page, or the first frame, that holds the ticket kind dialog.
    std::optional<std::size_t> dialog_context(const ScriptContexts& contexts) const {
        // The script's answer is JSON, so it is compared with true: null or a string counts as no.
        // An error here reaches the caller, whereas a frame that fails below is logged and passed
        // over.
        const bool main_has = page.run_script(HAS_DIALOG) == true;
        say(std::string("🔍 主 frame 含弹窗：") + (main_has ? "true" : "false"));
        if (main_has) {
            say("✅ 弹窗在主 frame 内");
            return 0;
        }
        for (std::size_t i = 0; i < contexts.frames.size(); ++i) {
            try {
                const bool has = contexts.frames[i].run_script(HAS_DIALOG) == true;
                say("Frame[" + std::to_string(i) + "] has_dialog=" + (has ? "true" : "false"));
                if (has) {
                    say("✅ 弹窗在 Frame[" + std::to_string(i) + "] 内");
                    // The index counts the page itself as 0, in step with ScriptContexts::at, so a
                    // dialog in frames[2] gives 3.
                    return i + 1;
                }
            } catch (const std::exception& error) {
                say("Frame[" + std::to_string(i) + "] 检查异常：" + error.what());
            }
        }
        say("❌ 所有 frame 中均未找到弹窗 DOM！无法操作。");
        return std::nullopt;
    }

    // Opens the box, waits for the options, picks by keyboard and confirms, all in the one context
    // that holds the dialog; the same scripts in another frame would not find its inputs. The
    // order is fixed, since the option check finds nothing before the list is open. Page errors
    // become false, other errors pass through.
    bool choose_ordinary_kind(const SearchScope& context) const {
        try {
            say("📍 第一步：点击'请选择'输入框...");
            if (context.run_script(OPEN_KIND_BOX) != true) {
                say("❌ 点击失败：未找到请选择输入框");
                return false;
            }
            say("✅ 成功点击'请选择'输入框");
            say("⏳ 等待下拉选项加载...");
            pacing.pause(2.0);

            say("📍 第二步：等待并点击'普通发票'选项...");
            say("⏳ 等待下拉选项完全加载...");
            pacing.pause(3.0);
            if (context.run_script(ORDINARY_OPTION_SHOWN) != true) {
                say("❌ 未找到'普通发票'选项");
                return false;
            }
            say("✅ 找到'普通发票'选项，使用键盘操作选择...");
            json keyed = context.run_script(CHOOSE_BY_KEYBOARD);
            if (keyed != true) {
                say("❌ 键盘操作失败：" + (keyed.is_string() ? keyed.get<std::string>() : keyed.dump()));
                return false;
            }
            say("✅ 已发送键盘操作：向下箭头两次 + 回车");
            // The keys go out 200 ms apart inside the page, whatever the flow's pace.
            pacing.sleep(std::max(2.0 * pacing.pause_scale, 0.6));
            // A mismatch is only logged and the confirm click still follows. The preparation step
            // that comes after the navigation deals with the ticket type again.
            if (context.run_script(ORDINARY_CHOSEN) == true)
                say("✅ 验证成功：输入框已显示'普通发票'");
            else
                say("⚠️ "
                    "警告：键盘操作成功但输入框未显示'普通发票'，可能是正常行为");

            say("📍 第三步：点击【确定】按钮...");
            human_delay(0.5, 1.0, pacing);
            if (context.run_script(CONFIRM_KIND) != true) {
                say("❌ 点击失败：未找到确定按钮");
                return false;
            }
            say("✅ 成功点击【确定】按钮");
            human_delay(0.5, 1.0, pacing);
            return true;
        } catch (const PageError& error) {
            say(std::string("❌ 执行点击失败：") + error.what());
            return false;
        }
    }

    // Each of the 30 rounds is one look and one paced pause, so the second count in the log is
    // really the round number and real time moves with the pacing. The waiting line appears in
    // rounds 1, 6, 11, 16, 21 and 26.
    bool wait_for_form() const {
        say("📍 第四步：检测页面跳转完成...");
        for (int round = 1; round <= 30; ++round) {
            bool loaded = false;
            try {
                loaded = page.run_script(FORM_LOADED) == true;
            } catch (const PageError&) {
                // The page is between documents while the form loads.
            }
            if (loaded) {
                say("✅ 页面跳转完成 (在第 " + std::to_string(round) + " 秒检测到)");
                say("✅ 页面跳转成功，进入发票表单页面");
                human_delay(2.0, 3.5, pacing);
                return true;
            }
            if (round % 5 == 1) say("⏳ 仍在等待页面加载... (" + std::to_string(round) + "秒)");
            pacing.pause(1.0);
        }
        say("❌ 页面30秒后仍未加载完成！");
        return false;
    }
};

}  // namespace

// Each stage runs only if the one before succeeded. The frames are collected after the dialog has
// appeared, because a list made earlier could lack the frame that holds it. The list stays in a
// local because both the index and the context chosen by it refer to it.
bool navigate_to_invoice_form(const Page& page, const LogCallback& log, const Pacing& pacing) {
    const FormNavigation way{page, log, pacing, pacing.now()};
    if (!way.open_entry() || !way.start_issuing()) return false;
    const ScriptContexts contexts = contexts_of(page);
    const auto context = way.dialog_context(contexts);
    return context && way.choose_ordinary_kind(contexts.at(*context)) && way.wait_for_form();
}

// Looks at least once, even with a timeout of zero, as the deadline is tested after the look. A
// ticket drawer is accepted after a short pause, while a bare form must first prove steady,
// because its drawer may still be on the way.
bool wait_for_next_invoice_form_ready(const Page& page, double timeout_seconds, const Pacing& pacing) {
    const auto deadline = pacing.deadline(timeout_seconds);
    std::optional<std::chrono::steady_clock::time_point> form_since;
    while (true) {
        std::string answer;
        try {
            json state = page.run_script(NEXT_FORM_STATE);
            if (state.is_string()) answer = state.get<std::string>();
        } catch (const std::exception&) {
        }
        if (answer == "ticket_drawer" || answer == "ticket_drawer_mask") {
            pacing.pause(0.8);
            return true;
        }
        if (answer == "invoice_form") {
            if (!form_since) form_since = pacing.now();
            // With a wait scale of 1, a form first seen at 2.0 s is accepted at the first look
            // from 3.5 s on. A drawer that shows up in between is answered by the branch above
            // instead.
            if (pacing.seconds_since(*form_since) >= 1.5 * pacing.wait_scale) return true;
        } else {
            // An empty answer, which is also what a failed script leaves, starts the count anew.
            // Two short glimpses of the form therefore never add up to a steady one.
            form_since.reset();
        }
        if (pacing.passed(deadline)) return false;
        pacing.pause(0.3);
    }
}

// True means that the button was clicked, even if the next form did not appear in time; that is
// only logged. Callers that depend on the form must look for themselves, as settle_tab does with
// its next reading. False means that no button was found before the deadline.
bool click_continue_invoice_if_available(const Page& page, double wait_seconds, const LogCallback& log,
                                         const Pacing& pacing) {
    const auto deadline = pacing.deadline(wait_seconds);
    while (true) {
        if (Element button = page.find(Locator::text_contains("继续开票"), pacing.wait(0.3))) {
            click_or_script_click(button);
            write(log, "已点击继续开票，等待下一张开票页面就绪...");
            if (wait_for_next_invoice_form_ready(page, 6, pacing))
                write(log, "下一张开票页面已就绪");
            else
                write(log, "等待下一张开票页面就绪超时，将继续后续流程");
            return true;
        }
        if (pacing.passed(deadline)) return false;
        pacing.pause(0.2);
    }
}

namespace {

// After the submit: the result page, its number and the PDF. The invoice exists from here on, so
// nothing here sends the task back to waiting, and the operator's stop waits for the download.
struct AfterSubmit {
    const Page& page;
    const StepRunner& steps;
    const Pacing& pacing;
    const store::TaskRecord& task;
    const std::string& buyer;
    const std::filesystem::path& pdf_dir;

    // True once the result page shows its PDF button; a prompt that is not ours ends the task,
    // and since it holds the submit back, nothing was issued.
    void wait_for_result() const {
        steps.line("表单填写完成，等待发票下载按钮...");
        auto deadline = pacing.deadline(30);
        while (!pacing.passed(deadline)) {
            // The button is looked for before any prompt, so once the result is there a dialog on
            // the page can no longer end the task as a failure.
            if (page.find(Locator::text_contains("发票下载PDF"), pacing.wait(0.5))) return;
            // The bank prompt can come late, after the submit: it holds nothing back and is no
            // submit prompt, so it is closed and the wait goes on.
            if (close_bank_prompt_if_shown(page, {}, pacing)) continue;
            const SubmitPromptCheck prompt = check_invoice_submit_confirm_prompt(page);
            if (prompt.status == "matched" && prompt.clicked) {
                steps.line("检测到开具确认提示弹窗，已点击确定，等待3秒后继续等待发票下载PDF按钮...");
                pacing.pause(3.0);
                // The confirmation lets the submit go on, so the full wait starts again from here.
                // A prompt confirmed at second 28 still leaves 30 seconds for the result.
                deadline = pacing.deadline(30);
            } else if (prompt.status == "matched") {
                // A plain error, not an issued one. The caller passes it on unchanged, so the task
                // is not marked as having an invoice.
                throw TaxSiteFlowError("检测到开具确认提示弹窗但未找到确定按钮: " + prompt.text)
                    .in_step("提交开具");
            } else if (prompt.status == "unmatched") {
                throw TaxSiteFlowError("检测到未配置关键词的开具提示弹窗: " + prompt.text)
                    .in_step("提交开具");
            } else {
                pacing.pause(0.2);
            }
        }
        // Decides what a timeout means. A message on the form says that the site refused, which is
        // a plain failure. No message, or a script that cannot run, leaves the outcome open and so
        // counts as issued without a number.
        std::string message;
        try {
            if (json text = page.run_script(FORM_MESSAGE); text.is_string())
                message = text.get<std::string>();
        } catch (const std::exception&) {
        }
        if (!message.empty())
            throw TaxSiteFlowError("等待发票下载按钮超时，税局提示：" + message).in_step("提交开具");
        throw TaxSiteFlowError::issued("等待发票下载按钮超时", "等待开具结果", "");
    }

    TaxSiteFlowResult download(const StopQuery& stop_requested) const {
        steps.line("已检测到发票下载PDF按钮，开始获取发票号码...");
        // Read while the result page is still up, since moving on to the next form takes it away.
        // It serves only the error below; on success the number comes with the PDF result. No
        // number found gives an empty string.
        const std::string number = get_invoice_number(page).value_or("");
        steps.line("开始下载发票 PDF...");
        const auto download_start = pacing.now();
        // The task's recorded number, not the page's: the PDF's own number decides a fresh one.
        const InvoicePdfResult pdf =
            download_invoice_pdf(page, pdf_dir, {task.task_id, buyer, task.invoice_number}, pacing);
        if (!pdf.path) {
            // The next task needs a fresh form; this one's PDF may still land in its own folder.
            continue_to_next_form();
            throw TaxSiteFlowError::issued("发票文件下载失败：" + pdf.failure, "下载发票PDF", number);
        }
        steps.line("发票 PDF 已稳定落地：" + utf8_of(pdf.path->filename()) + "，下载确认用时 " +
                   one_decimal(pacing.seconds_since(download_start)) + " 秒");
        // With a stop requested the result page is left standing. The PDF is already stored, so
        // nothing of this task is lost, and a later run's settling step moves the tab on.
        if (!stopped(stop_requested)) continue_to_next_form();
        return {pdf.invoice_number, utf8_of(*pdf.path)};
    }

    // Errors end here as a log line. The invoice is already issued, so a failed move to the next
    // form must not replace the result or the error that the caller is about to give.
    void continue_to_next_form() const {
        steps.line("准备点击继续开票...");
        try {
            click_continue_invoice_if_available(
                page, 1.5, [&](const std::string& line) { steps.line(line); }, pacing);
        } catch (const std::exception& error) {
            steps.line(std::string("未能自动点击继续开票: ") + error.what());
        }
    }
};

}  // namespace

// Returns only when the PDF is on disk; each other end is an exception. That is a stop, an error
// for the operator, an issued error when an invoice exists or may exist, or a plain error carrying
// the failed step. Callers must keep the issued kind apart, since repeating such a task could
// issue a second invoice.
TaxSiteFlowResult run_tax_site_flow(const Page& page, const store::TaskRecord& task,
                                    const std::filesystem::path& pdf_dir, const LogCallback& log,
                                    const StopQuery& stop_requested, bool check_bank_account_prompt,
                                    const Pacing& pacing, const TaxSiteFlowHooks& hooks) {
    const auto form = task_form_of(task);
    const std::string buyer = buyer_label_of(form);
    const RpaData data = task_to_rpa_data(form);
    const MerchantConfig config = task_to_merchant_config(form);
    const std::string target = config.shanghu_ming;
    const std::string prefix = "[" + buyer + "] ";
    const StepRunner steps(log, prefix);

    // Asked before the page is touched. Later the query goes to the form filling and to the
    // download, so the navigation in between runs to its end.
    if (stopped(stop_requested)) throw TaxSiteFlowError::stop();
    // A crash, a stop or the operator's own hand may have left anything in the tab.
    std::optional<TaxSiteFlowError> for_operator;
    steps.run("检查页面状态", [&](const LogCallback& l) {
        try {
            settle_tab(page, {hooks.on_result_view}, l, pacing);
        } catch (const TaxSiteFlowError& error) {
            // The runner tells the operator in one line; no step failure line before it.
            if (!error.needs_operator()) throw;
            for_operator = error;
        }
        return true;
    });
    if (for_operator) throw *for_operator;
    // Read after the settling, which may have reloaded the page or moved it to another form; an
    // earlier address could choose the wrong branch.
    const std::string url = page.url();
    bool on_issuing_header = false;
    try {
        // The header recognises the issuing page even when the address does not name it. If the
        // script fails, the address alone decides.
        on_issuing_header = page.run_script(ISSUING_HEADER) == true;
    } catch (const PageError&) {
    }
    steps.line("页面诊断：title=" + cut_chars(page.title(), 60) + " url=" + cut_chars(url, 160));

    bool submitted = false;
    auto identity = [&](const LogCallback& l) { return ensure_correct_identity(page, target, l, pacing); };
    auto hall = [&](const LogCallback& l) { return enter_invoice_business(page, l, pacing); };
    auto open_form = [&](const LogCallback& l) { return navigate_to_invoice_form(page, l, pacing); };
    auto prepare = [&](const LogCallback& l) {
        if (!ensure_ordinary_invoice_ticket_type(page, 3, false, l, pacing)) {
            // Written through the runner directly, so this line comes out at once, ahead of the
            // lines that the step has collected so far.
            steps.line("未能完成票类选择：请选择普通发票并点击确定");
            return false;
        }
        // Comes after the ticket type, and only if the caller asked for it; otherwise the prompt
        // is handled only by the checks during filling and after the submit.
        if (check_bank_account_prompt && !handle_missing_bank_account_prompt(page, 20, 3, l, pacing)) {
            steps.line("未能处理银行账号提示弹窗");
            return false;
        }
        return true;
    };
    auto fill = [&](const LogCallback& l) {
        FormHooks form_hooks;
        // The bank prompt may come seconds after the form; typing behind it lands in the wrong fields.
        form_hooks.before_field = [&] {
            try {
                // A drawer that came after its look would take the typing too.
                if (ticket_drawer_shown(page)) ensure_ordinary_invoice_ticket_type(page, 1, true, l, pacing);
                close_bank_prompt_if_shown(page, l, pacing);
            } catch (const std::exception&) {
                // The read-back before the submit still refuses a form filled behind a prompt.
            }
        };
        form_hooks.before_submit = [&] {
            // A caller that cannot record the submit stops it: its error keeps the click from happening.
            if (hooks.before_submit) hooks.before_submit();
            // Set after the caller's hook and before the click. If the hook throws, the flag stays
            // false and the failure is a plain one; if the click throws, it is true and the
            // invoice may exist.
            submitted = true;
        };
        return fill_invoice_form(page, data, config, stop_requested, l, pacing, form_hooks);
    };

    // Stays false when the preparation fails, and then the filling is not tried. After a normal
    // return it is the answer of fill_invoice_form.
    bool filled = false;
    auto prepare_and_fill = [&] {
        if (steps.run("票类/弹窗处理", prepare)) filled = steps.run("填写发票表单", fill);
    };
    try {
        // The branches go from the furthest stage back to the earliest, and each runs only the
        // steps still ahead of it. The company check belongs to the workbench and unknown
        // branches; a tab already in the hall or on the form goes on with the company it shows.
        if (on_issuing_header || url.find("invoice-makeout") != std::string::npos) {
            steps.line("页面分支：已在蓝字发票开具页面");
            prepare_and_fill();
        } else if (url.find("invoice-business") != std::string::npos) {
            steps.line("页面分支：发票业务大厅");
            if (steps.run("进入蓝字发票开具", open_form)) prepare_and_fill();
        } else if (url.find("loginb") != std::string::npos) {
            steps.line("页面分支：税局登录后工作台");
            if (steps.run("身份检测及切换", identity) && steps.run("进入蓝字发票开具", open_form))
                prepare_and_fill();
        } else {
            steps.line("页面分支：未知页面，尝试从当前页进入开票流程");
            // The extra step compared with the workbench branch is the hall: from an unknown page
            // its menu entry is clicked before the blue invoice entry is looked for.
            if (steps.run("身份检测及切换", identity) && steps.run("进入发票业务", hall) &&
                steps.run("进入蓝字发票开具", open_form))
                prepare_and_fill();
        }
    } catch (const TaxSiteFlowError& error) {
        // A click on "发票开具" that failed half-way may still have issued the invoice.
        if (submitted && !error.stopped()) throw TaxSiteFlowError::issued(error.what(), "提交开具", "");
        // Left for errors before the submit and for stops, which keep their own kind. Catching
        // this one type is enough for the steps, because the runner has turned their other
        // exceptions into it.
        throw;
    }
    if (!filled) {
        steps.line("表单填写流程未完成，当前 title=" + cut_chars(page.title(), 60) +
                   " url=" + cut_chars(page.url(), 160));
        // The same question as in the handler above, for a step that returned false instead of
        // throwing: once the submit was under way, the failure counts as issued.
        if (submitted)
            throw TaxSiteFlowError::issued("点击【发票开具】时出错，发票可能已开具", "提交开具", "");
        throw TaxSiteFlowError("发票表单填写失败").in_step(steps.failed_step());
    }

    // Filled by position, so the order must follow the struct's members. All of them are
    // references to objects of this function or its caller and must not be kept beyond it.
    const AfterSubmit after{page, steps, pacing, task, buyer, pdf_dir};
    try {
        after.wait_for_result();
        return after.download(stop_requested);
    } catch (const TaxSiteFlowError&) {
        // Must stand before the general handler, which would otherwise turn a refusal by the site,
        // where nothing was issued, into an issued error.
        throw;
    } catch (const std::exception& error) {
        // Whatever else fails here, such as a page error while looking for the button, happens
        // after the submit. The invoice is therefore taken as issued, with its number unknown.
        throw TaxSiteFlowError::issued(error.what(), "等待开具结果", "");
    }
}

}  // namespace vantora::tax_site::flows
