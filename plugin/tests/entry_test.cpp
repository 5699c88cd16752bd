// The effect entry driven through its real exported entry points by the
// stand-in host, in both hosts' identities.

#include "plugin/tests/entry_test_support.h"

#include "platform/handles.h"
#include "platform/host_sdk/suites.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace {

using namespace entry_test;
using velmora::host::EffectInstance;
using velmora::host::Host;

// Registering at static initialisation makes gtest call its SetUp() before the first test, so
// VELMORA_ROOT and HOME already point at the temporary installation when a host is made. The
// plug-in's singleton lives as long as the process, so the root cannot be changed between tests.
// `true` keeps the camera list, without which global setup fails.
const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

std::string findings_text(Host& host) {
    std::string s;
    for (const auto& f : host.findings().all()) s += f + "\n";
    return s;
}

// Runs each test once per host identity: the parameter is true for Premiere and false for After
// Effects.
class EntryInBothHosts : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { host = make_host(GetParam()); }
    // These checks follow each test of the fixture, so a test need not repeat them, and one that
    // makes the host record a finding must clear it before it ends.
    void TearDown() override {
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        EXPECT_EQ(host->outstanding_checkouts(), 0);
        EXPECT_TRUE(host->findings().empty()) << findings_text(*host);
    }
    bool premiere() const { return GetParam(); }
    // Sends the two commands that come before an instance in the host's order; sequence setup is
    // left to the test. Because it returns a reference it cannot use ASSERT, so a failed setup is
    // recorded and the test goes on.
    EffectInstance& ready_instance() {
        EXPECT_EQ(host->global_setup(), PF_Err_NONE);
        EXPECT_EQ(host->params_setup(), PF_Err_NONE);
        return host->new_instance();
    }
    // Reads the identifier as the 32-bit integer at the start of the sequence data. A lock that
    // gives null yields -1, which cannot be mistaken for the 0 expected in After Effects. The
    // unlock matters because tests also check the lock count.
    std::int32_t stored_instance_id(EffectInstance& inst) {
        auto* p = static_cast<std::int32_t*>(host->handles().lock(inst.sequence_data));
        const std::int32_t id = p ? *p : -1;
        host->handles().unlock(inst.sequence_data);
        return id;
    }
    std::unique_ptr<Host> host;
    // Constructed with the fixture, before SetUp() makes the host, so whatever is logged while the
    // host is being made is recorded too.
    LogRecorder log;
};

// The generator puts the host's name in the test name in place of an index; gtest accepts just
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Hosts, EntryInBothHosts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Premiere" : "AfterEffects"; });

TEST_P(EntryInBothHosts, UnlistedCommandsReturnZeroAndTouchNothing) {
    // The instance argument is null and no setup has been sent, so a command that fell through to
    // real work would show up here. 40 and -1 check values far from the others.
    for (PF_Cmd cmd : {2, 3, 9, 10, 12, 16, 17, 18, 19, 20, 21, 22, 25, 40, -1}) {
        EXPECT_EQ(host->send(cmd, nullptr), PF_Err_NONE) << cmd;
        EXPECT_EQ(host->last_out().out_flags, 0) << cmd;
        EXPECT_EQ(host->last_out().return_msg[0], '\0') << cmd;
    }
    // The host is fresh and has seen no other command, so these totals are absolute: a single
    // suite request or handle would come from the loop above.
    EXPECT_TRUE(host->suites().requests().empty());
    EXPECT_EQ(host->handles().made(), 0u);
}

TEST_P(EntryInBothHosts, AboutPrintsProductVersionAndNotice) {
    ASSERT_EQ(host->about(), PF_Err_NONE);
    EXPECT_EQ(std::string(host->last_out().return_msg),
              "Velmora by Reelmark 1.41\r\rhttps://www.reelmark.com\rCopyright (c) Reelmark. All rights reserved.");
    ::setenv("VELMORA_ABOUT_NOTICE", "example.org", 1);
    ASSERT_EQ(host->about(), PF_Err_NONE);
    ::unsetenv("VELMORA_ABOUT_NOTICE");
    EXPECT_EQ(std::string(host->last_out().return_msg), "Velmora by Reelmark 1.41\r\rexample.org");
}

