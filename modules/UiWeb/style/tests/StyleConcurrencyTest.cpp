// Realms on different threads are different clients of the one engine: they wait for each other
// on its lock and never see each other's state.
#include <gtest/gtest.h>

#include <thread>

#include "TestTree.h"
#include "ui_web/ui_web.h"

namespace ui_web::style_test {
namespace {

TEST(StyleEngineThreads, ClientsOnSeveralThreadsKeepTheirOwnState) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::string color = "rgb(" + std::to_string(t + 1) + ", 0, 0)";
      std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"c"}}};
      std::string css = ".c { color: " + color + " } :root { --t: " + std::to_string(t) + " }";
      uint64_t client = 0;
      for (int i = 0; i < 20; ++i) {
        auto r = compute(requestJson({{css, -1}}, nodes, client ? ",\"client\":" + std::to_string(client) : std::string()));
        if (r.length <= 0) {
          failures[static_cast<size_t>(t)] = "compute failed";
          return;
        }
        auto v = parse(r.payload);
        client = *v.find("client")->asUnsigned();
        const auto& rows = v.find("rows")->array;
        if (i == 0 && cell(rows[2], "color") != color) failures[static_cast<size_t>(t)] = "wrong colour " + cell(rows[2], "color");
        if (i > 0 && rows[2].type != style_engine::JsonValue::Type::Null) failures[static_cast<size_t>(t)] = "row not retained";
        std::vector<uint8_t> names(8192);
        if (ui_style_property_names(names.data(), names.size()) <= 0) failures[static_cast<size_t>(t)] = "names";
      }
      ui_style_release_client(client);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], "") << "thread " << t;
}

// A long sheet is parsed in slices on threads of its own: two clients doing so at once each get
// their own sheet's last rule, and the slices share nothing they write.
TEST(StyleEngineThreads, LongSheetsParsedInSlicesOnSeveralClientsAtOnce) {
  constexpr int kThreads = 2;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::string css;
      for (int i = 0; i < 6000; ++i) {
        css += ".c" + std::to_string(i) + " { margin-left: " + std::to_string(i % 13) + "px; padding: 1px 2px }\n";
        css += ".p .d" + std::to_string(i % 97) + ".c" + std::to_string(i) + " { &:hover { color: blue } }\n";
      }
      const std::string color = "rgb(" + std::to_string(t + 10) + ", 0, 0)";
      css += ".c5999 { color: " + color + " }\n";
      std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"c5999"}}};
      auto r = compute(requestJson({{css, -1}}, nodes, std::string()));
      if (r.length <= 0) {
        failures[static_cast<size_t>(t)] = "compute failed";
        return;
      }
      auto v = parse(r.payload);
      const auto& rows = v.find("rows")->array;
      if (cell(rows[2], "color") != color) failures[static_cast<size_t>(t)] = "wrong colour " + cell(rows[2], "color");
      ui_style_release_client(*v.find("client")->asUnsigned());
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], "") << "thread " << t;
}

}  // namespace
}  // namespace ui_web::style_test
