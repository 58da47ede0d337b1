// manifest.json and active.json: the file layer, both documents in both directions and the storage.
// Written files are read back by Python's json module, which also reports the key order.
#include <tovarin/cloud_assets/CloudAssetCacheDocuments.h>
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tovarin::cloud_assets {
namespace {

using ME = CloudAssetCacheManifestErrorCode;
namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own directory tree under /tmp and takes it away again when the object goes
// out of scope, whatever the test has put into it.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the generated name over the six X characters, so the template has to be a
        // writable array and not a string literal. It returns that same array, which path_ copies
        // before the array goes out of scope.
        char tmpl[] = "/tmp/cloud-cache-docs-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        // The overloads that take an error_code report failure through ec instead of throwing,
        // since an exception must not leave a destructor.
        std::error_code ec;
        // Removing entries needs write and search rights on the directory that holds them, so the
        // owner's rights are added back to the root first. The call is not recursive. A file with
        // mode none needs no such help, because unlinking it depends on the directory's mode and
        // not on its own.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    fs::path const& path() const { return path_; }

private:
    fs::path path_;
};

// Creates missing parent directories, so a test can plant a file at any depth in one call. An
// existing file is truncated, which lets a loop reuse one name. The temporary stream is closed at
// the end of its statement, so the text can be read back on the next line.
void writeText(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the raw bytes with no newline translation, so a comparison covers indentation and the
// final line feed too. A file that can't be opened yields an empty string.
std::string readText(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Python's view of a JSON file: the keys of the root and of the first file record, in file order,
// and whether the text ends in exactly one line feed after the closing brace.
std::string pythonKeys(fs::path const& file) {
    // A single backslash-n here is a real line break that separates the Python statements, while
    // the doubled ones reach Python as escapes inside its own strings. The path is appended
    // without shell quotes, so it must hold no spaces or shell characters. A document without
    // files falls back to one empty record, which leaves the second field of the answer empty.
    std::string cmd = "python3 -c \"import json,sys\nt=open(sys.argv[1],encoding='utf-8').read()\n"
                      "d=json.loads(t)\nk=','.join(d)\nf=d.get('files') or [{}]\n"
                      "print(k+'|'+','.join(f[0])+'|'+str(t.endswith('}\\n') and not t.endswith('\\n\\n'))+'|'+str(d['version']))\" " +
                      file.string();
    FILE* p = popen(cmd.c_str(), "r");
    char out[512] = {};
    if (p) {
        // If Python fails before printing, fgets returns null and the function gives back an empty
        // string. The caller's comparison then fails and shows what was expected.
        if (!std::fgets(out, sizeof out, p)) out[0] = 0;
        pclose(p);
    }
    std::string s(out);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The first record has geometry and an animation id, the second has neither, so one manifest
// covers both shapes of a record. Generation and time are fixed values instead of a clock reading,
// which lets tests compare them exactly.
CloudAssetCacheManifest sampleManifest() {
    CloudAssetFileRecord hero;
    hero.kind = CloudAssetFileKind::Body;
    // The two escaped bytes are one UTF-8 letter. A hex escape swallows every hex digit that
    // follows it, so this spelling only works because the next letter, r, is not one.
    hero.logicalPath = "models/h\xC3\xA9ro.glb";
    hero.geometry = CloudAssetGeometry{{-1, 0, -2}, {1, 2.5, 2}, {0, 0.25, 0}};
    hero.sha256 = "aa";
    hero.sizeBytes = 12;
    hero.contentType = "model/gltf-binary";
    hero.animationId = "idle";
    CloudAssetFileRecord data;
    data.kind = CloudAssetFileKind::BundleFile;
    data.logicalPath = "data.bin";
    data.sha256 = "bb";
    data.sizeBytes = 3;
    data.contentType = "application/octet-stream";
    // Tests index the records by this order: files[0] is the model and files[1] is data.bin,
    // although data.bin would come first in a sort by path.
    CloudAssetFileSnapshot snapshot{"hero", {hero, data}};
    return *makeCloudAssetCacheManifest(snapshot, 7, "2025-03-07T14:05:09Z");
}

// Checks code and message together and names the table row in each failure. The ASSERT leaves this
// helper when r holds a value, so the lines below it never ask a successful result for its error.
void expectError(ManifestResult<CloudAssetCacheManifest> const& r, ME code, std::string const& message,
                 std::string const& context) {
    ASSERT_FALSE(r.has_value()) << context;
    EXPECT_EQ(r.error().code, code) << context;
    EXPECT_EQ(r.error().message, message) << context;
}

TEST(CloudCacheJsonFiles, ReadRefusals) {
    TempDir dir;
    struct Case {
        char const* text;
        std::optional<ME> code;
    };
    // An empty file is a parse failure and not a missing file. Comments and trailing text are
    // refused, a leading byte order mark is accepted, and 1e400 fails because it is beyond the
    // range of a double. The array passes because the reader checks syntax only; the document
    // parsers judge the type of the root.
    std::vector<Case> cases{
        {"", ME::ParseFailed},
        {"{} // c", ME::ParseFailed},
        {"/* c */ {}", ME::ParseFailed},
        {"{} x", ME::ParseFailed},
        {"\xEF\xBB\xBF{\"a\":1}", std::nullopt},
        {"[1,2]", std::nullopt},
        {"{\"a\":1e400}", ME::ParseFailed},
    };
    for (auto const& c : cases) {
        auto file = dir.path() / "doc.json";
        writeText(file, c.text);
        auto r = readJsonFile(file, ME::ManifestMissing);
        if (!c.code) {
            EXPECT_TRUE(r.has_value()) << c.text;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().code, *c.code) << c.text;
        EXPECT_EQ(r.error().message, "cache manifest JSON parse failed");
        // The error names the file that was read. The parsers that work on JSON already in memory
        // leave the path empty for document errors.
        EXPECT_EQ(r.error().path, file);
    }
    // The caller chooses the code for a missing file, so one reader serves both documents. The
    // message is the same for both, and only the code tells them apart.
    for (auto code : {ME::PointerMissing, ME::ManifestMissing}) {
        auto missing = readJsonFile(dir.path() / "none.json", code);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().code, code);
        EXPECT_EQ(missing.error().message, "cache manifest file is missing");
    }
    if (geteuid() != 0) { // root reads whatever the mode says
        auto locked = dir.path() / "locked.json";
        writeText(locked, "{}");
        // The default option replaces the whole mode, so nobody but root can open the file. It
        // does exist, and the reader must therefore answer IoFailed instead of the missing code it
        // was given.
        fs::permissions(locked, fs::perms::none);
        auto r = readJsonFile(locked, ME::PointerMissing);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, ME::IoFailed);
        EXPECT_EQ(r.error().message, "failed to open cache manifest file");
    }
}

TEST(CloudCacheJsonFiles, WriteCreatesDirectoriesAndRefusesAFileInTheWay) {
    TempDir dir;
    // ordered_json keeps insertion order. A plain json object sorts its keys and would put name
    // before version, which the text comparison below would reject.
    nlohmann::ordered_json doc = {{"version", 1}, {"name", "h\xC3\xA9"}};
    auto target = dir.path() / "a" / "b" / "doc.json";
    ASSERT_TRUE(writeJsonFile(target, doc).has_value());
    EXPECT_EQ(readText(target), "{\n  \"version\": 1,\n  \"name\": \"h\xC3\xA9\"\n}\n");
    // A regular file now stands where the next write needs a directory. The failure comes from
    // creating the directory, so the error carries that directory's path and not the target's.
    writeText(dir.path() / "file", "x");
    auto blocked = writeJsonFile(dir.path() / "file" / "doc.json", doc);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().code, ME::IoFailed);
    EXPECT_EQ(blocked.error().message, "failed to create cache manifest directory");
    EXPECT_EQ(blocked.error().path, dir.path() / "file");
}

TEST(CloudCacheFieldReaders, NumbersAndTypes) {
    // max is the largest 64-bit value. over is one more, no longer fits an integer and is parsed
    // as a floating-point number. f is floating-point as well although its value is whole, and s
    // holds digits but is text.
    auto doc = json::parse(R"({"max":18446744073709551615,"over":18446744073709551616,"neg":-1,"zero":0,
                               "f":1.0,"i":3,"s":"12","n":null,"big":1e308})");
    EXPECT_EQ(*readUint64(doc, "max", ME::InvalidManifest, "m"), 18446744073709551615ull);
    EXPECT_EQ(*readUint64(doc, "zero", ME::InvalidManifest, "m"), 0u);
    // Wrong sign, wrong type, overflow and absence all give the same result: the code and message
    // the caller passed in, with no path. This lets each document report a bad number in its own
    // words.
    for (char const* key : {"over", "neg", "f", "s", "n", "absent"}) {
        auto r = readUint64(doc, key, ME::InvalidPointer, "m");
        ASSERT_FALSE(r.has_value()) << key;
        EXPECT_EQ(r.error().code, ME::InvalidPointer);
        EXPECT_EQ(r.error().message, "m");
        EXPECT_TRUE(r.error().path.empty());
    }
    // The readers are not symmetric. readDouble accepts the integer 3 and returns 3.0, while
    // readUint64 above refuses 1.0.
    EXPECT_EQ(*readDouble(doc, "i", ME::InvalidManifest, "m"), 3.0);
    EXPECT_EQ(*readDouble(doc, "big", ME::InvalidManifest, "m"), 1e308);
    EXPECT_FALSE(readDouble(doc, "n", ME::InvalidManifest, "m").has_value());
    EXPECT_FALSE(readString(doc, "n", ME::InvalidManifest, "m").has_value());
    EXPECT_EQ(*readString(doc, "s", ME::InvalidManifest, "m"), "12");
    // A root that is not an object counts as a missing field. Looking up a key in an array would
    // otherwise throw.
    EXPECT_FALSE(readString(json::array(), "s", ME::InvalidManifest, "m").has_value());
}

