// Reads stored messages back through the client as the app does (the conversation list, one
// conversation, its latest messages, one message by row id): the row's content and object name
// come from the input, as a peer's message would have left them in the store. The first byte
// picks a registered wire name or one no type registers, the second the conversation type and
// direction. Whatever the row holds, each read gives the stored row back, and the JSON a
// conversation keeps of an unknown content stays within the nesting the client accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/scratch.h"
#include "messaging/client/ks_extension_manager.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_navigation.h"
#include "messaging/model/builtin_contents.h"
#include "messaging/model/conversation.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/message.h"
#include "platform/base/json.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "testkit/fake_engine/fake_engine.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int32_t kCategories[] = {1, 2, 3, 5, 6, 7, 8};
constexpr char kPeer[] = "peer";

struct Setup {
  std::unique_ptr<base::UserDefaults> defaults;
  std::shared_ptr<KSMemoryNavigation> navigation = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions{"", nullptr};
  std::shared_ptr<testkit::FakeEngine> engine = std::make_shared<testkit::FakeEngine>();
  std::unique_ptr<KSIMClient> client;
};

Setup* g_setup = nullptr;

void CheckJsonDict(const base::Json& dict) {
  if (dict.is_null()) return;
  const std::string text = ks_model::DumpCompact(dict);
  Check(base::json_depth(text) <= static_cast<size_t>(ks_model::kMaxContentJsonDepth));
  Check(base::parse_json(text) == base::parse_json(ks_model::DumpCompact(base::parse_json(text))));
}

void CheckMessage(const std::shared_ptr<KSMessage>& message, int64_t id, int32_t category) {
  Check(message != nullptr);
  Check(message->messageId == id);
  Check(message->targetId == kPeer);
  Check(message->conversationType == static_cast<uint32_t>(category));
  if (message->content) (void)message->content->encode();
  (void)message->encodeWithCoder();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmora_fuzz::EnterScratch("client_stored", argc, argv);
  base::set_stderr_log_level(base::LogLevel::kError);
  base::RunLoop::main().bind_to_current_thread();
  g_setup = new Setup();  // lives until the process ends, as the client's queues do
  g_setup->defaults =
      std::make_unique<base::UserDefaults>(velmora_fuzz::Scratch() / "defaults.json");
  KSIMClientOptions options;
  options.engine = g_setup->engine;
  options.navigation = g_setup->navigation;
  options.defaults = g_setup->defaults.get();
  options.extensions = &g_setup->extensions;
  options.monitorReachability = false;
  options.bundleIdentifier = "app.velmora.fuzz";
  g_setup->client = std::make_unique<KSIMClient>(options);
  g_setup->client->initWithAppKey("app-key");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto& types = KSBuiltinMessageContentTypes();
  const size_t pick = data[0] % (types.size() + 1);
  const std::string object_name = pick < types.size() ? types[pick]->getObjectName() : "X:Unknown";
  const int32_t category = kCategories[(data[1] >> 1) % std::size(kCategories)];

  KeshCloud::CMessageInfo row;
  row.target_id = kPeer;
  row.sender_id = (data[1] & 1) ? kPeer : "me";
  row.object_name = object_name;
  row.content.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  row.category = category;
  row.incoming = (data[1] & 1) != 0;
  row.message_uid = "UID-1";
  row.sent_time = 1700000000000;
  row.received_time = 1700000000100;

  testkit::FakeEngine& engine = *g_setup->engine;
  KSIMClient& client = *g_setup->client;
  engine.clearStore();
  const int64_t id = engine.storeMessage(row);
  KeshCloud::CConversationInfo conversation;
  conversation.target_id = kPeer;
  conversation.category = category;
  conversation.unread_count = 1;
  conversation.latest = row;
  conversation.latest.message_id = id;
  conversation.latest.target_id.clear();
  conversation.latest.category = 0;
  engine.storeConversation(conversation);

  auto list = client.getConversationList(base::Json::array({category}));
  Check(list && list->size() == 1);
  const auto& listed = (*list)[0];
  Check(listed->targetId == kPeer && listed->lastestMessageId == id);
  CheckJsonDict(listed->jsonDict);
  if (listed->lastestMessage) (void)listed->lastestMessage->encode();
  (void)listed->encodeWithCoder();
  (void)listed->description();

  auto one = client.getConversation(static_cast<uint64_t>(category), kPeer);
  Check(one != nullptr);
  CheckJsonDict(one->jsonDict);

  auto latest = client.getLatestMessages(static_cast<uint64_t>(category), kPeer, 5);
  Check(latest && latest->size() == 1);
  CheckMessage((*latest)[0], id, category);
  CheckMessage(client.getMessage(id), id, category);

  base::RunLoop::main().run_pending();
  return 0;
}
