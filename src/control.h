// The interface toolbar's control pipes: their messages, the framing, the two FIFOs.
//
// The messages are those a capture started from the Wireshark window exchanges with the toolbar.
//
// A message, both ways: the byte 'T', a 3-byte big-endian length of what follows, the
// control number, the command, the payload. Wireshark passes --extcap-control-out (the
// program writes, the toolbar reads) and --extcap-control-in (the toolbar writes, the
// program reads) only to a capture started from the window, never to tshark; without them
// nothing here opens, writes or logs anything.
//
// The pipes never hold up or end a capture: control-in is opened without waiting, as soon
// as the capture starts, because the window opens its end with a blocking open and would
// freeze until then; control-out can be opened only once the window has opened its end,
// which it does after the data FIFO, so it is tried without waiting until it opens.
// Messages go out whole or not at all (a message that does not fit into the pipe is
// dropped), and a window gone away only closes the pipe.
#ifndef ORVANE_CONTROL_H
#define ORVANE_CONTROL_H

#include <stddef.h>
#include <stdint.h>

// The controls of the toolbar, by number, as --extcap-interfaces announces them.
enum control_number : uint8_t {
    CONTROL_BUS = 0,   // string: the bus figures of the last second
    CONTROL_RESET = 1, // button: counts since the start begin again
    CONTROL_LOG = 2,   // button with the logger role: the capture's log lines
    CONTROL_HELP = 3,  // button with the help role: the extcap line's help page
};

// The commands of a message.
enum control_command : uint8_t {
    CONTROL_INITIALIZED = 0, // the window has sent its initial values
    CONTROL_SET = 1,         // a value; a button press from the window
    CONTROL_ADD = 2,         // a line added to the Log window
    CONTROL_REMOVE = 3,
    CONTROL_ENABLE = 4,
    CONTROL_DISABLE = 5,
    CONTROL_STATUSBAR = 6, // a status bar message
    CONTROL_INFORMATION = 7,
    CONTROL_WARNING = 8,
    CONTROL_ERROR = 9, // an error dialog
};

enum {
    CONTROL_HEADER_SIZE = 6, // 'T', 3 length bytes, control number, command
    // Every message the program writes fits in one atomic pipe write (PIPE_BUF), so that
    // a write without waiting puts all of it into the pipe or none of it.
    CONTROL_MESSAGE_SIZE = 4096,
    CONTROL_PAYLOAD_SIZE = CONTROL_MESSAGE_SIZE - CONTROL_HEADER_SIZE,
    CONTROL_GRACE_MS = 3000, // how long a failed start waits for the window's end
    // The longest length Wireshark's toolbar writes: it sends no payload above 65535 bytes.
    CONTROL_LONGEST_SENT = 65535 + 2,
};

// Lays out one message in `message` (CONTROL_MESSAGE_SIZE bytes of room) and returns its
// length; a payload longer than CONTROL_PAYLOAD_SIZE is cut to it.
size_t frame_control_message(uint8_t *message, uint8_t control, uint8_t command,
                             const char *payload, size_t payload_length);

// One message read from control-in; the payload is not NUL-terminated.
struct control_message {
    uint8_t control;
    uint8_t command;
    uint32_t payload_length; // at most CONTROL_PAYLOAD_SIZE
    const uint8_t *payload;  // inside the reader's buffer, valid until the next feed
};

// Splits the bytes read from control-in into messages, however they were cut into reads.
// Anything that is not a message is passed over: a byte other than 'T' where a message
// should start, the header of a length below 2; a length above CONTROL_LONGEST_SENT is
// garbage, and the next message is looked for from the byte after its 'T'. A message
// longer than the buffer, but one the window may send, is skipped whole.
struct control_reader {
    uint8_t buffer[CONTROL_MESSAGE_SIZE];
    size_t held;       // bytes in `buffer`
    size_t consumed;   // bytes of `buffer` already handed out or passed over
    uint32_t skipping; // bytes still to pass over of a message too long to hold
};

void init_control_reader(control_reader *reader);

// Takes up to `size` bytes into the reader and returns how many it took (0 only when the
// reader holds a whole buffer of messages not yet taken out with next_control_message).
size_t feed_control_reader(control_reader *reader, const uint8_t *bytes, size_t size);

// Takes the next complete message out of the reader into *message. Returns false when no
// complete message is held.
bool next_control_message(control_reader *reader, control_message *message);

// --- The pipes of this capture (one per process, like the log file). ---

// Opens control-in at `in` for reading without waiting, and remembers `out` for
// control-out. Either may be empty or null: then that pipe stays closed. Each is used only
// when what opens there is a FIFO: a regular file or a device named instead is closed
// unread and unwritten, and that pipe stays closed, as when its open fails. Logs nothing.
void open_control_pipes(const char *in, const char *out);

// True while the capture has control pipes (from open_control_pipes until
// close_control_pipes), whether or not control-out is open yet.
bool control_pipes_in_use(void);

// Tries once, without waiting, to open control-out; sends what waited for it (status, log
// lines) when it opens. Returns true when control-out is open.
bool try_open_control_out(void);

// As try_open_control_out, trying again every few milliseconds for up to `grace_ms`.
bool wait_for_control_out(int grace_ms);

// Sends one message on control-out, or keeps it (while there is room) until control-out
// opens. A message the pipe has no room for is dropped. Returns true when it was written.
bool send_control_message(uint8_t control, uint8_t command, const char *text);

// What the window asked for on control-in since the last call.
struct control_requests {
    bool reset; // the Reset button was pressed
};

// Reads whatever the window has written to control-in, without waiting, and handles it;
// unknown and malformed messages are passed over.
void read_control_requests(control_requests *requests);

// Closes both pipes (and drops what waited for control-out).
void close_control_pipes(void);

#endif
