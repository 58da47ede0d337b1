#!/usr/bin/env python3
"""Publishes a web game folder as a signed release that a Tovarin player installs over the air.

    tools/publish/tovarin-publish.py GAME_FOLDER --site SITE --key KEY.pem --base-url URL

GAME_FOLDER holds an ordinary index.html, its scripts, stylesheets and assets of any kind, and a
tovarin-game.json that names the game:

    {"id": "my-game", "title": "My Game", "version": "1.0.0",
     "description": "...", "permissions": ["display.fullscreen"],
     "packages": [{"name": "jolt-physics", "version": "1.1.0", "integrity": "sha512-...",
                   "provider": "jolt-physics", "typings": "node_modules/jolt-physics/dist/types.d.ts"}]}

A package's fingerprint is the SHA-256 of its declarations (the .d.ts file "typings" names), or
"fingerprint" given as 64 hex digits.

The tool makes the bundle (game.json, provenance.json and the game's files; the document's classic
scripts run in document order as the bundle's entry), writes its files under SITE/cas/sha256/, its
release manifest under SITE/releases/ and the channel SITE/channels/<channel>-c<contract>.json,
both signed with the Ed25519 key KEY.pem (made with openssl when it does not exist yet). SITE is
what any static HTTPS server serves at URL. The channel lists every game published to SITE.

The initial document is rewritten into the one canonical form the player accepts; whatever cannot
be carried over is reported as FILE:LINE:COLUMN: warning: TEXT (or an error, which stops the run).
The last lines are the environment a development player needs to trust the key and find the site.
"""

import argparse
import html
import html.parser
import json
import os
import subprocess
import sys
import tempfile
import time

# The key id under which a development player trusts the key of TOVARIN_GAMES_RELEASE_PUBKEY.
ENVIRONMENT_KEY_ID = "development"
DESCRIPTOR_NAME = "tovarin-game.json"
STATE_NAME = ".tovarin-publish.json"
MAX_DOCUMENT_BYTES = 65536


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
    ".mp3": ("audio/mpeg", "audio"), ".ogg": ("audio/ogg", "audio"), ".otf": ("font/otf", "font"),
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


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".publish-")
    with os.fdopen(fd, "wb") as handle:
        handle.write(data)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)


class Reporter:
    def __init__(self, name):
        self.name = name
        self.warnings = []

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

    def attribute(self, name):
        for key, value in self.attributes:
            if key == name:
                return value
        return None


class TreeBuilder(html.parser.HTMLParser):
    """An ordinary document as a tree, every node with its line and column."""

    def __init__(self, reporter):
        super().__init__(convert_charrefs=True)
        self.reporter = reporter
        self.root = Node("#document", [], (1, 0))
        self.stack = [self.root]

    def handle_starttag(self, tag, attrs):
        node = Node(tag, [], self.getpos())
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

    def __init__(self, folder, reporter, assets):
        self.folder = folder
        self.reporter = reporter
        self.assets = assets  # logical paths of the packaged assets
        self.scripts = []  # (text, where) in document order
        self.styles = []  # logical paths of linked stylesheets
        self.ids = set()
        self.elements = 0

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
                for each in child.children:
                    self.head_child(each, head, body)
            elif child.tag == "body" and not body_seen:
                body_seen = True
                body.attributes = child.attributes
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
            else:
                self.reporter.warn(node.position, "this <meta> is not carried over (only charset, viewport and theme-color are)")
        elif tag == "link":
            rel = (node.attribute("rel") or "").lower().split()
            href = node.attribute("href")
            if "stylesheet" in rel and href:
                path = self.local(href)
                if path is None or not os.path.isfile(os.path.join(self.folder, path)):
                    self.reporter.warn(node.position, "the stylesheet %s is not a file of the game folder" % href)
                elif path not in self.styles:
                    self.styles.append(path)
            elif "icon" in rel and href:
                path = self.local(href)
                if path in self.assets and not any(isinstance(c, Node) and c.tag == "link" for c in head.children):
                    head.children.append(Node("link", [("href", path), ("rel", "icon")], node.position))
                else:
                    self.reporter.warn(node.position, "the icon %s is not carried over" % href)
            else:
                self.reporter.warn(node.position, "this <link> is not carried over (only stylesheets and one icon are)")
        elif tag == "style":
            style = Node("style", [("type", "text/css")] if node.attribute("type") else [], node.position)
            style.children = [text_of(node)] if text_of(node) else []
            head.children.append(style)
        elif tag == "script":
            self.script(node)
        else:
            self.reporter.warn(node.position, "<%s> is not carried over from the head" % tag)

    def local(self, reference):
        reference = reference.split("#")[0].split("?")[0]
        while reference.startswith("./"):
            reference = reference[2:]
        return reference if safe_local_path(reference) else None

    def script(self, node):
        kind = (node.attribute("type") or "").strip().lower()
        src = node.attribute("src")
        if kind == "module":
            self.reporter.warn(node.position, "a module script does not carry over: build it as a classic script (one file, no import or export)")
            return
        if kind not in CLASSIC_TYPES:
            return  # data blocks and templates are no scripts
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
            self.scripts.append((text, path, deferred))
        else:
            self.scripts.append((text_of(node), "index.html:%d" % node.position[0], False))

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
                if path not in self.assets:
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
                node.children = [text_of(child)] if text_of(child) else []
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


