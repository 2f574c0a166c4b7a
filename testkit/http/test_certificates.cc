// Test CA and server certificates through OpenSSL's C API (EC P-256 keys, SHA-256 signatures).
#include "testkit/http/test_certificates.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace testkit {
namespace {

// Lets unique_ptr hand a key back to OpenSSL, so the early returns in the functions below need no
// cleanup of their own.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Every failure reported through here carries code 1, so only the text in `what` tells them apart.
// A file that cannot be opened is reported with its errno through base::io_error instead.
base::Error tls_error(const std::string& what) {
  return base::Error{"testkit.certificates", 1, what};
}

Key new_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// The context carries both certificates because some values are computed from them: "hash" digests
// the public key of `cert`, and "keyid:always" copies the key identifier of `issuer`. So the key
// of `cert` must be set before this is called, and the CA must already have its identifier when a
// leaf is made.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // With no configuration database, `value` must be complete in itself and cannot refer to a named
  // section.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so `ext` is freed here whether or not it was added; -1 puts it
  // after the existing ones.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

struct CertSpec {
  const char* common_name;
  const char* subject_alt_names;  // nullptr for the CA
  // Both offsets are seconds from now, negative for the past. The expired leaf has -3 * kDay and
  // -kDay: it was valid for two days and ended a day ago.
  long not_before_offset_s;
  long not_after_offset_s;
};

// A null `issuer` makes a self-signed certificate, and `issuer_key` must then be the same key as
// `key`. Returns null when an extension or the signature fails.
Cert make_cert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial_bytes[8];
  RAND_bytes(serial_bytes, sizeof serial_bytes);
  // Clearing the top bit keeps the serial positive within eight bytes when encoded as a signed
  // integer: a first byte of 0xff becomes 0x7f.
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.not_before_offset_s);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.not_after_offset_s);
  X509_set_pubkey(cert.get(), key);
  // This points at the name inside the certificate, so the entries added below need no step to
  // store them back.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velmora tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // Must follow the subject entries: for the CA, `signer` is this very certificate, and its name
  // is copied as it stands now.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (spec.subject_alt_names == nullptr) {
    ok &= add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok &= add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The leaves' authority key identifier is taken from this one, so leaves signed by a CA
    // without it would fail at "keyid:always".
    ok &= add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok &= add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok &= add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok &= add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok &= add_extension(cert.get(), signer, NID_subject_alt_name, spec.subject_alt_names);
    ok &= add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers all the fields set above; changing one
  // afterwards would make it invalid. X509_sign returns the signature's size, or 0 on failure.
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
  // Owner-only from its creation on.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Once fdopen succeeds, the stream owns `fd` and fclose closes both. If it fails, `fd` is still
  // ours to close, and errno is saved first because close may change it.
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
  if (f == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    return base::io_error(error, path.string());
  }
  // The mode given to open applies only when the file is created. This also narrows a file that
  // was already there, before any key bytes go into it.
  fchmod(fd, 0600);
  // The null cipher writes the key unencrypted, so read_key needs no passphrase.
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) return tls_error("cannot write " + path.string());
  return {};
}

constexpr long kDay = 24 * 3600;
// A month for a process's own set; two years for one kept in a folder across runs.
constexpr long kTestLifetime = 30 * kDay;
constexpr long kKeptLifetime = 730 * kDay;

// The file names of a set in `folder`.
TestCertificates layout(const std::filesystem::path& folder) {
  // Only builds paths and touches no disk, so make_set can use it before the files exist and
  // keep() before it knows whether they do.
  TestCertificates out;
  out.folder = folder;
  out.ca_file = folder / "ca.pem";
  const std::pair<CertificateFiles*, const char*> leaves[] = {
      {&out.localhost, "localhost"}, {&out.wrong_host, "wrong_host"}, {&out.expired, "expired"}};
  for (const auto& [files, stem] : leaves) {
    files->cert = folder / (std::string(stem) + ".pem");
    files->key = folder / (std::string(stem) + ".key");
  }
  return out;
}

