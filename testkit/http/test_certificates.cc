// Test CA and server certificates through OpenSSL's C API (EC P-256 keys, SHA-256 signatures).
#include "testkit/http/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace testkit {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

base::Error tls_error(const std::string& what) {
  return base::Error{"testkit.certificates", 1, what};
}

Key new_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

struct CertSpec {
  const char* common_name;
  const char* subject_alt_names;  // nullptr for the CA
  long not_before_offset_s;
  long not_after_offset_s;
};

Cert make_cert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  unsigned char serial_bytes[8];
  RAND_bytes(serial_bytes, sizeof serial_bytes);
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.not_before_offset_s);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.not_after_offset_s);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velmora tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (spec.subject_alt_names == nullptr) {
    ok &= add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok &= add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok &= add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok &= add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok &= add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok &= add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok &= add_extension(cert.get(), signer, NID_subject_alt_name, spec.subject_alt_names);
    ok &= add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

base::Status write_cert(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return base::io_error(errno, path.string());
  bool ok = PEM_write_X509(f, cert) == 1;
  std::fclose(f);
  if (!ok) return tls_error("cannot write " + path.string());
  return {};
}

base::Status write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return base::io_error(errno, path.string());
  fchmod(fileno(f), 0600);
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) return tls_error("cannot write " + path.string());
  return {};
}

constexpr long kDay = 24 * 3600;

}  // namespace

base::Result<TestCertificates> TestCertificates::create(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::io_error(ec.value(), folder.string());

  Key ca_key = new_key();
  if (!ca_key) return tls_error("cannot make the CA key");
  Cert ca = make_cert({"Velmora Test CA", nullptr, -kDay, 30 * kDay}, ca_key.get(), nullptr,
                      ca_key.get());
  if (!ca) return tls_error("cannot make the CA certificate");

  TestCertificates out;
  out.folder = folder;
  out.ca_file = folder / "ca.pem";
  if (auto s = write_cert(out.ca_file, ca.get()); !s) return s.error();

  struct Leaf {
    CertSpec spec;
    CertificateFiles* files;
    const char* stem;
  };
  const char* kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
  const Leaf leaves[] = {
      {{"localhost", kLocalNames, -kDay, 30 * kDay}, &out.localhost, "localhost"},
      {{"wrong-host.test", "DNS:wrong-host.test", -kDay, 30 * kDay}, &out.wrong_host, "wrong_host"},
      {{"localhost", kLocalNames, -3 * kDay, -kDay}, &out.expired, "expired"},
  };
  for (const Leaf& leaf : leaves) {
    Key key = new_key();
    if (!key) return tls_error("cannot make a server key");
    Cert cert = make_cert(leaf.spec, key.get(), ca.get(), ca_key.get());
    if (!cert) return tls_error(std::string("cannot make the certificate ") + leaf.stem);
    leaf.files->cert = folder / (std::string(leaf.stem) + ".pem");
    leaf.files->key = folder / (std::string(leaf.stem) + ".key");
    if (auto s = write_cert(leaf.files->cert, cert.get()); !s) return s.error();
    if (auto s = write_key(leaf.files->key, key.get()); !s) return s.error();
  }
  return out;
}

base::Result<std::string> TestCertificates::der(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) return base::io_error(errno, pem.string());
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  unsigned char* bytes = nullptr;
  const int length = cert ? i2d_X509(cert.get(), &bytes) : -1;
  if (length <= 0) return tls_error("no certificate in " + pem.string());
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return out;
}

const TestCertificates& TestCertificates::shared() {
  struct Holder {
    TestCertificates certs;
    Holder() {
      char tmpl[] = "/tmp/velmora-certs-XXXXXX";
      char* dir = mkdtemp(tmpl);
      if (dir == nullptr) {
        std::perror("mkdtemp");
        std::abort();
      }
      auto made = create(dir);
      if (!made) {
        std::fprintf(stderr, "test certificates: %s\n", made.error().message.c_str());
        std::abort();
      }
      certs = std::move(made).value();
    }
    ~Holder() {
      std::error_code ec;
      std::filesystem::remove_all(certs.folder, ec);
    }
  };
  static Holder holder;
  return holder.certs;
}

}  // namespace testkit
