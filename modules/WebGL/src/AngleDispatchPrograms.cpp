// Shaders, programs, uniform locations and setters, program reflection and vertex attributes.

#include "DispatchGl.h"
#include "ShaderLocals.h"
#include "ShaderMacroExpansion.h"
#include "ShaderTree.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace tovarin::webgl {

namespace {
// List lengths arrive as std::size_t while the GL takes a GLsizei. The entry points compare
// against this bound before they narrow, because a larger length would turn negative or wrap in
// the cast.
constexpr std::size_t kMaxGlCount = static_cast<std::size_t>(std::numeric_limits<GLsizei>::max());
// A word of exactly 1024 characters still passes; the test in shaderSourceRefusal is "greater
// than".
constexpr std::size_t kLongestIdentifier = 1024;

// The cast to unsigned char matters: the <cctype> tests are undefined for negative values, which a
// plain char holds for bytes from 0x80 up on platforms where char is signed.
bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool identifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The characters a name passed to WebGL may hold: GLSL ES's source set less " $ ' @ \ and `.
// Anything else of the first 256 code points (an embedded NUL above all, which the GL would read as
// the end) is refused; later code points, as the reference browser lets them by, name nothing.
bool nameCharacters(std::string_view name) {
    bool latin1Tail = false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool space = u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
        // Works on UTF-8 bytes. Lead bytes C2 and C3 begin the code points U+0080 to U+00FF, so
        // they go on to the range test below and fail it: "é" is C3 A9 and is refused at C3. The
        // bytes of "€", E2 82 AC, count as a later code point and are passed over.
        const bool laterCodePoint = u >= 0x80 && !(u == 0xC2 || u == 0xC3 || (u < 0xC0 && latin1Tail));
        latin1Tail = u == 0xC2 || u == 0xC3;
        if (laterCodePoint) {
            continue;
        }
        // Blanks and line breaks pass here although no identifier can hold them. A name such as "a
        // b" therefore raises no error; resourceName then finds that it names nothing. A NUL is
        // neither a space nor in the printable range, so it fails.
        if (!(space || (u >= 0x20 && u <= 0x7E)) ||
            std::string_view("\"$'@\\`").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A resource name in the GLSL grammar, written as the GL below reads it: identifiers joined by '.',
// each with at most one decimal index, counted in 64 bits and below 2^31 (leading zeros dropped: the
// GL's own parse wraps larger ones onto real elements, "u[4294967297]" as "u[1]", and takes forms the
// grammar does not, "u[]" or "u[1][0]"). Empty when the name names nothing.
std::optional<std::string> resourceName(std::string_view name, bool indices = true) {
    std::string out;
    std::size_t i = 0;
    // Each round takes one identifier, at most one index, and then either the end of the name or a
    // dot that leads to another round. "lights[007].pos" gives "lights", "[7]", ".", "pos" and so
    // "lights[7].pos". A name that ends in a dot comes round once more and fails on the missing
    // identifier.
    while (true) {
        const std::size_t start = i;
        if (i >= name.size() || !identifierStart(name[i])) {
            return std::nullopt;
        }
        while (i < name.size() && identifierPart(name[i])) {
            ++i;
        }
        out.append(name.substr(start, i - start));
        if (i < name.size() && name[i] == '[') {
            std::uint64_t value = 0;
            const std::size_t digits = ++i;
            for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) != 0; ++i) {
                value = value * 10 + static_cast<std::uint64_t>(name[i] - '0');
                // Tested after each digit, so the value is at most 2147483647 before the next
                // multiplication and 64 bits cannot overflow however many digits follow.
                // "2147483647" is kept and "2147483648" names nothing.
                if (value > static_cast<std::uint64_t>(std::numeric_limits<GLint>::max())) {
                    return std::nullopt;
                }
            }
            // An index equal to its starting position means there were no digits, which refuses
            // "u[]". With indices false a bracket of any kind refuses the name; getAttribLocation
            // asks for that.
            if (!indices || i == digits || i >= name.size() || name[i] != ']') {
                return std::nullopt;
            }
            ++i;
            out += "[" + std::to_string(value) + "]";
        }
        if (i == name.size()) {
            return out;
        }
        // After an identifier and its index nothing but a dot may follow, so the second bracket of
        // "u[1][0]" ends here, as does a blank at the end of a name.
        if (name[i] != '.') {
            return std::nullopt;
        }
        out += '.';
        ++i;
    }
}
} // namespace

namespace {

struct Token {
    // A view, not a copy. The source and the joined directives have to outlive the tokens, and the
    // macros built from them, for as long as these are read.
    std::string_view text;
    std::size_t line = 1;
};

// Compared with the extension name after blanks are taken out of the directive. Naming one of
// these ends shaderSourceRefusal at once, with an error for "require" and with the collected
// warnings for any other behaviour.
constexpr std::string_view kFramebufferFetch[] = {"GL_EXT_shader_framebuffer_fetch",
                                                  "GL_EXT_shader_framebuffer_fetch_non_coherent",
                                                  "GL_ARM_shader_framebuffer_fetch", "GL_NV_shader_framebuffer_fetch"};

// Builds the position that starts a log message: string number 0, then the line, so at(3) gives
// "0:3: ".
std::string at(std::size_t line) { return "0:" + std::to_string(line) + ": "; }

// Identifiers and numbers (with their dots), and single other characters, of one line of text.
std::vector<Token> lineTokens(std::string_view text, std::size_t line) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < text.size();) {
        if (identifierPart(text[i])) {
            std::size_t end = i;
            // Dots stay inside a token once it has begun, so "1.5" and "v.xy" are one token each.
            // A leading dot does not begin one: ".5" becomes "." and "5".
            while (end < text.size() && (identifierPart(text[end]) || text[end] == '.')) {
                ++end;
            }
            tokens.push_back({text.substr(i, end - i), line});
            i = end;
            continue;
        }
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
            tokens.push_back({text.substr(i, 1), line});
        }
        ++i;
    }
    return tokens;
}

using Macro = ShaderMacro<Token>;

// Stops once the tokens it made, in all, pass its budget (the reference browser runs out of memory
// on such expansions); replaced tokens stand on the line of their use.
struct CompilerMacroRules {
    // 32768 tokens. shaderSourceRefusal makes one expansion object per source, so the stretches
    // between directives share this sum rather than getting it afresh.
    static constexpr std::size_t kBudget = std::size_t{1} << 15;
    static constexpr bool kStopAtBudget = true;
    // Tokens of a macro body carry the line of their #define. Giving them the line of the use
    // makes an out-of-memory message point at the place that expanded too far.
    static void place(Token& made, const Token& use) { made.line = use.line; }
};
using MacroExpansion = ShaderMacroExpansion<Token, CompilerMacroRules>;

} // namespace

// The GL below takes newer shading-language versions, WebGL's reserved names, extensions WebGL
// does not offer and private arrays of any size; WebGL refuses them all, and identifiers longer
// than its limit. The log is the reference browser's first words for the same source.
namespace {
// `unread` gets the front end's log when it could not read the source (the rules read from its tree
// could not hold then).
std::string shaderSourceRefusal(std::string_view source, bool fragment, std::string* unread);
} // namespace

// With no place to put the front end's log, a source that could not be read gives the same empty
// answer as one that breaks no rule. compileShader uses the other overload, which tells the two
// apart.
std::string shaderSourceRefusal(std::string_view source, bool fragment) {
    return shaderSourceRefusal(source, fragment, nullptr);
}

