/*
 * Converts XML property lists to Json and back through a pugixml document tree. Reading loads the
 * text, picks the single value element and hands it to convert, which calls itself for
 * dictionaries and arrays. Writing runs the other way: emit appends elements below the plist node,
 * and the finished tree is then saved as text. Both recursions stop at the first error and pass it
 * up to the caller, so no partial value or text is returned. The file functions only add reading,
 * writing and the path in parse errors.
 */
#include "platform/base/property_list.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>

#include "platform/base/base64.h"
#include "platform/base/container.h"
#include "platform/base/utf16.h"

namespace base {
namespace {

// Both recursions compare their depth with this limit, so deep nesting ends in an error instead of
// exhausting the stack. The outermost value has depth 0, so depth 256 still passes and 257 is
// refused.
constexpr int kMaxDepth = 256;

Error bad(std::string message) {
  return Error{kFormatErrorDomain, kFormatDamaged, "property list: " + std::move(message)};
}

// Joins the direct text children, because text mixed with CDATA sections arrives as several nodes.
// Child elements add nothing.
std::string text_of(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// Counts the days since 1970-01-01 in the Gregorian calendar. Years are taken to start in March,
// which puts the leap day last, and are grouped into eras of 400 years, or 146097 days. For
// 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468
// gives 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are moved down by 399 first to land in
  // the era below.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "2024-03-07T10:00:00Z" → seconds since 1970.
bool parse_date(const std::string& s, int64_t& out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char z = 0;
  int consumed = 0;
  // The %n is not counted among the seven conversions. It stores how many characters were read,
  // and comparing that with the size refuses trailing text.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &se, &z,
                  &consumed) != 7 ||
      z != 'Z' || static_cast<size_t>(consumed) != s.size()) {
    return false;
  }
  // A second of 60, as in a leap second, is accepted and gives the same result as the start of the
  // next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
  out = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
        mi * 60 + se;
  return true;
}

Result<Json> convert(const pugi::xml_node& node, int depth) {
  if (depth > kMaxDepth) return bad("nested too deeply");
  std::string_view name = node.name();
  if (name == "dict") {
    Json out = Json::object();
    pugi::xml_node c = node.first_child();
    // Whitespace is kept as text nodes by parse, so the indentation between entries has to be
    // stepped over to pair each key with its value.
    auto next_element = [](pugi::xml_node n) {
      while (n && n.type() != pugi::node_element) n = n.next_sibling();
      return n;
    };
    for (c = next_element(c); c; c = next_element(c.next_sibling())) {
      if (std::string_view(c.name()) != "key") return bad("dict entry without <key>");
      std::string key = text_of(c);
      pugi::xml_node v = next_element(c.next_sibling());
      if (!v) return bad("key \"" + key + "\" without a value");
      auto value = convert(v, depth + 1);
      if (!value.ok()) return value;
      out[key] = std::move(value).value();
      // Moves the loop onto the value, so that its step continues with the next key.
      c = v;
    }
    return out;
  }
  if (name == "array") {
    Json out = Json::array();
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      auto value = convert(c, depth + 1);
      if (!value.ok()) return value;
      out.push_back(std::move(value).value());
    }
    return out;
  }
  if (name == "string") return Json(text_of(node));
  if (name == "true") return Json(true);
  if (name == "false") return Json(false);
  if (name == "integer") {
    std::string t = trim(text_of(node));
    // Without this check strtoll would stop at the terminator of an empty text and yield 0 as if
    // it were valid.
    if (t.empty()) return bad("empty <integer>");
    errno = 0;
    char* end = nullptr;
    // Signed comes first; text without a minus sign gets a second try as unsigned, which keeps
    // 18446744073709551615 exact. Overflow shows only in errno, so it is cleared before each
    // attempt.
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (*end == '\0' && errno == 0) return Json(static_cast<int64_t>(v));
    errno = 0;
    if (t[0] != '-') {
      unsigned long long u = std::strtoull(t.c_str(), &end, 10);
      if (*end == '\0' && errno == 0) return Json(static_cast<uint64_t>(u));
    }
    return bad("bad <integer> \"" + t + "\"");
  }
  if (name == "real") {
    std::string t = trim(text_of(node));
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != '\0') return bad("bad <real> \"" + t + "\"");
    return Json(v);
  }
  if (name == "date") {
    int64_t seconds = 0;
    std::string t = trim(text_of(node));
    if (!parse_date(t, seconds)) return bad("bad <date> \"" + t + "\"");
    return Json(seconds);
  }
  if (name == "data") {
    // Encoded data may be wrapped and indented over several lines, so whitespace is dropped before
    // decoding.
    std::string compact;
    for (char ch : text_of(node)) {
      if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') compact.push_back(ch);
    }
    auto bytes = base64_decode(compact);
    if (!bytes) return bad("bad base64 in <data>");
    return Json::binary(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  }
  return bad("unknown element <" + std::string(name) + ">");
}

