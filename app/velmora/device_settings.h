// The device answers of a run, from the environment: where the device goes (a track file) and
// what the person answers to each permission prompt. Unset settings take the defaults: the
// track in the bundle's "location/track.json" and every permission granted.
//   VELMORA_LOCATION_TRACK=FILE        {"points": [{"after": s, "lat": d, "lng": d}, ...]}
//   VELMORA_LOCATION_PERMISSION=       granted (when in use) | always | denied | restricted | ask
//   VELMORA_NOTIFICATION_PERMISSION=   granted | denied | ask
//   VELMORA_PHOTOS_PERMISSION=         granted | limited | denied | restricted | ask
//   VELMORA_CAMERA_PERMISSION=, VELMORA_MICROPHONE_PERMISSION=  granted | denied | restricted | ask
// "ask" leaves the permission undecided, so the app's request shows the prompt (answered yes).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/device/location_manager.h"

// The points of a track file; an error names the file and what is wrong in it.
base::Result<std::vector<device::TrackPoint>> VLReadTrack(const std::filesystem::path& file);

// Applies the settings to the device layer; answers the problems found (each setting that is
// wrong is left at its default).
std::vector<std::string> VLApplyDeviceSettings();
