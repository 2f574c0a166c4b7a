// RFC 3986 parsing, recomposition and reference resolution.
#include "platform/net/url.h"

#include <arpa/inet.h>

#include <cstring>

namespace net {
namespace {

// Turns text into a Url whose components stay percent-encoded, and puts them together again.
// split_reference() cuts a reference into its five parts, parse_authority() takes the authority
// apart, and Url::parse() joins the two and stores the result. build(), file() and resolve()
// assemble text and pass it to parse(), so they share its checks. query_items() and file_path()
// decode only when asked. text_ is derived from the components, so recompose() has to follow a
// change to them.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// strchr also matches the terminating zero of its list, so a zero byte has to be ruled out first.
bool is_sub_delim(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }
// The caller must have checked is_hex(): any other character gives a meaningless number. 'F' gives
// 70 - 65 + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when every character of `s` is unreserved, a valid "%XX", a sub-delimiter or one of
// `extra`.
bool valid_chars(std::string_view s, const char* extra) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, while "%4" has
      // size 2 and is refused.
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (is_unreserved(c) || is_sub_delim(c)) continue;
    if (c != '\0' && std::strchr(extra, c) != nullptr) continue;
    return false;
  }
  return true;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  for (char c : s) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A reference split into its five parts, each still encoded.
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Cuts from the outside in: scheme, fragment, query, authority, and the path is what remains. A
// part that is present but empty differs from an absent one: "a?" has an empty query, "a" has
// none.
std::optional<Parts> split_reference(std::string_view text) {
  Parts p;
  std::string_view rest = text;
  // A scheme is a prefix before ":" with no "/", "?" or "#" before it.
  size_t colon = rest.find(':');
  size_t stop = rest.find_first_of("/?#");
  // In "/a:b" the colon comes after a slash and belongs to the path. In "1a:b" it comes first, and
  // as "1a" is no scheme the whole text is refused.
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    std::string_view scheme = rest.substr(0, colon);
    if (!valid_scheme(scheme)) return std::nullopt;
    std::string s;
    for (char c : scheme) s.push_back(lower(c));
    p.scheme = std::move(s);
    rest.remove_prefix(colon + 1);
  }
  // The fragment goes before the query because it may contain "?": "p#a?b" has the fragment "a?b"
  // and no query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view f = rest.substr(hash + 1);
    if (!valid_chars(f, ":@/?")) return std::nullopt;
    p.fragment = std::string(f);
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    if (!valid_chars(query, ":@/?")) return std::nullopt;
    p.query = std::string(query);
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    p.authority = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (!valid_chars(rest, ":@/")) return std::nullopt;
  // Without a scheme or authority, a first segment with ":" would read as a scheme.
  if (!p.scheme && !p.authority) {
    size_t first_end = rest.find('/');
    if (rest.substr(0, first_end).find(':') != std::string_view::npos) return std::nullopt;
  }
  p.path = std::string(rest);
  return p;
}

struct Authority {
  std::string user, password, host;
  bool has_user = false, has_password = false, ipv6 = false;
  std::optional<int> port;
};

std::optional<Authority> parse_authority(std::string_view a) {
  Authority out;
  // Splitting at the last "@" leaves any earlier one in the user info, where valid_chars() refuses
  // it: "a@b@c" fails.
  if (size_t at = a.rfind('@'); at != std::string_view::npos) {
    std::string_view info = a.substr(0, at);
    if (!valid_chars(info, ":")) return std::nullopt;
    out.has_user = true;
    // The first colon separates, so "u:p:q" is user "u" with password "p:q".
    size_t colon = info.find(':');
    out.user = std::string(info.substr(0, colon));
    if (colon != std::string_view::npos) {
      out.has_password = true;
      out.password = std::string(info.substr(colon + 1));
    }
    a.remove_prefix(at + 1);
  }
  std::string_view port_text;
  bool has_port = false;
  // Brackets are handled apart because an IPv6 address has colons of its own: "[::1]:8080" is host
  // "::1" and port 8080.
  if (!a.empty() && a[0] == '[') {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string literal(a.substr(1, close - 1));
    in6_addr addr{};
    // Used only as a check; the address is kept as written, in lower case, and not shortened or
    // expanded.
    if (inet_pton(AF_INET6, literal.c_str(), &addr) != 1) return std::nullopt;
    for (char& c : literal) c = lower(c);
    out.host = std::move(literal);
    out.ipv6 = true;
    std::string_view after = a.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    // With "a:b:80" the host would be "a:b", which valid_chars() refuses, since no colon is
    // allowed there.
    size_t colon = a.rfind(':');
    std::string_view host = a.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = a.substr(colon + 1);
    }
    if (!valid_chars(host, "")) return std::nullopt;
    for (char c : host) out.host.push_back(lower(c));
  }
  // "host:" is accepted and means no port, so the colon is gone once the URL is recomposed.
  if (has_port && !port_text.empty()) {
    // Five digits reach at most 99999, so the sum cannot overflow before the range check. Leading
    // zeros count: "00080" is 80, "000080" is refused.
    if (port_text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    out.port = port;
  }
  return out;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  std::string in(input), out;
  auto drop_last_segment = [&out] {
    // Without a slash all of `out` goes, so surplus ".." segments stop at the root instead of
    // failing.
    size_t last = out.rfind('/');
    out.erase(last == std::string::npos ? 0 : last);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      // Two characters, not three: the second slash stays as the start of the next segment.
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.erase(0, 3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search skips a leading slash, so a segment moves with the slash before it and not the
      // one after. With no further slash, the rest moves and the loop ends.
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out.append(in, 0, next);
      in.erase(0, next);
    }
  }
  return out;
}

