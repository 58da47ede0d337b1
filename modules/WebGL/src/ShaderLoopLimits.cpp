#include "ShaderLoopLimits.h"

#include <glslang/Include/intermediate.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tovarin::webgl {
namespace {

using glslang::TIntermAggregate;
using glslang::TIntermBinary;
using glslang::TIntermLoop;
using glslang::TIntermSymbol;
using glslang::TIntermTyped;
using glslang::TIntermUnary;
using glslang::TOperator;
using glslang::TSourceLoc;

// Where the tree's lines stand in the text it was read from: `#line N` makes the next line N.
class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {
        int logical = 1;
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            starts_.emplace(logical, start);
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            int next = logical + 1;
            if (line.starts_with("#")) {
                line.remove_prefix(1);
                line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
                if (line.starts_with("line")) {
                    line.remove_prefix(4);
                    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
                    long value = 0;
                    std::size_t digits = 0;
                    for (; digits < line.size() &&
                           std::isdigit(static_cast<unsigned char>(line[digits])) != 0 && value < (1L << 30);
                         ++digits) {
                        value = value * 10 + (line[digits] - '0');
                    }
                    next = digits == 0 ? next : static_cast<int>(value);
                }
            }
            logical = next;
            start = end + 1;
        }
    }

    // The offset of a place the tree names; none when its line is not one of the text's (a line
    // number some directive gave twice names the first).
    [[nodiscard]] std::optional<std::size_t> offset(const TSourceLoc& loc) const {
        const auto found = starts_.find(loc.line);
        if (found == starts_.end() || loc.column < 1) {
            return std::nullopt;
        }
        const std::size_t at = found->second + static_cast<std::size_t>(loc.column - 1);
        return at < text_.size() ? std::optional(at) : std::nullopt;
    }

    // The word that starts at `loc`, or empty.
    [[nodiscard]] std::string_view wordAt(const TSourceLoc& loc) const {
        const std::optional<std::size_t> at = offset(loc);
        if (!at) {
            return {};
        }
        std::size_t end = *at;
        while (end < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[end])) != 0 || text_[end] == '_')) {
            ++end;
        }
        return text_.substr(*at, end - *at);
    }

    // The line of the `do` before a loop body that begins at `body` (the tree places such a loop at
    // its `while`), or `fallback` when the text does not say.
    [[nodiscard]] int doBefore(const TSourceLoc& body, int fallback) const {
        const std::optional<std::size_t> at = offset(body);
        if (!at) {
            return fallback;
        }
        int line = body.line;
        std::size_t i = *at;
        while (i > 0 &&
               (std::isspace(static_cast<unsigned char>(text_[i - 1])) != 0 || text_[i - 1] == '{')) {
            line -= text_[--i] == '\n' ? 1 : 0;
        }
        const bool word =
            i >= 2 && text_.substr(i - 2, 2) == "do" &&
            (i == 2 || (std::isalnum(static_cast<unsigned char>(text_[i - 3])) == 0 && text_[i - 3] != '_'));
        return word ? line : fallback;
    }

    // The line on which a `for` loop's header begins after its parenthesis: where its init
    // statement stands, empty or not. The loop's own line when the text does not say.
    [[nodiscard]] int headerStart(const TSourceLoc& loop) const {
        const std::optional<std::size_t> at = offset(loop);
        if (!at || text_.substr(*at, 3) != "for") {
            return loop.line;
        }
        int line = loop.line;
        bool open = false;
        for (std::size_t i = *at + 3; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '\n') {
                ++line;
            } else if (c == '(' && !open) {
                open = true;
            } else if (std::isspace(static_cast<unsigned char>(c)) == 0) {
                return open ? line : loop.line;
            }
        }
        return loop.line;
    }

private:
    std::string_view text_;
    std::map<int, std::size_t> starts_;
};

// The first place any node of a subtree stands: where an expression or statement begins.
class FirstPlace : public glslang::TIntermTraverser {
public:
    static TSourceLoc of(TIntermNode* node) {
        FirstPlace reader;
        node->traverse(&reader);
        return reader.place_.line == 0 ? node->getLoc() : reader.place_;
    }
    static int lineOf(TIntermNode* node) { return of(node).line; }

