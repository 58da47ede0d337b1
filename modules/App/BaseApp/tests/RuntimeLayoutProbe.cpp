// A stand-alone program for the runtime-layout tests: the layout can be entered only once per
// process and changes the working directory, so each case runs this program from a prepared tree.
//
// It enters the layout with its own arguments and prints one JSON object: the layout, the working
// directory, the file-system root, the value the configuration found for PROBE_MARK (which
// tells which `.env` file was read) and every argument after the program name resolved against the
// launch directory. With PROBE_REENTER=1 it then moves to "/" and enters the layout again with other
// arguments before printing. A failure prints {"error": text} and exits with 255.

#include "os/FileSystemRoot.h"
#include "tovarin/app/RuntimeLayout.h"
#include "tovarin/config/Config.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    try {
        tovarin::app::enterRuntimeLayout(args);
        const char* reenter = std::getenv("PROBE_REENTER");
        if (reenter != nullptr && std::strcmp(reenter, "1") == 0) {
            if (::chdir("/") != 0) {
                throw std::runtime_error("chdir failed");
            }
            std::string other = "/nonexistent/other-program";
            char* otherArgs[] = {other.data(), nullptr};
            tovarin::app::enterRuntimeLayout(std::span<char*>(otherArgs, 1));
        }

        const tovarin::app::RuntimeLayout layout = tovarin::app::runtimeLayout();
        nlohmann::json out;
        out["root"] = layout.root.string();
        out["appBundle"] = layout.appBundle;
        out["packaged"] = layout.packaged;
        out["launchDirectory"] = layout.launchDirectory.string();
        out["cwd"] = std::filesystem::current_path().string();
        out["fileSystemRoot"] = os::FileSystem::getRoot().string();
        const auto mark = tovarin::Config::instance().getEnvOptional("PROBE_MARK");
        out["envMark"] = mark ? nlohmann::json(*mark) : nlohmann::json(nullptr);
        nlohmann::json resolved = nlohmann::json::array();
        for (std::size_t i = 1; i < args.size(); ++i) {
            resolved.push_back(tovarin::app::resolveAgainstLaunchDirectory(args[i]).string());
        }
        out["resolved"] = resolved;
        std::cout << out.dump() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cout << nlohmann::json{{"error", e.what()}}.dump() << std::endl;
        return 255;
    }
}
