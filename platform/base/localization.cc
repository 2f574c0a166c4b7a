/*
 * Parses .strings text into a key-to-value table and looks keys up in it. Reader is a cursor over
 * the text whose calls move it forward; parse() drives it through key, equals sign, value and
 * semicolon, skipping blanks and comments before each. The first thing out of place ends the parse
 * with an error, and no partial table is returned. read_file() adds the path to such an error.
 */
#include "platform/base/localization.h"

#include "platform/base/container.h"
#include "platform/base/utf16.h"

namespace base {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  size_t line() const {
    size_t n = 1;
    for (size_t k = 0; k < i_ && k < t_.size(); ++k) n += t_[k] == '\n';
    return n;
  }

  // Skips whitespace and comments; false on an unterminated block comment.
  bool skip_blank() {
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (t_.compare(i_, 2, "//") == 0) {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
      } else if (t_.compare(i_, 2, "/*") == 0) {
        size_t end = t_.find("*/", i_ + 2);
        if (end == std::string_view::npos) return false;
        i_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool expect(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // Reads one quoted string, unescaped, into out. False for a missing opening or closing quote or
  // a bad \U escape; out may then hold part of the text. Raw newlines are kept as they are.
  bool quoted(std::string& out) {
    if (!expect('"')) return false;
    out.clear();
    pending_.clear();
    while (i_ < t_.size()) {
      char c = t_[i_++];
      bool unicode_escape = c == '\\' && i_ < t_.size() && (t_[i_] == 'U' || t_[i_] == 'u');
      // A held surrogate can only be completed by a \U escape directly after it, so anything else,
      // the closing quote included, first writes out what is held.
      if (!unicode_escape) flush(out);
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= t_.size()) return false;
      char e = t_[i_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '\'':
          out.push_back('\'');
          break;
        case 'U':
        case 'u': {
          if (i_ + 4 > t_.size()) return false;
          char16_t unit = 0;
          for (int k = 0; k < 4; ++k) {
            char h = t_[i_++];
            int v = (h >= '0' && h <= '9')   ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
            if (v < 0) return false;
            // Four hex digits fill the 16 bits exactly: 00E9 goes 0, 0, 14, 14 * 16 + 9 = 233.
            unit = static_cast<char16_t>(unit * 16 + v);
          }
          // A surrogate pair arrives as two escapes; they are joined when flushed.
          pending_.push_back(unit);
          // A high surrogate waits for its other half. In \UD83D\UDE00 the first unit is held, and
          // the second, outside this range, flushes both as U+1F600.
          if (unit < 0xD800 || unit > 0xDBFF) flush(out);
          break;
        }
        default:
          // An unknown escape keeps its character and drops the backslash: \q gives q.
          out.push_back(e);
          break;
      }
    }
    return false;
  }

  void flush(std::string& out) {
    if (pending_.empty()) return;
    out += to_utf8(pending_);
    pending_.clear();
  }

 private:
  // A view, so the text must outlive the Reader.
  std::string_view t_;
  size_t i_ = 0;
  std::u16string pending_;
};

Error bad_line(size_t line, const char* what) {
  return Error{kFormatErrorDomain, kFormatDamaged,
               "strings table line " + std::to_string(line) + ": " + what};
}

}  // namespace

Result<StringsTable> StringsTable::parse(std::string_view text) {
  // A UTF-8 byte order mark is not a blank to skip_blank(), so left in place it would fail the
  // first key.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  StringsTable table;
  Reader r(text);
  std::string key, value;
  for (;;) {
    if (!r.skip_blank()) return bad_line(r.line(), "unterminated comment");
    if (r.at_end()) break;
    if (!r.quoted(key)) return bad_line(r.line(), "expected a quoted key");
    if (!r.skip_blank() || !r.expect('=')) return bad_line(r.line(), "expected =");
    if (!r.skip_blank() || !r.quoted(value)) return bad_line(r.line(), "expected a quoted value");
    if (!r.skip_blank() || !r.expect(';')) return bad_line(r.line(), "expected ;");
    // When a key is repeated, the last value wins.
    table.entries_[key] = value;
  }
  return table;
}

Result<StringsTable> StringsTable::read_file(const std::filesystem::path& path) {
  auto bytes = Container::read_file(path);
  if (!bytes.ok()) return bytes.error();
  auto table = parse(*bytes);
  if (!table.ok()) {
    Error e = table.error();
    e.message = path.string() + ": " + e.message;
    return e;
  }
  return table;
}

std::optional<std::string> StringsTable::find(std::string_view key) const {
  // The map is searched by std::string, hence the copy of the key. An absent key gives nothing,
  // not the key itself; a fallback is up to the caller.
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace base