namespace {

// Works in three passes. A scan of the characters builds the tokens, notes the macro changes and
// returns at the first refused word or directive. The tokens are then expanded to see whether they
// stay within the budget. Last come the rules read from the shader's tree. An empty result means
// no rule refused the source. A result with only warnings in it is still a refusal, since
// compileShader tests for emptiness.
std::string shaderSourceRefusal(std::string_view source, bool fragment, std::string* unread) {
    // A source without a #version line stays at false and is treated as shading language 1.00,
    // which decides the order of the refusals at the end.
    bool version3 = false;
    std::vector<Token> tokens;
    std::map<std::string_view, Macro> macros;
    // Definitions and removals where the preprocessor meets them: before the token at `at`.
    struct MacroChange {
        // An index into `tokens`: the change holds from that token on, and the tokens before it
        // still see the earlier definition.
        std::size_t at;
        std::string_view name;
        // Empty for an #undef, set for a #define.
        std::optional<Macro> macro;
    };
    std::vector<MacroChange> changes;
    // Macro names and bodies are views into these strings. A deque leaves its elements in place
    // when another is added at the end; a vector could move them, and the short strings, which
    // keep their characters inside the object, would leave the views dangling.
    std::deque<std::string> joinedDirectives; // directives continued over lines, joined
    std::size_t i = 0;
    std::size_t line = 1;
    // True while only blanks and comments have been seen on the line. A '#' begins a directive
    // only then; elsewhere it becomes an ordinary token.
    bool lineStart = true;
    // Collected as the scan goes on and handed back with an undeclared identifier, or alone when a
    // framebuffer fetch extension is named. A source that passes all the rules gives an empty
    // answer whatever was collected here.
    std::string warnings;
    while (i < source.size()) {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            // Stops on the newline, not after it, so that the newline branch below counts the line
            // and starts the next one.
            i = source.find('\n', i);
            if (i == std::string_view::npos) {
                break;
            }
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            const std::size_t end = source.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? source.size() : end + 2;
            // The jump to the end of the comment skips its newlines, so they are counted here to
            // keep later messages on the right line. A comment that is not closed runs to the end
            // of the source.
            line += static_cast<std::size_t>(std::count(source.begin() + static_cast<std::ptrdiff_t>(i),
                                                        source.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
            i = stop;
            continue;
        }
        if (c == '\n') {
            lineStart = true;
            ++line;
            ++i;
            continue;
        }
        // For a backslash that is the last character, i + 1 equals the size, and substr gives an
        // empty view there instead of throwing.
        if (c == '\\' && (source.substr(i + 1, 1) == "\n" || source.substr(i + 1, 2) == "\r\n")) {
            ++i; // a line continuation: the next line goes on this one
            continue;
        }
        if (c == '#' && lineStart) {
            std::size_t end = source.find('\n', i);
            // A directive goes on past every line that ends in a backslash.
            std::size_t continued = 0;
            // Looks back from each newline for a backslash, with or without a carriage return
            // between them. For "#define A \" followed by "1" on the next line, the first newline
            // is passed over, `continued` becomes 1 and `end` lands on the second newline.
            while (end != std::string_view::npos && end > i &&
                   (source[end - 1] == '\\' ||
                    (source[end - 1] == '\r' && end > i + 1 && source[end - 2] == '\\'))) {
                end = source.find('\n', end + 1);
                ++continued;
            }
            // The text begins after the '#' and stops before the newline that ends the directive,
            // or runs to the end of the source when there is none.
            std::string_view text = source.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
            if (continued != 0) {
                std::string joined;
                for (std::size_t k = 0; k < text.size(); ++k) {
                    if (text[k] == '\\' &&
                        (text.substr(k + 1, 1) == "\n" || text.substr(k + 1, 2) == "\r\n")) {
                        // Leaves k on the newline; the loop's own increment then steps past it, so
                        // backslash, carriage return and newline all drop out of the joined text.
                        k = text.find('\n', k);
                        continue;
                    }
                    joined += text[k];
                }
                text = joinedDirectives.emplace_back(std::move(joined));
            }
            // find_first_not_of answers npos for a blank directive; the minimum turns that into
            // "remove everything" where remove_prefix(npos) would be undefined.
            text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
            // The directive with its blanks taken out, so that spacing does not matter in the
            // comparisons: "version  300 es" becomes "version300es", and "extension GL_X :
            // require" becomes "extensionGL_X:require". Macros are read from `text` instead,
            // because their tokens depend on the blanks.
            std::string words;
            for (char ch : text) {
                if (ch != ' ' && ch != '\t' && ch != '\r') {
                    words += ch;
                }
            }
            if (text.starts_with("version")) {
                if (words != "version300es" && words != "version100") {
                    return "ERROR: 0:1: '" + std::string(text) + "' : version not supported";
                }
                version3 = words == "version300es";
            }
            if (text.starts_with("define")) {
                std::string_view rest = text.substr(6);
                rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
                std::size_t nameEnd = 0;
                while (nameEnd < rest.size() && identifierPart(rest[nameEnd])) {
                    ++nameEnd;
                }
                // A directive without a readable name changes no macro and is left for the GL
                // compile to judge.
                if (nameEnd != 0) {
                    Macro macro;
                    std::string_view body = rest.substr(nameEnd);
                    // The parenthesis has to touch the name. "#define F(x) x" takes a parameter,
                    // while "#define F (x)" is a plain macro whose body is "(x)".
                    if (!body.empty() && body[0] == '(') {
                        macro.function = true;
                        const std::size_t close = body.find(')');
                        // For "(a, b) a*b" the closing parenthesis is at 5, so the four characters
                        // "a, b" are split and the comma is dropped, leaving the parameters a and
                        // b. Without a closing parenthesis both the parameter list and the body
                        // are empty.
                        for (const Token& parameter : lineTokens(body.substr(1, close == std::string_view::npos ? 0 : close - 1), line)) {
                            if (parameter.text != ",") {
                                macro.parameters.push_back(parameter.text);
                            }
                        }
                        body = close == std::string_view::npos ? std::string_view() : body.substr(close + 1);
                    }
                    macro.body = lineTokens(body, line);
                    // tokens.size() is the index the next token will get, so the definition begins
                    // right after the last token already read. Since the token list only grows,
                    // the positions in `changes` never go down, which the expansion loop depends
                    // on.
                    changes.push_back({tokens.size(), rest.substr(0, nameEnd), std::move(macro)});
                }
            }
            if (text.starts_with("undef")) {
                std::string_view rest = text.substr(5);
                rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
                std::size_t nameEnd = 0;
                while (nameEnd < rest.size() && identifierPart(rest[nameEnd])) {
                    ++nameEnd;
                }
                if (nameEnd != 0) {
                    changes.push_back({tokens.size(), rest.substr(0, nameEnd), std::nullopt});
                }
            }
            // Added after the macro bodies were split, so their tokens carry the directive's first
            // line, while the extension messages below name its last. The newline that ends the
            // directive is counted later by the main loop.
            line += continued;
            if (words.starts_with("extension")) {
                const std::size_t colon = words.find(':');
                // Skips the nine letters of "extension" and takes what stands before the colon:
                // "extensionGL_X:require" gives "GL_X", then "require" as the behaviour. Without a
                // colon the rest is the name and the behaviour is empty.
                const std::string name = words.substr(9, colon == std::string::npos ? std::string::npos : colon - 9);
                const std::string behaviour = colon == std::string::npos ? std::string() : words.substr(colon + 1);
                const bool fetch = std::find(std::begin(kFramebufferFetch), std::end(kFramebufferFetch), name) !=
                                   std::end(kFramebufferFetch);
                if (fetch || name == "GL_EXT_clip_cull_distance") {
                    const std::string message = "'" + name + "' : extension is not supported\n";
                    // Any other behaviour, "disable" and a missing one included, earns the warning
                    // instead.
                    if (behaviour == "require") {
                        return "ERROR: " + at(line) + message;
                    }
                    // Enabled only with a warning: its features stay unknown words below.
                    warnings += "WARNING: " + at(line) + message;
                    // The framebuffer fetch names end the scan here, so the rest of the source is
                    // not looked at. After GL_EXT_clip_cull_distance the scan goes on, and a use
                    // of gl_ClipDistance further down is reported together with this warning.
                    if (fetch) {
                        return warnings;
                    }
                }
            }
            // Lands on the directive's last newline, which the main loop then counts and which
            // sets lineStart again.
            i = end == std::string_view::npos ? source.size() : end;
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\r') {
            lineStart = false;
        }
        if (identifierPart(c) && (i == 0 || !identifierPart(source[i - 1]))) {
            std::size_t end = i;
            while (end < source.size() && (identifierPart(source[end]) || source[end] == '.')) {
                ++end;
            }
            const std::string_view word = source.substr(i, end - i);
            tokens.push_back({word, line});
            // Numbers such as "1.0" are tokens too but skip the name rules. The first word in
            // source order that breaks a rule decides the answer, and for one word the rules are
            // tried from top to bottom.
            if (identifierStart(c)) {
                if (word.starts_with("webgl_") || word.starts_with("_webgl_")) {
                    return "ERROR: '" + std::string(word) + "' : reserved built-in name";
                }
                if (word.size() > kLongestIdentifier) {
                    return "ERROR: identifier name too long";
                }
                // "a__b" is refused here, while a word that begins with two underscores, such as
                // __LINE__ or __VERSION__, passes.
                if (word.find("__") != std::string_view::npos && !word.starts_with("__")) {
                    return "ERROR: " + at(line) + "'" + std::string(word) +
                           "' : identifiers containing two consecutive underscores (__) are reserved as possible "
                           "future keywords\n";
                }
                if (word == "samplerExternalOES") {
                    return "ERROR: " + at(line) + "'GL_OES_EGL_image_external' : extension is disabled\n";
                }
                if (word == "gl_ClipDistance" || word == "gl_CullDistance" || word == "gl_LastFragData" ||
                    word == "gl_LastFragColorARM") {
                    // The warnings go first, so a log can show the refused extension and then the
                    // name it would have supplied.
                    return warnings + "ERROR: " + at(line) + "'" + std::string(word) + "' : undeclared identifier\n";
                }
            }
            i = end;
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\r') {
            tokens.push_back({source.substr(i, 1), line});
        }
        ++i;
    }
    // With no #define or #undef in the source there is nothing to expand, and the pass is skipped.
    if (!changes.empty()) {
        // Each stretch of tokens is expanded with the macros defined where it stands, under one
        // budget for the whole source.
        std::vector<Token> expanded;
        MacroExpansion expansion(macros);
        std::size_t from = 0;
        // One round more than there are changes: the last takes the tokens after the final
        // directive. With ten tokens and changes at 4, 4 and 7, the stretches are 0 to 4, nothing,
        // 4 to 7 and 7 to 10. Each stretch is expanded before its change is applied, so a macro
        // does not reach back to tokens written before it.
        for (std::size_t c = 0; c <= changes.size(); ++c) {
            const std::size_t to = c < changes.size() ? changes[c].at : tokens.size();
            if (to > from) {
                const std::vector<Token> stretch(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                                 tokens.begin() + static_cast<std::ptrdiff_t>(to));
                // What counts here is whether the expansion stays within the budget; the tree
                // below is read from the source, not from `expanded`. On failure the token the
                // expansion stopped at gives the message its line and its word.
                if (!expansion.expand(stretch, expanded)) {
                    const Token& last = expansion.failure();
                    return "ERROR: " + at(last.line) + "'" + std::string(last.text) + "' : out of memory\n";
                }
                from = to;
            }
            if (c < changes.size()) {
                if (changes[c].macro) {
                    // A second #define of a name replaces the first, and an #undef of an unknown
                    // name erases nothing.
                    macros[changes[c].name] = std::move(*changes[c].macro);
                } else {
                    macros.erase(changes[c].name);
                }
            }
        }
    }
    // Depth, structures and sizes as the compiler reads them, however they are written. Locals get
    // their zero first, so that the tree holds those that are declared and never used.
    // In the reference browser's order: for shading language 1.00, structures and sizes, then the
    // limits on loops and indices, then depth; for 3.00, depth first.
    const ShaderTree tree = readShaderTree(zeroUninitialisedLocals(source), fragment);
    // All four entries are worked out, then the first that is not empty is returned, so the order
    // of the array is the order of precedence. For 3.00 the last two are empty; for 1.00 the first
    // is, which puts the memory rule in front.
    const std::string refusals[] = {
        version3 ? depthRefusal(tree) : std::string(),
        privateMemoryRefusal(tree),
        version3 ? std::string() : tree.loopLimitRefusal,
        version3 ? std::string() : depthRefusal(tree),
    };
    for (const std::string& refused : refusals) {
        if (!refused.empty()) {
            return refused;
        }
    }
    // Reached when no rule refused the source. The failure to read it goes out through `unread`
    // and not as a refusal, because the caller first lets the GL give its own verdict.
    if (!tree.parsed && unread != nullptr) {
        *unread = tree.log.empty() ? "ERROR: the shader could not be read\n" : tree.log;
    }
    return {};
}
} // namespace

void AngleDispatch::shaderSource(unsigned int shader, std::string source) {
    current();
    // The length goes to the GL as a GLint, so a longer source would reach it with a wrapped
    // length. The explicit length also means that the GL does not search the text for a
    // terminator.
    if (source.size() > static_cast<std::size_t>(std::numeric_limits<GLint>::max())) {
        validationError(kInvalidValue);
    }
    const GLuint name = resolveName(shader, Kind::Shader);
    const char* text = source.c_str();
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(name, 1, &text, &length);
}

// Judges the source by WebGL's rules, compiles it with its locals set to zero, and then, where
// loops need it, compiles a guarded version in its place. Each way out leaves the shader holding
// the caller's own source. The outcome is kept in shaderRefusals_, which getShaderInfoLog reads,
// and in shaderVersions_, which linkProgram reads.
void AngleDispatch::compileShader(unsigned int shader) {
    current();
    const GLuint name = resolveName(shader, Kind::Shader);
    // The source comes from the shader object itself, so what is compiled is whatever the last
    // shaderSource call left there.
    const std::optional<std::string> source = name == 0 ? std::nullopt : log(shader, true, true);
    GLint type = 0;
    if (name != 0) {
        glGetShaderiv(name, GL_SHADER_TYPE, &type);
    }
    std::string unread;
    std::string refusal =
        source ? shaderSourceRefusal(*source, type == GL_FRAGMENT_SHADER, &unread) : std::string();
    // Locals declared without a value are compiled as zero; the shader keeps its own source.
    const std::string zeroed = refusal.empty() ? zeroUninitialisedLocals(*source) : std::string();
    if (refusal.empty()) {
        // Entries of an earlier compile go before the new verdict. If the compile below then
        // fails, the shader has no stored refusal and its info log is the GL's own.
        shaderRefusals_.erase(shader);
        shaderVersions_.erase(shader);
        if (!compileShaderText(name, zeroed, *source)) {
            return;
        }
        // The GL compiles what the front end could not read, so none of the rules read from its tree
        // held for it: refused with the front end's log.
        refusal = unread;
    }
    if (refusal.empty()) {
        // The verdict is the written version's; then loops get their abort test, which a later
        // link undoes if a shader of the other stage cannot be raised.
        const LoopGuard guarded = guardLoops(zeroed);
        // The shader stays compiled from `zeroed` and gets no entry in shaderVersions_, so
        // matchShaderVersions passes it over.
        if (guarded.outcome == LoopGuard::Outcome::NotRaised) {
            return;
        }
        // The rewritten source is checked again by everyLoopGuarded before it is used. A source
        // that fails this check is not compiled; it falls through to the refusal below.
        if (guarded.outcome == LoopGuard::Outcome::Guarded &&
            everyLoopGuarded(guarded.source, type == GL_FRAGMENT_SHADER)) {
            // A shader without loops stays in its written version but is still recorded, with
            // raised false, so that linkProgram can raise it when its partner was raised. If a
            // guarded compile fails, the zeroed text is compiled again, because the failed attempt
            // has replaced the good result.
            const bool raised = shaderHasLoops(zeroed) && compileShaderText(name, guarded.source, *source);
            if (shaderHasLoops(zeroed) && !raised) {
                (void)compileShaderText(name, zeroed, *source);
            }
            shaderVersions_[shader] = ShaderVersions{zeroed, *source, raised};
            return;
        }
        // A loop no deadline could end would hold the rasteriser every context shares.
        refusal = "ERROR: 0:1: 'loop' : a loop put together by macros that cannot be bounded\n";
    }
    // Compile a source that fails, then give the shader its own source back, which only the next
    // compile reads; the refusal is the shader's log.
    shaderRefusals_[shader] = refusal;
    const std::string failing = "#version 300 es\n#error refused\n";
    const char* text = failing.c_str();
    // Null lengths tell the GL that the string ends at its terminator. The caller's source,
    // restored below, is passed with its length instead.
    glShaderSource(name, 1, &text, nullptr);
    glCompileShader(name);
    const char* original = source->c_str();
    const auto length = static_cast<GLint>(source->size());
    glShaderSource(name, 1, &original, &length);
}

// Compiles `text` in place of the shader's source, which it then gets back; true once compiled.
bool AngleDispatch::compileShaderText(unsigned int name, const std::string& text, const std::string& source) {
    // Equal texts need no exchange, which holds only if the GL shader already has `source` as its
    // source when this is called. Callers must keep to that.
    if (text != source) {
        const char* raw = text.c_str();
        const auto length = static_cast<GLint>(text.size());
        glShaderSource(name, 1, &raw, &length);
    }
    glCompileShader(name);
    // In the GL, setting a source does not touch the result of the last compile, so the status
    // read below still belongs to `text`, while getShaderSource sees the caller's own words.
    if (text != source) {
        const char* original = source.c_str();
        const auto length = static_cast<GLint>(source.size());
        glShaderSource(name, 1, &original, &length);
    }
    GLint compiled = GL_FALSE;
    glGetShaderiv(name, GL_COMPILE_STATUS, &compiled);
    return compiled == GL_TRUE;
}

// GLSL ES links only shaders of one version: when some attached shaders were raised for their
// loops and others not, the others are raised too, or all are compiled as written again.
void AngleDispatch::matchShaderVersions(unsigned int program) {
    // The pointers lead into shaderVersions_, so nothing in this function may add to or erase from
    // that map while they are held.
    std::vector<std::pair<unsigned int, ShaderVersions*>> attached;
    bool anyRaised = false;
    bool anyWritten = false;
    // The references of a program are keyed by shader id, as attachShader stores them. Shaders
    // without a recorded version are left out of the comparison.
    for (const auto& [id, unused] : objects_.at(program).references) {
        (void)unused;
        if (const auto found = shaderVersions_.find(id);
            found != shaderVersions_.end() && objects_.contains(id)) {
            attached.emplace_back(id, &found->second);
            anyRaised = anyRaised || found->second.raised;
            anyWritten = anyWritten || !found->second.raised;
        }
    }
    // All raised or all as written means that the versions already match; only a mixture needs
    // work.
    if (!anyRaised || !anyWritten) {
        return;
    }
    const auto glName = [&](unsigned int id) { return static_cast<GLuint>(objects_.at(id).glName); };
    bool raisedAll = true;
    for (auto& [id, versions] : attached) {
        if (!versions->raised) {
            const LoopGuard guarded = guardLoops(versions->written);
            GLint type = 0;
            glGetShaderiv(glName(id), GL_SHADER_TYPE, &type);
            // The conditions run in order, so the guarded text is compiled only once it is known
            // to bound its loops. Typical case: a fragment shader with a loop was raised and a
            // vertex shader without one was not; the vertex shader is raised here and both are
            // then of one version.
            versions->raised = guarded.outcome == LoopGuard::Outcome::Guarded &&
                               everyLoopGuarded(guarded.source, type == GL_FRAGMENT_SHADER) &&
                               compileShaderText(glName(id), guarded.source, versions->source);
            raisedAll = raisedAll && versions->raised;
        }
    }
    if (raisedAll) {
        return;
    }
    // One shader that cannot be raised takes the others back with it: those marked as raised are
    // compiled again from their written text, and the flag is cleared so that a later link starts
    // from the true state.
    for (auto& [id, versions] : attached) {
        if (versions->raised) {
            (void)compileShaderText(glName(id), versions->written, versions->source);
            versions->raised = false;
        }
    }
}

void AngleDispatch::attachShader(unsigned int program, unsigned int shader) {
    prepareMutation();
    const GLuint shaderName = resolveName(shader, Kind::Shader);
    const GLuint programName = resolveName(program, Kind::Program);
    glAttachShader(programName, shaderName);
    // A refused attach is not recorded, so the references in the table keep matching what the GL
    // has attached.
    if (drainErrors()) {
        return;
    }
    // The slot and the object in it are both the shader's id. detachShader finds the entry by that
    // key, and matchShaderVersions walks the same keys.
    rememberReference(objects_.at(program), shader, shader);
}

void AngleDispatch::detachShader(unsigned int program, unsigned int shader) {
    prepareMutation();
    const GLuint shaderName = resolveName(shader, Kind::Shader);
    const GLuint programName = resolveName(program, Kind::Program);
    glDetachShader(programName, shaderName);
    if (drainErrors()) {
        return;
    }
    auto& refs = objects_.at(program).references;
    if (const auto slot = refs.find(shader); slot != refs.end()) {
        // A slot holding 0 refers to no object and has no count to lower. Otherwise the count goes
        // down by one and its entry disappears at zero, so `at` must find an entry for each object
        // still referred to. A shader already waiting for deletion may now be free to go, which
        // collectNeeded_ signals.
        if (slot->second != 0) {
            if (pendingDeletion_.contains(slot->second)) {
                collectNeeded_ = true;
            }
            if (--referenceCounts_.at(slot->second) == 0) {
                referenceCounts_.erase(slot->second);
            }
        }
        refs.erase(slot);
    }
}

void AngleDispatch::linkProgram(unsigned int program) {
    current();
    Object& entry = object(program, Kind::Program);
    if (!shaderVersions_.empty()) {
        // Has to come before glLinkProgram, which links the shaders' current compile results;
        // matching the versions may compile some of them again.
        matchShaderVersions(program);
    }
    glLinkProgram(static_cast<GLuint>(entry.glName));
    // Raised on each link, successful or not. Locations remember the generation they were made in,
    // so those of the earlier link stop matching; they are also taken out of the table right
    // after.
    ++entry.linkGeneration;
    retireLocations(program);
}

// Links and collects in one pass what a caller would otherwise query piece by piece. The link
// comes first because it retires the old locations; those put into the reflection belong to the
// new generation. After a failed link the answer holds the link status and nothing else.
ProgramReflection AngleDispatch::linkProgramWithReflection(unsigned int program) {
    linkProgram(program);
    ProgramReflection reflection;
    const GlesValue linked = getProgramParameter(program, GL_LINK_STATUS);
    reflection.parameters[GL_LINK_STATUS] = linked;
    // An error in the query gives an empty value rather than a boolean, so the type is tested
    // before the value is read.
    if (!std::holds_alternative<bool>(linked) || !std::get<bool>(linked)) {
        return reflection;
    }
    for (const GLenum pname : {GL_ACTIVE_UNIFORMS, GL_ACTIVE_ATTRIBUTES, GL_ACTIVE_UNIFORM_BLOCKS,
                               GL_TRANSFORM_FEEDBACK_VARYINGS, GL_TRANSFORM_FEEDBACK_BUFFER_MODE}) {
        reflection.parameters[pname] = getProgramParameter(program, pname);
    }
    const auto count = [&](GLenum pname) {
        const GlesValue& value = reflection.parameters[pname];
        // getProgramParameter hands numbers out as double. A query that failed holds something
        // else and counts as zero, which skips its loop.
        return std::holds_alternative<double>(value) ? static_cast<int>(std::get<double>(value)) : 0;
    };
    for (int i = 0; i < count(GL_ACTIVE_UNIFORMS); ++i) {
        current();
        auto info = active(program, static_cast<unsigned int>(i), true);
        if (info) {
            // Members of uniform blocks are active uniforms without a location, so -1 is stored
            // for them.
            const int id = getUniformLocation(program, info->name);
            reflection.uniformLocations[info->name] = id;
            // An array is listed under its first element and can be asked for by either name:
            // "lights[0]" has nine characters, and dropping three also enters "lights", with the
            // same id.
            if (info->name.size() > 2 && info->name.ends_with("[0]")) {
                reflection.uniformLocations[info->name.substr(0, info->name.size() - 3)] = id;
            }
        }
        // Pushed even when empty, so that a position in the list equals the GL's index. The move
        // comes last because the name is still read above.
        reflection.uniforms.push_back(std::move(info));
    }
    const GLuint name = static_cast<GLuint>(objects_.at(program).glName);
    for (int i = 0; i < count(GL_ACTIVE_ATTRIBUTES); ++i) {
        current();
        auto info = active(program, static_cast<unsigned int>(i), false);
        if (info) {
            reflection.attribLocations[info->name] = glGetAttribLocation(name, info->name.c_str());
        }
        reflection.attributes.push_back(std::move(info));
    }
    return reflection;
}

void AngleDispatch::validateProgram(unsigned int program) {
    current();
    glValidateProgram(resolveName(program, Kind::Program));
}

void AngleDispatch::useProgram(unsigned int program) {
    current();
    // Clears errors left by earlier calls, so that the check after glUseProgram speaks for this
    // call alone.
    drainErrors();
    glUseProgram(resolveName(program, Kind::Program));
    if (drainErrors()) {
        return;
    }
    // A program deleted while in use lives on until another takes its place, and this is that
    // moment. Selecting the same program again frees nothing.
    if (program != currentProgram_ && pendingDeletion_.contains(currentProgram_)) {
        collectNeeded_ = true;
    }
    // Set only once the GL has accepted the program. location() compares against it, so a failed
    // call leaves the uniforms of the previous program settable.
    currentProgram_ = program;
}

// Gives the text that shaderSource received, even after a compile used a changed version, because
// compileShader and compileShaderText put the original back.
std::optional<std::string> AngleDispatch::getShaderSource(unsigned int shader) {
    current();
    return log(shader, true, true);
}

std::optional<std::string> AngleDispatch::getShaderInfoLog(unsigned int shader) {
    current();
    // The log is asked for first even when a stored refusal will replace it: without an answer for
    // this shader, the refusal is not given either.
    std::optional<std::string> text = log(shader, true, false);
    if (const auto refused = shaderRefusals_.find(shader); text && refused != shaderRefusals_.end()) {
        return refused->second;
    }
    return text;
}

std::optional<std::string> AngleDispatch::getProgramInfoLog(unsigned int program) {
    current();
    return log(program, false, false);
}

// DELETE_STATUS answers from the table without the GL; COMPLETION_STATUS_KHR needs its extension.
std::optional<generated::GlesValue> AngleDispatch::tableParameter(unsigned int id, Kind kind, unsigned int pname) {
    // An empty optional means that the table had no answer and the caller must ask the GL. A
    // filled one is final, even when the value inside is empty because an error was recorded.
    current();
    if (pname == GL_DELETE_STATUS) {
        const Object* entry = find(id);
        if (entry == nullptr || entry->kind != kind) {
            recordError(kInvalidOperation);
            return GlesValue{};
        }
        return GlesValue{entry->deleted};
    }
    if (pname == GL_COMPLETION_STATUS_KHR && !parallelCompile_) {
        recordError(kInvalidEnum);
        return GlesValue{};
    }
    // Leaves no old errors behind, so the callers' own drainErrors after the GL query reports on
    // that query.
    drainErrors();
    return std::nullopt;
}

generated::GlesValue AngleDispatch::getShaderParameter(unsigned int shader, unsigned int pname) {
    if (auto answer = tableParameter(shader, Kind::Shader, pname)) {
        return *answer;
    }
    const GLuint name = resolveName(shader, Kind::Shader);
    // The GL knows further names here, such as the length of the source, which WebGL does not
    // offer; they are refused before the GL sees them.
    if (pname != GL_SHADER_TYPE && pname != GL_COMPILE_STATUS && pname != GL_COMPLETION_STATUS_KHR) {
        recordError(kInvalidEnum);
        return {};
    }
    GLint value = 0;
    glGetShaderiv(name, pname, &value);
    if (drainErrors()) {
        return {};
    }
    if (pname == GL_SHADER_TYPE) {
        return static_cast<double>(value);
    }
    // The two statuses leave as booleans and the shader type as a double, the form in which
    // WebGL's numbers are handed out in this class.
    return value != 0;
}

generated::GlesValue AngleDispatch::getProgramParameter(unsigned int program, unsigned int pname) {
    if (auto answer = tableParameter(program, Kind::Program, pname)) {
        return *answer;
    }
    const GLuint name = resolveName(program, Kind::Program);
    // The two groups choose the type of the answer as well as what is allowed.
    // linkProgramWithReflection depends on it: it looks for a bool in the link status and a double
    // in the counts.
    const bool boolean = pname == GL_LINK_STATUS || pname == GL_VALIDATE_STATUS || pname == GL_COMPLETION_STATUS_KHR;
    const bool number = pname == GL_ATTACHED_SHADERS || pname == GL_ACTIVE_UNIFORMS || pname == GL_ACTIVE_ATTRIBUTES ||
                        pname == GL_ACTIVE_UNIFORM_BLOCKS || pname == GL_TRANSFORM_FEEDBACK_VARYINGS ||
                        pname == GL_TRANSFORM_FEEDBACK_BUFFER_MODE;
    if (!boolean && !number) {
        recordError(kInvalidEnum);
        return {};
    }
    GLint value = 0;
    glGetProgramiv(name, pname, &value);
    if (drainErrors()) {
        return {};
    }
    if (boolean) {
        return value != 0;
    }
    return static_cast<double>(value);
}

std::optional<std::vector<unsigned int>> AngleDispatch::getAttachedShaders(unsigned int program) {
    current();
    drainErrors();
    const GLuint name = resolveName(program, Kind::Program);
    GLint count = 0;
    glGetProgramiv(name, GL_ATTACHED_SHADERS, &count);
    if (drainErrors()) {
        return std::nullopt;
    }
    std::vector<GLuint> names(static_cast<std::size_t>(std::max(count, 0)));
    GLsizei written = 0;
    glGetAttachedShaders(name, count, &written, names.data());
    if (drainErrors()) {
        return std::nullopt;
    }
    // Trusts the number the GL reports as written, not the size of the buffer, so no unfilled
    // zeros are turned into ids below.
    names.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, count)));
    std::vector<unsigned int> ids;
    for (const GLuint shader : names) {
        // The GL answers with its own names, while callers know shaders by WebGL id.
        ids.push_back(identity(shader, Kind::Shader, true));
    }
    return ids;
}

