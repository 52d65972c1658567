// A serial server in front of a device for the tests of the network ports: ser2net in the
// foreground, with an RFC 2217 accepter and a raw one on free loopback ports (127.0.0.1 only), no
// banner, and a second client refused while the first is connected (kickolduser false).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

class TSer2net {
 public:
  // Writes the configuration into `folder` and starts ser2net on `device`; returns once both
  // accepters listen. Throws std::runtime_error when ser2net does not come up.
  TSer2net(const std::filesystem::path& folder, const std::string& device);
  // One server in front of several devices, as a serial server box with many ports: device i has
  // the accepters Rfc2217Url(i) and SocketUrl(i).
  TSer2net(const std::filesystem::path& folder, const std::vector<std::string>& devices);
  ~TSer2net();
  TSer2net(const TSer2net&) = delete;
  TSer2net& operator=(const TSer2net&) = delete;

  std::string Rfc2217Url(std::size_t i = 0) const {
    return "rfc2217://127.0.0.1:" + std::to_string(FRfc2217Ports.at(i));
  }
  std::string SocketUrl(std::size_t i = 0) const {
    return "socket://127.0.0.1:" + std::to_string(FRawPorts.at(i));
  }
  int Rfc2217Port(std::size_t i = 0) const { return FRfc2217Ports.at(i); }
  int RawPort(std::size_t i = 0) const { return FRawPorts.at(i); }
  // Ends the server (SIGKILL: it goes away as a crashed or unplugged one does); its clients see
  // their connection closed.
  void Stop();
  // Sends `sig` to the server: SIGSTOP freezes it as a hung server box would be (the kernel still
  // accepts and acknowledges what is sent to it), SIGCONT lets it go on.
  void Signal(int sig) const;

 private:
  // One start on fresh ports; empty when every accepter listens in this server, else why not.
  std::string Start(const std::filesystem::path& folder, const std::vector<std::string>& devices);

  std::vector<int> FRfc2217Ports;
  std::vector<int> FRawPorts;
  std::unique_ptr<TChildProcess> FProcess;
};

// A loopback TCP port that nobody listens on now.
int FreeLoopbackPort();
// Bytes received and not yet read by the client connected from 127.0.0.1 to `serverPort` (its
// socket's receive queue, from /proc/net/tcp); -1 when there is no such connection.
int ClientReceiveQueue(int serverPort);
