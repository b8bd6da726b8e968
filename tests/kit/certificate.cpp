// Key and certificate through OpenSSL's own API, so no openssl program is needed.
#include "kit/certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tolvane::test {
namespace {

// Each OpenSSL step that fails throws std::runtime_error naming that step, so make_certificate
// either returns both files or throws.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("make_certificate: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Passing the certificate as both issuer and subject suits a self-signed one, and set_ctx_nodb
  // means no configuration database is consulted.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value), X509_EXTENSION_free);
  check(extension && X509_add_ext(cert, extension.get(), -1) == 1, "extension");
}

void write(const std::filesystem::path& path, auto&& writer) {
  // unique_ptr closes the file on every path, including when the PEM check below throws.
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), std::fclose);
  check(file != nullptr, "cannot write a file");
  // The PEM writers return 1 on success.
  check(writer(file.get()) == 1, "PEM");
}

}  // namespace

CertificateFiles make_certificate(const std::filesystem::path& directory) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  check(cert != nullptr, "certificate");
  // Version value 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // notBefore starts a minute in the past to allow for small clock differences; notAfter is
  // 24*60*60 = 86400 seconds ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer name equals the subject name, which makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // CA:TRUE lets the same cert.pem serve as the bundle that trusts it.
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

  CertificateFiles files{directory / "cert.pem", directory / "key.pem"};
  write(files.certificate, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  write(files.key, [&](FILE* f) {
    // A null cipher writes the key unencrypted.
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace tolvane::test