// Hands out an id of its own in place of the GL's location. The id carries the program and the
// link generation, which is how location() can tell a stale or foreign one. A forbidden character
// records INVALID_VALUE; a name outside the grammar, or one the GL does not know, gives -1 without
// an error from here.
int AngleDispatch::getUniformLocation(unsigned int program, std::string name) {
    current();
    const Object& entry = object(program, Kind::Program);
    if (!nameCharacters(name)) {
        recordError(kInvalidValue);
        return -1;
    }
    const std::optional<std::string> resource = resourceName(name);
    if (!resource) {
        return -1;
    }
    const GLint glLocation = glGetUniformLocation(static_cast<GLuint>(entry.glName), resource->c_str());
    if (glLocation < 0) {
        return -1;
    }
    // One place keeps one id: "u" and "u[0]" lead to the same GL location, so the second question
    // returns the id of the first instead of filling the table.
    for (const auto& [id, place] : locations_) {
        if (place.program == program && place.linkGeneration == entry.linkGeneration && place.glLocation == glLocation) {
            return id;
        }
    }
    // Checked before the increment, which would overflow a signed int. Ids count upwards and are
    // not used again after a link retires them.
    if (nextLocationId_ == std::numeric_limits<int>::max()) {
        rangeError();
    }
    const int id = nextLocationId_++;
    locations_.emplace(id, Location{program, entry.linkGeneration, glLocation});
    return id;
}

