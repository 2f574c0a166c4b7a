// The photo-library picker and the picked-photo grid of a form, driven by touch: three photos
// picked into the grid with full and limited access, refused access, the limit, handed-in
// photos, the done title, deletion with the add cell coming back, and photo identity.
#include "app/ui/album.h"

#include <gtest/gtest.h>

#include "app/ui/assets_view.h"
#include "app/ui/picking_test_env.h"

namespace {

using picking_test::PickingTest;
using P = media::PhotoAuthorizationStatus;

// A report form: the grid of attached photos, the picker opened from its add cell.
class Form : public VLViewController, public VLAssetsViewProtocol, public VLAlbumProtocol {
 public:
  std::shared_ptr<VLAssetsView> grid;
  std::optional<std::string> doneText;
  void viewDidLoad() override {
    VLViewController::viewDidLoad();
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->itemSize = {100, 100};
    layout->minimumInteritemSpacing = 10;
    grid = VLAssetsView::max(3, {}, layout, {20, 100, 335, 100});
    grid->weak_delegate = std::static_pointer_cast<Form>(self());
    view()->addSubview(grid);
    grid->reloadData();
  }
  void asset_gotoSelectAssets() override {
    VLAuthorize::shared().album([weak = weakSelf()] {
      auto me = std::static_pointer_cast<Form>(weak.lock());
      if (!me) return;
      auto album = std::make_shared<VLAlbumController>();
      album->max_assets = 3;
      album->doneText = me->doneText;
      album->setSelected_assets(me->grid->getAssets());
      album->weak_delegate = me;
      me->navigationController()->pushViewController(album, true);
    });
  }
  void hasSelectAssets(const std::vector<VLAssetRef>& assets) override {
    grid->setAssets(assets);
    grid->reloadData();
  }
  const char* className() const override { return "Form"; }
};

class Album : public PickingTest {
 protected:
  Album() {
    form = std::make_shared<Form>();
    form->setTitle("Report");
    nav->pushViewController(form, false);
    advance(0.5);
  }
  std::shared_ptr<VLAlbumController> album() const {
    return std::dynamic_pointer_cast<VLAlbumController>(top());
  }
  std::shared_ptr<VLAssetCell> gridCell(int64_t item) {
    form->grid->layoutIfNeeded();
    return std::static_pointer_cast<VLAssetCell>(
        form->grid->cellForItem(ui::IndexPath::forItem(item, 0)));
  }
  std::shared_ptr<VLAlbumCell> albumCell(int64_t item) {
    return std::static_pointer_cast<VLAlbumCell>(
        album()->collections_vieu->cellForItem(ui::IndexPath::forItem(item, 0)));
  }
  // Taps the add cell and waits for the filled picker.
  bool openPicker() {
    auto add = gridCell(form->grid->count - 1);
    if (!add || !driver_->tap(add)) return false;
    return until([&] { return album() && album()->data_sources.size() == 4; }) &&
           (advance(0.5), true);
  }
  bool tick(int64_t item) { return driver_->tap(albumCell(item)->select_butn); }
  std::vector<VLAssetRef> library() {
    std::vector<VLAssetRef> out;
    for (const auto& a : library_.fetch_assets()) out.push_back(VLMakeAsset(a));
    return out;
  }
  std::shared_ptr<Form> form;
};

TEST_F(Album, ThreePhotosPickedIntoTheGridWithFullAndLimitedAccess) {
  for (P access : {P::kAuthorized, P::kLimited}) {
    form->hasSelectAssets({});
    setAccess(access);
    ASSERT_EQ(form->grid->count, 1);
    ASSERT_TRUE(openPicker()) << static_cast<int>(access);
    auto a = album();
    EXPECT_TRUE(driver_->findByText("select photos"));
    // Newest first, and only photos of at least 320 × 480 pixels.
    for (size_t i = 1; i < a->data_sources.size(); ++i)
      EXPECT_GE(a->data_sources[i - 1]->asset.creation_date,
                a->data_sources[i]->asset.creation_date);
    for (const auto& p : a->data_sources) EXPECT_NE(p->asset.local_identifier.find("sticker"), 0u);
    // Ticked in another order than shown; the fourth is over the limit.
    for (int64_t item : {2, 0, 3}) ASSERT_TRUE(tick(item));
    EXPECT_EQ(a->current_assets, 3);
    ASSERT_TRUE(tick(1));
    EXPECT_TRUE(driver_->findByText("You can only choose 3 photos each time"));
    EXPECT_FALSE(a->data_sources[1]->vl_select);
    EXPECT_EQ(a->current_assets, 3);
    const std::vector<VLAssetRef> shown = a->data_sources;
    ASSERT_TRUE(driver_->tap(driver_->findByText("Done")));
    ASSERT_TRUE(until([&] { return top() == form; }));
    // The grid holds them in the picker's order, and its add cell is gone.
    const auto picked = form->grid->getAssets();
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0], shown[0]);
    EXPECT_EQ(picked[1], shown[2]);
    EXPECT_EQ(picked[2], shown[3]);
    EXPECT_EQ(form->grid->count, 3);
    for (int64_t i = 0; i < 3; ++i) EXPECT_FALSE(gridCell(i)->delete_butn->isHidden());
    advance(3);
  }
}

