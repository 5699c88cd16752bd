/*
 * Tests load_resources as a whole: given render parameters, which resources it leases, under which
 * keys, and what it leaves behind on success or failure. The demo cameras are installed once into
 * a scratch folder, and helpers turn a store's leases into a map from resource type to cache key
 * that can be compared with a table. Further helpers take lease counts before and after a call,
 * and the mutex is probed once it returns. Most tests run on OpenCL, and the last one repeats the
 * full load on Metal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "pipeline/bitmap.h"
#include "pipeline/profile.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/tests/gpu_backends.h"
#include "pipeline/resources/tests/model_test_support.h"
#include "pipeline/resources/tests/test_support.h"
#include "pipeline/resources/tests/resource_manager_access.h"
#include "tools/demo_reference.h"
#include "tools/demo_set.h"
#include "tools/resource_writer.h"

namespace {

using namespace VelmoraCore;
namespace demo = testdata::demo;
using velmora_test::GpuRig;
using velmora_test::MetalBackend;
using velmora_test::OpenClBackend;
using velmora_test::ScopedEnv;
using velmora_test::ScratchRoot;

using Type = ResourceType;
// Resource type (as int, for readable failures) to the key of the leased
// entry: the profile id for packs, the text key for every other entry.
using Leases = std::map<int, std::string>;

// Demo cameras by profile id: S-Log3 10 (gamut 3), LogC3 20, V-Log 30,
// Log3G10 40 (gamut 5), Rec.709 50 (gamut 12).
constexpr std::uint32_t slog3 = 10, logc3 = 20, vlog = 30, log3g10 = 40, rec709 = 50;

// The demo camera set of the build, copied once per test process; every test
// points the fixed-path root at it. Its folder (about 150 MB) goes when the
// process ends.
class DemoInstall {
public:
    // The local static is built on first use and shared from then on, so the copying is paid for
    // once. It is destroyed at normal process exit, which removes the folder.
    static DemoInstall& get() {
        static DemoInstall install;
        return install;
    }

    std::filesystem::path resources() const { return root_.path() / "Library/Application Support/Velmora/Resources"; }
    const ScratchRoot& root() const { return root_; }
    const Bitmap& overlay() const { return overlay_; }

private:
    // The demo packs and view LUTs, and a 1000 x 500 RGBA overlay of two bands.
    DemoInstall() {
        const std::filesystem::path built = VELMORA_DEMO_ROOT "/Library/Application Support/Velmora";
        // copy_file throws when the target exists, so no two demo cameras may share a pack path or
        // a view LUT path.
        auto copy = [](const std::filesystem::path& from, const std::filesystem::path& to) {
            std::filesystem::create_directories(to.parent_path());
            std::filesystem::copy_file(from, to);
        };
        for (const demo::camera_description& d : demo::cameras()) {
            copy(built / "VLProfiles" / make_pack_path(d.pack), root_.system_profiles() / make_pack_path(d.pack));
            copy(make_view_lut_path((built / "Resources").string(), d.delog),
                 make_view_lut_path(resources().string(), d.delog));
        }
        // The upper 250 rows are opaque with no blue, the lower 250 half transparent with full
        // blue. Four bytes per pixel make 2,000,000 bytes in all.
        testdata::image overlay{3, 1000, 500, {}};
        for (std::uint32_t y = 0; y < overlay.height; ++y)
            for (std::uint32_t x = 0; x < overlay.width; ++x)
                overlay.pixels.insert(overlay.pixels.end(), {200, 40, static_cast<unsigned char>(y < 250 ? 0 : 255),
                                                             static_cast<unsigned char>(y < 250 ? 255 : 128)});
        const std::string overlay_path = (root_.path() / "wm2-plain.bin").string();
        testdata::write_file(overlay_path, testdata::image_file(overlay));
        // The bitmap is read from a file inside root_, so the folder has to exist first; see the
        // order of the members below.
        overlay_ = Bitmap(overlay_path, /*obfuscated=*/false, /*zipped=*/false);
    }

    // Declared before overlay_ so that it is built first and removed last.
    ScratchRoot root_;
    Bitmap overlay_;
};

// An id without a demo camera gives a profile with nothing but that id set. The tests use 0 and 1
// this way to leave one side of a render without a camera.
Profile profile_of(std::uint32_t id) {
    const std::optional<demo::camera> camera = demo::camera_for_profile(id);
    if (!camera) {
        Profile none;
        none.id = id;
        return none;
    }
    const demo::camera_description& d = demo::describe(*camera);
    // The view LUT path is built from the scratch copy, so a test can break one profile's path
    // without touching the installed files.
    return make_profile(d.profile_id, d.manufacturer, d.model, d.profile_name, d.pack, d.range_text, d.delog,
                        DemoInstall::get().resources().string());
}

