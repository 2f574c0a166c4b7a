// Errors as values: an Error names its domain and code; Result<T> carries a value or an Error.
// Nothing in the platform layer throws across its interface; callers test ok() and read error().
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
  std::string domain;
  int64_t code = 0;
  // Human-readable detail for logs (a path, the system's reason); not part of equality.
  std::string message;

  friend bool operator==(const Error& a, const Error& b) {
    return a.domain == b.domain && a.code == b.code;
  }
};

// Domains and codes of the platform layer's own failures.
inline constexpr char kIoErrorDomain[] = "base.io";
inline constexpr char kFormatErrorDomain[] = "base.format";

enum IoErrorCode : int64_t {
  kIoNotFound = 1,
  kIoPermission = 2,
  kIoFailed = 3,
};

enum FormatErrorCode : int64_t {
  kFormatDamaged = 1,
  kFormatWrongClass = 2,
  kFormatWrongVersion = 3,
  kFormatUnsupported = 4,
};

// An Error from errno, with `what` (usually a path) in the message.
Error io_error(int errno_value, const std::string& what);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

  std::optional<T> to_optional() && {
    if (!ok()) return std::nullopt;
    return std::get<0>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace base
