// Comment model, comment row and comment input bar.
#include "app/moments/comment_views.h"

#include <algorithm>

#include "app/foundation/date_format.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/moments/square_model.h"
#include "app/ui/image_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/text_measure.h"

namespace {

// One label reused for all height measurements, created on first use with no limit on lines. It
// keeps the last text, so callers set their own before measuring.
ui::Label& measuringLabel() {
  static const std::shared_ptr<ui::Label> label = [] {
    auto l = ui::make<ui::Label>();
    l->setNumberOfLines(0);
    return l;
  }();
  // The font follows the screen's scale, which tests switch between presets.
  label->setFont(ui::Font::system(S(13), ui::FontWeight::Medium));
  return *label;
}

}  // namespace

// ---- model ----

void VLCommentModel::setUserId(std::string id) {
  userId_ = std::move(id);
  const auto me = VLUserModel::shared();
  // Decided when the id is set and then stored; a later change of signed-in user does not alter
  // it. The check for an empty own id stops a comment without an id from counting as the member's
  // own.
  isSelf_ = me && !me->userId.empty() && me->userId == userId_;
}

void VLCommentModel::computeTextHeight() {
  if (content.empty()) return;
  ui::Label& label = measuringLabel();
  label.setText(content);
  // S(300) is the width layoutSubviews() gives the text, so the lines break alike in both places.
  // 1e9 leaves the height unbounded and the extra 1 is slack for rounding.
  c_textH_ = label.sizeThatFits({S(300), 1e9}).height + 1;
}

// Computed on first use and then kept; a value under 1 means not yet computed. The first call also
// measures the text. At scale 1, a text height of 33 gives 33 + 40 = 73, or 103 for a level above
// 1, which adds the line with the addressed name.
double VLCommentModel::c_cellH() {
  if (c_cellH_ >= 1) return c_cellH_;
  computeTextHeight();
  c_cellH_ = c_textH_ + S(40) + (level > 1 ? S(30) : 0);
  return c_cellH_;
}

const base::RecordTable<VLCommentModel>& VLCommentModel::table() {
  using M = VLCommentModel;
  // Built once and reused for each parse. userId and momentId go through their setters, so
  // isSelf() is already settled when a parsed comment reaches a row.
  static const auto t =
      base::RecordTable<M>()
          .custom("userId", [](M& m, const base::Json& v) { m.setUserId(VLIdText(v)); })
          .field("content", &M::content)
          .field("userName", &M::userName)
          .custom("momentId", [](M& m, const base::Json& v) { m.setMomentId(VLIdText(v)); })
          .field("avatarImg", &M::avatarImg)
          .field("avatarImgThumb", &M::avatarImgThumb)
          .field("toUserId", &M::toUserId, base::TextMode::kNumberAsText)
          .field("toUserName", &M::toUserName)
          .field("toAvatarImg", &M::toAvatarImg)
          .field("toAvatarImgThumb", &M::toAvatarImgThumb)
          .field("time", &M::time)
          .field("level", &M::level)
          .field("authStatus", &M::authStatus)
          .field("isVip", &M::isPremium);
  return t;
}

std::vector<std::shared_ptr<VLCommentModel>> VLCommentModel::parser(const base::Json& array) {
  return VLParseModels<VLCommentModel>(array);
}

// ---- row ----

void VLSquareDetailCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kPageBackground));
  contentView()->setBackgroundColor(VLColorRGB(kPageBackground));
  auto& content = *contentView();
  // The row owns the views that hold these closures, so they refer back to it weakly.
  std::weak_ptr<VLSquareDetailCell> weak =
      std::static_pointer_cast<VLSquareDetailCell>(shared_from_this());

  avatar = ui::make<ui::ImageView>();
  avatar->setContentMode(ui::ContentMode::ScaleAspectFill);
  avatar->setClipsToBounds(true);
  avatar->setUserInteractionEnabled(true);
  avatar->addGestureRecognizer(
      ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        // The recogniser can report other states too; only a completed tap counts.
        if (g.state() != ui::GestureRecognizer::Recognized) return;
        if (auto self = weak.lock()) self->clickAvatar();
      }));
  content.addSubview(avatar);
  // Added after the avatar so that it lies on top, in the page's colour; layoutSubviews() gives
  // both the same frame.
  covr_vieu = ui::make<VLMaskView>(ui::Rect{0, 0, S(30), S(30)}, S(15), VLColorRGB(kPageBackground));
  content.addSubview(covr_vieu);
  name_wrte = VLLable::font(11, ui::FontWeight::Medium, ui::Color::white(), "");
  content.addSubview(name_wrte);
  ver_iv = ui::make<ui::ImageView>(ui::Image::named("ver_s"));
  ver_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  content.addSubview(ver_iv);
  time_wrte = VLLable::font(10, ui::FontWeight::Medium, VLColorRGBA(0xEBEBF5, 0.3), "");
  content.addSubview(time_wrte);
  reply_butn = ui::make<VLButton>();
  reply_butn->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->clickReply();
      },
      ui::kTouchUpInside);
  content.addSubview(reply_butn);
  alt_butn = VLButton::font(13, ui::FontWeight::Medium, "", VLColorRGB(0x8D63FF));
  alt_butn->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Left);
  content.addSubview(alt_butn);
  value_wrte = VLLable::font(13, ui::FontWeight::Medium, VLColorRGB(0xE9EDF0), "");
  value_wrte->setNumberOfLines(0);
  content.addSubview(value_wrte);
}

void VLSquareDetailCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double H = contentView()->bounds().height();
  avatar->setFrame({S(23), S(10), S(30), S(30)});
  covr_vieu->setFrame(avatar->frame());
  name_wrte->sizeToFit();
  // The name is as wide as its text plus S(5), and the mark after it starts at that edge, so the
  // name must be laid out first.
  name_wrte->setFrame({S(58), S(10), name_wrte->frame().width() + S(5), S(15)});
  ver_iv->setFrame({name_wrte->frame().maxX(), S(10), S(15), S(15)});
  time_wrte->setFrame({S(58), S(25), S(200), S(15)});
  reply_butn->setFrame({S(295), S(9), S(60), S(32)});
  alt_butn->sizeToFit();
  // At least S(80) wide, so a short name still leaves a usable target.
  alt_butn->setFrame({S(58), S(40), std::max(S(80), alt_butn->frame().width() + 1), S(30)});
  const double textH = model ? model->c_textH() : 0;
  // Placed from the bottom up. In a cell of c_cellH() height the text therefore starts at S(40),
  // or at S(70) when the addressed name takes a line above it.
  value_wrte->setFrame({S(58), H - textH, S(300), textH});
}

void VLSquareDetailCell::setModel(std::shared_ptr<VLCommentModel> m) {
  model = std::move(m);
  // Without a model the row is filled from a default one, so a reused cell keeps nothing of its
  // previous comment.
  const VLCommentModel empty;
  const VLCommentModel& v = model ? *model : empty;
  reply_butn->setHidden(v.isSelf());
  reply_butn->setImage(ui::Image::named(VLLocalized(v.isSelf() ? "del" : "replyEN")),
                       ui::kStateNormal);
  name_wrte->setText(v.userName);
  name_wrte->setTextColor(ui::Color::rgb(v.isPremium ? 0xFFC236 : 0xFFFFFF));
  value_wrte->setText(v.content);
  ver_iv->setHidden(v.authStatus != 3);
  time_wrte->setText(VLDateFormat::common(v.time));
  alt_butn->setHidden(v.level < 2);
  // Set only for replies; at lower levels the button is hidden, so an old title cannot show.
  if (v.level >= 2) alt_butn->setTitle("@" + v.toUserName, ui::kStateNormal);
  VLImageView::link(avatar, v.avatarImgThumb, "avatar", nullptr);
  // Text and name width have changed, so the frames are recomputed now rather than at the next
  // layout pass.
  setNeedsLayout();
  layoutIfNeeded();
}

void VLSquareDetailCell::clickReply() {
  auto d = weak_delegate.lock();
  // The delegate is held weakly and the model may be null; in either case the tap is dropped.
  if (!d || !model) return;
  if (model->isSelf()) {
    d->s_delModel(model);
  } else {
    d->s_evaModel(model);
  }
}

void VLSquareDetailCell::clickAvatar() {
  if (auto d = weak_delegate.lock(); d && model) d->s_clickAvatar(model);
}

// ---- input bar ----

VLSquareInputView::VLSquareInputView(const ui::Rect& frame) : ui::View(frame) {}

VLSquareInputView::~VLSquareInputView() {
  // Both are empty if didBecomeShared() never ran, hence the checks.
  if (input_txtvieu && size_observer_) input_txtvieu->removeObserver(size_observer_);
}

