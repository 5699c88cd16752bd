#pragma once

// The plug-in's process-wide state, shared by every effect instance of both
// hosts: the resource manager (with the GPU roads' program cache), interface
// images, the installation (install paths, the camera list and its install
// states), the Premiere GPU road's histograms, the host version and the eight
// interface panels.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pipeline/bitmap.h"
#include "pipeline/profile.h"
#include "pipeline/render/histogram.h"
#include "pipeline/resources/resource_manager.h"
#include "plugin/installation_state.h"
#include "platform/host_sdk/effect.h"
#include "ui/camera_selector.h"
#include "ui/color_settings.h"
#include "ui/color_wheels.h"
#include "ui/data_range.h"
#include "ui/hsl_curves.h"
#include "ui/levels.h"
#include "ui/primary_controls.h"
#include "ui/rgb_curves.h"

// The host application's version; 0.0.0 in After Effects.
struct VersionInfo {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// Keys of the interface images, each read from a file of the resources folder.
enum class BitmapResource : int {
    color_picker_icon = 1,    // "color_picker.bin", plain, converted to RGB
    color_picker_cursor = 2,  // "cpc.bin", plain, its own channel order
    profile_watermark = 4,    // "wm2.bin", scrambled and gzipped: the profile-not-installed overlay
    header_logo = 5,          // "cml.bin", scrambled and gzipped, its own channel order
    header_logo_bgra = 6,     // "cml.bin", scrambled and gzipped, converted to BGR
};

// Holds one object, built on first use. A construction that throws is
// remembered: every later get() throws that same failure again without a
// new attempt.
template <typename T>
class LazyInstance {
public:
    T& get() {
        if (T* ready = ready_.load(std::memory_order_acquire)) return *ready;
        std::lock_guard<std::mutex> lock(mutex_);
        if (T* ready = ready_.load(std::memory_order_relaxed)) return *ready;
        if (failure_) std::rethrow_exception(failure_);
        try {
            object_.emplace();
        } catch (...) {
            failure_ = std::current_exception();
            throw;
        }
        ready_.store(&*object_, std::memory_order_release);
        return *object_;
    }

private:
    std::mutex mutex_;
    std::atomic<T*> ready_{nullptr};
    std::exception_ptr failure_;
    std::optional<T> object_;
};

class Velmora {
public:
    // The one object of the process, built by the first call.
    //
    // Construction opens this start's log file and starts the log rotation,
    // reads the camera list and loads the interface images. When it throws,
    // no object exists and the failure is kept: this call and every later
    // one throw that same exception (a std::exception; for instance
    // std::invalid_argument "Could not find camera xml") without trying
    // again, so no further log file is opened and no further rotation thread
    // is started. The plug-in must be loaded again to retry. The entry maps
    // the failure to PF_Err_INTERNAL_FAILURE (512) like any failure a
    // command does not handle itself.
    static Velmora& instance();

    // Builds a complete object under the current root prefix (see instance()
    // for what it does and throws). Only instance() and tests call it.
    Velmora();
    Velmora(const Velmora&) = delete;
    Velmora& operator=(const Velmora&) = delete;
    ~Velmora();

    // Resource manager ------------------------------------------------------
    const VelmoraCore::ResourceManager& resource_manager() const { return resources_; }
    // The manager the render roads and the LUT export load their resources from.
    VelmoraCore::ResourceManager& resource_manager() { return resources_; }
    // A lease on the profile's camera pack, held while the pack is read;
    // empty for ids 0 and 1. Throws std::runtime_error "Failed to load
    // camera pack." when it cannot be read.
    std::optional<VelmoraCore::CameraPackLease> get_camera_pack(const VelmoraCore::Profile& profile);
    void expire_resources(unsigned long key);
    void release_resources(unsigned long key);

    // Camera list and install states (see plugin/installation_state.h) ----
    const std::vector<VelmoraCore::Profile>& profiles() const { return installation_.profiles(); }
    const VelmoraCore::Profile& profile(int id) const { return installation_.profile(id); }
    unsigned listed_id(int id) const { return installation_.listed_id(id); }
    std::string profiles_path() const { return installation_.profiles_path(); }
    std::string resources_path() const { return installation_.resources_path(); }
    std::string utility_executable_path() const { return installation_.utility_executable_path(); }
    bool profile_in_filesystem(int id) const { return installation_.profile_in_filesystem(id); }
    bool is_profile_installed(unsigned id) const { return installation_.is_profile_installed(id); }
    void set_is_profile_installed(unsigned id, bool installed) {
        installation_.set_is_profile_installed(id, installed);
    }
    void update_camera_list() { installation_.update_camera_list(); }

    // Images -----------------------------------------------------------------
    // Throws std::out_of_range "unordered_map::at: key not found" for an
    // image that is not held.
    const VelmoraCore::Bitmap& bitmap(BitmapResource key) const;
    const std::unordered_map<BitmapResource, VelmoraCore::Bitmap>& images() const { return images_; }

