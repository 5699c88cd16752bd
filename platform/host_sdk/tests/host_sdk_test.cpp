/*
 * Compares the constants and record layouts declared for the host interfaces with literal values
 * written out a second time. A host looks suites up by name and version and reads records by byte
 * position, so a slip in a declaration would still compile and show up only at run time. The tests
 * call no host function and share no state, so they can run in any order.
 */
#include "platform/host_sdk/aegp.h"
#include "platform/host_sdk/drawbot.h"
#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter.h"
#include "platform/host_sdk/suites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Pairs a declared name and version with the literals they must equal. A suite added to the
// headers needs its own row in the table below to be covered.
struct suite_case {
    const char* name;
    std::int32_t version;
    const char* expected_name;
    std::int32_t expected_version;
};

// Name strings and versions as the hosts publish them.
TEST(HostSdk, SuitesCarryTheHostsNamesAndVersions) {
    const suite_case cases[] = {
        {kPrAppInfoSuite, kPrAppInfoSuiteVersion, "MediaCore App Info Suite", 3},
        {kPFPixelFormatSuite, kPFPixelFormatSuiteVersion, "PF Pixel Format Suite", 1},
        {kPFUtilitySuite, kPFUtilitySuiteVersion, "PF Utility Suite", 3},
        {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion, "PF Param Utils Suite", 3},
        {kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion, "PF Effect Custom UI Suite", 1},
        {kPFAEAppSuite, kPFAEAppSuiteVersion, "PF AE App Suite", 6},
        {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion, "AEGP Utility Suite", 7},
        {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion, "AEGP PF Interface Suite", 1},
        {kAEGPStreamSuite, kAEGPStreamSuiteVersion, "AEGP Stream Suite", 10},
        {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion, "AEGP Dynamic Stream Suite", 5},
        {kAEGPEffectSuite, kAEGPEffectSuiteVersion, "AEGP Effect Suite", 4},
        {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion, "DRAWBOT Draw Suite", 1},
        {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuiteVersion, "DRAWBOT Supplier Suite", 1},
        {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion, "DRAWBOT Surface Suite", 2},
        {kDRAWBOT_PathSuite, kDRAWBOT_PathSuiteVersion, "DRAWBOT Path Suite", 1},
        {kPrSDKGPUDeviceSuite, kPrSDKGPUDeviceSuiteVersion, "MediaCore GPU Device Suite", 2},
        {kPrSDKGPUImageProcessingSuite, kPrSDKGPUImageProcessingSuiteVersion, "MediaCore GPU Image Processing Suite", 1},
        {kPrSDKMemoryManagerSuite, kPrSDKMemoryManagerSuiteVersion, "Premiere Memory Manager Suite", 4},
        {kPrSDKPPixSuite, kPrSDKPPixSuiteVersion, "Premiere PPix Suite", 1},
        {kPrSDKPPix2Suite, kPrSDKPPix2SuiteVersion, "Premiere PPix 2 Suite", 3},
        {kPrSDKTransitionSuite, kPrSDKTransitionSuiteVersion, "PF Transition Suite", 2},
        {kPrSDKVideoSegmentSuite, kPrSDKVideoSegmentSuiteVersion, "MediaCore Video Segment Suite", 9},
    };
    for (const auto& c : cases) {
        // Compares the characters, since two equal string literals need not have the same address.
        EXPECT_STREQ(c.name, c.expected_name);
        EXPECT_EQ(c.version, c.expected_version) << c.expected_name;
    }
}

// The two helpers pack characters in opposite orders. vl_fourcc puts the first one in the highest
// byte, so "p054" (70 30 35 34) gives 0x70303534, while vl_pixel_format puts it in the lowest, so
// "bgra" gives 0x61726762.
TEST(HostSdk, FourCharacterCodesAndPixelFormatsKeepTheirByteOrders) {
    EXPECT_EQ(vl_fourcc("p054"), 0x70303534);
    EXPECT_EQ(vl_fourcc("gs11"), 0x67733131);
    EXPECT_EQ(PF_APP_ID_PREMIERE, 0x50724D72);
    // A pixel-format word holds its characters in memory order on a little-endian machine.
    char bytes[4];
    // Copying the word out byte by byte shows its order in memory, which a comparison of integers
    // would not.
    std::memcpy(bytes, &PrPixelFormat_BGRA_4444_8u, 4);
    EXPECT_EQ(std::string(bytes, 4), "bgra");
    std::memcpy(bytes, &PrPixelFormat_BGRA_4444_32f, 4);
    EXPECT_EQ(std::string(bytes, 4), "BGra");
}

TEST(HostSdk, NumbersMatchTheHosts) {
    EXPECT_EQ(PF_EFFECT_VERSION, 0xA0601u);
    // The same number in decimal: 10 * 65536 + 6 * 256 + 1 = 656897.
    EXPECT_EQ(PF_EFFECT_VERSION, 656897u);
    EXPECT_EQ(PF_OutFlag_DISPLAY_ERROR_MESSAGE | PF_OutFlag_CUSTOM_UI | PF_OutFlag_SEND_UPDATE_PARAMS_UI,
              (1 << 8) | (1 << 15) | (1 << 26));
    EXPECT_EQ(PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE, (1 << 10) | (1 << 12));
    // 0x82 is 0x80 and 0x02 together, so both flags must contribute their bit.
    EXPECT_EQ(PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL, 0x82);
    EXPECT_EQ(PF_PUI_INVISIBLE, 0x200);
    EXPECT_EQ(PF_PUI_DISABLED, 0x20);
    // The codes have their top bit set and are therefore negative in the signed error type, which
    // code testing for a result below zero relies on.
    EXPECT_EQ(kPrSuiteError_IndexOutOfRange, static_cast<std::int32_t>(0x80000001u));
    EXPECT_EQ(kPrSuiteError_NotSupported, static_cast<std::int32_t>(0x80000004u));
    EXPECT_EQ(sizeof(PF_ParamDef::name), 32u);
}

// Without one-byte packing, a compiler that aligns double to 8 bytes would put the union at offset
// 8 and make the record 16 bytes long. The host's layout has the value at offset 4 and 12 bytes in
// total.
TEST(HostSdk, ParameterValueRecordHasNoPaddingAfterItsTag) {
    PrParam p{};
    // The members of a union share one address, so the widest and the narrowest member must both
    // start right behind the 4-byte tag.
    EXPECT_EQ(reinterpret_cast<char*>(&p.mFloat64) - reinterpret_cast<char*>(&p), 4);
    EXPECT_EQ(reinterpret_cast<char*>(&p.mInt8) - reinterpret_cast<char*>(&p), 4);
}

}  // namespace
