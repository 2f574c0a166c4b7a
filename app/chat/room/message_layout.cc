/*
 * Works out and remembers, per message content object, the facts chat rows are laid out with:
 * kind, bubble size, voice width and whether it plays. They share one table keyed by the content's
 * address; a read of kind, size or width returns the stored value or computes and stores it. Text
 * is measured with one shared label, pictures by their thumbnail alone. Content changed after its
 * first read therefore keeps the old result until a setter stores zero, which makes the next read
 * compute again.
 */
#include "app/chat/room/message_layout.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "app/chat/gift_message.h"
#include "app/foundation/screen_metrics.h"
#include "messaging/model/image_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"
#include "platform/ui/font.h"
#include "platform/ui/label.h"

namespace {

// The owner is weak, so an entry does not keep its content alive. Zero in type, size or width
// means not worked out yet.
struct ContentFacts {
  std::weak_ptr<KSMessageContent> owner;
  int64_t type = 0;
  ui::Size size{};
  double width = 0;
  bool playing = false;
};

// Facts by content object. An entry whose content has gone is dropped when its address is
// met again or in the sweep, so a new object at the same address starts afresh.
std::map<const KSMessageContent*, ContentFacts>& Table() {
  static auto* table = new std::map<const KSMessageContent*, ContentFacts>();
  return *table;
}

// The reference stays valid while the caller holds the content: map insertions move no entries,
// and the sweep erases only those whose owner has expired.
ContentFacts& Facts(const std::shared_ptr<KSMessageContent>& content) {
  auto& table = Table();
  if (table.size() > 4096) {
    for (auto it = table.begin(); it != table.end();) {
      it = it->second.owner.expired() ? table.erase(it) : std::next(it);
    }
  }
  auto& facts = table[content.get()];
  // A key just inserted has an empty owner and fails this test too, so the one line both fills new
  // entries and resets stale ones.
  if (facts.owner.lock() != content) facts = ContentFacts{content};
  return facts;
}

std::shared_ptr<ui::Label>& MeasuringLabel() {
  static auto* label = new std::shared_ptr<ui::Label>();
  return *label;
}

}  // namespace

int64_t vl_type(const std::shared_ptr<KSMessageContent>& content) {
  if (!content) return vl_room::kKindNone;
  auto& facts = Facts(content);
  if (facts.type != 0) return facts.type;
  if (dynamic_cast<const KSTextMessage*>(content.get())) {
    facts.type = vl_room::kKindText;
  } else if (dynamic_cast<const KSImageMessage*>(content.get())) {
    facts.type = vl_room::kKindImage;
  } else if (dynamic_cast<const KSVoiceMessage*>(content.get())) {
    facts.type = vl_room::kKindVoice;
  } else if (dynamic_cast<const VLGiftMessage*>(content.get())) {
    facts.type = vl_room::kKindGift;
  }
  // Other classes leave the type at 0, so their casts run again on each read.
  return facts.type;
}

void setVl_type(const std::shared_ptr<KSMessageContent>& content, int64_t type) {
  if (content) Facts(content).type = type;
}

// Voice content has no branch here and stays at zero unless a size was set; its bubble is sized
// through vl_width.
ui::Size vl_size(const std::shared_ptr<KSMessageContent>& content) {
  if (!content) return {};
  auto& facts = Facts(content);
  if (facts.size.width != 0 || facts.size.height != 0) return facts.size;
  if (auto* text = dynamic_cast<const KSTextMessage*>(content.get())) {
    facts.size = vl_dealText(*text);
  } else if (auto* image = dynamic_cast<const KSImageMessage*>(content.get())) {
    facts.size = vl_dealImage(*image);
  } else if (dynamic_cast<const VLGiftMessage*>(content.get())) {
    facts.size = {VLScaled(vl_room::kGiftW), VLScaled(vl_room::kGiftPicture)};
  }
  return facts.size;
}

void setVl_size(const std::shared_ptr<KSMessageContent>& content, ui::Size size) {
  if (content) Facts(content).size = size;
}