std::string encode_keep(std::string_view text, std::string_view keep) {
  return percent_encode(text, keep);
}

}  // namespace

// Expects raw text: "%" is encoded too unless kept, so text that is already encoded would be
// encoded twice, "%20" becoming "%2520".
std::string percent_encode(std::string_view text, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_unreserved(c) || (c != '\0' && also_keep.find(c) != std::string_view::npos)) {
      out.push_back(c);
    } else {
      // char may be signed, and a negative value would index outside kHex; as unsigned, 0xE9 gives
      // "%E9".
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

// One malformed escape refuses the whole text. "+" is left alone and does not become a space.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
    i += 2;
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  auto parts = split_reference(text);
  // A relative reference has no scheme and is refused here; resolve() is the way to turn one into
  // a Url.
  if (!parts || !parts->scheme) return std::nullopt;
  Url url;
  url.scheme_ = *parts->scheme;
  if (parts->authority) {
    auto auth = parse_authority(*parts->authority);
    if (!auth) return std::nullopt;
    url.has_authority_ = true;
    url.user_ = auth->user;
    url.has_user_ = auth->has_user;
    url.password_ = auth->password;
    url.has_password_ = auth->has_password;
    url.host_ = auth->host;
    url.host_ipv6_ = auth->ipv6;
    url.port_ = auth->port;
  } else if (parts->path.substr(0, 2) == "//") {
    return std::nullopt;
  }
  if (url.is_http() && url.host_.empty()) return std::nullopt;
  url.path_ = parts->path;
  url.query_ = parts->query;
  url.fragment_ = parts->fragment;
  url.recompose();
  return url;
}

// Takes unencoded parts and encodes them with a different set of kept characters for each
// component, so a delimiter inside a value cannot end it early.
std::optional<Url> Url::build(const UrlParts& parts) {
  if (!valid_scheme(parts.scheme)) return std::nullopt;
  if (parts.port && (*parts.port < 0 || *parts.port > 65535)) return std::nullopt;
  std::string text;
  for (char c : parts.scheme) text.push_back(lower(c));
  text += ':';
  bool authority = !parts.host.empty() || parts.scheme == "file" || !parts.user.empty();
  if (authority) {
    text += "//";
    if (!parts.user.empty() || !parts.password.empty()) {
      // ":" and "@" are not kept, so the user "a:b" becomes "a%3Ab" and cannot be read as user and
      // password.
      text += encode_keep(parts.user, "!$&'()*+,;=");
      if (!parts.password.empty()) text += ':' + encode_keep(parts.password, "!$&'()*+,;=");
      text += '@';
    }
    in6_addr addr{};
    // The host is given without brackets, which are added only for a valid IPv6 address; in any
    // other host a colon becomes "%3A".
    if (parts.host.find(':') != std::string::npos &&
        inet_pton(AF_INET6, parts.host.c_str(), &addr) == 1) {
      text += '[' + parts.host + ']';
    } else {
      text += encode_keep(parts.host, "!$&'()*+,;=");
    }
    if (parts.port) text += ':' + std::to_string(*parts.port);
    // Without this slash the host "h" and path "a" would run together as "ha".
    if (!parts.path.empty() && parts.path[0] != '/') text += '/';
  }
  text += encode_keep(parts.path, "/!$&'()*+,;=:@");
  // An empty list still writes "?", which differs from no list at all.
  if (parts.query_items) {
    text += '?';
    bool first = true;
    for (const auto& [k, v] : *parts.query_items) {
      if (!first) text += '&';
      first = false;
      // Nothing beyond the unreserved characters is kept, so the key "a&b" with value "1" gives
      // "a%26b=1" and stays one pair.
      text += percent_encode(k) + '=' + percent_encode(v);
    }
  }
  if (parts.fragment) text += '#' + encode_keep(*parts.fragment, "/?!$&'()*+,;=:@");
  return parse(text);
}

