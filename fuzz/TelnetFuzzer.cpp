// The Telnet receive side of a serial server's connection on whatever a server sends: it gives
// never more data than it got, replies only in whole IAC verb option triples and never more than
// the requests that asked, holds no more than the longest sub-negotiation, counts no answer that
// was not sent, gives the same outcome however the bytes are cut into pieces, and passes any
// bytes with 0xFF doubled through unchanged; and of a stream built of well-formed pieces it gives
// exactly the data bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "link/uTelnet.h"

namespace {

using telnet::Bytes;

struct TOutcome {
  Bytes data;
  Bytes replies;
  std::size_t settingAnswers = 0;
  std::size_t purgeAcks = 0;
  bool refused = false;
  std::size_t held = 0;
  friend bool operator==(const TOutcome&, const TOutcome&) = default;
};

// Feeds the stream in pieces of `piece` bytes (all at once for 0), checking the bound on what is
// held after each.
TOutcome Feed(const std::uint8_t* stream, std::size_t n, std::size_t piece, bool offered) {
  telnet::TReceiver receiver;
  if (offered) receiver.Offer();
  TOutcome out;
  const std::size_t step = piece == 0 ? n : piece;
  for (std::size_t at = 0; at < n; at += step) {
    receiver.Take(stream + at, std::min(step, n - at), out.data, out.replies);
    FUZZ_CHECK(receiver.Held() <= telnet::kMaxSubnegotiation);
  }
  out.settingAnswers = receiver.SettingAnswers();
  out.purgeAcks = receiver.PurgeAcks();
  out.refused = receiver.Refused();
  out.held = receiver.Held();
  return out;
}

// A stream of well-formed pieces, two input bytes each: a data byte (0xFF doubled), a command of
// two bytes, an option request, or a sub-negotiation of up to 23 bytes (0xFF doubled). `data`: the
// data bytes it carries.
Bytes WellFormed(const std::uint8_t* input, std::size_t n, Bytes& data) {
  Bytes stream;
  const auto escaped = [&stream](std::uint8_t b) {
    stream.push_back(b);
    if (b == telnet::kIac) stream.push_back(telnet::kIac);
  };
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const std::uint8_t kind = input[i];
    const std::uint8_t arg = input[i + 1];
    switch (kind % 4) {
      case 0:
        data.push_back(arg);
        escaped(arg);
        break;
      case 1:  // SE, NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
        stream.insert(stream.end(),
                      {telnet::kIac, static_cast<std::uint8_t>(telnet::kSe + arg % 10)});
        break;
      case 2:  // WILL, WONT, DO, DONT
        stream.insert(stream.end(),
                      {telnet::kIac, static_cast<std::uint8_t>(telnet::kWill + kind / 4 % 4), arg});
        break;
      default:
        stream.insert(stream.end(), {telnet::kIac, telnet::kSb});
        for (int k = 0; k < arg % 24; ++k) escaped(static_cast<std::uint8_t>(kind + k));
        stream.insert(stream.end(), {telnet::kIac, telnet::kSe});
        break;
    }
  }
  return stream;
}

bool Holds(const std::uint8_t* stream, std::size_t n, const Bytes& part) {
  return std::search(stream, stream + n, part.begin(), part.end()) != stream + n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  // First byte: whether our options were offered first, and the size of the pieces.
  const bool offered = (input[0] & 0x80) != 0;
  const std::size_t piece = 1 + (input[0] & 0x0F);
  const std::uint8_t* stream = input + 1;
  const std::size_t n = size - 1;

  const TOutcome whole = Feed(stream, n, 0, offered);
  FUZZ_CHECK(Feed(stream, n, piece, offered) == whole);

  FUZZ_CHECK(whole.data.size() <= n);
  // Each reply answers one request of three bytes.
  FUZZ_CHECK(whole.replies.size() % 3 == 0);
  FUZZ_CHECK(whole.replies.size() <= n);
  for (std::size_t i = 0; i < whole.replies.size(); i += 3) {
    const std::uint8_t verb = whole.replies[i + 1];
    FUZZ_CHECK(whole.replies[i] == telnet::kIac);
    FUZZ_CHECK(verb == telnet::kWill || verb == telnet::kWont || verb == telnet::kDo ||
               verb == telnet::kDont);
  }
  // The shortest answer the receiver counts takes four bytes of a run of them (its IAC SB opens
  // the next one).
  FUZZ_CHECK(whole.settingAnswers + whole.purgeAcks <= n / 4);
  if (whole.refused) FUZZ_CHECK(Holds(stream, n, {telnet::kDont, telnet::kOptComPort}));

  // The same bytes as data, with every 0xFF doubled, come through as they were and ask for
  // nothing.
  Bytes escaped;
  for (std::size_t i = 0; i < n; ++i) {
    escaped.push_back(stream[i]);
    if (stream[i] == telnet::kIac) escaped.push_back(telnet::kIac);
  }
  const TOutcome plain = Feed(escaped.data(), escaped.size(), piece, offered);
  FUZZ_CHECK(plain == (TOutcome{Bytes(stream, stream + n), {}, 0, 0, false, 0}));

  Bytes data;
  const Bytes built = WellFormed(stream, n, data);
  const TOutcome pieces = Feed(built.data(), built.size(), piece, offered);
  FUZZ_CHECK(pieces.data == data);
  FUZZ_CHECK(pieces.held == 0);
  return 0;
}
