// Multi-line text: editable (typing through the delegate's should-change check, the keyboard
// brought up as for a text field) or read-only, scrollable or not, selectable or not. Links come
// from the text's own link ranges and from the data detectors (web addresses, phone numbers); a
// tap on one asks the delegate, which may veto it, before the link is opened through the
// process's URL opener.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"

namespace ui {

class TextView;

enum DataDetectorTypes : uint32_t {
  kDataDetectorNone = 0,
  kDataDetectorPhoneNumber = 1,
  kDataDetectorLink = 2,
  kDataDetectorAll = 0xFFFFFFFFu,
};

struct TextLink {
  TextRange range;
  std::string url;
  bool operator==(const TextLink&) const = default;
};

class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool shouldBeginEditing(TextView& /*t*/) { return true; }
  virtual void didBeginEditing(TextView& /*t*/) {}
  virtual bool shouldEndEditing(TextView& /*t*/) { return true; }
  virtual void didEndEditing(TextView& /*t*/) {}
  virtual bool shouldChangeTextInRange(TextView& /*t*/, TextRange /*range*/,
                                       const std::string& /*replacement*/) {
    return true;
  }
  virtual void didChange(TextView& /*t*/) {}
  // False keeps the link closed.
  virtual bool shouldInteractWithURL(TextView& /*t*/, const std::string& /*url*/,
                                     TextRange /*range*/) {
    return true;
  }
};

// Where opened links go (the app wires it to the system's URL opening).
void setOpenUrlHandler(std::function<void(const std::string&)> handler);

class TextView : public ScrollView {
 public:
  explicit TextView(const Rect& frame = {});

  const std::string& text() const { return text_; }
  // From code: no delegate calls.
  virtual void setText(const std::string& text);
  void setAttributedText(const AttributedString& text);
  const Font& font() const { return font_; }
  void setFont(const Font& f);
  const Color& textColor() const { return text_color_; }
  void setTextColor(const Color& c);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a);
  TextInputTraits& traits() { return traits_; }

  bool isEditable() const { return editable_; }
  void setEditable(bool e);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool s) { selectable_ = s; }
  EdgeInsets textContainerInset() const { return container_inset_; }
  void setTextContainerInset(const EdgeInsets& e);
  double lineFragmentPadding() const { return padding_; }
  void setLineFragmentPadding(double p);
  LineBreakMode lineBreakMode() const { return line_break_; }
  void setLineBreakMode(LineBreakMode m);
  uint32_t dataDetectorTypes() const { return detectors_; }
  void setDataDetectorTypes(uint32_t t) { detectors_ = t; }

  std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<View>& inputAccessoryView() const { return accessory_; }
  void setInputAccessoryView(std::shared_ptr<View> v) { accessory_ = std::move(v); }

  // Links: those added to ranges of the text, then those the detectors find.
  void addLink(TextRange range, std::string url);
  std::vector<TextLink> links() const;
  // A tap on a link: the delegate decides, then the opener runs. False when nothing opened.
  bool interactWithLink(const TextLink& link);
  // The UTF-16 offset of the character under a point of the bounds, if any.
  std::optional<size_t> characterIndexAtPoint(Point p) const;

  TextRange selectedRange() const { return selected_; }
  void setSelectedRange(TextRange r);
  Rect caretRectForPosition(size_t position) const;
  virtual bool canPerformAction(EditAction action) const;

  bool isEditing() const { return editing_; }
  bool canBecomeFirstResponder() const override { return editable_ || selectable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool acceptsTextInput() const override { return editing_ && editable_; }
  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void layoutSubviews() override;
  void touchesEnded(const Touches& touches) override;

 protected:
  void didBecomeShared() override;
  bool replace(TextRange range, const std::string& replacement);

 private:
  struct Line {
    size_t start, end;  // UTF-16 units
    double y;
    double height;  // the font's, or more where a fallback font draws part of the line
  };
  std::vector<Line> lines() const;
  double containerWidth() const;
  void refresh();

  std::string text_;
  Font font_ = Font::system(12);
  Color text_color_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  TextInputTraits traits_;
  bool editable_ = true, selectable_ = true, editing_ = false;
  EdgeInsets container_inset_{8, 0, 8, 0};
  double padding_ = 5;
  LineBreakMode line_break_ = LineBreakMode::WordWrap;
  uint32_t detectors_ = kDataDetectorNone;
  std::vector<TextLink> added_links_;
  std::weak_ptr<TextViewDelegate> delegate_;
  std::shared_ptr<View> accessory_;
  std::shared_ptr<Label> label_;
  TextRange selected_;
};

}  // namespace ui
