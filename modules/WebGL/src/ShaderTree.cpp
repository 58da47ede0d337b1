#include "ShaderTree.h"

#include "ShaderLoopLimits.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <mutex>
#include <pthread.h>
#include <unordered_map>

namespace tovarin::webgl {
namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingTimes(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? kSaturated : out;
}

std::uint64_t saturatingPlus(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? kSaturated : out;
}

// Bytes of one value of `type` as the reference browser counts them: four a component, members
// one after another, arrays as many times as they have elements. Opaque types take none.
std::uint64_t typeBytes(const glslang::TType& type) {
    std::uint64_t element = 0;
    switch (type.getBasicType()) {
    case glslang::EbtFloat:
    case glslang::EbtInt:
    case glslang::EbtUint:
    case glslang::EbtBool:
        element = type.isMatrix()
                      ? 4U * static_cast<std::uint64_t>(type.getMatrixCols()) * type.getMatrixRows()
                      : 4U * static_cast<std::uint64_t>(std::max(1, type.getVectorSize()));
        break;
    case glslang::EbtStruct:
        for (const glslang::TTypeLoc& member : *type.getStruct()) {
            element = saturatingPlus(element, typeBytes(*member.type));
        }
        break;
    default:
        return 0;
    }
    if (type.isArray()) {
        const glslang::TArraySizes& sizes = *type.getArraySizes();
        for (int d = 0; d < sizes.getNumDims(); ++d) {
            element = saturatingTimes(element, static_cast<std::uint64_t>(std::max(0, sizes.getDimSize(d))));
        }
    }
    return element;
}

bool privateStorage(glslang::TStorageQualifier storage) {
    switch (storage) {
    case glslang::EvqTemporary:
    case glslang::EvqGlobal:
    case glslang::EvqIn:
    case glslang::EvqOut:
    case glslang::EvqInOut:
    case glslang::EvqConstReadOnly:
        return true;
    default:
        return false;
    }
}

// `webgl_loopAbort == 0u`, the member of the block the guard declares.
bool abortTest(TIntermNode* node) {
    glslang::TIntermBinary* equal = node == nullptr ? nullptr : node->getAsBinaryNode();
    if (equal == nullptr || equal->getOp() != glslang::EOpEqual) {
        return false;
    }
    glslang::TIntermBinary* member = equal->getLeft()->getAsBinaryNode();
    glslang::TIntermConstantUnion* zero = equal->getRight()->getAsConstantUnion();
    if (member == nullptr || member->getOp() != glslang::EOpIndexDirectStruct || zero == nullptr ||
        !zero->getConstArray().size() || zero->getConstArray()[0].getUConst() != 0) {
        return false;
    }
    const glslang::TIntermSymbol* block = member->getLeft()->getAsSymbolNode();
    return block != nullptr && block->getType().getBasicType() == glslang::EbtBlock &&
           block->getType().getTypeName() == "webgl_LoopAbort";
}

// Whether a loop's test is false while the abort word is set: the test itself, the first operand of
// `&&`, or the value a condition's declaration assigns.
bool guardedTest(TIntermNode* node) {
    if (abortTest(node)) {
        return true;
    }
    glslang::TIntermBinary* binary = node == nullptr ? nullptr : node->getAsBinaryNode();
    if (binary == nullptr) {
        return false;
    }
    if (binary->getOp() == glslang::EOpLogicalAnd) {
        return guardedTest(binary->getLeft());
    }
    if (binary->getOp() == glslang::EOpAssign) {
        return guardedTest(binary->getRight());
    }
    return false;
}

class Reader : public glslang::TIntermTraverser {
public:
    explicit Reader(ShaderTree& tree) : tree_(tree) {}