std::string real_text(double d) {
  // These spellings are ones that strtod accepts, so convert can read them back.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Keep a shortest form that reads back to the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    char shorter[40];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    // For 0.3 the first pass already matches and gives 0.3, where 17 digits would give
    // 0.29999999999999999.
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return buf;
}

Status emit(pugi::xml_node parent, const Json& v, int depth) {
  if (depth > kMaxDepth) return bad("nested too deeply");
  switch (v.type()) {
    case Json::value_t::object: {
      pugi::xml_node dict = parent.append_child("dict");
      for (const auto& [k, item] : v.items()) {
        dict.append_child("key").text().set(k.c_str());
        if (Status s = emit(dict, item, depth + 1); !s.ok()) return s;
      }
      return {};
    }
    case Json::value_t::array: {
      pugi::xml_node arr = parent.append_child("array");
      for (const auto& item : v) {
        if (Status s = emit(arr, item, depth + 1); !s.ok()) return s;
      }
      return {};
    }
    case Json::value_t::string:
      parent.append_child("string").text().set(v.get_ref<const std::string&>().c_str());
      return {};
    case Json::value_t::boolean:
      parent.append_child(v.get<bool>() ? "true" : "false");
      return {};
    case Json::value_t::number_integer:
      parent.append_child("integer").text().set(std::to_string(v.get<int64_t>()).c_str());
      return {};
    case Json::value_t::number_unsigned:
      parent.append_child("integer").text().set(std::to_string(v.get<uint64_t>()).c_str());
      return {};
    case Json::value_t::number_float:
      parent.append_child("real").text().set(real_text(v.get<double>()).c_str());
      return {};
    case Json::value_t::binary: {
      const auto& b = v.get_binary();
      std::string bytes(b.begin(), b.end());
      parent.append_child("data").text().set(base64_encode(bytes).c_str());
      return {};
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return Error{kFormatErrorDomain, kFormatUnsupported, "property list: null cannot be written"};
}

}  // namespace

Result<Json> PropertyList::parse(std::string_view xml) {
  pugi::xml_document doc;
  // By default pugixml drops text made only of whitespace; this flag keeps it, so a string of
  // blanks survives. In return, the loops over children must check node types.
  pugi::xml_parse_result r =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!r) return bad(std::string(r.description()) + " at offset " + std::to_string(r.offset));
  pugi::xml_node root = doc.document_element();
  if (!root) return bad("no root element");
  if (std::string_view(root.name()) == "plist") {
    pugi::xml_node value;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      // The handle is empty, and so false, until the first element is found; a second element
      // therefore fails here.
      if (value) return bad("more than one value in <plist>");
      value = c;
    }
    if (!value) return bad("empty <plist>");
    return convert(value, 0);
  }
  return convert(root, 0);
}

Result<Json> PropertyList::read_file(const std::filesystem::path& path) {
  auto bytes = Container::read_file(path);
  if (!bytes.ok()) return bytes.error();
  auto value = parse(*bytes);
  if (!value.ok()) {
    Error e = value.error();
    // Only parse errors get the path put in front; a failed read has already returned its own
    // error.
    e.message = path.string() + ": " + e.message;
    return e;
  }
  return value;
}

Result<std::string> PropertyList::write(const Json& value) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node plist = doc.append_child("plist");
  plist.append_attribute("version") = "1.0";
  if (Status s = emit(plist, value, 0); !s.ok()) return s.error();
  std::ostringstream out;
  doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

Status PropertyList::write_file(const std::filesystem::path& path, const Json& value) {
  auto text = write(value);
  // The whole text exists before the file is touched, so a value that cannot be written leaves an
  // existing file as it was.
  if (!text.ok()) return text.error();
  return Container::write_file_atomically(path, *text);
}

}  // namespace base
