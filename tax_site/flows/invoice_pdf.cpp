#include "tax_site/flows/invoice_pdf.h"

#include "invoice_rules/text.h"
#include "tax_site/diagnostic_log.h"
#include "tax_site/flows/flow_scripts.h"
#include "tax_site/flows/invoice_data.h"
#include "tax_site/text_util.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vantora::tax_site::flows {

namespace fs = std::filesystem;

namespace {

std::string digits_of(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// Between the first and the second occurrence of colon, or to the end.
std::optional<std::string> between_colons(const std::string& text, const std::string& colon) {
    auto first = text.find(colon);
    if (first == std::string::npos) return std::nullopt;
    auto start = first + colon.size();
    auto second = text.find(colon, start);
    return text.substr(start, second == std::string::npos ? std::string::npos : second - start);
}

std::string lower_name(const fs::path& path) { return ascii_lower(utf8_of(path.filename())); }

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string joined_names(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : ", ") + utf8_of(p.filename());
    return out;
}

void move_onto(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code error;
    fs::rename(from, to, error);
    if (error) {
        // Another file system: copy, then drop the staging copy.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::remove(from);
    }
}

const std::string NUMBER_BY_SCRIPT = scripts::PRELUDE + R"JS(
for (const el of document.querySelectorAll('*')) {
  const t = textOf(el);
  if (!t.includes('数电发票号码')) continue;
  const parts = t.split(/[:：]/);
  if (parts.length < 2) continue;
  const digits = parts[1].replace(/\D/g, '');
  if (digits.length >= 10) return digits;
}
return null;
)JS";

const std::string ALL_TEXTS_WITH = scripts::PRELUDE + R"JS(
return Array.from(document.querySelectorAll('*')).map((el) => (el.innerText || el.textContent || '').trim()).filter((t) => t.includes(WORD));
)JS";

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
    body.replace(body.find("WORD"), 4, nlohmann::json(word).dump());
    std::vector<std::string> texts;
    for (const auto& t : page.run_script(body))
        if (t.is_string()) texts.push_back(t.get<std::string>());
    return texts;
}

}  // namespace

std::optional<std::string> invoice_digits_after_colon(const std::string& text) {
    for (const char* colon : {":", "："}) {
        if (auto piece = between_colons(text, colon)) {
            std::string digits = digits_of(*piece);
            if (digits.size() >= 10) return digits;
        }
    }
    return std::nullopt;
}

std::string cut_name_piece(const std::string& text) {
    std::string piece = trim_blanks(text);
    auto blank = piece.find_first_of(" \t\r\n\v\f");
    if (blank != std::string::npos) piece = piece.substr(0, blank);
    auto line = piece.find('\n');
    if (line != std::string::npos) piece = piece.substr(0, line);
    return piece;
}

bool plausible_buyer_name(const std::string& text) {
    std::size_t count = 0, pos = 0;
    bool ideograph = false;
    while (pos < text.size()) {
        auto cp = invoice_rules::next_code_point(text, pos);
        if (!cp) return false;
        ++count;
        if (*cp >= 0x4E00 && *cp <= 0x9FFF) ideograph = true;
    }
    return ideograph && count >= 2 && count <= 50;
}

std::optional<std::string> name_after_colon(const std::string& text, const std::string& colon) {
    auto piece = between_colons(text, colon);
    if (!piece) return std::nullopt;
    return cut_name_piece(*piece);
}

std::optional<std::string> get_invoice_number(const Page& page) {
    try {
        for (const Element& label : page.find_all(Locator::text_contains("数电发票号码"), 0)) {
            if (Element sibling = label.next_sibling()) {
                std::string digits = digits_of(trim_blanks(sibling.text()));
                if (digits.size() >= 10) return digits;
            }
            if (Element parent = label.parent()) {
                std::string text = trim_blanks(parent.text());
                if (text.find("数电发票号码") != std::string::npos)
                    if (auto digits = invoice_digits_after_colon(text)) return digits;
            }
        }
        for (const auto& text : texts_containing(page, "数电发票号码"))
            if (auto digits = invoice_digits_after_colon(text)) return digits;
        if (json found = page.run_script(NUMBER_BY_SCRIPT); found.is_string())
            return found.get<std::string>();
        json run = page.run_script(scripts::PRELUDE + R"JS(
for (const el of document.querySelectorAll('*')) {
  const m = (el.innerText || el.textContent || '').match(/\d{20}/);
  if (m) return m[0];
}
return null;)JS");
        if (run.is_string()) return run.get<std::string>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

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
                for (const char* colon : {":", "："}) {
                    if (text.find(colon) == std::string::npos) continue;
                    if (auto piece = name_after_colon(text, colon); piece && !piece->empty()) return piece;
                    break;
                }
            }
        }
        auto plausible_piece = [](const std::string& text) -> std::optional<std::string> {
            for (const char* colon : {":", "："})
                if (auto piece = name_after_colon(text, colon); piece && plausible_buyer_name(*piece))
                    return piece;
            return std::nullopt;
        };
        for (const auto& text : texts_containing(page, "购方名称"))
            if (auto piece = plausible_piece(text)) return piece;
        if (json found = page.run_script(BUYER_BY_SCRIPT);
            found.is_string() && !found.get<std::string>().empty())
            return found.get<std::string>();
        for (const auto& text : texts_containing(page, "名称")) {
            std::size_t count = 0, pos = 0;
            while (pos < text.size() && invoice_rules::next_code_point(text, pos)) ++count;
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
    pacing.sleep(0.05);
    const auto later = fs::file_size(path, error);
    return !error && later == size;
}

