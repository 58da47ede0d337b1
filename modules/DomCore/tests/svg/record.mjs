// Records how headless Chromium draws small inline SVG scenes: each case's markup is drawn at its
// own size (as an SVG image onto a canvas, which rasterises it as inline SVG does for these
// shapes) and its RGBA pixels are written, base64, into expectations/scenes.json.
// Usage: node record.mjs   (Node 20, chromium on PATH or CHROMIUM=/path)
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../record-support/devtools-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { version, evaluate, close, openPage } = startChromium('tovarin-svg-record-');

const svg = (width, height, body, attributes = '') =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" ${attributes}>${body}</svg>`;
const cases = [
  { name: 'rect-fill', markup: svg(48, 32, '<rect x="4" y="6" width="30" height="18" fill="#c03020"/>') },
  { name: 'viewbox-meet', markup: svg(64, 32, '<rect x="0" y="0" width="10" height="10" fill="blue"/><rect x="5" y="5" width="5" height="5" fill="lime"/>', 'viewBox="0 0 10 10"') },
  { name: 'viewbox-none', markup: svg(64, 32, '<circle cx="5" cy="5" r="4" fill="purple"/>', 'viewBox="0 0 10 10" preserveAspectRatio="none"') },
  // Scenes made mostly of stroke edges: nearly every pixel is anti-aliased, so the mean may be wider.
  { name: 'circle-ellipse-stroke', tolerance: { mean: 2.5 }, markup: svg(64, 40, '<circle cx="16" cy="20" r="10" fill="none" stroke="black" stroke-width="3"/><ellipse cx="44" cy="20" rx="14" ry="8" fill="orange" stroke="navy" stroke-width="2"/>') },
  { name: 'path-curves', markup: svg(64, 48, '<path d="M4 40 C 10 4, 30 4, 36 24 S 60 44, 60 8 Q 40 20 30 44 z" fill="teal"/>') },
  { name: 'path-relative-arcs', markup: svg(64, 48, '<path d="m8 24 a16 12 0 1 1 32 0 l8 -10 v20 h-6 t-4 6 z" fill="#884400" fill-rule="evenodd"/>') },
  { name: 'polyline-joins', markup: svg(64, 48, '<polyline points="6,40 20,8 34,40 48,8 58,30" fill="none" stroke="crimson" stroke-width="5" stroke-linejoin="round" stroke-linecap="round"/>') },
  { name: 'polygon-bevel-evenodd', tolerance: { mean: 2.5 }, markup: svg(64, 48, '<polygon points="32,4 58,44 6,18 58,18 6,44" fill="gold" fill-rule="evenodd" stroke="black" stroke-width="3" stroke-linejoin="bevel"/>') },
  { name: 'group-opacity', markup: svg(64, 40, '<g opacity="0.5"><rect x="6" y="6" width="30" height="24" fill="red"/><rect x="20" y="12" width="30" height="24" fill="blue"/></g>') },
  { name: 'shape-opacities', markup: svg(64, 40, '<rect x="6" y="6" width="30" height="24" fill="green" fill-opacity="0.4" stroke="black" stroke-width="4" stroke-opacity="0.6"/><rect x="28" y="10" width="30" height="24" fill="blue" opacity="0.3"/>') },
  { name: 'linear-gradient-bbox', markup: svg(64, 40, '<defs><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="0.5" stop-color="yellow" stop-opacity="0.5"/><stop offset="1" stop-color="blue"/></linearGradient></defs><rect x="4" y="4" width="56" height="32" fill="url(#g)"/>') },
  { name: 'radial-gradient-user', markup: svg(64, 48, '<defs><radialGradient id="r" gradientUnits="userSpaceOnUse" cx="32" cy="24" r="20" fx="26" fy="20"><stop offset="10%" stop-color="white"/><stop offset="100%" stop-color="#204080"/></radialGradient></defs><circle cx="32" cy="24" r="22" fill="url(#r)"/>') },
  { name: 'gradient-href-spread', markup: svg(64, 32, '<defs><linearGradient id="a"><stop offset="0" stop-color="black"/><stop offset="1" stop-color="white"/></linearGradient><linearGradient id="b" href="#a" x1="0.3" x2="0.6" spreadMethod="reflect"/></defs><rect width="64" height="32" fill="url(#b)"/>') },
  { name: 'dashes', markup: svg(64, 40, '<line x1="4" y1="10" x2="60" y2="10" stroke="black" stroke-width="4" stroke-dasharray="8 4"/><rect x="6" y="18" width="52" height="16" fill="none" stroke="maroon" stroke-width="2" stroke-dasharray="6 3 2 3" stroke-dashoffset="3"/>') },
  { name: 'transforms', markup: svg(64, 48, '<g transform="translate(32 24) rotate(30)"><rect x="-12" y="-8" width="24" height="16" fill="darkgreen"/></g><rect x="4" y="4" width="8" height="8" fill="black" transform="scale(1.5) skewX(20)"/>') },
  { name: 'style-over-attribute', markup: svg(48, 32, '<rect x="4" y="4" width="40" height="24" fill="red" style="fill: rgb(0, 128, 255); stroke: black; stroke-width: 2px"/>') },
  { name: 'current-color', markup: svg(48, 32, '<g color="#ff00ff"><rect x="4" y="4" width="18" height="24" fill="currentColor"/><rect x="26" y="4" width="18" height="24" fill="none" stroke="currentColor" stroke-width="3"/></g>') },
  { name: 'nested-svg-and-use', markup: svg(64, 40, '<defs><rect id="tile" width="10" height="10" fill="sienna"/></defs><use href="#tile" x="4" y="4"/><use href="#tile" x="18" y="4"/><svg x="34" y="4" width="26" height="32" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5" fill="olive"/></svg>') },
  { name: 'rounded-rect-miter', markup: svg(64, 48, '<rect x="6" y="6" width="36" height="28" rx="8" fill="#4060c0"/><polyline points="46,40 52,8 58,40" fill="none" stroke="black" stroke-width="3" stroke-miterlimit="10"/>') },
  { name: 'filled-polyline-and-line', markup: svg(64, 40, '<polyline points="4,36 16,4 28,36 40,4" fill="#70a030"/><line x1="44" y1="4" x2="60" y2="36" stroke="black" stroke-width="2" fill="red"/>') },
  { name: 'invalid-presentation-values', markup: svg(48, 32, '<g fill="blue"><rect x="2" y="2" width="20" height="28" fill="red !important"/><rect x="26" y="2" width="20" height="28" fill="green; opacity: 0"/></g>') },
  { name: 'display-none-visibility', markup: svg(48, 32, '<rect x="2" y="2" width="20" height="20" fill="red" display="none"/><g visibility="hidden"><rect x="24" y="2" width="20" height="20" fill="red"/><rect x="4" y="8" width="40" height="10" fill="green" visibility="visible"/></g>') },
];

