// KSMessageMapper: the one registry of content types, from wire name to type descriptor. Filled
// when the messaging client starts (the built-in contents) and when the application registers
// its own; the first registration of a wire name wins and entries are never removed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "messaging/model/message_content.h"

class KSMessageMapper {
 public:
  // The registry of the process, made on first use. No other instance can be made.
  static KSMessageMapper& sharedMapper();
  KSMessageMapper(const KSMessageMapper&) = delete;
  KSMessageMapper& operator=(const KSMessageMapper&) = delete;

  // False (and nothing changes) when the wire name is already registered.
  bool registerMessageType(const KSMessageContentType& type, std::string_view identifier);
  // The wire name under which a type of the same class name is registered.
  std::optional<std::string> messageTypeIdentifierForClass(const KSMessageContentType& type) const;
  std::optional<KSMessageContentType> messageClassWithTypeIdenfifier(
      std::string_view identifier) const;
  // A new content decoded from `data`; nothing when the wire name is not registered.
  std::shared_ptr<KSMessageContent> messageContentWithTypeIdentifier(
      std::string_view identifier, const std::optional<std::string>& data,
      KSDecodeSource source = KSDecodeSource::kNetwork) const;
  // A content read back from this device's store. A received message's JSON is the peer's, so
  // it decodes as network data; its local path is kept only when it names an existing file
  // inside a folder the library downloads into and the media store recorded that file as the
  // download of the content's remote address, since only then did this device write it.
  std::shared_ptr<KSMessageContent> storedMessageContent(std::string_view identifier,
                                                         const std::optional<std::string>& data,
                                                         bool incoming) const;
  // Whether `path` is the file the media store recorded for the remote address `url`. The media
  // store installs it (model code does not reach the store); without one no received path is
  // kept.
  using RecordedFileCheck = std::function<bool(const std::string& url, const std::string& path)>;
  void setRecordedFileCheck(RecordedFileCheck check);
  // A new content of `type` decoded from `data` (also when decoding finds nothing usable).
  static std::shared_ptr<KSMessageContent> messageContentWithClass(
      const KSMessageContentType* type, const std::optional<std::string>& data,
      KSDecodeSource source = KSDecodeSource::kNetwork);

 private:
  KSMessageMapper() = default;

  // Written during start-up and read from the client's queues afterwards; the lock keeps a late
  // registration by the application from racing a decode.
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const KSMessageContentType>, std::less<>>
      messageTypeIdentifierMapping;
  RecordedFileCheck recorded_file_check_;
};
