#pragma once

// Owners of Drawbot objects: each creates its object through the supplier
// suite and releases it exactly once. An owner made with no suites or no
// supplier stays empty; a creation the host refuses throws
// std::runtime_error with the owner's message.

#include "platform/host_sdk/drawbot.h"

namespace adobeui {

namespace detail {

// The reference and the suites that release it; moves hand both over.
class drawbot_object {
public:
    drawbot_object() = default;
    drawbot_object(DRAWBOT_Suites* suites, DRAWBOT_ObjectRef ref) noexcept : suites_(suites), ref_(ref) {}
    ~drawbot_object() { release(); }
    drawbot_object(drawbot_object&& other) noexcept;
    drawbot_object& operator=(drawbot_object&& other) noexcept;
    drawbot_object(const drawbot_object&) = delete;
    drawbot_object& operator=(const drawbot_object&) = delete;

    DRAWBOT_ObjectRef get() const { return ref_; }

private:
    void release() noexcept;
    DRAWBOT_Suites* suites_ = nullptr;
    DRAWBOT_ObjectRef ref_ = nullptr;
};

}  // namespace detail

class brush {
public:
    brush() = default;
    brush(DRAWBOT_ColorRGBA const& colour, DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier);
    brush(brush&&) noexcept = default;
    brush& operator=(brush&&) noexcept = default;
    operator DRAWBOT_BrushRef() const { return object_.get(); }
    DRAWBOT_BrushRef get() const { return object_.get(); }

private:
    detail::drawbot_object object_;
};

class pen {
public:
    pen(DRAWBOT_ColorRGBA const& colour, float width, DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier);
    pen(const pen&) = delete;
    pen& operator=(const pen&) = delete;
    operator DRAWBOT_PenRef() const { return object_.get(); }
    DRAWBOT_PenRef get() const { return object_.get(); }

private:
    detail::drawbot_object object_;
};

class font {
public:
    font(float size, DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier);
    font(const font&) = delete;
    font& operator=(const font&) = delete;
    operator DRAWBOT_FontRef() const { return object_.get(); }
    DRAWBOT_FontRef get() const { return object_.get(); }

private:
    detail::drawbot_object object_;
};

class path {
public:
    path(DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier);
    path(const path&) = delete;
    path& operator=(const path&) = delete;
    operator DRAWBOT_PathRef() const { return object_.get(); }
    DRAWBOT_PathRef get() const { return object_.get(); }

private:
    detail::drawbot_object object_;
};

// Does not own the pixels: they must outlive the drawing of the image.
class image {
public:
    image() = default;
    image(int width, int height, int row_bytes, int pixel_layout, unsigned char const* pixels, DRAWBOT_Suites* suites,
          DRAWBOT_SupplierRef supplier);
    image(image&&) noexcept = default;
    image& operator=(image&&) noexcept = default;
    operator DRAWBOT_ImageRef() const { return object_.get(); }
    DRAWBOT_ImageRef get() const { return object_.get(); }

private:
    detail::drawbot_object object_;
};

// Runs host calls one after another until the first one fails; `err` is
// that first non-zero result (0 while all succeeded).
struct call_chain {
    PF_Err err = PF_Err_NONE;
    template <typename F>
    call_chain& operator()(F&& f) {
        if (err == PF_Err_NONE) err = f();
        return *this;
    }
};

}  // namespace adobeui
