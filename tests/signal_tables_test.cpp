// The compiled plugin's tables in-process: what the reader takes and refuses, the value of
// each kind of signal from a frame's bytes (worked out by hand below), and which signals
// multiplexing selects.
#include "signal_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string header = "orvane-can-signals tables 1\ndatabases\torvane-0123456789abcdef\n";

// The lines of a message NAME of one signal (and its value lines) decoded unconditionally.
std::string message_of(const std::string &signal, int values = 0, const std::string &more = "",
                       const std::string &name = "Engine") {
    // The counts 1 and 1 announce one signal and one step. The caller leaves the value count off
    // the signal line, since it is appended here, and passes the value lines themselves in more; a
    // count that differs from those lines is one way to damage the message. The identifier is 160
    // whatever the name, so two messages built here share it.
    return "message\tstandard\t160\t" + name + "\t" + name + " (0x0A0)\t1\t1\n" + signal + "\t" +
           std::to_string(values) + "\n" + more + "step\t0\t-1\t-\t0\n";
}

// A file of that one message.
std::string one_signal(const std::string &signal, int values = 0, const std::string &more = "") {
    return header + message_of(signal, values, more);
}

// Damage inside the text does not fail this helper, because the reader still returns true for it;
// a test that cares looks at the damaged list of the result.
signal_tables parsed(const std::string &text) {
    signal_tables tables;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller goes on with whatever was filled in, so it must
    // check sizes or use at() before indexing.
    EXPECT_TRUE(parse_signal_tables(text, tables, error)) << error << "\n" << text;
    return tables;
}

// One message with two signals covers the comment line, the escapes in names, both scaling columns
// (none and exact), value lines and a step with two ranges.
TEST(SignalTables, ReadsMessagesSignalsValuesAndSteps) {
    signal_tables tables =
        parsed(header +
               "# a comment\n"
               "message\textended\t217056256\tEngine\\tExt\tEngine (0x0CF00400)\t2\t2\n"
               "signal\tcan_signals.E.Mode\tMode\tuint32\tuint\t2\t0\t1\t0.0.2.0\tnone\tnative\t2\n"
               "value\t0\tOff\n"
               "value\t1\tOn \\\\ \\n\n"
               "signal\tcan_signals.E.Speed\tSpeed [rpm]\tdouble\tscaled\t16\t0\t3\t2.0.8.0,1.0.8."
               "8\texact 25 -100 100\tnone\t0\n"
               "step\t0\t-1\t-\t0\n"
               "step\t1\t0\t1:1,3:7\t0\n");
    ASSERT_EQ(tables.databases, "orvane-0123456789abcdef");
    // Fatal, since the next line refers to element 0; the same holds for the other size checks in
    // this test.
    ASSERT_EQ(tables.messages.size(), 1u);
    const message_record &message = tables.messages[0];
    EXPECT_EQ(message.table, message_table::extended);
    // The file writes identifiers in decimal: 217056256 is 0x0CF00400.
    EXPECT_EQ(message.id, 0x0CF00400u);
    // The file holds a backslash and the letter t here, not a tab, which would have ended the
    // column. The reader turns the pair into a tab only after the columns are split.
    EXPECT_EQ(message.name, "Engine\tExt");
    ASSERT_EQ(message.signals.size(), 2u);
    EXPECT_EQ(message.signals[0].value_names, value_names_shown::native);
    ASSERT_EQ(message.signals[0].values.size(), 2u);
    // The text in the file is On, a doubled backslash and a backslash with n; read back, these are
    // one backslash and one line feed. Without the escape the line feed would end the value line
    // early.
    EXPECT_EQ(message.signals[0].values[1].text, "On \\ \n");
    const signal_record &speed = message.signals[1];
    EXPECT_EQ(speed.label, "Speed [rpm]");
    EXPECT_EQ(speed.scaling, scaling_form::exact);
    // The three numbers after exact are factor, offset and divisor, so this signal is (raw * 25 -
    // 100) / 100 and the offset is kept undivided.
    EXPECT_EQ(speed.whole_offset, -100);
    EXPECT_EQ(speed.pieces.size(), 2u);
    // The pieces lie in bytes 2 and 1. The highest is byte 2, so a frame needs 3 bytes to hold the
    // signal, while the lowest gives first_byte 1 although it is listed second.
    EXPECT_EQ(speed.bytes_needed, 3);
    EXPECT_EQ(speed.first_byte, 1);
    ASSERT_EQ(message.steps.size(), 2u);
    // The selector is the index of an earlier step of the same message, not of a signal; -1 in
    // step 0 stands for none.
    EXPECT_EQ(message.steps[1].selector, 0);
    ASSERT_EQ(message.steps[1].ranges.size(), 2u);
    // Ranges are pairs of first and last value, both included: 1:1 is the single value 1, and 3:7
    // runs from 3 to 7.
    EXPECT_EQ(message.steps[1].ranges[1], std::make_pair(int64_t{3}, int64_t{7}));
}

