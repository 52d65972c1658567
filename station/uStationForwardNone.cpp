// The station of a build without libpq (the Windows build before its libpq is made): --forward
// and the window's setting are refused with the reason, and nothing is followed.
#include "station/uStationForward.h"

std::string ForwardUrlProblem(const std::string&) {
  return "this build has no PostgreSQL client (libpq): the record cannot be forwarded";
}

std::string ForwardUrlDisplay(const std::string&) {
  return {};
}

struct TStationForward::TImpl {};

TStationForward::TStationForward(std::string sUrl, std::string, std::string, QObject* parent)
    : QObject(parent), FsUrl(std::move(sUrl)) {}

TStationForward::~TStationForward() = default;

void TStationForward::Wake() {}

TForwardState TStationForward::Finish() {
  return {};
}

TForwardState TStationForward::State() const {
  return {};
}
