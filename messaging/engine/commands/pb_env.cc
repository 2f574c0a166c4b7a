/*
 * Builds a supplied descriptor set in a private pool and works out which of its messages agree
 * with the compiled classes. Register fills usable_, which NewWriter and Parse consult, while
 * FindMessage looks in the pool and so also finds types that were registered with a different
 * layout. Until a Register call succeeds, no type can be found or used.
 */
#include "messaging/engine/commands/pb_env.h"

#include <google/protobuf/descriptor.pb.h>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

class CollectErrors : public google::protobuf::DescriptorPool::ErrorCollector {
 public:
  // One file can raise several errors, so they are joined with "; " into a single reason.
  void AddError(const std::string& filename, const std::string& element_name,
                const google::protobuf::Message*, ErrorLocation,
                const std::string& message) override {
    if (!text.empty()) text += "; ";
    text += filename + ": " + element_name + ": " + message;
  }
  std::string text;
};

// Comparing serialized definitions makes field names, numbers, labels, types and declaration order
// all count.
std::string Layout(const google::protobuf::Descriptor* message) {
  google::protobuf::DescriptorProto proto;
  message->CopyTo(&proto);
  return proto.SerializeAsString();
}

}  // namespace

CPbEnv::CPbEnv() = default;
CPbEnv::~CPbEnv() = default;

std::string CPbEnv::CompiledDescriptorSet() {
  google::protobuf::FileDescriptorSet set;
  // Any message of the file would do here; it only leads to the file descriptor.
  UpStreamMessage::descriptor()->file()->CopyTo(set.add_file());
  return set.SerializeAsString();
}

bool CPbEnv::Register(const std::string& descriptor_set, std::string* error) {
  // The old registration goes first, so a refused set does not leave the previous one in force.
  pool_.reset();
  usable_.clear();
  std::string reason;
  google::protobuf::FileDescriptorSet set;
  auto pool = std::make_unique<google::protobuf::DescriptorPool>();
  if (!set.ParseFromString(descriptor_set)) {
    reason = "descriptor set does not parse";
  } else if (set.file_size() == 0) {
    reason = "descriptor set holds no file";
  } else {
    // Files are built in the order given, so a file must follow those it imports. The first
    // refusal ends the loop.
    for (const google::protobuf::FileDescriptorProto& file : set.file()) {
      CollectErrors errors;
      if (pool->BuildFileCollectingErrors(file, &errors) == nullptr) {
        reason = errors.text.empty() ? "file " + file.name() + " refused" : errors.text;
        break;
      }
    }
  }
  if (!reason.empty()) {
    ProtocolLog("P-reason-C;;;register_pb;;;%s", reason.c_str());
    if (error) *error = reason;
    return false;
  }
  for (const google::protobuf::FileDescriptorProto& file : set.file()) {
    const google::protobuf::FileDescriptor* registered = pool->FindFileByName(file.name());
    for (int i = 0; registered && i < registered->message_type_count(); ++i) {
      const google::protobuf::Descriptor* message = registered->message_type(i);
      const google::protobuf::Descriptor* compiled =
          google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
              message->full_name());
      // A type that is unknown to this build or differs from it stays in the pool without making
      // Register fail.
      if (compiled && Layout(compiled) == Layout(message)) usable_.insert(message->full_name());
    }
  }
  pool_ = std::move(pool);
  return true;
}

const google::protobuf::Descriptor* CPbEnv::FindMessage(const std::string& name) const {
  return pool_ ? pool_->FindMessageTypeByName(name) : nullptr;
}

bool CPbEnv::Serialize(const google::protobuf::Message& message, std::string* out) {
  return message.SerializePartialToString(out);
}

}  // namespace KeshCloud
