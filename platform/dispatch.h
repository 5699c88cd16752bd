#pragma once

// Work queues in place of the platform's dispatch: a main queue served by the
// thread that runs the main loop, serial queues with a worker thread each,
// delayed calls, and a semaphore with a timed wait.
//
// Jobs of one queue run one at a time in the order they fall due (jobs due at
// the same moment in the order they were queued). A job that throws is
// dropped with a line on standard error; the queue carries on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::platform::dispatch {

using clock = std::chrono::steady_clock;
using job = std::function<void()>;

class queue {
public:
    virtual ~queue() = default;
    queue(queue const&) = delete;
    queue& operator=(queue const&) = delete;

    const std::string& label() const noexcept { return label_; }

    // Runs `work` as soon as the queue reaches it. Ignored once the queue stopped.
    void async(job work);
    // Runs `work` no earlier than `delay` from now.
    void after(clock::duration delay, job work);
    // Runs `work` on the queue and waits for it; runs it at once when called
    // from the queue's own thread. Rethrows what `work` throws.
    void sync(job const& work);

    // True when the calling thread is the one running this queue's jobs.
    bool is_current() const noexcept;

    // When the next job falls due: now when a stop is pending, the largest
    // time point when nothing is queued.
    clock::time_point next_due() const;

protected:
    explicit queue(std::string label) : label_(std::move(label)) {}

    // Serves jobs on the calling thread until stop() (or until `until`);
    // returns true when stopped.
    bool serve(clock::time_point until);
    // Makes the serving loop return after the job it is running.
    void request_stop() noexcept;
    // Ends the serving loop once every job already due has run; later jobs
    // are refused and delayed calls not yet due are dropped.
    void close_after_due_jobs();
    // Called (on any thread, outside the queue's lock) after a job was
    // queued or a stop requested.
    virtual void woken() noexcept {}

public:
    // Jobs queued and not yet run (delayed ones included).
    std::size_t pending() const;

private:
    struct entry {
        clock::time_point due;
        std::uint64_t order;
        job work;
    };
    void push(clock::time_point due, job work);

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<entry> entries_;  // a min-heap on (due, order)
    std::uint64_t next_order_ = 0;
    bool stop_requested_ = false;
    bool closed_ = false;
    std::thread::id serving_{};
};

// A queue with its own worker thread. Destruction stops taking jobs, runs the
// jobs already due, drops delayed calls not yet due, and joins the thread
// (never call it from a job of the same queue).
class serial_queue final : public queue {
public:
    explicit serial_queue(std::string label);
    ~serial_queue() override;

private:
    std::thread worker_;
};

// The main queue: its jobs run on the thread that calls run_main_loop.
class main_queue_type final : public queue {
public:
    main_queue_type() : queue("main") {}

    // Serves the main queue on the calling thread until stop_main_loop;
    // returns the status given there.
    int run_main_loop();
    // Serves jobs for at most `duration` (tests, modal waits); true when the
    // loop was stopped meanwhile.
    bool run_for(clock::duration duration);
    // Ends run_main_loop with `status`; callable from any thread.
    void stop_main_loop(int status) noexcept;
    // The status given to stop_main_loop.
    int exit_status();

    // Another event loop serving this queue (run_for(0) when next_due is
    // reached) is told of every new job and stop through `wake`, which may
    // be called on any thread; empty removes it.
    void set_wake_handler(std::function<void()> wake);

protected:
    void woken() noexcept override;

private:
    std::mutex status_mutex_;
    int status_ = 0;
    std::mutex wake_mutex_;
    std::function<void()> wake_handler_;
};

main_queue_type& main_queue();

// A counting semaphore with a timed wait.
class semaphore {
public:
    explicit semaphore(long initial = 0) : count_(initial) {}
    void signal();
    void wait();
    // True when a signal was taken within `timeout`.
    bool wait_for(clock::duration timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_;
};

}  // namespace velmora::platform::dispatch