// Turns an id from getUniformLocation back into the GL's location for the program in use. The
// lines after each validationError depend on that call not returning: the first would go on to
// read past the end of the table.
int AngleDispatch::location(int id) {
    // The GL ignores a uniform set at -1, so this value passes through without a check.
    if (id == -1) {
        return -1;
    }
    const auto found = locations_.find(id);
    if (found == locations_.end()) {
        validationError(kInvalidOperation);
    }
    const Location& place = found->second;
    const auto entry = objects_.find(place.program);
    // A deleted program that is still in use keeps its uniforms; only when the GL no longer knows
    // it does the location fail. The location must also come from the program's latest link and
    // from the current program, because glUniform calls write to the program in use.
    if (entry == objects_.end() || entry->second.kind != Kind::Program ||
        (entry->second.deleted && glIsProgram(static_cast<GLuint>(entry->second.glName)) == GL_FALSE) ||
        place.linkGeneration != entry->second.linkGeneration || place.program != currentProgram_) {
        validationError(kInvalidOperation);
    }
    return place.glLocation;
}

void AngleDispatch::retireLocations(unsigned int program) {
    for (auto it = locations_.begin(); it != locations_.end();) {
        if (it->second.program == program) {
            // The id is noted for its retirement before erase destroys the entry that holds it.
            // erase returns the next element, so the loop advances only in the other branch.
            retiredObjects_.push_back({"WebGLUniformLocation", static_cast<unsigned int>(it->first)});
            it = locations_.erase(it);
        } else {
            ++it;
        }
    }
}