TEST(CloudCacheManifestDocument, WrittenTextAsPythonReadsIt) {
    TempDir dir;
    auto manifest = sampleManifest();
    ASSERT_TRUE(writeCloudAssetCacheManifest(dir.path(), manifest).has_value());
    auto path = *cloudAssetSnapshotManifestPath(dir.path(), "hero", manifest.snapshotKey);
    // The answer has four parts: root keys, keys of the first record, the line feed check and the
    // version. Python's dict keeps file order, so a reordered writer fails here even though the
    // document would still parse to the same values.
    EXPECT_EQ(pythonKeys(path), "version,assetID,snapshotKey,generation,activatedAt,files|"
                                "path,kind,geometry,sha256,sizeBytes,contentType,localRelativePath,animationID|True|1");
    auto back = readCloudAssetCacheManifest(dir.path(), "hero", manifest.snapshotKey);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->generation, 7u);
    EXPECT_EQ(back->activatedAt, manifest.activatedAt);
    ASSERT_EQ(back->files.size(), 2u);
    EXPECT_EQ(back->files[0].path, manifest.files[0].path);
    EXPECT_EQ(back->files[0].geometry, manifest.files[0].geometry);
    EXPECT_EQ(back->files[0].animationID, manifest.files[0].animationID);
    // The local path is the logical path below files/, so data.bin becomes files/data.bin.
    EXPECT_EQ(back->files[1].localRelativePath, "files/data.bin");
    // Absent optional fields must come back as absent, not as a zero box or an empty string.
    EXPECT_FALSE(back->files[1].geometry.has_value());
    EXPECT_FALSE(back->files[1].animationID.has_value());

    // A record without geometry or animation id has exactly six keys.
    auto only = manifest;
    // With the first record gone, data.bin moves to the front, and the first record is the one
    // whose keys pythonKeys prints.
    only.files.erase(only.files.begin());
    // The key is derived from the records, so it has to be computed again after removing one. With
    // the old key the write would be refused as an identity mismatch.
    only.snapshotKey = *snapshotFromManifest(only)->stableKey();
    ASSERT_TRUE(writeCloudAssetCacheManifest(dir.path(), only).has_value());
    EXPECT_EQ(pythonKeys(*cloudAssetSnapshotManifestPath(dir.path(), "hero", only.snapshotKey)),
              "version,assetID,snapshotKey,generation,activatedAt,files|"
              "path,kind,sha256,sizeBytes,contentType,localRelativePath|True|1");
}

