#!/usr/bin/env python3
"""Publishes a web game folder as a signed release that a Tovarin player installs over the air.

    tools/publish/tovarin-publish.py GAME_FOLDER --site SITE --key KEY.pem --base-url URL

GAME_FOLDER is a folder a browser plays from a static server at a site's root (a build's output
folder as it stands): an index.html, its scripts, stylesheets and assets of any kind, and a
tovarin-game.json that names the game (id, title and version are required; see docs/publishing.md):

    {"id": "my-game", "title": "My Game", "version": "1.0.0"}

A package's fingerprint is the SHA-256 of its declarations (the .d.ts file "typings" names), or
"fingerprint" given as 64 hex digits.

The tool makes the bundle (game.json, provenance.json and the game's files; each classic script of
the document runs as its own script, in document order, and the page's module scripts as one
classic script esbuild makes of their graph), checks it with the player's own installer
(tovarin-bundle-check, found with --bundle-check, $TOVARIN_BUNDLE_CHECK, the build tree beside the
tool or PATH), then writes its files under SITE/cas/sha256/, its release manifest under
SITE/releases/ and the channel SITE/channels/<channel>-c<contract>.json, both signed with the
Ed25519 key KEY.pem (made with openssl when it does not exist yet). SITE is what any static HTTPS
server serves at URL. The channel lists every game published to SITE; the tool's own record of the
site is .SITE.tovarin-publish.json beside SITE.

The initial document is rewritten into the one canonical form the player accepts; whatever cannot
be carried over is reported as FILE:LINE:COLUMN: warning: TEXT (or an error, which stops the run).
The last lines are the environment a development player needs to trust the key and find the site.
"""

import argparse
import html
import html.parser
import json
import os
import posixpath
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The runtime contract the player serves, written once beside it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../products/player_core/host-contract.json")) as f:
    HOST_CONTRACT = json.load(f)["hostContract"]

# The key id under which a development player trusts the key of TOVARIN_GAMES_RELEASE_PUBKEY.
ENVIRONMENT_KEY_ID = "development"
DESCRIPTOR_NAME = "tovarin-game.json"
STATE_NAME = ".tovarin-publish.json"  # beside the site, never inside what it serves
CHECKER_NAME = "tovarin-bundle-check"
CHECKER_ENVIRONMENT = "TOVARIN_BUNDLE_CHECK"
MAX_DOCUMENT_BYTES = 65536
MODULE_BUNDLE = "tovarin-modules.js"  # the page's module graph as one classic script


# The bundle form the player's own content is staged in: its identity stream, descriptors and
# profile come from the staging script, so that both make bundles one way.
def _load_stager():
    import importlib.util
    sys.dont_write_bytecode = True  # nothing is written into the source tree
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "products", "player_core", "content", "stage-player-content.py")
    found = importlib.util.spec_from_file_location("stage_player_content", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


_stager = _load_stager()
EMSCRIPTEN_PROFILE = _stager.EMSCRIPTEN_PROFILE
sha256 = _stager.sha256
read = _stager.read
descriptor = _stager.descriptor
source_map = _stager.source_map

# The MIME type and role the installer expects of an asset, by its extension.
ASSET_KINDS = {
    ".avif": ("image/avif", "data"), ".bin": ("application/octet-stream", "data"),
    ".flac": ("audio/flac", "data"), ".gif": ("image/gif", "data"),
    ".glb": ("model/gltf-binary", "model"), ".gltf": ("model/gltf+json", "model"),
    ".jpeg": ("image/jpeg", "image"), ".jpg": ("image/jpeg", "image"),
    ".json": ("application/json", "data"), ".ktx2": ("image/ktx2", "data"),
    ".mp3": ("audio/mpeg", "audio"), ".ogg": ("audio/ogg", "audio"), ".opus": ("audio/ogg", "audio"),
    ".otf": ("font/otf", "font"),
    ".png": ("image/png", "image"), ".svg": ("image/svg+xml", "data"), ".txt": ("text/plain", "data"),
    ".ttf": ("font/ttf", "font"), ".wasm": ("application/wasm", "wasm"), ".wav": ("audio/wav", "audio"),
    ".webm": ("audio/webm", "data"), ".webp": ("image/webp", "image"), ".woff": ("font/woff", "data"),
    ".woff2": ("font/woff2", "font"),
}

# The document vocabulary the player accepts.
BODY_ELEMENTS = set("""div span main section p button canvas style script h1 h2 h3 h4 h5 h6 b strong i em small
s u mark sub sup br hr ul ol li dl dt dd a img label input header footer nav article aside figure figcaption kbd
code pre blockquote select option optgroup table caption colgroup col thead tbody tfoot tr td th svg""".split())
FIXED_CHILDREN = {"table": "caption colgroup thead tbody tfoot tr", "thead": "tr", "tbody": "tr", "tfoot": "tr",
                  "tr": "td th", "select": "option optgroup", "optgroup": "option", "colgroup": "col", "option": ""}
FIXED_PARENT_CHILDREN = set("caption colgroup col thead tbody tfoot tr td th option optgroup".split())
SVG_CHILDREN = set("g defs title desc path rect circle ellipse line polyline polygon lineargradient radialgradient".split())
VOID_ELEMENTS = set("meta link br hr img input col".split())
HTML_VOID_ELEMENTS = VOID_ELEMENTS | set("area base embed source track wbr param keygen".split())
GLOBAL_ATTRIBUTES = set("id class role is customelementregistry hidden style title lang dir tabindex".split())
BOOLEAN_ATTRIBUTES = set("hidden disabled checked selected multiple required".split())
HTML_ATTRIBUTES = {
    "a": "href", "button": "type disabled", "canvas": "width height", "col": "span", "colgroup": "span",
    "img": "src alt width height", "input": "type name value checked disabled", "label": "for",
    "optgroup": "label disabled", "option": "value label selected disabled",
    "select": "name disabled multiple size required", "style": "type", "td": "colspan rowspan headers",
    "th": "colspan rowspan headers scope abbr",
}
SVG_ATTRIBUTES = {
    "svg": "width height viewbox preserveaspectratio focusable xmlns", "path": "d", "rect": "x y width height rx ry",
    "circle": "cx cy r", "ellipse": "cx cy rx ry", "line": "x1 y1 x2 y2", "polyline": "points", "polygon": "points",
    "lineargradient": "x1 y1 x2 y2 gradientunits gradienttransform spreadmethod",
    "radialgradient": "cx cy r fx fy fr gradientunits gradienttransform spreadmethod",
    "stop": "offset stop-color stop-opacity",
}
SVG_PRESENTATION = set("""fill fill-rule fill-opacity stroke stroke-width stroke-linecap stroke-linejoin
stroke-miterlimit stroke-opacity stroke-dasharray stroke-dashoffset opacity color transform""".split())
CLASSIC_TYPES = {"", "text/javascript", "application/javascript", "text/ecmascript", "application/ecmascript",
                 "text/x-javascript", "application/x-javascript", "text/jscript", "text/livescript"}
INPUT_TYPES = set("hidden button submit reset checkbox radio range".split())


class PublishError(Exception):
    pass


# ---- what the player accepts of names ----

GAME_ID = re.compile(r"^[a-z][a-z0-9]*([-._][a-z0-9]+)*$")


def game_id_problem(text):
    """Why the player cannot list a game under this id, or nothing."""
    label = text.split(".")[0]
    if len(text) > 128 or not GAME_ID.match(text):
        return "the id %r must be lowercase ASCII letters and digits, with single '-', '.' or '_' between them, " \
               "starting with a letter (for example \"my-game\")" % text
    if label in ("con", "prn", "aux", "nul") or (len(label) == 4 and label[:3] in ("com", "lpt") and label[3] in "123456789"):
        return "the id %r is a reserved device name" % text
    return None


def file_name_problem(path):
    """Why the installer refuses this path inside a bundle, or nothing."""
    if any(ord(c) >= 0x80 for c in path):
        return "its name is not ASCII"
    if any(ord(c) <= 0x20 or ord(c) == 0x7F for c in path):
        return "its name holds a space or a control character"
    if any(c in path for c in "\\:%"):
        return "its name holds '\\', ':' or '%'"
    if path.startswith("__"):
        return "its name begins with '__'"
    if len(path) > 1024 or any(len(part) > 255 for part in path.split("/")):
        return "its name is too long"
    for part in path.split("/"):
        if ".." in part or part.endswith("."):
            return "a part of its name ends with '.' or holds '..'"
    return None


def line_of(text, index):
    return text.count("\n", 0, index) + 1


# ---- stylesheets: references resolved as a browser resolves them, against the sheet's own folder ----

CSS_NAME = re.compile(r"[A-Za-z0-9_\-\u0080-\U0010FFFF]")


def css_string_end(text, start):
    quote = text[start]
    i = start + 1
    while i < len(text):
        if text[i] == "\\":
            i += 2
            continue
        if text[i] == quote or text[i] == "\n":
            return i + 1
        i += 1
    return len(text)


def css_unescape(text):
    return re.sub(r"\\([0-9a-fA-F]{1,6}) ?|\\(.)", lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), text)


