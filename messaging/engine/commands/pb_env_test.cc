// The message schema as registered at start-up: every message with its fields, numbers, labels
// and types; bodies that round-trip; partial reads; refused descriptor sets.
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/pb_env.h"
#include "testkit/fake_channel/protocol_log_capture.h"

namespace KeshCloud {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The three proto2 field labels in a form the tables can spell briefly; LabelOf maps a real field
// onto them.
enum Label { kOptional, kRequired, kRepeated };

// One expected row of the schema, compared with a FieldDescriptor attribute by attribute.
struct Field {
  const char* name;
  int number;
  Label label;
  const char* type;  // scalar type name, or the message type's name
};

// Fields are matched by index, so they must be listed in declaration order, not merely with the
// right numbers.
struct MessageSpec {
  const char* name;
  std::vector<Field> fields;
};

// The schema's tables, in file order.
const std::vector<MessageSpec>& Schema() {
  // Built on first use and deliberately left allocated, so no destructor runs at exit. Positions
  // matter: the schema test matches messages by index, and two later tests edit the descriptor at
  // index 2 (UpStreamMessage) and index 9 (GroupI). A message inserted earlier in the list shifts
  // both.
  static const auto* schema = new std::vector<MessageSpec>{
      {"NotifyMsg",
       {{"type", 1, kRequired, "int32"},
        {"time", 2, kOptional, "int64"},
        {"chrmId", 3, kOptional, "string"}}},
      {"SyncRequestMsg",
       {{"syncTime", 1, kRequired, "int64"},
        {"ispolling", 2, kRequired, "int32"},
        {"isweb", 3, kOptional, "int32"},
        {"isPull", 4, kOptional, "int32"},
        {"isKeeping", 5, kOptional, "bool"},
        {"syncSend", 6, kOptional, "int64"}}},
      {"UpStreamMessage",
       {{"sessionId", 1, kRequired, "int32"},
        {"classname", 2, kRequired, "string"},
        {"content", 3, kRequired, "string"},
        {"pushText", 4, kOptional, "string"},
        {"appData", 5, kOptional, "string"},
        {"users", 6, kRepeated, "string"},
        {"sendTime", 7, kOptional, "int64"},
        {"msgUid", 8, kOptional, "string"},
        {"i9", 9, kOptional, "int32"},
        {"i10", 10, kOptional, "int64"}}},
      {"DownStreamMessage",
       {{"fromUserId", 1, kRequired, "string"},
        {"type", 2, kRequired, "int32"},
        {"groupId", 3, kOptional, "string"},
        {"classname", 4, kRequired, "string"},
        {"content", 5, kRequired, "string"},
        {"dataTime", 6, kRequired, "int64"},
        {"status", 7, kRequired, "int64"},
        {"extra", 8, kOptional, "int64"},
        {"msgId", 9, kOptional, "string"},
        {"direction", 10, kOptional, "int32"},
        {"plantform", 11, kOptional, "int32"},
        {"isRemoved", 12, kOptional, "int32"},
        {"source", 13, kOptional, "string"},
        {"i14", 14, kOptional, "int64"}}},
      {"ChannelInvitationI", {{"users", 1, kRepeated, "string"}}},
      {"ChannelInfoO",
       {{"type", 1, kRequired, "int32"},
        {"channelId", 2, kRequired, "string"},
        {"channelName", 3, kRequired, "string"},
        {"adminUserId", 4, kRequired, "string"},
        {"firstTenUserIds", 5, kRepeated, "string"},
        {"openStatus", 6, kRequired, "int32"}}},
      {"ChannelInfosI", {{"page", 1, kRequired, "int32"}, {"number", 2, kOptional, "int32"}}},
      {"UserInfo",
       {{"userId", 1, kRequired, "string"},
        {"userName", 2, kRequired, "string"},
        {"userPortrait", 3, kOptional, "string"}}},
      {"QNupTokenO", {{"deadline", 1, kRequired, "int64"}, {"token", 2, kRequired, "string"}}},
      {"GroupI", {{"groupInfo", 1, kRepeated, "UserInfo"}}},
      {"ChrmPullMsg", {{"syncTime", 1, kRequired, "int64"}, {"count", 2, kRequired, "int32"}}},
      {"AddUnpushPeriodI",
       {{"startTime", 1, kRequired, "string"}, {"period", 2, kOptional, "int32"}}},
      {"QueryUnpushPeriodO",
       {{"isUnpush", 1, kRequired, "int32"},
        {"startTime", 2, kOptional, "string"},
        {"period", 3, kOptional, "int32"}}},
      {"HistoryMessagesO",
       {{"list", 1, kRepeated, "DownStreamMessage"},
        {"syncTime", 2, kRequired, "int64"},
        {"hasMsg", 3, kRequired, "int32"}}},
      {"MPFollowO", {{"nothing", 1, kRequired, "int32"}, {"info", 2, kOptional, "MpInfo"}}},
      {"MpInfo",
       {{"mpid", 1, kRequired, "string"},
        {"name", 2, kRequired, "string"},
        {"type", 3, kRequired, "string"},
        {"time", 4, kRequired, "int64"},
        {"portraitUrl", 5, kOptional, "string"},
        {"extra", 6, kOptional, "string"}}},
      {"PullMpO", {{"status", 1, kRequired, "int32"}, {"info", 2, kRepeated, "MpInfo"}}},
      {"RelationsO", {{"info", 1, kRepeated, "RelationInfo"}}},
      {"RelationInfo",
       {{"type", 1, kRequired, "int32"},
        {"userId", 2, kRequired, "string"},
        {"msg", 3, kOptional, "DownStreamMessage"},
        {"readMsgTime", 4, kOptional, "int64"}}},
      {"DownUserExtendO", {{"nothing", 1, kRequired, "int32"}, {"info", 2, kOptional, "string"}}},
      {"ChatroomInfoO",
       {{"userTotalNums", 1, kOptional, "int32"}, {"userInfos", 2, kRepeated, "QNupTokenO"}}},
      {"HistoryMsgI",
       {{"targetId", 1, kOptional, "string"},
        {"time", 2, kOptional, "int64"},
        {"count", 3, kOptional, "int32"},
        {"order", 4, kOptional, "int32"}}},
      {"DeleteMsgI",
       {{"type", 1, kOptional, "int32"},
        {"conversationId", 2, kOptional, "string"},
        {"msgs", 3, kRepeated, "HistoryMsgI"}}},
      {"GetBlockerO", {{"users", 1, kRepeated, "AddUnpushPeriodI"}}},
      {"RtcKV", {{"s1", 1, kRequired, "string"}, {"s2", 2, kRequired, "string"}}},
      {"RtcInfo", {{"id", 1, kRequired, "string"}, {"data", 2, kRepeated, "RtcKV"}}},
      {"RtcData",
       {{"r1", 1, kRepeated, "RtcInfo"},
        {"s2", 2, kOptional, "string"},
        {"s3", 3, kOptional, "string"}}},
      {"RtcConfig",
       {{"s1", 1, kRequired, "string"},
        {"s2", 2, kOptional, "string"},
        {"i3", 3, kOptional, "int64"},
        {"s4", 4, kOptional, "string"}}},
      {"RtcQuery",
       {{"i1", 1, kRequired, "int32"},
        {"i2", 2, kRequired, "int32"},
        {"s3", 3, kRepeated, "string"},
        {"s4", 4, kOptional, "string"},
        {"s5", 5, kOptional, "string"}}},
      {"RtcPutData",
       {{"i1", 1, kRequired, "int32"},
        {"i2", 2, kRequired, "int32"},
        {"s3", 3, kRequired, "string"},
        {"s4", 4, kRequired, "string"},
        {"s5", 5, kOptional, "string"},
        {"s6", 6, kOptional, "string"}}},
      {"RtcState", {{"s1", 1, kRequired, "string"}}},
      {"RtcDataI",
       {{"i1", 1, kRequired, "int32"},
        {"r2", 2, kRepeated, "RtcKV"},
        {"s3", 3, kOptional, "string"},
        {"s4", 4, kOptional, "string"}}},
      {"RelationsQ",
       {{"i1", 1, kOptional, "int32"},
        {"i2", 2, kOptional, "int32"},
        {"i3", 3, kOptional, "int64"},
        {"i4", 4, kOptional, "int32"}}},
      {"ChrmKV",
       {{"s1", 1, kRequired, "string"},
        {"s2", 2, kRequired, "string"},
        {"i3", 3, kOptional, "int32"},
        {"i4", 4, kOptional, "int64"},
        {"s5", 5, kOptional, "string"}}},
      {"SetChrmKV",
       {{"r1", 1, kRequired, "ChrmKV"},
        {"i2", 2, kRequired, "int32"},
        {"u3", 3, kOptional, "UpStreamMessage"},
        {"i4", 4, kOptional, "int32"}}},
      {"GetChrmKVI", {{"i1", 1, kRequired, "int64"}}},
      {"GetChrmKVO",
       {{"r1", 1, kRepeated, "ChrmKV"},
        {"i2", 2, kOptional, "int32"},
        {"i3", 3, kOptional, "int64"}}},
  };
  return *schema;
}

// For a message field type_name() would give just "message", so the referenced type's full name is
// used instead. With no package, that is the bare name written in the tables.
std::string TypeName(const FieldDescriptor* field) {
  if (field->type() == FieldDescriptor::TYPE_MESSAGE) return field->message_type()->full_name();
  return field->type_name();
}

// Repeated is tested first; what is neither repeated nor required counts as optional.
Label LabelOf(const FieldDescriptor* field) {
  if (field->is_repeated()) return kRepeated;
  return field->is_required() ? kRequired : kOptional;
}

class PbEnvTest : public ::testing::Test {
 protected:
  // Registers the build's own descriptor set, so every type should match itself and be usable. A
  // fatal failure here makes the test framework skip the test body.
  void SetUp() override { ASSERT_TRUE(env_.Register(CPbEnv::CompiledDescriptorSet())); }
  CPbEnv env_;
};

// Walks the registered file and the tables side by side. Since the registered set comes from the
// compiled classes, a change to the schema that is not also made in the tables shows up here.
TEST_F(PbEnvTest, RegisteredSchemaHasEveryMessageAndFieldOfTheTables) {
  // Any message would serve; it is the way from the pool to its file descriptor.
  const Descriptor* any = env_.FindMessage("NotifyMsg");
  ASSERT_NE(any, nullptr);
  const google::protobuf::FileDescriptor* file = any->file();
  EXPECT_EQ(file->name(), "CSMsg.proto");
  // An empty package is what lets FindMessage and IsRegistered take bare names such as
  // "NotifyMsg".
  EXPECT_EQ(file->package(), "");
  // CompiledDescriptorSet puts one file in the set. An import would have to be supplied as well,
  // or the private pool could not build that file.
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  // Fatal, because the loop below indexes Schema() with the file's own count and would run past
  // the end if the tables were shorter.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(Schema().size()));
  for (int m = 0; m < file->message_type_count(); ++m) {
    const Descriptor* message = file->message_type(m);
    const MessageSpec& spec = Schema()[m];
    EXPECT_EQ(message->full_name(), spec.name) << "message " << m;
    EXPECT_EQ(message->nested_type_count(), 0) << spec.name;
    // Fatal for the same reason: spec.fields is indexed by the descriptor's field count.
    ASSERT_EQ(message->field_count(), static_cast<int>(spec.fields.size())) << spec.name;
    for (int f = 0; f < message->field_count(); ++f) {
      const FieldDescriptor* field = message->field(f);
      const Field& expected = spec.fields[f];
      const std::string where = std::string(spec.name) + "." + expected.name;
      EXPECT_EQ(field->name(), expected.name) << where;
      EXPECT_EQ(field->number(), expected.number) << where;
      EXPECT_EQ(LabelOf(field), expected.label) << where;
      EXPECT_EQ(TypeName(field), expected.type) << where;
      // Without declared defaults, an unset field reads as zero, false or empty, and presence has
      // to be asked for separately.
      EXPECT_FALSE(field->has_default_value()) << where;
    }
    // Goes further than finding the name: it also requires the registered layout to equal the
    // compiled one.
    EXPECT_TRUE(env_.IsRegistered(spec.name)) << spec.name;
  }
}

// Sets every field of `message` (two elements for repeated fields), sub-messages to `depth`.
void Fill(Message* message, int depth) {
  const Descriptor* d = message->GetDescriptor();
  const Reflection* r = message->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const int copies = f->is_repeated() ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      // Name and index make each text distinct, for example "users-0" and "users-1", so a swapped
      // element or a value under the wrong field breaks the comparison.
      const std::string text = f->name() + "-" + std::to_string(c);
      switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
          // Negative on purpose: the sign must survive the wire. Repeated fields would get -7 and
          // -8.
          f->is_repeated() ? r->AddInt32(message, f, -7 - c) : r->SetInt32(message, f, -7);
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          // Above 2^32, as millisecond times are.
          f->is_repeated() ? r->AddInt64(message, f, 1767225600123LL + c)
                           : r->SetInt64(message, f, 1767225600123LL);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          // Has no repeated branch because the schema's one bool, isKeeping, is optional; SetBool
          // must not be used on a repeated field.
          r->SetBool(message, f, true);
          break;
        case FieldDescriptor::CPPTYPE_STRING:
          f->is_repeated() ? r->AddString(message, f, text) : r->SetString(message, f, text);
          break;
        case FieldDescriptor::CPPTYPE_MESSAGE:
          // At depth 0 a sub-message field is left unset, which stops the recursion. Starting from
          // 2 reaches the longest chains in the tables, such as RtcData to RtcInfo to RtcKV.
          if (depth > 0) {
            Fill(f->is_repeated() ? r->AddMessage(message, f) : r->MutableMessage(message, f),
                 depth - 1);
          }
          break;
        default:
          // FAIL returns from the function it stands in, so Fill has to return void. It is reached
          // when the schema gains a kind of field this switch does not fill.
          FAIL() << "unexpected field type in " << f->full_name();
      }
    }
  }
}

