/*
 * Fills in one invoice on a tax site's web page and presses its issue button, steering the browser
 * through element lookups, keystrokes and injected JavaScript. fill_invoice_form takes the steps
 * of FormFill from buyer to seller to detail row, then hands over to validated_submit, which reads
 * the form back, repairs what it can and clicks. The scripts find the detail row by its position
 * on screen, so reading and rewriting share one column order. Ordinary failures are logged and
 * mostly end in false, while a TaxSiteFlowError, such as a user stop, passes through to the
 * caller. Later, check_invoice_submit_confirm_prompt can look for the dialog that may hold the
 * submit back.
 */
#include "tax_site/flows/invoice_form.h"
#include "tax_site/flows/issuance_dialogs.h"

#include "tax_site/flows/flow_scripts.h"
#include "tax_site/text_util.h"

#include <cmath>

namespace vantora::tax_site::flows {

namespace {

using nlohmann::json;

// The callback may be empty, and calling an empty std::function would throw, so callers log
// through here without testing it themselves.
void write(const LogCallback& log, const std::string& line) {
    if (log) log(line);
}

std::string error_text(const std::exception& error) { return error.what(); }

// A lookup that must succeed inside a guarded step.
Element need(Element element, const Locator& locator) {
    // Throwing turns a missing element into the same kind of failure as a broken one, so the catch
    // around the step logs both, with the locator named in the message.
    if (!element) throw PageError(PageErrorKind::no_element, "未找到元素：" + locator.describe());
    return element;
}

// The value goes in as JSON, which is also a valid JavaScript literal, so quotes and line breaks
// in invoice data cannot end the string early. For example, EXPECTED with the text a"b becomes
// const EXPECTED = "a\"b"; ahead of the body. The body must not declare the same name itself. Text
// that is not valid UTF-8 makes dump throw.
std::string with_value(const std::string& body, const std::string& name, const json& value) {
    return "const " + name + " = " + value.dump() + ";\n" + body;
}

// Finds the inputs of the detail row by geometry. The header is the smallest visible element whose
// text holds the four captions, since its ancestors contain them too. Fields count when their top
// lies from 5 px above to 140 px below the header's bottom edge. Without a header, the first
// project-name input sets the line and fields within 14 px of its middle are taken. Tops within 8
// px count as one line: 300 and 306 sort by left, 300 and 312 by top. The helpers visible and
// textOf must be defined ahead of this text, hence PRELUDE first.
const std::string ROW_INPUTS = R"JS(
const readingOrder = (a, b) => {
  const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
  if (Math.abs(ra.top - rb.top) > 8) return ra.top - rb.top;
  return ra.left - rb.left;
};
const rowInputs = () => {
  const fields = Array.from(document.querySelectorAll('input, textarea')).filter((el) => visible(el) && !el.classList.contains('t-checkbox__former'));
  let header = null, best = Infinity;
  for (const el of document.body.querySelectorAll('*')) {
    if (!visible(el)) continue;
    const t = textOf(el);
    if (!(t.includes('序号') && t.includes('项目名称') && t.includes('规格型号') && t.includes('税率/征收率'))) continue;
    const r = el.getBoundingClientRect();
    if (r.width * r.height < best) { best = r.width * r.height; header = el; }
  }
  if (header) {
    const h = header.getBoundingClientRect();
    return fields.filter((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= h.bottom - 5 && r.top <= h.bottom + 140 && r.left >= h.left - 10 && r.left <= h.right + 10;
    }).sort(readingOrder);
  }
  const anchors = Array.from(document.querySelectorAll('input.blueinvoice-input.hwhyslwfwmc_0, input.hwhyslwfwmc_0')).filter(visible).sort(readingOrder);
  if (!anchors.length) return [];
  const a = anchors[0].getBoundingClientRect();
  const middle = a.top + a.height / 2;
  return fields.filter((el) => {
    const r = el.getBoundingClientRect();
    return Math.abs(r.top + r.height / 2 - middle) <= 14 && r.left >= a.left - 10;
  }).sort((x, y) => x.getBoundingClientRect().left - y.getBoundingClientRect().left);
};
)JS";

// Values get their names purely by position, so the keys must stay in the order of the columns on
// screen. An input that is absent reads as an empty string, and one missing in the middle would
// shift the names after it. The one-based indexes used for repairs in validated_submit follow this
// same order.
const std::string READ_ROW = scripts::PRELUDE + ROW_INPUTS + R"JS(
const inputs = rowInputs();
const value = (i) => (inputs[i] ? String(inputs[i].value || '') : '');
const keys = ['project_name', 'spec', 'unit', 'quantity', 'unit_price', 'amount', 'tax_rate', 'tax_amount'];
const state = {};
keys.forEach((k, i) => { state[k] = value(i); });
state.popup_visible = Array.from(document.querySelectorAll('.auto-complete__list')).some(visible);
state.messages = Array.from(document.querySelectorAll('.t-message, .t-alert, .t-form__status, .t-input__extra, .t-form__help'))
  .filter(visible).map(textOf).filter((t) => t);
return state;
)JS";

