#pragma once

// Experimental OpenCL kernels the bench times beside the library's own: the
// camera curve and the 3-D lookup over a planar frame (one float plane per
// channel, one value or pixel per work item), the layout in which a CPU
// device can run a work group's items in SIMD lanes, which it does not do for
// items holding float4 pixels; and the HSL curves on four float4 pixels per
// work item, written across the four. They are appended to the library's OpenCL
// text, so they use its helpers; nothing in the product calls them.

namespace vl_bench {

inline constexpr const char* planar_kernels = R"CLC(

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

// apply_channel_tables on one plane: channel `component` of the float4 tables.
__kernel void vl_bench_channel_tables_planar(__global float* values, uint count, int component, float low, float high,
                                             float low_value, float low_slope, float high_value, float high_slope,
                                             uint size, vl_texture_1d_float4 table)
{
    const uint i = get_global_id(0);
    if (i >= count)
        return;
    const float2 scaling = channel_table_scaling(low, high, size);
    values[i] = channel_table_at(table, values[i], low, high, scaling, low_value, low_slope, high_value, high_slope,
                                 component);
}

// One channel through its own one-channel table.
DEVICE_INLINE float vl_bench_table_at(vl_texture_1d_float table, float v, float low, float high, float2 scaling,
                                      float low_value, float low_slope, float high_value, float high_slope)
{
    if (v < low)
        return low_value + low_slope * (v - low);
    if (v > high)
        return high_value + high_slope * (v - high);
    return sample_texture_1d(table, scaling.x * v + scaling.y).x;
}

// The same on one plane with the channel's table in a one-channel texture.
__kernel void vl_bench_channel_table_planar_scalar(__global float* values, uint count, float low, float high,
                                                   float low_value, float low_slope, float high_value,
                                                   float high_slope, uint size, vl_texture_1d_float table)
{
    const uint i = get_global_id(0);
    if (i >= count)
        return;
    const float2 scaling = channel_table_scaling(low, high, size);
    values[i] = vl_bench_table_at(table, values[i], low, high, scaling, low_value, low_slope, high_value, high_slope);
}

// apply_channel_tables over float4 pixels with one one-channel texture per channel.
__kernel void vl_bench_channel_tables_scalar(__global float4* buffer, uint width, uint height, uint pitch,
                                             float low, float high, float4 low_value, float4 low_slope,
                                             float4 high_value, float4 high_slope, uint size,
                                             vl_texture_1d_float red, vl_texture_1d_float green,
                                             vl_texture_1d_float blue)
{
    const uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    const float2 scaling = channel_table_scaling(low, high, size);
    const uint index = y * pitch + x;
    float4 v = buffer[index];
    v.x = vl_bench_table_at(red, v.x, low, high, scaling, low_value.x, low_slope.x, high_value.x, high_slope.x);
    v.y = vl_bench_table_at(green, v.y, low, high, scaling, low_value.y, low_slope.y, high_value.y, high_slope.y);
    v.z = vl_bench_table_at(blue, v.z, low, high, scaling, low_value.z, low_slope.z, high_value.z, high_slope.z);
    buffer[index] = v;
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

// apply_hsl_curves on four float4 pixels per work item (count a multiple of
// 4), the arithmetic written across the four pixels so that each float4
// value holds one quantity of four pixels: several pixels per work item
// on today's frame layout.
DEVICE_INLINE float4 vl_bench_hsl_saturation4(float4 r, float4 g, float4 b)
{
    r = clamp(r, 0.0f, 1.0f);
    g = clamp(g, 0.0f, 1.0f);
    b = clamp(b, 0.0f, 1.0f);
    const float4 mx = fmax(fmax(r, g), b), mn = fmin(fmin(r, g), b);
    const float4 delta = mx - mn, sum = mx + mn;
    const float4 s = delta / select(2.0f - sum, sum, sum < 1.0f);
    return select(s, (float4)(0.0f), fabs(delta) < epsilon);
}

DEVICE_INLINE float4 vl_bench_pow5(float4 v)
{
    const float4 v2 = v * v;
    return v2 * v2 * v;
}

__kernel void vl_bench_hsl_four(__global float4* buffer, uint count, uint size, vl_texture_1d_float4 texture_normalized)
{
    DEVICE_GROUP_CONSTANT(hue_rotation_frame, frame, make_hue_rotation_frame());
    const uint i = 4u * get_global_id(0);
    if (i >= count)
        return;
    const float2 scaling = curve_scaling(size);
    const float4 p0 = buffer[i], p1 = buffer[i + 1], p2 = buffer[i + 2], p3 = buffer[i + 3];
    const float4 R = (float4)(p0.x, p1.x, p2.x, p3.x), G = (float4)(p0.y, p1.y, p2.y, p3.y),
                 B = (float4)(p0.z, p1.z, p2.z, p3.z);
    // Hue and lightness.
    const float4 mx = fmax(fmax(R, G), B), mn = fmin(fmin(R, G), B), delta = mx - mn;
    const float4 kd = 1.0f / (6.0f * fmax(delta, epsilon));
    float4 h = select(select(2.0f / 3.0f + (R - G) * kd, 1.0f / 3.0f + (B - R) * kd, G == mx), (G - B) * kd, R == mx);
    h = select(h, h + 1.0f, h < 0.0f);
    h = select(h, h - 1.0f, h > 1.0f);
    h = select(h, (float4)(0.0f), fabs(delta) < epsilon);
    const float4 lightness = (mx + mn) / 2.0f;
    const float4 k0 = sample_texture_1d(texture_normalized, scaling.x * h.x + scaling.y);
    const float4 k1 = sample_texture_1d(texture_normalized, scaling.x * h.y + scaling.y);
    const float4 k2 = sample_texture_1d(texture_normalized, scaling.x * h.z + scaling.y);
    const float4 k3 = sample_texture_1d(texture_normalized, scaling.x * h.w + scaling.y);
    const float4 KX = (float4)(k0.x, k1.x, k2.x, k3.x), KY = (float4)(k0.y, k1.y, k2.y, k3.y),
                 KZ = (float4)(k0.z, k1.z, k2.z, k3.z);
    // Hue rotation by 2 pi KX (sin_cos across the four pixels).
    const matrix3 ta = frame.to_axis, fa = frame.from_axis;
    const float4 ax = R * ta.m[0][0] + G * ta.m[1][0] + B * ta.m[2][0];
    const float4 ay = R * ta.m[0][1] + G * ta.m[1][1] + B * ta.m[2][1];
    const float4 az = R * ta.m[0][2] + G * ta.m[1][2] + B * ta.m[2][2];
    const float4 rot = (KX + 0.25f) * (M_PI_2 - -M_PI_2) / 0.5f + -M_PI_2;
    const float4 q = rint(rot * 0.636619772f);
    const float4 rr = (rot - q * 1.57079625f) - q * 7.54978995e-8f;
    const float4 r2 = rr * rr;
    const float4 sn = rr * (1.0f + r2 * (-1.66666667e-1f + r2 * (8.33333333e-3f + r2 * (-1.98412698e-4f + r2 * 2.75573192e-6f))));
    const float4 cs = 1.0f + r2 * (-0.5f + r2 * (4.16666667e-2f + r2 * (-1.38888889e-3f + r2 * 2.48015873e-5f)));
    const int4 quadrant = convert_int4(q) & 3;
    const float4 sine0 = select(sn, cs, (quadrant & 1) != 0), cosine0 = select(cs, sn, (quadrant & 1) != 0);
    const float4 sine = select(sine0, -sine0, (quadrant & 2) != 0);
    const float4 cosine = select(cosine0, -cosine0, ((quadrant + 1) & 2) != 0);
    const float4 bx = ax * cosine - ay * sine, by = ax * sine + ay * cosine;
    float4 xr = bx * fa.m[0][0] + by * fa.m[1][0] + az * fa.m[2][0];
    float4 xg = bx * fa.m[0][1] + by * fa.m[1][1] + az * fa.m[2][1];
    float4 xb = bx * fa.m[0][2] + by * fa.m[1][2] + az * fa.m[2][2];
    // Saturation 1 + 2 KY about the luma.
    const float4 sat = (KY + 0.25f) * (1.5f - 0.5f) / 0.5f + 0.5f;
    float4 l = 0.2126f * xr + 0.7152f * xg + 0.0722f * xb;
    float4 gl = (1.0f - sat) * l;
    const float4 qr = gl + sat * xr, qg = gl + sat * xg, qb = gl + sat * xb;
    // Luminance gain with its roll-offs.
    const float4 low = select(vl_bench_pow5(2.0f * lightness + 0.25f) - 0.0009765625f, (float4)(0.0f), lightness < 0.0f);
    const float4 high = select(vl_bench_pow5(2.25f - 2.0f * lightness) - 0.0009765625f, (float4)(0.0f), lightness > 1.0f);
    const float4 d = 3.5f * lightness - 1.75f;
    const float4 mid = 1.0f - d * d;
    float4 gain = KZ * select(select(mid, high, lightness >= 1.0f - 0.25066f), low, lightness <= 0.25066f);
    const float4 s = vl_bench_hsl_saturation4(R, G, B);
    const float4 e = 1.1f - s;
    gain *= select(1.0f - e * e + 0.01f, vl_bench_pow5(3.0f * s + 0.19f) - 0.0002476099f, s <= 0.12084f);
    gain = (gain + 0.25f) * (1.5f - 0.5f) / 0.5f + 0.5f;
    const float4 gain_sat = select((1.0f - gain) * 0.15f, (gain - 1.0f) * 0.3f, gain >= 1.0f);
    const float4 sq = vl_bench_hsl_saturation4(qr, qg, qb);
    const float4 target = sq + (1.0f - sq) * gain_sat;
    const float4 g_r = qr * gain, g_g = qg * gain, g_b = qb * gain;
    const float4 sg = vl_bench_hsl_saturation4(g_r, g_g, g_b);
    const float4 s2 = (target - sg + 1.0f) * (2.0f - 0.0f) / 2.0f + 0.0f;
    l = 0.2126f * g_r + 0.7152f * g_g + 0.0722f * g_b;
    gl = (1.0f - s2) * l;
    xr = gl + s2 * g_r;
    xg = gl + s2 * g_g;
    xb = gl + s2 * g_b;
    buffer[i] = (float4)(xr.x, xg.x, xb.x, p0.w);
    buffer[i + 1] = (float4)(xr.y, xg.y, xb.y, p1.w);
    buffer[i + 2] = (float4)(xr.z, xg.z, xb.z, p2.w);
    buffer[i + 3] = (float4)(xr.w, xg.w, xb.w, p3.w);
}
)CLC";

}  // namespace vl_bench
