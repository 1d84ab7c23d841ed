/*
 * Gets the site's dialogs out of the way around issuing an invoice: the drawer for the ticket type
 * and the prompt about a missing bank account, plus the test that the form is ready. Each step is
 * a script that answers true or false, tried in the page and then in its frames. The context where
 * a dialog was found is kept for all further steps on it. Waiting functions collect the contexts
 * anew in each round, because frames can come and go. Outcomes are returned as a bool, with
 * details in the log.
 */
#include "tax_site/flows/issuance_dialogs.h"

#include "tax_site/flows/flow_scripts.h"

#include <algorithm>

namespace vantora::tax_site::flows {

namespace {

void write(const LogCallback& log, const std::string& line) {
    // An empty callback is allowed, and calling an empty std::function would throw.
    if (log) log(line);
}

// A script error counts as a no.
bool script_true(const SearchScope& scope, const std::string& body) {
    try {
        // Only a JSON true counts; null, a number or a string is a no.
        return scope.run_script(body) == true;
    } catch (const std::exception&) {
        return false;
    }
}

// The index belongs to the contexts passed in and must be used with that same object, since a new
// collection may order its frames differently.
std::optional<std::size_t> first_context_where(const ScriptContexts& contexts, const std::string& body) {
    for (std::size_t i = 0; i < contexts.size(); ++i)
        if (script_true(contexts.at(i), body)) return i;
    return std::nullopt;
}

const std::string DRAWER_PRESENT = scripts::PRELUDE + scripts::DRAWER + "return drawerPresent();";

// With the ticket item at hand, it is enough that a visible part mentions 普通发票 in its value,
// placeholder, text or title. Without it, only a selected option with exactly that text counts.
const std::string TICKET_ALREADY_ORDINARY = scripts::PRELUDE + scripts::DRAWER + R"JS(
const root = drawerRoot();
const item = ticketItem(root);
if (item) {
  return Array.from(item.querySelectorAll('input, .t-select, .t-select__wrap, .t-input__wrap, .t-select-input')).some((el) =>
    visible(el) && [el.value || '', el.getAttribute('placeholder') || '', textOf(el), el.getAttribute('title') || ''].join(' ').includes('普通发票'));
}
return Array.from(root.querySelectorAll('li.t-select-option.t-is-selected, .t-select-option.t-is-selected')).some((el) => visible(el) && textOf(el) === '普通发票');
)JS";

// Inputs are listed before their wrappers, so a visible input is clicked first. Without the ticket
// item the search covers the whole drawer, and the wording test keeps it from opening some
// unrelated field.
const std::string OPEN_TICKET_BOX = scripts::PRELUDE + scripts::DRAWER + R"JS(
const root = drawerRoot();
const item = ticketItem(root);
const scope = item || root;
const candidates = Array.from(scope.querySelectorAll('input')).concat(
  Array.from(scope.querySelectorAll('.t-input__suffix, .t-input__suffix-icon, .t-select-input, .t-select__wrap, .t-select, .t-input__wrap')));
const target = candidates.find((el) => {
  if (!visible(el)) return false;
  if (item) return true;
  const said = (el.getAttribute('placeholder') || '') + (el.value || '') + textOf(el);
  return said.includes('请选择') || said.includes('普通发票');
});
if (!target) return false;
return userClick(target, 'full');
)JS";

// Searches the whole document, as a drop-down list need not lie inside the drawer. The text must
// match exactly, so an option that merely contains these words is not picked.
const std::string PICK_ORDINARY = scripts::PRELUDE + R"JS(
const option = Array.from(document.querySelectorAll('li.t-select-option, .t-select-option, [role="option"]')).find((el) => visible(el) && textOf(el) === '普通发票');
if (!option) return false;
return userClick(option, 'full');
)JS";

// Kept to the drawer's root, so a 确定 button elsewhere on the page is not pressed.
const std::string CONFIRM_DRAWER = scripts::PRELUDE + scripts::DRAWER + R"JS(
const root = drawerRoot();
const button = Array.from(root.querySelectorAll('button, .t-button')).find((el) => visible(el) && textOf(el) === '确定');
if (!button) return false;
return userClick(button, 'full');
)JS";

// The address alone is not enough: the footer must be on screen with both buttons visible. In a
// frame the address tested is the frame's own.
const std::string FORM_READY = scripts::PRELUDE + R"JS(
if (!String(location.href).includes('/blue-invoice-makeout/invoice-makeout')) return false;
const footer = document.querySelector('.hide-side-layout__container-footer');
if (!footer || !onScreen(footer)) return false;
const texts = Array.from(footer.querySelectorAll('button, .t-button')).filter(visible).map(textOf);
return texts.includes('预览发票') && texts.includes('发票开具');
)JS";

