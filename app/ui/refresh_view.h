// Pull-to-refresh and load-more for every list: a header above the content that plays the fish
// animation while the member pulls and while the reload runs, and a footer below the content
// that says whether more pages exist and loads the next one when the member reaches the end.
// Both call the screen back through a target and a method; the screen reports the outcome
// (list outcomes end the refresh) and sets the footer's state itself.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/activity_indicator.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

class VLDisplay;
class VLLable;
class VLLoadView;

// A weakly held receiver and the call it answers. A method of nullptr is a selector the target
// does not answer: the pull, the scroll trigger and the tap never send it.
class VLTargetAction {
 public:
  template <class T>
  void set(const std::shared_ptr<T>& target, void (T::*method)()) {
    std::weak_ptr<T> weak = target;
    answers_ = [weak, method] { return method && !weak.expired(); };
    send_ = [weak, method] {
      if (auto t = weak.lock(); t && method) ((*t).*method)();
    };
  }
  bool answers() const { return answers_ && answers_(); }
  // Sends without asking first; nothing happens when the target is gone.
  void send() const {
    if (send_) send_();
  }

 private:
  std::function<bool()> answers_;
  std::function<void()> send_;
};

class VLRefreshView : public ui::View {
 public:
  static constexpr double kThreshold = 65;
  VLRefreshView();
  ~VLRefreshView() override;

  std::shared_ptr<ui::ImageView> show_vieu;
  std::shared_ptr<ui::View> covr_vieu;
  std::weak_ptr<VLLoadView> load_vieu;
  std::weak_ptr<ui::ScrollView> scoll_vieu;
  VLTargetAction target;
  ui::EdgeInsets scroll_edge;
  // 0 idle, 1 refreshing.
  int64_t state = 0;
  int64_t current = 0;
  std::shared_ptr<VLDisplay> display;

  // Attaches to `scroll` once; later calls do nothing.
  void configure(const std::shared_ptr<ui::ScrollView>& scroll,
                 const std::shared_ptr<VLLoadView>& load);
  template <class T>
  void addTarget(const std::shared_ptr<T>& receiver, void (T::*method)()) {
    target.set(receiver, method);
  }
  // Opens the header over 0.35 s, then sends the call.
  void animationAndRefresh();
  // Sends the call at once, the list where it is.
  void refresh();
  // Closes the header over 0.5 s; idle at the end.
  void hasRefreshDone();
  void setState(int64_t state);
  void startDisplay();
  void displayCount();

 private:
  void offsetChanged();
  void panChanged(ui::GestureRecognizer::State state);
  // The pull: 0 at rest, negative while pulled down.
  double pull() const;
  ui::ScrollView::ObserverId offset_observer_ = 0;
};

class VLLoadView : public ui::View {
 public:
  static constexpr double kHeight = 60;
  VLLoadView();
  ~VLLoadView() override;

  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<ui::ActivityIndicatorView> ind;
  std::weak_ptr<VLRefreshView> refresh_vieu;
  std::weak_ptr<ui::ScrollView> scroll_vieu;
  VLTargetAction target;
  // 0 more pages, 1 loading, 2 last load failed, 3 no further page.
  int64_t state = 3;
  // Kept for the screen.
  std::string theme;

  void configure(const std::shared_ptr<ui::ScrollView>& scroll,
                 const std::shared_ptr<VLRefreshView>& refresh);
  template <class T>
  void addTarget(const std::shared_ptr<T>& receiver, void (T::*method)()) {
    target.set(receiver, method);
  }
  void setState(int64_t state);
  void clickToGetMore();
  const std::shared_ptr<VLLable>& configureLabel() const { return title_wrte; }
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  void offsetChanged();
  void sizeChanged();
  bool headerRefreshing() const;
  ui::ScrollView::ObserverId offset_observer_ = 0, size_observer_ = 0;
};

// The attached header and footer of a scroll view (nothing until attached).
std::shared_ptr<VLRefreshView> vl_refresh_vieu(ui::ScrollView& scroll);
std::shared_ptr<VLLoadView> vl_load_vieu(ui::ScrollView& scroll);
void setVl_refresh_vieu(ui::ScrollView& scroll, std::shared_ptr<VLRefreshView> header);
void setVl_load_vieu(ui::ScrollView& scroll, std::shared_ptr<VLLoadView> footer);
// Attach a header, a footer, or both (linked to each other). A second call keeps what is there;
// asking for both where only one exists adds the missing one and links the pair.
void vl_addRefreshView(ui::ScrollView& scroll);
void vl_addLoadView(ui::ScrollView& scroll);
void vl_refreshAndLoadView(ui::ScrollView& scroll);

// Whether the scroll view passes raw touches on to its next responder (no unless set).
bool vl_goNext(const ui::ScrollView& scroll);
void setVl_goNext(ui::ScrollView& scroll, bool pass);