class Stylesheets:
    """Rewrites a stylesheet so that its url() references name bundle paths (the player resolves them
    against the bundle root) and its @import rules are carried in by value (the player loads no
    other sheet)."""

    def __init__(self, folder, files, reporter_for):
        self.folder = folder
        self.files = files  # logical paths of the folder's files
        self.reporter_for = reporter_for
        self.used = set()  # referenced files that are no candidates (under node_modules)
        self.named = set()  # every file the sheets refer to

    def resolve(self, base, reference):
        """The logical path a relative reference names from base's folder, or nothing."""
        bare = reference.split("#")[0].split("?")[0]
        if not bare:
            return None
        from urllib.parse import unquote
        bare = unquote(bare)
        joined = bare[1:] if bare.startswith("/") else posixpath.join(posixpath.dirname(base), bare)
        path = posixpath.normpath(joined)
        if path.startswith("../") or path in ("..", "."):
            return None
        if path in self.files or (path.startswith("node_modules/") and os.path.isfile(os.path.join(self.folder, path))):
            self.named.add(path)
            if path not in self.files:
                self.used.add(path)
            return path
        return None

    @staticmethod
    def foreign(reference):
        return reference.startswith("//") or re.match(r"^[A-Za-z][A-Za-z0-9+.\-]*:", reference) is not None

    def rewrite(self, text, sheet, line_offset=0, stack=()):
        report = self.reporter_for(sheet)
        out = []
        i = 0
        n = len(text)
        while i < n:
            c = text[i]
            if text.startswith("/*", i):
                end = text.find("*/", i + 2)
                end = n if end < 0 else end + 2
                out.append(text[i:end])
                i = end
                continue
            if c in "\"'":
                end = css_string_end(text, i)
                out.append(text[i:end])
                i = end
                continue
            before = text[i - 1] if i else ""
            if c == "@" and text[i + 1:i + 7].lower() == "import" and not CSS_NAME.match(text[i + 7:i + 8] or " "):
                end = text.find(";", i)
                end = n if end < 0 else end + 1
                rule = text[i + 7:end].rstrip(";").strip()
                out.append(self.imported(rule, sheet, line_offset + line_of(text, i), stack))
                i = end
                continue
            if text[i:i + 4].lower() == "url(" and not (before and (CSS_NAME.match(before) or before == "\\")):
                j = i + 4
                while j < n and text[j] in " \t\n":
                    j += 1
                if j < n and text[j] in "\"'":
                    close = css_string_end(text, j)
                    reference = css_unescape(text[j + 1:close - 1])
                    end = text.find(")", close)
                else:
                    end = text.find(")", j)
                    reference = css_unescape(text[j:end if end >= 0 else n].strip())
                end = n if end < 0 else end + 1
                resolved = self.reference(reference, sheet, line_offset + line_of(text, i), report)
                out.append(text[i:end] if resolved == reference else 'url("%s")' % resolved)
                i = end
                continue
            out.append(c)
            i += 1
        return "".join(out)

    def reference(self, reference, sheet, line, report):
        if not reference or reference.startswith("#") or reference[:5].lower() == "data:":
            return reference.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\a ")
        if self.foreign(reference):
            report((line, 0), "url(%s) is on another origin and is not loaded (the player reaches only the game's "
                              "files): download it into the game folder and refer to it by a relative path" % reference)
            return "#"
        path = self.resolve(sheet, reference)
        if path is None:
            report((line, 0), "url(%s) names no file of the game folder; it loads nothing" % reference)
            return "#"
        return path

    def imported(self, rule, sheet, line, stack):
        report = self.reporter_for(sheet)
        match = re.match(r"""^(?:url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)|"([^"]*)"|'([^']*)')\s*(.*)$""", rule, re.S)
        if not match:
            report((line, 0), "this @import is not understood and is dropped")
            return ""
        reference = next(g for g in match.groups()[:5] if g is not None).strip()
        media = match.group(6).strip()
        if self.foreign(reference):
            report((line, 0), "@import %s is on another origin and is not loaded: download the sheet into the "
                              "game folder and import it by a relative path" % reference)
            return ""
        path = self.resolve(sheet, reference)
        if path is None:
            report((line, 0), "@import %s names no file of the game folder; it loads nothing" % reference)
            return ""
        if path in stack or path == sheet:
            report((line, 0), "@import %s imports itself and is dropped" % reference)
            return ""
        try:
            body = read(os.path.join(self.folder, path)).decode("utf-8-sig")
        except UnicodeDecodeError:
            raise PublishError("%s: error: the stylesheet is not UTF-8: save it as UTF-8" % path)
        body = re.sub(r'^\s*@charset\s+"[^"]*"\s*;', "", body)
        body = self.rewrite(body, path, 0, stack + (sheet,))
        if media.lower().startswith(("layer", "supports")):
            report((line, 0), "@import %s %s: its layer or supports condition is not kept" % (reference, media))
            media = ""
        return ("@media %s {\n%s\n}\n" % (media, body)) if media else body + "\n"


# ---- the page's scripts, parsed: what they use that the player lacks, what they name ----

HELPERS_ENVIRONMENT = "TOVARIN_PUBLISH_HELPERS"
HELPER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "js", "helper.mjs")


def helpers_folder():
    """The folder whose node_modules hold esbuild and acorn (tools/setup.sh installs them with npm ci
    from tools/publish/js/package-lock.json into the dependency cache)."""
    if os.environ.get(HELPERS_ENVIRONMENT):
        return os.environ[HELPERS_ENVIRONMENT]
    root = os.environ.get("TOVARIN_DEPS_DIR") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"), "tovarin-deps")
    try:
        current = read(os.path.join(root, "current")).decode().strip()
    except OSError:
        current = os.path.join(root, "v1")
    return os.path.join(current, "publish-helpers")


def run_helper(command, request):
    folder = helpers_folder()
    if not os.path.isfile(os.path.join(folder, "node_modules", "esbuild", "package.json")) or \
            not os.path.isfile(os.path.join(folder, "node_modules", "acorn", "package.json")):
        raise PublishError("error: the tool's helpers (esbuild and acorn, run by Node) are not installed in %s: run "
                           "tools/setup.sh, which installs them with npm ci from tools/publish/js/package-lock.json, or "
                           "give their folder with %s" % (folder, HELPERS_ENVIRONMENT))
    environment = dict(os.environ, **{HELPERS_ENVIRONMENT: folder})
    try:
        result = subprocess.run(["node", HELPER_SCRIPT, command], input=json.dumps(request).encode(),
                                capture_output=True, env=environment, timeout=600)
    except OSError as error:
        raise PublishError("error: cannot run node (Node.js 20 runs the tool's helpers): %s" % error.strerror)
    except subprocess.TimeoutExpired:
        raise PublishError("error: the tool's %s step took more than ten minutes and was stopped" % command)
    if result.returncode != 0:
        raise PublishError("error: the tool's %s step failed: %s" % (command, result.stderr.decode(errors="replace").strip()))
    return json.loads(result.stdout)


CODE_AT_LOAD = "; it runs while the page loads, so the game stops there and will not start"


