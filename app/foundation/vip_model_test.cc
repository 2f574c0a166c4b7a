// Member summaries: the signed-in member's record loaded once per run with retries on the
// manual clock, and other members from memory, the URL cache and the server.
#include "app/foundation/vip_model.h"

#include <gtest/gtest.h>

#include "app/foundation/internal/test_env.h"
#include "platform/base/notification_center.h"

namespace {

using testkit::ApiServer;
using vl_test::FoundationTest;

// The signed-in member's load and the loads of other members use this same path, so the counts
// below include both kinds.
constexpr char kVip[] = "api/v6/Qvpersonal/qvGetUserVip";

// Counts the summary notifications of each test in posted, on top of the server, clock and sign-in
// helpers of the base fixture.
class VipModelTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    observer_ = base::NotificationCenter::shared().add_observer(
        kVLGetUserVipInfo, [this](const base::Notification&) { ++posted; });
  }

  // City, age, gender and block flag are fixed, so tests can check them without passing them. The
  // gender and block values must arrive in gendr and isBloked.
  void add(const std::string& id, const std::string& name, bool vip) {
    testkit::ApiMember m;
    m.userId = id;
    m.userName = name;
    m.city = "Lyon";
    m.age = 33;
    m.gender = 2;
    m.isVip = vip;
    m.isBlock = true;
    api.add_member(m);
  }

  // One run of a Done callback, kept so that a test can check how often it ran as well as what it
  // received.
  struct Call {
    std::optional<base::Error> error;
    std::shared_ptr<VLVipModel> record;
  };
  // The callback refers to the caller's vector, which therefore has to outlive any answer still to
  // come.
  VLVipModel::Done collect(std::vector<Call>& calls) {
    return [&calls](const std::optional<base::Error>& e, std::shared_ptr<VLVipModel> r) {
      calls.push_back({e, std::move(r)});
    };
  }

  int posted = 0;

 private:
  base::ObserverToken observer_;
};

TEST_F(VipModelTest, SignedOutPullSendsAndPostsNothing) {
  VLVipModel::shared()->pullVip();
  // Queued work gets its chance to run first; otherwise the zero counts would prove little.
  base::RunLoop::main().run_pending();
  EXPECT_EQ(api.count(kVip), 0u);
  EXPECT_EQ(posted, 0);
}

TEST_F(VipModelTest, OwnSummaryLoadsOncePerRunAndAgainAfterClear) {
  sign_in_member("57");
  add("57", "Ava", true);
  auto me = VLVipModel::shared();
  me->pullVip();
  ASSERT_TRUE(pump_until([&] { return posted == 1; }));
  EXPECT_TRUE(me->vl_suc);
  EXPECT_EQ(me->userName, "Ava");
  EXPECT_EQ(me->city, "Lyon");
  EXPECT_EQ(me->age, 33);
  EXPECT_EQ(me->gendr, 2);
  EXPECT_TRUE(me->isPremium);
  EXPECT_TRUE(me->isBloked);
  EXPECT_FALSE(me->isDelete);
  EXPECT_EQ(api.requests_to(kVip).back().param("userId"), "57");

  // vl_suc is already true, so this call returns before building a request.
  me->pullVip();
  base::RunLoop::main().run_pending();
  EXPECT_EQ(api.count(kVip), 1u);

  VLVipModel::vl_clear();
  auto fresh = VLVipModel::shared();
  // The test still holds the old record, so the new one cannot reuse its address and the
  // comparison is reliable.
  EXPECT_NE(fresh, me);
  EXPECT_FALSE(fresh->vl_suc);
  fresh->pullVip();
  ASSERT_TRUE(pump_until([&] { return posted == 2; }));
  EXPECT_EQ(api.count(kVip), 2u);
}

// Nothing marks a load as under way, so both calls send a request and both answers post.
TEST_F(VipModelTest, SecondPullWhileTheFirstWaitsSendsAgain) {
  sign_in_member("57");
  add("57", "Ava", false);
  VLVipModel::shared()->pullVip();
  VLVipModel::shared()->pullVip();
  ASSERT_TRUE(pump_until([&] { return posted == 2; }));
  EXPECT_EQ(api.count(kVip), 2u);
}

