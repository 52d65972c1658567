#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "cli/uCliSink.h"

namespace {

// Several threads post at once: every pair arrives, and each thread's pairs in the order posted,
// with the time of posting.
TEST(CliQueueSink, KeepsEveryPairInPostingOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  TQueueSink sink;
  std::vector<std::jthread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&sink, t] {
      for (int i = 0; i < kPerThread; ++i) sink.Post(t, i);
    });
  }
  std::map<int, int> next;
  std::map<int, TUpdateClock::time_point> last;
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    const auto [code, value, time] = sink.Take();
    ASSERT_GE(code, 0);
    ASSERT_LT(code, kThreads);
    ASSERT_EQ(value, next[code]) << "thread " << code;
    ASSERT_GE(time, last[code]) << "posting times rise within a thread";
    last[code] = time;
    ++next[code];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
}

}  // namespace