// The bus, address and message lines are tied by number: bus lines count up from 1, and 0 in an
// address or message line names no single bus.
TEST(SignalTables, ReadsBusesNodesAndParameterGroups) {
    signal_tables tables = parsed(
        header + "bus\t1\t0\nbus\t2\tcan0\naddress\t0\t0\tEngine\naddress\t2\t11\tBra\\tkes\n"
                 "message\tj1939\t61444\tEEC1\tEEC1 (PGN 61444)\t0\t0\t0\tEngine\tCab, Gears\n"
                 "message\tstandard\t256\tBrakeB\tBrakeB (0x100)\t0\t0\t2\tBrakes\t\n"
                 "message\tstandard\t512\tOld\tOld (0x200)\t0\t0\n");
    // Bus n sits at index n - 1, so can0, which is bus 2, is the second element.
    EXPECT_EQ(tables.buses, (std::vector<std::string>{"0", "can0"}));
    ASSERT_EQ(tables.addresses.size(), 2u);
    EXPECT_EQ(tables.addresses[1].bus, 2);
    EXPECT_EQ(tables.addresses[1].address, 11);
    EXPECT_EQ(tables.addresses[1].name, "Bra\tkes");
    ASSERT_EQ(tables.messages.size(), 3u);
    const message_record &group = tables.messages[0];
    EXPECT_EQ(group.table, message_table::j1939);
    // For a j1939 message the number is the parameter group, not a whole CAN identifier, and so
    // 61444 may exceed the 0x7FF allowed to a standard one.
    EXPECT_EQ(group.id, 61444u);
    EXPECT_EQ(group.bus, 0);
    EXPECT_EQ(group.sender, "Engine");
    EXPECT_EQ(group.receivers, "Cab, Gears");
    EXPECT_EQ(tables.messages[1].bus, 2);
    // The line for BrakeB ends in a tab, so the receivers column is there but empty, which is
    // allowed.
    EXPECT_EQ(tables.messages[1].receivers, "");
    // A message line without the bus and nodes decodes on every bus and names no node.
    EXPECT_EQ(tables.messages[2].bus, 0);
    EXPECT_EQ(tables.messages[2].sender, "");
}

// A number counts as the bus only when it is the whole name or is followed by a blank, a dash and
// a blank; it then loses its leading zeros, so 007 becomes 7 and 00 becomes 0. Other names stay
// whole, as 3-x shows, apart from unknown, which gives the empty string.
TEST(SignalTables, BusOfAnInterfaceName) {
    const std::pair<const char *, const char *> cases[] = {{"0 - Virtual CAN FD channel 0", "0"},
                                                           {"12 - Virtual CAN channel 12", "12"},
                                                           {"007 - padded", "7"},
                                                           {"0", "0"},
                                                           {"00", "0"},
                                                           {"can0", "can0"},
                                                           {"vcan1", "vcan1"},
                                                           {"3-x", "3-x"},
                                                           {"unknown", ""},
                                                           {"", ""}};
    for (const auto &[name, bus] : cases)
        EXPECT_EQ(interface_bus(name), bus) << name;
    // A null name is accepted and gives the same answer as an empty one.
    EXPECT_EQ(interface_bus(nullptr), "");
}

