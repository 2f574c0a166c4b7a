// The address of a row or item in a sectioned list (table and collection views).
#pragma once

#include <cstdint>
#include <ostream>

namespace ui {

struct IndexPath {
  int64_t section = 0;
  int64_t row = 0;  // the item, in a collection view

  static IndexPath forRow(int64_t row, int64_t section) { return {section, row}; }
  static IndexPath forItem(int64_t item, int64_t section) { return {section, item}; }
  int64_t item() const { return row; }
  auto operator<=>(const IndexPath&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const IndexPath& p) {
  return os << "[" << p.section << "," << p.row << "]";
}

}  // namespace ui
