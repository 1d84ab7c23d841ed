#pragma once
#include <filesystem>
#include <string>

namespace vantora::store {

// Encrypts the passwords the client keeps, with one Fernet key per data directory.
class CredentialCrypto {
  public:
    static constexpr const char* KEY_FILE_NAME = ".secret_key";

    // Creates the folder and the key file when missing. A key file that holds no valid key is
    // moved aside (".secret_key.damaged-<time>") and replaced by a new key: stored passwords then
    // read as empty and the operator types them again, instead of the client refusing to start.
    explicit CredentialCrypto(const std::filesystem::path& data_dir);

    // Empty text for an empty password, otherwise the token.
    std::string encrypt(const std::string& plaintext) const;
    // Empty text for empty input and for any token that cannot be decrypted.
    std::string decrypt(const std::string& ciphertext) const;

    const std::filesystem::path& key_path() const { return key_path_; }
    // The file the damaged key was moved to at construction, empty when the key was fine.
    const std::filesystem::path& damaged_key_backup() const { return damaged_key_backup_; }

  private:
    std::filesystem::path key_path_;
    std::filesystem::path damaged_key_backup_;
    std::string raw_key_;
};

}  // namespace vantora::store
