// A moment of the public square as the server sends it, with the sizes the feed row and the
// detail header need, measured once and kept: a table may ask for a row height on every scroll.
//   auto rows = VLSquareModel::parser(result);   // one model per object of the array
//   table->rowHeight = rows[i]->s_cellH();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/record.h"
#include "platform/ui/attributed_string.h"

// One photo of a moment; `photo`'s name carries the pixel size ("…_750x1334_…").
struct VLVersesPhoto {
  std::string photo;
  std::string photoThumb;

  static const base::RecordTable<VLVersesPhoto>& table();
};

// The largest side a link's pixel size may claim; beyond it the size counts as missing.
inline constexpr double kVLLinkSideLimit = 20000;

// The pixel size a photo link carries, or nothing when it carries none or a zero, negative or
// implausibly large one (which would turn into an empty or endless box).
std::optional<std::pair<double, double>> VLLinkPixelSize(const std::string& link);

class VLSquareModel {
 public:
  std::string userName;
  std::string content;
  std::string avatarImg;
  std::string avatarImgThumb;
  int64_t age = 0;
  int64_t likeCount = 0;
  int64_t commentCount = 0;
  bool isLikee = false;
  bool isPremium = false;
  int64_t time = 0;
  int64_t status = 0;
  int64_t authStatus = 0;
  // The posting row at the top of the member's own list, not a moment.
  bool vl_isToday = false;
  // The comment typed but not sent on the detail screen.
  std::string vl_draft;

  const std::string& userId() const { return userId_; }
  // Also decides isSelf against the signed-in member.
  void setUserId(std::string id);
  bool isSelf() const { return isSelf_; }
  const std::string& versesId() const { return versesId_; }
  // Any value is kept as its text form: the number 1024 becomes "1024".
  void setVersesId(const base::Json& value);
  void setVersesId(std::string id) { versesId_ = std::move(id); }
  const std::vector<std::shared_ptr<VLVersesPhoto>>& versesPhoto() const { return photos_; }
  // Photo objects and {"photo", "photoThumb"} dictionaries, in order; anything else is skipped,
  // and a value that is no array leaves no photos.
  void setVersesPhoto(const base::Json& value);
  void setVersesPhoto(std::vector<std::shared_ptr<VLVersesPhoto>> photos);

  // Heights computed on first read and kept; assigning 0 makes the next read compute again.
  double s_cellH();
  void setS_cellH(double h) { s_cellH_ = h; }
  double vl_detailH();
  void setVl_detailH(double h) { vl_detailH_ = h; }
  // Valid once one of the two heights has been read.
  double s_textH() const { return s_textH_; }
  double s_imageW() const { return s_imageW_; }
  double s_imageH() const { return s_imageH_; }
  // The photo box (run before each height computation).
  void configImage();
  // s_textH: the text, at most three lines.
  void configSquareTextHeight();
  // The whole text's height at the row's text width.
  double configureTextHeight() const;
  // The text part of the detail header.
  double configureSquareDetailHeight() const;
  // The date badge of the member's list ("5/3", or "Today" for the posting row).
  const ui::AttributedString& dy_dateAttr();

  // How many times this model measured its text (the measurement is the costly part).
  int64_t measures() const { return measures_; }

  void fill(const base::Json& object) { table().fill(*this, object); }
  static const base::RecordTable<VLSquareModel>& table();
  static std::vector<std::shared_ptr<VLSquareModel>> parser(const base::Json& array);

 private:
  std::string userId_;
  std::string versesId_;
  bool isSelf_ = false;
  std::vector<std::shared_ptr<VLVersesPhoto>> photos_;
  double s_textH_ = 0, s_imageW_ = 0, s_imageH_ = 0, s_cellH_ = 0, vl_detailH_ = 0;
  std::optional<ui::AttributedString> dateAttr_;
  mutable int64_t measures_ = 0;
};

// The text form of an id the server may send as a number or as text ("" for null).
std::string VLIdText(const base::Json& value);

// One new model per object of the array, filled by key, in order; other elements are skipped.
template <class M>
std::vector<std::shared_ptr<M>> VLParseModels(const base::Json& array) {
  std::vector<std::shared_ptr<M>> out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    if (!item.is_object()) continue;
    auto m = std::make_shared<M>();
    M::table().fill(*m, item);
    out.push_back(std::move(m));
  }
  return out;
}
