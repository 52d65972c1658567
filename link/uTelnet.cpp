#include "link/uTelnet.h"

namespace telnet {

Bytes ComPortCommand(std::uint8_t command, const Bytes& value) {
  Bytes wire = {kIac, kSb, kOptComPort, command};
  for (const std::uint8_t b : value) {
    wire.push_back(b);
    if (b == kIac) wire.push_back(kIac);
  }
  wire.insert(wire.end(), {kIac, kSe});
  return wire;
}

Bytes TReceiver::Offer() {
  FUsWill[kOptComPort] = FUsWill[kOptBinary] = FHimWill[kOptBinary] = true;
  return {kIac, kWill, kOptComPort, kIac, kWill, kOptBinary, kIac, kDo, kOptBinary};
}

void TReceiver::Take(const std::uint8_t* bytes, std::size_t n, Bytes& data, Bytes& replies) {
  for (std::size_t i = 0; i < n; ++i) Byte(bytes[i], data, replies);
}

void TReceiver::Byte(std::uint8_t b, Bytes& data, Bytes& replies) {
  switch (FState) {
    case TState::kData:
      if (b == kIac)
        FState = TState::kCommand;
      else
        data.push_back(b);
      return;
    case TState::kCommand:
      if (b == kIac) {
        data.push_back(kIac);
        FState = TState::kData;
      } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
        FVerb = b;
        FState = TState::kOption;
      } else if (b == kSb) {
        FSub.clear();
        FSubOverflow = false;
        FState = TState::kSub;
      } else {
        FState = TState::kData;  // NOP, GA, BRK and the like: nothing to do for us
      }
      return;
    case TState::kOption:
      Option(FVerb, b, replies);
      FState = TState::kData;
      return;
    case TState::kSub:
      if (b == kIac)
        FState = TState::kSubIac;
      else
        SubByte(b);
      return;
    case TState::kSubIac:
      if (b == kIac) {
        SubByte(kIac);
        FState = TState::kSub;
        return;
      }
      // IAC SE, or a malformed end that closes the sub-negotiation all the same: the byte after
      // the IAC is then a command of its own.
      if (!FSubOverflow) SubNegotiation();
      FSub.clear();
      FState = TState::kCommand;
      if (b == kSe)
        FState = TState::kData;
      else
        Byte(b, data, replies);
      return;
  }
}

void TReceiver::SubByte(std::uint8_t b) {
  if (FSub.size() < kMaxSubnegotiation)
    FSub.push_back(b);
  else
    FSubOverflow = true;
}

// The answers we wait for; notifications (line and modem state) and the rest are consumed.
void TReceiver::SubNegotiation() {
  if (FSub.size() < 2 || FSub[0] != kOptComPort) return;
  const std::uint8_t command = FSub[1];
  if (command == kPurgeData + kServerOffset) ++FPurgeAcks;
  if (command >= kSetBaudrate + kServerOffset && command <= kSetControl + kServerOffset) {
    ++FSettingAnswers;
  }
}

// We do COM-PORT-OPTION, BINARY and SUPPRESS-GO-AHEAD; the server may do BINARY and
// SUPPRESS-GO-AHEAD. Everything else is refused.
void TReceiver::Option(std::uint8_t verb, std::uint8_t option, Bytes& replies) {
  const bool ours = option == kOptComPort || option == kOptBinary || option == kOptSuppressGoAhead;
  const bool his = option == kOptBinary || option == kOptSuppressGoAhead;
  const auto reply = [&replies, option](std::uint8_t answer) {
    replies.insert(replies.end(), {kIac, answer, option});
  };
  if (verb == kDo && !FUsWill[option]) {
    FUsWill[option] = ours;
    reply(ours ? kWill : kWont);
  } else if (verb == kDont && FUsWill[option]) {
    FUsWill[option] = false;
    reply(kWont);
    if (option == kOptComPort) FRefused = true;
  } else if (verb == kWill && !FHimWill[option]) {
    FHimWill[option] = his;
    reply(his ? kDo : kDont);
  } else if (verb == kWont && FHimWill[option]) {
    FHimWill[option] = false;
    reply(kDont);
  }
}

}  // namespace telnet
