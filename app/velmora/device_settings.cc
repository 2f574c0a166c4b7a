/*
 * Turns environment variables into the state of the process-wide location, notification, photo and
 * capture objects. Each permission goes through one lookup that maps its word to a status, and the
 * location track is read and checked as a whole before it is handed over. A bad setting doesn't
 * stop the rest: its message joins a shared list, which the caller gets back in the order the
 * settings are applied, the track first.
 */
#include "app/velmora/device_settings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "app/foundation/badge.h"
#include "platform/base/bundle.h"
#include "platform/base/json.h"
#include "platform/media/capture_authorization.h"
#include "platform/media/photo_library.h"

namespace {

// A variable set to an empty string counts as unset and gives the fallback.
std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Looks the setting's word up in `choices`; an unknown word adds a problem and selects `fallback`,
// which must itself be a key because the second lookup isn't checked. For example, "sometimes" for
// photos is reported with the known words in the map's sorted order, and the status becomes the
// one for "granted".
template <class T>
bool pick(const std::map<std::string, T>& choices, const char* name, const char* fallback, T& out,
          std::vector<std::string>& problems) {
  const std::string value = setting(name, fallback);
  auto it = choices.find(value);
  if (it == choices.end()) {
    std::string known;
    for (const auto& [key, unused] : choices) known += (known.empty() ? "" : ", ") + key;
    problems.push_back(std::string(name) + "=\"" + value + "\" is none of " + known);
    it = choices.find(fallback);
  }
  out = it->second;
  return true;
}

}  // namespace

// Stops at the first fault and returns no partial track. The error codes follow the order of the
// checks: 1 unreadable file, 2 no list, 3 missing number, 4 time order, 5 coordinate range.
base::Result<std::vector<device::TrackPoint>> VLReadTrack(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::Error{"track", 1, "cannot read " + file.string()};
  std::stringstream text;
  text << in.rdbuf();
  // The tests expect text that isn't JSON to end in error 2, so this must yield a value that is no
  // object rather than throw. `points` refers into `doc`, which has to outlive the loop.
  const base::Json doc = base::parse_json(text.str());
  const base::Json* points = nullptr;
  if (doc.is_object() && doc.contains("points")) points = &doc["points"];
  if (!points || !points->is_array() || points->empty())
    return base::Error{"track", 2, file.string() + " has no \"points\" list"};
  std::vector<device::TrackPoint> track;
  // Starts below any valid time, so the first point is held only to the check against 0. Equal
  // times pass; times 5 then 1 fail at the second point, since 1 < 5.
  double last = -1;
  for (size_t i = 0; i < points->size(); ++i) {
    const base::Json& p = (*points)[i];
    // Gives null for a missing key, a value that isn't a number, such as a quoted "1", or a point
    // that isn't an object, so one test below covers them all.
    const auto number = [&p](const char* key) -> const base::Json* {
      if (!p.is_object()) return nullptr;
      auto it = p.find(key);
      return it != p.end() && it->is_number() ? &*it : nullptr;
    };
    const base::Json *after = number("after"), *lat = number("lat"), *lng = number("lng");
    const std::string where = file.string() + ": point " + std::to_string(i + 1);
    if (!after || !lat || !lng)
      return base::Error{"track", 3, where + " needs the numbers \"after\", \"lat\" and \"lng\""};
    device::TrackPoint point;
    point.after_seconds = after->get<double>();
    point.coordinate = {lat->get<double>(), lng->get<double>()};
    if (point.after_seconds < last || point.after_seconds < 0)
      return base::Error{"track", 4, where + " comes before the point ahead of it"};
    if (point.coordinate.latitude < -90 || point.coordinate.latitude > 90 ||
        point.coordinate.longitude < -180 || point.coordinate.longitude > 180)
      return base::Error{"track", 5, where + " lies outside latitude ±90 / longitude ±180"};
    last = point.after_seconds;
    track.push_back(point);
  }
  return track;
}

std::vector<std::string> VLApplyDeviceSettings() {
  std::vector<std::string> problems;

  std::filesystem::path track_file = setting("VELMORA_LOCATION_TRACK", "");
  if (track_file.empty())
    track_file = base::Bundle::main().resource_path() / "location" / "track.json";
  // When the file is bad, set_track isn't called and the bundled track isn't tried instead, so the
  // location manager keeps the track it had.
  if (auto track = VLReadTrack(track_file); track.ok()) {
    device::LocationManager::set_track(*track);
  } else {
    problems.push_back(track.error().message);
  }

  using L = device::LocationAuthorizationStatus;
  L location = L::kAuthorizedWhenInUse;
  pick<L>({{"granted", L::kAuthorizedWhenInUse},
           {"always", L::kAuthorizedAlways},
           {"denied", L::kDenied},
           {"restricted", L::kRestricted},
           {"ask", L::kNotDetermined}},
          "VELMORA_LOCATION_PERMISSION", "granted", location, problems);
  device::LocationManager::set_authorization_status(location);

  using N = device::NotificationAuthorizationStatus;
  N notifications = N::kAuthorized;
  pick<N>({{"granted", N::kAuthorized}, {"denied", N::kDenied}, {"ask", N::kNotDetermined}},
          "VELMORA_NOTIFICATION_PERMISSION", "granted", notifications, problems);
  VLPush::notificationCenter().set_authorization_status(notifications);

  using P = media::PhotoAuthorizationStatus;
  P photos = P::kAuthorized;
  pick<P>({{"granted", P::kAuthorized},
           {"limited", P::kLimited},
           {"denied", P::kDenied},
           {"restricted", P::kRestricted},
           {"ask", P::kNotDetermined}},
          "VELMORA_PHOTOS_PERMISSION", "granted", photos, problems);
  media::PhotoLibrary::shared().set_authorization_status(photos);

  using C = media::CaptureAuthorizationStatus;
  const std::map<std::string, C> capture = {{"granted", C::kAuthorized},
                                            {"denied", C::kDenied},
                                            {"restricted", C::kRestricted},
                                            {"ask", C::kNotDetermined}};
  C camera = C::kAuthorized, microphone = C::kAuthorized;
  pick(capture, "VELMORA_CAMERA_PERMISSION", "granted", camera, problems);
  pick(capture, "VELMORA_MICROPHONE_PERMISSION", "granted", microphone, problems);
  media::CaptureAuthorization::shared().set_status(media::CaptureMediaType::kVideo, camera);
  media::CaptureAuthorization::shared().set_status(media::CaptureMediaType::kAudio, microphone);
  return problems;
}
