/*
 * Chains onto the delegate's change callback so that a change leads to a fresh look at the window
 * state. A state whose description differs from the last one is written down, drawn, and starts a
 * wait, after which a scripted click may follow. The clicks enter through the delegate's mouse
 * methods, and what they change returns through the same callback. The run function occupies the
 * main queue's loop until that loop returns its status.
 */
#include "utilities_app/window/recorded_window.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/dispatch.h"
#include "utilities_app/utility_log.h"
#include "utilities_app/window/app_delegate.h"

namespace vlutilities {

namespace pw = platform::windows;
namespace dispatch = velmora::platform::dispatch;

namespace {

struct Recorder : std::enable_shared_from_this<Recorder> {
    std::shared_ptr<AppDelegate> delegate;
    std::filesystem::path folder;
    std::chrono::milliseconds rest;
    std::string last;
    int count = 0;
    // Number of the newest recorded state. A delayed action that carries an older number does
    // nothing, so a new state restarts the rest.
    unsigned long generation = 0;

    void record() {
        const WindowState s = delegate->state();
        const std::string line = s.describe();
        if (line == last) return;
        last = line;
        ++count;
        char name[32];
        std::snprintf(name, sizeof name, "%02d-", count);
        try {
            delegate->writePng((folder / (name + s.name + ".png")).string());
        } catch (std::exception const& e) {
            // A picture that fails to be written is logged, and the state still gets its line in
            // states.txt.
            vl_log("%s", e.what());
        }
        std::ofstream(folder / "states.txt", std::ios::app) << name << s.name << " " << line << "\n";
        const unsigned long now = ++generation;
        // Keeps the recorder alive until the delayed action has run.
        auto self = shared_from_this();
        dispatch::main_queue().after(rest, [self, now] { self->act(now); });
    }

    // The user's part: close the sheet, then press Done.
    void act(unsigned long at) {
        if (at != generation || delegate->terminating()) return;
        const WindowState s = delegate->state();
        if (s.name != "done" && s.name != "failed") return;
        if (s.sheet_shown) {
            // The button's frame is relative to the sheet, the click to the window behind it.
            const pw::rect b = delegate->failedWindow().find("failedButton")->frame_in_window();
            const pw::point o = delegate->sheetOrigin();
            click({o.x + b.x + b.width / 2, o.y + b.y + b.height / 2});
        } else {
            const pw::rect b = delegate->downloadWindow().find("done")->frame_in_window();
            click({b.x + b.width / 2, b.y + b.height / 2});
        }
    }

    void click(pw::point p) {
        delegate->mouseDown(p);
        delegate->mouseUp(p);
    }
};

}  // namespace

int run_recorded_download_window(std::shared_ptr<AppDelegate> const& delegate, std::string const& folder,
                                 std::chrono::milliseconds rest) {
    auto recorder = std::make_shared<Recorder>();
    recorder->delegate = delegate;
    recorder->folder = folder;
    recorder->rest = rest;
    std::filesystem::create_directories(folder);
    auto previous = delegate->on_change;
    delegate->on_change = [recorder, previous] {
        if (previous) previous();
        recorder->record();
    };
    dispatch::main_queue().async([recorder] { recorder->record(); });
    const int status = dispatch::main_queue().run_main_loop();
    // Also breaks the cycle in which delegate and recorder hold each other.
    delegate->on_change = previous;
    return status;
}

}  // namespace vlutilities
