// The forms' text inputs: a one-line field with a muted placeholder, optional padding, a bar
// above the keyboard and refusable edit actions; a multi-line view with a placeholder and a
// character limit; the keyboard bar; and a read-only text view without any edit menu.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/font.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view.h"

class VLLable;
class VLButton;

// Bits of `forbid`: edit actions a field or view refuses.
enum VLForbid : int64_t {
  kVLForbidPaste = 1,
  kVLForbidSelect = 2,
  kVLForbidSelectAll = 4,
};

// The longest prefix of `text` within `max_units` UTF-16 units that ends on a character
// boundary: never inside a surrogate pair, and never inside an emoji sequence or a character
// with combining marks (joiners, variation selectors, skin tones, flags, keycaps), which go
// whole or not at all.
std::string vl_cutText(std::string_view text, size_t max_units);

// The bar above the keyboard: a title or value in the middle and "OK" on the right.
class VLAccessoryView : public ui::View {
 public:
  explicit VLAccessoryView(const ui::Rect& frame);
  std::shared_ptr<VLLable> show_wrte;
  std::shared_ptr<VLButton> sure_butn;

 protected:
  void didBecomeShared() override;
};

class VLTextField : public ui::TextField {
 public:
  using ui::TextField::TextField;
  // Design font size, weight and placeholder; "Done" ends editing.
  static std::shared_ptr<VLTextField> font(double size, ui::FontWeight weight,
                                           const std::optional<std::string>& place);

  ui::Font vl_placeFont;
  // Pads the text horizontally by half the field's height.
  bool has_edge = false;
  // VLForbid bits.
  int64_t forbid = 0;
  // After each backward delete.
  std::function<void()> deleteWords;

  // Localised, in the placeholder colour and font; empty or nothing removes it.
  void setPlaceholder(const std::optional<std::string>& text);
  void endEdit();
  // The keyboard bar whose "OK" ends editing.
  void addAccessoryView();
  std::shared_ptr<VLAccessoryView> accessory() const {
    return std::dynamic_pointer_cast<VLAccessoryView>(inputAccessoryView());
  }

  bool canPerformAction(ui::EditAction action) const override;
  ui::Rect textRectForBounds(const ui::Rect& bounds) const override;
  ui::Rect editingRectForBounds(const ui::Rect& bounds) const override;
  void deleteBackward() override;
};

class VLTextView;

// What a text view tells its owner. Both are optional: the defaults do nothing and report that.
class VLTextViewDelegate {
 public:
  virtual ~VLTextViewDelegate() = default;
  // After every change.
  virtual void vl_textViewChange(VLTextView& /*view*/) {}
  // The return key, instead of ending editing; false (the default) means "not handled", and
  // the view then closes the keyboard itself.
  virtual bool vl_textViewEndEdit(VLTextView& /*view*/) { return false; }
};

class VLTextView : public ui::TextView, public ui::TextViewDelegate {
 public:
  using ui::TextView::TextView;
  static std::shared_ptr<VLTextView> font(double size, ui::FontWeight weight,
                                          const std::optional<std::string>& place);

  std::shared_ptr<VLLable> place_wrte;
  // The most UTF-16 units the text may hold; 0 is no limit.
  int64_t words = 0;
  // The limit message was shown less than a second ago.
  bool canot_show = false;
  int64_t forbid = 0;
  std::weak_ptr<VLTextViewDelegate> weak_delegate;

  // The placeholder shows exactly while the text is empty.
  void setText(const std::string& text) override;
  bool canPerformAction(ui::EditAction action) const override;
  void layoutSubviews() override;

  // Its own delegate.
  void didBeginEditing(ui::TextView& t) override;
  void didChange(ui::TextView& t) override;
  bool shouldChangeTextInRange(ui::TextView& t, ui::TextRange range,
                               const std::string& replacement) override;

 protected:
  void didBecomeShared() override;

 private:
  void showPlaceholder();
};

// Read-only text with tappable links and phone numbers and no edit menu at all.
class VLContentView : public ui::TextView {
 public:
  explicit VLContentView(const ui::Rect& frame = {});
  bool canPerformAction(ui::EditAction) const override { return false; }

 protected:
  void didBecomeShared() override;
};
