// Records, from headless Chromium's screenshots, what paint draws where layout boxes alone do not
// say it:
// - expectations/images.json: where an <img> draws its picture for each object-fit and
//   object-position case: the image's border box, border and padding, its computed object-fit and
//   object-position, and the bounding box of each quadrant colour of a four-colour picture
//   (nearest-neighbour scaling keeps the quadrant edges sharp);
// - expectations/first-letter.json: paragraphs with a ::first-letter: their boxes, text runs, the
//   letter's computed values and the bounding boxes of the letter box's background and border colours;
// - expectations/first-line.json: paragraphs with a ::first-line: the page, their boxes, their text's
//   rectangles line by line and the bounding boxes of the first line's text and background colours;
// - expectations/column-rules.json: multi-column containers, their boxes and the bounding box of
//   each one's column rule colour;
// - expectations/column-edges.json: cards cut across columns, sliced and cloned, and the bounding
//   box in each column of the colour of their top and bottom edges.
// Usage: node record-screens.mjs [part...]   (Node 20, chromium on PATH or CHROMIUM=/path; parts:
// images, first-letter, first-line, column-rules, column-edges; all when none is named)
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChromium } from '../record-support/devtools-pipe.mjs';
import { decodePng } from '../record-support/png.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const parts = process.argv.slice(2);
const wanted = (part) => parts.length === 0 || parts.includes(part);
const { version, send, evaluate, close, openPage } = startChromium('tovarin-screen-record-');
const width = 400;
const height = 400;
// The picture: 40 by 20, quadrants top-left, top-right, bottom-left, bottom-right.
const natural = { width: 40, height: 20 };
const quadrants = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0]];

// Content boxes, fits and positions; each image gets a 2px border and 3px padding.
const cases = [
  { w: 60, h: 60, fit: 'fill', position: '50% 50%' },
  { w: 60, h: 60, fit: 'contain', position: '50% 50%' },
  { w: 60, h: 60, fit: 'cover', position: '50% 50%' },
  { w: 60, h: 60, fit: 'none', position: '50% 50%' },
  { w: 60, h: 60, fit: 'scale-down', position: '50% 50%' },
  { w: 30, h: 30, fit: 'scale-down', position: '50% 50%' },
  { w: 60, h: 60, fit: 'contain', position: '0 0' },
  { w: 60, h: 60, fit: 'cover', position: '25% 75%' },
  { w: 60, h: 40, fit: 'none', position: 'right 5px bottom 10px' },
  { w: 60, h: 40, fit: 'none', position: '10px -5px' },
  { w: 60, h: 60, fit: 'cover', position: '100%' },
  { w: 30, h: 16, fit: 'none', position: 'bottom left' },
  { w: 80, h: 30, fit: 'contain', position: 'right 10% top 0' },
  { w: 36, h: 50, fit: 'cover', position: 'left 6px top 0' },
];

function casesHtml() {
  const parts = ['<style>body{margin:0;background:#fff} img{position:absolute;box-sizing:content-box;border:2px solid #000;' +
    'padding:3px;background:#fff;image-rendering:pixelated}</style>'];
  cases.forEach((c, i) => {
    const left = 10 + (i % 4) * 95;
    const top = 10 + Math.floor(i / 4) * 90;
    parts.push(`<img style="left:${left}px;top:${top}px;width:${c.w}px;height:${c.h}px;object-fit:${c.fit};object-position:${c.position}">`);
  });
  return parts.join('');
}

// Runs in the page: paints the picture, loads it into every image and reports their boxes.
async function preparePage(natural, quadrants) {
  const canvas = document.createElement('canvas');
  canvas.width = natural.width;
  canvas.height = natural.height;
  const g = canvas.getContext('2d');
  quadrants.forEach(([r, gr, b], q) => {
    g.fillStyle = `rgb(${r},${gr},${b})`;
    g.fillRect((q % 2) * natural.width / 2, Math.floor(q / 2) * natural.height / 2, natural.width / 2, natural.height / 2);
  });
  const url = canvas.toDataURL('image/png');
  const images = [...document.querySelectorAll('img')];
  for (const img of images) { img.src = url; await img.decode(); }
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return JSON.stringify(images.map((img) => {
    const rect = img.getBoundingClientRect();
    const style = getComputedStyle(img);
    const px = (name) => parseFloat(style.getPropertyValue(name)) || 0;
    return { box: { x: rect.x, y: rect.y, width: rect.width, height: rect.height,
      border: [px('border-top-width'), px('border-right-width'), px('border-bottom-width'), px('border-left-width')],
      padding: [px('padding-top'), px('padding-right'), px('padding-bottom'), px('padding-left')] },
    objectFit: style.objectFit, objectPosition: style.objectPosition,
    naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight };
  }));
}