TEST_P(EntryInBothHosts, GlobalSetupDeclaresVersionAndCapabilities) {
    ASSERT_EQ(host->global_setup(), PF_Err_NONE);
    const PF_OutData& out = host->global_out();
    EXPECT_EQ(out.my_version, 0xA0601u);
    // Compared as whole words, so one flag too many fails just like a missing one.
    EXPECT_EQ(out.out_flags, (1 << 8) | (1 << 15) | (1 << 26));
    EXPECT_EQ(out.out_flags2, (1 << 10) | (1 << 12));
    if (premiere()) {
        // The vector comparison also fixes the number of formats and the order in which they are
        // declared.
        EXPECT_EQ(host->pixel_formats(), (std::vector<PrPixelFormat>{0x61726762, 0x61724742}));
        EXPECT_TRUE(log.contains("[INF] global_setup: kPrSDKAppInfoSuite Application id PrMr"));
        // 25.1.0 is the version make_host() gives the Premiere identity, so this shows the number
        // really comes from the host.
        EXPECT_TRUE(log.contains("[INF] global_setup: kPrSDKAppInfoSuite Application version 25.1.0"));
    } else {
        EXPECT_TRUE(host->pixel_formats().empty());
        // After Effects has to get through global setup without a single suite request, refused
        // ones included.
        EXPECT_TRUE(host->suites().requests().empty());
        EXPECT_FALSE(log.contains("kPrSDKAppInfoSuite"));
    }
}

TEST_P(EntryInBothHosts, ParametersSetupDeclaresEveryParameterAndRegistersTheInterface) {
    ASSERT_EQ(host->global_setup(), PF_Err_NONE);
    ASSERT_EQ(host->params_setup(), PF_Err_NONE);
    // The count includes the input layer at index 0, so the plug-in's own parameters run from 1 to
    // 236. A parameter added or removed changes this number, the one below and the indices after
    // it.
    EXPECT_EQ(host->params().count(), 237);
    EXPECT_EQ(host->last_out().num_params, 237);
    EXPECT_EQ(host->registered_ui_events(), 0xF);
    // The panels receive their events through this registration, which is made once, after the
    // parameters.
    EXPECT_EQ(host->ui_registrations(), 1);
    // The only identifiers the host sees twice are the HSL curves' three,
    // kept because saved projects carry them.
    const auto shared = host->params().shared_ids();
    ASSERT_EQ(shared.size(), 3u);
    // Three identifiers at 30 indices each make 90 parameters that an identifier alone cannot tell
    // apart; code that looks one of them up needs its index.
    for (const auto& [id, indices] : shared) EXPECT_EQ(indices.size(), 30u);
}

TEST_P(EntryInBothHosts, ARefusedParameterEndsTheDeclarationWithTheHostsCode) {
    ASSERT_EQ(host->global_setup(), PF_Err_NONE);
    // 1234 is an arbitrary code, so getting it back shows that the host's answer is passed on and
    // not replaced by one of the plug-in's own.
    host->params().fail_add_at(50, 1234);
    EXPECT_EQ(host->params_setup(), 1234);
    EXPECT_EQ(host->params().count(), 50);  // the input layer and parameters 1 to 49
    // The interface is registered after the last parameter, so a declaration that ends early does
    // not reach it.
    EXPECT_EQ(host->ui_registrations(), 0);
}

TEST_P(EntryInBothHosts, SequenceSetupStoresTheInstanceIdentifier) {
    EffectInstance& inst = ready_instance();
    ASSERT_EQ(host->sequence_setup(inst), PF_Err_NONE);
    ASSERT_NE(inst.sequence_data, nullptr);
    // The sequence data is one 32-bit identifier and nothing else, hence four bytes.
    EXPECT_EQ(host->handles().size(inst.sequence_data), 4u);
    EXPECT_EQ(host->handles().lock_count(inst.sequence_data), 0);
    // Premiere supplies an identifier for the instance; in After Effects the stored value is 0.
    EXPECT_EQ(stored_instance_id(inst), premiere() ? inst.filter_instance_id : 0);
    EXPECT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
}

