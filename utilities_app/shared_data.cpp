/*
 * Sets up the process-wide settings on first use and moves standard error to a log file of this
 * start. init() fills the text fields first, because redirectNSLogToLogFile() takes its folder
 * from logDir(), and reports on the settings file last. The text fields, the log path and the log
 * claim are guarded by mutex_, while the flags and numbers are atomics that need no lock.
 */
#include "utilities_app/shared_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "utilities_app/bounded_settings.h"
#include "utilities_app/utility_log.h"

using vlutilities::vl_log;

SharedData& SharedData::sharedInstance() {
    // init() runs inside this initialisation, so nothing it calls may come back to
    // sharedInstance(): re-entering it is undefined behaviour.
    static SharedData instance(velmora::platform::user_defaults::standard());
    return instance;
}

SharedData::SharedData(velmora::platform::user_defaults& defaults) : defaults_(defaults) { init(); }

// The program ends the refresh before its static objects go; this is for a
// path that did not.
SharedData::~SharedData() { endCameraListRefresh(); }

void SharedData::init() {
    if (const auto stored = defaults_.integer_for_key("serverID")) {
        serverID_ = static_cast<int>(*stored);
        vl_log("Server preference found %i", static_cast<int>(*stored));
    } else {
        serverID_ = 0;
        vl_log("No preferences found, defaulting to USA");
    }
    {
        // The lock ends with this block. redirectNSLogToLogFile() below locks the same
        // non-recursive mutex through logDir() and would deadlock if it were still held.
        std::lock_guard lock(mutex_);
        RkXmlPrefix_ = "rkCamList_v";
        VlXmlPrefix_ = "vlCameraList_v";
        pluginName_ = "Velmora";
        globalRootDir_ = velmora::platform::product_folder();
        globalResourceDir_ = velmora::platform::resources_folder();
        homeRegDir_ = velmora::platform::user_product_folder();
        logDir_ = velmora::platform::user_logs_folder();
        moveResourceCommand_ = "MoveResourceVL:";
    }
    isSandboxed_ = velmora::platform::process_is_sandboxed();
    redirectNSLogToLogFile();
    // Logged after the redirection, so that these messages land in the new log file when it could
    // be opened.
    if (const auto refusal = defaults_.refusal()) vl_log("%s; the settings' defaults are used", refusal->c_str());
    for (auto const& note : vlutilities::unused_setting_notes(defaults_)) vl_log("%s", note.c_str());
}

void SharedData::updateServerID(int serverID) {
    // The value in memory changes first and stays changed when saving fails; the failure is only
    // logged.
    serverID_ = serverID;
    defaults_.set_integer("serverID", serverID);
    if (!defaults_.synchronize()) {
        if (const auto refusal = defaults_.refusal())
            vl_log("Failed to save the server preference: %s", refusal->c_str());
        else
            vl_log("Failed to save the server preference to %s", defaults_.file().c_str());
    }
}

void SharedData::redirectNSLogToLogFile() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    // The stamp is 19 characters for a four-digit year, well within the 32. Two starts in the same
    // second get the same name, and O_APPEND then adds to the file instead of overwriting it.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
    const std::string folder = logDir();
    const std::string path = folder + "/" + log_prefix + stamp + ".txt";

    // The file is opened first; standard error moves only onto an open file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        vl_log("Cannot open log file %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    // Held locally until standard error has moved: a failed dup2() drops the claim on return, and
    // success hands it to log_claim_, which keeps it as long as this object.
    debuglogging::log_file_claim claim = debuglogging::claim_log_file(path);
    // The duplicate does not inherit O_CLOEXEC, so child processes keep the log as their standard
    // error, and `fd` itself is no longer needed.
    if (::dup2(fd, STDERR_FILENO) < 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        vl_log("Cannot redirect the log to %s: %s", path.c_str(), std::strerror(error));
        return;
    }
    ::close(fd);
    {
        std::lock_guard lock(mutex_);
        logFile_ = path;
        log_claim_ = std::move(claim);
    }
    vl_log("DORizezidiz running -Release");
    try {
        debuglogging::start_log_rotation(folder, path, log_prefix,
                                         [](std::string const& message) { vl_log("%s", message.c_str()); });
    } catch (std::exception const& e) {
        vl_log("Cannot start the log rotation: %s", e.what());
    }
}

std::string SharedData::logFile() const {
    std::lock_guard lock(mutex_);
    return logFile_;
}

vlutilities::DownloadLimits SharedData::downloadLimits() const {
    return vlutilities::DownloadLimits::from_user_defaults(defaults_);
}

// Defines a getter and a setter over the field Name_, both under mutex_. The getter returns a
// copy, so a caller holds no reference into a string that another thread may replace.
#define VL_TEXT_FIELD(Name, Setter)                   \
    std::string SharedData::Name() const {            \
        std::lock_guard lock(mutex_);                 \
        return Name##_;                               \
    }                                                 \
    void SharedData::Setter(std::string value) {      \
        std::lock_guard lock(mutex_);                 \
        Name##_ = std::move(value);                   \
    }

VL_TEXT_FIELD(moveResourceCommand, setMoveResourceCommand)
VL_TEXT_FIELD(pluginName, setPluginName)
VL_TEXT_FIELD(globalRootDir, setGlobalRootDir)
VL_TEXT_FIELD(globalResourceDir, setGlobalResourceDir)
VL_TEXT_FIELD(homeRegDir, setHomeRegDir)
VL_TEXT_FIELD(logDir, setLogDir)
VL_TEXT_FIELD(RkXmlPrefix, setRkXmlPrefix)
VL_TEXT_FIELD(VlXmlPrefix, setVlXmlPrefix)

#undef VL_TEXT_FIELD