def canonical_document(folder, assets):
    """The canonical bytes of index.html, its classic scripts in order and its linked stylesheets."""
    source = read(os.path.join(folder, "index.html"))
    if source.startswith(b"\xef\xbb\xbf"):
        source = source[3:]
    try:
        text = source.decode("utf-8")
    except UnicodeDecodeError as error:
        raise PublishError("index.html: error: the document is not UTF-8 (byte %d)" % error.start)
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    reporter = Reporter("index.html")
    builder = TreeBuilder(reporter)
    builder.feed(text)
    builder.close()
    document = Document(folder, reporter, assets)
    root = document.build(builder.root)
    out = ["<!doctype html>"]
    serialize(root, out)
    out.append("\n")
    canonical = "".join(out).encode("utf-8")
    if len(canonical) > MAX_DOCUMENT_BYTES:
        raise PublishError("index.html: error: the canonical document exceeds 64 KiB")
    if document.elements > 1024:
        raise PublishError("index.html: error: the document has more than 1,024 elements")
    scripts = [(text, where) for text, where, deferred in document.scripts if not deferred]
    scripts += [(text, where) for text, where, deferred in document.scripts if deferred]
    return canonical, scripts, sorted(document.styles), reporter.warnings


def package_dependencies(folder, packages):
    dependencies = []
    for package in packages:
        for member in ("name", "version", "integrity"):
            if not isinstance(package.get(member), str) or not package[member]:
                raise PublishError("%s: error: a package needs a %s" % (DESCRIPTOR_NAME, member))
        if "typings" in package:
            fingerprint = sha256(read(os.path.join(folder, package["typings"])))
        else:
            fingerprint = package.get("fingerprint", "")
        if len(fingerprint) != 64 or any(c not in "0123456789abcdef" for c in fingerprint):
            raise PublishError("%s: error: package %s needs its typings or a 64-digit fingerprint" % (
                DESCRIPTOR_NAME, package["name"]))
        dependencies.append({"name": package["name"], "version": package["version"], "integrity": package["integrity"],
                             "providerId": package.get("provider", package["name"]), "guestAbiFingerprint": fingerprint})
    return sorted(dependencies, key=lambda d: d["name"])


