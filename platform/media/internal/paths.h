// Where the media and device services keep their files until the shared container and bundle
// lookups take over: the container root and the bundle's resources folder.
#pragma once

#include <string>

namespace media::internal {

// VELMORA_HOME, else $XDG_DATA_HOME/velmora, else ~/.local/share/velmora.
std::string container_root();
// VELMORA_RESOURCES, else the first "resources" folder found from the working directory
// upwards, else VELMORA_SOURCE_DIR/resources; empty when none exists.
std::string resources_dir();

}  // namespace media::internal
