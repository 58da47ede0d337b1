// The CSS Syntax Level 3 parser: rules, declarations and component values, with the standard's
// error recovery (an invalid rule or declaration is dropped up to the next point of recovery).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CSS/Syntax/Token.h"
#include "CSS/Syntax/Tokenizer.h"

namespace ui_web::css {

struct Declaration {
    std::string name;      // ASCII-lowercased unless a custom property
    ComponentValues value; // without the !important and surrounding whitespace
    std::string rawValue;  // the value's source text, trimmed (custom properties keep this)
    bool important = false;
};

struct Rule {
    enum class Kind : uint8_t { Qualified, At };
    Kind kind = Kind::Qualified;
    std::string name; // at-rule name, lowercased
    ComponentValues prelude;
    bool hasBlock = false;
    size_t blockStart = 0, blockEnd = 0; // byte range of the {} block's contents in the source
};

// One item of a style rule's block: a declaration, or a nested rule (at-rule or style rule).
struct BlockItem {
    bool isRule = false;
    Declaration declaration;
    Rule rule;
};

class Parser {
public:
    explicit Parser(std::string_view input);

    // Parse a stylesheet (top-level: CDO and CDC are ignored).
    std::vector<Rule> parseAStylesheet();
    std::vector<Rule> parseAListOfRules();
    // Parse a list of declarations (a style attribute or a block's contents). At-rules and
    // qualified rules in it are dropped.
    std::vector<Declaration> parseAListOfDeclarations();
    // Parse a style rule's block: declarations with nested rules among them, in source order.
    std::vector<BlockItem> parseABlocksContents();
    // Parse a list of component values.
    ComponentValues parseAListOfComponentValues();

private:
    const Token& next();
    void reconsume() { reconsume_ = true; }
    std::vector<Rule> consumeAListOfRules(bool topLevel);
    bool consumeAnAtRule(Rule& rule);
    bool consumeAQualifiedRule(Rule& rule);
    ComponentValue consumeAComponentValue();
    void consumeASimpleBlock(ComponentValue& block);
    void consumeAFunction(ComponentValue& function);
    void skipBlock();
    // After the name token: the colon and the value up to the next top-level semicolon. False when
    // there is no colon; `block` tells whether the value holds a top-level {} block.
    bool consumeADeclaration(Declaration& decl, bool& block);
    void rewindTo(size_t offset);
    size_t offset() const { return lastStart_; }

    std::string_view input_;
    Tokenizer tokenizer_;
    Token current_;
    bool reconsume_ = false;
    size_t lastStart_ = 0; // byte offset where the current token starts
    size_t lastEnd_ = 0;   // byte offset after the current token
};

std::vector<Rule> parseAStylesheet(std::string_view css);
// A nested rule list (a grouping rule's block contents).
std::vector<Rule> parseAListOfRules(std::string_view css);
std::vector<Declaration> parseAListOfDeclarations(std::string_view css);
std::vector<BlockItem> parseABlocksContents(std::string_view css);
ComponentValues parseAListOfComponentValues(std::string_view css);
// Turn a block's component values into declarations (used for already parsed rule blocks).
std::vector<Declaration> parseDeclarationsFromSource(std::string_view source);

// Serialisation helpers of CSSOM.
std::string serializeIdentifier(std::string_view ident);
std::string serializeString(std::string_view s);
// Text of component values, tokens separated as the source had them (whitespace collapsed).
std::string serializeComponentValues(const ComponentValues& values);
void serializeComponentValue(const ComponentValue& value, std::string& out);
std::string formatNumber(double value);

// Drop leading and trailing whitespace tokens.
ComponentValues trimWhitespace(const ComponentValues& values);
void trimWhitespaceInPlace(ComponentValues& values);
// Split at top-level commas.
std::vector<ComponentValues> splitByComma(const ComponentValues& values);

} // namespace ui_web::css
