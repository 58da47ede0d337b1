#pragma once

// Macro expansion of shader source tokens for the checks that read what the compiler will see:
// object- and function-like macros, arguments expanded before they are substituted, a macro hidden
// within its own expansion, no pasting. The token type needs only a `text`; what differs between
// its users comes in `Rules`.

#include <algorithm>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin::webgl {

template <typename Token> struct ShaderMacro {
    bool function = false;
    std::vector<std::string_view> parameters;
    std::vector<Token> body;
};

// `Rules` gives:
//   static constexpr std::size_t kBudget - the most tokens all expansions together may make;
//   static constexpr bool kStopAtBudget  - true: stop as soon as the budget is passed, checked at
//       every token and while a body is substituted; false: checked only when a macro is used;
//   static void place(Token& made, const Token& use) - where a made token says it stands.
template <typename Token, typename Rules> class ShaderMacroExpansion {
public:
    using Macros = std::map<std::string_view, ShaderMacro<Token>>;
    static constexpr std::size_t kDeepest = 256;

    // The macros may change between calls of `expand`; the budget is shared by all of them.
    explicit ShaderMacroExpansion(const Macros& macros) : macros_(macros) {}

    // False when the budget ran out or expansions nest too deeply.
    bool expand(const std::vector<Token>& input, std::vector<Token>& out) { return run(input, out, 0); }

    // Where it stopped: the last token of the outermost macro use being expanded.
    [[nodiscard]] const Token& failure() const { return failure_; }

private:
    bool run(const std::vector<Token>& input, std::vector<Token>& out, std::size_t depth) {
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (Rules::kStopAtBudget && made_ > Rules::kBudget) {
                failure_ = depth == 0 && failure_.text.empty() ? input[i] : failure_;
                return false;
            }
            const auto found = macros_.find(input[i].text);
            if (found == macros_.end() ||
                std::find(hidden_.begin(), hidden_.end(), input[i].text) != hidden_.end()) {
                out.push_back(input[i]);
                continue;
            }
            if (depth > kDeepest || made_ > Rules::kBudget) {
                return false;
            }
            const ShaderMacro<Token>& macro = found->second;
            std::vector<Token> replaced;
            // The use's last token: the name, or the parenthesis that closes the arguments.
            const Token* use = &input[i];
            if (!macro.function) {
                replaced = macro.body;
                made_ += replaced.size();
            } else {
                if (i + 1 >= input.size() || input[i + 1].text != "(") {
                    out.push_back(input[i]);
                    continue;
                }
                std::vector<std::vector<Token>> arguments(1);
                std::size_t level = 0;
                std::size_t k = i + 2;
                for (; k < input.size(); ++k) {
                    const std::string_view t = input[k].text;
                    if (t == ")" && level == 0) {
                        break;
                    }
                    level += t == "(" ? 1 : 0;
                    level -= t == ")" ? 1 : 0;
                    if (t == "," && level == 0) {
                        arguments.emplace_back();
                        continue;
                    }
                    arguments.back().push_back(input[k]);
                }
                use = &input[std::min(k, input.size() - 1)];
                for (std::vector<Token>& argument : arguments) {
                    std::vector<Token> expanded;
                    if (!run(argument, expanded, depth + 1)) {
                        failure_ = depth == 0 ? *use : failure_;
                        return false;
                    }
                    argument = std::move(expanded);
                }
                for (const Token& token : macro.body) {
                    const auto parameter =
                        std::find(macro.parameters.begin(), macro.parameters.end(), token.text);
                    const auto index = static_cast<std::size_t>(parameter - macro.parameters.begin());
                    if (parameter != macro.parameters.end() && index < arguments.size()) {
                        replaced.insert(replaced.end(), arguments[index].begin(), arguments[index].end());
                        made_ += arguments[index].size();
                    } else {
                        replaced.push_back(token);
                        ++made_;
                    }
                    if (Rules::kStopAtBudget && made_ > Rules::kBudget) {
                        failure_ = depth == 0 ? *use : failure_;
                        return false;
                    }
                }
                i = k;
            }
            for (Token& token : replaced) {
                Rules::place(token, *use);
            }
            hidden_.push_back(found->first);
            const bool within = run(replaced, out, depth + 1);
            hidden_.pop_back();
            if (!within) {
                failure_ = depth == 0 ? *use : failure_;
                return false;
            }
        }
        return true;
    }

    const Macros& macros_;
    std::vector<std::string_view> hidden_;
    std::size_t made_ = 0;
    Token failure_;
};

} // namespace tovarin::webgl
