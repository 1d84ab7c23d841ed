#pragma once
// Throw-away certificates made with the openssl command at test time: a test CA, a
// server certificate for 127.0.0.1 signed by it, one for another host name signed by
// it, and one signed by a CA nobody trusts. Nothing of this is ever committed.
#ifndef _WIN32
#include <unistd.h>
#endif
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantora::cloud::testing {

struct TestCerts {
    std::filesystem::path dir;
    std::string ca;                               // trust anchors for the client
    std::string server_cert, server_key;          // 127.0.0.1 and localhost, by the test CA
    std::string other_host_cert, other_host_key;  // only "other.invalid", by the test CA
    std::string unknown_ca_cert, unknown_ca_key;  // 127.0.0.1, by an untrusted CA

    static const TestCerts& get() {
        static const TestCerts certs = make();
        return certs;
    }

  private:
    static std::filesystem::path& cleanup_dir() {
        static std::filesystem::path dir;
        return dir;
    }

    static void run(const std::string& command) {
#ifdef _WIN32
        // Under Wine the build machine's openssl runs in its own shell; no status comes back, so
        // make() checks the files instead.
        std::system(("start /wait /unix /bin/sh -c \"" + command + " >/dev/null 2>&1\"").c_str());
#else
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl failed: " + command);
#endif
    }

    // Under Wine the shell may still be writing when its start returns: a file counts once it ends
    // with its PEM end line.
    static void wait_for_whole_pem(const std::string& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            std::ifstream in(file, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto end = text.rfind("-----END ");
            if (end != std::string::npos && text.find("-----\n", end) != std::string::npos) return;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("openssl made no " + file);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static void make_ca(const std::filesystem::path& dir, const std::string& name) {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj '/CN=" +
            name +
            "' -addext 'basicConstraints=critical,CA:TRUE'"
            " -addext 'keyUsage=critical,keyCertSign,cRLSign'"
            " -keyout '" +
            (dir / (name + ".key")).generic_string() + "' -out '" + (dir / (name + ".pem")).generic_string() +
            "'");
    }

    static void make_leaf(const std::filesystem::path& dir, const std::string& ca, const std::string& name,
                          const std::string& alt_names) {
        auto ext = dir / (name + ".ext");
        std::ofstream(ext)
            << "subjectAltName=" << alt_names
            << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
        auto p = [&](const std::string& suffix) {
            return "'" + (dir / (name + suffix)).generic_string() + "'";
        };
        auto c = [&](const std::string& suffix) {
            return "'" + (dir / (ca + suffix)).generic_string() + "'";
        };
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name +
            "' -keyout " + p(".key") + " -out " + p(".csr"));
        run("openssl x509 -req -days 2 -in " + p(".csr") + " -CA " + c(".pem") + " -CAkey " + c(".key") +
            " -CAcreateserial -out " + p(".pem") + " -extfile " + p(".ext"));
    }

    static TestCerts make() {
        TestCerts certs;
#ifdef _WIN32
        // A folder both sides name alike: /tmp is Z:\tmp under Wine.
        certs.dir = "/tmp/vantora-certs-" + std::to_string(std::random_device{}());
        std::filesystem::create_directory(certs.dir);
#else
        char pattern[] = "/tmp/vantora-certs-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        certs.dir = pattern;
#endif
        make_ca(certs.dir, "test-ca");
        make_ca(certs.dir, "unknown-ca");
        make_leaf(certs.dir, "test-ca", "server", "IP:127.0.0.1,DNS:localhost");
        make_leaf(certs.dir, "test-ca", "other-host", "DNS:other.invalid");
        make_leaf(certs.dir, "unknown-ca", "untrusted", "IP:127.0.0.1,DNS:localhost");
        auto at = [&](const std::string& file) { return (certs.dir / file).generic_string(); };
        certs.ca = at("test-ca.pem");
        certs.server_cert = at("server.pem");
        certs.server_key = at("server.key");
        certs.other_host_cert = at("other-host.pem");
        certs.other_host_key = at("other-host.key");
        certs.unknown_ca_cert = at("untrusted.pem");
        certs.unknown_ca_key = at("untrusted.key");
        for (const auto& file : {certs.ca, certs.server_cert, certs.server_key, certs.other_host_cert,
                                 certs.other_host_key, certs.unknown_ca_cert, certs.unknown_ca_key})
            wait_for_whole_pem(file);
        // Removed at exit: the keys are only for this run.
        cleanup_dir() = certs.dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(cleanup_dir(), ec);
        });
        return certs;
    }
};

}  // namespace vantora::cloud::testing