// Reads the same bytes twice: without a schema, to see which numbers were written, and as the
// message's own type, to see that the values come back. Parse is a template on the compiled class,
// so this loop over run-time types calls protobuf's partial reader directly.
TEST_F(PbEnvTest, EveryMessageRoundTripsUnderItsFieldNumbers) {
  for (const MessageSpec& spec : Schema()) {
    const Descriptor* compiled =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(spec.name);
    ASSERT_NE(compiled, nullptr) << spec.name;
    // The factory owns the prototype, while New returns a fresh object owned by the caller, hence
    // the unique_ptr.
    const Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(compiled);
    std::unique_ptr<Message> written(prototype->New());
    Fill(written.get(), 2);
    std::string bytes;
    ASSERT_TRUE(CPbEnv::Serialize(*written, &bytes)) << spec.name;

    // The wire carries exactly the table's field numbers, repeated ones in two elements.
    google::protobuf::UnknownFieldSet wire;
    ASSERT_TRUE(wire.ParseFromString(bytes)) << spec.name;
    std::map<int, int> seen;
    // Counts occurrences per number. The repeated fields here are strings or messages, which are
    // not packed, so two elements appear as two entries.
    for (int i = 0; i < wire.field_count(); ++i) ++seen[wire.field(i).number()];
    std::map<int, int> expected;
    // For UpStreamMessage this expects number 6 twice and the other nine once, eleven entries in
    // all. Comparing whole maps catches missing numbers as well as extra ones.
    for (const Field& f : spec.fields) expected[f.number] = f.label == kRepeated ? 2 : 1;
    EXPECT_EQ(seen, expected) << spec.name;

    std::unique_ptr<Message> read(prototype->New());
    ASSERT_TRUE(read->ParsePartialFromString(bytes)) << spec.name;
    // Compares field presence and the order of repeated elements as well as values.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*written, *read)) << spec.name;
  }
}

