// URLs: strict parsing of absolute URLs and references (a text with a space or any other
// character outside RFC 3986 fails), their components, building from components, file URLs,
// resolution of a reference against a base, and percent-encoding of single components.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// RFC 3986 percent-encoding: every byte outside the unreserved set (letters, digits, "-", ".",
// "_", "~") and outside `also_keep` becomes "%XX" with upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});
// Reverses percent_encode; nullopt when a "%" is not followed by two hexadecimal digits.
// A "+" stays a "+" (form decoding is not URL decoding).
std::optional<std::string> percent_decode(std::string_view text);

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// Components in plain (decoded) form, for building a URL; the builder encodes each one.
struct UrlParts {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;  // an IPv6 address without brackets is recognised and bracketed
  std::optional<int> port;
  std::string path;                       // "/" separates segments and is kept
  std::optional<QueryItems> query_items;  // an empty list gives a lone "?"
  std::optional<std::string> fragment;
};

class Url {
 public:
  Url() = default;

  // An absolute URL ("scheme:..."); nullopt for anything that is not one.
  static std::optional<Url> parse(std::string_view text);
  // Builds and validates; nullopt when a component cannot form a URL (bad scheme, port).
  static std::optional<Url> build(const UrlParts& parts);
  // "file://" URL of an absolute path; nullopt for a relative path.
  static std::optional<Url> file(const std::filesystem::path& absolute_path);

  // Resolves a reference (absolute, or relative such as "/a", "../b", "?q", "//host/p") against
  // this URL, as a redirect's Location is resolved; nullopt when the reference is malformed.
  std::optional<Url> resolve(std::string_view reference) const;

  bool empty() const { return text_.empty(); }
  const std::string& string() const { return text_; }

  // Components as they appear in the text (still percent-encoded), scheme in lower case.
  const std::string& scheme() const { return scheme_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The host without brackets for IPv6 literals.
  const std::string& host() const { return host_; }
  bool host_is_ipv6() const { return host_ipv6_; }
  std::optional<int> port() const { return port_; }
  // The port given or the scheme's default (80, 443), else nullopt.
  std::optional<int> effective_port() const;
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The query split at "&" and "=", each side decoded ("+" is taken literally).
  QueryItems query_items() const;
  // The decoded path of a file URL; nullopt for other schemes.
  std::optional<std::filesystem::path> file_path() const;
  bool is_file() const { return scheme_ == "file"; }
  bool is_http() const { return scheme_ == "http" || scheme_ == "https"; }

  // The same URL without its fragment (what goes on the wire).
  Url without_fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  void recompose();

  std::string text_;
  std::string scheme_;
  bool has_authority_ = false;
  std::string user_;
  bool has_user_ = false;
  std::string password_;
  bool has_password_ = false;
  std::string host_;
  bool host_ipv6_ = false;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace net
