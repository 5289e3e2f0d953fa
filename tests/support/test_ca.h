#pragma once
// Certificates for the tests that speak TLS, made at test time by the openssl command line
// in a test's temporary folder (P-256 keys, one day): a CA, a server certificate for
// "localhost", 127.0.0.1 and ::1, one for another name only, one from a foreign CA with the right
// names, and a client certificate from the CA. No key material is kept in the tree.

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_util.h"

namespace tesk_test {

// True when the openssl program runs.
inline bool openssl_available() {
    return run_program({"openssl", "version"}) == 0;
}

// One certificate and its key, as PEM files.
struct TestCert {
    std::string cert;
    std::string key;
};

// The cert-to-name fingerprint of a certificate: "04:" (SHA-256) and the digest as the
// openssl command line prints it (colon-separated hex); empty when it cannot read the file.
inline std::string ctn_fingerprint(const std::string &pem) {
    const auto result =
        run_program_output({"openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"});
    if (!result || result->status != 0) {
        return "";
    }
    const size_t eq = result->out.find('=');
    const size_t end = result->out.find_first_of("\r\n", eq);
    return eq == std::string::npos ? "" : "04:" + result->out.substr(eq + 1, end - eq - 1);
}

class TestCa {
public:
    // Makes every certificate under dir; ok() tells whether all were made.
    explicit TestCa(const std::filesystem::path &dir) : dir_(dir) {
        ok_ = make_ca("ca", "Tesk Test CA", ca_) && make_ca("foreign-ca", "Foreign Test CA", foreign_ca_) &&
              issue("server", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", ca_, server_) &&
              issue("wrong-name", "wrong.example", "DNS:wrong.example", ca_, wrong_name_) &&
              issue("foreign", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", foreign_ca_, foreign_) &&
              issue("client", "tester", "DNS:client.example", ca_, client_, "clientAuth");
    }
    bool ok() const { return ok_; }
    const TestCert &ca() const { return ca_; }
    const TestCert &foreignCa() const { return foreign_ca_; }
    const TestCert &server() const { return server_; }
    const TestCert &wrongName() const { return wrong_name_; }
    const TestCert &foreign() const { return foreign_; }
    const TestCert &client() const { return client_; }

private:
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    bool make_ca(const std::string &name, const std::string &cn, TestCert &out) const {
        out = {path(name + ".pem"), path(name + ".key")};
        return run_program({"openssl",
                            "req",
                            "-x509",
                            "-newkey",
                            "ec",
                            "-pkeyopt",
                            "ec_paramgen_curve:P-256",
                            "-nodes",
                            "-keyout",
                            out.key,
                            "-out",
                            out.cert,
                            "-days",
                            "1",
                            "-subj",
                            "/CN=" + cn,
                            "-addext",
                            "basicConstraints=critical,CA:TRUE",
                            "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"}) == 0;
    }

    bool issue(const std::string &name, const std::string &cn, const std::string &san, const TestCert &ca,
               TestCert &out, const std::string &usage = "serverAuth") const {
        out = {path(name + ".pem"), path(name + ".key")};
        const std::string csr = path(name + ".csr");
        const std::string ext = path(name + ".ext");
        write_file(ext, "subjectAltName=" + san + "\nextendedKeyUsage=" + usage +
                            "\nkeyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\n");
        return run_program({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", out.key, "-out", csr, "-subj", "/CN=" + cn}) == 0 &&
               run_program({"openssl", "x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key,
                            "-set_serial", std::to_string(++serial_), "-days", "1", "-extfile", ext, "-out",
                            out.cert}) == 0;
    }

    std::filesystem::path dir_;
    bool ok_ = false;
    mutable int serial_ = 1000;
    TestCert ca_;
    TestCert foreign_ca_;
    TestCert server_;
    TestCert wrong_name_;
    TestCert foreign_;
    TestCert client_;
};

}  // namespace tesk_test
