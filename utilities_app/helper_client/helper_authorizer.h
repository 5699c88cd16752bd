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
    // create_authorization's answer when nobody has been asked yet: the
    // install step itself asks for the administrator's approval.
    static constexpr int approval_at_install = 1;

    virtual ~helper_authorizer() = default;
    // Asks for the right `right`; 0 when granted, approval_at_install, or
    // another status code when refused or unavailable.
    virtual int create_authorization(const std::string& right) = 0;
    // Installs the helper `label` with the right granted before; false with
    // `error` filled when the install failed.
    virtual bool install_helper(const std::string& label, helper_error& error) = 0;
    // After install_helper: whether an administrator approved the install
    // (also when the install failed afterwards).
    virtual bool install_approved() const { return false; }
};

// The installer this program carries:
// ".../Velmora/VLUtilities.app/Contents/Library/LaunchServices/heron_install".
std::string helper_installer_path();

// The real authorizer: polkit's pkexec runs the installer as root after an
// administrator's approval; pkexec itself asks, so the approval comes with
// the install step (approval_at_install whenever pkexec exists).
class pkexec_authorizer final : public helper_authorizer {
public:
    int create_authorization(const std::string& right) override;
    bool install_helper(const std::string& label, helper_error& error) override;
    bool install_approved() const override { return approved_; }

private:
    bool approved_ = false;
};

} // namespace vlutilities
