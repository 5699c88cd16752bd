/*
 * Carries render tests from float pixels to results they can compare, with the GPU API chosen by a
 * template argument. api_objects maps the API tag to the device, queue and program held in the one
 * gpu_env, which is built on first use. A test uploads a frame, leases its resources through
 * test_store, calls render_now and downloads the frame as floats again. record_render follows the
 * same path on Metal but stops before execution and returns the encoded dispatches as plain
 * records. Tests share the queues, so each helper that opens an encoding also closes it by scope.
 */
#pragma once

// Shared pieces of the renderer and histogram tests: one OpenCL and one Metal
// device with their queues and compiled kernel programs, stores built by hand
// from camera packs and host texels, frame upload and download, and the record
// of what a Metal render encoded.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "gpu/device.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "gpu/types.h"
#include "math/matrix4.h"
#include "pipeline/camerapack/loader.h"
#include "pipeline/camerapack/pack.h"
#include "pipeline/render/renderer.h"
#include "pipeline/resources/colorscience_model.h"
#include "pipeline/resources/gpu_resources.h"
#include "pipeline/resources/resource.h"
#include "pipeline/resources/scoped_resource_store.h"
#include "platform/metal/metal.h"
#include "tools/demo_reference.h"

namespace render_test {

using namespace VelmoraCore;
using gpu::float4;
using gpu::half4;
using gpu::uchar4;

// One OpenCL and one Metal device, queue and kernel program for the whole test
// program (the programs take a while to build, so they are built once).
struct gpu_env {
    // Members are destroyed in reverse order, so each program and queue goes before the context
    // and device it was made from.
    gpu::device_holder cl_device_holder;
    gpu::context_holder cl_context_holder;
    gpu::command_queue_holder cl_queue_holder;
    gpu::program_holder cl_program_holder;
    gpu::device_holder mtl_device_holder;
    gpu::context_holder mtl_context_holder;
    gpu::command_queue_holder mtl_queue_holder;
    gpu::program_holder mtl_program_holder;

    // These getters rely on the constructor having put the matching alternative in each holder;
    // std::get throws std::bad_variant_access otherwise.
    const gpu::cl_device& cl_device() const { return std::get<gpu::cl_device>(cl_device_holder); }
    const gpu::cl_context& cl_context() const { return std::get<gpu::cl_context>(cl_context_holder); }
    gpu::cl_command_queue& cl_queue() { return std::get<gpu::cl_command_queue>(cl_queue_holder); }
    const gpu::cl_program& cl_program() const { return std::get<gpu::cl_program>(cl_program_holder); }
    const gpu::mtl_device& mtl_device() const { return std::get<gpu::mtl_device>(mtl_device_holder); }
    const gpu::mtl_context& mtl_context() const { return std::get<gpu::mtl_context>(mtl_context_holder); }
    gpu::mtl_command_queue& mtl_queue() { return std::get<gpu::mtl_command_queue>(mtl_queue_holder); }
    const gpu::mtl_program& mtl_program() const { return std::get<gpu::mtl_program>(mtl_program_holder); }

