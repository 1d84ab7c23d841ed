/*
 * Checks credential encryption at two levels: the fernet functions against JSON vector files, with
 * time and IV fixed by the vectors, and CredentialCrypto, which keeps its key in a .secret_key
 * file in the folder it is given. The vector tests share helpers that load a fixture, turn its
 * timestamp into Unix seconds and decode its key. The CredentialCrypto tests each work in their
 * own TempDir, so a key made or damaged in one cannot reach another. Outside Windows, a last test
 * exchanges tokens and a key with Python's cryptography package.
 */
#include "store/credential_crypto.h"
#include "store/fernet.h"
#include "store_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace vantora::store {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

nlohmann::json vectors(const std::string& name) {
    std::ifstream in(fs::path(VANTORA_SOURCE_DIR) / "tests/store/fixtures/fernet" / (name + ".json"));
    // ASSERT_TRUE needs a void function, so this only records the file name; parsing the unopened
    // stream then throws and ends the test.
    EXPECT_TRUE(in) << name;
    return nlohmann::json::parse(in);
}

// "1985-10-26T01:20:00-07:00" as Unix seconds.
std::uint64_t unix_time_of(const std::string& iso) {
    std::tm tm{};
    int off_h = 0, off_m = 0;
    char sign = '+';
    // The sign is read apart from the hours so that it applies to the offset minutes as well.
    std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                &tm.tm_min, &tm.tm_sec, &sign, &off_h, &off_m);
    // std::tm counts years from 1900 and months from 0, so 1985-10 becomes 85 and 9.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const long long offset = (off_h * 3600LL + off_m * 60LL) * (sign == '-' ? -1 : 1);
#ifdef _WIN32
    const long long utc = _mkgmtime(&tm);
#else
    const long long utc = timegm(&tm);
#endif
    // Local time minus offset gives UTC: 01:20 at -07:00 has the offset -25200, so the result is
    // 08:20 UTC.
    return static_cast<std::uint64_t>(utc - offset);
}

std::string raw_key(const nlohmann::json& c) {
    // value() throws on a key that does not decode, so a broken fixture key cannot pass as a
    // rejected token in the invalid vectors.
    return fernet::decode_key(c.at("secret").get<std::string>()).value();
}

TEST(Fernet, PublishedGenerateVectors) {
    for (const auto& c : vectors("generate")) {
        fernet::Iv iv{};
        for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = c.at("iv")[i].get<unsigned char>();
        // With the time and the IV given, encryption has no varying input left, so the whole token
        // can be compared.
        EXPECT_EQ(
            fernet::encrypt_at(raw_key(c), c.at("src").get<std::string>(), unix_time_of(c.at("now")), iv),
            c.at("token").get<std::string>());
    }
}

TEST(Fernet, PublishedVerifyVectors) {
    for (const auto& c : vectors("verify")) {
        EXPECT_EQ(fernet::decrypt(raw_key(c), c.at("token").get<std::string>(),
                                  c.at("ttl_sec").get<std::uint64_t>(), unix_time_of(c.at("now"))),
                  c.at("src").get<std::string>());
    }
}

TEST(Fernet, PublishedInvalidVectors) {
    const auto cases = vectors("invalid");
    // An empty fixture would let the loop pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        EXPECT_FALSE(fernet::decrypt(raw_key(c), c.at("token").get<std::string>(),
                                     c.at("ttl_sec").get<std::uint64_t>(), unix_time_of(c.at("now"))))
            << c.at("desc");
    }
}

TEST(Fernet, Base64RoundTripAndRejects) {
    // Lengths 0 to 5 cover each remainder modulo three, and so each padding length. The last
    // string needs the URL-safe alphabet: its first three bytes encode to "__79", not "//79".
    for (std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd\xfc\xfb"}) {
        EXPECT_EQ(fernet::url_safe_b64decode(fernet::url_safe_b64encode(bytes)), bytes);
    }
    // In order: a lone character, padding in the middle, too much padding, the standard alphabet,
    // too little padding, and leftover bits that are not zero ("YQ==" is the valid form of "a").
    for (std::string bad : {"a", "ab=c", "ab===", "a+b/", "YQ=", "YR=="}) {
        EXPECT_FALSE(fernet::url_safe_b64decode(bad)) << bad;
    }
}