    void visitSymbol(TIntermSymbol* symbol) override { note(symbol); }
    void visitConstantUnion(glslang::TIntermConstantUnion* constant) override { note(constant); }
    bool visitBinary(glslang::TVisit, TIntermBinary* node) override { return note(node); }
    bool visitUnary(glslang::TVisit, TIntermUnary* node) override { return note(node); }
    bool visitAggregate(glslang::TVisit, TIntermAggregate* node) override { return note(node); }
    bool visitSelection(glslang::TVisit, glslang::TIntermSelection* node) override { return note(node); }
    bool visitLoop(glslang::TVisit, TIntermLoop* node) override { return note(node); }
    bool visitBranch(glslang::TVisit, glslang::TIntermBranch* node) override { return note(node); }

private:
    bool note(TIntermNode* node) {
        const TSourceLoc& loc = node->getLoc();
        if (loc.line > 0 && (place_.line == 0 || loc.line < place_.line ||
                             (loc.line == place_.line && loc.column < place_.column))) {
            place_ = loc;
        }
        return true;
    }
    TSourceLoc place_{};
};

bool stepping(TOperator op) {
    return op == glslang::EOpPostIncrement || op == glslang::EOpPostDecrement ||
           op == glslang::EOpPreIncrement || op == glslang::EOpPreDecrement;
}

bool assigning(TOperator op) {
    return op >= glslang::EOpAssign && op <= glslang::EOpRightShiftAssign;
}

// An operator as it is written, for those a loop's step may hold.
std::string_view written(TOperator op) {
    // Never destroyed: a GL thread given up to endless work may still compile while the process exits.
    static const std::map<TOperator, std::string_view>& kWritten = *new std::map<TOperator, std::string_view>{
        {glslang::EOpAssign, "="},
        {glslang::EOpAddAssign, "+="},
        {glslang::EOpSubAssign, "-="},
        {glslang::EOpMulAssign, "*="},
        {glslang::EOpDivAssign, "/="},
        {glslang::EOpModAssign, "%="},
        {glslang::EOpAndAssign, "&="},
        {glslang::EOpInclusiveOrAssign, "|="},
        {glslang::EOpExclusiveOrAssign, "^="},
        {glslang::EOpLeftShiftAssign, "<<="},
        {glslang::EOpRightShiftAssign, ">>="},
        {glslang::EOpNegative, "-"},
        {glslang::EOpLogicalNot, "!"},
        {glslang::EOpBitwiseNot, "~"},
    };
    const auto found = kWritten.find(op);
    return found == kWritten.end() ? std::string_view() : found->second;
}

std::string at(int line) {
    return "ERROR: 0:" + std::to_string(line) + ": ";
}

// Reads the whole tree once. A refusal is kept when it comes earlier, in the order the tree is
// read, than the one kept: an index is refused for what its whole expression holds, which is known
// only once that is read, and an index within it comes later.
class LimitReader : public glslang::TIntermTraverser {
public:
    LimitReader(std::string_view text, bool fragment)
        : TIntermTraverser(true, false, true), lines_(text), fragment_(fragment) {}

    std::string refusal;

    bool visitAggregate(glslang::TVisit visit, TIntermAggregate* node) override {
        if (visit != glslang::EvPreVisit) {
            return true;
        }
        const int rank = next_++;
        glslang::TIntermSequence& children = node->getSequence();
        // A `for` loop stands in a sequence of its own, after its init statement if it has one.
        if (node->getOp() == glslang::EOpSequence && !children.empty() && children.size() <= 2 &&
            children.back()->getAsLoopNode() != nullptr) {
            TIntermLoop* loop = children.back()->getAsLoopNode();
            const TSourceLoc& l = loop->getLoc();
            const std::string_view word = lines_.wordAt(l);
            const bool own = node->getLoc().line == l.line && node->getLoc().column == l.column;
            if (own && (word == "for" || (word.empty() && loop->testFirst()))) {
                forLoops_.insert(loop);
                checkHeader(rank, loop, children.size() == 2 ? children.front() : nullptr);
                return true;
            }
        }
        if (node->getOp() == glslang::EOpFunctionCall) {
            if (!indexes_.empty()) {
                indexes_.back().call = true;
            }
            const glslang::TQualifierList& qualifiers = node->getQualifierList();
            for (std::size_t k = 0; k < children.size() && k < qualifiers.size(); ++k) {
                const TIntermSymbol* argument = children[k]->getAsSymbolNode();
                if ((qualifiers[k] == glslang::EvqOut || qualifiers[k] == glslang::EvqInOut) &&
                    argument != nullptr && isIndex(argument)) {
                    assigned(rank, argument, argument->getLoc().line);
                    break;
                }
            }
        }
        return true;
    }

