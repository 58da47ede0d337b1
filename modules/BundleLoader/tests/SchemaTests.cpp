/*
 * Tests schema loading and validation: which error is reported and where, how numbers are typed,
 * how file-based slots share compiled schemas, and whether the player's own schemas accept
 * generated bundles. Most tests put a schema into a SchemaValidator, run validateSchema on a
 * document and look at the InstallFailure it throws. The schema has to be set before validation,
 * and a document that passes produces no exception.
 */
#include "ManifestSchemas.h"
#include "TestBundles.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovarin::bundle_loader {
namespace {

using testing::ScratchDirectory;

// Returns the failure message, or an empty string when the document is accepted. On the way it
// checks that the error code and path given to validateSchema come back unchanged in the
// exception.
std::string failureOf(const nlohmann::json& schema, const nlohmann::json& document) {
    SchemaValidator validator;
    validator.setRootSchema(schema);
    try {
        validateSchema(validator, document, BundleInstallErrorCode::manifestSchema, "/b/game.json");
    } catch (const InstallFailure& failure) {
        EXPECT_EQ(failure.code, BundleInstallErrorCode::manifestSchema);
        EXPECT_EQ(failure.path, "/b/game.json");
        return failure.message;
    }
    return "";
}

TEST(ManifestSchemas, ReportsOnlyTheFirstErrorAtItsEscapedPointer) {
    // Two member names hold characters that a JSON pointer must escape: "a/b" becomes a~1b and
    // "m~n" becomes m~0n. Unescaped, /x/a/b would name a member b inside a.
    const nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"x", {{"type", "object"}, {"properties", {{"a/b", {{"type", "integer"}}}}}}},
          {"m~n", {{"type", "string"}}},
          {"list", {{"type", "array"}, {"items", {{"type", "integer"}}}}}}}};
    EXPECT_EQ(failureOf(schema, {{"x", {{"a/b", 1}}}, {"m~n", "s"}}), "");
    EXPECT_TRUE(
        failureOf(schema, {{"x", {{"a/b", "no"}}}}).starts_with("Schema validation failed at /x/a~1b: "));
    EXPECT_TRUE(failureOf(schema, {{"m~n", 1}}).starts_with("Schema validation failed at /m~0n: "));
    // Array positions count from zero: 1 passes and 2.5 at index 1 is reported.
    EXPECT_TRUE(failureOf(schema, {{"list", {1, 2.5}}}).starts_with("Schema validation failed at /list/1: "));
    // The document itself is the wrong type here, and its location is written as "/".
    EXPECT_TRUE(failureOf(schema, nlohmann::json::array()).starts_with("Schema validation failed at /: "));
    // Two failing members: one message, naming one location.
    const std::string two = failureOf(schema, {{"m~n", 1}, {"list", {"a"}}});
    EXPECT_EQ(two.find("Schema validation failed at "), 0u);
    // Searching from position 1 skips the match at 0, so a second report in the same message would
    // be found.
    EXPECT_EQ(two.find("Schema validation failed at ", 1), std::string::npos);
}

// The documents are parsed from text because the spelling sets the number's type: 12 is stored as
// an integer and 12.0 as a float, which the schema must refuse although the values are equal.
TEST(ManifestSchemas, IntegersAreIntegersNotWholeFloats) {
    const nlohmann::json schema = {{"type", "object"},
                                   {"properties", {{"bytes", {{"type", "integer"}, {"minimum", 0}}}}}};
    EXPECT_EQ(failureOf(schema, nlohmann::json::parse(R"({"bytes":12})")), "");
    EXPECT_NE(failureOf(schema, nlohmann::json::parse(R"({"bytes":12.0})")), "");
    EXPECT_NE(failureOf(schema, nlohmann::json::parse(R"({"bytes":-1})")), "");
}

TEST(ManifestSchemas, LoadingDropsTheMetaSchemaAndRefusesNonObjects) {
    ScratchDirectory scratch;
    testing::writeFile(scratch.path() / "s.json",
                       R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object"})");
    const nlohmann::json loaded = loadSchema(scratch.path() / "s.json");
    EXPECT_FALSE(loaded.contains("$schema"));
    testing::writeFile(scratch.path() / "a.json", "[]");
    // A schema that isn't an object is an invalid_argument, not an InstallFailure, so callers that
    // catch only the latter won't see it.
    EXPECT_THROW((void)loadSchema(scratch.path() / "a.json"), std::invalid_argument);
    // The member "type" appears twice, which must be refused rather than settled by keeping one of
    // them.
    testing::writeFile(scratch.path() / "d.json", R"({"type":"object","type":"array"})");
    // Written as try and catch because the exception's code is checked, not just its type.
    try {
        (void)loadSchema(scratch.path() / "d.json");
        FAIL();
    } catch (const InstallFailure& failure) {
        EXPECT_EQ(failure.code, BundleInstallErrorCode::invalidJson);
    }
}