TEST_P(EntryInBothHosts, HandlesBalanceThroughSetupFlattenResetupAndSetdown) {
    EffectInstance& inst = ready_instance();
    ASSERT_EQ(host->sequence_setup(inst), PF_Err_NONE);
    EXPECT_EQ(host->handles().live(), 1u);
    ASSERT_EQ(host->sequence_flatten(inst), PF_Err_NONE);
    // Flatten disposes the handle and also clears the instance's pointer, so a later command
    // cannot use or dispose it a second time.
    EXPECT_EQ(inst.sequence_data, nullptr);
    EXPECT_EQ(host->handles().live(), 0u);
    // A reopened project: re-setup makes fresh sequence data.
    ASSERT_EQ(host->sequence_resetup(inst), PF_Err_NONE);
    EXPECT_EQ(host->handles().live(), 1u);
    // Re-setup over existing data disposes it first.
    ASSERT_EQ(host->sequence_resetup(inst), PF_Err_NONE);
    EXPECT_EQ(host->handles().live(), 1u);
    // Setup and the two re-setups made three handles; flatten and the second re-setup disposed
    // two, which leaves 3 - 2 = 1 live. The setdown below disposes the third.
    EXPECT_EQ(host->handles().made(), 3u);
    EXPECT_EQ(host->handles().disposed(), 2u);
    EXPECT_EQ(stored_instance_id(inst), premiere() ? inst.filter_instance_id : 0);
    ASSERT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
    EXPECT_EQ(inst.sequence_data, nullptr);
    EXPECT_EQ(host->handles().live(), 0u);
    EXPECT_EQ(host->handles().made(), host->handles().disposed());
    // Flatten and setdown without sequence data do nothing.
    EXPECT_EQ(host->sequence_flatten(inst), PF_Err_NONE);
    EXPECT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
}

TEST_P(EntryInBothHosts, WithoutHostHandleCallbacksThePlatformHandlesServe) {
    EffectInstance& inst = ready_instance();
    // Left out after the parameters are declared, so the missing callbacks affect just the
    // sequence commands.
    host->omit_util_callbacks(true);
    // The platform's count covers the whole process, so the test compares with the count at its
    // start and not with zero.
    const auto before = platform::handles::live_count();
    ASSERT_EQ(host->sequence_setup(inst), PF_Err_NONE);
    EXPECT_EQ(host->handles().made(), 0u);
    EXPECT_EQ(platform::handles::live_count(), before + 1);
    // Here the sequence data is a platform handle, so stored_instance_id(), which asks the host's
    // handles, cannot read it.
    auto* h = reinterpret_cast<platform::handles::handle>(inst.sequence_data);
    EXPECT_EQ(platform::handles::size(h), 4u);
    EXPECT_EQ(*static_cast<std::int32_t*>(platform::handles::lock(h)), premiere() ? inst.filter_instance_id : 0);
    platform::handles::unlock(h);
    ASSERT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
    EXPECT_EQ(platform::handles::live_count(), before);
}