math::constrained_cubic_spline<float> cubic(std::vector<math::vector2<float>> points) {
    math::constrained_cubic_spline<float> curve;
    curve.set_control_points(points);
    return curve;
}

math::pchip_spline<float> pchip(std::vector<math::vector2<float>> points) {
    math::pchip_spline<float> curve;
    curve.set_control_points(points);
    return curve;
}

// Parameters of a render from `source` to `target` with every optional
// stage off.
RenderParameters parameters(std::uint32_t source, std::uint32_t target) {
    // Curves and wheels are filled in although their stages are off, so a loader that looked at
    // the data instead of the switches would lease too much and fail the table below.
    RenderParameters p;
    p.source_profile = profile_of(source);
    p.target_profile = profile_of(target);
    p.profiles_ready = true;
    p.sensor_match = false;
    p.width = 1920;
    p.height = 1080;
    // The four curves differ, so their strings show the order in which the key was put together.
    p.rgb_curves = {cubic({{0.0f, 0.0f}, {1.0f, 1.0f}}), cubic({{0.0f, 0.1f}, {1.0f, 0.9f}}),
                    cubic({{0.0f, 0.0f}, {0.5f, 0.6f}, {1.0f, 1.0f}}), cubic({{0.0f, 0.2f}, {1.0f, 1.0f}})};
    p.hsl_curves = {pchip({{0.0f, 0.5f}, {0.3f, 0.6f}, {1.0f, 0.5f}}), pchip({{0.0f, 0.5f}, {1.0f, 0.5f}}),
                    pchip({{0.0f, 0.4f}, {1.0f, 0.5f}})};
    p.wheels = {math::vector2<float>{0.25f, -1.5707964f}, math::vector2<float>{0.0f, 0.0f},
                math::vector2<float>{0.5f, 2.0f}};
    return p;
}

// Every optional stage on.
RenderParameters all_stages(std::uint32_t source, std::uint32_t target) {
    // Leaves rgb_curves_active as it is: the luma switch alone is enough to ask for the YRGB
    // texture.
    RenderParameters p = parameters(source, target);
    p.sensor_match = true;
    p.temperature = -800;
    p.tint = 12;
    p.luma_curve_active = true;
    p.hsl_curves_active = true;
    p.wheels_active = true;
    p.apply_output_transform = true;
    p.compute_histogram = true;
    p.histogram_width = 64;
    p.histogram_height = 36;
    return p;
}

// Rebuilds the expected key from the curves in array order. It has to be called with the same
// curves that are passed to the load.
std::string yrgb_suffix(const RenderParameters& p) {
    std::string key = "_YRGB";
    for (const auto& curve : p.rgb_curves) key += "_" + curve.to_string();
    return key;
}

std::string hsl_suffix(const RenderParameters& p) {
    std::string key = "_HSL";
    for (const auto& curve : p.hsl_curves) key += "_" + curve.to_string();
    return key;
}

// The wheels of `parameters` above, at six decimals.
const std::string wheels_suffix = "_WHEELS_0.250000_-1.570796_0.000000_0.000000_0.500000_2.000000";

// Finds an entry by address and not by content, so a lease on a copy or on an element of another
// cache is reported as missing. The cost is a walk through the whole map, which is fine for a
// handful of entries.
template <typename Map, typename Entry>
std::string key_of(const Map& cache, const Entry& entry) {
    for (const auto& [key, cached] : cache) {
        if (&cached == &entry) {
            // Packs are keyed by number and the other caches by text; if constexpr keeps the
            // branch that would not compile out of each instance.
            if constexpr (std::is_same_v<typename Map::key_type, std::string>) return key;
            else return std::to_string(key);
        }
    }
    // A text no real key equals, so the comparison fails and prints what went wrong.
    return "<not in its cache>";
}

template <typename Map, typename Leased>
void collect(Leases& out, const Map& cache, const Leased& leased) {
    for (const auto& [type, entry] : leased) out[static_cast<int>(type)] = key_of(cache, entry.get());
}

