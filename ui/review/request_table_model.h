#pragma once
// The review list as a table model: one row per request, the check marks kept beside the
// rows so that a reload of thousands of requests is one reset, not a widget per row.
#include "invoice_rules/review_payload.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantora::ui {

struct ReviewColumn {
    const char* id;
    const char* heading;  // empty: the check column, whose heading is the check-all glyph
    int width;
};

inline constexpr std::array<ReviewColumn, 7> REVIEW_COLUMNS{{
    {"selected", "", 54},
    {"buyer_name", "公司名称", 210},
    {"product_names", "商品名称", 210},
    {"quantities", "数量", 90},
    {"unit_prices", "单价", 110},
    {"total_amount", "开票金额", 110},
    {"buyer_email", "邮箱", 210},
}};

inline constexpr const char* CHECKED_GLYPH = "☑";
inline constexpr const char* UNCHECKED_GLYPH = "☐";
inline constexpr const char* PARTLY_CHECKED_GLYPH = "◩";

class RequestTableModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces every row with the records that have an id, in their order; ids in `checked`
    // that are not listed are dropped. Table values are computed when a row is first shown.
    void set_records(std::vector<nlohmann::ordered_json> records,
                     const std::unordered_set<std::string>& checked);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::string& id_at(int row) const { return rows_[static_cast<size_t>(row)].id; }
    const invoice_rules::ReviewTableValues& values_at(int row) const;
    const nlohmann::ordered_json& record_at(int row) const {
        return records_[rows_[static_cast<size_t>(row)].record];
    }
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
    void row_changed(int row);

    struct Row {
        std::string id;
        size_t record;
        mutable std::optional<invoice_rules::ReviewTableValues> values;
    };
    std::vector<nlohmann::ordered_json> records_;
    std::vector<Row> rows_;
    std::unordered_map<std::string, int> row_by_id_;
    std::unordered_set<std::string> checked_;
};

}  // namespace vantora::ui
