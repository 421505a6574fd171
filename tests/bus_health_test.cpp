// The bus's health in-process: the error frames of causes, states and faults byte for byte.
#include "bus/vorn.h"
#include "bus_health.h"
#include "socketcan_payload.h"
#include "support/can_frames.h"
#include "support/host_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The packet the capture writes for `message`, in hex.
std::string packet(const can_message &message) {
    uint8_t payload[CANFD_PAYLOAD_SIZE];
    const uint32_t length = build_socketcan_payload(&message, payload);
    return hex(std::string(reinterpret_cast<char *>(payload), length));
}

controller_view counters(controller_state state, uint32_t tx, uint32_t rx) {
    return {true, state, true, tx, rx};
}

const controller_view no_counters = {false, CONTROLLER_ERROR_ACTIVE, false, 0, 0};

struct bus_error_case {
    const char *what;
    can_message message;
    controller_view controller;
    std::string packet; // hex
};

void PrintTo(const bus_error_case &c, std::ostream *os) {
    *os << c.what;
}

const uint32_t error_frame = vornMSG_ERROR_FRAME;

// Classes 0x8 | 0x80 and data[2] the violation; CRC as the location in data[3]; 0x200 and
// the counters in data[6] and data[7] where known.
const bus_error_case bus_error_cases[] = {
    {"stuff", frame(0, error_frame | vornMSGERR_STUFF, 0), no_counters,
     "20 00 00 88 08 00 00 00 00 00 04 00 00 00 00 00"},
    {"form", frame(0, error_frame | vornMSGERR_FORM, 0), no_counters,
     "20 00 00 88 08 00 00 00 00 00 02 00 00 00 00 00"},
    {"CRC: the location CRC sequence", frame(0, error_frame | vornMSGERR_CRC, 0), no_counters,
     "20 00 00 88 08 00 00 00 00 00 00 08 00 00 00 00"},
    {"bit 0", frame(0, error_frame | vornMSGERR_BIT0, 0), no_counters,
     "20 00 00 88 08 00 00 00 00 00 08 00 00 00 00 00"},
    {"bit 1", frame(0, error_frame | vornMSGERR_BIT1, 0), no_counters,
     "20 00 00 88 08 00 00 00 00 00 10 00 00 00 00 00"},
    {"every cause at once", frame(0, error_frame | 0xf800, 0), no_counters,
     "20 00 00 88 08 00 00 00 00 00 1e 08 00 00 00 00"},
    {"with the counters", frame(0, error_frame | vornMSGERR_STUFF, 0),
     counters(CONTROLLER_ERROR_WARNING, 8, 131), "20 00 02 88 08 00 00 00 00 00 04 00 00 00 08 83"},
    {"a transmit counter beyond 255 reads 255", frame(0, error_frame | vornMSGERR_BIT0, 0),
     counters(CONTROLLER_BUS_OFF, 256, 0), "20 00 02 88 08 00 00 00 00 00 08 00 00 00 ff 00"},
    {"the library's class bits and bytes stay",
     frame(0x4, error_frame | vornMSGERR_FORM, 8,
           std::string("\x00\x04\x01\x00\x00\x00\x00\x00", 8)),
     no_counters, "20 00 00 8c 08 00 00 00 00 04 03 00 00 00 00 00"},
    {"bytes beyond those reported are not the frame's",
     frame(0, error_frame | vornMSGERR_CRC, 2, "\x11\x22", 0xee), no_counters,
     "20 00 00 88 08 00 00 00 11 22 00 08 00 00 00 00"},
    {"an error frame without causes stays as reported",
     frame(0x4, error_frame, 2, std::string("\x00\x04", 2), 0xee),
     counters(CONTROLLER_ERROR_ACTIVE, 1, 2), "20 00 00 04 08 00 00 00 00 04 00 00 00 00 00 00"},
    {"causes on a data frame mean nothing", frame(0x123, vornMSGERR_STUFF, 1, "\x42"),
     counters(CONTROLLER_ERROR_ACTIVE, 1, 2), "00 00 01 23 01 00 00 00 42 00 00 00 00 00 00 00"},
};

class BusError : public ::testing::TestWithParam<bus_error_case> {};

TEST_P(BusError, IsWrittenAsLinuxWritesOne) {
    const bus_error_case &c = GetParam();
    can_message message = c.message;
    describe_bus_error(&message, &c.controller);
    EXPECT_EQ(packet(message), c.packet);
}

INSTANTIATE_TEST_SUITE_P(Causes, BusError, ::testing::ValuesIn(bus_error_cases));

struct change_case {
    const char *what;
    controller_state before;
    controller_view after;
    std::string packet; // hex
};

void PrintTo(const change_case &c, std::ostream *os) {
    *os << c.what;
}

const controller_state active = CONTROLLER_ERROR_ACTIVE, warning = CONTROLLER_ERROR_WARNING,
                       passive = CONTROLLER_ERROR_PASSIVE, bus_off = CONTROLLER_BUS_OFF;

