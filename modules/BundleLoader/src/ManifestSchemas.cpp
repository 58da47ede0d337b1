// libstdc++'s <regex>, which the schema engine instantiates in this file,
// draws a false -Wmaybe-uninitialized from GCC 12 in optimised sanitizer builds.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "ManifestSchemas.h"

#include "os/NativeFile.h"

#include <locale>
#include <map>
#include <mutex>
#include <stdexcept>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace tovarin::bundle_loader {

// The engine compiles each "pattern" when it first meets it and keeps it in its own cache, so one
// engine per compiled schema compiles every pattern once for the process, not once per document.
struct SchemaValidator::State {
    valijson::Schema schema;
    std::mutex engineMutex;
    valijson::Validator engine{valijson::Validator::kStrongTypes};
};

SchemaValidator::SchemaValidator() = default;
SchemaValidator::~SchemaValidator() = default;
SchemaValidator::SchemaValidator(SchemaValidator&&) noexcept = default;
SchemaValidator& SchemaValidator::operator=(SchemaValidator&&) noexcept = default;

bool SchemaValidator::installed() const noexcept {
    return m_state != nullptr;
}

void SchemaValidator::setRootSchema(const nlohmann::json& schema) {
    auto state = std::make_unique<State>();
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    const valijson::adapters::NlohmannJsonAdapter adapter(schema);
    try {
        // No fetch function: every $ref must resolve inside the document.
        parser.populateSchema(adapter, state->schema);
    } catch (const std::exception& error) {
        throw std::invalid_argument(std::string("Bundle schema does not compile: ") + error.what());
    }
    m_state = std::move(state);
}

namespace {

nlohmann::json schemaFromBytes(const std::vector<std::byte>& bytes, const std::filesystem::path& path) {
    nlohmann::json schema = parseJson(bytes, path);
    if (!schema.is_object())
        throw std::invalid_argument("Bundle schema must be a JSON object: " + os::filePathUtf8(path));
    schema.erase("$schema");
    return schema;
}

} // namespace

nlohmann::json loadSchema(const std::filesystem::path& path) {
    return schemaFromBytes(readRegularFile(path, kMaxDocumentBytes, BundleInstallErrorCode::invalidJson), path);
}

void SchemaValidator::setRootSchemaFile(const std::filesystem::path& path) {
    // Every installer of the process reads the same schema files; compiling them took about 2.6 ms
    // an installer. Only the bytes decide what compiles, so they are the key.
    static std::mutex mutex;
    static std::map<std::vector<std::byte>, std::weak_ptr<State>> compiled;
    std::vector<std::byte> bytes = readRegularFile(path, kMaxDocumentBytes, BundleInstallErrorCode::invalidJson);
    std::unique_lock lock(mutex);
    if (auto found = compiled.find(bytes); found != compiled.end()) {
        if (auto state = found->second.lock()) {
            m_state = std::move(state);
            return;
        }
    }
    lock.unlock();
    setRootSchema(schemaFromBytes(bytes, path));
    lock.lock();
    std::erase_if(compiled, [](const auto& entry) { return entry.second.expired(); });
    compiled.insert_or_assign(std::move(bytes), m_state);
}

std::string renderJsonPointer(const std::vector<std::string>& tokens) {
    if (tokens.empty())
        return "/";
    std::string pointer;
    for (const auto& token : tokens) {
        pointer += '/';
        for (const char c : token) {
            if (c == '~') {
                pointer += "~0";
            } else if (c == '/') {
                pointer += "~1";
            } else {
                pointer += c;
            }
        }
    }
    return pointer;
}

namespace {

// The engine compiles its "pattern" regular expressions with the global
// locale, whose character-narrowing table libstdc++ fills lazily on first
// use. Filling it once, under the guard of a static, keeps installers on
// several threads from writing it at the same time.
void prepareLocaleForPatterns() {
    static const bool prepared = [] {
        const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
        for (int c = 0; c < 256; ++c)
            (void)facet.narrow(static_cast<char>(c), '\0');
        return true;
    }();
    (void)prepared;
}

} // namespace

void validateSchema(const SchemaValidator& validator, const nlohmann::json& document,
                    BundleInstallErrorCode code, const std::filesystem::path& documentPath) {
    if (!validator.m_state)
        fail(code, documentPath, "Schema validation failed: the schema is not installed");
    prepareLocaleForPatterns();
    valijson::ValidationResults results;
    bool valid = false;
    try {
        SchemaValidator::State& state = *validator.m_state;
        const valijson::adapters::NlohmannJsonAdapter target(document);
        const std::lock_guard lock(state.engineMutex);
        valid = state.engine.validate(state.schema, target, &results);
    } catch (const std::exception& error) {
        fail(code, documentPath, std::string("Schema validation failed: ") + error.what());
    }
    if (valid)
        return;
    valijson::ValidationResults::Error error;
    if (!results.popError(error))
        fail(code, documentPath, "Schema validation failed at /: document does not match its schema");
    // The engine names locations as "<root>", "[member]" and "[index]".
    std::vector<std::string> tokens;
    for (const auto& part : error.context) {
        if (part == "<root>")
            continue;
        tokens.push_back(part.size() >= 2 && part.front() == '[' && part.back() == ']'
                             ? part.substr(1, part.size() - 2)
                             : part);
    }
    fail(code, documentPath,
         "Schema validation failed at " + renderJsonPointer(tokens) + ": " + error.description);
}

} // namespace tovarin::bundle_loader
