/*
 * Checks how a camera pack's log curve becomes two lookup tables, one decoding code values to
 * linear light and one encoding back, with four rows that extend them as straight lines past their
 * ends. The host tests build the tables with make_colorscience_tables and compare them with the
 * pack's splines, the LogC3 formulas and a reference version of the transfer kernel. The typed GPU
 * tests put a pack in the manager's cache first, because loading a model looks it up there, then
 * read the uploaded tables back or run the kernel on OpenCL and Metal. The last tests replace
 * OpenCL entry points to count or refuse allocations, using global counters that must be reset
 * before use.
 */
#include "pipeline/resources/colorscience_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/launch.h"
#include "pipeline/kernels/reference.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/tests/gpu_backends.h"
#include "pipeline/resources/tests/model_test_support.h"
#include "pipeline/resources/tests/resource_manager_access.h"
#include "platform/opencl_api.h"

namespace {

using namespace VelmoraCore;
using velmora_test::curve_of;
using velmora_test::logc3_decode;
using velmora_test::logc3_encode;
using velmora_test::logc3_pack;
namespace ref = VelmoraCore::kernel_reference;

// The tests write the two indices around the mid-grey split, 8191 and 8192, as literals, so
// changing the table size means editing them too.
constexpr std::size_t N = ColorScienceTables::table_size;
constexpr std::size_t last = N - 1;

// Code value at which to_linear[i] is sampled. The axis splits at mid_cv, which depends on the
// pack, so the two halves have different steps.
float cv_position(const ColorScienceTables& t, std::size_t i) { return table_position(t.cv_min, t.mid_cv, t.cv_max, i); }
// Linear value at which to_log[i] is sampled. This axis splits at the fixed 0.18, the same light
// that mid_cv stands for on the code value axis.
float lin_position(const ColorScienceTables& t, std::size_t i) {
    return table_position(t.lin_min, 0.18f, t.lin_max, i);
}

// y at raw x of a pack curve.
float at(const math::linear_spline<float>& curve, float x) {
    // The flag is cleared on a copy, so the pack's own curve stays as it was for the table builder
    // and later calls.
    math::linear_spline<float> raw = curve;
    raw.normalized = false;
    return raw.eval(x).y;
}

// The straight line through (x0, y0) and (x1, y1), at x.
double line(double x0, double y0, double x1, double y1, double x) { return y0 + (x - x0) * (y1 - y0) / (x1 - x0); }

ref::double4 row(const gpu::float4& v) { return {v.x, v.y, v.z, v.w}; }

// The span does not own the floats, so the table must outlive the texture and keep its size while
// the texture is in use.
ref::texture table_texture(const std::vector<float>& table) {
    return ref::texture{std::span<const float>(table), table.size(), 1, 1, 1};
}

// ---- host tables --------------------------------------------------------------

TEST(ColorScienceTables, SplitAtMidGreyWithTheCurveValuesAtTheDomainEnds) {
    const camerapack::pack pack = logc3_pack();
    const ColorScienceTables t = make_colorscience_tables(pack);
    ASSERT_EQ(t.to_linear.size(), N);
    ASSERT_EQ(t.to_log.size(), N);

    EXPECT_EQ(t.cv_min, 0.0f);
    EXPECT_EQ(t.cv_max, 1.0f);
    // The linear domain is the decoded code value domain. For LogC3 it runs from about -0.017 at
    // code value 0 to about 55 at code value 1, so the encoding table also covers slightly
    // negative light.
    EXPECT_EQ(t.lin_min, logc3_decode(0.0f));
    EXPECT_EQ(t.lin_max, logc3_decode(1.0f));
    // Exact, because mid_cv is read from the pack's own encoding curve. The formula on the next
    // line is matched within a tolerance, as the spline joins its knots with chords.
    EXPECT_EQ(t.mid_cv, at(pack.lin_to_cv(), 0.18f));
    EXPECT_NEAR(t.mid_cv, logc3_encode(0.18f), 1e-5) << "LogC3 mid grey, about 0.391";

    // Mid grey is stored twice, as the end of the lower half and the start of the upper half, so
    // interpolation in either half reaches the split without crossing into the other step size.
    EXPECT_EQ(t.to_linear[8191], t.to_linear[8192]);
    EXPECT_EQ(t.to_log[8191], t.to_log[8192]);
    EXPECT_NEAR(t.to_log[8191], t.mid_cv, 1e-6);
    EXPECT_NEAR(t.to_linear[8192], 0.18f, 1e-5);

    // The end entries must be exact curve values: rounding in the position arithmetic may not push
    // them off the domain ends.
    EXPECT_EQ(t.to_linear[0], at(pack.cv_to_lin(), t.cv_min));
    EXPECT_EQ(t.to_linear[last], at(pack.cv_to_lin(), t.cv_max));
    EXPECT_EQ(t.to_log[0], at(pack.lin_to_cv(), t.lin_min));
    EXPECT_EQ(t.to_log[last], at(pack.lin_to_cv(), t.lin_max));
}

TEST(ColorScienceTables, EveryEntryIsTheCurveAtItsPositionAndFollowsLogC3) {
    const camerapack::pack pack = logc3_pack();
    const ColorScienceTables t = make_colorscience_tables(pack);
    // Mismatches are counted and checked once after the loop, so a broken table gives one failure
    // instead of thousands.
    int off_pack = 0, off_curve = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const float cv = cv_position(t, i);
        const float lin = lin_position(t, i);
        if (t.to_linear[i] != at(pack.cv_to_lin(), cv) || t.to_log[i] != at(pack.lin_to_cv(), lin)) ++off_pack;
        // The pack's 1024 chords stay within 1e-4 of the published curve.
        const double want_lin = logc3_decode(cv);
        const double want_cv = logc3_encode(lin);
        // The linear tolerance scales with the value, since 1e-4 of 55 is 0.0055 while 1e-4 of
        // grey is 0.000018, and the added 1e-6 covers entries near zero. Code values stay between
        // 0 and 1, so a fixed tolerance suits them.
        if (std::abs(t.to_linear[i] - want_lin) > 1e-4 * std::abs(want_lin) + 1e-6 ||
            std::abs(t.to_log[i] - want_cv) > 1e-4)
            ++off_curve;
    }
    EXPECT_EQ(off_pack, 0);
    EXPECT_EQ(off_curve, 0);
}