// Bounding box of the pixels of one colour inside a rectangle, or null.
function colourBounds(png, rect, rgb) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let y = Math.floor(rect.y); y < Math.ceil(rect.y + rect.height); y++) {
    for (let x = Math.floor(rect.x); x < Math.ceil(rect.x + rect.width); x++) {
      const o = (y * png.width + x) * png.channels;
      if (Math.abs(png.pixels[o] - rgb[0]) < 40 && Math.abs(png.pixels[o + 1] - rgb[1]) < 40 && Math.abs(png.pixels[o + 2] - rgb[2]) < 40) {
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x + 1); y1 = Math.max(y1, y + 1);
      }
    }
  }
  return x0 === Infinity ? null : { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

// ::first-letter paragraphs; the letter box's colours are used nowhere else on the page.
const letterProperties = ['color', 'background-color', 'background-image', 'background-clip', 'background-origin',
  'border-top-width', 'border-right-width', 'border-bottom-width', 'border-left-width', 'border-top-color',
  'border-right-color', 'border-bottom-color', 'border-left-color', 'padding-top', 'padding-right', 'padding-bottom',
  'padding-left', 'font-size', 'font-family', 'font-weight', 'font-style', 'line-height', 'text-decoration-line',
  'text-decoration-color', 'visibility', 'float', 'display'];
const letterColours = { background: [255, 255, 0], border: [0, 0, 255] };
const letterHtml = '<style>body{margin:0;background:#fff;font:16px/20px "DejaVu Sans",sans-serif}' +
  'p{margin:0;position:absolute;color:rgb(0,0,0)}' +
  '#a::first-letter{color:rgb(255,0,0);background:rgb(255,255,0);border:3px solid rgb(0,0,255);padding:2px 4px;font-size:32px}' +
  '#b::first-letter{color:rgb(0,160,0);text-decoration:underline;font-weight:bold}' +
  '#c::first-letter{background:rgb(255,255,0);border-left:5px solid rgb(0,0,255)}</style>' +
  '<p id="a" style="left:20px;top:20px">Hello world</p><p id="b" style="left:20px;top:120px">Quiet days</p>' +
  '<p id="c" style="left:200px;top:200px;font-size:24px;line-height:30px">Wide</p>';

// Runs in the page: each paragraph's box, its text's client rectangles and its letter's values.
function recordLetters(properties) {
  return JSON.stringify([...document.querySelectorAll('p')].map((p) => {
    const rect = p.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(p.firstChild);
    const letter = getComputedStyle(p, '::first-letter');
    const values = {};
    for (const name of properties) values[name] = letter.getPropertyValue(name);
    const own = getComputedStyle(p);
    const ownValues = {};
    for (const name of properties) ownValues[name] = own.getPropertyValue(name);
    return { id: p.id, text: p.textContent, box: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
      rects: [...range.getClientRects()].map((r) => ({ x: r.x, y: r.y, width: r.width, height: r.height })),
      letterValues: values, values: ownValues };
  }));
}

// ::first-line paragraphs: the first line's text and background colours are used nowhere else.
const lineColours = { a: { text: [255, 0, 0], background: [255, 255, 0] }, b: { text: [0, 160, 0], background: [0, 255, 255] } };
const lineHtml = '<style>body{margin:0;background:#fff;font:16px/20px "DejaVu Sans",sans-serif} p{position:absolute;margin:0;width:220px}' +
  '#a::first-line{color:rgb(255,0,0);background:rgb(255,255,0);text-decoration:underline}' +
  '#b::first-line{color:rgb(0,160,0);background:rgb(0,255,255);font-size:24px}</style>' +
  '<p id="a" style="left:20px;top:20px">First line in red over yellow, then the lines after it in black.</p>' +
  '<p id="b" style="left:20px;top:160px">A larger green first line over cyan, then plain text below it.</p>';

// Runs in the page: each paragraph's box and its text's client rectangles, line by line.
function recordLines() {
  return JSON.stringify([...document.querySelectorAll('p')].map((p) => {
    const rect = p.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(p.firstChild);
    return { id: p.id, box: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
      rects: [...range.getClientRects()].map((r) => ({ x: r.x, y: r.y, width: r.width, height: r.height })) };
  }));
}

// Multi-column containers of empty blocks, each with a column rule in a colour used nowhere else:
// between columns of content only, as tall as the columns.
const ruleColours = [[255, 0, 0], [0, 0, 255], [0, 160, 0], [255, 0, 255]];
const ruleBlocks = (n, h) => Array.from({ length: n }, (_, i) => `<div style="height:${h + (i % 2) * 10}px;background:#ddd"></div>`).join('');
const rulesHtml = '<style>body{margin:0;background:#fff} .mc{position:absolute}</style>' +
  `<div class="mc" style="left:10px;top:10px;width:180px;column-count:2;column-gap:20px;column-rule:4px solid rgb(255,0,0)">${ruleBlocks(4, 30)}</div>` +
  `<div class="mc" style="left:210px;top:10px;width:170px;column-count:3;column-gap:25px;column-rule:5px solid rgb(0,0,255);padding:4px;border:2px solid #888">${ruleBlocks(6, 20)}</div>` +
  `<div class="mc" style="left:10px;top:150px;width:150px;height:80px;column-count:2;column-fill:auto;column-gap:16px;column-rule:2px solid rgb(0,160,0)">${ruleBlocks(7, 30)}</div>` +
  `<div class="mc" style="left:210px;top:200px;width:170px;column-width:50px;column-gap:10px;column-rule:3px solid rgb(255,0,255)">${ruleBlocks(2, 40)}</div>`;

// Cards cut across columns, their top and bottom edges in a colour used nowhere else: sliced
// (the edges on the first and last piece only) or cloned (on every piece).
const edgeColours = [[255, 0, 0], [0, 0, 255], [0, 160, 0], [255, 0, 255]];
const edgeCard = (rgb, clone, h, pad) => `<div style="border-top:5px solid rgb(${rgb});border-bottom:7px solid rgb(${rgb});` +
  `padding:${pad}px 0;${clone ? 'box-decoration-break:clone;' : ''}"><div style="height:${h}px"></div></div>`;
const edgesHtml = '<style>body{margin:0;background:#fff} .mc{position:absolute;column-gap:12px}</style>' +
  `<div class="mc" style="left:10px;top:10px;width:180px;column-count:3">${edgeCard(edgeColours[0], false, 200, 4)}</div>` +
  `<div class="mc" style="left:210px;top:10px;width:180px;column-count:3">${edgeCard(edgeColours[1], true, 200, 4)}</div>` +
  `<div class="mc" style="left:10px;top:200px;width:180px;height:90px;column-count:2;column-fill:auto">${edgeCard(edgeColours[2], true, 120, 0)}</div>` +
  `<div class="mc" style="left:210px;top:200px;width:180px;column-count:2"><div style="height:30px"></div>${edgeCard(edgeColours[3], true, 90, 2)}</div>`;

// Runs in the page: each container's columns (their content box parts).
function recordEdgeColumns() {
  return JSON.stringify([...document.querySelectorAll('.mc')].map((e) => {
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    const count = +style.columnCount;
    const gap = parseFloat(style.columnGap);
    const width = (r.width - gap * (count - 1)) / count;
    return { box: { x: r.x, y: r.y, width: r.width, height: r.height },
      columns: Array.from({ length: count }, (_, i) => ({ x: r.x + i * (width + gap), y: r.y, width, height: r.height })) };
  }));
}

// Runs in the page: each container's border box.
function recordRuleContainers() {
  return JSON.stringify([...document.querySelectorAll('.mc')].map((e) => {
    const r = e.getBoundingClientRect();
    return { box: { x: r.x, y: r.y, width: Math.max(r.width, e.scrollWidth + 40), height: r.height } };
  }));
}

// A page at the recorded viewport, one CSS pixel a device pixel.
async function openScreen(html) {
  const { targetId, sessionId } = await openPage(html, { bodyStyle: 'margin:0' });
  await send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false }, sessionId);
  return { targetId, sessionId };
}