// Uniform setters.


void AngleDispatch::uniform1f(int l, float x) { guarded([&] { glUniform1f(location(l), x); }); }
// In these setters location(l) runs as an argument inside the guarded call, before the GL function
// is entered. An id from another program or an earlier link is thus reported there and the uniform
// stays as it was.
void AngleDispatch::uniform2f(int l, float x, float y) { guarded([&] { glUniform2f(location(l), x, y); }); }
void AngleDispatch::uniform3f(int l, float x, float y, float z) { guarded([&] { glUniform3f(location(l), x, y, z); }); }
void AngleDispatch::uniform4f(int l, float x, float y, float z, float w) { guarded([&] { glUniform4f(location(l), x, y, z, w); }); }
void AngleDispatch::uniform1i(int l, int x) { guarded([&] { glUniform1i(location(l), x); }); }
void AngleDispatch::uniform2i(int l, int x, int y) { guarded([&] { glUniform2i(location(l), x, y); }); }
void AngleDispatch::uniform3i(int l, int x, int y, int z) { guarded([&] { glUniform3i(location(l), x, y, z); }); }
void AngleDispatch::uniform4i(int l, int x, int y, int z, int w) { guarded([&] { glUniform4i(location(l), x, y, z, w); }); }
void AngleDispatch::uniform1ui(int l, unsigned int x) { guarded([&] { glUniform1ui(location(l), x); }); }
void AngleDispatch::uniform2ui(int l, unsigned int x, unsigned int y) { guarded([&] { glUniform2ui(location(l), x, y); }); }
void AngleDispatch::uniform3ui(int l, unsigned int x, unsigned int y, unsigned int z) {
    guarded([&] { glUniform3ui(location(l), x, y, z); });
}
void AngleDispatch::uniform4ui(int l, unsigned int x, unsigned int y, unsigned int z, unsigned int w) {
    guarded([&] { glUniform4ui(location(l), x, y, z, w); });
}

// The sub-range rule of the array setters. A selected length that is not a whole number of
// elements is recorded as INVALID_VALUE here, at the call that passed it.
template <class T, class Call>
void AngleDispatch::uniformArray(int l, List<T> v, unsigned long srcOffset, unsigned int srcLength,
                                 unsigned int components, Call&& call) {
    // Comes before all the checks on the list: with no location, even an offset outside the list
    // raises no error.
    if (l == -1) {
        current();
        return; // nothing to set, nothing to check
    }
    guarded([&] {
        const std::size_t n = v.size();
        // The order matters, since these are unsigned: once the offset is known to lie within the
        // list, the subtraction cannot wrap. The length is then compared with what remains, not
        // added to the offset, where a sum could overflow.
        if (srcOffset > n) {
            validationError(kInvalidValue);
        }
        const std::size_t rem = n - srcOffset;
        if (srcLength != 0 && srcLength > rem) {
            validationError(kInvalidValue);
        }
        // A srcLength of 0 means the rest of the list. For uniform3fv with ten floats and an
        // offset of 1, nine remain and make three vectors; without the offset, ten is not a
        // multiple of three and is refused. So is an offset at the very end, which leaves nothing.
        const std::size_t length = srcLength != 0 ? srcLength : rem;
        if (length == 0 || length % components != 0) {
            validationError(kInvalidValue);
        }
        const std::size_t count = length / components;
        if (count > kMaxGlCount) {
            validationError(kInvalidValue);
        }
        // The list is checked before the location, so when both are wrong the error of the list is
        // the one reported.
        call(location(l), static_cast<GLsizei>(count), v.data() + srcOffset);
    });
}

// C is the number of scalars in one element, and offset and length count scalars too: uniform4fv
// with a length of 8 sets two vectors. The matrix setters below follow the same rule, so
// uniformMatrix3x2fv takes six floats for each matrix.
#define TOVARIN_UNIFORM_V(method, T, C, gl)                                                                            \
    void AngleDispatch::method(int l, List<T> v, unsigned long o, unsigned int n) {                                    \
        uniformArray(l, v, o, n, C, [](GLint at, GLsizei count, const T* data) { gl(at, count, data); });              \
    }
TOVARIN_UNIFORM_V(uniform1fv, float, 1, glUniform1fv)
TOVARIN_UNIFORM_V(uniform2fv, float, 2, glUniform2fv)
TOVARIN_UNIFORM_V(uniform3fv, float, 3, glUniform3fv)
TOVARIN_UNIFORM_V(uniform4fv, float, 4, glUniform4fv)
TOVARIN_UNIFORM_V(uniform1iv, int, 1, glUniform1iv)
TOVARIN_UNIFORM_V(uniform2iv, int, 2, glUniform2iv)
TOVARIN_UNIFORM_V(uniform3iv, int, 3, glUniform3iv)
TOVARIN_UNIFORM_V(uniform4iv, int, 4, glUniform4iv)
TOVARIN_UNIFORM_V(uniform1uiv, unsigned int, 1, glUniform1uiv)
TOVARIN_UNIFORM_V(uniform2uiv, unsigned int, 2, glUniform2uiv)
TOVARIN_UNIFORM_V(uniform3uiv, unsigned int, 3, glUniform3uiv)
TOVARIN_UNIFORM_V(uniform4uiv, unsigned int, 4, glUniform4uiv)
#undef TOVARIN_UNIFORM_V