// The store keeps its leases in one map per resource kind, and each is looked up in the cache of
// the same kind. The result is keyed by resource type, so the kinds cannot overwrite one another
// as long as a type belongs to one kind.
Leases leases_of(const ResourceManager& m, const ScopedResourceStore& s) {
    Leases out;
    collect(out, manager_caches(m).camera_packs, s.camera_packs);
    collect(out, manager_caches(m).colorscience_models, s.colorscience_models);
    collect(out, manager_caches(m).luts_1d, s.luts_1d);
    collect(out, manager_caches(m).luts_3d, s.luts_3d);
    collect(out, manager_caches(m).images_uchar4, s.images_uchar4);
    collect(out, manager_caches(m).buffers_float4, s.buffers_float4);
    collect(out, manager_caches(m).buffers_uchar4, s.buffers_uchar4);
    return out;
}

std::size_t entry_count(const ResourceManager& m) {
    return manager_caches(m).camera_packs.size() + manager_caches(m).colorscience_models.size() + manager_caches(m).luts_1d.size() + manager_caches(m).luts_3d.size() +
           manager_caches(m).images_uchar4.size() + manager_caches(m).buffers_float4.size() + manager_caches(m).buffers_uchar4.size();
}

// Every entry's lease count, by cache and key.
std::map<std::string, std::int32_t> ref_counts(const ResourceManager& m) {
    // Pack ids get a "pack " prefix so that they cannot meet a text key. The text keys of the six
    // other caches share one map and are kept apart by their suffixes, such as _CS_ or _HIST_.
    std::map<std::string, std::int32_t> out;
    for (const auto& [id, e] : manager_caches(m).camera_packs) out["pack " + std::to_string(id)] = e.ref_count;
    const auto add = [&out](const auto& cache) {
        for (const auto& [key, e] : cache) out[key] = e.ref_count;
    };
    add(manager_caches(m).colorscience_models);
    add(manager_caches(m).luts_1d);
    add(manager_caches(m).luts_3d);
    add(manager_caches(m).images_uchar4);
    add(manager_caches(m).buffers_float4);
    add(manager_caches(m).buffers_uchar4);
    return out;
}

// The back-end alternative held by every leased GPU entry (-1 when they
// differ or there are none).
int gpu_alternative(const ScopedResourceStore& s) {
    // Compares variant indices over the five kinds of GPU object: 1 is Metal and 2 is OpenCL.
    // Packs and models are not looked at, so a store with nothing else also gives -1.
    int found = -1;
    bool mixed = false;
    const auto visit = [&](const auto& leased) {
        for (const auto& [type, entry] : leased) {
            const int index = static_cast<int>(entry.get().value.index());
            // The first entry sets the index, and a later one that differs marks the store as
            // mixed. The flag is never reset, so the order of the entries does not matter.
            if (found != -1 && found != index) mixed = true;
            found = index;
        }
    };
    visit(s.luts_1d);
    visit(s.luts_3d);
    visit(s.images_uchar4);
    visit(s.buffers_float4);
    visit(s.buffers_uchar4);
    return mixed ? -1 : found;
}

// Unlocks at once on success, so the probe itself does not block the next load.
bool mutex_free(std::mutex& mutex) {
    if (!mutex.try_lock()) return false;
    mutex.unlock();
    return true;
}

template <typename Backend>
class LoadResources : public ::testing::Test {
protected:
    // HOME and the sandbox variable are pinned so that the machine running the tests cannot
    // influence where files are looked up or whether the manager believes it is in a sandbox.
    LoadResources()
        : install_(DemoInstall::get()),
          root_env_("VELMORA_ROOT", install_.root().path().string()),
          home_env_("HOME", "/home/tester"),
          sandbox_env_("APP_SANDBOX_CONTAINER_ID", std::nullopt),
          manager_(std::make_unique<ResourceManager>(clock_)) {}

    ScopedResourceStore load(std::uint64_t gpu_index, const RenderParameters& p) {
        // The queue and program come from a shared rig while the manager is new for each test, so
        // caches and bindings start empty.
        auto& rig = GpuRig<Backend>::get();
        return manager_->load_resources(gpu_index, rig.queue, rig.program, p, install_.overlay());
    }

    ResourceManager& manager() { return *manager_; }