TEST(ColorScienceTables, EachBoundRowPairsPositionsAndValuesOfOneCurve) {
    const camerapack::pack pack = logc3_pack();
    const ColorScienceTables t = make_colorscience_tables(pack);
    // One row of bounds: first is the index of the earlier of its two neighbouring entries, and
    // decode picks the table and the axis that go with it.
    struct Case {
        int row;
        std::size_t first;
        bool decode;
    };
    // Rows 0 and 1 hold the lower and upper end of the decoding table, rows 2 and 3 those of the
    // encoding table. Each row is (x0, y0, x1, y1), so N - 2 selects the last two entries.
    for (const Case c : {Case{0, 0, true}, Case{1, N - 2, true}, Case{2, 0, false}, Case{3, N - 2, false}}) {
        SCOPED_TRACE("row " + std::to_string(c.row));
        const gpu::float4 r = t.bounds[c.row];
        const auto& table = c.decode ? t.to_linear : t.to_log;
        const float x0 = c.decode ? cv_position(t, c.first) : lin_position(t, c.first);
        const float x1 = c.decode ? cv_position(t, c.first + 1) : lin_position(t, c.first + 1);
        EXPECT_EQ(r.x, x0);
        EXPECT_EQ(r.y, table[c.first]);
        EXPECT_EQ(r.z, x1);
        EXPECT_EQ(r.w, table[c.first + 1]);
        const auto& curve = c.decode ? pack.cv_to_lin() : pack.lin_to_cv();
        EXPECT_EQ(r.y, at(curve, r.x)) << "first point on the curve";
        EXPECT_EQ(r.w, at(curve, r.z)) << "second point on the curve";
    }
    // Exact inverses on matching knots: the lower end is (cv_min, lin_min).
    EXPECT_EQ(t.bounds[0].x, t.cv_min);
    EXPECT_EQ(t.bounds[0].y, t.lin_min);
    // The encoding table's top point is the decoding table's top point with its coordinates
    // swapped, so a value at the upper end survives a round trip.
    EXPECT_EQ(t.bounds[3].z, t.lin_max);
    EXPECT_EQ(t.bounds[3].w, t.cv_max);
}

