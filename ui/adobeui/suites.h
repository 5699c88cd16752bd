#pragma once

// Host suites held by the widget library for the span of one scope.

#include "platform/host_sdk/drawbot.h"
#include "platform/host_sdk/suites.h"

namespace adobeui {

// Writes the missing-suite message and the display-error flag into the out
// record and raises `code` as an integer error code (PF_Err).
[[noreturn]] void raise_missing_suite(PF_OutData* out_data, PF_Err code);

// One suite, acquired on construction when the host has it and released on
// destruction exactly once. It never throws: `error()` tells whether it
// was acquired (0) or the code the host answered.
class optional_suite {
public:
    optional_suite(PF_InData* in_data, const char* name, std::int32_t version);
    ~optional_suite();
    optional_suite(const optional_suite&) = delete;
    optional_suite& operator=(const optional_suite&) = delete;

    PF_Err error() const { return error_; }
    const void* table() const { return table_; }

private:
    PF_BasicSuite* basic_;
    const char* name_;
    std::int32_t version_;
    const void* table_ = nullptr;
    PF_Err error_ = PF_Err_NONE;
};

// The four Drawbot suites, held together. When any of them cannot be
// acquired, those already acquired are released and the missing-suite
// failure is raised with 516 (PF_Err_BAD_CALLBACK_PARAM).
class drawbot_suites {
public:
    drawbot_suites(PF_InData* in_data, PF_OutData* out_data);
    ~drawbot_suites();
    drawbot_suites(const drawbot_suites&) = delete;
    drawbot_suites& operator=(const drawbot_suites&) = delete;

    DRAWBOT_Suites* get() { return &suites_; }

private:
    void release_held();

    PF_BasicSuite* basic_;
    int held_ = 0;  // how many of the four are acquired, in order
    DRAWBOT_Suites suites_{};
};

}  // namespace adobeui
