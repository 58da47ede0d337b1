#pragma once

// The installed JSON schemas: loading a schema file and validating a document
// against it, reporting the first error at its JSON pointer.

#include "InstallerInternal.h"

#include <memory>

namespace tovarin::bundle_loader {

// One compiled schema slot; an empty slot stands for a schema that is not installed.
class SchemaValidator {
public:
    SchemaValidator();
    ~SchemaValidator();
    SchemaValidator(SchemaValidator&&) noexcept;
    SchemaValidator& operator=(SchemaValidator&&) noexcept;

    // Throws std::invalid_argument for a schema the engine cannot compile.
    void setRootSchema(const nlohmann::json& schema);
    // The schema file read, parsed and compiled; a file whose bytes another slot of this process
    // compiled shares that compiled schema. Throws as loadSchema and setRootSchema do.
    void setRootSchemaFile(const std::filesystem::path& path);
    [[nodiscard]] bool installed() const noexcept;

    struct State;

private:
    friend void validateSchema(const SchemaValidator&, const nlohmann::json&, BundleInstallErrorCode,
                               const std::filesystem::path&);
    std::shared_ptr<State> m_state;
};

[[nodiscard]] nlohmann::json loadSchema(const std::filesystem::path& path);
void validateSchema(const SchemaValidator& validator, const nlohmann::json& document,
                    BundleInstallErrorCode code, const std::filesystem::path& documentPath);

// "/" for the root, else each token escaped (~ as ~0, / as ~1) after a "/".
[[nodiscard]] std::string renderJsonPointer(const std::vector<std::string>& tokens);

} // namespace tovarin::bundle_loader
