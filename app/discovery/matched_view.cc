// The match popup and its owner's side.
#include "app/discovery/matched_view.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_common.h"
#include "app/ui/image_view.h"
#include "platform/base/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

// Builds the match popup, animates it in over the window and manages its life for the owner.
// VLMatchPopup::show creates the view, whose setup places the subviews and starts both animations;
// setModel or setLike then fills in the name and photos. The slot holds the popup on screen and
// blocks a second one until clickFindMore has faded it out or remove has taken it down at once.
// VLChatWithMember stands apart from the popup and passes a member to the root of the message tab.
double SH(double v) { return VLScaledHeight(v); }

}  // namespace

VLMatchedView::VLMatchedView(const ui::Rect& frame) : ui::View(frame) {}

void VLMatchedView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double W = bounds().width(), H = bounds().height();
  // Starts fully transparent; animation() brings the same colour to full opacity.
  setBackgroundColor(ui::Color::rgb(0x333333, 0));
  show_wrte = VLLable::font(24, ui::FontWeight::Medium, ui::Color::rgb(0x8C64F0), "IT'S A MATCH!");
  show_wrte->setTextAlignment(ui::TextAlignment::Center);
  show_wrte->setFrame({0, SH(75), W, S(32)});
  name_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::rgb(0x8E8EC6), "");
  name_wrte->setTextAlignment(ui::TextAlignment::Center);
  name_wrte->setFrame({0, SH(75) + S(40), W, S(20)});
  auto portrait = [&](double x) {
    auto v = ui::make<ui::ImageView>(ui::Rect{x, H / 2 - S(70), S(130), S(130)});
    v->layer().setBorderColor(ui::Color::white());
    v->layer().setBorderWidth(S(3));
    v->layer().setCornerRadius(S(65));
    // Shown round: the photo is clipped to the circle its border draws.
    v->setClipsToBounds(true);
    v->setContentMode(ui::ContentMode::ScaleAspectFill);
    return v;
  };
  mine_vieu = portrait(S(30));
  // Mirrors the left portrait: 160 is its width of 130 plus the margin of 30. At a width of 375
  // with S at 1, the portraits span 30 to 160 and 215 to 345, and the heart sits between them at
  // 167.5 to 207.5.
  usr_vieu = portrait(W - S(160));
  // Needs mine_vieu placed first, as its height on the screen comes from that frame.
  hearts_vieu = ui::make<ui::ImageView>(
      ui::Rect{W / 2 - S(20), mine_vieu->frame().center().y - S(15), S(40), S(30)});
  hearts_vieu->setImage(ui::Image::named("heart"));
  hearts_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  auto button = [&](const std::string& title, uint32_t colour, double y) {
    auto b = VLButton::font(15, ui::FontWeight::Medium, title, ui::Color::white(),
                            ui::Color::rgb(colour));
    b->layer().setCornerRadius(S(23));
    b->setFrame({S(53), y, S(270), S(46)});
    return b;
  };
  find_butn = button("Find more matches", 0x8C64F0, SH(465));
  chat_butn = button("Start chatting", 0x01D5D8, SH(465) + S(56));
  for (const std::shared_ptr<ui::View>& v :
       std::initializer_list<std::shared_ptr<ui::View>>{show_wrte, name_wrte, mine_vieu, usr_vieu,
                                                        hearts_vieu, find_butn, chat_butn}) {
    addSubview(v);
  }
  // Has to come after every frame is set, because it records the current centres as the places to
  // end at.
  animation();
  heartAnimation();
}

void VLMatchedView::fill(const std::string& name, const std::string& thumb) {
  name_wrte->setText(VLLocalized("You and") + " " + name + " " + VLLocalized("liked each other"));
  const auto me = VLUserModel::shared();
  // Without a current user the thumb is empty; the other member's photo uses the "place" image as
  // its placeholder.
  VLImageView::link(mine_vieu, me ? me->avatarImgThumb : std::string(), "", nullptr);
  VLImageView::link(usr_vieu, thumb, "place", nullptr);
}

void VLMatchedView::setModel(std::shared_ptr<VLMatchModel> m) {
  model = std::move(m);
  // A null model is stored but leaves the texts and photos as they were; setLike does the same.
  if (model) fill(model->userName, model->avatarImgThumb);
}

void VLMatchedView::setLike(std::shared_ptr<VLLikeModel> l) {
  like = std::move(l);
  if (like) fill(like->userName, like->avatarImgThumb);
}

