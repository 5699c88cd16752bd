#pragma once

// Every fixed path of the system, formed in one place.
//
// The system's own paths are those of its macOS installation
// ("/Library/Application Support/Velmora", the maker's folder, the helper's
// locations, the per-user folders under the home folder). Each is placed
// under a root prefix taken from the environment variable VELMORA_ROOT
// (default "/"), so that tests and demos run inside a scratch tree and never
// touch the real system folders. The prefix is read anew by every call.

#include <string>
#include <string_view>

namespace velmora::platform {

// The root prefix: VELMORA_ROOT made absolute, without a trailing slash
// ("" for the real root "/").
std::string root_prefix();

// `fixed_path` (absolute, as the system names it) placed under the root
// prefix. A trailing slash of `fixed_path` is kept.
std::string rooted(std::string_view fixed_path);

// The user's home folder: $HOME, or the password database entry when HOME
// is unset or empty. The bytes are taken as they are (any encoding).
// Throws std::runtime_error "Home folder not found." when neither exists.
std::string home_folder();

// True when the process runs in an application sandbox: the environment
// holds APP_SANDBOX_CONTAINER_ID, whatever its value.
bool process_is_sandboxed();

// System-wide folders and files, all under the root prefix.
std::string application_support_folder(); // "/Library/Application Support"
std::string product_folder();              // .../Velmora
std::string profiles_folder();             // .../Velmora/VLProfiles
std::string resources_folder();            // .../Velmora/Resources
std::string resources_install_folder();    // .../Velmora/Resources/ (helper's destination)
std::string utility_executable();          // .../Velmora/VLUtilities.app/Contents/MacOS/VLUtilities
std::string maker_folder();                // "/Library/Application Support/Brackwater/"
std::string maker_logs_folder();           // .../Brackwater/Logs/
std::string maker_resources_folder();      // .../Brackwater/Resources/
std::string maker_sable_resources_folder();// .../Brackwater/ResourcesSABLE/
std::string helper_tool_executable();      // "/Library/PrivilegedHelperTools/com.bkw.HeronTool"
std::string helper_job_file();             // "/Library/LaunchDaemons/com.bkw.HeronTool.plist"
// Where downloads wait to be installed by the helper (the system's
// "/private/tmp/"): one root-owned sticky folder (1777) beside the installed
// items, so a move from it stays on their file system and each user can
// create, rename and remove only entries of their own. The utility
// application saves and unpacks into it; the helper takes sources only from
// it.
std::string staging_folder();              // .../Velmora/Staging/

// Per-user folders: the home folder followed by the system's relative
// path, under the root prefix like every other fixed path.
std::string user_folder(std::string_view relative_path); // home + "/" + relative_path
std::string user_product_folder();   // home/Library/Application Support/Velmora
std::string user_profiles_folder();  // .../Velmora/VLProfiles
std::string user_logs_folder();      // .../Velmora/Logs
// The user's configuration folder ($XDG_CONFIG_HOME when absolute, else
// home/.config) under the root prefix; holds the applications' settings.
std::string user_config_folder();

} // namespace velmora::platform
