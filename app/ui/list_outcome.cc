// List outcomes of tables and collections.
#include "app/ui/list_outcome.h"

#include "app/foundation/screen_metrics.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"

namespace {

// Brings a table or collection to its final state after a load. The public overloads work out
// whether the list has data and pass that to one shared path for success and one for failure,
// since a plain scroll view cannot count its rows. Both paths first close a running refresh header
// and then settle the empty state.
constexpr int64_t kNetworkUnavailable = 2;

void refreshNormal(ui::ScrollView& list) {
  auto header = vl_refresh_vieu(list);
  // There may be no header, and one in state 0 is left alone.
  if (header && header->state != 0) header->hasRefreshDone();
}

void succeed(ui::ScrollView& list, bool has_data, int64_t type, std::function<void()> call) {
  refreshNormal(list);
  if (has_data) {
    vl_removeNone(list);
  } else {
    vl_showNone(list, type, std::move(call));
  }
}

void failed(ui::ScrollView& list, bool has_data, const base::Error& error,
            std::function<void()> call) {
  refreshNormal(list);
  // The toast goes on the first ancestor about as tall as the screen (the screen's root view,
  // at the latest the window).
  for (auto v = list.superview(); v; v = v->superview()) {
    // The added point tolerates an ancestor slightly shorter than the screen; the loop stops at
    // the first match, so one toast appears.
    if (v->bounds().height() + 1 >= VLScreenHeight()) {
      vl_showText(*v, error.domain);
      break;
    }
  }
  // A list that still has rows keeps them, and the toast alone reports the error.
  if (!has_data)
    vl_showNone(list, error.code == kNetworkUnavailable ? kVLNoneNet : kVLNoneError,
                std::move(call));
}

}  // namespace

bool table_hasDatas(const ui::TableView& table) {
  const int64_t sections = table.numberOfSections();
  return sections > 1 || (sections == 1 && table.numberOfRows(0) > 0);
}

bool col_hasDatas(const ui::CollectionView& collection) {
  const int64_t sections = collection.numberOfSections();
  return sections > 1 || (sections == 1 && collection.numberOfItems(0) > 0);
}

void table_refreshNormal(ui::TableView& table) { refreshNormal(table); }
void col_refreshNormal(ui::CollectionView& collection) { refreshNormal(collection); }

void suc(ui::TableView& table, int64_t type, std::function<void()> callback) {
  // Reloaded first, so that the check below counts the new rows.
  table.reloadData();
  succeed(table, table_hasDatas(table), type, std::move(callback));
}

// No reload here: the rows already shown stay and decide whether the empty state is needed.
void fail(ui::TableView& table, const base::Error& error, std::function<void()> callback) {
  failed(table, table_hasDatas(table), error, std::move(callback));
}

void suc(ui::CollectionView& collection, int64_t type, std::function<void()> call) {
  collection.reloadData();
  succeed(collection, col_hasDatas(collection), type, std::move(call));
}

void fail(ui::CollectionView& collection, const base::Error& error, std::function<void()> call) {
  failed(collection, col_hasDatas(collection), error, std::move(call));
}