void VLMatchedView::animation() {
  struct Moved {
    std::shared_ptr<ui::View> view;
    ui::Point center;
  };
  std::vector<Moved> moved;
  for (const std::shared_ptr<ui::View>& v : std::initializer_list<std::shared_ptr<ui::View>>{
           show_wrte, name_wrte, find_butn, chat_butn}) {
    // The final centre is saved before the view is hidden and moved 80 down, so the block can
    // bring it back.
    moved.push_back({v, v->center()});
    v->setAlpha(0);
    v->setCenter({v->center().x, v->center().y + S(80)});
  }
  const double W = bounds().width();
  for (const auto& [v, x_of] : {std::pair{mine_vieu, 0}, std::pair{usr_vieu, 1}}) {
    const ui::Point c = v->center();
    moved.push_back({v, c});
    v->setAlpha(0);
    // Each portrait starts mirrored across its nearer edge. At a width of 375 with S at 1, the
    // left centre goes from 95 to -95 and the right one from 280 to 470, which puts both 130 wide
    // photos fully outside the view.
    v->setCenter({x_of == 0 ? -c.x : 2 * W - c.x, c.y});
  }
  // The block holds the popup until the spring ends.
  auto self = std::static_pointer_cast<VLMatchedView>(shared_from_this());
  ui::animateSpring(1.2, 0, 0.5, 0.75, ui::AnimationOptions::None, [self, moved] {
    for (const Moved& m : moved) {
      m.view->setAlpha(1);
      m.view->setCenter(m.center);
    }
    self->setBackgroundColor(ui::Color::rgb(0x333333));
  });
}

void VLMatchedView::heartAnimation() {
  auto beat = ui::KeyframeAnimation::withKeyPath("transform.scale");
  // Each time pairs with the value at the same index, so both lists must keep the same length.
  // Over 0.9 seconds the heart peaks at 0.135, is smallest at 0.405, is back to size at 0.54 and
  // rests until the end. Starting and ending at 1.0 lets the repeats join without a jump.
  beat->keyTimes = {0, 0.15, 0.45, 0.6, 1};
  beat->values = {1.0, 1.2, 0.8, 1.0, 1.0};
  beat->duration = 0.9;
  beat->repeatCount = ui::kRepeatForever;
  hearts_vieu->layer().addAnimation(*beat, "anim");
}

// ---- the owner's side ----

VLMatchPopup::~VLMatchPopup() { remove(); }

std::shared_ptr<VLMatchedView> VLMatchPopup::show(const ui::Rect& bounds,
                                                  std::function<void()> chat,
                                                  std::function<void()> findMore) {
  // Returns null while a popup is up, including one still fading out, and also when there is no
  // window, so callers must check the result.
  if (slot_->view) return nullptr;
  auto window = VLFirstWindow();
  if (!window) return nullptr;
  auto view = ui::make<VLMatchedView>(bounds);
  slot_->view = view;
  window->addSubview(view);
  // The buttons only run the callbacks they were given; closing the popup is up to those
  // callbacks. The view keeps them, so they shouldn't hold the view strongly.
  view->find_butn->addAction([findMore](ui::Control&) { if (findMore) findMore(); },
                             ui::kTouchUpInside);
  view->chat_butn->addAction([chat](ui::Control&) { if (chat) chat(); }, ui::kTouchUpInside);
  return view;
}

void VLMatchPopup::clickFindMore() {
  auto view = slot_->view;
  if (!view) return;
  // The owner may be destroyed during the fade, so the completion holds the slot weakly.
  std::weak_ptr<Slot> weak = slot_;
  ui::animate(0.25, [view] { view->setAlpha(0); },
              [weak, gone = std::weak_ptr(view)](bool) {
                auto view = gone.lock();
                if (!view) return;
                view->removeFromSuperview();
                // If remove and a new show ran during the fade, the slot holds a newer popup, and
                // the comparison keeps that one from being dropped.
                if (auto slot = weak.lock(); slot && slot->view == view) slot->view.reset();
              });
}

void VLMatchPopup::remove() {
  // Makes a repeated call harmless, such as the destructor's after the popup has already closed.
  if (!slot_->view) return;
  slot_->view->removeFromSuperview();
  slot_->view.reset();
}

bool VLChatWithMember(ui::ViewController& from, const std::shared_ptr<VLCenterModel>& model) {
  auto tabs = from.tabBarController();
  if (!tabs || tabs->viewControllers().size() < 2) {
    base::log_info("discovery", "chat: no message tab");
    return false;
  }
  // The message tab is expected at index 1, which is why fewer than two tabs is refused above.
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers()[1]);
  // Takes the bottom of the stack, not the screen on top, so it works with other screens pushed
  // over the root. An empty stack or a root of another type gives null.
  auto chat = nav && !nav->viewControllers().empty()
                  ? std::dynamic_pointer_cast<VLChatWithModel>(nav->viewControllers().front())
                  : nullptr;
  if (!chat) {
    base::log_info("discovery", "chat: the message tab's root opens no conversation");
    return false;
  }
  return chat->chatWithModel(model);
}
