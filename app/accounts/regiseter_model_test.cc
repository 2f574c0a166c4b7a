// The registration data: defaults, catalogue indexes kept in step with their texts, the
// looking-for set, dropping, and the registration body it becomes.
#include "app/accounts/regiseter_model.h"

#include <gtest/gtest.h>

#include "app/accounts/detail_info_controller.h"
#include "app/foundation/sources.h"
#include "platform/base/container.h"
#include "platform/ui/image.h"

namespace {

// The model is one object per process, so it is dropped before and after each test to keep answers
// from leaking into the next one. `home` must stay declared before `root`: members are built in
// that order and destroyed in reverse, so the directory exists for as long as it is the container
// root.
class RegistrationData : public ::testing::Test {
 protected:
  void SetUp() override { VLRegiseterModel::clear(); }
  void TearDown() override { VLRegiseterModel::clear(); }
  base::TempDir home;
  base::ScopedContainerRoot root{home.path()};
};

TEST_F(RegistrationData, FreshDataHoldsTheDefaults) {
  const VLRegiseterModel& d = VLRegiseterModel::shared();
  // Index and text are checked separately: entry 0 is "18", so index 17 must read "35".
  EXPECT_EQ(d.ageText, "35");
  EXPECT_EQ(d.age(), 17);
  EXPECT_EQ(d.mySex, 1);
  EXPECT_EQ(d.findSex, 2);
  EXPECT_EQ(d.marital, 1);
  EXPECT_EQ(d.lookFor(), 26);
  // 26 is 2 + 8 + 16, bits 1, 3 and 4, and the list counts from 1, hence 2, 4 and 5.
  EXPECT_EQ(d.lookFors, (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(d.lookForText, "Dating,Long Term Relationship,Marriage");
  EXPECT_EQ(d.heightText, VLSources::heights().at(8));
  EXPECT_EQ(d.religionText, VLSources::religions().at(13));
  EXPECT_EQ(d.educationText, VLSources::educations().at(1));
  EXPECT_EQ(d.distanceText, VLSources::distances().at(4));
  EXPECT_EQ(d.flag, 0);
  EXPECT_EQ(d.flagModel().area, VLSources::flags().at(0).area);
}

TEST_F(RegistrationData, AnIndexOutsideItsCatalogueShowsAndSendsTheFirstEntry) {
  VLRegiseterModel& d = VLRegiseterModel::shared();
  // Starts from a valid entry other than 0, so that the fall back to 0 is a visible change.
  d.setHeight(3);
  ASSERT_EQ(d.heightText, VLSources::heights().at(3));
  // One index below the range, the first one past its end and one far outside.
  for (int64_t wrong :
       {int64_t{-1}, static_cast<int64_t>(VLSources::heights().size()), int64_t{500}}) {
    d.setHeight(wrong);
    EXPECT_EQ(d.height(), 0) << wrong;
    // The row and the request agree: entry 0 is shown and "height" 1 goes out.
    EXPECT_EQ(d.heightText, VLSources::heights().at(0)) << wrong;
  }
  // Both sides of the upper edge: ages run from "18" at 0 to "99" at 81, so 82 is the first index
  // outside and wraps to the first entry.
  d.setAge(81);
  EXPECT_EQ(d.ageText, "99");
  d.setAge(82);
  EXPECT_EQ(d.ageText, "18");
}

TEST_F(RegistrationData, LookingForKeepsOnlyBitsInsideTheCatalogue) {
  VLRegiseterModel& d = VLRegiseterModel::shared();
  // Bits 0 and 2 lie inside the catalogue, bits 7 and 31 outside. What remains is 1 + 4 = 5; bit
  // 31 makes the argument negative, so this also covers the sign bit.
  d.setLookFor(static_cast<int32_t>(1u | (1u << 2) | (1u << 7) | (1u << 31)));
  EXPECT_EQ(d.lookFor(), 5);
  EXPECT_EQ(d.lookFors, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(d.lookForText, "Online Chat,Casual Dating");
  // An empty set must wipe the previous list and text rather than leave them standing.
  d.setLookFor(0);
  EXPECT_TRUE(d.lookFors.empty());
  EXPECT_EQ(d.lookForText, "");
}

TEST_F(RegistrationData, ClearStartsAgainFromTheDefaults) {
  VLRegiseterModel& d = VLRegiseterModel::shared();
  d.name = "Nadia";
  d.code = "1234";
  d.key = "avatar_1x1_";
  d.img = ui::Image::fromBitmap(ui::Bitmap{1, 1, {1, 2, 3, 255}});
  // Religion has a default other than 0, so finding 13 again shows that the constructor's defaults
  // were applied and not just zeros.
  d.setReligion(2);
  d.flag = 7;
  VLRegiseterModel::clear();
  // `d` is gone; the allocator may hand its memory to the new one, so only the values tell.
  const VLRegiseterModel& fresh = VLRegiseterModel::shared();
  EXPECT_EQ(fresh.name, "");
  EXPECT_EQ(fresh.code, "");
  EXPECT_EQ(fresh.key, "");
  EXPECT_EQ(fresh.img, nullptr);
  EXPECT_EQ(fresh.religion(), 13);
  EXPECT_EQ(fresh.flag, 0);
}

TEST_F(RegistrationData, BodySendsIndexesPlusOneTheAgeAsTextAndOnlyTheCheckedModesFields) {
  VLRegiseterModel& d = VLRegiseterModel::shared();
  d.name = "Nadia Rose";
  d.password = "secret99";
  d.key = "5F0A_300x300_";
  d.flag = 1;
  // An e-mail check passed first, then a phone check: only the phone path's fields go.
  d.email = "nadia@example.com";
  d.phone = "7700900123";
  d.code = "4821";
  d.sign = 1;
  // The interests and the free text are passed in; the rest of the body comes from the shared
  // model filled above.
  base::ParamMap body = VLRegistrationBody({2, 5}, " likes  long walks ");
  base::Json json = body.to_json();
  EXPECT_EQ(json["registerType"], 1);
  EXPECT_EQ(json["phoneNum"], "7700900123");
  EXPECT_EQ(json["verifyCode"], "4821");
  EXPECT_EQ(json["areaCode"], VLSources::flags().at(1).area);
  // The address is filled in but must not go out, because `sign` is 1.
  EXPECT_FALSE(json.contains("email"));
  EXPECT_EQ(json["age"], "35");
  // Catalogue answers go out counted from 1, so the default height index 8 is sent as 9 and the
  // weight index 11 as 12.
  EXPECT_EQ(json["height"], 9);
  EXPECT_EQ(json["weight"], 12);
  EXPECT_EQ(json["religion"], 14);
  EXPECT_EQ(json["education"], 2);
  EXPECT_EQ(json["drink"], 1);
  EXPECT_EQ(json["smoke"], 1);
  EXPECT_EQ(json["distance"], 5);
  // Marital status is no catalogue index here: the stored 1 is sent as 1.
  EXPECT_EQ(json["maritalStatus"], 1);
  // The looking-for set travels as its list of numbers, not as the mask 26.
  EXPECT_EQ(json["lookFor"], (base::Json{2, 4, 5}));
  EXPECT_EQ(json["interests"], (base::Json{2, 5}));
  // The spaces at both ends and the double one inside must survive.
  EXPECT_EQ(json["info"], " likes  long walks ");
  EXPECT_EQ(json["avatarImg"], "5F0A_300x300_");
  EXPECT_FALSE(json["deviceNum"].get<std::string>().empty());

  // Back to e-mail: the number and code left from the phone check stay at home.
  d.sign = 2;
  // Only `sign` has changed since the first body, so the fields that differ are chosen by it and
  // not by which ones are filled.
  json = VLRegistrationBody({1}, "0123456789").to_json();
  EXPECT_EQ(json["registerType"], 2);
  EXPECT_EQ(json["email"], "nadia@example.com");
  EXPECT_FALSE(json.contains("phoneNum"));
  EXPECT_FALSE(json.contains("verifyCode"));
  // The calling code is sent in both modes, unlike the number it belongs to.
  EXPECT_TRUE(json.contains("areaCode"));
}

}  // namespace
