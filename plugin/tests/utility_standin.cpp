// Stands in for the utility application in tests: appends its arguments and
// the status it ends with to the file named by VL_STANDIN_RECORD.
//
//   run <pid>
//   arg <byte count> <bytes>      one line per argument after the program path
//   exit <status>                 written last, just before it ends
//
// VL_STANDIN_GATE: a path; the program waits (at most a minute) while
// something exists there, so a test can hold a run open.
// VL_STANDIN_EXIT: the exit status (default 0); "signal" ends it by SIGTERM.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void append(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = std::getenv("VL_STANDIN_RECORD");
    const std::string path = record ? record : "";
    std::string text = "run " + std::to_string(::getpid()) + "\n";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        text += "arg " + std::to_string(a.size()) + " " + a + "\n";
    }
    if (!path.empty()) append(path, text);

    if (const char* gate = std::getenv("VL_STANDIN_GATE")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (::access(gate, F_OK) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const char* how = std::getenv("VL_STANDIN_EXIT");
    const std::string end = how ? how : "0";
    if (end == "signal") {
        if (!path.empty()) append(path, "exit signal\n");
        std::raise(SIGTERM);
        return 1;
    }
    const int status = std::atoi(end.c_str());
    if (!path.empty()) append(path, "exit " + std::to_string(status) + "\n");
    return status;
}
