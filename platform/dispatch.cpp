/*
 * Runs queued jobs one at a time on whichever thread is inside serve(). push() adds an entry to a
 * heap under the queue's mutex and then wakes the server; serve() takes the earliest due entry,
 * unlocks to run it, and sleeps until the next is due or its deadline comes. A serial queue calls
 * serve() on its own thread, the main queue on the thread that runs its loop, and the main queue
 * also tells an outside event loop through the wake handler.
 */
#include "platform/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>

namespace velmora::platform::dispatch {

namespace {

// Heap order: the earliest due first, then the first queued.
struct later {
    // The standard heap functions keep the largest element in front, so the comparison is reversed
    // to bring the earliest there.
    template <typename E>
    bool operator()(E const& a, E const& b) const {
        return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
};

void run_guarded(job const& work, std::string const& label) noexcept {
    try {
        work();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "Job on queue %s failed: %s\n", label.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "Job on queue %s failed\n", label.c_str());
    }
}

}  // namespace

void queue::push(clock::time_point due, job work) {
    {
        // The lock ends with this block, before woken(): a wake handler may then ask next_due(),
        // which takes the same mutex.
        std::lock_guard lock(mutex_);
        if (closed_) return;
        entries_.push_back(entry{due, next_order_++, std::move(work)});
        std::push_heap(entries_.begin(), entries_.end(), later{});
    }
    wake_.notify_all();
    woken();
}

void queue::async(job work) { push(clock::now(), std::move(work)); }

void queue::after(clock::duration delay, job work) { push(clock::now() + delay, std::move(work)); }

void queue::sync(job const& work) {
    // Waiting here on the queue's own thread would block the loop that has to run the job.
    if (is_current()) {
        work();
        return;
    }
    std::promise<void> done;
    std::future<void> result = done.get_future();
    push(clock::now(), [&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    result.get();
}

bool queue::is_current() const noexcept {
    std::lock_guard lock(mutex_);
    return serving_ == std::this_thread::get_id();
}

bool queue::serve(clock::time_point until) {
    std::unique_lock lock(mutex_);
    serving_ = std::this_thread::get_id();
    // Declared after the lock, so it is destroyed first and clears the id with the mutex still
    // held.
    struct reset {
        std::thread::id& id;
        ~reset() { id = std::thread::id{}; }
    } clear_serving{serving_};
    for (;;) {
        // The request is used up, so the queue can be served again; one made before serve() began
        // ends it at once.
        if (stop_requested_) {
            stop_requested_ = false;
            return true;
        }
        const clock::time_point now = clock::now();
        if (!entries_.empty() && entries_.front().due <= now) {
            std::pop_heap(entries_.begin(), entries_.end(), later{});
            job work = std::move(entries_.back().work);
            entries_.pop_back();
            // Unlocked so that the job can queue more work or call is_current(), both of which
            // take the mutex.
            lock.unlock();
            run_guarded(work, label_);
            work = nullptr;  // captured state goes before the next job
            lock.lock();
            continue;
        }
        // Tested only when nothing is due, so a deadline of now still runs the jobs already due.
        if (now >= until) return false;
        const clock::time_point wake_at = entries_.empty() ? until : std::min(until, entries_.front().due);
        if (wake_at == clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, wake_at);
    }
}

void queue::request_stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    woken();
}

clock::time_point queue::next_due() const {
    std::lock_guard lock(mutex_);
    if (stop_requested_) return clock::now();
    return entries_.empty() ? clock::time_point::max() : entries_.front().due;
}

void queue::close_after_due_jobs() {
    // A stop that falls due after every job already due; jobs queued later are refused.
    push(clock::now(), [this] {
        std::lock_guard lock(mutex_);
        closed_ = true;
        stop_requested_ = true;
    });
}

std::size_t queue::pending() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

serial_queue::serial_queue(std::string label) : queue(std::move(label)) {
    worker_ = std::thread([this] { serve(clock::time_point::max()); });
}

serial_queue::~serial_queue() {
    close_after_due_jobs();
    // Joined before the base class members the worker uses are destroyed.
    if (worker_.joinable()) worker_.join();
}

int main_queue_type::run_main_loop() {
    serve(clock::time_point::max());
    std::lock_guard lock(status_mutex_);
    return status_;
}

bool main_queue_type::run_for(clock::duration duration) { return serve(clock::now() + duration); }

void main_queue_type::stop_main_loop(int status) noexcept {
    {
        // Stored before the stop is requested, so run_main_loop() returns this status.
        std::lock_guard lock(status_mutex_);
        status_ = status;
    }
    request_stop();
}

int main_queue_type::exit_status() {
    std::lock_guard lock(status_mutex_);
    return status_;
}

void main_queue_type::set_wake_handler(std::function<void()> wake) {
    std::lock_guard lock(wake_mutex_);
    wake_handler_ = std::move(wake);
}

void main_queue_type::woken() noexcept {
    // The handler runs under this lock, so it must not call set_wake_handler(); once that has
    // returned, the old handler is no longer running.
    std::lock_guard lock(wake_mutex_);
    if (wake_handler_) wake_handler_();
}

main_queue_type& main_queue() {
    static main_queue_type instance;
    return instance;
}

void semaphore::signal() {
    // Notified under the lock: a waiter may destroy the semaphore as soon as it wakes.
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_one();
}

void semaphore::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool semaphore::wait_for(clock::duration timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
}

}  // namespace velmora::platform::dispatch