#define TOVARIN_UNIFORM_M(method, C, gl)                                                                               \
    void AngleDispatch::method(int l, std::uint8_t t, List<float> v, unsigned long o, unsigned int n) {                        \
        uniformArray(l, v, o, n, C, [t](GLint at, GLsizei count, const float* data) { gl(at, count, t, data); });      \
    }
TOVARIN_UNIFORM_M(uniformMatrix2fv, 4, glUniformMatrix2fv)
TOVARIN_UNIFORM_M(uniformMatrix2x3fv, 6, glUniformMatrix2x3fv)
TOVARIN_UNIFORM_M(uniformMatrix2x4fv, 8, glUniformMatrix2x4fv)
TOVARIN_UNIFORM_M(uniformMatrix3fv, 9, glUniformMatrix3fv)
TOVARIN_UNIFORM_M(uniformMatrix3x2fv, 6, glUniformMatrix3x2fv)
TOVARIN_UNIFORM_M(uniformMatrix3x4fv, 12, glUniformMatrix3x4fv)
TOVARIN_UNIFORM_M(uniformMatrix4fv, 16, glUniformMatrix4fv)
TOVARIN_UNIFORM_M(uniformMatrix4x2fv, 8, glUniformMatrix4x2fv)
TOVARIN_UNIFORM_M(uniformMatrix4x3fv, 12, glUniformMatrix4x3fv)
#undef TOVARIN_UNIFORM_M

// Reflection.

Object* AngleDispatch::strictProgram(unsigned int id) {
    // A null answer has already recorded INVALID_OPERATION, so callers return their own empty
    // value without reporting anything more.
    Object* entry = liveObject(id, Kind::Program);
    if (entry == nullptr) {
        recordError(kInvalidOperation);
    }
    return entry;
}

std::optional<generated::WebGLActiveInfo> AngleDispatch::getActiveAttrib(unsigned int program, unsigned int index) {
    current();
    return active(program, index, false);
}

std::optional<generated::WebGLActiveInfo> AngleDispatch::getActiveUniform(unsigned int program, unsigned int index) {
    current();
    return active(program, index, true);
}

generated::GlesValue AngleDispatch::getActiveUniforms(unsigned int program, std::vector<std::uint32_t> indices, unsigned int pname) {
    current();
    Object* entry = strictProgram(program);
    if (entry == nullptr) {
        return {};
    }
    drainErrors();
    // Checked before the indices go to the GL, which would also accept the name length, a question
    // WebGL does not offer.
    switch (pname) {
    case GL_UNIFORM_TYPE: case GL_UNIFORM_SIZE: case GL_UNIFORM_BLOCK_INDEX: case GL_UNIFORM_OFFSET:
    case GL_UNIFORM_ARRAY_STRIDE: case GL_UNIFORM_MATRIX_STRIDE: case GL_UNIFORM_IS_ROW_MAJOR: break;
    default: recordError(kInvalidEnum); return {};
    }
    if (indices.size() > kMaxGlCount) {
        validationError(kInvalidValue);
    }
    std::vector<GLint> values(indices.size());
    glGetActiveUniformsiv(static_cast<GLuint>(entry->glName), static_cast<GLsizei>(indices.size()), indices.data(), pname,
                          values.data());
    if (drainErrors()) {
        return {};
    }
    // One value per index comes back as GLint, and pname decides the type of the list: unsigned
    // for types and sizes, booleans for the row-major flag, signed for the rest. The signed form
    // is needed because a uniform outside any block answers -1 for its block index, offset and
    // strides.
    if (pname == GL_UNIFORM_TYPE || pname == GL_UNIFORM_SIZE) {
        return std::vector<unsigned int>(values.begin(), values.end());
    }
    if (pname == GL_UNIFORM_IS_ROW_MAJOR) {
        std::vector<bool> flags;
        for (const GLint v : values) {
            flags.push_back(v != 0);
        }
        return flags;
    }
    return std::vector<int>(values.begin(), values.end());
}

std::optional<std::vector<unsigned int>> AngleDispatch::getUniformIndices(unsigned int program,
                                                                          std::vector<std::string> names) {
    current();
    Object* entry = strictProgram(program);
    if (entry == nullptr) {
        return std::nullopt;
    }
    drainErrors();
    if (names.size() > kMaxGlCount) {
        validationError(kInvalidValue);
    }
    // The reference browser reads each name up to its first NUL here, and checks nothing else.
    std::vector<const char*> pointers;
    // Remembers for each name whether the grammar allows it. The names go to the GL as they are,
    // since it wants one pointer per entry, and the verdict is applied to the answers afterwards.
    std::vector<bool> fits;
    for (const std::string& name : names) {
        pointers.push_back(name.c_str());
        // c_str() cuts the copy at the first NUL, so the grammar judges the same characters that
        // the GL reads.
        fits.push_back(resourceName(name.c_str()).has_value());
    }
    std::vector<GLuint> indices(names.size());
    glGetUniformIndices(static_cast<GLuint>(entry->glName), static_cast<GLsizei>(names.size()), pointers.data(), indices.data());
    if (drainErrors()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Overrides whatever the GL found for a form the grammar does not allow, such as "u[]".
        if (!fits[i]) {
            indices[i] = GL_INVALID_INDEX;
        }
    }
    return indices;
}

unsigned int AngleDispatch::getUniformBlockIndex(unsigned int program, std::string blockName) {
    current();
    Object* entry = strictProgram(program);
    if (entry == nullptr) {
        return GL_INVALID_INDEX;
    }
    // A refused name answers 0 with the error, as the reference browser does.
    if (!nameCharacters(blockName)) {
        recordError(kInvalidValue);
        return 0;
    }
    const std::optional<std::string> resource = resourceName(blockName);
    if (!resource) {
        return GL_INVALID_INDEX;
    }
    // The block's own name, as reflection spells it ("B[0]" for an array of blocks), and no looser.
    const auto name = static_cast<GLuint>(entry->glName);
    const GLuint index = glGetUniformBlockIndex(name, resource->c_str());
    if (index == GL_INVALID_INDEX) {
        return index;
    }
    // The length counts the terminator and `written` does not, so the resize below leaves the bare
    // name for the comparison. The minimum of one keeps the buffer from being empty.
    GLint length = 0;
    glGetActiveUniformBlockiv(name, index, GL_UNIFORM_BLOCK_NAME_LENGTH, &length);
    std::string spelled(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetActiveUniformBlockName(name, index, length, &written, spelled.data());
    spelled.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, std::max(length, 0))));
    // Compared in the form resourceName writes: "B[00]" was already turned into "B[0]" and matches
    // a block spelled that way. Any other spelling the GL accepted gives GL_INVALID_INDEX.
    return spelled == *resource ? index : GL_INVALID_INDEX;
}

std::optional<std::string> AngleDispatch::getActiveUniformBlockName(unsigned int program, unsigned int blockIndex) {
    current();
    Object* entry = strictProgram(program);
    if (entry == nullptr) {
        return std::nullopt;
    }
    drainErrors();
    const auto name = static_cast<GLuint>(entry->glName);
    GLint linked = 0;
    glGetProgramiv(name, GL_LINK_STATUS, &linked);
    // Tested before the index is used, so an unlinked program is reported as INVALID_OPERATION
    // whatever the index.
    if (linked == 0) {
        recordError(kInvalidOperation);
        return std::nullopt;
    }
    GLint length = 0;
    glGetActiveUniformBlockiv(name, blockIndex, GL_UNIFORM_BLOCK_NAME_LENGTH, &length);
    // An index beyond the program's blocks shows up as an error of the length query, and the name
    // is then not asked for.
    if (drainErrors()) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetActiveUniformBlockName(name, blockIndex, static_cast<GLsizei>(text.size()), &written, text.data());
    if (drainErrors()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, static_cast<GLsizei>(text.size()))));
    return text;
}

generated::GlesValue AngleDispatch::getActiveUniformBlockParameter(unsigned int program, unsigned int blockIndex,
                                                                   unsigned int pname) {
    current();
    Object* entry = strictProgram(program);
    if (entry == nullptr) {
        return {};
    }
    drainErrors();
    const auto name = static_cast<GLuint>(entry->glName);
    // A program that did not link has no blocks to ask about, whatever the index.
    GLint linked = GL_FALSE;
    glGetProgramiv(name, GL_LINK_STATUS, &linked);
    if (linked == GL_FALSE) {
        recordError(kInvalidOperation);
        return {};
    }
    GLint value = 0;
    switch (pname) {
    case GL_UNIFORM_BLOCK_BINDING: case GL_UNIFORM_BLOCK_DATA_SIZE: case GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS:
        glGetActiveUniformBlockiv(name, blockIndex, pname, &value);
        if (drainErrors()) {
            return {};
        }
        return static_cast<double>(value);
    case GL_UNIFORM_BLOCK_REFERENCED_BY_VERTEX_SHADER: case GL_UNIFORM_BLOCK_REFERENCED_BY_FRAGMENT_SHADER:
        glGetActiveUniformBlockiv(name, blockIndex, pname, &value);
        if (drainErrors()) {
            return {};
        }
        return value != 0;
    case GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES: {
        // The list needs two questions: the number of uniforms in the block gives the size of the
        // buffer, and the second query fills it. A query into a buffer that was not sized first
        // would write past its end.
        glGetActiveUniformBlockiv(name, blockIndex, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &value);
        if (drainErrors()) {
            return {};
        }
        std::vector<GLint> indices(static_cast<std::size_t>(std::max(value, 0)));
        if (!indices.empty()) {
            glGetActiveUniformBlockiv(name, blockIndex, pname, indices.data());
        }
        if (drainErrors()) {
            return {};
        }
        return std::vector<unsigned int>(indices.begin(), indices.end());
    }
    default: recordError(kInvalidEnum); return {};
    }
}

