// The discussion commands: a discussion is an ad-hoc group conversation (type 2) whose name and
// members the server holds; each command changes or reads it there and, on success, mirrors the
// change in the store's group table (category 2) before it reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/commands/command.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

// The user ids of `count` entries (their id parts), in order.
std::vector<std::string> EntryIds(const CIdNameEntry* entries, int count);

// Creates a discussion ("crDiz"), then invites its members ("invtDiz") with the same object and
// stores it with the signed-in user as admin and first member.
class CCreateInviteDiscussionCommand : public CCommand {
 public:
  CCreateInviteDiscussionCommand(std::string name, const CIdNameEntry* invitees, int count,
                                 CreateDiscussionListener* listener)
      : name_(std::move(name)), invitees_(EntryIds(invitees, count)), listener_(listener) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  void Fail(int32_t code);

  std::string name_;
  std::string discussion_id_;
  std::vector<std::string> invitees_;
  CreateDiscussionListener* listener_;
  bool created_ = false;
  int32_t phase_ = 0;
};

// The one-request commands acknowledged through a PublishAckListener: the status reaches the
// listener in every case, the store changes only on status 0.
class CDiscussionAckCommand : public CCommand {
 public:
  void Decode() override {}
  void Complete() override;

 protected:
  CDiscussionAckCommand(const char* tag, std::string discussion_id, PublishAckListener* listener)
      : tag_(tag), discussion_id_(std::move(discussion_id)), listener_(listener) {}

  // Sends `request` on `topic` to the discussion, or fails with the writer's code.
  template <class M, class Fill>
  void SendTo(const char* topic, Fill fill) {
    int32_t code = 0;
    std::unique_ptr<M> request = NewRequest<M>(tag_, &code);
    if (!request) {
      Report(code);
      delete this;
      return;
    }
    fill(*request);
    const std::string target = discussion_id_;
    SendRequest(Frame::kQuery, topic, target, 1, *request);
  }
  // The store's mirror of a successful change.
  virtual void Apply(CMessageStore& store) = 0;
  const std::string& discussion_id() const { return discussion_id_; }

 private:
  void Report(int32_t code);

  const char* tag_;
  std::string discussion_id_;
  PublishAckListener* listener_;
};

class CInviteMemberDiscussionCommand : public CDiscussionAckCommand {
 public:
  CInviteMemberDiscussionCommand(std::string discussion_id, const CIdNameEntry* invitees,
                                 int count, PublishAckListener* listener)
      : CDiscussionAckCommand("add_member", std::move(discussion_id), listener),
        invitees_(EntryIds(invitees, count)) {}
  void Send() override;

 private:
  void Apply(CMessageStore& store) override;
  std::vector<std::string> invitees_;
};

class CQuitDiscussionCommand : public CDiscussionAckCommand {
 public:
  CQuitDiscussionCommand(std::string discussion_id, PublishAckListener* listener)
      : CDiscussionAckCommand("quit_discussion", std::move(discussion_id), listener) {}
  void Send() override;

 private:
  void Apply(CMessageStore& store) override;
};

class CRemoveMemberDiscussionCommand : public CDiscussionAckCommand {
 public:
  CRemoveMemberDiscussionCommand(std::string discussion_id, std::string user_id,
                                 PublishAckListener* listener)
      : CDiscussionAckCommand("rm_member", std::move(discussion_id), listener),
        member_(std::move(user_id)) {}
  void Send() override;

 private:
  void Apply(CMessageStore& store) override;
  std::string member_;
};

class CRenameDiscussionCommand : public CDiscussionAckCommand {
 public:
  CRenameDiscussionCommand(std::string discussion_id, std::string name,
                           PublishAckListener* listener)
      : CDiscussionAckCommand("rename_discussion", std::move(discussion_id), listener),
        name_(std::move(name)) {}
  void Send() override;

 private:
  void Apply(CMessageStore& store) override;
  std::string name_;
};

class CInviteStatusDiscussionCommand : public CDiscussionAckCommand {
 public:
  CInviteStatusDiscussionCommand(std::string discussion_id, int32_t invite_status,
                                 PublishAckListener* listener)
      : CDiscussionAckCommand("open_status", std::move(discussion_id), listener),
        invite_status_(invite_status) {}
  void Send() override;

 private:
  void Apply(CMessageStore& store) override;
  int32_t invite_status_;
};

// Reads a discussion ("dizInf"), stores it (updating its row) and reports it.
class CDiscussionInfoCommand : public CCommand {
 public:
  CDiscussionInfoCommand(std::string discussion_id, DiscussionInfoListener* listener)
      : discussion_id_(std::move(discussion_id)), listener_(listener) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  std::string discussion_id_;
  CDiscussionRecord record_;
  bool decoded_ = false;
  DiscussionInfoListener* listener_;
};

}  // namespace KeshCloud