    // Premiere GPU road ------------------------------------------------------
    // The resource manager's program cache under the Metal API and the
    // device index.
    // Whether a program is cached for the device index; looked up under the lock.
    bool has_mercury_program(unsigned device_index) const;
    // The cached program of the device index, valid for the object's life.
    // Throws std::out_of_range "map::at:  key not found" when none is cached.
    const VelmoraCore::gpu::program_holder& mercury_program(unsigned device_index) const;
    // Caches the program unless the index has one already; the given one is
    // then released.
    void add_mercury_program(unsigned device_index, VelmoraCore::gpu::program_holder&& program);
    // Stores an instance's newest histogram, replacing the previous one.
    void add_histogram(int instance_id, Histogram&& histogram);
    // A copy of the instance's histogram. Throws std::out_of_range
    // "unordered_map::at: key not found" when none is stored.
    Histogram histogram(int instance_id) const;
    // The refresh flag for every instance: setting it drops what single
    // instances were told since.
    bool needs_histogram_refresh() const;
    void set_histogram_refresh(bool refresh);
    // One instance's flag: its own when it was set for it, else the flag for
    // every instance. A GPU render that made a histogram clears only its own.
    bool needs_histogram_refresh(int instance_id) const;
    void set_histogram_refresh(int instance_id, bool refresh);

    // Host version -----------------------------------------------------------
    void set_version_info(const VersionInfo& version);
    const VersionInfo& version_info() const { return version_; }
    // Whether the host offers the new colour management: version 25.2 or
    // later, comparing (major, minor) as a pair.
    bool has_new_colormanagement() const;

    // Panels -----------------------------------------------------------------
    // The effect instance's identifier kept in its sequence data; none
    // without sequence data.
    static std::optional<int> instance_id(PF_InData* in_data);

    // Log file ---------------------------------------------------------------
    // Opens this start's log file "VelmoraPP-NC-log-<local time>.txt" in the
    // per-user logs folder (made when nothing exists there), claims it for
    // this process so no rotation merges it while it is written, makes it the
    // debug log's output and starts the rotation. Throws when the folder
    // cannot be examined or made, the file cannot be opened
    // ("Failed to open debug file: ...") or the thread cannot start.
    static void init_log_file();
    // Starts the rotation of `folder` for the plug-in's prefix on a detached
    // thread and returns at once; `current_log` is never touched.
    static void rotate_logs(const std::filesystem::path& folder, const std::filesystem::path& current_log);
    static constexpr const char* LOG_PREFIX = "VelmoraPP-NC-log-";

    // Host utility callbacks, stored by every global setup; not owned.
    void set_host_utils(PF_UtilCallbacks* utils) { host_utils_ = utils; }
    PF_UtilCallbacks* host_utils() const { return host_utils_; }

    // True while a run of the utility application is under way.
    std::atomic<bool>& busy() noexcept { return busy_; }

    // Utility application ----------------------------------------------------
    // Starts the utility application to download the profiles of the two
    // cameras, on a detached thread that waits for it, and returns once it
    // has started: nothing, or the failure text (as launch_utility_app's,
    // err = -1) when it could not be started.
    // An id below 1 asks for nothing for that camera; the source's id comes
    // first. Arguments: "DOWNLOAD", the id or ids in decimal and the display
    // name (model " - " profile name for one id, "Mutiple Profiles" for two).
    // Does nothing while a run is under way: the busy flag is taken before
    // the thread starts and given back when the utility has ended, whatever
    // its outcome (a failure is logged at ERR, tag "launch_downloader").
    // Throws, with the flag given back, when the display name cannot be
    // formed (std::out_of_range: empty camera list) or the thread cannot start.
    std::optional<std::string> launch_downloader(int source_id, int target_id);
    // Runs the utility executable with `arguments`, each one argument of the
    // process (no shell), in this process's environment, and waits for it.
    // Throws std::runtime_error "Failed to execute utility application.
    // err = <wait status>.\nPlease contact <support address>" when it ends
    // with any status but 0, and with err = -1 when it cannot be started
    // (the reason is logged at ERR first, tag "launch_utility_app").
    void launch_utility_app(const std::vector<std::string>& arguments);

    // Members, in the order they are built -----------------------------------
private:
    // Hands the panels what they ask of the singleton.
    void connect_panels();

    VelmoraCore::ResourceManager resources_;
    std::unordered_map<BitmapResource, VelmoraCore::Bitmap> images_;
    InstallationState installation_;
    std::atomic<bool> busy_{false};
    // Guards the histograms and the refresh flag.
    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, Histogram> histograms_;
    bool histogram_refresh_ = true;
    std::unordered_map<std::int32_t, bool> instance_refresh_;
    VersionInfo version_;
    PF_UtilCallbacks* host_utils_ = nullptr;

public:
    // Panels, called directly by parameter index on the interface thread.
    VelmoraCameraSelector camera_selector;  // 187
    ColorSettings color_settings;           // 197
    DataRange data_range;                   // 198
    ColorWheels color_wheels;               // 203
    RgbCurveControls rgb_curves;            // 204
    Levels levels;                          // 205
    std::unique_ptr<PrimaryControls> primary_controls;  // 200, made after the images
    std::unique_ptr<HslCurveControls> hsl_curves;       // 201, made after the images
};
