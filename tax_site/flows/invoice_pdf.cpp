/*
 * Brings the PDF of an issued invoice from the tax site's result page into the final folder. A
 * download first offers the task's staging folder for adoption; only if nothing is there does it
 * read buyer and number from the page, point the browser at staging, register the expected name,
 * click and poll for that one download. Both routes end in finish, which holds the number the PDF
 * gives against the recorded or shown one before the file is moved and renamed. The page readers
 * try several sources in a fixed order and answer nullopt when none fits or a call throws.
 * Failures reach the caller as text in the result.
 */
#include "tax_site/flows/invoice_pdf.h"

#include "mail/pdf_archive.h"
#include "platform/file_replace.h"

#include "invoice_rules/text.h"
#include "tax_site/diagnostic_log.h"
#include "tax_site/flows/flow_scripts.h"
#include "tax_site/flows/invoice_data.h"
#include "tax_site/flows/issuance_dialogs.h"
#include "tax_site/pdf_text.h"
#include "tax_site/text_util.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vantora::tax_site::flows {

namespace fs = std::filesystem;

namespace {

// Between the first and the second occurrence of colon, or to the end.
std::optional<std::string> between_colons(const std::string& text, const std::string& colon) {
    auto first = text.find(colon);
    if (first == std::string::npos) return std::nullopt;
    // The colon may be the full-width one, which takes three bytes in UTF-8, so the start moves on
    // by its whole size. With ":" the text "a:b:c" gives "b", and "a:b" gives "b" as well.
    auto start = first + colon.size();
    auto second = text.find(colon, start);
    return text.substr(start, second == std::string::npos ? std::string::npos : second - start);
}

// Lower case lets a file ending in ".PDF" pass the same extension test as ".pdf".
std::string lower_name(const fs::path& path) { return ascii_lower(utf8_of(path.filename())); }

bool ends_with(const std::string& text, const std::string& tail) {
    // The length is compared first because the sizes are unsigned: for a text shorter than the
    // tail the subtraction would wrap round to a huge position.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string joined_names(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : ", ") + utf8_of(p.filename());
    return out;
}

void move_onto(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    // A set error code converts to true, so the body is the fallback and a successful replace
    // skips it.
    if (const std::error_code error = platform::try_replace_file(from, to)) {
        // Another volume: copy, then drop the staging copy. A copy that fails throws.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::remove(from);
    }
}

// What a person sees as bound to the number's label, and the page's whole shown text. Only rendered
// text counts: script and style sources, templates, the head, hidden elements and attribute values
// hold literals nobody reads as the invoice's number.
const std::string NUMBER_TEXTS = scripts::PRELUDE + R"JS(
const LABEL = '数电发票号码';
const UNSHOWN = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'HEAD', 'TITLE', 'TEXTAREA', 'SELECT']);
const shown = (el) => {
  for (let e = el; e; e = e.parentElement) if (UNSHOWN.has(e.tagName)) return false;
  return visible(el);
};
const shownText = (el) => String(el.innerText || '').replace(/\u00a0/g, ' ');
// The rest of the label's line, without the colon and blanks after the label.
const afterLabel = (text) => {
  const at = text.indexOf(LABEL);
  return at < 0 ? '' : text.slice(at + LABEL.length).replace(/^[\s:：]+/, '').split('\n')[0];
};
const pieces = [];
const body = document.body;
for (const el of body ? body.querySelectorAll('*') : []) {
  const own = Array.from(el.childNodes).filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.data).join('');
  if (!own.includes(LABEL) || !shown(el)) continue;
  const inside = afterLabel(shownText(el));
  // A label that holds more than itself is read only there.
  if (inside.trim()) { pieces.push(inside); continue; }
  const cell = el.closest('th, td');
  const table = cell && cell.closest('table');
  if (table) {
    for (let r = cell.parentElement.rowIndex + 1; r < table.rows.length; r++) {
      const below = table.rows[r].cells[cell.cellIndex];
      if (below && shown(below)) { pieces.push(shownText(below).trim()); break; }
    }
  }
  const holder = cell ? cell.parentElement : el.parentElement;
  if (holder) pieces.push(afterLabel(shownText(holder)));
}
return { pieces: pieces, text: body ? shownText(body) : '' };
)JS";

