// Messages and conversations decoded from real store rows: the store saves them, a second
// connection reads the row as a map of column names, and the model decodes every column.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "messaging/engine/store/message_store.h"
#include "messaging/model/combine_message.h"
#include "messaging/model/conversation.h"
#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/message.h"
#include "messaging/model/text_message.h"
#include "platform/base/container.h"

namespace {

using base::Json;

// The message columns under the names the model reads.
constexpr char kMessageRow[] =
    "SELECT id AS id, target_id AS target_id, category_id AS conversation_category, "
    "message_direction AS message_direction, sender_id AS sender_user_id, read_status AS "
    "read_status, send_status AS send_status, receive_time AS receive_time, send_time AS "
    "send_time, clazz_name AS object_name, content AS content, extra_content AS extra, "
    "delete_time AS destructTime FROM KST_MESSAGE WHERE id=?";
// The LEFT JOIN keeps the conversation row even when latest_msgid matches no message; the m
// columns are then NULL, and Row leaves them out. The placeholders are in the order Row binds
// them, text first and number second.
constexpr char kConversationRow[] =
    "SELECT c.category_id AS conversation_category, c.target_id AS target_id, "
    "c.conversation_title AS conversation_title, c.unread_count AS unread_count, c.is_top AS "
    "is_top, c.draft_message AS draft_message, c.latest_msgid AS last_message_id, m.read_status "
    "AS read_status, m.send_status AS send_status, m.receive_time AS receive_time, m.send_time "
    "AS send_time, m.clazz_name AS object_name, m.sender_id AS sender_user_id, m.content AS "
    "content FROM KST_CONVERSATION c LEFT JOIN KST_MESSAGE m ON m.id = c.latest_msgid WHERE "
    "c.target_id=? AND c.category_id=?";

// Gives each test a store in its own temporary folder and a second, read-only connection to the
// same database, so what the model decodes is what the store really wrote. Tests write through
// store_, read through Row or MessageRow, and pass the map to the model.
class StoreRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The content types must be registered before a row is decoded, since a row whose object_name
    // is unknown gets no content.
    ks_model::testing::Registry();
    // The store has to open first: a read-only SQLite connection does not create a missing file,
    // so the second open relies on the database being there already.
    ASSERT_TRUE(store_.Open(path_, "app-key", "me"));
    ASSERT_EQ(sqlite3_open_v2((path_ + "storage").c_str(), &db_, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed halfway. db_ may then still be null, which
    // sqlite3_close accepts as a no-op.
    sqlite3_close(db_);
    store_.Close();
  }

  // One row as a map: integers as numbers, texts as strings, NULL columns left out.
  Json Row(const char* sql, const std::string& text, int64_t number) {
    sqlite3_stmt* stmt = nullptr;
    Json row = Json::object();
    // A fatal ASSERT cannot be used in a function that returns a value, so a bad statement is
    // recorded as a failure and an empty object goes back to the caller.
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_);
      return row;
    }
    // An empty text picks the one-parameter form, with the number at position 1. Otherwise the
    // text takes position 1 and the number position 2, as in kConversationRow, so an empty target
    // id cannot be looked up this way.
    if (text.empty()) {
      sqlite3_bind_int64(stmt, 1, number);
    } else {
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
      // depend on the caller's string.
      sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 2, number);
    }
    // One step reads the first row and ignores later ones. When nothing matches, the result is an
    // empty object and no failure is recorded.
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const std::string name = sqlite3_column_name(stmt, i);
        // The stored type is asked for before the value is read, because a converting read would
        // make the type undefined. Besides NULL, float and blob columns also end in the default
        // branch and are left out.
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            row[name] = sqlite3_column_int64(stmt, i);
            break;
          case SQLITE_TEXT:
            // SQLite returns unsigned characters that it owns only for a while; the assignment
            // copies them into the JSON string before the statement is finalized.
            row[name] = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            break;
          default:
            break;
        }
      }
    }
    sqlite3_finalize(stmt);
    return row;
  }
  // The empty text selects Row's single-parameter binding, which is what the lone id placeholder
  // needs.
  Json MessageRow(int64_t id) { return Row(kMessageRow, "", id); }

  // Direction drives the other fields: 1 gives a message from ben with received status 1 and a
  // UID, 0 gives one from me with status 0 and an empty UID. The target is ben in both cases.
  KeshCloud::CSaveMessageArgs Args(const std::string& object_name, const std::string& content,
                                   int32_t direction) {
    KeshCloud::CSaveMessageArgs m;
    m.target_id = "ben";
    m.category = 1;
    m.object_name = object_name;
    m.sender_id = direction ? "ben" : "me";
    m.content = content;
    m.direction = direction;
    m.sent_status = 30;
    m.received_status = direction ? 1 : 0;
    // The two times differ only in their milliseconds, 123 for sent and 456 for received, so a
    // mix-up of the two columns shows in the tests that compare them.
    m.sent_time = 1700000000123;
    m.received_time = 1700000000456;
    m.message_uid = direction ? "UID-1" : "";
    m.keep_time = true;
    return m;
  }

  // path_ is built from dir_, so dir_ must be declared before it. Members are destroyed in reverse
  // order, so the folder also outlives store_.
  base::TempDir dir_;
  const std::string path_ = dir_.path().string() + "/";
  KeshCloud::CMessageStore store_;
  sqlite3* db_ = nullptr;
};