// Slots read from files share a compiled schema only when the bytes match: a file rewritten
// between two installers, or two files at different paths, must each validate by their own text.
TEST(ManifestSchemas, FileSlotsShareACompiledSchemaOnlyForTheSameBytes) {
    ScratchDirectory scratch;
    // Only an InstallFailure means "rejected"; another exception would leave the lambda and fail
    // the test.
    const auto accepts = [](const SchemaValidator& slot, const char* text) {
        try {
            validateSchema(slot, {{"s", text}}, BundleInstallErrorCode::manifestSchema, "/b/game.json");
            return true;
        } catch (const InstallFailure&) {
            return false;
        }
    };
    // The two texts have equal length and differ in a single letter, so comparing sizes couldn't
    // tell them apart.
    const char* onlyA = R"({"properties":{"s":{"type":"string","pattern":"^a+$"}}})";
    const char* onlyB = R"({"properties":{"s":{"type":"string","pattern":"^b+$"}}})";
    testing::writeFile(scratch.path() / "one.json", onlyA);
    testing::writeFile(scratch.path() / "two.json", onlyA);
    // Held by pointer so that it can be destroyed while the slot with the same bytes is still in
    // use.
    auto first = std::make_unique<SchemaValidator>();
    first->setRootSchemaFile(scratch.path() / "one.json");
    SchemaValidator same;
    same.setRootSchemaFile(scratch.path() / "two.json");
    // The path stays the same while the bytes change, after first has already read the old text.
    testing::writeFile(scratch.path() / "one.json", onlyB);
    SchemaValidator rewritten;
    rewritten.setRootSchemaFile(scratch.path() / "one.json");
    struct Case {
        const SchemaValidator* slot;
        const char* text;
        bool accepted;
    };
    // first keeps the schema it read, so it still takes "aa" and refuses "bb" after the rewrite.
    // rewritten, loaded from the same path, gives the opposite answers.
    for (const Case& c : {Case{first.get(), "aa", true}, Case{first.get(), "bb", false}, Case{&same, "aa", true},
                          Case{&rewritten, "aa", false}, Case{&rewritten, "bb", true}})
        EXPECT_EQ(accepts(*c.slot, c.text), c.accepted) << c.text;
    // Destroying one slot must leave the other working, whether or not they shared a compiled
    // schema.
    first.reset();
    EXPECT_TRUE(accepts(same, "aa"));
    EXPECT_FALSE(accepts(same, "ab"));
}

TEST(ManifestSchemas, EveryPlayerSchemaCompilesAndAcceptsItsGeneratedBundles) {
    const auto folder = testing::playerSchemaFolder();
    // Goes through loadSchema, so the player's files also pass its checks before they are
    // compiled.
    const auto compile = [&](const char* name) {
        SchemaValidator validator;
        validator.setRootSchema(loadSchema(folder / name));
        return validator;
    };
    // Pairs each manifest schema with the provenance schema of the same bundle form; profiles 3
    // and 4 share one provenance schema.
    const struct {
        const char* game;
        const char* provenance;
        testing::BundleForm form;
    } slots[] = {
        {"game.schema.json", "provenance.schema.json", testing::BundleForm::profile2},
        {"game-v4.schema.json", "provenance-v2.schema.json", testing::BundleForm::profile3},
        {"game-profile4.schema.json", "provenance-v2.schema.json", testing::BundleForm::profile4},
        {"game-v5.schema.json", "provenance-v3.schema.json", testing::BundleForm::graph},
    };
    for (const auto& slot : slots) {
        SCOPED_TRACE(slot.game);
        const auto bundle = testing::TestBundle::make(slot.form);
        EXPECT_NO_THROW(
            validateSchema(compile(slot.game), bundle.manifest, BundleInstallErrorCode::manifestSchema, "g"));
        EXPECT_NO_THROW(validateSchema(compile(slot.provenance), bundle.provenance(),
                                       BundleInstallErrorCode::provenanceSchema, "p"));
    }
    // Profile 2 has no initial document.
    auto profile2 = testing::TestBundle::make(testing::BundleForm::profile2).manifest;
    // The member is taken from a generated profile 3 bundle, so it is the member's presence in a
    // profile 2 manifest that is refused, not a made-up value.
    profile2["initialDocument"] =
        testing::TestBundle::make(testing::BundleForm::profile3).manifest["initialDocument"];
    EXPECT_THROW(
        validateSchema(compile("game.schema.json"), profile2, BundleInstallErrorCode::manifestSchema, "g"),
        InstallFailure);
}

} // namespace
} // namespace tovarin::bundle_loader