def scan_scripts(scripts, reporter, warnings, files):
    """Reports, on each script's parsed tree, what it uses that the player lacks (docs/limits.md),
    and whether code from strings runs while the page loads. Answers the folder's files the
    scripts name in their strings, the number of uses at load and where the scripts first reach
    WebAssembly ("FILE:LINE:COLUMN", or None)."""
    answer = run_helper("analyze", {"scripts": [dict({"text": script.text}, **({"map": script.map} if getattr(
        script, "map", None) else {})) for script in scripts], "files": sorted(files)})
    at_load = 0
    for finding in answer["findings"]:
        script = scripts[finding["script"]]
        line, column = finding["line"], finding["column"]
        text = finding["message"]
        if finding["kind"] == "code-at-load":
            text += CODE_AT_LOAD
            at_load += 1
        elif finding["kind"] != "syntax":
            text += " (see docs/limits.md)"
        if finding.get("file"):
            Reporter(finding["file"], warnings).warn((line, column), text)
        elif script.path:
            Reporter(script.path, warnings).warn((line, column), text)
        else:
            position = script.content
            reporter.warn((position[0] + line - 1, column if line > 1 else position[1] + column), text)
    wasm = answer.get("webAssembly")
    if wasm:
        script = scripts[wasm["script"]]
        line, column = wasm["line"], wasm["column"]
        if wasm.get("file"):
            name = wasm["file"]
        elif script.path:
            name = script.path
        else:
            name = reporter.name
            line, column = script.content[0] + line - 1, (column if line > 1 else script.content[1] + column)
        wasm = "%s:%d:%d" % (name, line, column + 1)
    return set(answer["references"]), at_load, wasm


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".publish-")
    with os.fdopen(fd, "wb") as handle:
        handle.write(data)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)


class Reporter:
    def __init__(self, name, warnings=None):
        self.name = name
        self.warnings = [] if warnings is None else warnings  # shared by the reporters of one run

    def warn(self, position, text):
        line, column = position
        message = "%s:%d:%d: warning: %s" % (self.name, line, column + 1, text)
        self.warnings.append(message)
        print(message, file=sys.stderr)


class Node:
    def __init__(self, tag, attributes, position):
        self.tag = tag
        self.attributes = attributes  # [(name, value)]
        self.children = []  # Node or str
        self.position = position
        self.content = position  # where the element's content starts

    def attribute(self, name):
        for key, value in self.attributes:
            if key == name:
                return value
        return None


class Script:
    """One classic script of the page: an external file (path) or inline text (content, where its
    text starts in index.html)."""

    def __init__(self, text, path, deferred, content):
        self.text = text
        self.path = path
        self.deferred = deferred
        self.content = content


class TreeBuilder(html.parser.HTMLParser):
    """An ordinary document as a tree, every node with its line and column."""

    def __init__(self, reporter):
        super().__init__(convert_charrefs=True)
        self.reporter = reporter
        self.root = Node("#document", [], (1, 0))
        self.stack = [self.root]

    def handle_starttag(self, tag, attrs):
        node = Node(tag, [], self.getpos())
        written = self.get_starttag_text() or ""
        if "\n" in written:
            node.content = (node.position[0] + written.count("\n"), len(written) - written.rfind("\n") - 1)
        else:
            node.content = (node.position[0], node.position[1] + len(written))
        seen = set()
        for name, value in attrs:
            if name in seen:
                self.reporter.warn(self.getpos(), "the repeated attribute %s is dropped" % name)
                continue
            seen.add(name)
            node.attributes.append((name, "" if value is None else value))
        self.stack[-1].children.append(node)
        if tag not in HTML_VOID_ELEMENTS:
            self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in HTML_VOID_ELEMENTS and self.stack[-1].tag == tag:
            self.stack.pop()

    def handle_endtag(self, tag):
        for depth in range(len(self.stack) - 1, 0, -1):
            if self.stack[depth].tag == tag:
                for unclosed in self.stack[depth + 1:]:
                    self.reporter.warn(unclosed.position, "<%s> is closed where its parent </%s> is" % (unclosed.tag, tag))
                del self.stack[depth:]
                return
        if tag not in HTML_VOID_ELEMENTS:
            self.reporter.warn(self.getpos(), "the stray </%s> is dropped" % tag)

    def handle_data(self, data):
        self.stack[-1].children.append(data)

    def handle_comment(self, data):
        pass  # comments do not carry over and change nothing

    def handle_decl(self, decl):
        if decl.lower() != "doctype html":
            self.reporter.warn(self.getpos(), "the declaration <!%s> is replaced by <!doctype html>" % decl)

    def handle_pi(self, data):
        self.reporter.warn(self.getpos(), "the processing instruction <?%s> is dropped" % data)

    def unknown_decl(self, data):
        self.reporter.warn(self.getpos(), "<![%s]> is dropped" % data)


# Head tags that change nothing a desktop browser does with the page: home-screen and tile icons,
# mobile and sharing hints, hints about fetching early, the document's description. Leaving them out
# loses nothing, so the tool says nothing of them (a warning nobody can act on hides the ones that
# matter). Anything else in the head, such as a refresh or a colour scheme, is still warned about.
IGNORED_LINK_RELS = {"apple-touch-icon", "apple-touch-icon-precomposed", "apple-touch-startup-image",
                     "manifest", "mask-icon", "preconnect", "dns-prefetch", "prefetch", "preload",
                     "canonical", "alternate", "author", "license", "help", "search", "shortlink", "me",
                     "pingback", "prerender"}
IGNORED_META_NAMES = {"description", "keywords", "author", "generator", "robots", "googlebot",
                      "application-name", "handheldfriendly", "mobileoptimized", "format-detection",
                      "mobile-web-app-capable", "copyright", "rating",
                      "google-site-verification", "msvalidate.01", "yandex-verification"}
IGNORED_META_PREFIXES = ("apple-", "msapplication-", "twitter:", "og:", "fb:", "al:")


def ignored_by_desktop_browsers(node):
    if node.tag == "link":
        rel = (node.attribute("rel") or "").lower().split()
        return bool(rel) and all(token in IGNORED_LINK_RELS for token in rel)
    names = {name for name, _ in node.attributes}
    if node.attribute("http-equiv") is not None or node.attribute("charset") is not None:
        return False
    if "property" in names and "name" not in names:
        return (node.attribute("property") or "").lower().startswith(IGNORED_META_PREFIXES)
    name = (node.attribute("name") or "").lower()
    return name in IGNORED_META_NAMES or name.startswith(IGNORED_META_PREFIXES)


def text_of(node):
    return "".join(child for child in node.children if isinstance(child, str))


def canonical_dimension(value):
    return value.isdigit() and len(value) <= 5 and (value == "0" or not value.startswith("0")) and int(value) <= 16384


def safe_local_path(src):
    if not src or src == "." or src.startswith("//") or src.endswith("/") or any(c in src for c in "%?#\\"):
        return False
    if ":" in src.split("/")[0]:
        return False
    parts = src.split("/")
    return ".." not in parts and all(part not in ("", ".") for part in parts[1:])


