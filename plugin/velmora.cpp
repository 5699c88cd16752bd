/*
 * Builds the plug-in's central object and answers the panels' and the render code's questions
 * about profiles, images, GPU programs, histograms and the host version. The constructor opens the
 * log, reads the camera list, loads the images and then hands the panels callbacks that lead back
 * into this object, so the order of its steps matters. Histograms and their refresh flags are
 * shared between threads under mutex_, and GPU programs and camera packs are kept by resources_.
 * An exception from a step of the constructor ends construction, and instance() then throws it
 * again on later calls.
 */
#include "plugin/velmora.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "logging/debug_log.h"
#include "logging/log_rotation.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "ui/panel_hooks.h"

namespace fs = std::filesystem;
namespace paths = velmora::platform;

namespace {

std::string joined(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// The claim on this start's log file, kept while the process writes it.
debuglogging::log_file_claim& log_claim() {
    // Made on first use and kept until the process ends, so the claim does not depend on the life
    // of a Velmora object. A later object in the same process assigns its own claim over it.
    static debuglogging::log_file_claim claim;
    return claim;
}

}  // namespace

// The first call builds the object; calls made meanwhile from other threads wait for that one
// construction. A failed construction is remembered and not tried again.
Velmora& Velmora::instance() {
    static LazyInstance<Velmora> slot;
    return slot.get();
}

Velmora::Velmora() {
    // Comes first so that a start that fails in a later step already has its log file.
    init_log_file();
    installation_.update_camera_list();

    using VelmoraCore::Bitmap;
    using VelmoraCore::BitmapPixelOrder;
    const std::string resources_folder = installation_.resources_path();
    const std::string logo = joined(resources_folder, "cml.bin");
    // The two true flags go with the files stored in packed form; the picker images below are
    // stored plain and pass false for both. The header logo is read twice from one file, once for
    // each pixel order.
    images_.emplace(BitmapResource::profile_watermark, Bitmap(joined(resources_folder, "wm2.bin"), true, true));
    images_.emplace(BitmapResource::header_logo, Bitmap(logo, true, true));
    images_.emplace(BitmapResource::header_logo_bgra, Bitmap(logo, true, true, BitmapPixelOrder::bgr));
    images_.emplace(BitmapResource::color_picker_icon,
                    Bitmap(joined(resources_folder, "color_picker.bin"), false, false, BitmapPixelOrder::rgb));
    images_.emplace(BitmapResource::color_picker_cursor, Bitmap(joined(resources_folder, "cpc.bin"), false, false));

    // These look-ups throw if the key is absent, so both images have to be in images_ by now.
    const Bitmap& icon = bitmap(BitmapResource::color_picker_icon);
    const Bitmap& cursor = bitmap(BitmapResource::color_picker_cursor);
    primary_controls = std::make_unique<PrimaryControls>(icon, cursor);
    hsl_curves = std::make_unique<HslCurveControls>(icon, cursor);
    // The callback goes through profile(), so an unlisted id gets the first profile's range. It
    // holds this, so the object must stay at its address.
    data_range.set_range_lookup([this](int id) { return profile(id).data_range; });
    // Has to come after both panels are made, since it calls through their pointers.
    connect_panels();
}

// Reads the instance's number from the first four bytes of its sequence data. The result is empty
// when there is no input, no sequence data or the lock yields no memory. The host's own lock
// function is preferred, with the platform's handles as the substitute when the host supplies
// none.
std::optional<int> Velmora::instance_id(PF_InData* in_data) {
    if (!in_data || !in_data->sequence_data) return std::nullopt;
    const PF_UtilCallbacks* utils = in_data->utils;
    const PF_Handle h = in_data->sequence_data;
    const void* bytes = utils && utils->lock_handle
                            ? utils->lock_handle(h)
                            : platform::handles::lock(reinterpret_cast<platform::handles::handle>(h));
    if (!bytes) return std::nullopt;
    // Copied out while the handle is still locked; memcpy asks nothing of the alignment of the
    // host's bytes.
    std::int32_t id = 0;
    std::memcpy(&id, bytes, sizeof id);
    if (utils && utils->unlock_handle)
        utils->unlock_handle(h);
    else
        platform::handles::unlock(reinterpret_cast<platform::handles::handle>(h));
    return id;
}

// The callbacks ask the object each time they run and take no snapshot, so a version set after
// construction still reaches the panels.
void Velmora::connect_panels() {
    auto new_cm = [this] { return has_new_colormanagement(); };
    color_settings.set_new_color_management(new_cm);
    primary_controls->set_new_color_management(new_cm);
    primary_controls->set_camera_lookup([this](int id) -> std::optional<white_balance_pick::Camera> {
        const std::optional<VelmoraCore::CameraPackLease> lease = get_camera_pack(profile(id));
        if (!lease) return std::nullopt;
        const camerapack::pack& pack = lease->pack();
        // The curve is copied: the lease ends with this call.
        return white_balance_pick::Camera{pack.gamut(), [curve = pack.cv_to_lin()](float cv) { return curve(cv).y; }};
    });
    // After Effects keeps no identifier in the sequence data: an instance is
    // known by its effect reference, in both hosts.
    hsl_curves->set_instance_of([](PF_InData* in_data) -> std::optional<std::uintptr_t> {
        if (!in_data || !in_data->effect_ref) return std::nullopt;
        return reinterpret_cast<std::uintptr_t>(in_data->effect_ref);
    });
    // The instance number is read before the mutex is taken, so the host's handle functions are
    // not called under the lock. The answer is built while the lock is held, because add_histogram
    // may replace the entry.
    levels.set_histogram_lookup([this](PF_InData* in_data) -> std::optional<LevelsHistogram> {
        const std::optional<int> id = instance_id(in_data);
        if (!id) return std::nullopt;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = histograms_.find(*id);
        if (it == histograms_.end()) return std::nullopt;
        const Histogram& h = it->second;
        return LevelsHistogram{h.reference_width(), h.reference_height(), h.pixel_per_channel(), h.bins};
    });
    // The written return type on profiles matters: without it the lambda would return a copy of
    // the list and not a reference to it.
    camera_selector.set_services({
        .profiles = [this]() -> const std::vector<VelmoraCore::Profile>& { return profiles(); },
        .is_profile_installed = [this](unsigned id) { return is_profile_installed(id); },
        .profile_in_filesystem = [this](int id) { return profile_in_filesystem(id); },
        .set_is_profile_installed = [this](unsigned id, bool installed) { set_is_profile_installed(id, installed); },
        .launch_downloader = [this](int source_id, int target_id) { return launch_downloader(source_id, target_id); },
        .open_help = panel_hooks::browser_help(),
        .choose_camera = {},
    });
}

Velmora::~Velmora() = default;

// ---------------------------------------------------------------- resources

std::optional<VelmoraCore::CameraPackLease> Velmora::get_camera_pack(const VelmoraCore::Profile& profile) {
    return resources_.get_camera_pack(profile);
}

void Velmora::expire_resources(unsigned long key) { resources_.expire_resources(key); }

void Velmora::release_resources(unsigned long key) { resources_.release_resources(key); }

// ---------------------------------------------------------------- images

const VelmoraCore::Bitmap& Velmora::bitmap(BitmapResource key) const {
    auto it = images_.find(key);
    // Thrown with a fixed text because the wording of the library's own at() differs between
    // implementations, and the tests compare it exactly.
    if (it == images_.end()) throw std::out_of_range("unordered_map::at: key not found");
    return it->second;
}

// ---------------------------------------------------------------- GPU road

// The Premiere GPU road's programs live in the resource manager's cache,
// under the Metal API and the device index.
bool Velmora::has_mercury_program(unsigned device_index) const {
    return resources_.programs().contains(VelmoraCore::ProgramApi::metal, device_index);
}

// Returns a reference into the cache, which stays good when programs for other devices are added;
// throws std::out_of_range if the device has none.
const VelmoraCore::gpu::program_holder& Velmora::mercury_program(unsigned device_index) const {
    return resources_.programs().at(VelmoraCore::ProgramApi::metal, device_index);
}

// The first program for a device stays; a later one for the same index is dropped.
void Velmora::add_mercury_program(unsigned device_index, VelmoraCore::gpu::program_holder&& program) {
    resources_.programs().add(VelmoraCore::ProgramApi::metal, device_index, std::move(program));
}

// The latest histogram replaces the earlier one for that instance, the opposite of the program
// cache.
void Velmora::add_histogram(int instance_id, Histogram&& histogram) {
    std::lock_guard<std::mutex> lock(mutex_);
    histograms_.insert_or_assign(instance_id, std::move(histogram));
}

// Returns a copy, so the caller can go on reading after the lock is released while another thread
// replaces the entry.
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
    // A general setting overrides what single instances had: after (5, false) and then (true),
    // instance 5 reports true.
    instance_refresh_.clear();
}