    // The static local is built on the first call, even when several threads arrive together. If
    // the constructor throws, the next call tries again.
    static gpu_env& get()
    {
        static gpu_env env;
        return env;
    }

private:
    gpu_env()
    {
        // The order is fixed: the context needs the device, the queue needs both, and the program
        // is built for that device and context. Naming the type in emplace selects the alternative
        // the getters ask for.
        cl_device_holder.emplace<gpu::cl_device>(gpu::system::default_device<gpu::opencl, 0>());
        cl_context_holder = gpu::any::make_context(cl_device_holder);
        cl_queue_holder = gpu::any::default_command_queue(cl_device_holder, cl_context_holder);
        cl_program_holder = Renderer::initialize_program(cl_device_holder, cl_context_holder);

        // Both back ends are set up together, so even a test that uses only OpenCL needs the Metal
        // half to succeed.
        mtl_device_holder.emplace<gpu::mtl_device>(platform::metal::MTLCreateSystemDefaultDevice(), false);
        mtl_context_holder = gpu::any::make_context(mtl_device_holder);
        mtl_queue_holder = gpu::any::default_command_queue(mtl_device_holder, mtl_context_holder);
        mtl_program_holder = Renderer::initialize_program(mtl_device_holder, mtl_context_holder);
    }
};

// The back-end objects of one API.
template <typename Api>
struct api_objects;

// The primary template is only declared, so any other API tag fails to compile. Both
// specializations offer the same names, which lets the helpers below be written once.
template <>
struct api_objects<gpu::opencl> {
    using queue_type = gpu::cl_command_queue;
    using program_type = gpu::cl_program;
    template <typename T>
    using buffer = gpu::cl_buffer<T>;
    static const gpu::cl_device& device() { return gpu_env::get().cl_device(); }
    static const gpu::cl_context& context() { return gpu_env::get().cl_context(); }
    static gpu::cl_command_queue& queue() { return gpu_env::get().cl_queue(); }
    static const gpu::cl_program& program() { return gpu_env::get().cl_program(); }
    // What textures and buffers are created on.
    static const gpu::cl_context& owner() { return context(); }
};

// Here textures and buffers are created on the device, where OpenCL uses the context; owner()
// hides that difference from shared code.
template <>
struct api_objects<gpu::metal> {
    using queue_type = gpu::mtl_command_queue;
    using program_type = gpu::mtl_program;
    template <typename T>
    using buffer = gpu::mtl_buffer<T>;
    static const gpu::mtl_device& device() { return gpu_env::get().mtl_device(); }
    static const gpu::mtl_context& context() { return gpu_env::get().mtl_context(); }
    static gpu::mtl_command_queue& queue() { return gpu_env::get().mtl_queue(); }
    static const gpu::mtl_program& program() { return gpu_env::get().mtl_program(); }
    static const gpu::mtl_device& owner() { return device(); }
};

// --- frames ---

inline std::uint16_t float_to_half_bits(float f)
{
    // Round to nearest even; the test frames hold normal values in 2^-14..65504 or 0.
    std::uint32_t x;
    // memcpy reads the bits without breaking the aliasing rules that a pointer cast would.
    std::memcpy(&x, &f, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000u;
    // Changes the exponent bias from 127 to 15: 1.0f has a stored exponent of 127, which becomes
    // 15.
    const int exponent = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = x & 0x7FFFFFu;
    // Magnitudes below 2^-14 become a zero of the same sign; no subnormal halves are produced.
    if (exponent <= 0)
        return static_cast<std::uint16_t>(sign);
    // Keeps the top 10 of the 23 mantissa bits. For 1.0f this gives 15 << 10 = 0x3C00.
    std::uint32_t h = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    // The 13 dropped bits, where 0x1000 is exactly half a step. 1 + 2^-11 is such a tie on the
    // even 0x3C00 and stays; 1 + 3 * 2^-11 is a tie on the odd 0x3C01 and goes up to 0x3C02.
    const std::uint32_t rest = mantissa & 0x1FFFu;
    // A carry out of a full mantissa runs into the exponent, which is the right result: 0x3FFF,
    // just below 2, becomes 0x4000, which is 2.0.
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u)))
        ++h;
    return static_cast<std::uint16_t>(h);
}