void VLSquareInputView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColorRGB(0x272D51));
  layer().setCornerRadius(S(4));
  input_txtvieu = ui::make<ui::TextView>();
  input_txtvieu->setBackgroundColor(VLColorRGB(0x272D51));
  input_txtvieu->setTextContainerInset({0, 0, 0, 0});
  input_txtvieu->setFont(ui::Font::system(S(13), ui::FontWeight::Medium));
  input_txtvieu->setTextColor(ui::Color::white());
  input_txtvieu->traits().returnKeyType = ui::ReturnKeyType::Send;
  // shared_from_this() works only once a shared_ptr owns the view, so the delegate and observer
  // are set up here rather than in the constructor.
  auto me = std::static_pointer_cast<VLSquareInputView>(shared_from_this());
  input_txtvieu->setDelegate(std::weak_ptr<ui::TextViewDelegate>(me));
  addSubview(input_txtvieu);
  place_wrte = VLLable::font(13, ui::FontWeight::Medium, VLColorRGBA(0x7C7C7C, 0.7),
                             "say something~~~");
  addSubview(place_wrte);
  send_butn = ui::make<VLButton>();
  send_butn->setImage(ui::Image::named("square_send"), ui::kStateNormal);
  addSubview(send_butn);
  std::weak_ptr<VLSquareInputView> weak = me;
  size_observer_ = input_txtvieu->addContentSizeObserver([weak](ui::Size) {
    if (auto self = weak.lock()) self->contentSizeChanged();
  });
}

double VLSquareInputView::lineHeight() const {
  // "Ag" has both an ascender and a descender, so it stands for a full line in the current font.
  return ui::textMeasurer().measureLine("Ag", input_txtvieu->font()).height;
}

double VLSquareInputView::textHeight() const {
  const double lh = lineHeight();
  const double c = input_txtvieu->contentSize().height;
  // Holds the height between one and three lines. With a line of 16, content of 0 gives 16, 40
  // stays 40 and 100 is cut to 48.
  return std::max(lh, std::min(c, 3 * lh));
}

void VLSquareInputView::layoutSubviews() {
  ui::View::layoutSubviews();
  const double W = bounds().width(), H = bounds().height();
  const double h = textHeight() + 1;
  // Centred vertically. The S(45) taken off the width is the S(5) margin on the left and the S(40)
  // of the send button.
  input_txtvieu->setFrame({S(5), H / 2 - h / 2, W - S(45), h});
  place_wrte->setFrame({S(10), H / 2 - S(10), S(200), S(20)});
  send_butn->setFrame({W - S(40), H / 2 - S(20), S(40), S(40)});
}

void VLSquareInputView::contentSizeChanged() {
  place_wrte->setHidden(!input_txtvieu->text().empty());
  // At scale 1, three lines of 16 give 48 + 11 = 59, while a single line stays at the minimum of
  // 45.
  const double h = std::max(S(45), textHeight() + S(11));
  const ui::Rect old = frame();
  // The same text height yields the same value, so edits that do not change it start no animation.
  if (h == old.height()) return;
  std::weak_ptr<VLSquareInputView> weak =
      std::static_pointer_cast<VLSquareInputView>(shared_from_this());
  ui::animate(0.25, [weak, old, h] {
    auto self = weak.lock();
    if (!self) return;
    // The bottom edge stays put and the bar grows upwards: from y 600 and height 45 to height 59
    // gives y 586, with the bottom still at 645.
    self->setFrame({old.minX(), old.minY() + old.height() - h, old.width(), h});
    self->setNeedsLayout();
    self->layoutIfNeeded();
  });
}

void VLSquareInputView::configInputText(const std::optional<std::string>& text) {
  // No value and an empty string are treated alike: the field is cleared and the placeholder
  // shown.
  const std::string t = text.value_or("");
  input_txtvieu->setText(t);
  place_wrte->setHidden(!t.empty());
}

void VLSquareInputView::didChange(ui::TextView& t) { place_wrte->setHidden(!t.text().empty()); }

bool VLSquareInputView::shouldChangeTextInRange(ui::TextView&, ui::TextRange,
                                                const std::string& replacement) {
  // The return key arrives as a lone newline; it ends the input and is refused, so it never enters
  // the text. A longer replacement that merely contains a newline, such as pasted text, is
  // accepted.
  if (replacement != "\n") return true;
  if (auto d = weak_delegate.lock()) d->input_endEdit();
  return false;
}

std::shared_ptr<ui::View> VLSquareInputView::hitTest(ui::Point point) {
  if (!isHidden() && isUserInteractionEnabled() && input_txtvieu) {
    const ui::Rect t = input_txtvieu->frame();
    const ui::Rect b = bounds();
    // The text view can be much lower than the bar, so touches above and below it also count as
    // its own, except in the outer S(5) at top and bottom. Its horizontal limits keep the send
    // button reachable.
    if (point.x >= t.minX() && point.x <= t.maxX() && point.y >= b.minY() + S(5) &&
        point.y <= b.maxY() - S(5)) {
      return input_txtvieu;
    }
  }
  return ui::View::hitTest(point);
}