std::optional<fs::path> wait_for_single_new_pdf(const fs::path& staging, const std::set<fs::path>& snapshot,
                                                const fs::path& expected_staging_path,
                                                const fs::path& final_path, double timeout_seconds,
                                                const Pacing& pacing) {
    const auto deadline = pacing.deadline(timeout_seconds);
    while (true) {
        if (is_stable_pdf(final_path, pacing)) return final_path;
        if (is_stable_pdf(expected_staging_path, pacing)) {
            move_onto(expected_staging_path, final_path);
            return final_path;
        }
        std::vector<fs::path> candidates;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(staging, error)) {
            const fs::path path = fs::absolute(entry.path());
            if (snapshot.count(path) || !ends_with(lower_name(path), ".pdf")) continue;
            if (is_stable_pdf(path, pacing)) candidates.push_back(path);
        }
        std::sort(candidates.begin(), candidates.end());
        if (candidates.size() == 1) {
            move_onto(candidates.front(), final_path);
            return final_path;
        }
        if (candidates.size() > 1)
            throw std::runtime_error("multiple PDFs appeared in isolated staging directory: " +
                                     joined_names(candidates));
        if (pacing.passed(deadline)) return std::nullopt;
        pacing.pause(0.5);
    }
}

std::optional<fs::path> download_invoice_pdf(const Page& page, const fs::path& folder, const Pacing& pacing) {
    diagnostic_info("[download] start invoice PDF download");
    try {
        const fs::path final_folder = fs::absolute(folder).lexically_normal();
        fs::create_directories(final_folder);
        Element button = page.find(Locator::text_contains("发票下载PDF"), pacing.wait(3));
        if (!button) {
            diagnostic_info("[download] invoice PDF button not found");
            return std::nullopt;
        }
        const std::string buyer = get_buyer_name(page).value_or("");
        const auto number = get_invoice_number(page);
        if (!number) {
            diagnostic_info("[download] invoice number not found; refusing nondeterministic PDF matching");
            return std::nullopt;
        }
        const std::string file_name = clean_buyer_for_file_name(buyer) + "_" + *number + ".pdf";
        const fs::path final_path = final_folder / path_from_utf8(file_name);
        if (is_stable_pdf(final_path, pacing)) {
            diagnostic_info("[download] expected invoice PDF already exists: " + utf8_of(final_path));
            return final_path;
        }
        const fs::path staging = staging_folder_for(final_folder);
        fs::create_directories(staging);
        std::vector<fs::path> leftovers;
        for (const auto& entry : fs::directory_iterator(staging)) {
            const std::string name = lower_name(entry.path());
            if (ends_with(name, ".pdf") || ends_with(name, ".crdownload")) leftovers.push_back(entry.path());
        }
        std::sort(leftovers.begin(), leftovers.end());
        if (!leftovers.empty())
            throw std::runtime_error("download staging directory is not empty: " + joined_names(leftovers));

        page.set_download_folder(staging);
        try {
            page.browser().set_download_folder(staging);
        } catch (const PageError&) {
            // The page's own setting already holds; the browser-wide one is a second line.
        }
        fs::path actual = page.download_folder();
        if (actual.empty()) actual = staging;
        if (fs::absolute(actual).lexically_normal() != staging)
            throw std::runtime_error("download directory mismatch: expected " + utf8_of(staging) + ", got " +
                                     utf8_of(actual));
        std::set<fs::path> snapshot;
        for (const auto& entry : fs::directory_iterator(staging)) snapshot.insert(fs::absolute(entry.path()));

        diagnostic_info("[download] final directory: " + utf8_of(final_folder));
        diagnostic_info("[download] isolated staging directory: " + utf8_of(staging));
        diagnostic_info("[download] expected invoice number: " + *number);
        diagnostic_info("[download] final PDF name: " + file_name);
        page.set_next_download_name(file_name);
        button.click();
        diagnostic_info("[download] clicked invoice PDF button; waiting in isolated staging directory");
        auto path = wait_for_single_new_pdf(staging, snapshot, staging / path_from_utf8(file_name),
                                            final_path, pacing.wait(30), pacing);
        if (path) {
            diagnostic_info("[download] invoice PDF ready: " + utf8_of(*path));
            return path;
        }
        diagnostic_info("[download] expected invoice PDF was not downloaded");
    } catch (const std::exception& error) {
        diagnostic_warning(std::string("[download] invoice PDF download failed: ") + error.what());
    }
    return std::nullopt;
}

}  // namespace vantora::tax_site::flows