// Goes through env_.Parse, so it covers the registration check along with the reading.
TEST_F(PbEnvTest, RepeatedTextsKeepTheirOrderAndLongTimesSurvive) {
  UpStreamMessage up;
  // Neither ascending nor descending, so sorting the users anywhere on the way would be noticed.
  for (const char* user : {"zed", "amy", "kim"}) up.add_users(user);
  // Cut to 32 bits this value would read back as 1994041467. The required sessionId, classname and
  // content stay unset, which Serialize accepts in partial mode.
  up.set_sendtime(1767225600123LL);
  std::string bytes;
  ASSERT_TRUE(CPbEnv::Serialize(up, &bytes));
  UpStreamMessage read;
  ASSERT_TRUE(env_.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &read));
  EXPECT_EQ(std::vector<std::string>(read.users().begin(), read.users().end()),
            (std::vector<std::string>{"zed", "amy", "kim"}));
  EXPECT_EQ(read.sendtime(), 1767225600123LL);
}

// Follows an incomplete answer through both directions, then tries the two extremes: no bytes at
// all and bytes that end too early.
TEST_F(PbEnvTest, AnswerMissingRequiredFieldsStillReads) {
  HistoryMessagesO answer;
  answer.set_hasmsg(1);  // syncTime, also required, left out
  std::string bytes;
  ASSERT_TRUE(CPbEnv::Serialize(answer, &bytes));
  HistoryMessagesO read;
  ASSERT_TRUE(env_.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &read));
  EXPECT_EQ(read.list_size(), 0);
  // The value alone would be 0 whether the field was missing or sent as 0; the has_ accessor tells
  // the two apart.
  EXPECT_FALSE(read.has_synctime());
  EXPECT_EQ(read.hasmsg(), 1);

  HistoryMessagesO empty;
  // Zero bytes are a valid encoding of a message with nothing set, and partial mode does not ask
  // for the required fields. The null pointer is acceptable because the length is 0.
  EXPECT_TRUE(env_.Parse(nullptr, 0, &empty));
  const uint8_t broken[] = {0x0a, 0x05, 0x01};  // a sub-message longer than the bytes left
  // Partial mode forgives absent fields, not damaged encoding.
  EXPECT_FALSE(env_.Parse(broken, sizeof broken, &empty));
}