    // The order is needed: root_env_ reads the install's path, and the environment has to be in
    // place before manager_ is built, because a manager takes note of the sandbox on construction.
    DemoInstall& install_;
    ScopedEnv root_env_;
    ScopedEnv home_env_;
    ScopedEnv sandbox_env_;
    ManualResourceClock clock_{1'000'000'000};
    std::unique_ptr<ResourceManager> manager_;
};

using OpenClLoad = LoadResources<OpenClBackend>;
using MetalLoad = LoadResources<MetalBackend>;

struct LoadCase {
    const char* what;
    RenderParameters parameters;
    // An exact list, so a surplus lease fails the comparison just as a missing one does.
    Leases expected; // keys after the GPU key "GPU_ID_555"; packs by id
};

std::vector<LoadCase> load_cases() {
    std::vector<LoadCase> cases;
    const auto T = [](Type t) { return static_cast<int>(t); };

    {
        RenderParameters p = all_stages(slog3, logc3);
        // Both ids name real cameras, yet no pack, model, matrix or camera-match LUT may be leased
        // while the profiles are not ready. The view LUT is still chosen by the target's id, 20.
        p.profiles_ready = false;
        cases.push_back({"profiles not ready: no camera resource, the overlay, and the other stages by their switches",
                         p,
                         {{T(Type::profile_watermark_texture), "_WM_PROF_1440"},
                          {T(Type::yrgb_texture), yrgb_suffix(p)},
                          {T(Type::hsl_texture), hsl_suffix(p)},
                          {T(Type::wheels_data), wheels_suffix},
                          {T(Type::view_lut_texture), "_VIEW_20"},
                          {T(Type::histogram_buffer), "_HIST_64_36"}}});
    }
    {
        RenderParameters p = parameters(slog3, logc3);
        p.profiles_ready = false;
        // A temperature and the sensor match are set on purpose: both need camera data and must
        // have no effect here.
        p.temperature = 300;
        p.sensor_match = true;
        // An odd width, so truncation shows: 1001 * 0.75 = 750.75 becomes 750.
        p.width = 1001;
        cases.push_back({"profiles not ready, every switch off: only the overlay, 1001 wide gives 750", p,
                         {{T(Type::profile_watermark_texture), "_WM_PROF_750"}}});
    }
    {
        // The output transform stays on from all_stages, which makes the empty result meaningful:
        // the switch alone does not produce a view LUT.
        RenderParameters p = all_stages(0, 1);
        p.luma_curve_active = p.hsl_curves_active = p.wheels_active = p.compute_histogram = false;
        cases.push_back({"neither id names a camera: nothing, not even the view LUT", p, {}});
    }
    {
        // The target's LUT is preferred, as the first case shows; with no target camera the
        // source's takes its place.
        RenderParameters p = parameters(slog3, 1);
        p.apply_output_transform = true;
        p.sensor_match = true;
        cases.push_back({"source only with the output transform: the source's view LUT", p,
                         {{T(Type::source_camera_pack), "10"},
                          {T(Type::source_colorscience_model), "_CS_10"},
                          {T(Type::view_lut_texture), "_VIEW_10"}}});
    }
    {
        // The mirror of the case above, with the target as the one camera. A camera-match LUT
        // needs both sides, so the sensor match adds nothing here.
        RenderParameters p = parameters(0, log3g10);
        p.apply_output_transform = true;
        p.sensor_match = true;
        p.tint = 5; // the white-balance shift needs a source camera
        cases.push_back({"target only with the output transform: the target's view LUT", p,
                         {{T(Type::target_camera_pack), "40"},
                          {T(Type::target_colorscience_model), "_CS_40"},
                          {T(Type::view_lut_texture), "_VIEW_40"}}});
    }
    {
        RenderParameters p = parameters(rec709, logc3);
        cases.push_back({"temperature and tint 0: no white-balance matrix", p,
                         {{T(Type::source_camera_pack), "50"},
                          {T(Type::target_camera_pack), "20"},
                          {T(Type::source_colorscience_model), "_CS_50"},
                          {T(Type::target_colorscience_model), "_CS_20"}}});
    }
    {
        // One non-zero value is enough to ask for the matrix, and the zero temperature still
        // appears in the key: gamut 12, temperature 0, tint 3.
        RenderParameters p = parameters(rec709, logc3);
        p.tint = 3;
        cases.push_back({"tint 3 on a gamut-12 pack: white-balance matrix _CA_12_0_3", p,
                         {{T(Type::source_camera_pack), "50"},
                          {T(Type::target_camera_pack), "20"},
                          {T(Type::source_colorscience_model), "_CS_50"},
                          {T(Type::target_colorscience_model), "_CS_20"},
                          {T(Type::chromatic_adaptation_matrix), "_CA_12_0_3"}}});
    }
    {
        // Source and target are separate resource types, so one pack and one model are leased
        // twice. Matching a camera to itself is not skipped and still gets its LUT.
        RenderParameters p = parameters(logc3, logc3);
        p.sensor_match = true;
        cases.push_back({"same camera both sides: pack and model twice, camera-match LUT _VL_20_20", p,
                         {{T(Type::source_camera_pack), "20"},
                          {T(Type::target_camera_pack), "20"},
                          {T(Type::source_colorscience_model), "_CS_20"},
                          {T(Type::target_colorscience_model), "_CS_20"},
                          {T(Type::camera_match_texture), "_VL_20_20"}}});
    }
    {
        RenderParameters p = all_stages(slog3, log3g10);
        // Swaps the luma switch for the RGB one to show that either leads to the same YRGB
        // texture.
        p.luma_curve_active = false;
        p.rgb_curves_active = true;
        cases.push_back({"every stage: one lease of each type", p,
                         {{T(Type::source_camera_pack), "10"},
                          {T(Type::target_camera_pack), "40"},
                          {T(Type::source_colorscience_model), "_CS_10"},
                          {T(Type::target_colorscience_model), "_CS_40"},
                          {T(Type::chromatic_adaptation_matrix), "_CA_3_-800_12"},
                          {T(Type::camera_match_texture), "_VL_10_40"},
                          {T(Type::yrgb_texture), yrgb_suffix(p)},
                          {T(Type::hsl_texture), hsl_suffix(p)},
                          {T(Type::wheels_data), wheels_suffix},
                          {T(Type::view_lut_texture), "_VIEW_40"},
                          {T(Type::histogram_buffer), "_HIST_64_36"}}});
    }
    // Types 0 and 1 are the packs, whose keys are bare ids without a GPU part. For the rest the
    // prefix is added here so that the table stays readable.
    for (LoadCase& c : cases)
        for (auto& [type, key] : c.expected)
            if (type > 1) key = "GPU_ID_555" + key;
    return cases;
}

TEST_F(OpenClLoad, LeasesExactlyTheResourcesTheParametersAskFor) {
    for (const LoadCase& c : load_cases()) {
        SCOPED_TRACE(c.what);
        // A new manager for each case, so the counts further down come from this one call and not
        // from an earlier case.
        ResourceManager manager(clock_);
        auto& rig = GpuRig<OpenClBackend>::get();
        const ScopedResourceStore store = manager.load_resources(555, rig.queue, rig.program, c.parameters,
                                                                 install_.overlay());
        EXPECT_EQ(leases_of(manager, store), c.expected);
        // Packs and models hold nothing that gpu_alternative looks at. The check is skipped when
        // the case expects just those, since the answer would be -1.
        if (store.camera_packs.size() + store.colorscience_models.size() < c.expected.size()) {
            EXPECT_EQ(gpu_alternative(store), 2);
        }
        EXPECT_TRUE(mutex_free(manager_mutex(manager)));
        // Everything the call made is leased by this store alone (the one
        // pack and model of a camera on both sides twice).
        const std::map<std::string, std::int32_t> counts = ref_counts(manager);
        std::int32_t leases = 0;
        for (const auto& [key, count] : counts) {
            // A count of 0 would mean that the call built something it did not lease.
            EXPECT_GE(count, 1) << key;
            leases += count;
        }
        // The sum catches duplicates that the key map cannot show. For one camera on both sides
        // the counts are 2 for the pack, 2 for the model and 1 for the LUT, which makes the 5
        // expected leases.
        EXPECT_EQ(static_cast<std::size_t>(leases), c.expected.size());
    }
}

// Three quarters of the frame width in single precision, truncated: the
// widths the overlay is scaled to show in its key or in the scaler's refusal.
TEST_F(OpenClLoad, OverlayWidthIsThreeQuartersOfTheFrameWidthInSinglePrecision) {
    struct WidthCase {
        std::uint32_t frame_width;
        std::string key_or_error;
    };
    const WidthCase cases[] = {
        {1920, "GPU_ID_555_WM_PROF_1440"},
        {1001, "GPU_ID_555_WM_PROF_750"},
        {4, "GPU_ID_555_WM_PROF_3"},
        {1, "Overlay size is empty: 0 x 0."},
        // 16777219 becomes 16777220.0f, whose three quarters 12582915 is
        // exact; double arithmetic would give 12582914.
        {16'777'219, "Overlay size is too large: 12582915 x "},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.frame_width);
        // With no cameras and the profiles not ready, the overlay is the sole resource, so its key
        // or its error decides the case.
        RenderParameters p = parameters(0, 0);
        p.profiles_ready = false;
        p.width = c.frame_width;
        // One table column serves both outcomes. If a load succeeds where an error was expected,
        // the lease map does not match; if it throws where a key was expected, the message does
        // not begin with that key. Errors are compared by their start because the height follows
        // the width.
        try {
            const ScopedResourceStore store = load(555, p);
            EXPECT_EQ(leases_of(manager(), store),
                      (Leases{{static_cast<int>(Type::profile_watermark_texture), c.key_or_error}}));
        } catch (const std::exception& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.key_or_error)) << e.what();
        }
        EXPECT_TRUE(mutex_free(manager_mutex(manager())));
    }
}

