/*
 * Reads and writes WAV files through stdio handles that the reader and writer structs own and
 * close in their destructors. Opening a reader walks the chunks to the end, notes the format
 * fields and where the samples start, then seeks back there; reads count down the bytes left.
 * Opening a writer puts down a header with a zero length, writes append and count, and closing
 * goes back to overwrite that header with the total.
 */
#include "messaging/infra/voice/wave_file.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p) {
  // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would
  // not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool ReadExact(FILE* f, void* buffer, size_t n) { return fread(buffer, 1, n, f) == n; }

// Skips `n` bytes; false past the end of the file.
bool Skip(FILE* f, int64_t n, int64_t file_size) {
  const int64_t here = ftell(f);
  if (here < 0 || here + n > file_size) {
    // Moving to the end makes the next header read fail, which ends the walk in wave_reader_open.
    fseek(f, 0, SEEK_END);
    return false;
  }
  return fseek(f, static_cast<long>(n), SEEK_CUR) == 0;
}

}  // namespace

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

WaveReader::~WaveReader() {
  if (file) fclose(file);
}

WaveWriter::~WaveWriter() {
  if (file) fclose(file);
}

// A file that opens but holds no WAVE form still gives a reader, with its fields left at zero;
// wave_reader_header is what tells the caller so.
std::unique_ptr<WaveReader> wave_reader_open(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  auto reader = std::make_unique<WaveReader>();
  reader->file = f;
  fseek(f, 0, SEEK_END);
  const int64_t file_size = ftell(f);
  fseek(f, 0, SEEK_SET);

  // Stays 0 when there is no data chunk; dataLength is then 0 too, so nothing is read as samples.
  int64_t data_start = 0;
  uint8_t head[8];
  while (ReadExact(f, head, 8)) {
    int64_t length = Le32(head + 4);
    if (memcmp(head, "RIFF", 4) != 0 || length < 4) {
      if (!Skip(f, length, file_size)) break;
      continue;
    }
    uint8_t form[4];
    if (!ReadExact(f, form, 4)) break;
    // The RIFF length counts the four form bytes just read. From here on, length is what remains
    // of the RIFF chunk after the current file position.
    length -= 4;
    if (memcmp(form, "WAVE", 4) != 0) {
      if (!Skip(f, length, file_size)) break;
      continue;
    }
    while (length >= 8) {
      uint8_t sub[8];
      if (!ReadExact(f, sub, 8)) break;
      const int64_t size = Le32(sub + 4);
      length -= 8;
      const int64_t position = ftell(f);
      if (memcmp(sub, "data", 4) == 0) {
        // The samples end where the chunk says; a size a writer never filled in runs to the end.
        const int64_t available = file_size - position;
        const bool unfinished = size == 0 || size == 0xFFFFFFFF;
        const int64_t data = unfinished ? available : std::min(size, available);
        data_start = position;
        reader->dataLength = static_cast<uint32_t>(std::min<int64_t>(data, UINT32_MAX));
        // An odd data size takes its pad byte along, 5 becoming 6, but never more than the RIFF
        // chunk has left. For a header that wave_writer_open wrote and nobody closed, 36 - 4 - 24
        // - 8 leaves 0, so nothing is skipped here although dataLength covers the rest of the
        // file.
        const int64_t consumed = std::min(length, data + (data & 1));
        length -= consumed;
        if (!Skip(f, consumed, file_size)) break;
        continue;
      }
      // A chunk that claims more than its parent holds ends the inner loop; length still matches
      // the file position, so the skip after the loop lands at the end of the RIFF chunk.
      if (size > length) break;
      if (memcmp(sub, "fmt ", 4) == 0) {
        if (size < 16) break;
        uint8_t fmt[16];
        if (!ReadExact(f, fmt, 16)) break;
        reader->format = Le16(fmt);
        reader->channels = Le16(fmt + 2);
        reader->sampleRate = Le32(fmt + 4);
        reader->byteRate = Le32(fmt + 8);
        reader->blockAlign = Le16(fmt + 12);
        reader->bitsPerSample = Le16(fmt + 14);
        // Extended formats store more than the 16 common bytes: a size of 18 leaves 2 to pass
        // over.
        if (!Skip(f, size - 16, file_size)) break;
      } else if (!Skip(f, size, file_size)) {
        break;
      }
      length -= size;
      // Chunks are word-aligned: an odd size is followed by one pad byte.
      if ((size & 1) && length > 0) {
        if (!Skip(f, 1, file_size)) break;
        length -= 1;
      }
    }
    if (length > 0 && !Skip(f, length, file_size)) break;
  }
  // The walk has usually hit the end of the file by now; fseek also clears the end-of-file state,
  // so reads can start.
  fseek(f, static_cast<long>(data_start), SEEK_SET);
  return reader;
}