// Covers two stages of refusal on one environment: bytes that are not a descriptor set, and a set
// that parses but cannot be built.
TEST(PbEnv, RefusedDescriptorSetIsLoggedAndRegistersNothing) {
  testkit::ProtocolLogCapture log;
  CPbEnv env;
  std::string error;
  EXPECT_FALSE(env.Register("not a descriptor set", &error));
  EXPECT_EQ(error, "descriptor set does not parse");
  EXPECT_TRUE(log.Contains("P-reason-C;;;register_pb;;;descriptor set does not parse"));
  // The caller sees a refused registration as a null writer, because no type was marked usable.
  EXPECT_EQ(env.NewWriter<UpStreamMessage>(), nullptr);

  google::protobuf::FileDescriptorSet set;
  set.ParseFromString(CPbEnv::CompiledDescriptorSet());
  // Message 9 is GroupI and its field 0, groupInfo, has type UserInfo. Pointing it at an undefined
  // type keeps the set parseable, so the refusal comes from building the pool. The leading dot
  // marks a fully qualified name.
  set.mutable_file(0)->mutable_message_type(9)->mutable_field(0)->set_type_name(".Missing");
  EXPECT_FALSE(env.Register(set.SerializeAsString(), &error));
  // Looks for the type name alone, since the rest of the wording belongs to the protobuf library.
  EXPECT_NE(error.find("Missing"), std::string::npos) << error;
  // NotifyMsg itself was left intact, but a single bad message refuses its whole file and nothing
  // is kept.
  EXPECT_EQ(env.FindMessage("NotifyMsg"), nullptr);
}

// Separates being registered from being usable: a valid set that disagrees with the build is
// accepted, and just the differing type is withheld.
TEST(PbEnv, MessageRegisteredWithAnotherLayoutIsNotUsable) {
  google::protobuf::FileDescriptorSet set;
  set.ParseFromString(CPbEnv::CompiledDescriptorSet());
  // Pins the index used on the next line, so a reordered schema fails here rather than altering
  // some other message.
  ASSERT_EQ(set.file(0).message_type(2).name(), "UpStreamMessage");
  // Moves sessionId from number 1 to 11. The message's fields use 1 to 10, so 11 is free and the
  // changed definition is still valid.
  set.mutable_file(0)->mutable_message_type(2)->mutable_field(0)->set_number(11);
  CPbEnv env;
  // Must succeed, because a layout difference is settled per type and is no reason to refuse the
  // set.
  ASSERT_TRUE(env.Register(set.SerializeAsString()));
  EXPECT_EQ(env.NewWriter<UpStreamMessage>(), nullptr);
  // SyncRequestMsg was not edited, so its layout still matches and a writer is handed out.
  EXPECT_NE(env.NewWriter<SyncRequestMsg>(), nullptr);
}

}  // namespace
}  // namespace KeshCloud