class Document:
    """Rewrites the tree into the canonical document and gathers its scripts and stylesheets."""

    def __init__(self, folder, reporter, assets, sheets):
        self.folder = folder
        self.reporter = reporter
        self.assets = assets  # logical paths of the packaged assets
        self.sheets = sheets  # the Stylesheets that rewrites the document's CSS
        self.scripts = []  # Script, in document order
        self.styles = []  # logical paths of linked stylesheets
        # The page's sheets in document order from the first linked one on: (path, None) for a
        # linked sheet, (None, text) for a <style> element after one.
        self.ordered = []
        self.ids = set()
        self.elements = 0
        self.modules = []  # the page's module scripts: {"path"} or {"text"}, in document order
        self.bundled = []  # the files the module bundle holds
        self.named = set()  # the files the document names

    def build(self, tree):
        html_node = None
        loose = []
        for child in tree.children:
            if isinstance(child, Node) and child.tag == "html" and html_node is None:
                html_node = child
            else:
                loose.append(child)
        if html_node is None:
            html_node = Node("html", [], (1, 0))
        html_node.children = loose + html_node.children
        head = Node("head", [], html_node.position)
        body = Node("body", [], html_node.position)
        head_seen = body_seen = False
        for child in html_node.children:
            if isinstance(child, str):
                if child.strip():
                    body.children.append(child)
                continue
            if child.tag == "head" and not head_seen:
                head_seen = True
                head.attributes = child.attributes
                head.position = child.position
                for each in child.children:
                    self.head_child(each, head, body)
            elif child.tag == "body" and not body_seen:
                body_seen = True
                body.attributes = child.attributes
                body.position = child.position
                body.children.extend(child.children)
            elif not body_seen and child.tag in ("title", "meta", "link", "base"):
                self.head_child(child, head, body)
            else:
                body.children.append(child)
        result = Node("html", self.attributes(html_node, False), html_node.position)
        head.attributes = self.attributes(head, False)
        body.attributes = self.attributes(body, False)
        result.children = [head, Node("body", body.attributes, body.position)]
        result.children[1].children = self.body_children(body, False)
        self.bundle_modules()
        # The page's classic scripts end its body, in the order they run: each its own script with
        # its own element, as the document plan names them.
        for script in [each for each in self.scripts if not each.deferred] + [each for each in self.scripts if each.deferred]:
            element = Node("script", [("src", script.path)] if script.path else [], body.position)
            element.children = [] if script.path else [script.text]
            script.node_path = [1, len(result.children[1].children)]
            result.children[1].children.append(element)
        self.scripts = [each for each in self.scripts if not each.deferred] + [each for each in self.scripts if each.deferred]
        return result

    def head_child(self, node, head, body):
        if isinstance(node, str):
            if node.strip():
                self.reporter.warn(head.position, "text in the head moves to the body")
                body.children.append(node)
            return
        tag = node.tag
        if tag == "title":
            if any(isinstance(child, Node) and child.tag == "title" for child in head.children):
                self.reporter.warn(node.position, "a second <title> is dropped")
                return
            title = Node("title", self.attributes(node, False), node.position)
            title.children = [text_of(node)] if text_of(node) else []
            head.children.append(title)
        elif tag == "meta":
            names = {name for name, _ in node.attributes}
            charset = node.attribute("charset")
            if charset is not None and names == {"charset"}:
                if charset.lower() != "utf-8":
                    raise PublishError("%s:%d:%d: error: the document must be UTF-8, not %s" % (
                        self.reporter.name, node.position[0], node.position[1] + 1, charset))
                if not any(isinstance(c, Node) and c.tag == "meta" and c.attribute("charset") for c in head.children):
                    head.children.append(Node("meta", [("charset", "utf-8")], node.position))
            elif names == {"name", "content"} and node.attribute("name") in ("viewport", "theme-color"):
                if any(isinstance(c, Node) and c.tag == "meta" and c.attribute("name") == node.attribute("name")
                       for c in head.children):
                    self.reporter.warn(node.position, "a second meta %s is dropped" % node.attribute("name"))
                else:
                    head.children.append(Node("meta", list(node.attributes), node.position))
            elif node.attribute("http-equiv", ) is not None and (node.attribute("http-equiv") or "").lower() == "content-type":
                if not any(isinstance(c, Node) and c.tag == "meta" and c.attribute("charset") for c in head.children):
                    head.children.append(Node("meta", [("charset", "utf-8")], node.position))
            elif not ignored_by_desktop_browsers(node):
                self.reporter.warn(node.position, "this <meta> is not carried over (only charset, viewport and theme-color are)")
        elif tag == "link":
            rel = (node.attribute("rel") or "").lower().split()
            href = node.attribute("href")
            if "stylesheet" in rel and href:
                self.stylesheet(node, href)
            elif "modulepreload" in rel:
                pass  # the module it names is in the page's bundle
            elif "icon" in rel and href:
                path = self.local(href)
                if self.asset(path) and not any(isinstance(c, Node) and c.tag == "link" for c in head.children):
                    head.children.append(Node("link", [("href", path), ("rel", "icon")], node.position))
                else:
                    self.reporter.warn(node.position, "the icon %s is not carried over" % href)
            elif not ignored_by_desktop_browsers(node):
                self.reporter.warn(node.position, "this <link> is not carried over (only stylesheets and one icon are)")
        elif tag == "style":
            if self.styles:
                self.moved_style(node)
                return
            style = Node("style", [("type", "text/css")] if node.attribute("type") else [], node.position)
            style.children = [self.style_text(node)] if text_of(node) else []
            head.children.append(style)
        elif tag == "script":
            self.script(node)
        else:
            self.reporter.warn(node.position, "<%s> is not carried over from the head" % tag)

    def stylesheet(self, node, href):
        if Stylesheets.foreign(href):
            self.reporter.warn(node.position, "the stylesheet %s is on another origin and is not loaded: download it "
                                              "into the game folder and link it by a relative path" % href)
            return
        path = self.local(href)
        if path is None or not os.path.isfile(os.path.join(self.folder, path)):
            self.reporter.warn(node.position, "the stylesheet %s is not a file of the game folder" % href)
        elif path not in self.styles:
            self.styles.append(path)
            self.ordered.append((path, None))

    def moved_style(self, node):
        # The player applies the bundle's sheets after the document's <style> elements; one that
        # follows a linked sheet joins the bundle's sheets in its place, so that it still wins.
        if text_of(node):
            self.ordered.append((None, self.style_text(node)))

    def style_text(self, node):
        return self.sheets.rewrite(text_of(node), "index.html", node.position[0] - 1)

    def asset(self, path):
        """Whether a path the document names is a file the bundle carries; node_modules files are
        carried once the document names them."""
        if path in self.assets:
            self.named.add(path)
            return True
        if path and path.startswith("node_modules/") and os.path.isfile(os.path.join(self.folder, path)):
            self.sheets.used.add(path)
            return True
        return False

    def local(self, reference):
        from urllib.parse import unquote
        reference = unquote(reference.split("#")[0].split("?")[0])
        # A path from the root of the game's own origin names a file of the folder, as when the
        # folder is served at a site's root.
        if reference.startswith("/") and not reference.startswith("//"):
            reference = reference[1:]
        while reference.startswith("./"):
            reference = reference[2:]
        return reference if safe_local_path(reference) else None

    def script(self, node):
        kind = (node.attribute("type") or "").strip().lower()
        src = node.attribute("src")
        if kind == "module":
            self.module(node, src)
            return
        if kind not in CLASSIC_TYPES:
            # A data block or template never runs, but the page's scripts may read its text; the
            # player's document holds classic scripts only.
            self.reporter.warn(node.position, "a <script type=\"%s\"> data block is not carried over, so no script "
                                              "can read it: put its text in a file of the game folder and fetch it" % kind)
            return
        if src is not None and Stylesheets.foreign(src):
            self.reporter.warn(node.position, "the script %s is on another origin and is not loaded (the player "
                                              "reaches only the game's files): download it into the game folder and "
                                              "refer to it by a relative path" % src)
            return
        if src is not None:
            path = self.local(src)
            if path is None or not os.path.isfile(os.path.join(self.folder, path)):
                self.reporter.warn(node.position, "the script %s is not a file of the game folder" % src)
                return
            try:
                text = read(os.path.join(self.folder, path)).decode("utf-8")
            except UnicodeDecodeError:
                self.reporter.warn(node.position, "the script %s is not UTF-8" % src)
                return
            # Deferred scripts run after the others, as once a page is parsed.
            deferred = node.attribute("defer") is not None or node.attribute("async") is not None
            self.scripts.append(Script(text, path, deferred, None))
        else:
            self.scripts.append(Script(text_of(node), None, False, node.content))

    def module(self, node, src):
        """A module script: its graph is bundled with the page's other modules into one classic
        script, which runs where the first of them stands, deferred as modules are."""
        if src is not None and Stylesheets.foreign(src):
            raise PublishError("%s:%d:%d: error: the module script %s is on another origin, and the game reaches only "
                               "its own files: download it into the game folder and refer to it by a relative path" % (
                                   self.reporter.name, node.position[0], node.position[1] + 1, src))
        if src is not None:
            path = self.local(src)
            if path is None or not os.path.isfile(os.path.join(self.folder, path)):
                raise PublishError("%s:%d:%d: error: the module script %s is not a file of the game folder, so the "
                                   "game's entry cannot run" % (self.reporter.name, node.position[0],
                                                                 node.position[1] + 1, src))
            self.modules.append({"path": path})
        else:
            self.modules.append({"text": text_of(node)})
        if len(self.modules) == 1:
            placeholder = Script("", MODULE_BUNDLE, True, None)
            placeholder.module = True
            self.scripts.append(placeholder)

    def bundle_modules(self):
        if not self.modules:
            return
        answer = run_helper("bundle", {"folder": self.folder, "entries": self.modules, "output": MODULE_BUNDLE,
                                       "files": sorted(self.assets)})
        if answer.get("problems"):
            lines = []
            for problem in answer["problems"]:
                where = problem.get("file") or "index.html"
                if problem.get("line"):
                    where += ":%d:%d" % (problem["line"], problem.get("column", 0) + 1)
                lines.append("%s: error: this module graph cannot run as a classic script, so the game's entry cannot "
                             "run: %s" % (where, problem["reason"]))
            raise PublishError("\n".join(lines))
        script = next(each for each in self.scripts if getattr(each, "module", False))
        script.text = answer["code"]
        script.map = answer["map"]
        self.bundled = answer["inputs"]
        print("index.html: note: the page's module scripts (%d module(s)%s) run as one classic script, %s, bundled by "
              "esbuild" % (len(answer["inputs"]), ", their dynamic imports inlined" if answer.get("dynamic") else "",
                           MODULE_BUNDLE), file=sys.stderr)

    def attributes(self, node, in_svg):
        kept = []
        tag = node.tag
        for name, value in node.attributes:
            accepted = (name in GLOBAL_ATTRIBUTES or name.startswith("aria-") or name.startswith("data-")
                        or name in HTML_ATTRIBUTES.get(tag, "").split()
                        or (tag == "input" and (node.attribute("type") or "").lower() == "range" and name in ("min", "max", "step"))
                        or (in_svg and (name in SVG_PRESENTATION or name in SVG_ATTRIBUTES.get(tag, "").split()))
                        or (len(name) > 2 and name.startswith("on") and name[2:].isalpha() and name[2:].islower()))
            if not accepted or ":" in name:
                self.reporter.warn(node.position, "the attribute %s of <%s> is not carried over" % (name, tag))
                continue
            if name in BOOLEAN_ATTRIBUTES:
                value = ""
            if name == "id":
                if not value or value in self.ids:
                    self.reporter.warn(node.position, "the empty or repeated id %r is dropped" % value)
                    continue
                self.ids.add(value)
            if tag in ("canvas", "img") and name in ("width", "height") and not canonical_dimension(value):
                self.reporter.warn(node.position, "the %s %r of <%s> is not a whole number of pixels" % (name, value, tag))
                continue
            if tag == "img" and name == "src":
                path = self.local(value)
                if not self.asset(path):
                    self.reporter.warn(node.position, "the image %s is not a file of the game folder" % value)
                    continue
                value = path
            if tag == "a" and name == "href" and "".join(value.lower().split()).startswith("javascript:"):
                self.reporter.warn(node.position, "a javascript: link is not carried over")
                continue
            if tag == "button" and name == "type" and value not in ("button", "submit", "reset"):
                value = "button"
            kept.append((name, value))
        return kept

    def body_children(self, parent, in_svg):
        out = []
        fixed = None if in_svg else FIXED_CHILDREN.get(parent.tag)
        for child in parent.children:
            if isinstance(child, str):
                whitespace_only = (not (parent.tag in ("title", "desc"))) if in_svg else (fixed is not None and parent.tag != "option")
                if whitespace_only and child.strip():
                    self.reporter.warn(parent.position, "text inside <%s> is not carried over" % parent.tag)
                    continue
                if out and isinstance(out[-1], str):
                    out[-1] += child
                elif child:
                    out.append(child)
                continue
            tag = child.tag
            if tag == "script" and not in_svg:
                self.script(child)
                continue
            if tag == "link" and not in_svg and "stylesheet" in (child.attribute("rel") or "").lower().split() \
                    and child.attribute("href"):
                # A browser applies a sheet linked in the body too; it joins the bundle's stylesheets.
                self.stylesheet(child, child.attribute("href"))
                continue
            if tag == "style" and not in_svg and self.styles:
                self.moved_style(child)
                continue
            if tag in ("audio", "video") and not in_svg:
                self.reporter.warn(child.position, "<%s> elements are not carried over: play the sound from a script "
                                                   "(Web Audio, or new Audio(...) on a file of the game)" % tag)
                continue
            if in_svg:
                if tag not in SVG_CHILDREN or parent.tag in ("title", "desc", "stop") or \
                        (parent.tag in ("lineargradient", "radialgradient") and tag not in ("stop", "title", "desc")):
                    if not (parent.tag in ("lineargradient", "radialgradient") and tag in ("stop", "title", "desc")):
                        self.reporter.warn(child.position, "<%s> inside SVG <%s> is not carried over" % (tag, parent.tag))
                        continue
            elif fixed is not None:
                if tag not in fixed.split():
                    self.reporter.warn(child.position, "<%s> inside <%s> is not carried over" % (tag, parent.tag))
                    continue
            elif tag in FIXED_PARENT_CHILDREN or tag not in BODY_ELEMENTS:
                self.reporter.warn(child.position, "<%s> is not carried over" % tag)
                continue
            if tag == "input" and (child.attribute("type") or "").lower() not in INPUT_TYPES:
                self.reporter.warn(child.position, "this <input> type is not carried over")
                continue
            self.elements += 1
            node = Node(tag, self.attributes(child, in_svg or tag == "svg"), child.position)
            if tag == "svg" and node.attribute("xmlns") not in (None, "http://www.w3.org/2000/svg"):
                node.attributes = [(n, v) for n, v in node.attributes if n != "xmlns"]
            if tag == "style":
                node.attributes = [(n, v) for n, v in node.attributes if n == "type" and v.lower() == "text/css"]
                node.children = [self.style_text(child)] if text_of(child) else []
            elif tag not in VOID_ELEMENTS:
                node.children = self.body_children(child, in_svg or tag == "svg")
            out.append(node)
        return out


