#pragma once

// The hosts' suite registry and the effect suites the plug-in acquires,
// each under its exact name string and version.

#include "platform/host_sdk/effect.h"

extern "C" {

struct DRAWBOT_DrawRecord;  // drawbot.h
using DRAWBOT_DrawRef = DRAWBOT_DrawRecord*;

// Suite registry: suites are acquired by (name, version) and released once
// for every successful acquisition.
struct PF_BasicSuite {
    PF_Err (*AcquireSuite)(const char* name, std::int32_t version, const void** suite);
    PF_Err (*ReleaseSuite)(const char* name, std::int32_t version);
};

// ---------------------------------------------------------------- Premiere application info

inline constexpr const char* kPrAppInfoSuite = "MediaCore App Info Suite";
inline constexpr std::int32_t kPrAppInfoSuiteVersion = 3;

using PrAppInfoType = std::int32_t;
enum : PrAppInfoType {
    kPrAppInfo_ApplicationFourCC = 0,  // four bytes
    kPrAppInfo_Version = 1,            // three unsigned 32-bit numbers: major, minor, patch
};

struct PrAppInfoSuite {
    PF_Err (*GetAppInfo)(PrAppInfoType info_type, void* out);
};

// ---------------------------------------------------------------- pixel formats

// Pixel-format words: the four characters stored little-endian (first
// character in the least significant byte).
using PrPixelFormat = std::uint32_t;

constexpr PrPixelFormat vl_pixel_format(const char (&c)[5]) noexcept {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24);
}

inline constexpr PrPixelFormat PrPixelFormat_BGRA_4444_8u = vl_pixel_format("bgra");
inline constexpr PrPixelFormat PrPixelFormat_BGRA_4444_32f = vl_pixel_format("BGra");
static_assert(PrPixelFormat_BGRA_4444_8u == 0x61726762);
static_assert(PrPixelFormat_BGRA_4444_32f == 0x61724742);

inline constexpr const char* kPFPixelFormatSuite = "PF Pixel Format Suite";
inline constexpr std::int32_t kPFPixelFormatSuiteVersion = 1;

struct PF_PixelFormatSuite {
    PF_Err (*ClearSupportedPixelFormats)(PF_EffectRef effect_ref);
    PF_Err (*AddSupportedPixelFormat)(PF_EffectRef effect_ref, PrPixelFormat format);
    PF_Err (*GetPixelFormat)(PF_LayerDef* world, PrPixelFormat* format);
};

// ---------------------------------------------------------------- utility

inline constexpr const char* kPFUtilitySuite = "PF Utility Suite";
inline constexpr std::int32_t kPFUtilitySuiteVersion = 3;

struct PF_UtilitySuite {
    // Premiere's filter-instance identifier of this effect instance.
    PF_Err (*GetFilterInstanceID)(PF_EffectRef effect_ref, std::int32_t* instance_id);
};

// ---------------------------------------------------------------- parameter interface

inline constexpr const char* kPFParamUtilsSuite = "PF Param Utils Suite";
inline constexpr std::int32_t kPFParamUtilsSuiteVersion = 3;

struct PF_ParamUtilsSuite {
    // Applies the interface flags and name of `def` to the parameter at `index`.
    PF_Err (*UpdateParamUI)(PF_EffectRef effect_ref, std::int32_t index, const PF_ParamDef* def);
};

// ---------------------------------------------------------------- custom interface drawing

inline constexpr const char* kPFEffectCustomUISuite = "PF Effect Custom UI Suite";
inline constexpr std::int32_t kPFEffectCustomUISuiteVersion = 1;

struct PF_EffectCustomUISuite {
    // The drawing reference of an event's context (drawbot.h).
    PF_Err (*GetDrawingReference)(PF_ContextH context, DRAWBOT_DrawRef* draw_ref);
};

// ---------------------------------------------------------------- host application

inline constexpr const char* kPFAEAppSuite = "PF AE App Suite";
inline constexpr std::int32_t kPFAEAppSuiteVersion = 6;

struct PF_AppColor {
    std::uint16_t red, green, blue;  // 0..65535
};

struct PF_AEAppSuite {
    // The host's panel background colour.
    PF_Err (*GetBackgroundColor)(PF_AppColor* color);
};

}  // extern "C"
