// The default world's channels and data items, what a scenario changes in them, the handles.
#include "vornsim_test_support.h"

#include <cstring>

namespace {

// Runs scenario texts through the library and checks what its channel queries and opens then
// answer. Each test starts with init_with, which initializes the library anew, so no test depends
// on channels or handles that another left behind. The item helpers put a mark in their result
// before the query, and expect_items uses them together to compare one channel with a full row of
// expected values. They check with EXPECT, so a failed query is reported and the test goes on with
// the mark as the value.
uint32_t item_u32(int channel, int item) {
    uint32_t value = 0xdeadbeef;
    EXPECT_EQ(vornGetChannelData(channel, item, &value, 4), 0) << "item " << item;
    return value;
}

int64_t item_serial(int channel) {
    int64_t value = -1;
    EXPECT_EQ(vornGetChannelData(channel, vornCHANNELDATA_CARD_SERIAL_NO, &value, 8), 0);
    return value;
}

// The buffer is full of 'x' beforehand, so a text copied without its terminator comes back with
// x's behind it and fails the comparison. In that case strnlen stops at the buffer's end.
std::string item_text(int channel, int item) {
    char text[256];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(vornGetChannelData(channel, item, text, sizeof text), 0) << "item " << item;
    return std::string(text, strnlen(text, sizeof text));
}

std::array<uint32_t, 4> item_cap_ex(int channel) {
    std::array<uint32_t, 4> words;
    words.fill(0xdeadbeef);
    EXPECT_EQ(vornGetChannelData(channel, vornCHANNELDATA_CHANNEL_CAP_EX, words.data(), 16), 0);
    return words;
}

struct channel_items {
    uint32_t cap;
    std::array<uint32_t, 4> cap_ex;
    uint32_t card_type;
    uint32_t chan_no_on_card;
    int64_t serial;
    const char *manufacturer;
    const char *description;
};

void expect_items(int channel, const channel_items &expected) {
    // Adds the channel to the failure messages of the helpers called below, whose own messages
    // lack it.
    SCOPED_TRACE("channel " + std::to_string(channel));
    EXPECT_EQ(item_u32(channel, vornCHANNELDATA_CHANNEL_CAP), expected.cap);
    EXPECT_EQ(item_cap_ex(channel), expected.cap_ex);
    EXPECT_EQ(item_u32(channel, vornCHANNELDATA_CARD_TYPE), expected.card_type);
    EXPECT_EQ(item_u32(channel, vornCHANNELDATA_CHAN_NO_ON_CARD), expected.chan_no_on_card);
    EXPECT_EQ(item_serial(channel), expected.serial);
    EXPECT_EQ(item_text(channel, vornCHANNELDATA_MFGNAME_ASCII), expected.manufacturer);
    EXPECT_EQ(item_text(channel, vornCHANNELDATA_DEVDESCR_ASCII), expected.description);
}

int32_t channel_count() {
    int32_t count = -1;
    EXPECT_EQ(vornGetNumberOfChannels(&count), 0);
    return count;
}

TEST(DefaultWorld, TwoChannelsWithTheirItems) {
    ASSERT_EQ(init_with(""), 0);
    EXPECT_EQ(channel_count(), 2);
    expect_items(
        0, {0x80000, {1, 0, 0, 0}, 1, 0, 1001, "Orvane Virtual Bus", "Virtual CAN FD channel 0"});
    expect_items(1, {0, {0, 0, 0, 0}, 1, 1, 1001, "Orvane Virtual Bus", "Virtual CAN channel 1"});
}

// The item takes 4 bytes, so bytes 4 to 11 of the 12 must still hold 0xee.
TEST(DefaultWorld, ABiggerBufferKeepsItsTail) {
    ASSERT_EQ(init_with(""), 0);
    uint8_t buffer[12];
    memset(buffer, 0xee, sizeof buffer);
    ASSERT_EQ(vornGetChannelData(0, vornCHANNELDATA_CHANNEL_CAP, buffer, sizeof buffer), 0);
    uint32_t cap;
    memcpy(&cap, buffer, 4);
    EXPECT_EQ(cap, 0x80000u);
    EXPECT_EQ(buffer[4], 0xee);
    EXPECT_EQ(buffer[11], 0xee);
}

// Channel 4 is the last of five and channel 5 the first past the end, so the two opens are refused
// for different reasons.
TEST(DefaultWorld, ChannelsAddedByAScenarioAreClassicWithDefaultsOfTheirOwn) {
    ASSERT_EQ(init_with("channels 5\n"), 0);
    EXPECT_EQ(channel_count(), 5);
    expect_items(4, {0, {0, 0, 0, 0}, 1, 4, 1001, "Orvane Virtual Bus", "Virtual CAN channel 4"});
    EXPECT_EQ(vornOpenChannel(4, 0x620), vornsimERR_NO_CAN_FD);
    EXPECT_EQ(vornOpenChannel(5, 0x220), vornsimERR_NO_CHANNEL);
}

TEST(DefaultWorld, ReinitializingRestoresIt) {
    ASSERT_EQ(init_with("channels 3\nchannel 0 description \"changed\"\n"), 0);
    const vornHandle h = vornOpenChannel(0, 0x220);
    ASSERT_EQ(init_with(""), 0);
    EXPECT_EQ(channel_count(), 2);
    EXPECT_EQ(item_text(0, vornCHANNELDATA_DEVDESCR_ASCII), "Virtual CAN FD channel 0");
    // This has to come before the next open, which is given the number 0 again and would make h
    // valid.
    EXPECT_EQ(vornBusOn(h), vornsimERR_BAD_HANDLE) << "reinitializing closes every channel";
    EXPECT_EQ(vornOpenChannel(0, 0x220), 0);
}

// On reading back, -2 becomes 0xfffffffe through the unsigned query, and 4294967296123 shows that
// the serial number keeps more than 32 bits. A cap_ex line with one number leaves the other three
// words at 0.
TEST(ScenarioItems, EveryItemCanBeSet) {
    ASSERT_EQ(init_with("channels 3\n"
                        "channel 2 cap 0x80001\n"
                        "channel 2 cap_ex 3 4 5 0xffffffff\n"
                        "channel 2 card_type 71\n"
                        "channel 2 chan_no_on_card -2\n"
                        "channel 2 serial 4294967296123\n"
                        "channel 2 manufacturer \"Maker \\\"X\\\" \\\\ Co\"\n"
                        "channel 2 description \"\"\n"
                        "channel 1 cap_ex 1\n"
                        "channel 0 serial -9223372036854775808\n"),
              0);
    expect_items(
        2,
        {0x80001, {3, 4, 5, 0xffffffff}, 71, 0xfffffffe, 4294967296123, "Maker \"X\" \\ Co", ""});
    EXPECT_EQ(item_cap_ex(1), (std::array<uint32_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(item_serial(0), INT64_MIN);
    EXPECT_EQ(vornOpenChannel(2, 0x620), 0) << "cap bit 0x80000 allows CAN FD";
}

// 255 characters and the terminator make 256 bytes, so a size of 255 is one too small and 256 just
// fits.
TEST(ScenarioItems, ALongestTextNeedsItsWholeLength) {
    const std::string text(255, 'd');
    ASSERT_EQ(init_with("channel 1 description \"" + text + "\"\n"), 0);
    char buffer[256];
    EXPECT_EQ(vornGetChannelData(1, vornCHANNELDATA_DEVDESCR_ASCII, buffer, 255),
              vornsimERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(item_text(1, vornCHANNELDATA_DEVDESCR_ASCII), text);
}

// Item 26 is the description, as the read from channel 0 shows. The failing count touches only its
// own query: channel 1 still answers for its capabilities.
TEST(ScenarioItems, FailingQueriesAndCount) {
    ASSERT_EQ(init_with("channel 1 item 26 fail -1234\n"
                        "channel 1 item 99 fail -55\n"
                        "channels fail -66\n"),
              0);
    char text[256] = "untouched";
    EXPECT_EQ(vornGetChannelData(1, 26, text, sizeof text), -1234);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(vornGetChannelData(1, 99, text, sizeof text), -55) << "any item number may fail";
    EXPECT_EQ(vornGetChannelData(1, 98, text, sizeof text), vornsimERR_UNKNOWN_ITEM);
    EXPECT_EQ(item_text(0, 26), "Virtual CAN FD channel 0") << "only channel 1 fails";
    EXPECT_EQ(item_u32(1, vornCHANNELDATA_CHANNEL_CAP), 0u);
    int32_t count = 42;
    EXPECT_EQ(vornGetNumberOfChannels(&count), -66);
    EXPECT_EQ(count, 42) << "a failed count leaves the output alone";
}

// The refused second open of channel 2 uses up no number, or channel 1 would get 3 instead of 2.
TEST(Handles, NumberedInOrderOfOpeningAndNeverReused) {
    ASSERT_EQ(init_with("channels 3\n"), 0);
    EXPECT_EQ(vornOpenChannel(2, 0x220), 0);
    EXPECT_EQ(vornOpenChannel(0, 0x620), 1);
    EXPECT_EQ(vornClose(1), 0);
    EXPECT_EQ(vornOpenChannel(2, 0x220), vornsimERR_ALREADY_OPEN);
    EXPECT_EQ(vornOpenChannel(1, 0x220), 2);
    EXPECT_EQ(vornOpenChannel(0, 0x220), 3);
    EXPECT_EQ(vornSetBusOutputControl(1, 1), vornsimERR_BAD_HANDLE) << "closed, not reused";
    EXPECT_EQ(vornClose(0), 0) << "handle 0 still names channel 2";
    EXPECT_EQ(vornOpenChannel(2, 0x220), 4);
}

// Handle 0 is set aside for channel 1 even while that channel is closed, so channel 0, opened
// first, gets 1.
TEST(Handles, ConfiguredHandlesAreKeptOutOfTheNumbering) {
    ASSERT_EQ(init_with("channels 3\nchannel 1 handle 0\nchannel 2 handle 1000\n"), 0);
    EXPECT_EQ(vornOpenChannel(0, 0x220), 1);
    EXPECT_EQ(vornOpenChannel(1, 0x220), 0);
    EXPECT_EQ(vornOpenChannel(2, 0x220), 1000);
    EXPECT_EQ(vornClose(1000), 0);
    EXPECT_EQ(vornOpenChannel(2, 0x220), 1000) << "a configured handle comes back on reopening";
}

} // namespace
