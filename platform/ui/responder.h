// The responder chain: views, view controllers and the window pass touches they do not handle
// to their next responder, and one responder at a time is first responder (the one typed into).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/touch.h"

namespace ui {

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  virtual ~Responder();

  virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  // False when this cannot become first responder or the current one refuses to resign.
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  static std::shared_ptr<Responder> firstResponder();
  // Drops the first responder without asking it (forced end of editing).
  static void clearFirstResponder();

  // Default: pass to the next responder.
  virtual void touchesBegan(const Touches& touches);
  virtual void touchesMoved(const Touches& touches);
  virtual void touchesEnded(const Touches& touches);
  virtual void touchesCancelled(const Touches& touches);

  // Text input for the first responder (the keyboard and the touch driver type through these).
  virtual bool acceptsTextInput() const { return false; }
  virtual void insertText(const std::string& /*text*/) {}
  virtual void deleteBackward() {}
};

}  // namespace ui