// The instance's own flag counts if it has one, otherwise the general flag.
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
    // Tuples compare major first and minor just on a tie, so 26.0 passes and 25.1 does not.
    return std::tie(version_.major, version_.minor) >= std::make_tuple(25u, 2u);
}

// ---------------------------------------------------------------- log file

void Velmora::init_log_file() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct, where localtime would use a buffer shared between threads.
    localtime_r(&now, &local);
    char name[256];
    std::snprintf(name, sizeof name, "VelmoraPP-NC-log-%i-%02i-%02i-%02i-%02i-%02i.txt", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    const fs::path folder = paths::user_logs_folder();
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // A folder that does not exist yet is no error and is created below; other failures, such as a
    // denied access, end the start.
    if (error && error != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("Cannot examine the logs folder", folder, error);
    if (!fs::exists(status)) fs::create_directories(folder);

    const fs::path log = joined(folder.string(), name);
    // The claim is taken before the rotation starts, so the new log is already marked as in use
    // when old logs are gathered.
    log_claim() = debuglogging::claim_log_file(log);
    debuglogging::set_output_filename(log.string());
    rotate_logs(folder, log);
}

void Velmora::rotate_logs(const fs::path& folder, const fs::path& current_log) {
    debuglogging::start_log_rotation(folder, current_log, LOG_PREFIX);
}
