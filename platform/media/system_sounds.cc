/*
 * Plays short WAVE files by name from a folder and remembers what was played. A call checks the
 * name, looks in the folder and then in its "sounds" subfolder, decodes the file and hands it to
 * the output; the mutex guards the output and the list of played names.
 */
#include "platform/media/system_sounds.h"

#include <filesystem>

#include "platform/base/bundle.h"

namespace media {

SystemSounds::SystemSounds(std::string folder, std::unique_ptr<AudioOutput> output)
    : folder_(std::move(folder)), output_(output ? std::move(output) : make_audio_output()) {}

SystemSounds& SystemSounds::shared() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static SystemSounds* instance = new SystemSounds(base::Bundle::main().resource_path().string());
  return *instance;
}

bool SystemSounds::play(const std::string& name, const std::string& suffix) {
  // Only a plain file name: a name from elsewhere must not walk out of the bundle.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      suffix.find('/') != std::string::npos) {
    return false;
  }
  std::string file = suffix.empty() ? name : name + "." + suffix;
  for (const char* sub : {"", "sounds/"}) {
    std::filesystem::path p = std::filesystem::path(folder_) / (std::string(sub) + file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) continue;
    auto audio = read_wav_file(p.string());
    // A file that exists but does not parse ends the search; the subfolder is not tried after it.
    if (!audio) return false;
    // Taken only after the file is read, so slow disk work does not block other callers. Starting
    // and recording under one lock keeps the list in the order of the starts.
    std::lock_guard lock(mu_);
    output_->start(*audio, 0);
    played_.push_back(file);
    return true;
  }
  return false;
}

std::vector<std::string> SystemSounds::played() const {
  std::lock_guard lock(mu_);
  return played_;
}

}  // namespace media
