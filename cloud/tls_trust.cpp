#include "cloud/tls_trust.h"

#include "platform/process_path.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace vantora::cloud {
namespace {

std::filesystem::path program_dir() { return platform::executable_path().parent_path(); }

// Parsed once: reading a 200-certificate bundle on every handshake would cost more
// than the handshake itself.
X509_STORE* load_store(const std::filesystem::path& bundle) {
    std::ifstream in(bundle, std::ios::binary);
    if (!in) return nullptr;
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio) return nullptr;
    X509_STORE* store = X509_STORE_new();
    int count = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++count;
        X509_free(cert);
    }
    ERR_clear_error();
    if (count == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

struct TrustContext {
    std::filesystem::path bundle;  // empty: the system store
    // Read at the first TLS handshake, not at start: plain connections and a start-up that talks
    // to nobody never pay for parsing the bundle.
    std::once_flag read_once;
    std::string bundle_path;      // set once read; CURLOPT_CAINFO when the TLS backend is not OpenSSL
    X509_STORE* store = nullptr;  // null after reading: the bundle was unreadable
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<TrustContext*>(user)->locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<TrustContext*>(user)->locks[data].unlock();
}

std::string path_text(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Contexts live for the process: handles in flight may point at them at any time.
TrustContext* make_context(const std::filesystem::path& bundle) {
    auto* context = new TrustContext;
    context->bundle = bundle;
    context->share = curl_share_init();
    curl_share_setopt(context->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(context->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(context->share, CURLSHOPT_USERDATA, context);
    curl_share_setopt(context->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return context;
}

X509_STORE* read_trust(TrustContext& context) {
    std::call_once(context.read_once, [&context] {
        if (context.bundle.empty()) return;
        context.store = load_store(context.bundle);
        if (context.store) context.bundle_path = path_text(context.bundle);
    });
    return context.store;
}

std::filesystem::path locate_shipped_ca_bundle() {
    std::error_code ec;
    auto dir = program_dir();
    if (!dir.empty()) {
        auto beside = dir / SHIPPED_CA_BUNDLE_RELATIVE_PATH;
        if (std::filesystem::is_regular_file(beside, ec)) return beside;
    }
#ifdef VANTORA_DEV_CA_BUNDLE
    // A development run starts from the build tree, where the bundle sits in the
    // build's resource folder rather than beside each executable.
    std::filesystem::path dev{VANTORA_DEV_CA_BUNDLE};
    if (std::filesystem::is_regular_file(dev, ec)) return dev;
#endif
    return {};
}

TrustContext& shipped_context() {
    static TrustContext* context = [] {
        ensure_curl_initialised();
        return make_context(locate_shipped_ca_bundle());
    }();
    return *context;
}

TrustContext& system_context() {
    static TrustContext* context = [] {
        ensure_curl_initialised();
        return make_context({});
    }();
    return *context;
}

TrustContext& override_context(const std::string& anchors_file) {
    static std::mutex mutex;
    static std::map<std::string, TrustContext*> contexts;
    std::lock_guard lock(mutex);
    auto& slot = contexts[anchors_file];
    if (!slot) {
        ensure_curl_initialised();
        slot = make_context(std::filesystem::path(
            std::u8string(reinterpret_cast<const char8_t*>(anchors_file.data()), anchors_file.size())));
    }
    return *slot;
}

CURLcode install_store(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = read_trust(*static_cast<TrustContext*>(user));
    if (!store) {
        // An unreadable bundle leaves the system store, as a missing one does.
        SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
        return CURLE_OK;
    }
    X509_STORE_up_ref(store);
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

}  // namespace

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const std::filesystem::path& shipped_ca_bundle() {
    // Empty when the bundle was missing or unreadable and the system store stands in.
    static const std::filesystem::path bundle =
        (read_trust(shipped_context()),
         std::filesystem::path(
             std::u8string(reinterpret_cast<const char8_t*>(shipped_context().bundle_path.data()),
                           shipped_context().bundle_path.size())));
    return bundle;
}

void apply_tls_trust(CURL* easy, TrustStore store, const std::string& anchors_file) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    TrustContext& context = !anchors_file.empty()         ? override_context(anchors_file)
                            : store == TrustStore::system ? system_context()
                                                          : shipped_context();
    curl_easy_setopt(easy, CURLOPT_SHARE, context.share);
    if (!anchors_file.empty() && !read_trust(context)) {
        // Unreadable test anchors must not fall back to a wider trust: trust nothing.
        curl_easy_setopt(easy, CURLOPT_CAINFO, anchors_file.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        return;
    }
    if (context.bundle.empty()) {
#ifdef _WIN32
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
        return;
    }
    // The bundle is the whole trust: the build's default CA file and folder must not add to it.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, install_store) == CURLE_OK) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &context);
    } else {
        read_trust(context);
        curl_easy_setopt(easy, CURLOPT_CAINFO, context.bundle_path.c_str());
    }
}

}  // namespace vantora::cloud
