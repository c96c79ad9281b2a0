// Every interface id of our declarations against its published value, as the
// 32 hex digits a Linux host compares byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sdk/vst3/vst3_vendor.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Prints the bytes in storage order without regrouping them, so the text reflects the exact memory
// layout that a byte-wise comparison sees.
std::string hex(const InterfaceId& id)
{
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char digits[3];
    // The unsigned type matters: a negative signed char would be widened with its sign, so 0xC0
    // would format as FFFFFFC0 and be cut to FF.
    for (unsigned char b : id.bytes) {
        // The zero padding keeps two digits per byte, 07 rather than 7, so an id of 16 bytes
        // always gives 32 digits. Upper case matches the table, since the comparison is
        // case-sensitive.
        std::snprintf(digits, sizeof(digits), "%02X", b);
        out += digits;
    }
    return out;
}

// Nothing ties the table to the header, so an interface added there goes unchecked until it gets a
// row here.
TEST(Vst3InterfaceIds, MatchThePublishedValues)
{
    // Each row sets the declared id against a separately written literal, so a changed byte in
    // either one makes the row fail.
    const struct
    {
        const char* name;
        InterfaceId id;
        const char* published;
    } table[] = {
        {"FUnknown", FUnknown_iid, "0000000000000000C000000000000046"},
        {"IPluginBase", IPluginBase_iid, "22888DDB156E45AE8358B34808190625"},
        {"IBStream", IBStream_iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
        {"IDependent", IDependent_iid, "F52B7AAEDE72416D8AF18ACE9DD7BD5E"},
        {"IPluginFactory", IPluginFactory_iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
        {"IPluginFactory2", IPluginFactory2_iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
        {"IPluginFactory3", IPluginFactory3_iid, "4555A2ABC1234E579B12291036878931"},
        {"IPluginCompatibility", IPluginCompatibility_iid, "4AFD4B6A35D7C240A5C31414FB7D15E6"},
        {"IComponent", IComponent_iid, "E831FF31F2D54301928EBBEE25697802"},
        {"IAudioProcessor", IAudioProcessor_iid, "42043F99B7DA453CA569E79D9AAEC33D"},
        {"IEditController", IEditController_iid, "DCD7BBE37742448DA874AACC979C759E"},
        {"IConnectionPoint", IConnectionPoint_iid, "70A4156F6E6E4026989148BFAA60D8D1"},
        {"IMessage", IMessage_iid, "936F033BC6C047DBBB0882F813C1E613"},
        {"IAttributeList", IAttributeList_iid, "1E5F0AEBCC7F4533A254401138AD5EE4"},
        {"IHostApplication", IHostApplication_iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
        {"IComponentHandler", IComponentHandler_iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
        {"IComponentHandler2", IComponentHandler2_iid, "F040B4B3A36045ECABCDC045B4D5A2CC"},
        {"IParamValueQueue", IParamValueQueue_iid, "01263A18ED074F6F98C9D3564686F9BA"},
        {"IParameterChanges", IParameterChanges_iid, "A47796630BB64A56B44384A8466FEB9D"},
        {"IEventList", IEventList_iid, "3A2C4214346349FEB2C4F397B9695A44"},
        {"IProcessContextRequirements", IProcessContextRequirements_iid, "2A654303EF764E3D95B5FE83730EF6D0"},
        {"IAudioPresentationLatency", IAudioPresentationLatency_iid, "309ECE78EB7D4FAE8B2225D909FD08B6"},
        {"IUnitInfo", IUnitInfo_iid, "3D4BD6B5913A4FD2A886E768A5EB92C1"},
        {"IMidiMapping", IMidiMapping_iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
        {"IEditController2", IEditController2_iid, "7F4EFE59F3204967AC27A3AEAFB63038"},
        {"IGainReductionInfo", Presonus::IGainReductionInfo_iid, "8E3C292C95924F9DB2590B1E100E4198"},
        {"IContextInfoProvider", Presonus::IContextInfoProvider_iid, "483E61EA179944948199A35AEBB35E3C"},
        {"IContextInfoHandler", Presonus::IContextInfoHandler_iid, "C3B17BC02C17449480293402FBC4BBF8"},
        {"IInfoListener", ChannelContext::IInfoListener_iid, "0F1947818D984ADABBA0C1EFC011D8D0"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every wrong
    // id by name. The left side is a std::string, so the texts are compared and not the pointers.
    for (const auto& row : table)
        EXPECT_EQ(hex(row.id), row.published) << row.name;
}

} // namespace
