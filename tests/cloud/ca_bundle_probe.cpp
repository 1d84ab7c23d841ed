// Prints the CA bundle the cloud requests would trust, for the test that moves this program
// into another folder.
#include "cloud/tls_trust.h"
#include "platform/utf8_path.h"

#include <cstdio>

int main() {
    std::printf("%s\n", vantora::platform::utf8_of(vantora::cloud::shipped_ca_bundle()).c_str());
    return 0;
}
