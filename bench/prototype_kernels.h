/*
 * Holds OpenCL C source in one string constant, to be compiled after the library's text, from
 * which it takes remap and interpolate_linear_spline. Both kernels run over a two-dimensional
 * range, drop ids outside width and height, and rewrite a float4 frame in place with w kept as it
 * was. Pitch counts pixels, not bytes, because it multiplies y in an index into float4 elements.
 * The curve kernel sends each channel through vl_bench_transfer_1d to vl_bench_lookup_1d; the
 * lattice kernel does the same clamping and weighting inline on three axes.
 */
#pragma once

// Experimental OpenCL kernels the bench times beside the kernel library's own,
// to show what the texture sampler costs on a CPU device: the same lookups
// read from plain buffers with the sampler's arithmetic written out. They are
// appended to the library's OpenCL text, so they use its helpers; nothing in
// the product calls them.

namespace vl_bench {

// The lookup subtracts 0.5 because texel centres lie at half steps: with n = 4, c = 0.5 gives u =
// 1.5, an even blend of texels 1 and 2. At c = 1, u is clamped to 3 and i1 is held at 3, so
// nothing past the table is read. The curve gives each side of mid half the table: with 8 texels,
// lo to mid covers 0 to 3 and mid to hi covers 4 to 7, mid itself taking texel 4. Values outside
// lo to hi bypass the table and follow the spline.
inline constexpr const char* prototype_kernels = R"CLC(

// Linear filtering with clamp to edge over n texels at normalized coordinate c.
float vl_bench_lookup_1d(__global const float* table, uint n, float c)
{
    const float top = (float)(n - 1);
    const float u = clamp(c * (float)n - 0.5f, 0.0f, top);
    const float f = floor(u);
    const int i0 = (int)f;
    const int i1 = min(i0 + 1, (int)n - 1);
    return mix(table[i0], table[i1], u - f);
}

float vl_bench_transfer_1d(float v, float lo, float mid, float hi, uint n, __global const float* table)
{
    const float size = (float)n;
    const float half_size = 0.5f * size;
    const float p = v < mid ? remap(v, lo, mid, 0.0f, half_size - 1.0f) : remap(v, mid, hi, half_size, size - 1.0f);
    return vl_bench_lookup_1d(table, n, (p + 0.5f) / size);
}

// apply_transfer_function with the table in a buffer.
__kernel void vl_bench_transfer_buffer(__global float4* buffer, uint width, uint height, int pitch,
                                       float4 left_bounds, float mid, float4 right_bounds, uint table_size,
                                       __global const float* table)
{
    const uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    const uint index = y * (uint)pitch + x;
    float4 v = buffer[index];
    float2 points[4] = {left_bounds.xy, left_bounds.zw, right_bounds.xy, right_bounds.zw};
    const float lo = left_bounds.x;
    const float hi = right_bounds.z;
    v.x = (v.x < lo || v.x > hi) ? interpolate_linear_spline(v.x, points, 4, true)
                                 : vl_bench_transfer_1d(v.x, lo, mid, hi, table_size, table);
    v.y = (v.y < lo || v.y > hi) ? interpolate_linear_spline(v.y, points, 4, true)
                                 : vl_bench_transfer_1d(v.y, lo, mid, hi, table_size, table);
    v.z = (v.z < lo || v.z > hi) ? interpolate_linear_spline(v.z, points, 4, true)
                                 : vl_bench_transfer_1d(v.z, lo, mid, hi, table_size, table);
    buffer[index] = v;
}

// apply_3d_lut with the lattice in a buffer (red fastest) and trilinear
// weights computed as the sampler computes them.
__kernel void vl_bench_lut3d_buffer(__global float4* buffer, uint width, uint height, int pitch, uint size,
                                    __global const float4* lut)
{
    const uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    const uint index = y * (uint)pitch + x;
    float4 v = buffer[index];
    const float n = (float)size;
    const float top = n - 1.0f;
    const float3 c = v.xyz * ((n - 1.0f) / n) + (float3)(1.0f / (2.0f * n));
    const float3 p = clamp(c * n - 0.5f, 0.0f, top);
    const float3 f = floor(p);
    const float3 t = p - f;
    const int s = (int)size;
    const int x0 = (int)f.x, y0 = (int)f.y, z0 = (int)f.z;
    const int x1 = min(x0 + 1, s - 1), y1 = min(y0 + 1, s - 1), z1 = min(z0 + 1, s - 1);
    const int r0 = s * (y0 + s * z0), r1 = s * (y1 + s * z0), r2 = s * (y0 + s * z1), r3 = s * (y1 + s * z1);
    const float4 a = mix(mix(lut[r0 + x0], lut[r0 + x1], t.x), mix(lut[r1 + x0], lut[r1 + x1], t.x), t.y);
    const float4 b = mix(mix(lut[r2 + x0], lut[r2 + x1], t.x), mix(lut[r3 + x0], lut[r3 + x1], t.x), t.y);
    v.xyz = mix(a, b, t.z).xyz;
    buffer[index] = v;
}
)CLC";

}  // namespace vl_bench
