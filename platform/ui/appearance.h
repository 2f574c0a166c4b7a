// Application-wide appearance defaults, set once at start-up and read by bars, tab bars, scroll
// and table views when they are made.
#pragma once

#include <optional>

#include "platform/ui/color.h"
#include "platform/ui/font.h"

namespace ui {

struct TitleAttributes {
  std::optional<Font> font;
  std::optional<Color> color;
  bool operator==(const TitleAttributes&) const = default;
};

struct AppearanceDefaults {
  TitleAttributes navigationBarTitle;
  TitleAttributes barButtonTitleNormal;
  TitleAttributes barButtonTitleHighlighted;
  std::optional<Color> tabBarTitleColorNormal;
  std::optional<Color> tabBarTitleColorSelected;
  // False: scroll views do not add the safe area to their content insets by themselves.
  bool scrollViewAdjustsContentInsets = true;
  // Table views estimate heights of rows, headers and footers (0 switches estimation off).
  double tableEstimatedRowHeight = 44;
  double tableEstimatedSectionHeaderHeight = 28;
  double tableEstimatedSectionFooterHeight = 28;
};

// The process's defaults; start-up writes them, controls read them.
AppearanceDefaults& appearance();

}  // namespace ui