// All four phrases must be there, so another dialog titled 提示 is not taken for this one.
const std::string BANK_PRESENT = scripts::PRELUDE + scripts::BANK_PROMPT + R"JS(
const d = bankDialog();
if (!d || !onScreen(d)) return false;
const t = textOf(d);
return ['提示', '未查询到您的银行账户账号信息', '本周不再提示', '我知道了'].every((w) => t.includes(w));
)JS";

// The click's parts one by one, stopping once the box reads as ticked: on a native
// <label><input type=checkbox> the label's own click ticks it and the click event would untick it.
const std::string BANK_TICK = scripts::PRELUDE + scripts::BANK_PROMPT + R"JS(
if (!bankDialogOk()) return false;
const label = bankLabel(bankDialog());
if (bankTicked(label)) return true;
const r = label.getBoundingClientRect();
const x = r.left + Math.min(10, Math.max(1, r.width / 2)), y = r.top + r.height / 2;
try { label.focus && label.focus(); } catch (e) {}
const steps = [() => fire(label, 'pointerdown', x, y), () => fire(label, 'mousedown', x, y), () => label.click(),
  () => fire(label, 'pointerup', x, y), () => fire(label, 'mouseup', x, y), () => fire(label, 'click', x, y)];
for (const step of steps) {
  step();
  if (bankTicked(label)) break;
}
return true;
)JS";

const std::string BANK_TICKED =
    scripts::PRELUDE + scripts::BANK_PROMPT + "return bankDialogOk() && bankTicked(bankLabel(bankDialog()));";

// Does not look at the tick itself; dismiss_bank_prompt has to see BANK_TICKED answer true before
// it runs this.
const std::string BANK_DISMISS = scripts::PRELUDE + scripts::BANK_PROMPT + R"JS(
if (!bankDialogOk()) return false;
const button = Array.from(bankDialog().querySelectorAll('button, .t-button')).find((el) => visible(el) && textOf(el) === '我知道了');
if (!button) return false;
return userClick(button, 'button');
)JS";

}  // namespace

// Index 0 is the page and index 1 is frames[0]. An index past the last frame throws.
const SearchScope& ScriptContexts::at(std::size_t i) const {
    if (i == 0) return *page;
    return frames.at(i - 1);
}

ScriptContexts contexts_of(const Page& page) {
    ScriptContexts contexts;
    // Only a pointer is kept, so the page must outlive the contexts.
    contexts.page = &page;
    try {
        contexts.frames = page.frames();
    } catch (const std::exception&) {
        // A page between documents has no frames to offer; the page itself is still asked.
    }
    return contexts;
}

// When no drawer shows up, the answer is the opposite of required: true lets the issuing go on,
// false reports that an expected drawer is missing. Once a drawer is found, any step that fails
// gives false.
bool ensure_ordinary_invoice_ticket_type(const Page& page, double look_seconds, bool required,
                                         const LogCallback& log, const Pacing& pacing) {
    write(log, "[票类选择] 检查是否出现【选择开具信息】弹窗...");
    const auto deadline = pacing.deadline(std::max(1.0, look_seconds));
    std::optional<ScriptContexts> found;
    std::size_t index = 0;
    while (true) {
        ScriptContexts contexts = contexts_of(page);
        // The drawer is asked for twice in the same context, so one that goes away between the two
        // looks is not acted on.
        if (auto i = first_context_where(contexts, DRAWER_PRESENT);
            i && script_true(contexts.at(*i), DRAWER_PRESENT)) {
            index = *i;
            found = std::move(contexts);
            break;
        }
        if (pacing.passed(deadline)) break;
        pacing.pause(0.5);
    }
    if (!found) {
        if (required) {
            write(log, "[票类选择] 未检测到【选择开具信息】弹窗");
            return false;
        }
        write(log, "[票类选择] 未发现【选择开具信息】弹窗，继续开票");
        return true;
    }
    // Refers into found, which therefore has to stay alive and unchanged until the last step.
    const SearchScope& context = found->at(index);
    write(log, "[票类选择] 检测到【选择开具信息】弹窗，准备选择普通发票");
    if (script_true(context, TICKET_ALREADY_ORDINARY)) {
        write(log, "[票类选择] 票类已显示为普通发票");
    } else {
        if (!script_true(context, OPEN_TICKET_BOX)) {
            write(log, "[票类选择] 未能点击【选择票类】选择框");
            return false;
        }
        // The list needs time to open after the click; PICK_ORDINARY looks just once and would
        // find no option.
        pacing.pause(1.5);
        if (!script_true(context, PICK_ORDINARY)) {
            write(log, "[票类选择] 未能选择【普通发票】");
            return false;
        }
        pacing.pause(1.0);
    }
    // Pressed also when the type was right from the start, because the drawer still has to be
    // closed.
    if (!script_true(context, CONFIRM_DRAWER)) {
        write(log, "[票类选择] 未能点击【确定】按钮");
        return false;
    }
    pacing.pause(2.0);
    write(log, "[票类选择] 已选择【普通发票】并点击确定");
    return true;
}

