// A worker whose job is a function given by the test, with the link operations and fields open to
// the test. Execute() runs it on the calling thread; TCommThread::Resume runs it on its own.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "link/uCommThread.h"

class TJobThread : public TCommThread {
 public:
  using Job = std::function<void(TJobThread&)>;

  TJobThread(INotificationSink& hWindow, std::int32_t cmd, std::string sPort, TWorkerEnv env,
             Job job = {}, std::function<void()> onDestroy = {})
      : TCommThread(hWindow, cmd, std::move(sPort), std::move(env)),
        job_(std::move(job)),
        onDestroy_(std::move(onDestroy)) {}
  ~TJobThread() override {
    if (onDestroy_) onDestroy_();
  }
  TJobThread(const TJobThread&) = delete;
  TJobThread& operator=(const TJobThread&) = delete;

  using TCommThread::ClosePort;
  using TCommThread::ExchangeFrame;
  using TCommThread::ExchangeRecord;
  using TCommThread::PostNotification;
  using TCommThread::ReceivedLine;
  using TCommThread::ReportProgress;
  using TCommThread::ResetProgress;
  using TCommThread::SendCommand;
  using TCommThread::SendRecord;

  using TCommThread::FCmd;
  using TCommThread::FhPort;
  using TCommThread::FnProgres;
  using TCommThread::FRxBuffer;
  using TCommThread::FRxCnt;
  using TCommThread::FsPort;
  using TCommThread::FTxBuffer;

 protected:
  void RunSequence() override {
    if (job_) job_(*this);
  }

 private:
  Job job_;
  std::function<void()> onDestroy_;
};