// Takes the first two inputs in reading order from the left half of the window as buyer name and
// tax number. Positions are relative to the window, and there is no lower limit on top, so this
// filter still accepts buyer fields that scrolling has moved above the upper edge.
const std::string READ_BUYER = scripts::PRELUDE + R"JS(
const half = viewportWidth() / 2;
const inputs = Array.from(document.querySelectorAll('input.blueinvoice-input, input.t-input__inner')).filter((el) => {
  if (!visible(el)) return false;
  const r = el.getBoundingClientRect();
  return r.left < half && r.top < 620;
}).sort((a, b) => {
  const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
  if (Math.abs(ra.top - rb.top) > 8) return ra.top - rb.top;
  return ra.left - rb.left;
});
return [inputs[0] ? String(inputs[0].value || '') : '', inputs[1] ? String(inputs[1].value || '') : ''];
)JS";

// Assigns through the native setter so the site's own bindings see the change.
const std::string SET_ROW_INPUT = scripts::PRELUDE + ROW_INPUTS + R"JS(
const el = rowInputs()[INDEX - 1];
if (!el) return false;
el.focus();
const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, VALUE);
el.dispatchEvent(new Event('input', { bubbles: true }));
el.dispatchEvent(new Event('change', { bubbles: true }));
el.blur();
return true;
)JS";

// The text must equal EXPECTED exactly, because a list can offer several entries that merely
// contain it. The centre returned is in window coordinates and goes stale once the page scrolls or
// the list moves.
const std::string FIND_SUGGESTION = scripts::PRELUDE + R"JS(
const item = Array.from(document.querySelectorAll('.auto-complete__list .auto-complete__item')).find((el) => visible(el) && textOf(el) === EXPECTED);
if (!item) return null;
const r = item.getBoundingClientRect();
return { text: textOf(item), x: r.left + r.width / 2, y: r.top + r.height / 2 };
)JS";

// An item that is covered, or whose centre is outside the window, returns false before an event is
// sent, which leaves the caller free to click by coordinates. The rectangle is read again after
// scrollIntoView because the scroll may have moved the item. The press is played out from
// pointerdown to click so that handlers bound to an earlier event than click also react.
const std::string CLICK_SUGGESTION = scripts::PRELUDE + R"JS(
const item = Array.from(document.querySelectorAll('.auto-complete__list .auto-complete__item')).find((el) => visible(el) && textOf(el) === EXPECTED);
if (!item) return false;
let r = item.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
if (!hit || !(hit === item || item.contains(hit))) return false;
item.scrollIntoView({ block: 'nearest' });
r = item.getBoundingClientRect();
const x = r.left + r.width / 2, y = r.top + r.height / 2;
const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, button: 0, buttons: 1 };
const pointer = typeof PointerEvent === 'function';
if (pointer) item.dispatchEvent(new PointerEvent('pointerdown', Object.assign({ pointerId: 1, pointerType: 'mouse', isPrimary: true }, init)));
item.dispatchEvent(new MouseEvent('mousedown', init));
item.dispatchEvent(new MouseEvent('mouseup', init));
if (pointer) item.dispatchEvent(new PointerEvent('pointerup', Object.assign({ pointerId: 1, pointerType: 'mouse', isPrimary: true }, init)));
item.dispatchEvent(new MouseEvent('click', init));
item.click();
return true;
)JS";

// Nothing lies over the element's centre (an element outside the window counts as uncovered).
const std::string UNCOVERED = R"JS(
const r = this.getBoundingClientRect();
const x = r.left + r.width / 2, y = r.top + r.height / 2;
if (x < 0 || y < 0 || x > window.innerWidth || y > window.innerHeight) return true;
const hit = document.elementFromPoint(x, y);
return !!hit && (hit === this || this.contains(hit));
)JS";

// Reports whether a prompt is shown and whether it was confirmed as two separate facts: a matched
// prompt without a confirm button gives matched with clicked false. A prompt holding none of the
// keywords is left alone and returned as unmatched with its text. Empty keywords are skipped,
// since every text includes the empty string and one would confirm whatever is shown.
const std::string SUBMIT_PROMPT = scripts::PRELUDE + R"JS(
// The prompt's usual wrapper first; a page that shows it elsewhere is searched whole.
const shown = (root) => Array.from(root.querySelectorAll('.t-dialog')).find((el) => onScreen(el) && textOf(el).includes('提示'));
const wrapper = document.querySelector('.invoice-makeout-confirm-dialog');
const prompt = (wrapper && shown(wrapper)) || shown(document);
if (!prompt) return { status: 'absent', text: '', clicked: false };
const text = textOf(prompt);
if (!KEYWORDS.some((k) => k && text.includes(k))) return { status: 'unmatched', text: text, clicked: false };
const button = Array.from(prompt.querySelectorAll('button, .t-button')).find((el) =>
  visible(el) && (String(el.className).includes('t-dialog__confirm') || textOf(el) === '确定'));
