#pragma once

// Running the helper for real in tests: an installed product inside a
// scratch root, the helper behind the socket-activation launcher as a
// separate root process, and client programs run under another user id.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper_tool/tests/scratch_root.h"
#include "helper_tool/tests/test_users.h"

namespace heron::testing {

// User ids no account uses: the requesting user and a stranger (each in its
// own group, group_of).
inline constexpr uid_t client_uid = 54321;
inline constexpr uid_t stranger_uid = 54322;

// The folders of an installed product: the system folders, the staging
// folder (1777), the socket folder, and the utility application's bundle.
void make_product_layout(const scratch_root& root);

// The utility application's executable inside the bundle.
std::string utility_path(const scratch_root& root);

// Copies `from` to `to`, owned by root with `mode`.
void install_program(const std::string& from, const std::string& to, mode_t mode = 0755);

struct run_result {
    int status = -1;  // exit status, or -1 when killed or timed out
    std::string output;
};

// Runs `arguments` (program first) under `uid` and its group (group_of, its
// only group; root stays root), with `environment`; stdout and stderr are
// gathered. Extra descriptors in `pass` are given to the child at 3, 4, ...
// A program still running `limit` after it started is killed (status -1).
run_result run_as(uid_t uid, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment,
                  std::chrono::milliseconds limit = std::chrono::seconds(30), const std::vector<int>& pass = {});

// The helper behind heron_launch, as a separate root process, listening on
// the root's helper socket once constructed (a launcher that ends first, or
// is not listening within 10 s, throws, naming what it waited for); stopped
// on destruction, killed when it has not ended 30 s after SIGTERM.
class launched_helper {
public:
    launched_helper(const scratch_root& root, const std::string& helper_executable,
                    const std::vector<std::string>& options = {});
    ~launched_helper();
    launched_helper(const launched_helper&) = delete;
    launched_helper& operator=(const launched_helper&) = delete;

    // The running helper's process id (the launcher's child), or -1.
    pid_t service_pid() const;

private:
    pid_t launcher_ = -1;
};

// The bytes of the section `name` of the ELF file at `path` (up to its first
// NUL), or none.
std::optional<std::string> elf_section_text(const std::string& path, const std::string& name);

// Every line of the helper's per-minute log files and archives.
std::string helper_log_text(const scratch_root& root);

// How often lines holding `text` were logged in `log`: each written line
// once, and a folded count ("Repeated <n> more times: ...") n times.
std::size_t times_logged(const std::string& log, const std::string& text);

// Waits up to `limit` for `done`; its answer at the end.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

} // namespace heron::testing
