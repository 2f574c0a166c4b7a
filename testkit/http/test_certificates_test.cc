// A certificate set kept in a folder across runs: reused as it is, and remade whole (saying why)
// when what the folder holds cannot serve.
#include "testkit/http/test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/base/container.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty one.
std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& file, const std::string& text) {
  // The temporary stream is flushed and closed at the end of the statement, so the next keep()
  // reads the new content.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Whether the CA file verifies the localhost certificate's signature.
bool ca_signed_localhost(const TestCertificates& certs) {
  FILE* f = std::fopen(certs.ca_file.c_str(), "r");
  X509* ca = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  f = std::fopen(certs.localhost.cert.c_str(), "r");
  X509* leaf = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  // Checks the signature with OpenSSL directly, so the result does not depend on keep()'s own
  // check.
  const bool ok = ca && leaf && X509_verify(leaf, X509_get0_pubkey(ca)) == 1;
  X509_free(leaf);
  X509_free(ca);
  return ok;
}

// The mask drops the set-id and sticky bits, leaving the nine permission bits to compare.
fs::perms key_perms(const fs::path& key) { return fs::status(key).permissions() & fs::perms::all; }

TEST(KeptCertificates, ANewFolderGetsASetThatLaterCallsReuse) {
  base::TempDir dir;
  // Neither "state" nor "certificates" exists yet, so keep() has to create the parents as well.
  const fs::path folder = dir.path() / "state" / "certificates";
  // Starts out non-empty to show that keep() clears it even when there was no earlier set to
  // replace.
  std::string remade = "unset";
  auto first = TestCertificates::keep(folder, &remade);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(remade, "");
  EXPECT_EQ(first->ca_file, folder / "ca.pem");
  EXPECT_TRUE(ca_signed_localhost(*first));
  for (const fs::path& key : {first->localhost.key, first->wrong_host.key, first->expired.key})
    EXPECT_EQ(key_perms(key), fs::perms::owner_read | fs::perms::owner_write) << key;
  // The folder the set was made in was moved into place, not copied.
  EXPECT_FALSE(fs::exists(folder.string() + ".new"));
  const std::string ca = text_of(first->ca_file);
  const std::string leaf = text_of(first->localhost.cert);

  // A key left readable by others is made owner-only again; the set itself stays.
  fs::permissions(first->localhost.key, fs::perms::others_read, fs::perm_options::add);
  auto again = TestCertificates::keep(folder, &remade);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(remade, "");
  // A remade set would have a new CA key and so different text; equal text proves reuse.
  EXPECT_EQ(text_of(again->ca_file), ca);
  EXPECT_EQ(text_of(again->localhost.cert), leaf);
  EXPECT_EQ(key_perms(again->localhost.key), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(KeptCertificates, ASetThatCannotServeIsRemadeWholeSayingWhy) {
  // Each case damages a complete set in one way, and `named` must appear somewhere in the reason
  // that keep() gives.
  struct Case {
    const char* name;
    std::function<void(const TestCertificates&)> damage;
    const char* named;  // what the reason names
  };
  const Case cases[] = {
      {"CA cut short",
       [](const TestCertificates& c) {
         // Half of the PEM text lacks its end line, so no certificate can be read from it.
         const std::string pem = text_of(c.ca_file);
         write_text(c.ca_file, pem.substr(0, pem.size() / 2));
       },
       "ca.pem"},
      {"CA file empty", [](const TestCertificates& c) { write_text(c.ca_file, ""); }, "ca.pem"},
      {"server key missing", [](const TestCertificates& c) { fs::remove(c.localhost.key); },
       "localhost.key"},
      {"server certificate garbage",
       [](const TestCertificates& c) { write_text(c.wrong_host.cert, "not a certificate"); },
       "wrong_host.pem"},
      {"another certificate's key",
       [](const TestCertificates& c) { write_text(c.localhost.key, text_of(c.wrong_host.key)); },
       "localhost.key"},
      {"CA of another set",
       [](const TestCertificates& c) {
         // The foreign CA is valid in itself, so only the leaves' signature check can catch the
         // swap. That reason names the leaf first and then the CA file, which is why "ca.pem" is
         // still found. The text is copied before `other` goes away.
         base::TempDir other;
         auto foreign = TestCertificates::create(other.path());
         ASSERT_TRUE(foreign);
         write_text(c.ca_file, text_of(foreign->ca_file));
       },
       "ca.pem"},
      {"folder left empty",
       [](const TestCertificates& c) {
         // The folder exists but is empty, so keep() treats it as a damaged set and gives a
         // reason. A folder that does not exist gets a set with no reason.
         fs::remove_all(c.folder);
         fs::create_directories(c.folder);
       },
       "ca.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TempDir dir;
    const fs::path folder = dir.path() / "certificates";
    auto made = TestCertificates::keep(folder);
    ASSERT_TRUE(made) << made.error().message;
    // Read before the damage, which in some cases overwrites or removes this file.
    const std::string old_ca = text_of(made->ca_file);
    c.damage(*made);

    std::string remade;
    auto kept = TestCertificates::keep(folder, &remade);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_NE(remade.find(c.named), std::string::npos) << remade;
    // A different CA shows that the whole set was replaced, even where only one leaf's file was
    // damaged.
    EXPECT_NE(text_of(kept->ca_file), old_ca);
    EXPECT_TRUE(ca_signed_localhost(*kept));
    EXPECT_EQ(key_perms(kept->localhost.key), fs::perms::owner_read | fs::perms::owner_write);
    // The new set is whole: the next call keeps it.
    auto next = TestCertificates::keep(folder, &remade);
    ASSERT_TRUE(next);
    EXPECT_EQ(remade, "");
    EXPECT_EQ(text_of(next->ca_file), text_of(kept->ca_file));
  }
}

// The kept set becomes every HTTPS peer's only before the process first used one; run in a
// process of its own, since other tests here use the temporary set.
TEST(KeptCertificates, ASetGivenBeforeFirstUseIsTheOneSharedAndOnlyThen) {
  // The "threadsafe" style starts the test program anew for the child, so shared() has not been
  // called there, whatever ran before in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  base::TempDir dir;
  // Each exit code names the step that failed: 1 no set was made, 2 the choice was refused too
  // early, 3 shared() gave another set, 4 a choice was accepted after first use. Only 0 passes.
  EXPECT_EXIT(
      {
        auto kept = TestCertificates::keep(dir.path() / "certificates");
        if (!kept) std::_Exit(1);
        if (!TestCertificates::use_as_shared(*kept)) std::_Exit(2);
        if (TestCertificates::shared().ca_file != kept->ca_file) std::_Exit(3);
        if (TestCertificates::use_as_shared(*kept)) std::_Exit(4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace testkit
