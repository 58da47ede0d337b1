/*
 * Checks how an installed bundle turns a reference and a credentials mode into an absolute URL, a
 * path and a query, or into an error with a message and the text that was judged. Each test gets
 * its bundle from install() and builds the expected text from that bundle's identity or base URL,
 * so no identity is written into the tables. Two tables drive resolveUrl, one for accepted and one
 * for refused input. The last test calls the normalizing step directly, where a reserved path
 * still passes.
 */
#include "PackagedFixture.h"

namespace tovarin::bundle_loader {
namespace {

using testing::PackagedFixture;

// Adds no state of its own; it gives the tests their suite name, and install() comes from the
// fixture.
class PackagedUrlTest : public PackagedFixture {};

TEST_F(PackagedUrlTest, ResolvesReferencesAgainstTheBundleBase) {
    const auto bundle = install();
    // A failed install stops the test here, because the next line dereferences the bundle.
    ASSERT_TRUE(bundle);
    const std::string id(bundle->artifactIdentity());
    const std::string origin(kPackagedOrigin);
    struct Case {
        std::string input;
        std::string url;
        // Relative to the bundle's folder, with no leading slash; empty when the reference names
        // the base itself.
        std::string path;
        // Keeps its leading "?" and its escapes as written (%41 stays %41). Fragments appear in
        // none of the expected fields.
        std::string query;
    };
    // The base is origin/id/, so "../x.png" climbs to /x.png, which is then placed back under the
    // identity as /id/x.png. In "a/../../../../b/x.png" the first ".." drops a, the second drops
    // the identity, the other two have nothing left to drop, and /b/x.png again lands under the
    // base. The identity counts as a prefix only with a slash after it: "/id" alone is taken as a
    // file called id, giving /id/id.
    const Case cases[] = {
        {" img/a.png\n", origin + "/" + id + "/img/a.png", "img/a.png", ""},
        {"/img/a.png", origin + "/" + id + "/img/a.png", "img/a.png", ""},
        {"\t\r img/a.png \t", origin + "/" + id + "/img/a.png", "img/a.png", ""},
        {"data/a.bin?x=%41", origin + "/" + id + "/data/a.bin?x=%41", "data/a.bin", "?x=%41"},
        {"a/b/", origin + "/" + id + "/a/b/", "a/b/", ""},
        {"a/b/.", origin + "/" + id + "/a/b/", "a/b/", ""},
        {"a/b/c/..", origin + "/" + id + "/a/b/", "a/b/", ""},
        {"a/./b/../c.png", origin + "/" + id + "/a/c.png", "a/c.png", ""},
        {"#frag", origin + "/" + id + "/", "", ""},
        {"", origin + "/" + id + "/", "", ""},
        {"x.png#part?no", origin + "/" + id + "/x.png", "x.png", ""},
        {"x.png?q#f", origin + "/" + id + "/x.png?q", "x.png", "?q"},
        {"HTTPS://GAME.TOVARIN.INVALID:443/" + id + "/x.png", origin + "/" + id + "/x.png", "x.png", ""},
        {"//game.tovarin.invalid/" + id + "/x.png", origin + "/" + id + "/x.png", "x.png", ""},
        {"/" + id + "/x.png", origin + "/" + id + "/x.png", "x.png", ""},
        // A root-relative path that only starts like the identity stays under the base.
        {"/" + id + "x/y.png", origin + "/" + id + "/" + id + "x/y.png", id + "x/y.png", ""},
        {"/__game-assetsX/y", origin + "/" + id + "/__game-assetsX/y", "__game-assetsX/y", ""},
        // Other paths of the origin name files from the folder's root, as on a site serving it there.
        {"../x.png", origin + "/" + id + "/x.png", "x.png", ""},
        // ".." stops at the origin's root (URL corpus: "../../../../x" against the base).
        {"../../x.png", origin + "/" + id + "/x.png", "x.png", ""},
        {"a/../../../../b/x.png", origin + "/" + id + "/b/x.png", "b/x.png", ""},
        {origin + "/../" + id + "/x.png", origin + "/" + id + "/x.png", "x.png", ""},
        {origin + "/x.png", origin + "/" + id + "/x.png", "x.png", ""},
        {origin + "/img/../data/a.bin?v=2#f", origin + "/" + id + "/data/a.bin?v=2", "data/a.bin", "?v=2"},
        {origin, origin + "/" + id + "/", "", ""},
        {origin + "/__game-assetsX/y", origin + "/" + id + "/__game-assetsX/y", "__game-assetsX/y", ""},
        {"/" + id, origin + "/" + id + "/" + id, id, ""},
        {origin + "/" + id + "x/y.png", origin + "/" + id + "/" + id + "x/y.png", id + "x/y.png", ""},
    };
    for (const auto& c : cases) {
        // Both accepted modes must give identical results; the mode decides whether a request is
        // allowed, not where it points.
        for (const char* credentials : {"same-origin", "omit"}) {
            const auto result = bundle->resolveUrl(c.input, credentials);
            // Stops at the first refused reference, since the checks below read through result.
            ASSERT_TRUE(result) << c.input << ": " << result.error().message;
            EXPECT_EQ(result->url, c.url) << c.input;
            EXPECT_EQ(result->path, c.path) << c.input;
            EXPECT_EQ(result->query, c.query) << c.input;
        }
    }
}

TEST_F(PackagedUrlTest, RefusesWithTheFirstFailingRule) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    const std::string id(bundle->artifactIdentity());
    // Expected texts append the input straight to this, so it has to end in the slash after the
    // identity.
    const std::string base = bundle->baseUrl();
    struct Case {
        std::string input;
        std::string credentials;
        // Compared in full, so it also tells which rule fired when an input breaks several.
        std::string message;
        // For a relative reference this is the joined text, even when the credentials mode is what
        // fails. A refused scheme, user name or host reports the absolute input unchanged, and a
        // reserved path is reported directly under the origin, without the identity.
        std::string url; // the checked text
    };
    // Near misses of the accepted table: port 8443 is foreign though 443 is dropped as the
    // default, a host with a trailing dot is a different host, and "https:" without "//" is
    // refused by the scheme rule. Credentials modes match by exact case, so "Same-Origin" fails as
    // "include" and the empty mode do. Paths below /__game-assets/ are not moved under the
    // identity as other root paths are, so they end at the prefix rule.
    const Case cases[] = {
        {"data/%41.bin", "same-origin",
         "Packaged URL resolver rejected a noncanonical or percent-encoded path", base + "data/%41.bin"},
        {"a//b.png", "same-origin", "Packaged URL resolver rejected a repeated path separator",
         base + "a//b.png"},
        {"a b.png", "same-origin", "Packaged URL resolver rejected a noncanonical or percent-encoded path",
         base + "a b.png"},
        {"a\\b.png", "same-origin", "Packaged URL resolver rejected a noncanonical or percent-encoded path",
         base + "a\\b.png"},
        {"caf\xC3\xA9.png", "same-origin",
         "Packaged URL resolver rejected a noncanonical or percent-encoded path", base + "caf\xC3\xA9.png"},
        {"x.png?a b", "same-origin", "Packaged URL resolver rejected a noncanonical query",
         base + "x.png?a b"},
        {"x.png?a\\b", "same-origin", "Packaged URL resolver rejected a noncanonical query",
         base + "x.png?a\\b"},
        // The query is checked before the path.
        {"a//b?\x7F", "same-origin", "Packaged URL resolver rejected a noncanonical query",
         base + "a//b?\x7F"},
        {"http://game.tovarin.invalid/" + id + "/x", "same-origin",
         "Packaged URLs permit only the reserved HTTPS bundle origin",
         "http://game.tovarin.invalid/" + id + "/x"},
        {"https:game.tovarin.invalid/x", "same-origin",
         "Packaged URLs permit only the reserved HTTPS bundle origin", "https:game.tovarin.invalid/x"},
        {"data:text/plain,hi", "same-origin", "Packaged URLs permit only the reserved HTTPS bundle origin",
         "data:text/plain,hi"},
        {"https://user@game.tovarin.invalid/" + id + "/x", "same-origin",
         "Packaged URLs reject URL credentials", "https://user@game.tovarin.invalid/" + id + "/x"},
        {"https://game.tovarin.invalid./" + id + "/x", "same-origin",
         "Packaged URL resolver rejected a foreign origin or network request",
         "https://game.tovarin.invalid./" + id + "/x"},
        {"https://game.tovarin.invalid:8443/x", "same-origin",
         "Packaged URL resolver rejected a foreign origin or network request",
         "https://game.tovarin.invalid:8443/x"},
        {"https://example.com/x", "same-origin",
         "Packaged URL resolver rejected a foreign origin or network request", "https://example.com/x"},
        {"x.png", "include", "Packaged URLs reject credentialed requests", base + "x.png"},
        {"x.png", "", "Packaged URLs reject credentialed requests", base + "x.png"},
        {"x.png", "Same-Origin", "Packaged URLs reject credentialed requests", base + "x.png"},
        {"https://game.tovarin.invalid/__game-assets/file?path=a", "same-origin",
         "Packaged URL escapes its artifact identity prefix",
         std::string(kPackagedOrigin) + "/__game-assets/file?path=a"},
        {"/__game-assets/list", "same-origin", "Packaged URL escapes its artifact identity prefix",
         std::string(kPackagedOrigin) + "/__game-assets/list"},
    };
    for (const auto& c : cases) {
        const auto result = bundle->resolveUrl(c.input, c.credentials);
        // The url is streamed only if the assertion fails, which is exactly when result holds a
        // value to read.
        ASSERT_FALSE(result) << c.input << " resolved to " << result->url;
        EXPECT_EQ(result.error().message, c.message) << c.input;
        EXPECT_EQ(result.error().url, c.url) << c.input;
    }
}

TEST_F(PackagedUrlTest, NormalizedReservedPathsKeepTheirQuery) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    // resolveUrl refuses paths of this kind with the identity prefix message. Normalizing alone
    // lets them through, so a caller of this function has to deal with reserved paths itself.
    const auto result = detail::normalizePackagedUrl("/__game-assets/file?path=a/b.bin", *bundle, "omit");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->url, std::string(kPackagedOrigin) + "/__game-assets/file?path=a/b.bin");
    // Keeps its leading slash, unlike the folder-relative paths resolveUrl returns, so the two
    // forms can't be swapped.
    EXPECT_EQ(result->path, "/__game-assets/file");
    EXPECT_EQ(result->query, "?path=a/b.bin");
}

} // namespace
} // namespace tovarin::bundle_loader