    bool visitLoop(glslang::TVisit visit, TIntermLoop* loop) override {
        if (visit == glslang::EvPostVisit) {
            if (forLoops_.contains(loop)) {
                indices_.pop_back();
            }
            return true;
        }
        const int rank = next_++;
        if (!forLoops_.contains(loop)) {
            const int line = loop->testFirst() || loop->getBody() == nullptr
                                 ? loop->getLoc().line
                                 : lines_.doBefore(FirstPlace::of(loop->getBody()), loop->getLoc().line);
            refuse(rank, at(line) + "'" + (loop->testFirst() ? "while" : "do") +
                             "' : This type of loop is not allowed\n");
            return true;
        }
        // A loop whose header was refused has no index: nothing is its index.
        const auto index = loopIndex_.find(loop);
        indices_.push_back(index == loopIndex_.end() ? kNoSymbol : index->second);
        steps_.insert(loop->getTerminal());
        return true;
    }

    bool visitBinary(glslang::TVisit visit, TIntermBinary* node) override {
        if (visit != glslang::EvPreVisit) {
            return true;
        }
        const int rank = next_++;
        const TIntermSymbol* left = node->getLeft()->getAsSymbolNode();
        if (assigning(node->getOp()) && left != nullptr && isIndex(left) && !steps_.contains(node)) {
            assigned(rank, left, node->getLoc().line);
        }
        if (node->getOp() != glslang::EOpIndexIndirect) {
            return true;
        }
        // The indexed value, then the index expression, read with a note of what it holds.
        node->getLeft()->traverse(this);
        TIntermTyped* base = node->getLeft();
        while (TIntermBinary* inner = base->getAsBinaryNode()) {
            const TOperator op = inner->getOp();
            if (op != glslang::EOpIndexDirect && op != glslang::EOpIndexIndirect &&
                op != glslang::EOpIndexDirectStruct) {
                break;
            }
            base = inner->getLeft();
        }
        const TIntermSymbol* array = base->getAsSymbolNode();
        // A vertex shader's uniforms may be indexed by any expression.
        if (!fragment_ && array != nullptr && array->getQualifier().storage == glslang::EvqUniform) {
            node->getRight()->traverse(this);
            return false;
        }
        indexes_.push_back({});
        node->getRight()->traverse(this);
        const IndexNote note = indexes_.back();
        indexes_.pop_back();
        if (!indexes_.empty()) {
            indexes_.back().call = indexes_.back().call || note.call;
            if (indexes_.back().variable == nullptr) {
                indexes_.back().variable = note.variable;
            }
        }
        const int line = node->getLoc().line;
        if (note.call) {
            refuse(rank, at(line) + "'[]' : Index expression cannot contain function calls\n");
        } else if (note.variable != nullptr) {
            refuse(rank, at(line) + "'" + std::string(note.variable->getName()) +
                             "' : Index expression can only contain const or loop symbols\n");
        }
        return false;
    }

    bool visitUnary(glslang::TVisit visit, TIntermUnary* node) override {
        if (visit != glslang::EvPreVisit) {
            return true;
        }
        const int rank = next_++;
        const TIntermSymbol* operand = node->getOperand()->getAsSymbolNode();
        if (stepping(node->getOp()) && operand != nullptr && isIndex(operand) && !steps_.contains(node)) {
            assigned(rank, operand, node->getLoc().line);
        }
        return true;
    }

    void visitSymbol(TIntermSymbol* symbol) override {
        ++next_;
        if (!indexes_.empty() && indexes_.back().variable == nullptr &&
            symbol->getQualifier().storage != glslang::EvqConst && !isIndex(symbol)) {
            indexes_.back().variable = symbol;
        }
    }

    bool visitSelection(glslang::TVisit visit, glslang::TIntermSelection*) override {
        next_ += visit == glslang::EvPreVisit ? 1 : 0;
        return true;
    }

private:
    static constexpr long long kNoSymbol = -1;

    // What an index expression holds: its first symbol that is neither constant nor a loop index,
    // and whether it calls a function.
    struct IndexNote {
        const TIntermSymbol* variable = nullptr;
        bool call = false;
    };

    void refuse(int rank, std::string message) {
        if (refusal.empty() || rank < rank_) {
            refusal = std::move(message);
            rank_ = rank;
        }
    }

    bool isIndex(const TIntermSymbol* symbol) const {
        return std::find(indices_.begin(), indices_.end(), symbol->getId()) != indices_.end();
    }

    void assigned(int rank, const TIntermSymbol* index, int line) {
        refuse(rank, at(line) + "'" + std::string(index->getName()) +
                         "' : Loop index cannot be statically assigned to within the body of the loop\n");
    }

