// The merchant's catalogue (subjects, products, QR codes) and the shared reference data.
#include "tools/devcloud/server_support.h"

#include <algorithm>

namespace devcloud {
namespace {

// Drops all records with that id and tells by the change in size whether there was one. The erase
// moves later records, so pointers taken into the list before the call must not be used after it.
bool remove_by_public_id(std::vector<json>& list, const std::string& id) {
    auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const json& item) { return text(item, "public_id") == id; }),
               list.end());
    return list.size() != before;
}

// Creates the record or edits the one named by public_id; answers the stored record.
json* save_record(Call& call, std::vector<json>& list, const std::string& prefix, const json& fields) {
    // On null the 404 has already been written, so the caller just returns. Otherwise the pointer
    // leads into the list itself: changes made through it are stored, and it holds until the list
    // grows or shrinks.
    std::string id = text(fields, "public_id");
    json* record = nullptr;
    if (!id.empty()) {
        // An id that is given must exist; an unknown one is refused and not turned into a new
        // record.
        record = call.state.find_by_public_id(list, id);
        if (!record) {
            call.fail(404, "记录不存在");
            return nullptr;
        }
    } else {
        id = call.state.next_id(prefix);
        list.push_back({{"public_id", id}, {"id", id}});
        record = &list.back();
    }
    // Fields are merged, so keys missing from fields keep their stored value. The two id keys are
    // skipped, which keeps a record's identity fixed once it is assigned.
    for (const auto& [key, value] : fields.items())
        if (key != "public_id" && key != "id") (*record)[key] = value;
    (*record)["updated_at"] = now_text();
    return record;
}

}  // namespace

