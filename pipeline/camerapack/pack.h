#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "colorscience/gamma.h"
#include "math/matrix4.h"
#include "math/spline.h"
#include "math/vector.h"
#include "pipeline/camerapack/chunk_type.h"
#include "pipeline/camerapack/lut.h"

namespace camerapack {

inline constexpr math::matrix4<float> zero_matrix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// One camera profile as loaded from its camera-pack file. Filled through the
// setters by the loader and only read afterwards.
class pack {
public:
    explicit pack(const std::uint32_t& version);

    const std::uint32_t& version() const { return version_; }
    const std::string& model() const { return model_; }
    // 0 (unknown) means the pack's own curve pair defines the transfer curve.
    colorscience::gamma::type gamma() const { return gamma_; }
    colorscience::gamut::type gamut() const { return gamut_; }
    colorscience::data_range::type data_range() const { return data_range_; }
    // Low and high code value of the clipping range; not covered by the checksum.
    math::vector2<float> clipping() const { return clipping_; }
    colorscience::gamma::type target_gamma() const { return target_gamma_; }
    colorscience::gamut::type target_gamut() const { return target_gamut_; }
    const lut& forward_lut() const { return forward_lut_; }
    const lut& reverse_lut() const { return reverse_lut_; }
    // Code value to scene-linear, evaluated at raw x (not normalized).
    const math::linear_spline<float>& cv_to_lin() const { return cv_to_lin_; }
    // Scene-linear to code value, evaluated at raw x (not normalized).
    const math::linear_spline<float>& lin_to_cv() const { return lin_to_cv_; }
    // 0 when the pack names none; callers then use Rec.709 (12).
    colorscience::gamut::type codec_colorspace() const { return codec_colorspace_; }
    // 0 when the pack names none; callers then use Rec.709 gamma (17).
    colorscience::gamma::type codec_transfer_function() const { return codec_transfer_function_; }
    // 2 when the pack names none.
    colorscience::data_range::type codec_data_range() const { return codec_data_range_; }
    const math::matrix4<float>& rgb_to_xyz_matrix() const { return rgb_to_xyz_matrix_; }
    const math::matrix4<float>& xyz_to_rgb_matrix() const { return xyz_to_rgb_matrix_; }
    const math::matrix4<float>& target_rgb_to_xyz_matrix() const { return target_rgb_to_xyz_matrix_; }
    const math::matrix4<float>& target_xyz_to_rgb_matrix() const { return target_xyz_to_rgb_matrix_; }

    void set_manufacturer(const std::string& value) { manufacturer_ = value; }
    void set_model(const std::string& value) { model_ = value; }
    void set_profile(const std::string& value) { profile_ = value; }
    void set_gamma(colorscience::gamma::type value) { gamma_ = value; }
    void set_target_gamma(colorscience::gamma::type value) { target_gamma_ = value; }
    void set_codec_transfer_function(colorscience::gamma::type value) { codec_transfer_function_ = value; }
    void set_gamut(colorscience::gamut::type value) { gamut_ = value; }
    void set_target_gamut(colorscience::gamut::type value) { target_gamut_ = value; }
    void set_codec_colorspace(colorscience::gamut::type value) { codec_colorspace_ = value; }
    void set_data_range(colorscience::data_range::type value) { data_range_ = value; }
    void set_codec_data_range(colorscience::data_range::type value) { codec_data_range_ = value; }
    void set_rgb_to_xyz_matrix(const math::matrix4<float>& value) { rgb_to_xyz_matrix_ = value; }
    void set_xyz_to_rgb_matrix(const math::matrix4<float>& value) { xyz_to_rgb_matrix_ = value; }
    void set_target_rgb_to_xyz_matrix(const math::matrix4<float>& value) { target_rgb_to_xyz_matrix_ = value; }
    void set_target_xyz_to_rgb_matrix(const math::matrix4<float>& value) { target_xyz_to_rgb_matrix_ = value; }
    void set_forward_lut(const lut& value) { forward_lut_ = value; }
    void set_reverse_lut(const lut& value) { reverse_lut_ = value; }
    // The reader hands over what it decoded instead of copying it.
    void set_forward_lut(lut&& value) { forward_lut_ = std::move(value); }
    void set_reverse_lut(lut&& value) { reverse_lut_ = std::move(value); }
    void set_clipping(const math::vector2<float>& value) { clipping_ = value; }
    void set_cv_to_lin(const math::linear_spline<float>& value) { cv_to_lin_ = value; }
    void set_lin_to_cv(const math::linear_spline<float>& value) { lin_to_cv_ = value; }

    // Standard CRC-32 over the loaded values (version and clipping excluded;
    // the curves only when gamma is 0; the codec fields by version).
    std::uint32_t checksum() const;

private:
    std::uint32_t version_;
    std::string model_;
    std::string manufacturer_;
    std::string profile_;
    colorscience::gamma::type gamma_ = colorscience::gamma::type(0);
    colorscience::gamut::type gamut_ = colorscience::gamut::type(0);
    colorscience::data_range::type data_range_ = colorscience::data_range::type(0);
    math::vector2<float> clipping_{0.0f, 1.0f};
    // Fields a pack leaves out stay zero; writers assume the same.
    math::matrix4<float> rgb_to_xyz_matrix_ = zero_matrix;
    math::matrix4<float> xyz_to_rgb_matrix_ = zero_matrix;
    colorscience::gamma::type target_gamma_ = colorscience::gamma::type(0);
    colorscience::gamut::type target_gamut_ = colorscience::gamut::type(0);
    math::matrix4<float> target_rgb_to_xyz_matrix_ = zero_matrix;
    math::matrix4<float> target_xyz_to_rgb_matrix_ = zero_matrix;
    lut forward_lut_;
    lut reverse_lut_;
    math::linear_spline<float> cv_to_lin_;
    math::linear_spline<float> lin_to_cv_;
    colorscience::gamut::type codec_colorspace_ = colorscience::gamut::type(0);
    colorscience::data_range::type codec_data_range_ = colorscience::data_range::type(2);
    colorscience::gamma::type codec_transfer_function_ = colorscience::gamma::type(0);
};

}  // namespace camerapack