    // The init statement, condition and step of a `for` loop, each as the reference browser reads
    // them, in that order; each refusal names the line where the part it refuses begins (a part
    // that is missing, the line where the one before it begins).
    void checkHeader(int rank, TIntermLoop* loop, TIntermNode* init) {
        std::string refused = headerRefusal(loop, init);
        if (!refused.empty()) {
            refuse(rank, std::move(refused));
        }
    }

    std::string headerRefusal(TIntermLoop* loop, TIntermNode* init) {
        const int initLine = lines_.headerStart(loop->getLoc());
        TIntermAggregate* declaration = init == nullptr ? nullptr : init->getAsAggregate();
        // A declaration is a sequence of its declarators' assignments.
        TIntermBinary* assignment = declaration != nullptr && declaration->getSequence().size() == 1
                                        ? declaration->getSequence()[0]->getAsBinaryNode()
                                        : nullptr;
        TIntermSymbol* index = assignment != nullptr && assignment->getOp() == glslang::EOpAssign
                                   ? assignment->getLeft()->getAsSymbolNode()
                                   : nullptr;
        if (index == nullptr) {
            return at(initLine) + "'for' : Invalid init declaration\n";
        }
        const glslang::TType& type = index->getType();
        if (!type.isScalar() ||
            (type.getBasicType() != glslang::EbtInt && type.getBasicType() != glslang::EbtFloat)) {
            return at(initLine) + "'" + type.getBasicString() + "' : Invalid type for loop index\n";
        }
        const std::string name(index->getName());
        if (assignment->getRight()->getAsConstantUnion() == nullptr) {
            return at(initLine) + "'" + name +
                   "' : Loop index cannot be initialized with non-constant expression\n";
        }
        loopIndex_[loop] = index->getId();

        TIntermTyped* test = loop->getTest();
        if (test == nullptr) {
            return at(initLine) + "'for' : Missing condition\n";
        }
        const int testLine = FirstPlace::lineOf(test);
        TIntermBinary* comparison = test->getAsBinaryNode();
        TIntermSymbol* compared = comparison == nullptr ? nullptr : comparison->getLeft()->getAsSymbolNode();
        if (compared == nullptr) {
            return at(testLine) + "'for' : Invalid condition\n";
        }
        if (compared->getId() != index->getId()) {
            return at(testLine) + "'" + std::string(compared->getName()) + "' : Expected loop index\n";
        }
        if (comparison->getRight()->getAsConstantUnion() == nullptr) {
            return at(testLine) + "'" + name +
                   "' : Loop index cannot be compared with non-constant expression\n";
        }

        TIntermTyped* step = loop->getTerminal();
        if (step == nullptr) {
            return at(testLine) + "'for' : Missing expression\n";
        }
        const int stepLine = FirstPlace::lineOf(step);
        TIntermUnary* unary = step->getAsUnaryNode();
        TIntermBinary* binary = step->getAsBinaryNode();
        TIntermSymbol* stepped = unary != nullptr    ? unary->getOperand()->getAsSymbolNode()
                                 : binary != nullptr ? binary->getLeft()->getAsSymbolNode()
                                                     : nullptr;
        if (stepped == nullptr) {
            return at(stepLine) + "'for' : Invalid expression\n";
        }
        if (stepped->getId() != index->getId()) {
            return at(stepLine) + "'" + std::string(stepped->getName()) + "' : Expected loop index\n";
        }
        const TOperator op = unary != nullptr ? unary->getOp() : binary->getOp();
        const bool allowed =
            unary != nullptr ? stepping(op) : op == glslang::EOpAddAssign || op == glslang::EOpSubAssign;
        if (!allowed) {
            const std::string_view text = written(op);
            return text.empty() ? at(stepLine) + "'for' : Invalid expression\n"
                                : at(stepLine) + "'" + std::string(text) + "' : Invalid operator\n";
        }
        if (binary != nullptr && binary->getRight()->getAsConstantUnion() == nullptr) {
            return at(stepLine) + "'" + name +
                   "' : Loop index cannot be modified by non-constant expression\n";
        }
        return {};
    }

    TextLines lines_;
    bool fragment_;
    int next_ = 0;
    int rank_ = 0;
    std::set<const TIntermLoop*> forLoops_;
    std::map<const TIntermLoop*, long long> loopIndex_;
    std::set<const TIntermNode*> steps_;
    std::vector<long long> indices_;
    std::vector<IndexNote> indexes_;
};

} // namespace

std::string loopAndIndexRefusal(TIntermNode* root, std::string_view text, bool fragment) {
    if (root == nullptr) {
        return {};
    }
    LimitReader reader(text, fragment);
    root->traverse(&reader);
    return reader.refusal;
}

} // namespace tovarin::webgl