// An 8-bit unsigned signal filling byte 0. It stops before the value count, which message_of
// appends; the cases that write their message by hand add a tab and the count themselves.
const std::string good_signal =
    "signal\tcan_signals.E.S\tS\tuint32\tuint\t8\t0\t1\t0.0.8.0\tnone\tnone";

// Files that are no tables, or name no databases, are refused whole.
struct refusal_case {
    const char *what;
    std::string text;
    // Only the start of the reason, so that the rest of its wording can change without breaking
    // the test.
    const char *error;
};

// GoogleTest finds this overload through the namespace of the type and prints the case's
// description in its messages instead of the raw bytes of the struct. The other case types have
// one for the same purpose.
void PrintTo(const refusal_case &c, std::ostream *os) {
    *os << c.what;
}

class Refused : public testing::TestWithParam<refusal_case> {};

INSTANTIATE_TEST_SUITE_P(
    SignalTables, Refused,
    testing::Values(refusal_case{"another format", "orvane-can-signals tables 2\n", "line 1: not"},
                    refusal_case{"empty", "", "line 1: not"},
                    refusal_case{"no databases line",
                                 "orvane-can-signals tables 1\nmessage\tstandard\t1\tA\tA\t0\t0\n",
                                 "no line \"databases\""}));

TEST_P(Refused, WithTheReason) {
    signal_tables tables;
    std::string error;
    EXPECT_FALSE(parse_signal_tables(GetParam().text, tables, error));
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // reason begins with the expected text.
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
}

// A damaged message between two whole ones, A (lines 3 to 5) and C: the file is read, the
// damaged message is left out and said, A and C decode.
struct damage_case {
    const char *what;
    std::string message; // the damaged message's lines, from line 6 on
    // The whole entry expected in the damaged list, compared exactly and not by its start as in
    // refusal_case.
    const char *damage;
    bool last = false; // the file ends with the damaged message, without C
};

void PrintTo(const damage_case &c, std::ostream *os) {
    *os << c.what;
}

// Each parameter is one way to spoil a message; a new rule of the reader needs only a new case in
// the list below.
class Damaged : public testing::TestWithParam<damage_case> {};