// Stops at the first failure and leaves the files written so far. The CA key lives only as long as
// this call, so all the leaves have to be signed here.
base::Result<TestCertificates> make_set(const std::filesystem::path& folder, long lifetime) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::io_error(ec.value(), folder.string());

  Key ca_key = new_key();
  if (!ca_key) return tls_error("cannot make the CA key");
  // Validity starts a day back, so a peer whose clock runs somewhat behind still accepts the set.
  Cert ca =
      make_cert({"Velmora Test CA", nullptr, -kDay, lifetime}, ca_key.get(), nullptr, ca_key.get());
  if (!ca) return tls_error("cannot make the CA certificate");

  TestCertificates out = layout(folder);
  if (auto s = write_cert(out.ca_file, ca.get()); !s) return s.error();

  // `files` points into `out`, which therefore has to exist before the table and outlive it.
  struct Leaf {
    CertSpec spec;
    const CertificateFiles* files;
  };
  const char* kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
  const Leaf leaves[] = {
      {{"localhost", kLocalNames, -kDay, lifetime}, &out.localhost},
      {{"wrong-host.test", "DNS:wrong-host.test", -kDay, lifetime}, &out.wrong_host},
      {{"localhost", kLocalNames, -3 * kDay, -kDay}, &out.expired},
  };
  for (const Leaf& leaf : leaves) {
    Key key = new_key();
    if (!key) return tls_error("cannot make a server key");
    Cert cert = make_cert(leaf.spec, key.get(), ca.get(), ca_key.get());
    if (!cert) return tls_error("cannot make the certificate " + leaf.files->cert.string());
    if (auto s = write_cert(leaf.files->cert, cert.get()); !s) return s.error();
    if (auto s = write_key(leaf.files->key, key.get()); !s) return s.error();
  }
  return out;
}

