// Tokens and component values of CSS Syntax Level 3.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui_web::css {

enum class TokenType : uint8_t {
    Ident,
    Function,
    AtKeyword,
    Hash,
    String,
    BadString,
    Url,
    BadUrl,
    Delim,
    Number,
    Percentage,
    Dimension,
    Whitespace,
    CDO,
    CDC,
    Colon,
    Semicolon,
    Comma,
    LeftBracket,
    RightBracket,
    LeftParen,
    RightParen,
    LeftBrace,
    RightBrace,
    EndOfFile,
};

struct Token {
    TokenType type = TokenType::EndOfFile;
    // Ident, function and at-keyword names, hash and string contents, URL, unit of a dimension.
    std::string value;
    double number = 0;
    bool integer = false;     // number type "integer"
    bool hashIsId = false;    // hash type "id"
    bool signPresent = false; // the number was written with + or - (An+B parsing needs it)
    char32_t delim = 0;

    bool is(TokenType t) const { return type == t; }
    bool isDelim(char32_t c) const { return type == TokenType::Delim && delim == c; }
    bool isIdent(std::string_view name) const; // ASCII case-insensitive
};

// A preserved token, a function (name in token.value) or a simple block (opening token's type).
struct ComponentValue {
    enum class Kind : uint8_t { Token, Function, Block };
    Kind kind = Kind::Token;
    Token token;
    std::vector<ComponentValue> children;

    bool isToken(TokenType t) const { return kind == Kind::Token && token.type == t; }
    bool isWhitespace() const { return isToken(TokenType::Whitespace); }
    bool isFunction(std::string_view name) const; // ASCII case-insensitive
    bool isBlock(TokenType opening) const { return kind == Kind::Block && token.type == opening; }
};

using ComponentValues = std::vector<ComponentValue>;

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
std::string asciiLowercase(std::string_view s);

} // namespace ui_web::css
