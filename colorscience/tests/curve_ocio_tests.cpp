// Transfer curves against OpenColorIO's built-in transforms.
#include <gtest/gtest.h>

#include <OpenColorIO/OpenColorIO.h>

#include <cmath>
#include <string>
#include <vector>

#include "colorscience/gamma.h"

namespace OCIO = OCIO_NAMESPACE;

namespace {

using namespace colorscience;
using vec3 = math::vector3<float>;

// The curve part of a built-in transform: every step before its first matrix
// (camera builtins are curve, then gamut matrix to ACES).
OCIO::ConstCPUProcessorRcPtr curve_of_builtin(const std::string& style, bool inverse) {
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
    OCIO::BuiltinTransformRcPtr builtin = OCIO::BuiltinTransform::Create();
    builtin->setStyle(style.c_str());
    OCIO::GroupTransformRcPtr steps = config->getProcessor(builtin)->createGroupTransform();
    OCIO::GroupTransformRcPtr curve = OCIO::GroupTransform::Create();
    for (int i = 0; i < steps->getNumTransforms(); ++i) {
        OCIO::ConstTransformRcPtr t = steps->getTransform(i);
        if (t->getTransformType() == OCIO::TRANSFORM_TYPE_MATRIX) break;
        curve->appendTransform(t->createEditableCopy());
    }
    EXPECT_GT(curve->getNumTransforms(), 0) << style;
    if (inverse) curve->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
    return config->getProcessor(curve)->getOptimizedCPUProcessor(OCIO::OPTIMIZATION_NONE);
}

float apply(const OCIO::ConstCPUProcessorRcPtr& p, float v) {
    float rgb[3] = {v, v, v};
    p->applyRGB(rgb);
    return rgb[0];
}

struct ocio_case {
    const char* builtin;
    gamma::type id;
    data_range::type range;  // our range whose codes are OpenColorIO's normalised codes
    double code_lo, code_hi;
    double relative;  // LUT-based builtins carry interpolation error
    double absolute;
    bool sampled = false;  // a LUT over codes 0..1: clamped outside
};

const ocio_case kCases[] = {
    {"SONY_SLOG3-SGAMUT3_to_ACES2065-1", gamma::slog3, data_range::limited, 0.02, 0.98, 2e-6, 1e-7},
    // OpenColorIO derives the EI 800 parameters from ARRI's exposure-index
    // formulas, to more digits than the published six-decimal table.
    {"ARRI_ALEXA-LOGC-EI800-AWG_to_ACES2065-1", gamma::logc3, data_range::limited, 0.02, 0.98, 1.5e-5, 1e-7},
    {"PANASONIC_VLOG-VGAMUT_to_ACES2065-1", gamma::vlog, data_range::limited, 0.02, 0.98, 2e-6, 1e-7},
    {"PANASONIC_VLOG-VGAMUT_to_ACES2065-1", gamma::vlog_l, data_range::limited, 0.02, 0.98, 2e-6, 1e-7},
    {"RED_LOG3G10-RWG_to_ACES2065-1", gamma::ipp2, data_range::limited, -0.05, 0.98, 4e-6, 1e-7},
    {"CANON_CLOG2-CGAMUT_to_ACES2065-1", gamma::clog2, data_range::limited, 0.02, 0.98, 2e-5, 2e-6, true},
    {"CANON_CLOG3-CGAMUT_to_ACES2065-1", gamma::clog3, data_range::limited, 0.02, 0.98, 2e-5, 2e-6, true},
    {"ACEScct_to_ACES2065-1", gamma::acescct, data_range::limited, 0.0, 1.0, 2e-6, 1e-7},
    {"ACEScc_to_ACES2065-1", gamma::acescc, data_range::limited, -0.3, 1.4, 2e-5, 1e-7},
    {"CURVE - ACEScct-LOG_to_LINEAR", gamma::acescct, data_range::limited, 0.0, 1.0, 2e-6, 1e-7},
};

TEST(CurveOcio, DecodersMatchOpenColorIOBuiltins) {
    for (const ocio_case& c : kCases) {
        const auto ocio = curve_of_builtin(c.builtin, false);
        const auto& ours = gamma::log_to_linear_map.at(c.id);
        for (int i = 0; i <= 100; ++i) {
            const float v = static_cast<float>(c.code_lo + (c.code_hi - c.code_lo) * i / 100.0);
            const float expect = apply(ocio, v);
            EXPECT_NEAR(ours(vec3(v, v, v), c.range).x, expect, c.relative * std::fabs(expect) + c.absolute)
                << c.builtin << " v=" << v;
        }
    }
}

TEST(CurveOcio, EncodersMatchOpenColorIOBuiltins) {
    for (const ocio_case& c : kCases) {
        const auto ocio = curve_of_builtin(c.builtin, true);
        const auto& ours = gamma::linear_to_log_map.at(c.id);
        for (int i = 0; i <= 100; ++i) {
            // 0.001 .. 10 scene-linear.
            const float l = static_cast<float>(0.001 * std::pow(10000.0, i / 100.0));
            const float expect = apply(ocio, l);
            EXPECT_NEAR(ours(vec3(l, l, l), c.range).x, expect, 20 * c.relative * std::fabs(expect) + c.absolute)
                << c.builtin << " L=" << l;
        }
    }
}

TEST(CurveOcio, NegativesZeroAndSuperWhitesMatchOpenColorIOBuiltins) {
    // What cameras record beyond the nominal range, in both directions, where
    // OpenColorIO has the curve: its Canon builtins are LUTs clamped to codes
    // 0..1, and its ACEScc floors negatives at -0.36 where S-2014-003 gives
    // (log2(2^-16) + 9.72) / 17.52.
    for (const ocio_case& c : kCases) {
        const auto decoder = curve_of_builtin(c.builtin, false);
        const auto encoder = curve_of_builtin(c.builtin, true);
        const auto& decode = gamma::log_to_linear_map.at(c.id);
        const auto& encode = gamma::linear_to_log_map.at(c.id);
        for (float v : {-0.05f, -0.01f, 0.0f, 1.0f, 1.05f}) {
            if (c.sampled && (v < 0.0f || v > 1.0f)) continue;
            const float expect = apply(decoder, v);
            EXPECT_NEAR(decode(vec3(v, v, v), c.range).x, expect, c.relative * std::fabs(expect) + c.absolute)
                << c.builtin << " v=" << v;
        }
        for (float l : {-0.006f, -0.001f, 0.0f, 16.0f, 40.0f}) {
            if (c.id == gamma::acescc && l < 0.0f) continue;
            const float expect = apply(encoder, l);
            if (c.sampled && expect >= 1.0f) continue;
            EXPECT_NEAR(encode(vec3(l, l, l), c.range).x, expect, 20 * c.relative * std::fabs(expect) + c.absolute)
                << c.builtin << " L=" << l;
        }
    }
}

// BT.2100 reference PQ OOTF from scene light (1.0 = 100 here) to display light
// in units of 10,000 cd/m2, as written in the recommendation.
double pq_reference_ootf(double scene) {
    const double e = scene / 100.0 * 59.5208;
    const double prime = e > 0.0003024 * 59.5208 ? 1.099 * std::pow(e, 0.45) - 0.099 : 4.5 * e;
    return 100.0 * std::pow(prime, 2.4) / 10000.0;
}

TEST(CurveOcio, PqDecoderMatchesOpenColorIOThroughTheReferenceOotf) {
    // "CURVE - ST-2084_to_LINEAR" gives display light in units of 100 cd/m2.
    const auto ocio = curve_of_builtin("CURVE - ST-2084_to_LINEAR", false);
    const auto& ours = gamma::log_to_linear_map.at(gamma::st_2084);
    for (int i = 1; i <= 100; ++i) {
        const float v = static_cast<float>(0.1 + 0.9 * i / 100.0);
        const double display = apply(ocio, v) / 100.0;
        const double from_ours = pq_reference_ootf(ours(vec3(v, v, v), data_range::full).x);
        EXPECT_NEAR(from_ours, display, 2e-4 * display + 1e-9) << "v=" << v;
    }
}

TEST(CurveOcio, PqEncoderMatchesOpenColorIOThroughTheReferenceOotf) {
    const auto ocio = curve_of_builtin("CURVE - LINEAR_to_ST-2084", false);
    const auto& ours = gamma::linear_to_log_map.at(gamma::st_2084);
    for (int i = 0; i <= 100; ++i) {
        const float l = static_cast<float>(0.001 * std::pow(100000.0, i / 100.0));  // 0.001 .. 100
        const float display = static_cast<float>(100.0 * pq_reference_ootf(l));      // units of 100 cd/m2
        EXPECT_NEAR(ours(vec3(l, l, l), data_range::full).x, apply(ocio, display), 2e-5) << "L=" << l;
    }
}

TEST(CurveOcio, SrgbAndBt709MatchOpenColorIOExponentWithLinear) {
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
    const auto processor = [&](double gamma_value, double offset) {
        OCIO::ExponentWithLinearTransformRcPtr t = OCIO::ExponentWithLinearTransform::Create();
        const double g[4] = {gamma_value, gamma_value, gamma_value, 1.0};
        const double o[4] = {offset, offset, offset, 0.0};
        t->setGamma(g);
        t->setOffset(o);
        return config->getProcessor(t)->getDefaultCPUProcessor();
    };
    const auto srgb = processor(2.4, 0.055);
    const auto bt709 = processor(1.0 / 0.45, 0.099);
    // OpenColorIO places the break where both segments meet with equal slope;
    // the standards' rounded breaks and slopes differ from that near black, so
    // only the power segments are compared.
    for (int i = 10; i <= 100; ++i) {
        const float v = static_cast<float>(i / 100.0);
        const float s = apply(srgb, v);
        const float b = apply(bt709, v);
        EXPECT_NEAR(gamma::srgb_to_linear(vec3(v, v, v), data_range::limited).x, s, 2e-6 * s + 2e-6) << v;
        EXPECT_NEAR(gamma::rec709_to_linear(vec3(v, v, v), data_range::limited).x, b, 2e-6 * b + 2e-6) << v;
    }
}

}  // namespace
