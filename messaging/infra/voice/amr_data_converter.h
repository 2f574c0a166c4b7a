// KSAMRDataConverter: voice clips between the WAV the platform records and plays and the AMR
// that voice messages carry. Whole-file conversions pass through the file codecs on temporary
// files of the library's temporary folder and pick the narrow or wide band by the input; the
// in-memory ones are narrow band only: raw PCM (or a CAF recording) to AMR at the configured
// mode, and AMR (or a 3GP recording holding it) to raw PCM.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class KSAMRDataConverter {
 public:
  static KSAMRDataConverter& sharedAMRDataConverter();

  // AMR-NB or AMR-WB storage bytes to WAV bytes; nothing when the input is neither.
  std::optional<std::string> decodeAMRToWAVE(const std::string& data) const;
  // WAV bytes to AMR-WB for 16000 Hz 16-bit PCM, else AMR-NB (mixed to mono and resampled);
  // nothing when the bytes are no WAV the codecs can take.
  std::optional<std::string> encodeWAVEToAMR(const std::string& data) const;

  // True when the file begins with the AMR-WB magic.
  static bool isAMEWb(const std::string& path);
  // 2: PCM at 16000 Hz with 16 bits a sample; 1: any other readable WAV; 0: no WAV header.
  static int wavSampleRate(const std::string& path);

  // AMR-NB storage bytes, or a 3GP file holding them, to 8000 Hz mono 16-bit PCM without a
  // header. The AMR bytes themselves when not one whole frame follows the magic; nothing for
  // empty input and input that holds no AMR-NB.
  std::optional<std::string> decodeAMRToWAVEWithoutHeader(const std::string& data) const;
  // PCM bytes of `channels` × `bitsPerSample` at 8000 Hz, or a CAF file of linear PCM (whose
  // own description then wins), to AMR-NB storage bytes at the configured mode. Nothing for a
  // CAF without audio and for a layout the codec cannot take.
  std::optional<std::string> encodeWAVEToAMR(const std::optional<std::string>& data, int channels,
                                             int bitsPerSample) const;

  // The AMR-NB storage bytes inside a 3GP file: the magic followed by the payload of its media
  // data box; `data` unchanged when it is no 3GP file.
  static std::string unwrap3gp(const std::string& data);
  // Where whole-file conversions keep their temporary files.
  static std::filesystem::path temporaryFolder();

 private:
  KSAMRDataConverter() = default;
};
