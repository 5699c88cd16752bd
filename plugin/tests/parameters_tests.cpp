/*
 * Runs parameters_setup against a small recording host and checks what it declares against the
 * parameter table. A DeclaredTable points the shared recorder at its own Recorder, installs the
 * two callbacks, calls the setup once in its constructor and then clears the pointer. The
 * callbacks may therefore run only during that call. The tests afterwards read the recorded
 * definitions, the returned code and the parameter count left in PF_OutData.
 */
#include "plugin/parameters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin/tests/parameter_table.h"

using namespace parameter_table;

namespace {

struct Recorded {
    std::int32_t index;
    // Copied during the callback, since the caller may reuse its PF_ParamDef for the next
    // parameter.
    PF_ParamDef def;
    std::string text;  // checkbox or button label, popup choices
};

struct Recorder {
    std::vector<Recorded> added;
    int registrations = 0;
    std::int32_t registered_events = -1;
    // No parameter has index -1, so by default every add succeeds.
    std::int32_t fail_at = -1;
    PF_Err fail_code = 0;
    PF_Err register_code = 0;
};

Recorder* recorder = nullptr;

PF_Err record_add(PF_EffectRef, std::int32_t index, PF_ParamDef* def) {
    if (index == recorder->fail_at) return recorder->fail_code;
    Recorded r{index, *def, {}};
    // The union member is chosen by param_type, because reading another one would yield a
    // meaningless pointer.
    const char* text = def->param_type == PF_Param_CHECKBOX ? def->u.bd.label
                       : def->param_type == PF_Param_BUTTON ? def->u.button_d.label
                       : def->param_type == PF_Param_POPUP  ? def->u.pd.names
                                                            : nullptr;
    if (text) r.text = text;
    recorder->added.push_back(r);
    return PF_Err_NONE;
}

PF_Err record_register(PF_EffectRef, PF_CustomUIInfo* info) {
    ++recorder->registrations;
    recorder->registered_events = info->events;
    return recorder->register_code;
}

struct DeclaredTable {
    Recorder rec;
    PF_InData in{};
    PF_OutData out{};
    PF_Err result = 0;

    explicit DeclaredTable(std::int32_t fail_at = -1, PF_Err fail_code = 0, PF_Err register_code = 0) {
        rec.fail_at = fail_at;
        rec.fail_code = fail_code;
        rec.register_code = register_code;
        recorder = &rec;
        in.inter.add_param = record_add;
        in.inter.register_ui = record_register;
        result = parameters_setup(&in, &out, nullptr, nullptr);
        recorder = nullptr;
    }
};

}  // namespace

TEST(ParameterDeclaration, EveryIndexOneTo236IsDeclaredOnceInOrderAndTheHostCounts237) {
    DeclaredTable s;
    EXPECT_EQ(s.result, PF_Err_NONE);
    ASSERT_EQ(s.rec.added.size(), 236u);
    for (std::size_t i = 0; i < s.rec.added.size(); ++i) EXPECT_EQ(s.rec.added[i].index, int(i) + 1);
    // One more than the 236 additions, because the host's input layer holds index 0.
    EXPECT_EQ(s.out.num_params, 237);
    EXPECT_EQ(s.rec.registrations, 1);
    EXPECT_EQ(s.rec.registered_events, 0xF);
}

TEST(ParameterDeclaration, MatchesTheParameterTable) {
    DeclaredTable s;
    ASSERT_EQ(s.rec.added.size(), 236u);
    for (const Row& row : table) {
        SCOPED_TRACE("parameter " + std::to_string(row.index));
        const Recorded& r = s.rec.added[row.index - 1];
        expect_row(r.def, r.text, row);
    }
    expect_curve_points([&](int index) -> const PF_ParamDef& { return s.rec.added[index - 1].def; });
}

TEST(ParameterDeclaration, PlaceholdersKeepTheirIndicesHiddenAndDistinct) {
    DeclaredTable s;
    ASSERT_EQ(s.rec.added.size(), 236u);
    std::map<std::int32_t, int> seen;
    // Leaves out the curve points at indices 14 to 93 and 96 to 185, whose identifiers are not
    // required to be unique.
    for (const Recorded& r : s.rec.added)
        if (r.index < 14 || (r.index > 93 && r.index < 96) || r.index > 185) ++seen[r.def.id];
    for (int index = 208; index <= 211; ++index) {
        const PF_ParamDef& d = s.rec.added[index - 1].def;
        EXPECT_EQ(d.ui_flags & 0x200, 0x200) << index;
        EXPECT_EQ(seen[d.id], 1) << index;
    }
    // Outside the curve points no identifier repeats.
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << std::hex << id;
}

TEST(ParameterDeclaration, AFailedAddStopsTheDeclarationAndPassesTheHostsCodeOn) {
    // First, middle and last index: a refusal at 120 must leave 119 recorded parameters and no UI
    // registration.
    const struct {
        std::int32_t fail_at;
        PF_Err code;
    } cases[] = {{1, 7}, {120, 42}, {236, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_at);
        DeclaredTable s(c.fail_at, c.code);
        EXPECT_EQ(s.result, c.code);
        EXPECT_EQ(s.rec.added.size(), std::size_t(c.fail_at - 1));
        EXPECT_EQ(s.rec.registrations, 0);
    }
}

TEST(ParameterDeclaration, TheRegistrationsAnswerEndsTheCommand) {
    DeclaredTable s(-1, 0, 99);
    // Registration comes after the additions, so its code is returned with all 236 parameters
    // already declared.
    EXPECT_EQ(s.result, 99);
    EXPECT_EQ(s.rec.added.size(), 236u);
    EXPECT_EQ(s.out.num_params, 237);
}

TEST(ParameterDeclaration, MissingCallbacksAreAnInternalFailure) {
    PF_InData in{};
    PF_OutData out{};
    // The structure is zeroed, so add_param and register_ui are null here; the second call has no
    // PF_InData at all.
    EXPECT_EQ(parameters_setup(&in, &out, nullptr, nullptr), PF_Err_INTERNAL_FAILURE);
    EXPECT_EQ(parameters_setup(nullptr, &out, nullptr, nullptr), PF_Err_INTERNAL_FAILURE);
}