// A LogC3 super-white continues along the camera's own curve: the straight
// line through the curve's last two knots, about 88 at code value 1.0645 (a
// row pairing the samples of both tables would slope towards about 200).
TEST(ColorScienceTables, LogC3BeyondTheTableEndsContinuesAlongTheCurve) {
    const std::size_t knots = 1024;
    const camerapack::pack pack = logc3_pack(knots);
    const ColorScienceTables t = make_colorscience_tables(pack);
    const std::vector<float> kcv = velmora_test::logc3_knots_cv(knots);
    const ref::texture to_linear = table_texture(t.to_linear);
    const ref::texture to_log = table_texture(t.to_log);
    // Decoding passes rows 0 and 1 with mid_cv as the split, and encoding passes rows 2 and 3 with
    // 0.18. The split must belong to the same axis as the rows, or the kernel would look up the
    // wrong half.
    const auto decode = [&](double v) {
        return ref::apply_transfer_function({v, v, v, 1}, row(t.bounds[0]), t.mid_cv, row(t.bounds[1]), to_linear).x;
    };
    const auto encode = [&](double v) {
        return ref::apply_transfer_function({v, v, v, 1}, row(t.bounds[2]), 0.18, row(t.bounds[3]), to_log).x;
    };

    const double super_white = 1.0645;
    // The last table step is narrower than the last knot interval, so the table's final two
    // entries lie on the pack's final chord and share its slope. Worked through: about 55.1 at
    // code value 1, plus 0.0645 times a slope near 510, gives about 88.
    const double want_high = line(kcv[knots - 2], logc3_decode(kcv[knots - 2]), 1.0, logc3_decode(1.0f), super_white);
    EXPECT_NEAR(decode(super_white), want_high, 1e-3 * want_high);
    EXPECT_NEAR(decode(super_white), 88.0, 0.5);
    const double below = -0.05;
    // Below zero the first chord is continued: about -0.017 minus 0.05 times a slope of 0.186, or
    // roughly -0.027. The result is negative light, not a clamp to lin_min.
    EXPECT_NEAR(decode(below), line(0.0, logc3_decode(0.0f), kcv[1], logc3_decode(kcv[1]), below), 1e-5);

    // Above lin_max the encoder goes on past 1: about 1 + 45 / 511, or 1.09.
    const double bright = 100.0;
    const double l0 = logc3_decode(kcv[knots - 2]), l1 = logc3_decode(1.0f);
    EXPECT_NEAR(encode(bright), line(l0, logc3_encode(static_cast<float>(l0)), l1, 1.0, bright), 1e-4);
    // This lies below lin_min, about -0.017, so the expected code value is negative, about -0.18.
    const double dark = -0.05;
    const double d0 = logc3_decode(0.0f), d1 = logc3_decode(kcv[1]);
    EXPECT_NEAR(encode(dark), line(d0, 0.0, d1, logc3_encode(static_cast<float>(d1)), dark), 1e-4);

    // Inside the tables the same path samples the curve.
    // Inside the tables the same path samples the curve (the kernel reads
    // half a table step off its entries: about 4e-4 of LogC3's value).
    for (double v : {0.1, 0.391, 0.5, 0.9})
        EXPECT_NEAR(decode(v), logc3_decode(static_cast<float>(v)), 5e-4 * logc3_decode(static_cast<float>(v)) + 1e-5);
}

TEST(ColorScienceTables, LinearCurveStartingAboveMidGreyHoldsItsFirstValueInTheLowerHalf) {
    camerapack::pack pack(0x88001);
    // lin_min is 0.25, above the 0.18 split, so the lower half spans 0.25 to 0.18 and no position
    // in it lies inside the curve. Its entries must hold the first knot's y, 0.2, rather than
    // continue the slope below it.
    pack.set_cv_to_lin(curve_of({{0.2f, 0.25f}, {0.9f, 4.0f}}));
    pack.set_lin_to_cv(curve_of({{0.25f, 0.2f}, {4.0f, 0.9f}}));
    const ColorScienceTables t = make_colorscience_tables(pack);
    EXPECT_EQ(t.lin_min, 0.25f);
    for (std::size_t i = 0; i < 8192; ++i) ASSERT_EQ(t.to_log[i], 0.2f) << i;
    EXPECT_GT(t.to_log[last], 0.89f);
}

TEST(ColorScienceTables, PackWithoutCurvesOrNamedCurveGivesZeroTables) {
    const camerapack::pack pack(0x88001);
    const ColorScienceTables t = make_colorscience_tables(pack);
    // With no curve to take a domain from, both axes fall back to 0 to 1, which keeps the table
    // positions distinct although the values are zero.
    EXPECT_EQ(t.lin_min, 0.0f);
    EXPECT_EQ(t.lin_max, 1.0f);
    EXPECT_EQ(t.cv_min, 0.0f);
    EXPECT_EQ(t.cv_max, 1.0f);
    EXPECT_EQ(t.mid_cv, 0.0f);
    for (std::size_t i = 0; i < N; ++i) {
        ASSERT_EQ(t.to_linear[i], 0.0f);
        ASSERT_EQ(t.to_log[i], 0.0f);
    }
    // The rows' values are 0; their positions are the domains' own.
    for (const gpu::float4& r : t.bounds) {
        EXPECT_EQ(r.y, 0.0f);
        EXPECT_EQ(r.w, 0.0f);
    }
    EXPECT_EQ(t.bounds[0].x, 0.0f);
    EXPECT_EQ(t.bounds[1].z, 1.0f);
    EXPECT_EQ(t.bounds[2].x, 0.0f);
    EXPECT_EQ(t.bounds[3].z, 1.0f);
}

TEST(ColorScienceTables, SinglePointCurvesFillTheirTablesWithTheirY) {
    camerapack::pack pack(0x88001);
    // A one-point curve has no segment to interpolate, so its y is expected at any position, on
    // both sides of the point. That includes mid grey: 0.18 lies below the point at 1.0 and still
    // gives 0.7.
    pack.set_cv_to_lin(curve_of({{0.4f, 2.5f}}));
    pack.set_lin_to_cv(curve_of({{1.0f, 0.7f}}));
    const ColorScienceTables t = make_colorscience_tables(pack);
    for (std::size_t i = 0; i < N; ++i) {
        ASSERT_EQ(t.to_linear[i], 2.5f) << i;
        ASSERT_EQ(t.to_log[i], 0.7f) << i;
    }
    EXPECT_EQ(t.mid_cv, 0.7f);
}

