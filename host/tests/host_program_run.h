#pragma once

// Runs the built velmora-host with arguments (a shell word list) and collects
// its status and every line of its standard output and error.

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

struct run_result {
    int status;
    std::vector<std::string> lines;
};

inline run_result run_host_program(const std::string& args) {
    const std::string command = std::string("\"") + VELMORA_HOST_PROGRAM + "\" " + args + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    run_result r;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, p)) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        r.lines.push_back(line);
    }
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
