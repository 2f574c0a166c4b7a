// The moment model and its cached sizes.
#include "app/moments/square_model.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_date.h"
#include "platform/base/json_text.h"
#include "platform/ui/label.h"

namespace {

// The label every moment measures its text with, kept for the life of the process.
ui::Label& buildDes() {
  // Built once, and shared by every model, so its text is whatever the last caller set. Zero lines
  // means no limit, which lets the detail measure a whole text.
  static const std::shared_ptr<ui::Label> label = [] {
    auto l = ui::make<ui::Label>();
    l->setNumberOfLines(0);
    return l;
  }();
  // The font follows the screen's scale, which tests switch between presets.
  label->setFont(ui::Font::system(S(13), ui::FontWeight::Medium));
  return *label;
}

// Measures a short sample in a box too wide to wrap it, then puts the label's former text back, so
// a caller's text survives the call.
double lineHeight(ui::Label& label) {
  const std::string saved = label.text();
  label.setText("Ag");
  const double h = label.sizeThatFits({1e6, 1e6}).height;
  label.setText(saved);
  return h;
}

}  // namespace

std::string VLIdText(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // Unsigned values take their own path: 18446744073709551615 would come out as -1 through
  // int64_t.
  if (value.is_number_integer())
    return value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                      : std::to_string(value.get<int64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // A whole number sent as 1024.0 still becomes "1024". Below 9e15 a double holds whole numbers
    // exactly and the cast cannot overflow; 1.5 or 1e20 falls through to the JSON text.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
      return std::to_string(static_cast<int64_t>(d));
  }
  return base::json_text(value);
}

std::optional<std::pair<double, double>> VLLinkPixelSize(const std::string& link) {
  // The digits are read as a decimal number each; a name such as "_-4x5_" is no size at all,
  // and one of 400 digits must not become an endless side.
  const size_t end = link.rfind('_');
  // An underscore at position 0 must stop here: end - 1 would wrap around to npos and the next
  // search would find the same underscore again.
  if (end == std::string::npos || end == 0) return std::nullopt;
  const size_t start = link.rfind('_', end - 1);
  if (start == std::string::npos) return std::nullopt;
  // The part between the last two underscores. "a_750x1334_.jpg" gives "750x1334" with the x at 3,
  // hence 750 and 1334.
  const std::string part = link.substr(start + 1, end - start - 1);
  const size_t x = part.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= part.size()) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<double> {
    // Six digits keep the value at 999999 or less, whatever the link holds. Longer runs are
    // refused even when they only carry leading zeros.
    if (digits.size() > 6) return std::nullopt;
    double v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  const auto w = number(std::string_view(part).substr(0, x));
  const auto h = number(std::string_view(part).substr(x + 1));
  if (!w || !h || *w < 1 || *h < 1 || *w > kVLLinkSideLimit || *h > kVLLinkSideLimit)
    return std::nullopt;
  return std::make_pair(*w, *h);
}

const base::RecordTable<VLVersesPhoto>& VLVersesPhoto::table() {
  static const auto t = base::RecordTable<VLVersesPhoto>()
                            .field("photo", &VLVersesPhoto::photo)
                            .field("photoThumb", &VLVersesPhoto::photoThumb);
  return t;
}

// isSelf_ is settled here and not followed afterwards: a change of the signed-in member shows only
// when the id is set again. An empty member id owns nothing, or it would match moments without an
// author.
void VLSquareModel::setUserId(std::string id) {
  userId_ = std::move(id);
  const auto me = VLUserModel::shared();
  isSelf_ = me && !me->userId.empty() && me->userId == userId_;
}

void VLSquareModel::setVersesId(const base::Json& value) { versesId_ = VLIdText(value); }

void VLSquareModel::setVersesPhoto(const base::Json& value) {
  photos_.clear();
  if (!value.is_array()) return;
  for (const auto& item : value) {
    if (!item.is_object()) continue;
    auto photo = std::make_shared<VLVersesPhoto>();
    VLVersesPhoto::table().fill(*photo, item);
    photos_.push_back(std::move(photo));
  }
}

// Null entries are dropped, because configImage dereferences the first photo without asking.
void VLSquareModel::setVersesPhoto(std::vector<std::shared_ptr<VLVersesPhoto>> photos) {
  photos_.clear();
  for (auto& p : photos)
    if (p) photos_.push_back(std::move(p));
}

// Without photos, or with one whose link is empty, the box keeps its former size, which is 0 by 0
// on a new model.
void VLSquareModel::configImage() {
  if (photos_.empty()) return;
  if (photos_.size() == 1) {
    const std::string& link = photos_.front()->photo;
    if (link.empty()) return;
    if (!VLLinkPixelSize(link)) {
      s_imageW_ = S(100);
      s_imageH_ = S(60);
      return;
    }
    // Writes both sides through the pointers. At a scale of 1, a 600x400 photo shrinks by 180 /
    // 400 = 0.45 to 270 by 180.
    VLAlgorithm::shared().link(link, &s_imageW_, &s_imageH_, S(300), S(180), S(100), S(60));
    return;
  }
  // Three photos to a row, 100 points each, less 10 at the end: four photos make two rows and 2 *
  // 100 - 10 = 190 points before scaling.
  const double rows = std::ceil(static_cast<double>(photos_.size()) / 3.0);
  s_imageW_ = S(300);
  s_imageH_ = rows * S(100) - S(10);
}