// Null both when the file cannot be opened and when it holds no readable certificate, hence the
// wording "missing or damaged" in unusable().
Cert read_cert(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

Key read_key(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

// Whether `cert` is no longer valid a day from now (or its end cannot be read).
bool ends_within_a_day(X509* cert) {
  time_t limit = std::time(nullptr) + kDay;
  // X509_cmp_time gives -1 for a time at or before the limit and 0 for one it cannot read, so <= 0
  // covers both. A certificate with 20 hours left ends before the limit of 24 and counts as
  // ending.
  return X509_cmp_time(X509_get0_notAfter(cert), &limit) <= 0;
}

// Why the set in `certs`' files cannot serve, or "" when it can.
std::string unusable(const TestCertificates& certs) {
  const std::string ca_name = certs.ca_file.filename().string();
  // The CA is checked first because the leaves' signatures are verified with its key.
  Cert ca = read_cert(certs.ca_file);
  if (!ca) return ca_name + " is missing or damaged";
  if (X509_check_ca(ca.get()) == 0) return ca_name + " is not a CA certificate";
  if (ends_within_a_day(ca.get())) return "the CA in " + ca_name + " has expired";
  // The expired leaf is exempt from the date check: its end lies in the past from the start, and
  // checking it would remake the set on every call.
  const std::pair<const CertificateFiles*, bool> leaves[] = {
      {&certs.localhost, true}, {&certs.wrong_host, true}, {&certs.expired, false}};
  for (const auto& [files, must_be_valid] : leaves) {
    const std::string cert_name = files->cert.filename().string();
    const std::string key_name = files->key.filename().string();
    Cert cert = read_cert(files->cert);
    if (!cert) return cert_name + " is missing or damaged";
    Key key = read_key(files->key);
    if (!key) return key_name + " is missing or damaged";
    if (X509_check_private_key(cert.get(), key.get()) != 1)
      return key_name + " is not the key of " + cert_name;
    // Checks the signature alone, not the dates, so the expired leaf passes here too.
    if (X509_verify(cert.get(), X509_get0_pubkey(ca.get())) != 1)
      return cert_name + " is not signed by the CA in " + ca_name;
    if (must_be_valid && ends_within_a_day(cert.get())) return cert_name + " has expired";
  }
  return "";
}

std::mutex& shared_mutex() {
  static std::mutex mu;
  return mu;
}
// The set given to use_as_shared(), never destroyed: HTTPS peers may still start at exit.
TestCertificates* g_chosen = nullptr;
// Guarded by shared_mutex() together with g_chosen, and never reset. Once shared() has handed out
// a reference to *g_chosen, replacing that object would change it under its users.
bool g_shared_used = false;

}  // namespace

base::Result<TestCertificates> TestCertificates::create(const std::filesystem::path& folder) {
  return make_set(folder, kTestLifetime);
}

base::Result<TestCertificates> TestCertificates::keep(const std::filesystem::path& folder,
                                                      std::string* remade) {
  if (remade != nullptr) remade->clear();
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) {
    TestCertificates kept = layout(folder);
    const std::string why = unusable(kept);
    // Failed reads leave entries in the thread's OpenSSL error queue, where a later TLS call could
    // take them for its own.
    ERR_clear_error();
    if (why.empty()) {
      for (const CertificateFiles* files : {&kept.localhost, &kept.wrong_host, &kept.expired}) {
        std::filesystem::permissions(
            files->key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, ec);
        if (ec) return base::io_error(ec.value(), files->key.string());
      }
      return kept;
    }
    if (remade != nullptr) *remade = why;
  }
  // Made beside the folder and moved in whole, so that a run stopped while making them leaves
  // either no set or a complete one.
  const std::filesystem::path fresh = folder.string() + ".new";
  // Clears what a run stopped midway may have left under this name.
  std::filesystem::remove_all(fresh, ec);
  auto made = make_set(fresh, kKeptLifetime);
  if (!made) return made.error();
  // The old folder has to go first, since rename cannot replace a directory that is not empty.
  // Removing one that does not exist is no error.
  std::filesystem::remove_all(folder, ec);
  if (ec) return base::io_error(ec.value(), folder.string());
  std::filesystem::rename(fresh, folder, ec);
  if (ec) return base::io_error(ec.value(), folder.string());
  // The paths in `made` still point into the ".new" folder, so they are built again for the final
  // one.
  return layout(folder);
}

bool TestCertificates::use_as_shared(TestCertificates certs) {
  std::lock_guard<std::mutex> hold(shared_mutex());
  if (g_shared_used) return false;
  // Before the first use, a later call replaces the choice of an earlier one.
  if (g_chosen == nullptr) {
    g_chosen = new TestCertificates(std::move(certs));
  } else {
    *g_chosen = std::move(certs);
  }
  return true;
}

base::Result<std::string> TestCertificates::der(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (f == nullptr) return base::io_error(errno, pem.string());
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  // Given a null pointer, i2d_X509 allocates the buffer itself, and it must be released with
  // OPENSSL_free.
  unsigned char* bytes = nullptr;
  const int length = cert ? i2d_X509(cert.get(), &bytes) : -1;
  if (length <= 0) return tls_error("no certificate in " + pem.string());
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return out;
}

const TestCertificates& TestCertificates::shared() {
  {
    std::lock_guard<std::mutex> hold(shared_mutex());
    // Set under the same lock that use_as_shared() takes, so a choice is either made in time and
    // seen here or refused.
    g_shared_used = true;
    if (g_chosen != nullptr) return *g_chosen;
  }
  struct Holder {
    TestCertificates certs;
    Holder() {
      char tmpl[] = "/tmp/velmora-certs-XXXXXX";
      // mkdtemp writes the chosen name over the X's, so `tmpl` must be a writable array; `dir`
      // points into it.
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
      // The overload with an error code keeps a failed removal from throwing out of a destructor.
      std::filesystem::remove_all(certs.folder, ec);
    }
  };
  // Built on the first call that finds no chosen set, while other threads wait for it. A process
  // that chose its own set first never makes the temporary folder.
  static Holder holder;
  return holder.certs;
}

}  // namespace testkit