// Scenes only an SVG image draws this way: the document's own style sheet, its text (with the
// system's fonts), data: images inside it (Chromium shows its broken-image icon for any other,
// which is not fetched; the runtime draws nothing there), paint servers that
// do not resolve and Gaussian blurs, the huge one clamped. Drawn as images by both sides.
const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAYAAADED76LAAAAF0lEQVR4nGO4o6HxHxlraNxBwQwjQwEAVhGKwXqttHMAAAAASUVORK5CYII=';
const imageCases = [
  { name: 'style-sheet-rules', markup: svg(64, 40, '<style>.b{fill:blue} #r{fill:rgb(200,0,0)} g > .n{fill:green} rect+circle{stroke:black;stroke-width:2px} ' +
    '.w{fill:orange !important} [data-k=v]{fill:purple} .i{fill:yellow}</style>' +
    '<rect class="b" x="2" y="2" width="12" height="12"/><rect id="r" class="b" x="16" y="2" width="12" height="12"/>' +
    '<g><rect class="n" x="30" y="2" width="12" height="12" fill="red"/></g><circle cx="52" cy="8" r="5" fill="teal"/>' +
    '<rect class="w" x="2" y="18" width="12" height="12" style="fill:red"/><rect data-k="v" x="16" y="18" width="12" height="12"/>' +
    '<rect class="i" x="30" y="18" width="12" height="12" style="fill:#0cc"/><g class="b"><rect x="46" y="18" width="12" height="12"/></g>') },
  { name: 'style-sheet-cascade-and-media', markup: svg(48, 32, '<style>@media (min-width: 1px) { .m{fill:#3060c0} } rect{fill:red} .s.t{fill:green} ' +
    '#unused, .u:hover{fill:red} :root .c{fill:#c06000} .bad{fill:}</style><rect class="m" x="2" y="2" width="20" height="12"/>' +
    '<rect class="s t" x="26" y="2" width="20" height="12"/><rect class="c" x="2" y="18" width="20" height="12"/>' +
    '<rect class="bad" x="26" y="18" width="20" height="12" fill="navy"/>') },
  // Glyph masks differ from Chromium's hinted ones (a stem or bar covers two rows at 75% where
  // Chromium's covers one fully): placement and ink agree, single pixels do not.
  { name: 'text', tolerance: { mean: 7.5, edge: 255 }, markup: svg(96, 40, '<text x="4" y="24" font-family="DejaVu Sans" font-size="18" fill="#206040">Hi SVG</text>' +
    '<text x="92" y="36" font-family="DejaVu Sans" font-size="10" text-anchor="end" fill="blue">end</text>') },
  { name: 'data-image', markup: svg(48, 32, `<image href="${png}" x="4" y="4" width="16" height="16"/>` +
    `<image href="${png}" x="26" y="8" width="16" height="8" preserveAspectRatio="none"/>`) },
  { name: 'unresolved-paint-servers', markup: svg(48, 32, '<rect x="2" y="2" width="20" height="12" fill="url(http://127.0.0.1:9/p.svg#g)"/>' +
    '<rect x="26" y="2" width="20" height="12" fill="url(#missing)"/><rect x="2" y="18" width="20" height="12" fill="url(http://127.0.0.1:9/p.svg#g) green"/>' +
    '<rect x="26" y="18" width="20" height="12" style="fill:url(http://127.0.0.1:9/p.svg#g)" stroke="url(#missing) blue" stroke-width="2"/>') },
  { name: 'gaussian-blurs', tolerance: { mean: 3 }, markup: svg(64, 40, '<filter id="soft"><feGaussianBlur stdDeviation="2"/></filter>' +
    '<filter id="huge"><feGaussianBlur stdDeviation="1e6"/></filter><rect x="8" y="8" width="20" height="24" fill="blue" filter="url(#soft)"/>' +
    '<rect x="36" y="8" width="20" height="24" fill="red" filter="url(#huge)"/>') },
];

