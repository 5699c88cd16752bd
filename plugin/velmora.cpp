#include "plugin/velmora.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "logging/debug_log.h"
#include "logging/log_rotation.h"
#include "pipeline/camera_list.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
namespace paths = velmora::platform;

namespace {

std::string joined(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// The claim on this start's log file, kept while the process writes it.
debuglogging::log_file_claim& log_claim() {
    static debuglogging::log_file_claim claim;
    return claim;
}

}  // namespace

Velmora& Velmora::instance() {
    static LazyInstance<Velmora> slot;
    return slot.get();
}

Velmora::Velmora() {
    init_log_file();

    application_support_folder_ = paths::application_support_folder();
    product_folder_ = joined(application_support_folder_, "Velmora");
    profiles_folder_ = joined(product_folder_, "VLProfiles");
    resources_folder_ = joined(product_folder_, "Resources");
    utility_executable_ = joined(product_folder_, "VLUtilities.app/Contents/MacOS/VLUtilities");

    update_camera_list();

    using VelmoraCore::Bitmap;
    using VelmoraCore::BitmapPixelOrder;
    const std::string logo = joined(resources_folder_, "cml.bin");
    images.emplace(BitmapResource::profile_watermark, Bitmap(joined(resources_folder_, "wm2.bin"), true, true));
    images.emplace(BitmapResource::header_logo, Bitmap(logo, true, true));
    images.emplace(BitmapResource::header_logo_bgra, Bitmap(logo, true, true, BitmapPixelOrder::bgr));
    images.emplace(BitmapResource::color_picker_icon,
                   Bitmap(joined(resources_folder_, "color_picker.bin"), false, false, BitmapPixelOrder::rgb));
    images.emplace(BitmapResource::color_picker_cursor, Bitmap(joined(resources_folder_, "cpc.bin"), false, false));

    const Bitmap& icon = bitmap(BitmapResource::color_picker_icon);
    const Bitmap& cursor = bitmap(BitmapResource::color_picker_cursor);
    primary_controls = std::make_unique<PrimaryControls>(icon, cursor);
    hsl_curves = std::make_unique<HslCurveControls>(icon, cursor);
    data_range.set_range_lookup([this](int id) { return profile(id).data_range; });
}

Velmora::~Velmora() = default;

// ---------------------------------------------------------------- resources

std::optional<VelmoraCore::CameraPackLease> Velmora::get_camera_pack(const VelmoraCore::Profile& profile) {
    return resources.get_camera_pack(profile);
}

void Velmora::expire_resources(unsigned long key) { resources.expire_resources(key); }

void Velmora::release_resources(unsigned long key) { resources.release_resources(key); }

// ---------------------------------------------------------------- camera list

const VelmoraCore::Profile& Velmora::profile(int id) const {
    if (profiles_.empty()) throw std::out_of_range("The camera list holds no profiles");
    const auto wanted = static_cast<std::uint32_t>(id);
    for (const VelmoraCore::Profile& p : profiles_)
        if (p.id == wanted) return p;
    return profiles_.front();
}

bool Velmora::profile_in_filesystem(int id) const {
    if (static_cast<unsigned>(id) < 2) return true;
    try {
        const std::string& pack_path = profile(id).pack_path;
        std::vector<fs::path> places{fs::path(profiles_folder_) / pack_path};
        if (paths::process_is_sandboxed()) places.push_back(fs::path(paths::user_profiles_folder()) / pack_path);
        for (const fs::path& place : places) {
            std::error_code error;
            const fs::file_status status = fs::status(place, error);
            if (error && error != std::errc::no_such_file_or_directory)
                throw fs::filesystem_error("Cannot examine camera pack", place, error);
            if (fs::exists(status)) return true;
        }
        return false;
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, profile_in_filesystem, "%s", e.what());
        return false;
    }
}

bool Velmora::is_profile_installed(unsigned id) const {
    if (id < 2) return true;
    auto it = install_states_.find(id);
    return it != install_states_.end() && it->second.load();
}

void Velmora::set_is_profile_installed(unsigned id, bool installed) {
    auto it = install_states_.find(id);
    if (it != install_states_.end()) it->second.store(installed);
}

void Velmora::update_camera_list() {
    try {
        profiles_ = VelmoraCore::parse_camera_xml(VelmoraCore::camera_list_folders());
    } catch (const std::exception& e) {
        if (profiles_.empty()) throw;
        LOG_MESSAGE(ERR, update_camera_list, "Keeping the camera list read before: %s", e.what());
        return;
    }
    for (const VelmoraCore::Profile& p : profiles_) install_states_.try_emplace(p.id, false).first->second.store(true);
}

// ---------------------------------------------------------------- images

const VelmoraCore::Bitmap& Velmora::bitmap(BitmapResource key) const {
    auto it = images.find(key);
    if (it == images.end()) throw std::out_of_range("unordered_map::at: key not found");
    return it->second;
}

// ---------------------------------------------------------------- GPU road

// The Premiere GPU road's programs live in the resource manager's cache,
// under the Metal API and the device index.
bool Velmora::has_mercury_program(unsigned device_index) const {
    return resources.programs().contains(VelmoraCore::ProgramApi::metal, device_index);
}

const VelmoraCore::gpu::program_holder& Velmora::mercury_program(unsigned device_index) const {
    return resources.programs().at(VelmoraCore::ProgramApi::metal, device_index);
}

void Velmora::add_mercury_program(unsigned device_index, VelmoraCore::gpu::program_holder&& program) {
    resources.programs().add(VelmoraCore::ProgramApi::metal, device_index, std::move(program));
}

void Velmora::add_histogram(int instance_id, Histogram&& histogram) {
    std::lock_guard<std::mutex> lock(mutex_);
    histograms_.insert_or_assign(instance_id, std::move(histogram));
}

Histogram Velmora::histogram(int instance_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = histograms_.find(instance_id);
    if (it == histograms_.end()) throw std::out_of_range("unordered_map::at: key not found");
    return it->second;
}

bool Velmora::needs_histogram_refresh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return histogram_refresh_;
}

void Velmora::set_histogram_refresh(bool refresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    histogram_refresh_ = refresh;
    instance_refresh_.clear();
}

bool Velmora::needs_histogram_refresh(int instance_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = instance_refresh_.find(instance_id);
    return it == instance_refresh_.end() ? histogram_refresh_ : it->second;
}

void Velmora::set_histogram_refresh(int instance_id, bool refresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    instance_refresh_.insert_or_assign(instance_id, refresh);
}

// ---------------------------------------------------------------- host version

void Velmora::set_version_info(const VersionInfo& version) { version_ = version; }

bool Velmora::has_new_colormanagement() const {
    return std::tie(version_.major, version_.minor) >= std::make_tuple(25u, 2u);
}

// ---------------------------------------------------------------- log file

void Velmora::init_log_file() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[256];
    std::snprintf(name, sizeof name, "VelmoraPP-NC-log-%i-%02i-%02i-%02i-%02i-%02i.txt", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    const fs::path folder = paths::user_logs_folder();
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("Cannot examine the logs folder", folder, error);
    if (!fs::exists(status)) fs::create_directories(folder);

    const fs::path log = joined(folder.string(), name);
    log_claim() = debuglogging::claim_log_file(log);
    debuglogging::set_output_filename(log.string());
    rotate_logs(folder, log);
}

void Velmora::rotate_logs(const fs::path& folder, const fs::path& current_log) {
    debuglogging::start_log_rotation(folder, current_log, LOG_PREFIX);
}
