#pragma once

// Suites acquired through the host's basic suite for the span of one scope.

#include "platform/host_sdk/suites.h"
#include "ui/adobeui/suites.h"

using adobeui::raise_missing_suite;

// Acquires the suite `name`/`version` on construction and releases it on
// destruction. A suite that cannot be acquired raises `missing_code` through
// raise_missing_suite, so nothing is ever called through it: 13
// (PF_Err_MISSING_SUITE) for suites acquired directly, 516
// (PF_Err_BAD_CALLBACK_PARAM) for those the drawing and render helpers acquire.
template <typename Suite>
class ScopedSuite {
public:
    ScopedSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, std::int32_t version,
                PF_Err missing_code = PF_Err_MISSING_SUITE)
        : basic_(in_data ? in_data->basic_suite : nullptr), name_(name), version_(version) {
        const void* table = nullptr;
        if (!basic_ || !basic_->AcquireSuite || basic_->AcquireSuite(name, version, &table) != PF_Err_NONE ||
            !table) {
            if (table && basic_->ReleaseSuite) basic_->ReleaseSuite(name, version);
            raise_missing_suite(out_data, missing_code);
        }
        suite_ = static_cast<const Suite*>(table);
    }
    ~ScopedSuite() {
        if (basic_->ReleaseSuite) basic_->ReleaseSuite(name_, version_);
    }
    ScopedSuite(const ScopedSuite&) = delete;
    ScopedSuite& operator=(const ScopedSuite&) = delete;

    const Suite* operator->() const { return suite_; }

private:
    PF_BasicSuite* basic_;
    const char* name_;
    std::int32_t version_;
    const Suite* suite_ = nullptr;
};
