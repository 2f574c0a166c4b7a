// The empty-state view and its property list.
#include "app/ui/none_view.h"

#include <map>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

namespace {

// Fills an empty-state view with a picture, title, text and button, either looked up by type or
// handed in directly. The property list is parsed on first use into tables that all views share;
// noneType() turns a number into a key, looks it up in the four tables and passes the results to
// icon(). The subviews are created in didBecomeShared(), so the calls that fill or place them need
// the view to be shared first. Layout depends on order: refresh() measures and places the text,
// then configureSender() hangs the button beneath it.
struct NoneTables {
  std::map<std::string, std::string> icon, title, value, sender;
};

// A missing or unreadable list is logged and gives four empty maps, so later lookups miss instead
// of failing.
NoneTables readTables() {
  NoneTables tables;
  auto path = base::Bundle::main().path("none", "plist");
  if (!path) {
    base::log_error("ui", "the empty-state list \"none\" is missing");
    return tables;
  }
  auto list = base::PropertyList::read_file(*path);
  if (!list.ok() || !list->is_object()) {
    base::log_error("ui", "the empty-state list \"none\" is unreadable");
    return tables;
  }
  // A section that is absent or no object leaves its map empty; an entry that is no string is
  // skipped alone, and the rest of its section still loads.
  auto fill = [&](const char* entry, std::map<std::string, std::string>& into) {
    auto it = list->find(entry);
    if (it == list->end() || !it->is_object()) return;
    for (auto& [key, text] : it->items()) {
      if (text.is_string()) into[key] = text.get<std::string>();
    }
  };
  fill("icon", tables.icon);
  fill("title", tables.title);
  fill("value", tables.value);
  fill("sender", tables.sender);
  return tables;
}

// The reference is not const because reloadTables() assigns through it.
NoneTables& tables() {
  static NoneTables t = readTables();
  return t;
}

std::optional<std::string> lookUp(const std::map<std::string, std::string>& table,
                                  const std::string& key) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace

VLNoneView::VLNoneView(const ui::Rect& frame) : ui::View(frame) {}

// Only the shared tables change: a view already on screen keeps its texts until its next
// noneType().
void VLNoneView::reloadTables() { tables() = readTables(); }

// The subviews are built here and not in the constructor because shared_from_this() needs a
// shared_ptr that already owns the view.
void VLNoneView::didBecomeShared() {
  ui::View::didBecomeShared();
  auto window = VLFirstWindow();
  const ui::Color background = window ? window->backgroundColor() : VLColorRGB(0x161934);
  setBackgroundColor(background);
  image_vieu = ui::make<ui::ImageView>();
  image_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(image_vieu);
  title_wrte = VLLable::font(16, ui::FontWeight::Medium, VLColorRGB(0xEBEBF5), "");
  title_wrte->setTextAlignment(ui::TextAlignment::Center);
  title_wrte->setAdjustsFontSizeToFitWidth(true);
  addSubview(title_wrte);
  value_txtvieu = ui::make<VLContentView>();
  value_txtvieu->setFont(ui::Font::system(VLScaled(12)));
  value_txtvieu->setTextColor(VLColorRGB(0x9B9B9B));
  value_txtvieu->setTextAlignment(ui::TextAlignment::Center);
  value_txtvieu->setBackgroundColor(background);
  addSubview(value_txtvieu);
  handle_butn = ui::make<VLButton>();
  handle_butn->addTarget(std::static_pointer_cast<VLNoneView>(shared_from_this()),
                         &VLNoneView::clickHandle, ui::kTouchUpInside);
  handle_butn->setHidden(true);
  addSubview(handle_butn);
}

std::string VLNoneView::keyFromType(int64_t type) {
  static const char* const keys[] = {
      "myFavour", "favourMe", "history", "visitor", "likeMe", "myLike", "myWink", "winkMe", "error",
      "black",    "data",     "home",    "chat",    "gift",   "gps",    "404",    "net"};
  // Guards the array index: 1 reads keys[0], "myFavour", and 17 reads keys[16], "net", while 0 and
  // 18 would fall outside.
  if (type < 1 || type > 17) return "";
  return keys[type - 1];
}

void VLNoneView::noneType(int64_t type, std::function<void()> call) {
  const std::string key = keyFromType(type);
  const NoneTables& t = tables();
  // Kept in a variable because a missing text must become the empty VLNoneText, which makes icon()
  // clear the text view.
  auto value = VLLocalized(lookUp(t.value, key));
  icon(lookUp(t.icon, key), VLLocalized(lookUp(t.title, key)),
       value ? VLNoneText(*value) : VLNoneText(), VLLocalized(lookUp(t.sender, key)),
       std::move(call));
}

// The text must be set before refresh(), which measures shown_, and configureSender() must come
// last, since it reads the text frame that refresh() has just set.
void VLNoneView::icon(const std::optional<std::string>& icon,
                      const std::optional<std::string>& title, const VLNoneText& value,
                      const std::optional<std::string>& sender, std::function<void()> call) {
  callback = std::move(call);
  handle_butn->setHidden(!callback);
  title_wrte->setText(title.value_or(""));
  image_vieu->setImage(icon && !icon->empty() ? ui::Image::named(*icon) : nullptr);
  if (auto* plain = std::get_if<std::string>(&value)) {
    value_txtvieu->setText(*plain);
    ui::TextAttributes style;
    style.font = value_txtvieu->font();
    ui::ParagraphStyle paragraph;
    paragraph.alignment = ui::TextAlignment::Center;
    style.paragraph = paragraph;
    shown_ = ui::AttributedString(*plain, style);
  } else if (auto* const* rich = std::get_if<ui::AttributedString*>(&value); rich && *rich) {
    // These attributes are written into the caller's own string, over its full length, before the
    // view and shown_ take it. A null pointer does not get here; it clears the text like an empty
    // variant.
    ui::TextAttributes style;
    ui::ParagraphStyle paragraph;
    paragraph.alignment = ui::TextAlignment::Center;
    paragraph.lineSpacing = 10;
    style.paragraph = paragraph;
    style.color = VLColorRGB(0x9B9B9B);
    style.font = ui::Font::system(VLScaled(12), ui::FontWeight::Bold);
    (*rich)->addAttributes(style, 0, (*rich)->length());
    value_txtvieu->setAttributedText(**rich);
    shown_ = **rich;
  } else {
    value_txtvieu->setText("");
    shown_.reset();
  }
  refresh();
  configureSender(sender);
}

void VLNoneView::refresh() {
  const double w = bounds().width(), h = bounds().height();
  ui::Size image;
  if (auto picture = image_vieu->image()) image = picture->size();
  // The picture keeps its proportions, is never enlarged and takes at most 45% of the height. In a
  // 375 x 600 view a 300 x 400 picture becomes 202.5 x 270 and its lower edge sits on the middle
  // line, y = 300. The divisor of at least 1 avoids dividing by zero when there is no height.
  const double ih = std::min(image.height, 0.45 * h);
  const double iw = image.width * ih / std::max(image.height, 1.0);
  image_vieu->setFrame({w / 2 - iw / 2, h / 2 - ih, iw, ih});
  title_wrte->setFrame({0, h / 2 + VLScaled(40), w, VLScaled(23)});
  ui::Size fit;
  // Measured with a throwaway label; the height offered is so large that only the width of
  // VLScaled(315) limits the text.
  if (shown_ && !shown_->empty()) {
    ui::Label measure;
    measure.setNumberOfLines(0);
    measure.setAttributedText(*shown_);
    fit = measure.sizeThatFits({VLScaled(315), 3.4028234663852886e38});
  }
  value_txtvieu->setFrame({w / 2 - fit.width / 2, h / 2 + VLScaled(75), fit.width, fit.height + 5});
}

void VLNoneView::configureSender(const std::optional<std::string>& sender) {
  // Without a button text the title and frame stay as they were; whether the button shows was
  // already decided in icon() from the callback.
  if (!sender || sender->empty()) return;
  ui::TextAttributes style;
  style.color = VLColorRGB(0x2A3B73);
  style.font = ui::Font::system(VLScaled(13), ui::FontWeight::Bold);
  style.underline = ui::LineStyle::Single;
  handle_butn->setAttributedTitle(ui::AttributedString(*sender, style), ui::kStateNormal);
  handle_butn->sizeToFit();
  // The width is read after sizeToFit(), so the padding is added to the width of the new title.
  const double bw = handle_butn->frame().width() + VLScaled(30);
  const ui::Rect text = value_txtvieu->frame();
  handle_butn->setFrame(
      {bounds().width() / 2 - bw / 2, text.y() + text.height() + VLScaled(15), bw, VLScaled(40)});
}

// The shift is relative to the present centers, so repeated calls add up; a positive distance
// moves up. Calling refresh() puts the picture and the text back in their computed places.
void VLNoneView::refreshCenter(double distance) {
  for (ui::View* v :
       {static_cast<ui::View*>(image_vieu.get()), static_cast<ui::View*>(value_txtvieu.get()),
        static_cast<ui::View*>(handle_butn.get())}) {
    const ui::Point c = v->center();
    v->setCenter({c.x, c.y - distance});
  }
}

void VLNoneView::clickHandle() {
  if (callback) callback();
}