TEST(CloudCacheManifestDocument, ParseRefusalsInOrder) {
    auto manifest = sampleManifest();
    // Going through text yields a plain json value with the number types the parser would give for
    // a file on disk. Each row then starts from its own copy.
    auto good = json::parse(manifestToJson(manifest).dump());
    auto key = manifest.snapshotKey;
    struct Case {
        char const* name;
        // An int assigned by an edit is stored as a signed integer, whereas a parsed 7 is
        // unsigned. The generation 0 row therefore also shows that a signed value is accepted as
        // long as it is not negative.
        std::function<void(json&)> edit;
        std::optional<ME> code;
        std::string message;
    };
    // The rows with two faults pin the order of the checks. Without activatedAt and files the
    // header error wins; with a wrong assetID and no files the identity error wins. Unknown keys
    // such as extra are ignored, but cacheRoot makes the root invalid. A version that is not an
    // integer counts as missing, and another integer as unsupported.
    std::vector<Case> cases{
        {"valid", [](json&) {}, std::nullopt, ""},
        {"extra keys", [](json& d) { d["extra"] = 1; }, std::nullopt, ""},
        {"generation 0", [](json& d) { d["generation"] = 0; }, std::nullopt, ""},
        {"array root", [](json& d) { d = json::array(); }, ME::InvalidManifest, "cache manifest JSON root is invalid"},
        {"null root", [](json& d) { d = nullptr; }, ME::InvalidManifest, "cache manifest JSON root is invalid"},
        {"forbidden", [](json& d) { d["cacheRoot"] = "/"; }, ME::InvalidManifest, "cache manifest JSON root is invalid"},
        {"no version", [](json& d) { d.erase("version"); }, ME::InvalidManifest, "cache manifest version is missing"},
        {"version 1.0", [](json& d) { d["version"] = 1.0; }, ME::InvalidManifest, "cache manifest version is missing"},
        {"version text", [](json& d) { d["version"] = "1"; }, ME::InvalidManifest, "cache manifest version is missing"},
        {"version 2", [](json& d) { d["version"] = 2; }, ME::InvalidManifest, "cache manifest version is unsupported"},
        {"version 0", [](json& d) { d["version"] = 0; }, ME::InvalidManifest, "cache manifest version is unsupported"},
        {"assetId spelling", [](json& d) { d["assetId"] = d["assetID"]; d.erase("assetID"); }, ME::InvalidManifest,
         "cache manifest is invalid"},
        {"generation text", [](json& d) { d["generation"] = "7"; }, ME::InvalidManifest, "cache manifest is invalid"},
        {"generation negative", [](json& d) { d["generation"] = -7; }, ME::InvalidManifest, "cache manifest is invalid"},
        {"generation fraction", [](json& d) { d["generation"] = 7.5; }, ME::InvalidManifest, "cache manifest is invalid"},
        {"header before files", [](json& d) { d.erase("activatedAt"); d.erase("files"); }, ME::InvalidManifest,
         "cache manifest is invalid"},
        {"identity before files", [](json& d) { d["assetID"] = "Hero"; d.erase("files"); }, ME::IdentityMismatch,
         "cache manifest path does not match manifest identity"},
        {"files object", [](json& d) { d["files"] = json::object(); }, ME::InvalidManifest,
         "cache manifest is missing files"},
        {"files null", [](json& d) { d["files"] = nullptr; }, ME::InvalidManifest, "cache manifest is missing files"},
        {"empty time", [](json& d) { d["activatedAt"] = ""; }, ME::InvalidManifest,
         "cache manifest is missing activatedAt"},
        {"foreign key", [](json& d) { d["snapshotKey"] = "fnv1a64-0000000000000000"; }, ME::IdentityMismatch,
         "cache manifest path does not match manifest identity"},
    };
    for (auto const& c : cases) {
        auto doc = good;
        c.edit(doc);
        // The asset id and key passed here stand for the place the document was read from. The
        // parser compares them with what the document says about itself.
        auto r = parseManifestJson(doc, "hero", key);
        if (!c.code) {
            EXPECT_TRUE(r.has_value()) << c.name;
            continue;
        }
        expectError(r, *c.code, c.message, c.name);
        EXPECT_TRUE(r.error().path.empty()) << c.name;
    }
    // A well-formed key that is not the records' key, read from that key's place.
    auto foreign = good;
    // Changing the key in the document and in the expected place gets past the path comparison.
    // Only the key computed from the records can then refuse it, hence the different message.
    foreign["snapshotKey"] = "fnv1a64-0000000000000000";
    expectError(parseManifestJson(foreign, "hero", "fnv1a64-0000000000000000"), ME::IdentityMismatch,
                "cache manifest snapshotKey does not match file records", "foreign key at its place");
    // The second of three bad entries is the one reported.
    auto three = good;
    // Entry 0 stays good, entry 1 gets a bad kind and entry 2 becomes a number. The number alone
    // would give "manifest file record is invalid", so the kind message proves that parsing stops
    // at the first bad entry.
    three["files"].push_back(three["files"][1]);
    three["files"][1]["kind"] = "body";
    three["files"][2] = 7;
    expectError(parseManifestJson(three, "hero", key), ME::InvalidManifest, "manifest file record has invalid kind",
                "three entries");
}