std::optional<Url> Url::file(const std::filesystem::path& absolute_path) {
  if (!absolute_path.is_absolute()) return std::nullopt;
  return parse("file://" +
               encode_keep(absolute_path.lexically_normal().string(), "/!$&'()*+,;=:@"));
}

// Decides part by part what comes from the reference and what from this URL: once the reference
// supplies a part, the later ones are its own. The base fragment is not inherited.
std::optional<Url> Url::resolve(std::string_view reference) const {
  auto r = split_reference(reference);
  if (!r) return std::nullopt;
  std::string scheme, path;
  std::optional<std::string> authority, query;
  auto own_authority = [this]() -> std::optional<std::string> {
    if (!has_authority_) return std::nullopt;
    size_t start = scheme_.size() + 3;
    size_t end = text_.find_first_of("/?#", start);
    return text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  };
  if (r->scheme) {
    scheme = *r->scheme;
    authority = r->authority;
    path = remove_dot_segments(r->path);
    query = r->query;
  } else {
    scheme = scheme_;
    if (r->authority) {
      authority = r->authority;
      path = remove_dot_segments(r->path);
      query = r->query;
    } else {
      authority = own_authority();
      if (r->path.empty()) {
        path = path_;
        query = r->query ? r->query : query_;
      } else {
        if (r->path[0] == '/') {
          path = remove_dot_segments(r->path);
        } else {
          std::string merged;
          if (has_authority_ && path_.empty()) {
            merged = "/" + r->path;
          } else {
            // Drops what follows the last slash: "/b/c/d" with "../g" merges to "/b/c/../g" and
            // ends as "/b/g".
            size_t last = path_.rfind('/');
            merged =
                (last == std::string::npos ? std::string() : path_.substr(0, last + 1)) + r->path;
          }
          path = remove_dot_segments(merged);
        }
        query = r->query;
      }
    }
  }
  std::string text = scheme + ':';
  if (authority) text += "//" + *authority;
  text += path;
  if (query) text += '?' + *query;
  if (r->fragment) text += '#' + *r->fragment;
  return parse(text);
}

std::optional<int> Url::effective_port() const {
  if (port_) return port_;
  if (scheme_ == "http") return 80;
  if (scheme_ == "https") return 443;
  return std::nullopt;
}

// Keeps order and repeated names. Empty pairs are skipped and a missing "=" gives an empty value:
// "a=1&&b" yields ("a", "1") and ("b", "").
QueryItems Url::query_items() const {
  QueryItems items;
  if (!query_ || query_->empty()) return items;
  std::string_view q = *query_;
  while (true) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string_view k = pair.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
      // Decoding comes after the split, so an encoded "&" or "=" stays inside its item; text that
      // does not decode is kept raw.
      items.emplace_back(percent_decode(k).value_or(std::string(k)),
                         percent_decode(v).value_or(std::string(v)));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return items;
}

std::optional<std::filesystem::path> Url::file_path() const {
  if (!is_file()) return std::nullopt;
  auto decoded = percent_decode(path_);
  if (!decoded) return std::nullopt;
  return std::filesystem::path(*decoded);
}

Url Url::without_fragment() const {
  Url copy = *this;
  copy.fragment_.reset();
  // text_ still holds the old fragment until it is rebuilt.
  copy.recompose();
  return copy;
}

void Url::recompose() {
  text_ = scheme_ + ':';
  if (has_authority_) {
    text_ += "//";
    if (has_user_) {
      text_ += user_;
      // The flag, not the text, decides on the colon, so "u:@h" keeps its empty password and
      // differs from "u@h".
      if (has_password_) text_ += ':' + password_;
      text_ += '@';
    }
    text_ += host_ipv6_ ? '[' + host_ + ']' : host_;
    if (port_) text_ += ':' + std::to_string(*port_);
  }
  text_ += path_;
  if (query_) text_ += '?' + *query_;
  if (fragment_) text_ += '#' + *fragment_;
}

}  // namespace net