// A pack that names its curve but carries no curve pair is sampled from the
// named curve instead of rendering black.
TEST(ColorScienceTables, NamedCurveWithoutCurvePairIsSampledFromTheNamedCurve) {
    for (const auto range : {colorscience::data_range::limited, colorscience::data_range::full}) {
        SCOPED_TRACE(static_cast<int>(range));
        camerapack::pack pack(0x88001);
        // Setting the curve name and range but no splines makes the builder take its samples from
        // the named curve's formula.
        pack.set_gamma(colorscience::gamma::logc3);
        pack.set_data_range(range);
        const ColorScienceTables t = make_colorscience_tables(pack);
        // The library converts whole RGB triples, so the value goes into all three channels and
        // one is read back.
        const auto decode = [range](float v) {
            return colorscience::gamma::logc_to_linear<float>({v, v, v}, range).x;
        };
        const auto encode = [range](float v) {
            return colorscience::gamma::linear_to_logc<float>({v, v, v}, range).x;
        };
        EXPECT_EQ(t.cv_min, 0.0f);
        EXPECT_EQ(t.cv_max, 1.0f);
        EXPECT_EQ(t.lin_min, decode(0.0f));
        EXPECT_EQ(t.lin_max, decode(1.0f));
        // Values from the decoder are compared exactly, but encoded ones within 1e-6, because
        // to_log is obtained by inverting the decoder and not by calling the published encoder.
        EXPECT_NEAR(t.mid_cv, encode(0.18f), 1e-6);
        int off = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (t.to_linear[i] != decode(cv_position(t, i))) ++off;
            if (std::abs(t.to_log[i] - encode(lin_position(t, i))) > 1e-6) ++off;
        }
        EXPECT_EQ(off, 0);
        EXPECT_NEAR(t.to_linear[8192], 0.18f, 1e-5);
        EXPECT_EQ(t.bounds[1].z, 1.0f);
        EXPECT_EQ(t.bounds[1].w, decode(1.0f));
    }
}

// Which code value a pack reads for mid grey, by its data range. A curve's
// published code values are those of a legal-range signal: Sony puts S-Log3
// grey at 10-bit code 420, which its table gives as 41 % IRE, (420 - 64) /
// 876; RED puts Log3G10 grey at 1/3. A limited-range pack reads the published
// value; a full-range pack reads the same light at (published - 64/1023) /
// (876/1023), the legal signal stretched over the full range.
TEST(ColorScienceTables, DataRangeDecidesWhichCodeValueAPackReadsForMidGrey) {
    struct grey_case {
        colorscience::gamma::type curve;
        colorscience::data_range::type range;
        double code;
    };
    const double lo = 64.0 / 1023.0, sc = 876.0 / 1023.0;
    // For S-Log3 the two codes are 420 / 1023 = 0.4106 and 356 / 876 = 0.4064. For Log3G10 they
    // are 0.3333 and (0.3333 - 0.0626) / 0.8563 = 0.3162.
    for (const grey_case c : {grey_case{colorscience::gamma::slog3, colorscience::data_range::limited, 420.0 / 1023.0},
                              grey_case{colorscience::gamma::slog3, colorscience::data_range::full, (420.0 - 64.0) / 876.0},
                              grey_case{colorscience::gamma::ipp2, colorscience::data_range::limited, 1.0 / 3.0},
                              grey_case{colorscience::gamma::ipp2, colorscience::data_range::full, (1.0 / 3.0 - lo) / sc}}) {
        SCOPED_TRACE(std::to_string(c.curve) + " range " + std::to_string(c.range));
        camerapack::pack pack(0x88001);
        pack.set_gamma(c.curve);
        pack.set_data_range(c.range);
        const ColorScienceTables t = make_colorscience_tables(pack);
        // The two S-Log3 codes are only about 0.004 apart, so the tolerance must be far below that
        // to tell the ranges apart.
        EXPECT_NEAR(t.mid_cv, c.code, 5e-6);
        // The decoding table gives back grey at that code.
        EXPECT_NEAR(t.to_linear[8192], 0.18, 1e-5);
    }
    // Sony's table: 420 is 41 % IRE.
    EXPECT_NEAR((420.0 - 64.0) / 876.0, 0.41, 0.005);
}

