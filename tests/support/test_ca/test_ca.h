// A certificate authority of a test's own and a server certificate it
// signed, made with the openssl tool into a folder: what a user with their
// own CA has, for the service's TLS and for a client that trusts that CA.
#pragma once
#include <string>
#include <vector>

struct TestCa {
    std::string caCert;      // PEM, the CA a client must trust
    std::string serverCert;  // PEM, the service's certificate (signed by the CA)
    std::string serverKey;   // PEM, its private key
};

// names: the subject alternative names, as openssl writes them
// ("IP:10.0.0.1", "DNS:velto.test"). False with the tool's output in *error.
bool TestCa_Make(const std::string& folder, const std::vector<std::string>& names, TestCa* out, std::string* error);

// Every loopback address a test service may take (127.0.0.2 to 127.0.0.254).
std::vector<std::string> TestCa_LoopbackNames();

// The system's trusted certificates with the test CA added: the file that
// update-ca-certificates would write after the CA was copied into
// /usr/local/share/ca-certificates. Empty on failure.
std::string TestCa_TrustBundle(const TestCa& ca, const std::string& folder);
