// valijson with the nlohmann adapter, draft 7.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include <string>

namespace {

// Both properties are required, and version must be an integer of at least 1. The bad documents
// below each break one of these rules.
const char* const kSchema = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object",
  "required": ["name", "version"],
  "properties": {
    "name": {"type": "string"},
    "version": {"type": "integer", "minimum": 1}
  }
})";

struct Outcome {
    bool valid = false;
    std::string errors; // every error's context and description, one per line
};

// Validates one document against an already parsed schema and flattens the collected errors into
// text. Malformed JSON makes parse() throw, which fails the calling test.
Outcome validate(const valijson::Schema& schema, const char* document)
{
    // Kept in a named local because the adapter refers to this value and must not outlive it.
    const nlohmann::json json = nlohmann::json::parse(document);
    valijson::adapters::NlohmannJsonAdapter target(json);
    valijson::Validator validator;
    valijson::ValidationResults results;
    Outcome outcome;
    outcome.valid = validator.validate(schema, target, &results);
    // An error's context is a list of path parts. They are joined without a separator, then
    // followed by the description.
    for (const auto& error : results) {
        for (const auto& part : error.context)
            outcome.errors += part;
        outcome.errors += ": " + error.description + "\n";
    }
    return outcome;
}

TEST(Valijson, Draft7RequiredAndTypedProperties)
{
    const nlohmann::json schemaJson = nlohmann::json::parse(kSchema);
    valijson::adapters::NlohmannJsonAdapter schemaAdapter(schemaJson);
    // The draft is chosen here explicitly, so it has to agree with the "$schema" entry in kSchema.
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::Schema schema;
    parser.populateSchema(schemaAdapter, schema);

    const Outcome good = validate(schema, R"({"name": "demo", "version": 3})");
    EXPECT_TRUE(good.valid) << good.errors;
    EXPECT_EQ(good.errors, "");

    struct Case {
        const char* document;
        const char* property; // must be named, quoted, in the errors
    };
    // In order: a string where an integer is needed, a number where a string is needed, a missing
    // required property, and 0 below the minimum of 1.
    const Case bad[] = {
        {R"({"name": "demo", "version": "3"})", "version"},
        {R"({"name": 7, "version": 3})", "name"},
        {R"({"version": 3})", "name"},
        {R"({"name": "demo", "version": 0})", "version"},
    };
    for (const auto& testCase : bad) {
        SCOPED_TRACE(testCase.document);
        const Outcome outcome = validate(schema, testCase.document);
        EXPECT_FALSE(outcome.valid);
        // The quotes make the search exact, so the word "name" appearing unquoted in a description
        // does not count as a match.
        const std::string quoted = std::string("'") + testCase.property + "'";
        EXPECT_NE(outcome.errors.find(quoted), std::string::npos) << outcome.errors;
    }
}

} // namespace
