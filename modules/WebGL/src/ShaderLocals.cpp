/*
 * Rewrites GLSL ES shader source by inserting text, guided by a token list instead of a full
 * parse. One pass gives uninitialised locals and `out` parameters a zero value; the other adds a
 * buffer flag test to loop conditions, so that a nonzero flag ends the loops. Both collect
 * (offset, text) pairs measured in the original source and merge them in one ordered copy. Zeroing
 * reads tokens as written and leaves alone what it cannot read, while the loop guard reads
 * macro-expanded tokens and expands its own result again to check it. Tokens are views into the
 * source text, which must outlive them.
 */
#include "ShaderLocals.h"
#include "ShaderMacroExpansion.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tovarin::webgl {

namespace {

// Counting `.` as a word character keeps `1.0` and `light.pos` whole. A member access is therefore
// one token and never equals a bare type name or keyword.
bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.'; }

// A piece of source with its half-open byte range [begin, end). `text` does not own its
// characters, and the offsets are what insertions are later placed by.
struct Tok {
    std::string_view text;
    std::size_t begin = 0;
    std::size_t end = 0;
    // True for identifiers and keywords, false for numbers and punctuation: `b2` is a word, `2.0`
    // is not.
    [[nodiscard]] bool word() const {
        return !text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) != 0 || text[0] == '_');
    }
};

// Words and single other characters, without comments and preprocessor lines, whose offsets go to
// `directives`.
std::vector<Tok> tokensOf(std::string_view source, std::vector<std::size_t>& directives) {
    std::vector<Tok> tokens;
    // A `#` opens a directive only while nothing but blanks and comments has been seen on its
    // line; the first real token clears this flag.
    bool lineStart = true;
    std::size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            // Stops at the newline, not past it, so that the newline branch above still marks the
            // start of a line.
            i = std::min(source.find('\n', i), source.size());
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            const std::size_t close = source.find("*/", i + 2);
            // An unterminated comment swallows the rest of the source, which ends the scan.
            i = close == std::string_view::npos ? source.size() : close + 2;
            continue;
        }
        if (c == '#' && lineStart) {
            directives.push_back(i);
            // A directive runs to the end of its line, continued lines included.
            while (i < source.size() && source[i] != '\n') {
                // Steps onto the escaped newline here and past it below, so the loop's newline
                // test does not end the directive early.
                if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == '\n') {
                    ++i;
                }
                ++i;
            }
            continue;
        }
        lineStart = false;
        std::size_t end = i + 1;
        if (wordChar(c)) {
            while (end < source.size() && wordChar(source[end])) {
                ++end;
            }
        }
        // Operators are not joined: `<=` becomes `<` and `=`, and `&&` becomes two tokens. Code
        // that compares token texts has to reckon with single characters.
        tokens.push_back({source.substr(i, end - i), i, end});
        i = end;
    }
    return tokens;
}

// Never destroyed: a GL thread given up to endless work may still compile while the process exits.
const std::set<std::string_view>& basicTypes() {
    // Each type here can be built from one zero, as in `mat3(0)` or `bool(0)`, which is what the
    // inserted text relies on. Types outside the set, such as samplers, count as unknown, and
    // declarations using them stay as written.
    static const std::set<std::string_view>& types = *new std::set<std::string_view>{
        "float",  "int",    "uint",   "bool",   "vec2",   "vec3",   "vec4",   "ivec2", "ivec3", "ivec4",
        "uvec2",  "uvec3",  "uvec4",  "bvec2",  "bvec3",  "bvec4",  "mat2",   "mat3",  "mat4",  "mat2x2",
        "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4"};
    return types;
}

// These words may stand before a type without changing which zero value it takes, so the parsers
// below step over them.
bool precisionQualifier(std::string_view word) {
    return word == "highp" || word == "mediump" || word == "lowp" || word == "precise";
}

struct Member {
    std::string type;
    std::string name;
    std::string size; // the array size expression; empty for no array
};

// One name of a declaration statement. `nameEnd` is the source offset just after the name, where `
// = T(0)` can be inserted; `size` is the array size as written, empty for a non-array.
struct Declarator {
    std::string_view name;
    std::size_t nameEnd = 0;
    std::string size;
    bool initialised = false;
};

// Walks the tokens once, remembering structs and gathering insertions, then builds the output. The
// source is never edited during the walk, so token offsets stay valid throughout. An object serves
// one `run()`, since the insertions and structs it gathers are not reset.
class LocalZeroing {
public:
    explicit LocalZeroing(std::string_view source) : source_(source), tokens_(tokensOf(source, directives_)) {}

