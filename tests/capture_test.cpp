// The capture path in-process: SocketCAN payloads, packet blocks and the header blocks,
// with the flush of every block counting as part of its write.
#include "capture.h"
#include "cmdline.h"
#include "log.h"
#include "support/capture_output.h"
#include "support/host_bytes.h"
#include "support/log_to_memory.h"
#include "support/pcapng_reader.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// Builds a message whose data bytes beyond `data` hold `fill`, so a non-zero fill such as 0xee
// shows whether the payload builder copies more than the frame's own bytes. `data` must fit in
// m.data, because memcpy takes its whole size whatever `dlc` says.
can_message frame(uint32_t id, uint32_t flags, uint32_t dlc, const std::string &data,
                  uint8_t fill = 0) {
    can_message m;
    memset(&m, fill, sizeof m);
    m.time = 0;
    m.id = id;
    m.flags = flags;
    m.dlc = dlc;
    memcpy(m.data, data.data(), data.size());
    return m;
}

struct payload_case {
    const char *what;
    can_message message;
    std::string payload; // hex
};

// Both strings must stay above the tables that use them: within one translation unit such objects
// are constructed from top to bottom, and the tables read these strings while they are being
// built.
const std::string eight = "\x11\x22\x33\x44\x55\x66\x77\x88";
const std::string sixty_four(64, '\x5a');

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name on a
// failure instead of the raw bytes of the object.
void PrintTo(const payload_case &c, std::ostream *os) {
    *os << c.what;
}

// Flags 0x4, 0x1 and 0x20 become the top bits 0x80000000, 0x40000000 and 0x20000000 of the
// identifier word, so id 0x123 with 0x4 reads 80 00 01 23. Byte 4 is the length and data starts at
// byte 8. Length code 14 gives length 8 and 0e in byte 7, while 200 gives length 8 and 00 there.
// In the last case 0xfffeffff lacks just the bit 0x10000, which would select CAN FD; the error bit
// among the others turns length 1 into 8.
const payload_case payload_cases[] = {
    {"extended data frame", frame(0x123, 0x4, 2, "\xaa\xbb"),
     "80 00 01 23 02 00 00 00 aa bb 00 00 00 00 00 00"},
    {"remote request", frame(0x7ff, 0x1, 0, ""), "40 00 07 ff 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"error frame", frame(0x4, 0x20, 8, eight), "20 00 00 04 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"an error frame without data still has length 8", frame(0x0, 0x20, 0, "", 0xee),
     "20 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00"},
    {"an error frame's short data is padded to 8", frame(0x0, 0x20, 3, "\x01\x02\x03", 0xee),
     "20 00 00 00 08 00 00 00 01 02 03 00 00 00 00 00"},
    {"an error frame's length code is no len8_dlc", frame(0x0, 0x20, 12, eight),
     "20 00 00 00 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"bits beyond the frame's data are not copied", frame(0x10, 0, 3, "\x01\x02\x03", 0xee),
     "00 00 00 10 03 00 00 00 01 02 03 00 00 00 00 00"},
    {"a length code of 14 travels in byte 7", frame(0x123, 0, 14, eight),
     "00 00 01 23 08 00 00 0e 11 22 33 44 55 66 77 88"},
    {"a length code of 9", frame(0x123, 0, 9, eight),
     "00 00 01 23 08 00 00 09 11 22 33 44 55 66 77 88"},
    {"a classic length beyond 15 is 8", frame(0x123, 0, 200, eight, 0xee),
     "00 00 01 23 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"a classic length of 264 is not 8 by its low byte", frame(0x1, 0, 264, eight),
     "00 00 00 01 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"no other flag bit reaches the packet", frame(0x1fffffff, 0xfffeffff, 1, "\x42"),
     "ff ff ff ff 08 00 00 00 42 00 00 00 00 00 00 00"},
};

class Payload : public ::testing::TestWithParam<payload_case> {};

