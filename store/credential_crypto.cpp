#include "store/credential_crypto.h"
#include "platform/text.h"
#include "store/store_error.h"

#include "platform/file_permissions.h"
#include "store/fernet.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vantora::store {
namespace fs = std::filesystem;
namespace {

constexpr const char* TEMPORARY_KEY_MARK = ".tmp-";

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string stamp_for_file_name() {
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::floor<std::chrono::seconds>(now);
    const auto days = std::chrono::floor<std::chrono::days>(secs);
    const std::chrono::year_month_day ymd(days);
    const std::chrono::hh_mm_ss hms(secs - days);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02ld%02ld%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    return buf;
}

fs::path unused_name(const fs::path& base) {
    fs::path candidate = base;
    for (int n = 2; fs::exists(candidate); ++n) candidate = base.string() + "-" + std::to_string(n);
    return candidate;
}

// Writes the key under a temporary name and links it into place, so two stores opened at the same
// moment on a new folder end up with one key instead of each encrypting with its own.
void publish_new_key(const fs::path& key_path, const std::string& key_text) {
    std::random_device rd;
    const fs::path tmp = key_path.string() + TEMPORARY_KEY_MARK + std::to_string(rd());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << key_text;
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            throw StoreError("无法写入密钥文件: " + key_path.string());
        }
    }
    platform::set_owner_only(tmp);
    std::error_code ec;
    fs::create_hard_link(tmp, key_path, ec);
    if (ec && !fs::exists(key_path)) {
        // File systems without hard links: a plain rename is the best we can do.
        ec.clear();
        fs::rename(tmp, key_path, ec);
        if (ec) {
            fs::remove(tmp, ec);
            throw StoreError("无法创建密钥文件: " + key_path.string());
        }
        return;
    }
    fs::remove(tmp, ec);
}

// Temporary key files of starts that died between writing and linking. One younger than a minute
// may belong to a store opening at this moment and is left to it.
void remove_stale_temporary_keys(const fs::path& data_dir) {
    const std::string prefix = std::string(CredentialCrypto::KEY_FILE_NAME) + TEMPORARY_KEY_MARK;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        std::error_code entry_ec;
        const auto modified = fs::last_write_time(it->path(), entry_ec);
        if (!entry_ec && modified < cutoff) fs::remove(it->path(), entry_ec);
    }
}

}  // namespace

CredentialCrypto::CredentialCrypto(const fs::path& data_dir) : key_path_(data_dir / KEY_FILE_NAME) {
    fs::create_directories(data_dir);
    remove_stale_temporary_keys(data_dir);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto content = read_file(key_path_)) {
            if (auto raw = fernet::decode_key(platform::trim_blanks(*content))) {
                raw_key_ = *raw;
                return;
            }
            // Keep the damaged file for inspection; nothing it encrypted can be read anyway.
            const fs::path aside = unused_name(key_path_.string() + ".damaged-" + stamp_for_file_name());
            std::error_code ec;
            fs::rename(key_path_, aside, ec);
            if (ec) fs::remove(key_path_, ec);
            if (!ec && damaged_key_backup_.empty() && fs::exists(aside)) damaged_key_backup_ = aside;
        }
        if (!fs::exists(key_path_)) publish_new_key(key_path_, fernet::generate_key());
    }
    throw StoreError("密钥文件无法使用: " + key_path_.string());
}

std::string CredentialCrypto::encrypt(const std::string& plaintext) const {
    if (plaintext.empty()) return {};
    return fernet::encrypt(raw_key_, plaintext);
}

std::string CredentialCrypto::decrypt(const std::string& ciphertext) const {
    if (ciphertext.empty()) return {};
    return fernet::decrypt(raw_key_, ciphertext).value_or(std::string{});
}

}  // namespace vantora::store
