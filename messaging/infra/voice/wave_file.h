// WaveReader and WaveWriter: the small WAV reader and writer under the voice file codecs. The
// reader finds the "fmt " and "data" chunks of any RIFF/WAVE layout and then hands out sample
// bytes; the writer keeps a 44-byte PCM header whose lengths are made final on close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Append `v` to `out` little-endian, as RIFF headers hold numbers.
void PutLe32(std::string& out, uint32_t v);
void PutLe16(std::string& out, uint16_t v);

struct WaveReader {
  ~WaveReader();
  FILE* file = nullptr;
  uint32_t dataLength = 0;  // sample bytes not yet read
  uint16_t format = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint16_t blockAlign = 0;
  uint32_t sampleRate = 0;
  uint32_t byteRate = 0;
};

struct WaveHeader {
  int format = 0;
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  uint32_t dataLength = 0;
};

struct WaveWriter {
  ~WaveWriter();
  FILE* file = nullptr;
  uint32_t dataLength = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  int channels = 0;
};

// Positioned at the first sample byte; nothing when the file cannot be opened. The sample data
// ends where the "data" chunk says, or at the end of the file when that comes first; a chunk
// size of 0 or 0xFFFFFFFF (a writer that never finished its header) runs to the end of the file.
std::unique_ptr<WaveReader> wave_reader_open(const std::string& path);
// False unless the format and the sample rate are both non-zero.
bool wave_reader_header(const WaveReader& reader, WaveHeader* header);
// Reads up to `n` sample bytes; returns how many were read.
size_t wave_reader_read(WaveReader& reader, void* buffer, size_t n);
void wave_reader_close(std::unique_ptr<WaveReader> reader);

// Nothing when the file cannot be created.
std::unique_ptr<WaveWriter> wave_writer_open(const std::string& path, int sampleRate,
                                             int bitsPerSample, int channels);
void wave_writer_write(WaveWriter& writer, const void* bytes, size_t length);
// Rewrites the header with the final data length, then closes the file.
void wave_writer_close(std::unique_ptr<WaveWriter> writer);

// The 44-byte PCM header of `dataLength` sample bytes.
std::string wave_pcm_header(int sampleRate, int bitsPerSample, int channels, uint32_t dataLength);
