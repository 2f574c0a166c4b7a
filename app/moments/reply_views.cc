// The comment-message records, rows and lists of the comments screen.
#include "app/moments/reply_views.h"

#include "app/foundation/date_format.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/moments/square_model.h"
#include "app/ui/image_view.h"
#include "platform/ui/image.h"

// Turns the server's comment messages into records and shows them in a table whose rows are
// reused. parser fills the records through the field table, the owner puts them into data_sources
// and reloads, and cellForRow hands each row its record. The list and its rows share the records
// by pointer, so the read mark that didSelectRow sets shows up at the next reload.
const base::RecordTable<VLReplyModel>& VLReplyModel::table() {
  using M = VLReplyModel;
  // Built once, on first use. The four ids accept numbers too, so 77 is kept as "77".
  static const auto t = base::RecordTable<M>()
                            .field("userId", &M::userId, base::TextMode::kNumberAsText)
                            .field("versesId", &M::versesId, base::TextMode::kNumberAsText)
                            .field("momentId", &M::momentId, base::TextMode::kNumberAsText)
                            .field("versesUserId", &M::versesUserId, base::TextMode::kNumberAsText)
                            .field("userName", &M::userName)
                            .field("content", &M::content)
                            .field("avatarImg", &M::avatarImg)
                            .field("avatarImgThumb", &M::avatarImgThumb)
                            .field("notVisit", &M::notVisit)
                            .field("time", &M::time)
                            .field("authStatus", &M::authStatus);
  return t;
}

std::vector<std::shared_ptr<VLReplyModel>> VLReplyModel::parser(const base::Json& array) {
  return VLParseModels<VLReplyModel>(array);
}

// ---- row ----

void VLReplyCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kPageBackground));
  contentView()->setBackgroundColor(VLColorRGB(kPageBackground));
  auto& content = *contentView();
  cicle = std::make_shared<ui::Layer>();
  cicle->setBackgroundColor(VLColorRGB(0xFD74AE));
  cicle->setCornerRadius(S(4));
  avatar = ui::make<ui::ImageView>();
  avatar->setContentMode(ui::ContentMode::ScaleAspectFill);
  avatar->setClipsToBounds(true);
  content.addSubview(avatar);
  // Covers the avatar's corners with the page colour, so that it looks round: a radius of S(20) on
  // a S(40) square. It has to be added after the avatar, and the dot's layer after both, or the
  // dot would be hidden.
  covr_vieu = ui::make<VLMaskView>(ui::Rect{0, 0, S(40), S(40)}, S(20), VLColorRGB(kPageBackground));
  content.addSubview(covr_vieu);
  content.layer().addSublayer(cicle);
  name_wrte = VLLable::font(13, ui::FontWeight::Regular, ui::Color::white(), "");
  content.addSubview(name_wrte);
  value_wrte = VLLable::font(12, ui::FontWeight::Regular, VLColorRGBA(0xEBEBF5, 0.3), "");
  content.addSubview(value_wrte);
  time_wrte = VLLable::font(10, ui::FontWeight::Regular, VLColorRGBA(0xEBEBF5, 0.3), "");
  time_wrte->setTextAlignment(ui::TextAlignment::Right);
  content.addSubview(time_wrte);
  ver_iv = ui::make<ui::ImageView>(ui::Image::named("ver_s"));
  ver_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  content.addSubview(ver_iv);
}

void VLReplyCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double h = contentView()->bounds().height();
  // In a row of S(60) the avatar spans S(10) to S(50) and its centre is at S(30), where the name
  // ends and the text begins. The dot sits at the row's top, its right edge level with the
  // avatar's.
  avatar->setFrame({S(18), h / 2 - S(20), S(40), S(40)});
  covr_vieu->setFrame(avatar->frame());
  cicle->setFrame({covr_vieu->frame().maxX() - S(8), 0, S(8), S(8)});
  const double centre = avatar->frame().center().y;
  name_wrte->sizeToFit();
  name_wrte->setFrame({S(70), centre - S(18), name_wrte->frame().width() + S(5), S(18)});
  value_wrte->setFrame({S(70), centre, S(210), S(16)});
  time_wrte->setFrame({S(280), h / 2 - S(7), S(80), S(14)});
  // Follows the name, so the name's frame must be final first.
  ver_iv->setFrame({name_wrte->frame().maxX(), name_wrte->frame().minY(),
                    name_wrte->frame().height(), S(18)});
}

void VLReplyCell::setModel(std::shared_ptr<VLReplyModel> m) {
  model = std::move(m);
  const VLReplyModel empty;
  // A null record is shown as an empty one, so a reused row doesn't keep the previous member's
  // data.
  const VLReplyModel& v = model ? *model : empty;
  value_wrte->setText(v.content);
  name_wrte->setText(v.userName);
  cicle->setHidden(!v.notVisit);
  ver_iv->setHidden(v.authStatus != 3);
  time_wrte->setText(VLDateFormat::common(v.time));
  VLImageView::link(avatar, v.avatarImgThumb, "avatar", nullptr);
  // A new name has a new width, which moves the badge beside it.
  setNeedsLayout();
}

// ---- list ----

VLReplyView::VLReplyView(const ui::Rect& frame) : ui::TableView(frame) {}

void VLReplyView::didBecomeShared() {
  ui::TableView::didBecomeShared();
  registerClass<VLReplyCell>(kCellIdentifier);
  setSeparatorsShown(false);
  setBackgroundColor(VLColorRGB(kPageBackground));
  // The list serves as its own data source and delegate. Weak pointers keep it from owning itself,
  // and they need an existing shared owner, so this can't be done in the constructor.
  auto me = std::static_pointer_cast<VLReplyView>(self());
  setDataSource(std::weak_ptr<ui::TableViewDataSource>(me));
  setDelegate(std::weak_ptr<ui::TableViewDelegate>(me));
}

int64_t VLReplyView::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::shared_ptr<ui::TableViewCell> VLReplyView::cellForRow(ui::TableView& t,
                                                           const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLReplyCell>(t.dequeueReusableCell(kCellIdentifier));
  // A negative row becomes a huge unsigned number, so the one size check below catches it as well.
  const auto i = static_cast<size_t>(path.row);
  if (cell && i < data_sources.size()) cell->setModel(data_sources[i]);
  return cell;
}

std::optional<double> VLReplyView::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return S(60);
}

void VLReplyView::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
  const auto i = static_cast<size_t>(path.row);
  if (i >= data_sources.size()) return;
  // This copy keeps the record alive whatever the reload or the delegate does to data_sources. It
  // is marked read before the reload so that the dot goes at once, and the delegate is told last.
  auto record = data_sources[i];
  record->notVisit = false;
  reloadData();
  if (auto d = weak_delegate.lock()) d->rv_selectModel(record);
}