// Every named curve, in both data ranges: finite tables that are inverses of
// each other and pass through mid grey (D-Log M's published encoder is a
// separate fit, not finite over the whole range; the tables never use it).
TEST(ColorScienceTables, EveryNamedCurveGivesInverseTablesThroughMidGrey) {
    // The loop walks the library's decoder map, so a curve added there is tested without a change
    // here.
    for (const auto& [id, decoder] : colorscience::gamma::log_to_linear_map) {
        for (const auto range : {colorscience::data_range::limited, colorscience::data_range::full}) {
            SCOPED_TRACE("curve " + std::to_string(static_cast<int>(id)) + " range " +
                         std::to_string(static_cast<int>(range)));
            camerapack::pack pack(0x88001);
            pack.set_gamma(id);
            pack.set_data_range(range);
            const ColorScienceTables t = make_colorscience_tables(pack);
            const auto decode = [&decoder, range](float v) { return decoder({v, v, v}, range).x; };
            // to_log holds the smallest code value that decodes to the entry's
            // linear value (D-Log M's decoder jumps at code value 0.2).
            int off = 0;
            for (std::size_t i = 0; i < N; ++i) {
                if (!std::isfinite(t.to_linear[i]) || !std::isfinite(t.to_log[i])) ++off;
                const float lin = lin_position(t, i);
                // Relative above 1 and absolute below it, because the named curves reach very
                // different linear maxima.
                const float tol = 1e-4f * std::max(1.0f, std::abs(lin));
                // Two one-sided checks replace an equality test. The entry must decode to at least
                // its linear value, and a code value 1e-6 lower must not decode above it. Where a
                // decoder jumps, a linear value inside the gap has no exact code value, yet the
                // upper edge of the jump passes both checks.
                if (decode(t.to_log[i]) < lin - tol || decode(t.to_log[i] - 1e-6f) > lin + tol) ++off;
            }
            EXPECT_EQ(off, 0);
            EXPECT_NEAR(t.to_linear[8192], 0.18f, 1e-4);
            // An empty or reversed linear domain would leave the encoding table without a usable
            // step.
            EXPECT_LT(t.lin_min, t.lin_max);
        }
    }
}

TEST(ColorScienceTables, NamedCurveWithoutDefinitionIsRefused) {
    // These ids have no decoder to sample. The builder must throw for them, unlike a pack that
    // names no curve at all, which gets zero tables.
    for (const int id : {14, 15, 99, -3}) {
        camerapack::pack pack(0x88001);
        pack.set_gamma(colorscience::gamma::type(id));
        EXPECT_THROW(make_colorscience_tables(pack), std::invalid_argument) << id;
    }
}

TEST(ColorScienceTables, NamedCurveWithItsOwnCurvePairUsesThePair) {
    camerapack::pack pack(0x88001);
    pack.set_gamma(colorscience::gamma::slog3);
    // The pair is a plain gain of 2, far from S-Log3, so the results show which source was used:
    // lin_max is 2 and mid grey is 0.18 / 2 = 0.09.
    pack.set_cv_to_lin(curve_of({{0.0f, 0.0f}, {1.0f, 2.0f}}));
    pack.set_lin_to_cv(curve_of({{0.0f, 0.0f}, {2.0f, 1.0f}}));
    const ColorScienceTables t = make_colorscience_tables(pack);
    EXPECT_EQ(t.lin_max, 2.0f);
    EXPECT_FLOAT_EQ(t.mid_cv, 0.09f);
    EXPECT_FLOAT_EQ(t.to_linear[last], 2.0f);
}

// ---- the model on the GPU ---------------------------------------------------------

template <typename Backend>
class ColorScienceModelGpu : public velmora_test::RigTest<Backend> {
protected:
    using velmora_test::RigTest<Backend>::queue;
    using velmora_test::RigTest<Backend>::program;

    // Runs apply_transfer_function over `values` and returns the results' x.
    std::vector<float> run_transfer(const std::vector<float>& values, const gpu::float4& left, float mid,
                                    const gpu::float4& right, const TableHolder& table) {
        // The values become one row of grey pixels, so all the colour channels carry the same
        // number and reading x back is enough.
        std::vector<gpu::float4> pixels;
        for (float v : values) pixels.push_back({v, v, v, 1.0f});
        // Takes the texture type of this backend out of the variant. std::get throws if the table
        // was made for the other backend.
        const auto& texture = std::get<Backend::alternative>(table);
        const auto& kernel = program().kernel("apply_transfer_function");
        const unsigned width = static_cast<unsigned>(pixels.size());
        const std::array<std::size_t, 2> grid{pixels.size(), 1};
        if constexpr (Backend::is_opencl) {
            const gpu::cl_context context = gpu::get_context(queue());
            gpu::cl_buffer<gpu::float4> buffer(context, pixels.size());
            gpu::write(queue(), buffer, pixels.data());
            // The kernel takes its arguments by position, so this list and the Metal one below
            // must stay in the same order.
            gpu::execute_kernel<2>(queue(), kernel, grid, buffer, width, 1u, static_cast<int>(width), false, left, mid,
                                   right, static_cast<unsigned>(texture.width), texture);
            gpu::read(queue(), buffer, pixels.data());
        } else {
            gpu::mtl_buffer<gpu::float4> buffer(gpu::get_device(queue()), pixels.size());
            std::memcpy(buffer.contents(), pixels.data(), buffer.bytes);
            gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue());
            gpu::execute_kernel<2>(queue(), kernel, grid, buffer, width, 1u, static_cast<int>(width), false, left, mid,
                                   right, static_cast<unsigned>(texture.width), texture);
            // The scope is ended before the results are copied out, since work that is still being
            // encoded has not written the buffer.
            encoding.end();
            std::memcpy(pixels.data(), buffer.contents(), buffer.bytes);
        }
        std::vector<float> out;
        for (const auto& p : pixels) out.push_back(p.x);
        return out;
    }
};