INSTANTIATE_TEST_SUITE_P(
    SignalTables, Damaged,
    testing::Values(
        damage_case{"cut off after a message line", "message\tstandard\t1\tB\tB (0x001)\t1\t1\n",
                    "the file ends early", true},
        damage_case{"no line end at the end",
                    message_of(good_signal, 0, "", "B")
                        .substr(0, message_of(good_signal, 0, "", "B").size() - 1),
                    "the file ends early", true},
        damage_case{"a standard identifier above 0x7FF", "message\tstandard\t2048\tB\tB\t0\t0\n",
                    "line 6: cannot be read"},
        damage_case{"a bit beyond the bytes the signal needs",
                    message_of("signal\tc.E.S\tS\tuint32\tuint\t8\t0\t1\t1.0.8.0\tnone\tnone"),
                    "line 7: cannot be read"},
        damage_case{"pieces that do not add up to the size",
                    message_of("signal\tc.E.S\tS\tuint32\tuint\t9\t0\t1\t0.0.8.0\tnone\tnone"),
                    "line 7: cannot be read"},
        damage_case{"a signal beyond the 64 bytes of a CAN FD frame",
                    message_of("signal\tc.E.S\tS\tuint32\tuint\t8\t0\t81\t80.0.8.0\tnone\tnone"),
                    "line 7: cannot be read"},
        damage_case{"a 64-bit signal in a 32-bit field",
                    message_of("signal\tc.E.S\tS\tuint32\tuint\t64\t0\t8\t0.0.8.0,1.0.8.8,2.0.8.16,"
                               "3.0.8.24,4.0.8.32,5.0.8.40,6.0.8.48,7.0.8.56\tnone\tnone"),
                    "line 7: cannot be read"},
        damage_case{
            "a float of 16 bits",
            message_of("signal\tc.E.S\tS\tdouble\tfloat\t16\t0\t2\t0.0.8.0,1.0.8.8\tnone\tnone"),
            "line 7: cannot be read"},
        damage_case{
            "a factor that is no number",
            message_of("signal\tc.E.S\tS\tdouble\tscaled\t8\t0\t1\t0.0.8.0\tdouble x 0\tnone"),
            "line 7: cannot be read"},
        damage_case{"whole numbers a double cannot hold exactly",
                    message_of("signal\tc.E.S\tS\tdouble\tscaled\t32\t0\t4\t0.0.8.0,1.0.8.8,2.0.8."
                               "16,3.0.8.24\texact 2097152 0 10\tnone"),
                    "line 7: cannot be read"},
        damage_case{"a scale that is no power of ten",
                    message_of("signal\tc.E.S\tS\tdouble\tscaled\t8\t0\t1\t0.0.8.0\texact 1 0 "
                               "12\tnone"),
                    "line 7: cannot be read"},
        damage_case{"a value-table key beyond 64 bits",
                    message_of(good_signal, 1, "value\t18446744073709551616\tBig\n"),
                    "line 8: cannot be read"},
        damage_case{"fewer value lines than announced",
                    message_of(good_signal, 2, "value\t1\tOne\n"), "line 9: cannot be read"},
        damage_case{"fewer signals than announced, before the next message",
                    "message\tstandard\t2\tB\tB\t2\t1\n" + good_signal + "\t0\n",
                    "line 8: cannot be read"},
        damage_case{"a line where a message should start", "value\t1\tOne\n",
                    "line 6: cannot be read"},
        damage_case{"a step selected by a later step",
                    "message\tstandard\t1\tB\tB\t1\t1\n" + good_signal +
                        "\t0\nstep\t0\t0\t1:1\t0\n",
                    "line 8: cannot be read"},
        damage_case{"a selected step without ranges",
                    "message\tstandard\t1\tB\tB\t1\t2\n" + good_signal +
                        "\t0\nstep\t0\t-1\t-\t0\nstep\t0\t0\t-\t0\n",
                    "line 9: cannot be read"},
        damage_case{"a message of a bus the tables do not name",
                    "message\tstandard\t2\tB\tB\t0\t0\t1\t\t\n", "line 6: cannot be read"},
        damage_case{"an identifier above 0x7FF announcing its signal",
                    "message\tstandard\t2048\tB\tB\t1\t0\n" + good_signal + "\t0\n",
                    "line 6: cannot be read"},
        damage_case{"a bus the tables do not name, with a signal and a step announced",
                    "message\tstandard\t2\tB\tB\t1\t1\t1\t\t\n" + good_signal +
                        "\t0\nstep\t0\t-1\t-\t0\n",
                    "line 6: cannot be read"},
        damage_case{"a parameter group above 18 bits",
                    "message\tj1939\t262144\tB\tB\t0\t0\t0\t\t\n", "line 6: cannot be read"},
        // Wireshark stops at start-up on these fields, so the reader keeps them from it.
        damage_case{
            "a space in a field name",
            message_of("signal\tcan_signals.E S\tS\tuint32\tuint\t8\t0\t1\t0.0.8.0\tnone\tnone"),
            "line 7: cannot be read"},
        damage_case{"an empty field name",
                    message_of("signal\t\tS\tuint32\tuint\t8\t0\t1\t0.0.8.0\tnone\tnone"),
                    "line 7: cannot be read"},
        damage_case{
            "a field name ending in a dot",
            message_of("signal\tcan_signals.E.\tS\tuint32\tuint\t8\t0\t1\t0.0.8.0\tnone\tnone"),
            "line 7: cannot be read"},
        damage_case{
            "a field name with two dots in a row",
            message_of("signal\tcan_signals..S\tS\tuint32\tuint\t8\t0\t1\t0.0.8.0\tnone\tnone"),
            "line 7: cannot be read"},
        damage_case{
            "an empty label",
            message_of("signal\tcan_signals.E.S\t\tuint32\tuint\t8\t0\t1\t0.0.8.0\tnone\tnone"),
            "line 7: cannot be read"},
        damage_case{
            "Wireshark's own value names on a double field",
            message_of("signal\tcan_signals.E.S\tS\tdouble\tscaled\t8\t0\t1\t0.0.8.0\tnone\tnative",
                       1, "value\t1\tOne\n"),
            "line 7: cannot be read"},
        damage_case{
            "Wireshark's own value names on a 64-bit field",
            message_of("signal\tcan_signals.E.S\tS\tuint64\tuint\t40\t0\t5\t0.0.8.0,1.0.8.8,"
                       "2.0.8.16,3.0.8.24,4.0.8.32\tnone\tnative",
                       1, "value\t1\tOne\n"),
            "line 7: cannot be read"},
        damage_case{"a step of a signal the message lacks",
                    "message\tstandard\t1\tB\tB\t1\t1\n" + good_signal + "\t0\nstep\t1\t-1\t-\t0\n",
                    "line 8: cannot be read"}));

