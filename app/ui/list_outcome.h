// How every list ends a load: its table or collection reloads (laying itself out at once, as
// the platform's reloads do), ends a running pull-to-refresh, and shows or removes the empty
// state; a failure also shows the error's text as a toast and picks the empty state for a
// missing network (code 2) or another error. The footer's load-more state is the screen's.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/base/error.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/table_view.h"

// More than one section, or one section with at least one row (item).
bool table_hasDatas(const ui::TableView& table);
bool col_hasDatas(const ui::CollectionView& collection);
// Closes a header that is refreshing; nothing otherwise.
void table_refreshNormal(ui::TableView& table);
void col_refreshNormal(ui::CollectionView& collection);

// `suc:callback:` and `fail:callback:` of a table; `type` is the empty state shown when the
// list has nothing, `callback` the empty state's button (none: no button). The error's domain
// is the text shown.
void suc(ui::TableView& table, int64_t type, std::function<void()> callback);
void fail(ui::TableView& table, const base::Error& error, std::function<void()> callback);
// `suc:call:` and `fail:call:` of a collection.
void suc(ui::CollectionView& collection, int64_t type, std::function<void()> call);
void fail(ui::CollectionView& collection, const base::Error& error, std::function<void()> call);
