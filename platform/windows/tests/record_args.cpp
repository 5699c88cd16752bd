// Stand-in for a program the system starts: appends its arguments, one a
// line, to the file named by RECORD_ARGS_FILE, then exits with the status in
// RECORD_ARGS_STATUS (0 when unset).
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    if (const char* file = std::getenv("RECORD_ARGS_FILE")) {
        std::ofstream out(file, std::ios::app);
        out << "argc " << argc - 1 << '\n';
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    const char* status = std::getenv("RECORD_ARGS_STATUS");
    return status ? std::atoi(status) : 0;
}
