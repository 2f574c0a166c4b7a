/*
 * Lays out one screen with frames computed by hand: the window gets a background, a glow and
 * header labels, then a card whose portrait, texts and buttons use the card's own coordinates.
 * Helpers make the portrait bitmap, the labels and the buttons. The subtitle is the one view that
 * changes later, as both button actions write their answer into it.
 */
#include "app/velmora/demo_screen.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"

namespace velmora {
namespace {

// A round portrait drawn in code: a warm diagonal gradient with a soft light spot.
std::shared_ptr<ui::Image> portrait(int side) {
  // The base colour shifts with t, which runs from 0 at the top left to almost 1 at the bottom
  // right, and the spot adds light. At the spot's centre t is 0.325, so red comes to 255 - 19.5 +
  // 40 = 275.5 and is capped at 255.
  ui::Bitmap b;
  b.width = b.height = side;
  b.rgba.resize(static_cast<size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double t = (x + y) / (2.0 * side);
      const double dx = x - side * 0.35, dy = y - side * 0.3;
      // Fades with the squared distance and reaches 0 at sqrt(0.12) of the side, about 83 pixels
      // for 240; max stops it from darkening the pixels beyond.
      const double spot = std::max(0.0, 1 - (dx * dx + dy * dy) / (side * side * 0.12));
      uint8_t* p = &b.rgba[(static_cast<size_t>(y) * side + x) * 4];
      p[0] = static_cast<uint8_t>(std::min(255.0, 255 - 60 * t + 40 * spot));
      p[1] = static_cast<uint8_t>(std::min(255.0, 94 + 40 * t + 90 * spot));
      p[2] = static_cast<uint8_t>(std::min(255.0, 120 + 100 * t + 60 * spot));
      p[3] = 255;
    }
  }
  return ui::Image::fromBitmap(std::move(b), 2);
}

std::shared_ptr<ui::Label> label(const ui::Rect& frame, const std::string& text, ui::Font font,
                                 ui::Color color) {
  auto l = ui::make<ui::Label>(frame);
  l->setText(text);
  l->setFont(font);
  l->setTextColor(color);
  return l;
}

// The corner radius is half the height, 25 for the 50-high buttons, which rounds the ends fully.
std::shared_ptr<ui::Button> pill(const ui::Rect& frame, const std::string& title, uint32_t rgb,
                                 uint32_t title_rgb) {
  auto b = ui::make<ui::Button>(frame);
  b->setTitle(title, ui::kStateNormal);
  b->setTitleColor(ui::Color::rgb(title_rgb), ui::kStateNormal);
  b->setTitleColor(ui::Color::rgb(title_rgb, 0.6), ui::kStateHighlighted);
  b->titleLabel()->setFont(ui::Font::system(17, ui::FontWeight::Semibold));
  b->setBackgroundColor(ui::Color::rgb(rgb));
  b->layer().setCornerRadius(frame.height() / 2);
  return b;
}

}  // namespace

// Nothing here removes or moves earlier views, so a second call on the same window adds a second
// set.
void BuildDemoScreen(ui::Window& window) {
  const ui::Size size = window.screen().size;
  const double top = window.safeAreaInsets().top;
  window.setBackgroundColor(ui::Color::rgb(0x161936));

  auto glow = std::make_shared<ui::GradientLayer>();
  glow->setFrame({0, 0, size.width, 260});
  // The second colour is the window's background at zero alpha, so the glow fades into it.
  glow->setColors({ui::Color::rgb(0x7b3fe4, 0.55), ui::Color::rgb(0x161936, 0)});
  window.layer().addSublayer(glow);

  window.addSubview(label({20, top + 12, size.width - 40, 36}, "Velmora",
                          ui::Font::system(30, ui::FontWeight::Bold), ui::Color::white()));
  auto subtitle = label({20, top + 50, size.width - 40, 22}, "People near you",
                        ui::Font::system(15), ui::Color::rgb(0xb9bde0));
  window.addSubview(subtitle);

  const double card_w = size.width - 40;
  auto card = ui::make<ui::View>(ui::Rect{20, top + 92, card_w, 430});
  card->setBackgroundColor(ui::Color::rgb(0x23264a));
  card->layer().setCornerRadius(20);
  card->layer().setShadowColor(ui::Color::black());
  card->layer().setShadowOpacity(0.45);
  card->layer().setShadowOffset({0, 8});
  card->layer().setShadowRadius(12);
  window.addSubview(card);

  auto photo = ui::make<ui::ImageView>(portrait(240));
  photo->setFrame({(card_w - 180) / 2, 28, 180, 180});
  photo->setContentMode(ui::ContentMode::ScaleAspectFill);
  photo->setClipsToBounds(true);
  photo->layer().setCornerRadius(90);
  photo->layer().setBorderWidth(3);
  photo->layer().setBorderColor(ui::Color::rgb(0xff5c8a));
  card->addSubview(photo);
  auto name = label({20, 226, card_w - 40, 32}, "Mira, 27",
                    ui::Font::system(24, ui::FontWeight::Semibold), ui::Color::white());
  name->setTextAlignment(ui::TextAlignment::Center);
  card->addSubview(name);
  auto about = label({20, 262, card_w - 40, 66},
                     "2 km away · loves jazz evenings, long walks by the river and trying "
                     "every noodle place in town",
                     ui::Font::system(15), ui::Color::rgb(0xc9cbe6));
  about->setNumberOfLines(3);
  about->setTextAlignment(ui::TextAlignment::Center);
  card->addSubview(about);

  // Leaves 20 at both card edges and between the buttons: with card_w 335, button_w is 137.5 and
  // "Like" spans 177.5 to 315.
  const double button_w = (card_w - 60) / 2;
  auto pass = pill({20, 350, button_w, 50}, "Pass", 0x33365e, 0xdfe1f5);
  auto like = pill({40 + button_w, 350, button_w, 50}, "Like", 0xff5c8a, 0xffffff);
  card->addSubview(pass);
  card->addSubview(like);
  // The actions hold the label weakly, so they don't keep it alive; once it is gone, lock() gives
  // null and a tap changes nothing.
  std::weak_ptr<ui::Label> weak_subtitle = subtitle;
  like->addAction(
      [weak_subtitle](ui::Control&) {
        if (auto s = weak_subtitle.lock()) s->setText("You liked Mira");
      },
      ui::kTouchUpInside);
  pass->addAction(
      [weak_subtitle](ui::Control&) {
        if (auto s = weak_subtitle.lock()) s->setText("Maybe next time");
      },
      ui::kTouchUpInside);
}

}  // namespace velmora