TEST_F(StoreRows, EveryMessageColumnReachesItsField) {
  const int64_t id = store_.SaveMessage(
      Args("KS:TxtMsg", R"({"content":"hello","extra":"inner","burnDuration":20})", 1));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(store_.SetMessageExtra(id, "outer extra"));
  ASSERT_TRUE(store_.SetMessageDeleteTime(id, 1700000100));
  // Replaces the 30 that Args saved, so the 50 expected below can only come from the updated
  // column.
  ASSERT_TRUE(store_.SetSentStatus(id, 50));

  const Json row = MessageRow(id);
  // The query selects 13 columns and Row drops NULL ones, so a size of 13 shows that each column
  // holds a value before the fields are compared.
  ASSERT_EQ(row.size(), 13u) << row.dump();
  auto message = KSMessage::messageWithJSON(row);
  EXPECT_EQ(message->messageId, id);
  EXPECT_EQ(message->targetId, "ben");
  EXPECT_EQ(message->conversationType, 1u);
  EXPECT_EQ(message->messageDirection, KSMessage::kDirectionReceive);
  EXPECT_EQ(message->senderUserId, "ben");
  EXPECT_EQ(message->receivedStatus, 1u);
  EXPECT_EQ(message->sentStatus, 50u);
  EXPECT_EQ(message->receivedTime, 1700000000456);
  EXPECT_EQ(message->sentTime, 1700000000123);
  EXPECT_EQ(message->objectName, "KS:TxtMsg");
  // Two different extras are in play: the row's own column holds "outer extra", while the
  // content's JSON holds "inner". Each must land on its own object.
  EXPECT_EQ(message->extra, "outer extra");
  EXPECT_EQ(message->destructTime, 1700000100);
  auto text = std::dynamic_pointer_cast<KSTextMessage>(message->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hello");
  EXPECT_EQ(text->extra, "inner");
  // The wire key is burnDuration, but the value 20 arrives in destructDuration.
  EXPECT_EQ(text->destructDuration, 20u);
}

TEST_F(StoreRows, DirectionUnregisteredNamesAndMissingKeys) {
  const int64_t sent = store_.SaveMessage(Args("KS:TxtMsg", R"({"content":"mine"})", 0));
  auto own = KSMessage::messageWithJSON(MessageRow(sent));
  EXPECT_EQ(own->messageDirection, KSMessage::kDirectionSend);

  // The store accepts a name the registry does not know. The model then keeps the name but leaves
  // content null, so readers of content must check it.
  const int64_t odd = store_.SaveMessage(Args("App:NotRegistered", R"({"a":1})", 1));
  auto unknown = KSMessage::messageWithJSON(MessageRow(odd));
  EXPECT_EQ(unknown->objectName, "App:NotRegistered");
  EXPECT_EQ(unknown->content, nullptr);

  // The direction may also come as a JSON boolean: false reads as send and true as receive,
  // matching the integers 0 and 1.
  auto bare = KSMessage::messageWithJSON(Json{{"message_direction", false}});
  EXPECT_EQ(bare->messageDirection, KSMessage::kDirectionSend);
  EXPECT_EQ(bare->content, nullptr);
  EXPECT_EQ(KSMessage::messageWithJSON(Json{{"message_direction", true}})->messageDirection,
            KSMessage::kDirectionReceive);
  // A value that is not an object still gives a message with default fields, not a null pointer.
  EXPECT_EQ(KSMessage::messageWithJSON(Json::array())->messageId, 0);
}

// A received message's JSON is the peer's even when read back from this device's store.
TEST_F(StoreRows, LocalPathsSurviveOnlyInThisDevicesOwnMessages) {
  // The same JSON is stored once as sent and once as received, so the direction decides whether
  // the path survives. This test installs no recorded-file check, so the received copy loses its
  // localPath, while its name, which is no path on this device, is kept.
  const std::string json = R"({"localPath":"/data/me/merged.html","name":"merged.html"})";
  auto own =
      KSMessage::messageWithJSON(MessageRow(store_.SaveMessage(Args("KS:CombineMsg", json, 0))));
  auto own_combine = std::dynamic_pointer_cast<KSCombineMessage>(own->content);
  ASSERT_NE(own_combine, nullptr);
  EXPECT_EQ(own_combine->localPath(), "/data/me/merged.html");

  auto peer =
      KSMessage::messageWithJSON(MessageRow(store_.SaveMessage(Args("KS:CombineMsg", json, 1))));
  auto peer_combine = std::dynamic_pointer_cast<KSCombineMessage>(peer->content);
  ASSERT_NE(peer_combine, nullptr);
  EXPECT_FALSE(peer_combine->localPath().has_value());
  EXPECT_EQ(peer_combine->name(), "merged.html");
}

TEST_F(StoreRows, ConversationRowWithItsLatestMessage) {
  const int64_t id = store_.SaveMessage(Args("KS:TxtMsg", R"({"content":"latest"})", 1));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(store_.SetConversationTop("ben", 1, 1, false));
  ASSERT_TRUE(store_.SaveDraft("ben", 1, "half a thought"));
  ASSERT_TRUE(store_.SetConversationTitle("ben", 1, "Ben"));

  // The message columns in this row come through the join on latest_msgid, so the status, time and
  // sender checks below also prove that the conversation points at the message just saved.
  const Json row = Row(kConversationRow, "ben", 1);
  auto conversation = KSConversation::conversationWithProperties(row);
  EXPECT_EQ(conversation->jsonDict, row);
  EXPECT_EQ(conversation->targetId, "ben");
  EXPECT_EQ(conversation->conversationType, 1u);
  EXPECT_EQ(conversation->conversationTitle, "Ben");
  EXPECT_EQ(conversation->unreadMessageCount, 1);
  EXPECT_TRUE(conversation->isTop);
  EXPECT_EQ(conversation->draft, "half a thought");
  EXPECT_EQ(conversation->lastestMessageId, id);
  EXPECT_EQ(conversation->receivedStatus, 1u);
  EXPECT_EQ(conversation->sentStatus, 30u);
  EXPECT_EQ(conversation->receivedTime, 1700000000456);
  EXPECT_EQ(conversation->sentTime, 1700000000123);
  EXPECT_EQ(conversation->objectName, "KS:TxtMsg");
  EXPECT_EQ(conversation->senderUserId, "ben");
  auto text = std::dynamic_pointer_cast<KSTextMessage>(conversation->lastestMessage);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "latest");

  // Without object_name there is no type to decode the content column with, so the latest message
  // is null although its JSON is still in the row.
  Json without_name = row;
  without_name.erase("object_name");
  EXPECT_EQ(KSConversation::conversationWithProperties(without_name)->lastestMessage, nullptr);
}

}  // namespace
