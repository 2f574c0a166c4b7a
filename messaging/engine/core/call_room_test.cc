// Real-time call rooms between two engines through the flat functions and the routing server:
// joining lists the members, the members' data and the room's inner and outer data are shared,
// and only members may use the room.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "messaging/engine/core/any_listener_test_util.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_rtc.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

// Checks the form alone, 32 lower-case hex digits, for session ids and tokens whose values the
// test does not spell out.
bool IsHexDigest(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The braces zero the whole entry first. snprintf then cuts an id that is too long for the field
// and still ends it with a null character.
CIdNameEntry Key(const char* id) {
  CIdNameEntry entry{};
  std::snprintf(entry.id, sizeof(entry.id), "%s", id);
  return entry;
}

class CallRoomTest : public MemberCallsTest {
 protected:
  static AnyResult Done() { return {kCodeOk, "", 0, {}}; }
  // The text of a member list is the session and the opener with a bar between them. The default
  // "|" has both parts empty, as the plain list queries return it; a join returns, for example, a
  // digest followed by "|alice".
  static AnyResult Listed(std::vector<std::string> items, std::string text = "|") {
    // The count is taken before items is moved into the result.
    const int64_t n = static_cast<int64_t>(items.size());
    return {kCodeOk, std::move(text), n, std::move(items)};
  }
  // Answers with room data hold key=value items and an empty text, without the bar of a member
  // list.
  static AnyResult Pairs(std::vector<std::string> items) {
    const int64_t n = static_cast<int64_t>(items.size());
    return {kCodeOk, "", n, std::move(items)};
  }
};

// Takes one room from opening to closing. The steps share its state, so their order matters: bob's
// data requests need his join, and the refusals near the end need his exit.
TEST_F(CallRoomTest, TwoMembersJoinShareTheirDataAndTheRoomsData) {
  SignInBoth();
  const AnyResult opened = Call(a_.get(), [](AnyRecorder* l) { join_rtcroom_datas("call-1", l, 1, 0); });
  ASSERT_EQ(opened.code, kCodeOk);
  EXPECT_EQ(opened.items, std::vector<std::string>{"alice"});
  // Cut out of alice's answer so that bob's join can be compared with it. Without a bar, find
  // returns npos and the whole text is taken, and the comparison two lines on then fails.
  const std::string session = opened.text.substr(0, opened.text.find('|'));
  EXPECT_TRUE(IsHexDigest(session)) << opened.text;
  EXPECT_EQ(opened.text, session + "|alice");
  // The second member sees both, the same session, and who opened the room.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { join_rtcroom_datas("call-1", l, 1, 0); }),
            Listed({"alice", "bob"}, session + "|alice"));
  // A room has one type.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { join_rtcroom_datas("call-1", l, 2, 0); }).code, 1);

  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { get_rtcusers("call-1", 1, l); }),
            Listed({"alice", "bob"}));
  // The number after the room id sets the order: 1 lists alice first, as she joined, and 2 turns
  // the list round.
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { get_rtcusers("call-1", 2, l); }),
            Listed({"bob", "alice"}));

  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) {
              rtc_set_user_data("call-1", 1, {{"mic", "on"}, {"cam", "off"}}, "", "", l);
            }),
            Done());
  // Only cam is sent this time. It replaces the earlier "off", while mic keeps its value, so new
  // data is merged into the old: the next query shows alice:mic=on:cam=on.
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) {
              rtc_set_user_data("call-1", 1, {{"cam", "on"}}, "KS:Sig", "{}", l);
            }),
            Done());
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { get_rtcuser_datas("call-1", 1, l); }),
            Listed({"alice:mic=on:cam=on", "bob"}));
  // The plain list leaves the data out even though alice now has some.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { get_rtcusers("call-1", 1, l); }),
            Listed({"alice", "bob"}));
  // Carol is not in the room; she is left out of the answer without making it an error.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { rtc_get_user_data("call-1", {"alice", "carol"}, l); }),
            Listed({"alice:mic=on:cam=on"}));

  // Inner and outer data are kept apart.
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) {
              rtc_put_i_datas("call-1", 1, "layout", "grid", "", "", l);
            }),
            Done());
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) {
              rtc_put_o_datas("call-1", 1, "topic", "dinner", nullptr, nullptr, l);
            }),
            Done());
  const CIdNameEntry layout = Key("layout");
  EXPECT_EQ(Call(b_.get(), [&](AnyRecorder* l) { rtc_get_i_datas("call-1", 1, &layout, 1, l); }),
            Pairs({"layout=grid"}));
  // A key that exists only in the inner data is no error here: the call succeeds with no items.
  EXPECT_EQ(Call(b_.get(), [&](AnyRecorder* l) { rtc_get_o_datas("call-1", 1, &layout, 1, l); }),
            Pairs({}));
  // A null key list with count 0 asks for all the outer data.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { rtc_get_o_datas("call-1", 1, nullptr, 0, l); }),
            Pairs({"topic=dinner"}));
  EXPECT_EQ(server_.CallRoomData("call-1", 1, 1, "layout"), "grid");
  // Bob deletes an entry that alice stored, so a member may remove data written by another.
  EXPECT_EQ(Call(b_.get(), [&](AnyRecorder* l) {
              rtc_del_i_datas("call-1", 1, &layout, 1, "KS:Sig", "{\"del\":1}", l);
            }),
            Done());
  EXPECT_EQ(Call(a_.get(), [&](AnyRecorder* l) { rtc_get_i_datas("call-1", 1, &layout, 1, l); }),
            Pairs({}));
  EXPECT_FALSE(server_.CallRoomData("call-1", 1, 1, "layout").has_value());

  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { rtc_user_state("call-1", "speaking", l); }),
            Done());
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { send_rtcping("call-1", l); }), Done());
  const AnyResult token = Call(b_.get(), [](AnyRecorder* l) { rtc_token("call-1", l, 1, 0); });
  EXPECT_EQ(token.code, kCodeOk);
  EXPECT_TRUE(IsHexDigest(token.text));
  const auto members = server_.CallMembers("call-1");
  ASSERT_EQ(members.size(), 2u);
  // Members are listed in joining order, so index 1 is bob, with the state and the single ping
  // sent above.
  EXPECT_EQ(members[1].state, "speaking");
  EXPECT_EQ(members[1].pings, 1);

  // After leaving, bob is no member: his requests are refused and the list has alice alone.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { exit_rtcroom("call-1", l); }), Done());
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { send_rtcping("call-1", l); }).code, 1);
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) {
              rtc_put_i_datas("call-1", 1, "layout", "list", "", "", l);
            }).code,
            1);
  // Even reading the list needs membership; alice, still inside, gets it in the next call.
  EXPECT_EQ(Call(b_.get(), [](AnyRecorder* l) { get_rtcusers("call-1", 1, l); }).code, 1);
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { get_rtcusers("call-1", 1, l); }),
            Listed({"alice"}));
  // The last member leaving closes the room.
  EXPECT_EQ(Call(a_.get(), [](AnyRecorder* l) { exit_rtcroom("call-1", l); }), Done());
  EXPECT_TRUE(server_.CallMembers("call-1").empty());
}

}  // namespace
}  // namespace KeshCloud