double VLSquareModel::configureTextHeight() const {
  ui::Label& label = buildDes();
  label.setText(content);
  ++measures_;
  return label.sizeThatFits({S(300), 1e9}).height;
}

// Caps the text at three lines and adds one point. With lines of 16 points, ten lines measure 160,
// are cut to 48 and give 49; a single line gives 17.
void VLSquareModel::configSquareTextHeight() {
  if (content.empty()) return;
  const double three = 3 * lineHeight(buildDes());
  s_textH_ = std::min(configureTextHeight(), three) + 1;
}

double VLSquareModel::configureSquareDetailHeight() const {
  return content.empty() ? 0 : configureTextHeight() + 1;
}

double VLSquareModel::s_cellH() {
  // Below 1 means not computed yet. A computed height contains S(105), so it passes this test and
  // is kept. Changing the content or the photos later needs setS_cellH(0) to show.
  if (s_cellH_ >= 1) return s_cellH_;
  configImage();
  configSquareTextHeight();
  double h = s_textH_ + s_imageH_ + S(105);
  // The extra 5 points apply only when text and photos are both there: 17 + 180 + 105 + 5 = 307 at
  // a scale of 1.
  if (s_textH_ > 1 && s_imageH_ > 1) h += 5;
  s_cellH_ = h;
  return s_cellH_;
}

// Works like s_cellH with a cache of its own, but with the full text height in a local, so the
// feed's three-line s_textH_ is left untouched.
double VLSquareModel::vl_detailH() {
  if (vl_detailH_ >= 1) return vl_detailH_;
  configImage();
  const double t = configureSquareDetailHeight();
  double h = t + s_imageH_ + S(105);
  if (t > 1 && s_imageH_ > 1) h += 5;
  vl_detailH_ = h;
  return vl_detailH_;
}

// Built on the first call and kept, so a later change of time or vl_isToday does not reach the
// badge.
const ui::AttributedString& VLSquareModel::dy_dateAttr() {
  if (dateAttr_) return *dateAttr_;
  ui::ParagraphStyle centred;
  centred.alignment = ui::TextAlignment::Center;
  ui::TextAttributes base;
  base.color = ui::Color::rgb(0xEBEBF5, 0.6);
  base.paragraph = centred;
  const ui::Font large = ui::Font::system(S(17), ui::FontWeight::Medium);
  const ui::Font small = ui::Font::system(S(13), ui::FontWeight::Medium);
  if (vl_isToday) {
    base.font = large;
    dateAttr_ = ui::AttributedString(VLLocalized("Today"), base);
    return *dateAttr_;
  }
  int64_t year = 0, month = 0, day = 0;
  VLDate::shared().parserDate(static_cast<double>(time), &year, &month, &day);
  const std::string dayText = std::to_string(day);
  base.font = small;
  ui::AttributedString text(dayText + "/" + std::to_string(month), base);
  ui::TextAttributes big;
  big.font = large;
  // Covers the day and its slash, two characters in "5/3" and three in "25/12". Only the font is
  // set, so colour and alignment stay as in the small style.
  text.addAttributes(big, 0, dayText.size() + 1);
  dateAttr_ = std::move(text);
  return *dateAttr_;
}

const base::RecordTable<VLSquareModel>& VLSquareModel::table() {
  using M = VLSquareModel;
  // Both ids pass through VLIdText, so numbers and text are accepted alike, and userId uses the
  // setter because that is what decides isSelf_.
  static const auto t =
      base::RecordTable<M>()
          .custom("userId", [](M& m, const base::Json& v) { m.setUserId(VLIdText(v)); })
          .custom("versesId", [](M& m, const base::Json& v) { m.setVersesId(v); })
          .field("userName", &M::userName)
          .field("content", &M::content)
          .field("avatarImg", &M::avatarImg)
          .field("avatarImgThumb", &M::avatarImgThumb)
          .custom("versesPhoto", [](M& m, const base::Json& v) { m.setVersesPhoto(v); })
          .field("age", &M::age)
          .field("likeCount", &M::likeCount)
          .field("commentCount", &M::commentCount)
          .field("isLike", &M::isLikee)
          .field("isVip", &M::isPremium)
          .field("time", &M::time)
          .field("status", &M::status)
          .field("authStatus", &M::authStatus);
  return t;
}

std::vector<std::shared_ptr<VLSquareModel>> VLSquareModel::parser(const base::Json& array) {
  return VLParseModels<VLSquareModel>(array);
}