TEST_P(Damaged, CostsItsMessageAlone) {
    const damage_case &c = GetParam();
    // The order fixes the line numbers: two heading lines, three lines for A, then the damage. A
    // and C have the same identifier and the same field name, which the reader accepts.
    std::string text = header + message_of(good_signal, 0, "", "A") + c.message;
    if (!c.last)
        text += message_of(good_signal, 0, "", "C");
    // This also checks that the reader returns true in spite of the damage.
    signal_tables tables = parsed(text);
    EXPECT_EQ(tables.damaged, std::vector<std::string>{c.damage});
    std::vector<std::string> names, expected{"A", "C"};
    for (const message_record &message : tables.messages)
        names.push_back(message.name);
    // Without C in the text, A alone is expected.
    if (c.last)
        expected.pop_back();
    EXPECT_EQ(names, expected);
}

// A damaged line among the buses and the nodes' addresses, which come before the messages:
// the messages of a bus that is not read are left out, the others read.
struct heading_case {
    const char *what;
    std::string text; // after the header
    // One entry for each refused line, in file order.
    std::vector<std::string> damaged;
    // The names of the messages that are still read, in file order.
    std::vector<std::string> messages;
};

TEST(SignalTables, DamagedBusesCostTheirMessages) {
    // Bus 0 ties this message to no single bus, so it survives whatever happens to the bus lines.
    const std::string a = "message\tstandard\t1\tA\tA\t0\t0\t0\t\t\n";
    // This one needs bus 1 to have been read.
    const std::string b = "message\tstandard\t2\tB\tB\t0\t0\t1\t\t\n";
    const heading_case cases[] = {
        {"a bus numbered out of order",
         "bus\t2\t0\n" + a + b,
         {"line 3: cannot be read", "line 5: cannot be read"},
         {"A"}},
        {"a node at the null address",
         "bus\t1\t0\naddress\t0\t254\tX\n" + a + b,
         {"line 4: cannot be read"},
         {"A", "B"}},
        {"a node of a bus not named", "address\t1\t3\tX\n" + a, {"line 3: cannot be read"}, {"A"}},
        {"a bus line after a message",
         a + "bus\t1\t0\n" + a,
         {"line 4: cannot be read"},
         {"A", "A"}},
        {"a last bus line without its line end", "bus\t1\t0", {}, {}},
    };
    // A plain loop has no parameter for GoogleTest to print, hence the description added to both
    // checks.
    for (const heading_case &c : cases) {
        signal_tables tables = parsed(header + c.text);
        std::vector<std::string> names;
        for (const message_record &message : tables.messages)
            names.push_back(message.name);
        EXPECT_EQ(tables.damaged, c.damaged) << c.what;
        EXPECT_EQ(names, c.messages) << c.what;
    }
}

