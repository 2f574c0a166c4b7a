// Feeds the records of a paged member list: each answer's array becomes records of the owner's
// `data_sources` type; page 1 replaces them, later pages append.
//   list_ = VLFeedList(grid, grid, {.url = VLURL::actives(), .verb =
//   VLPagedList::Verb::kPostJson});
#pragma once

#include <memory>

#include "app/ui/paged_list.h"

// `owner` holds `data_sources` (a vector of shared records with a `parser`); `list` is the table
// or collection that shows them. The owner is held weakly.
template <class Owner, class List>
std::shared_ptr<VLPagedList> VLFeedList(const std::shared_ptr<Owner>& owner,
                                        const std::shared_ptr<List>& list,
                                        VLPagedList::Options options) {
  using Record = typename decltype(Owner::data_sources)::value_type::element_type;
  std::weak_ptr<Owner> weak = owner;
  options.apply = [weak](const base::Json& items, bool replace) {
    auto o = weak.lock();
    if (!o) return;
    auto rows = Record::parser(items);
    if (replace) o->data_sources.clear();
    o->data_sources.insert(o->data_sources.end(), rows.begin(), rows.end());
  };
  return VLPagedList::attach(list, std::move(options));
}