    std::string run() {
        std::vector<char> blocks; // 'c' a block of statements, 'o' any other braces
        std::size_t parens = 0;
        std::size_t k = 0;
        while (k < tokens_.size()) {
            const std::string_view t = tokens_[k].text;
            // Structs are consumed whole, at global or local scope, so their braces never reach
            // `blocks` and their members are not taken for local variables.
            if (t == "struct") {
                k = structure(k);
                continue;
            }
            // Only a statement directly inside a code block qualifies. Requiring `parens == 0`
            // keeps `for` headers out: in `for (i = 0; ...)` the token after `;` would otherwise
            // look like the start of a statement.
            const bool statementStart = !blocks.empty() && blocks.back() == 'c' && parens == 0 &&
                                        (k == 0 || tokens_[k - 1].text == ";" || tokens_[k - 1].text == "{" ||
                                         tokens_[k - 1].text == "}");
            if (statementStart) {
                if (const std::optional<std::size_t> next = declaration(k)) {
                    k = *next;
                    continue;
                }
            }
            if (t == "(") {
                ++parens;
            } else if (t == ")") {
                // `parens` is unsigned, so a stray `)` must not take it below zero; it would wrap
                // and no later statement start would be recognised until the next `{`.
                parens -= parens > 0 ? 1 : 0;
            } else if (t == "{") {
                // A function's body follows its parameter list; blocks inside statements are statements.
                const bool code = !blocks.empty() ? blocks.back() == 'c' : k > 0 && tokens_[k - 1].text == ")";
                // Only the outermost code brace belongs to a function. An `if (x) {` inside it
                // also follows a `)`, but holds no parameter list.
                if (blocks.empty() && code) {
                    zeroOutParameters(k);
                }
                blocks.push_back(code ? 'c' : 'o');
                parens = 0;
            } else if (t == "}") {
                if (!blocks.empty()) {
                    blocks.pop_back();
                }
            }
            ++k;
        }
        std::string out;
        out.reserve(source_.size() + 64 * insertions_.size());
        // Offsets refer to the untouched source, so they must ascend for the copy below to take
        // each span once. The stable sort keeps insertions at equal offsets in the order they were
        // recorded.
        std::stable_sort(insertions_.begin(), insertions_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t copied = 0;
        for (const auto& [offset, text] : insertions_) {
            out.append(source_.substr(copied, offset - copied));
            out.append(text);
            copied = offset;
        }
        out.append(source_.substr(copied));
        return out;
    }

private:
    // Whether a directive lies between two offsets: what is conditionally compiled there is not
    // known here, so nothing in it is changed.
    [[nodiscard]] bool directiveWithin(std::size_t from, std::size_t to) const {
        // The binary search works because `tokensOf` records directive offsets in ascending order.
        // The range is half-open: a directive at `to` does not count.
        const auto first = std::lower_bound(directives_.begin(), directives_.end(), from);
        return first != directives_.end() && *first < to;
    }

    // A struct counts only when its members could be read. One stored without members gives false,
    // just like a name never seen, so `zeroing` is not asked to expand it.
    [[nodiscard]] bool known(std::string_view type) const {
        if (basicTypes().contains(type)) {
            return true;
        }
        const auto found = structs_.find(std::string(type));
        return found != structs_.end() && found->second.has_value();
    }

    // The text between a `[` at `k` and its `]`, and the index past it; empty when unmatched.
    std::optional<std::pair<std::string, std::size_t>> arraySize(std::size_t k) const {
        // Depth lets a size contain its own index: for `[n[1]]` the first `]` only brings it from
        // 2 to 1, and the result is `n[1]`. The size is copied as source text, so a constant or
        // macro name in it survives. An unsized `[]` gives nothing.
        std::size_t depth = 0;
        for (std::size_t j = k; j < tokens_.size(); ++j) {
            const std::string_view t = tokens_[j].text;
            if (t == "[") {
                ++depth;
            } else if (t == "]" && --depth == 0) {
                if (j == k + 1) {
                    return std::nullopt;
                }
                const std::size_t from = tokens_[k].end;
                return std::make_pair(std::string(source_.substr(from, tokens_[j].begin - from)), j + 1);
            } else if (t == ";" || t == "{" || t == "}") {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // `struct NAME { members }`: records the members when every one has a type it knows. Returns
    // the index after the closing brace.
    std::size_t structure(std::size_t k) {
        std::size_t j = k + 1;
        std::string name;
        if (j < tokens_.size() && tokens_[j].word()) {
            name = std::string(tokens_[j].text);
            ++j;
        }
        if (j >= tokens_.size() || tokens_[j].text != "{") {
            // No brace follows, so this is not a definition that can be read; stepping over the
            // keyword alone lets the main walk go on with the next token.
            return k + 1;
        }
        ++j;
        std::vector<Member> members;
        // Once this turns false the scan still continues, because the caller needs the index past
        // the closing brace even when the members are of no use.
        bool readable = true;
        while (j < tokens_.size() && tokens_[j].text != "}") {
            while (j < tokens_.size() && precisionQualifier(tokens_[j].text)) {
                ++j;
            }
            if (j + 1 >= tokens_.size()) {
                break;
            }
            const std::string type(tokens_[j].text);
            // Members may themselves be structs, provided those were recorded earlier. One member
            // of unknown type makes the whole struct unreadable.
            readable = readable && known(type);
            ++j;
            // NAME [size], NAME [size] ... ;
            while (j < tokens_.size() && tokens_[j].text != ";" && tokens_[j].text != "}") {
                // Catches forms such as `float[2] a` and the second bracket of `a[2][3]`. The
                // token is skipped so that the loop moves on, and the struct is marked unreadable.
                if (!tokens_[j].word()) {
                    readable = false;
                    ++j;
                    continue;
                }
                Member member{type, std::string(tokens_[j].text), {}};
                ++j;
                if (j < tokens_.size() && tokens_[j].text == "[") {
                    const auto size = arraySize(j);
                    if (!size) {
                        readable = false;
                        break;
                    }
                    member.size = size->first;
                    j = size->second;
                }
                members.push_back(std::move(member));
                if (j < tokens_.size() && tokens_[j].text == ",") {
                    ++j;
                }
            }
            if (j < tokens_.size() && tokens_[j].text == ";") {
                ++j;
            }
        }
        readable = readable && j < tokens_.size() && !directiveWithin(tokens_[k].begin, tokens_[j].end);
        if (!name.empty()) {
            // An unreadable struct is still entered, without members. That replaces an earlier
            // struct of the same name, whose member list would be wrong for variables declared
            // from here on.
            structs_[name] = readable ? std::optional(std::move(members)) : std::nullopt;
        }
        return j < tokens_.size() ? j + 1 : j;
    }

    // A declaration statement at `k`; the index after its `;`, or nothing for any other statement.
    std::optional<std::size_t> declaration(std::size_t k) {
        std::size_t j = k;
        while (j < tokens_.size() && precisionQualifier(tokens_[j].text)) {
            ++j;
        }
        // A declaration needs a known type followed directly by a name. This turns away `x = 1;`,
        // a constructor call such as `vec2(1);` and the form `float[2] a;`, all of which the main
        // walk then passes token by token.
        if (j + 2 >= tokens_.size() || !known(tokens_[j].text) || !tokens_[j + 1].word()) {
            return std::nullopt;
        }
        const std::string type(tokens_[j].text);
        ++j;
        std::vector<Declarator> declarators;
        while (true) {
            if (j >= tokens_.size() || !tokens_[j].word()) {
                return std::nullopt;
            }
            Declarator declarator{tokens_[j].text, tokens_[j].end, {}, false};
            ++j;
            if (j < tokens_.size() && tokens_[j].text == "[") {
                const auto size = arraySize(j);
                if (!size) {
                    return std::nullopt;
                }
                declarator.size = size->first;
                j = size->second;
                if (j < tokens_.size() && tokens_[j].text == "[") {
                    // Arrays of arrays are left as written: `zeroing` takes a single size.
                    return std::nullopt;
                }
            }
            if (j < tokens_.size() && tokens_[j].text == "=") {
                declarator.initialised = true;
                // Skips the initialiser to find where this declarator ends. Commas inside brackets
                // do not count: in `float a = max(b, c), d;` only the comma before `d` is at depth
                // 0, so `a` is initialised and `d` is the one to be zeroed.
                std::size_t depth = 0;
                for (++j; j < tokens_.size(); ++j) {
                    const std::string_view t = tokens_[j].text;
                    if (t == "(" || t == "[") {
                        ++depth;
                    } else if (t == ")" || t == "]") {
                        if (depth == 0) {
                            return std::nullopt;
                        }
                        --depth;
                    } else if (depth == 0 && (t == "," || t == ";")) {
                        break;
                    } else if (t == "{" || t == "}") {
                        return std::nullopt;
                    }
                }
            }
            if (j >= tokens_.size()) {
                return std::nullopt;
            }
            declarators.push_back(declarator);
            if (tokens_[j].text == ";") {
                break;
            }
            if (tokens_[j].text != ",") {
                return std::nullopt;
            }
            ++j;
        }
        const std::size_t semicolon = tokens_[j].end;
        if (directiveWithin(tokens_[k].begin, semicolon)) {
            // Returning the index past the `;` without recording anything accepts the statement as
            // read but leaves its text unchanged.
            return j + 1;
        }
        // Scalars, vectors and matrices are initialised in place; arrays and structs need
        // statements, which can only follow the semicolon. `float a, b[2];` becomes `float a =
        // float(0), b[2];` followed by a loop over `b`.
        std::string after;
        for (const Declarator& declarator : declarators) {
            if (declarator.initialised) {
                continue;
            }
            if (declarator.size.empty() && basicTypes().contains(type)) {
                // The constructor call suits every basic type, where a bare `0` would not: GLSL ES
                // 3.00 has no implicit conversion from int to float.
                insertions_.emplace_back(declarator.nameEnd, " = " + type + "(0)");
            } else {
                after += zeroing(type, std::string(declarator.name), declarator.size, 0);
            }
        }
        if (!after.empty()) {
            insertions_.emplace_back(semicolon, " " + after);
        }
        return j + 1;
    }

    // A function's `out` parameters start as zero: its body at `open` begins by setting them.
    void zeroOutParameters(std::size_t open) {
        // `open` is the index of the body's `{` and `open - 1` that of the `)` before it. The
        // search runs backwards from `open - 2`, with `depth` counting nested parentheses, to the
        // `(` that starts the list.
        std::size_t depth = 0;
        std::size_t start = open - 1;
        for (std::size_t j = open - 1; j-- > 0;) {
            if (tokens_[j].text == ")") {
                ++depth;
            } else if (tokens_[j].text == "(") {
                if (depth == 0) {
                    start = j;
                    break;
                }
                --depth;
            }
        }
        // Covers an empty list, where `(` sits at `open - 2`, and an unmatched one, where `start`
        // keeps its initial `open - 1`.
        if (start + 1 >= open - 1 || directiveWithin(tokens_[start].begin, tokens_[open].end)) {
            return;
        }
        std::string statements;
        std::size_t j = start + 1;
        while (j < open - 1) {
            bool out = false;
            while (j < open - 1 &&
                   (tokens_[j].text == "const" || tokens_[j].text == "in" || tokens_[j].text == "out" ||
                    tokens_[j].text == "inout" || precisionQualifier(tokens_[j].text))) {
                // `inout` does not set the flag: such a parameter arrives with the caller's value,
                // and zeroing would destroy it.
                out = out || tokens_[j].text == "out";
                ++j;
            }
            if (j + 1 >= open - 1 || !known(tokens_[j].text) || !tokens_[j + 1].word()) {
                // One unreadable parameter abandons the whole function, including statements
                // already built for earlier parameters, since nothing is recorded until the list
                // has been read to its end. `f(void)` also leaves here.
                return;
            }
            const std::string type(tokens_[j].text);
            const std::string name(tokens_[j + 1].text);
            j += 2;
            std::string size;
            if (j < open - 1 && tokens_[j].text == "[") {
                const auto found = arraySize(j);
                if (!found) {
                    return;
                }
                size = found->first;
                j = found->second;
            }
            if (out) {
                statements += zeroing(type, name, size, 0);
            }
            if (j < open - 1 && tokens_[j].text != ",") {
                return;
            }
            ++j;
        }
        if (!statements.empty()) {
            // Placing the text right after `{` makes the assignments run before the first
            // statement of the body.
            insertions_.emplace_back(tokens_[open].end, " " + statements);
        }
    }

    // Statements that set `target` (of `type`, an array of `size` when given) to zero.
    std::string zeroing(const std::string& type, const std::string& target, const std::string& size,
                        std::size_t depth) const {
        // An array becomes a loop over its elements, each handled by a recursive call without a
        // size. `int(...)` lets an unsigned size such as `4u` be compared with the int index.
        if (!size.empty()) {
            // The depth in the name keeps nested loops apart. With `struct L { vec3 p; float w[4];
            // }`, an `L a[2]` is walked with `webgl_zero0`, and inside that loop
            // `a[webgl_zero0].w` is walked with `webgl_zero1`.
            const std::string index = "webgl_zero" + std::to_string(depth);
            return "for (int " + index + " = 0; " + index + " < int(" + size + "); ++" + index + ") { " +
                   zeroing(type, target + "[" + index + "]", {}, depth + 1) + "} ";
        }
        if (basicTypes().contains(type)) {
            return target + " = " + type + "(0); ";
        }
        std::string statements;
        // Precondition: `type` has passed `known`, so the entry exists and has members. Members
        // keep the same `depth`, because their loops follow one another and each index is scoped
        // to its own loop.
        for (const Member& member : *structs_.at(type)) {
            statements += zeroing(member.type, target + "." + member.name, member.size, depth);
        }
        return statements;
    }

    std::string_view source_;
    // Must be declared before `tokens_`: members are initialised in this order, and the call that
    // creates `tokens_` appends to this vector.
    std::vector<std::size_t> directives_;
    std::vector<Tok> tokens_;
    // Member lists by struct name; an entry without a value is a struct whose members could not be
    // read.
    std::map<std::string, std::optional<std::vector<Member>>> structs_;
    std::vector<std::pair<std::size_t, std::string>> insertions_;
};

} // namespace

// Macros are not expanded here, so a declaration whose type is spelled through a macro is not
// recognised and stays unchanged. The result owns its text.
std::string zeroUninitialisedLocals(std::string_view source) { return LocalZeroing(source).run(); }

namespace {

// Shader storage blocks need GLSL ES 3.10, which is why `guardLoops` also raises the version.
// `volatile` says that the value can change from outside while the shader runs. The text holds no
// newline, so inserting it does not shift line numbers in compiler messages.
constexpr std::string_view kLoopAbortDeclaration = "layout(std430, binding = 0) coherent volatile readonly "
                                                   "buffer webgl_LoopAbort { highp uint webgl_loopAbort; }; ";
// Stands alone as the condition where a loop has none, as in `for (;;)`.
constexpr std::string_view kLoopGo = "webgl_loopAbort == 0u";
// Opens a parenthesis that a separate `)` insertion must close. Without it `a || b` would combine
// with the test as `(go && a) || b`, and a true `b` would keep the loop running.
constexpr std::string_view kLoopPrefix = "webgl_loopAbort == 0u && (";

// `open` must index a `(`, so that the depth reaches zero at its partner. Returns `tokens.size()`
// when there is none.
std::size_t loopGuardClosingParen(const std::vector<Tok>& tokens, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        if (tokens[i].text == "(") {
            ++depth;
        } else if (tokens[i].text == ")" && --depth == 0) {
            return i;
        }
    }
    return tokens.size();
}

// A condition that declares a variable (`while (bool b = f())`) takes the prefix after its `=`.
bool declaringCondition(const std::vector<Tok>& tokens, std::size_t first, std::size_t end) {
    return first < end &&
           (basicTypes().contains(tokens[first].text) || precisionQualifier(tokens[first].text));
}

} // namespace

namespace {

// Where the directive at `at` ends: its line's end, continued lines included.
std::size_t directiveEnd(std::string_view source, std::size_t at) {
    // Follows the same rule for continued lines as `tokensOf`, so both agree on where a directive
    // stops. The result is the offset of the newline, or the source size on the last line.
    std::size_t i = at;
    while (i < source.size() && source[i] != '\n') {
        if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == '\n') {
            ++i;
        }
        ++i;
    }
    return i;
}

// The tokens of the directive at `at`, offsets into `source`, without line continuations and comments.
std::vector<Tok> directiveTokens(std::string_view source, std::size_t at) {
    std::vector<Tok> tokens;
    // The `#` itself is the first token, which puts the directive's keyword at index 1 and a
    // macro's name at index 2. Offsets count from the start of `source`, not of the directive, so
    // a guard can be inserted inside a macro body.
    const std::size_t end = directiveEnd(source, at);
    std::size_t i = at;
    while (i < end) {
        const char c = source[i];
        if (c == '\\' && i + 1 < source.size() && source[i + 1] == '\n') {
            i += 2; // a line continuation
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < end && source[i + 1] == '/') {
            break;
        }
        if (c == '/' && i + 1 < end && source[i + 1] == '*') {
            const std::size_t close = source.find("*/", i + 2);
            i = close == std::string_view::npos ? end : close + 2;
            continue;
        }
        std::size_t stop = i + 1;
        if (wordChar(c)) {
            while (stop < end && wordChar(source[stop])) {
                ++stop;
            }
        }
        tokens.push_back({source.substr(i, stop - i), i, stop});
        i = stop;
    }
    return tokens;
}

using GuardMacro = ShaderMacro<Tok>; // body offsets lie inside the directive that defines it

// A definition or removal, met before the code token at `at`.
struct GuardMacroChange {
    // An index into the code tokens, not a byte offset; it equals the token count for a directive
    // after the last token.
    std::size_t at = 0;
    std::string_view name;
    // Empty for `#undef`.
    std::optional<GuardMacro> macro;
};

std::vector<GuardMacroChange> macroChanges(std::string_view source, const std::vector<std::size_t>& directives,
                                           const std::vector<Tok>& tokens) {
    std::vector<GuardMacroChange> changes;
    std::size_t next = 0;
    for (const std::size_t at : directives) {
        // Directives and tokens are both in source order, so `next` only moves forward and the two
        // lists are merged in one pass.
        while (next < tokens.size() && tokens[next].begin < at) {
            ++next;
        }
        const std::vector<Tok> line = directiveTokens(source, at);
        // Anything shorter than `#`, keyword and name cannot change a macro. Conditionals such as
        // `#ifdef X` get past this test but are dropped by the keyword checks below.
        if (line.size() < 3 || !line[2].word()) {
            continue;
        }
        if (line[1].text == "undef") {
            changes.push_back({next, line[2].text, std::nullopt});
            continue;
        }
        if (line[1].text != "define") {
            continue;
        }
        GuardMacro macro;
        std::size_t k = 3;
        // Function-like only when the parenthesis touches the name.
        if (k < line.size() && line[k].text == "(" && line[k].begin == line[2].end) {
            macro.function = true;
            for (++k; k < line.size() && line[k].text != ")"; ++k) {
                if (line[k].text != ",") {
                    macro.parameters.push_back(line[k].text);
                }
            }
            ++k;
        }
        if (k < line.size()) {
            // Stays empty for a macro with only a name, which is still recorded as defined.
            macro.body.assign(line.begin() + static_cast<std::ptrdiff_t>(k), line.end());
        }
        changes.push_back({next, line[2].text, std::move(macro)});
    }
    return changes;
}

// Tokens keep where they are written, in the code or in a macro's body; the budget is checked
// when a macro is used.
struct OriginMacroRules {
    static constexpr std::size_t kBudget = std::size_t{1} << 16;
    static constexpr bool kStopAtBudget = false;
    static void place(Tok& /*made*/, const Tok& /*use*/) {}
};

// Macro expansion that keeps, for every token it makes, where the token is written, with the
// macros defined between stretches of code; conditional directives are not evaluated.
class OriginExpansion {
public:
    bool expand(std::string_view source, const std::vector<std::size_t>& directives, const std::vector<Tok>& tokens,
                std::vector<Tok>& out) {
        std::vector<GuardMacroChange> changes = macroChanges(source, directives, tokens);
        std::size_t from = 0;
        // Expands each stretch with the macros defined at that point. With 12 tokens and changes
        // at 4 and 9, the stretches are [0, 4), [4, 9) and [9, 12); the extra round past the last
        // change handles the tail. Neighbouring directives share one index and yield no empty
        // stretch between them.
        for (std::size_t c = 0; c <= changes.size(); ++c) {
            const std::size_t to = c < changes.size() ? changes[c].at : tokens.size();
            if (to > from) {
                const std::vector<Tok> stretch(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                               tokens.begin() + static_cast<std::ptrdiff_t>(to));
                if (!expansion_.expand(stretch, out)) {
                    return false;
                }
                from = to;
            }
            if (c < changes.size()) {
                if (changes[c].macro) {
                    // A later definition replaces an earlier one of the same name. The keys are
                    // views into the source, like the tokens.
                    macros_[changes[c].name] = std::move(*changes[c].macro);
                } else {
                    macros_.erase(changes[c].name);
                }
            }
        }
        return true;
    }

private:
    // Declared before `expansion_`, which is constructed from it.
    ShaderMacroExpansion<Tok, OriginMacroRules>::Macros macros_;
    ShaderMacroExpansion<Tok, OriginMacroRules> expansion_{macros_};
};

// The stretch [first, end) of `tokens` that is the condition of the loop whose keyword is at `i`;
// false for a keyword that does not start a loop header the guard can read.
bool loopCondition(const std::vector<Tok>& tokens, std::size_t i, std::size_t& first, std::size_t& end) {
    // The `while` that closes a `do` loop has the same shape and is accepted too, so those loops
    // are covered without looking for `do`. `first` and `end` mean something only when the result
    // is true.
    const bool isFor = tokens[i].text == "for";
    if ((!isFor && tokens[i].text != "while") || i + 1 >= tokens.size() || tokens[i + 1].text != "(") {
        return false;
    }
    const std::size_t open = i + 1;
    const std::size_t close = loopGuardClosingParen(tokens, open);
    if (close >= tokens.size()) {
        return false;
    }
    first = open + 1;
    end = close;
    if (isFor) {
        // The condition lies between the two semicolons at the loop's own depth.
        std::vector<std::size_t> semicolons;
        // Only semicolons outside nested brackets count. In `for (int i = 0; i < 4; ++i)` the
        // range becomes `i < 4`; in `for (;;)` it is empty, with `first == end`. Any count other
        // than two means the header cannot be read.
        int depth = 0;
        for (std::size_t k = open + 1; k < close; ++k) {
            const std::string_view t = tokens[k].text;
            depth += t == "(" || t == "{" || t == "[" ? 1 : t == ")" || t == "}" || t == "]" ? -1 : 0;
            if (depth == 0 && t == ";") {
                semicolons.push_back(k);
            }
        }
        if (semicolons.size() != 2) {
            return false;
        }
        first = semicolons[0] + 1;
        end = semicolons[1];
    }
    if (declaringCondition(tokens, first, end)) {
        // `bool go = E`: the guard goes before E.
        while (first < end && tokens[first].text != "=") {
            ++first;
        }
        if (++first >= end) {
            return false;
        }
    }
    return true;
}

// The code tokens as the preprocessor hands them to the compiler, each naming where it is written.
std::optional<std::vector<Tok>> expandedTokens(std::string_view source, std::vector<std::size_t>& directives,
                                               std::vector<Tok>& tokens) {
    // `tokens` receives the code as written, and `directives` is appended to, so it should come in
    // empty. The returned list is a separate one whose offsets may point into macro bodies.
    // Nothing is returned when expansion fails.
    tokens = tokensOf(source, directives);
    std::vector<Tok> expanded;
    if (!OriginExpansion().expand(source, directives, tokens, expanded)) {
        return std::nullopt;
    }
    return expanded;
}

} // namespace

// Looks at code and directive text without expanding macros, so it also answers true for a loop
// inside a macro that is never used. Words in comments do not count, and a `do` loop is found by
// its `while`.
bool shaderHasLoops(std::string_view source) {
    std::vector<std::size_t> directives;
    for (const Tok& t : tokensOf(source, directives)) {
        if (t.text == "for" || t.text == "while") {
            return true;
        }
    }
    for (const std::size_t at : directives) {
        for (const Tok& t : directiveTokens(source, at)) {
            if (t.text == "for" || t.text == "while") {
                return true;
            }
        }
    }
    return false;
}

// Yields a default result when the source does not open with a `#version 300 es` line,
// `Unguardable` when macros cannot be expanded or the check at the end fails, and `Guarded` with
// the new text otherwise. A shader without loops still gets the declaration and the new version.
LoopGuard guardLoops(std::string_view source) {
    std::vector<std::size_t> directives;
    std::vector<Tok> tokens;
    const std::optional<std::vector<Tok>> expanded = expandedTokens(source, directives, tokens);
    if (directives.empty() || tokens.empty()) {
        return {};
    }
    // `#version 300 es` as the first directive, before any other token.
    const std::size_t version = directives.front();
    const std::size_t lineEnd = std::min(source.find('\n', version), source.size());
    const std::string_view line = source.substr(version, lineEnd - version);
    const std::size_t number = line.find("300");
    if (version > tokens.front().begin || line.find("version") == std::string_view::npos ||
        number == std::string_view::npos || line.find("es", number) == std::string_view::npos) {
        return {};
    }
    if (!expanded) {
        return {LoopGuard::Outcome::Unguardable, {}};
    }
    // The loops are found in the expanded tokens, and each condition is guarded where its header is
    // written, in the code or in a macro's body (once, however often the macro is used): the test
    // goes after the token that opens the condition and before the one that closes it.
    std::vector<std::pair<std::size_t, std::string_view>> inserts;
    // In front of the first code token, and so behind `#version` and the directives leading up to
    // it; GLSL wants `#extension` lines before any other code.
    inserts.emplace_back(tokens.front().begin, kLoopAbortDeclaration);
    const std::vector<Tok>& code = *expanded;
    // What the compiler is to see: the expanded tokens with each guard's in place.
    std::vector<std::string_view> expected;
    // Slot `i` holds the guard texts that belong before expanded token `i`, with one spare slot
    // for the end. This list is built by position among expanded tokens, separately from
    // `inserts`, which goes by source offset; comparing the two is what the final check does.
    std::vector<std::vector<std::string_view>> before(code.size() + 1);
    for (std::size_t i = 0; i + 1 < code.size(); ++i) {
        std::size_t first = 0;
        std::size_t end = 0;
        if (!loopCondition(code, i, first, end)) {
            continue;
        }
        // An empty condition cannot take the prefix, as `&& ()` is no expression, so the bare test
        // becomes the condition: `for (;;)` turns into `for (;webgl_loopAbort == 0u;)`.
        if (first == end) {
            inserts.emplace_back(code[end].begin, kLoopGo);
            before[end].push_back(kLoopGo);
            continue;
        }
        // `while (i < 4)` becomes `while (webgl_loopAbort == 0u && (i < 4))`. The flag comes
        // first, so once it is set `&&` skips the original condition and its side effects.
        inserts.emplace_back(code[first - 1].end, kLoopPrefix);
        inserts.emplace_back(code[end].begin, ")");
        before[first].push_back(kLoopPrefix);
        before[end].push_back(")");
    }
    // Insertions from macro bodies can lie earlier in the source than ones already recorded, so
    // the list has to be sorted before the copy.
    std::stable_sort(inserts.begin(), inserts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // A macro holding a loop header and used twice records the same offset and text twice. Sorting
    // makes the pairs neighbours, and one is dropped so that the body is guarded once.
    inserts.erase(std::unique(inserts.begin(), inserts.end()), inserts.end());
    std::string out;
    out.reserve(source.size() + inserts.size() * 32);
    std::size_t at = 0;
    for (const auto& [offset, text] : inserts) {
        out.append(source.substr(at, offset - at));
        out.append(text);
        at = offset;
    }
    out.append(source.substr(at));
    // The insertions fall after the version line, so an offset measured in `source` still fits
    // `out`; the replacement has the same length.
    out.replace(version + number, 3, "310");

    // A macro's header token that is also expanded somewhere else than a loop would carry the guard
    // there too, or a loop could be left without it: the result must expand to exactly the tokens
    // meant.
    std::vector<std::size_t> unused;
    // Splits inserted text by the same rules as source, so that token counts can be compared. The
    // views stored in `expected` point at the constants above or at `source`, and outlive this
    // lambda.
    const auto textsOf = [&unused](std::string_view text, std::vector<std::string_view>& into) {
        for (const Tok& t : tokensOf(text, unused)) {
            into.push_back(t.text);
        }
    };
    // The declaration leads because it was inserted before the first code token.
    textsOf(kLoopAbortDeclaration, expected);
    // Runs one past the last token to reach the spare slot of `before`.
    for (std::size_t i = 0; i <= code.size(); ++i) {
        for (const std::string_view text : before[i]) {
            textsOf(text, expected);
        }
        if (i < code.size()) {
            expected.push_back(code[i].text);
        }
    }
    std::vector<std::size_t> checkDirectives;
    std::vector<Tok> checkTokens;
    // Takes the rewritten text through the same tokenising and expansion as the input. With
    // `#define OPEN (` used in both `while OPEN a)` and `if OPEN b)`, the prefix lands in the
    // macro body and shows up in the `if` as well; the lists then differ and the shader is
    // reported as unguardable.
    const std::optional<std::vector<Tok>> check = expandedTokens(out, checkDirectives, checkTokens);
    if (!check || check->size() != expected.size() ||
        !std::equal(check->begin(), check->end(), expected.begin(),
                    [](const Tok& a, std::string_view b) { return a.text == b; })) {
        return {LoopGuard::Outcome::Unguardable, {}};
    }
    // The token views in `check` point into `out`, so the text may be moved away only after the
    // comparison.
    return {LoopGuard::Outcome::Guarded, std::move(out)};
}

} // namespace tovarin::webgl
