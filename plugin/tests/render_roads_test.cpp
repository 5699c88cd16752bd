// The smart render's bookkeeping with the host's callbacks made in the test:
// a parameter checkout that fails renders nothing and checks in exactly what
// was checked out.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "plugin/parameters.h"
#include "plugin/render_roads.h"
#include "plugin/tests/smart_render_call.h"

namespace {

// One render's record, filled by the callbacks below and read by the test after the call; fail_at
// picks the parameter index whose checkout answers fail_code.
struct Calls {
    std::int32_t fail_at = -1;
    PF_Err fail_code = PF_Err_NONE;
    std::vector<std::int32_t> checked_out;
    // Keyed by the record's address, so a record checked out again before its checkin counts twice
    // and fails the check in checkin_param.
    std::multiset<const PF_ParamDef*> outstanding;
    std::vector<const PF_ParamDef*> checked_in;
    int pixel_checkouts = 0, pixel_checkins = 0, copies = 0;
    PF_EffectWorld world{};
};
Calls* calls = nullptr;

PF_Err checkout_param(PF_EffectRef, std::int32_t index, std::int32_t, std::int32_t, std::uint32_t, PF_ParamDef* def) {
    // The refusal comes before any bookkeeping, so the failed parameter counts as never checked
    // out.
    if (index == calls->fail_at) return calls->fail_code;
    calls->checked_out.push_back(index);
    calls->outstanding.insert(def);
    def->param_type = PF_Param_FLOAT_SLIDER;
    return PF_Err_NONE;
}
PF_Err checkin_param(PF_EffectRef, PF_ParamDef* def) {
    EXPECT_EQ(calls->outstanding.count(def), 1u) << "checked in twice or never checked out";
    calls->outstanding.erase(def);
    calls->checked_in.push_back(def);
    return PF_Err_NONE;
}
PF_Err checkout_pixels(PF_EffectRef, std::int32_t, PF_EffectWorld** w) {
    ++calls->pixel_checkouts;
    *w = &calls->world;
    return PF_Err_NONE;
}
PF_Err checkin_pixels(PF_EffectRef, std::int32_t) {
    ++calls->pixel_checkins;
    return PF_Err_NONE;
}
PF_Err checkout_output(PF_EffectRef, PF_EffectWorld** w) {
    *w = &calls->world;
    return PF_Err_NONE;
}
PF_Err copy(PF_EffectRef, PF_LayerDef*, PF_LayerDef*, const PF_Rect*, const PF_Rect*) {
    ++calls->copies;
    return PF_Err_NONE;
}

PF_Err run(Calls& c) {
    // The callbacks get no pointer of the test's own, so they find the record through this global,
    // which is set only during the call.
    calls = &c;
    const PF_Err err = render_test::call_smart_render_8bit(
        {&copy, &checkout_param, &checkin_param, {&checkout_pixels, &checkin_pixels, &checkout_output}});
    calls = nullptr;
    return err;
}

TEST(RenderSmartRenderParameters, FailedCheckoutRendersNothingAndChecksInWhatWasOut) {
    // An early, a middle and a late failure: at 100, for instance, 99 checkouts must be recorded
    // and 99 checkins must match them.
    for (std::int32_t fail_at : {1, 100, UI_PARAM_LAST}) {
        Calls c;
        c.fail_at = fail_at;
        c.fail_code = PF_Err_OUT_OF_MEMORY;
        EXPECT_EQ(run(c), PF_Err_OUT_OF_MEMORY) << fail_at;
        EXPECT_EQ(c.checked_out.size(), static_cast<std::size_t>(fail_at - 1));
        EXPECT_EQ(c.checked_in.size(), c.checked_out.size());
        EXPECT_TRUE(c.outstanding.empty());
        EXPECT_EQ(c.copies, 0) << "rendered from parameters that were not checked out";
        // The input pixels are taken once even when a parameter fails, and must be given back on
        // that path too.
        EXPECT_EQ(c.pixel_checkouts, 1);
        EXPECT_EQ(c.pixel_checkins, 1);
    }
}

}  // namespace
