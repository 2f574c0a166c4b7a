// The API server's addresses: the base address (a setting) followed by one fixed path per
// endpoint, plus the names of the two legal pages bundled with the app.
#pragma once

#include <string>

class VLURL {
 public:
  // Where the base address comes from, first match wins: the environment variable
  // VELMORA_API_BASE, the user-defaults key "apiBase", then the production server. A "/" is
  // appended when the setting lacks one, so every path joins with exactly one slash.
  static constexpr char kBaseEnvironment[] = "VELMORA_API_BASE";
  static constexpr char kBaseDefaultsKey[] = "apiBase";
  static constexpr char kProductionBase[] = "https://api.velmora.app/";

  static std::string base();

  // Names of HTML pages of the bundle, not addresses.
  static std::string policy() { return "policy"; }
  static std::string service() { return "term"; }

  static std::string versionUpdate();
  static std::string updateLoginTime();
  static std::string location();
  static std::string getVipInfo();
  static std::string Qiniu_token();
  static std::string phoneExit();
  static std::string emailExit();
  static std::string receiveCode();
  static std::string emailCode();
  static std::string registerAccount();
  static std::string login();
  static std::string resetPassword();
  static std::string modifyPassword();
  static std::string logoff();
  static std::string actives();
  static std::string nearbys();
  static std::string highlights();
  static std::string viewHistory();
  static std::string viewMeList();
  static std::string favourMeList();
  static std::string myFavourList();
  static std::string winkMeList();
  static std::string myWinkList();
  static std::string vfwUnreadCount();
  static std::string delRecord();
  static std::string likeUser();
  static std::string likeMeList();
  static std::string myLikeList();
  static std::string matchList();
  static std::string matchedList();
  static std::string delMatch();
  static std::string hasCheck();
  static std::string favourUser();
  static std::string unfavourUser();
  static std::string infoDetail();
  static std::string albumList();
  static std::string uploadAlbum();
  static std::string delAlbum();
  static std::string modifyAvatar();
  static std::string updateLookFor();
  static std::string updateInterest();
  static std::string updateBaseInfo();
  static std::string updateIntroduce();
  static std::string winkUser();
  static std::string blackUser();
  static std::string reportUser();
  static std::string blackList();
  static std::string unblack();
  static std::string verify();
  static std::string getSets();
  static std::string modifyVisit();
  static std::string modifyConcern();
  static std::string contactUs();
  static std::string logout();
  static std::string KS_token();
  static std::string getCoins();
  static std::string getRewords();
  static std::string clickReword();
  static std::string sendGift();
  static std::string getGifts();
  static std::string totalGifts();
  static std::string squareList();
  static std::string releaseSquare();
  static std::string praiseSquare();
  static std::string unPraiseSquare();
  static std::string reportSquare();
  static std::string evaComment();
  static std::string delMoment();
  static std::string delSquare();
  static std::string squareDetail();
  static std::string commentList();
  static std::string myComments();
  static std::string replyMes();
  static std::string getSquareUnread();
  static std::string dynamicList();
  static std::string sendGifts();
  static std::string unlikeUser();
  static std::string commentMes();
};