    void visitSymbol(glslang::TIntermSymbol* symbol) override {
        const glslang::TType& type = symbol->getType();
        (void)depth(type);
        if (symbol->getLoc().line > 0) {
            ++uses[{std::string(symbol->getName()), symbol->getLoc().line}];
        }
        // The dispatch's own variables (the zeroing loops' indices) are no part of the page's.
        if (!privateStorage(type.getQualifier().storage) || symbol->getName().compare(0, 3, "gl_") == 0 ||
            symbol->getName().compare(0, 6, "webgl_") == 0) {
            return;
        }
        const int line = symbol->getLoc().line;
        const auto [found, fresh] = index_.try_emplace(symbol->getId(), tree_.privates.size());
        if (fresh) {
            tree_.privates.push_back({std::string(symbol->getName()), line, typeBytes(type)});
            tree_.privateBytes = saturatingPlus(tree_.privateBytes, tree_.privates.back().bytes);
            return;
        }
        // The declaration is the first place the variable stands.
        PrivateVariable& variable = tree_.privates[found->second];
        if (line > 0 && (variable.line == 0 || line < variable.line)) {
            variable.line = line;
        }
    }

    bool visitLoop(glslang::TVisit /*visit*/, glslang::TIntermLoop* loop) override {
        ++tree_.loops;
        tree_.guardedLoops += guardedTest(loop->getTest()) ? 1 : 0;
        return true;
    }

    // How often each name stands in the tree on each line.
    std::map<std::pair<std::string, int>, int> uses;

private:
    // How deep the structures of `type` nest (0 for no structure), noting members nested too deep.
    int depth(const glslang::TType& type) {
        if (type.getBasicType() != glslang::EbtStruct && type.getBasicType() != glslang::EbtBlock) {
            return 0;
        }
        const glslang::TTypeList* members = type.getStruct();
        if (const auto known = depths_.find(members); known != depths_.end()) {
            return known->second;
        }
        depths_[members] = 1; // a structure cannot hold itself; this stops a cycle all the same
        int deepest = 0;
        for (const glslang::TTypeLoc& member : *members) {
            const int inner = depth(*member.type);
            if (inner >= kDeepestStructure && type.getBasicType() == glslang::EbtStruct &&
                (!tree_.tooDeep || member.loc.line < tree_.tooDeep->line)) {
                tree_.tooDeep = ShaderTree::TooDeep{std::string(member.type->getFieldName()),
                                                    std::string(member.type->getTypeName()), member.loc.line};
            }
            deepest = std::max(deepest, inner);
        }
        const int own = type.getBasicType() == glslang::EbtStruct ? deepest + 1 : deepest;
        depths_[members] = own;
        return own;
    }

    ShaderTree& tree_;
    std::unordered_map<long long, std::size_t> index_;
    std::unordered_map<const glslang::TTypeList*, int> depths_;
};

} // namespace

namespace {

// The front end walks its tree recursively, in its own passes too: a thread whose stack holds as
// many levels as the source could nest reads it. Each character that can open a level gets room
// for one, with the tokens macros may make besides.
constexpr std::size_t kStackPerLevel = 512;
constexpr std::size_t kMacroLevels = std::size_t{1} << 16;
constexpr std::size_t kLeastStack = std::size_t{8} << 20;
constexpr std::size_t kMostStack = std::size_t{1} << 30;

std::size_t levels(std::string_view source) {
    constexpr std::string_view kOpeners = "([{,+-*/%<>=!~&|^?.";
    return kMacroLevels + static_cast<std::size_t>(std::count_if(source.begin(), source.end(), [&](char c) {
               return kOpeners.find(c) != std::string_view::npos;
           }));
}

// A source handed to the front end as GLSL ES (1.00 unless it says otherwise).
struct SourceText {
    const char* text;
    int length;
    SourceText(glslang::TShader& shader, std::string_view source, EShLanguage stage)
        : text(source.data()),
          length(static_cast<int>(std::min<std::size_t>(source.size(), std::numeric_limits<int>::max()))) {
        shader.setStringsWithLengths(&text, &length, 1);
        shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientNone, 100);
    }
};

