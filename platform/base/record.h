// Field tables for records filled from JSON by key: each record type lists its keys once, with
// the member each key writes and the conversion it takes. Unknown keys are ignored, a null leaves
// a scalar 0 and a text empty, numeric text fills number fields, and the same table writes the
// record back to Json (archiving) and copies it field by field.
//
//   const base::RecordTable<VLVersionModel>& VLVersionModel::table() {
//     static const auto t = base::RecordTable<VLVersionModel>()
//         .field("version", &VLVersionModel::version)
//         .field("isForced", &VLVersionModel::isForced).alias("isForce");
//     return t;
//   }
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/json_text.h"
#include "platform/base/utf16.h"

namespace base {

// How a text field treats a value that is not text.
enum class TextMode {
  kTextOnly,      // numbers, objects and arrays leave the field unchanged
  kNumberAsText,  // a number (or boolean) becomes its decimal text
};

namespace record_internal {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
  using element = T;
};

// A number or numeric text as a 64-bit integer; false when `v` is neither.
inline bool to_int64(const Json& v, int64_t& out) {
  if (v.is_number_integer()) {
    out = v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) {
      out = 0;
    } else if (d >= 9.2233720368547758e18) {
      out = std::numeric_limits<int64_t>::max();
    } else if (d <= -9.2233720368547758e18) {
      out = std::numeric_limits<int64_t>::min();
    } else {
      out = static_cast<int64_t>(d);
    }
    return true;
  }
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return true;
  }
  if (v.is_string()) {
    out = integer_value(v.get_ref<const std::string&>());
    return true;
  }
  return false;
}

inline bool to_double(const Json& v, double& out) {
  if (v.is_number()) {
    out = v.get<double>();
    return true;
  }
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return true;
  }
  if (v.is_string()) {
    out = double_value(v.get_ref<const std::string&>());
    return true;
  }
  return false;
}

inline std::string number_text(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
      return std::to_string(static_cast<int64_t>(d));
    }
  }
  return base::json_text(v);
}

// Writes `v` into `m` by the member's type; values of a wrong kind leave `m` unchanged.
template <class M>
void assign(M& m, const Json& v, TextMode mode) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (v.is_null()) {
      m.clear();
    } else if (v.is_string()) {
      m = v.get<std::string>();
    } else if (mode == TextMode::kNumberAsText && (v.is_number() || v.is_boolean())) {
      m = number_text(v);
    }
  } else if constexpr (std::is_same_v<M, bool>) {
    if (v.is_null()) {
      m = false;
    } else if (v.is_string()) {
      m = bool_value(v.get_ref<const std::string&>());
    } else if (double d = 0; to_double(v, d)) {
      m = d != 0;
    }
  } else if constexpr (std::is_integral_v<M>) {
    int64_t n = 0;
    if (v.is_null()) {
      m = 0;
    } else if (to_int64(v, n)) {
      m = static_cast<M>(n);  // narrower fields keep the low bits, as a C cast does
    }
  } else if constexpr (std::is_floating_point_v<M>) {
    double d = 0;
    if (v.is_null()) {
      m = 0;
    } else if (to_double(v, d)) {
      m = static_cast<M>(d);
    }
  } else if constexpr (std::is_same_v<M, Json>) {
    m = v;
  } else if constexpr (is_vector<M>::value) {
    using E = typename is_vector<M>::element;
    if (v.is_null()) {
      m.clear();
    } else if (v.is_array()) {
      M out;
      out.reserve(v.size());
      for (const auto& item : v) {
        E e{};
        if constexpr (std::is_same_v<E, std::string>) {
          if (!item.is_string()) continue;  // a list of texts keeps only texts
        }
        assign(e, item, mode);
        out.push_back(std::move(e));
      }
      m = std::move(out);
    }
  } else {
    static_assert(sizeof(M) == 0, "no Json conversion for this member type");
  }
}

template <class M>
Json to_json(const M& m) {
  if constexpr (is_vector<M>::value) {
    Json out = Json::array();
    for (const auto& e : m) out.push_back(to_json(e));
    return out;
  } else {
    return Json(m);
  }
}

}  // namespace record_internal

template <class R>
class RecordTable {
 public:
  using Setter = std::function<void(R&, const Json&)>;
  using Getter = std::function<Json(const R&)>;
  using Copier = std::function<void(const R&, R&)>;

  // A key that writes `member` with the conversion of the member's type.
  template <class M>
  RecordTable& field(std::string key, M R::*member, TextMode mode = TextMode::kTextOnly) {
    Entry e;
    e.key = std::move(key);
    e.set = [member, mode](R& r, const Json& v) { record_internal::assign(r.*member, v, mode); };
    e.get = [member](const R& r) { return record_internal::to_json(r.*member); };
    e.copy = [member](const R& from, R& to) { to.*member = from.*member; };
    entries_.push_back(std::move(e));
    return *this;
  }

  // Another key that fills the field of the entry added last; it is not written by to_json.
  RecordTable& alias(std::string key) {
    Entry e;
    e.key = std::move(key);
    e.set = entries_.back().set;
    entries_.push_back(std::move(e));
    return *this;
  }

  // A key with its own setter (and optionally its own Json form for archiving and copying).
  RecordTable& custom(std::string key, Setter set, Getter get = nullptr, Copier copy = nullptr) {
    Entry e;
    e.key = std::move(key);
    e.set = std::move(set);
    e.get = std::move(get);
    e.copy = std::move(copy);
    entries_.push_back(std::move(e));
    return *this;
  }

  // Sets every known key of a Json object; a value that is not an object changes nothing.
  void fill(R& record, const Json& object) const {
    if (!object.is_object()) return;
    for (const auto& e : entries_) {
      auto it = object.find(e.key);
      if (it != object.end()) e.set(record, *it);
    }
  }

  // Sets one key; false when the table does not know it (the key is then ignored).
  bool set(R& record, std::string_view key, const Json& value) const {
    bool known = false;
    for (const auto& e : entries_) {
      if (e.key == key) {
        e.set(record, value);
        known = true;
      }
    }
    return known;
  }

  R make(const Json& object) const {
    R r{};
    fill(r, object);
    return r;
  }

  // One record per object element, in order; other elements are skipped.
  std::vector<R> parse(const Json& array) const {
    std::vector<R> out;
    if (!array.is_array()) return out;
    for (const auto& item : array) {
      if (item.is_object()) out.push_back(make(item));
    }
    return out;
  }

  // Every field with a Json form, under its first key.
  Json to_json(const R& record) const {
    Json out = Json::object();
    for (const auto& e : entries_) {
      if (e.get) out[e.key] = e.get(record);
    }
    return out;
  }

  // Copies every field of the table from one record to another.
  void copy(const R& from, R& to) const {
    for (const auto& e : entries_) {
      if (e.copy) {
        e.copy(from, to);
      } else if (e.get) {
        e.set(to, e.get(from));
      }
    }
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.key);
    return out;
  }

 private:
  struct Entry {
    std::string key;
    Setter set;
    Getter get;
    Copier copy;
  };
  std::vector<Entry> entries_;
};

// A new record of type To with every field of `from`'s table copied by key; keys that To's
// table lacks are ignored.
template <class To, class From>
To copy_record(const From& from, const RecordTable<From>& from_table,
               const RecordTable<To>& to_table) {
  To to{};
  to_table.fill(to, from_table.to_json(from));
  return to;
}

}  // namespace base