TEST_F(Album, RefusedAccessShowsThePromptAndNoPicker) {
  setAccess(P::kDenied);
  ASSERT_TRUE(driver_->tap(gridCell(0)));
  advance(0.5);
  auto alert = driver_->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), VLAuthorize::kAlbumMessage);
  EXPECT_EQ(top(), form);
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);
  EXPECT_FALSE(driver_->visibleAlert());
}

TEST_F(Album, HandedInPhotoIsShownOnceTickedAndCountsAgainstTheLimit) {
  const auto all = library();
  // A second object for a library photo, handed in by the form.
  form->hasSelectAssets({VLMakeAsset(all[1].get()->asset)});
  const VLAssetRef handed = form->grid->getAssets()[0];
  ASSERT_TRUE(openPicker());
  auto a = album();
  EXPECT_EQ(a->current_assets, 1);
  const int64_t at = VLAssetIndex(a->data_sources, handed);
  ASSERT_GE(at, 0);
  EXPECT_EQ(a->data_sources[at], handed);  // the handed-in object, carrying its tick
  EXPECT_TRUE(handed->vl_select);
  EXPECT_TRUE(albumCell(at)->select_butn->isSelected());
  std::vector<int64_t> others;
  for (int64_t i = 0; i < 4; ++i)
    if (i != at) others.push_back(i);
  ASSERT_TRUE(tick(others[0]));
  ASSERT_TRUE(tick(others[1]));
  ASSERT_TRUE(tick(others[2]));
  EXPECT_FALSE(a->data_sources[others[2]]->vl_select);
  // Unticking at the limit frees a place.
  ASSERT_TRUE(tick(at));
  EXPECT_FALSE(handed->vl_select);
  ASSERT_TRUE(tick(others[2]));
  EXPECT_TRUE(a->data_sources[others[2]]->vl_select);
  EXPECT_EQ(a->current_assets, 3);
}

TEST_F(Album, TickOrderIsKeptApartAndHandedInOnlyWhenAsked) {
  const auto all = library();
  form->hasSelectAssets({VLMakeAsset(all[1].get()->asset)});
  const VLAssetRef handed = form->grid->getAssets()[0];
  ASSERT_TRUE(openPicker());
  auto a = album();
  const int64_t at = VLAssetIndex(a->data_sources, handed);
  ASSERT_GE(at, 0);
  std::vector<int64_t> others;
  for (int64_t i = 0; i < 4; ++i)
    if (i != at) others.push_back(i);
  const auto& shown = a->data_sources;
  // Handed-in first; then as ticked, an untick dropping its place and a new tick going last.
  ASSERT_TRUE(tick(others[2]));
  ASSERT_TRUE(tick(others[0]));
  EXPECT_EQ(a->ticked_in_order(), (std::vector<VLAssetRef>{handed, shown[others[2]], shown[others[0]]}));
  ASSERT_TRUE(tick(others[2]));
  ASSERT_TRUE(tick(at));
  ASSERT_TRUE(tick(others[1]));
  ASSERT_TRUE(tick(at));
  const std::vector<VLAssetRef> order{shown[others[0]], shown[others[1]], handed};
  EXPECT_EQ(a->ticked_in_order(), order);
  // Refused over the limit: the order is unchanged.
  ASSERT_TRUE(tick(others[2]));
  EXPECT_EQ(a->ticked_in_order(), order);

  // Asked for it, the delegate gets the tick order.
  a->hand_in_tick_order = true;
  ASSERT_TRUE(driver_->tap(driver_->findByText("Done")));
  ASSERT_TRUE(until([&] { return top() == form; }));
  EXPECT_EQ(form->grid->getAssets(), order);
  advance(3);
}

