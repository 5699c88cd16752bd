// The stand-in host's own parts: suite registry, handles and the parameter
// store, each checked for the faults it must record.

#include "host/aegp_host.h"
#include "host/handle_table.h"
#include "host/host.h"
#include "host/plugin_library.h"
#include "host/param_store.h"
#include "host/suite_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velmora::host {
namespace {

// Looks for a case-sensitive part of a finding, so tests name a telling phrase rather than the
// whole sentence. With no findings the answer is false.
bool any_finding_contains(const Findings& f, const std::string& text) {
    for (const auto& s : f.all())
        if (s.find(text) != std::string::npos) return true;
    return false;
}

TEST(SuiteRegistry, HandsOutSuitesByNameAndVersionAndCountsTheirReleases) {
    Findings findings;
    SuiteRegistry r(findings);
    const int table = 42;
    r.add("PF Utility Suite", 3, &table);

    const void* got = nullptr;
    EXPECT_EQ(r.acquire("PF Utility Suite", 3, &got), PF_Err_NONE);
    EXPECT_EQ(got, &table);
    EXPECT_EQ(r.acquire("PF Utility Suite", 3, &got), PF_Err_NONE);
    // Two acquisitions of the same table are counted one by one, so the plug-in owes two releases.
    EXPECT_EQ(r.outstanding("PF Utility Suite", 3), 2);
    // Another version is another suite.
    EXPECT_EQ(r.acquire("PF Utility Suite", 2, &got), HOST_SUITE_UNAVAILABLE);
    // The pointer still held the table from the call before, so this shows that a failed
    // acquisition clears it rather than leaving a stale suite behind.
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(r.release("PF Utility Suite", 3), PF_Err_NONE);
    EXPECT_EQ(r.release("PF Utility Suite", 3), PF_Err_NONE);
    EXPECT_EQ(r.outstanding_total(), 0);
    EXPECT_TRUE(findings.empty());
    // Two granted attempts and the refused one for version 2; releases are not logged as requests.
    EXPECT_EQ(r.requests().size(), 3u);
}

TEST(SuiteRegistry, RefusesOnRequestAndRecordsReleasesOfSuitesNotHeld) {
    Findings findings;
    SuiteRegistry r(findings);
    const int table = 1;
    r.add("PF Pixel Format Suite", 1, &table);
    r.refuse("PF Pixel Format Suite", 1);
    // Starts non-null on purpose: only then does the null check after the refusal prove that the
    // registry wrote to it.
    const void* got = &table;
    EXPECT_EQ(r.acquire("PF Pixel Format Suite", 1, &got), HOST_SUITE_UNAVAILABLE);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(r.outstanding_total(), 0);
    r.allow("PF Pixel Format Suite", 1);
    EXPECT_EQ(r.acquire("PF Pixel Format Suite", 1, &got), PF_Err_NONE);
    r.refuse_all();
    EXPECT_EQ(r.acquire("PF Pixel Format Suite", 1, &got), HOST_SUITE_UNAVAILABLE);

    // The suite is given back while refuse_all is still in force: refusals stop new acquisitions,
    // not the release of one already held, and record no finding.
    EXPECT_EQ(r.release("PF Pixel Format Suite", 1), PF_Err_NONE);
    EXPECT_TRUE(findings.empty());
    // The count is back at 0, so this second release is an error and is recorded.
    EXPECT_EQ(r.release("PF Pixel Format Suite", 1), HOST_SUITE_UNAVAILABLE);
    EXPECT_TRUE(any_finding_contains(findings, "not acquired"));
}

TEST(HandleTable, KeepsBalanceAndRecordsMisuseWithoutActingOnIt) {
    Findings findings;
    HandleTable t(findings);
    PF_Handle h = t.make(4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(t.size(h), 4u);
    auto* p = static_cast<std::int32_t*>(t.lock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0);  // zero-filled
    *p = 1234;
    EXPECT_EQ(t.lock_count(h), 1);
    t.unlock(h);
    EXPECT_TRUE(findings.empty());

    // One unlock more than there were locks: it is recorded, and the handle stays usable for the
    // disposal that follows.
    t.unlock(h);
    EXPECT_TRUE(any_finding_contains(findings, "not locked"));
    t.dispose(h);
    EXPECT_EQ(t.live(), 0u);
    EXPECT_EQ(t.made(), 1u);
    EXPECT_EQ(t.disposed(), 1u);

    // Cleared so that the count below covers just the two misuses to come: the second disposal and
    // the lock of a dead handle, one finding each.
    findings.clear();
    t.dispose(h);  // a second time
    EXPECT_EQ(t.lock(h), nullptr);
    EXPECT_EQ(findings.all().size(), 2u);
    // The refused second disposal must not be counted, or made and disposed would no longer
    // balance.
    EXPECT_EQ(t.disposed(), 1u);
}

// Unlike a second disposal, this one is recorded and still carried out: the live count falls to 0
// although the lock was never undone.
TEST(HandleTable, RecordsDisposalOfALockedHandle) {
    Findings findings;
    HandleTable t(findings);
    PF_Handle h = t.make(8);
    t.lock(h);
    t.dispose(h);
    EXPECT_TRUE(any_finding_contains(findings, "still locked"));
    EXPECT_EQ(t.live(), 0u);
}

// Builds a slider whose value equals its default and whose slider range equals its valid range, so
// that a test can break one rule by changing one argument or field. Nothing is checked here: a
// default outside lo to hi is passed on as it is.
PF_ParamDef slider(std::int32_t id, double lo, double hi, double def) {
    PF_ParamDef d{};
    d.id = id;
    d.param_type = PF_Param_FLOAT_SLIDER;
    std::strcpy(d.name, "Slider");
    d.u.fs_d = {def, lo, hi, lo, hi, def, 0.05, 3, 0};
    return d;
}

TEST(ParamStore, AcceptsSoundDeclarationsAndKeepsTheirTexts) {
    Findings findings;
    ParamStore s(findings);
    s.begin_declaration();
    PF_ParamDef g{};
    g.param_type = PF_Param_GROUP_START;
    g.id = vl_fourcc("gs00");
    EXPECT_EQ(s.add(1, &g), PF_Err_NONE);
    std::string names = "A|B|C";
    PF_ParamDef p{};
    p.param_type = PF_Param_POPUP;
    p.id = vl_fourcc("pop1");
    // The definition only points into the string's buffer. Three choices match the three names
    // between the bars.
    p.u.pd = {0, 3, 0, names.c_str()};
    EXPECT_EQ(s.add(2, &p), PF_Err_NONE);
    names = "overwritten";  // the host copied the text
    const PF_ParamDef sl = slider(vl_fourcc("sl01"), -1, 1, 0);
    EXPECT_EQ(s.add(3, &sl), PF_Err_NONE);
    PF_ParamDef e{};
    e.param_type = PF_Param_GROUP_END;
    e.id = vl_fourcc("ge00");
    EXPECT_EQ(s.add(4, &e), PF_Err_NONE);
    s.end_declaration();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(findings.empty()) << findings.all().front();
    // Four declarations at indices 1 to 4, plus index 0, which exists without being declared; a
    // parameter's index is therefore also its place in the store.
    EXPECT_EQ(s.count(), 5);
    EXPECT_STREQ(s.at(2).def.u.pd.names, "A|B|C");
    EXPECT_TRUE(s.shared_ids().empty());
}

// Each faulty declaration is recorded; the ones the host cannot take are refused.
TEST(ParamStore, RecordsEveryKindOfFaultyDeclaration) {
    // One faulty declaration and what must come of it: refused says whether add has to return an
    // error, finding is a phrase the record must contain.
    struct fault_case {
        const char* what;
        std::function<PF_ParamDef()> make;
        std::int32_t index_offset;  // 0: the next index
        bool refused;
        const char* finding;
    };
    // Only the wrong index and the unknown kind are refused; the other faults are recorded and the
    // parameter is taken all the same. In the popup case, 4 choices are declared while "A|B" holds
    // 2 names.
    const fault_case cases[] = {
        {"index out of order", [] { return slider(1, 0, 1, 0); }, 1, true, "out of order"},
        {"unknown kind", [] { PF_ParamDef d{}; d.param_type = 99; return d; }, 0, true, "unknown kind"},
        {"default outside range", [] { return slider(1, 0, 1, 2); }, 0, false, "default outside"},
        {"slider outside valid range",
         [] { auto d = slider(1, 0, 1, 0); d.u.fs_d.slider_max = 5; return d; }, 0, false, "slider range"},
        {"popup with more choices than names",
         [] { PF_ParamDef d{}; d.param_type = PF_Param_POPUP; d.u.pd = {0, 4, 0, "A|B"}; return d; }, 0, false,
         "choices over 2 names"},
        {"custom interface without size",
         [] { PF_ParamDef d{}; d.param_type = PF_Param_CUSTOM_UI; d.ui_flags = 0x82; return d; }, 0, false,
         "without a size"},
        {"custom interface without control flags",
         [] { PF_ParamDef d{}; d.param_type = PF_Param_CUSTOM_UI; d.ui_width = 10; d.ui_height = 10; return d; }, 0,
         false, "control flags"},
        {"group end without start", [] { PF_ParamDef d{}; d.param_type = PF_Param_GROUP_END; return d; }, 0, false,
         "without a group start"},
        {"unterminated name", [] { auto d = slider(1, 0, 1, 0); std::memset(d.name, 'x', sizeof d.name); return d; },
         0, false, "not terminated"},
        {"checkbox value 2",
         [] { PF_ParamDef d{}; d.param_type = PF_Param_CHECKBOX; d.u.bd = {2, 0, "x"}; return d; }, 0, false,
         "other than 0 or 1"},
    };
    for (const auto& c : cases) {
        // A fresh record and store for each case, so a finding left by an earlier case cannot
        // satisfy a later one, and index 1 is due again.
        Findings findings;
        ParamStore s(findings);
        s.begin_declaration();
        const PF_ParamDef d = c.make();
        // An offset of 1 passes index 2 where 1 is expected. The declaration is not ended here, so
        // each fault has to be noticed by add itself.
        const PF_Err err = s.add(1 + c.index_offset, &d);
        EXPECT_EQ(err != PF_Err_NONE, c.refused) << c.what;
        EXPECT_TRUE(any_finding_contains(findings, c.finding)) << c.what;
    }
}

TEST(ParamStore, ReportsOpenGroupsAndSharedIdentifiers) {
    Findings findings;
    ParamStore s(findings);
    s.begin_declaration();
    PF_ParamDef g{};
    g.param_type = PF_Param_GROUP_START;
    s.add(1, &g);
    const auto a = slider(vl_fourcc("same"), 0, 1, 0);
    s.add(2, &a);
    s.add(3, &a);
    // A missing group end can be known only once the declarations are over, so the finding is
    // looked for after this call.
    s.end_declaration();
    EXPECT_TRUE(any_finding_contains(findings, "left open"));
    const auto shared = s.shared_ids();
    ASSERT_EQ(shared.size(), 1u);
    // The shared identifier maps to the indices that use it, in order of declaration. The group's
    // identifier of 0 occurs once and so is not listed.
    EXPECT_EQ(shared.begin()->second, (std::vector<std::int32_t>{2, 3}));
}

// Plays one command in which the plug-in writes three parameters: one properly, one without its
// flag and one out of range. Index and identifier are the same number here, and each value starts
// at 0.5.
TEST(ParamValues, TakesOverOnlyValuesMarkedChanged) {
    Findings findings;
    ParamStore s(findings);
    s.begin_declaration();
    for (int i = 1; i <= 3; ++i) {
        const auto d = slider(i, 0, 1, 0.5);
        s.add(i, &d);
    }
    ParamValues v(s);
    PF_ParamDef** params = v.begin_command();
    params[1]->u.fs_d.value = 0.25;
    params[1]->change_flags = PF_ChangeFlag_CHANGED_VALUE;
    params[2]->u.fs_d.value = 0.75;  // no changed flag
    params[3]->u.fs_d.value = 3.0;   // outside the valid range
    params[3]->change_flags = PF_ChangeFlag_CHANGED_VALUE;
    const auto taken = v.end_command(findings);
    // Parameter 3 is taken over although 3.0 lies outside 0 to 1: the range fault is only
    // recorded. Parameter 2 lacks the flag, so its 0.75 is dropped and 0.5 stays.
    EXPECT_EQ(taken, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(v.at(1).def.u.fs_d.value, 0.25);
    EXPECT_EQ(v.at(2).def.u.fs_d.value, 0.5);
    EXPECT_TRUE(any_finding_contains(findings, "parameter 2: value written without the changed flag"));
    EXPECT_TRUE(any_finding_contains(findings, "parameter 3: changed value outside the declared range"));
}

TEST(AegpHost, TracksStreamFlagsAndTheBalanceOfItsHandles) {
    Findings findings;
    AegpHost a(findings);
    AEGP_PluginID id = 0;
    ASSERT_EQ(a.register_with_aegp(nullptr, "Reelmark Sable", &id), PF_Err_NONE);
    EXPECT_EQ(a.registrations(), (std::vector<std::string>{"Reelmark Sable"}));
    // An arbitrary non-null value, not the address of an object: the calls below can use it to
    // tell instances apart but must not read through it.
    auto* const instance = reinterpret_cast<PF_EffectRef>(0x10);
    ASSERT_EQ(a.start_undo_group(""), PF_Err_NONE);
    AEGP_EffectRefH effect = nullptr;
    ASSERT_EQ(a.new_effect_for_effect(id, instance, &effect), PF_Err_NONE);
    AEGP_StreamRefH stream = nullptr;
    ASSERT_EQ(a.new_effect_stream(id, effect, 191, &stream), PF_Err_NONE);
    // The last argument switches the flag on or off; the flags are then read back by instance and
    // stream number, not through the stream handle.
    ASSERT_EQ(a.set_dynamic_stream_flag(stream, AEGP_DynStreamFlag_HIDDEN, false, true), PF_Err_NONE);
    EXPECT_EQ(a.stream_flags(instance, 191), AEGP_DynStreamFlag_HIDDEN);
    ASSERT_EQ(a.set_dynamic_stream_flag(stream, AEGP_DynStreamFlag_HIDDEN, false, false), PF_Err_NONE);
    EXPECT_EQ(a.stream_flags(instance, 191), 0);
    EXPECT_EQ(a.live_streams(), 1u);
    EXPECT_EQ(a.dispose_stream(stream), PF_Err_NONE);
    EXPECT_EQ(a.dispose_effect(effect), PF_Err_NONE);
    EXPECT_EQ(a.end_undo_group(), PF_Err_NONE);
    // Both counts are unsigned, so one sum of 0 shows that neither kind of handle is left.
    EXPECT_EQ(a.live_effects() + a.live_streams(), 0u);
    EXPECT_EQ(a.open_undo_groups(), 0);
    EXPECT_TRUE(findings.empty());

    // Misuse is recorded and refused.
    EXPECT_NE(a.dispose_stream(stream), PF_Err_NONE);
    EXPECT_NE(a.end_undo_group(), PF_Err_NONE);
    // An identifier that registration did not give out.
    EXPECT_NE(a.new_effect_for_effect(id + 5, instance, &effect), PF_Err_NONE);
    // The record was empty before the misuse began, so three findings mean one for each wrong
    // call.
    EXPECT_EQ(findings.all().size(), 3u);
}

// ---- the copy callback ----------------------------------------------------------

struct Picture {
    // The layer's data points into this buffer, so the picture must outlive every use of its
    // layer, and a copied Picture would still point at the original's bytes.
    std::vector<std::uint8_t> bytes;
    PF_LayerDef layer{};
    // A pixel takes 16 bytes and each row ends in padding bytes: 33 x 9 with a padding of 48 gives
    // rows of 33 * 16 + 48 = 576 bytes, 5184 in all.
    Picture(int width, int height, int padding, std::uint8_t seed) : bytes(std::size_t(width * 16 + padding) * height) {
        // The term i * 7 alone would repeat every 256 bytes; i / 4099 shifts the pattern further
        // along, so pixels taken from a wrong place are likelier to show. Seeds 1 and 200 make
        // source and destination differ at every equal offset.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(seed + i * 7 + i / 4099);
        layer.data = bytes.data();
        layer.row_bytes = width * 16 + padding;
        layer.width = width;
        layer.height = height;
        layer.world_flags = PF_WorldFlag_FLOAT;
    }
};

// The copy as a host defines it, pixel by pixel: only pixels inside both pictures.
void copy_pixel_by_pixel(const PF_LayerDef& src, PF_LayerDef& dst, const PF_Rect& s, const PF_Rect& d) {
    // Rectangles of unequal size are not scaled: the smaller width and height count, from both top
    // left corners.
    const int w = std::min(s.right - s.left, d.right - d.left), h = std::min(s.bottom - s.top, d.bottom - d.top);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Source and destination advance together, and a pixel is dropped when either end lies
            // outside. With the source's left at -4 and the destination's at 0, columns 0 to 3 of
            // the destination keep what they had.
            const int sx = s.left + x, sy = s.top + y, dx = d.left + x, dy = d.top + y;
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height || dx < 0 || dy < 0 || dx >= dst.width ||
                dy >= dst.height)
                continue;
            // Rows are stepped by row_bytes, not by width, because of the padding.
            std::memcpy(static_cast<char*>(dst.data) + std::ptrdiff_t(dy) * dst.row_bytes + dx * 16,
                        static_cast<const char*>(src.data) + std::ptrdiff_t(sy) * src.row_bytes + sx * 16, 16);
        }
}

// Compares the host's copy with the slow reference above, over rectangles that fit and rectangles
// that reach out on one or more sides. Reaching out is no error to the caller: the call still
// succeeds, copies the part inside and leaves a finding.
TEST(HostCopy, CopiesWhatLiesInsideBothPicturesAsPixelByPixelWouldAndRecordsRectanglesReachingOut) {
    Host host(default_plugin_path(), Identity::after_effects());
    struct copy_case {
        const char* what;
        int width, height;  // both pictures; the large ones are copied in bands on several threads
        PF_Rect s, d;
        bool reaches_out;
    };
    const copy_case cases[] = {
        {"whole small picture", 33, 9, {0, 0, 33, 9}, {0, 0, 33, 9}, false},
        {"inner rectangle", 33, 9, {3, 2, 20, 7}, {10, 1, 27, 6}, false},
        {"source left of the picture", 33, 9, {-4, 0, 29, 9}, {0, 0, 33, 9}, true},
        {"destination past the right and bottom", 33, 9, {0, 0, 33, 9}, {5, 3, 38, 12}, true},
        {"whole large picture", 1500, 700, {0, 0, 1500, 700}, {0, 0, 1500, 700}, false},
        {"large picture shifted out", 1500, 700, {-7, 5, 1493, 705}, {0, 0, 1500, 700}, true},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture src(c.width, c.height, 48, 1);
        // Both start with the same bytes, so after the two copies any difference comes from the
        // copying.
        Picture got(c.width, c.height, 48, 200), want(c.width, c.height, 48, 200);
        // One host serves all the cases and its findings add up, so each case looks only at
        // whether the count grew.
        const std::size_t findings_before = host.findings().all().size();
        ASSERT_EQ(host.cb_copy(const_cast<PF_LayerDef*>(&src.layer), &got.layer, &c.s, &c.d), PF_Err_NONE);
        copy_pixel_by_pixel(src.layer, want.layer, c.s, c.d);
        // Compares the whole buffers, so a write into the row padding or outside the destination
        // rectangle fails as surely as a wrong pixel.
        EXPECT_TRUE(got.bytes == want.bytes);
        EXPECT_EQ(host.findings().all().size() > findings_before, c.reaches_out);
    }
}

}  // namespace
}  // namespace velmora::host
