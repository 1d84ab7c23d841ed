#pragma once
#include "vantora_build_mode.h"

#include <array>
#include <string_view>

namespace vantora::startup {

inline constexpr std::string_view APP_NAME = "Vantora客户端";
inline constexpr std::string_view PROGRAM_NAME = "vantora-client";
inline constexpr std::string_view VERSION = build::PROJECT_VERSION;

// The two folder levels of the default data directory under the roaming application data.
inline constexpr std::string_view DATA_VENDOR_FOLDER = "Vantora";
inline constexpr std::string_view DATA_FOLDER = "ClientData";
inline constexpr std::string_view DATA_DIR_ENV = "VANTORA_CLIENT_DATA_DIR";
inline constexpr std::string_view DATABASE_FILE = "client.db";

inline constexpr std::string_view LOCAL_TEST_RELEASE_MARKER = ".local_test_release";
inline constexpr std::array<std::string_view, 2> FORMAL_INSTALL_MARKERS = {"unins000.exe", "unins000.dat"};

// What older versions kept beside the program, copied in this order.
inline constexpr std::array<std::string_view, 5> LEGACY_DATA_ENTRIES = {
    "client.db", ".secret_key", "client.key", "fapiao_pdf", "chrome_tax_profile"};

}  // namespace vantora::startup
