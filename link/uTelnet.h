// Telnet (RFC 854, 855, 856) with the COM-PORT-OPTION of RFC 2217, the part a serial server's
// client needs, apart from any connection: the commands we send are built here, and what the server
// sends is taken apart here into the logger's data bytes, the answers we owe the server and the
// answers it gave us. The network port (uRS232Net.cpp) carries the bytes both ways.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace telnet {

using Bytes = std::vector<std::uint8_t>;

// Commands (RFC 854).
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                              kSb = 250, kSe = 240;
// Options: BINARY (RFC 856), SUPPRESS-GO-AHEAD (RFC 858), COM-PORT-OPTION (RFC 2217).
inline constexpr std::uint8_t kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44;
// COM-PORT-OPTION commands of the client; the server answers each with the command + kServerOffset
// and the value it took.
inline constexpr std::uint8_t kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4,
                              kSetControl = 5, kNotifyModemState = 7, kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;
inline constexpr std::uint8_t kParityNone = 1, kStopOne = 1, kControlNoFlow = 1, kControlDtrOn = 8;
inline constexpr std::uint8_t kPurgeReceive = 1;
// Longest sub-negotiation kept (option, command, value); a longer one is dropped whole. None that
// we read is longer.
inline constexpr std::size_t kMaxSubnegotiation = 16;

// IAC SB COM-PORT-OPTION command value IAC SE, with 0xFF in the value doubled.
Bytes ComPortCommand(std::uint8_t command, const Bytes& value);

// One connection's option state and the receive side of it. Replies only to a request that changes
// an option's state, so that two sides can never answer each other forever (RFC 854).
class TReceiver {
 public:
  // What we offer when the connection opens: WILL COM-PORT-OPTION, WILL BINARY, DO BINARY. The
  // options are noted as asked for, so that the server's agreement is not answered again.
  Bytes Offer();
  // Takes the bytes received, in order; a command split over two calls is carried over. The data
  // bytes are appended to `data` (a doubled 0xFF as one), the replies owed to the server to
  // `replies` (each IAC verb option, to be sent in this order).
  void Take(const std::uint8_t* bytes, std::size_t n, Bytes& data, Bytes& replies);

  // Answers to SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE and -CONTROL received so far.
  std::size_t SettingAnswers() const { return FSettingAnswers; }
  // Acknowledgements of PURGE-DATA received so far.
  std::size_t PurgeAcks() const { return FPurgeAcks; }
  // Whether the server refused the COM-PORT-OPTION (DONT after our WILL).
  bool Refused() const { return FRefused; }
  // Bytes of an unfinished sub-negotiation held, at most kMaxSubnegotiation.
  std::size_t Held() const { return FSub.size(); }

 private:
  enum class TState { kData, kCommand, kOption, kSub, kSubIac };

  void Byte(std::uint8_t b, Bytes& data, Bytes& replies);
  void SubByte(std::uint8_t b);
  void SubNegotiation();
  void Option(std::uint8_t verb, std::uint8_t option, Bytes& replies);

  TState FState = TState::kData;
  std::uint8_t FVerb = 0;
  Bytes FSub;
  bool FSubOverflow = false;
  // The options in force: ours (we WILL) and the server's (it WILL).
  std::array<bool, 256> FUsWill{};
  std::array<bool, 256> FHimWill{};
  std::size_t FSettingAnswers = 0;
  std::size_t FPurgeAcks = 0;
  bool FRefused = false;
};

}  // namespace telnet