TEST_P(EntryInBothHosts, EventsReachTheRoutedPanelsAndReturnZero) {
    EffectInstance& inst = ready_instance();
    const std::array<std::int32_t, 11> indices{1, 187, 197, 198, 200, 201, 203, 204, 205, 5, 236};
    // Type 7 stands for an event outside the four named ones. Each of the five types goes to each
    // of the 11 indices, 55 events in all, and those at an index without a panel must answer zero
    // as well.
    for (PF_EventType type : std::array<PF_EventType, 5>{PF_Event_DO_CLICK, PF_Event_DRAG, PF_Event_DRAW, PF_Event_ADJUST_CURSOR, 7})
        for (std::int32_t index : indices)
            EXPECT_EQ(host->event(inst, type, index, {10, 10}).err, PF_Err_NONE) << type << " at " << index;
    // The Info panel draws (and says it handled the draw) and nothing is left over.
    EXPECT_EQ(host->event(inst, PF_Event_DRAW, 1).evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(host->suites().outstanding_total(), 0);
    // The message is built just when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(host->findings().empty()) << host->findings().all().front();
}

// The parameter commands reach their rules: a change without its record is a
// failure of the command, the interface update answers 0 and asks for a refresh.
TEST_P(EntryInBothHosts, ParameterCommandsReachTheirRules) {
    EffectInstance& inst = ready_instance();
    EXPECT_EQ(host->send(PF_Cmd_USER_CHANGED_PARAM, &inst, nullptr), PF_Err_INTERNAL_FAILURE);
    EXPECT_TRUE(log.contains("[ERR] EntryPointFunc: Parameter change without its record"));
    EXPECT_EQ(host->send(PF_Cmd_UPDATE_PARAMS_UI, &inst, nullptr), PF_Err_NONE);
    EXPECT_TRUE(host->last_out().out_flags & PF_OutFlag_REFRESH_UI);
}

// A failure raised inside a command never reaches the host.
TEST_P(EntryInBothHosts, FailuresAtTheCommandBoundaryBecomeErrorCodes) {
    // The print callback that About uses now throws; the entry point has to catch that, log its
    // text and answer with a code, since an exception must not cross into the host.
    host->fail_print(Host::PrintFailure::exception);
    EXPECT_EQ(host->about(), PF_Err_INTERNAL_FAILURE);
    EXPECT_TRUE(log.contains("[ERR] EntryPointFunc: host print failed"));
    // An integer error code raised inside a command ends it with that code.
    host->fail_print(Host::PrintFailure::error_code);
    // 77 is the integer the callback raises in this mode. It comes back unchanged, unlike the
    // exception, which becomes an internal failure.
    EXPECT_EQ(host->about(), 77);
}

TEST(EntryPremiere, RefusedSuitesGiveTheMissingSuiteCodeAndMessage) {
    struct refusal {
        const char* suite;
        std::int32_t version;
        PF_Cmd cmd;
    };
    // Each row refuses one suite, at the version the plug-in asks for, during the command that
    // needs it.
    const refusal cases[] = {
        {kPrAppInfoSuite, 3, PF_Cmd_GLOBAL_SETUP},
        {kPFPixelFormatSuite, 1, PF_Cmd_GLOBAL_SETUP},
        {kPFUtilitySuite, 3, PF_Cmd_SEQUENCE_SETUP},
    };
    for (const auto& c : cases) {
        // A new host for each row keeps one refusal from reaching the next.
        auto host = make_host(true);
        if (c.cmd == PF_Cmd_SEQUENCE_SETUP) {
            ASSERT_EQ(host->global_setup(), PF_Err_NONE);
            ASSERT_EQ(host->params_setup(), PF_Err_NONE);
        }
        EffectInstance& inst = host->new_instance();
        // The refusal comes after the preparing commands, so the failure can only arise in the
        // command under test.
        host->suites().refuse(c.suite, c.version);
        const PF_Err err =
            c.cmd == PF_Cmd_GLOBAL_SETUP ? host->global_setup() : host->sequence_setup(inst);
        EXPECT_EQ(err, PF_Err_MISSING_SUITE) << c.suite;
        EXPECT_STREQ(host->last_out().return_msg, "Not able to acquire AEFX Suite.") << c.suite;
        EXPECT_TRUE(host->last_out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) << c.suite;
        // Suites acquired before the refused one must have been given back on the way out.
        EXPECT_EQ(host->suites().outstanding_total(), 0) << c.suite;
        if (c.cmd == PF_Cmd_SEQUENCE_SETUP) {
            // The handle stays with the instance, unlocked, for the host to set down.
            ASSERT_NE(inst.sequence_data, nullptr);
            EXPECT_EQ(host->handles().lock_count(inst.sequence_data), 0);
            EXPECT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
            EXPECT_EQ(host->handles().live(), 0u);
        }
        if (std::string(c.suite) == kPFPixelFormatSuite) {
            EXPECT_TRUE(host->pixel_formats().empty());
        }
        EXPECT_TRUE(host->findings().empty()) << findings_text(*host);
    }
}

TEST(EntryPremiere, WithoutTheHostVersionTheVersionIsZero) {
    LogRecorder log;
    // The second argument drops the version from the Premiere identity. The version is just logged
    // as zeros: setup still succeeds and declares both formats.
    auto host = make_host(true, false);
    ASSERT_EQ(host->global_setup(), PF_Err_NONE);
    EXPECT_TRUE(log.contains("kPrSDKAppInfoSuite Application version 0.0.0"));
    EXPECT_EQ(host->pixel_formats().size(), 2u);
}

TEST(EntryPremiere, AnInstanceIdentifierErrorIsPassedOnWithItsMessage) {
    LogRecorder log;
    auto host = make_host(true);
    ASSERT_EQ(host->global_setup(), PF_Err_NONE);
    ASSERT_EQ(host->params_setup(), PF_Err_NONE);
    EffectInstance& inst = host->new_instance();
    // The suite is available here and its call fails, so the host's own code comes back and not
    // the missing-suite one.
    host->fail_instance_id(1234);
    EXPECT_EQ(host->sequence_setup(inst), 1234);
    EXPECT_STREQ(host->last_out().return_msg, "Failed to get effect instance ID");
    EXPECT_TRUE(log.contains("[ERR] sequence_setup: Failed to get effect instance ID"));
    // The handle is made before the identifier is asked for. The failure leaves it with the
    // instance, unlocked, and the setdown below must free it.
    ASSERT_NE(inst.sequence_data, nullptr);
    EXPECT_EQ(host->handles().lock_count(inst.sequence_data), 0);
    EXPECT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
    EXPECT_EQ(host->handles().live(), 0u);
    EXPECT_EQ(host->suites().outstanding_total(), 0);
}

// Sequence data that cannot be had ends the setup with out of memory and
// leaves no handle behind.
TEST(EntrySequenceData, AllocationOrLockFailureAnswersOutOfMemory) {
    for (const bool lock_fails : {false, true}) {
        LogRecorder log;
        auto host = make_host(false);
        ASSERT_EQ(host->global_setup(), PF_Err_NONE);
        ASSERT_EQ(host->params_setup(), PF_Err_NONE);
        EffectInstance& inst = host->new_instance();
        // Switched on after the two setups, so sequence setup is the first command to meet the
        // failure.
        if (lock_fails) host->handles().fail_lock(true);
        else host->handles().fail_allocation(true);
        EXPECT_EQ(host->sequence_setup(inst), PF_Err_OUT_OF_MEMORY) << lock_fails;
        EXPECT_STREQ(host->last_out().return_msg, "Failed to allocate sequence_data");
        EXPECT_TRUE(log.contains("[ERR] sequence_setup: Failed to allocate sequence_data"));
        EXPECT_EQ(inst.sequence_data, nullptr);
        EXPECT_EQ(host->handles().live(), 0u);
        // When the lock fails, a handle was already made and has to be disposed again: one made,
        // none live. When the allocation fails, none was made.
        EXPECT_EQ(host->handles().made(), lock_fails ? 1u : 0u);
        EXPECT_TRUE(host->findings().empty()) << findings_text(*host);
    }
}

TEST(GpuFilterEntry, DescribesOneFilterAndRefusesAnInstanceWithoutSuites) {
    LogRecorder log;
    auto host = make_host(true);
    auto a = host->gpu_filter_entry(0, true);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.info.interface_version, 2u);
    EXPECT_EQ(a.info.match_name, nullptr);
    EXPECT_EQ(a.info.match_name_localized, nullptr);
    ASSERT_NE(a.table.CreateInstance, nullptr);
    ASSERT_NE(a.table.DisposeInstance, nullptr);
    ASSERT_NE(a.table.Render, nullptr);
    // Index 0 is the one filter there is; index 1 is answered with an error, yet the function
    // table is filled in all the same.
    EXPECT_EQ(host->gpu_filter_entry(1, true).status, static_cast<PrSuiteError>(0x80000001u));
    EXPECT_NE(host->gpu_filter_entry(1, true).table.CreateInstance, nullptr);
    EXPECT_EQ(host->gpu_filter_entry(0, false).status, 0);

    // A zeroed instance gives the filter no way to a GPU device suite, so creation must fail and
    // leave private_data null. The calls below then check that the other functions cope with an
    // instance that was not created.
    PrGPUFilterInstance instance{};
    EXPECT_EQ(a.table.CreateInstance(&instance), static_cast<PrSuiteError>(0x80000004u));
    EXPECT_EQ(instance.private_data, nullptr);
    EXPECT_TRUE(log.contains("[ERR] MercuryRenderer::Initialize: Not able to acquire MediaCore GPU Device Suite"));
    EXPECT_EQ(a.table.GetFrameDependencies(&instance, nullptr, nullptr, nullptr),
              static_cast<PrSuiteError>(0x80000004u));
    EXPECT_EQ(a.table.DisposeInstance(&instance), 0);
}

