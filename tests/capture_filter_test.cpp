// Capture filters: what a filter text compiles to, why one is refused, and which frames
// pass, judged on the CAN ID word exactly as the capture builds it.
#include "bus/vorn.h"
#include "capture_filter.h"
#include "socketcan_payload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The compiled record in the filter's own notation: the id elements with their stored
// (masked) can_id, then the error mask and the join when set.
std::string describe(const capture_filter &filter) {
    std::string text;
    for (uint32_t i = 0; i < filter.id_count; i++) {
        char element[32];
        snprintf(element, sizeof element, "%s%X%c%X", i == 0 ? "" : " ", filter.ids[i].can_id,
                 filter.ids[i].inverse ? '~' : ':', filter.ids[i].can_mask);
        text += element;
    }
    if (filter.error_mask != 0) {
        char mask[16];
        snprintf(mask, sizeof mask, " #%X", filter.error_mask);
        text += mask;
    }
    if (filter.join)
        text += " j";
    return text;
}

// `count` copies of `element`, comma-separated, or separated by `separator`.
std::string repeated(const std::string &element, int count, const std::string &separator = ",") {
    std::string text;
    for (int i = 0; i < count; i++)
        text += (i == 0 ? "" : separator) + element;
    return text;
}

struct compile_case {
    std::string text;
    std::string compiled; // describe() of the record, or the reason when refused
    int result = 0;
};

void PrintTo(const compile_case &c, std::ostream *os) {
    *os << '"' << c.text << '"';
}

const compile_case compile_cases[] = {
    // An empty filter lets everything through: the default id filter and every error class.
    {"", "0:0 #1FFFFFFF"},
    {"123:7FF", "123:7FF"},
    {"123:7f0", "120:7F0"},
    {"123~7FF", "123~7FF"},
    {"12345678:DFFFFFFF", "92345678:DFFFFFFF"},
    {"00000123:FFFFFFFF", "80000123:DFFFFFFF"}, // 8 digits: extended, whatever the value
    {"0123:FFFFFFFF", "123:DFFFFFFF"},          // fewer digits: standard; no mask tests bit 29
    {"#FFFFFFFF", "0:0 #1FFFFFFF"},             // no id element: 0:0 holds
    {"0~0,#FFFFFFFF", "0~0 #1FFFFFFF"},
    {"#20000000", "0:0"}, // bit 29 is no error class
    {"j", "0:0 j"},
    {"#4,#80,J,1:1,2~3", "1:1 2~3 #84 j"}, // error masks add up
    {repeated("0:0", 64), repeated("0:0", 64, " ")},
    {repeated("0:0", 64) + "0", "the filter is longer than 255 bytes", 1},
    {",", "element 1 is empty", 1},
    {",123:7FF", "element 1 is empty", 1},
    {"123:7FF,", "element 2 is empty", 1},
    {"123:7FF,,1:1", "element 2 is empty", 1},
    {"123", "element 1 \"123\" is not a filter element", 1},
    {"1:1,jj", "element 2 \"jj\" is not a filter element", 1},
    {"1:1,a\nb", "element 2 \"a?b\" is not a filter element", 1},
    {std::string(255, 'x'), "element 1 \"" + std::string(255, 'x') + "\" is not a filter element",
     1},
    {":7FF", "in element 1 the can_id \"\" is not 1 to 8 hexadecimal digits", 1},
    {" 123:7FF", "in element 1 the can_id \" 123\" is not 1 to 8 hexadecimal digits", 1},
    {"0x123:7FF", "in element 1 the can_id \"0x123\" is not 1 to 8 hexadecimal digits", 1},
    {"+1:1", "in element 1 the can_id \"+1\" is not 1 to 8 hexadecimal digits", 1},
    {"1:1,123456789:7FF", "in element 2 the can_id \"123456789\" is not 1 to 8 hexadecimal digits",
     1},
    {"1:1,\t2:2", "in element 2 the can_id \"?2\" is not 1 to 8 hexadecimal digits", 1},
    {"123:", "in element 1 the can_mask \"\" is not 1 to 8 hexadecimal digits", 1},
    {"123~7FG", "in element 1 the can_mask \"7FG\" is not 1 to 8 hexadecimal digits", 1},
    {"123:7FF:1", "in element 1 the can_mask \"7FF:1\" is not 1 to 8 hexadecimal digits", 1},
    {"123:7FF ", "in element 1 the can_mask \"7FF \" is not 1 to 8 hexadecimal digits", 1},
    {"123:-7FF", "in element 1 the can_mask \"-7FF\" is not 1 to 8 hexadecimal digits", 1},
    {"#", "in element 1 the error_mask \"\" is not 1 to 8 hexadecimal digits", 1},
    {"j,#123456789", "in element 2 the error_mask \"123456789\" is not 1 to 8 hexadecimal digits",
     1},
    {"#FF,# FF", "in element 2 the error_mask \" FF\" is not 1 to 8 hexadecimal digits", 1},
};

