// Private: the line reader of the text formats (Matrix Market, g2o, BAL).
// The input is held whole in memory and read between two pointers, so no
// token is looked for past the end of its line or of the buffer.
#ifndef VEXO_TEXT_LINES_H
#define VEXO_TEXT_LINES_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace vexo {
namespace detail {

// A token: [b, e) within one line.
struct TextToken {
    const char* b;
    const char* e;
    std::string text() const { return std::string(b, e); }
    bool is(const char* word) const {
        const size_t len = std::strlen(word);
        return static_cast<size_t>(e - b) == len && std::memcmp(b, word, len) == 0;
    }
};

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The input's lines, one at a time; line() is the number of the last one.
class TextLines {
public:
    TextLines(const char* b, const char* e) : p_(b), end_(e) {}
    // The next line's tokens (at most max + 1 of them, so that an extra one
    // shows); false at the end of the input.
    bool next(std::vector<TextToken>& tokens, size_t max) {
        if (p_ == end_) return false;
        const char* eol = static_cast<const char*>(std::memchr(p_, '\n', static_cast<size_t>(end_ - p_)));
        if (!eol) eol = end_;
        line_++;
        tokens.clear();
        for (const char* q = p_; q < eol && tokens.size() <= max;) {
            while (q < eol && is_blank(*q)) q++;
            const char* s = q;
            while (q < eol && !is_blank(*q)) q++;
            if (q > s) tokens.push_back(TextToken{s, q});
        }
        p_ = eol == end_ ? end_ : eol + 1;
        return true;
    }
    // The next line that is neither blank nor a comment (its first token
    // starting with `comment`; '\0' for a format without comments).
    bool next_data(std::vector<TextToken>& tokens, size_t max, char comment) {
        while (next(tokens, max))
            if (!tokens.empty() && (comment == '\0' || *tokens[0].b != comment)) return true;
        return false;
    }
    int line() const { return line_; }
    // Bytes not yet read.
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }

protected:
    const char* p_;
    const char* end_;
    int line_ = 0;
};

}  // namespace detail
}  // namespace vexo

#endif