bool invoice_form_ready(const Page& page) {
    return first_context_where(contexts_of(page), FORM_READY).has_value();
}

bool wait_for_invoice_form_ready(const Page& page, double timeout_seconds, const Pacing& pacing) {
    // Negative or tiny timeouts are raised to half a second, which leaves room for another look
    // after the first.
    const auto deadline = pacing.deadline(std::max(0.5, timeout_seconds));
    while (true) {
        if (invoice_form_ready(page)) return true;
        if (pacing.passed(deadline)) return false;
        pacing.pause(0.3);
    }
}

namespace {

// Ticks "本周不再提示", waits until the box reads as ticked and presses "我知道了".
bool dismiss_bank_prompt(const SearchScope& context, const LogCallback& log, const Pacing& pacing) {
    write(log, "[银行账号提示] 检测到银行账号提示弹窗，准备勾选并确认");
    // True here means that the tick steps ran, not that the box is ticked. The loop below waits up
    // to a second for the box to show it.
    bool done = script_true(context, BANK_TICK);
    if (done) {
        done = false;
        const auto tick_deadline = pacing.deadline(1.0);
        while (true) {
            if (script_true(context, BANK_TICKED)) {
                done = true;
                break;
            }
            if (pacing.passed(tick_deadline)) break;
            pacing.pause(0.1);
        }
    }
    // Reached only with the box ticked; otherwise the prompt stays open and the caller gets false.
    if (done) done = script_true(context, BANK_DISMISS);
    if (!done) {
        write(log, "[银行账号提示] 未能处理银行账号提示弹窗");
        return false;
    }
    pacing.pause(2.0);
    write(log, "[银行账号提示] 已勾选本周不再提示并点击我知道了");
    return true;
}

}  // namespace

// True also covers the case that no prompt came up in time. False means that the form never got
// ready or that the prompt could not be closed.
bool handle_missing_bank_account_prompt(const Page& page, double readiness_wait_seconds,
                                        double prompt_look_seconds, const LogCallback& log,
                                        const Pacing& pacing) {
    write(log, "[银行账号提示] 等待开票信息录入页面加载完成...");
    if (!wait_for_invoice_form_ready(page, readiness_wait_seconds, pacing)) {
        write(log, "[银行账号提示] 未检测到开票信息录入页面底部按钮");
        return false;
    }
    // A look time of 0 or less still gives one look, as the deadline is tested after it.
    const auto deadline = pacing.deadline(std::max(0.0, prompt_look_seconds));
    std::optional<ScriptContexts> found;
    std::size_t index = 0;
    while (true) {
        ScriptContexts contexts = contexts_of(page);
        if (auto i = first_context_where(contexts, BANK_PRESENT)) {
            index = *i;
            found = std::move(contexts);
            break;
        }
        if (pacing.passed(deadline)) {
            write(log, "[银行账号提示] 未发现银行账号提示弹窗");
            return true;
        }
        pacing.pause(0.2);
    }
    return dismiss_bank_prompt(found->at(index), log, pacing);
}

bool ticket_drawer_shown(const Page& page) {
    return first_context_where(contexts_of(page), DRAWER_PRESENT).has_value();
}

// One look without waiting for the form or the prompt. False can mean that there was no prompt or
// that closing it failed; only the log tells them apart.
bool close_bank_prompt_if_shown(const Page& page, const LogCallback& log, const Pacing& pacing) {
    ScriptContexts contexts = contexts_of(page);
    const auto i = first_context_where(contexts, BANK_PRESENT);
    return i && dismiss_bank_prompt(contexts.at(*i), log, pacing);
}

}  // namespace vantora::tax_site::flows