// Class 0x4 with the side in data[1], 0x40 bus off, 0x100 restarted; 0x200 and the counters.
const change_case change_cases[] = {
    {"transmit warning", active, counters(warning, 96, 0),
     "20 00 02 04 08 00 00 00 00 08 00 00 00 00 60 00"},
    {"receive warning", active, counters(warning, 0, 96),
     "20 00 02 04 08 00 00 00 00 04 00 00 00 00 00 60"},
    {"transmit passive", warning, counters(passive, 128, 90),
     "20 00 02 04 08 00 00 00 00 20 00 00 00 00 80 5a"},
    {"receive passive", warning, counters(passive, 0, 131),
     "20 00 02 04 08 00 00 00 00 10 00 00 00 00 00 83"},
    {"passive on both sides", active, counters(passive, 128, 128),
     "20 00 02 04 08 00 00 00 00 30 00 00 00 00 80 80"},
    {"from passive down to warning", passive, counters(warning, 120, 0),
     "20 00 02 04 08 00 00 00 00 08 00 00 00 00 78 00"},
    {"back to error active", passive, counters(active, 0, 95),
     "20 00 02 04 08 00 00 00 00 40 00 00 00 00 00 5f"},
    {"bus off", passive, counters(bus_off, 256, 3),
     "20 00 02 40 08 00 00 00 00 00 00 00 00 00 ff 03"},
    {"on the bus again after bus off", bus_off, counters(active, 0, 0),
     "20 00 03 00 08 00 00 00 00 00 00 00 00 00 00 00"},
    {"on the bus again, and error passive", bus_off, counters(passive, 0, 130),
     "20 00 03 04 08 00 00 00 00 10 00 00 00 00 00 82"},
    {"without counters: no class 0x200, both sides",
     active,
     {true, passive, false, 0, 0},
     "20 00 00 04 08 00 00 00 00 30 00 00 00 00 00 00"},
};

class StateChange : public ::testing::TestWithParam<change_case> {};

TEST_P(StateChange, IsWrittenAsLinuxWritesOne) {
    const change_case &c = GetParam();
    can_message message = frame(0xffffffff, 0xffffffff, 99, std::string(64, '\x77'));
    build_state_change_frame(c.before, &c.after, 1234, &message);
    EXPECT_EQ(message.time, 1234u);
    EXPECT_EQ(packet(message), c.packet);
}

INSTANTIATE_TEST_SUITE_P(States, StateChange, ::testing::ValuesIn(change_cases));

TEST(TransceiverFault, IsClassTransceiverWithNoDetail) {
    can_message message = frame(0xffffffff, 0xffffffff, 99, std::string(64, '\x77'));
    build_transceiver_frame(77, &message);
    EXPECT_EQ(message.time, 77u);
    EXPECT_EQ(packet(message), "20 00 00 10 08 00 00 00 00 00 00 00 00 00 00 00");
}

struct report_case {
    const char *what;
    controller_report report;
    bool tells;
    controller_state state;
};

void PrintTo(const report_case &c, std::ostream *os) {
    *os << c.what;
}

// The status bits decide where they are known (several may be set at once); the counters
// only without them.
const report_case report_cases[] = {
    {"nothing known", {false, 0, false, 0, 0, 0}, false, active},
    {"error active", {true, vornSTAT_ERROR_ACTIVE, true, 200, 200, 0}, true, active},
    {"no state bit at all", {true, vornSTAT_RX_PENDING, false, 0, 0, 0}, true, active},
    {"warning beside active",
     {true, vornSTAT_ERROR_ACTIVE | vornSTAT_ERROR_WARNING, false, 0, 0, 0},
     true,
     warning},
    {"passive beside warning",
     {true, vornSTAT_ERROR_PASSIVE | vornSTAT_ERROR_WARNING, false, 0, 0, 0},
     true,
     passive},
    {"bus off beside passive",
     {true, vornSTAT_BUS_OFF | vornSTAT_ERROR_PASSIVE, false, 0, 0, 0},
     true,
     bus_off},
    {"counters: 95 is active", {false, 0, true, 95, 95, 0}, true, active},
    {"counters: 96 is warning", {false, 0, true, 0, 96, 0}, true, warning},
    {"counters: 127 is still warning", {false, 0, true, 127, 0, 0}, true, warning},
    {"counters: 128 is passive", {false, 0, true, 0, 128, 0}, true, passive},
    {"counters: a receive counter never makes bus off", {false, 0, true, 0, 300, 0}, true, passive},
    {"counters: 255 transmitting is passive", {false, 0, true, 255, 0, 0}, true, passive},
    {"counters: 256 transmitting is bus off", {false, 0, true, 256, 0, 0}, true, bus_off},
};

class Report : public ::testing::TestWithParam<report_case> {};

TEST_P(Report, TellsTheState) {
    const report_case &c = GetParam();
    controller_state state = CONTROLLER_BUS_OFF;
    ASSERT_EQ(state_of_report(&c.report, &state), c.tells);
    if (c.tells) {
        EXPECT_EQ(state, c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, Report, ::testing::ValuesIn(report_cases));

TEST(ControllerText, SaysTheStateAndTheCounters) {
    const struct {
        controller_view controller;
        const char *text;
    } cases[] = {
        {counters(passive, 0, 131), "error passive, TEC 0, REC 131"},
        {counters(warning, 96, 0), "error warning, TEC 96, REC 0"},
        {counters(bus_off, 256, 0), "bus off, TEC 256, REC 0"},
        {{true, active, false, 0, 0}, "error active"},
        {no_counters, ""},
    };
    for (const auto &c : cases) {
        char text[HEALTH_TEXT_SIZE];
        format_controller(&c.controller, text);
        EXPECT_STREQ(text, c.text);
    }
}

} // namespace
