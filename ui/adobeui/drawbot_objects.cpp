/*
 * Creates and releases the Drawbot objects behind the brush, pen, font, path and image owners.
 * Each constructor hands create a small lambda with its own supplier-suite call, and create does
 * the shared checks and turns a refusal into an exception. The resulting drawbot_object keeps the
 * suites pointer beside the reference, so the suites must outlive the owner.
 */
#include "ui/adobeui/drawbot_objects.h"

#include <stdexcept>

namespace adobeui {

namespace detail {

drawbot_object::drawbot_object(drawbot_object&& other) noexcept : suites_(other.suites_), ref_(other.ref_) {
    // Emptying the source leaves one owner; otherwise both destructors would release the same
    // object.
    other.suites_ = nullptr;
    other.ref_ = nullptr;
}

drawbot_object& drawbot_object::operator=(drawbot_object&& other) noexcept {
    if (this != &other) {
        // The object held so far goes first, as its reference is about to be overwritten. The
        // self-test above matters here: without it, moving an owner onto itself would release its
        // own object.
        release();
        suites_ = other.suites_;
        ref_ = other.ref_;
        other.suites_ = nullptr;
        other.ref_ = nullptr;
    }
    return *this;
}

void drawbot_object::release() noexcept {
    // Empty and moved-from owners have a null ref_ and fall through without a host call.
    if (ref_ && suites_ && suites_->supplier_suiteP) suites_->supplier_suiteP->ReleaseObject(ref_);
    ref_ = nullptr;
}

}  // namespace detail

namespace {

// Creates through `make` unless suites or supplier are missing.
template <typename Make>
detail::drawbot_object create(DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier, const char* failure, Make make) {
    if (!suites || !supplier || !suites->supplier_suiteP) return {};
    DRAWBOT_ObjectRef ref = nullptr;
    // A null reference counts as failure even when the call reports success, so an owner with a
    // supplier never ends up silently empty.
    if (make(*suites->supplier_suiteP, ref) != PF_Err_NONE || !ref) throw std::runtime_error(failure);
    return {suites, ref};
}

}  // namespace

brush::brush(DRAWBOT_ColorRGBA const& colour, DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier)
    : object_(create(suites, supplier, "Failed to initialized DRAWBOT_BrushRef",
                     [&](const DRAWBOT_SupplierSuite& s, DRAWBOT_ObjectRef& r) {
                         // The colour goes by address. create runs the lambda before it returns,
                         // so a temporary colour lives long enough.
                         return s.NewBrush(supplier, &colour, &r);
                     })) {}

pen::pen(DRAWBOT_ColorRGBA const& colour, float width, DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier)
    : object_(create(suites, supplier, "Failed to initialized DRAWBOT_PenRef",
                     [&](const DRAWBOT_SupplierSuite& s, DRAWBOT_ObjectRef& r) {
                         return s.NewPen(supplier, &colour, width, &r);
                     })) {}

font::font(float size, DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier)
    : object_(create(suites, supplier, "Failed to initialized DRAWBOT_FontRef",
                     [&](const DRAWBOT_SupplierSuite& s, DRAWBOT_ObjectRef& r) {
                         return s.NewDefaultFont(supplier, size, &r);
                     })) {}

path::path(DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier)
    : object_(create(suites, supplier, "Failed to initialized DRAWBOT_PathRef",
                     [&](const DRAWBOT_SupplierSuite& s, DRAWBOT_ObjectRef& r) { return s.NewPath(supplier, &r); })) {}

image::image(int width, int height, int row_bytes, int pixel_layout, unsigned char const* pixels,
             DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier)
    : object_(create(suites, supplier, "Failed to initialized DRAWBOT_imageRef",
                     [&](const DRAWBOT_SupplierSuite& s, DRAWBOT_ObjectRef& r) {
                         return s.NewImageFromBuffer(supplier, width, height, row_bytes, pixel_layout, pixels, &r);
                     })) {}

}  // namespace adobeui
