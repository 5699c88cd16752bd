/*
 * Holds OpenCL C source in one string constant, to be compiled after the library's text because it
 * calls helpers such as make_transfer_curve, vl_texel_position and hsl_curves_at that it does not
 * define. Each kernel runs over a one-dimensional range, takes its global id as the index of a
 * value or pixel, and overwrites the planes in place. An id at or past count returns at once, so a
 * global size rounded up to a multiple of the work group size does no harm. The curve and table
 * kernels handle one plane per launch, while the lattice and HSL kernels need all three planes
 * together, since each result there depends on the whole pixel.
 */
#pragma once

// Experimental OpenCL kernels the bench times beside the library's own: the
// camera curve, the 3-D lookup, the baked tables and the HSL curves over a
// planar frame (one float plane per channel, one value or pixel per work
// item), a layout in which a CPU device can run a work group's items in SIMD
// lanes. They are appended to the library's OpenCL
// text, so they use its helpers; nothing in the product calls them.

namespace vl_bench {

// In the lattice kernel, scale and offset put 0 and 1 on the centres of the first and last texels:
// with size 64 they give 0.5/64 and 63.5/64. r00 to r11 are the starts of the four rows around the
// point, so y 2, z 1 at size 64 starts at 64 * (2 + 64) = 4224. All inputs are read before the
// first plane is written. channel_table_at skips one leading float4, then component * size floats.
// It reads the table before testing low and high, so vl_texel_position must return indexes within
// the table for values outside that range too.
inline constexpr const char* planar_kernels = R"CLC(

// The one-value forms of the library's camera curve and baked table (the
// library takes them as lanes).
DEVICE_INLINE float transfer_curve_at(const transfer_curve c, float v, vl_texture_1d_float texture)
{
    if (v < c.lo)
        return c.left.y + (v - c.left.x) * c.left_slope;
    if (v > c.hi)
        return c.right.y + (v - c.right.x) * c.right_slope;
    const float p = v < c.mid ? (v - c.lo) * c.below_scale : c.half_size + (v - c.mid) * c.above_scale;
    return sample_texture_1d(texture, (p + 0.5f) * c.inv_size).x;
}

// The tables lie planar: channel c's size values from float c * size on.
DEVICE_INLINE float channel_table_at(vl_texture_1d_float4 table, uint size, float v, float low, float high,
                                     float2 scaling, float low_value, float low_slope, float high_value,
                                     float high_slope, int component)
{
    int i0, i1;
    const float a = vl_texel_position(scaling.x * v + scaling.y, size, &i0, &i1);
    __global const float* t = (__global const float*)(table + 1) + component * (int)size;
    const float inside = (1.0f - a) * t[i0] + a * t[i1];
    return v < low ? low_value + low_slope * (v - low) : v > high ? high_value + high_slope * (v - high) : inside;
}

// apply_transfer_function over count values of one plane.
__kernel void vl_bench_transfer_planar(__global float* values, uint count, float4 left_bounds, float mid,
                                       float4 right_bounds, uint texture_size, vl_texture_1d_float table)
{
    const uint i = get_global_id(0);
    if (i >= count)
        return;
    const transfer_curve curve = make_transfer_curve(left_bounds, mid, right_bounds, texture_size);
    values[i] = transfer_curve_at(curve, values[i], table);
}

// apply_3d_lut over count pixels of three planes, the lattice in three planes
// of size^3 values, red fastest.
__kernel void vl_bench_lut3d_planar(__global float* r, __global float* g, __global float* b, uint count, uint size,
                                    __global const float* lut_r, __global const float* lut_g,
                                    __global const float* lut_b)
{
    const uint i = get_global_id(0);
    if (i >= count)
        return;
    const float n = (float)size;
    const float scale = (n - 1.0f) / n, offset = 0.5f / n;
    int x0, x1, y0, y1, z0, z1;
    const float a = vl_texel_position(r[i] * scale + offset, size, &x0, &x1);
    const float c = vl_texel_position(g[i] * scale + offset, size, &y0, &y1);
    const float e = vl_texel_position(b[i] * scale + offset, size, &z0, &z1);
    const int s = (int)size;
    const int r00 = s * (y0 + s * z0), r10 = s * (y1 + s * z0), r01 = s * (y0 + s * z1), r11 = s * (y1 + s * z1);
#define VL_TRILINEAR(t)                                                                                       \
    ((1.0f - e) * ((1.0f - c) * ((1.0f - a) * t[r00 + x0] + a * t[r00 + x1]) +                               \
                   c * ((1.0f - a) * t[r10 + x0] + a * t[r10 + x1])) +                                        \
     e * ((1.0f - c) * ((1.0f - a) * t[r01 + x0] + a * t[r01 + x1]) + c * ((1.0f - a) * t[r11 + x0] + a * t[r11 + x1])))
    const float out_r = VL_TRILINEAR(lut_r), out_g = VL_TRILINEAR(lut_g), out_b = VL_TRILINEAR(lut_b);
#undef VL_TRILINEAR
    r[i] = out_r;
    g[i] = out_g;
    b[i] = out_b;
}

// apply_channel_tables on one plane: channel `component`'s table.
__kernel void vl_bench_channel_tables_planar(__global float* values, uint count, int component, float low, float high,
                                             float low_value, float low_slope, float high_value, float high_slope,
                                             uint size, vl_texture_1d_float4 table)
{
    const uint i = get_global_id(0);
    if (i >= count)
        return;
    const float2 scaling = channel_table_scaling(low, high, size);
    values[i] = channel_table_at(table, size, values[i], low, high, scaling, low_value, low_slope, high_value,
                                 high_slope, component);
}

// apply_hsl_curves over count pixels of three planes.
__kernel void vl_bench_hsl_planar(__global float* r, __global float* g, __global float* b, uint count, uint size,
                                  vl_texture_1d_float4 texture_normalized)
{
    DEVICE_GROUP_CONSTANT(hue_rotation_frame, frame, make_hue_rotation_frame());
    const uint i = get_global_id(0);
    if (i >= count)
        return;
    const float4 out = hsl_curves_at(&frame, curve_scaling(size), texture_normalized, (float4)(r[i], g[i], b[i], 1.0f));
    r[i] = out.x;
    g[i] = out.y;
    b[i] = out.z;
}
)CLC";

}  // namespace vl_bench
