#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "cli/uCliSink.h"

namespace {

// Several threads post at once: every pair arrives, and each thread's pairs in the order posted.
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
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    const auto [code, value] = sink.Take();
    ASSERT_GE(code, 0);
    ASSERT_LT(code, kThreads);
    ASSERT_EQ(value, next[code]) << "thread " << code;
    ++next[code];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
}

}  // namespace
