// The parameter table as the stand-in host keeps it after driving the built
// plug-in through its exported entry, in both hosts' identities.

#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "plugin/tests/entry_test_support.h"
#include "plugin/tests/parameter_table.h"

using namespace parameter_table;

namespace {

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new entry_test::RootEnvironment(true));

class DeclaredThroughTheHost : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Hosts, DeclaredThroughTheHost, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Premiere" : "AfterEffects"; });

}  // namespace

TEST_P(DeclaredThroughTheHost, TheHostKeepsTheParameterTable) {
    auto host = entry_test::make_host(GetParam());
    ASSERT_EQ(host->global_setup(), PF_Err_NONE);
    ASSERT_EQ(host->params_setup(), PF_Err_NONE);
    std::string findings;
    for (const auto& f : host->findings().all()) findings += f + "\n";
    EXPECT_TRUE(host->findings().empty()) << findings;

    ASSERT_EQ(host->params().count(), 237);
    EXPECT_EQ(host->last_out().num_params, 237);
    EXPECT_EQ(host->ui_registrations(), 1);
    EXPECT_EQ(host->registered_ui_events(), 0xF);
    for (const Row& row : table) {
        SCOPED_TRACE("parameter " + std::to_string(row.index));
        const auto& stored = host->params().at(row.index);
        const std::string& text = row.kind == POPUP ? stored.names : stored.label;
        expect_row(stored.def, text, row);
    }
    expect_curve_points([&](int index) -> const PF_ParamDef& { return host->params().at(index).def; });

    // The host sees the thirty points of each HSL curve under one identifier.
    const auto shared = host->params().shared_ids();
    ASSERT_EQ(shared.size(), 3u);
    for (const auto& [id, indices] : shared) EXPECT_EQ(indices.size(), 30u) << velmora::host::ParamStore::id_text(id);
}
