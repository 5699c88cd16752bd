// The parameter-change rules called directly, with the host's side played by
// the test, so that this process's singleton and the export the rules start
// can be read back: the histogram refresh the levels panel asks for, and the
// lattice size each "Generate 3D LUT" choice hands to the export.

#include "plugin/param_rules.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/host_sdk/suites.h"
#include "plugin/parameters.h"
#include "plugin/tests/entry_test_support.h"
#include "plugin/velmora.h"

namespace {

using namespace entry_test;

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

// Premiere's side of the two commands (no AEGP suites there): the declared
// parameters, the parameter-utility suite and the interface updates asked for.
class PlayedHost {
public:
    PlayedHost() {
        current_ = this;
        in.appl_id = PF_APP_ID_PREMIERE;
        in.basic_suite = &basic_;
        in.inter.add_param = [](PF_EffectRef, std::int32_t index, PF_ParamDef* def) -> PF_Err {
            current_->defs_.at(static_cast<std::size_t>(index)) = *def;
            return PF_Err_NONE;
        };
        in.inter.register_ui = [](PF_EffectRef, PF_CustomUIInfo*) -> PF_Err { return PF_Err_NONE; };
        basic_.AcquireSuite = [](const char* name, std::int32_t version, const void** suite) -> PF_Err {
            if (std::strcmp(name, kPFParamUtilsSuite) != 0 || version != kPFParamUtilsSuiteVersion) return -1;
            ++current_->held_;
            *suite = &current_->utils_;
            return PF_Err_NONE;
        };
        basic_.ReleaseSuite = [](const char*, std::int32_t) -> PF_Err {
            --current_->held_;
            return PF_Err_NONE;
        };
        utils_.UpdateParamUI = [](PF_EffectRef, std::int32_t index, const PF_ParamDef*) -> PF_Err {
            current_->updates.push_back(index);
            return PF_Err_NONE;
        };
        EXPECT_EQ(parameters_setup(&in, &out, nullptr, nullptr), PF_Err_NONE);
        for (auto& d : defs_) params_.push_back(&d);
    }
    ~PlayedHost() {
        EXPECT_EQ(held_, 0) << "a suite is still held";
        current_ = nullptr;
    }
    PlayedHost(const PlayedHost&) = delete;
    PlayedHost& operator=(const PlayedHost&) = delete;

    PF_Err change(std::int32_t index, LutExport export_lut) {
        std::memset(&out, 0, sizeof out);
        for (auto& d : defs_) d.change_flags = 0;
        PF_UserChangedParamExtra extra{index};
        return user_changed_param(&in, &out, params_.data(), &extra, export_lut);
    }
    PF_ParamDef& at(std::int32_t index) { return defs_.at(static_cast<std::size_t>(index)); }
    PF_ParamDef** params() { return params_.data(); }

    PF_InData in{};
    PF_OutData out{};
    std::vector<std::int32_t> updates;

private:
    static inline PlayedHost* current_ = nullptr;
    std::vector<PF_ParamDef> defs_ = std::vector<PF_ParamDef>(UI_PARAM_COUNT);
    std::vector<PF_ParamDef*> params_;
    PF_BasicSuite basic_{};
    PF_ParamUtilsSuite utils_{};
    int held_ = 0;
};

std::vector<std::uint32_t> exported;
void record_export(PF_ParamDef**, std::uint32_t n) { exported.push_back(n); }

// A draw event of the levels panel, as the entry routes it.
void draw_levels(Velmora& velmora, PlayedHost& host) {
    PF_EventExtra event{};
    event.e_type = PF_Event_DRAW;
    event.effect_win.index = LEVELS_PANEL;
    try {
        velmora.levels.draw(&host.in, &host.out, host.params(), nullptr, &event);
    } catch (...) {
        // Drawing itself needs a host drawing context; the panel notes the draw first.
    }
}

TEST(HistogramRefresh, AChangeAfterTheLevelsPanelDrewAsksForAFreshHistogram) {
    Velmora& velmora = Velmora::instance();
    PlayedHost host;
    exported.clear();

    velmora.levels.reset_is_drawing();
    velmora.set_histogram_refresh(false);
    ASSERT_EQ(host.change(EXPOSURE, &record_export), PF_Err_NONE);
    EXPECT_FALSE(velmora.needs_histogram_refresh()) << "the levels panel did not draw";

    draw_levels(velmora, host);
    ASSERT_TRUE(velmora.levels.is_drawing());
    for (std::int32_t index : {EXPOSURE, BLACK_POINT, LEVELS_PANEL, SOURCE_CAMERA}) {
        velmora.set_histogram_refresh(false);
        ASSERT_EQ(host.change(index, &record_export), PF_Err_NONE);
        EXPECT_TRUE(velmora.needs_histogram_refresh()) << index;
        EXPECT_TRUE(velmora.needs_histogram_refresh(4242)) << "every instance's next frame";
    }

    // "Select Size" ends the command before the histogram is asked for; a size
    // exports and then asks.
    velmora.set_histogram_refresh(false);
    host.at(GENERATE_3D_LUT).u.pd.value = 1;
    ASSERT_EQ(host.change(GENERATE_3D_LUT, &record_export), PF_Err_NONE);
    EXPECT_FALSE(velmora.needs_histogram_refresh());
    host.at(GENERATE_3D_LUT).u.pd.value = 5;
    ASSERT_EQ(host.change(GENERATE_3D_LUT, &record_export), PF_Err_NONE);
    EXPECT_TRUE(velmora.needs_histogram_refresh());
    EXPECT_EQ(exported, std::vector<std::uint32_t>{33});

    velmora.levels.reset_is_drawing();
    velmora.set_histogram_refresh(true);
}

TEST(LutChoices, EachChoiceHandsItsLatticeSizeToTheExport) {
    Velmora::instance().levels.reset_is_drawing();
    PlayedHost host;
    exported.clear();
    for (std::int32_t choice = -1; choice <= 9; ++choice) {
        host.at(GENERATE_3D_LUT).u.pd.value = choice;
        host.updates.clear();
        ASSERT_EQ(host.change(GENERATE_3D_LUT, &record_export), PF_Err_NONE);
        EXPECT_EQ(host.at(GENERATE_3D_LUT).u.pd.value, 1) << choice;
        EXPECT_EQ(host.at(GENERATE_3D_LUT).change_flags, PF_ChangeFlag_CHANGED_VALUE) << choice;
        EXPECT_EQ(host.updates, std::vector<std::int32_t>{GENERATE_3D_LUT}) << choice;
    }
    // Choices 2 to 7 in the popup's order; the rest export nothing.
    EXPECT_EQ(exported, (std::vector<std::uint32_t>{16, 17, 32, 33, 64, 65}));
    // The sizes are the popup's own texts.
    for (std::size_t i = 1; i < LUT_SIZE_CHOICES.size(); ++i)
        EXPECT_EQ(std::string(LUT_SIZE_CHOICES[i].text), std::to_string(exported[i - 1]) + " cubed");
}

}  // namespace
