// The sandbox members' pictures: a portrait and one to five album photos per member, drawn with
// Cairo from the member's id (face, hair, clothes, background and scenes all vary, none is a
// recolouring of another), stored as JPEGs in the loopback storage with square thumbnails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/bitmap.h"
#include "testkit/api/api_server.h"
#include "testkit/storage/storage_server.h"

namespace testkit {

inline constexpr int kPortraitPixels = 400;
inline constexpr int kThumbnailPixels = 160;
inline constexpr int kAlbumPixels = 480;  // the longer side

struct MemberPhotoKeys {
  std::string avatar;
  std::string avatar_thumb;
  std::vector<std::string> album;         // 1 to 5
  std::vector<std::string> album_thumbs;  // beside each album photo
};

// The storage keys of a member's pictures ("10001_avatar.jpg", "10001_album_1.jpg", ...).
MemberPhotoKeys member_photo_keys(const std::string& user_id);

// gender 1 draws a man, 2 a woman, anything else either.
media::Bitmap draw_portrait(const std::string& user_id, int64_t gender, int size);
// Photo `index` (from 1) of the member's album: a landscape, a city, a meal, a pet ...
media::Bitmap draw_album_photo(const std::string& user_id, int index, int width, int height);

// The JPEG of a member picture key ("10001_avatar.jpg", "10001_album_2_thumb.jpg", ...), given
// the member's gender; nothing for a key that names no such picture.
std::optional<std::string> draw_member_photo(const std::string& key, int64_t gender);

// Gives each member without an album the drawn one (keys on the image host). Called when a state
// is seeded, once: an album the member emptied stays empty.
void seed_member_albums(ApiServer& api);

// Makes the storage the API server's image host, gives each member without a portrait the drawn
// one (its key; the API server makes links of keys as it reads them), and lets the host draw each
// member's pictures on their first request, so that starting stays quick. An avatar the member
// uploaded stays.
void seed_member_photos(ApiServer& api, StorageServer& storage);

}  // namespace testkit
