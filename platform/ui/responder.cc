// First-responder bookkeeping and default touch forwarding.
#include "platform/ui/responder.h"

namespace ui {
namespace {
// Held weakly, so being first responder keeps nothing alive: once the responder is destroyed,
// lock() gives null and there is no first responder.
std::weak_ptr<Responder>& current() {
  static std::weak_ptr<Responder> r;
  return r;
}
}  // namespace

Responder::~Responder() = default;

bool Responder::becomeFirstResponder() {
  auto now = current().lock();
  if (now.get() == this) return true;
  if (!canBecomeFirstResponder()) return false;
  // The old responder must agree before the slot changes hands, so a refusal leaves it in place.
  if (now && !now->resignFirstResponder()) return false;
  current() = weak_from_this();
  return true;
}

bool Responder::resignFirstResponder() {
  if (!canResignFirstResponder()) return false;
  // Resigning clears the slot only if this responder holds it, so a call on any other one returns
  // true and leaves the current first responder alone.
  if (current().lock().get() == this) current().reset();
  return true;
}

bool Responder::isFirstResponder() const { return current().lock().get() == this; }

std::shared_ptr<Responder> Responder::firstResponder() { return current().lock(); }

void Responder::clearFirstResponder() { current().reset(); }

void Responder::touchesBegan(const Touches& t) {
  if (auto n = nextResponder()) n->touchesBegan(t);
}
void Responder::touchesMoved(const Touches& t) {
  if (auto n = nextResponder()) n->touchesMoved(t);
}
void Responder::touchesEnded(const Touches& t) {
  if (auto n = nextResponder()) n->touchesEnded(t);
}
void Responder::touchesCancelled(const Touches& t) {
  if (auto n = nextResponder()) n->touchesCancelled(t);
}

}  // namespace ui