// The tree keeps no node for a declaration without a value, so the line of a variable that is too
// large comes from the preprocessed source, which keeps every line where it was: the last line, up
// to the variable's first use, where its name stands more often than in the tree (a declarator),
// the first such line for a variable the code never uses.
void declarationLines(std::string_view source, EShLanguage stage,
                      const std::map<std::pair<std::string, int>, int>& uses,
                      std::vector<PrivateVariable>& privates) {
    glslang::TShader shader(stage);
    const SourceText text(shader, source, stage);
    std::string expanded;
    glslang::TShader::ForbidIncluder includer;
    if (!shader.preprocess(GetDefaultResources(), 100, EEsProfile, false, false, EShMsgSuppressWarnings,
                           &expanded, includer)) {
        return;
    }
    std::map<std::pair<std::string, int>, int> written;
    for (PrivateVariable& variable : privates) {
        if (variable.bytes > kLargestPrivateVariable) {
            written[{variable.name, 0}] = 0;
        }
    }
    int line = 1;
    bool afterDot = false;
    for (std::size_t i = 0; i < expanded.size();) {
        const auto c = static_cast<unsigned char>(expanded[i]);
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isalpha(c) != 0 || c == '_') {
            std::size_t end = i;
            while (end < expanded.size() &&
                   (std::isalnum(static_cast<unsigned char>(expanded[end])) != 0 || expanded[end] == '_')) {
                ++end;
            }
            std::string name = expanded.substr(i, end - i);
            if (!afterDot && written.contains({name, 0})) {
                ++written[{std::move(name), line}];
            }
            afterDot = false;
            i = end;
            continue;
        }
        if (std::isspace(c) == 0) {
            afterDot = c == '.';
        }
        ++i;
    }
    for (PrivateVariable& variable : privates) {
        if (variable.bytes <= kLargestPrivateVariable) {
            continue;
        }
        int found = 0;
        for (auto at = written.lower_bound({variable.name, 1});
             at != written.end() && at->first.first == variable.name; ++at) {
            const int on = at->first.second;
            const auto used = uses.find(at->first);
            const bool declares = at->second > (used == uses.end() ? 0 : used->second);
            if (variable.line == 0 && declares) {
                found = on;
                break;
            }
            if (variable.line != 0 && on <= variable.line && declares) {
                found = on;
            }
        }
        if (found != 0) {
            variable.line = found;
        }
    }
}

// The source after the front end's preprocessor, every line where it was; empty when it fails.
std::string preprocessed(std::string_view source, EShLanguage stage) {
    glslang::TShader shader(stage);
    const SourceText text(shader, source, stage);
    std::string out;
    glslang::TShader::ForbidIncluder includer;
    if (!shader.preprocess(GetDefaultResources(), 100, EEsProfile, false, false, EShMsgSuppressWarnings, &out,
                           includer)) {
        return {};
    }
    return out;
}

// `text` with every identifier `name` that is not a field selection renamed to `to`.
std::string renamed(std::string_view text, std::string_view name, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    bool afterDot = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c) != 0 || c == '_') {
            std::size_t end = i;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
                ++end;
            }
            const std::string_view word = text.substr(i, end - i);
            out += !afterDot && word == name ? to : word;
            afterDot = false;
            i = end;
            continue;
        }
        if (std::isspace(c) == 0) {
            afterDot = c == '.';
        }
        out += text[i++];
    }
    return out;
}

// The name of a function the front end took for one of its built-ins: GLSL ES lets no source
// declare one, and the front end knows the built-ins of extensions WebGL does not have.
std::string builtInClash(std::string_view log) {
    static constexpr std::string_view kClash = "' : function name is redeclaration of existing name";
    const std::size_t at = log.find(kClash);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::size_t open = log.rfind('\'', at == 0 ? 0 : at - 1);
    return open == std::string_view::npos ? std::string() : std::string(log.substr(open + 1, at - open - 1));
}