TEST(Exports, ThePlugInExportsExactlyItsTwoEntryPoints) {
    const std::string path = velmora::host::default_plugin_path();
    const std::string command = "nm -D --defined-only \"" + path + "\"";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[1024];
    // A symbol line of nm holds an address, a type letter and a name; lines with fewer fields
    // leave the name empty and are skipped.
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream s(line);
        std::string address, type, name;
        s >> address >> type >> name;
        if (!name.empty()) names.insert(name);
    }
    // A zero status shows that nm ran and could read the plug-in, so the set below is its full
    // answer.
    ASSERT_EQ(::pclose(p), 0);
    EXPECT_EQ(names, (std::set<std::string>{"EntryPointFunc", "xGPUFilterEntry"}));

    // RTLD_NOLOAD gives a handle just when the library is already in the process; otherwise the
    // second call loads it.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!lib) lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(::dlsym(lib, "EntryPointFunc"), nullptr);
    EXPECT_NE(::dlsym(lib, "xGPUFilterEntry"), nullptr);
    // Looks up two internal functions by their linker names, the first mangled because it is C++.
    // A null answer means other modules cannot bind to them.
    EXPECT_EQ(::dlsym(lib, "_ZN7Velmora8instanceEv"), nullptr);
    EXPECT_EQ(::dlsym(lib, "raise_missing_suite"), nullptr);
}

}  // namespace