// WORD is a placeholder that texts_containing fills in before each run. Ancestors of a matching
// element match too and come first in document order, so the list starts with the widest texts and
// narrows down. Hidden elements are not left out here.
const std::string ALL_TEXTS_WITH = scripts::PRELUDE + R"JS(
return Array.from(document.querySelectorAll('*')).map((el) => (el.innerText || el.textContent || '').trim()).filter((t) => t.includes(WORD));
)JS";

// Splits at either kind of colon and takes the first word after the first one: "购方名称：甲公司 税号：1"
// gives "甲公司". An empty string stands for no name, and the caller tests for it.
const std::string BUYER_BY_SCRIPT = scripts::PRELUDE + R"JS(
for (const el of document.querySelectorAll('*')) {
  const t = textOf(el);
  if (!t.includes('购方名称')) continue;
  const parts = t.split(/[:：]/);
  if (parts.length < 2) continue;
  return parts[1].trim().split(/\s/)[0];
}
return '';
)JS";

std::vector<std::string> texts_containing(const Page& page, const std::string& word) {
    std::string body = ALL_TEXTS_WITH;
    // dump() yields a quoted and escaped string that also serves as a JavaScript literal, so a
    // word with quotes in it can't break the script. The replacement is made in a copy, which
    // keeps the placeholder in the constant for the next call.
    body.replace(body.find("WORD"), 4, nlohmann::json(word).dump());
    std::vector<std::string> texts;
    for (const auto& t : page.run_script(body))
        if (t.is_string()) texts.push_back(t.get<std::string>());
    return texts;
}

}  // namespace

std::string cut_name_piece(const std::string& text) {
    // Trimming has to come before the cut: a leading blank would otherwise be the first one found
    // and leave an empty piece.
    std::string piece = trim_blanks(text);
    auto blank = piece.find_first_of(" \t\r\n\v\f");
    if (blank != std::string::npos) piece = piece.substr(0, blank);
    auto line = piece.find('\n');
    if (line != std::string::npos) piece = piece.substr(0, line);
    return piece;
}

// Length is counted in code points, not bytes: "甲公司" is nine bytes but counts as three. Letters
// and digits may stand beside the ideographs, but a text of digits alone is refused, which keeps
// tax numbers and amounts from passing as a buyer.
bool plausible_buyer_name(const std::string& text) {
    std::size_t count = 0, pos = 0;
    bool ideograph = false;
    while (pos < text.size()) {
        auto cp = invoice_rules::next_code_point(text, pos);
        // Text that can't be decoded is refused as a whole; pos is moved on by next_code_point
        // itself, which is what ends the loop.
        if (!cp) return false;
        ++count;
        if (*cp >= 0x4E00 && *cp <= 0x9FFF) ideograph = true;
    }
    return ideograph && count >= 2 && count <= 50;
}

// Without the colon the answer is nullopt, while a colon with nothing behind it gives an empty
// string, so callers have to test for both. For "购方名称：甲公司 税号：1" and the full-width colon, the part
// between the colons is "甲公司 税号" and the cut leaves "甲公司".
std::optional<std::string> name_after_colon(const std::string& text, const std::string& colon) {
    auto piece = between_colons(text, colon);
    if (!piece) return std::nullopt;
    return cut_name_piece(*piece);
}

std::optional<std::string> get_invoice_number(const Page& page) {
    try {
        const json found = page.run_script(NUMBER_TEXTS);
        if (!found.is_object()) return std::nullopt;
        // Pieces bound to the label are tried in the order the script found them, and the first
        // that starts with an invoice number wins. The page's whole text is consulted only after
        // all of them failed.
        for (const auto& piece : found.value("pieces", json::array()))
            if (piece.is_string())
                if (std::string number = invoice_number_at_start(piece.get<std::string>()); !number.empty())
                    return number;
        // No label bound to a number: only a number the page shows alone is the invoice's.
        if (std::string lone = lone_invoice_number_shown(found.value("text", std::string())); !lone.empty())
            return lone;
    } catch (const std::exception&) {
    }
    // A page without a number and a script that threw both end here, so the caller can't tell them
    // apart.
    return std::nullopt;
}

