/*
 * Checks the decoding of navigation documents through both the XML reader and the text scan that
 * replaces it. One complete document is decoded intact and then damaged, and both results must
 * satisfy the same field checks. Table-driven cases cover unusable documents and the edges of the
 * text conversions, while the JSON setting parsers are called directly so that their early returns
 * can be seen in the record.
 */
#include "messaging/infra/navi/navi_data_info.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The location JSON is written with &quot; and the call JSON with plain quotes, so both forms must
// survive either path. The trailing comma in bs is deliberate input for the empty third entry
// expected below.
const char kFullDocument[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<navi>
  <code>200</code>
  <server>cmp.velmora.test:8080</server>
  <bs>b1.velmora.test:81, b2.velmora.test:82,</bs>
  <uploadServer>upload.velmora.test/files</uploadServer>
  <userId>member 42</userId>
  <location>{&quot;configure&quot;:1,&quot;conversationTypes&quot;:[1,3],&quot;distanceFilter&quot;:5,&quot;maxParticipant&quot;:7,&quot;refreshInterval&quot;:3}</location>
  <voipCallInfo>{"strategy":1,"callEngine":[{"engineType":3}]}</voipCallInfo>
  <openMp>0</openMp>
  <openUS>2</openUS>
  <grpMsgLimit>50</grpMsgLimit>
  <historyMsg>true</historyMsg>
  <chatroomMsg>Yes</chatroomMsg>
  <joinMChrm>0</joinMChrm>
  <type>1</type>
  <connPolicy>1</connPolicy>
  <videoTimes>12.5</videoTimes>
  <offlinelogserver>https://logs.velmora.test/offline</offlinelogserver>
  <onlinelogserver>https://logs.velmora.test/online</onlinelogserver>
  <extkitSwitch>1</extkitSwitch>
  <gifSize>4096</gifSize>
  <openHttpDNS>1</openHttpDNS>
  <kvStorage>t</kvStorage>
</navi>)";

void ExpectFullFields(const KSNaviDataInfo& n) {
  EXPECT_TRUE(n.isSuccess);
  EXPECT_EQ(n.responseCode, 200);
  EXPECT_EQ(n.cmpServer, "cmp.velmora.test:8080");
  EXPECT_EQ(n.subCmpServerList,
            (std::vector<std::string>{"b1.velmora.test:81", "b2.velmora.test:82", ""}));
  EXPECT_EQ(n.uploadServer, "upload.velmora.test/files");
  EXPECT_EQ(n.userId, "member 42");  // the space inside the value stays
  EXPECT_TRUE(n.isOpenLocation);
  EXPECT_EQ(n.locationSupportConversationTypes.size(), 2u);
  EXPECT_EQ(n.locationDistanceFilter, 5);
  EXPECT_EQ(n.locationMaxParticipant, 7);
  EXPECT_EQ(n.locationRefreshInterval, 3);
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(n.voipCallInfoList.size(), 1u);
  EXPECT_EQ(n.voipCallInfoList[0]["engineType"], 3);
  // This field starts as true, so the 0 in the document shows that the element was really read.
  EXPECT_FALSE(n.isPublicServiceEnabled);
  // The document says 2 here: any non-zero number switches this on, whereas isPrivateCloud needs
  // exactly 1.
  EXPECT_TRUE(n.isUserSettingEnabled);
  EXPECT_EQ(n.groupMessageLimit, 50);
  EXPECT_TRUE(n.isHistoryMessageStoreEnabled);
  EXPECT_TRUE(n.isChatroomMessageStoreEnabled);
  EXPECT_FALSE(n.isMutliChatroomEnabled);
  EXPECT_TRUE(n.isPrivateCloud);
  EXPECT_TRUE(n.connectionStrategy);
  EXPECT_DOUBLE_EQ(n.uploadVideoDurationLimit, 12.5);
  EXPECT_EQ(n.offlineLogServer, "https://logs.velmora.test/offline");
  EXPECT_EQ(n.onlineLogServer, "https://logs.velmora.test/online");
  EXPECT_TRUE(n.commonPhrasesSwitch);
  EXPECT_EQ(n.GIFCanSendMaxSize, 4096);
  EXPECT_TRUE(n.openHttpDNS);
  EXPECT_TRUE(n.isChatroomKVStorageEnabled);
}

TEST(NaviDataInfo, ReaderAndFallbackReadEveryFieldAlike) {
  SCOPED_TRACE("reader");
  ExpectFullFields(*KSNaviDataInfo::decodeWithXmlString(kFullDocument));
  // An unclosed element breaks the XML; the scan of the text still reads every field.
  std::string broken = kFullDocument;
  // The 7 is the length of "</navi>". Replacing that tag leaves two elements open, which makes the
  // XML parse fail and forces the scan.
  broken.replace(broken.find("</navi>"), 7, "<unclosed>");
  SCOPED_TRACE("fallback");
  ExpectFullFields(*KSNaviDataInfo::decodeWithXmlString(broken));
}

