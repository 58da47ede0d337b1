#include "WgslInlining.h"

#include "WgslSyntax.h"

#include <unordered_map>
#include <vector>

namespace tovarin::webgpu {
namespace {

using namespace wgsl;

constexpr std::uint64_t kSaturated = std::uint64_t{1} << 63;

struct Function {
    std::vector<std::size_t> callees; // one entry per call site
    bool entryPoint = false;
    std::uint64_t inlined = 0;
    int visit = 0; // 0 not yet, 1 in progress, 2 done
};

std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
    return a >= kSaturated - b ? kSaturated : a + b;
}

// The call sites of one function body, each resolved against the module's functions. A local
// declaration or parameter of a function's name hides that function from the end of its
// declaration to the end of its block, so a call through that name calls no function. One walker
// serves every function of a module (its scope is empty again after each).
class CallSites {
public:
    CallSites(const Module& m, const std::unordered_map<std::string_view, std::size_t>& functions)
        : m_(m), functions_(functions), hidden_(functions.size(), 0) {}

    void function(const Declaration& d, std::vector<std::size_t>& out) {
        out_ = &out;
        const std::size_t mark = declared_.size();
        for (const Field& p : d.parameters) {
            for (const Attribute& a : attributes(p.attributes)) {
                arguments(a);
            }
            declare(p.name);
        }
        if (d.body != kNone) {
            statement(d.body);
        }
        leave(mark);
    }

private:
    const Module& m_;
    const std::unordered_map<std::string_view, std::size_t>& functions_;
    std::vector<std::size_t>* out_ = nullptr;
    std::vector<std::uint32_t> hidden_; // by function: how many locals of its name are in scope
    std::vector<std::size_t> declared_; // functions hidden, in order of declaration
    std::vector<Index> pending_;        // expressions still to walk

    struct AttributeRun {
        const Attribute* b;
        const Attribute* e;
        [[nodiscard]] const Attribute* begin() const { return b; }
        [[nodiscard]] const Attribute* end() const { return e; }
    };
    AttributeRun attributes(Range r) const {
        const Attribute* first = m_.attributes.data() + r.begin;
        return {first, first + r.count};
    }

    void declare(Index nameToken) {
        if (nameToken == kNone) {
            return;
        }
        const auto found = functions_.find(m_.text(nameToken));
        if (found != functions_.end()) {
            ++hidden_[found->second];
            declared_.push_back(found->second);
        }
    }
    void leave(std::size_t mark) {
        while (declared_.size() > mark) {
            --hidden_[declared_.back()];
            declared_.pop_back();
        }
    }

    void arguments(const Attribute& a) {
        for (Index k = 0; k < a.arguments.count; ++k) {
            expression(m_.list(a.arguments)[k]);
        }
    }

    // Every call in the expression, walked with a stack of its own.
    void expression(Index root) {
        if (root == kNone) {
            return;
        }
        pending_.push_back(root);
        while (!pending_.empty()) {
            const Expression& e = m_.expressions[pending_.back()];
            pending_.pop_back();
            if (e.kind == ExpressionKind::Call) {
                const auto found = functions_.find(m_.text(e.token));
                if (found != functions_.end() && hidden_[found->second] == 0) {
                    out_->push_back(found->second);
                }
            }
            // Children are taken last first, so calls are listed in source order.
            for (Index k = e.arguments.count; k-- > 0;) {
                pending_.push_back(m_.list(e.arguments)[k]);
            }
            for (Index k = e.templateArguments.count; k-- > 0;) {
                pending_.push_back(m_.list(e.templateArguments)[k]);
            }
            if (e.right != kNone) {
                pending_.push_back(e.right);
            }
            if (e.left != kNone) {
                pending_.push_back(e.left);
            }
        }
    }

    void body(Range r) {
        for (Index k = 0; k < r.count; ++k) {
            statement(m_.list(r)[k]);
        }
    }

