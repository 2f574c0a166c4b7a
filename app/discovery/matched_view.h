// The full-screen "IT'S A MATCH!" popup: both members' portraits with a beating heart between
// them, a line naming the other member, "Find more matches" and "Start chatting". It animates in
// by itself; the screen that shows it connects the buttons and removes it. VLMatchPopup is that
// screen's side: one popup at a time on the application's first window, faded out by its
// buttons and taken off the window when the screen goes.
#pragma once

#include <functional>
#include <memory>

#include "app/discovery/member_models.h"
#include "app/ui/lable.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"

class VLMatchedView : public ui::View {
 public:
  explicit VLMatchedView(const ui::Rect& frame);
  std::shared_ptr<VLLable> show_wrte;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<ui::ImageView> mine_vieu;
  std::shared_ptr<ui::ImageView> usr_vieu;
  std::shared_ptr<ui::ImageView> hearts_vieu;
  std::shared_ptr<VLButton> find_butn;
  std::shared_ptr<VLButton> chat_butn;
  std::shared_ptr<VLMatchModel> model;
  std::shared_ptr<VLLikeModel> like;

  void setModel(std::shared_ptr<VLMatchModel> model);
  void setLike(std::shared_ptr<VLLikeModel> like);
  void animation();
  void heartAnimation();

 protected:
  void didBecomeShared() override;

 private:
  void fill(const std::string& name, const std::string& thumb);
};

// The popup a screen shows, owned by that screen: at most one at a time, removed from the
// window when it closes or when the owner goes (the owner's member signing out takes the tab bar
// and its screens with it).
class VLMatchPopup {
 public:
  ~VLMatchPopup();
  const std::shared_ptr<VLMatchedView>& match_vieu() const { return slot_->view; }
  // A new popup over the first window with the owner's bounds, or nullptr while one is shown.
  // `chat` and `findMore` are the buttons' actions.
  std::shared_ptr<VLMatchedView> show(const ui::Rect& bounds, std::function<void()> chat,
                                      std::function<void()> findMore);
  // The same over the owner screen's bounds, its buttons sending the owner's clickChat and
  // clickFindMore (the owner held weakly).
  template <class Owner>
  std::shared_ptr<VLMatchedView> showFor(const std::shared_ptr<Owner>& owner) {
    std::weak_ptr<Owner> weak = owner;
    return show(
        owner->view()->bounds(),
        [weak] {
          if (auto s = weak.lock()) s->clickChat();
        },
        [weak] {
          if (auto s = weak.lock()) s->clickFindMore();
        });
  }
  // Fades the popup out over 0.25 s, then takes it off the window.
  void clickFindMore();
  // Takes the popup off the window at once.
  void remove();

 private:
  // Shared with a running fade, which finds the slot gone once the owner is.
  struct Slot {
    std::shared_ptr<VLMatchedView> view;
  };
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

// Opens the chat with the member on the message tab's root (the second tab), which pushes it on
// the selected tab; false when that root offers no chat.
bool VLChatWithMember(ui::ViewController& from, const std::shared_ptr<VLCenterModel>& model);
