// A self-signed certificate for 127.0.0.1, made on the spot, for TLS stand-ins: the client
// under test trusts it through SSL_CERT_FILE, as an operator would point it at a local CA.
#pragma once

#include <filesystem>

namespace tolvane::test {

struct CertificateFiles {
  std::filesystem::path certificate;  // PEM; also the CA bundle that trusts it
  std::filesystem::path key;          // PEM, unencrypted
};

// Writes a fresh key and a certificate valid for a day for IP 127.0.0.1 and "localhost" into
// `directory` (cert.pem, key.pem). Throws std::runtime_error when OpenSSL fails.
CertificateFiles make_certificate(const std::filesystem::path& directory);

}  // namespace tolvane::test
