#pragma once
// Fixed navigation lists shared by the shell and the sections.
#include <array>
#include <string_view>

namespace vantora::ui {

struct NavItem {
    std::string_view key;
    std::string_view label;
    std::string_view icon;  // empty where the list has no icons
};

inline constexpr std::array<NavItem, 5> client_main_nav_items{{
    {"manual", "手动新增", "＋"},
    {"review", "待审核申请", "▤"},
    {"tasks", "开票任务", "▣"},
    {"history", "历史订单", "◌"},
    {"settings", "设置", "◇"},
}};

inline constexpr std::array<NavItem, 5> settings_nav_items{{
    {"basic", "基础设置", ""},
    {"products", "商品设置", ""},
    {"qrcodes", "二维码设置", ""},
    {"sync", "同步与设备", ""},
    {"profile", "资料/密码", ""},
}};

inline constexpr std::array<NavItem, 4> task_toolbar_order{{
    {"open_browser", "打开浏览器", ""},
    {"start_auto_invoice", "开始自动开票", ""},
    {"stop", "停止", ""},
    {"sync_tasks", "同步任务", ""},
}};

inline constexpr std::array<NavItem, 2> client_login_visible_fields{{
    {"username", "账号", ""},
    {"password", "密码", ""},
}};

}  // namespace vantora::ui
