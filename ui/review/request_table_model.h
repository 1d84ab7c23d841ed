#pragma once
// The review list as a table model: one row per request, the check marks kept beside the
// rows so that a reload of thousands of requests is one reset, not a widget per row. A row holds its
// keys only: the record is read from the store when the row is painted or opened; arrivals change only
// the rows concerned.
#include "invoice_rules/review_payload.h"
#include "store/request_list_row.h"
#include "ui/common/column_fit.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantora::ui {

struct ReviewColumn {
    const char* id;
    const char* heading;  // empty: the check column, whose heading is the check-all glyph
    int width;            // preferred
    // On a narrow screen the names and the e-mail give way first, then the figures; the check
    // column keeps its width.
    ColumnFit fit;
};

inline constexpr std::array<ReviewColumn, 7> REVIEW_COLUMNS{{
    {"selected", "", 54, KEEPS},
    {"buyer_name", "公司名称", 210, TEXT_GIVES},
    {"product_names", "商品名称", 210, TEXT_GIVES},
    {"quantities", "数量", 90, FIGURE_GIVES},
    {"unit_prices", "单价", 110, FIGURE_GIVES},
    {"total_amount", "开票金额", 110, FIGURE_GIVES},
    {"buyer_email", "邮箱", 210, TEXT_GIVES},
}};

inline constexpr const char* CHECKED_GLYPH = "☑";
inline constexpr const char* UNCHECKED_GLYPH = "☐";
inline constexpr const char* PARTLY_CHECKED_GLYPH = "◩";

class RequestTableModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;
    // Reads one request as stored now; nullopt when it is gone.
    using RecordReader = std::function<std::optional<nlohmann::ordered_json>(const std::string& id)>;

    void set_record_reader(RecordReader reader) { read_record_ = std::move(reader); }

    // Replaces every row (one reset); ids in `checked` that are not listed are dropped.
    void set_rows(std::vector<store::RequestListRow> rows, const std::unordered_set<std::string>& checked);
    // Brings the rows to `rows` (the whole list, in order) with removals, moves, inserts and
    // updates of the rows that differ; no reset.
    void apply_rows(std::vector<store::RequestListRow> rows);
    // One request as stored now: listed rows are updated or moved, new ones inserted in order, and
    // a request that is no longer shown (`shown` false) leaves the list.
    void apply_row(store::RequestListRow row, bool shown);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::string& id_at(int row) const { return rows_[static_cast<size_t>(row)]->id(); }
    const invoice_rules::ReviewTableValues& values_at(int row) const;
    // Read on first use and kept: the one decoded copy of the listed request; a request no longer
    // stored reads as an empty record with the listed status.
    const nlohmann::ordered_json& record_at(int row) const;
    // -1 when the id is not listed.
    int row_of(const std::string& id) const;

    bool is_checked(const std::string& id) const { return checked_.count(id) != 0; }
    void set_checked(const std::string& id, bool checked);
    void toggle(const std::string& id) { set_checked(id, !is_checked(id)); }
    void set_all_checked(bool checked);
    bool all_checked() const { return !rows_.empty() && checked_.size() == rows_.size(); }
    const std::unordered_set<std::string>& checked_ids() const { return checked_; }
    // The ids in list order.
    std::vector<std::string> checked_in_order() const;
    QString header_glyph() const;

  private:
    // What a painted or opened row decoded; apart, so that each of thousands of unpainted rows costs
    // one pointer for it.
    struct Decoded {
        std::optional<nlohmann::ordered_json> record;
        std::optional<invoice_rules::ReviewTableValues> values;
    };
    struct Row {
        store::RequestListRow stored;
        mutable std::unique_ptr<Decoded> decoded;
        const std::string& id() const { return stored.id; }
        Decoded& decoded_part() const {
            if (!decoded) decoded = std::make_unique<Decoded>();
            return *decoded;
        }
        // New keys from the store; what the row decoded goes when its content changed.
        void take(store::RequestListRow fresh);
    };
    nlohmann::ordered_json stored_record(const Row& row) const;
    static std::vector<bool> rows_in_order(const std::vector<int>& target);
    static bool same_content(const store::RequestListRow& a, const store::RequestListRow& b) {
        return a.payload_revision == b.payload_revision && a.local_status == b.local_status;
    }
    // The row of this id, created empty when it has none.
    Row& row_for(const std::string& id);
    void row_changed(int row);
    void remove_at(int row);
    // Where a row with these keys belongs in the current order.
    int position_for(const store::RequestListRow& row) const;

    // The rows by id, each at a fixed address, and the list order as pointers to them: a row of
    // an id is found by its keys in the order, so an insert or removal renumbers nothing.
    std::unordered_map<std::string, Row> rows_by_id_;
    std::vector<Row*> rows_;
    std::unordered_set<std::string> checked_;
    RecordReader read_record_;
};

}  // namespace vantora::ui