TEST_P(Payload, ClassicLayout) {
    const payload_case &c = GetParam();
    uint8_t payload[CANFD_PAYLOAD_SIZE];
    // The pattern marks untouched bytes. With a zeroed buffer, padding that was never written and
    // a stray zero at payload[16] would both go unnoticed.
    memset(payload, 0xcc, sizeof payload);
    ASSERT_EQ(build_socketcan_payload(&c.message, payload), 16u);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(payload), 16)), c.payload);
    EXPECT_EQ(payload[16], 0xcc) << "wrote beyond a classic payload";
}

INSTANTIATE_TEST_SUITE_P(Frames, Payload, ::testing::ValuesIn(payload_cases));

struct fd_case {
    const char *what;
    can_message message;
    uint8_t length;
    uint8_t fd_flags;
    // The expected data is made from this count: that many bytes of 0x5a, then zeros up to 64. In
    // the 12-byte case that is 12 and 52, although the message itself holds 0xee after its twelfth
    // byte.
    size_t data_bytes; // how many data bytes come from the frame
};

void PrintTo(const fd_case &c, std::ostream *os) {
    *os << c.what;
}

// Flag 0x10000 selects the FD layout and gives 0x04 in byte 5; together with 0x20000 it gives
// 0x05. The last case sets every bit but 0x20000, remote and error included, and still expects
// 0x04 and its own length of 8.
const fd_case fd_cases[] = {
    {"64 bytes with bit-rate switch", frame(0x1, 0x30000, 64, sixty_four), 64, 0x05, 64},
    {"64 bytes without", frame(0x1, 0x10000, 64, sixty_four), 64, 0x04, 64},
    {"12 bytes", frame(0x1, 0x10000, 12, sixty_four, 0xee), 12, 0x04, 12},
    {"no data", frame(0x1, 0x30000, 0, "", 0xee), 0, 0x05, 0},
    {"a length beyond 64 is 64", frame(0x1, 0x10000, 65, sixty_four), 64, 0x04, 64},
    {"a length of 255 is 64", frame(0x1, 0x10000, 255, sixty_four), 64, 0x04, 64},
    {"error state and other bits stay out", frame(0x1, 0xffffffff & ~0x20000u, 8, sixty_four), 8,
     0x04, 8},
};

class FdPayload : public ::testing::TestWithParam<fd_case> {};

TEST_P(FdPayload, Layout) {
    const fd_case &c = GetParam();
    uint8_t payload[CANFD_PAYLOAD_SIZE];
    // 8 bytes of header plus 64 of data: the size stays 72 even for a frame without data.
    ASSERT_EQ(build_socketcan_payload(&c.message, payload), 72u);
    EXPECT_EQ(payload[4], c.length);
    EXPECT_EQ(payload[5], c.fd_flags);
    EXPECT_EQ(payload[6], 0);
    EXPECT_EQ(payload[7], 0);
    std::string data(reinterpret_cast<char *>(payload) + 8, 64);
    EXPECT_EQ(data, sixty_four.substr(0, c.data_bytes) + std::string(64 - c.data_bytes, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Frames, FdPayload, ::testing::ValuesIn(fd_cases));

TEST(IdWord, IsBigEndianWithTheFlagBits) {
    // 0x4 and 0x1 set the two top bits, 0xc0000000, which joined to 0x12345678 make 0xd2345678.
    // The word is compared as a number and the payload as bytes in memory, so a result left in
    // little-endian order fails the second check.
    can_message m = frame(0x12345678, 0x4 | 0x1, 0, "");
    uint8_t payload[CANFD_PAYLOAD_SIZE];
    build_socketcan_payload(&m, payload);
    EXPECT_EQ(socketcan_id_word(&m), 0xd2345678u);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(payload), 4)), "d2 34 56 78");
}