TEST(CredentialCrypto, CreatesOwnerOnlyKeyAndKeepsIt) {
    TempDir dir;
    const fs::path data = dir.path() / "new" / "folder";
    std::string token;
    {
        CredentialCrypto crypto(data);
        // A 32-byte key takes 44 base64 characters, padding included.
        ASSERT_EQ(fs::file_size(data / ".secret_key"), 44u);
#ifndef _WIN32  // owner-only bits are POSIX; Windows keeps access lists, which Wine lacks
        struct stat st {};
        ASSERT_EQ(::stat((data / ".secret_key").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
        token = crypto.encrypt("密码 secret");
        // A Fernet token starts with the byte 0x80 and a 64-bit big-endian time whose high bytes
        // are zero, which encodes to "gAAAAA".
        EXPECT_NE(token.find("gAAAAA"), std::string::npos);
        EXPECT_TRUE(crypto.damaged_key_backup().empty());
    }
    // The first object is gone by now, so decrypting works only if the key was read back from the
    // file.
    CredentialCrypto reopened(data);
    EXPECT_EQ(reopened.decrypt(token), "密码 secret");
    EXPECT_EQ(reopened.encrypt(""), "");
    EXPECT_EQ(reopened.decrypt(""), "");
}

TEST(CredentialCrypto, UndecryptableTokensReadAsEmpty) {
    TempDir dir;
    CredentialCrypto a(dir.path() / "a");
    CredentialCrypto b(dir.path() / "b");
    std::string token = a.encrypt("pw");
    std::string tampered = token;
    // Picks a character that differs from the present one. Position 20 falls in the IV, which the
    // token's signature covers.
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    for (const std::string& bad :
         {b.encrypt("pw"), tampered, std::string("not a token"), token.substr(0, 40)}) {
        EXPECT_EQ(a.decrypt(bad), "") << bad;
    }
}

TEST(CredentialCrypto, DamagedKeyFileIsSetAsideAndReplaced) {
    // An empty file, a short one, and one of the right length whose characters are not base64.
    for (std::string content : {std::string(), std::string("short"), std::string(44, '*')}) {
        TempDir dir;
        { std::ofstream(dir.path() / ".secret_key", std::ios::binary) << content; }
        CredentialCrypto crypto(dir.path());
        ASSERT_FALSE(crypto.damaged_key_backup().empty());
        EXPECT_EQ(crypto.damaged_key_backup().filename().string().rfind(".secret_key.damaged-", 0), 0u);
        std::ifstream kept(crypto.damaged_key_backup(), std::ios::binary);
        // The old content must survive unchanged in the backup, whatever it was.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), content);
        EXPECT_EQ(fs::file_size(dir.path() / ".secret_key"), 44u);
        EXPECT_EQ(crypto.decrypt(crypto.encrypt("x")), "x");
    }
}

TEST(CredentialCrypto, KeyWithTrailingLineEndStillWorks) {
    TempDir dir;
    const std::string key = fernet::generate_key();
    { std::ofstream(dir.path() / ".secret_key", std::ios::binary) << key << "\n"; }
    CredentialCrypto crypto(dir.path());
    EXPECT_TRUE(crypto.damaged_key_backup().empty());
    // Encrypting with the key directly shows that the store uses the key from the file and not a
    // fresh one.
    const std::string token = fernet::encrypt(fernet::decode_key(key).value(), "abc");
    EXPECT_EQ(crypto.decrypt(token), "abc");
}

#ifndef _WIN32  // runs the build machine's python3, which a Windows program cannot start
// Tokens must stay readable by and from the reference implementation of the format.
std::string run_python(const std::string& script, const std::vector<std::string>& args) {
    // The shell sees script and arguments in single quotes, so neither may contain one.
    std::string command = "/usr/bin/python3 -c '" + script + "'";
    for (const auto& a : args) command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "<popen failed>";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    EXPECT_EQ(pclose(pipe), 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(CredentialCrypto, InteroperatesWithPythonCryptography) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
    TempDir dir;
    CredentialCrypto crypto(dir.path());
    std::ifstream key_in(crypto.key_path(), std::ios::binary);
    const std::string key(std::istreambuf_iterator<char>(key_in), {});
    const std::string secret = "pässwörd-密码-123";  // plain arguments: no quotes in these texts

    const std::string ours = crypto.encrypt(secret);
    EXPECT_EQ(
        run_python("import sys; from cryptography.fernet import Fernet; "
                   "sys.stdout.buffer.write(Fernet(sys.argv[1].encode()).decrypt(sys.argv[2].encode()))",
                   {key, ours}),
        secret);

    const std::string theirs = run_python(
        "import sys; from cryptography.fernet import Fernet; "
        "print(Fernet(sys.argv[1].encode()).encrypt(sys.argv[2].encode()).decode())",
        {key, secret});
    EXPECT_EQ(crypto.decrypt(theirs), secret);

    const std::string their_key =
        run_python("from cryptography.fernet import Fernet; print(Fernet.generate_key().decode())", {});
    EXPECT_TRUE(fernet::decode_key(their_key)) << their_key;
}
#endif

}  // namespace
}  // namespace vantora::store
