// CPbEnv: the Protocol Buffers environment of the engine client. The engine registers the
// "CSMsg.proto" descriptor set at start-up; commands then create, write and read message bodies
// only for message types the registered set describes exactly as this build compiled them.
// Bodies are written and read in partial mode, so an answer missing a required field still reads.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace KeshCloud {

class CPbEnv {
 public:
  CPbEnv();
  ~CPbEnv();
  CPbEnv(const CPbEnv&) = delete;
  CPbEnv& operator=(const CPbEnv&) = delete;

  // The serialized FileDescriptorSet of "CSMsg.proto" as compiled into this build.
  static std::string CompiledDescriptorSet();

  // Registers a serialized FileDescriptorSet. On refusal writes "P-reason-C;;;register_pb;;;%s"
  // with the reason, keeps nothing registered and returns false (the reason in `error`).
  bool Register(const std::string& descriptor_set, std::string* error = nullptr);

  // The registered descriptor of a message type by its bare name, or null.
  const google::protobuf::Descriptor* FindMessage(const std::string& name) const;
  bool IsRegistered(const std::string& name) const { return usable_.count(name) != 0; }

  // A fresh request writer of type M, or null when M is not registered (the caller fails 30017).
  template <class M>
  std::unique_ptr<M> NewWriter() const {
    if (!IsRegistered(M::descriptor()->full_name())) return nullptr;
    return std::make_unique<M>();
  }

  // Reads `length` bytes as M in partial mode; false when M is not registered or the bytes are
  // not a message of that shape.
  template <class M>
  bool Parse(const uint8_t* bytes, size_t length, M* out) const {
    if (!IsRegistered(M::descriptor()->full_name())) return false;
    return out->ParsePartialFromArray(bytes, static_cast<int>(length));
  }

  // Writes a message in partial mode (required fields may be missing).
  static bool Serialize(const google::protobuf::Message& message, std::string* out);

 private:
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
  // Registered types whose layout matches the compiled one.
  std::set<std::string> usable_;
};

}  // namespace KeshCloud
