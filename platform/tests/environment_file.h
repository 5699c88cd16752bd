#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmora_test {

// A file whose size reads 0 but which holds `entries` x `bytes` and more:
// /proc's environ file of a sleeping child started with an environment that
// large. The child is killed with the object.
class environment_file {
public:
    environment_file(int entries, std::size_t bytes) {
        for (int i = 0; i < entries; ++i)
            texts_.push_back("VELMORA_FILLER_" + std::to_string(i) + "=" + std::string(bytes, 'f'));
        std::vector<char*> environment;
        for (std::string& t : texts_) environment.push_back(t.data());
        environment.push_back(nullptr);
        char sleep_path[] = "/bin/sleep", seconds[] = "60";
        char* argv[] = {sleep_path, seconds, nullptr};
        if (::posix_spawn(&child_, sleep_path, nullptr, nullptr, argv, environment.data()) != 0) child_ = 0;
        if (!child_) return;
        path_ = "/proc/" + std::to_string(child_) + "/environ";
        // Until the child runs sleep /proc shows this program's environment,
        // and for a moment after, none: wait, bounded, until it shows the
        // child's whole.
        for (int waited = 0; !shown() && waited < 5000; waited += 10) ::usleep(10000);
    }
    ~environment_file() {
        if (!child_) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    environment_file(const environment_file&) = delete;
    environment_file& operator=(const environment_file&) = delete;

    // Whether the child runs with its environment shown whole.
    bool shown() const {
        if (!child_) return false;
        std::ifstream cmdline("/proc/" + std::to_string(child_) + "/cmdline", std::ios::binary);
        std::ifstream environ_file(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(cmdline), {}) == std::string("/bin/sleep\0" "60\0", 14) &&
               std::string(std::istreambuf_iterator<char>(environ_file), {}).size() == size();
    }
    // The bytes the file holds.
    std::size_t size() const {
        std::size_t whole = 0;
        for (const std::string& t : texts_) whole += t.size() + 1;
        return whole;
    }
    const std::string& path() const { return path_; }

private:
    std::vector<std::string> texts_;
    pid_t child_ = 0;
    std::string path_;
};

}  // namespace velmora_test
