// The avatar cropper, "Edit Avatar": the image behind a fixed 320 : 412 crop window, moved and
// zoomed by any touch, turned in quarter turns, narrowed with four corner handles (the selection
// then zooms to fill the window), and cut out in image pixels on "Looks Good!".
//   auto cropper = std::make_shared<VLTailorController>(photo);
//   cropper->setCall([nav](VLImageRef avatar) { upload(avatar); nav->popViewController(true); });
//   nav->pushViewController(cropper, true);
// An empty or zero-size image is refused: the screen says so and "Looks Good!" does nothing.
#pragma once
#include <functional>
#include <memory>

#include "app/foundation/cache.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/layer.h"
#include "platform/ui/scroll_view.h"

inline constexpr char kVLTailorEmptyImage[] =
    "This photo is empty and can not be edited, please choose another one";

// One corner mark: a two-segment white line from → mid → to.
class VLTailorSub : public ui::View {
 public:
  VLTailorSub(ui::Point from, ui::Point mid, ui::Point to, const ui::Rect& frame);

 protected:
  void didBecomeShared() override;

 private:
  ui::Point from_, mid_, to_;
};

// The crop frame: a white border, a corner mark at each corner and a thirds grid shown during a
// corner drag. Only the marks (grown by VLScaled(15)) take touches.
class VLTailorView : public ui::View {
 public:
  explicit VLTailorView(const ui::Rect& frame);
  std::shared_ptr<VLTailorSub> LT, RT, LD, RD;
  std::shared_ptr<ui::ShapeLayer> shape;
  static ui::Path from(ui::Point a, ui::Point b);
  static ui::Rect expend(const ui::Rect& r);
  void layoutSubviews() override;
  std::shared_ptr<ui::View> hitTest(ui::Point p) override;

 protected:
  void didBecomeShared() override;
};

// The zooming window: never clips, and takes every touch nothing in front of it takes.
class VLTailorScrollView : public ui::ScrollView {
 public:
  explicit VLTailorScrollView(const ui::Rect& frame);
  std::shared_ptr<ui::View> hitTest(ui::Point p) override;
};

class VLTailorController : public VLViewController, public ui::ScrollViewDelegate {
 public:
  explicit VLTailorController(VLImageRef image);

  std::shared_ptr<VLButton> left;
  std::shared_ptr<VLButton> right;
  std::shared_ptr<VLButton> done;
  std::shared_ptr<VLTailorScrollView> scol;
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<ui::ShapeLayer> shape;
  std::shared_ptr<VLTailorView> cutV;
  std::shared_ptr<VLLable> hint;
  double hws = 0;
  int64_t rot = 0;
  VLImageRef oriImg;
  VLImageRef resImg;
  std::function<void(VLImageRef)> call;
  ui::Point fP;

  void setCall(std::function<void(VLImageRef)> block) { call = std::move(block); }
  void viewDidLoad() override;
  void leftRot();
  void rightRot();
  void clickDone();
  void config();
  void addPanGes();
  void panLT(ui::PanGestureRecognizer& g);
  void panRT(ui::PanGestureRecognizer& g);
  void panLD(ui::PanGestureRecognizer& g);
  void panRD(ui::PanGestureRecognizer& g);
  void panDone();
  void resetShapePath();
  std::shared_ptr<ui::View> viewForZooming(ui::ScrollView& s) override;
  void scrollViewDidZoom(ui::ScrollView& s) override;
  // Whether the image given can be cropped at all.
  bool hasImage() const { return oriImg != nullptr; }
  const char* className() const override { return "VLTailorController"; }

 private:
  enum class Corner { LT, RT, LD, RD };
  void pan(ui::PanGestureRecognizer& g, Corner corner);
  void turn(int64_t by);
};

// The picture turned by `angle` degrees (positive clockwise), redrawn upright at scale 1; 0
// only redraws it. Nothing for no picture.
VLImageRef rotation(const VLImageRef& image, int64_t angle);