ui::Size vl_dealText(const KSTextMessage& text) {
  auto& label = MeasuringLabel();
  if (!label) {
    label = ui::make<ui::Label>();
    label->setNumberOfLines(0);
    label->setFont(ui::Font::system(VLScaled(13), ui::FontWeight::Medium));
  }
  label->setText(text.content.value_or(""));
  // The width limit makes long text wrap, while the infinite height lets it take as many lines as
  // it needs.
  const ui::Size fit =
      label->sizeThatFits({VLScaled(210), std::numeric_limits<double>::infinity()});
  return {std::max(30.0, fit.width), fit.height + 1};
}

ui::Size vl_imageBox(double w, double h) {
  const double max_w = VLScaled(vl_room::kImageMaxW), max_h = VLScaled(vl_room::kImageMaxH);
  const double min_w = VLScaled(vl_room::kImageMinW), min_h = VLScaled(vl_room::kImageMinH);
  if (w < 1 && h < 1) return {min_w, min_h};
  // Over the box on either side: scaled down into it, so a wide picture keeps within the
  // row's usable width.
  if (w > max_w || h > max_h) {
    // The larger ratio brings both sides within the box; the minimum may then stretch one. 1000 ×
    // 40 at scale 1 gives k = 4.17, so 240 × 9.6, raised to 240 × 60.
    const double k = std::max(w / max_w, h / max_h);
    return {std::max(min_w, w / k), std::max(min_h, h / k)};
  }
  if (w <= min_w && h <= min_h) {
    // The smaller ratio stops at the first side to reach its minimum: 40 × 10 doubles to 80 × 20,
    // still below the least height. The 1e-9 floor avoids dividing by a zero side.
    const double k = std::min(min_w / std::max(w, 1e-9), min_h / std::max(h, 1e-9));
    return {std::min(max_w, w * k), std::min(max_h, h * k)};
  }
  // Here only one side is small. It is set to its minimum and the other grows in proportion up to
  // the maximum: 40 × 100 would be 80 × 200 and is cut to 80 × 180.
  if (w <= min_w) return {min_w, std::min(max_h, min_w * h / std::max(w, 1e-9))};
  if (h <= min_h) return {std::min(max_w, min_h * w / std::max(h, 1e-9)), min_h};
  return {w, h};
}

ui::Size vl_dealImage(const KSImageMessage& image) {
  const auto thumb = image.thumbnailImage();
  if (!thumb || thumb->empty()) return vl_imageBox(0, 0);
  // Thumbnails are pictures of scale 1: their pixels are points.
  return vl_imageBox(thumb->width(), thumb->height());
}

// The next text measured builds a new label, with its font size scaled afresh; sizes already
// stored stay.
void vl_clear() { MeasuringLabel().reset(); }

double vl_width(const std::shared_ptr<KSMessageContent>& content) {
  if (!content) return 0;
  auto& facts = Facts(content);
  if (facts.width >= 1) return facts.width;
  int64_t seconds = 0;
  if (auto* voice = dynamic_cast<const KSVoiceMessage*>(content.get())) seconds = voice->duration;
  seconds = std::clamp<int64_t>(seconds, 0, 32);
  // Nine points a second between the scaled bounds: at scale 1, 6 s gives 54, raised to 60, 10 s
  // gives 90, and 32 s gives 288, cut to 280.
  facts.width = std::min(VLScaled(280), std::max(VLScaled(60), 9.0 * static_cast<double>(seconds)));
  return facts.width;
}

void setVl_width(const std::shared_ptr<KSMessageContent>& content, double width) {
  if (content) Facts(content).width = width;
}

bool vl_is_playing(const std::shared_ptr<KSMessageContent>& content) {
  if (!content) return false;
  // Looks the entry up without creating one; the owner check keeps a new object at a reused
  // address from inheriting the flag.
  auto it = Table().find(content.get());
  return it != Table().end() && it->second.owner.lock() == content && it->second.playing;
}

void setVl_is_playing(const std::shared_ptr<KSMessageContent>& content, bool playing) {
  if (content) Facts(content).playing = playing;
}