struct reading_case {
    const char *what;
    std::string signal; // the signal line, without its value count
    // As many bytes as the signal line says it needs, since read_signal is told no length.
    std::vector<uint8_t> bytes;
    // The collected bits without any sign, also for a signed signal: 0xFE stays 254 here.
    uint64_t unsigned_value;
    // The same bits with the sign extended from the signal's own top bit when its signed column is
    // 1; otherwise equal to the unsigned value.
    int64_t signed_value;
    // The scaled or floating-point value, and 0 for the signals whose field is an integer.
    double real_value;
};

void PrintTo(const reading_case &c, std::ostream *os) {
    *os << c.what;
}

class Reading : public testing::TestWithParam<reading_case> {};

INSTANTIATE_TEST_SUITE_P(
    SignalTables, Reading,
    testing::Values(
        // Intel, 12 bits from bit 4: the high nibble of byte 0, then byte 1.
        reading_case{"little-endian across bytes",
                     "signal\tc.S\tS\tuint32\tuint\t12\t0\t2\t0.4.4.0,1.0.8.4\tnone\tnone",
                     {0xA5, 0x3C},
                     0x3CA,
                     0x3CA,
                     0},
        // Motorola, 16 bits starting at bit 7 of byte 0: byte 0 is the high byte.
        reading_case{"big-endian across bytes",
                     "signal\tc.S\tS\tuint32\tuint\t16\t0\t2\t1.0.8.0,0.0.8.8\tnone\tnone",
                     {0x12, 0x34},
                     0x1234,
                     0x1234,
                     0},
        reading_case{"signed 8 bits, negative",
                     "signal\tc.S\tS\tint32\tint\t8\t1\t1\t0.0.8.0\tnone\tnone",
                     {0xFE},
                     0xFE,
                     -2,
                     0},
        reading_case{"signed 3 bits, most negative",
                     "signal\tc.S\tS\tint32\tint\t3\t1\t1\t0.2.3.0\tnone\tnone",
                     {0x10},
                     4,
                     -4,
                     0},
        reading_case{
            "signed 64 bits, -1",
            "signal\tc.S\tS\tint64\tint\t64\t1\t8\t0.0.8.0,1.0.8.8,2.0.8.16,3.0.8.24,4.0.8."
            "32,5.0.8.40,6.0.8.48,7.0.8.56\tnone\tnone",
            {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
            ~uint64_t{0},
            -1,
            0},
        reading_case{"exact scaling: (3 * 25 - 100) / 100",
                     "signal\tc.S\tS\tdouble\tscaled\t8\t0\t1\t0.0.8.0\texact 25 -100 100\tnone",
                     {3},
                     3,
                     3,
                     -0.25},
        // 0.1 is no double: 3 * 0.1 rounds to 0.30000000000000004, where the exact form
        // of the same signal gives the double nearest 0.3.
        reading_case{"approximate scaling rounds twice",
                     "signal\tc.S\tS\tdouble\tscaled\t8\t0\t1\t0.0.8.0\tdouble 0.1 0.0\tnone",
                     {3},
                     3,
                     3,
                     3 * 0.1},
        reading_case{"exact scaling at the largest scale a double holds",
                     "signal\tc.S\tS\tdouble\tscaled\t8\t0\t1\t0.0.8.0\texact 3 0 "
                     "10000000000000000000000\tnone",
                     {7},
                     7,
                     7,
                     21 / 1e22},
        reading_case{"exact scaling of the same",
                     "signal\tc.S\tS\tdouble\tscaled\t8\t0\t1\t0.0.8.0\texact 1 0 10\tnone",
                     {3},
                     3,
                     3,
                     0.3},
        reading_case{"signed scaled: -2 * 0.5 + 10",
                     "signal\tc.S\tS\tdouble\tscaled\t8\t1\t1\t0.0.8.0\texact 5 100 10\tnone",
                     {0xFE},
                     0xFE,
                     -2,
                     9.0},
        // 1.5f is 0x3FC00000, little-endian in bytes 0..3.
        reading_case{"32-bit float",
                     "signal\tc.S\tS\tdouble\tfloat\t32\t0\t4\t0.0.8.0,1.0.8.8,2.0.8.16,3.0.8."
                     "24\tnone\tnone",
                     {0x00, 0x00, 0xC0, 0x3F},
                     0x3FC00000,
                     0x3FC00000,
                     1.5},
        // -2.25 is 0xC002000000000000; factor 2, offset 1.
        reading_case{
            "64-bit float, scaled",
            "signal\tc.S\tS\tdouble\tfloat\t64\t0\t8\t0.0.8.0,1.0.8.8,2.0.8.16,3.0.8.24,4.0.8.32,"
            "5.0.8.40,6.0.8.48,7.0.8.56\tdouble 2.0 1.0\tnone",
            {0, 0, 0, 0, 0, 0, 0x02, 0xC0},
            0xC002000000000000,
            int64_t(0xC002000000000000),
            -3.5},
        // A 40-bit signed value of -1 scaled by 0.5: the high half says it is negative.
        reading_case{
            "wide signed scaled",
            "signal\tc.S\tS\tdouble\tscaled\t40\t1\t5\t0.0.8.0,1.0.8.8,2.0.8.16,3.0.8.24,4.0.8."
            "32\tdouble 0.5 0.0\tnone",
            {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
            0xFFFFFFFFFF,
            -1,
            -0.5}));

TEST_P(Reading, GivesTheValue) {
    const reading_case &c = GetParam();
    signal_tables tables = parsed(one_signal(c.signal));
    // The at() calls throw if the signal line was refused, so a mistake in a case fails its test
    // instead of reading beyond an empty vector.
    const signal_record &signal = tables.messages.at(0).signals.at(0);
    // No frame length is passed, so a caller must first make sure that the frame holds the bytes
    // the signal needs.
    signal_reading reading = read_signal(signal, c.bytes.data());
    EXPECT_EQ(reading.unsigned_value, c.unsigned_value);
    EXPECT_EQ(reading.signed_value, c.signed_value);
    EXPECT_EQ(reading.real_value, c.real_value); // to the bit: the Lua dissector's double
}

// A multiplexor (byte 0) selects Low (byte 1) at 0, High (byte 2) at 1 to 3; a chain of two
// sub-multiplexors of the value 5 (if/elseif: only the first that matches) selects Inner.
const std::string multiplexed =
    header + "message\tstandard\t256\tM\tM (0x100)\t5\t6\n"
             "signal\tc.M.Mux\tMux\tuint32\tuint\t8\t0\t1\t0.0.8.0\tnone\tnone\t0\n"
             "signal\tc.M.Low\tLow\tuint32\tuint\t8\t0\t2\t1.0.8.0\tnone\tnone\t0\n"
             "signal\tc.M.High\tHigh\tuint32\tuint\t8\t0\t3\t2.0.8.0\tnone\tnone\t0\n"
             "signal\tc.M.Sub\tSub\tuint32\tuint\t8\t0\t4\t3.0.8.0\tnone\tnone\t0\n"
             "signal\tc.M.Inner\tInner\tuint32\tuint\t8\t0\t5\t4.0.8.0\tnone\tnone\t0\n"
             "step\t0\t-1\t-\t0\n"
             "step\t1\t0\t0:0\t0\n"
             "step\t2\t0\t1:3\t0\n"
             "step\t3\t0\t5:5\t1\n"
             "step\t2\t0\t5:6\t1\n"
             "step\t4\t3\t9:9\t0\n";

struct selection_case {
    const char *what;
    // The size of this vector is the frame's length, which matters as much as the values.
    std::vector<uint8_t> bytes;
    // One entry for each step, not for each signal: High is signal 2 but belongs to steps 2 and 4.
    std::vector<char> taken;
};

void PrintTo(const selection_case &c, std::ostream *os) {
    *os << c.what;
}

class Selection : public testing::TestWithParam<selection_case> {};

// With 5 in byte 0, step 3 matches 5:5 and ends the chain, so step 4 is passed over although 5:6
// matches too; byte 3 is 9, which then selects step 5. With 6 only step 4 matches. In the 3-byte
// frame, step 3 is chosen but needs 4 bytes, so it is not taken, and step 4 stays out even though
// its signal would fit.
INSTANTIATE_TEST_SUITE_P(
    SignalTables, Selection,
    testing::Values(selection_case{"value 0 selects Low", {0, 1, 2, 3, 4}, {1, 1, 0, 0, 0, 0}},
                    selection_case{"a range selects High", {2, 1, 2, 3, 4}, {1, 0, 1, 0, 0, 0}},
                    selection_case{"a value nothing uses shows the multiplexor alone",
                                   {4, 1, 2, 3, 4},
                                   {1, 0, 0, 0, 0, 0}},
                    selection_case{"only the first of a chain, and what its value selects",
                                   {5, 1, 2, 9, 4},
                                   {1, 0, 0, 1, 0, 1}},
                    selection_case{"the chain's second where the first does not match",
                                   {6, 1, 2, 9, 4},
                                   {1, 0, 0, 0, 1, 0}},
                    selection_case{"a chosen step too long for the frame still ends the chain",
                                   {5, 1, 2},
                                   {1, 0, 0, 0, 0, 0}},
                    selection_case{"nothing under a multiplexor the frame cannot hold",
                                   {},
                                   {0, 0, 0, 0, 0, 0}}));

TEST_P(Selection, DecodesTheSelectedSignals) {
    signal_tables tables = parsed(multiplexed);
    std::vector<char> taken;
    std::vector<signal_reading> readings;
    const std::vector<uint8_t> &bytes = GetParam().bytes;
    // The bytes after the frame's end are 0 on purpose. For the empty frame the multiplexor would
    // read as 0 and select Low if the length were ignored, so that case proves the length is
    // checked.
    uint8_t frame[8] = {};
    // A case may hold at most 8 bytes, the size of this buffer.
    std::copy(bytes.begin(), bytes.end(), frame);
    // The length passed is that of the case, not of the padded buffer. Both vectors are filled by
    // the call, and this test looks only at which steps were taken.
    decode_message(tables.messages.at(0), frame, static_cast<int>(bytes.size()), taken, readings);
    EXPECT_EQ(taken, GetParam().taken);
}

// The byte 0xFE is 254 without a sign and -2 with it, and the table has a name for both, so a
// lookup by the wrong one finds Never. The scaled value would be -2 * 5 / 10 = -1, which has no
// name: the key is the raw value before scaling.
TEST(SignalTables, ValueNamesAreLookedUpBySignedKey) {
    signal_tables tables =
        parsed(one_signal("signal\tc.S\tS\tdouble\tscaled\t8\t1\t1\t0.0.8.0\texact 5 0 10\ttext", 2,
                          "value\t-2\tMinus two\nvalue\t254\tNever\n"));
    const signal_record &signal = tables.messages[0].signals[0];
    // The temporary vector lives until the end of this statement, and the call has finished with
    // its bytes by then.
    signal_reading reading = read_signal(signal, std::vector<uint8_t>{0xFE}.data());
    const std::string *name = value_name(signal, reading.signed_value);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(*name, "Minus two");
    // A value without a name gives a null pointer, not an empty string, so callers have to test
    // for it.
    EXPECT_EQ(value_name(signal, 7), nullptr);
}

} // namespace
