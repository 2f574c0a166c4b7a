// The keyed-archive form of the message model: every archived object is a JSON map that names
// its class and format version beside its keys. Restoring checks both and reads each key only
// as the kind it was written as, so a damaged or foreign archive restores nothing or absent
// fields, never a value of the wrong kind. base::KeyedArchive carries these maps in files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

class KSCoder {
 public:
  static constexpr char kClassKey[] = "$class";
  static constexpr char kVersionKey[] = "$version";
  static constexpr int64_t kFormatVersion = 1;

  // An empty archive of `className`.
  static base::Json archiveOf(std::string_view className);
  // A reader when `coder` is a map archived as `className` in this format version.
  static std::optional<KSCoder> open(const base::Json& coder, std::string_view className);
  // The class name an archive map names, when it is one of this format.
  static std::optional<std::string> classOf(const base::Json& coder);

  // Writers leave absent values out.
  static void putText(base::Json& coder, std::string_view key,
                      const std::optional<std::string>& value);
  static void putTextList(base::Json& coder, std::string_view key,
                          const std::optional<std::vector<std::string>>& value);

  // Readers: a value of another kind reads as absent, 0 or false.
  std::optional<std::string> text(std::string_view key) const;
  std::optional<std::vector<std::string>> textList(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  uint64_t unsignedInteger(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<base::Json> map(std::string_view key) const;

  const base::Json& root() const { return *root_; }

 private:
  explicit KSCoder(const base::Json& root) : root_(&root) {}
  const base::Json* root_;
};