void register_reference_routes(httplib::Server& server, CloudState& state) {
    route(server, state, "GET", "/api/client/subjects/", Access::device, [](Call& call) {
        call.reply({{"ok", true}, {"subjects", call.merchant->subjects}});
    });

    route(server, state, "POST", "/api/client/subjects/save/", Access::device, [](Call& call) {
        json body = call.body();
        if (text(body, "name").empty()) return call.fail(400, "请填写开票主体名称");
        json fields = json::object();
        // Keys the body lacks stay out of fields, so an edit leaves them as stored. The flag below
        // is different: it is written on each save, even when the body does not mention it.
        for (const char* key : {"public_id", "name", "province", "bank_name", "bank_account", "tax_id",
                                "contact_name", "contact_phone"})
            if (body.contains(key)) fields[key] = text(body, key);
        fields["bank_info_preset"] = flag(body, "bank_info_preset");
        // This has to be read before save_record, which may add the new subject to the same list.
        bool first = call.merchant->subjects.empty();
        json* subject = save_record(call, call.merchant->subjects, "sub-", fields);
        if (!subject) return;
        if (first) (*subject)["is_default"] = true;
        // New subjects after the first get an explicit false, while an edited one keeps the flag
        // it had.
        if (!subject->contains("is_default")) (*subject)["is_default"] = false;
        call.reply({{"ok", true}, {"subject", *subject}});
    });

    route(server, state, "POST", R"(/api/client/subjects/([^/]+)/update/)", Access::device, [](Call& call) {
        json* subject = call.state.find_by_public_id(call.merchant->subjects, call.path_part(1));
        if (!subject) return call.fail(404, "开票主体不存在");
        // Unlike a save, this sets the three bank fields unconditionally, so one left out of the
        // body is overwritten too.
        json body = call.body();
        (*subject)["bank_name"] = text(body, "bank_name");
        (*subject)["bank_account"] = text(body, "bank_account");
        (*subject)["bank_info_preset"] = flag(body, "bank_info_preset");
        call.reply({{"ok", true}, {"subject", *subject}});
    });

    route(server, state, "POST", "/api/client/subjects/set-default/", Access::device, [](Call& call) {
        std::string id = text(call.body(), "subject_id");
        // The id is checked before the loop, because with an unknown id the loop would clear the
        // default flag on all subjects and set none.
        if (!call.state.find_by_public_id(call.merchant->subjects, id))
            return call.fail(404, "开票主体不存在");
        for (auto& subject : call.merchant->subjects)
            subject["is_default"] = text(subject, "public_id") == id;
        call.reply({{"ok", true}});
    });

    route(server, state, "POST", "/api/client/subjects/delete/", Access::device, [](Call& call) {
        std::string id = text(call.body(), "subject_id");
        if (!remove_by_public_id(call.merchant->subjects, id)) return call.fail(404, "开票主体不存在");
        // The subject's QR codes go with it, since each names its subject by id and would point at
        // a record that is gone. A failed removal returns earlier and touches no codes.
        auto& codes = call.merchant->qrcodes;
        codes.erase(std::remove_if(codes.begin(), codes.end(),
                                   [&](const json& q) { return text(q, "invoice_subject_id") == id; }),
                    codes.end());
        call.reply({{"ok", true}});
    });

    route(server, state, "GET", "/api/client/products/", Access::device, [](Call& call) {
        call.reply({{"ok", true}, {"products", call.merchant->products}});
    });

    route(server, state, "POST", "/api/client/products/save/", Access::device, [](Call& call) {
        json body = call.body();
        if (text(body, "name").empty()) return call.fail(400, "请填写商品名称");
        json fields = json::object();
        for (const char* key : {"public_id", "name", "search_keyword", "spec", "unit", "default_quantity",
                                "default_unit_price"})
            if (body.contains(key)) fields[key] = text(body, key);
        // The three switches are rewritten on each save; price and amount editing fall back to
        // true when the body omits them.
        fields["allow_quantity_edit"] = flag(body, "allow_quantity_edit");
        fields["allow_price_edit"] = flag(body, "allow_price_edit", true);
        fields["allow_amount_edit"] = flag(body, "allow_amount_edit", true);
        if (json* product = save_record(call, call.merchant->products, "prod-", fields))
            call.reply({{"ok", true}, {"product", *product}});
    });

    route(server, state, "POST", "/api/client/products/delete/", Access::device, [](Call& call) {
        if (!remove_by_public_id(call.merchant->products, text(call.body(), "product_id")))
            return call.fail(404, "商品不存在");
        call.reply({{"ok", true}});
    });

    route(server, state, "GET", "/api/client/qrcodes/", Access::device, [](Call& call) {
        call.reply({{"ok", true}, {"qrcodes", call.merchant->qrcodes}});
    });

    route(server, state, "POST", "/api/client/qrcodes/save/", Access::device, [](Call& call) {
        json body = call.body();
        Merchant& m = *call.merchant;
        if (text(body, "name").empty()) return call.fail(400, "请填写二维码名称");
        json* subject = call.state.find_by_public_id(m.subjects, text(body, "invoice_subject_id"));
        if (!subject) return call.fail(400, "请选择开票主体");
        // The subject is required but the product is optional: an id that finds no product leaves
        // both product fields empty, which also clears a link made by an earlier save.
        json* product = call.state.find_by_public_id(m.products, text(body, "default_product_id"));
        // The names are copied from the stored records at this moment, so renaming a subject later
        // does not change the codes already saved.
        json fields = {{"name", text(body, "name")},
                       {"invoice_subject_id", text(*subject, "public_id")},
                       {"invoice_subject_name", text(*subject, "name")},
                       {"default_product_id", product ? text(*product, "public_id") : ""},
                       {"default_product_name", product ? text(*product, "name") : ""},
                       {"allow_buyer_email_blank", flag(body, "allow_buyer_email_blank")}};
        if (body.contains("public_id")) fields["public_id"] = text(body, "public_id");
        // scan_url is set after this call because a new code has no public_id until save_record
        // assigns one. It is rebuilt on edits too, from the current base_url.
        json* qrcode = save_record(call, m.qrcodes, "qr-", fields);
        if (!qrcode) return;
        (*qrcode)["scan_url"] = call.state.base_url + "/scan/" + text(*qrcode, "public_id");
        call.reply({{"ok", true}, {"qrcode", *qrcode}});
    });

    route(server, state, "POST", "/api/client/qrcodes/delete/", Access::device, [](Call& call) {
        if (!remove_by_public_id(call.merchant->qrcodes, text(call.body(), "qrcode_id")))
            return call.fail(404, "二维码不存在");
        call.reply({{"ok", true}});
    });

    route(server, state, "GET", R"(/api/client/qrcodes/([^/]+)/download/)", Access::device, [](Call& call) {
        json* qrcode = call.state.find_by_public_id(call.merchant->qrcodes, call.path_part(1));
        if (!qrcode) return call.fail(404, "二维码不存在");
        call.res.set_content(qr_png(text(*qrcode, "scan_url")), "image/png");
    });

    route(server, state, "GET", "/api/client/tax-regions/", Access::device, [](Call& call) {
        call.reply({{"ok", true}, {"regions", call.state.tax_regions}});
    });

    route(server, state, "GET", "/api/client/sidebar-announcements/", Access::device, [](Call& call) {
        call.reply({{"ok", true}, {"announcements", call.state.announcements}});
    });

    // Read before any login, with whatever identity the client holds.
    route(server, state, "GET", "/api/client/support-contact/", Access::open, [](Call& call) {
        // Open routes get neither device nor merchant from route(), so the answer has to come from
        // call.state.
        call.reply({{"ok", true}, {"contact", call.state.support_contact}});
    });

    route(server, state, "GET", "/static/support/wechat_qr.png", Access::open, [](Call& call) {
        // The id is hashed into the picture, so a changed wechat_id changes the image.
        call.res.set_content(qr_png("support:" + text(call.state.support_contact, "wechat_id")), "image/png");
    });
}

}  // namespace devcloud