void AngleDispatch::uniformBlockBinding(unsigned int program, unsigned int blockIndex, unsigned int binding) {
    current();
    Object* entry = strictProgram(program);
    if (entry == nullptr) {
        return;
    }
    drainErrors();
    const auto name = static_cast<GLuint>(entry->glName);
    GLint blocks = 0;
    glGetProgramiv(name, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    if (drainErrors()) {
        return;
    }
    // Both ranges start at 0 and leave out their upper end: with two active blocks, index 2 is
    // refused, and so is a binding equal to the limit. The minimum of zero keeps a negative count
    // from becoming a huge unsigned one.
    if (blockIndex >= static_cast<unsigned int>(std::max(blocks, 0)) ||
        binding >= static_cast<unsigned int>(integer(GL_MAX_UNIFORM_BUFFER_BINDINGS))) {
        recordError(kInvalidValue);
        return;
    }
    glUniformBlockBinding(name, blockIndex, binding);
}

void AngleDispatch::transformFeedbackVaryings(unsigned int program, std::vector<std::string> names,
                                              unsigned int bufferMode) {
    current();
    if (names.size() > kMaxGlCount) {
        validationError(kInvalidValue);
    }
    // The pointers lead into `names`, which must stay unchanged until the GL call has read them.
    // The GL applies the list at the program's next link.
    std::vector<const char*> pointers;
    for (const std::string& name : names) {
        pointers.push_back(name.c_str());
    }
    glTransformFeedbackVaryings(resolveName(program, Kind::Program), static_cast<GLsizei>(names.size()), pointers.data(),
                                bufferMode);
}

std::optional<generated::WebGLActiveInfo> AngleDispatch::getTransformFeedbackVarying(unsigned int program,
                                                                                      unsigned int index) {
    current();
    drainErrors();
    const GLuint name = resolveName(program, Kind::Program);
    GLint length = 0;
    // This is the longest name among all the varyings, terminator included, so the buffer fits
    // whichever index was asked for. A wrong index is caught by the error check after the query.
    glGetProgramiv(name, GL_TRANSFORM_FEEDBACK_VARYING_MAX_LENGTH, &length);
    if (drainErrors()) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    GLsizei size = 0;
    GLenum type = 0;
    glGetTransformFeedbackVarying(name, index, static_cast<GLsizei>(text.size()), &written, &size, &type, text.data());
    if (drainErrors()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, static_cast<GLsizei>(text.size()))));
    return generated::WebGLActiveInfo{size, type, text};
}

int AngleDispatch::getAttribLocation(unsigned int program, std::string name) {
    current();
    if (!nameCharacters(name)) {
        recordError(kInvalidValue);
        return -1;
    }
    // Vertex inputs are never arrays or structures.
    const std::optional<std::string> resource = resourceName(name, false);
    // "a[0]" was already refused by the false above, and the dot refuses "s.x". Both answer -1
    // without an error, unlike a forbidden character, which records INVALID_VALUE.
    if (!resource || resource->find('.') != std::string::npos) {
        return -1;
    }
    return glGetAttribLocation(resolveName(program, Kind::Program), resource->c_str());
}

int AngleDispatch::getFragDataLocation(unsigned int program, std::string name) {
    current();
    // The reference browser reads the name up to its first NUL here and checks nothing else.
    const std::optional<std::string> resource = resourceName(name.c_str());
    // The copy ends at the first NUL, so what stands behind one neither fails the grammar nor
    // reaches the GL.
    if (!resource) {
        return -1;
    }
    return glGetFragDataLocation(resolveName(program, Kind::Program), resource->c_str());
}

namespace {

// How getUniform reads one uniform type: how many values count, which GL getter fetches them and
// in what form they are returned.
struct UniformRead {
    int components;
    char reader; // 'f', 'i' or 'u'
    char shape;  // 'n' number, 'l' list, 'b' boolean, 'B' boolean list
};

// Types that hold the same number of floats share a row: a mat2 reads like a vec4, and a mat2x3
// like a mat3x2. No row has more than 16 components, the size of getUniform's buffers; a larger
// one would need those enlarged.
UniformRead uniformRead(GLenum type) {
    switch (type) {
    case GL_FLOAT: return {1, 'f', 'n'};
    case GL_FLOAT_VEC2: return {2, 'f', 'l'};
    case GL_FLOAT_VEC3: return {3, 'f', 'l'};
    case GL_FLOAT_VEC4:
    case GL_FLOAT_MAT2: return {4, 'f', 'l'};
    case GL_FLOAT_MAT3: return {9, 'f', 'l'};
    case GL_FLOAT_MAT4: return {16, 'f', 'l'};
    case GL_FLOAT_MAT2x3:
    case GL_FLOAT_MAT3x2: return {6, 'f', 'l'};
    case GL_FLOAT_MAT2x4:
    case GL_FLOAT_MAT4x2: return {8, 'f', 'l'};
    case GL_FLOAT_MAT3x4:
    case GL_FLOAT_MAT4x3: return {12, 'f', 'l'};
    case GL_INT_VEC2: return {2, 'i', 'l'};
    case GL_INT_VEC3: return {3, 'i', 'l'};
    case GL_INT_VEC4: return {4, 'i', 'l'};
    case GL_BOOL: return {1, 'i', 'b'};
    case GL_BOOL_VEC2: return {2, 'i', 'B'};
    case GL_BOOL_VEC3: return {3, 'i', 'B'};
    case GL_BOOL_VEC4: return {4, 'i', 'B'};
    case GL_UNSIGNED_INT: return {1, 'u', 'n'};
    case GL_UNSIGNED_INT_VEC2: return {2, 'u', 'l'};
    case GL_UNSIGNED_INT_VEC3: return {3, 'u', 'l'};
    case GL_UNSIGNED_INT_VEC4: return {4, 'u', 'l'};
    // Covers GL_INT and the sampler types, whose value is a single integer, the texture unit.
    default: return {1, 'i', 'n'};
    }
}

} // namespace

