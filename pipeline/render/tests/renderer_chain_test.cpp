// Which kernels a render launches, in which order and with which arguments,
// read from the dispatches the Metal layer records.

#include "pipeline/render/tests/render_test_support.h"

#include "colorscience/gamma.h"
#include "colorscience/tables.h"

#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>
#include <variant>

namespace render_test {
namespace {

using testdata::demo::camera;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Both directions of a camera's table curve run through this one kernel, so a list of names can't
// tell a decode from an encode; expect_decode and expect_encode settle that by the arguments.
// Defined above stage_cases because namespace-scope objects in one source file are initialised in
// the order they are written, and the table copies this string while it is being built.
const std::string T = "apply_transfer_function";

// One row of the stage table. Rows are filled in by position, so a new field belongs at the end
// with a default, or the existing rows would shift their values into the wrong members.
struct chain_case {
    std::string name;
    // Changes the parameters the fixture has already prepared, so a row states just its
    // differences from that resting state. It must hold a function: the test calls it without a
    // check.
    std::function<void(RenderParameters&)> set;
    // The complete list of launches expected, in order; an empty list means that nothing may be
    // launched.
    std::vector<std::string> kernels;
    // Whether the store receives the target pack. It leaves the record's target id alone, so false
    // by itself describes a record that names a camera the store does not hold.
    bool with_target = true;
    // Fills both sides of the store from the Sony pack, in which case with_target no longer
    // matters. The row still has to make the two profile ids equal itself.
    bool same_camera = false;
    // Alters the fixture's packs before the store is built from them; null leaves them as they
    // are.
    std::function<void(camerapack::pack& source, camerapack::pack& target)> edit_packs = nullptr;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

// Sony S-Log3 (id 10) as the source and ARRI LogC3 (id 20) as the target,
// each pack's own data range as the record's, everything else at rest.
class RendererChain : public ::testing::Test {
protected:
    // The packs are declared further down with their own initialisers, and those run before this
    // body, so both can be read here.
    RendererChain()
    {
        parameters.source_profile.id = demo_id(camera::sony_slog3);
        parameters.target_profile.id = demo_id(camera::arri_logc3);
        // With equal ranges in record and pack, no convert_data_range launch appears. The range
        // tests depart from this on purpose; a pack swapped for another one would need these two
        // lines repeated.
        parameters.source_data_range = sony.data_range();
        parameters.target_data_range = arri.data_range();
    }