def build_bundle(folder):
    """The bundle's files by logical path (game.json and provenance.json included), its identity and
    its description, and the document's warnings."""
    description = json.loads(read(os.path.join(folder, DESCRIPTOR_NAME)))
    for member in ("id", "title", "version"):
        if not isinstance(description.get(member), str) or not description[member]:
            raise PublishError("%s: error: the game needs a %s" % (DESCRIPTOR_NAME, member))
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
    canonical, scripts, styles, warnings = canonical_document(folder, set(candidates))
    script_paths = {where for _, where in scripts}
    files = {"index.html": canonical}
    # The document's classic scripts share one global scope and run in order, as they would in a
    # page whose scripts all end the body. The entry's last value is the startup promise the
    # player waits for; the game is under way once its scripts have run.
    entry = ("".join("%s\n;\n" % text for text, _ in scripts) + "Promise.resolve();\n").encode("utf-8")
    files["tovarin-entry.js"] = entry
    files["tovarin-entry.js.map"] = source_map("tovarin-entry.js")
    assets = []
    for path in candidates:
        if path in script_paths or path in styles:
            continue
        data = read(os.path.join(folder, path))
        extension = os.path.splitext(path)[1].lower()
        mime, role = ASSET_KINDS.get(extension, ("application/octet-stream", "data"))
        files[path] = data
        assets.append(descriptor(path, data, mime, role))
    style_descriptors = []
    for path in styles:
        files[path] = read(os.path.join(folder, path))
        style_descriptors.append(descriptor(path, files[path], "text/css", "stylesheet"))
    manifest = {
        "schemaVersion": 4,
        "id": description["id"],
        "title": description["title"],
        "capabilityProfile": "vor-uzaduzov-urezode/4",
        "minContract": 13,
        "assets": assets,
        "permissions": description.get("permissions", []),
        "warmUp": [],
        "entry": descriptor("tovarin-entry.js", files["tovarin-entry.js"], "text/javascript", "entry"),
        "sourceMap": descriptor("tovarin-entry.js.map", files["tovarin-entry.js.map"], "application/json", "source-map"),
        "dependencies": package_dependencies(folder, description.get("packages", [])),
        "emscriptenProfile": EMSCRIPTEN_PROFILE,
        "initialDocument": descriptor("index.html", canonical, "text/html", "initial-document"),
        "styles": style_descriptors,
    }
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


def publish(folder, site, key, channel, contract, counter, expires_days):
    description, identity, files, warnings = build_bundle(folder)
    public_hex = ensure_key(key)
    state_path = os.path.join(site, STATE_NAME)
    state = json.loads(read(state_path)) if os.path.exists(state_path) else {"channelCounter": 0, "games": {}}
    game_id = description["id"]
    previous = state["games"].get(game_id)
    release_counter = counter if counter else (previous["releaseCounter"] + 1 if previous else 1)
    if previous and release_counter <= previous["releaseCounter"] and previous["artifactIdentity"] != identity:
        raise PublishError("release counter %d is not above the published %d" % (release_counter, previous["releaseCounter"]))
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
    card_counter = (previous.get("card", {}).get("cardCounter", 0) + 1) if previous else 1
    card, art = card_of(folder, description, card_counter)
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
    return game_id, release_counter, identity, public_hex, warnings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", help="the web game folder (index.html and tovarin-game.json)")
    parser.add_argument("--site", required=True, help="the folder a static HTTPS server serves")
    parser.add_argument("--key", required=True, help="the Ed25519 development key (PEM); made when missing")
    parser.add_argument("--base-url", required=True, help="the address the site is served at")
    parser.add_argument("--channel", default="stable", help="the release channel (default stable)")
    parser.add_argument("--contract", type=int, default=13, help="the runtime contract (default 13)")
    parser.add_argument("--release-counter", type=int, default=0, help="default: one above the last published")
    parser.add_argument("--expires-days", type=int, default=30, help="how long the signed documents hold")
    parser.add_argument("--strict", action="store_true", help="fail when anything is not carried over")
    arguments = parser.parse_args()
    try:
        game_id, counter, identity, public_hex, warnings = publish(
            arguments.folder, arguments.site, arguments.key, arguments.channel, arguments.contract,
            arguments.release_counter, arguments.expires_days)
    except (PublishError, OSError, ValueError) as error:
        print("tovarin-publish: %s" % error, file=sys.stderr)
        return 1
    if warnings and arguments.strict:
        print("tovarin-publish: %d thing(s) could not be carried over" % len(warnings), file=sys.stderr)
        return 1
    print("Published %s release %d (identity %s) to %s" % (game_id, counter, identity, arguments.site))
    print("Start a development player on it with:")
    print("TOVARIN_GAMES_CDN_BASE_URL=%s" % arguments.base_url.rstrip("/"))
    print("TOVARIN_GAMES_RELEASE_PUBKEY=%s" % public_hex)
    return 0


if __name__ == "__main__":
    sys.exit(main())
