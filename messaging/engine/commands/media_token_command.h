// The storage commands of media transfer: CGetUploadTokenCommand asks for the storage token of
// one kind of file ("qnTkn"), CGetDownloadUrlCommand for the download URL of a stored file
// ("qnUrl"). Both report the status and the decoded text to a TokenListener.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/engine/commands/command.h"

namespace KeshCloud {

class CGetUploadTokenCommand : public CCommand {
 public:
  CGetUploadTokenCommand(int32_t file_type, TokenListener* listener)
      : file_type_(file_type), listener_(listener) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  std::string token_;
  int32_t file_type_;
  TokenListener* listener_;
};

class CGetDownloadUrlCommand : public CCommand {
 public:
  CGetDownloadUrlCommand(int32_t file_type, std::string file_key, std::string file_name,
                         TokenListener* listener)
      : file_type_(file_type),
        file_key_(std::move(file_key)),
        file_name_(std::move(file_name)),
        listener_(listener) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  int32_t file_type_;
  std::string file_key_;
  std::string url_;
  std::string file_name_;
  TokenListener* listener_;
};

}  // namespace KeshCloud