// Covers the return of leases: the inner block ends the store's life, and with it both leases on
// the shared pack and model must go.
TEST_F(OpenClLoad, SameCameraOnBothSidesHoldsTwoLeasesReturnedTogether) {
    RenderParameters p = parameters(logc3, logc3);
    p.sensor_match = true;
    {
        const ScopedResourceStore store = load(555, p);
        EXPECT_EQ(manager_caches(manager()).camera_packs.at(20).ref_count, 2);
        EXPECT_EQ(manager_caches(manager()).colorscience_models.at("GPU_ID_555_CS_20").ref_count, 2);
        EXPECT_EQ(manager_caches(manager()).luts_3d.at("GPU_ID_555_VL_20_20").ref_count, 1);
        EXPECT_EQ(&store.camera_packs.at(Type::source_camera_pack).get(),
                  &store.camera_packs.at(Type::target_camera_pack).get());
        EXPECT_NO_THROW(store.lut_3d<gpu::opencl>(Type::camera_match_texture));
        // Set while the store is still alive. The return stamps last_used with the clock's time,
        // so 7'000'000'000 below can come from nowhere but the end of this block.
        clock_.set(7'000'000'000);
    }
    // The entry is still in the cache with a count of 0: giving back a lease does not remove what
    // was loaded.
    EXPECT_EQ(manager_caches(manager()).camera_packs.at(20).ref_count, 0);
    EXPECT_EQ(manager_caches(manager()).colorscience_models.at("GPU_ID_555_CS_20").ref_count, 0);
    // The leases came back on the manager's clock.
    EXPECT_EQ(manager_caches(manager()).camera_packs.at(20).last_used, 7'000'000'000);
    EXPECT_EQ(manager_caches(manager()).luts_3d.at("GPU_ID_555_VL_20_20").last_used, 7'000'000'000);
}

TEST_F(OpenClLoad, SecondCallWithUnchangedParametersCreatesNoEntry) {
    const RenderParameters p = all_stages(slog3, logc3);
    const ScopedResourceStore first = load(555, p);
    const std::size_t entries = entry_count(manager());
    const Leases first_leases = leases_of(manager(), first);
    // Two packs, two models, the matrix, the match LUT, the YRGB and HSL textures, the wheels, the
    // view LUT and the histogram. The cameras differ, so no entry is leased twice by one call.
    ASSERT_EQ(first_leases.size(), 11u);

    const ScopedResourceStore second = load(555, p);
    EXPECT_EQ(entry_count(manager()), entries);
    EXPECT_EQ(leases_of(manager(), second), first_leases);
    // The first store is still alive, so a full hit leaves each entry with one lease from either
    // store.
    for (const auto& [key, count] : ref_counts(manager())) EXPECT_EQ(count, 2) << key;
    EXPECT_EQ(&first.luts_3d.at(Type::camera_match_texture).get(),
              &second.luts_3d.at(Type::camera_match_texture).get());
}

// "GPU_ID_5" is also the start of "GPU_ID_555", so a loose prefix match would mix up the two. The
// same queue is bound to both indices, which shows that the index and not the context separates
// the entries.
TEST_F(OpenClLoad, GpuIndicesFiveAndFiveHundredFiftyFiveKeepSeparateEntries) {
    RenderParameters p = all_stages(rec709, logc3);
    p.sensor_match = false; // one bake is enough elsewhere
    const ScopedResourceStore at_5 = load(5, p);
    const ScopedResourceStore at_555 = load(555, p);
    const Leases keys_5 = leases_of(manager(), at_5);
    const Leases keys_555 = leases_of(manager(), at_555);
    ASSERT_EQ(keys_5.size(), keys_555.size());
    for (const auto& [type, key] : keys_5) {
        if (type <= 1) {
            // Camera packs serve every GPU.
            EXPECT_EQ(key, keys_555.at(type));
            continue;
        }
        // The underscore after the number is what tells index 5 from 555.
        EXPECT_TRUE(key.starts_with("GPU_ID_5_")) << key;
        EXPECT_TRUE(keys_555.at(type).starts_with("GPU_ID_555_")) << keys_555.at(type);
        // With the GPU part cut off the keys must agree, since both loads used the same
        // parameters.
        EXPECT_EQ(key.substr(std::string("GPU_ID_5").size()),
                  keys_555.at(type).substr(std::string("GPU_ID_555").size()));
    }
    EXPECT_EQ(&at_5.camera_packs.at(Type::source_camera_pack).get(),
              &at_555.camera_packs.at(Type::source_camera_pack).get());
    EXPECT_NE(&at_5.colorscience_models.at(Type::source_colorscience_model).get(),
              &at_555.colorscience_models.at(Type::source_colorscience_model).get());
}

TEST_F(OpenClLoad, AQueueOnAnotherContextIsRefusedWhileTheIndexIsLeased) {
    RenderParameters p = parameters(rec709, logc3);
    // Keeps index 555 leased for the rest of the test; without it the other context would be
    // accepted.
    const ScopedResourceStore held = load(555, p);
    gpu::cl_command_queue other = manager().opencl_queue(777); // its own context
    try {
        manager().load_resources(555, other, GpuRig<OpenClBackend>::get().program, p, install_.overlay());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU index is in use with another GPU context.");
    }
    EXPECT_TRUE(mutex_free(manager_mutex(manager())));
    // Still the one lease of held: the refused call must not leave a lease of its own on the
    // shared pack.
    EXPECT_EQ(manager_caches(manager()).camera_packs.at(50).ref_count, 1);
}

struct FailureCase {
    const char* what;
    RenderParameters parameters;
    std::string error; // checked when not empty
};

// A failing call returns exactly the leases it took: every entry's count is
// what it was, the mutex is free and the loader's exception arrives unchanged.
TEST_F(OpenClLoad, ALoaderThrowingHalfwayReturnsEveryLeaseTakenSoFar) {
    std::vector<FailureCase> cases;
    {
        RenderParameters p = all_stages(slog3, vlog);
        // Turned off so that the camera-match LUT, which plays no part in these failures, is not
        // built.
        p.sensor_match = false;
        p.target_profile.view_lut_path = (install_.root().path() / "ViewLUTs" / "missing.tin").string();
        cases.push_back({"view LUT file missing", p, ""});
    }
    {
        RenderParameters p = all_stages(slog3, logc3);
        p.sensor_match = false;
        p.source_profile.pack_path = "NoSuchPack/NoSuchPack.pack";
        // An id that is not cached, so neither a loaded pack nor a ready model can hide the
        // unreadable file.
        p.source_profile.id = 77;
        cases.push_back({"source pack unreadable and its model not cached", p, ""});
    }
    {
        RenderParameters p = all_stages(slog3, logc3);
        p.profiles_ready = false;
        cases.push_back({"overlay image without pixels", p, "Overlay image must have four channels, not 0."});
    }

    // Leases held by an earlier render, which the failing calls share.
    RenderParameters shared = all_stages(slog3, logc3);
    // Without leases already in place the counts would start from nothing, and a failing call that
    // returned one lease too many would go unseen. The store has to outlive the loop.
    shared.sensor_match = false;
    const ScopedResourceStore held = load(555, shared);

    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::int32_t> before = ref_counts(manager());
        const Bitmap no_overlay;
        // The failure to provoke is chosen by the expected message: an error about the overlay
        // gets the bitmap without pixels, the others the installed one.
        const bool empty_overlay = c.error.starts_with("Overlay");
        auto& rig = GpuRig<OpenClBackend>::get();
        bool threw = false;
        try {
            // A store returned by mistake would be destroyed at once and its leases given back, so
            // the flag is what shows that nothing was thrown.
            manager().load_resources(555, rig.queue, rig.program, c.parameters,
                                     empty_overlay ? no_overlay : install_.overlay());
        } catch (const std::exception& e) {
            threw = true;
            if (!c.error.empty()) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
        EXPECT_TRUE(threw);
        EXPECT_TRUE(mutex_free(manager_mutex(manager())));
        const std::map<std::string, std::int32_t> after = ref_counts(manager());
        // The at call also throws if a failing load removed an entry that another render still
        // uses.
        for (const auto& [key, count] : before) EXPECT_EQ(after.at(key), count) << key;
        // Entries built before the failure stay, unleased.
        for (const auto& [key, count] : after)
            if (!before.contains(key)) {
                EXPECT_EQ(count, 0) << key;
            }
    }
}

TEST_F(OpenClLoad, FailuresPropagateTheLoadersExceptionType) {
    auto& rig = GpuRig<OpenClBackend>::get();
    {
        RenderParameters p = parameters(slog3, vlog);
        p.apply_output_transform = true;
        p.target_profile.view_lut_path = (install_.root().path() / "ViewLUTs" / "missing.tin").string();
        // A view LUT that cannot be found arrives as the reader's invalid_argument, without being
        // wrapped.
        EXPECT_THROW(manager().load_resources(555, rig.queue, rig.program, p, install_.overlay()),
                     std::invalid_argument);
    }
    {
        // Not cached and unreadable: the model look-up fails.
        RenderParameters p = parameters(slog3, logc3);
        p.source_profile.id = 77;
        p.source_profile.pack_path = "NoSuchPack/NoSuchPack.pack";
        // Outside a sandbox the unreadable pack is not reported itself. The failure appears one
        // step later, when the model looks up a pack that was never cached, hence out_of_range.
        EXPECT_THROW(manager().load_resources(555, rig.queue, rig.program, p, install_.overlay()),
                     std::out_of_range);
        EXPECT_EQ(manager_caches(manager()).camera_packs.count(77), 0u);
    }
    {
        // In a sandbox the reader's own error of the home-folder read.
        const ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "com.bkw.velmora");
        // Built after the variable is set, because the fixture's manager was constructed without
        // it and stays outside the sandbox.
        ResourceManager sandboxed(clock_);
        ASSERT_TRUE(sandboxed.sandboxed);
        RenderParameters p = parameters(slog3, logc3);
        p.source_profile.id = 77;
        p.source_profile.pack_path = "NoSuchPack/NoSuchPack.pack";
        try {
            sandboxed.load_resources(555, rig.queue, rig.program, p, install_.overlay());
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Failed to load file. Path not found.");
        }
        EXPECT_TRUE(mutex_free(manager_mutex(sandboxed)));
        // The failed read must not leave an empty pack behind, which a later load would take for a
        // hit.
        EXPECT_TRUE(manager_caches(sandboxed).camera_packs.empty());
    }
    {
        // The white-balance step looks the source pack up itself: a model
        // still cached does not save it.
        RenderParameters p = parameters(slog3, logc3);
        { const ScopedResourceStore first = load(555, p); }
        // Possible because the braces above have ended the store; erasing a leased pack would
        // leave its reference dangling.
        manager_caches(manager()).camera_packs.erase(10);
        p.source_profile.pack_path = "NoSuchPack/NoSuchPack.pack";
        // The missing pack is tolerated here: the cached model is found and no other step asks for
        // the source pack.
        EXPECT_NO_THROW(load(555, p));
        p.temperature = 500;
        // A non-zero temperature brings in the white-balance matrix, which needs the pack itself.
        // The same parameters that loaded before now throw.
        EXPECT_THROW(load(555, p), std::out_of_range);
        // The model was found again before the failure, so its lease must have come back.
        EXPECT_EQ(manager_caches(manager()).colorscience_models.at("GPU_ID_555_CS_10").ref_count, 0);
        EXPECT_TRUE(mutex_free(manager_mutex(manager())));
    }
}

TEST_F(MetalLoad, LoadsEveryStageThroughTheMetalLayer) {
    RenderParameters p = all_stages(rec709, logc3);
    // Tint alone asks for the matrix, giving the key _CA_12_0_3 with temperature 0.
    p.tint = 3;
    p.temperature = 0;
    const ScopedResourceStore store = load(555, p);
    const Leases leases = leases_of(manager(), store);
    // Written with plain type numbers, so a change in the order of the enumeration fails here too.
    // The overlay has no line because the profiles are ready.
    const Leases expected = {
        {0, "50"},
        {1, "20"},
        {2, "GPU_ID_555_CS_50"},
        {3, "GPU_ID_555_CS_20"},
        {4, "GPU_ID_555_VL_50_20"},
        {5, "GPU_ID_555_CA_12_0_3"},
        {6, "GPU_ID_555_VIEW_20"},
        {7, "GPU_ID_555" + hsl_suffix(p)},
        {8, "GPU_ID_555" + wheels_suffix},
        {9, "GPU_ID_555" + yrgb_suffix(p)},
        {12, "GPU_ID_555_HIST_64_36"},
    };
    EXPECT_EQ(leases, expected);
    EXPECT_EQ(gpu_alternative(store), 1);
    EXPECT_NO_THROW(store.lut_3d<gpu::metal>(Type::camera_match_texture));
    // The match LUT holds the Metal alternative, so the OpenCL accessor must throw and not hand
    // out an object of the wrong kind.
    EXPECT_THROW(store.lut_3d<gpu::opencl>(Type::camera_match_texture), std::bad_variant_access);

    const std::size_t entries = entry_count(manager());
    const ScopedResourceStore again = load(555, p);
    // The second load runs while the first store is alive. An unchanged entry count shows that the
    // Metal entries are found again under the same keys.
    EXPECT_EQ(entry_count(manager()), entries);
    EXPECT_EQ(leases_of(manager(), again), expected);
    EXPECT_TRUE(mutex_free(manager_mutex(manager())));
}

} // namespace