def escape(text, attribute):
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return text.replace('"', "&quot;") if attribute else text


def serialize(node, out, in_svg=False):
    if isinstance(node, str):
        out.append(escape(node, False))
        return
    svg = in_svg or node.tag == "svg"
    name = node.tag  # the canonical form spells every name in lower case, SVG ones too
    out.append("<" + name)
    for key, value in sorted(node.attributes):
        out.append(' %s="%s"' % (key, escape(value, True)))
    out.append(">")
    if node.tag in VOID_ELEMENTS:
        return
    if node.tag in ("style", "script"):
        out.extend(node.children)
    else:
        for child in node.children:
            serialize(child, out, svg)
    out.append("</" + name + ">")


def canonical_document(folder, assets, sheets, warnings):
    """The canonical bytes of index.html, its classic scripts in order, its linked stylesheets, and
    those with the <style> elements after the first of them, in document order."""
    source = read(os.path.join(folder, "index.html"))
    if source.startswith(b"\xef\xbb\xbf"):
        source = source[3:]
    try:
        text = source.decode("utf-8")
    except UnicodeDecodeError as error:
        raise PublishError("index.html: error: the document is not UTF-8 (byte %d)" % error.start)
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    reporter = Reporter("index.html", warnings)
    builder = TreeBuilder(reporter)
    builder.feed(text)
    builder.close()
    document = Document(folder, reporter, assets, sheets)
    root = document.build(builder.root)
    out = ["<!doctype html>"]
    serialize(root, out)
    out.append("\n")
    canonical = "".join(out).encode("utf-8")
    if len(canonical) > MAX_DOCUMENT_BYTES:
        raise PublishError("index.html: error: the canonical document exceeds 64 KiB")
    if document.elements > 1024:
        raise PublishError("index.html: error: the document has more than 1,024 elements")
    return canonical, document, warnings


def package_dependencies(folder, packages):
    dependencies = []
    for package in packages:
        for member in ("name", "version", "integrity"):
            if not isinstance(package.get(member), str) or not package[member]:
                raise PublishError("%s: error: a package needs a %s" % (DESCRIPTOR_NAME, member))
        if "typings" in package:
            typings = os.path.join(folder, str(package["typings"]))
            if not os.path.isfile(typings):
                raise PublishError("%s: error: package %s names the typings %s, which is not a file of the game folder: "
                                   "put the package's declarations there, give \"fingerprint\" instead, or leave the "
                                   "package out if the game does not load it (see docs/publishing.md)" % (
                                       DESCRIPTOR_NAME, package["name"], package["typings"]))
            fingerprint = sha256(read(typings))
        else:
            fingerprint = package.get("fingerprint", "")
        if len(fingerprint) != 64 or any(c not in "0123456789abcdef" for c in fingerprint):
            raise PublishError("%s: error: package %s needs its typings or a 64-digit fingerprint" % (
                DESCRIPTOR_NAME, package["name"]))
        dependencies.append({"name": package["name"], "version": package["version"], "integrity": package["integrity"],
                             "providerId": package.get("provider", package["name"]), "guestAbiFingerprint": fingerprint})
    return sorted(dependencies, key=lambda d: d["name"])


