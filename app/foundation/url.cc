/*
 * Builds absolute API addresses by appending a fixed relative path to the current base address.
 * The base is worked out anew on every call: a non-empty environment variable wins, then a
 * non-empty user-defaults string, then the built-in production address. Nothing is cached here, so
 * a setting changed while the program runs takes effect at the next address asked for, while
 * strings handed out earlier keep their old base. Base addresses end in a slash and path literals
 * start without one, and both halves of that convention are needed for a well-formed address.
 */
#include "app/foundation/url.h"

#include <cstdlib>
#include <string_view>

#include "platform/base/user_defaults.h"

namespace {

std::string with_slash(std::string text) {
  // The empty test comes first because back() on an empty string is undefined.
  if (text.empty() || text.back() != '/') text.push_back('/');
  return text;
}

std::string join(std::string_view path) { return VLURL::base().append(path); }

}  // namespace

// The text behind getenv's pointer may change with a later setenv, so it is copied into a string
// before this returns.
std::string VLURL::base() {
  // A variable that is set but empty counts as unset and falls through to the stored setting. The
  // null test must precede the dereference.
  if (const char* env = std::getenv(kBaseEnvironment); env != nullptr && *env != '\0') {
    return with_slash(env);
  }
  // An empty stored string is skipped too; with_slash would otherwise make it "/", leaving
  // addresses with no scheme or host.
  if (auto stored = base::UserDefaults::standard().string(kBaseDefaultsKey);
      stored && !stored->empty()) {
    return with_slash(*stored);
  }
  // This branch bypasses with_slash, so the constant itself has to keep its trailing slash.
  return kProductionBase;
}

