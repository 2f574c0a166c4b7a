// The records that cross the engine interface between the messaging client, the engine core,
// the commands and the message store. Plain data; texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KeshCloud {

// Fixed 322-byte record used for arrays of ids or names passed in one block: entry i starts at
// byte i * 322. Both texts are zero-terminated.
struct CIdNameEntry {
  char id[65];     // up to 64 characters
  char name[257];  // up to 256 characters
};
static_assert(sizeof(CIdNameEntry) == 322, "CIdNameEntry is a fixed 322-byte wire record");

// One server address of the connect list; the transport reports each attempt back in one.
struct collectionEntry {
  std::string host;  // IPv4 or IPv6 address text, or a host name
  uint16_t port = 0;
  uint16_t network_status = 0;    // the client's cached reachability status
  uint16_t connect_duration = 0;  // ms, filled in when an attempt is reported
  int32_t error_number = -1;      // -1 until an attempt is reported
};

struct CConnectOptions {
  uint8_t nat64 = 0;
  uint8_t pull_public_services = 0;
  uint8_t pull_user_settings = 0;
  uint8_t reconnect_kick = 0;
  uint8_t chatroom_kv_sync = 0;
  int32_t group_message_limit = 0;
  std::string client_address;  // empty when the resolver gave none
};

struct CMessageInfo {
  std::string target_id;
  std::string sender_id;
  std::string object_name;  // wire name of the content type, such as "KS:TxtMsg"
  std::string content;      // JSON text
  std::string extra;
  std::string message_uid;  // the server's unique id
  int32_t category = 0;     // 1 private, 2 discussion, 3 group, 4 chat room, ...
  int64_t message_id = 0;   // local row id; 0 not stored; -1 refused as a duplicate
  bool incoming = false;
  int32_t received_status = 0;  // 0 unread, 1 read, 2 voice from history, 8 flagged
  int32_t sent_status = 0;      // 10 sending, 20 failed, 30 sent, 50 read by the peer
  int64_t sent_time = 0;        // ms since 1970, server time
  int64_t received_time = 0;    // ms since 1970, local time of receipt
  int32_t history_mark = 0;     // 1 when taken from a remote history answer
  int64_t destruct_time = 0;
  std::string read_receipt_info;  // JSON object
  std::string source;
  std::string search_words;
  int32_t counted = 0;
  int32_t mentioned = 0;
  bool persisted = false;
  bool offline = false;
  bool signal = false;
  int64_t client_sequence = 0;  // the sender's own sequence ("i14")
};

struct CConversationInfo {
  std::string target_id;
  std::string title;
  std::string draft;
  std::string extra;
  int32_t category = 0;
  int32_t top = 0;
  int32_t block_status = 0;
  int32_t unread_count = 0;
  int64_t last_time = 0;  // ms
  int32_t mention_count = 0;
  int32_t match_count = 0;  // filled by the conversation search only
  int32_t mark = 0;
  CMessageInfo latest;  // its target id and category stay empty
};

struct CEncryptedChatInfo {
  std::string target_id;
  std::string remote_id;
  std::string key;
  std::string extra;
  int32_t status = 0;
};

struct CChatroomMemberRecord {
  std::string user_id;
  int64_t join_time = 0;  // ms
};

// A message handed over for a remote delete.
struct CMessageUidEntry {
  std::string uid;
  int64_t sent_time = 0;  // ms since 1970
  bool received = false;  // true for a message the user received
};

struct CPublicServiceInfo {
  std::string id;
  std::string name;
  int32_t category = 0;  // 7 or 8
  int64_t time = 0;
  std::string portrait_url;
  std::string extra;
};

struct CDiscussionRecord {
  std::string id;
  std::string name;
  std::string admin_id;
  std::string member_ids;  // user ids joined by "\n"
  int32_t category = 2;
  int32_t invite_status = 0;  // 0 open, 1 closed
  int32_t block_push = 0;
};

struct CUserInfoRecord {
  std::string user_id;
  int32_t category = 0;
  std::string name;
  std::string portrait_url;
  int32_t block_push = 0;
  std::string settings;
};

struct CRTCUserData {
  std::string user_id;
  std::vector<std::pair<std::string, std::string>> data;  // in answer order
};

// A real-time log record; empty when code is 0.
struct CRealTimeLogRecord {
  int32_t code = 0;
  int32_t nativeCode = 0;
  int32_t seqId = 0;
  std::string sessionId;
  std::string method;
  std::string type;
  std::string tag;
};

}  // namespace KeshCloud