TEST_F(VipModelTest, FailedOwnLoadRetriesAfterFiveSecondsUntilItSucceeds) {
  sign_in_member("57");
  add("57", "Ava", false);
  // The first two answers fail in different ways, by HTTP status and by envelope code; both have
  // to lead to a retry.
  api.script("GET", kVip,
             {ApiServer::http_status(500), ApiServer::envelope(7, "busy"),
              ApiServer::ok({{"userName", "Ava"}, {"isVip", true}})});
  VLVipModel::shared()->pullVip();
  // A deadline in the run loop shows that the failure has arrived and the retry timer is set.
  // Moving the clock before that would miss the timer.
  ASSERT_TRUE(pump_until([&] { return base::RunLoop::main().next_deadline().has_value(); }));
  EXPECT_EQ(api.count(kVip), 1u);
  for (int attempt = 2; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // The steps of 4.9 and 0.1 seconds add up to the five of kRetrySeconds, showing that the retry
    // comes neither earlier nor later.
    advance(4.9);
    base::RunLoop::main().run_pending();
    // A retry sent early is counted at once, before the server has it.
    EXPECT_EQ(VLRequest::shared().unanswered(), 0u);
    EXPECT_EQ(api.count(kVip), static_cast<size_t>(attempt - 1));
    advance(0.1);
    ASSERT_TRUE(pump_until([&] { return api.count(kVip) == static_cast<size_t>(attempt); }));
    // Only the second attempt fails again and sets a new timer; the third succeeds, so waiting for
    // a deadline there would fail.
    if (attempt == 2) {
      ASSERT_TRUE(pump_until([&] { return base::RunLoop::main().next_deadline().has_value(); }));
    }
  }
  ASSERT_TRUE(pump_until([&] { return posted == 1; }));
  EXPECT_TRUE(VLVipModel::shared()->isPremium);
  // Ten seconds would cover two more retries, so an unchanged count shows that success ended the
  // chain.
  advance(10);
  EXPECT_EQ(VLRequest::shared().unanswered(), 0u);
  EXPECT_EQ(api.count(kVip), 3u);
}

TEST_F(VipModelTest, SignOutAnswerEndsTheLoadWithoutRetry) {
  sign_in_member("57");
  api.answer("GET", kVip, ApiServer::envelope(401, "Signed out"));
  VLVipModel::shared()->pullVip();
  // The notice marks the arrival of the answer. The 30 seconds that follow are six retry periods,
  // in which no further request may appear.
  ASSERT_TRUE(pump_until([&] { return notices.size() == 1; }));
  advance(30);
  EXPECT_EQ(api.count(kVip), 1u);
  EXPECT_EQ(posted, 0);
}

TEST_F(VipModelTest, RetryFindsNoRecordAfterClear) {
  sign_in_member("57");
  api.answer("GET", kVip, ApiServer::http_status(500));
  VLVipModel::shared()->pullVip();
  ASSERT_TRUE(pump_until([&] { return base::RunLoop::main().next_deadline().has_value(); }));
  // The test keeps no pointer of its own, so this destroys the record and the timer's weak pointer
  // finds nothing when it fires.
  VLVipModel::vl_clear();
  advance(6);
  base::RunLoop::main().run_pending();
  EXPECT_EQ(api.count(kVip), 1u);
}

TEST_F(VipModelTest, EmptyIdFailsAtOnce) {
  std::vector<Call> calls;
  VLVipModel::pullVip("", collect(calls));
  // The run loop is not pumped before this check, so the callback must have run inside the call.
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].error);
  EXPECT_EQ(calls[0].error->domain, "error");
  EXPECT_EQ(calls[0].error->code, 0);
  EXPECT_FALSE(calls[0].record);
  EXPECT_EQ(api.count(kVip), 0u);
}

TEST_F(VipModelTest, UnknownMemberIsFetchedOnceAndCachedForNextTime) {
  sign_in_member("57");
  add("88", "Noor", true);
  std::vector<Call> calls;
  VLVipModel::pullVip("88", collect(calls));
  // Nothing is known of this member yet, so the callback has to wait for the server.
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(pump_until([&] { return calls.size() == 1; }));
  ASSERT_TRUE(calls[0].record);
  EXPECT_FALSE(calls[0].error);
  EXPECT_EQ(calls[0].record->userName, "Noor");
  EXPECT_TRUE(calls[0].record->vl_suc);
  EXPECT_EQ(VLVipModel::ID_vips().at("88"), calls[0].record);
  // Loaded in this run: answered from memory with no request.
  VLVipModel::pullVip("88", collect(calls));
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(api.count(kVip), 1u);

  // Next run (memory gone): the URL cache fills ID_vips before the server answers.
  VLVipModel::ID_vips().clear();
  // Holding back the server's answer leaves the URL cache as the only possible source of the
  // record checked next.
  api.answer("GET", kVip, ApiServer::never());
  std::vector<Call> later;
  VLVipModel::pullVip("88", collect(later));
  ASSERT_TRUE(VLVipModel::ID_vips().count("88"));
  EXPECT_EQ(VLVipModel::ID_vips().at("88")->userName, "Noor");
  EXPECT_FALSE(VLVipModel::ID_vips().at("88")->vl_suc);
  // The record from the URL cache is in the map but has not been handed to the callback.
  EXPECT_TRUE(later.empty());
  // The held request is now answered, and the callback gets its single call from the server's
  // record.
  api.restore("GET", kVip);
  api.release_held();
  ASSERT_TRUE(pump_until([&] { return later.size() == 1; }));
}

