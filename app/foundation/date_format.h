// The short times the lists show: a conversation's time in the message tab, relative times
// ("just now", "3 mins ago") within a day, and dates beyond it. Times are whole seconds since
// 1970; "now" is the project clock's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class VLDateFormat {
 public:
  // "hh:mm" today, "yesterday", the weekday's short name within the week of this month, else
  // "yyyy/MM/dd"; nothing without a date.
  static std::optional<std::string> chat_conv(std::optional<double> date);
  // Relative time within the last day; nothing for a day or more ago.
  static std::optional<std::string> nearly(int64_t time);
  // nearly(), else "dd/MM/yyyy".
  static std::string common(int64_t time);
  // "MMM dd, yy".
  static std::string moment(int64_t time);
  // nearly() of the date, else "yyyy/MM/dd HH:mm".
  static std::string pushShow(double date);
};