async function drawCase(markup, width, height) {
  const image = new Image();
  image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(markup);
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  g.drawImage(image, 0, 0);
  const data = g.getImageData(0, 0, width, height).data;
  let binary = '';
  for (let i = 0; i < data.length; i++) binary += String.fromCharCode(data[i]);
  return btoa(binary);
}

const { sessionId: session } = await openPage("");
const recorded = [];
for (const c of cases) {
  const width = Number(/width="(\d+)"/.exec(c.markup)[1]);
  const height = Number(/height="(\d+)"/.exec(c.markup)[1]);
  const pixels = await evaluate(session,
    `(${drawCase.toString()})(${JSON.stringify(c.markup)}, ${width}, ${height})`);
  recorded.push({ name: c.name, markup: c.markup, width, height, ...(c.tolerance ? { tolerance: c.tolerance } : {}), rgba: pixels });
}
const recordedImages = [];
for (const c of imageCases) {
  const width = Number(/width="(\d+)"/.exec(c.markup)[1]);
  const height = Number(/height="(\d+)"/.exec(c.markup)[1]);
  const pixels = await evaluate(session,
    `(${drawCase.toString()})(${JSON.stringify(c.markup)}, ${width}, ${height})`);
  recordedImages.push({ name: c.name, markup: c.markup, width, height, ...(c.tolerance ? { tolerance: c.tolerance } : {}), rgba: pixels });
}
await close();
writeFileSync(join(here, 'expectations', 'scenes.json'),
  JSON.stringify({ chromium: version, cases: recorded, imageCases: recordedImages }, null, 1) + '\n');
console.log(`recorded ${recorded.length} scenes and ${recordedImages.length} image scenes with ${version}`);