using Backends = ::testing::Types<velmora_test::OpenClBackend, velmora_test::MetalBackend>;
// Each typed test below runs once per backend, with TypeParam naming it.
TYPED_TEST_SUITE(ColorScienceModelGpu, Backends);

TYPED_TEST(ColorScienceModelGpu, TablesMatricesAndNumbersReachTheGpuUnchanged) {
    camerapack::pack pack = logc3_pack();
    math::matrix4<float> rgb_to_xyz, xyz_to_rgb;
    for (std::size_t i = 0; i < 16; ++i) {
        // All 32 elements differ between and within the two matrices, so a transposed, shifted or
        // swapped upload cannot pass.
        rgb_to_xyz[i] = 0.25f + 0.5f * static_cast<float>(i);
        xyz_to_rgb[i] = -1.0f - static_cast<float>(i);
    }
    pack.set_rgb_to_xyz_matrix(rgb_to_xyz);
    pack.set_xyz_to_rgb_matrix(xyz_to_rgb);
    // The expected tables are built before the pack is moved into the cache, because the
    // moved-from pack can no longer be relied on.
    const ColorScienceTables host = make_colorscience_tables(pack);
    this->add_pack(24, std::move(pack));

    Resource<ColorScienceModel>& entry = this->manager_.load_colorscience_model(this->gpu_key_, this->queue(), 24);
    // The cache key joins the GPU key, the text _CS_ and the profile number, so one profile has a
    // separate model per GPU key.
    ASSERT_EQ(manager_caches(this->manager_).colorscience_models.count("GPU_ID_555_CS_24"), 1u);
    // The returned reference is the cache entry itself, so changes made through it are seen by
    // later loads.
    EXPECT_EQ(&manager_caches(this->manager_).colorscience_models.at("GPU_ID_555_CS_24"), &entry);
    // Loading takes no reference and records no use, so a caller that needs the model to stay has
    // to do that itself.
    EXPECT_EQ(entry.ref_count, 0);
    EXPECT_EQ(entry.last_used, 0);
    EXPECT_EQ(entry.expiry_seconds, 1);

    const ColorScienceModel& model = entry.value;
    EXPECT_EQ(model.lin_min, host.lin_min);
    EXPECT_EQ(model.lin_max, host.lin_max);
    EXPECT_EQ(model.cv_min, host.cv_min);
    EXPECT_EQ(model.cv_max, host.cv_max);
    EXPECT_EQ(model.mid_cv, host.mid_cv);
    EXPECT_EQ(model.bounds, host.bounds);

    const std::vector<float> to_linear = velmora_test::read_back<TypeParam>(this->queue(), model.to_linear);
    const std::vector<float> to_log = velmora_test::read_back<TypeParam>(this->queue(), model.to_log);
    // Exact equality, because the upload must copy the floats without conversion or rounding.
    EXPECT_EQ(to_linear, host.to_linear);
    EXPECT_EQ(to_log, host.to_log);
    // Read back from the GPU, the tables still follow the published curve.
    for (std::size_t i = 0; i < N; i += 97) {
        const float want = logc3_decode(cv_position(host, i));
        ASSERT_NEAR(to_linear[i], want, 1e-4 * std::abs(want) + 1e-6) << i;
    }

    const auto rgb_rows = velmora_test::read_back<TypeParam>(this->queue(), model.rgb_to_xyz);
    const auto xyz_rows = velmora_test::read_back<TypeParam>(this->queue(), model.xyz_to_rgb);
    ASSERT_EQ(rgb_rows.size(), 4u);
    ASSERT_EQ(xyz_rows.size(), 4u);
    // 64 bytes are the 16 floats of a matrix, compared as stored. Element 4 opens the second row
    // with 0.25 + 0.5 * 4 = 2.25, which the last check spells out.
    EXPECT_EQ(std::memcmp(rgb_rows.data(), rgb_to_xyz.data(), 64), 0);
    EXPECT_EQ(std::memcmp(xyz_rows.data(), xyz_to_rgb.data(), 64), 0);
    EXPECT_EQ(rgb_rows[1], (gpu::float4{2.25f, 2.75f, 3.25f, 3.75f})) << "element k is row k";
}