// Widening is exact for finite values, so any difference after an upload and download of half
// pixels comes from the rounding in float_to_half_bits or from the GPU.
inline float half_bits_to_float(std::uint16_t h)
{
    const std::uint32_t sign = (h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FFu;
    // Zero and subnormals have no implicit leading one; their value is mantissa * 2^-24.
    // Multiplying by the signed one keeps negative zero negative.
    if (exponent == 0)
        return (sign ? -1.0f : 1.0f) * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31)
        return sign ? -INFINITY : INFINITY;
    // Undoes the bias change and fills the low 13 mantissa bits with zeros: 0x3C00 has exponent
    // 15, which becomes 127 and gives 1.0f.
    const std::uint32_t x = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

// The components of a half4 are raw 16-bit patterns, so they have to be converted and cannot
// simply be assigned from floats.
inline half4 to_half4(const float4& v)
{
    return {float_to_half_bits(v.x), float_to_half_bits(v.y), float_to_half_bits(v.z), float_to_half_bits(v.w)};
}

inline float4 to_float4(const half4& v)
{
    return {half_bits_to_float(v.x), half_bits_to_float(v.y), half_bits_to_float(v.z), half_bits_to_float(v.w)};
}

// A frame buffer of `width` x `height` pixels of T on the API's device, filled
// from `pixels` (float values, converted for half frames).
template <typename Api, typename T>
typename api_objects<Api>::template buffer<T> upload_frame(std::size_t width, std::size_t height,
                                                           const std::vector<float4>& pixels)
{
    using objects = api_objects<Api>;
    // `pixels` has to hold width * height values, since the host copy written to this buffer is
    // only as long as that vector.
    typename objects::template buffer<T> frame(objects::owner(), width, height);
    std::vector<T> host(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Only the branch for T is compiled, so T must be half4 or a type that a float4 can be
        // assigned to.
        if constexpr (std::is_same_v<T, half4>)
            host[i] = to_half4(pixels[i]);
        else
            host[i] = pixels[i];
    }
    gpu::write(objects::queue(), frame, host.data());
    return frame;
}

// Neither Api nor T can be deduced from the nested buffer type, so callers have to name both. The
// result has one float4 per buffer element, whatever the storage type.
template <typename Api, typename T>
std::vector<float4> download_frame(const typename api_objects<Api>::template buffer<T>& frame)
{
    std::vector<T> host(frame.count);
    gpu::read(api_objects<Api>::queue(), frame, host.data());
    std::vector<float4> out(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        if constexpr (std::is_same_v<T, half4>)
            out[i] = to_float4(host[i]);
        else
            out[i] = host[i];
    }
    return out;
}

// Runs the renderer on the API's queue and waits for the result: Metal inside
// one encoding of its own, OpenCL followed by the caller's blocking read.
template <typename Api, typename Frame>
void render_now(const Frame& frame, const ScopedResourceStore& store, const RenderParameters& parameters,
                const PlanOptions& options = {})
{
    using objects = api_objects<Api>;
    auto& queue = objects::queue();
    if constexpr (std::is_same_v<Api, gpu::metal>) {
        // If render throws, end() is not reached and the scope's destructor closes the encoding,
        // so the shared queue stays usable for the next test.
        gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
        Renderer::render(queue, objects::program(), frame, store, parameters, options);
        encoding.end();
    } else {
        Renderer::render(queue, objects::program(), frame, store, parameters, options);
    }
}

// --- demo camera packs ---

inline std::filesystem::path demo_profiles_folder()
{
    return std::filesystem::path(VELMORA_DEMO_ROOT) / "Library" / "Application Support" / "Velmora" / "VLProfiles";
}

// Each pack lies in a folder of its own name, as <pack>/<pack>.pack. The static loader is created
// on the first call and serves all later ones.
inline camerapack::pack demo_pack(testdata::demo::camera c)
{
    const auto& d = testdata::demo::describe(c);
    static camerapack::loader loader;
    return loader.load((demo_profiles_folder() / d.pack / (d.pack + ".pack")).string());
}

inline std::uint32_t demo_id(testdata::demo::camera c) { return testdata::demo::describe(c).profile_id; }

// A record converting between two demo cameras, each in its own data range,
// everything else at rest.
inline RenderParameters neutral_parameters(testdata::demo::camera source, testdata::demo::camera target)
{
    // Fields not assigned below keep the defaults of RenderParameters, so a test changes just the
    // ones it is about.
    RenderParameters p;
    p.source_profile.id = demo_id(source);
    p.target_profile.id = demo_id(target);
    p.source_data_range = colorscience::data_range::type(testdata::demo::describe(source).data_range);
    p.target_data_range = colorscience::data_range::type(testdata::demo::describe(target).data_range);
    return p;
}

// --- stores built by hand ---

// The entries of one render and a store that leases them. Entries live as long
// as the object; the store is destroyed first and returns its leases.
// Objects on the API's device of the test program unless `Objects` (an
// api_objects-like type) names others.
template <typename Api, typename Objects = api_objects<Api>>
class test_store {
    using objects = Objects;
    // Position of this API's type in the resource holders; the add functions emplace by it so that
    // one body serves both APIs.
    static constexpr std::size_t alternative = api_alternative<Api>;

public:
    // The store works with this object's mutex_, which is declared before store_ and therefore
    // already constructed here.
    test_store() : store_(std::make_unique<ScopedResourceStore>(mutex_)) {}
    ~test_store() { store_.reset(); }
    // The store refers to the mutex and entries of this very object, so it must stay where it was
    // built; deleting the copies also rules out moves.
    test_store(const test_store&) = delete;
    test_store& operator=(const test_store&) = delete;

    const ScopedResourceStore& store() const { return *store_; }

    // The returned reference stays valid for the life of the test_store: entries sit on the heap,
    // so a growing vector moves only the pointers.
    Resource<camerapack::pack>& add_pack(ResourceType type, camerapack::pack pack)
    {
        packs_.push_back(std::make_unique<Resource<camerapack::pack>>(std::move(pack)));
        lease(type, *packs_.back());
        return *packs_.back();
    }

    Resource<ColorScienceModel>& add_model(ResourceType type, const camerapack::pack& pack)
    {
        models_.push_back(std::make_unique<Resource<ColorScienceModel>>(
            ColorScienceModel(objects::device(), objects::context(), objects::queue(), pack)));
        lease(type, *models_.back());
        return *models_.back();
    }

    // A source (and target) camera: pack and model under their resource types.
    void add_camera(bool source, camerapack::pack pack)
    {
        auto& entry = add_pack(source ? ResourceType::source_camera_pack : ResourceType::target_camera_pack,
                               std::move(pack));
        // The model is built from entry.value because `pack` was moved into the entry above.
        add_model(source ? ResourceType::source_colorscience_model : ResourceType::target_colorscience_model,
                  entry.value);
    }

    // One pack and model leased as both source and target.
    void add_same_camera(camerapack::pack pack)
    {
        // The second lease names the same entry rather than a copy, so source and target are one
        // object for the renderer.
        auto& entry = add_pack(ResourceType::source_camera_pack, std::move(pack));
        lease(ResourceType::target_camera_pack, entry);
        auto& model = add_model(ResourceType::source_colorscience_model, entry.value);
        lease(ResourceType::target_colorscience_model, model);
    }

    // The texture constructor gets a bare pointer, so `texels` must hold as many values as a LUT
    // of `size` reads.
    void add_lut_3d(ResourceType type, std::size_t size, const std::vector<float4>& texels)
    {
        Lut3dHolder holder;
        holder.template emplace<alternative>(objects::owner(), size, texels.data());
        luts_3d_.push_back(std::make_unique<Resource<Lut3dHolder>>(std::move(holder)));
        lease(type, *luts_3d_.back());
    }

    // The length of `texels` is the LUT size, so the two cannot disagree.
    void add_lut_1d(ResourceType type, const std::vector<float4>& texels)
    {
        Lut1dHolder holder;
        holder.template emplace<alternative>(objects::owner(), texels.size(), texels.data());
        luts_1d_.push_back(std::make_unique<Resource<Lut1dHolder>>(std::move(holder)));
        lease(type, *luts_1d_.back());
    }

    void add_image(ResourceType type, std::size_t width, std::size_t height, const std::vector<uchar4>& texels)
    {
        ImageUchar4Holder holder;
        holder.template emplace<alternative>(objects::owner(), width, height, texels.data());
        images_.push_back(std::make_unique<Resource<ImageUchar4Holder>>(std::move(holder)));
        lease(type, *images_.back());
    }

    void add_buffer(ResourceType type, const std::vector<float4>& rows)
    {
        BufferFloat4Holder holder;
        // The buffer is created without data and filled through the queue. The reference points
        // into `holder`, so the write has to come before the holder is moved into its entry.
        auto& buffer = holder.template emplace<alternative>(objects::owner(), rows.size());
        gpu::write(objects::queue(), buffer, rows.data());
        buffers_.push_back(std::make_unique<Resource<BufferFloat4Holder>>(std::move(holder)));
        lease(type, *buffers_.back());
    }

private:
    // Takes the mutex the store was built with. The lock is not recursive, so the add functions
    // call this without holding it.
    template <typename T>
    void lease(ResourceType type, Resource<T>& entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        store_->lease(type, entry);
    }

    std::mutex mutex_;
    // The entry vectors stand before store_, so that member destruction, which runs in reverse,
    // would also end the leases before the entries.
    std::vector<std::unique_ptr<Resource<camerapack::pack>>> packs_;
    std::vector<std::unique_ptr<Resource<ColorScienceModel>>> models_;
    std::vector<std::unique_ptr<Resource<Lut3dHolder>>> luts_3d_;
    std::vector<std::unique_ptr<Resource<Lut1dHolder>>> luts_1d_;
    std::vector<std::unique_ptr<Resource<ImageUchar4Holder>>> images_;
    std::vector<std::unique_ptr<Resource<BufferFloat4Holder>>> buffers_;
    std::unique_ptr<ScopedResourceStore> store_;
};

// --- what a Metal render encoded ---

struct recorded_launch {
    std::string kernel;
    std::map<std::string, std::vector<unsigned char>> values;  // scalar arguments by parameter name
    std::map<std::string, std::vector<float4>> buffers;        // buffer arguments' contents at encoding
    std::map<std::string, const void*> handles;                // buffer and texture objects
    // The texture argument of the launch, or null if it had none; with several, the last one
    // stays.
    const void* texture = nullptr;

    // at() throws std::out_of_range for a name that was not recorded as a scalar, so a misspelled
    // parameter fails the test instead of reading zero. memcpy is used because the bytes carry no
    // float type.
    float scalar_float(const std::string& name) const
    {
        float v;
        std::memcpy(&v, values.at(name).data(), 4);
        return v;
    }
    std::uint32_t scalar_uint(const std::string& name) const
    {
        std::uint32_t v;
        std::memcpy(&v, values.at(name).data(), 4);
        return v;
    }
    // Tests the first byte only, which is the whole of a one-byte bool argument.
    bool flag(const std::string& name) const { return values.at(name).at(0) != 0; }
    // Four floats of 4 bytes each, copied in the order x, y, z, w.
    float4 vector(const std::string& name) const
    {
        float4 v;
        std::memcpy(&v, values.at(name).data(), 16);
        return v;
    }
};

// Encodes the render on the Metal queue, reads back what was encoded, and
// drops the encoding without running it.
template <typename T>
std::vector<recorded_launch> record_render(const gpu::mtl_buffer<T>& frame, const ScopedResourceStore& store,
                                           const RenderParameters& parameters, const PlanOptions& options = {})
{
    auto& queue = gpu_env::get().mtl_queue();
    // end() is never called here, so leaving the function drops the encoding. The names, bytes and
    // rows are copied into the records before that and outlive it.
    gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
    Renderer::render(queue, gpu_env::get().mtl_program(), frame, store, parameters, options);
    std::vector<recorded_launch> launches;
    for (const auto& d : queue.command_buffers.back()->dispatches()) {
        recorded_launch r;
        r.kernel = d.pipeline->function_name();
        for (const auto& a : d.arguments) {
            // An argument goes into one place, with buffers tested first, then textures, then
            // plain bytes. One that was never bound is left out, so looking it up later throws.
            if (a.buffer) {
                // No kernel has run yet, so an output buffer shows what it held before the render.
                // Contents are taken as float4 rows whatever their real type: 64 bytes give 4
                // rows, and a remainder under 16 bytes is left out.
                const auto* rows = static_cast<const float4*>(a.buffer->contents());
                r.buffers[a.binding.name].assign(rows, rows + a.buffer->length() / sizeof(float4));
                // Kept as an address for identity checks, such as whether two launches share one
                // buffer.
                r.handles[a.binding.name] = a.buffer;
            } else if (a.texture) {
                r.texture = a.texture;
            } else if (a.bound) {
                r.values[a.binding.name] = a.bytes;
            }
        }
        launches.push_back(std::move(r));
    }
    return launches;
}

// Names come in encoding order with repeats kept, so a test can compare the whole sequence of
// passes.
inline std::vector<std::string> kernel_names(const std::vector<recorded_launch>& launches)
{
    std::vector<std::string> names;
    for (const auto& l : launches)
        names.push_back(l.kernel);
    return names;
}

// Float rows of a matrix, for comparison with an uploaded matrix buffer.
inline std::vector<float4> matrix_rows(const math::matrix4<float>& m)
{
    // Element r holds m(r, 0) to m(r, 3), so a matrix uploaded transposed compares unequal unless
    // it is symmetric.
    std::vector<float4> rows;
    for (std::size_t r = 0; r < 4; ++r)
        rows.push_back({m(r, 0), m(r, 1), m(r, 2), m(r, 3)});
    return rows;
}

}  // namespace render_test
