/*
 * Borrows suites from the host's basic suite and gives them back when the holder goes out of
 * scope. One holder takes a single suite and stores a failure as a code, the other takes four in
 * table order and raises if one is missing. Both keep the basic suite's pointer for the release,
 * so that record must outlive them.
 */
#include "ui/adobeui/suites.h"

#include <cstring>

namespace adobeui {

namespace {

struct SuiteName {
    const char* name;
    std::int32_t version;
};

// The order is shared: entry i fills tables[i], which the constructor casts by position, and
// release_held walks the same entries back.
constexpr SuiteName drawbot_names[4] = {{kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion},
                                        {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuiteVersion},
                                        {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion},
                                        {kDRAWBOT_PathSuite, kDRAWBOT_PathSuiteVersion}};

}  // namespace

void raise_missing_suite(PF_OutData* out_data, PF_Err code) {
    if (out_data) {
        std::strncpy(out_data->return_msg, PF_MISSING_SUITE_MESSAGE, PF_MAX_RETURN_MSG_LEN);
        // strncpy writes no terminator when the message fills the whole length.
        out_data->return_msg[PF_MAX_RETURN_MSG_LEN] = '\0';
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    }
    throw code;
}

optional_suite::optional_suite(PF_InData* in_data, const char* name, std::int32_t version)
    : basic_(in_data ? in_data->basic_suite : nullptr), name_(name), version_(version) {
    if (!basic_ || !basic_->AcquireSuite) {
        error_ = PF_Err_BAD_CALLBACK_PARAM;
        return;
    }
    error_ = basic_->AcquireSuite(name, version, &table_);
    if (error_ == PF_Err_NONE && !table_) {
        // Acquired without a table: give the acquisition back, use nothing.
        if (basic_->ReleaseSuite) basic_->ReleaseSuite(name, version);
        error_ = PF_Err_BAD_CALLBACK_PARAM;
    }
    // The destructor releases whenever table_ is set, so a pointer left by a failed call must not
    // stay.
    if (error_ != PF_Err_NONE) table_ = nullptr;
}

optional_suite::~optional_suite() {
    if (table_ && basic_->ReleaseSuite) basic_->ReleaseSuite(name_, version_);
}

drawbot_suites::drawbot_suites(PF_InData* in_data, PF_OutData* out_data)
    : basic_(in_data ? in_data->basic_suite : nullptr) {
    const void* tables[4] = {};
    bool ok = basic_ && basic_->AcquireSuite;
    for (int i = 0; ok && i < 4; ++i) {
        if (basic_->AcquireSuite(drawbot_names[i].name, drawbot_names[i].version, &tables[i]) != PF_Err_NONE) {
            ok = false;
            break;
        }
        // Counted before the null check, so a suite acquired without a table is released too.
        ++held_;
        ok = tables[i] != nullptr;
    }
    if (!ok) {
        // The destructor does not run for a constructor that throws.
        release_held();
        raise_missing_suite(out_data, PF_Err_BAD_CALLBACK_PARAM);
    }
    suites_.draw_suiteP = static_cast<const DRAWBOT_DrawSuite*>(tables[0]);
    suites_.supplier_suiteP = static_cast<const DRAWBOT_SupplierSuite*>(tables[1]);
    suites_.surface_suiteP = static_cast<const DRAWBOT_SurfaceSuite*>(tables[2]);
    suites_.path_suiteP = static_cast<const DRAWBOT_PathSuite*>(tables[3]);
}

drawbot_suites::~drawbot_suites() { release_held(); }

void drawbot_suites::release_held() {
    for (; held_ > 0; --held_)
        if (basic_->ReleaseSuite) basic_->ReleaseSuite(drawbot_names[held_ - 1].name, drawbot_names[held_ - 1].version);
}

}  // namespace adobeui
