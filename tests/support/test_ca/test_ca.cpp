// A test certificate authority (see test_ca.h).
#include "test_ca.h"

#include <glib.h>

#include <fstream>
#include <sstream>

namespace {

// Makes a test CA and a server certificate by running the openssl tool, leaving the results as
// files in a folder the caller picks. TestCa_Make creates the CA, then a server key with a signing
// request, then the signed certificate. TestCa_TrustBundle needs the CA file from that step to
// build a bundle for clients.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// Blocks until the tool ends. error must not be null: it gets GLib's message when the tool cannot
// be started, or the tool's stderr when it exits with a failure.
bool RunOpenssl(const std::vector<std::string>& args, std::string* error) {
    std::vector<char*> argv;
    std::string tool = "openssl";
    argv.push_back(tool.data());
    // argv needs writable pointers, so the strings are copied; copy has to outlive the spawn.
    std::vector<std::string> copy = args;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar* output = nullptr;
    gint status = 0;
    GError* failure = nullptr;
    bool ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                            nullptr, nullptr, &output, &status, &failure);
    bool ok = ran && g_spawn_check_wait_status(status, nullptr);
    if (!ok) *error = failure ? failure->message : (output ? output : "openssl failed");
    g_clear_error(&failure);
    g_free(output);
    return ok;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool TestCa_Make(const std::string& folder, const std::vector<std::string>& names, TestCa* out, std::string* error) {
    const std::string ca_key = folder + "/ca.key", csr = folder + "/server.csr", ext = folder + "/server.ext";
    out->caCert = folder + "/ca.crt";
    out->serverCert = folder + "/server.crt";
    out->serverKey = folder + "/server.key";
    std::string alt;
    for (const std::string& name : names) alt += (alt.empty() ? "" : ",") + name;
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(ext) << "subjectAltName=" << alt << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // The third command reads files written by the first two; && stops at the first failure and
    // keeps its text in *error.
    return RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       ca_key, "-out", out->caCert, "-days", "2", "-subj", "/CN=Velto Test CA", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                      error) &&
           RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       out->serverKey, "-out", csr, "-subj", "/CN=velto-server"},
                      error) &&
           RunOpenssl({"x509", "-req", "-in", csr, "-CA", out->caCert, "-CAkey", ca_key, "-CAcreateserial", "-out",
                       out->serverCert, "-days", "2", "-extfile", ext},
                      error);
}

std::vector<std::string> TestCa_LoopbackNames() {
    std::vector<std::string> names;
    // Must cover the range of hosts that LocalService_Start draws from.
    for (int last = 2; last <= 254; ++last) names.push_back("IP:127.0.0." + std::to_string(last));
    return names;
}

std::string TestCa_TrustBundle(const TestCa& ca, const std::string& folder) {
    const std::string bundle = folder + "/ca-certificates.crt";
    std::string system = ReadText(kSystemBundle);
    // Without the line break, the last END line and the CA's BEGIN line would run together.
    if (!system.empty() && system.back() != '\n') system += '\n';
    std::ofstream(bundle, std::ios::binary) << system << ReadText(ca.caCert);
    return bundle;
}