bool parseOnce(std::string_view source, EShLanguage stage, ShaderTree& tree) {
    glslang::TShader shader(stage);
    const SourceText text(shader, source, stage);
    const auto messages = static_cast<EShMessages>(EShMsgKeepUncalled | EShMsgSuppressWarnings);
    tree.parsed = shader.parse(GetDefaultResources(), 100, EEsProfile, false, false, messages);
    if (!tree.parsed) {
        tree.log = shader.getInfoLog();
        // The parser's own stack runs out only on nesting far past the deepest tree.
        if (tree.log.find("memory exhausted") != std::string::npos) {
            tree.depth = std::numeric_limits<std::size_t>::max();
        }
        return false;
    }
    Reader reader(tree);
    TIntermNode* root = shader.getIntermediate()->getTreeRoot();
    root->traverse(&reader);
    tree.depth = static_cast<std::size_t>(std::max(0, reader.getMaxDepth()));
    if (shader.getIntermediate()->getVersion() == 100) {
        tree.loopLimitRefusal = loopAndIndexRefusal(root, source, stage == EShLangFragment);
    }
    if (std::any_of(tree.privates.begin(), tree.privates.end(),
                    [](const PrivateVariable& v) { return v.bytes > kLargestPrivateVariable; })) {
        declarationLines(source, stage, reader.uses, tree.privates);
    }
    return true;
}

// The tree is read from the preprocessor's output, so that a place the tree names is where that
// token stands in the text. A function of the source named as one of the front end's own built-ins
// is renamed (to a name no page may use) and the text read again, as many times as there are such
// names.
void parse(std::string_view source, bool fragment, ShaderTree& tree) {
    constexpr int kMostRenames = 64;
    const EShLanguage stage = fragment ? EShLangFragment : EShLangVertex;
    std::string text = preprocessed(source, stage);
    if (text.empty()) {
        // What the preprocessor refused, the parse says in its log.
        (void)parseOnce(source, stage, tree);
        return;
    }
    for (int renames = 0; !parseOnce(text, stage, tree); ++renames) {
        const std::string clash = builtInClash(tree.log);
        if (clash.empty() || renames == kMostRenames) {
            return;
        }
        text = renamed(text, clash, "webgl_own_" + clash);
        tree = ShaderTree{};
    }
}

struct ParseJob {
    std::string_view source;
    bool fragment;
    ShaderTree* tree;
};

} // namespace

ShaderTree readShaderTree(std::string_view source, bool fragment) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { glslang::InitializeProcess(); });
    ShaderTree tree;
    const std::size_t need = levels(source);
    if (need > kMostStack / kStackPerLevel) {
        tree.log = "ERROR: source nests past what the front end can hold\n";
        tree.depth = std::numeric_limits<std::size_t>::max();
        return tree;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::max(kLeastStack, need * kStackPerLevel));
    ParseJob job{source, fragment, &tree};
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* j = static_cast<ParseJob*>(argument);
            parse(j->source, j->fragment, *j->tree);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (made != 0) {
        tree.log = "ERROR: no thread to read the source on\n";
        return tree;
    }
    pthread_join(thread, nullptr);
    return tree;
}

bool everyLoopGuarded(std::string_view guarded, bool fragment) {
    const ShaderTree tree = readShaderTree(guarded, fragment);
    return tree.parsed && tree.loops == tree.guardedLoops;
}

std::string depthRefusal(const ShaderTree& tree) {
    return tree.depth > kDeepestTree ? "ERROR: Expression too complex.\n" : std::string();
}

std::string privateMemoryRefusal(const ShaderTree& tree) {
    if (tree.tooDeep) {
        return "ERROR: 0:" + std::to_string(tree.tooDeep->line) + ": '" + tree.tooDeep->member +
               "' : Reference of struct type " + tree.tooDeep->type +
               " exceeds maximum allowed nesting level of " + std::to_string(kDeepestStructure) + "\n";
    }
    const PrivateVariable* largest = nullptr;
    for (const PrivateVariable& variable : tree.privates) {
        if (variable.bytes > kLargestPrivateVariable &&
            (largest == nullptr ||
             (variable.line != 0 && (largest->line == 0 || variable.line < largest->line)))) {
            largest = &variable;
        }
    }
    if (largest != nullptr) {
        const std::string line = largest->line == 0 ? "?" : std::to_string(largest->line);
        return "ERROR: 0:" + line + ": '" + largest->name +
               "' : Size of declared private variable exceeds implementation-defined limit\n";
    }
    if (tree.privateBytes > kMostPrivateMemory) {
        return "ERROR: 0:?: '' : Total size of declared private variables exceeds implementation-defined "
               "limit\n";
    }
    return {};
}

} // namespace tovarin::webgl
