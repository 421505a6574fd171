// The scenario file's reader: each line split into words and its directive applied to the world.
#include "vornsim_config.h"

#include "vorn.h"
#include "vornsim_report.h"
#include "vornsim_world.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int max_line = 1024; // bytes of a line, end of line included
// The longest directives take 10 words (a flood with kind, rate and end, or errors with local,
// from and for), so one surplus word is still stored and a refusal can name it.
constexpr int max_words = 12;

struct word {
    const char *text;
    bool quoted; // a "text": escapes already resolved
};

// Everything one line needs: its words, where it came from, and the reason it was refused.
struct line_context {
    // The path and folder are borrowed pointers, set once for the whole file; the words, their
    // storage and the reason are overwritten as lines are read.
    const char *path;
    const char *folder; // of the configuration file, for relative replay paths ("" = none)
    word words[max_words];
    int count;
    // Words point into this buffer, so they hold only until the next line is split, and a copy of
    // the context would still point at the original's texts. One line's size is enough: each
    // word's terminating zero takes the place of the blank, '#', quote or line end next to it.
    char storage[max_line]; // the words' texts
    char reason[400];
};

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 2 and its values start at parameter 3.
bool refuse(line_context *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Returning false in every case lets a reader refuse and leave in one statement. The reason is cut
// to fit its buffer; read_lines later reports it with the path and line number.
bool refuse(line_context *ctx, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(ctx->reason, sizeof ctx->reason, format, args);
    va_end(args);
    return false;
}

// --- Splitting a line into words ---

bool is_blank(char c) {
    // The newline that fgets keeps and the '\r' of a CRLF file count as blanks, so neither ends up
    // in the last word of a line.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Copies a "text" starting after its opening quote into *out. Returns the position after
// the closing quote, or nullptr with the reason set.
const char *read_quoted(line_context *ctx, const char *p, char **out) {
    char *start = *out;
    for (; *p != '"'; p++) {
        // A text can't run over the end of its line. The comma operator lets refuse set the reason
        // while the function returns nullptr.
        if (*p == '\0' || *p == '\n')
            return refuse(ctx, "text without its closing '\"'"), nullptr;
        // Stepping over the backslash first means an escaped quote is copied here and never
        // reaches the loop's test for the closing one.
        if (*p == '\\') {
            p++;
            if (*p != '"' && *p != '\\')
                return refuse(ctx, "unknown escape in text (only \\\" and \\\\)"), nullptr;
        }
        // The limit applies to the resolved text, so \" counts as one byte. Checking before the
        // copy leaves room for the terminating zero, and read_text can later copy the whole text
        // uncut.
        if (*out - start == vornsim_text_size - 1)
            return refuse(ctx, "text longer than 255 bytes"), nullptr;
        *(*out)++ = *p;
    }
    *(*out)++ = '\0';
    return p + 1;
}

// Walks the line once, copying each word into the storage and adding its entry. A blank or comment
// line succeeds with a count of 0, which apply_line takes as nothing to do.
bool split_words(line_context *ctx, const char *line) {
    char *out = ctx->storage;
    ctx->count = 0;
    for (const char *p = line;;) {
        while (is_blank(*p))
            p++;
        if (*p == '\0' || *p == '#')
            return true;
        // The test comes before the entry is taken, so exactly 12 words pass and a 13th is refused
        // without writing past the array.
        if (ctx->count == max_words)
            return refuse(ctx, "too many words on one line");
        word &w = ctx->words[ctx->count++];
        w.text = out;
        w.quoted = *p == '"';
        if (w.quoted) {
            p = read_quoted(ctx, p + 1, &out);
            if (!p)
                return false;
            // Refuses "a"b, which would otherwise split silently into two words. A comment may
            // follow the quote directly, as in "a"#note.
            if (*p != '\0' && !is_blank(*p) && *p != '#')
                return refuse(ctx, "a blank must follow the closing '\"'");
            continue;
        }
        // A '#' ends a bare word too: cap#x gives the word cap. A quote inside a bare word, as in
        // ab"c, is an ordinary character.
        while (*p != '\0' && !is_blank(*p) && *p != '#')
            *out++ = *p++;
        *out++ = '\0';
    }
}

// --- Reading the words of a directive ---

bool is(const line_context *ctx, int index, const char *text) {
    // Keywords match only when bare and in exact case, so "fail" in quotes is not the keyword
    // fail. An index past the last word gives false, which lets callers test optional words
    // without checking the count first.
    return index < ctx->count && !ctx->words[index].quoted &&
           strcmp(ctx->words[index].text, text) == 0;
}

// Needs at least one word on the line, since the message names the last one; apply_line has dealt
// with empty lines before any directive runs.
bool expect_at_least(line_context *ctx, int least) {
    if (ctx->count < least)
        return refuse(ctx, "missing value after '%s'", ctx->words[ctx->count - 1].text);
    return true;
}

bool expect_words(line_context *ctx, int least, int most) {
    if (!expect_at_least(ctx, least))
        return false;
    // The surplus word named is the first one past the limit, at index `most`. The second test
    // keeps that index inside the array.
    if (ctx->count > most && most < max_words)
        return refuse(ctx, "unexpected '%s'", ctx->words[most].text);
    return true;
}

// Decimal or 0x hex, an optional '-' before either; up to 2^64 - 1 in magnitude.
bool parse_number(const char *text, bool *negative, uint64_t *magnitude) {
    *negative = *text == '-';
    // The bool adds 1 only when there was a '-', so the sign comes before the base prefix: -0x10
    // is read, 0x-10 is refused.
    text += *negative;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    text += hex ? 2 : 0;
    const uint64_t base = hex ? 16 : 10;
    *magnitude = 0;
    // Without this, "-" and "0x" would pass as zero, because the loop below would find no digits
    // to refuse.
    if (*text == '\0')
        return false;
    for (; *text; text++) {
        const char c = *text;
        uint64_t digit = c >= '0' && c <= '9'   ? uint64_t(c - '0')
                         : c >= 'a' && c <= 'f' ? uint64_t(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? uint64_t(c - 'A' + 10)
                                                : 99;
        // The 99 of a non-digit fails the base test, as does 'a' in a decimal number. The second
        // test catches overflow before it happens: after 1844674407370955161 a decimal 5 still
        // fits, giving 2^64 - 1, while a 6 is refused.
        if (digit >= base || *magnitude > (UINT64_MAX - digit) / base)
            return false;
        *magnitude = *magnitude * base + digit;
    }
    return true;
}

// The number at word `index`, refused unless it reads as a number.
bool read_number(line_context *ctx, int index, bool *negative, uint64_t *magnitude) {
    const word &w = ctx->words[index];
    // The quoted test comes first, so "5" in quotes is refused even though its text would parse.
    if (w.quoted || !parse_number(w.text, negative, magnitude))
        return refuse(ctx, "bad number '%s'", w.text);
    return true;
}

// The number at word `index` as a signed value in lo..hi (hi >= 0).
bool read_signed(line_context *ctx, int index, int64_t lo, int64_t hi, int64_t *out) {
    bool negative;
    uint64_t magnitude;
    if (!read_number(ctx, index, &negative, &magnitude))
        return false;
    bool fits;
    // Zero has its own case because magnitude - 1 would wrap below; it also makes -0 equal to 0.
    if (magnitude == 0)
        fits = lo <= 0;
    else if (negative)
        fits = lo < 0 && magnitude - 1 <= uint64_t(-(lo + 1));
    else
        fits = magnitude <= uint64_t(hi) && (lo <= 0 || magnitude >= uint64_t(lo));
    if (!fits)
        return refuse(ctx, "number %s out of range %lld..%lld", ctx->words[index].text,
                      (long long)lo, (long long)hi);
    *out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

// 0 .. 2^64 - 1.
bool read_unsigned64(line_context *ctx, int index, uint64_t *out) {
    bool negative;
    if (!read_number(ctx, index, &negative, out))
        return false;
    // -0 is accepted, since its magnitude is zero all the same.
    if (negative && *out != 0)
        return refuse(ctx, "number %s must not be negative", ctx->words[index].text);
    return true;
}

// Any 64-bit pattern: -2^63 .. 2^64 - 1.
bool read_bits64(line_context *ctx, int index, uint64_t *out) {
    bool negative;
    uint64_t magnitude;
    if (!read_number(ctx, index, &negative, &magnitude))
        return false;
    // A magnitude of exactly 2^63 is still allowed. The negation is done unsigned, where it wraps
    // to two's complement: -1 becomes 0xffffffffffffffff.
    if (negative && magnitude > (uint64_t(1) << 63))
        return refuse(ctx, "number %s out of the 64-bit range", ctx->words[index].text);
    *out = negative ? 0 - magnitude : magnitude;
    return true;
}

// Any 32-bit pattern: -2^31 .. 2^32 - 1.
bool read_bits32(line_context *ctx, int index, uint32_t *out) {
    int64_t value;
    // The range joins the signed and unsigned 32-bit ranges, so a mask can be written either way:
    // -1 and 0xffffffff both store the same bits.
    if (!read_signed(ctx, index, INT32_MIN, UINT32_MAX, &value))
        return false;
    *out = uint32_t(value);
    return true;
}

// Status codes are signed, so unlike read_bits32 this refuses values above INT32_MAX; a code such
// as -2 is written with its sign.
bool read_status(line_context *ctx, int index, int32_t *out) {
    int64_t value;
    if (!read_signed(ctx, index, INT32_MIN, INT32_MAX, &value))
        return false;
    *out = int32_t(value);
    return true;
}

// The output must have room for vornsim_text_size bytes. read_quoted has already held the text to
// that size, so nothing is cut here.
bool read_text(line_context *ctx, int index, char *out) {
    if (!ctx->words[index].quoted)
        return refuse(ctx, "expected a text in double quotes, not '%s'", ctx->words[index].text);
    snprintf(out, vornsim_text_size, "%s", ctx->words[index].text);
    return true;
}

// "0011aabb": up to 64 bytes of hex digit pairs.
bool read_hex_data(line_context *ctx, int index, uint8_t *data) {
    const char *text = ctx->words[index].text;
    const size_t digits = strlen(text);
    // 128 digits fill the 64 bytes of a frame's data. An even count also guarantees that text[i +
    // 1] below is a digit position and not the terminating zero.
    if (digits % 2 != 0 || digits > 128)
        return refuse(ctx, "frame data must be 0 to 64 bytes as pairs of hex digits");
    for (size_t i = 0; i < digits; i += 2) {
        bool negative;
        uint64_t byte;
        // Each pair gets its own 0x so that parse_number reads it as hex: "1f" becomes "0x1f", or
        // 31. The data itself takes no prefix, as the x in "0x11" is refused as a digit.
        const char pair[5] = {'0', 'x', text[i], text[i + 1], '\0'};
        if (!parse_number(pair, &negative, &byte))
            return refuse(ctx, "bad hex digit in frame data '%s'", text);
        data[i / 2] = uint8_t(byte);
    }
    return true;
}

// --- Channel settings: `channel <c> <setting> ...`, the setting at word 2 ---

bool set_cap_ex(line_context *ctx, vornsim_channel_config *config) {
    if (!expect_words(ctx, 4, 7))
        return false;
    // One to four values may be given. Those left out become 0 and replace whatever cap_ex held
    // before, because all four words are copied.
    uint32_t words[4] = {0, 0, 0, 0};
    for (int i = 3; i < ctx->count; i++)
        if (!read_bits32(ctx, i, &words[i - 3]))
            return false;
    memcpy(config->cap_ex, words, sizeof words);
    return true;
}

// Form: channel <c> item <number> fail <status>. Each line adds an entry to the channel's list; an
// item already listed is not looked for, so repeating it takes up another entry.
bool set_item_fault(line_context *ctx, vornsim_channel_config *config) {
    int64_t item;
    int32_t status;
    if (!expect_words(ctx, 6, 6) || !read_signed(ctx, 3, INT32_MIN, INT32_MAX, &item))
        return false;
    if (!is(ctx, 4, "fail"))
        return refuse(ctx, "expected 'fail' after the item number");
    if (!read_status(ctx, 5, &status))
        return false;
    if (config->item_fault_count == vornsim_max_item_faults)
        return refuse(ctx, "more than %d item failures on one channel", vornsim_max_item_faults);
    config->item_faults[config->item_fault_count++] = {int32_t(item), status};
    return true;
}

bool set_handle(line_context *ctx, int c) {
    int64_t handle;
    if (!expect_words(ctx, 4, 4) || !read_signed(ctx, 3, 0, INT32_MAX, &handle))
        return false;
    // Handles must differ between the channels in use. The channel itself is left out of the
    // comparison, so giving it its present handle again is no clash.
    for (int other = 0; other < g_vornsim.channels_in_use; other++)
        if (other != c && g_vornsim.config[other].handle == handle)
            return refuse(ctx, "handle %lld already given to channel %d", (long long)handle, other);
    g_vornsim.config[c].handle = int32_t(handle);
    return true;
}

// A relative replay path is taken from the configuration file's folder.
bool set_replay(line_context *ctx, vornsim_channel_config *config) {
    char path[vornsim_text_size];
    if (!expect_words(ctx, 5, 7) || !read_text(ctx, 4, path))
        return false;
    // fast and loop may come in either order. The flags are or-ed because each pass tests a single
    // word, and the second must not clear what the first one set.
    for (int i = 5; i < ctx->count; i++) {
        if (!is(ctx, i, "fast") && !is(ctx, i, "loop"))
            return refuse(ctx, "unexpected '%s' (replay takes 'fast' and 'loop')",
                          ctx->words[i].text);
        config->replay_fast = config->replay_fast || is(ctx, i, "fast");
        config->replay_loop = config->replay_loop || is(ctx, i, "loop");
    }
    // With the configuration in /etc/sim, log.txt becomes /etc/sim/log.txt. An absolute path is
    // kept, and so is a relative one when the configuration path has no folder part.
    const bool relative = path[0] != '/' && ctx->folder[0] != '\0';
    snprintf(config->replay_path, sizeof config->replay_path, "%s%s%s", relative ? ctx->folder : "",
             relative ? "/" : "", path);
    config->traffic = vornsim_traffic_replay;
    return true;
}

// Assigns the kind only on a match, so a refused word leaves the earlier kind in place.
bool read_flood_kind(line_context *ctx, int index, vornsim_flood_kind *kind) {
    if (is(ctx, index, "mix"))
        *kind = vornsim_flood_mix;
    else if (is(ctx, index, "classic"))
        *kind = vornsim_flood_classic;
    else if (is(ctx, index, "fd"))
        *kind = vornsim_flood_fd;
    else
        return refuse(ctx, "unknown flood kind '%s' (mix, classic or fd)", ctx->words[index].text);
    return true;
}

// `rate <frames per second>` at word `index`; returns the index past it.
bool read_flood_rate(line_context *ctx, int index, uint32_t *rate) {
    int64_t value;
    if (!expect_at_least(ctx, index + 2) ||
        !read_signed(ctx, index + 1, 1, vornsim_max_flood_rate, &value))
        return false;
    *rate = uint32_t(value);
    return true;
}

// Form: channel <c> traffic flood <count> [kind] [rate <n>] [end <status>], in that order. Options
// left out keep the values the channel already had.
bool set_flood(line_context *ctx, vornsim_channel_config *config) {
    int64_t count;
    if (!expect_words(ctx, 5, 10) || !read_signed(ctx, 4, 0, INT64_MAX, &count))
        return false;
    config->flood_count = uint64_t(count);
    int i = 5;
    // The word at i is a kind only if it isn't the start of a later option. The i++ runs just when
    // a kind is read, so without one the rate test looks at the same word.
    if (i < ctx->count && !is(ctx, i, "end") && !is(ctx, i, "rate") &&
        !read_flood_kind(ctx, i++, &config->flood_kind))
        return false;
    if (is(ctx, i, "rate")) {
        if (!read_flood_rate(ctx, i, &config->flood_rate))
            return false;
        i += 2;
    }
    if (i < ctx->count) {
        // The status must be the last word: with end at word 8, the line must have exactly 10
        // words.
        if (!is(ctx, i, "end") || i + 2 != ctx->count)
            return refuse(ctx, "expected 'end <status>' after the flood kind");
        if (!read_status(ctx, i + 1, &config->flood_end))
            return false;
    }
    config->traffic = vornsim_traffic_flood;
    return true;
}

// clock <period_ms>
bool set_clock(line_context *ctx, vornsim_channel_config *config) {
    int64_t period;
    if (!expect_words(ctx, 5, 5) || !read_signed(ctx, 4, 1, vornsim_max_clock_period_ms, &period))
        return false;
    config->clock_period_ms = uint32_t(period);
    config->traffic = vornsim_traffic_clock;
    return true;
}

// Word 3 picks the traffic source. Each branch sets config->traffic only after its own words have
// been read, so later lines see a source only once its line was accepted.
bool set_traffic(line_context *ctx, vornsim_channel_config *config) {
    if (!expect_at_least(ctx, 4))
        return false;
    if (is(ctx, 3, "generated") || is(ctx, 3, "script")) {
        if (!expect_words(ctx, 4, 4))
            return false;
        config->traffic = is(ctx, 3, "script") ? vornsim_traffic_script : vornsim_traffic_generated;
        return true;
    }
    if (is(ctx, 3, "replay"))
        return set_replay(ctx, config);
    if (is(ctx, 3, "flood"))
        return set_flood(ctx, config);
    if (is(ctx, 3, "clock"))
        return set_clock(ctx, config);
    return refuse(ctx, "unknown traffic '%s' (generated, replay, flood, clock or script)",
                  ctx->words[3].text);
}

bool append_script(line_context *ctx, int c, const vornsim_script_entry &entry) {
    if (!vornsim_script_append(c, entry))
        return refuse(ctx, "more than %d scripted results", vornsim_max_script);
    return true;
}

// channel <c> frame <id> <flags> <dlc> <time> [<hexdata>]
bool add_script_frame(line_context *ctx, int c) {
    vornsim_script_entry entry = {};
    entry.kind = vornsim_script_frame;
    uint64_t id = 0;
    if (!expect_words(ctx, 7, 8) || !read_bits64(ctx, 3, &id) ||
        !read_bits32(ctx, 4, &entry.frame.flags) || !read_bits32(ctx, 5, &entry.frame.dlc) ||
        !read_unsigned64(ctx, 6, &entry.time))
        return false;
    // The identifier is read as a bit pattern, so both negative values and values above the signed
    // range can be scripted.
    entry.frame.id = int64_t(id);
    if (ctx->count == 8 && !read_hex_data(ctx, 7, entry.frame.data))
        return false;
    return append_script(ctx, c, entry);
}

bool add_script_result(line_context *ctx, int c) {
    vornsim_script_entry entry = {};
    if (is(ctx, 2, "frame"))
        return add_script_frame(ctx, c);
    if (is(ctx, 2, "timeout")) {
        // A bare timeout counts as one; timeout 5 makes a single entry with a count of 5 and so
        // uses up one place in the script.
        int64_t count = 1;
        if (!expect_words(ctx, 3, 4) ||
            (ctx->count == 4 && !read_signed(ctx, 3, 1, UINT32_MAX, &count)))
            return false;
        entry.kind = vornsim_script_timeout;
        entry.count = uint32_t(count);
        return append_script(ctx, c, entry);
    }
    if (!expect_words(ctx, 4, 4) || !read_status(ctx, 3, &entry.status))
        return false;
    if (is(ctx, 2, "end")) {
        // The end is kept with the channel and not appended, so it takes no place in the script,
        // and a later end line replaces it.
        g_vornsim.config[c].script_has_end = true;
        g_vornsim.config[c].script_end = entry.status;
        return true;
    }
    entry.kind = vornsim_script_status;
    return append_script(ctx, c, entry);
}

bool is_script_result(const line_context *ctx) {
    return is(ctx, 2, "frame") || is(ctx, 2, "timeout") || is(ctx, 2, "status") ||
           is(ctx, 2, "end");
}

// The receive queues of the channels in force all fit in their pool.
bool check_queue_pool(line_context *ctx) {
    // Runs after a change of either the channel count or a queue size, since both move the total.
    // The total must therefore fit after each such line, not just at the end of the file: lower
    // one queue before raising another when space is tight.
    uint64_t frames = 0;
    for (int c = 0; c < g_vornsim.channel_count; c++)
        frames += g_vornsim.config[c].queue_size;
    if (frames > vornsim_queue_pool_size)
        return refuse(ctx,
                      "the receive queues of the %d channels would hold %llu frames, more than %u",
                      g_vornsim.channel_count, (unsigned long long)frames, vornsim_queue_pool_size);
    return true;
}

// receive_queue <frames>
bool set_queue_size(line_context *ctx, vornsim_channel_config *config) {
    int64_t size;
    if (!expect_words(ctx, 4, 4) || !read_signed(ctx, 3, 1, vornsim_queue_pool_size, &size))
        return false;
    config->queue_size = uint32_t(size);
    return check_queue_pool(ctx);
}

struct cause_word {
    const char *word;
    uint32_t flag;
};

constexpr cause_word cause_words[] = {
    {"stuff", vornMSGERR_STUFF}, {"form", vornMSGERR_FORM}, {"crc", vornMSGERR_CRC},
    {"bit0", vornMSGERR_BIT0},   {"bit1", vornMSGERR_BIT1},
};

// "crc" or "stuff,form": the causes of each error frame.
bool read_causes(line_context *ctx, int index, uint32_t *causes) {
    const char *p = ctx->words[index].text;
    *causes = 0;
    for (;;) {
        const size_t length = strcspn(p, ",");
        uint32_t flag = 0;
        // The lengths are compared first because the cause at p may end at a comma instead of a
        // zero. This also keeps bit from matching bit0.
        for (const cause_word &c : cause_words)
            if (strlen(c.word) == length && strncmp(p, c.word, length) == 0)
                flag = c.flag;
        // An empty cause finds no flag, so "crc," and "stuff,,form" are refused. Naming a cause
        // twice changes nothing, as the flags are or-ed.
        if (flag == 0 || ctx->words[index].quoted)
            return refuse(ctx, "unknown error cause '%.*s' (stuff, form, crc, bit0 or bit1)",
                          int(length), p);
        *causes |= flag;
        if (p[length] == '\0')
            return true;
        p += length + 1;
    }
}

// An optional `<keyword> <number>` at word *index, the number in lo..hi; *index moves past it.
bool read_keyed_number(line_context *ctx, int *index, const char *keyword, int64_t lo, int64_t hi,
                       uint64_t *value) {
    // A missing keyword is no error: the value and the index stay as they were, and the next
    // option is tried at the same word.
    if (*index >= ctx->count || !is(ctx, *index, keyword))
        return true;
    int64_t number;
    if (!expect_at_least(ctx, *index + 2) || !read_signed(ctx, *index + 1, lo, hi, &number))
        return false;
    *value = uint64_t(number);
    *index += 2;
    return true;
}

// [from <ms>] [for <ms>] from word `index` on, to the end of the line.
bool read_stretch(line_context *ctx, int index, vornsim_fault *fault) {
    // The order is fixed: in "for 5 from 3" the for is read and the from is then refused as
    // unexpected. for starts at 1 because a for_ms of 0 means no end, which is what leaving the
    // option out gives.
    if (!read_keyed_number(ctx, &index, "from", 0, vornsim_max_fault_ms, &fault->from_ms) ||
        !read_keyed_number(ctx, &index, "for", 1, vornsim_max_fault_ms, &fault->for_ms))
        return false;
    if (index < ctx->count)
        return refuse(ctx, "unexpected '%s' (expected 'from <ms>', then 'for <ms>')",
                      ctx->words[index].text);
    return true;
}

// Called last by set_errors and set_sends, once the whole line has been read, so the list never
// holds a half-read fault.
bool add_fault(line_context *ctx, vornsim_channel_config *config, const vornsim_fault &fault) {
    if (config->fault_count == vornsim_max_faults)
        return refuse(ctx, "more than %d fault lines on one channel", vornsim_max_faults);
    config->faults[config->fault_count++] = fault;
    return true;
}

bool read_fault_rate(line_context *ctx, vornsim_fault *fault) {
    int64_t rate;
    if (!read_signed(ctx, 3, 1, vornsim_max_fault_rate, &rate))
        return false;
    fault->per_second = uint32_t(rate);
    return true;
}

// errors <per_second> <causes> [local] [from <ms>] [for <ms>]
bool set_errors(line_context *ctx, vornsim_channel_config *config) {
    vornsim_fault fault = {};
    fault.kind = vornsim_fault_errors;
    if (!expect_at_least(ctx, 5) || !read_fault_rate(ctx, &fault) ||
        !read_causes(ctx, 4, &fault.causes))
        return false;
    // local takes up a word, so the stretch begins at word 6 with it and at word 5 without.
    fault.only_here = is(ctx, 5, "local");
    return read_stretch(ctx, fault.only_here ? 6 : 5, &fault) && add_fault(ctx, config, fault);
}

// sends <per_second> [unacknowledged] [from <ms>] [for <ms>]
bool set_sends(line_context *ctx, vornsim_channel_config *config) {
    vornsim_fault fault = {};
    if (!expect_at_least(ctx, 4) || !read_fault_rate(ctx, &fault))
        return false;
    const bool unacknowledged = is(ctx, 4, "unacknowledged");
    fault.kind = unacknowledged ? vornsim_fault_unacknowledged : vornsim_fault_sends;
    return read_stretch(ctx, unacknowledged ? 5 : 4, &fault) && add_fault(ctx, config, fault);
}

// Settings that take one number: cap, card_type, chan_no_on_card, serial.
bool set_number(line_context *ctx, vornsim_channel_config *config) {
    if (!expect_words(ctx, 4, 4))
        return false;
    // The serial number is the one setting here with 64 bits, so it is read before the others'
    // 32-bit path.
    if (is(ctx, 2, "serial"))
        return read_signed(ctx, 3, INT64_MIN, INT64_MAX, &config->serial);
    uint32_t value;
    if (!read_bits32(ctx, 3, &value))
        return false;
    // The last branch stands for chan_no_on_card without testing it; set_channel must send only
    // these four settings here.
    if (is(ctx, 2, "cap"))
        config->cap = value;
    else if (is(ctx, 2, "card_type"))
        config->card_type = value;
    else
        config->chan_no_on_card = int32_t(value);
    return true;
}

bool set_channel(line_context *ctx) {
    int64_t c = 0; // set by read_signed; g++ -O3 cannot see that
    // The number is read in a wide range first, so that channel 9 on a smaller bus gets the
    // message that names the bus size.
    if (!expect_at_least(ctx, 3) || !read_signed(ctx, 1, INT32_MIN, INT32_MAX, &c))
        return false;
    // The count in force at this line decides, so a channels line that enlarges the bus must come
    // before the settings of the added channels.
    if (c < 0 || c >= g_vornsim.channel_count)
        return refuse(ctx, "channel %lld out of range (the bus has %d channels)", (long long)c,
                      g_vornsim.channel_count);
    vornsim_channel_config *config = &g_vornsim.config[c];
    if (is(ctx, 2, "cap") || is(ctx, 2, "card_type") || is(ctx, 2, "chan_no_on_card") ||
        is(ctx, 2, "serial"))
        return set_number(ctx, config);
    if (is(ctx, 2, "cap_ex"))
        return set_cap_ex(ctx, config);
    if (is(ctx, 2, "manufacturer") || is(ctx, 2, "description"))
        return expect_words(ctx, 4, 4) &&
               read_text(ctx, 3,
                         is(ctx, 2, "manufacturer") ? config->manufacturer : config->description);
    if (is(ctx, 2, "item"))
        return set_item_fault(ctx, config);
    if (is(ctx, 2, "handle"))
        return set_handle(ctx, int(c));
    if (is(ctx, 2, "traffic"))
        return set_traffic(ctx, config);
    if (is(ctx, 2, "receive_queue"))
        return set_queue_size(ctx, config);
    if (is(ctx, 2, "errors"))
        return set_errors(ctx, config);
    if (is(ctx, 2, "sends"))
        return set_sends(ctx, config);
    if (!is_script_result(ctx))
        return refuse(ctx, "unknown channel setting '%s'", ctx->words[2].text);
    // Results are accepted only after the channel's traffic script line, so the order of lines in
    // the file matters.
    if (config->traffic != vornsim_traffic_script)
        return refuse(ctx,
                      "channel %lld is not scripted (write 'channel %lld traffic script' first)",
                      (long long)c, (long long)c);
    return add_script_result(ctx, int(c));
}

// --- Top-level directives ---

bool set_channels(line_context *ctx) {
    // channels fail <status> is a separate form and leaves the channel count alone. The flag
    // records that a status was given, whatever its value.
    if (is(ctx, 1, "fail")) {
        if (!expect_words(ctx, 3, 3) || !read_status(ctx, 2, &g_vornsim.channels_fail))
            return false;
        g_vornsim.channels_fail_set = true;
        return true;
    }
    int64_t count;
    if (!expect_words(ctx, 2, 2) || !read_signed(ctx, 1, 0, vornsim_max_channels, &count))
        return false;
    g_vornsim.channel_count = int(count);
    vornsim_use_channels(int(count));
    // Queue sizes set earlier count again here, because a larger channel count may bring more of
    // them into the total.
    return check_queue_pool(ctx);
}

bool add_fail_rule(line_context *ctx) {
    if (!expect_words(ctx, 3, 5))
        return false;
    vornsim_fail_rule rule = {};
    int op = 0;
    // The index of the matching name is the operation's enum value, so the table of names and the
    // enum must keep the same order.
    while (op < vornsim_op_count && !is(ctx, 1, vornsim_op_names[op]))
        op++;
    if (op == vornsim_op_count)
        return refuse(ctx, "unknown operation '%s'", ctx->words[1].text);
    rule.op = vornsim_op(op);
    if (!read_status(ctx, 2, &rule.status))
        return false;
    int64_t call = 0;
    // Four words, as in a line ending at call, are refused here too: the number must follow. A
    // call left out stays 0, which can't be written, as the lowest accepted number is 1.
    if (ctx->count > 3 && (!is(ctx, 3, "call") || ctx->count != 5))
        return refuse(ctx, "expected 'call <n>' after the status");
    if (ctx->count == 5 && !read_signed(ctx, 4, 1, INT64_MAX, &call))
        return false;
    rule.call = uint64_t(call);
    if (g_vornsim.rule_count == vornsim_max_fail_rules)
        return refuse(ctx, "more than %d fail lines", vornsim_max_fail_rules);
    g_vornsim.rules[g_vornsim.rule_count++] = rule;
    return true;
}

bool apply_line(line_context *ctx, const char *line) {
    if (!split_words(ctx, line))
        return false;
    if (ctx->count == 0)
        return true;
    if (ctx->words[0].quoted)
        return refuse(ctx, "a line must start with a directive");
    if (is(ctx, 0, "channels"))
        return set_channels(ctx);
    if (is(ctx, 0, "channel"))
        return set_channel(ctx);
    if (is(ctx, 0, "fail"))
        return add_fail_rule(ctx);
    return refuse(ctx, "unknown directive '%s'", ctx->words[0].text);
}

// The folder part of `path` ("" when it has none).
void folder_of(const char *path, char *folder, size_t size) {
    const char *slash = strrchr(path, '/');
    const int length = slash ? int(slash - path) : 0;
    // a/b.conf gives "a", and b.conf gives "". For /b.conf the slash is the first character, so
    // one byte is kept: an empty folder would make replay paths relative to the working directory.
    snprintf(folder, size, "%.*s", slash == path ? 1 : length, path);
}

bool read_lines(FILE *file, line_context *ctx) {
    char line[max_line];
    long line_no = 0;
    while (fgets(line, sizeof line, file)) {
        line_no++;
        // A full buffer without a newline means the line goes on. The feof test admits a last line
        // that has no newline.
        bool whole = strchr(line, '\n') || feof(file);
        if (!whole || !apply_line(ctx, line)) {
            if (!whole)
                refuse(ctx, "line longer than %d bytes", max_line - 2);
            vornsim_report_problem(ctx->path, line_no, ctx->reason);
            return false;
        }
    }
    // fgets returns null both at the end of the file and on a read error; only this test tells
    // them apart.
    if (ferror(file)) {
        vornsim_report_problem(ctx->path, line_no, strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool vornsim_read_config(const char *path) {
    line_context ctx = {};
    ctx.path = path;
    char folder[vornsim_path_size];
    folder_of(path, folder, sizeof folder);
    // The context just points at this local buffer, which has to live until read_lines is done.
    ctx.folder = folder;
    FILE *file = fopen(path, "re");
    if (!file) {
        char reason[300];
        snprintf(reason, sizeof reason, "cannot open configuration file: %s", strerror(errno));
        vornsim_report_problem(path, 0, reason);
        return false;
    }
    const bool good = read_lines(file, &ctx);
    fclose(file);
    return good;
}