TEST(NaviDataInfo, DocumentsThatAreNotUsable) {
  struct Case {
    const char* name;
    std::string document;
    bool success;
    int64_t code;
    std::string server;
  };
  // Rows named "fallback" end in an unclosed tag so that the reader rejects them. Their expected
  // code is 0 whenever the scan stops early, because the code is stored only after both server
  // checks; the reader rows keep 200 even when a server is missing or invalid.
  const Case cases[] = {
      {"error root", "<error><code>401</code></error>", false, 401, ""},
      {"missing server", "<navi><code>200</code><uploadServer>u.v.w</uploadServer></navi>",
       false, 200, ""},
      {"invalid server",
       "<navi><code>200</code><server>localhost:80</server><uploadServer>u.v</uploadServer></navi>",
       false, 200, ""},
      {"missing upload server", "<navi><code>200</code><server>a.b:1</server></navi>", false, 200,
       "a.b:1"},
      {"other root", "<other><code>200</code></other>", false, 0, ""},
      {"fallback without code 200", "<navi><code>500</code><server>a.b:1</server><broken>",
       false, 0, ""},
      {"fallback with a bad server",
       "<navi><code>200</code><server>ab:1</server><uploadServer>u.v</uploadServer><x>", false, 0,
       ""},
      {"fallback without upload server", "<navi><code>200</code><server>a.b:1</server><x>",
       false, 0, "a.b:1"},
      {"fallback without main server",
       "<navi><code>200</code><uploadServer>u.v</uploadServer><bs>c.d:2</bs><x>", true, 200, ""},
      {"empty text", "", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = KSNaviDataInfo::decodeWithXmlString(c.document);
    EXPECT_EQ(n->isSuccess, c.success);
    EXPECT_EQ(n->responseCode, c.code);
    EXPECT_EQ(n->cmpServer, c.server);
  }
}

TEST(NaviDataInfo, ServerValidityAndTextConversions) {
  // The bracketed address fails because the split is at the first colon: the port text is then
  // ":1]:80", which converts to 0. The numbers 0 and 65536 lie just outside the accepted port
  // range.
  const std::pair<const char*, bool> servers[] = {
      {"a.b:1", true},       {"a.b:65535", true}, {"a.b:0", false}, {"a.b:65536", false},
      {".ab:80", false},     {"ab:80", false},    {":80", false},   {"a.b", false},
      {"[::1]:80", false},   {"1.2.3.4:x", false}, {"127.0.0.1:18182", true},
  };
  for (const auto& [text, valid] : servers) {
    EXPECT_EQ(KSNaviDataInfo::isValidCMPServer(text), valid) << text;
  }
  // The zeros matter here: "  -007" is true because a 7 follows them, while "000" and "+0" have
  // nothing left to judge.
  const std::pair<const char*, bool> truths[] = {
      {"Y", true}, {"yes", true}, {"T", true}, {"true", true}, {"1", true}, {"  -007", true},
      {"0", false}, {"false", false}, {"no", false}, {"", false}, {"000", false}, {"+0", false},
  };
  for (const auto& [text, truth] : truths) {
    EXPECT_EQ(KSNaviDataInfo::truthValue(text), truth) << text;
  }
  // Conversion skips leading blanks, keeps the sign and stops at the first letter.
  EXPECT_EQ(KSNaviDataInfo::decimalInteger("  -12abc"), -12);
  EXPECT_EQ(KSNaviDataInfo::decimalInteger("abc"), 0);
  EXPECT_DOUBLE_EQ(KSNaviDataInfo::decimalNumber("2.5s"), 2.5);
}

TEST(NaviDataInfo, LocationAndCallEngineSettings) {
  KSNaviDataInfo off;
  KSNaviDataInfo::parserLocation(R"({"configure":0,"maxParticipant":9})", off);
  EXPECT_FALSE(off.isOpenLocation);
  EXPECT_EQ(off.locationMaxParticipant, 0);  // not copied while sharing is off
  // One record goes through both calls, as neither may change it: the first text is not JSON and
  // the second has no "configure" value.
  KSNaviDataInfo untouched;
  KSNaviDataInfo::parserLocation("not json", untouched);
  KSNaviDataInfo::parserLocation(R"({"maxParticipant":9})", untouched);
  EXPECT_TRUE(untouched.isOpenLocation);
  EXPECT_EQ(untouched.locationMaxParticipant, 0);

  KSNaviDataInfo voip;
  KSNaviDataInfo::parserVoIPConfig(R"({"strategy":1,"callEngine":[1,2]})", voip);
  EXPECT_EQ(voip.voipCallInfoList.size(), 2u);
  // The same record is reused on purpose: the two engines from the call before must be gone once
  // the strategy is no longer 1.
  KSNaviDataInfo::parserVoIPConfig(R"({"strategy":2,"callEngine":[1,2]})", voip);
  EXPECT_TRUE(voip.voipCallInfoList.empty());
  // The strategy is accepted this time, so it is the array check on callEngine that has to refuse
  // the object.
  KSNaviDataInfo::parserVoIPConfig(R"({"strategy":1,"callEngine":{}})", voip);
  EXPECT_TRUE(voip.voipCallInfoList.empty());
}

TEST(NaviDataInfo, AbsentVideoLimitIsFiveMinutes) {
  // The document holds the two servers and nothing else, not even a code, which is enough for
  // success in the reader.
  auto n = KSNaviDataInfo::decodeWithXmlString(
      "<navi><server>a.b:1</server><uploadServer>u.v</uploadServer></navi>");
  EXPECT_TRUE(n->isSuccess);
  // The limit of 300 is set during decoding; a record that was merely constructed holds 0.
  EXPECT_DOUBLE_EQ(n->uploadVideoDurationLimit, 300);
  EXPECT_FALSE(n->connectionStrategy);
  EXPECT_TRUE(n->isPublicServiceEnabled);
}

}  // namespace
