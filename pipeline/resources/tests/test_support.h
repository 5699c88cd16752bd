#pragma once

// Scratch roots, environment and camera-pack files for the resource tests.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/camerapack/pack.h"
#include "pipeline/profile.h"
#include "pipeline/tests/scratch_dir.h"
#include "platform/tests/scoped_env.h"

namespace velmora_test {

// A fresh fixed-path root for one test, removed with the object.
class ScratchRoot {
public:
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path system_profiles() const {
        return path() / "Library/Application Support/Velmora/VLProfiles";
    }
    // Home folder "/home/tester", placed under the root like every fixed path.
    std::filesystem::path home_profiles() const {
        return path() / "home/tester/Library/Application Support/Velmora/VLProfiles";
    }

private:
    scratch_dir dir_{"velmora-resources"};
};

inline void put_u32(std::vector<char>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes a camera pack whose only chunk is the model name, under
// folder/<name>/<name>.pack, with the checksum the reader expects (or a
// wrong one).
inline void write_pack(const std::filesystem::path& folder, const std::string& name, const std::string& model,
                       bool good_checksum = true) {
    const std::uint32_t version = 0x88001;
    camerapack::pack expected(version);
    expected.set_model(model);
    std::vector<char> bytes;
    put_u32(bytes, version);
    put_u32(bytes, good_checksum ? expected.checksum() : expected.checksum() ^ 1u);
    put_u32(bytes, static_cast<std::uint32_t>(model.size()));
    put_u32(bytes, 3); // model
    bytes.insert(bytes.end(), model.begin(), model.end());
    put_u32(bytes, 0);
    put_u32(bytes, 1); // end
    std::filesystem::create_directories(folder / name);
    std::ofstream out(folder / name / (name + ".pack"), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write pack " + name);
}

inline VelmoraCore::Profile profile(std::uint32_t id, const std::string& pack_name) {
    VelmoraCore::Profile p;
    p.id = id;
    p.pack = pack_name;
    p.pack_path = pack_name + "/" + pack_name + ".pack";
    return p;
}

} // namespace velmora_test