TEST_F(Album, SmallHandedInPhotoIsStillShown) {
  VLAssetRef sticker;
  for (const auto& a : library())
    if (a->asset.pixel_width < 320) sticker = a;
  ASSERT_TRUE(sticker);
  form->hasSelectAssets({sticker});
  auto add = gridCell(1);
  ASSERT_TRUE(driver_->tap(add));
  ASSERT_TRUE(until([&] { return album() && album()->data_sources.size() == 5; }));
  EXPECT_GE(VLAssetIndex(album()->data_sources, sticker), 0);
}

TEST_F(Album, DoneTitleIsTheOpenersOrDone) {
  form->doneText = "Send";
  ASSERT_TRUE(openPicker());
  EXPECT_TRUE(driver_->findByText("Send"));
  EXPECT_FALSE(driver_->findByText("Done"));
  // Nothing ticked: an empty list, and the picker pops.
  ASSERT_TRUE(driver_->tap(driver_->findByText("Send")));
  ASSERT_TRUE(until([&] { return top() == form; }));
  EXPECT_TRUE(form->grid->getAssets().empty());
  EXPECT_EQ(form->grid->count, 1);
}

TEST_F(Album, LimitBelowTwoHidesTheTicks) {
  auto picker = std::make_shared<VLAlbumController>();
  picker->max_assets = 1;
  nav->pushViewController(picker, false);
  ASSERT_TRUE(until([&] { return picker->data_sources.size() == 4; }));
  advance(0.5);
  for (int64_t i = 0; i < 4; ++i) EXPECT_TRUE(albumCell(i)->select_butn->isHidden());
}

TEST_F(Album, PhotosAreTheSameByIdentifier) {
  media::Asset a{.local_identifier = "x"}, b{.local_identifier = "y"}, none;
  const VLAssetRef one = VLMakeAsset(a), same = VLMakeAsset(a), other = VLMakeAsset(b),
                   empty = VLMakeAsset(none);
  EXPECT_TRUE(VLAssetEqual(one, same));
  EXPECT_EQ(VLAssetHash(one), VLAssetHash(same));
  EXPECT_FALSE(VLAssetEqual(one, other));
  EXPECT_FALSE(VLAssetEqual(empty, empty));
  EXPECT_FALSE(VLAssetEqual(one, nullptr));
}

TEST_F(Album, GridShowsTheAddCellWhileThereIsRoomAndDeletesWithAnimation) {
  const auto all = library();
  std::vector<VLAssetRef> mine = {all[0], all[1], all[2]};
  form->hasSelectAssets(mine);
  // Taken by value: the caller's list is unchanged.
  EXPECT_EQ(mine.size(), 3u);
  EXPECT_EQ(form->grid->count, 3);
  advance(0.1);
  // A second object for the middle photo deletes it.
  ASSERT_TRUE(driver_->tap(gridCell(1)->delete_butn));
  form->grid->deleteAsset(VLMakeAsset(all[1]->asset));  // a second tap during the animation
  EXPECT_EQ(form->grid->count, 2);
  advance(0.5);
  EXPECT_EQ(form->grid->count, 3);
  auto photos = form->grid->getAssets();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0], all[0]);
  EXPECT_EQ(photos[1], all[2]);
  EXPECT_TRUE(gridCell(2)->delete_butn->isHidden());
  EXPECT_EQ(gridCell(2)->show_vieu->image(), ui::Image::named("camera"));
  ASSERT_TRUE(driver_->tap(gridCell(0)->delete_butn));
  advance(0.5);
  ASSERT_TRUE(driver_->tap(gridCell(0)->delete_butn));
  advance(0.5);
  EXPECT_TRUE(form->grid->getAssets().empty());
  EXPECT_EQ(form->grid->count, 1);
}

TEST_F(Album, MorePhotosThanTheLimitShowOnlyTheFirst) {
  form->hasSelectAssets(library());
  EXPECT_EQ(form->grid->count, 3);
  EXPECT_EQ(form->grid->getAssets().size(), 5u);
}

}  // namespace
