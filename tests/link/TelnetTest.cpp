// The Telnet receive side of a serial server's connection (link/uTelnet.h) on byte sequences chosen
// byte by byte: what becomes data, what is answered, what is counted, and what is dropped.
#include "link/uTelnet.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace telnet;

constexpr std::uint8_t kNop = 241, kGa = 249, kBrk = 243, kOptEcho = 1, kOptTerminalType = 24,
                       kUnknown = 99;

// The server's answer to a COM-PORT-OPTION command: IAC SB COM-PORT-OPTION command+100 value IAC
// SE.
Bytes Answer(std::uint8_t command, const Bytes& value) {
  return ComPortCommand(static_cast<std::uint8_t>(command + kServerOffset), value);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct TOutcome {
  Bytes data;
  Bytes replies;
  std::size_t settingAnswers;
  std::size_t purgeAcks;
  bool refused;
  friend bool operator==(const TOutcome&, const TOutcome&) = default;
};

void PrintTo(const TOutcome& o, std::ostream* os) {
  *os << "data " << testing::PrintToString(o.data) << ", replies "
      << testing::PrintToString(o.replies) << ", settings " << o.settingAnswers << ", purges "
      << o.purgeAcks << (o.refused ? ", refused" : "");
}

// Feeds the pieces one after another to one receiver, after our offer where asked for.
TOutcome Feed(const std::vector<Bytes>& pieces, bool offered) {
  TReceiver receiver;
  if (offered) receiver.Offer();
  TOutcome out{};
  for (const auto& piece : pieces) receiver.Take(piece.data(), piece.size(), out.data, out.replies);
  out.settingAnswers = receiver.SettingAnswers();
  out.purgeAcks = receiver.PurgeAcks();
  out.refused = receiver.Refused();
  return out;
}

struct TCase {
  std::string name;
  bool offered;
  std::vector<Bytes> pieces;
  TOutcome expected;
};

TEST(TelnetReceiver, SequencesGiveTheirDataRepliesAndCounts) {
  const Bytes longSub = Join({{kIac, kSb, kOptComPort, kSetBaudrate + kServerOffset},
                              Bytes(kMaxSubnegotiation, 7),
                              {kIac, kSe}});
  const TCase cases[] = {
      {"plain data",
       true,
       {{'a', 'b', 0, 0x7F, 0xFE}},
       {{'a', 'b', 0, 0x7F, 0xFE}, {}, 0, 0, false}},
      {"doubled 0xFF is one data byte",
       true,
       {{1, kIac, kIac, 2, kIac, kIac, kIac, kIac}},
       {{1, kIac, 2, kIac, kIac}, {}, 0, 0, false}},
      {"IAC IAC split over two pieces",
       true,
       {{'a', kIac}, {kIac, 'b'}},
       {{'a', kIac, 'b'}, {}, 0, 0, false}},
      {"every piece one byte",
       true,
       {{'a'},
        {kIac},
        {kSb},
        {kOptComPort},
        {kSetParity + kServerOffset},
        {1},
        {kIac},
        {kSe},
        {'b'}},
       {{'a', 'b'}, {}, 1, 0, false}},
      {"option request split after IAC DO",
       false,
       {{kIac, kDo}, {kOptBinary}},
       {{}, {kIac, kWill, kOptBinary}, 0, 0, false}},
      {"NOP, GA and BRK consumed",
       true,
       {{'a', kIac, kNop, 'b', kIac, kGa, kIac, kBrk, 'c'}},
       {{'a', 'b', 'c'}, {}, 0, 0, false}},
      {"DO of our options agreed once",
       false,
       {{kIac, kDo, kOptBinary, kIac, kDo, kOptBinary, kIac, kDo, kOptSuppressGoAhead, kIac, kDo,
         kOptComPort}},
       {{},
        {kIac, kWill, kOptBinary, kIac, kWill, kOptSuppressGoAhead, kIac, kWill, kOptComPort},
        0,
        0,
        false}},
      {"DO of an option we do not have refused",
       false,
       {{kIac, kDo, kOptEcho}},
       {{}, {kIac, kWont, kOptEcho}, 0, 0, false}},
      {"after the offer its agreement is not answered",
       true,
       {{kIac, kDo, kOptComPort, kIac, kDo, kOptBinary, kIac, kWill, kOptBinary}},
       {{}, {}, 0, 0, false}},
      {"WILL answered with DO or DONT",
       false,
       {{kIac, kWill, kOptSuppressGoAhead, kIac, kWill, kOptEcho, kIac, kWill,
         kOptSuppressGoAhead}},
       {{}, {kIac, kDo, kOptSuppressGoAhead, kIac, kDont, kOptEcho}, 0, 0, false}},
      {"WONT and DONT of what is off not answered",
       false,
       {{kIac, kWont, kOptBinary, kIac, kDont, kOptBinary, kIac, kDont, kUnknown}},
       {{}, {}, 0, 0, false}},
      {"WONT of what was on answered once",
       true,
       {{kIac, kWont, kOptBinary, kIac, kWont, kOptBinary}},
       {{}, {kIac, kDont, kOptBinary}, 0, 0, false}},
      {"DONT COM-PORT-OPTION is a refusal",
       true,
       {{kIac, kDont, kOptComPort}},
       {{}, {kIac, kWont, kOptComPort}, 0, 0, true}},
      {"DONT BINARY is no refusal",
       true,
       {{kIac, kDont, kOptBinary}},
       {{}, {kIac, kWont, kOptBinary}, 0, 0, false}},
      {"answers to the five settings counted",
       true,
       {Join({Answer(kSetBaudrate, {0, 0, 0x25, 0x80}), Answer(kSetDatasize, {8}),
              Answer(kSetParity, {1}), Answer(kSetStopsize, {1}), Answer(kSetControl, {1})})},
       {{}, {}, 5, 0, false}},
      {"purge acknowledgement counted apart",
       true,
       {Join({Answer(kPurgeData, {1}), Answer(kPurgeData, {1})})},
       {{}, {}, 0, 2, false}},
      {"value with a doubled 0xFF",
       true,
       {{kIac, kSb, kOptComPort, kSetBaudrate + kServerOffset, 0, kIac, kIac, 0, 0, kIac, kSe}},
       {{}, {}, 1, 0, false}},
      {"our own commands coming back are not answers",
       true,
       {Join({ComPortCommand(kSetBaudrate, {0, 0, 0x25, 0x80}), ComPortCommand(kPurgeData, {1})})},
       {{}, {}, 0, 0, false}},
      {"NOTIFY-MODEMSTATE between data consumed",
       true,
       {Join({{'a'}, Answer(kNotifyModemState, {0x30}), {'b'}})},
       {{'a', 'b'}, {}, 0, 0, false}},
      {"other option's sub-negotiation consumed",
       true,
       {{'a', kIac, kSb, kOptTerminalType, 1, kIac, kSe, 'b'}},
       {{'a', 'b'}, {}, 0, 0, false}},
      {"empty sub-negotiation", true, {{kIac, kSb, kIac, kSe, 'a'}}, {{'a'}, {}, 0, 0, false}},
      {"sub-negotiation of the longest kept length counted",
       true,
       {Join({{kIac, kSb, kOptComPort, kSetBaudrate + kServerOffset},
              Bytes(kMaxSubnegotiation - 2, 7),
              {kIac, kSe}})},
       {{}, {}, 1, 0, false}},
      {"over-long sub-negotiation dropped, data after it kept",
       true,
       {longSub, {'z'}},
       {{'z'}, {}, 0, 0, false}},
      {"malformed end: the byte after IAC is a command",
       true,
       {{kIac, kSb, kOptComPort, kSetDatasize + kServerOffset, 8, kIac, kWill, kOptSuppressGoAhead,
         'a'}},
       {{'a'}, {kIac, kDo, kOptSuppressGoAhead}, 1, 0, false}},
      {"malformed end by a new sub-negotiation",
       true,
       {{kIac, kSb, kOptComPort, kSetParity + kServerOffset, kIac, kSb, kOptComPort,
         kSetStopsize + kServerOffset, kIac, kSe}},
       {{}, {}, 2, 0, false}},
      {"malformed end by NOP",
       true,
       {{kIac, kSb, kOptComPort, kSetParity + kServerOffset, kIac, kNop, 'a'}},
       {{'a'}, {}, 1, 0, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Feed(c.pieces, c.offered), c.expected) << c.name;
  }
}

// However a sequence is cut into pieces, the outcome is the same as in one piece.
TEST(TelnetReceiver, OutcomeDoesNotDependOnWherePiecesEnd) {
  const Bytes stream = Join({{'a', kIac, kIac},
                             Answer(kSetBaudrate, {0, 0, kIac, 0}),
                             {kIac, kDo, kOptEcho},
                             Answer(kNotifyModemState, {0x30}),
                             {kIac, kWill, kOptSuppressGoAhead, 'b', kIac, kNop},
                             Answer(kPurgeData, {1}),
                             {kIac, kSb, kOptComPort},
                             Bytes(40, 'x'),
                             {kIac, kSe, 'c'}});
  const TOutcome whole = Feed({stream}, true);
  EXPECT_EQ(whole.data, (Bytes{'a', kIac, 'b', 'c'}));
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    const Bytes head(stream.begin(), stream.begin() + static_cast<long>(cut));
    const Bytes tail(stream.begin() + static_cast<long>(cut), stream.end());
    EXPECT_EQ(Feed({head, tail}, true), whole) << "cut after byte " << cut;
  }
}

// A server that floods us holds no more than the longest sub-negotiation, however long the flood,
// and a flood of option requests is answered once per change of state, never more than the bytes
// that asked.
TEST(TelnetReceiver, FloodsStayBounded) {
  constexpr std::size_t kFloodBytes = 1 << 20;
  TReceiver receiver;
  receiver.Offer();
  Bytes data;
  Bytes replies;
  const Bytes start = {kIac, kSb, kOptComPort, kSetBaudrate + kServerOffset};
  receiver.Take(start.data(), start.size(), data, replies);
  const Bytes flood(4096, 0x55);
  for (std::size_t sent = 0; sent < kFloodBytes; sent += flood.size()) {
    receiver.Take(flood.data(), flood.size(), data, replies);
    ASSERT_LE(receiver.Held(), kMaxSubnegotiation);
  }
  const Bytes end = {kIac, kSe, 'a'};
  receiver.Take(end.data(), end.size(), data, replies);
  EXPECT_EQ(receiver.Held(), 0u);
  EXPECT_EQ(receiver.SettingAnswers(), 0u);
  EXPECT_EQ(data, Bytes{'a'});
  EXPECT_TRUE(replies.empty());

  // DO and DONT of BINARY in turn: each one changes the state and is answered; the same request
  // twice in a row is answered only once.
  Bytes requests;
  for (int i = 0; i < 1000; ++i) {
    requests.insert(requests.end(), {kIac, kDont, kOptBinary, kIac, kDont, kOptBinary, kIac, kDo,
                                     kOptBinary, kIac, kDo, kOptBinary});
  }
  replies.clear();
  receiver.Take(requests.data(), requests.size(), data, replies);
  EXPECT_EQ(replies.size(), requests.size() / 2);
  EXPECT_EQ(Bytes(replies.begin(), replies.begin() + 6),
            (Bytes{kIac, kWont, kOptBinary, kIac, kWill, kOptBinary}));
}

TEST(TelnetCommand, ValueWithFfIsDoubled) {
  EXPECT_EQ(ComPortCommand(kSetBaudrate, {0, kIac, 0x25, 0x80}),
            (Bytes{kIac, kSb, kOptComPort, kSetBaudrate, 0, kIac, kIac, 0x25, 0x80, kIac, kSe}));
  EXPECT_EQ(ComPortCommand(kPurgeData, {kPurgeReceive}),
            (Bytes{kIac, kSb, kOptComPort, kPurgeData, kPurgeReceive, kIac, kSe}));
}

}  // namespace