TEST(IdWord, IdentifierBitsNeverPoseAsFlags) {
    // The identifier is cut to 29 bits even without the extended flag. In 0xe0000123 the three top
    // bits drop out, and the 0x80000000 in the result comes from flag 0x4 alone.
    can_message data = frame(0xffffffff, 0, 2, "");
    EXPECT_EQ(socketcan_id_word(&data), 0x1fffffffu);
    can_message extended = frame(0xe0000123, 0x4, 2, "");
    EXPECT_EQ(socketcan_id_word(&extended), 0x80000123u);
}

// Log lines at every level into a temporary file.
class LoggedCapture : public LogToMemory {
  protected:
    void SetUp() override {
        LogToMemory::SetUp();
        // The section header expected in the FifoSetup tests carries the application name that
        // init_cmdline stores, so the record must be filled before a test uses it.
        init_cmdline(&cmd);
    }
    cmdline cmd{};
};

// The block carries the frame's time as its timestamp. It is on the descriptor when the
// call returns, and after any bytes that stdio still held for the stream.
TEST_F(LoggedCapture, APacketBlockIsOutAtOnceAndInOrder) {
    for (const std::string held : {"", "held"}) {
        SCOPED_TRACE("stdio holds '" + held + "'");
        FILE *stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        fputs(held.c_str(), stream);
        can_message m = frame(0x123, 0x4, 2, "\xaa\xbb");
        // A time above 32 bits makes both halves of the block's timestamp non-zero, 1 and 5000, so
        // a lost or swapped half shows.
        m.time = (uint64_t{1} << 32) + 5000;
        ASSERT_EQ(write_pcapng_fifo(stream, &m), 0);
        char bytes[128];
        // pread goes to the descriptor and past stdio's buffer, so it sees just what has been
        // flushed. Reading through the stream could hide a missing flush.
        const ssize_t size = pread(fileno(stream), bytes, sizeof bytes, 0);
        // The s suffix keeps the zero byte inside the literal; as a plain C string it would end
        // after 0x80.
        const std::string payload = "\x80\x00\x01\x23\x02"s + zeros(3) + "\xaa\xbb" + zeros(6);
        EXPECT_EQ(hex(std::string(bytes, size > 0 ? size_t(size) : 0)),
                  hex(held + packet_block(m.time, payload)));
        fclose(stream);
    }
    EXPECT_EQ(logged(), "[INFO]: Message written to pipe. canfd 0\n"
                        "[INFO]: Message written to pipe. canfd 0\n");
}

TEST_F(LoggedCapture, ACanFdPacketBlockIs104Bytes) {
    FILE *stream = tmpfile();
    can_message m = frame(0x1, 0x30000, 64, sixty_four);
    ASSERT_EQ(write_pcapng_fifo(stream, &m), 0);
    std::string error;
    auto blocks = read_pcapng_blocks(stream_contents(stream), &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 1u);
    // 32 bytes of block fields around 72 of payload, which is a multiple of 4 and needs no
    // padding.
    EXPECT_EQ(blocks[0].total_length, 104u);
    EXPECT_EQ(blocks[0].captured_length, 72u);
    EXPECT_EQ(blocks[0].original_length, 72u);
    EXPECT_EQ(logged(), "[INFO]: Message written to pipe. canfd 1\n");
    fclose(stream);
}

// A buffered stream on a full device accepts every fwrite; only the flush fails. That
// failure is the packet's.
TEST_F(LoggedCapture, AFailedFlushIsAFailedPacket) {
    const struct {
        uint32_t flags;
        const char *lines;
    } cases[] = {
        {0x0, "[ERROR]: Write of can frame to pipe failed.\n"
              "[ERROR]: Error when writing can frame occured.\n"},
        {0x10000, "[ERROR]: Write of canfd frame to pipe failed.\n"
                  "[ERROR]: Error when writing canfd frame occured.\n"},
    };
    for (const auto &c : cases) {
        // Opening /dev/full succeeds, but writes that reach the device fail with ENOSPC.
        FILE *full = fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        can_message m = frame(0x1, c.flags, 1, "\x01");
        EXPECT_EQ(write_pcapng_fifo(full, &m), 1);
        fclose(full);
        EXPECT_EQ(logged(), c.lines);
        // Empties the log so that the next case compares its own lines alone. The rewind belongs
        // to it: after truncation alone the old write position could leave a gap of zero bytes at
        // the start.
        ASSERT_EQ(ftruncate(fileno(logging_file), 0), 0);
        rewind(logging_file);
    }
}

