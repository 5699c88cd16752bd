#pragma once

// The privileged install step of the helper client: an authorizer asks for
// the right to install the helper and runs the fixed installer, which takes
// no paths from its caller.

#include <string>

namespace vlutilities {

// An error of the install step, in place of the platform's error object.
struct helper_error {
    std::string domain = "error";
    int code = 0;
    std::string description;
    std::string info;
};

class helper_authorizer {
public:
    virtual ~helper_authorizer() = default;
    // Asks for the right `right`; 0 when granted, else a status code.
    virtual int create_authorization(const std::string& right) = 0;
    // Installs the helper `label` with the right granted before; false with
    // `error` filled when the install failed.
    virtual bool install_helper(const std::string& label, helper_error& error) = 0;
};

// The installer this program carries:
// ".../Velmora/VLUtilities.app/Contents/Library/LaunchServices/heron_install".
std::string helper_installer_path();

// The real authorizer: polkit's pkexec runs the installer as root after an
// administrator's approval; pkexec itself asks, so the right is granted here
// whenever pkexec exists.
class pkexec_authorizer final : public helper_authorizer {
public:
    int create_authorization(const std::string& right) override;
    bool install_helper(const std::string& label, helper_error& error) override;
};

} // namespace vlutilities
