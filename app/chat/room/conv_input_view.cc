/*
 * Builds the chat input bar and keeps its height in step with the text. A content-size observer on
 * the text view leads to contentSizeChanged, which takes the capped height from fieldHeight,
 * animates the bar's frame and tells the delegate. layoutSubviews then centres the field,
 * placeholder and buttons on the new height. The editing callbacks switch the placeholder and turn
 * a lone line break into a send request.
 */
#include "app/chat/room/conv_input_view.h"

#include <algorithm>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_measure.h"

namespace {
constexpr uint32_t kField = 0x2C2C2C;
}  // namespace

VLConvInputView::~VLConvInputView() {
  // The text view is a public shared pointer and may outlive the bar, so the observer is taken off
  // here; id 0 means none was added.
  if (input_txtvieu && size_observer_ != 0) input_txtvieu->removeObserver(size_observer_);
}

void VLConvInputView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColorRGB(0x161934));
  takepics_vieu = ui::make<ui::View>();
  takepics_vieu->setBackgroundColor(VLColorRGB(kField));
  takepics_vieu->layer().setCornerRadius(VLScaled(8));
  addSubview(takepics_vieu);
  input_txtvieu = ui::make<ui::TextView>();
  input_txtvieu->setBackgroundColor(VLColorRGB(kField));
  input_txtvieu->setTextColor(VLColorRGB(0x8C8C8C));
  input_txtvieu->setFont(ui::Font::system(VLScaled(13), ui::FontWeight::Medium));
  // With no insets or padding the content height is text alone, which fieldHeight compares with
  // whole lines.
  input_txtvieu->setTextContainerInset({0, 0, 0, 0});
  input_txtvieu->setLineFragmentPadding(0);
  input_txtvieu->setShowsVerticalScrollIndicator(false);
  input_txtvieu->traits().returnKeyType = ui::ReturnKeyType::Send;
  input_txtvieu->setDelegate(std::static_pointer_cast<VLConvInputView>(self()));
  addSubview(input_txtvieu);
  place_wrte =
      VLLable::font(13, ui::FontWeight::Medium, VLColorRGBA(0x7F7F7F, 0.7), "Start chatting");
  addSubview(place_wrte);
  voice_butn = ui::make<VLThrottleButton>();
  voice_butn->setImage(ui::Image::named("chat_voice"), ui::kStateNormal);
  addSubview(voice_butn);
  more_butn = ui::make<VLThrottleButton>();
  more_butn->setImage(ui::Image::named("chat_more"), ui::kStateNormal);
  addSubview(more_butn);
  line_ = ui::make<ui::View>(ui::Rect{0, 0, frame().width(), 1});
  line_->setBackgroundColor(VLColorRGB(0x373737));
  addSubview(line_);
  std::weak_ptr<VLConvInputView> weak = std::static_pointer_cast<VLConvInputView>(self());
  // The bar owns the text view that holds this callback, so a strong capture would keep both alive
  // for ever.
  size_observer_ = input_txtvieu->addContentSizeObserver([weak](ui::Size) {
    if (auto bar = weak.lock()) bar->contentSizeChanged();
  });
}

double VLConvInputView::fieldHeight() const {
  const ui::Font& font = input_txtvieu->font();
  const double line = ui::textMeasurer().measureLine("A", font).height;
  // With a 16-point line, two lines give 32, while five lines (80) are cut to 48 and the rest
  // scrolls.
  return std::min(input_txtvieu->contentSize().height, 3 * line);
}

void VLConvInputView::layoutSubviews() {
  ui::View::layoutSubviews();
  const double w = bounds().width(), h = bounds().height();
  voice_butn->setFrame({VLScaled(10), h / 2 - VLScaled(20), VLScaled(40), VLScaled(40)});
  takepics_vieu->setFrame({VLScaled(60), VLScaled(10), VLScaled(255), h - VLScaled(20)});
  const double field = std::max(fieldHeight(), 1.0);
  input_txtvieu->setFrame({VLScaled(65), h / 2 - field / 2, VLScaled(245), field});
  // VLLable::font is the factory used above and hides the label's getter, hence the qualified
  // call.
  const double line = ui::textMeasurer().measureLine("A", place_wrte->ui::Label::font()).height + 1;
  place_wrte->setFrame({VLScaled(65), h / 2 - line / 2, VLScaled(245), line});
  more_butn->setFrame({w - VLScaled(50), h / 2 - VLScaled(20), VLScaled(40), VLScaled(40)});
}

std::shared_ptr<ui::View> VLConvInputView::hitTest(ui::Point p) {
  if (!isHidden() && isUserInteractionEnabled() && takepics_vieu &&
      takepics_vieu->frame().contains(p)) {
    // Touches on the rounded background's margin around the text also go to the field.
    return input_txtvieu;
  }
  return ui::View::hitTest(p);
}

void VLConvInputView::contentSizeChanged() {
  const double field = fieldHeight();
  // At scale 1 with 16-point lines, one line gives 47 and is raised to 55; three give 79.
  const double height = std::max(VLScaled(31) + field, VLScaled(kHeight));
  // The text can change height under the minimum, so the field is still laid out again, but the
  // delegate hears nothing.
  if (height == frame().height()) {
    setNeedsLayout();
    return;
  }
  std::weak_ptr<VLConvInputView> weak = std::static_pointer_cast<VLConvInputView>(self());
  ui::animate(kGrowSeconds, [weak, height] {
    auto bar = weak.lock();
    if (!bar) return;
    const ui::Rect f = bar->frame();
    // Keeping maxY fixed moves the top: a bar from 500 to 555 growing to 79 starts at 476.
    bar->setFrame({f.x(), f.maxY() - height, f.width(), height});
    bar->layoutIfNeeded();
  });
  if (auto delegate = weak_delegate.lock()) delegate->input_contentSizeChange();
}

bool VLConvInputView::shouldBeginEditing(ui::TextView&) {
  place_wrte->setHidden(true);
  return true;
}

bool VLConvInputView::shouldEndEditing(ui::TextView& t) {
  place_wrte->setHidden(!t.text().empty());
  return true;
}

bool VLConvInputView::shouldChangeTextInRange(ui::TextView&, ui::TextRange,
                                              const std::string& replacement) {
  // Only a replacement that is exactly one line break counts as send; pasted text containing
  // breaks goes in.
  if (replacement == "\n") {
    if (auto delegate = weak_delegate.lock()) delegate->input_endEdit();
    return false;
  }
  return true;
}