// The GL reads a uniform through a getter that depends on its type but has no query from a
// location to that type. So the active uniforms are searched for one whose location is the wanted
// one, and its type picks the getter and the form of the answer.
generated::GlesValue AngleDispatch::getUniform(unsigned int program, int locationId) {
    current();
    drainErrors();
    const GLuint name = resolveName(program, Kind::Program);
    const auto found = locations_.find(locationId);
    // Unlike location(), this does not ask for the program to be in use, since the GL reads
    // uniforms of any linked program. The location must still belong to this program and to its
    // latest link.
    if (found == locations_.end() || found->second.program != program ||
        found->second.linkGeneration != objects_.at(program).linkGeneration) {
        recordError(kInvalidOperation);
        return {};
    }
    const GLint glLocation = found->second.glLocation;
    GLint count = 0;
    GLint longest = 0;
    glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    if (count < 1) {
        recordError(kInvalidOperation);
        return {};
    }
    std::string buffer(static_cast<std::size_t>(std::max(longest, 1)), '\0');
    GLenum matched = 0;
    for (GLint i = 0; i < count && matched == 0; ++i) {
        GLsizei written = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(name, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &written, &size, &type,
                           buffer.data());
        const std::string base(buffer.data(), static_cast<std::size_t>(std::max(written, 0)));
        const std::size_t bracket = base.find("[0]");
        // An array appears once, under its first element, with its size. For "lights[0]" of size 4
        // the candidates run from "lights[0]" to "lights[3]", so a location of a later element
        // finds its array too. A plain uniform has size 1 and is tried under its own name.
        for (GLint j = 0; j < size; ++j) {
            const std::string candidate =
                bracket == std::string::npos ? base : base.substr(0, bracket) + "[" + std::to_string(j) + "]" + base.substr(bracket + 3);
            // Members of uniform blocks answer -1 and cannot match, because getUniformLocation
            // stores no negative location.
            if (glGetUniformLocation(name, candidate.c_str()) == glLocation && type != 0) {
                matched = type;
                break;
            }
        }
    }
    // Reports INVALID_OPERATION both when no active uniform has the location and when one of the
    // queries on the way failed.
    if (matched == 0 || drainErrors()) {
        recordError(kInvalidOperation);
        return {};
    }
    const UniformRead read = uniformRead(matched);
    std::vector<GLfloat> floats(16);
    std::vector<GLint> ints(16);
    std::vector<GLuint> uints(16);
    if (read.reader == 'f') {
        glGetUniformfv(name, glLocation, floats.data());
    } else if (read.reader == 'i') {
        glGetUniformiv(name, glLocation, ints.data());
    } else {
        glGetUniformuiv(name, glLocation, uints.data());
    }
    if (drainErrors()) {
        return {};
    }
    const auto n = static_cast<std::size_t>(read.components);
    if (read.reader == 'f') {
        if (read.shape == 'n') {
            return static_cast<double>(floats[0]);
        }
        // Hands out the components of the type and not the whole buffer: a vec3 gives three of the
        // sixteen floats.
        return std::vector<float>(floats.begin(), floats.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (read.reader == 'u') {
        if (read.shape == 'n') {
            return static_cast<double>(uints[0]);
        }
        return std::vector<unsigned int>(uints.begin(), uints.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (read.shape == 'b') {
        return ints[0] != 0;
    }
    // The GL has no getter for booleans, so they were read as integers and each becomes true when
    // it is not zero.
    if (read.shape == 'B') {
        std::vector<bool> flags;
        for (std::size_t k = 0; k < n; ++k) {
            flags.push_back(ints[k] != 0);
        }
        return flags;
    }
    if (read.shape == 'n') {
        return static_cast<double>(ints[0]);
    }
    return std::vector<int>(ints.begin(), ints.begin() + static_cast<std::ptrdiff_t>(n));
}

// Vertex attributes.

void AngleDispatch::vertexValue(unsigned int index, unsigned int type) { vertexAttribValueTypes_[index] = type; }

// vertexValue notes the kind of value last set for the index, in this and the other setters,
// because getVertexAttrib has to read the value back with the matching getter.
void AngleDispatch::vertexAttrib1f(unsigned int i, float x) { guarded([&] { vertexValue(i, GL_FLOAT); glVertexAttrib1f(i, x); }); }
void AngleDispatch::vertexAttrib2f(unsigned int i, float x, float y) {
    guarded([&] { vertexValue(i, GL_FLOAT); glVertexAttrib2f(i, x, y); });
}
void AngleDispatch::vertexAttrib3f(unsigned int i, float x, float y, float z) {
    guarded([&] { vertexValue(i, GL_FLOAT); glVertexAttrib3f(i, x, y, z); });
}
void AngleDispatch::vertexAttrib4f(unsigned int i, float x, float y, float z, float w) {
    guarded([&] { vertexValue(i, GL_FLOAT); glVertexAttrib4f(i, x, y, z, w); });
}
void AngleDispatch::vertexAttribI4i(unsigned int i, int x, int y, int z, int w) {
    guarded([&] { vertexValue(i, GL_INT); glVertexAttribI4i(i, x, y, z, w); });
}
void AngleDispatch::vertexAttribI4ui(unsigned int i, unsigned int x, unsigned int y, unsigned int z, unsigned int w) {
    guarded([&] { vertexValue(i, GL_UNSIGNED_INT); glVertexAttribI4ui(i, x, y, z, w); });
}

// N is a minimum: a longer list is accepted and its first N values are used. The check stands
// before vertexValue, so a list that is too short changes neither the recorded type nor the
// attribute.
#define TOVARIN_VERTEX_V(method, T, N, type, gl)                                                                       \
    void AngleDispatch::method(unsigned int i, List<T> values) {                                                       \
        guarded([&] {                                                                                                  \
            if (values.size() < (N)) {                                                                                 \
                validationError(kInvalidValue);                                                                        \
            }                                                                                                          \
            vertexValue(i, type);                                                                                      \
            gl(i, values.data());                                                                                      \
        });                                                                                                            \
    }
TOVARIN_VERTEX_V(vertexAttrib1fv, float, 1, GL_FLOAT, glVertexAttrib1fv)
TOVARIN_VERTEX_V(vertexAttrib2fv, float, 2, GL_FLOAT, glVertexAttrib2fv)
TOVARIN_VERTEX_V(vertexAttrib3fv, float, 3, GL_FLOAT, glVertexAttrib3fv)
TOVARIN_VERTEX_V(vertexAttrib4fv, float, 4, GL_FLOAT, glVertexAttrib4fv)
TOVARIN_VERTEX_V(vertexAttribI4iv, int, 4, GL_INT, glVertexAttribI4iv)
TOVARIN_VERTEX_V(vertexAttribI4uiv, unsigned int, 4, GL_UNSIGNED_INT, glVertexAttribI4uiv)
#undef TOVARIN_VERTEX_V

void AngleDispatch::vertexAttribDivisor(unsigned int index, unsigned int divisor) {
    guarded([&] { glVertexAttribDivisor(index, divisor); });
}

void AngleDispatch::enableVertexAttribArray(unsigned int index) {
    current();
    glEnableVertexAttribArray(index);
}

void AngleDispatch::disableVertexAttribArray(unsigned int index) {
    current();
    glDisableVertexAttribArray(index);
}

// The pointer calls: WebGL's offset, buffer and alignment rules, then the GL call, then the
// bound vertex array remembers the buffer of the slot.
void AngleDispatch::attribPointer(unsigned int index, unsigned int type, int stride, long offset,
                                  const std::function<void(const void*)>& call) {
    current();
    drainErrors();
    if (session_->isContextLost()) {
        prepareMutation();
    }
    guarded([&] {
        requireInt32Extent(offset);
        // Without a buffer only offset 0 is accepted: it detaches the attribute from any buffer.
        if (integer(GL_ARRAY_BUFFER_BINDING) == 0 && offset != 0) {
            validationError(kInvalidOperation);
        }
        // Offsets and strides are aligned to the component size.
        const int unit = type == GL_BYTE || type == GL_UNSIGNED_BYTE                            ? 1
                         : type == GL_SHORT || type == GL_UNSIGNED_SHORT || type == GL_HALF_FLOAT ? 2
                                                                                                  : 4;
        // 255 is the largest stride WebGL allows. This is tested before the alignment, so a stride
        // of 257 gives INVALID_VALUE and not INVALID_OPERATION.
        if (stride > 255) {
            validationError(kInvalidValue);
        }
        // For GL_FLOAT the unit is 4: offset 12 with stride 20 passes, and offset 6 is refused. A
        // negative stride skips its part of the test, so that the GL reports it as the invalid
        // value it is.
        if (offset % unit != 0 || (stride >= 0 && stride % unit != 0)) {
            validationError(kInvalidOperation);
        }
        // With a buffer bound, the GL takes the byte offset in the place of a pointer, hence the
        // cast.
        call(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset)));
        // Nothing is recorded for the default vertex array, which has no entry in the table, nor
        // after a call the GL refused, which left the slot as it was.
        if (currentVertexArray_ == 0 || drainErrors()) {
            return;
        }
        const unsigned int id = identity(static_cast<unsigned int>(integer(GL_ARRAY_BUFFER_BINDING)), Kind::Buffer, false);
        // The slot is the attribute index and the value the buffer's id. getVertexAttrib answers
        // the buffer binding from this record.
        rememberReference(objects_.at(currentVertexArray_), index, id);
    });
}

void AngleDispatch::vertexAttribPointer(unsigned int index, int size, unsigned int type, std::uint8_t normalized, int stride,
                                        long offset) {
    // The lambda captures by reference, which works because attribPointer calls it before
    // returning and does not keep it.
    attribPointer(index, type, stride, offset,
                  [&](const void* at) { glVertexAttribPointer(index, size, type, normalized, stride, at); });
}

void AngleDispatch::vertexAttribIPointer(unsigned int index, int size, unsigned int type, int stride, long offset) {
    attribPointer(index, type, stride, offset, [&](const void* at) { glVertexAttribIPointer(index, size, type, stride, at); });
}

generated::GlesValue AngleDispatch::getVertexAttrib(unsigned int index, unsigned int pname) {
    current();
    drainErrors();
    if (pname == GL_CURRENT_VERTEX_ATTRIB) {
        const auto found = vertexAttribValueTypes_.find(index);
        // An attribute that no setter has touched reads as floats, in line with the GL's initial
        // value of (0, 0, 0, 1).
        const unsigned int type = found == vertexAttribValueTypes_.end() ? GL_FLOAT : found->second;
        GlesValue result;
        if (type == GL_INT) {
            std::vector<int> v(4);
            glGetVertexAttribIiv(index, pname, v.data());
            result = v;
        } else if (type == GL_UNSIGNED_INT) {
            std::vector<unsigned int> v(4);
            glGetVertexAttribIuiv(index, pname, v.data());
            result = v;
        } else {
            std::vector<float> v(4);
            glGetVertexAttribfv(index, pname, v.data());
            result = v;
        }
        if (drainErrors()) {
            return {};
        }
        return result;
    }
    GLint v = 0;
    glGetVertexAttribiv(index, pname, &v);
    if (drainErrors()) {
        return {};
    }
    switch (pname) {
    case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING:
        // With a vertex array bound, its own record of the slot answers first. Without a record,
        // or for the default vertex array, the GL's buffer name is translated into a handle
        // instead.
        if (currentVertexArray_ != 0) {
            const auto& refs = objects_.at(currentVertexArray_).references;
            if (const auto slot = refs.find(index); slot != refs.end()) {
                return generated::ObjectHandle{"WebGLBuffer", slot->second};
            }
        }
        return handle(static_cast<unsigned int>(v), Kind::Buffer, "WebGLBuffer", true);
    case GL_VERTEX_ATTRIB_ARRAY_ENABLED:
    case GL_VERTEX_ATTRIB_ARRAY_NORMALIZED:
    case GL_VERTEX_ATTRIB_ARRAY_INTEGER: return v != 0;
    // Size, stride, type and the other numeric answers.
    default: return static_cast<double>(v);
    }
}

long AngleDispatch::getVertexAttribOffset(unsigned int index, unsigned int pname) {
    current();
    void* pointer = nullptr;
    glGetVertexAttribPointerv(index, pname, &pointer);
    // The reverse of the cast in attribPointer: the pointer the GL kept is the byte offset. If the
    // query fails, the pointer is still null and the answer is 0.
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace tovarin::webgl