TYPED_TEST(ColorScienceModelGpu, SameProfileTwiceReturnsTheCachedModelWhateverThePackNowHolds) {
    this->add_pack(24, logc3_pack());
    Resource<ColorScienceModel>& first = this->manager_.load_colorscience_model(this->gpu_key_, this->queue(), 24);
    const auto* table = &std::get<TypeParam::alternative>(first.value.to_linear);
    const auto handle = table->handle;
    const float mid_cv = first.value.mid_cv;

    // The pack under the same number now holds a straight line. A load that consulted it again
    // would build a different model, so the unchanged handle and mid_cv show that the lookup ends
    // at the cache.
    camerapack::pack other(0x88001);
    other.set_cv_to_lin(curve_of({{0.0f, 0.0f}, {1.0f, 1.0f}}));
    manager_caches(this->manager_).camera_packs.erase(24);
    this->add_pack(24, std::move(other));

    Resource<ColorScienceModel>& second = this->manager_.load_colorscience_model(this->gpu_key_, this->queue(), 24);
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(std::get<TypeParam::alternative>(second.value.to_linear).handle, handle);
    EXPECT_EQ(second.value.mid_cv, mid_cv);
    EXPECT_EQ(manager_caches(this->manager_).colorscience_models.size(), 1u);

    // Another GPU key builds its own model.
    Resource<ColorScienceModel>& other_key = this->manager_.load_colorscience_model("GPU_ID_5", this->queue(), 24);
    EXPECT_NE(&other_key, &first);
    EXPECT_EQ(manager_caches(this->manager_).colorscience_models.count("GPU_ID_5_CS_24"), 1u);
}

TYPED_TEST(ColorScienceModelGpu, ProfileWithoutCachedPackThrowsAndInsertsNothing) {
    try {
        this->manager_.load_colorscience_model(this->gpu_key_, this->queue(), 31);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        // rfind with position 0 tests for a prefix, which leaves room for standard libraries that
        // add text after the name of the failing call.
        EXPECT_EQ(std::string(e.what()).rfind("unordered_map::at", 0), 0u) << e.what();
    }
    // The pack is looked up before an entry exists. Otherwise the failed load would leave an empty
    // model behind that the next load would take for a hit.
    EXPECT_TRUE(manager_caches(this->manager_).colorscience_models.empty());
}

TYPED_TEST(ColorScienceModelGpu, MovedModelKeepsItsObjectsAndTheSourceHoldsNone) {
    this->add_pack(24, logc3_pack());
    // This refers to the model inside the cache, so the move below empties the cached entry
    // itself.
    ColorScienceModel& cached = this->manager_.load_colorscience_model(this->gpu_key_, this->queue(), 24).value;
    const auto handle = std::get<TypeParam::alternative>(cached.to_log).handle;
    ColorScienceModel moved(std::move(cached));
    EXPECT_EQ(std::get<TypeParam::alternative>(moved.to_log).handle, handle);
    // The source must give up its handle, or both destructors would release the same GPU object.
    EXPECT_EQ(std::get<TypeParam::alternative>(cached.to_log).handle, nullptr);
    EXPECT_EQ(moved.bounds, make_colorscience_tables(logc3_pack()).bounds);
    manager_caches(this->manager_).colorscience_models.clear(); // the moved-from model releases nothing
    // Reading the table after the cache is cleared proves that the moved model alone keeps the
    // texture alive.
    const std::vector<float> to_log = velmora_test::read_back<TypeParam>(this->queue(), moved.to_log);
    EXPECT_EQ(to_log, make_colorscience_tables(logc3_pack()).to_log);
}