try {
  if (wanted('images')) {
    const { targetId, sessionId } = await openScreen(casesHtml());
    const images = JSON.parse(await evaluate(sessionId, `(${preparePage})(${JSON.stringify(natural)}, ${JSON.stringify(quadrants)})`));
    const shot = await send('Page.captureScreenshot', { format: 'png' }, sessionId);
    const png = decodePng(Buffer.from(shot.data, 'base64'));
    const out = { browser: version, viewport: { width, height }, natural, cases: [] };
    images.forEach((image, i) => {
      out.cases.push(Object.assign({ css: cases[i] }, image, { quadrants: quadrants.map((rgb) => colourBounds(png, image.box, rgb)) }));
    });
    writeFileSync(join(here, 'expectations', 'images.json'), JSON.stringify(out, null, 1) + '\n');
    await send('Target.closeTarget', { targetId });
    console.log(`recorded ${images.length} image cases with ${version}`);
  }
  if (wanted('first-letter')) {
    const { targetId, sessionId } = await openScreen(letterHtml);
    const paragraphs = JSON.parse(await evaluate(sessionId, `(${recordLetters})(${JSON.stringify(letterProperties)})`));
    const shot = await send('Page.captureScreenshot', { format: 'png' }, sessionId);
    const png = decodePng(Buffer.from(shot.data, 'base64'));
    for (const p of paragraphs) {
      const area = { x: p.box.x - 20, y: p.box.y - 20, width: p.box.width + 40, height: p.box.height + 40 };
      p.seen = { background: colourBounds(png, area, letterColours.background), border: colourBounds(png, area, letterColours.border) };
    }
    writeFileSync(join(here, 'expectations', 'first-letter.json'),
      JSON.stringify({ browser: version, viewport: { width, height }, paragraphs }, null, 1) + '\n');
    await send('Target.closeTarget', { targetId });
    console.log(`recorded ${paragraphs.length} first-letter paragraphs with ${version}`);
  }
  if (wanted('column-rules')) {
    const { targetId, sessionId } = await openScreen(rulesHtml);
    const containers = JSON.parse(await evaluate(sessionId, `(${recordRuleContainers})()`));
    const shot = await send('Page.captureScreenshot', { format: 'png' }, sessionId);
    const png = decodePng(Buffer.from(shot.data, 'base64'));
    containers.forEach((c, i) => { c.seen = colourBounds(png, c.box, ruleColours[i]); c.colour = ruleColours[i]; });
    writeFileSync(join(here, 'expectations', 'column-rules.json'),
      JSON.stringify({ browser: version, viewport: { width, height }, html: rulesHtml, containers }, null, 1) + '\n');
    await send('Target.closeTarget', { targetId });
    console.log(`recorded ${containers.length} column rule containers with ${version}`);
  }
  if (wanted('column-edges')) {
    const { targetId, sessionId } = await openScreen(edgesHtml);
    const containers = JSON.parse(await evaluate(sessionId, `(${recordEdgeColumns})()`));
    const shot = await send('Page.captureScreenshot', { format: 'png' }, sessionId);
    const png = decodePng(Buffer.from(shot.data, 'base64'));
    containers.forEach((c, i) => {
      c.colour = edgeColours[i];
      c.seen = c.columns.map((column) => colourBounds(png, column, edgeColours[i]));
    });
    writeFileSync(join(here, 'expectations', 'column-edges.json'),
      JSON.stringify({ browser: version, viewport: { width, height }, html: edgesHtml, containers }, null, 1) + '\n');
    await send('Target.closeTarget', { targetId });
    console.log(`recorded ${containers.length} containers of cut cards with ${version}`);
  }
} finally {
  await close();
}