// Goes from the most precise source to the loosest: the element next to the label, the label's
// parent, any text holding the label, a script of its own, and last any shorter text with just
// "名称". The first hit ends the search, so changing the order changes which name wins.
std::optional<std::string> get_buyer_name(const Page& page) {
    try {
        for (const Element& label : page.find_all(Locator::text_contains("购方名称"), 0)) {
            if (Element sibling = label.next_sibling()) {
                std::string text = trim_blanks(sibling.text());
                if (plausible_buyer_name(text)) return text;
            }
            if (Element parent = label.parent()) {
                std::string text = trim_blanks(parent.text());
                if (text.find("购方名称") == std::string::npos) continue;
                // The first kind of colon present in the parent's text decides. If its piece is
                // empty, the other kind is not tried and the search moves on to the next label. A
                // piece only has to be non-empty here; the plausibility test is not applied.
                for (const char* colon : {":", "："}) {
                    if (text.find(colon) == std::string::npos) continue;
                    if (auto piece = name_after_colon(text, colon); piece && !piece->empty()) return piece;
                    break;
                }
            }
        }
        // Both colons get their turn, because a piece that is no name must not end the search. In
        // "时间 12:30 名称：甲公司" the ASCII colon gives "30", which has no ideograph, and the full-width
        // one then gives "甲公司".
        auto plausible_piece = [](const std::string& text) -> std::optional<std::string> {
            for (const char* colon : {":", "："})
                if (auto piece = name_after_colon(text, colon); piece && plausible_buyer_name(*piece))
                    return piece;
            return std::nullopt;
        };
        for (const auto& text : texts_containing(page, "购方名称"))
            if (auto piece = plausible_piece(text)) return piece;
        // Whatever non-empty name the script returns is taken without the plausibility test used
        // on the texts before and after it.
        if (json found = page.run_script(BUYER_BY_SCRIPT);
            found.is_string() && !found.get<std::string>().empty())
            return found.get<std::string>();
        for (const auto& text : texts_containing(page, "名称")) {
            std::size_t count = 0, pos = 0;
            while (pos < text.size() && invoice_rules::next_code_point(text, pos)) ++count;
            // Leaves texts of 6 to 99 code points, since "名称" alone is a common word: bare
            // headings and whole page blocks drop out. "名称：甲公司" has exactly 6 and stays.
            if (count <= 5 || count >= 100) continue;
            if (auto piece = plausible_piece(text)) return piece;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool is_stable_pdf(const fs::path& path, const Pacing& pacing) {
    if (!ends_with(lower_name(path), ".pdf")) return false;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    const auto size = fs::file_size(path, error);
    if (error || size == 0) return false;
    // A file still being written is likely to have grown by the second look. The sleeper is called
    // directly, so pause_scale does not shorten this gap.
    pacing.sleep(0.05);
    const auto later = fs::file_size(path, error);
    return !error && later == size;
}

namespace {

std::string file_name_for(const std::string& buyer, const std::string& number) {
    return clean_buyer_for_file_name(buyer) + "_" + number + ".pdf";
}

std::string file_text(const fs::path& path) {
    // Binary mode keeps the PDF's bytes as they are, without line-end translation on Windows. A
    // file that can't be opened gives an empty string, not an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The number the PDF itself gives: its text, else the site's name for the file, else the file's name.
std::string own_number_of(const fs::path& file, const std::string& site_name) {
    // The order runs from the invoice's own content to mere names. The local file name comes last
    // because download_invoice_pdf may have asked for that name itself, built from the page's
    // number.
    if (std::string n = lone_invoice_number_in(pdf_visible_text(file_text(file))); !n.empty()) return n;
    if (std::string n = invoice_number_from_path(path_from_utf8(site_name)); !n.empty()) return n;
    return invoice_number_from_path(file);
}

// whose: "任务" for the task's recorded number, "页面上" for the result page's.
std::string mismatch_text(const std::string& own, const std::string& whose, const std::string& expected,
                          const fs::path& file) {
    return "发票PDF中的号码 " + own + " 与" + whose + "的发票号码 " + expected + " 不一致，PDF未采用：" +
           utf8_of(file);
}

// Whole PDFs of the task in its staging folder: named ones, and raw downloads a crash left unnamed.
std::vector<fs::path> staged_pdfs(const fs::path& staging, const Pacing& pacing) {
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code given, a staging folder that doesn't exist yields an empty list and no
    // exception, which is the normal case before a task's first download.
    for (const auto& entry : fs::directory_iterator(staging, error)) {
        if (!entry.is_regular_file(error)) continue;
        const fs::path path = fs::absolute(entry.path());
        // Files named ".pdf" must hold their size and be complete. Files without an extension only
        // need to be complete, as is_stable_pdf would refuse their name. Any other extension is
        // passed over.
        const bool named = ends_with(lower_name(path), ".pdf");
        if (named ? is_stable_pdf(path, pacing) && mail::is_complete_pdf(path)
                  : path.extension().empty() && mail::is_complete_pdf(path))
            found.push_back(path);
    }
    // Directory order is unspecified; sorting makes the file that is kept, and the names listed to
    // the operator, the same on each run.
    std::sort(found.begin(), found.end());
    return found;
}

// Moves the staged file into the final folder under the invoice's name, once its own number agrees
// with the task's: another invoice's PDF must never reach the archive, the buyer or the cloud.
// Without a recorded number, the PDF's own number wins over the page's when the download is tied to
// this click's request; a download that was only the next to begin must agree with the page.
InvoicePdfResult finish(const fs::path& staged, const fs::path& final_folder, const InvoicePdfTarget& target,
                        const std::string& buyer, const std::string& page_number = {},
                        const std::string& site_name = {}, bool tied = false) {
    InvoicePdfResult result;
    const std::string own = own_number_of(staged, site_name);
    std::string number = target.invoice_number;
    // A valid recorded number N rules: a PDF that gives N, or no number at all, goes on under N.
    // Only one that gives a different number is refused, and it stays in staging.
    if (is_digital_invoice_number(number)) {
        if (!own.empty() && own != number) {
            result.failure = mismatch_text(own, "任务", number, staged);
            diagnostic_warning("[download] " + result.failure);
            return result;
        }
    } else if (!tied && !own.empty() && !page_number.empty() && own != page_number) {
        result.failure = mismatch_text(own, "页面上", page_number, staged);
        diagnostic_warning("[download] " + result.failure);
        return result;
    } else {
        // Reached when the download is tied to the click, when the two numbers agree, or when at
        // least one is missing. A tied PDF giving B on a page showing A is filed under B with a
        // warning; an unreadable PDF takes A. Adoption passes no page number, so there the PDF's
        // own number is the only source.
        number = own.empty() ? page_number : own;
        if (!own.empty() && !page_number.empty() && own != page_number)
            diagnostic_warning(
                "[download] invoice number on the page differs from the PDF's; taking the PDF's: page=" +
                page_number + " pdf=" + own);
    }
    // Nothing has been moved up to this point, so the PDF is still in staging for a later adoption
    // to look at again.
    if (number.empty()) {
        result.failure = "未能读取发票号码，发票PDF留在暂存目录：" + utf8_of(staged);
        return result;
    }
    // The name is UTF-8 and has to be converted explicitly: on Windows a path built straight from
    // a narrow string would be read in the system code page.
    const fs::path final_path = final_folder / path_from_utf8(file_name_for(buyer, number));
    move_onto(staged, final_path);
    // fs::remove does not delete a folder that still has content, so other files in staging keep
    // it alive and the error that results is ignored on purpose.
    std::error_code ignored;
    fs::remove(staged.parent_path(), ignored);  // the task's own folder, once it is empty
    result.path = final_path;
    result.invoice_number = number;
    return result;
}

// The task's name always wins when it has one; a different name on the page is only logged and
// does not stop the download. The page's name is used just for a task without a buyer, and may
// then be empty.
std::string chosen_buyer(const Page& page, const InvoicePdfTarget& target) {
    const std::string expected = trim_blanks(target.buyer_name);
    const std::string read = trim_blanks(get_buyer_name(page).value_or(""));
    if (expected.empty()) return read;
    if (read != expected)
        diagnostic_info("[download] buyer on the page differs from the task's; using the task's: page=" +
                        read + " task=" + expected);
    return expected;
}

}  // namespace

InvoicePdfResult adopt_staged_invoice_pdf(const fs::path& folder, const InvoicePdfTarget& target) {
    InvoicePdfResult result;
    try {
        // Made absolute and normalized in the same way as in download_invoice_pdf, so that both
        // arrive at the same staging folder for a task.
        const fs::path final_folder = fs::absolute(folder).lexically_normal();
        const fs::path staging = task_staging_folder(final_folder, target.task_id);
        std::vector<fs::path> staged = staged_pdfs(staging, Pacing::real());
        // Several files are narrowed down to those giving the recorded number: of files giving N,
        // N and M, the two with N remain and one of them is kept. A single file skips this step,
        // because finish compares its number anyway.
        if (staged.size() > 1 && is_digital_invoice_number(target.invoice_number)) {
            std::erase_if(staged,
                          [&](const fs::path& p) { return own_number_of(p, {}) != target.invoice_number; });
            if (staged.size() > 1) staged.resize(1);  // the same invoice twice
        }
        // A result with neither path nor failure tells download_invoice_pdf to go on with a real
        // download.
        if (staged.empty()) return result;
        // Only a task without a valid recorded number can get here, since the step above leaves at
        // most one file otherwise. Guessing could file another invoice under this buyer.
        if (staged.size() > 1) {
            result.failure = "暂存目录中有多个发票PDF，无法确定：" + joined_names(staged);
            return result;
        }
        return finish(staged.front(), final_folder, target, trim_blanks(target.buyer_name));
    } catch (const std::exception& error) {
        result.failure = std::string("整理已下载的发票PDF失败：") + error.what();
        return result;
    }
}

InvoicePdfResult download_invoice_pdf(const Page& page, const fs::path& folder,
                                      const InvoicePdfTarget& target, const Pacing& pacing) {
    diagnostic_info("[download] start invoice PDF download");
    InvoicePdfResult result;
    try {
        const fs::path final_folder = fs::absolute(folder).lexically_normal();
        fs::create_directories(final_folder);
        // A failure ends the call just as a found PDF does: clicking again would only add one more
        // file to a staging folder that already needs a decision.
        if (InvoicePdfResult staged = adopt_staged_invoice_pdf(final_folder, target);
            staged.path || !staged.failure.empty())
            return staged;
        Element button = page.find(Locator::text_contains("发票下载PDF"), pacing.wait(3));
        if (!button) {
            diagnostic_info("[download] invoice PDF button not found");
            result.failure = "页面上没有【发票下载PDF】按钮";
            return result;
        }
        const std::string buyer = chosen_buyer(page, target);
        const std::string number = get_invoice_number(page).value_or("");
        // A number that could not be read counts as different, so for a task with a recorded
        // number the button is clicked only when the page shows exactly that number.
        if (is_digital_invoice_number(target.invoice_number) && number != target.invoice_number) {
            result.failure = "页面上的发票号码 " + (number.empty() ? std::string("<空>") : number) +
                             " 与任务的发票号码 " + target.invoice_number + " 不一致";
            return result;
        }
        if (number.empty())
            diagnostic_info("[download] invoice number not on the page; taking it from the PDF itself");
        // "pending" is used for the staged file only; finish builds the final name anew from the
        // number it has settled on.
        const std::string file_name = file_name_for(buyer, number.empty() ? "pending" : number);
        if (!number.empty()) {
            const fs::path final_path = final_folder / path_from_utf8(file_name);
            // A PDF already filed under the expected name saves the download, provided the number
            // it gives is the same. If it differs, the file is left untouched and the call fails.
            if (is_stable_pdf(final_path, pacing)) {
                if (const std::string own = own_number_of(final_path, {}); own != number) {
                    // With a recorded number the page's number equals it by now, so one variable
                    // serves both wordings of the message.
                    const bool recorded = is_digital_invoice_number(target.invoice_number);
                    result.failure = mismatch_text(own, recorded ? "任务" : "页面上", number, final_path);
                    return result;
                }
                diagnostic_info("[download] expected invoice PDF already exists: " + utf8_of(final_path));
                return {final_path, number, {}};
            }
        }
        const fs::path staging = task_staging_folder(final_folder, target.task_id);
        fs::create_directories(staging);

        page.set_download_folder(staging);
        try {
            page.browser().set_download_folder(staging);
        } catch (const PageError&) {
            // The page's own setting already holds; the browser-wide one is a second line.
        }
        fs::path actual = page.download_folder();
        // A page that reports no folder is taken to use the one just set; only a different folder
        // counts as a failed setting.
        if (actual.empty()) actual = staging;
        // The exception is caught below and becomes the failure text. It comes before the click,
        // so no PDF is downloaded into a folder that isn't this task's.
        if (fs::absolute(actual).lexically_normal() != staging)
            throw TaxSiteError("下载目录设置失败：应为 " + utf8_of(staging) + "，实际为 " + utf8_of(actual));

        diagnostic_info("[download] final directory: " + utf8_of(final_folder));
        diagnostic_info("[download] isolated staging directory: " + utf8_of(staging));
        diagnostic_info("[download] expected invoice number: " + number);
        diagnostic_info("[download] final PDF name: " + file_name);
        // Only the download this click begins is this task's: a late one of an earlier task, which
        // the browser starts in the same folder, goes to its own task.
        const long long claim = page.set_next_download_name(file_name, number);
        // A bank prompt that came late may lie over the result page and take the button's click.
        try {
            close_bank_prompt_if_shown(page, {}, pacing);
        } catch (const std::exception&) {
            // The wait below still reports a click that started nothing.
        }
        // Clicked last, because folder, file name and claim must all be in place when the browser
        // begins the download.
        button.click();
        diagnostic_info("[download] clicked invoice PDF button; waiting for the download it began");
        const auto deadline = pacing.deadline(30);
        // The download is looked for before the deadline is tested, so one that completes during
        // the last pause is still picked up.
        while (true) {
            if (auto download = page.browser().claimed_download(claim)) {
                if (download->state == "completed") {
                    // Into staging only: the final name is given once the number is certain.
                    result = finish(download->path, final_folder, target, buyer, number,
                                    download->suggested_name, download->tied);
                    if (result.path)
                        diagnostic_info("[download] invoice PDF ready: " + utf8_of(*result.path));
                    return result;
                }
                // Every state other than "completed" ends the wait at once; any that isn't
                // "move_failed" is reported to the operator as cancelled.
                result.failure = download->state == "move_failed"
                                     ? "发票PDF已下载但无法移入暂存目录：" + download->error
                                     : std::string("浏览器取消了发票PDF下载");
                return result;
            }
            if (pacing.passed(deadline)) break;
            pacing.pause(0.5);
        }
        // Running out of time cancels nothing here: a PDF that still arrives in staging afterwards
        // can be adopted by the next call for this task.
        diagnostic_info("[download] expected invoice PDF was not downloaded");
        result.failure = "等待发票PDF下载超时";
    } catch (const std::exception& error) {
        diagnostic_warning(std::string("[download] invoice PDF download failed: ") + error.what());
        result.failure = std::string("下载发票PDF出错：") + error.what();
    }
    return result;
}

}  // namespace vantora::tax_site::flows