    // A store with the packs asked for and every GPU entry a stage may need.
    std::unique_ptr<test_store<gpu::metal>> make_store(bool with_source, bool with_target, bool same_camera = false)
    {
        auto s = std::make_unique<test_store<gpu::metal>>();
        // Takes precedence over the other two flags: one pack then serves as source and target.
        if (same_camera)
            s->add_same_camera(sony);
        else {
            if (with_source)
                s->add_camera(true, sony);
            if (with_target)
                s->add_camera(false, arri);
        }
        // Two points per axis with red running fastest, then green, then blue, so an entry's index
        // is r + 2g + 4b: index 1 is pure red, index 4 pure blue and index 7 white.
        const std::vector<float4> identity_lut = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                                                  {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
        // Both LUTs have the same size and contents. A test that needs to know which one was bound
        // has to compare texture handles, as ViewLutIsTheStoresViewLut does.
        s->add_lut_3d(ResourceType::camera_match_texture, 2, identity_lut);
        s->add_lut_3d(ResourceType::view_lut_texture, 2, identity_lut);
        s->add_buffer(ResourceType::chromatic_adaptation_matrix, matrix_rows(math::matrix4<float>::identity()));
        s->add_buffer(ResourceType::wheels_data, {{1, 1, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}});
        // A ramp of two entries; the 2 comes back as the "size" argument of the curve launch.
        s->add_lut_1d(ResourceType::yrgb_texture, {{0, 0, 0, 0}, {1, 1, 1, 1}});
        s->add_lut_1d(ResourceType::hsl_texture, {{0, 0, 0, 1}, {0, 0, 0, 1}});
        // Width and height differ from each other and the width also from the frame's, so mixed-up
        // sizes show in the overlay test. The six pixels are 3 times 2.
        s->add_image(ResourceType::profile_watermark_texture, 3, 2, std::vector<uchar4>(6, uchar4{1, 2, 3, 255}));
        return s;
    }

    // Reads the fixture's parameters at the time of the call, so a test can change them and record
    // again with the same store. Changes to the packs are made before make_store instead.
    std::vector<recorded_launch> record(const test_store<gpu::metal>& s)
    {
        return record_render(frame, s.store(), parameters);
    }

    // The result refers to an entry of the store, so the store has to stay alive as long as the
    // model is used. A type the store lacks throws from at().
    const ColorScienceModel& model(const test_store<gpu::metal>& s, ResourceType type)
    {
        return s.store().colorscience_models.at(type).get().value;
    }

    // Alternative 1 is the one a Metal store fills; get throws if the holder has another. The
    // handle identifies the texture itself, so comparing it proves which table was bound, not
    // merely that two tables look alike.
    static const void* table(const TableHolder& holder) { return std::get<1>(holder).handle; }

    // Recognises a decode by what it binds: the first two bounds of the model, the model's own mid
    // code value and the to_linear table.
    static void expect_decode(const recorded_launch& l, const ColorScienceModel& m)
    {
        // A failed ASSERT leaves this helper but not the calling test. It stops the named lookups
        // below from being tried on a launch of another kernel, which may not have those
        // arguments.
        ASSERT_EQ(l.kernel, T);
        EXPECT_EQ(l.vector("left_bounds"), m.bounds[0]);
        EXPECT_EQ(l.scalar_float("mid"), m.mid_cv);
        EXPECT_EQ(l.vector("right_bounds"), m.bounds[1]);
        EXPECT_EQ(l.scalar_uint("texture_size"), 16384u);
        EXPECT_EQ(l.texture, table(m.to_linear));
    }

    // The counterpart of expect_decode: the last two bounds and the to_log table. The middle is
    // the fixed linear value 0.18 here, not a field of the model, because the input of an encode
    // is linear light.
    static void expect_encode(const recorded_launch& l, const ColorScienceModel& m)
    {
        ASSERT_EQ(l.kernel, T);
        EXPECT_EQ(l.vector("left_bounds"), m.bounds[2]);
        EXPECT_EQ(l.scalar_float("mid"), 0.18f);
        EXPECT_EQ(l.vector("right_bounds"), m.bounds[3]);
        EXPECT_EQ(l.scalar_uint("texture_size"), 16384u);
        EXPECT_EQ(l.texture, table(m.to_log));
    }

    static void expect_matrix(const recorded_launch& l, const math::matrix4<float>& m)
    {
        ASSERT_EQ(l.kernel, "apply_matrix");
        const auto& rows = l.buffers.at("matrix");
        ASSERT_EQ(rows.size(), 4u);
        const auto expected = matrix_rows(m);
        for (std::size_t r = 0; r < 3; ++r) {
            EXPECT_NEAR(rows[r].x, expected[r].x, 1e-6f) << "row " << r;
            EXPECT_NEAR(rows[r].y, expected[r].y, 1e-6f) << "row " << r;
            EXPECT_NEAR(rows[r].z, expected[r].z, 1e-6f) << "row " << r;
        }
    }

    // GoogleTest builds a new fixture for each test, so a test may edit these packs without
    // affecting another. They must be edited before make_store hands them to a store.
    camerapack::pack sony = demo_pack(camera::sony_slog3);
    camerapack::pack arri = demo_pack(camera::arri_logc3);
    RenderParameters parameters;
    // Four by two pixels, hence eight values. Their colour plays no part in the checks, which look
    // at launches and arguments; the unequal sides let a swap of width and height show.
    gpu::mtl_buffer<float4> frame = upload_frame<gpu::metal, float4>(4, 2, std::vector<float4>(8, float4{0.5f, 0.4f, 0.3f, 1}));
};

// --- the order of the stages, case by case ---

class RendererStageOrder : public RendererChain, public ::testing::WithParamInterface<chain_case> {};

// Runs one row: packs first, then parameters, then the store, then the recording. The store has to
// come after edit_packs, since it is filled from the edited packs.
TEST_P(RendererStageOrder, LaunchesTheStagesInOrder)
{
    const chain_case& c = GetParam();
    // Most rows leave this null, and calling an empty std::function would throw bad_function_call.
    if (c.edit_packs)
        c.edit_packs(sony, arri);
    c.set(parameters);
    const auto s = make_store(true, c.with_target, c.same_camera);
    // Compares the whole sequence, so an extra launch, a missing one or two in the wrong order
    // each fail the case.
    EXPECT_THAT(kernel_names(record(*s)), ElementsAreArray(c.kernels));
}

namespace g = colorscience::gamma;
namespace cs = colorscience::gamut;

// Has the signature of edit_packs, so rows can name it directly. With HLG as the codec curve the
// camera's decode and encode run as apply_hdr_oetf_inverse and apply_hdr_oetf instead of the table
// kernel T.
void set_hdr_codec(camerapack::pack& source, camerapack::pack& target)
{
    source.set_codec_transfer_function(g::hlg_2100);
    target.set_codec_transfer_function(g::hlg_2100);
}

// The rows build on a resting state that launches just the camera match LUT when both cameras are
// present, and nothing without a target. What a row expects beyond that comes from its own
// settings. Names become test names, so they must be unique and made of letters and digits.
const chain_case stage_cases[] = {
    {"SourceOnlyLeavesTheCameraEncodingWithoutAPass", [](RenderParameters&) {}, {}, false},
    {"SensorMatchAppliesTheCameraMatchLut", [](RenderParameters&) {}, {"apply_3d_lut"}},
    {"SensorMatchWithOneCameraAppliesNoLut", [](RenderParameters& p) { p.target_profile.id = p.source_profile.id; },
     {}, true, true},
    {"PositiveExposureWithOneCameraGoesBetweenTargetDecodeAndEncode",
     [](RenderParameters& p) {
         // Equal ids take the match LUT away. The row before shows that this setup launches
         // nothing by itself, so the three launches here are all due to the exposure.
         p.target_profile.id = p.source_profile.id;
         p.exposure = 0.5f;
     },
     {T, "apply_exposure", T}, true, true},
    {"NegativeExposureUnderSensorMatchIsAppliedInSourceLinear", [](RenderParameters& p) { p.exposure = -0.5f; },
     {T, "apply_exposure", T, "apply_3d_lut"}},
    {"PositiveExposureUnderSensorMatchFollowsTheLut", [](RenderParameters& p) { p.exposure = 0.5f; },
     {"apply_3d_lut", T, "apply_exposure", T}},
    {"PositiveExposureUnderTransformIsAppliedInSourceLinear",
     [](RenderParameters& p) {
         // The same positive exposure follows the LUT under sensor match. Here the picture is
         // already in source linear for the matrix, so one decode serves both, and the last T
         // encodes the target.
         p.exposure = 0.5f;
         p.sensor_match = false;
         p.color_space_transform = true;
     },
     {T, "apply_exposure", "apply_matrix", T}},
    {"PositiveExposureWithoutTargetIsAppliedInSourceLinear",
     [](RenderParameters& p) {
         // No target id and no target pack. MissingTargetPackRunsAsWithoutTarget keeps the id and
         // leaves out just the pack, and it expects the same launches.
         p.exposure = 0.5f;
         p.target_profile.id = 0;
     },
     {T, "apply_exposure", T}, false},
    {"TinyPositiveExposureLaunchesNothing", [](RenderParameters& p) { p.exposure = 1e-7f; }, {"apply_3d_lut"}},
    {"TinyNegativeExposureLaunchesNothing", [](RenderParameters& p) { p.exposure = -1e-7f; }, {"apply_3d_lut"}},
    {"TinyNegativeExposureWithoutTargetLaunchesNothing", [](RenderParameters& p) { p.exposure = -1e-7f; }, {},
     false},
    {"WhiteBalanceFollowsExposureInSourceLinear",
     [](RenderParameters& p) {
         // Negative exposure and white balance share one source decode and one encode. Positive
         // exposure would instead move behind the LUT, with a decode and encode of its own, as
         // PlanListsTheLaunchesRenderMakes shows.
         p.exposure = -1.0f;
         p.tint = 3;
     },
     {T, "apply_exposure", "apply_chromatic_adaptation", T, "apply_3d_lut"}},
    {"TemperatureAloneAppliesWhiteBalance", [](RenderParameters& p) { p.temperature = 500; },
     {T, "apply_chromatic_adaptation", T}, false},
    {"TransformConvertsByMatrixThenEncodesTheTarget",
     [](RenderParameters& p) {
         // No source encode appears: the matrix takes source linear straight to target linear, and
         // the second T is the target's encode.
         p.sensor_match = false;
         p.color_space_transform = true;
     },
     {T, "apply_matrix", T}},
    {"NeitherSwitchLeavesTheSourceLinear", [](RenderParameters& p) { p.sensor_match = false; }, {T}},
    {"MissingTargetPackRunsAsWithoutTarget", [](RenderParameters& p) { p.exposure = 0.5f; },
     {T, "apply_exposure", T}, false},
    {"SourceRangeIsConvertedBeforeTheDecode",
     [](RenderParameters& p) { p.source_data_range = colorscience::data_range::full; },
     {"convert_data_range", "apply_3d_lut"}},
    {"TargetRangeIsConvertedAfterTheMatch",
     [](RenderParameters& p) { p.target_data_range = colorscience::data_range::full; },
     {"apply_3d_lut", "convert_data_range"}},
    {"GradingRunsInItsOrder",
     [](RenderParameters& p) {
         // The order of these settings has no influence; the expected list is the renderer's fixed
         // order.
         p.wheels_active = p.lift_gamma_gain_active = p.luma_curve_active = p.rgb_curves_active = true;
         p.levels_active = true;
         // Far enough from 1 to launch. The next case uses 1.0f + 1e-7f, which rounds to the float
         // just above 1 and still launches nothing, so the check has a tolerance and is not a
         // plain comparison with 1.
         p.saturation = 1.5f;
         p.hsl_curves_active = true;
     },
     {"apply_3d_lut", "apply_color_wheels_log", "apply_lift_gamma_gain", "apply_yrgb_curve", "apply_rgb_curves",
      "apply_levels", "apply_saturation", "apply_hsl_curves"}},
    {"SaturationNearOneLaunchesNothing", [](RenderParameters& p) { p.saturation = 1.0f + 1e-7f; }, {}, false},
    {"FalseColourSkipsOutputAndReturnButNotHsl",
     [](RenderParameters& p) {
         // False colour comes after levels and before saturation, so the later grading stages
         // still work on its result.
         p.exposure_false_color = true;
         p.false_color_mode = 2;
         p.levels_active = true;
         p.saturation = 0.5f;
         // Would add launches without false colour, as would the output management below; neither
         // may appear in the expected list.
         p.apply_output_transform = true;
         p.hsl_curves_active = true;
         p.color_manage_output = true;
         p.timeline_gamut = cs::rec2020;
         p.timeline_transfer = g::hlg_2100;
     },
     {"apply_3d_lut", "apply_levels", "apply_middle_grey_false_color", "apply_saturation", "apply_hsl_curves"}},
    {"FalseColourModeOneIsTint",
     [](RenderParameters& p) {
         // Either false colour switch brings in the stage in these cases, while the mode picks the
         // kernel: 1 is paired with this switch, 2 and 3 with exposure_false_color.
         p.color_false_color = true;
         p.false_color_mode = 1;
     },
     {"apply_tint_false_color"}, false},
    {"FalseColourModeThreeIsSkinTones",
     [](RenderParameters& p) {
         p.exposure_false_color = true;
         p.false_color_mode = 3;
     },
     {"apply_skin_tone_false_color"}, false},
    {"FalseColourOtherModesAreTemperature",
     [](RenderParameters& p) {
         p.color_false_color = true;
         // Stands for a value outside 1 to 3, the modes that have kernels of their own.
         p.false_color_mode = 7;
     },
     {"apply_temperature_false_color"}, false},
    {"OutputTransformOldManagementRec709UsesTheViewLut",
     [](RenderParameters& p) {
         // New management stays off, so the timeline pair decides. The first apply_3d_lut is the
         // camera match and the second the view LUT; HSL curves still follow the output transform.
         p.apply_output_transform = true;
         p.timeline_gamut = cs::rec709_gamut;
         p.timeline_transfer = g::rec709_gamma;
         p.hsl_curves_active = true;
     },
     {"apply_3d_lut", "apply_3d_lut", "apply_hsl_curves"}},
    {"OutputTransformNewManagementWideGamutUsesTheHdrTransform",
     [](RenderParameters& p) {
         // Under new management the output pair decides. A wide pair needs linear input, so the
         // target is decoded and taken through a matrix before the transform, which replaces the
         // single view LUT.
         p.apply_output_transform = true;
         p.new_color_management = true;
         p.output_gamut = cs::rec2020;
         p.output_transfer = g::hlg_2100;
     },
     {"apply_3d_lut", T, "apply_matrix", "apply_output_transform"}},
    {"OutputTransformNewManagementRec709UsesTheViewLut",
     [](RenderParameters& p) {
         p.apply_output_transform = true;
         p.new_color_management = true;
         p.output_gamut = cs::rec709_gamut;
         p.output_transfer = g::rec709_gamma;
         // Differs from the output gamut on purpose: were the timeline consulted here, the chain
         // would take the longer HDR route of the previous case.
         p.timeline_gamut = cs::rec2020;
     },
     {"apply_3d_lut", "apply_3d_lut"}},
    {"LegacyInputAndOutputManagementBracketTheChain",
     [](RenderParameters& p) {
         // New management stays off. The kernel is the same at both ends;
         // LegacyManagementArguments checks that the two launches convert in opposite directions.
         p.color_manage_input = p.color_manage_output = true;
         p.timeline_gamut = cs::rec2020;
         p.timeline_transfer = g::hlg_2100;
     },
     {"apply_color_management", "apply_3d_lut", "apply_color_management"}},
    {"Rec601CodecIsConvertedInAndOut",
     [](RenderParameters& p) {
         // The camera gamut conversions stay off, so the one thing between a Rec.709 timeline and
         // the packs is their Rec.601 codec colourspace.
         p.new_color_management = true;
         p.timeline_gamut = cs::rec709_gamut;
         p.timeline_transfer = g::rec709_gamma;
     },
     {"apply_rec709_to_rec601", "apply_3d_lut", "apply_rec601_to_rec709"}, true, false,
     [](camerapack::pack& s, camerapack::pack& t) {
         s.set_codec_colorspace(cs::rec601_525);
         t.set_codec_colorspace(cs::rec601_525);
     }},
    {"Rec601ReturnIsSkippedWithTheOutputTransform",
     [](RenderParameters& p) {
         p.new_color_management = true;
         // The second apply_3d_lut is the view LUT. Its result is already the display signal, so
         // no conversion out of the codec's Rec.601 follows.
         p.apply_output_transform = true;
         p.output_gamut = cs::rec709_gamut;
     },
     {"apply_rec709_to_rec601", "apply_3d_lut", "apply_3d_lut"}, true, false,
     [](camerapack::pack& s, camerapack::pack& t) {
         s.set_codec_colorspace(cs::rec601_525);
         t.set_codec_colorspace(cs::rec601_525);
     }},
    {"TimelineRec709ToCameraAndBack",
     [](RenderParameters& p) {
         // Seven launches: timeline to linear, matrix, source encode, match LUT, target decode,
         // matrix, linear to timeline. The match would add a source decode and encode of its own,
         // but the decode and encode cancel as a pair and just the first encode remains.
         p.new_color_management = true;
         p.timeline_to_camera = p.camera_to_timeline = true;
         p.timeline_gamut = cs::rec709_gamut;
         p.timeline_transfer = g::rec709_gamma;
     },
     {"apply_gamma_to_linear", "apply_matrix", T, "apply_3d_lut", T, "apply_matrix", "apply_linear_to_gamma"}},
    {"TimelineAcesCctToCameraAndBack",
     [](RenderParameters& p) {
         // The same shape as for Rec.709; the first and last kernels are the ones that depend on
         // the timeline curve.
         p.new_color_management = true;
         p.timeline_to_camera = p.camera_to_timeline = true;
         p.timeline_gamut = cs::ap1;
         p.timeline_transfer = g::acescct;
     },
     {"apply_acescct_to_linear", "apply_matrix", T, "apply_3d_lut", T, "apply_matrix", "apply_linear_to_acescct"}},
    {"TimelineHlgToSdrCameraAndBack",
     [](RenderParameters& p) {
         // The packs keep their table curves, so an HLG timeline changes the two ends and leaves
         // both T launches in place.
         p.new_color_management = true;
         p.timeline_to_camera = p.camera_to_timeline = true;
         p.timeline_gamut = cs::rec2020;
         p.timeline_transfer = g::hlg_2100;
     },
     {"apply_hdr_oetf_inverse", "apply_matrix", T, "apply_3d_lut", T, "apply_matrix", "apply_hdr_oetf"}},
    {"TimelinePqToHdrCameraAndBack",
     [](RenderParameters& p) {
         // Nine launches. The first three bring the timeline into the HLG codec on the display
         // side; then the camera's own decode and encode stand before the LUT. That inner pair
         // stays, because leaving out a decode and encode applies to table curves. The last three
         // go from the codec back to PQ.
         p.new_color_management = true;
         p.timeline_to_camera = p.camera_to_timeline = true;
         p.timeline_gamut = cs::rec2020;
         p.timeline_transfer = g::st_2084;
     },
     {"apply_hdr_eotf", "apply_matrix", "apply_hdr_eotf_inverse", "apply_hdr_oetf_inverse", "apply_hdr_oetf",
      "apply_3d_lut", "apply_hdr_eotf", "apply_matrix", "apply_hdr_eotf_inverse"},
     true, false, set_hdr_codec},
    {"TimelineAcesCctToHdrCameraAndBack",
     [](RenderParameters& p) {
         // From ACEScct the codec is entered by apply_hdr_oetf and left by its inverse, where the
         // PQ and Rec.709 timelines use the EOTF kernels. The first OETF therefore sits right
         // before the camera's own inverse, and both are still launched.
         p.new_color_management = true;
         p.timeline_to_camera = p.camera_to_timeline = true;
         p.timeline_gamut = cs::ap1;
         p.timeline_transfer = g::acescct;
     },
     {"apply_acescct_to_linear", "apply_matrix", "apply_hdr_oetf", "apply_hdr_oetf_inverse", "apply_hdr_oetf",
      "apply_3d_lut", "apply_hdr_oetf_inverse", "apply_matrix", "apply_linear_to_acescct"},
     true, false, set_hdr_codec},
    {"TimelineRec709ToHdrCameraAndBack",
     [](RenderParameters& p) {
         // Follows the PQ case between the ends, with power-law kernels at the ends;
         // PowerLawTimelineUsesTwoOrTwoPointFour checks their exponent.
         p.new_color_management = true;
         p.timeline_to_camera = p.camera_to_timeline = true;
         p.timeline_gamut = cs::rec709_gamut;
         p.timeline_transfer = g::rec709_gamma;
     },
     {"apply_gamma_to_linear", "apply_matrix", "apply_hdr_eotf_inverse", "apply_hdr_oetf_inverse", "apply_hdr_oetf",
      "apply_3d_lut", "apply_hdr_eotf", "apply_matrix", "apply_linear_to_gamma"},
     true, false, set_hdr_codec},
    {"TimelineInTheCameraGamutNeedsNoMatrix",
     [](RenderParameters& p) {
         // The timeline gamut equals the one edit_packs gives both cameras, so each matrix would
         // be an identity and is not launched.
         p.new_color_management = true;
         p.timeline_to_camera = p.camera_to_timeline = true;
         p.timeline_gamut = cs::rec709_gamut;
         p.timeline_transfer = g::rec709_gamma;
     },
     {"apply_gamma_to_linear", T, "apply_3d_lut", T, "apply_linear_to_gamma"}, true, false,
     [](camerapack::pack& s, camerapack::pack& t) {
         // The way in uses the source pack's gamut and the way back the target's, so both have to
         // match the timeline for both matrices to go.
         s.set_gamut(cs::rec709_gamut);
         t.set_gamut(cs::rec709_gamut);
     }},
};

// The generator uses the row's name; without it GoogleTest would number the cases, and a failing
// or filtered case would be hard to find in the table.
INSTANTIATE_TEST_SUITE_P(Cases, RendererStageOrder, ::testing::ValuesIn(stage_cases),
                         [](const auto& info) { return info.param.name; });

// --- without camera packs ---

TEST_F(RendererChain, StoreWithoutSourcePackLaunchesNothing)
{
    // The store still has the target camera, the LUTs and the buffers. The absent source pack
    // alone is enough to stop the chain, and it does so quietly, without an exception.
    const auto s = make_store(false, true);
    EXPECT_TRUE(record(*s).empty());
}

TEST_F(RendererChain, ProfilesNotReadyOnlyStampsTheOverlay)
{
    // Takes a path of its own that comes before the packs are needed: with neither camera in the
    // store, the overlay is stamped all the same.
    parameters.profiles_ready = false;
    parameters.flip_watermark = false;
    parameters.exposure = 2.0f;  // whatever the record says, nothing else runs
    parameters.saturation = 0.0f;
    const auto s = make_store(false, false);
    const auto launches = record(*s);
    ASSERT_THAT(kernel_names(launches), ElementsAre("apply_watermark_profile"));
    const auto& l = launches[0];
    // The size of the image put in by make_store, not that of the 4 by 2 frame.
    EXPECT_EQ(l.scalar_uint("wm_width"), 3u);
    EXPECT_EQ(l.scalar_uint("wm_height"), 2u);
    EXPECT_EQ(l.scalar_float("alpha"), 1.0f);
    EXPECT_FALSE(l.flag("flip"));
    EXPECT_EQ(l.texture, std::get<1>(s->store().images_uchar4.at(ResourceType::profile_watermark_texture).get().value).handle);

    // The store stays as it is; the flag is read from the record at the next render.
    parameters.flip_watermark = true;
    EXPECT_TRUE(record(*s)[0].flag("flip"));
}

// --- arguments ---

TEST_F(RendererChain, EveryLaunchStartsWithTheFrame)
{
    // Together with the grading switch this brings curve, matrix, LUT and grading launches into
    // the list, so the check covers several kinds of kernel.
    parameters.temperature = 100;
    parameters.lift_gamma_gain_active = true;
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    // Without this the loop would pass on an empty list and check nothing.
    ASSERT_FALSE(launches.empty());
    for (const auto& l : launches) {
        // Each stage is given the frame's own buffer, so the picture is carried from launch to
        // launch in it and not in a copy.
        EXPECT_EQ(l.handles.at("buffer"), frame.handle) << l.kernel;
        EXPECT_EQ(l.scalar_uint("width"), 4u) << l.kernel;
        EXPECT_EQ(l.scalar_uint("height"), 2u) << l.kernel;
        // Counted in pixels: four float4 values per row give 4 here, where a pitch in bytes would
        // be 64.
        EXPECT_EQ(l.scalar_uint("pitch"), 4u) << l.kernel;
        EXPECT_FALSE(l.flag("is_half")) << l.kernel;
    }
}

// The plan names the launches render makes, in the same order, and running it
// makes exactly those launches.
TEST_F(RendererChain, PlanListsTheLaunchesRenderMakes)
{
    // Positive exposure lands after the LUT and the tint before it, so both cameras are decoded
    // and encoded and the plan contains all four curve launches.
    parameters.exposure = 0.5f;
    parameters.tint = 3;
    parameters.wheels_active = parameters.lift_gamma_gain_active = parameters.levels_active = true;
    parameters.saturation = 1.2f;
    const auto s = make_store(true, true);
    const auto rendered = kernel_names(record(*s));
    auto& queue = gpu_env::get().mtl_queue();
    // Made from the same frame, store and parameters as the recording above, and before the
    // encoding scope opens below.
    const RenderPlan plan = Renderer::plan(queue, gpu_env::get().mtl_program(), frame, s->store(), parameters);
    std::vector<std::string> kernels, labels;
    for (const auto& step : plan.steps) {
        kernels.push_back(step.kernel);
        labels.push_back(step.label);
    }
    EXPECT_EQ(kernels, rendered);
    // Labels tell apart what the kernel names cannot: the four T launches are the decode and
    // encode of the source and of the target.
    EXPECT_EQ(labels, (std::vector<std::string>{"decode source", "white balance", "encode source", "camera match LUT",
                                                "decode target", "exposure", "encode target", "colour wheels",
                                                "lift/gamma/gain", "levels", "saturation"}));
    // Gives the queue a command buffer for the launches of run. It has to stay open until the
    // dispatches have been read from that buffer.
    gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
    plan.run();
    std::vector<std::string> ran;
    for (const auto& d : queue.command_buffers.back()->dispatches())
        ran.push_back(d.pipeline->function_name());
    // Closes the circle: listed kernels, rendered launches and launches made by running the plan
    // are all the same sequence.
    EXPECT_EQ(ran, rendered);
}

TEST_F(RendererChain, HalfFrameRunsTheFloatChainWithIsHalf)
{
    parameters.exposure = 0.5f;
    parameters.levels_active = true;
    const auto s = make_store(true, true);
    const auto float_launches = record(*s);
    // Value-initialised pixels are enough, as no pixel is looked at. What matters is the half4
    // element type, which reaches the same kernels as the is_half flag.
    const auto half = upload_frame<gpu::metal, half4>(4, 2, std::vector<float4>(8));
    // The fixture's record() is bound to the float frame, so the half frame goes to record_render
    // directly, with the same store and parameters.
    const auto half_launches = record_render(half, s->store(), parameters);
    EXPECT_EQ(kernel_names(half_launches), kernel_names(float_launches));
    for (const auto& l : half_launches)
        EXPECT_TRUE(l.flag("is_half")) << l.kernel;
}

TEST_F(RendererChain, CameraCurvesUseTheirModelsTables)
{
    parameters.exposure = 0.5f;
    parameters.tint = 3;  // keeps the source decode and encode apart
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    // Source decode, white balance, source encode, match LUT, target decode, exposure, target
    // encode. The fixed indices below rely on this count.
    ASSERT_EQ(launches.size(), 7u);
    const auto& source = model(*s, ResourceType::source_colorscience_model);
    const auto& target = model(*s, ResourceType::target_colorscience_model);
    expect_decode(launches[0], source);
    EXPECT_EQ(launches[1].kernel, "apply_chromatic_adaptation");
    expect_encode(launches[2], source);
    EXPECT_EQ(launches[3].scalar_uint("size"), 2u);
    // Proves that the match LUT was bound and not the view LUT, which has the same size and
    // contents.
    EXPECT_EQ(launches[3].texture,
              std::get<1>(s->store().luts_3d.at(ResourceType::camera_match_texture).get().value).handle);
    expect_decode(launches[4], target);
    EXPECT_EQ(launches[5].scalar_float("exposure"), 0.5f);
    EXPECT_EQ(launches[5].scalar_float("max_linear"), -1.0f);
    expect_encode(launches[6], target);
}

// A decode through a model's table followed at once by the encode through the
// same model's table changes nothing but the two lookups' interpolation error:
// the pair is left out. Other neighbours are kept.
TEST_F(RendererChain, DecodeRightBeforeEncodeOfTheSameModelIsLeftOut)
{
    const auto s = make_store(true, true);
    // At rest both cameras' table curves would surround the LUT with nothing between decode and
    // encode. Each pair goes, and the LUT remains alone.
    EXPECT_EQ(kernel_names(record(*s)), (std::vector<std::string>{"apply_3d_lut"}));
    parameters.new_color_management = true;
    // Just the way in is switched on, so the list ends with the LUT and no target decode appears.
    parameters.timeline_to_camera = true;
    parameters.timeline_gamut = colorscience::gamut::rec709_gamut;
    parameters.timeline_transfer = colorscience::gamma::rec709_gamma;
    const auto launches = record(*s);
    // Encode then decode of the source is a round trip the other way: kept up
    // to the decode, which pairs with the match's encode.
    ASSERT_EQ(kernel_names(launches), (std::vector<std::string>{"apply_gamma_to_linear", "apply_matrix", T,
                                                                "apply_3d_lut"}));
    // The name T fits either direction and either camera; the arguments show that the launch left
    // over is the source's encode.
    expect_encode(launches[2], model(*s, ResourceType::source_colorscience_model));
}

// The matrices, checked against the same products formed in double from the
// demo set's published primaries.
testdata::demo::matrix3 npm(std::int32_t gamut) { return testdata::demo::rgb_to_xyz(gamut); }

// The expected matrix is a flat array in row order, so row r, column c is element 3 * r + c: the z
// of row 1 is element 5. The fourth row and the w column are not compared.
void expect_rows_near(const std::vector<float4>& rows, const testdata::demo::matrix3& expected, double tolerance)
{
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_NEAR(rows[r].x, expected[3 * r + 0], tolerance) << "row " << r;
        EXPECT_NEAR(rows[r].y, expected[3 * r + 1], tolerance) << "row " << r;
        EXPECT_NEAR(rows[r].z, expected[3 * r + 2], tolerance) << "row " << r;
    }
}

// The renderer's matrices arrive as floats while the expected products are formed in double, so
// the comparison has to leave room for rounding.
constexpr double matrix_tolerance = 2e-5;

TEST_F(RendererChain, TransformMatrixAdaptsSourceWhiteToTargetWhite)
{
    using namespace testdata::demo;
    parameters.sensor_match = false;
    parameters.color_space_transform = true;
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    ASSERT_EQ(kernel_names(launches), (std::vector<std::string>{T, "apply_matrix", T}));
    const auto src = npm(describe(camera::sony_slog3).gamut);
    const auto tgt = npm(describe(camera::arri_logc3).gamut);
    // Read from the right: source RGB to XYZ, Bradford from the source's white to the target's,
    // then XYZ to target RGB. Another order would give a different matrix, as these products do
    // not commute.
    const auto expected =
        multiply(inverse(tgt), multiply(bradford(white_of(src), white_of(tgt)), src));
    expect_rows_near(launches[1].buffers.at("matrix"), expected, matrix_tolerance);
    expect_encode(launches[2], model(*s, ResourceType::target_colorscience_model));
}

TEST_F(RendererChain, TimelineMatricesGoThroughTheCameraGamut)
{
    using namespace testdata::demo;
    parameters.new_color_management = true;
    parameters.timeline_to_camera = parameters.camera_to_timeline = true;
    // ACES AP1 has a D60 white, so the adaptation takes part.
    parameters.timeline_gamut = colorscience::gamut::ap1;
    parameters.timeline_transfer = colorscience::gamma::acescct;
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    ASSERT_EQ(kernel_names(launches), (std::vector<std::string>{"apply_acescct_to_linear", "apply_matrix", T,
                                                                "apply_3d_lut", T, "apply_matrix",
                                                                "apply_linear_to_acescct"}));
    const auto timeline = npm(colorscience::gamut::ap1);
    const auto src = npm(describe(camera::sony_slog3).gamut);
    const auto tgt = npm(describe(camera::arri_logc3).gamut);
    // The way in ends in the source camera's gamut and adapts from the timeline's white to that
    // camera's.
    expect_rows_near(launches[1].buffers.at("matrix"),
                     multiply(inverse(src), multiply(bradford(white_of(timeline), white_of(src)), timeline)),
                     matrix_tolerance);
    // The way back starts from the target's gamut, because the LUT between the two matrices has
    // moved the picture to the target camera.
    expect_rows_near(launches[5].buffers.at("matrix"),
                     multiply(inverse(timeline), multiply(bradford(white_of(tgt), white_of(timeline)), tgt)),
                     matrix_tolerance);
    expect_encode(launches[2], model(*s, ResourceType::source_colorscience_model));
    expect_decode(launches[4], model(*s, ResourceType::target_colorscience_model));
}

TEST_F(RendererChain, PowerLawTimelineUsesTwoOrTwoPointFour)
{
    parameters.new_color_management = true;
    parameters.timeline_to_camera = parameters.camera_to_timeline = true;
    parameters.timeline_gamut = colorscience::gamut::rec709_gamut;
    parameters.timeline_transfer = colorscience::gamma::rec709_gamma;
    {
        // Kept in a block of its own so that the same names can be used again for a store built
        // after the packs have changed.
        const auto s = make_store(true, true);
        const auto launches = record(*s);
        EXPECT_EQ(launches.front().scalar_float("gamma"), 2.0f);
        EXPECT_EQ(launches.back().scalar_float("gamma"), 2.0f);
    }
    // Changes the camera codec, not the timeline, and with it the exponent at both ends moves from
    // 2.0 to 2.4. A second store is needed to carry the edited packs.
    set_hdr_codec(sony, arri);
    parameters.eotf_nits_scaling = 1.0f;
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    EXPECT_EQ(launches.front().scalar_float("gamma"), 2.4f);
    EXPECT_EQ(launches.back().scalar_float("gamma"), 2.4f);
    // Into the HDR codec and out of it on the display side.
    EXPECT_EQ(launches[2].scalar_uint("gamma"), 24u);
    // The display-side kernels take eotf_nits_scaling; the camera's own curves take
    // oetf_nits_scaling, as HdrCameraCurvesUseTheSceneScale checks.
    EXPECT_EQ(launches[2].scalar_float("nits_scaling"), 1.0f);
    // Index 6 follows from the nine launches of TimelineRec709ToHdrCameraAndBack: the LUT is at 5,
    // and leaving the codec comes right after it.
    EXPECT_EQ(launches[6].kernel, "apply_hdr_eotf");
    EXPECT_EQ(launches[6].scalar_uint("gamma"), 24u);
    EXPECT_EQ(launches[6].scalar_float("nits_scaling"), 1.0f);
}

TEST_F(RendererChain, HdrOutputTransformGoesThroughD65Xyz)
{
    using namespace testdata::demo;
    parameters.apply_output_transform = true;
    parameters.new_color_management = true;
    parameters.output_gamut = colorscience::gamut::rec2020;
    parameters.output_transfer = colorscience::gamma::hlg_2100;
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    // Match LUT, target decode, matrix, output transform.
    ASSERT_EQ(launches.size(), 4u);
    const auto& target = model(*s, ResourceType::target_colorscience_model);
    expect_decode(launches[1], target);
    const auto tgt = npm(describe(camera::arri_logc3).gamut);
    // No inverse is applied at the end: the matrix stops in XYZ, adapted from the target's white
    // to the D65 white given here. The next launch receives the model's XYZ to RGB matrix for the
    // rest of the way.
    expect_rows_near(launches[2].buffers.at("matrix"), multiply(bradford(white_of(tgt), {0.95047, 1.0, 1.08883}), tgt),
                     matrix_tolerance);
    EXPECT_EQ(launches[3].kernel, "apply_output_transform");
    EXPECT_EQ(launches[3].scalar_uint("output_trf"), 24u);
    EXPECT_EQ(launches[3].handles.at("xyz_rgb_mat"), std::get<1>(target.xyz_to_rgb).handle);
}

TEST_F(RendererChain, OutputTransformTakesTheTimelinePairUnderOldManagement)
{
    parameters.apply_output_transform = true;
    parameters.timeline_gamut = colorscience::gamut::rec2020;
    parameters.timeline_transfer = colorscience::gamma::type(0);  // taken as Rec.709 gamma
    parameters.output_gamut = colorscience::gamut::rec709_gamut;  // ignored without new management
    // Without a target the chain stays with the source camera: no match LUT, and T is the source's
    // decode ahead of the matrix.
    const auto s = make_store(true, false);
    const auto launches = record(*s);
    ASSERT_EQ(kernel_names(launches), (std::vector<std::string>{T, "apply_matrix", "apply_output_transform"}));
    // The 0 set above does not reach the kernel; Rec.709 gamma arrives in its place. The wide
    // timeline gamut still sends the chain through the HDR transform instead of the view LUT.
    EXPECT_EQ(launches[2].scalar_uint("output_trf"), 17u);
}

TEST_F(RendererChain, ViewLutIsTheStoresViewLut)
{
    parameters.apply_output_transform = true;
    parameters.timeline_gamut = colorscience::gamut::rec709_gamut;
    parameters.timeline_transfer = colorscience::gamma::rec709_gamma;
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    ASSERT_EQ(launches.size(), 2u);
    // Launch 0 is the camera match with an identical looking LUT, so the handle is what shows that
    // the view LUT comes second.
    EXPECT_EQ(launches[1].texture, std::get<1>(s->store().luts_3d.at(ResourceType::view_lut_texture).get().value).handle);
}

TEST_F(RendererChain, LegacyManagementArguments)
{
    parameters.color_manage_input = parameters.color_manage_output = true;
    parameters.timeline_gamut = colorscience::gamut::rec2020;
    parameters.timeline_transfer = colorscience::gamma::hlg_2100;
    parameters.eotf_nits_scaling = 3.0f;
    // Set before make_store, and on the target alone, so the two launches can show whose codec
    // range each of them takes.
    arri.set_codec_data_range(colorscience::data_range::full);
    const auto s = make_store(true, true);
    auto launches = record(*s);
    ASSERT_EQ(launches.size(), 3u);
    const auto& in = launches[0];
    // The way in: from the timeline pair to the source camera's codec pair, with the source's
    // codec range.
    EXPECT_EQ(in.scalar_uint("input_cs"), 15u);
    EXPECT_EQ(in.scalar_uint("input_trf"), 24u);
    EXPECT_EQ(in.scalar_uint("output_cs"), 12u);
    EXPECT_EQ(in.scalar_uint("output_trf"), 17u);
    EXPECT_EQ(in.scalar_uint("data_range"), static_cast<std::uint32_t>(sony.codec_data_range()));
    EXPECT_EQ(in.scalar_float("nits_scaling"), 3.0f);
    // Out of the target camera's codec, in its codec range.
    const auto& out = launches[2];
    EXPECT_EQ(out.scalar_uint("input_cs"), 12u);
    EXPECT_EQ(out.scalar_uint("input_trf"), 17u);
    EXPECT_EQ(out.scalar_uint("output_cs"), 15u);
    EXPECT_EQ(out.scalar_uint("output_trf"), 24u);
    // The full range given to the target pack above.
    EXPECT_EQ(out.scalar_uint("data_range"), 1u);

    // With the output transform on, the display signal is already in the timeline pair.
    parameters.apply_output_transform = true;
    launches = record(*s);
    ASSERT_EQ(launches.back().kernel, "apply_color_management");
    // Before, the input was the codec pair 12 and 17. Now it is the timeline pair, since the
    // output transform has already moved the signal there. The last launch is used because the
    // transform makes the list longer.
    EXPECT_EQ(launches.back().scalar_uint("input_cs"), 15u);
    EXPECT_EQ(launches.back().scalar_uint("input_trf"), 24u);
}

TEST_F(RendererChain, FalseColourReadsTheGradingModel)
{
    parameters.exposure_false_color = true;
    parameters.false_color_mode = 2;
    // Reaches the kernel as output_trf, so the false colour is written for the timeline's curve.
    parameters.timeline_transfer = colorscience::gamma::st_2084;
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    ASSERT_EQ(launches.size(), 2u);
    const auto& l = launches[1];
    // The match comes first, so the picture is in the target camera's encoding and the target's
    // model is the one to read it with.
    const auto& target = model(*s, ResourceType::target_colorscience_model);
    // Lower end, middle and upper end of the code values; the fourth component is zero.
    EXPECT_EQ(l.vector("trf_bounds"), (float4{target.cv_min, target.mid_cv, target.cv_max, 0.0f}));
    EXPECT_EQ(l.handles.at("rgb_to_xyz_mat"), std::get<1>(target.rgb_to_xyz).handle);
    EXPECT_EQ(l.scalar_uint("output_trf"), 31u);
    EXPECT_EQ(l.scalar_uint("texture_size"), 16384u);
    // The decode table goes to the false colour kernel itself, which is why no separate T launch
    // stands before it.
    EXPECT_EQ(l.texture, table(target.to_linear));
}

TEST_F(RendererChain, GradingArgumentsComeFromTheRecordAndStore)
{
    parameters.wheels_active = parameters.lift_gamma_gain_active = parameters.rgb_curves_active = true;
    parameters.levels_active = true;
    // Each of these settings has a value of its own, so two arguments passed in each other's place
    // would be noticed.
    parameters.lift = 0.1f;
    parameters.gamma = -0.2f;
    parameters.gain = 0.3f;
    parameters.black_point = 0.05f;
    parameters.mid_point = 0.4f;
    parameters.white_point = 0.9f;
    parameters.saturation = 1.25f;
    // Switches white balance on. Its matrix is the store's buffer, as the handle below shows, and
    // is not derived from this number during the render.
    parameters.temperature = -300;
    const auto s = make_store(true, false);
    const auto launches = record(*s);
    ASSERT_EQ(kernel_names(launches),
              (std::vector<std::string>{T, "apply_chromatic_adaptation", T, "apply_color_wheels_log",
                                        "apply_lift_gamma_gain", "apply_rgb_curves", "apply_levels",
                                        "apply_saturation"}));
    EXPECT_EQ(launches[1].handles.at("matrix"),
              std::get<1>(s->store().buffers_float4.at(ResourceType::chromatic_adaptation_matrix).get().value).handle);
    EXPECT_EQ(launches[3].handles.at("wheels_data"),
              std::get<1>(s->store().buffers_float4.at(ResourceType::wheels_data).get().value).handle);
    EXPECT_EQ(launches[4].scalar_float("lift_in"), 0.1f);
    EXPECT_EQ(launches[4].scalar_float("gamma_in"), -0.2f);
    EXPECT_EQ(launches[4].scalar_float("gain_in"), 0.3f);
    EXPECT_EQ(launches[5].scalar_uint("size"), 2u);
    // The RGB curves read the yrgb texture even though the luma curve is switched off here.
    EXPECT_EQ(launches[5].texture, std::get<1>(s->store().luts_1d.at(ResourceType::yrgb_texture).get().value).handle);
    EXPECT_EQ(launches[6].scalar_float("black"), 0.05f);
    EXPECT_EQ(launches[6].scalar_float("mid"), 0.4f);
    EXPECT_EQ(launches[6].scalar_float("white"), 0.9f);
    EXPECT_EQ(launches[7].scalar_float("saturation"), 1.25f);
}

TEST_F(RendererChain, HdrCameraCurvesUseTheSceneScale)
{
    set_hdr_codec(sony, arri);
    parameters.oetf_nits_scaling = 4.44f;
    const auto s = make_store(true, false);
    const auto launches = record(*s);
    // With table curves this setup launches nothing, because the decode and encode cancel. The HDR
    // kernels are kept as a pair.
    ASSERT_EQ(kernel_names(launches), (std::vector<std::string>{"apply_hdr_oetf_inverse", "apply_hdr_oetf"}));
    for (const auto& l : launches) {
        EXPECT_EQ(l.scalar_uint("gamma"), 24u);
        EXPECT_EQ(l.scalar_float("nits_scaling"), 4.44f);
    }
}

TEST_F(RendererChain, DataRangeArgumentsRunFromRecordToPackAndBack)
{
    parameters.source_data_range = colorscience::data_range::full;
    parameters.target_data_range = colorscience::data_range::full;
    const auto s = make_store(true, true);
    const auto launches = record(*s);
    ASSERT_EQ(launches.size(), 3u);
    // On the way in from the record's range to the pack's, on the way out from the target pack's
    // to the record's. The LUT between them thus works in the cameras' own ranges.
    EXPECT_EQ(launches[0].scalar_uint("src_data_range"), 1u);
    EXPECT_EQ(launches[0].scalar_uint("tgt_data_range"), static_cast<std::uint32_t>(sony.data_range()));
    EXPECT_EQ(launches[2].scalar_uint("src_data_range"), static_cast<std::uint32_t>(arri.data_range()));
    EXPECT_EQ(launches[2].scalar_uint("tgt_data_range"), 1u);
}

// --- programs ---

TEST(RendererProgram, EmptyDeviceIsRefused)
{
    const gpu::device_holder none;
    const gpu::context_holder no_context;
    // A plain try block, since the message is checked as well as the type. FAIL covers the case
    // that nothing is thrown, and an exception of another type would leave the test and fail it.
    try {
        Renderer::initialize_program(none, no_context);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Failed to initialize program: Invalid device");
    }
}

TEST(RendererProgram, OpenClDeviceNeedsAnOpenClContext)
{
    gpu::device_holder device;
    // Needs an OpenCL device on the machine that runs the tests.
    device.emplace<gpu::cl_device>(gpu::system::default_device<gpu::opencl, 0>());
    gpu::context_holder metal_context;
    metal_context.emplace<gpu::mtl_context>();
    // The device decides which kind of context is asked for, so a Metal context and an empty
    // holder are refused in the same way.
    EXPECT_THROW(Renderer::initialize_program(device, metal_context), std::bad_variant_access);
    EXPECT_THROW(Renderer::initialize_program(device, gpu::context_holder{}), std::bad_variant_access);
}

TEST(RendererProgram, BothProgramsHoldEveryKernelOfTheChain)
{
    auto& env = gpu_env::get();
    // Written out by hand and not derived from the stage table, so a kernel added to the chain has
    // to be added here too. Both programs must know it under the same name.
    for (const char* name :
         {"apply_color_management", "apply_rec709_to_rec601", "apply_acescct_to_linear", "apply_hdr_eotf",
          "apply_hdr_oetf_inverse", "apply_gamma_to_linear", "apply_matrix", "apply_hdr_oetf", "apply_hdr_eotf_inverse",
          "apply_transfer_function", "convert_data_range", "apply_exposure", "apply_chromatic_adaptation",
          "apply_3d_lut", "apply_color_wheels_log", "apply_lift_gamma_gain", "apply_yrgb_curve", "apply_rgb_curves",
          "apply_levels", "apply_tint_false_color", "apply_middle_grey_false_color", "apply_skin_tone_false_color",
          "apply_temperature_false_color", "apply_saturation", "apply_output_transform", "apply_hsl_curves",
          "apply_rec601_to_rec709", "apply_linear_to_acescct", "apply_linear_to_gamma", "apply_watermark_profile",
          "histogram_resize"}) {
        EXPECT_EQ(env.cl_program().kernel(name).name, name);
        EXPECT_EQ(env.mtl_program().kernel(name).name, name);
    }
}

// --- failures ---

TEST_F(RendererChain, UnknownTimelineGamutIsRefusedBeforeAnyLaunch)
{
    parameters.new_color_management = true;
    parameters.timeline_to_camera = true;
    // A value with no entry in the primaries map; the last line of the test makes sure that this
    // stays true.
    parameters.timeline_gamut = colorscience::gamut::type(28);
    parameters.timeline_transfer = colorscience::gamma::rec709_gamma;
    const auto s = make_store(true, true);
    auto& queue = gpu_env::get().mtl_queue();
    gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
    EXPECT_THROW(Renderer::render(queue, gpu_env::get().mtl_program(), frame, s->store(), parameters),
                 std::invalid_argument);
    // The power-law decode would be the first launch and needs no matrix. That even this one is
    // absent shows the gamut is looked up before anything runs. The scope is still open here, so
    // the buffer can be read.
    EXPECT_TRUE(queue.command_buffers.back()->dispatches().empty());
    EXPECT_EQ(colorscience::gamut::rgb_to_cie1931_xyz_map.count(colorscience::gamut::type(28)), 0u);
}

TEST_F(RendererChain, MissingEntriesSurfaceAsOutOfRange)
{
    auto& queue = gpu_env::get().mtl_queue();
    const auto& program = gpu_env::get().mtl_program();
    {
        // A source pack without its model.
        test_store<gpu::metal> s;
        // Adds the pack without the model that add_camera would bring. A store without the pack
        // would end quietly with no launches; with it, the render goes on to look for the model
        // and fails.
        s.add_pack(ResourceType::source_camera_pack, sony);
        gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
        EXPECT_THROW(Renderer::render(queue, program, frame, s.store(), parameters), std::out_of_range);
    }
    {
        // Sensor match without the camera-match LUT.
        test_store<gpu::metal> s;
        s.add_camera(true, sony);
        s.add_camera(false, arri);
        gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
        EXPECT_THROW(Renderer::render(queue, program, frame, s.store(), parameters), std::out_of_range);
    }
    // Both scopes have closed by now, and neither failed render has left a command buffer behind
    // in the queue.
    EXPECT_TRUE(queue.command_buffers.empty());
}

TEST_F(RendererChain, EntriesOfTheOtherApiAreRefused)
{
    test_store<gpu::opencl> s;
    // A source camera alone launches nothing from a Metal store. The throw here shows that the
    // store's entries are opened as Metal ones even when no launch would come of them.
    s.add_camera(true, sony);
    auto& queue = gpu_env::get().mtl_queue();
    gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
    EXPECT_THROW(Renderer::render(queue, gpu_env::get().mtl_program(), frame, s.store(), parameters),
                 std::bad_variant_access);
}

}  // namespace
}  // namespace render_test
