// Paged lists.
#include "app/ui/paged_list.h"

#include "app/foundation/request.h"
#include "app/ui/list_outcome.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"

namespace {

// Footer states.
constexpr int64_t kFooterMore = 0;
// Not set in this class; failed() only tests for it, to spot a load-more still shown as running.
constexpr int64_t kFooterLoading = 1;
constexpr int64_t kFooterFailed = 2;
// Set after a short page.
constexpr int64_t kFooterEnd = 3;

}  // namespace

// The scroll view is held weakly, so the paged list does not keep its screen's list alive.
VLPagedList::VLPagedList(std::shared_ptr<ui::ScrollView> list, Options options)
    : list_(list), options_(std::move(options)) {}

std::shared_ptr<VLPagedList> VLPagedList::attach(const std::shared_ptr<ui::TableView>& table,
                                                 Options options) {
  // The constructor is private, which rules out make_shared; the object must be owned by a
  // shared_ptr before request() uses weak_from_this().
  std::shared_ptr<VLPagedList> list(new VLPagedList(table, std::move(options)));
  list->table_ = table;
  vl_refreshAndLoadView(*table);
  vl_refresh_vieu(*table)->addTarget(list, &VLPagedList::pageOne);
  vl_load_vieu(*table)->addTarget(list, &VLPagedList::loadMore);
  return list;
}

std::shared_ptr<VLPagedList> VLPagedList::attach(const std::shared_ptr<ui::CollectionView>& grid,
                                                 Options options) {
  std::shared_ptr<VLPagedList> list(new VLPagedList(grid, std::move(options)));
  // Only grid_ is filled here and only table_ in the other overload; the outcome methods tell the
  // two kinds of list apart by this.
  list->grid_ = grid;
  vl_refreshAndLoadView(*grid);
  vl_refresh_vieu(*grid)->addTarget(list, &VLPagedList::pageOne);
  vl_load_vieu(*grid)->addTarget(list, &VLPagedList::loadMore);
  return list;
}

void VLPagedList::begin() {
  auto list = list_.lock();
  if (!list) return;
  // Set before the refresh so that finished() knows it has an overlay to remove and touches to
  // give back.
  blocking_ = true;
  vl_showLoadingView(*list);
  list->setUserInteractionEnabled(false);
  refresh();
}

void VLPagedList::refresh() {
  auto list = list_.lock();
  if (!list) return;
  auto header = vl_refresh_vieu(*list);
  // The header's refresh sends pageOne back; one already running is asked again directly.
  if (header && header->state == 0) {
    header->refresh();
  } else {
    pageOne();
  }
}

void VLPagedList::pageOne() {
  // Must grow before request() captures it. If page 2 was asked for in generation 1 and a refresh
  // starts generation 2, the late page fails the comparison in answered() and is dropped.
  ++generation_;
  request(1);
}

// Stays in the current generation; start_ moves only on success, so a retry after a failure asks
// for the same page.
void VLPagedList::loadMore() { request(start_); }

void VLPagedList::request(int64_t page) {
  base::ParamMap param = options_.params ? options_.params() : base::ParamMap{};
  param.set("offset", offset_);
  param.set("start", page);
  const uint64_t generation = generation_;
  ++pending_;
  // The callbacks hold the list weakly, so an answer that arrives after it is gone does nothing.
  // Page and generation are captured by value because start_ and generation_ may change meanwhile.
  std::weak_ptr<VLPagedList> weak = weak_from_this();
  auto success = [weak, page, generation](const base::Json& result) {
    if (auto self = weak.lock()) self->answered(page, generation, result);
  };
  auto fail = [weak, page, generation](const base::Error& error) {
    if (auto self = weak.lock()) self->failed(page, generation, error);
  };
  auto done = [weak, generation] {
    if (auto self = weak.lock()) self->finished(generation);
  };
  if (options_.verb == Verb::kPostJson) {
    VLRequest::shared().postB(options_.url, param, success, fail, done);
  } else {
    VLRequest::shared().get(options_.url, param, false, success, fail, done);
  }
}

void VLPagedList::answered(int64_t page, uint64_t generation, const base::Json& result) {
  if (generation != generation_) return;
  auto list = list_.lock();
  if (!list) return;
  const base::Json items = result.is_array() ? result : base::Json::array();
  const int64_t count = static_cast<int64_t>(items.size());
  // A full page promises more: with a page size of 20, 20 items keep the footer open and 19 end
  // it. A total of exactly 40 therefore takes a third, empty page to reach the end.
  if (auto footer = vl_load_vieu(*list)) footer->setState(count >= offset_ ? kFooterMore : kFooterEnd);
  start_ = page + 1;
  // The rows must be updated before succeedOutcome() reloads the list from them.
  if (options_.apply) options_.apply(items, page == 1);
  succeedOutcome();
  if (options_.after) options_.after(true);
}

void VLPagedList::failed(int64_t page, uint64_t generation, const base::Error& error) {
  // A failure from an older generation is dropped whole: no footer change, no outcome and no call
  // to after.
  if (generation != generation_) return;
  auto list = list_.lock();
  if (!list) return;
  auto footer = vl_load_vieu(*list);
  // A failed refresh may follow a load-more whose answer it dropped: the footer then offers
  // the page again instead of spinning for an answer that will never be applied.
  if (footer && (page != 1 || footer->state == kFooterLoading)) footer->setState(kFooterFailed);
  failOutcome(error);
  if (options_.after) options_.after(false);
}

void VLPagedList::finished(uint64_t generation) {
  // Counted down before the generation check, since dropped requests are pending too.
  --pending_;
  // If a second refresh overtakes the first load, the first one's end leaves the overlay up and
  // the newer request removes it.
  if (!blocking_ || generation != generation_) return;
  blocking_ = false;
  if (auto list = list_.lock()) {
    vl_removeLoadingView(*list);
    list->setUserInteractionEnabled(true);
  }
}

void VLPagedList::succeedOutcome() {
  if (auto table = table_.lock()) {
    suc(*table, options_.none_type, options_.none_call);
  } else if (auto grid = grid_.lock()) {
    suc(*grid, options_.none_type, options_.none_call);
  }
}

// Unlike success, this passes no none_type: the error goes along instead, and offline the
// network's empty state appears.
void VLPagedList::failOutcome(const base::Error& error) {
  if (auto table = table_.lock()) {
    fail(*table, error, options_.none_call);
  } else if (auto grid = grid_.lock()) {
    fail(*grid, error, options_.none_call);
  }
}
