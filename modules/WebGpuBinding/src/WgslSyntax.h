#pragma once

// A WGSL front end: the tokens of a module (with its template lists told apart from comparisons)
// and a tree of its declarations, statements and expressions, for the rules the runtime checks on
// a module before the library compiles it. It reads any bytes: a module it cannot read gives an
// error at a line and column, and no input recurses deeper than its nesting bound. Pure; any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::webgpu::wgsl {

// One-based; columns count UTF-16 code units, as the compilation messages a page reads do.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

struct SyntaxError {
    Position at;
    std::string message;
    bool tooDeep = false; // nested past kMaxNesting, not otherwise wrong
};

// Brackets, blocks, statements and template lists nested in one another, counted together.
inline constexpr std::uint32_t kMaxNesting = 256;

enum class TokenKind : std::uint8_t {
    End,
    Identifier,
    IntLiteral,
    FloatLiteral,
    TemplateStart, // a `<` that opens a template list
    TemplateEnd,   // a `>` that closes one
    And,
    AndAnd,
    Arrow,
    At,
    Slash,
    Bang,
    LeftBracket,
    RightBracket,
    LeftBrace,
    RightBrace,
    Colon,
    Comma,
    Equal,
    EqualEqual,
    NotEqual,
    Greater,
    GreaterEqual,
    ShiftRight,
    Less,
    LessEqual,
    ShiftLeft,
    Percent,
    Minus,
    MinusMinus,
    Period,
    Plus,
    PlusPlus,
    Or,
    OrOr,
    LeftParen,
    RightParen,
    Semicolon,
    Star,
    Tilde,
    Underscore,
    Xor,
    PlusEqual,
    MinusEqual,
    StarEqual,
    SlashEqual,
    PercentEqual,
    AndEqual,
    OrEqual,
    XorEqual,
    ShiftRightEqual,
    ShiftLeftEqual,
};

// Byte offsets into the source.
struct Token {
    TokenKind kind = TokenKind::End;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

struct Tokens {
    std::vector<Token> tokens; // ends with one End token
    std::optional<SyntaxError> error;
};

// The tokens of `source`, comments and blank space left out. Sources past 2^32 - 2 bytes are
// refused.
[[nodiscard]] Tokens tokenize(std::string_view source);

// The line and column of byte `offset`, line breaks counted as the language counts them.
[[nodiscard]] Position positionAt(std::string_view source, std::uint32_t offset);

using Index = std::uint32_t;
inline constexpr Index kNone = 0xffffffffu;

// A run of Module::lists (expression or statement indices) or of Module::attributes.
struct Range {
    Index begin = 0;
    Index count = 0;
};

enum class ExpressionKind : std::uint8_t {
    Identifier, // a name, with template arguments where given (also every type)
    Call,       // a name with template arguments where given, and arguments
    Literal,    // a number, `true` or `false`
    Paren,      // (left)
    Unary,      // op left
    Binary,     // left op right
    Index,      // left[right]
    Member,     // left.token
};

struct Expression {
    ExpressionKind kind = ExpressionKind::Identifier;
    TokenKind op = TokenKind::End;
    Index token = kNone; // the name, literal, member or operator
    Index left = kNone;
    Index right = kNone;
    Range templateArguments; // expressions
    Range arguments;         // expressions
};

enum class StatementKind : std::uint8_t {
    Empty,
    Compound, // body
    Return,   // expression, or none
    If,       // expression, then (a Compound), otherwise (an If or a Compound, or none)
    Switch,   // expression, body (its Case clauses)
    Case,     // selectors (kNone for `default`), then (a Compound)
    Loop,     // body, its last a Continuing where there is one
    Continuing,
    BreakIf, // expression
    For,     // init, expression, update (each or none), then
    While,   // expression, then
    Break,
    Continue,
    Discard,
    Call,   // expression (a Call)
    Var,    // name, templateArguments, type, expression (each or none)
    Let,    // name, type, expression
    Const,  // name, type, expression
    Assign, // expression (none for `_`) op value
    Increment,
    Decrement,
    ConstAssert,
};

struct Statement {
    StatementKind kind = StatementKind::Empty;
    TokenKind op = TokenKind::End;
    Index token = kNone; // the first token
    Index name = kNone;
    Index type = kNone;
    Index expression = kNone;
    Index value = kNone;
    Index init = kNone;
    Index update = kNone;
    Index then = kNone;
    Index otherwise = kNone;
    Range templateArguments;
    Range body;      // statements
    Range selectors; // expressions
    Range attributes;
};

struct Attribute {
    Index name = kNone; // the token after `@`
    Range arguments;
};

enum class DeclarationKind : std::uint8_t {
    Enable,
    Requires,
    Diagnostic,
    Var,
    Const,
    Override,
    Alias,
    Struct,
    Function,
    ConstAssert,
};

struct Field {
    Index name = kNone;
    Index type = kNone;
    Range attributes;
};

struct Declaration {
    DeclarationKind kind = DeclarationKind::Var;
    Index token = kNone; // the keyword
    Index name = kNone;
    Index type = kNone;        // a value's or alias's type; a function's return type
    Index initializer = kNone; // also a const_assert's expression
    Range templateArguments;   // var<...>
    Range attributes;
    Range returnAttributes;
    Range directiveArguments;      // expressions of enable, requires and diagnostic
    std::vector<Field> members;    // struct
    std::vector<Field> parameters; // fn
    Index body = kNone;            // fn: a Compound statement
};

struct Module {
    std::string_view source;
    std::vector<Token> tokens;
    std::vector<Expression> expressions;
    std::vector<Statement> statements;
    std::vector<Index> lists;
    std::vector<Attribute> attributes;
    std::vector<Declaration> declarations;

    [[nodiscard]] std::string_view text(Index token) const {
        return source.substr(tokens[token].begin, tokens[token].end - tokens[token].begin);
    }
    [[nodiscard]] const Index* list(Range r) const { return lists.data() + r.begin; }
};

struct Parsed {
    Module module; // what was read up to an error
    std::optional<SyntaxError> error;
};

// `source` must outlive the tree, which points into it.
[[nodiscard]] Parsed parse(std::string_view source);

} // namespace tovarin::webgpu::wgsl
