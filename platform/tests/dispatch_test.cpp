/*
 * Tests the serial queue, the main queue and the semaphore with real threads and short real
 * delays. Jobs record what they did in local variables, and the test thread reads these only after
 * a semaphore, a join, a sync call or the queue's destruction has ordered it behind the jobs.
 * Waits for an expected event get a generous limit of ten seconds, while delays are checked mostly
 * by lower bounds, so a slow machine does not fail them.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch.h"

namespace {

using namespace std::chrono_literals;
namespace dispatch = velmora::platform::dispatch;

TEST(SerialQueue, JobsRunOneAtATimeInOrderOnTheQueuesOwnThread) {
    // A plain vector is enough here because the queue runs one job at a time; the atomics are
    // there to catch a queue that breaks this.
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::thread::id worker;
    dispatch::semaphore done;
    {
        dispatch::serial_queue q("test.serial");
        for (int i = 0; i < 200; ++i) {
            q.async([&, i] {
                // A count other than zero on entry means another job has not yet reached its
                // fetch_sub.
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                worker = std::this_thread::get_id();
                EXPECT_TRUE(q.is_current());
                running.fetch_sub(1);
            });
        }
        // Queued last, so on a queue that keeps order its signal means all 200 jobs have finished.
        q.async([&] { done.signal(); });
        ASSERT_TRUE(done.wait_for(10s));
        EXPECT_FALSE(q.is_current());
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, DelayedCallsRunInDueOrderAndNotBeforeTheirDelay) {
    dispatch::serial_queue q("test.delayed");
    std::mutex m;
    std::vector<std::pair<int, dispatch::clock::duration>> runs;
    dispatch::semaphore done;
    const auto start = dispatch::clock::now();
    // The ids give the expected rank and the calls are made out of order: 60, 0 and 20 ms must run
    // as 1, 2, 3.
    const std::pair<int, dispatch::clock::duration> calls[] = {{3, 60ms}, {1, 0ms}, {2, 20ms}};
    for (auto const& [id, delay] : calls) {
        // The init-capture copies id, since a structured binding cannot be captured directly
        // before C++20.
        q.after(delay, [&, id = id] {
            std::lock_guard lock(m);
            runs.emplace_back(id, dispatch::clock::now() - start);
            if (runs.size() == 3) done.signal();
        });
    }
    ASSERT_TRUE(done.wait_for(10s));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 1);
    EXPECT_EQ(runs[1].first, 2);
    EXPECT_EQ(runs[2].first, 3);
    EXPECT_GE(runs[1].second, 20ms);
    EXPECT_GE(runs[2].second, 60ms);
}

TEST(SerialQueue, SyncWaitsForTheJobRethrowsAndRunsInlineOnItsOwnQueue) {
    dispatch::serial_queue q("test.sync");
    int value = 0;
    q.sync([&] { value = 1; });
    EXPECT_EQ(value, 1);
    EXPECT_THROW(q.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // A job that throws asynchronously does not stop the queue.
    q.async([] { throw std::runtime_error("dropped"); });
    // The inner sync is made from the queue's own thread, where waiting for a later job would
    // deadlock, so it has to run inline. That it runs at all shows the queue outlived the dropped
    // exception.
    q.sync([&] { q.sync([&] { value = 2; }); });
    EXPECT_EQ(value, 2);
}

TEST(SerialQueue, DestructionRunsDueJobsAndDropsDelayedOnes) {
    // Declared outside the inner block so that they outlive the queue, whose destructor still runs
    // jobs that refer to them.
    std::atomic<int> due{0};
    std::atomic<bool> delayed_ran{false};
    {
        dispatch::serial_queue q("test.close");
        q.after(10s, [&] { delayed_ran = true; });
        for (int i = 0; i < 50; ++i) q.async([&] {
            std::this_thread::sleep_for(100us);
            ++due;
        });
    }
    EXPECT_EQ(due.load(), 50);
    EXPECT_FALSE(delayed_ran);
}

TEST(MainQueue, JobsRunOnTheLoopThreadUntilTheLoopIsStoppedWithItsStatus) {
    auto& main = dispatch::main_queue();
    std::thread::id ran_on;
    dispatch::serial_queue background("test.background");
    background.async([&] {
        main.async([&] { ran_on = std::this_thread::get_id(); });
        main.after(20ms, [&] { main.stop_main_loop(7); });
    });
    // The loop runs on the test's own thread, which is why ran_on must equal this thread's id; the
    // 7 comes from the stop call made 20 ms later.
    EXPECT_EQ(main.run_main_loop(), 7);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    // A loop that is not stopped returns after its time.
    EXPECT_FALSE(main.run_for(20ms));
    main.async([&] { main.stop_main_loop(0); });
    EXPECT_TRUE(main.run_for(10s));
}

// Another event loop serves the main queue: it is woken for every job and
// stop from any thread and serves jobs when next_due says they are due.
TEST(MainQueue, AnotherLoopIsWokenForEachJobAndStopAndServesWhatIsDue) {
    auto& main = dispatch::main_queue();
    // The main queue is shared by the whole process, so this serves anything already due before
    // next_due is expected to report an empty queue.
    main.run_for(0ms);
    std::atomic<int> wakes{0};
    main.set_wake_handler([&] { ++wakes; });
    EXPECT_EQ(main.next_due(), dispatch::clock::time_point::max());
    std::vector<int> ran;
    // Joining the thread first makes the wake count exact when it is checked.
    std::thread([&] { main.async([&] { ran.push_back(1); }); }).join();
    EXPECT_EQ(wakes, 1);
    const auto job_due = main.next_due();
    EXPECT_LE(job_due, dispatch::clock::now());
    const auto before = dispatch::clock::now();
    main.after(300ms, [&] { ran.push_back(2); });
    EXPECT_EQ(wakes, 2);
    EXPECT_FALSE(main.run_for(0ms));  // serves the due job only
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_GE(main.next_due(), before + 300ms);
    std::thread([&] { main.stop_main_loop(7); }).join();
    EXPECT_EQ(wakes, 3);
    const auto stop_due = main.next_due();
    EXPECT_LE(stop_due, dispatch::clock::now());  // a stop is due at once
    EXPECT_TRUE(main.run_for(0ms));
    EXPECT_EQ(main.exit_status(), 7);
    main.set_wake_handler({});
    main.async([] {});
    EXPECT_EQ(wakes, 3);
    // Long enough for the 300 ms job to fall due. It must run before the test returns, because it
    // holds a reference to the local vector.
    main.run_for(400ms);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(Semaphore, TimedWaitReportsWhetherASignalArrived) {
    dispatch::semaphore s;
    EXPECT_FALSE(s.wait_for(20ms));
    std::thread t([&] {
        std::this_thread::sleep_for(10ms);
        s.signal();
    });
    EXPECT_TRUE(s.wait_for(10s));
    t.join();
    // A starting count of 2 lets two waits through without any signal, and the third times out at
    // once.
    dispatch::semaphore two(2);
    EXPECT_TRUE(two.wait_for(0ms));
    EXPECT_TRUE(two.wait_for(0ms));
    EXPECT_FALSE(two.wait_for(0ms));
}

}  // namespace