// The fields are copied even when the result is false, and a null header asks for the check alone.
bool wave_reader_header(const WaveReader& reader, WaveHeader* header) {
  if (header) {
    header->format = reader.format;
    header->channels = reader.channels;
    header->sampleRate = static_cast<int>(reader.sampleRate);
    header->bitsPerSample = reader.bitsPerSample;
    header->dataLength = reader.dataLength;
  }
  return reader.format != 0 && reader.sampleRate != 0;
}

size_t wave_reader_read(WaveReader& reader, void* buffer, size_t n) {
  // The cap keeps chunks that follow the samples from being handed out as sound.
  const size_t want = std::min<size_t>(n, reader.dataLength);
  const size_t got = want == 0 ? 0 : fread(buffer, 1, want, reader.file);
  reader.dataLength -= static_cast<uint32_t>(got);
  return got;
}

void wave_reader_close(std::unique_ptr<WaveReader> reader) { reader.reset(); }

std::string wave_pcm_header(int sampleRate, int bitsPerSample, int channels, uint32_t dataLength) {
  std::string h;
  h.reserve(44);
  h += "RIFF";
  // Counts everything after the first 8 bytes: 44 - 8 = 36, plus the samples.
  PutLe32(h, 36 + dataLength);
  h += "WAVEfmt ";
  PutLe32(h, 16);
  PutLe16(h, 1);
  PutLe16(h, static_cast<uint16_t>(channels));
  PutLe32(h, static_cast<uint32_t>(sampleRate));
  // For 8000 Hz, 16-bit mono this is 16000 bytes a second, and the block size below is 2.
  PutLe32(h, static_cast<uint32_t>(sampleRate * channels * (bitsPerSample / 8)));
  PutLe16(h, static_cast<uint16_t>(channels * (bitsPerSample / 8)));
  PutLe16(h, static_cast<uint16_t>(bitsPerSample));
  h += "data";
  PutLe32(h, dataLength);
  return h;
}

std::unique_ptr<WaveWriter> wave_writer_open(const std::string& path, int sampleRate,
                                             int bitsPerSample, int channels) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return nullptr;
  auto writer = std::make_unique<WaveWriter>();
  writer->file = f;
  writer->sampleRate = sampleRate;
  writer->bitsPerSample = bitsPerSample;
  writer->channels = channels;
  const std::string header = wave_pcm_header(sampleRate, bitsPerSample, channels, 0);
  fwrite(header.data(), 1, header.size(), f);
  return writer;
}

void wave_writer_write(WaveWriter& writer, const void* bytes, size_t length) {
  writer.dataLength += static_cast<uint32_t>(fwrite(bytes, 1, length, writer.file));
}

// The new header is 44 bytes like the first, so it replaces that one without touching the samples.
// The file itself closes when the writer goes out of scope. A writer destroyed without this call
// leaves a data size of 0, which wave_reader_open takes as running to the end of the file.
void wave_writer_close(std::unique_ptr<WaveWriter> writer) {
  if (!writer || !writer->file) return;
  const std::string header = wave_pcm_header(writer->sampleRate, writer->bitsPerSample,
                                             writer->channels, writer->dataLength);
  fseek(writer->file, 0, SEEK_SET);
  fwrite(header.data(), 1, header.size(), writer->file);
}
