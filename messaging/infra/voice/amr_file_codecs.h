// The voice file codecs: WAV files to AMR storage files (RFC 4867) and back, for the narrow band
// (AMR-NB, 8000 Hz) and the wide band (AMR-WB, 16000 Hz). Plain routines on file paths; the
// voice converter runs them on its temporary files. What they say goes to the process log.
#pragma once

#include <string>

// WAV to AMR-NB at 12.2 kbit/s (mode 7). The layout the WAV declares wins over `channels` and
// `bitsPerSample`, which describe the samples of a WAV without a "fmt " chunk (at 8000 Hz);
// any rate and channel count is mixed to mono and resampled to 8000 Hz. Returns the frames
// written; 0 when a file cannot be opened or the samples cannot be read, in which case no AMR
// file is left behind.
int amr_nb_encode_file(const std::string& wavPath, const std::string& amrPath, int channels,
                       int bitsPerSample);
// AMR-NB to an 8000 Hz mono WAV with the 48-byte header; each frame is found by its own
// header, so comfort-noise and no-data frames decode too. Returns the frames decoded; 0 when the
// input is missing or not AMR-NB (and then no WAV is written).
int amr_nb_decode_file(const std::string& amrPath, const std::string& wavPath);
// WAV of 16-bit PCM to AMR-WB at 12.65 kbit/s (mode 2), mixed to mono and resampled to
// 16000 Hz when the WAV is not. 1 on success, 0 on failure.
int amr_wb_encode_file(const std::string& wavPath, const std::string& amrPath);
// AMR-WB to a 16000 Hz mono WAV with the 44-byte header. 1 on success, 0 on failure.
int amr_wb_decode_file(const std::string& amrPath, const std::string& wavPath);

// The 48-byte header the AMR-NB decoder writes for `frames` frames.
std::string amr_nb_wave_header(int frames);
