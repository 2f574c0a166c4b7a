// The unread counters of the member's activity lists (winks, visitors, favourites, matches,
// likes, gifts): pulled from the server on request, one pull at a time, and announced with
// "getUnread" after each successful pull. Counts never go below 0, and they belong to the member
// who pulled them: after a sign-out (or with another member signed in) they read 0 until the
// next pull, and an answer that arrives for a member no longer signed in is dropped.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/json.h"

class VLVFWUnread {
 public:
  static VLVFWUnread& shared();

  void pullUnread();
  // Winks + visitors + favourites + gifts (likes and matches are not part of it).
  int64_t getTotal() const;

  int64_t winkUnreadCount() const;
  int64_t visitUnreadCount() const;
  int64_t collectionUnreadCount() const;
  int64_t matchUnreadCount() const;
  int64_t likeUnreadCount() const;
  int64_t giftUnreadCount() const;
  bool vl_isRequesting() const { return requesting_; }

  // Fills the counters present in the dictionary (others keep their values).
  void setValuesForKeys(const base::Json& dictionary);
  // Back to 0 and no owner (tests, sign-out).
  void reset();

 private:
  VLVFWUnread() = default;
  // Zeroes the counters when they belong to another member than the signed-in one.
  void follow() const;

  struct Counts {
    int64_t wink = 0, visit = 0, collection = 0, match = 0, like = 0, gift = 0;
  };
  mutable Counts counts_;
  mutable std::string owner_;
  bool requesting_ = false;
};
