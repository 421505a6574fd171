// The library's texts made into values of extcap sentences, in-process: what Wireshark's
// parser would take for the sentence's own syntax, or drop the line for, is replaced, and
// nothing else.
#include "extcap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Passes library texts through make_sentence_value and compares the result byte for byte with what
// a sentence may carry. A table covers the replacement rules one by one: syntax characters,
// control characters and each way a byte sequence can fail to be UTF-8. The remaining tests deal
// with the buffer, first that the longest text fits and then where a short buffer cuts.
const std::string replacement = "\xef\xbf\xbd"; // U+FFFD

// The buffer starts full of '?', so the check for the terminator cannot pass on a zero that was
// there before. The returned length leaves the terminator out.
std::string sentence_value(const std::string &text, size_t size = SENTENCE_VALUE_SIZE) {
    std::string value(size, '?');
    const size_t length = make_sentence_value(text.c_str(), value.data(), size);
    EXPECT_EQ(value[length], '\0');
    return value.substr(0, length);
}

std::string times(size_t count, const std::string &text) {
    std::string all;
    for (size_t k = 0; k < count; k++)
        all += text;
    return all;
}

struct value_case {
    const char *what;
    std::string text;
    std::string value;
};

void PrintTo(const value_case &c, std::ostream *os) {
    *os << c.what;
}

// A cut-off sequence that was valid so far gives one replacement: E2 82 before "-" becomes a
// single U+FFFD. Where the second byte can never follow the first, each byte is replaced by
// itself: E0 80 AF gives three, because 80 after E0 would be an overlong form.
const value_case value_cases[] = {
    {"a normal description", "Virtual CAN FD channel 0", "Virtual CAN FD channel 0"},
    {"characters of two, three and four bytes, and the highest",
     "Pr\u00fcfstand \u20ac \U0001f697 \uffff \U0010ffff",
     "Pr\u00fcfstand \u20ac \U0001f697 \uffff \U0010ffff"},
    {"backslashes and other punctuation", "C:\\bench\\ (a=b) [x] |y| \"q\"",
     "C:\\bench\\ (a=b) [x] |y| \"q\""},
    {"braces that would end the value and start another", "Evil}{display=Injected",
     "Evil)(display=Injected"},
    {"a brace before a blank, which also ends a value", "a} b {c", "a) b (c"},
    {"line ends and tabs", "one\ntwo\r\nthree\tfour", "one two  three four"},
    {"other control characters and DEL", "\x01x\x1b[31m\x7f", " x [31m "},
    {"C1 controls, but not the no-break space after them", "x\u0080y\u009fz\u00a0!",
     "x y z\u00a0!"},
    {"stray continuation bytes", "x\x80y\xbf", "x" + replacement + "y" + replacement},
    {"a truncated sequence at the end, one replacement each", "\xc3", replacement},
    {"truncated three- and four-byte sequences", "\xe2\x82-\xf0\x9f\x9a-",
     replacement + "-" + replacement + "-"},
    {"a sequence cut by a new lead byte", "\xe2\u00fc", replacement + "\u00fc"},
    {"overlong forms of NUL, '/' and the euro sign", "\xc0\x80|\xe0\x80\xaf|\xf0\x82\x82\xac",
     times(2, replacement) + "|" + times(3, replacement) + "|" + times(4, replacement)},
    {"C1 as a lead byte, which only an overlong form begins", "\xc1\xbf", times(2, replacement)},
    {"a UTF-16 surrogate", "\xed\xa0\x80", times(3, replacement)},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80|\xf5\x80",
     times(4, replacement) + "|" + times(2, replacement)},
    {"bytes that begin nothing", "\xfe\xff", times(2, replacement)},
    {"the empty text of a failed query", "", ""},
};

class SentenceValue : public ::testing::TestWithParam<value_case> {};

TEST_P(SentenceValue, ReplacesOnlyWhatWouldBreakTheSentence) {
    EXPECT_EQ(sentence_value(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, SentenceValue, ::testing::ValuesIn(value_cases));

// The longest text the library hands out, 255 bytes, fits whatever it holds.
TEST(SentenceValueRoom, HoldsTheLongestTextEvenWhenEveryByteIsReplaced) {
    const std::string longest(255, 'x');
    EXPECT_EQ(sentence_value(longest), longest);
    // The worst case triples the text: 255 bytes become 765, so with the terminator
    // SENTENCE_VALUE_SIZE must be at least 766.
    EXPECT_EQ(sentence_value(std::string(255, '\xff')), times(255, replacement));
    EXPECT_EQ(sentence_value(std::string(255, '{')), std::string(255, '('));
}

// The text takes 2 + 3 + 1 bytes plus the terminator. Size 5 leaves room for 4, too few for the
// euro sign, and the copy stops there although "!" alone would still fit. Size 6 holds the sign
// and loses only "!". A replacement counts as a whole character too: "a" plus three bytes needs
// size 5, so size 4 keeps just "a".
TEST(SentenceValueRoom, IsCutBeforeACharacterThatDoesNotFitNeverInside) {
    const std::string text = "ab\u20ac!";
    EXPECT_EQ(sentence_value(text, 5), "ab");
    EXPECT_EQ(sentence_value(text, 6), "ab\u20ac");
    EXPECT_EQ(sentence_value("a\xff", 4), "a");
    EXPECT_EQ(sentence_value("abc", 1), "");
}

} // namespace
