// Short sounds of the bundle played by name ("receive" + "wav"): they do not interrupt a
// player, and a name with no readable sound file plays nothing.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/media/audio_output.h"

namespace media {

class SystemSounds {
 public:
  // Looks in `folder`, then its "sounds" subfolder; the shared instance uses the bundle.
  explicit SystemSounds(std::string folder, std::unique_ptr<AudioOutput> output = nullptr);
  static SystemSounds& shared();

  // True when a sound was found and started.
  bool play(const std::string& name, const std::string& suffix);
  // Every name.suffix that was played, oldest first.
  std::vector<std::string> played() const;

 private:
  std::string folder_;
  std::unique_ptr<AudioOutput> output_;
  mutable std::mutex mu_;
  std::vector<std::string> played_;
};

}  // namespace media
