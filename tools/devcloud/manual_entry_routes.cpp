// Manual entry: bootstrap, buyer search, a deterministic stand-in for the AI
// recognition of pasted text, and task creation.
#include "tools/devcloud/server_support.h"

#include <regex>

namespace devcloud {
namespace {

// Cuts text into the pieces between separators. A piece is pushed just when it has content, so
// runs of separators leave no empty entries: "名称： 甲公司, 350元" gives 名称, 甲公司 and 350元.
std::vector<std::string> segments_of(const std::string& raw) {
    // The separators are strings because the full-width ones take several bytes in UTF-8 and have
    // to be matched and skipped whole. None is a prefix of another, so their order does not
    // matter.
    static const std::vector<std::string> SEPARATORS = {"\r", "\n", "\t", " ",  ",", "，",
                                                        ";",  "；", ":",  "：", "、"};
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < raw.size();) {
        bool cut = false;
        for (const auto& separator : SEPARATORS) {
            if (raw.compare(i, separator.size(), separator) == 0) {
                if (!current.empty()) out.push_back(current);
                current.clear();
                i += separator.size();
                cut = true;
                break;
            }
        }
        if (!cut) current += raw[i++];
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads buyer name, tax number, e-mail and amount from labelled or free text.
AiJob recognise(const Merchant& m, const std::string& job_id, const std::string& raw) {
    AiJob job;
    job.job_id = job_id;
    // Text containing #busy gives a repeatable busy outcome. The job leaves here without a result,
    // which the polling route turns into an empty object.
    if (raw.find("#busy") != std::string::npos) {
        job.status = "busy";
        job.error_message = "AI识别繁忙，请稍后再试";
        return job;
    }
    std::smatch match;
    json result = json::object();
    // The 18-character form is listed first because the first alternative that fits wins; with 15
    // first, an 18-character number would lose its last three characters.
    static const std::regex TAX_ID(R"(([0-9A-Z]{18}|[0-9A-Z]{15}))");
    static const std::regex EMAIL(R"(([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+))");
    static const std::regex AMOUNT(R"(([0-9]+(\.[0-9]{1,2})?))");
    if (std::regex_search(raw, match, EMAIL)) result["buyer_email"] = match[1].str();
    // The address is cut out before the other searches so that its digits, capitals or domain
    // cannot pass for a tax number, name or amount. The space keeps the text on both sides apart.
    std::string without_email = std::regex_replace(raw, EMAIL, " ");
    if (std::regex_search(without_email, match, TAX_ID)) result["buyer_tax_id"] = match[1].str();

    auto segments = segments_of(without_email);
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& s = segments[i];
        bool label = s == "名称" || s == "公司名称" || s == "抬头" || s == "购方名称" || s == "单位名称";
        // A label takes the segment after it, so one at the very end is ignored. The name is set
        // once: a labelled name and one found by its ending compete by position, and the earlier
        // segment wins.
        if (label && i + 1 < segments.size() && !result.contains("buyer_name"))
            result["buyer_name"] = segments[i + 1];
        bool looks_like_company = ends_with(s, "公司") || ends_with(s, "事务所") || ends_with(s, "中心");
        if (looks_like_company && !result.contains("buyer_name")) result["buyer_name"] = s;
        bool amount_label = s.find("金额") != std::string::npos || s.find("合计") != std::string::npos ||
                            s.find("总额") != std::string::npos;
        // An amount label points at the next segment, as in "合计：350.00", but a segment ending in 元
        // is its own source, so "合计350元" gives 350. A source without digits sets nothing and later
        // segments still get a chance.
        std::string amount_source = amount_label && i + 1 < segments.size() ? segments[i + 1] : "";
        if (ends_with(s, "元")) amount_source = s;
        if (!amount_source.empty() && !result.contains("total_amount") &&
            std::regex_search(amount_source, match, AMOUNT))
            result["total_amount"] = match[1].str();
    }
    // The first product in catalogue order whose name occurs in the raw text becomes the sole
    // item, with quantity 1 and the whole total as its amount if one was found.
    for (const auto& product : m.products) {
        std::string name = text(product, "name");
        if (name.empty() || raw.find(name) == std::string::npos) continue;
        json item = {{"name", name}, {"id", text(product, "public_id")}, {"quantity", "1"}};
        if (result.contains("total_amount")) item["amount"] = result["total_amount"];
        result["items"] = json::array({item});
        break;
    }
    // An e-mail address or a product match alone does not make a success; at least one of these
    // three fields is needed.
    if (!result.contains("buyer_name") && !result.contains("buyer_tax_id") &&
        !result.contains("total_amount")) {
        job.status = "failed";
        job.error_message = "未能从文字中识别出开票信息";
        return job;
    }
    job.status = "succeeded";
    job.result = result;
    return job;
}

json ai_policy(const Merchant& m) {
    return {{"total_quota", m.ai_total_quota}, {"used_count", m.ai_used_count}};
}

// Folds just A to Z and leaves other bytes as they are, so Chinese text must match exactly.
bool contains_folded(const std::string& haystack, const std::string& needle) {
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

}  // namespace

void register_manual_entry_routes(httplib::Server& server, CloudState& state) {
    route(server, state, "GET", "/api/client/manual-entry/bootstrap/", Access::device, [](Call& call) {
        Merchant& m = *call.merchant;
        call.reply({{"ok", true},
                    {"subjects", m.subjects},
                    {"products", m.products},
                    {"qrcodes", m.qrcodes},
                    {"ai_policy", ai_policy(m)}});
    });

    route(server, state, "GET", "/api/client/manual-entry/buyers/search/", Access::device, [](Call& call) {
        std::string q = call.query("q");
        json results = json::array();
        for (const auto& buyer : call.merchant->buyers) {
            // The cap counts matches, not buyers looked at, so an empty query lists the first ten
            // buyers in stored order.
            if (results.size() >= 10) break;
            if (q.empty() || contains_folded(text(buyer, "name"), q) ||
                contains_folded(text(buyer, "tax_id"), q))
                results.push_back(buyer);
        }
        call.reply({{"ok", true}, {"results", results}});
    });

    route(server, state, "POST", "/api/client/manual-entry/ai/jobs/", Access::device, [](Call& call) {
        Merchant& m = *call.merchant;
        std::string raw = text(call.body(), "raw_text");
        if (raw.find_first_not_of(" \t\r\n") == std::string::npos)
            return call.fail(400, "请粘贴需要识别的文字");
        // Blank text has been refused by now and costs nothing. From here the use is counted
        // before recognition, so a busy or failed job also spends one: with a quota of 5, the call
        // made at 4 used passes and the next is refused.
        if (m.ai_used_count >= m.ai_total_quota) return call.fail(400, "AI识别次数已用完");
        ++m.ai_used_count;
        std::string id = call.state.next_id("job-");
        // Recognition finishes here, before the answer goes out, so the stored job already has its
        // final status and polling merely reveals it.
        m.ai_jobs[id] = recognise(m, id, raw);
        call.reply({{"ok", true}, {"job_id", id}, {"ai_policy", ai_policy(m)}});
    });

    // The first look at a job finds it still running, like a real recognition would.
    route(server, state, "GET", R"(/api/client/manual-entry/ai/jobs/([^/]+)/)", Access::device,
          [](Call& call) {
              auto found = call.merchant->ai_jobs.find(call.path_part(1));
              if (found == call.merchant->ai_jobs.end()) return call.fail(404, "识别任务不存在");
              AiJob& job = found->second;
              if (job.polls++ == 0)
                  return call.reply({{"ok", true}, {"job", {{"job_id", job.job_id}, {"status", "running"}}}});
              call.reply({{"ok", true},
                          {"job",
                           {{"job_id", job.job_id},
                            {"status", job.status},
                            {"result", job.result.is_null() ? json::object() : job.result},
                            {"error_message", job.error_message}}}});
          });

    route(server, state, "POST", "/api/client/manual-entry/tasks/create/", Access::device, [](Call& call) {
        json body = call.body();
        Merchant& m = *call.merchant;
        json* subject = call.state.find_by_public_id(m.subjects, text(body, "invoice_subject_id"));
        if (!subject) return call.fail(400, "开票主体不存在");
        if (text(body, "buyer_name").empty()) return call.fail(400, "请填写购方名称");
        // contains() is tested first because operator[] on a missing key would add a null entry to
        // the body.
        if (!body.contains("items") || !body["items"].is_array() || body["items"].empty())
            return call.fail(400, "请至少添加一条商品明细");
        std::string source = text(body, "source", "client_manual");
        json& task = call.state.create_task(m, body, *subject, source);
        if (body.contains("ai_log_id")) task["ai_log_id"] = text(body, "ai_log_id");
        call.reply({{"ok", true}, {"task", task}});
    });
}

}  // namespace devcloud