std::string VLURL::versionUpdate() { return join("api/v6/Qvversion/qvGetNewestVersion"); }
std::string VLURL::updateLoginTime() { return join("api/v6/Qvcommon/qvLoginTime"); }
std::string VLURL::location() { return join("api/v6/Qvcommon/qvUpdatePosition"); }
std::string VLURL::getVipInfo() { return join("api/v6/Qvpersonal/qvGetUserVip"); }
// This path has no "v6" segment, and neither do receiveCode, emailCode and KS_token, so a change
// of the version prefix does not apply to them.
std::string VLURL::Qiniu_token() { return join("api/Qiniu/getUpToken"); }
std::string VLURL::phoneExit() { return join("api/v6/Qvreg/qvCheckPhoneNumRegistered"); }
std::string VLURL::emailExit() { return join("api/v6/Qvreg/qvCheckEmailRegistered"); }
std::string VLURL::receiveCode() { return join("api/open/sendSingle"); }
std::string VLURL::emailCode() { return join("api/open/sendEmail"); }
// Several paths end in "qvIndex"; only the segment before it tells registerAccount, login,
// actives, matchList and infoDetail apart.
std::string VLURL::registerAccount() { return join("api/v6/Qvreg/qvIndex"); }
std::string VLURL::login() { return join("api/v6/Qvlogin/qvIndex"); }
std::string VLURL::resetPassword() { return join("api/v6/Qvlogin/qvReset"); }
// Easily confused with resetPassword: this one goes to "Qvpersonal/qvResetPassword", the other to
// "Qvlogin/qvReset".
std::string VLURL::modifyPassword() { return join("api/v6/Qvpersonal/qvResetPassword"); }
// Not interchangeable with logout: this calls "qvDestroy", while logout calls "qvLogOut" under the
// same segment.
std::string VLURL::logoff() { return join("api/v6/Qvinit/qvDestroy"); }
std::string VLURL::actives() { return join("api/v6/Qvhome/qvIndex"); }
std::string VLURL::nearbys() { return join("api/v6/Qvhome/qvLocal"); }
std::string VLURL::highlights() { return join("api/v6/Qvhome/qvHighLight"); }
std::string VLURL::viewHistory() { return join("api/v6/Qvhot/qvView"); }
std::string VLURL::viewMeList() { return join("api/v6/Qvhot/qvVisitors"); }
std::string VLURL::favourMeList() { return join("api/v6/Qvhot/qvCollectionMe"); }
std::string VLURL::myFavourList() { return join("api/v6/Qvhot/qvCollection"); }
std::string VLURL::winkMeList() { return join("api/v6/Qvwink/qvWinkMe"); }
std::string VLURL::myWinkList() { return join("api/v6/Qvwink/qvWink"); }
std::string VLURL::vfwUnreadCount() { return join("api/v6/Qvhot/qvMessageCount"); }
std::string VLURL::delRecord() { return join("api/v6/Qvhot/deleteLog"); }
std::string VLURL::likeUser() { return join("api/v6/Qvuser/qvAddConcern"); }
std::string VLURL::likeMeList() { return join("api/v6/Qvhot/qvLikeMe"); }
std::string VLURL::myLikeList() { return join("api/v6/Qvhot/qvLike"); }
std::string VLURL::matchList() { return join("api/v6/Qvmatch/qvIndex"); }
std::string VLURL::matchedList() { return join("api/v6/Qvhot/qvMatched"); }
std::string VLURL::delMatch() { return join("api/v6/Qvmatch/qvDeleteMatch"); }
std::string VLURL::hasCheck() { return join("api/v6/Qvmatch/qvViewed"); }
std::string VLURL::favourUser() { return join("api/v6/Qvuser/qvAddCollection"); }
std::string VLURL::unfavourUser() { return join("api/v6/Qvuser/qvCancelCollection"); }
std::string VLURL::infoDetail() { return join("api/v6/Qvuser/qvIndex"); }
std::string VLURL::albumList() { return join("api/v6/Qvphoto/qvGetPhoto"); }
std::string VLURL::uploadAlbum() { return join("api/v6/Qvphoto/qvUploadPhoto"); }
std::string VLURL::delAlbum() { return join("api/v6/Qvphoto/qvDelPhoto"); }
std::string VLURL::modifyAvatar() { return join("api/v6/Qvphoto/qvUpdateCoverImg"); }
std::string VLURL::updateLookFor() { return join("api/v6/Qvuser/qvUpdateLookFor"); }
std::string VLURL::updateInterest() { return join("api/v6/Qvuser/qvUpdateInterests"); }
std::string VLURL::updateBaseInfo() { return join("api/v6/Qvuser/qvUpdateBasicInfo"); }
std::string VLURL::updateIntroduce() { return join("api/v6/Qvuser/qvUpdateUserInfo"); }
std::string VLURL::winkUser() { return join("api/v6/Qvwink/qvSend"); }
std::string VLURL::blackUser() { return join("api/v6/Qvpersonal/qvBlock"); }
std::string VLURL::reportUser() { return join("api/v6/Qvpersonal/qvReportUser"); }
std::string VLURL::blackList() { return join("api/v6/Qvpersonal/qvBlackList"); }
std::string VLURL::unblack() { return join("api/v6/Qvpersonal/qvCancelBlock"); }
std::string VLURL::verify() { return join("api/v6/Auth/submit"); }
std::string VLURL::getSets() { return join("api/v6/Qvpersonal/qvGetUserSetting"); }
std::string VLURL::modifyVisit() { return join("api/v6/Qvpersonal/qvUpdateVisitMsg"); }
std::string VLURL::modifyConcern() { return join("api/v6/Qvpersonal/qvUpdateLikesMsg"); }
std::string VLURL::contactUs() { return join("api/v6/Qvpersonal/qvReportBug"); }
std::string VLURL::logout() { return join("api/v6/Qvinit/qvLogOut"); }
std::string VLURL::KS_token() { return join("api/open/getNewToken"); }
std::string VLURL::getCoins() { return join("api/v6/Qvuser/getMyCoin"); }
std::string VLURL::getRewords() { return join("api/v6/Bonus/getStatus"); }
std::string VLURL::clickReword() { return join("api/v6/Bonus/click"); }
std::string VLURL::sendGift() { return join("api/v6/Gift/send"); }
std::string VLURL::getGifts() { return join("api/v6/Gift/myReceived"); }
std::string VLURL::totalGifts() { return join("api/v6/Gift/total"); }
std::string VLURL::squareList() { return join("api/v6/Qvverses/qvLists"); }
std::string VLURL::releaseSquare() { return join("api/v6/Qvverses/qvIssue"); }
std::string VLURL::praiseSquare() { return join("api/v6/Qvverses/qvPraise"); }
std::string VLURL::unPraiseSquare() { return join("api/v6/Qvverses/qvCancelPraise"); }
std::string VLURL::reportSquare() { return join("api/v6/Qvpersonal/qvReportVerses"); }
std::string VLURL::evaComment() { return join("api/v6/Qvverses/qvMoment"); }
std::string VLURL::delMoment() { return join("api/v6/Qvverses/qvDelMoment"); }
std::string VLURL::delSquare() { return join("api/v6/Qvverses/qvDelVerses"); }
std::string VLURL::squareDetail() { return join("api/v6/Qvverses/qvGetUserVerses"); }
std::string VLURL::commentList() { return join("api/v6/Qvverses/qvGetMoment"); }
std::string VLURL::myComments() { return join("api/v6/Qvverses/qvMyComments"); }
std::string VLURL::replyMes() { return join("api/v6/Qvverses/qvToMyReplies"); }
std::string VLURL::getSquareUnread() { return join("api/v6/Qvverses/qvGetUserVersesCount"); }
std::string VLURL::dynamicList() { return join("api/v6/Qvverses/qvGetUserList"); }
// Differs from sendGift by one letter but addresses "Gift/mySend" instead of "Gift/send".
std::string VLURL::sendGifts() { return join("api/v6/Gift/mySend"); }
std::string VLURL::unlikeUser() { return join("api/v6/Qvuser/qvCancelConcern"); }
std::string VLURL::commentMes() { return join("api/v6/verses/toMyComment"); }
