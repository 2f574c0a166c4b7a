// A certificate authority and server certificates made at test time with OpenSSL, for HTTPS
// peers on loopback: one valid for 127.0.0.1 and localhost, one for another host name, one
// expired. Only tests trust the CA; nothing here is ever installed in a system store.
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

  // Makes a fresh CA and the three server certificates in `folder` (created if missing).
  static base::Result<TestCertificates> create(const std::filesystem::path& folder);
  // One set per process, in a temporary folder removed at exit. Aborts if it cannot be made,
  // since no HTTPS test could run without it.
  static const TestCertificates& shared();

  // The DER bytes of the first certificate in the PEM file `pem` (what a ".cer" file holds).
  static base::Result<std::string> der(const std::filesystem::path& pem);
};

}  // namespace testkit