class Compile : public ::testing::TestWithParam<compile_case> {};

TEST_P(Compile, GivesTheRecordOrTheReason) {
    const compile_case &c = GetParam();
    capture_filter filter;
    char reason[CAPTURE_FILTER_REASON_SIZE];
    memset(reason, 0, sizeof reason);
    int result = compile_capture_filter(c.text.c_str(), &filter, reason);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(result == 0 ? describe(filter) : std::string(reason), c.compiled);
}

INSTANTIATE_TEST_SUITE_P(Texts, Compile, ::testing::ValuesIn(compile_cases));

// Frames as the bus library reports them: identifier and frame flags.
struct frame_kind {
    uint32_t id;
    uint32_t flags;
};

const frame_kind frames[] = {
    {0x123, 0},                                // a: standard 0x123
    {0x123, vornMSG_RTR},                      // b: standard 0x123, remote request
    {0x123, vornMSG_EXT},                      // c: extended 0x123
    {0x12345678, vornMSG_EXT},                 // d: extended 0x12345678
    {0x12345678, vornMSG_EXT | vornMSG_RTR},   // e: the same, remote request
    {0x124, 0},                                // f: standard 0x124
    {0x123, vornFDMSG_FDF | vornFDMSG_BRS},    // g: CAN FD standard 0x123
    {0x12345678, vornFDMSG_FDF | vornMSG_EXT}, // h: CAN FD extended 0x12345678
    {0, vornMSG_ERROR_FRAME},                  // i: error frame without class bits
    {0x4, vornMSG_ERROR_FRAME},                // j: error frame, class 0x4
    {0x80, vornMSG_ERROR_FRAME},               // k: error frame, class 0x80
};

struct match_case {
    const char *filter;
    const char *passes; // one letter per frame, a to k: y passes, n does not
};

void PrintTo(const match_case &c, std::ostream *os) {
    *os << '"' << c.filter << '"';
}

const match_case match_cases[] = {
    {"", "yyyyyyyyyyy"},
    {"123:7FF", "yyynnnynnnn"},           // 0x123, also extended and remote
    {"123:C00007FF", "ynnnnnynnnn"},      // only standard, non-remote 0x123
    {"12345678:DFFFFFFF", "nnnynnnynnn"}, // only extended 0x12345678
    {"0~0,#FFFFFFFF", "nnnnnnnnyyy"},     // only error frames
    {"0:0,#FFFFFFFF", "yyyyyyyyyyy"},
    {"#FFFFFFFF", "yyyyyyyyyyy"}, // 0:0 holds without an id element
    {"123~7FF", "nnnyyynynnn"},
    {"00000123:9FFFFFFF", "nnynnnnnnnn"},    // 8 digits: the extended 0x123 alone
    {"123:9FFFFFFF", "yynnnnynnnn"},         // 3 digits: the standard 0x123, remote or not
    {"20000123:FFFFFFFF", "nnynnnnnnnn"},    // bit 29 is tested by no mask
    {"123:7FF,124:7FF", "yyynnyynnnn"},      // any element
    {"123:7FF,124:7FF,j", "nnnnnnnnnnn"},    // every element
    {"j,123:7FF,0:80000000", "yynnnnynnnn"}, // 0x123 and standard
    {"J,123:7FF,0:80000000", "yynnnnynnnn"},
    {"123:7FF,123~7FF", "yyyyyyyynnn"},
    {"#80", "yyyyyyyyyny"}, // class 0x80, and the frame without a class
    {"#4,#80", "yyyyyyyyyyy"},
    {"#0", "yyyyyyyynnn"},
    {"j", "yyyyyyyynnn"},
};

class Match : public ::testing::TestWithParam<match_case> {};

TEST_P(Match, PassesTheFramesItSelects) {
    const match_case &c = GetParam();
    capture_filter filter;
    char reason[CAPTURE_FILTER_REASON_SIZE];
    ASSERT_EQ(compile_capture_filter(c.filter, &filter, reason), 0) << reason;
    std::string passes;
    for (const frame_kind &f : frames) {
        can_message message;
        memset(&message, 0, sizeof message);
        message.id = f.id;
        message.flags = f.flags;
        passes += capture_filter_passes(&filter, socketcan_id_word(&message)) ? 'y' : 'n';
    }
    EXPECT_EQ(passes, c.passes);
}

INSTANTIATE_TEST_SUITE_P(Filters, Match, ::testing::ValuesIn(match_cases));

} // namespace
