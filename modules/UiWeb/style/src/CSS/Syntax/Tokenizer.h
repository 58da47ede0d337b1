// The CSS Syntax Level 3 tokenizer, over UTF-8 bytes.
#pragma once

#include <string_view>
#include <vector>

#include "CSS/Syntax/Token.h"
#include "os/Utf8.h"

namespace ui_web::css {

class Tokenizer {
public:
    explicit Tokenizer(std::string_view input) : input_(input) {}

    // Consume a token (the next one; EndOfFile once the input is used up).
    Token consumeAToken();

    static std::vector<Token> tokenize(std::string_view input);
    size_t position() const { return pos_; }
    void seek(size_t position) { pos_ = position; }

private:
    // Inline: it is read for nearly every byte.
    int peek(size_t ahead = 0) const {
        size_t at = pos_ + ahead;
        return at < input_.size() ? static_cast<unsigned char>(input_[at]) : -1;
    }
    bool startsValidEscape(size_t at) const;
    bool startsIdentSequence(size_t at) const;
    bool startsNumber(size_t at) const;
    void consumeComments();
    char32_t consumeEscapedCodePoint();
    std::string consumeIdentSequence();
    Token consumeNumericToken();
    Token consumeIdentLikeToken();
    Token consumeStringToken(char quote);
    Token consumeUrlToken();
    void consumeRemnantsOfBadUrl();
    double consumeNumber(bool& integer, bool& sign);

    std::string_view input_;
    size_t pos_ = 0;
};

using os::appendUtf8;

} // namespace ui_web::css