TEST(CloudCacheManifestDocument, FileRecordRefusals) {
    // The first record has all the optional fields, so the edits can damage each of them. auto
    // makes a copy, which outlives the temporary document it is taken from.
    auto good = json::parse(manifestToJson(sampleManifest()).dump())["files"][0];
    struct Case {
        char const* name;
        std::function<void(json&)> edit;
        std::optional<ME> code;
        std::string message;
        std::string path;
    };
    // This parser checks shape and types, so a zero size, a minimum above the maximum and an empty
    // animation id pass. Null is not the same as absent: a null geometry or animationID is
    // refused, while an erased animationID is accepted. The path is filled in only by the two path
    // errors, and of two bad paths the logical one is reported first. The local path comparison
    // respects case.
    std::vector<Case> cases{
        {"valid", [](json&) {}, std::nullopt, "", ""},
        {"integer vector", [](json& r) { r["geometry"]["origin"] = {{"x", 1}, {"y", 0}, {"z", -2}}; }, std::nullopt, "", ""},
        {"min above max passes here", [](json& r) { r["geometry"]["boundingBox"]["min"]["x"] = 50; }, std::nullopt, "", ""},
        {"empty animation id", [](json& r) { r["animationID"] = ""; }, std::nullopt, "", ""},
        {"animationId spelling ignored", [](json& r) { r.erase("animationID"); r["animationId"] = 7; }, std::nullopt, "", ""},
        {"zero size here", [](json& r) { r["sizeBytes"] = 0; }, std::nullopt, "", ""},
        {"array", [](json& r) { r = json::array(); }, ME::InvalidManifest, "manifest file record is invalid", ""},
        {"download url", [](json& r) { r["downloadUrl"] = "https://x/"; }, ME::InvalidManifest,
         "manifest file record is invalid", ""},
        {"no content type", [](json& r) { r.erase("contentType"); }, ME::InvalidManifest,
         "manifest file record is invalid", ""},
        {"size -1", [](json& r) { r["sizeBytes"] = -1; }, ME::InvalidManifest, "manifest file record is invalid", ""},
        {"size 12.0", [](json& r) { r["sizeBytes"] = 12.0; }, ME::InvalidManifest, "manifest file record is invalid", ""},
        {"size text", [](json& r) { r["sizeBytes"] = "12"; }, ME::InvalidManifest, "manifest file record is invalid", ""},
        {"kind case", [](json& r) { r["kind"] = "Animation"; }, ME::InvalidManifest,
         "manifest file record has invalid kind", ""},
        {"kind unknown", [](json& r) { r["kind"] = "UNKNOWN"; }, ME::InvalidManifest,
         "manifest file record has invalid kind", ""},
        {"bad path first", [](json& r) { r["path"] = "../a"; r["localRelativePath"] = "x"; }, ME::InvalidLogicalPath,
         "manifest file record has invalid logical path", "../a"},
        {"local path case", [](json& r) { r["path"] = "textures/a.png"; r["localRelativePath"] = "files/Textures/a.png"; },
         ME::InvalidManifest, "manifest file record localRelativePath is not derived from path", "files/Textures/a.png"},
        {"geometry null", [](json& r) { r["geometry"] = nullptr; }, ME::InvalidManifest, "manifest file record is invalid", ""},
        {"origin inside box", [](json& r) {
             // Moves the origin one level down. It belongs beside boundingBox, so the vector is
             // still in the document but not where it is looked for.
             r["geometry"]["boundingBox"]["origin"] = r["geometry"]["origin"];
             r["geometry"].erase("origin");
         }, ME::InvalidManifest, "manifest file record is invalid", ""},
        {"vector without z", [](json& r) { r["geometry"]["origin"].erase("z"); }, ME::InvalidManifest,
         "manifest file record is invalid", ""},
        {"animation id null", [](json& r) { r["animationID"] = nullptr; }, ME::InvalidManifest,
         "manifest file record is invalid", ""},
        {"animation id number", [](json& r) { r["animationID"] = 7; }, ME::InvalidManifest,
         "manifest file record is invalid", ""},
    };
    for (auto const& c : cases) {
        auto record = good;
        c.edit(record);
        auto r = parseManifestFile(record);
        if (!c.code) {
            EXPECT_TRUE(r.has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, *c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_EQ(r.error().path, c.path) << c.name;
    }
    // Called directly, the geometry parser gives its own message. Through parseManifestFile the
    // same kind of fault reads "manifest file record is invalid", because the record parser
    // replaces the text.
    auto direct = parseGeometry(json::object({{"boundingBox", json::object()}}));
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().message, "manifest file has invalid geometry");
    // The braced pairs build a JSON object, since each one starts with a string. Its integers must
    // arrive as the doubles 1, 0 and -2.
    auto integers = parseManifestFile([&] {
        auto r = good;
        r["geometry"]["origin"] = {{"x", 1}, {"y", 0}, {"z", -2}};
        return r;
    }());
    EXPECT_EQ(integers->geometry->origin, (CloudAssetVector3{1, 0, -2}));
}

TEST(CloudCachePointerDocument, RoundTripAndRefusals) {
    TempDir dir;
    // The colon in the asset id makes the directory name differ from the id: pack:hero is stored
    // under k_pack%3Ahero. The expected path below is spelled out instead of taken from the path
    // helper, so a change of layout on disk shows up.
    CloudAssetActiveManifestPointer pointer{"pack:hero", "fnv1a64-0123456789abcdef", 42, "2025-03-07T14:05:09Z"};
    ASSERT_TRUE(writeCloudAssetActiveManifestPointer(dir.path(), pointer).has_value());
    auto file = dir.path() / "cloud/assets/k_pack%3Ahero/active.json";
    // The part between the two bars is empty because a pointer has no file records.
    EXPECT_EQ(pythonKeys(file), "version,assetID,snapshotKey,generation,activatedAt||True|1");
    auto back = readCloudAssetActiveManifestPointer(dir.path(), "pack:hero");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->snapshotKey, pointer.snapshotKey);
    EXPECT_EQ(back->generation, 42u);
    EXPECT_EQ(back->activatedAt, pointer.activatedAt);

    auto good = json::parse(pointerToJson(pointer).dump());
    struct Case {
        char const* name;
        std::function<void(json&)> edit;
        std::optional<ME> code;
        std::string message;
    };
    // Most faults use the pointer's own wording, but an unsupported version shares the manifest's
    // text under the pointer's code. An empty key or asset id passes the field reader as a string
    // and is then refused with its own code, because neither can form a path segment.
    std::vector<Case> cases{
        {"valid", [](json&) {}, std::nullopt, ""},
        {"generation 0", [](json& d) { d["generation"] = 0; }, std::nullopt, ""},
        {"string root", [](json& d) { d = "x"; }, ME::InvalidPointer, "active manifest pointer JSON root is invalid"},
        {"forbidden", [](json& d) { d["verified"] = true; }, ME::InvalidPointer,
         "active manifest pointer JSON root is invalid"},
        {"no version", [](json& d) { d.erase("version"); }, ME::InvalidPointer, "active manifest pointer version is missing"},
        {"version 2", [](json& d) { d["version"] = 2; }, ME::InvalidPointer, "cache manifest version is unsupported"},
        {"assetId spelling", [](json& d) { d["assetId"] = d["assetID"]; d.erase("assetID"); }, ME::InvalidPointer,
         "active manifest pointer is invalid"},
        {"generation fraction", [](json& d) { d["generation"] = 1.5; }, ME::InvalidPointer,
         "active manifest pointer is invalid"},
        {"empty time", [](json& d) { d["activatedAt"] = ""; }, ME::InvalidPointer,
         "active manifest pointer is missing activatedAt"},
        {"empty key", [](json& d) { d["snapshotKey"] = ""; }, ME::InvalidSnapshotKey,
         "snapshot key is not representable as a cache path segment"},
        {"empty asset", [](json& d) { d["assetID"] = ""; }, ME::InvalidAssetId, "invalid cloud asset id for cache path"},
    };
    for (auto const& c : cases) {
        auto doc = good;
        c.edit(doc);
        auto r = parsePointerJson(doc);
        if (!c.code) {
            EXPECT_TRUE(r.has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code, *c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    // The document is valid in itself and fails only against the asset it was looked up for. The
    // comparison respects case, so pack:hero does not match Pack:hero. The code is InvalidPointer
    // here, where a manifest in the wrong place gives IdentityMismatch.
    auto other = parsePointerJsonForAssetPath(good, "Pack:hero");
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().code, ME::InvalidPointer);
    EXPECT_EQ(other.error().message, "active manifest pointer assetID does not match cache path");
}

TEST(CloudCacheStorage, ListingAndReadiness) {
    TempDir dir;
    auto root = dir.path();
    // The root exists but has no cloud/assets below it yet. That is an empty cache, not an error.
    EXPECT_TRUE(listCloudAssetActiveManifestPointers(root).empty());
    auto missing = readCloudAssetActiveManifestPointer(root, "hero");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ME::PointerMissing);
    EXPECT_EQ(missing.error().message, "cache manifest file is missing");

    auto manifest = sampleManifest();
    ASSERT_TRUE(writeCloudAssetCacheManifest(root, manifest).has_value());
    // The pointer repeats the manifest's key and generation. Readiness needs the two to agree, as
    // the end of this test shows.
    CloudAssetActiveManifestPointer pointer{"hero", manifest.snapshotKey, manifest.generation, manifest.activatedAt};
    ASSERT_TRUE(writeCloudAssetActiveManifestPointer(root, pointer).has_value());
    auto assets = root / "cloud/assets";
    fs::create_directories(assets / "tmp");                              // no active.json
    writeText(assets / "k_junk/active.json", "not json");                // unparsable
    writeText(assets / "plainfile", "x");                                // not a directory
    fs::create_directories(assets / "k_copy");
    fs::copy_file(assets / "k_hero/active.json", assets / "k_copy/active.json"); // another asset's pointer
    // The link leads to a real directory with a readable pointer, but that pointer names hero and
    // not link. If it were listed, hero would appear twice.
    fs::create_directory_symlink(assets / "k_hero", assets / "k_link");
    fs::create_directory_symlink(assets / "gone", assets / "k_dangling");
    // Seven entries exist by now. The plain file and the dangling link drop out because neither is
    // a directory, and five remain. tmp still counts, so a candidate path is no promise that
    // active.json exists.
    EXPECT_EQ(cloudAssetActiveManifestCandidatePaths(root).size(), 5u); // hero, tmp, junk, copy, link
    auto listed = listCloudAssetActiveManifestPointers(root);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].assetId, "hero");
    // The file is there and parses, so the answer is a bad pointer and not a missing one.
    auto copied = readCloudAssetActiveManifestPointer(root, "copy");
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().code, ME::InvalidPointer);

    using R = CloudAssetRequiredResource;
    // No asset bytes were written in this test, only the two documents. readyManifest therefore
    // answers from the documents and does not prove that the files are on disk.
    EXPECT_TRUE(readyManifest(root, "hero", R::any()).has_value());
    EXPECT_TRUE(readyManifest(root, "hero", R::file(manifest.files[0].path)).has_value());
    // data.bin is in the manifest, but as a bundle file. A file requirement is met by a body
    // record only.
    EXPECT_FALSE(readyManifest(root, "hero", R::file("data.bin")).has_value());
    // Pointer and manifest must agree on the generation.
    pointer.generation = 8;
    // Replaces the earlier pointer: it now says generation 8 while the manifest on disk still says
    // 7.
    ASSERT_TRUE(writeCloudAssetActiveManifestPointer(root, pointer).has_value());
    EXPECT_FALSE(readyManifest(root, "hero", R::any()).has_value());

    // A manifest that fails validation writes nothing at all.
    TempDir fresh;
    auto wrong = manifest;
    wrong.snapshotKey = "fnv1a64-0000000000000000";
    auto refused = writeCloudAssetCacheManifest(fresh.path(), wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ME::IdentityMismatch);
    // Not even the directories exist, so validation has to run before the writer creates anything.
    EXPECT_FALSE(fs::exists(fresh.path() / "cloud"));
}

} // namespace
} // namespace tovarin::cloud_assets