def read_descriptor(folder):
    path = os.path.join(folder, DESCRIPTOR_NAME)
    if not os.path.isfile(path):
        raise PublishError("%s: error: the game folder has no %s: add one that names the game (see "
                           "docs/publishing.md)" % (path, DESCRIPTOR_NAME))
    try:
        description = json.loads(read(path).decode("utf-8-sig"))
    except UnicodeDecodeError:
        raise PublishError("%s: error: the file is not UTF-8: save it as UTF-8" % path)
    except json.JSONDecodeError as error:
        raise PublishError("%s:%d:%d: error: this is not valid JSON: %s" % (path, error.lineno, error.colno, error.msg))
    if not isinstance(description, dict):
        raise PublishError("%s: error: the file must hold one JSON object" % path)
    for member in ("id", "title", "version"):
        if not isinstance(description.get(member), str) or not description[member]:
            raise PublishError("%s: error: the game needs a %s" % (DESCRIPTOR_NAME, member))
    problem = game_id_problem(description["id"])
    if problem:
        raise PublishError("%s: error: %s" % (DESCRIPTOR_NAME, problem))
    return description


def build_bundle(folder, allow_code_at_load=False):
    """The bundle's files by logical path (game.json and provenance.json included), its identity and
    its description, and the warnings of the run."""
    if not os.path.isdir(folder):
        raise PublishError("%s: error: no such game folder" % folder)
    description = read_descriptor(folder)
    if not os.path.isfile(os.path.join(folder, "index.html")):
        raise PublishError("%s: error: the game folder has no index.html: the page a browser opens is the game" %
                           os.path.join(folder, "index.html"))
    every = []
    for directory, subdirectories, names in os.walk(folder):
        subdirectories[:] = sorted(d for d in subdirectories if not d.startswith(".") and d != "node_modules")
        for name in sorted(names):
            if name.startswith("."):
                continue
            every.append(os.path.relpath(os.path.join(directory, name), folder).replace(os.sep, "/"))
    card = description.get("card") if isinstance(description.get("card"), dict) else {}
    card_art = {os.path.normpath(card[role]).replace(os.sep, "/") for role in ("poster", "hero")
                if isinstance(card.get(role), str)}
    candidates = [p for p in every
                  if p not in ("index.html", DESCRIPTOR_NAME, "game.json", "provenance.json") and p not in card_art]
    # A file whose name the player cannot carry is left out while nothing refers to it.
    unsafe = {}
    for path in candidates:
        problem = file_name_problem(path)
        if problem:
            unsafe[path] = problem
    candidates = [path for path in candidates if path not in unsafe]
    warnings = []
    sheets = Stylesheets(folder, set(candidates) | set(unsafe), lambda name: Reporter(name, warnings).warn)
    canonical, document, warnings = canonical_document(folder, set(candidates) | set(unsafe), sheets, warnings)
    scripts, styles, ordered = document.scripts, document.styles, document.ordered
    # The folder's node_modules files too: a script that fetches one names it.
    installed = []
    for directory, subdirectories, names in os.walk(os.path.join(folder, "node_modules")):
        subdirectories[:] = sorted(d for d in subdirectories if not d.startswith("."))
        installed.extend(os.path.relpath(os.path.join(directory, name), folder).replace(os.sep, "/") for name in names)
        if len(installed) > 100000:
            break
    named, at_load, wasm = scan_scripts(scripts, document.reporter, warnings,
                                  set(candidates) | set(unsafe) | set(installed))
    named |= sheets.named | document.named
    for path, problem in sorted(unsafe.items()):
        if path in named or path in styles or path in {script.path for script in scripts}:
            raise PublishError("%s: error: the player cannot carry this file: %s; rename it with ASCII letters, "
                               "digits, '-', '_' and '.' and change what refers to it" % (path, problem))
        print("%s: warning: left out: nothing of the page refers to it, and the player cannot carry it (%s)" % (
            path, problem), file=sys.stderr)
    for path in sorted(named):
        if path.startswith("node_modules/") and path not in sheets.used:
            sheets.used.add(path)
    if at_load and not allow_code_at_load:
        raise PublishError("error: the game will not start: %d use(s) of code from strings above run while the page "
                           "loads, and the player makes no code from strings: change the scripts, or publish anyway "
                           "with --allow-code-at-load" % at_load)
    files = {"index.html": canonical}
    # Each classic script runs as its own script, in document order, from the file its element
    # names (an inline one from a file of its text); the entry runs after them and its value is the
    # startup promise the player waits for: the game is under way once its scripts have run.
    plan = []
    inline_sources = {}
    for script in scripts:
        if script.path:
            source = script.path
            plan.append({"nodePath": script.node_path, "kind": "classic-src", "sourceUrl": script.path, "line": 0,
                         "column": 0, "resources": {"inProcess": source, "browser": source}})
        else:
            data = script.text.encode("utf-8")
            source = "tovarin-document-scripts/%s.js" % sha256(data)
            inline_sources[source] = data
            plan.append({"nodePath": script.node_path, "kind": "classic-inline", "sourceUrl": "index.html",
                         "line": script.content[0], "column": script.content[1] + 1,
                         "resources": {"inProcess": source, "browser": source}})
    entry = b"Promise.resolve();\n"
    files["tovarin-entry.js"] = entry
    files["tovarin-entry.js.map"] = source_map("tovarin-entry.js")
    # A .wasm file is an executable asset the player starts only through a module provider: one the
    # page never names is left out, one it loads is refused with what to do instead.
    texts = "\n".join([script.text for script in scripts] + [canonical.decode("utf-8")])
    for path in candidates:
        if not path.lower().endswith(".wasm"):
            continue
        if path in named or posixpath.basename(path) in texts:
            raise PublishError("%s: error: the page loads this WebAssembly file, which the player does not serve to "
                               "a game's own WebAssembly.instantiate: embed its bytes in the script (a base64 data: "
                               "URL) and instantiate them from there (see docs/limits.md)" % path)
        print("%s: warning: left out: no script of the page names this WebAssembly file" % path, file=sys.stderr)
    stylesheet_texts = []
    for path, moved in ordered:
        if path is None:
            stylesheet_texts.append(("index.html <style>", moved))
            continue
        try:
            text = read(os.path.join(folder, path)).decode("utf-8-sig")
        except UnicodeDecodeError:
            raise PublishError("%s: error: the stylesheet is not UTF-8: save it as UTF-8" % path)
        stylesheet_texts.append((path, sheets.rewrite(text, path)))
    # The player applies the bundle's sheets in path order; sheets linked in another order, or
    # with <style> elements between them, are carried as one sheet in document order, so that the
    # cascade stays the page's.
    if [path for path, _ in stylesheet_texts] != sorted(path for path, _ in stylesheet_texts) or \
            any(path == "index.html <style>" for path, _ in stylesheet_texts):
        joined = "".join("/* %s */\n%s\n" % (path, re.sub(r'^\s*@charset\s+"[^"]*"\s*;', "", text))
                         for path, text in stylesheet_texts)
        stylesheet_texts = [("tovarin-styles.css", joined)]
    assets = []
    script_paths = {script.path for script in scripts if script.path}
    generated = {script.path: script.text.encode("utf-8") for script in scripts if getattr(script, "module", False)}
    for path in sorted(set(candidates) | sheets.used | script_paths | set(inline_sources)):
        if path in styles or path.lower().endswith(".wasm"):
            continue
        if path in inline_sources:
            data = inline_sources[path]
        elif path in generated:
            data = generated[path]
        else:
            data = read(os.path.join(folder, path))
        extension = os.path.splitext(path)[1].lower()
        mime, role = ASSET_KINDS.get(extension, ("application/octet-stream", "data"))
        files[path] = data
        assets.append(descriptor(path, data, mime, role))
    # The installer takes the assets in path order only.
    assets.sort(key=lambda each: each["path"].encode("utf-8"))
    style_descriptors = []
    for path, text in stylesheet_texts:
        files[path] = text.encode("utf-8")
        style_descriptors.append(descriptor(path, files[path], "text/css", "stylesheet"))
    manifest = {
        "schemaVersion": 4,
        "id": description["id"],
        "title": description["title"],
        "capabilityProfile": "vor-uzaduzov-urezode/4",
        "minContract": HOST_CONTRACT,
        "assets": assets,
        "permissions": description.get("permissions", []),
        "warmUp": [],
        "entry": descriptor("tovarin-entry.js", files["tovarin-entry.js"], "text/javascript", "entry"),
        "sourceMap": descriptor("tovarin-entry.js.map", files["tovarin-entry.js.map"], "application/json", "source-map"),
        "dependencies": package_dependencies(folder, description.get("packages", [])),
        "emscriptenProfile": EMSCRIPTEN_PROFILE,
        "initialDocument": descriptor("index.html", canonical, "text/html", "initial-document"),
        "initialDocumentScripts": {"version": 1, "mode": "after-document", "scripts": plan},
        "styles": style_descriptors,
    }
    if wasm:
        # The player gives a realm WebAssembly only when its bundle asks for it.
        manifest["webAssembly"] = "js-api-v1"
        print("%s: note: the scripts use WebAssembly, so the bundle asks the player for it (\"webAssembly\": "
              "\"js-api-v1\")" % wasm, file=sys.stderr)
    manifest_bytes = (json.dumps(manifest, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode()
    declared = [manifest["entry"], manifest["sourceMap"], manifest["initialDocument"]] + style_descriptors + assets
    identity = _stager.bundle_identity(manifest_bytes, declared, files)
    provenance = {
        "schemaVersion": 2,
        "artifactIdentity": identity,
        "generator": "tovarin-publish",
        "outputs": [{"path": "game.json", "bytes": len(manifest_bytes), "sha256": sha256(manifest_bytes), "role": "manifest"}]
        + [{"path": d["path"], "bytes": d["bytes"], "sha256": d["sha256"],
            "role": d["role"] if d["role"] in ("entry", "source-map", "initial-document", "stylesheet") else "asset"}
           for d in declared],
        "packages": [{"name": d["name"], "path": "node_modules/" + d["name"], "version": d["version"],
                      "integrity": d["integrity"]} for d in manifest["dependencies"]],
        "build": {"realmDefines": {"workers": []}},
    }
    files["game.json"] = manifest_bytes
    files["provenance.json"] = (json.dumps(provenance, indent=2, sort_keys=True) + "\n").encode()
    return description, identity, files, warnings


# ---- signing, with the openssl command-line tool ----

def run(argv, data=None):
    result = subprocess.run(argv, input=data, capture_output=True)
    if result.returncode != 0:
        raise PublishError("%s failed: %s" % (argv[0], result.stderr.decode(errors="replace").strip()))
    return result.stdout


def ensure_key(path):
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", path])
        os.chmod(path, 0o600)
        print("Made a new development key: %s" % path, file=sys.stderr)
    der = run(["openssl", "pkey", "-in", path, "-pubout", "-outform", "DER"])
    # The SubjectPublicKeyInfo of an Ed25519 key ends with the 32 raw key bytes.
    return der[-32:].hex()


def sign(key, payload):
    with tempfile.TemporaryDirectory() as scratch:
        message = os.path.join(scratch, "payload")
        with open(message, "wb") as handle:
            handle.write(payload)
        signature = run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", message])
    import base64
    return json.dumps({"format": "tovarin-signed/1", "algorithm": "ed25519", "keyId": ENVIRONMENT_KEY_ID,
                       "payload": base64.b64encode(payload).decode(), "signature": base64.b64encode(signature).decode()},
                      separators=(",", ":")).encode()


def webp_size(data):
    """The width and height of a still WebP image; nothing for anything else."""
    if len(data) < 30 or data[0:4] != b"RIFF" or data[8:12] != b"WEBP":
        return None
    chunk = data[12:16]
    if chunk == b"VP8 " and data[23:26] == b"\x9d\x01\x2a":
        return int.from_bytes(data[26:28], "little") & 0x3FFF, int.from_bytes(data[28:30], "little") & 0x3FFF
    if chunk == b"VP8L" and data[20] == 0x2F:
        bits = int.from_bytes(data[21:25], "little")
        return (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
    if chunk == b"VP8X":
        if data[20] & 0x02:
            return None  # animated
        return int.from_bytes(data[24:27], "little") + 1, int.from_bytes(data[27:30], "little") + 1
    return None


def text_length(text):
    """Characters as the channel reader counts them: bytes that are not UTF-8 continuation bytes."""
    return sum(1 for byte in text.encode("utf-8") if not 0x80 <= byte <= 0xBF)


def card_of(folder, description, card_counter):
    """The catalogue card the channel shows and the art files it names (digest -> bytes), or nothing
    when the descriptor gives no card. The launcher shows a game by its card."""
    given = description.get("card")
    if given is None:
        print("%s: warning: no card: give \"card\" with poster and hero WebP art so that the launcher shows "
              "the game with its title and art" % DESCRIPTOR_NAME, file=sys.stderr)
        return None, {}
    if not isinstance(given, dict):
        raise PublishError("%s: error: card must be an object" % DESCRIPTOR_NAME)

    def fail(text):
        raise PublishError("%s: error: card %s" % (DESCRIPTOR_NAME, text))

    card = {"cardCounter": card_counter, "schemaVersion": 1, "title": given.get("title", description["title"]),
            "tagline": given.get("tagline", description.get("description", description["title"])[:140]),
            "description": given.get("description", description.get("description", description["title"])),
            "feedbackEpoch": given.get("feedbackEpoch", 1), "requires": given.get("requires", []),
            "tags": given.get("tags", ["game"]), "age": given.get("age", "9+"),
            "status": given.get("status", "playable"), "controls": given.get("controls", [{"needs": ["pointer"]}])}
    if "author" in given:
        card["author"] = given["author"]
    for name, limit in (("title", 80), ("tagline", 140), ("description", 2000)):
        if not isinstance(card[name], str) or not 1 <= text_length(card[name]) <= limit:
            fail("%s must hold 1 to %d characters" % (name, limit))
    if card["age"] not in ("4+", "9+", "13+", "16+", "18+") or card["status"] not in ("playable", "wip"):
        fail("age must be one of 4+ 9+ 13+ 16+ 18+ and status playable or wip")
    # The player drops a card that breaks any of these rules, and the store then shows the bare id.
    tags = card["tags"]
    if not isinstance(tags, list) or not 1 <= len(tags) <= 8 or len(set(map(str, tags))) != len(tags) or not all(
            isinstance(tag, str) and re.match(r"^[a-z0-9]+(-[a-z0-9]+)*$", tag) and tag != "all" for tag in tags):
        fail("tags must be 1 to 8 different tags of lowercase letters, digits and single '-' (not \"all\")")
    if not isinstance(card["requires"], list) or card["requires"] not in ([], ["webgpu"]):
        fail("requires must be [] or [\"webgpu\"]")
    if not isinstance(card["feedbackEpoch"], int) or isinstance(card["feedbackEpoch"], bool) or \
            not 0 <= card["feedbackEpoch"] <= 9007199254740991:
        fail("feedbackEpoch must be a whole number from 0")
    controls = card["controls"]
    if not isinstance(controls, list) or not 1 <= len(controls) <= 8:
        fail("controls must list 1 to 8 ways to play, each {\"needs\": [...]}")
    for control in controls:
        needs = control.get("needs") if isinstance(control, dict) else None
        limited = control.get("limited") if isinstance(control, dict) else None
        if not isinstance(control, dict) or set(control) - {"needs", "limited"} or \
                (limited is not None and (not isinstance(limited, str) or not 1 <= text_length(limited) <= 120)):
            fail("controls entries hold \"needs\" and an optional \"limited\" text of at most 120 characters")
        if not isinstance(needs, list) or not 1 <= len(needs) <= 2 or len(set(map(str, needs))) != len(needs) or \
                not all(need in ("pointer", "touch") for need in needs):
            fail("controls needs must be [\"pointer\"], [\"touch\"] or [\"pointer\", \"touch\"], not %s" % json.dumps(needs))
    if "author" in card:
        author = card["author"]
        if not isinstance(author, dict) or not author or set(author) - {"name", "x"} or \
                ("name" in author and not (isinstance(author["name"], str) and 1 <= text_length(author["name"]) <= 32)) or \
                ("x" in author and not (isinstance(author["x"], str) and re.match(r"^[A-Za-z0-9_]{1,15}$", author["x"]))):
            fail("author must be {\"name\": up to 32 characters, \"x\": an X handle}")
    cover = {"hue": given.get("hue", 210), "chroma": given.get("chroma", 0.2)}
    if not 0 <= cover["hue"] < 360 or not 0 <= cover["chroma"] <= 0.4:
        fail("hue must be in [0, 360) and chroma in [0, 0.4]")
    art = {}
    for role in ("poster", "hero"):
        path = given.get(role)
        if not isinstance(path, str):
            fail("needs %s: the path of a still WebP image" % role)
        data = read(os.path.join(folder, path))
        size = webp_size(data)
        if size is None or not 0 < len(data) <= 2097152 or size[0] > 4096 or size[1] > 4096:
            fail("%s %s is not a still WebP image of at most 2 MiB and 4096 pixels a side" % (role, path))
        digest = sha256(data)
        art[digest] = data
        cover[role] = {"sha256": digest, "bytes": len(data), "mime": "image/webp", "width": size[0],
                       "height": size[1], "focusX": 50, "focusY": 50}
    card["cover"] = cover
    if len(json.dumps(card, separators=(",", ":"), ensure_ascii=False).encode("utf-8")) > 8256:
        fail("exceeds 8,256 bytes")
    return card, art


def find_checker(given):
    """The bundle checker built from the player's installer: given, from the environment, in the
    build tree beside this tool, or on PATH."""
    if given:
        return given
    if os.environ.get(CHECKER_ENVIRONMENT):
        return os.environ[CHECKER_ENVIRONMENT]
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    built = os.path.join(root, "build", "products", "player_core", CHECKER_NAME)
    if os.access(built, os.X_OK):
        return built
    return shutil.which(CHECKER_NAME)


def check_bundle(checker, files, identity):
    """Runs the player's own installer checks on the staged bundle; refuses what the player would."""
    if checker is None:
        print("tovarin-publish: warning: %s is not built, so the bundle was not checked against the player's rules: "
              "build it (cmake --build build --target %s) or give its path with --bundle-check or %s" % (
                  CHECKER_NAME, CHECKER_NAME, CHECKER_ENVIRONMENT), file=sys.stderr)
        return
    with tempfile.TemporaryDirectory(prefix="tovarin-publish-") as scratch:
        staged = os.path.join(scratch, "bundle")
        for path, data in files.items():
            target = os.path.join(staged, *path.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as handle:
                handle.write(data)
        try:
            result = subprocess.run([checker, staged], capture_output=True)
        except OSError as error:
            raise PublishError("cannot run the bundle checker %s: %s" % (checker, error.strerror))
    if result.returncode != 0:
        raise PublishError(result.stderr.decode(errors="replace").strip() or "%s failed" % checker)
    # The identity is the checker's last line; the installer may log before it.
    lines = result.stdout.decode(errors="replace").strip().splitlines()
    checked = lines[-1].strip() if lines else ""
    if checked != identity:
        raise PublishError("error: the player computes the identity %s for this bundle, the tool %s" % (checked, identity))


def outside_of_folder(folder, site, key):
    """Refuses a site or key inside the game folder: the site would be published as the game's
    files, and the private key would be easy to commit with the game's source."""
    root = os.path.realpath(folder)
    for what, path in (("the site output %s" % site, site), ("the signing key %s" % key, key),
                       ("the site's record %s" % state_location(site), state_location(site))):
        place = os.path.realpath(path)
        if place == root or place.startswith(root + os.sep):
            raise PublishError("error: %s is inside the game folder %s, where it is easily committed or published "
                               "with the game: put it outside the folder (for example beside it)" % (what, folder))


def state_location(site):
    """The tool's own record of a site, beside the folder it serves rather than inside it."""
    site = os.path.abspath(site)
    return os.path.join(os.path.dirname(site), "." + os.path.basename(site) + STATE_NAME)


def publish(folder, site, key, channel, contract, counter, expires_days, checker=None, strict=False,
            allow_code_at_load=False):
    outside_of_folder(folder, site, key)
    description, identity, files, warnings = build_bundle(folder, allow_code_at_load)
    if warnings and strict:
        raise PublishError("%d thing(s) could not be carried over" % len(warnings))
    check_bundle(checker, files, identity)
    state_path = state_location(site)
    inside = os.path.join(site, STATE_NAME)  # where earlier versions kept it
    state_source = state_path if os.path.exists(state_path) else inside
    state = json.loads(read(state_source)) if os.path.exists(state_source) else {"channelCounter": 0, "games": {}}
    game_id = description["id"]
    previous = state["games"].get(game_id)
    card_counter = (previous.get("card", {}).get("cardCounter", 0) + 1) if previous else 1
    card, art = card_of(folder, description, card_counter)
    release_counter = counter if counter else (previous["releaseCounter"] + 1 if previous else 1)
    if previous and release_counter <= previous["releaseCounter"] and previous["artifactIdentity"] != identity:
        raise PublishError("release counter %d is not above the published %d" % (release_counter, previous["releaseCounter"]))
    public_hex = ensure_key(key)
    listing = []
    total = 0
    for path in sorted(files):
        data = files[path]
        digest = sha256(data)
        object_path = os.path.join(site, "cas", "sha256", digest)
        if not os.path.exists(object_path):
            write(object_path, data)
        listing.append({"path": path, "bytes": len(data), "sha256": digest, "mime": ""})
        total += len(data)
    expires = int(time.time()) + expires_days * 86400
    release = {"schemaVersion": 1, "kind": "game-release", "expiresAt": expires, "gameId": game_id,
               "version": description["version"], "releaseCounter": release_counter, "artifactIdentity": identity,
               "minContract": contract, "files": listing, "totalBytes": total}
    manifest_path = "releases/%s-%d.json" % (game_id, release_counter)
    write(os.path.join(site, manifest_path), sign(key, json.dumps(release, separators=(",", ":")).encode()))
    entry = {"gameId": game_id, "version": description["version"], "releaseCounter": release_counter,
             "artifactIdentity": identity, "totalBytes": total, "minContract": contract,
             "releaseManifestPath": manifest_path}
    for digest, data in art.items():
        object_path = os.path.join(site, "cas", "sha256", digest)
        if not os.path.exists(object_path):
            write(object_path, data)
    if card is not None:
        entry["card"] = card
    state["games"][game_id] = entry
    state["channelCounter"] += 1
    channel_name = "%s-c%d" % (channel, contract)
    payload = {"schemaVersion": 1, "kind": "channel", "expiresAt": expires, "channel": channel_name,
               "channelCounter": state["channelCounter"], "games": [state["games"][g] for g in sorted(state["games"])]}
    write(os.path.join(site, "channels", channel_name + ".json"), sign(key, json.dumps(payload, separators=(",", ":")).encode()))
    write(state_path, (json.dumps(state, indent=2, sort_keys=True) + "\n").encode())
    if os.path.exists(inside):
        os.remove(inside)
    return game_id, release_counter, identity, public_hex, warnings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", help="the web game folder (index.html and tovarin-game.json)")
    parser.add_argument("--site", required=True, help="the folder a static HTTPS server serves")
    parser.add_argument("--key", required=True, help="the Ed25519 development key (PEM); made when missing")
    parser.add_argument("--base-url", required=True, help="the address the site is served at")
    parser.add_argument("--channel", default="stable", help="the release channel (default stable)")
    parser.add_argument("--contract", type=int, default=HOST_CONTRACT, help="the runtime contract (default %d)" % HOST_CONTRACT)
    parser.add_argument("--release-counter", type=int, default=0, help="default: one above the last published")
    parser.add_argument("--expires-days", type=int, default=30, help="how long the signed documents hold")
    parser.add_argument("--strict", action="store_true", help="fail when anything is not carried over")
    parser.add_argument("--allow-code-at-load", action="store_true",
                        help="publish even where the page's scripts make code from strings while it loads "
                             "(the game will not start in the player)")
    parser.add_argument("--bundle-check", help="the %s program of a player build (default: $%s, the build "
                        "tree beside this tool, or PATH)" % (CHECKER_NAME, CHECKER_ENVIRONMENT))
    arguments = parser.parse_args()
    try:
        game_id, counter, identity, public_hex, warnings = publish(
            arguments.folder, arguments.site, arguments.key, arguments.channel, arguments.contract,
            arguments.release_counter, arguments.expires_days, find_checker(arguments.bundle_check), arguments.strict,
            arguments.allow_code_at_load)
    except PublishError as error:
        print("tovarin-publish: %s" % error, file=sys.stderr)
        return 1
    except OSError as error:
        print("tovarin-publish: %s: error: %s" % (error.filename or arguments.folder, error.strerror or error),
              file=sys.stderr)
        return 1
    except ValueError as error:
        print("tovarin-publish: error: %s" % error, file=sys.stderr)
        return 1
    print("Published %s release %d (identity %s) to %s" % (game_id, counter, identity, arguments.site))
    print("Start a development player on it with:")
    print("TOVARIN_GAMES_CDN_BASE_URL=%s" % arguments.base_url.rstrip("/"))
    print("TOVARIN_GAMES_RELEASE_PUBKEY=%s" % public_hex)
    return 0


if __name__ == "__main__":
    sys.exit(main())
