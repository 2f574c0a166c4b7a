// The API server's coin and gift routes over HTTP: a gift is charged at its catalogue price
// times the quantity, refused whole (nothing charged, nothing delivered) beyond the balance or
// with bad fields, and the receiver's list pages per sender and gift with its total.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "testkit/api/api_server.h"

namespace testkit {
namespace {

constexpr char kCoins[] = "/api/v6/Qvuser/getMyCoin";
constexpr char kSend[] = "/api/v6/Gift/send";
constexpr char kTotal[] = "/api/v6/Gift/total";

class GiftRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api.running());
    api.add_member({.userId = "1", .userName = "Ann", .age = 30, .gender = 2});
    api.add_member({.userId = "2", .userName = "Ben", .avatarImgThumb = "b", .age = 33, .gender = 1});
    api.add_member({.userId = "3", .userName = "Cal", .age = 29, .gender = 1});
    tokens["1"] = api.sign_in("1");
    tokens["2"] = api.sign_in("2");
    tokens["3"] = api.sign_in("3");
  }
  base::Json call(const std::string& who, const std::string& method, const std::string& path,
                  const base::Json& body = {}) {
    httplib::Client client("127.0.0.1", api.peer().port());
    httplib::Headers headers{{"x-access-token", tokens[who]}};
    httplib::Result res = method == "GET" ? client.Get(path, headers)
                                          : client.Post(path, headers, body.dump(),
                                                        "application/json");
    if (!res || res->status != 200) return nullptr;
    return base::Json::parse(res->body, nullptr, false);
  }
  int64_t coin(const std::string& who) {
    return call(who, "GET", kCoins)["result"]["coin"].get<int64_t>();
  }
  base::Json received(const std::string& who, int start, int offset) {
    return call(who, "GET", "/api/v6/Gift/myReceived?offset=" + std::to_string(offset) +
                                "&start=" + std::to_string(start))["result"];
  }
  ApiServer api;
  std::map<std::string, std::string> tokens;
};

TEST_F(GiftRoutes, AGiftIsChargedAtItsPriceAndDeliveredToTheReceiver) {
  EXPECT_EQ(coin("1"), ApiServer::kStartingCoins);
  // Rose (ID 1) costs 10: three of them 30; a Coffee (ID 2, 15) as a number.
  ASSERT_EQ(call("1", "POST", kSend, {{"number", 3}, {"userId", "2"}, {"giftIndex", "1"}})["code"], 1);
  ASSERT_EQ(call("1", "POST", kSend, {{"number", 1}, {"userId", 2}, {"giftIndex", "2"}})["code"], 1);
  ASSERT_EQ(call("1", "POST", kSend, {{"number", 2}, {"userId", "2"}, {"giftIndex", "1"}})["code"], 1);
  EXPECT_EQ(coin("1"), 100 - 30 - 15 - 20);
  EXPECT_EQ(api.coins("1"), 35);
  EXPECT_EQ(coin("2"), ApiServer::kStartingCoins);  // receiving costs and pays nothing
  const base::Json list = received("2", 1, 20);
  ASSERT_EQ(list.size(), 2u);
  // Newest first, one item per sender and gift with its total.
  EXPECT_EQ(list[0]["giftIndex"], 1);
  EXPECT_EQ(list[0]["total"], 5);
  EXPECT_EQ(list[0]["userId"], "1");
  EXPECT_EQ(list[0]["userName"], "Ann");
  EXPECT_EQ(list[0]["gender"], 2);
  EXPECT_EQ(list[1]["giftIndex"], 2);
  EXPECT_EQ(list[1]["total"], 1);
  EXPECT_EQ(call("2", "GET", kTotal)["result"]["receivedTotal"], 6);
  EXPECT_EQ(call("1", "GET", kTotal)["result"]["receivedTotal"], 0);
  EXPECT_TRUE(received("1", 1, 20).empty());
  // Pages.
  EXPECT_EQ(received("2", 1, 1).size(), 1u);
  EXPECT_EQ(received("2", 2, 1)[0]["giftIndex"], 2);
  EXPECT_TRUE(received("2", 3, 1).empty());
  const base::Json sent = call("1", "GET", "/api/v6/Gift/mySend?offset=20&start=1")["result"];
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["userId"], "2");
}

