// The network back end against a real serial server: ser2net in front of a pseudo-terminal whose
// far side the test drives, through its RFC 2217 accepter and its raw one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "link/uRS232.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PortContract.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"

namespace {

using Bytes = PtyPair::Bytes;
using port_contract::kRate;
using std::chrono::milliseconds;

enum class Scheme { kRfc2217, kSocket };

// The far side: a pseudo-terminal of its own with a server of its own in front of it. What has
// arrived at the port and not been read is what waits in the client socket's receive queue.
template <Scheme S>
class TServerFarSide {
 public:
  static constexpr milliseconds kReadEarlyTolerance{0};
  static constexpr bool kPurgeKeepsWrittenBytes = true;
  static constexpr bool kHangUpFailsReadAtOnce = true;

  explicit TServerFarSide(FarUse) {}

  std::string PortName() const {
    return S == Scheme::kRfc2217 ? server_.Rfc2217Url() : server_.SocketUrl();
  }
  bool Write(const Bytes& bytes) { return pty_.Write(bytes); }
  Bytes Read(std::size_t n, milliseconds timeout) { return pty_.Read(n, timeout); }
  int Waiting() const {
    return ClientReceiveQueue(S == Scheme::kRfc2217 ? server_.Rfc2217Port() : server_.RawPort());
  }
  bool HangUp() {
    pty_.CloseMaster();
    return true;
  }

 private:
  PtyPair pty_;
  TTempDir dir_;
  TSer2net server_{dir_.Path(), pty_.SlavePath()};
};

using TRfc2217FarSide = TServerFarSide<Scheme::kRfc2217>;
using TSocketFarSide = TServerFarSide<Scheme::kSocket>;

INSTANTIATE_TYPED_TEST_SUITE_P(Rfc2217Port, PortContract, TRfc2217FarSide);
INSTANTIATE_TYPED_TEST_SUITE_P(SocketPort, PortContract, TSocketFarSide);

}  // namespace