if (!button) return { status: 'matched', text: text, clicked: false };
userClick(button, 'events');
return { status: 'matched', text: text, clicked: true };
)JS";

// The index counts from 1 in the order of READ_ROW's keys: 3 becomes rowInputs()[2], the unit.
// False means that the row has no such input; a script failure is thrown to the caller.
bool set_row_input(const Page& page, int index, const std::string& value) {
    std::string body = with_value(with_value(SET_ROW_INPUT, "VALUE", value), "INDEX", index);
    return page.run_script(body) == true;
}

// Yields the text and centre of the matching suggestion. Errors count as not found, so a page that
// is redrawing just costs the polling caller one more round. Coordinates missing from the answer
// become 0, which the caller refuses to click.
std::optional<std::pair<std::string, std::pair<double, double>>> look_for_suggestion(
    const Page& page, const std::string& expected) {
    try {
        json found = page.run_script(with_value(FIND_SUGGESTION, "EXPECTED", expected));
        if (!found.is_object()) return std::nullopt;
        return std::make_pair(found.value("text", std::string()),
                              std::make_pair(found.value("x", 0.0), found.value("y", 0.0)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Polls because the site may still be working out values when the first reading is taken. The form
// is read at least once even if the deadline has already passed, and on a timeout the last failed
// result is returned, so its errors describe the most recent state.
DetailValidation wait_for_valid_form(const Page& page, const RpaData& data, const std::string& name,
                                     const std::string& keyword, const Pacing& pacing) {
    const auto deadline = pacing.deadline(5);
    DetailValidation result;
    while (true) {
        result = validate_invoice_detail_before_submit(page, data, name, keyword);
        if (result.ok || pacing.passed(deadline)) return result;
        pacing.pause(0.3);
    }
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Validates, tries one round of repairs, validates again and then clicks. False covers both a form
// that stayed wrong and a button that could not be found or clicked; a user stop is thrown
// instead. True means that the click raised no error, not that an invoice exists.
bool validated_submit(const Page& page, const RpaData& data, const std::string& name,
                      const std::string& keyword, const Element& project_input,
                      const StopQuery& stop_requested, const LogCallback& log, const Pacing& pacing,
                      const FormHooks& hooks) {
    DetailValidation check = wait_for_valid_form(page, data, name, keyword, pacing);
    if (!check.ok) {
        write(log, "⚠️ 发票开具前校验未通过，按字段类型尝试修复");
        for (const auto& e : check.errors) write(log, "- " + e);
        // Repairs are chosen by searching the error messages for a phrase, so the phrases below
        // depend on the wording that detail_mismatches produces. If that wording changes, the
        // matching repair silently stops running.
        auto any = [&](const std::string& part) {
            for (const auto& e : check.errors)
                if (contains(e, part)) return true;
            return false;
        };
        bool repaired = false;
        if (any("购方名称不匹配")) {
            // Set before the attempt, so the form is read again even when the retyping fails; the
            // site may have settled in the meantime.
            repaired = true;
            try {
                const Locator name_box = Locator::attribute("placeholder", "请输入");
                need(page.find(name_box, pacing.wait(DEFAULT_ELEMENT_WAIT_SECONDS)), name_box)
                    .type(data.client_name, true);
                write(log, "✅ 已重新录入购方名称");
            } catch (const std::exception& error) {
                write(log, "⚠️ 重新录入购方名称失败: " + error_text(error));
            }
        }
        if (any("购方纳税人识别号不匹配")) {
            repaired = true;
            try {
                const Locator box = Locator::attribute("maxlength", "20");
                Element holder = need(page.find(box, pacing.wait(2)), box);
                need(holder.find(Locator::tag("input"), 0), Locator::tag("input")).type(data.tax_id, true);
                write(log, "✅ 已重新录入购方纳税人识别号");
            } catch (const std::exception& error) {
                write(log, "⚠️ 重新录入购方纳税人识别号失败: " + error_text(error));
            }
        }
        // Also covers complaints about the suggestion popup, since choosing an entry again is what
        // can close it. Just one attempt is made, and its result is ignored because the new
        // validation decides.
        if ((any("项目名称") || any("候选弹层")) && project_input) {
            repaired = true;
            try {
                select_project_name_option(page, project_input, name, keyword, 10, 1, log, pacing);
            } catch (const std::exception& error) {
                write(log, "⚠️ 项目名称定位发生异常: " + error_text(error));
            }
        }
        bool row_repaired = false;
        // Rewrites one cell through script when its error is present. A false result logs nothing,
        // and row_repaired is set first so that even a failed attempt leads to a new reading.
        auto repair_row = [&](const std::string& error, int index, const std::string& value,
                              const std::string& line) {
            if (!any(error)) return;
            row_repaired = true;
            try {
                if (set_row_input(page, index, value)) write(log, line);
            } catch (const std::exception&) {
                // The read-back after the repair names what is still wrong.
            }
        };
        // Positions 3, 4 and 6 are unit, quantity and amount in READ_ROW's order. Position 5, the
        // unit price, is left out because the site derives it from the other two. An empty
        // quantity is rewritten as 1.
        repair_row("单位不匹配", 3, data.danwei, "✅ 已重新录入单位");
        repair_row("数量不匹配", 4, data.shuliang.empty() ? "1" : data.shuliang, "✅ 已重新录入数量");
        repair_row("金额小计不匹配", 6, data.jine, "✅ 已重新录入含税金额小计");
        // One shared pause after the cell repairs lets the site recalculate the row before it is
        // read back.
        if (row_repaired) pacing.pause(1.0);
        // If no repair applied, for instance when the sole error is one without a branch above, a
        // second wait would find nothing changed by this code, so the first result stands.
        if (repaired || row_repaired) check = wait_for_valid_form(page, data, name, keyword, pacing);
    }
    if (!check.ok) {
        write(log, "❌ 发票开具前最终校验失败，已停止点击【发票开具】");
        for (const auto& e : check.errors) write(log, "- " + e);
        return false;
    }
    write(log, "✅ 发票开具前最终校验通过");
    // The last point in this function at which a stop is honoured. It comes before before_submit,
    // so a cancelled invoice is not recorded as submitted, and it throws so that the caller can
    // tell it from a failed fill.
    if (stop_requested && stop_requested()) {
        write(log, "⚠️ 用户手动停止，已取消点击【发票开具】");
        throw TaxSiteFlowError::stop();
    }
    // Looked up before the hook runs, so a missing button returns false without the submit having
    // been recorded.
    Element submit = page.find(Locator::exact_text("发票开具"), pacing.wait(3));
    if (!submit) {
        write(log, "⚠️ 未找到'发票开具'按钮");
        return false;
    }
    // From here on the hook has run even if the click then fails, so a false result alone does not
    // tell the caller that before_submit was not called.
    if (hooks.before_submit) hooks.before_submit();
    // A prompt that came late lies over the submit button as it does over the fields; looked for
    // last, after the submit is recorded, so that it has the least time to come unseen.
    if (hooks.before_field) hooks.before_field();
    try {
        submit.click();
    } catch (const std::exception& error) {
        write(log, "⚠️ 点击'发票开具'按钮时发生异常: " + error_text(error));
        return false;
    }
    write(log, "✅ 成功点击'发票开具'按钮");
    human_delay(2.0, 3.0, pacing);
    return true;
}

}  // namespace

// An answer that is not an object gives an empty row, which then shows up as mismatches instead of
// an exception. Errors from the script itself are passed on to the caller.
DetailRowState read_detail_row_state(const Page& page) {
    json state = page.run_script(READ_ROW);
    DetailRowState row;
    if (!state.is_object()) return row;
    auto text = [&](const char* key) { return state.value(key, std::string()); };
    row.project_name = text("project_name");
    row.spec = text("spec");
    row.unit = text("unit");
    row.quantity = text("quantity");
    row.unit_price = text("unit_price");
    row.amount = text("amount");
    row.tax_rate = text("tax_rate");
    row.tax_amount = text("tax_amount");
    row.popup_visible = state.value("popup_visible", false);
    for (const auto& m : state.value("messages", json::array()))
        if (m.is_string()) row.messages.push_back(m.get<std::string>());
    return row;
}

// Fills both fields or neither: unless the answer is exactly two strings, the buyer stays empty
// and is compared as such.
BuyerState read_buyer_state(const Page& page) {
    json values = page.run_script(READ_BUYER);
    BuyerState buyer;
    if (values.is_array() && values.size() == 2 && values[0].is_string() && values[1].is_string()) {
        buyer.client_name = values[0].get<std::string>();
        buyer.tax_id = values[1].get<std::string>();
    }
    return buyer;
}

// The row and the buyer come from two separate script calls, so the page can change between them.
// wait_for_valid_form evens this out by calling again while errors remain.
DetailValidation validate_invoice_detail_before_submit(const Page& page, const RpaData& data,
                                                       const std::string& product_name,
                                                       const std::string& search_keyword) {
    DetailValidation result;
    result.row = read_detail_row_state(page);
    result.errors = detail_mismatches(result.row, read_buyer_state(page), data, product_name, search_keyword);
    result.ok = result.errors.empty();
    return result;
}

// Returns the answer of the first context that shows a prompt, matched or not, and a default
// SubmitPromptCheck when none does. An unmatched prompt in the page therefore ends the search
// before the frames are asked. This call can press the confirm button, so it is not a mere query.
SubmitPromptCheck check_invoice_submit_confirm_prompt(const Page& page,
                                                      const std::vector<std::string>& keywords) {
    // The page first, then its frames: a prompt in a frame holds the submit back just the same,
    // and missing it would read as an invoice issued without its result page.
    const std::string body = with_value(SUBMIT_PROMPT, "KEYWORDS", keywords);
    const ScriptContexts contexts = contexts_of(page);
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        try {
            // Reached inside the try because a frame can vanish between listing the contexts and
            // running the script in it.
            json answer = contexts.at(i).run_script(body);
            const std::string status =
                answer.is_object() ? answer.value("status", std::string()) : std::string();
            // Skips absent as well as answers that were not objects, whose status is the empty
            // string.
            if (status != "matched" && status != "unmatched") continue;
            SubmitPromptCheck check;
            check.status = status;
            check.text = answer.value("text", std::string());
            check.clicked = answer.value("clicked", false);
            return check;
        } catch (const std::exception&) {
            // A frame that went away has no prompt; the others are still asked.
        }
    }
    return {};
}

// Types the product name but picks the suggestion whose text equals the keyword, so the two may
// differ. True means that a click was made; whether the site accepted the choice is settled by the
// validation before submit. A failure to type ends the call at once, whereas a missing, vanished
// or unclickable suggestion uses up one attempt.
bool select_project_name_option(const Page& page, const Element& project_input,
                                const std::string& product_name, const std::string& search_keyword,
                                double wait_seconds, int attempts, const LogCallback& log,
                                const Pacing& pacing) {
    const std::string name = normalize_field_text(product_name);
    std::string keyword = normalize_field_text(search_keyword);
    // Without a keyword the suggestion is expected to read exactly like the name that was typed.
    if (keyword.empty()) keyword = name;
    const std::string expected = keyword.empty() ? name : keyword;
    // Tested before the field is touched, so an empty name does not wipe what the input holds.
    if (name.empty()) {
        write(log, "❌ 项目名称为空，无法选择商品编码");
        return false;
    }
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        write(log, "✍️ 输入开票项目名称：" + name + "（第 " + std::to_string(attempt) + " 次）");
        try {
            project_input.clear();
        } catch (const std::exception&) {
            // Typing over what is left still gives the site its input events.
        }
        try {
            project_input.type(name);
        } catch (const std::exception& error) {
            write(log, "❌ 输入项目名称失败: " + error_text(error));
            return false;
        }
        const auto deadline = pacing.deadline(wait_seconds);
        // The first look comes before the loop, so a list that is already open is used without a
        // pause. After that it polls every 0.2 seconds, which with a wait of 10 makes about 50
        // looks at most per attempt.
        auto found = look_for_suggestion(page, expected);
        while (!found && !pacing.passed(deadline)) {
            pacing.pause(0.2);
            found = look_for_suggestion(page, expected);
        }
        if (!found) {
            write(log, "⚠️ " + std::to_string(static_cast<long long>(wait_seconds)) +
                           " 秒内未等到项目名称候选项");
            continue;
        }
        write(log, "✅ 找到项目名称候选项：" + found->first + "，等待 2 秒稳定后选择");
        pacing.pause(2.0);
        // Looked up again because the list may have been redrawn or closed during the pause, and
        // the fallback click below needs the current centre, not the earlier one.
        found = look_for_suggestion(page, expected);
        if (!found) {
            write(log, "⚠️ 等待后项目名称候选项消失，准备重试");
            continue;
        }
        // A script error leaves this false, just like a refusal by the script, and both lead to
        // the click by coordinates.
        bool clicked = false;
        try {
            clicked = page.run_script(with_value(CLICK_SUGGESTION, "EXPECTED", expected)) == true;
        } catch (const std::exception&) {
        }
        const auto [x, y] = found->second;
        // A zero coordinate is the default for a missing value, and a negative one lies outside
        // the window, so neither is clicked. The centre is rounded to whole pixels: an item at
        // left 300 with width 225 has x 412.5, which lround turns into 413.
        if (!clicked && x > 0 && y > 0) {
            try {
                page.click_at(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
                clicked = true;
            } catch (const std::exception&) {
            }
        }
        if (!clicked) {
            write(log, "⚠️ 点击项目名称候选项失败");
            continue;
        }
        write(log, "⏳ 已点击项目名称候选项，等待 2 秒确认页面联动");
        pacing.pause(2.0);
        write(log, "✅ 项目名称候选项已点击，最终是否生效将在开票前统一校验");
        return true;
    }
    return false;
}

namespace {

// One fill of the form: what every step needs, and the steps in the order the form asks.
struct FormFill {
    // The members are references to the arguments of fill_invoice_form, so a FormFill must not
    // outlive that call.
    const Page& page;
    const RpaData& data;
    const LogCallback& log;
    const Pacing& pacing;
    const FormHooks& hooks;

    void say(const std::string& line) const { write(log, line); }
    void p(double low, double high) const { human_delay(low, high, pacing); }
    // Gives the caller a chance to clear away whatever covers the form before input begins. Steps
    // call it before they type; in the buyer and seller steps it sits outside the try, so what it
    // throws is not logged away there.
    void before_field() const {
        if (hooks.before_field) hooks.before_field();
    }

    // A fresh form may still lie under a loading mask that takes every click and key.
    void wait_until_uncovered(const Element& input) const {
        // Reaching the deadline is not an error: the method just returns and typing is tried
        // anyway.
        const auto deadline = pacing.deadline(DEFAULT_ELEMENT_WAIT_SECONDS);
        while (!pacing.passed(deadline)) {
            try {
                if (input.run_script_on(UNCOVERED) == true) return;
            } catch (const PageError&) {
                return;  // the typing that follows reports what is wrong with the field
            }
            pacing.pause(0.3);
        }
    }

    // Comes first, so it is the step that waits out the loading mask. A name field that is not
    // found is passed over without a message here; the validation before submit compares the name.
    void buyer_name() const {
        say("✍️ 输入企业名称：" + data.client_name);
        before_field();
        if (Element input = page.find(Locator::attribute("placeholder", "请输入"),
                                      pacing.wait(DEFAULT_ELEMENT_WAIT_SECONDS))) {
            wait_until_uncovered(input);
            input.type(data.client_name);
        }
        p(1.5, 2.5);
        // The site may react to the name once the field loses focus, so the click goes to a corner
        // of the page and the pause after it leaves time before the tax number is checked.
        try {
            page.click_at(10, 10);
        } catch (const std::exception&) {
            // Only meant to move the focus out of the name field.
        }
        p(1.0, 2.0);
    }

    // Runs after the name because the site can fill in the number by itself from the company. An
    // equal value is left untouched; a different or empty one is typed over.
    void buyer_tax_id() const {
        say("✍️ 检查/输入纳税人识别号：" + data.tax_id);
        before_field();
        if (Element holder = page.find(Locator::attribute("maxlength", "20"), pacing.wait(2))) {
            Element input = holder.find(Locator::tag("input"), 0);
            // The maxlength attribute may sit on a wrapper or on the input itself; with no input
            // inside, the element found is taken as the field.
            if (!input) input = holder;
            if (input.value() == data.tax_id)
                say("✅ 纳税人识别号已由系统自动带出，免除输入！");
            else
                input.type(data.tax_id, true);
        }
        p(1.0, 2.0);
    }

    // Goes from the caption to the first input after it. If that fails, the caption is searched
    // for again inside the second form of the page, which is taken to be the seller's. A failure
    // is logged and the fill goes on, so the bank name does not block an invoice.
    void seller_bank_name() const {
        say("✍️ 输入开户银行名称：" + data.merchant_bank_name);
        before_field();
        try {
            const Locator label_locator = Locator::text_contains("销方开户银行");
            Element label = need(page.find(label_locator, pacing.wait(3)), label_locator);
            Element input = label.after(Locator::tag("input"), 1, pacing.wait(3));
            if (!input) {
                auto forms = page.find_all(Locator::css("form.form-list-wrap__form"), pacing.wait(2));
                // Guards forms[1] below, which would read past the end with fewer than two forms.
                if (forms.size() < 2) throw PageError(PageErrorKind::no_element, "未找到销售方表单");
                Element inner = need(forms[1].find(label_locator, pacing.wait(2)), label_locator);
                input = need(inner.after(Locator::tag("input"), 1, pacing.wait(2)), Locator::tag("input"));
            }
            input.type(data.merchant_bank_name);
            say("✅ 成功填写销方开户银行: " + data.merchant_bank_name);
        } catch (const TaxSiteFlowError&) {
            throw;
        } catch (const std::exception& error) {
            say("⚠️ 销方开户银行定位失败，使用备用方案: " + error_text(error));
        }
        p(1.0, 2.0);
    }

    // The caption can occur for buyer and seller alike, so with two or more matches the second,
    // labels[1], is used. With one or none, the search starts at the seller's bank caption and
    // takes the account caption after it. As with the bank name, failures are just logged.
    void seller_bank_account() const {
        say("✍️ 输入银行账号：" + data.merchant_bank_account);
        before_field();
        try {
            auto labels = page.find_all(Locator::text_contains("银行账号"), pacing.wait(3));
            if (labels.size() > 1) {
                if (Element input = labels[1].after(Locator::tag("input"), 1, pacing.wait(3))) {
                    input.type(data.merchant_bank_account, true);
                    say("✅ 成功填写销售方银行账号: " + data.merchant_bank_account);
                } else {
                    say("❌ 找到了销售方银行账号标签，但未找到对应的输入框");
                }
            } else if (Element bank = page.find(Locator::text_contains("销方开户银行"), pacing.wait(3))) {
                const Locator account_locator = Locator::text_contains("银行账号");
                Element account = need(bank.after(account_locator, 1, 0), account_locator);
                Element input =
                    need(account.after(Locator::tag("input"), 1, pacing.wait(3)), Locator::tag("input"));
                input.type(data.merchant_bank_account, true);
                say("✅ 成功通过备用方案填写销售方银行账号: " + data.merchant_bank_account);
            } else {
                say("❌ 无法定位到销售方银行账号区域");
            }
        } catch (const TaxSiteFlowError&) {
            throw;
        } catch (const std::exception& error) {
            say("❌ 填写销售方银行账号时发生异常: " + error_text(error));
        }
        p(1.0, 2.0);
    }

    void seller_bank() const {
        // With the preset ticked the site supplies both values, so neither field is touched.
        if (data.merchant_bank_info_preset) {
            say("✅ 已勾选税局预留银行账号，跳过销方开户银行和银行账号填写");
            return;
        }
        seller_bank_name();
        seller_bank_account();
    }

    // Scrolling is a help and not a condition, so a failure is logged and the next step still
    // runs.
    void scroll_to_details() const {
        say("🔍 尝试将后续区域滚动到可视范围...");
        try {
            const Locator total = Locator::text_contains("价税合计");
            need(page.find(total, pacing.wait(3)), total).scroll_into_view();
            p(1.0, 2.0);
            say("✅ 成功滚动到后续输入区域");
        } catch (const std::exception& error) {
            say("⚠️ 页面滚动时发生异常: " + error_text(error));
        }
    }

    // The project input with its chosen suggestion, or nothing (the reason is logged).
    Element project(const MerchantProduct& product, const std::string& keyword, std::string& name) const {
        say("🔍 查找项目名称输入框...");
        try {
            Element header = page.find(Locator::text_contains("项目名称"), pacing.wait(3));
            if (!header) {
                say("⚠️ 页面上未找到 '项目名称' 文本标签");
                return {};
            }
            // Walks from the column header to the row number 1 and from there to the next input,
            // which avoids depending on the class names of the cells. A textarea is accepted when
            // no input follows.
            Element anchor = header.after(Locator::text_contains("1"), 1, pacing.wait(3));
            if (!anchor) {
                say("⚠️ 找到了表头，但未定位到明细行序号 1");
                return {};
            }
            Element input = anchor.after(Locator::tag("input"), 1, pacing.wait(3));
            if (!input) input = anchor.after(Locator::tag("textarea"), 1, pacing.wait(2));
            if (!input) {
                say("⚠️ 找到了明细行序号 1，但没找到它后面的输入框");
                return {};
            }
            // Handed back through the reference because the later validation and a possible new
            // selection must use the name that was really typed. A task name made of blanks alone
            // counts as empty and gives way to the product's own name.
            name = trim_blanks(data.project_name);
            if (name.empty()) {
                name = product.shangpin_jiancheng;
                say("[提示] 任务中未指定项目名称，使用商户配置中的商品名称: " + name);
            }
            before_field();
            // Allows two attempts of 10 seconds each. Failure returns an empty element, which
            // makes fill_invoice_form stop before the rest of the row is filled.
            if (!select_project_name_option(page, input, name, keyword, 10, 2, log, pacing)) {
                say("❌ 未能选择项目名称候选项，停止本单开票");
                return {};
            }
            return input;
        } catch (const TaxSiteFlowError&) {
            throw;
        } catch (const std::exception& error) {
            say("⚠️ 项目名称定位发生异常: " + error_text(error));
            return {};
        }
    }

    // Quantity and amount go in by keyboard; the site derives the unit price itself.
    bool detail_row() const {
        say("🔍 查找项目明细输入框...");
        say("🔍 尝试定位发票明细行（项目明细）...");
        Element section = page.find(Locator::text_contains("开票信息"), pacing.wait(3));
        if (!section) {
            say("⚠️ 未找到'开票信息'区域");
            return false;
        }
        Element anchor = section.after(Locator::exact_text("1"), 1, pacing.wait(3));
        if (!anchor) {
            say("⚠️ 未找到明细行序号 1");
            return false;
        }
        auto inputs = anchor.all_after(Locator::tag("input"), 0);
        // Of these just inputs[1] is used directly; the count is a check that the row was really
        // found before keys are sent blindly to whatever has the focus.
        if (inputs.size() < 4) {
            say("⚠️ 输入框数量不足，找到 " + std::to_string(inputs.size()) + " 个");
            return false;
        }
        say("✍️ 按顺序填写项目明细...");
        say("🔍 确保规格型号输入框有焦点...");
        before_field();
        // Needed even when there is no specification to type, since this click is the starting
        // point for the Tab keys. From here the focus moves from specification to unit, quantity,
        // unit price and amount, so a step added in between must not move it.
        inputs[1].click();
        p(1.0, 2.0);
        if (!data.guige_xinghao.empty()) {
            say("✍️ 填写规格型号：" + data.guige_xinghao);
            inputs[1].type(data.guige_xinghao);
        }
        p(1.0, 1.5);
        page.press_key(Key::tab);
        say("✍️ 填写单位：" + data.danwei);
        p(0.5, 1.0);
        page.type_at_focus(data.danwei);
        p(1.0, 1.5);
        say("✍️ 填写数量：" + data.shuliang);
        page.press_key(Key::tab);
        p(0.5, 1.0);
        page.type_at_focus(data.shuliang);
        p(1.0, 1.5);
        say("⌨️ 跳过单价输入框，保留税局自动反推单价");
        // The first Tab enters the unit price and the second leaves it for the amount, so nothing
        // is typed into the price.
        page.press_key(Key::tab);
        p(0.3, 0.6);
        page.press_key(Key::tab);
        p(0.5, 1.0);
        say("✍️ 填写含税金额小计：" + data.jine);
        page.type_at_focus(data.jine);
        p(1.0, 1.5);
        say("⌨️ 按 TAB 键触发税局自动反推单价...");
        // Leaving the amount cell is what makes the site take the value over and work out the
        // price. True from this method means that the keys were sent; the values are read back in
        // validated_submit.
        page.press_key(Key::tab);
        p(1.0, 1.5);
        say("✅ 项目明细全部填写完成");
        return true;
    }
};

}  // namespace

// Runs the steps in a fixed order, as later ones rely on what the site does after earlier ones.
// False means that the form was not completed or the submit was not clicked, with the reason in
// the log. TaxSiteFlowError is rethrown at both levels so that a stop is not mistaken for a failed
// fill.
bool fill_invoice_form(const Page& page, const RpaData& data, const MerchantConfig& config,
                       const StopQuery& stop_requested, const LogCallback& log, const Pacing& pacing,
                       const FormHooks& hooks) {
    // Just the first configured product is used. An empty list gives a default MerchantProduct
    // instead of reading front() of an empty vector, which would be undefined behaviour.
    const MerchantProduct product =
        config.shangpin_list.empty() ? MerchantProduct{} : config.shangpin_list.front();
    const std::string keyword = product.shousuo_guanjianci;
    const FormFill fill{page, data, log, pacing, hooks};
    try {
        fill.say("🚀 [模块] 开始【填写发票表单】...");
        fill.say("[配置] 使用商品搜索关键词: " + keyword);
        fill.buyer_name();
        fill.buyer_tax_id();
        fill.seller_bank();
        fill.scroll_to_details();
        std::string name;
        // Kept beyond this step because validated_submit needs the element to choose the project
        // again if the row does not pass. The call also sets name, so it must come before the
        // validation.
        const Element project_input = fill.project(product, keyword, name);
        if (!project_input) return false;
        try {
            if (!fill.detail_row()) return false;
            fill.say("🔍 开票前校验项目明细并准备点击'发票开具'按钮...");
            // Called here so that a covering prompt is dealt with before the form is read, and
            // once more inside validated_submit right before the click.
            fill.before_field();
            if (!validated_submit(page, data, name, keyword, project_input, stop_requested, log, pacing,
                                  hooks))
                return false;
        } catch (const TaxSiteFlowError&) {
            throw;
        } catch (const std::exception& error) {
            fill.say("❌ 填写项目明细时发生异常: " + error_text(error));
            return false;
        }
        fill.say("🎉 发票表单全部填写完毕！等待确认...");
        return true;
    } catch (const TaxSiteFlowError&) {
        throw;
    } catch (const std::exception& error) {
        fill.say("❌ 自动填写表单时出现逻辑错误或元素未找到：" + error_text(error));
        return false;
    }
}

}  // namespace vantora::tax_site::flows
