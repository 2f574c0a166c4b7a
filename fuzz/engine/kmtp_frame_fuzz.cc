// Feeds arbitrary bytes to the frame decoder, the socket's ring parser (in random pieces) and
// the body reader: nothing may read out of bounds, and every frame handed out is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/scratch.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/kmtp_reader.h"
#include "messaging/engine/transport/tcp_socket.h"

namespace {

// Input reaches the ring through WriteRing, and the harness itself makes no connect call on the
// address given here.
class ParsingSocket : public KeshCloud::TcpSocket {
 public:
  ParsingSocket() : TcpSocket(nullptr, "127.0.0.1", 1, 4000) {}
};

void ReadFields(const uint8_t* body, size_t length) {
  KeshCloud::CKmtpReader r(body, length);
  while (r.Remaining() > 0) {
    size_t before = r.Position();
    r.ReadInt(2);
    r.ReadString();
    r.ReadInt(8);
    r.ReadBytes(3);
    // A round that consumed nothing would repeat forever, so one byte is skipped to keep the loop
    // moving.
    if (r.Position() == before) r.Skip(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmora_fuzz::EnterScratch("kmtp_frame", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeshCloud::KmtpFrame frame;
  if (KeshCloud::DecodeKmtpFrame(std::span(data, size), &frame, 1 << 16) ==
      KeshCloud::KmtpParse::kFrame) {
    if (frame.frame_length > size) std::abort();
    ReadFields(frame.body.data(), frame.body.size());
  }
  // A new socket for each input keeps leftover ring bytes from affecting the next run.
  ParsingSocket socket;
  socket.SetMaxBody(1 << 16);
  size_t at = 0;
  while (at < size) {
    // The input byte sets the piece size, 1 to 97: a byte of 200 gives 1 + 6 = 7.
    size_t piece = 1 + (data[at] % 97);
    if (piece > size - at) piece = size - at;
    if (piece > socket.RingFree()) piece = socket.RingFree();
    // With the ring full even after draining, at could no longer advance.
    if (piece == 0) break;
    socket.WriteRing(data + at, piece);
    at += piece;
    // One piece may complete several frames; an error ends only this draining, and later pieces
    // are still written.
    for (;;) {
      auto r = socket.ParseFrame();
      if (r.too_large || r.check_error || !r.packet) break;
      if (!r.packet->Complete()) std::abort();
      ReadFields(r.packet->Body(), r.packet->length);
    }
  }
  return 0;
}
