// One paged list of the app: a table or collection whose rows come from one endpoint page by
// page ("start" from 1, "offset" the page size). It owns the pull-to-refresh header and the
// load-more footer of its list, asks for page 1 on a refresh and for the next page on a
// load-more, sets the footer from the size of each answer, hands the answer's array to the
// screen to replace or extend its rows, and ends with the list's outcome (reload, empty state,
// toast). An answer to a request made before a newer refresh started is dropped, so a list never
// mixes the pages of two refreshes (of two filters, say).
//   list_ = VLPagedList::attach(table_, {.url = VLURL::viewMeList(), .none_type = kVLNoneVisitor,
//                                        .apply = [this](const base::Json& page, bool replace) {
//                                          ... }});
//   list_->begin();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/param_map.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/table_view.h"

class VLPagedList : public std::enable_shared_from_this<VLPagedList> {
 public:
  static constexpr int64_t kPageSize = 20;

  enum class Verb {
    kGet,       // query parameters, numbers as decimal text; never cached
    kPostJson,  // a JSON body, numbers as JSON integers
  };
  // The answer's array (empty when "result" is no array); `replace` on page 1, else appended.
  // Runs before the list reloads.
  using Apply = std::function<void(const base::Json& items, bool replace)>;

  struct Options {
    std::string url;
    Verb verb = Verb::kGet;
    // Empty-state type shown when the list ends up with nothing.
    int64_t none_type = 0;
    // The empty state's button, none for no button.
    std::function<void()> none_call;
    // The list's own parameters, read at every request; "offset" and "start" follow them.
    std::function<base::ParamMap()> params;
    Apply apply;
    // After an answer was applied (success) or reported (failure), for screens that follow the
    // list (badges, counters). Optional.
    std::function<void(bool succeeded)> after;
  };

  // Attaches the header and the footer to the list (once) and aims both at the new paged list.
  static std::shared_ptr<VLPagedList> attach(const std::shared_ptr<ui::TableView>& table,
                                             Options options);
  static std::shared_ptr<VLPagedList> attach(const std::shared_ptr<ui::CollectionView>& grid,
                                             Options options);

  // The first load of a screen: the loading overlay over the list, the list's touches blocked
  // until the answer, and a refresh.
  void begin();
  // Page 1, whatever page comes next; the header shows that it runs. A refresh asked for in code
  // is not held back by a running load-more: that load-more's answer is dropped.
  void refresh();
  // The next page (the footer's action).
  void loadMore();

  // The header's action: the request for page 1.
  void pageOne();

  int64_t start() const { return start_; }
  int64_t offset() const { return offset_; }
  void setOffset(int64_t offset) { offset_ = offset; }
  // Requests whose answer is still to come (dropped ones included).
  int pending() const { return pending_; }
  const Options& options() const { return options_; }

 private:
  VLPagedList(std::shared_ptr<ui::ScrollView> list, Options options);
  void request(int64_t page);
  void answered(int64_t page, uint64_t generation, const base::Json& result);
  void failed(int64_t page, uint64_t generation, const base::Error& error);
  void finished(uint64_t generation);
  void succeedOutcome();
  void failOutcome(const base::Error& error);

  std::weak_ptr<ui::ScrollView> list_;
  std::weak_ptr<ui::TableView> table_;
  std::weak_ptr<ui::CollectionView> grid_;
  Options options_;
  int64_t start_ = 1;
  int64_t offset_ = kPageSize;
  // Grows with every refresh; an answer of an older generation is dropped.
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool blocking_ = false;
};
