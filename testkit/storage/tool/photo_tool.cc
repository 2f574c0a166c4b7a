// velmora-member-photos: draws the seed's members' portraits and album photos into a folder as
// the sandbox stores them, with a contact sheet (sheet.png) to look them over at once.
//   velmora-member-photos --seed testkit/sandbox/seed.json --out /tmp/photos
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/media/canvas.h"
#include "platform/media/image_codec.h"
#include "testkit/api/seed.h"
#include "testkit/storage/member_photos.h"

namespace fs = std::filesystem;

// Reads the members from the seed, writes each one's avatar, album photos and thumbnails under the
// output folder, and pastes one portrait and one album photo per member into a single sheet. The
// files come from drawing by storage key, while the sheet's two pictures are drawn separately from
// the user id. Bad arguments return 2, an unreadable seed or unwritten sheet returns 1.
int main(int argc, char** argv) {
  fs::path seed, out;
  // Takes arguments in pairs, so a last flag without a value is ignored and its path stays empty,
  // which leads to the usage message.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seed") == 0) seed = argv[i + 1];
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
  }
  if (seed.empty() || out.empty()) {
    std::fprintf(stderr, "usage: velmora-member-photos --seed FILE --out DIR\n");
    return 2;
  }
  auto members = testkit::read_seed(seed);
  if (!members.ok()) {
    std::fprintf(stderr, "velmora-member-photos: %s\n", members.error().message.c_str());
    return 1;
  }
  std::error_code ec;
  fs::create_directories(out, ec);
  constexpr int kCell = 120, kColumns = 10;
  // Rounds up so a partly filled last row still gets its height: 23 members give (23 + 9) / 10 = 3
  // rows.
  const int rows = static_cast<int>((members->size() + kColumns - 1) / kColumns);
  media::Bitmap sheet(kColumns * kCell * 2, rows * kCell);
  sheet.fill({255, 255, 255, 255});
  size_t files = 0;
  for (size_t n = 0; n < members->size(); ++n) {
    const testkit::ApiMember& m = (*members)[n].member;
    const testkit::MemberPhotoKeys keys = testkit::member_photo_keys(m.userId);
    const media::Bitmap portrait =
        testkit::draw_portrait(m.userId, m.gender, testkit::kPortraitPixels);
    const media::Bitmap album = testkit::draw_album_photo(m.userId, 1, testkit::kAlbumPixels,
                                                          testkit::kAlbumPixels * 3 / 4);
    std::vector<std::string> all = {keys.avatar, keys.avatar_thumb};
    all.insert(all.end(), keys.album.begin(), keys.album.end());
    all.insert(all.end(), keys.album_thumbs.begin(), keys.album_thumbs.end());
    for (const std::string& key : all) {
      auto jpeg = testkit::draw_member_photo(key, m.gender);
      // A photo that can't be drawn or written is left out of the count and the run goes on.
      if (jpeg && media::write_file_atomic(
                      (out / key).string(),
                      std::span(reinterpret_cast<const uint8_t*>(jpeg->data()), jpeg->size()))
                      .ok()) {
        ++files;
      }
    }
    media::Canvas canvas(sheet);
    // Each member takes two cells side by side: n = 13 is column 3, row 1, so x = 720 and y = 120.
    const double x = static_cast<double>(n % kColumns) * kCell * 2,
                 y = static_cast<double>(n / kColumns) * kCell;
    canvas.draw_bitmap(portrait, {x + 2, y + 2, kCell - 4.0, kCell - 4.0});
    // The 4:3 photo is 116 by 87, so an offset of 17 roughly centres it in the 120-pixel row.
    canvas.draw_bitmap(album, {x + kCell, y + 17, kCell - 4.0, (kCell - 4.0) * 3 / 4});
  }
  auto png = media::encode_png(sheet);
  if (!png.ok() || !media::write_file_atomic((out / "sheet.png").string(), *png).ok()) {
    std::fprintf(stderr, "velmora-member-photos: cannot write the sheet\n");
    return 1;
  }
  std::printf("%zu photos of %zu members and sheet.png in %s\n", files, members->size(),
              out.c_str());
  return 0;
}