TEST_F(GiftRoutes, RefusedGiftsChargeAndDeliverNothing) {
  api.set_coins("1", 40);
  struct Case {
    base::Json body;
    int64_t code;
  } cases[] = {
      // Crown (ID 12) costs 300; two Chocolates (25) 50: beyond 40 either way.
      {{{"number", 1}, {"userId", "2"}, {"giftIndex", "12"}}, 1007},
      {{{"number", 2}, {"userId", "2"}, {"giftIndex", "4"}}, 1007},
      {{{"number", 1}, {"giftIndex", "1"}}, ApiServer::kCodeBadParameters},
      {{{"number", 1}, {"userId", ""}, {"giftIndex", "1"}}, ApiServer::kCodeBadParameters},
      {{{"number", 1}, {"userId", "1"}, {"giftIndex", "1"}}, ApiServer::kCodeBadParameters},
      {{{"number", 1}, {"userId", "99"}, {"giftIndex", "1"}}, ApiServer::kCodeNoSuchMember},
      {{{"number", 1}, {"userId", "2"}, {"giftIndex", "13"}}, ApiServer::kCodeBadParameters},
      {{{"number", 1}, {"userId", "2"}, {"giftIndex", "1x"}}, ApiServer::kCodeBadParameters},
      {{{"number", 1}, {"userId", "2"}}, ApiServer::kCodeBadParameters},
      {{{"number", 0}, {"userId", "2"}, {"giftIndex", "1"}}, ApiServer::kCodeBadParameters},
      {{{"number", 6}, {"userId", "2"}, {"giftIndex", "1"}}, ApiServer::kCodeBadParameters},
      {{{"number", "2"}, {"userId", "2"}, {"giftIndex", "1"}}, ApiServer::kCodeBadParameters},
  };
  for (const Case& c : cases) {
    const base::Json answer = call("1", "POST", kSend, c.body);
    EXPECT_EQ(answer["code"], c.code) << c.body.dump();
    EXPECT_FALSE(answer["msg"].get<std::string>().empty()) << c.body.dump();
  }
  EXPECT_EQ(coin("1"), 40);
  EXPECT_TRUE(received("2", 1, 20).empty());
  // The whole balance may be spent: four Roses make exactly 40.
  ASSERT_EQ(call("1", "POST", kSend, {{"number", 4}, {"userId", "2"}, {"giftIndex", "1"}})["code"], 1);
  EXPECT_EQ(coin("1"), 0);
  // Signed out callers are turned away.
  tokens["1"] = "nobody";
  EXPECT_EQ(call("1", "GET", kCoins)["code"], ApiServer::kCodeSignedOut);
}

// New gifts count in the unread counts until the receiver's list shows them.
TEST_F(GiftRoutes, NewGiftsCountUntilTheReceivedListShowsThem) {
  auto unread = [&](const std::string& who) {
    return call(who, "GET", "/api/v6/Qvhot/qvMessageCount")["result"]["giftUnreadCount"];
  };
  EXPECT_EQ(unread("2"), 0);
  ASSERT_EQ(call("1", "POST", kSend, {{"number", 1}, {"userId", "2"}, {"giftIndex", "2"}})["code"],
            1);
  ASSERT_EQ(call("1", "POST", kSend, {{"number", 2}, {"userId", "2"}, {"giftIndex", "1"}})["code"],
            1);
  ASSERT_EQ(call("3", "POST", kSend, {{"number", 1}, {"userId", "2"}, {"giftIndex", "1"}})["code"],
            1);
  EXPECT_EQ(unread("2"), 3);
  EXPECT_EQ(unread("1"), 0);
  // The first page of one item shows Cal's rose: that one is seen.
  ASSERT_EQ(received("2", 1, 1).size(), 1u);
  EXPECT_EQ(unread("2"), 2);
  // A block hides the sender's gifts from the count, as from the other lists.
  api.add_block("2", "1");
  EXPECT_EQ(unread("2"), 0);
  api.add_member({.userId = "4", .userName = "Dee", .age = 40, .gender = 2});
  tokens["4"] = api.sign_in("4");
  ASSERT_EQ(call("4", "POST", kSend, {{"number", 1}, {"userId", "2"}, {"giftIndex", "1"}})["code"],
            1);
  EXPECT_EQ(unread("2"), 1);
  received("2", 1, 20);
  EXPECT_EQ(unread("2"), 0);
  // The other counts are still there beside it.
  EXPECT_TRUE(
      call("2", "GET", "/api/v6/Qvhot/qvMessageCount")["result"].contains("winkUnreadCount"));
}

}  // namespace
}  // namespace testkit
