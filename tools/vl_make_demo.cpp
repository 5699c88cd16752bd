// Writes the demo camera set under a root folder laid out like the system's
// installation: <root>/Library/Application Support/Velmora/{VLProfiles,Resources}.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "platform/paths.h"
#include "tools/demo_set.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <root folder>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path root = std::filesystem::absolute(argv[1]);
        std::filesystem::create_directories(root);
        // The fixed paths are formed under VELMORA_ROOT, as the system forms them.
        ::setenv("VELMORA_ROOT", root.c_str(), 1);
        testdata::demo::write_demo_set(velmora::platform::profiles_folder(), velmora::platform::resources_folder());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vl_make_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