    // Statements nest no deeper than the parser's bound, so this recursion is bounded too.
    void statement(Index index) {
        if (index == kNone) {
            return;
        }
        const Statement& s = m_.statements[index];
        for (const Attribute& a : attributes(s.attributes)) {
            arguments(a);
        }
        const std::size_t mark = declared_.size();
        switch (s.kind) {
        case StatementKind::Var:
        case StatementKind::Let:
        case StatementKind::Const:
            // The name is in scope after its declaration, so `let f = f();` calls f. It stays in
            // scope to the end of the enclosing block, which leaves it.
            for (Index k = 0; k < s.templateArguments.count; ++k) {
                expression(m_.list(s.templateArguments)[k]);
            }
            expression(s.type);
            expression(s.expression);
            declare(s.name);
            return;
        case StatementKind::Compound:
        case StatementKind::Continuing:
            body(s.body);
            break;
        case StatementKind::Loop:
            body(s.body); // a continuing block sees the loop body's declarations
            break;
        case StatementKind::If:
            // An `else if` chain is as long as the source makes it: its links are walked in a loop.
            for (const Statement* link = &s;;) {
                expression(link->expression);
                statement(link->then);
                if (link->otherwise == kNone) {
                    break;
                }
                const Statement& next = m_.statements[link->otherwise];
                if (next.kind != StatementKind::If) {
                    statement(link->otherwise);
                    break;
                }
                for (const Attribute& a : attributes(next.attributes)) {
                    arguments(a);
                }
                link = &next;
            }
            break;
        case StatementKind::Switch:
            expression(s.expression);
            body(s.body);
            break;
        case StatementKind::Case:
            for (Index k = 0; k < s.selectors.count; ++k) {
                expression(m_.list(s.selectors)[k]);
            }
            statement(s.then);
            break;
        case StatementKind::For:
            statement(s.init); // its declaration is in scope in the rest of the loop
            expression(s.expression);
            statement(s.update);
            statement(s.then);
            break;
        case StatementKind::While:
            expression(s.expression);
            statement(s.then);
            break;
        default:
            expression(s.expression);
            expression(s.value);
            break;
        }
        leave(mark);
    }
};

// Calls made by `root` with every callee inlined, walked with a stack of its own so that no chain
// of calls, however long, runs out of the thread's. WGSL has no recursion; a cycle adds nothing.
std::uint64_t inlinedCalls(std::vector<Function>& functions, std::size_t root) {
    struct Frame {
        Function* function;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto enter = [&](Function& f) {
        if (f.visit == 0) {
            f.visit = 1;
            f.inlined = 0;
            stack.push_back(Frame{&f});
        }
    };
    enter(functions[root]);
    while (!stack.empty()) {
        Frame& top = stack.back();
        Function& f = *top.function;
        if (top.next < f.callees.size()) {
            Function& callee = functions[f.callees[top.next]];
            if (callee.visit == 0) {
                enter(callee); // `top` may move; the callee is added to it once it is done
                continue;
            }
            f.inlined = addSaturated(f.inlined, addSaturated(1, callee.visit == 2 ? callee.inlined : 0));
            ++top.next;
            continue;
        }
        f.visit = 2;
        stack.pop_back();
    }
    return functions[root].inlined;
}

} // namespace

WgslCallCount wgslInlinedCalls(std::string_view source) {
    const Parsed parsed = parse(source);
    WgslCallCount out;
    if (parsed.error) {
        out.error = parsed.error;
        return out;
    }
    const Module& m = parsed.module;
    std::unordered_map<std::string_view, std::size_t> byName;
    std::vector<const Declaration*> declarations;
    for (const Declaration& d : m.declarations) {
        if (d.kind == DeclarationKind::Function) {
            byName.emplace(m.text(d.name), declarations.size());
            declarations.push_back(&d);
        }
    }
    std::vector<Function> functions(declarations.size());
    CallSites walker(m, byName);
    for (std::size_t i = 0; i < declarations.size(); ++i) {
        walker.function(*declarations[i], functions[i].callees);
        for (Index k = 0; k < declarations[i]->attributes.count; ++k) {
            const std::string_view name = m.text(m.attributes[declarations[i]->attributes.begin + k].name);
            functions[i].entryPoint =
                functions[i].entryPoint || name == "compute" || name == "vertex" || name == "fragment";
        }
    }
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (functions[i].entryPoint) {
            const std::uint64_t calls = inlinedCalls(functions, i);
            out.calls = calls > out.calls ? calls : out.calls;
        }
    }
    return out;
}

std::uint64_t wgslInlinedCallCount(std::string_view source) {
    return wgslInlinedCalls(source).calls;
}

} // namespace tovarin::webgpu
