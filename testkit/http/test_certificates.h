// A certificate authority and server certificates made at test time with OpenSSL, for HTTPS
// peers on loopback: one valid for 127.0.0.1 and localhost, one for another host name, one
// expired. Only tests trust the CA; nothing here is ever installed in a system store. The CA's
// own key is never written: a set is used as made, or replaced whole.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/error.h"

namespace testkit {

struct CertificateFiles {
  std::filesystem::path cert;  // PEM, leaf certificate
  std::filesystem::path key;   // PEM, private key (0600)
};

struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path ca_file;  // PEM of the CA certificate
  CertificateFiles localhost;     // SAN DNS:localhost, IP:127.0.0.1, IP:::1
  CertificateFiles wrong_host;    // SAN DNS:wrong-host.test only
  CertificateFiles expired;       // valid names, but its validity ended yesterday

  // Makes a fresh CA and the three server certificates in `folder` (created if missing), valid
  // for a month.
  static base::Result<TestCertificates> create(const std::filesystem::path& folder);
  // The set that an earlier call left in `folder`, so that a client given its CA file before a
  // server restarted still trusts the restarted server. A folder without a set gets a new one; a
  // set that cannot serve (a file missing, unreadable or damaged, a key that is not its
  // certificate's, a certificate its CA did not sign, or the CA or a valid certificate expiring
  // within a day) is replaced whole, and `remade`, when given, says why (empty otherwise). Key
  // files are kept owner-only. Kept sets are valid for two years.
  static base::Result<TestCertificates> keep(const std::filesystem::path& folder,
                                             std::string* remade = nullptr);
  // Makes `certs` the set that shared() (and so every HTTPS peer) uses in this process. Only
  // before shared() was first called: false (and nothing changed) after.
  static bool use_as_shared(TestCertificates certs);
  // One set per process: the one given to use_as_shared(), else one in a temporary folder
  // removed at exit. Aborts if it cannot be made, since no HTTPS test could run without it.
  static const TestCertificates& shared();

  // The DER bytes of the first certificate in the PEM file `pem` (what a ".cer" file holds).
  static base::Result<std::string> der(const std::filesystem::path& pem);
};

}  // namespace testkit
