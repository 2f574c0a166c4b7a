// One country of the dialling-code picker, filled by key from one entry of the bundle's "flag"
// list. Account screens refer to a country by its index in VLSources::flags().
#pragma once

#include <string>

#include "platform/base/record.h"

struct VLFlagModel {
  std::string show;   // shown in the country list and on the calling-code button
  std::string area;   // the calling code sent as "areaCode"
  std::string flag;   // the country's ISO 3166 code
  std::string title;  // the country's name

  static const base::RecordTable<VLFlagModel>& table() {
    static const auto t = base::RecordTable<VLFlagModel>()
                              .field("show", &VLFlagModel::show)
                              .field("area", &VLFlagModel::area, base::TextMode::kNumberAsText)
                              .field("flag", &VLFlagModel::flag)
                              .field("title", &VLFlagModel::title);
    return t;
  }
};
