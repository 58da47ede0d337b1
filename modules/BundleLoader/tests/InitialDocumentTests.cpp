// The initial document: what is accepted, byte for byte, and one small
// rejected document per message.

#include "tovarin/bundle_loader/InitialDocument.h"

#include <array>
#include <gtest/gtest.h>

namespace tovarin::bundle_loader {
namespace {

// plain.svg is declared as an asset but left out of kSvg below, so tests can tell SVG detection by
// path from detection by the declared list.
const std::array<std::string_view, 3> kAssets = {"assets/logo.png", "assets/icon.svg", "assets/plain.svg"};
const std::array<std::string_view, 1> kSvg = {"assets/icon.svg"};

// Wraps the fragments in the canonical shell: no separator text between elements and exactly one
// final newline. The shell alone is 55 bytes long, which matters for the size limit tests.
std::string doc(std::string_view head, std::string_view body) {
    return "<!doctype html><html><head>" + std::string(head) + "</head><body>" + std::string(body) +
           "</body></html>\n";
}

os::Expected<InitialDocumentPlan, InitialDocumentError> parse(std::string_view bytes) {
    return parseInitialDocument(bytes, {kAssets, kSvg});
}

// Turns a parse result into one comparable string, so a document that is wrongly accepted shows up
// as "(accepted)" in the failure output instead of reading an error that does not exist.
std::string rejection(std::string_view bytes) {
    auto plan = parse(bytes);
    return plan ? std::string("(accepted)") : plan.error().message;
}

std::string repeat(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

// Builds distinct names in alphabetical order by counting in base 26: index 0 gives data-aaa, 25
// gives data-aaz and 31 gives data-abf. Repeated names would trip the duplicate check, and
// unsorted ones the canonical check, before a limit could be tested. Names stay within a to z for
// counts up to 676.
std::string attributes(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += " data-a" + std::string(1, static_cast<char>('a' + i / 26)) + std::string(1, static_cast<char>('a' + i % 26)) + "=\"\"";
    return out;
}

// The innermost div lies at depth divs + 2, since html and body enclose it. So 30 divs reach depth
// 32 and 31 divs reach 33.
std::string nested(std::size_t divs) {
    return repeat("<div>", divs) + repeat("</div>", divs);
}

// Pairs a document with the complete error text it must produce; the comparison is for equality,
// so a change of wording in the parser has to be repeated here.
struct RejectionCase {
    std::string document;
    std::string message;
};

// One document per message, each otherwise acceptable so that the named check is the one that fires.
std::vector<RejectionCase> rejectionCorpus() {
    // The common prefix of nearly all messages. The two data URL errors raised from within CSS are
    // written out in full because they come without it.
    const std::string P = "Initial document ";
    // Neighbouring entries often differ by one detail that selects the message. "a & b" has no
    // semicolon and is malformed, while "a & b;" is read up to the semicolon and is unknown. ID
    // next to id counts as a duplicate, so attribute names are compared without case, yet </DIV>
    // does not close <div>. The id shared by a title and a paragraph shows that ids are unique
    // across head and body. The javascript: case shows that neither capitals nor an embedded tab
    // hide the scheme.
    return {
        {doc("", "<p>" + std::string(65536, 'a') + "</p>"), P + "exceeds 64 KiB"},
        {"", P + "requires canonical <!doctype html>"},
        {"<!DOCTYPE html><html><head></head><body></body></html>\n", P + "requires canonical <!doctype html>"},
        {"\xEF\xBB\xBF" + doc("", ""), P + "must not contain a UTF-8 BOM"},
        {"<!doctype html><html><head></head><body>\r\n</body></html>\r\n", P + "contains a non-canonical carriage return"},
        {doc("", "\x80"), P + "is not valid UTF-8"},
        {doc("", "") + "\xE2\x82", P + "ends inside a UTF-8 scalar"},
        {doc("", "\xC3\x28"), P + "has an invalid UTF-8 continuation"},
        {doc("", "\xE0\x80\x80"), P + "contains an invalid Unicode scalar"},
        {doc("", "\x01"), P + "contains an invalid Unicode scalar"},
        {doc("", "\xC2\x85"), P + "contains an invalid Unicode scalar"},
        {doc("", "\xED\xA0\x80"), P + "contains an invalid Unicode scalar"},
        {"<!doctype html><!doctype html><html><head></head><body></body></html>\n", P + "rejects a second doctype"},
        {"<!doctype html>\n<html><head></head><body></body></html>\n", P + "expected an element"},
        {"<!doctype html><!-- c --><html><head></head><body></body></html>\n", P + "expected an element"},
        {doc("", nested(31)), P + "exceeds maximum depth"},
        {doc("", "<1a></1a>"), P + "contains a malformed name"},
        {doc("", repeat("<br>", 1022)), P + "exceeds maximum element count"},
        {doc("", "<br/>"), P + "canonical form forbids />"},
        {doc("", "<div ID=\"a\" id=\"b\"></div>"), P + "contains duplicate attribute id"},
        {doc("", "<button disabled></button>"), P + "canonical attributes are double quoted"},
        {doc("", "<p class='a'></p>"), P + "canonical attributes are double quoted"},
        {doc("", "<p class=\"a></p>"), P + "contains an unterminated attribute"},
        {doc("", repeat("<p" + attributes(32) + "></p>", 128) + "<p id=\"x\"></p>"), P + "exceeds maximum total attributes"},
        {doc("", "<p" + attributes(33) + "></p>"), P + "exceeds maximum attributes"},
        {"<!doctype html><html><head><style>a{}</head><body></body></html>\n", P + "contains an unclosed raw-text element"},
        {"<!doctype html><html><head></head><body><div>", P + "contains an unclosed element"},
        {doc("", "<div></DIV>"), P + "contains a mismatched closing tag"},
        {doc("", "<br></br>"), P + "contains a mismatched closing tag"},
        {doc("", "a & b"), P + "contains a malformed entity"},
        {doc("", "a &#; b"), P + "contains a malformed entity"},
        {doc("", "a & b;"), P + "contains an unknown entity"},
        {doc("", "&AMP;"), P + "contains an unknown entity"},
        {doc("", "&#10;"), P + "entity is not a valid non-control Unicode scalar"},
        {doc("", "&#xD800;"), P + "entity is not a valid non-control Unicode scalar"},
        {doc("", "&#99999999999;"), P + "entity is not a valid non-control Unicode scalar"},
        {doc("", "&#x;"), P + "entity is not a valid non-control Unicode scalar"},
        {doc("", "") + "x", P + "contains bytes after html"},
        {"<!doctype html><body></body>\n", P + "root is not html"},
        {"<!doctype html><html><head></head>\n<body></body></html>\n", P + "canonical html contains separator text"},
        {"<!doctype html><html><body></body><head></head></html>\n", P + "requires exact head then body"},
        {"<!doctype html><html><head></head></html>\n", P + "requires exact head then body"},
        {doc(" ", ""), P + "canonical head contains separator text"},
        {doc("<div></div>", ""), P + "rejects head element div"},
        {doc("<title>a</title><title>b</title>", ""), P + "title is invalid or duplicate"},
        {doc("<title><b></b></title>", ""), P + "title is invalid or duplicate"},
        {doc("<link href=\"assets/logo.png\" rel=\"stylesheet\">", ""), P + "rejects stylesheet links"},
        {doc("<link href=\"assets/logo.png\" rel=\"icon\"><link href=\"assets/logo.png\" rel=\"icon\">", ""),
         P + "icon is invalid or duplicate"},
        {doc("<link href=\"assets/logo.png\" rel=\"icon\" sizes=\"any\">", ""), P + "icon is invalid or duplicate"},
        {doc("<link href=\"assets/none.png\" rel=\"icon\">", ""),
         P + "favicon assets/none.png is not a declared packaged asset"},
        {doc("<meta content=\"x\">", ""), P + "meta is not canonical"},
        {doc("<meta charset=\"UTF-8\">", ""), P + "has invalid or duplicate charset"},
        {doc("<meta charset=\"utf-8\"><meta charset=\"utf-8\">", ""), P + "has invalid or duplicate charset"},
        {doc("<meta content=\"a\" name=\"viewport\"><meta content=\"b\" name=\"viewport\">", ""),
         P + "duplicates viewport"},
        {doc("<meta content=\"a\" name=\"theme-color\"><meta content=\"b\" name=\"theme-color\">", ""),
         P + "duplicates theme-color"},
        {doc("<meta content=\"a\" name=\"description\">", ""), P + "rejects meta name"},
        {doc("", "<p title=\"t\" class=\"a\"></p>"), P + "bytes are not canonical"},
        {doc("", "&nbsp;"), P + "bytes are not canonical"},
        {doc("", "").substr(0, doc("", "").size() - 1), P + "bytes are not canonical"},
        {doc("", "") + "\n", P + "bytes are not canonical"},
        // The CSS of style elements and style attributes.
        {doc("<style>/* open</style>", ""), P + "CSS contains an unterminated comment"},
        {doc("<style>a{content:\"x\ny\"}</style>", ""), P + "CSS contains a bad string"},
        {doc("<style>a{content:\"x}</style>", ""), P + "CSS contains an unterminated string"},
        {doc("", "<p style=\"background:url(a b)\"></p>"), P + "CSS contains an invalid url()"},
        {doc("<style>a{background:url(assets/logo.png</style>", ""), P + "CSS contains an unterminated url()"},
        {doc("<style>@font-face{src(assets/logo.png)}</style>", ""), P + "CSS contains an invalid src()"},
        {doc("<style>@IMPORT 'x.css';</style>", ""), P + "CSS contains an unresolved @import"},
        {doc("<style>a{background:url(ASSETS/LOGO.PNG)}</style>", ""),
         P + "CSS contains an unpackaged url(): ASSETS/LOGO.PNG"},
        {doc("<style>a{background:url(data:nocomma)}</style>", ""), "Invalid SVG data URL header"},
        {doc("<style>a{background:url(\"data:image/png;base64,A!==\")}</style>", ""), "Invalid SVG data URL base64"},
        // The body's content model, attributes and scripts.
        {doc("", "<table>x</table>"), P + "rejects text in table"},
        {doc("", "<svg>x</svg>"), P + "rejects text in svg"},
        {doc("", "<svg><div></div></svg>"), P + "rejects SVG child div"},
        {doc("", "<svg><g><stop></stop></g></svg>"), P + "rejects SVG child stop"},
        {doc("", "<table><col></table>"), P + "rejects col in table"},
        {doc("", "<table><tr><p></p></tr></table>"), P + "rejects p in tr"},
        {doc("", "<select><option><b></b></option></select>"), P + "rejects b in option"},
        {doc("", "<div><td></td></div>"), P + "rejects misplaced td"},
        {doc("", "<circle></circle>"), P + "rejects body element circle"},
        {doc("", "<div><script src=\"main.js\" type=\"module\"></script></div>"),
         P + "module entry marker must be a direct body child"},
        {doc("", "<script src=\"a.js\" type=\"module\"></script><script src=\"b.js\" type=\"module\"></script>"),
         P + "module entry marker is invalid or duplicate"},
        {doc("", "<script type=\"module\">run()</script>"), P + "module entry marker is invalid or duplicate"},
        {doc("", "<script type=\"text/plain\"></script>"), P + "rejects script type"},
        {doc("", "<script src=\"a.js\">run()</script>"), P + "external classic script has a body"},
        {doc("", "<script src=\"../a.js\"></script>"), P + "script source must be a safe local path"},
        {doc("", "<script src=\"a.js?x\"></script>"), P + "script source must be a safe local path"},
        {doc("", "<script src=\"https:a.js\"></script>"), P + "script source must be a safe local path"},
        {doc("", "<script src=\"lib/\"></script>"), P + "script source must be a safe local path"},
        {doc("", "<script src=\"a/./b.js\"></script>"), P + "script source must be a safe local path"},
        {doc("", "<script async=\"\" src=\"a.js\"></script>"), P + "rejects script attribute async"},
        {doc("", "<div xmlns=\"x\"></div>"), P + "rejects body attribute xmlns"},
        {doc("", "<div data-a:b=\"x\"></div>"), P + "rejects body attribute data-a:b"},
        {doc("", "<input min=\"1\" type=\"checkbox\">"), P + "rejects body attribute min"},
        {doc("", "<div hidden=\"hidden\"></div>"), P + "boolean attribute is not canonical"},
        {doc("", "<svg xmlns=\"http://www.w3.org/1999/xhtml\"></svg>"),
         P + "SVG xmlns must be http://www.w3.org/2000/svg"},
        {doc("", "<svg><path fill=\"url(paint.svg#grad)\"></path></svg>"),
         P + "SVG paint requires a fragment-local url(#id)"},
        {doc("", "<svg><path stroke=\"url(#)\"></path></svg>"), P + "SVG paint requires a fragment-local url(#id)"},
        {doc("<style type=\"text/less\"></style>", ""), P + "style type must be text/css"},
        {doc("", "<img src=\"assets/none.png\">"), P + "img src is not a declared packaged asset"},
        {doc("", "<a href=\"JAVA\tSCRIPT:alert(1)\"></a>"), P + "rejects unsafe javascript: URL"},
        {doc("", "<input type=\"text\">"), P + "input type is unsupported"},
        {doc("", "<input>"), P + "input type is unsupported"},
        {doc("<title id=\"a\"></title>", "<p id=\"a\"></p>"), P + "contains duplicate or empty id"},
        {doc("", "<p id=\"\"></p>"), P + "contains duplicate or empty id"},
        {doc("", "<button type=\"menu\"></button>"), P + "button type must be button, submit or reset"},
        {doc("", "<canvas width=\"0800\"></canvas>"), P + "canvas dimension is invalid"},
        {doc("", "<img height=\"16385\" src=\"assets/logo.png\">"), P + "canvas dimension is invalid"},
    };
}

TEST(InitialDocumentRejections, EveryMessageHasItsDocument) {
    // EXPECT rather than ASSERT lets the whole corpus run after a mismatch. The printed document
    // is cut to 200 characters because some entries are around 64 KiB long.
    for (const auto& each : rejectionCorpus())
        EXPECT_EQ(rejection(each.document), each.message) << each.document.substr(0, 200);
}

// Each input breaks at least two rules, and the message returned tells which check ran first.
// Reordering the byte checks in the parser would change these answers even though the inputs would
// still be refused.
TEST(InitialDocumentRejections, ByteChecksComeFirstInTheirOrder) {
    // CR LF before any UTF-8 or doctype check; an oversized document before everything.
    EXPECT_EQ(rejection("\r\n\x80"), "Initial document contains a non-canonical carriage return");
    // 65537 is one byte over the limit, and each of those bytes is also a forbidden carriage
    // return.
    EXPECT_EQ(rejection(std::string(65537, '\r')), "Initial document exceeds 64 KiB");
    // The byte order mark is reported although a carriage return follows it.
    EXPECT_EQ(rejection("\xEF\xBB\xBF\r"), "Initial document must not contain a UTF-8 BOM");
    // The stray continuation byte also displaces the doctype, but the encoding error wins.
    EXPECT_EQ(rejection("\x80<!doctype html>"), "Initial document is not valid UTF-8");
}

// Accepts documents exactly at each limit; the rejection corpus holds the matching documents just
// beyond them.
TEST(InitialDocument, LimitsAreInclusive) {
    // The streamed rejection text is evaluated only when the expectation fails, so the second
    // parse costs nothing on success.
    EXPECT_TRUE(parse(doc("", nested(30)))) << rejection(doc("", nested(30)));
    // html, head and body count too: 1021 + 3 = 1024 elements pass, while the corpus uses 1022 br
    // elements to reach 1025.
    EXPECT_TRUE(parse(doc("", repeat("<br>", 1021))));
    EXPECT_TRUE(parse(doc("", "<p" + attributes(32) + "></p>")));
    // 128 paragraphs with 32 attributes each make 4096 in total, and the corpus adds a single id
    // to reach 4097. At 391 bytes per paragraph the document is 50103 bytes long, so the size
    // limit does not interfere.
    EXPECT_TRUE(parse(doc("", repeat("<p" + attributes(32) + "></p>", 128))));
    // The shell with an empty paragraph takes 62 bytes, which leaves 65474 letters of padding.
    // Deriving the count from doc() keeps the total right if the shell changes.
    const std::string exactly = doc("", "<p>" + std::string(65536 - doc("", "<p></p>").size(), 'a') + "</p>");
    // Guards the arithmetic above: a shorter document would pass the next check without touching
    // the limit.
    ASSERT_EQ(exactly.size(), 65536u);
    EXPECT_TRUE(parse(exactly));
}

// Acceptance means that the input equals its own canonical serialization. A document can be well
// formed and still be refused because the parser would write it differently.
TEST(InitialDocument, AcceptsOnlyItsCanonicalForm) {
    const std::string minimal = "<!doctype html><html><head></head><body></body></html>\n";
    auto plan = parse(minimal);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->canonicalBytes(), minimal);
    EXPECT_FALSE(plan->usesSvgImages());

    // Text keeps its quote, attribute values keep their greater-than sign, raw text stays raw.
    const std::string rich = doc("<meta charset=\"utf-8\"><meta content=\"width=device-width\" name=\"viewport\">"
                                 "<title>A &amp; B</title><link href=\"assets/logo.png\" rel=\"icon\">"
                                 "<style>a > b { color: red }</style><script>if (a<b) go();</script>",
                                 "<p class=\"x\" data-q=\"&quot;&amp;&lt;>\" onclick=\"go()\">say \"hi\" &lt;3</p>"
                                 "<img alt=\"\" src=\"assets/logo.png\"><canvas height=\"0\" width=\"16384\"></canvas>"
                                 "<input max=\"9\" min=\"1\" type=\"range\"><button type=\"submit\"></button>"
                                 "<table>\n<tr><td colspan=\"2\">c</td></tr></table>"
                                 "<select><option selected=\"\">o</option></select>"
                                 "<svg viewbox=\"0 0 1 1\" xmlns=\"http://www.w3.org/2000/svg\"><title>t</title>"
                                 "<path d=\"M0 0\" fill=\"URL( '#grad' )\"></path><lineargradient id=\"grad\">"
                                 "<stop offset=\"0\"></stop></lineargradient></svg>"
                                 "<script src=\"./lib/a.js\"></script><script src=\"main.js\" type=\"module\"></script>");
    // The document gathers constructs that must survive unchanged: sorted attributes, a newline
    // directly inside a table, where letters would be rejected, the canvas bounds 0 and 16384, and
    // a paint reference with capitals, spaces and quotes around its fragment.
    plan = parse(rich);
    ASSERT_TRUE(plan) << plan.error().message;
    // Comparing the whole text catches a serializer that drops or re-escapes anything, which
    // acceptance alone might not show.
    EXPECT_EQ(plan->canonicalBytes(), rich);
    EXPECT_EQ(rejection(doc("", "<p class=\"x>y\"></p>")), "(accepted)");
    // The reference decodes to the letter A, which the canonical form writes literally, so the
    // bytes differ. The same goes for a second space between the tag name and an attribute.
    EXPECT_EQ(rejection(doc("", "<p class=\"&#x41;\"></p>")), "Initial document bytes are not canonical");
    EXPECT_EQ(rejection(doc("", "<p  class=\"a\"></p>")), "Initial document bytes are not canonical");
}

// Covers three ways to refer to an SVG image: an asset on the declared SVG list, an asset
// recognised only by its path, and a data URL with the SVG MIME type. One such reference is enough
// to mark the plan and raise the contract version it requires.
TEST(InitialDocument, SvgImageReferencesMarkThePlan) {
    for (const std::string body : {"<img src=\"assets/icon.svg\">", "<p style=\"background:url(assets/plain.svg)\"></p>",
                                   "<img src=\"data:image/svg+xml,%3Csvg%3E\">"}) {
        auto plan = parse(doc("", body));
        ASSERT_TRUE(plan) << body << ": " << plan.error().message;
        EXPECT_TRUE(plan->usesSvgImages()) << body;
        EXPECT_EQ(plan->requiredContract().version, 13u);
        EXPECT_EQ(plan->requiredContract().reason, "OLV-1050 SVG images");
    }
    // A fragment and a PNG data URL within one declaration are both allowed and neither counts as
    // an SVG image.
    auto plan = parse(doc("", "<p style=\"background:url(#clip) url(data:image/png;base64,AAAA)\"></p>"));
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_FALSE(plan->usesSvgImages());
}

// A node path starts with 0 for head or 1 for body, followed by child indexes at each level. Text
// nodes take an index as well, so inserting text before a script changes its path.
TEST(InitialDocumentPlan, ListsScriptsWithTheirPathsFromHtml) {
    auto plan = parse(doc("<title>T</title><script src=\"boot.js\"></script>",
                          "x<script>run();</script><div><script></script></div><script src=\"main.js\" type=\"module\"></script>"));
    ASSERT_TRUE(plan) << plan.error().message;
    const auto scripts = plan->scripts();
    ASSERT_EQ(scripts.size(), 4u);
    // The title is child 0 of head, so the script is child 1.
    EXPECT_EQ(scripts[0].nodePath, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(scripts[0].kind, "classic-src");
    EXPECT_EQ(scripts[0].sourceUrl, "boot.js");
    // The text "x" is child 0 of body and pushes the first inline script to index 1.
    EXPECT_EQ(scripts[1].nodePath, (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(scripts[1].kind, "classic-inline");
    // An inline script has no URL of its own and is reported under index.html, with its code in
    // the text field.
    EXPECT_EQ(scripts[1].sourceUrl, "index.html");
    EXPECT_EQ(scripts[1].text, "run();");
    // Body child 2 is the div, and the script is its first child. It is listed even though it is
    // empty, so consumers must accept empty text.
    EXPECT_EQ(scripts[2].nodePath, (std::vector<std::uint64_t>{1, 2, 0}));
    EXPECT_EQ(scripts[2].text, "");
    // type="module" turns the script into the module entry; a src without it stays classic-src.
    EXPECT_EQ(scripts[3].kind, "module-entry");
    EXPECT_EQ(scripts[3].sourceUrl, "main.js");
}

// The highest version among the matching rules wins. Between rules of equal version the element
// that comes first in the document supplies the reason, which is why swapping img and svg below
// swaps the expected reason.
TEST(InitialDocumentPlan, RequiredContractTakesTheFirstHighestRule) {
    struct Case {
        std::string body;
        std::uint32_t version;
        std::string reason;
    };
    // The element rule counts html, head and body: 254 br elements make 257 and need version 9,
    // while 253 make exactly 256 and stay at version 1. With onclick and a table together, 13
    // beats 11 although the attribute comes first.
    const std::vector<Case> cases = {
        {"", 1, ""},
        {repeat("<br>", 254), 9, "initial document over 256 elements"},
        {repeat("<br>", 253), 1, ""},
        {"<p onclick=\"go()\"></p>", 11, "initial document on* attributes"},
        {"<p onclick=\"go()\"></p><table></table>", 13, "initial document tables"},
        {"<img alt=\"\"><svg></svg>", 13, "initial document image without src"},
        {"<svg></svg><img alt=\"\">", 13, "initial document inline SVG"},
        {"<select></select>", 13, "initial document select controls"},
        {"<input type=\"range\">", 13, "initial document range input"},
        {"<select></select><img src=\"assets/icon.svg\">", 13, "initial document select controls"},
    };
    for (const auto& each : cases) {
        auto plan = parse(doc("", each.body));
        ASSERT_TRUE(plan) << each.body << ": " << plan.error().message;
        const auto answer = plan->requiredContract();
        EXPECT_EQ(answer.version, each.version) << each.body;
        EXPECT_EQ(answer.reason, each.reason) << each.body;
    }
    // The link needs no more than version 1 by itself, so any higher answer below must come from
    // the rule passed in.
    auto plan = parse(doc("", "<a href=\"x\"></a>"));
    ASSERT_TRUE(plan);
    // This rule matches the href of an a element only when the value is "x", as it is in the
    // document, so version 20 applies.
    const InitialDocumentContractRequirement byValue{InitialDocumentContractRequirement::Kind::Attribute, "href", 0, 20,
                                                     "links", "a", "x", true};
    EXPECT_EQ(plan->requiredContract(std::span(&byValue, 1)).version, 20u);
    // Differs only in the wanted value "y"; the rule no longer matches and the answer falls back
    // to version 1.
    const InitialDocumentContractRequirement otherValue{InitialDocumentContractRequirement::Kind::Attribute, "href", 0, 20,
                                                        "links", "a", "y", true};
    EXPECT_EQ(plan->requiredContract(std::span(&otherValue, 1)).version, 1u);
    // A default-constructed plan answers these two queries with neutral results, whereas asking it
    // for materialization JSON throws.
    EXPECT_EQ(InitialDocumentPlan().requiredContract().version, 1u);
    EXPECT_TRUE(InitialDocumentPlan().scripts().empty());
}

// The output is compared as text, so key order and the absence of whitespace are part of the
// contract. Keys are sorted, attributes are name and value pairs in an array, text nodes carry
// only "x", and empty lists are written out instead of being left out.
TEST(InitialDocumentPlan, MaterializationJsonIsCompactAndOrdered) {
    auto plan = parse("<!doctype html><html lang=\"en\"><head><title>T</title></head><body><p class=\"a\">Loading</p>"
                      "</body></html>\n");
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->materializationJson(),
              R"({"html":{"a":[["lang","en"]],"body":[{"a":[["class","a"]],"c":[{"x":"Loading"}],"e":"p"}],)"
              R"("bodyAttributes":[],"head":[{"a":[],"c":[{"x":"T"}],"e":"title"}],"headAttributes":[]}})");

    // SVG names are lowercase in the canonical document but regain their mixed case in the JSON,
    // as in viewBox and linearGradient. Elements inside svg carry the namespace, and the paragraph
    // after it does not. The accented letter stays raw UTF-8, while the quote and the backslash
    // are escaped.
    plan = parse(doc("", "<svg viewbox=\"0 0 1 1\"><lineargradient gradientunits=\"userSpaceOnUse\"></lineargradient>"
                         "</svg><p>\xC3\xA9\"\\</p>"));
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->materializationJson(),
              R"({"html":{"a":[],"body":[{"a":[["viewBox","0 0 1 1"]],"c":[{"a":[["gradientUnits","userSpaceOnUse"]],)"
              R"("c":[],"e":"linearGradient","ns":"http://www.w3.org/2000/svg"}],"e":"svg","ns":"http://www.w3.org/2000/svg"},)"
              "{\"a\":[],\"c\":[{\"x\":\"\xC3\xA9\\\"\\\\\"}],\"e\":\"p\"}],"
              R"("bodyAttributes":[],"head":[],"headAttributes":[]}})");
    // There is no document to describe in an empty plan, so this is reported as a misuse by the
    // caller and not as an empty object.
    EXPECT_THROW((void)InitialDocumentPlan().materializationJson(), std::logic_error);
}

// Checks the references a stylesheet makes and whether any of them is an SVG image. Fragments and
// data URLs need no declaration; other url() targets must match a declared asset after CSS escapes
// are decoded.
TEST(Stylesheets, ReferencesMustBeDeclaredFragmentsOrDataUrls) {
    struct Case {
        std::string css;
        std::string outcome; // "svg", "plain" or the message
    };
    const std::string P = "Initial document CSS contains ";
    // In the escaped cases \73 is "s", and the space after it only ends the escape, so as\73 ets
    // reads as assets. Likewise \72 is "r" and \69 is "i", which means that an escaped url or
    // @import is still recognised. A data URL labelled text/plain counts as SVG when its content
    // starts with an svg tag. Input ending right after "url(" is unterminated, but ending after a
    // value and spaces is invalid.
    const std::vector<Case> cases = {
        {"a { background: url('assets/logo.png') }", "plain"},
        {"a { background: url( \"assets/logo.png\" ) }", "plain"},
        {"a { background: url(  assets/logo.png  ) }", "plain"},
        {"a { background: url(assets/icon.svg) }", "svg"},
        {"a { background: url(assets/plain.svg) }", "svg"},
        {"a { background: url(#clip) }", "plain"},
        {"a { background: url(data:image/png;base64,AAAA) }", "plain"},
        {"a { background: url(\"data:image/svg+xml;utf8,<svg></svg>\") }", "svg"},
        {"a { background: url(\"data:image/svg+xml ; base64,PHN2Zz4=\") }", "svg"},
        {"a { background: url(\"data:text/plain,<svg>\") }", "svg"},
        {"a { b: url(as\\73 ets/logo.png) }", "plain"},
        {"a { b: url(as\\73 ets/none.png) }", P + "an unpackaged url(): assets/none.png"},
        {"a { b: u\\72l(assets/logo.png) }", "plain"},
        {"a { b: url('assets/logo.png' x) }", P + "an invalid url()"},
        {"a { b: url(a\"b) }", P + "an invalid url()"},
        {"a { b: url(", P + "an unterminated url()"},
        {"a { b: url(  ", P + "an unterminated url()"},
        {"a { b: url(x  ", P + "an invalid url()"},
        {"@import url(x.css);", P + "an unresolved @import"},
        {"@\\69mport 'x.css';", P + "an unresolved @import"},
        {"a { b: 'x\\\ny' }", "plain"},
        {"a { b: -1e+3px 50% .5 #fff }", "plain"},
        {"a { content: \"unclosed }", P + "an unterminated string"},
    };
    for (const auto& each : cases) {
        std::string outcome;
        try {
            // Folds three results into one string: true becomes "svg", false becomes "plain", and
            // an exception becomes its message.
            outcome = validateCssReferences(each.css, kAssets, kSvg) ? "svg" : "plain";
        } catch (const std::runtime_error& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, each.outcome) << each.css;
    }
    // The payload alone is 64 MiB (67108864 bytes), and the data URL header comes on top of that.
    std::string huge = "a{b:url(\"data:image/svg+xml,";
    huge.append(67108864, 'a');
    huge += "\")}";
    // The inner handler checks the message and rethrows, because EXPECT_THROW sees only the type.
    // Without the rethrow the outer check would report that nothing was thrown.
    EXPECT_THROW(
        {
            try {
                (void)validateCssReferences(huge, kAssets, kSvg);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "SVG data URL exceeds encoded budget");
                throw;
            }
        },
        std::runtime_error);
    // Here the part before the comma is what is too long, with 4097 letters. Only the exception
    // type is checked.
    EXPECT_THROW((void)validateCssReferences("a{b:url(data:" + std::string(4097, 'a') + ",x)}", kAssets, kSvg),
                 std::runtime_error);
}

// Each row sets one of path, MIME type and bytes, apart from the last, so a true result can be
// traced to a single source of evidence.
TEST(SvgImages, MimeTypePathOrSniffedBytes) {
    // The returned span only views the characters, so the text behind it must outlive the call.
    const auto bytes = [](std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); };
    struct Case {
        std::string_view path, mime, bytes;
        bool svg;
    };
    // The declaration and its newline take 6 + 510 + 3 = 519 bytes, which puts the svg tag too far
    // in to be found. The string is a named local because the case table keeps only a view of it.
    const std::string longDeclaration = "<?xml " + std::string(510, ' ') + "?>\n<svg>";
    // The MIME type is matched without case and without its parameters, but not as a mere prefix.
    // The path suffix ignores case and a query, and it needs the dot. In the bytes, a byte order
    // mark, spaces and an XML declaration may precede the tag; the name may be followed by a
    // space, ">" or the end of input, but not by a tab or another letter.
    const std::vector<Case> cases = {
        {"", "IMAGE/SVG+XML; charset=utf-8", "", true},
        {"", "image/svg+xmlx", "", false},
        {"a/i.SVG?v=1", "", "", true},
        {".svg", "", "", true},
        {"svg", "", "", false},
        {"", "", "<?xml version=\"1.0\"?>\n<svg xmlns=\"x\">", true},
        {"", "", "\xEF\xBB\xBF <svg>", true},
        {"", "", "<svg", true},
        {"", "", "<svg\tx>", false},
        {"", "", "<svgx>", false},
        {"", "", longDeclaration, false},
        {"", "image/png", "plain", false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(isSvgImageSource(each.path, each.mime, bytes(each.bytes)), each.svg) << each.path << each.mime << each.bytes;
}

// Maps the lowercase names of the canonical document back to the spelling SVG uses, for elements
// and attributes alike. A name without capitals, such as path, comes back unchanged.
TEST(InitialDocument, SvgNamesRegainTheirCase) {
    EXPECT_EQ(detail::initialDocumentSvgName("radialgradient"), "radialGradient");
    EXPECT_EQ(detail::initialDocumentSvgName("preserveaspectratio"), "preserveAspectRatio");
    EXPECT_EQ(detail::initialDocumentSvgName("spreadmethod"), "spreadMethod");
    EXPECT_EQ(detail::initialDocumentSvgName("path"), "path");
}

} // namespace
} // namespace tovarin::bundle_loader