class FifoSetup : public LoggedCapture {
  protected:
    std::string path;
    void SetUp() override {
        LoggedCapture::SetUp();
        // mkstemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal. The file exists from then on and needs the unlink in TearDown.
        char pattern[] = "/tmp/orvane-capture-XXXXXX";
        int fd = mkstemp(pattern);
        close(fd);
        path = pattern;
    }
    void TearDown() override {
        unlink(path.c_str());
        LoggedCapture::TearDown();
    }
};

TEST_F(FifoSetup, WritesTheSectionAndInterfaceBlocks) {
    FILE *stream = setup_pcapng_fifo(open_pcapng_fifo(path.c_str()), &cmd);
    ASSERT_NE(stream, nullptr);
    fclose(stream);
    std::string bytes = read_file(path);
    EXPECT_EQ(hex(bytes),
              hex(section_header_block("Orvane Extcap (Wireshark)") + socketcan_interface_block()));
    // The size of 64 for the section header is also the file-size limit in
    // AnInterfaceBlockThatCannotBeFlushed; if the application name changes length, both may have
    // to follow.
    EXPECT_EQ(bytes.size(), 64u + 32u);
    EXPECT_EQ(logged(), "[INFO]: Pipe opened\n[DEBUG]: End of pcapng fifo setup.\n");
}

TEST_F(FifoSetup, APathThatCannotBeOpened) {
    EXPECT_EQ(setup_pcapng_fifo(open_pcapng_fifo("/nonexistent/folder/fifo"), &cmd), nullptr);
    EXPECT_EQ(logged(), "[ERROR]: Creation of pipe failed.\n");
}

TEST_F(FifoSetup, ASectionHeaderThatCannotBeFlushed) {
    EXPECT_EQ(setup_pcapng_fifo(open_pcapng_fifo("/dev/full"), &cmd), nullptr);
    EXPECT_EQ(logged(), "[INFO]: Pipe opened\n[ERROR]: SBH write to pipe failed.\n"
                        "[ERROR]: error in shb write: " +
                            std::to_string(ENOSPC) + "\n");
}

// The file may grow to exactly the section header: the interface block's flush fails.
// The log goes to a pipe meanwhile, which the file-size limit does not touch.
TEST_F(FifoSetup, AnInterfaceBlockThatCannotBeFlushed) {
    int log_pipe[2];
    ASSERT_EQ(pipe(log_pipe), 0);
    FILE *log_file = logging_file;
    logging_file = fdopen(log_pipe[1], "w");
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Lowers the soft limit only. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = 64;
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which is
    // the error expected in the log.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    FILE *stream = setup_pcapng_fifo(open_pcapng_fifo(path.c_str()), &cmd);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    // Closing flushes the buffered log lines into the pipe and closes its write end, so the read
    // below finds them and cannot wait for more.
    fclose(logging_file);
    logging_file = log_file;
    char lines[512] = {};
    ssize_t n = read(log_pipe[0], lines, sizeof lines - 1);
    close(log_pipe[0]);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(std::string(lines, n > 0 ? static_cast<size_t>(n) : 0),
              "[INFO]: Pipe opened\n[ERROR]: IDB write to pipe failed.\n"
              "[ERROR]: error in idb write: " +
                  std::to_string(EFBIG) + "\n");
    EXPECT_EQ(read_file(path).size(), 64u);
}

} // namespace
