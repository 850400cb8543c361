// Tasks that tests stop: the stop request, the waits it ends, the group that joins the
// tasks, and the ticker of the periodic ones.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "util/bounded_queue.hpp"
#include "util/signal.hpp"
#include "util/stop.hpp"
#include "util/task_group.hpp"
#include "util/ticker.hpp"

namespace hxd::util {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every way a task waits: true when the wait ended for the stop request.
struct Wait {
  const char* name;
  std::function<bool(const StopToken&)> stopped;
};

std::vector<Wait> waits(BoundedQueue<int>& queue) {
  return {
      {"sleep", [](const StopToken& stop) { return !stop.sleepFor(1h); }},
      {"pop", [&queue](const StopToken& stop) { return !queue.pop(stop); }},
      {"tick",
       [](const StopToken& stop) {
         Ticker ticker(1h);
         return !ticker.wait(stop);
       }},
  };
}

TEST(Stop, ARequestEndsEveryWaitUnderWayAndEachLaterOneAtOnce) {
  BoundedQueue<int> queue(4);
  for (const auto& w : waits(queue)) {
    SCOPED_TRACE(w.name);
    StopSource stop;
    std::vector<std::future<bool>> waiting;
    for (int i = 0; i < 3; ++i) {
      waiting.push_back(std::async(std::launch::async, [&] { return w.stopped(stop.token()); }));
    }
    // Asleep by now, most likely; a waiter that is not yet finds the request made.
    std::this_thread::sleep_for(20ms);
    stop.requestStop();
    for (auto& f : waiting) {
      ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << "still waiting after the stop request";
      EXPECT_TRUE(f.get());
    }
    const auto start = Clock::now();
    EXPECT_TRUE(w.stopped(stop.token()));
    EXPECT_LT(Clock::now() - start, 1s);
    stop.requestStop();  // a second request changes nothing
    EXPECT_TRUE(stop.token().stopRequested());
  }
}

TEST(Stop, WithoutARequestWaitsEndAsTheyWouldUnstopped) {
  const struct {
    const char* name;
    bool stoppable;
  } tokens[] = {{"token that can be stopped", true}, {"token nothing can stop", false}};
  for (const auto& t : tokens) {
    SCOPED_TRACE(t.name);
    StopSource source;
    const StopToken stop = t.stoppable ? source.token() : StopToken();
    EXPECT_EQ(stop.stopPossible(), t.stoppable);

    auto start = Clock::now();
    EXPECT_TRUE(stop.sleepFor(20ms));
    EXPECT_GE(Clock::now() - start, 20ms);

    BoundedQueue<int> queue(4);
    // The item comes while the pop waits, or is there before it.
    std::thread producer([&] {
      std::this_thread::sleep_for(10ms);
      queue.push(7);
    });
    EXPECT_EQ(queue.pop(stop), 7);
    producer.join();
    queue.push(8);
    EXPECT_EQ(queue.pop(stop), 8);

    start = Clock::now();
    Ticker ticker(15ms);
    EXPECT_TRUE(ticker.wait(stop));
    EXPECT_GE(Clock::now() - start, 15ms);
    // The pops are over: a request calls none of their wake-ups (AddressSanitizer would
    // tell a call into a pop's frame that has gone).
    source.requestStop();
  }
}

// A time source that sleeps no wall-clock time: a sleep moves its clock to where the
// sleep ends, `late` after its time (a busy machine), or nowhere when the time has passed.
struct FakeTime final : Ticker::Time {
  explicit FakeTime(Clock::duration lateBy) : late(lateBy) {}
  Clock::time_point now() const override { return current; }
  bool sleepUntil(Clock::time_point t, const StopToken& stop) const override {
    if (stop.stopRequested()) return false;
    if (t > current) current = t + late;
    return true;
  }
  const Clock::duration late;
  mutable Clock::time_point current;
};

TEST(Ticker, TicksOnItsGridAndDropsTheTicksAPassOverran) {
  constexpr auto period = 100ms;
  const struct {
    const char* name;
    Clock::duration late;
    std::vector<std::chrono::milliseconds> passes;  // how long the pass after each tick takes
    std::vector<std::chrono::milliseconds> ticks;   // when each tick comes, from the start
  } cases[] = {
      {"passes within the period keep to the grid", 0ms, {10ms, 50ms, 99ms}, {100ms, 200ms, 300ms, 400ms}},
      {"a pass that ends on a tick takes that tick", 0ms, {100ms, 0ms}, {100ms, 200ms, 300ms}},
      {"after an overrun the missed tick comes at once", 0ms, {150ms, 0ms}, {100ms, 250ms, 300ms}},
      {"a longer overrun drops the ticks it missed", 0ms, {350ms, 0ms, 0ms}, {100ms, 450ms, 500ms, 600ms}},
      {"a late wake-up leaves the grid where it was", 30ms, {0ms, 60ms}, {130ms, 230ms, 330ms}},
      {"a wake-up a period late drops the tick it passed", 120ms, {0ms, 0ms}, {220ms, 420ms, 620ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.ticks.size(), c.passes.size() + 1);
    FakeTime time(c.late);
    const auto start = time.now();
    Ticker ticker(period, time);
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      ASSERT_TRUE(ticker.wait(StopToken()));
      EXPECT_EQ(time.now() - start, c.ticks[i]) << "tick " << i;
      if (i < c.passes.size()) time.current += c.passes[i];
    }
  }
}

TEST(TaskGroup, JoinsItsTasksWhenTheyCanBeStoppedAndLetsThemGoOtherwise) {
  // Joined: the group's end returns once every task has ended, whichever thread added it.
  std::atomic<int> ended = 0;
  {
    StopSource stop;
    TaskGroup tasks(stop.token());
    auto task = [&ended, token = stop.token()] {
      token.sleepFor(1h);
      ++ended;
    };
    std::thread other([&] { tasks.add(std::thread(task)); });
    tasks.add(std::thread(task));
    other.join();
    stop.requestStop();
  }
  EXPECT_EQ(ended.load(), 2);

  // Detached: the group's end does not wait for a task that nothing stops.
  auto release = std::make_shared<Signal>();
  auto done = std::make_shared<Signal>();
  auto groupEnded = std::async(std::launch::async, [&] {
    TaskGroup tasks{StopToken()};
    tasks.add(std::thread([release, done] {
      release->wait();
      done->fire();
    }));
  });
  EXPECT_EQ(groupEnded.wait_for(5s), std::future_status::ready) << "the group's end waited for its task";
  EXPECT_FALSE(done->fired());
  release->fire();
  EXPECT_TRUE(done->waitFor(5s));
}

}  // namespace
}  // namespace hxd::util
