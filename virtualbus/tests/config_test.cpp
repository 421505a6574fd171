// The scenario file: a complete good file, and the report of each kind of bad one.
#include "vornsim_test_support.h"

namespace {

// The count starts at -1, so a call that succeeds without writing it cannot pass for a bus of 0
// channels. The status check is here too, so every caller also asserts that counting channels
// itself succeeds, even after a refused file.
int32_t channel_count() {
    int32_t count = -1;
    EXPECT_EQ(vornGetNumberOfChannels(&count), 0);
    return count;
}

// The complete example of README.md: the code block after "A complete example".
std::string readme_example() {
    // The block is found by its fences: the first bare "```\n" after the heading opens it and the
    // next one closes it. An opening fence that names a language would not match, so the fence in
    // the README must stay bare. The 4 in both offsets is the length of that fence, newline
    // included.
    const std::string readme = read_file(VORNSIM_README);
    const size_t heading = readme.find("A complete example");
    const size_t start = readme.find("```\n", heading);
    const size_t end = readme.find("```\n", start + 4);
    // One check after all three searches is enough. A missing heading makes the search for the
    // opening fence fail as well, and if that fence is missing, start + 4 wraps round to a small
    // offset where an end may be found, but start itself is still npos. The empty text returned
    // then fails the first assertion of the test that uses it.
    if (heading == std::string::npos || start == std::string::npos || end == std::string::npos)
        return "";
    return readme.substr(start + 4, end - start - 4);
}

TEST(Config, TheReadmeExampleIsAccepted) {
    const std::string example = readme_example();
    // Stops here, printing what was extracted, when the README has changed so that the wrong block
    // or none was found. Without it the failure would show up later as puzzling channel data.
    ASSERT_NE(example.find("channel 2 traffic flood"), std::string::npos) << example;
    write_file(test_path("drive.log"), "(1.000000) can0 123#00\n");
    int status = -1;
    EXPECT_EQ(init_with_stderr(example, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(channel_count(), 3);
    char text[256];
    EXPECT_EQ(vornGetChannelData(0, vornCHANNELDATA_DEVDESCR_ASCII, text, sizeof text), 0);
    EXPECT_STREQ(text, "Scripted \"test\" channel");
    EXPECT_EQ(vornGetChannelData(1, vornCHANNELDATA_MFGNAME_ASCII, text, sizeof text), -6);
    EXPECT_EQ(vornOpenChannel(1, 0x620), 0);
    // The example gives channel 2 the fixed handle 42, so the literal is used in the calls that
    // follow.
    EXPECT_EQ(vornOpenChannel(2, 0x220), 42);
    // The order of the vornBusOn calls matters. The rule hits the second call only: the first on
    // 42 succeeds, the second gives -19, and the third, on the scripted channel below, succeeds
    // again. Another vornBusOn placed before these would shift the failure onto a different line.
    EXPECT_EQ(vornBusOn(42), 0);
    EXPECT_EQ(vornBusOn(42), -19) << "fail vornBusOn -19 call 2";
    const vornHandle scripted = vornOpenChannel(0, 0x220);
    ASSERT_EQ(vornBusOn(scripted), 0);
    const read_result r = read_frame(scripted);
    EXPECT_EQ(r.id, 0x123);
    EXPECT_EQ(r.time, 1000u);
}

TEST(Config, ACommentMayFollowAText) {
    // Two things at once: a '#' between the quotes belongs to the text, and one directly after the
    // closing quote starts a comment without a blank before it. Any other character there is
    // refused, as the case "a"b in the table below shows.
    ASSERT_EQ(init_with("channel 1 manufacturer \"A # B\"# comment\n"), 0);
    char text[256];
    ASSERT_EQ(vornGetChannelData(1, vornCHANNELDATA_MFGNAME_ASCII, text, sizeof text), 0);
    EXPECT_STREQ(text, "A # B");
}

// `line` counts from 1 and is the line on which reading gives up, not necessarily the first line
// involved. `reason` is only the end of the message; the test puts the program name, path and line
// number before it and a newline after it.
struct bad_config {
    std::string text;
    int line;
    const char *reason;
};

std::string repeated(const std::string &line, int times) {
    std::string text;
    for (int i = 0; i < times; i++)
        text += line;
    return text;
}

// Limits are tried just past their edge: 65 channels of 64, or 130 hex digits, which make 65 bytes
// of 64. Cases without a "channels" line rely on the default of 2 channels. The receive queue sums
// count 4096 frames for a channel that sets nothing: 258049 + 4096 = 262145, and 4097 + 63 * 4096
// = 262145, each one too many. In the second of these the "channels 64" line is blamed, as it is
// the one that takes the total over. Changing a default or a limit means reworking these numbers.
const bad_config bad_configs[] = {
    {"channels 2\nbogus 1\n", 2, "unknown directive 'bogus'"},
    {"channels x\n", 1, "bad number 'x'"},
    {"channels 65\n", 1, "number 65 out of range 0..64"},
    {"channels -1\n", 1, "number -1 out of range 0..64"},
    {"channels\n", 1, "missing value after 'channels'"},
    {"channels 2 3\n", 1, "unexpected '3'"},
    {"channels fail\n", 1, "missing value after 'fail'"},
    {"channels fail 0x80000000\n", 1, "number 0x80000000 out of range -2147483648..2147483647"},
    {"channel 2 cap 1\n", 1, "channel 2 out of range (the bus has 2 channels)"},
    {"channel -1 cap 1\n", 1, "channel -1 out of range (the bus has 2 channels)"},
    {"channels 1\nchannel 1 cap 1\n", 2, "channel 1 out of range (the bus has 1 channels)"},
    {"channel 0 cap\n", 1, "missing value after 'cap'"},
    {"channel 0 cap 0x100000000\n", 1, "number 0x100000000 out of range -2147483648..4294967295"},
    {"channel 0 cap 12abc\n", 1, "bad number '12abc'"},
    {"channel 0 cap 0x\n", 1, "bad number '0x'"},
    {"channel 0 cap \"1\"\n", 1, "bad number '1'"},
    {"channel 0 cap_ex 1 2 3 4 5\n", 1, "unexpected '5'"},
    {"channel 0 serial 9223372036854775808\n", 1,
     "number 9223372036854775808 out of range -9223372036854775808..9223372036854775807"},
    {"channel 0 serial 99999999999999999999\n", 1, "bad number '99999999999999999999'"},
    {"channel 0 colour 1\n", 1, "unknown channel setting 'colour'"},
    {"channel 0 description text\n", 1, "expected a text in double quotes, not 'text'"},
    {"channel 0 description \"open\n", 1, "text without its closing '\"'"},
    {"channel 0 description \"a\\nb\"\n", 1, "unknown escape in text (only \\\" and \\\\)"},
    {"channel 0 description \"" + std::string(256, 'x') + "\"\n", 1, "text longer than 255 bytes"},
    {"channel 0 description \"a\"b\n", 1, "a blank must follow the closing '\"'"},
    {"channel 0 item 26 fails -3\n", 1, "expected 'fail' after the item number"},
    {"channel 0 item 1 fail -1\nchannel 0 item 2 fail -1\nchannel 0 item 3 fail -1\n"
     "channel 0 item 4 fail -1\nchannel 0 item 5 fail -1\nchannel 0 item 6 fail -1\n"
     "channel 0 item 7 fail -1\nchannel 0 item 8 fail -1\nchannel 0 item 9 fail -1\n",
     9, "more than 8 item failures on one channel"},
    {"channel 0 handle -1\n", 1, "number -1 out of range 0..2147483647"},
    {"channel 0 handle 5\nchannel 1 handle 5\n", 2, "handle 5 already given to channel 0"},
    {"channel 0 traffic\n", 1, "missing value after 'traffic'"},
    {"channel 0 traffic random\n", 1,
     "unknown traffic 'random' (generated, replay, flood, clock or script)"},
    {"channel 0 traffic script now\n", 1, "unexpected 'now'"},
    {"channel 0 traffic replay x.log\n", 1, "expected a text in double quotes, not 'x.log'"},
    {"channel 0 traffic replay \"x.log\" slow\n", 1,
     "unexpected 'slow' (replay takes 'fast' and 'loop')"},
    {"channel 0 traffic flood\n", 1, "missing value after 'flood'"},
    {"channel 0 traffic flood -5\n", 1, "number -5 out of range 0..9223372036854775807"},
    {"channel 0 traffic flood 5 huge\n", 1, "unknown flood kind 'huge' (mix, classic or fd)"},
    {"channel 0 traffic flood 5 fd end\n", 1, "expected 'end <status>' after the flood kind"},
    {"channel 0 traffic flood 5 fd stop -3\n", 1, "expected 'end <status>' after the flood kind"},
    {"channel 0 traffic clock\n", 1, "missing value after 'clock'"},
    {"channel 0 traffic clock 0\n", 1, "number 0 out of range 1..86400000"},
    {"channel 0 traffic clock 86400001\n", 1, "number 86400001 out of range 1..86400000"},
    {"channel 0 traffic clock 100 fast\n", 1, "unexpected 'fast'"},
    {"channel 0 frame 1 0 0 0\n", 1,
     "channel 0 is not scripted (write 'channel 0 traffic script' first)"},
    {"channel 0 traffic script\nchannel 0 frame 1 0 0\n", 2, "missing value after '0'"},
    {"channel 0 traffic script\nchannel 0 frame 1 0 0 -1\n", 2, "number -1 must not be negative"},
    {"channel 0 traffic script\nchannel 0 frame 1 0 0 0 abc\n", 2,
     "frame data must be 0 to 64 bytes as pairs of hex digits"},
    {"channel 0 traffic script\nchannel 0 frame 1 0 0 0 " + std::string(130, '0') + "\n", 2,
     "frame data must be 0 to 64 bytes as pairs of hex digits"},
    {"channel 0 traffic script\nchannel 0 frame 1 0 0 0 zz\n", 2,
     "bad hex digit in frame data 'zz'"},
    {"channel 0 traffic script\nchannel 0 timeout 0\n", 2, "number 0 out of range 1..4294967295"},
    {"channel 0 traffic script\nchannel 0 status\n", 2, "missing value after 'status'"},
    {"channel 0 traffic script\nchannel 0 end x\n", 2, "bad number 'x'"},
    {"channel 0 receive_queue 0\n", 1, "number 0 out of range 1..262144"},
    {"channel 0 receive_queue 262145\n", 1, "number 262145 out of range 1..262144"},
    {"channel 0 receive_queue 258049\n", 1,
     "the receive queues of the 2 channels would hold 262145 frames, more than 262144"},
    {"channel 1 receive_queue 4097\nchannels 64\n", 2,
     "the receive queues of the 64 channels would hold 262145 frames, more than 262144"},
    {"channel 0 errors 10\n", 1, "missing value after '10'"},
    {"channel 0 errors 0 crc\n", 1, "number 0 out of range 1..100000"},
    {"channel 0 errors 100001 crc\n", 1, "number 100001 out of range 1..100000"},
    {"channel 0 errors 10 ack\n", 1, "unknown error cause 'ack' (stuff, form, crc, bit0 or bit1)"},
    {"channel 0 errors 10 crc,,form\n", 1,
     "unknown error cause '' (stuff, form, crc, bit0 or bit1)"},
    {"channel 0 errors 10 \"crc\"\n", 1,
     "unknown error cause 'crc' (stuff, form, crc, bit0 or bit1)"},
    {"channel 0 errors 10 crc from\n", 1, "missing value after 'from'"},
    {"channel 0 errors 10 crc for 0\n", 1, "number 0 out of range 1..2147483647"},
    {"channel 0 errors 10 crc for 5 from 1\n", 1,
     "unexpected 'from' (expected 'from <ms>', then 'for <ms>')"},
    {"channel 0 errors 10 crc local local\n", 1,
     "unexpected 'local' (expected 'from <ms>', then 'for <ms>')"},
    {"channel 0 sends 10 unacked\n", 1,
     "unexpected 'unacked' (expected 'from <ms>', then 'for <ms>')"},
    {"channel 0 sends\n", 1, "missing value after 'sends'"},
    {repeated("channel 0 sends 1\n", 9), 9, "more than 8 fault lines on one channel"},
    {"fail vornReadFrame -3\n", 1, "unknown operation 'vornReadFrame'"},
    {"fail vornBusOn\n", 1, "missing value after 'vornBusOn'"},
    {"fail vornBusOn -3 at 2\n", 1, "expected 'call <n>' after the status"},
    {"fail vornBusOn -3 call 0\n", 1, "number 0 out of range 1..9223372036854775807"},
    {"\"channels\" 2\n", 1, "a line must start with a directive"},
    {"channels 2 " + std::string(1100, ' ') + "\n", 1, "line longer than 1022 bytes"},
    {"channel 0 cap_ex 1 2 3 4 5 6 7 8 9 10 11\n", 1, "too many words on one line"},
};

// Each case initializes the library afresh. A bad file does not make that call fail; it shows in
// the message on stderr, in a count of 0 channels, and in the special status that opening a
// channel or reading its data then gives.
TEST(BadConfig, IsReportedAndLeavesNoChannels) {
    for (const bad_config &bad : bad_configs) {
        // Cut to 80 characters because some cases hold more than a thousand.
        SCOPED_TRACE(bad.text.substr(0, 80));
        int status = -1;
        const std::string errors = init_with_stderr(bad.text, &status);
        EXPECT_EQ(status, 0) << "the library itself initializes";
        // The whole output is compared, so a second message for the same file would fail too. The
        // first case, for instance, must give the path, then ":2: unknown directive 'bogus'" and
        // nothing more.
        EXPECT_EQ(errors, "vornsim: " + test_path("scenario.cfg") + ":" + std::to_string(bad.line) +
                              ": " + bad.reason + "\n");
        EXPECT_EQ(channel_count(), 0);
        EXPECT_EQ(vornOpenChannel(0, 0x220), vornsimERR_BAD_CONFIG);
        uint32_t cap;
        EXPECT_EQ(vornGetChannelData(0, 1, &cap, 4), vornsimERR_BAD_CONFIG);
    }
}

// The first line is valid and is read before the second is refused. Were its rule kept,
// vornGetNumberOfChannels would return -9 and the status check inside channel_count would fail.
TEST(BadConfig, FailRulesOfARefusedFileAreDropped) {
    // Only makes sure that the file was refused; the wording is covered by the table above.
    ASSERT_EQ(init_with_stderr("fail vornGetNumberOfChannels -9\nbogus\n").empty(), false);
    EXPECT_EQ(channel_count(), 0);
}

TEST(BadConfig, TooLongAScript) {
    std::string text = "channel 0 traffic script\nchannel 0 timeout 1\nchannel 1 traffic script\n";
    for (int i = 0; i < 16384; i++)
        text += "channel 1 status -5\n";
    EXPECT_EQ(init_with_stderr(text), "vornsim: " + test_path("scenario.cfg") +
                                          ":16387: more than 16384 scripted results\n");
}

TEST(BadConfig, AnUnreadableFile) {
    // The variable is set by hand because the path must name a file that does not exist. Capturing
    // has to start before the library is initialized, as the message is written during that call.
    setenv("VORNSIM_CONFIG", "/nonexistent/vornsim.cfg", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vornInitializeLibrary(), 0);
    // The line number is 0, since no line was ever read.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vornsim: /nonexistent/vornsim.cfg:0: cannot open configuration file: No such file "
              "or directory\n");
    EXPECT_EQ(channel_count(), 0);
}

TEST(Config, NothingIsWrittenForAGoodFile) {
    // Standard output is captured from before the initialization until after a read, so opening
    // the channel, going on the bus and reading are covered as well. The result of the read does
    // not matter here.
    testing::internal::CaptureStdout();
    const std::string errors = init_with_stderr("channels 1\n");
    const vornHandle h = open_on_bus(0, true);
    read_frame(h, 20);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