TEST_F(VipModelTest, SeededMemberIsReportedTwice) {
  sign_in_member("57");
  // Name and premium flag differ from the seeded ones, so the two calls can be told apart.
  add("88", "Noor (server)", false);
  VLVipModel::save("88", "Noor", "https://img/n.jpg", std::nullopt, true);
  std::vector<Call> calls;
  VLVipModel::pullVip("88", collect(calls));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record->userName, "Noor");
  EXPECT_TRUE(calls[0].record->isPremium);
  EXPECT_FALSE(calls[0].record->vl_suc);
  ASSERT_TRUE(pump_until([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls[1].record->userName, "Noor (server)");
  EXPECT_FALSE(calls[1].record->isPremium);
  EXPECT_TRUE(calls[1].record->vl_suc);
}

TEST_F(VipModelTest, SeedWritesTheAnswerTheServerWouldHaveSent) {
  VLVipModel::save("91", std::nullopt, "https://img/a.jpg", "https://img/a_t.jpg", false);
  auto cached = VLRequest::shared().cache(VLURL::getVipInfo(), base::ParamMap{{"userId", "91"}});
  ASSERT_TRUE(cached);
  // The lookup returns the inner result without the code and message around it. The name was not
  // given, so its key is absent rather than empty.
  EXPECT_EQ(*cached, (base::Json{{"isVip", false},
                                 {"userId", "91"},
                                 {"avatarImg", "https://img/a.jpg"},
                                 {"avatarImgThumb", "https://img/a_t.jpg"}}));
  // An empty id returns before either cache is touched.
  VLVipModel::save("", "Nobody", std::nullopt, std::nullopt, true);
  EXPECT_FALSE(VLVipModel::ID_vips().count(""));
}

TEST_F(VipModelTest, AnswerWithoutIdIsStoredUnderTheRequestedId) {
  sign_in_member("57");
  // The answer has no userId and carries a key the table does not know. The record is still found
  // under "404", with its own userId left empty.
  api.answer("GET", kVip, ApiServer::ok({{"userName", "Ghost"}, {"isDelete", 1}, {"other", 5}}));
  std::vector<Call> calls;
  VLVipModel::pullVip("404", collect(calls));
  ASSERT_TRUE(pump_until([&] { return calls.size() == 1; }));
  auto record = VLVipModel::ID_vips().at("404");
  EXPECT_EQ(record, calls[0].record);
  EXPECT_TRUE(record->userId.empty());
  EXPECT_TRUE(record->isDelete);
}

TEST_F(VipModelTest, FailedFetchHandsTheErrorOnceWithoutRetry) {
  sign_in_member("57");
  std::vector<Call> calls;
  VLVipModel::pullVip("12345", collect(calls));  // not a member of the server
  ASSERT_TRUE(pump_until([&] { return calls.size() == 1; }));
  ASSERT_TRUE(calls[0].error);
  EXPECT_EQ(calls[0].error->code, ApiServer::kCodeNoSuchMember);
  EXPECT_EQ(calls[0].error->domain, "The member does not exist");
  EXPECT_FALSE(calls[0].record);
  // Unlike the signed-in member's load, this one sets no timer, so the count stays at one after
  // six retry periods.
  advance(30);
  EXPECT_EQ(api.count(kVip), 1u);
}

TEST_F(VipModelTest, WrongShapedResultFillsNothing) {
  // A record outside a shared_ptr is enough here, since filling does not use the weak pointer that
  // pullVip needs.
  VLVipModel record;
  record.setValuesForKeys({1, 2, 3});
  // A number for a text and an object for a number leave the defaults in place, while "yes" does
  // turn the flag on.
  record.setValuesForKeys({{"userName", 5}, {"age", {{"x", 1}}}, {"isVip", "yes"}});
  EXPECT_TRUE(record.userName.empty());
  EXPECT_EQ(record.age, 0);
  EXPECT_TRUE(record.isPremium);  // the text form of a flag, as key-value filling reads it
}

}  // namespace
