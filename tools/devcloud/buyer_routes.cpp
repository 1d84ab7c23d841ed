// The page a buyer reaches by scanning a QR code: a plain form that files a request,
// so a person at the demo can play the buyer from any browser.
#include "tools/devcloud/server_support.h"

namespace devcloud {
namespace {

// Escapes in one pass over the input, so the & of an entity just written is never escaped again:
// A&B <x> becomes A&amp;B &lt;x&gt;. Single quotes pass through, so the result fits element text
// and double-quoted attributes.
std::string escape_html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Escapes the title in both places it appears but inserts content as it stands, because content is
// markup. Callers must escape stored or submitted text before putting it into content.
std::string page(const std::string& title, const std::string& content) {
    return "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
           escape_html(title) +
           "</title><style>body{font-family:sans-serif;max-width:28em;margin:2em auto}"
           "label{display:block;margin:.6em 0}input{width:100%;padding:.3em}</style></head><body><h2>" +
           escape_html(title) + "</h2>" + content + "</body></html>";
}

// The merchant and QR code behind a scan address, or none.
std::pair<Merchant*, json*> find_qrcode(CloudState& state, const std::string& id) {
    // Merchants are walked in username order and the first match wins. The pointers refer into the
    // state's own containers, so they hold only until that merchant's QR code list changes.
    for (auto& [name, m] : state.merchants)
        if (json* q = state.find_by_public_id(m.qrcodes, id)) return {&m, q};
    return {nullptr, nullptr};
}

}  // namespace

void register_buyer_routes(httplib::Server& server, CloudState& state) {
    route(server, state, "GET", R"(/scan/([^/]+))", Access::open, [](Call& call) {
        auto [merchant, qrcode] = find_qrcode(call.state, call.path_part(1));
        if (!qrcode)
            return call.res.set_content(page("二维码无效", "<p>该开票二维码不存在或已停用。</p>"),
                                        "text/html");
        // The form has no action attribute, so the browser posts it back to the same /scan/
        // address, where the POST route below takes it. The field names must match the ones read
        // there.
        std::string form = "<p>开票方：" + escape_html(text(*qrcode, "invoice_subject_name")) +
                           "</p><form method=\"post\">"
                           "<label>购方名称 *<input name=\"buyer_name\" required></label>"
                           "<label>纳税人识别号<input name=\"buyer_tax_id\"></label>"
                           "<label>邮箱<input name=\"buyer_email\" type=\"email\"></label>"
                           "<label>电话<input name=\"buyer_phone\"></label>"
                           "<label>开票金额 *<input name=\"total_amount\" required></label>"
                           "<label>备注<input name=\"note\"></label>"
                           "<button type=\"submit\">提交开票申请</button></form>";
        // The QR code's name goes in raw because page escapes the title; escaping it here as well
        // would show entities to the buyer.
        call.res.set_content(page("申请开票 - " + text(*qrcode, "name"), form), "text/html");
    });

    route(server, state, "POST", R"(/scan/([^/]+))", Access::open, [](Call& call) {
        auto [merchant, qrcode] = find_qrcode(call.state, call.path_part(1));
        // A parameter that was not sent reads as an empty string, so missing and blank fields are
        // handled alike.
        auto field = [&](const char* name) {
            return call.req.has_param(name) ? call.req.get_param_value(name) : "";
        };
        if (!qrcode)
            return call.res.set_content(page("二维码无效", "<p>该开票二维码不存在或已停用。</p>"),
                                        "text/html");
        // Repeats the form's required attributes on the server, since a POST need not come from
        // that form.
        if (field("buyer_name").empty() || field("total_amount").empty()) {
            call.res.status = 400;
            return call.res.set_content(page("提交失败", "<p>请填写购方名称和开票金额。</p>"), "text/html");
        }
        // Passing the public_id lets create_request look the QR code up again in this merchant's
        // list and take subject and product from it. The buyer is nested because create_request
        // reads it as an object, and the amount stays text.
        call.state.create_request(*merchant, {{"qrcode_id", text(*qrcode, "public_id")},
                                              {"buyer",
                                               {{"name", field("buyer_name")},
                                                {"tax_id", field("buyer_tax_id")},
                                                {"email", field("buyer_email")},
                                                {"phone", field("buyer_phone")}}},
                                              {"total_amount", field("total_amount")},
                                              {"note", field("note")}});
        call.res.set_content(page("提交成功", "<p>开票申请已提交，商家审核后会把发票发送到您的邮箱。</p>"),
                             "text/html");
    });
}

}  // namespace devcloud