// Decoding and encoding through the transfer kernel with the model's rows.
TYPED_TEST(ColorScienceModelGpu, TransferKernelWithTheModelFollowsLogC3InsideAndBeyondTheTables) {
    const std::size_t knots = 1024;
    this->add_pack(24, logc3_pack(knots));
    const ColorScienceModel& m = this->manager_.load_colorscience_model(this->gpu_key_, this->queue(), 24).value;
    const std::vector<float> kcv = velmora_test::logc3_knots_cv(knots);

    // The inputs cover the line below the table, both halves, the split itself and two points
    // above the end. Index 6 is the super-white value checked separately after the loop.
    const std::vector<float> cvs{-0.05f, 0.1f, 0.3f, m.mid_cv, 0.6f, 0.95f, 1.0645f, 1.2f};
    const std::vector<float> lin = this->run_transfer(cvs, m.bounds[0], m.mid_cv, m.bounds[1], m.to_linear);
    const double hi0 = kcv[knots - 2], hi1 = 1.0;
    for (std::size_t i = 0; i < cvs.size(); ++i) {
        const double v = cvs[i];
        double want;
        // Outside 0 to 1 the kernel follows the chord through the outermost two knots, and the
        // LogC3 formula would bend away from it. At 1.2 the chord gives about 157.
        if (v > 1.0) want = line(hi0, logc3_decode(kcv[knots - 2]), hi1, logc3_decode(1.0f), v);
        else if (v < 0.0) want = line(0.0, logc3_decode(0.0f), kcv[1], logc3_decode(kcv[1]), v);
        else want = logc3_decode(cvs[i]);
        EXPECT_NEAR(lin[i], want, 1e-3 * std::abs(want) + 1e-5) << "code value " << v;
    }
    EXPECT_NEAR(lin[6], 88.0, 0.5) << "LogC3 super-white";

    const std::vector<float> lins{-0.02f, 0.01f, 0.18f, 2.0f, 40.0f, 100.0f};
    const std::vector<float> cv = this->run_transfer(lins, m.bounds[2], 0.18f, m.bounds[3], m.to_log);
    const double top0 = logc3_decode(kcv[knots - 2]), top1 = logc3_decode(1.0f);
    for (std::size_t i = 0; i < lins.size(); ++i) {
        const double v = lins[i];
        // Only the upper end needs the chord. At the dark end LogC3 is itself a straight line, so
        // its formula already gives the continued value for -0.02, which lies just below lin_min.
        const double want = v > top1 ? line(top0, kcv[knots - 2], top1, 1.0, v) : logc3_encode(lins[i]);
        EXPECT_NEAR(cv[i], want, 2e-4) << "linear " << v;
    }
}

// A failed upload releases the objects made so far and caches nothing.
int release_count = 0;
// Counts the call and still passes it on, so the objects are really freed while the test watches.
cl_int counting_release(cl_mem memory) {
    ++release_count;
    return platform::opencl::real_functions().ReleaseMemObject(memory);
}
// Refuses the matrix buffers; the tables, textures, are made.
cl_mem failing_create_buffer(cl_context c, cl_mem_flags f, size_t n, void* p, cl_int* err) {
    // Textures and plain buffers arrive through the same entry point, so the flags decide which
    // calls succeed.
    if (velmora_test::is_texture(f)) return platform::opencl::real_functions().CreateBuffer(c, f, n, p, err);
    // OpenCL lets the caller pass null for the error code, so it is written only when there is
    // somewhere to put it.
    if (err) *err = CL_OUT_OF_RESOURCES;
    return nullptr;
}

TEST(ColorScienceModelOpenCl, FailedBufferCreationReleasesTheTablesAndCachesNothing) {
    auto& rig = velmora_test::GpuRig<velmora_test::OpenClBackend>::get();
    ResourceManager manager;
    manager_caches(manager).camera_packs.try_emplace(24, logc3_pack());
    {
        // The override is confined to this block, so the replaced functions do not affect the
        // check on the cache that follows.
        platform::opencl::scoped_override override;
        override.table().CreateBuffer = failing_create_buffer;
        override.table().ReleaseMemObject = counting_release;
        // The counter is global to the file and may hold releases from an earlier run of the test.
        release_count = 0;
        try {
            manager.load_colorscience_model("GPU_ID_555", rig.queue, 24);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to create OCL memory buffer: CL_OUT_OF_RESOURCES");
        }
        // Both tables exist when the first matrix buffer is refused, and the refused buffer has no
        // handle, so exactly two releases are due.
        EXPECT_EQ(release_count, 2) << "both tables released";
    }
    EXPECT_TRUE(manager_caches(manager).colorscience_models.empty());
}

} // namespace

namespace {

// Counts successful and failed creation calls alike, textures included, as both kinds go through
// CreateBuffer.
int gpu_objects_made = 0;
cl_mem counting_create_buffer(cl_context c, cl_mem_flags f, size_t n, void* p, cl_int* e) {
    ++gpu_objects_made;
    return platform::opencl::real_functions().CreateBuffer(c, f, n, p, e);
}

TEST(ColorScienceModelOpenCl, BuildMakesTwoTablesAndTwoBuffersAndACacheHitMakesNothing) {
    auto& rig = velmora_test::GpuRig<velmora_test::OpenClBackend>::get();
    ResourceManager manager;
    manager_caches(manager).camera_packs.try_emplace(24, logc3_pack());
    platform::opencl::scoped_override override;
    override.table().CreateBuffer = counting_create_buffer;
    gpu_objects_made = 0;
    Resource<ColorScienceModel>& first = manager.load_colorscience_model("GPU_ID_555", rig.queue, 24);
    // Four objects: the two table textures and one buffer for each of the two matrices.
    EXPECT_EQ(gpu_objects_made, 4);
    // Reset so that the next check sees only the second load, which must return the same entry
    // without allocating.
    gpu_objects_made = 0;
    EXPECT_EQ(&manager.load_colorscience_model("GPU_ID_555", rig.queue, 24), &first);
    EXPECT_EQ(gpu_objects_made, 0);
}

} // namespace
