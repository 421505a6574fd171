// The capture path in-process: packet blocks and the header blocks, with the flush of
// every block counting as part of its write.
#include "capture.h"
#include "cmdline.h"
#include "log.h"
#include "support/can_frames.h"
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

const std::string sixty_four(64, '\x5a');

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