if (wanted('first-line')) {
// The first-line page in a browser that sees only the DejaVu Sans faces, through a private
// fontconfig configuration, as the runtime's test sees them.
const fontWork = mkdtempSync(join(tmpdir(), 'tovarin-screen-fonts-'));
try {
  const fontDir = join(fontWork, 'fonts');
  mkdirSync(fontDir);
  for (const face of ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf']) symlinkSync(join('/usr/share/fonts/truetype/dejavu', face), join(fontDir, basename(face)));
  const conf = join(fontWork, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
<dir>${fontDir}</dir><cachedir>${join(fontWork, 'cache')}</cachedir></fontconfig>`);
  const browser = startChromium('tovarin-screen-record-', { env: { FONTCONFIG_FILE: conf } });
  try {
    const { targetId, sessionId } = await browser.openPage(lineHtml, { bodyStyle: 'margin:0' });
    await browser.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false }, sessionId);
    const paragraphs = JSON.parse(await browser.evaluate(sessionId, `(${recordLines})()`));
    const shot = await browser.send('Page.captureScreenshot', { format: 'png' }, sessionId);
    const png = decodePng(Buffer.from(shot.data, 'base64'));
    for (const p of paragraphs) {
      const area = { x: p.box.x - 20, y: p.box.y - 20, width: p.box.width + 40, height: p.box.height + 40 };
      p.seen = { text: colourBounds(png, area, lineColours[p.id].text), background: colourBounds(png, area, lineColours[p.id].background) };
    }
    writeFileSync(join(here, 'expectations', 'first-line.json'),
      JSON.stringify({ browser: version, viewport: { width, height }, html: lineHtml, paragraphs }, null, 1) + '\n');
    await browser.send('Target.closeTarget', { targetId });
    console.log(`recorded ${paragraphs.length} first-line paragraphs with ${version}`);
  } finally {
    await browser.close();
  }
} finally {
  rmSync(fontWork, { recursive: true, force: true });
}
}
