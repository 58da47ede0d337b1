// Pages shaped like the sites and game front-ends people ship: a shop's product grid, a game's
// inventory screen, a chat thread, a kanban board, a documentation page and a leaderboard. Each is
// built in a detached container and attached; each case is one interaction on it. Which card, slot,
// message or row an interaction picks comes from a seeded generator, the same on both sides. The
// driver calls a step once a frame for five frames (timing the first, second and fifth). A step
// throws when the page's own handler did not run, so a missing event shows as an error, not a time.
function blindRandom(seed) {
  // xorshift32; a zero state would stay zero.
  let s = (seed >>> 0) || 0x9e3779b9;
  return () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}
function blindPick(random, list) { return list[Math.floor(random() * list.length)]; }
function blindStyle(text) {
  const style = document.createElement('style');
  style.textContent = text;
  document.head.appendChild(style);
}
function blindEl(parent, tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  if (parent) parent.appendChild(e);
  return e;
}
function blindAttach(container) {
  document.body.appendChild(container);
  return container;
}
function blindExpect(condition, what) {
  if (!condition) throw new Error('blind page: ' + what);
}
const BLIND_WORDS = ('lorem ipsum dolor sit amet quick brown fox jumps over lazy dog alpha beta gamma delta ' +
  'render layout frame pixel shader buffer texture widget button slider panel window cursor vector ' +
  'matrix socket thread worker promise module import export async await index value string number').split(' ');
function blindWords(random, count) {
  const out = [];
  for (let i = 0; i < count; i++) out.push(blindPick(random, BLIND_WORDS));
  return out.join(' ');
}
function blindTitle(random, count) {
  const text = blindWords(random, count);
  return text.charAt(0).toUpperCase() + text.slice(1);
}
// A key typed into a focused input as a page's script would see it: keydown, the character at the
// end, input, keyup.
function blindType(input, key) {
  input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  input.value += key;
  input.dispatchEvent(new InputEvent('input', { data: key, inputType: 'insertText', bubbles: true }));
  input.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true }));
}
const blindBase = 'html, body { margin: 0; padding: 0 } body { font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: #1d2330; background: #f6f7f9 } * { box-sizing: border-box }';

// ---- Shop: 2,000 product cards in a wrapping flex grid, a sticky filter sidebar, a header with a
// search box and a cart badge.
const BLIND_SHOP_CARDS = 2000;
let blindShop = null;
function blindShopBuild() {
  blindStyle(blindBase + `
    .shop-header { position: sticky; top: 0; z-index: 5; display: flex; align-items: center; gap: 16px; height: 56px; padding: 0 20px; background: #fff; border-bottom: 1px solid #e3e6ea }
    .shop-logo { font-weight: 800; font-size: 20px; color: #e4572e }
    .shop-search { position: relative; flex: 1; max-width: 520px }
    .shop-search input { width: 100%; height: 36px; padding: 0 12px; border: 1px solid #cfd4da; border-radius: 18px; font: inherit }
    .suggest { position: absolute; left: 0; right: 0; top: 40px; background: #fff; border: 1px solid #cfd4da; border-radius: 8px; box-shadow: 0 6px 18px rgba(0,0,0,.12); list-style: none; margin: 0; padding: 4px 0 }
    .suggest:empty { display: none }
    .suggest li { padding: 4px 12px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis }
    .suggest mark { background: #ffe08a; color: inherit }
    .cart { position: relative; margin-left: auto; width: 40px; height: 40px; border-radius: 50%; background: #f0f2f5; display: grid; place-items: center }
    .cart-badge { position: absolute; top: -4px; right: -4px; min-width: 20px; height: 20px; padding: 0 5px; border-radius: 10px; background: #e4572e; color: #fff; font-size: 12px; font-weight: 700; line-height: 20px; text-align: center }
    .cart-badge.bump { transform: scale(1.2) }
    .shop { display: flex; align-items: flex-start; gap: 20px; padding: 20px }
    .filters { position: sticky; top: 76px; flex: 0 0 220px; max-height: calc(100vh - 96px); overflow: auto; background: #fff; border-radius: 10px; padding: 12px 14px; border: 1px solid #e3e6ea }
    .filters h4 { margin: 10px 0 4px; font-size: 12px; text-transform: uppercase; letter-spacing: .06em; color: #6b7380 }
    .filters label { display: flex; align-items: center; gap: 8px; padding: 3px 0; cursor: pointer }
    .filters label span { margin-left: auto; color: #8a919c; font-size: 12px }
    .grid { flex: 1; display: flex; flex-wrap: wrap; gap: 16px; align-content: flex-start }
    .card { width: 200px; display: flex; flex-direction: column; background: #fff; border-radius: 10px; border: 1px solid #e3e6ea; overflow: hidden }
    .card.is-hidden { display: none }
    .thumb { height: 150px }
    .card h3 { margin: 8px 10px 2px; font-size: 14px; font-weight: 600; line-height: 1.3; height: 2.6em; overflow: hidden }
    .price { margin: 0 10px; font-size: 16px; font-weight: 700 }
    .price s { margin-left: 6px; font-size: 12px; color: #8a919c; font-weight: 400 }
    .stars { margin: 2px 10px; color: #c9ced6; font-size: 13px; letter-spacing: 1px }
    .stars .on { color: #f5a623 }
    .stars .reviews { margin-left: 4px; color: #6b7380; letter-spacing: 0; font-size: 12px }
    .add { margin: 8px 10px 10px; height: 32px; border: 0; border-radius: 6px; background: #1d6ef5; color: #fff; font: inherit; font-weight: 600; cursor: pointer }
    .add.added { background: #1a9a55 }
  `);
  const random = blindRandom(101);
  const root = document.createElement('div');
  const header = blindEl(root, 'header', 'shop-header');
  blindEl(header, 'div', 'shop-logo', 'shoply');
  const search = blindEl(header, 'div', 'shop-search');
  const input = blindEl(search, 'input');
  input.type = 'search';
  input.placeholder = 'Search products';
  const suggest = blindEl(search, 'ul', 'suggest');
  const cart = blindEl(header, 'div', 'cart', '\u{1F6D2}');
  const badge = blindEl(cart, 'span', 'cart-badge', '0');

  const shop = blindEl(root, 'div', 'shop');
  const filters = blindEl(shop, 'aside', 'filters');
  const groups = ['Brand', 'Category', 'Colour', 'Size'];
  const boxes = [];
  for (let g = 0; g < groups.length; g++) {
    blindEl(filters, 'h4', '', groups[g]);
    for (let i = 0; i < 10; i++) {
      const label = blindEl(filters, 'label');
      const box = blindEl(label, 'input');
      box.type = 'checkbox';
      box.checked = true;
      box.value = g * 10 + i;
      label.appendChild(document.createTextNode(groups[g] + ' ' + (i + 1)));
      blindEl(label, 'span', '', String(Math.floor(random() * 400)));
      boxes.push(box);
    }
  }
  const grid = blindEl(shop, 'main', 'grid');
  const cards = [];
  const titles = [];
  for (let i = 0; i < BLIND_SHOP_CARDS; i++) {
    const card = blindEl(grid, 'article', 'card');
    // The first filter's three values each hold about a third of the cards.
    card.dataset.tier = String(i % 3);
    const hue = Math.floor(random() * 360);
    const thumb = blindEl(card, 'div', 'thumb');
    thumb.style.background = `linear-gradient(135deg, hsl(${hue} 70% 72%), hsl(${(hue + 60) % 360} 65% 45%))`;
    const title = blindTitle(random, 3 + Math.floor(random() * 4));
    titles.push(title);
    blindEl(card, 'h3', '', title);
    const price = blindEl(card, 'div', 'price', '$' + (5 + random() * 200).toFixed(2));
    if (random() < 0.3) blindEl(price, 's', '', '$' + (210 + random() * 50).toFixed(2));
    const stars = blindEl(card, 'div', 'stars');
    const rating = 1 + Math.floor(random() * 5);
    for (let s = 0; s < 5; s++) blindEl(stars, 'span', s < rating ? 'on' : '', '\u2605');
    blindEl(stars, 'span', 'reviews', '(' + Math.floor(random() * 3000) + ')');
    const add = blindEl(card, 'button', 'add', 'Add to cart');
    add.type = 'button';
    add.dataset.id = String(i);
    cards.push(card);
  }
  const state = { input, suggest, badge, boxes, cards, titles, grid, count: 0, filtered: 0, typed: 0 };
  // The first three boxes filter by tier: unchecked hides that tier's cards.
  filters.addEventListener('change', (event) => {
    const box = event.target;
    const tier = String(Number(box.value) % 3);
    if (Number(box.value) >= 3) return;
    state.filtered++;
    for (const card of cards) {
      if (card.dataset.tier === tier) card.classList.toggle('is-hidden', !box.checked);
    }
  });
  input.addEventListener('input', () => {
    state.typed++;
    const query = input.value.trim().toLowerCase();
    suggest.textContent = '';
    if (!query) return;
    let shown = 0;
    for (const title of titles) {
      const at = title.toLowerCase().indexOf(query);
      if (at < 0) continue;
      const li = blindEl(suggest, 'li');
      li.appendChild(document.createTextNode(title.slice(0, at)));
      blindEl(li, 'mark', '', title.slice(at, at + query.length));
      li.appendChild(document.createTextNode(title.slice(at + query.length)));
      if (++shown === 8) break;
    }
  });
  grid.addEventListener('click', (event) => {
    const button = event.target.closest('.add');
    if (!button) return;
    state.count++;
    badge.textContent = String(state.count);
    badge.classList.add('bump');
    button.classList.add('added');
    button.textContent = 'Added \u2713';
  });
  blindShop = state;
  blindAttach(root);
}
function blindShopFilter() {
  const shop = blindShop;
  const box = shop.boxes[1];
  return () => {
    const before = shop.filtered;
    box.click();
    blindExpect(shop.filtered === before + 1, 'a click on a filter checkbox fired no change event');
  };
}
function blindShopSearch() {
  const shop = blindShop;
  const random = blindRandom(102);
  shop.input.focus();
  // One key for each of the five frames the driver steps.
  const keys = [];
  for (let i = 0; i < 5; i++) keys.push(blindPick(random, 'aeiorst'));
  let step = 0;
  return () => {
    const before = shop.typed;
    blindType(shop.input, keys[step++]);
    blindExpect(shop.typed === before + 1, 'a typed key fired no input event');
  };
}
function blindShopAddToCart() {
  const shop = blindShop;
  const random = blindRandom(103);
  const buttons = shop.grid.querySelectorAll('.add');
  return () => {
    const before = shop.count;
    // One of the cards on the first screen.
    buttons[Math.floor(random() * 12)].click();
    blindExpect(shop.count === before + 1, 'a click on an add-to-cart button reached no handler');
  };
}

// ---- Inventory: a game's tabbed screen; a 12 x 30 grid of slots with icons and a tooltip each, a
// settings panel, an item dragged by transform.
let blindInv = null;
const BLIND_ICONS = ['\u{1F5E1}', '\u{1F6E1}', '\u{1F9EA}', '\u{1F48E}', '\u{1F3F9}', '\u{1F344}', '\u{1F4DC}', '\u{1FA93}', '\u{1F511}', '\u{1F356}'];
const BLIND_RARITY = ['common', 'uncommon', 'rare', 'epic', 'legendary'];
function blindSvgIcon(random) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 32 32');
  svg.setAttribute('class', 'icon-svg');
  const hue = Math.floor(random() * 360);
  const gem = document.createElementNS(ns, 'path');
  gem.setAttribute('d', 'M16 2 L28 12 L16 30 L4 12 Z');
  gem.setAttribute('fill', `hsl(${hue}, 70%, 55%)`);
  gem.setAttribute('stroke', '#111');
  gem.setAttribute('stroke-width', '1.5');
  svg.appendChild(gem);
  const shine = document.createElementNS(ns, 'circle');
  shine.setAttribute('cx', '12');
  shine.setAttribute('cy', '11');
  shine.setAttribute('r', '3');
  shine.setAttribute('fill', 'rgba(255,255,255,0.7)');
  svg.appendChild(shine);
  return svg;
}
function blindInvBuild() {
  blindStyle(blindBase + `
    body { background: #14161c; color: #e8e6df; font-family: "Trebuchet MS", system-ui, sans-serif }
    .game-ui { width: 1200px; margin: 0 auto; padding: 16px }
    .tabs { display: flex; gap: 4px; border-bottom: 2px solid #3b3f4c }
    .tab { padding: 8px 18px; background: #23262f; color: #a9adb8; border: 0; border-radius: 6px 6px 0 0; font: inherit; font-weight: 700; letter-spacing: .05em; text-transform: uppercase; cursor: pointer }
    .tab.active { background: #3b3f4c; color: #ffd479 }
    .panel { padding: 14px 0 }
    .inventory { display: grid; grid-template-columns: repeat(12, 64px); grid-auto-rows: 64px; gap: 6px; justify-content: center }
    .slot { position: relative; border: 2px solid #3b3f4c; border-radius: 8px; background: radial-gradient(circle at 50% 40%, #2d313c, #1b1d24); display: grid; place-items: center }
    .slot.r-uncommon { border-color: #3fae5a } .slot.r-rare { border-color: #3f86e0 } .slot.r-epic { border-color: #a35de0 } .slot.r-legendary { border-color: #f0a020 }
    .slot.is-hover { border-color: #ffd479; box-shadow: 0 0 0 2px rgba(255,212,121,.4), 0 0 14px rgba(255,212,121,.35) }
    .slot.dragging .icon { opacity: .25 }
    .icon { font-size: 30px; line-height: 1 }
    .icon-svg { width: 36px; height: 36px }
    .qty { position: absolute; right: 4px; bottom: 2px; font-size: 11px; font-weight: 700; text-shadow: 0 1px 0 #000 }
    .tooltip { display: none; position: absolute; left: 70px; top: 0; z-index: 10; width: 220px; padding: 8px 10px; background: rgba(12,13,17,.96); border: 1px solid #555b6b; border-radius: 6px; pointer-events: none }
    .slot.is-hover .tooltip { display: block }
    .tooltip b { display: block; color: #ffd479 }
    .tooltip .rarity { font-size: 11px; text-transform: uppercase; color: #9aa0ad }
    .tooltip .stat { font-size: 12px; color: #8fd18f }
    .settings { display: grid; grid-template-columns: 260px 1fr; gap: 10px 24px; max-width: 800px }
    .settings label { align-self: center; color: #c3c6cf }
    .settings input[type=range] { width: 100% }
    .settings select { width: 220px }
    .drag-ghost { position: absolute; left: 0; top: 0; z-index: 50; width: 64px; height: 64px; display: grid; place-items: center; pointer-events: none; will-change: transform; filter: drop-shadow(0 6px 8px rgba(0,0,0,.6)) }
  `);
  const random = blindRandom(201);
  const root = document.createElement('div');
  root.className = 'game-ui';
  const tabs = blindEl(root, 'nav', 'tabs');
  const names = ['Inventory', 'Settings', 'Skills', 'Map'];
  const tabButtons = names.map((name, i) => {
    const b = blindEl(tabs, 'button', 'tab' + (i === 0 ? ' active' : ''), name);
    b.type = 'button';
    b.dataset.panel = String(i);
    return b;
  });
  const panels = [];
  const invPanel = blindEl(root, 'section', 'panel');
  panels.push(invPanel);
  const grid = blindEl(invPanel, 'div', 'inventory');
  const slots = [];
  for (let i = 0; i < 12 * 30; i++) {
    const slot = blindEl(grid, 'div', 'slot');
    slot.dataset.index = String(i);
    if (random() < 0.85) {
      const rarity = BLIND_RARITY[Math.min(4, Math.floor(random() * random() * 6))];
      slot.classList.add('r-' + rarity);
      if (random() < 0.3) {
        const icon = blindEl(slot, 'span', 'icon');
        icon.appendChild(blindSvgIcon(random));
      } else {
        blindEl(slot, 'span', 'icon', blindPick(random, BLIND_ICONS));
      }
      if (random() < 0.4) blindEl(slot, 'span', 'qty', String(1 + Math.floor(random() * 99)));
      const tip = blindEl(slot, 'div', 'tooltip');
      blindEl(tip, 'b', '', blindTitle(random, 2));
      blindEl(tip, 'div', 'rarity', rarity);
      for (let s = 0; s < 3; s++) blindEl(tip, 'div', 'stat', '+' + Math.floor(random() * 40) + ' ' + blindPick(random, ['attack', 'defence', 'speed', 'mana', 'luck']));
      blindEl(tip, 'p', '', blindWords(random, 10));
    }
    slots.push(slot);
  }
  const settingsPanel = blindEl(root, 'section', 'panel');
  settingsPanel.style.display = 'none';
  panels.push(settingsPanel);
  const settings = blindEl(settingsPanel, 'form', 'settings');
  for (let i = 0; i < 40; i++) {
    const id = 'opt' + i;
    const label = blindEl(settings, 'label', '', blindTitle(random, 2));
    label.htmlFor = id;
    let control;
    if (i % 3 === 0) {
      control = blindEl(settings, 'input');
      control.type = 'range';
      control.min = '0';
      control.max = '100';
      control.value = String(Math.floor(random() * 100));
    } else if (i % 3 === 1) {
      control = blindEl(settings, 'select');
      for (const q of ['Low', 'Medium', 'High', 'Ultra']) blindEl(control, 'option', '', q);
    } else {
      control = blindEl(settings, 'input');
      control.type = 'checkbox';
      control.checked = random() < 0.5;
    }
    control.id = id;
  }
  for (let i = 2; i < names.length; i++) {
    const p = blindEl(root, 'section', 'panel', names[i] + ' coming soon');
    p.style.display = 'none';
    panels.push(p);
  }
  const state = { tabButtons, panels, slots, grid, current: 0, switches: 0, hovered: null, hovers: 0, moves: 0, ghost: null };
  tabs.addEventListener('click', (event) => {
    const button = event.target.closest('.tab');
    if (!button) return;
    const next = Number(button.dataset.panel);
    if (next === state.current) return;
    state.switches++;
    tabButtons[state.current].classList.remove('active');
    panels[state.current].style.display = 'none';
    button.classList.add('active');
    panels[next].style.display = '';
    state.current = next;
  });
  grid.addEventListener('mouseover', (event) => {
    const slot = event.target.closest('.slot');
    if (!slot || slot === state.hovered) return;
    state.hovers++;
    if (state.hovered) state.hovered.classList.remove('is-hover');
    slot.classList.add('is-hover');
    state.hovered = slot;
  });
  grid.addEventListener('mousedown', (event) => {
    const slot = event.target.closest('.slot');
    const icon = slot && slot.querySelector('.icon');
    if (!icon) return;
    const box = slot.getBoundingClientRect();
    const ghost = blindEl(document.body, 'div', 'drag-ghost');
    ghost.appendChild(icon.cloneNode(true));
    state.ghost = { element: ghost, slot, dx: event.clientX - box.left, dy: event.clientY - box.top };
    slot.classList.add('dragging');
    ghost.style.transform = `translate(${box.left + window.scrollX}px, ${box.top + window.scrollY}px)`;
  });
  document.addEventListener('mousemove', (event) => {
    const drag = state.ghost;
    if (!drag) return;
    state.moves++;
    drag.element.style.transform = `translate(${event.clientX - drag.dx + window.scrollX}px, ${event.clientY - drag.dy + window.scrollY}px)`;
  });
  blindInv = state;
  blindAttach(root);
}
function blindInvTab() {
  const inv = blindInv;
  return () => {
    const before = inv.switches;
    inv.tabButtons[inv.current === 0 ? 1 : 0].click();
    blindExpect(inv.switches === before + 1, 'a click on a tab reached no handler');
  };
}
function blindInvDrag() {
  const inv = blindInv;
  const random = blindRandom(202);
  const slot = inv.slots.slice(0, 48).find((s) => s.querySelector('.icon'));
  const box = slot.getBoundingClientRect();
  let x = box.left + 20;
  let y = box.top + 20;
  slot.dispatchEvent(new MouseEvent('mousedown', { clientX: x, clientY: y, button: 0, bubbles: true, cancelable: true }));
  blindExpect(inv.ghost !== null, 'a mousedown on a slot reached no handler');
  return () => {
    const before = inv.moves;
    x += 6 + Math.floor(random() * 10);
    y += 3 + Math.floor(random() * 6);
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, buttons: 1, bubbles: true }));
    blindExpect(inv.moves === before + 1, 'a mousemove reached no handler');
  };
}
function blindInvHover() {
  const inv = blindInv;
  const random = blindRandom(203);
  return () => {
    const before = inv.hovers;
    let slot;
    do slot = inv.slots[Math.floor(random() * 96)]; while (slot === inv.hovered);
    slot.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    blindExpect(inv.hovers === before + 1, 'a mouseover on a slot reached no handler');
  };
}

// ---- Chat: 5,000 messages in threads, replies nested two levels, each message written by a
// template into innerHTML.
const BLIND_CHAT_MESSAGES = 5000;
let blindChat = null;
const BLIND_NAMES = ['Ada', 'Linus', 'Grace', 'Ken', 'Barbara', 'Dennis', 'Margaret', 'Guido', 'Radia', 'Bjarne', 'Frances', 'Niklaus'];
const BLIND_COLOURS = ['#e4572e', '#29335c', '#f3a712', '#a8c686', '#669bbc', '#8e44ad', '#16a085', '#c0392b'];
function blindChatText(random) {
  const parts = [];
  const n = 1 + Math.floor(random() * 4);
  for (let i = 0; i < n; i++) {
    parts.push(blindWords(random, 4 + Math.floor(random() * 14)));
    const r = random();
    if (r < 0.25) parts.push(`<a href="#doc-${Math.floor(random() * 300)}">${blindWords(random, 2)}</a>`);
    else if (r < 0.5) parts.push(`<code>${blindPick(random, BLIND_WORDS)}.${blindPick(random, BLIND_WORDS)}()</code>`);
  }
  return parts.join(' ');
}
function blindChatTime(minute) {
  const h = Math.floor(minute / 60) % 24;
  const m = minute % 60;
  return (h < 10 ? '0' : '') + h + ':' + (m < 10 ? '0' : '') + m;
}
function blindChatMessage(random, id, minute) {
  const name = blindPick(random, BLIND_NAMES);
  const el = document.createElement('div');
  el.className = 'msg';
  el.id = 'm' + id;
  el.innerHTML = `<div class="avatar" style="background:${blindPick(random, BLIND_COLOURS)}">${name.slice(0, 2)}</div>` +
    `<div class="msg-body"><div class="meta"><span class="name">${name}</span><time>${blindChatTime(minute)}</time></div>` +
    `<p class="text">${blindChatText(random)}</p></div>`;
  return el;
}
function blindChatBuild() {
  blindStyle(blindBase + `
    body { background: #fff }
    .chat { max-width: 820px; margin: 0 auto; padding: 12px 16px }
    .chat-header { position: sticky; top: 0; z-index: 2; padding: 10px 0; background: rgba(255,255,255,.95); border-bottom: 1px solid #e6e8eb; font-weight: 700 }
    .chat-header small { color: #6b7380; font-weight: 400; margin-left: 8px }
    .thread { padding: 6px 0; border-bottom: 1px solid #f0f1f3 }
    .msg { display: flex; gap: 10px; padding: 6px 0 }
    .avatar { flex: 0 0 36px; height: 36px; border-radius: 50%; color: #fff; font-weight: 700; font-size: 13px; display: flex; align-items: center; justify-content: center }
    .replies .avatar { flex-basis: 28px; height: 28px; font-size: 11px }
    .msg-body { flex: 1; min-width: 0 }
    .meta { display: flex; gap: 8px; align-items: baseline }
    .name { font-weight: 700 }
    .meta time { color: #8a919c; font-size: 12px }
    .text { margin: 2px 0 0; overflow-wrap: anywhere }
    .text a { color: #1d6ef5; text-decoration: none }
    .text a:hover { text-decoration: underline }
    .text code { font: 12px/1.3 ui-monospace, Menlo, Consolas, monospace; background: #f2f3f5; border-radius: 4px; padding: 1px 4px }
    .edited { color: #8a919c; font-size: 12px; margin-left: 4px }
    .replies { margin-left: 46px; border-left: 2px solid #e6e8eb; padding-left: 10px }
    .replies .replies { margin-left: 38px }
    .thread.collapsed > .replies { display: none }
    .toggle { margin: 0 0 4px 46px; border: 0; background: none; color: #1d6ef5; font: inherit; font-size: 12px; font-weight: 600; cursor: pointer; padding: 0 }
  `);
  const random = blindRandom(301);
  const root = document.createElement('div');
  root.className = 'chat';
  const header = blindEl(root, 'div', 'chat-header', '# engine-dev');
  const count = blindEl(header, 'small');
  const list = blindEl(root, 'div', 'messages');
  let made = 0;
  let minute = 8 * 60;
  let collapsible = null;
  let threadIndex = 0;
  while (made < BLIND_CHAT_MESSAGES) {
    const thread = blindEl(list, 'div', 'thread');
    thread.appendChild(blindChatMessage(random, made++, minute++));
    // The third thread holds exactly 50 replies (both levels), the one the collapse case hides.
    let replies = threadIndex === 2 ? 50 : (random() < 0.45 ? Math.floor(random() * 12) : 0);
    replies = Math.min(replies, BLIND_CHAT_MESSAGES - made);
    if (replies > 0) {
      const toggle = blindEl(thread, 'button', 'toggle', `Hide ${replies} replies`);
      toggle.type = 'button';
      const box = blindEl(thread, 'div', 'replies');
      let left = replies;
      while (left > 0) {
        const reply = box.appendChild(blindChatMessage(random, made++, minute++));
        left--;
        const inner = Math.min(left, random() < 0.4 ? 1 + Math.floor(random() * 4) : 0);
        if (inner > 0) {
          const nested = blindEl(reply.querySelector('.msg-body'), 'div', 'replies');
          for (let k = 0; k < inner; k++) nested.appendChild(blindChatMessage(random, made++, minute++));
          left -= inner;
        }
      }
      if (threadIndex === 2) collapsible = thread;
    }
    threadIndex++;
  }
  count.textContent = made + ' messages';
  const state = { root, list, count, made, minute, random, collapsible, collapses: 0 };
  list.addEventListener('click', (event) => {
    const toggle = event.target.closest('.toggle');
    if (!toggle) return;
    const thread = toggle.parentNode;
    const n = thread.querySelectorAll('.msg').length - 1;
    const collapsed = thread.classList.toggle('collapsed');
    toggle.textContent = collapsed ? `Show ${n} replies` : `Hide ${n} replies`;
    state.collapses++;
  });
  blindChat = state;
  blindAttach(root);
}
function blindChatAppend() {
  const chat = blindChat;
  return () => {
    const thread = document.createElement('div');
    thread.className = 'thread';
    thread.appendChild(blindChatMessage(chat.random, chat.made++, chat.minute++));
    chat.list.appendChild(thread);
    chat.count.textContent = chat.made + ' messages';
  };
}
function blindChatEdit() {
  const chat = blindChat;
  const random = blindRandom(302);
  // Messages on the first screen.
  const texts = Array.from(chat.list.querySelectorAll('.text')).slice(0, 12);
  return () => {
    const text = blindPick(random, texts);
    text.innerHTML = blindChatText(random) + ' <span class="edited">(edited)</span>';
  };
}
function blindChatCollapse() {
  const chat = blindChat;
  const toggle = chat.collapsible.querySelector('.toggle');
  blindExpect(chat.collapsible.querySelectorAll('.replies .msg').length === 50, 'the collapsible thread does not hold 50 replies');
  return () => {
    const before = chat.collapses;
    toggle.click();
    blindExpect(chat.collapses === before + 1, 'a click on a thread toggle reached no handler');
  };
}

// ---- Kanban: 6 columns of 250 cards each, every column scrolling on its own.
let blindKanban = null;
const BLIND_LABELS = [['Bug', 'red'], ['Feature', 'green'], ['Design', 'purple'], ['Backend', 'blue'], ['Docs', 'grey'], ['Urgent', 'amber']];
function blindKanbanCard(random, id) {
  const card = blindEl(null, 'div', 'kcard');
  card.draggable = true;
  const labels = blindEl(card, 'div', 'labels');
  const n = 1 + Math.floor(random() * 3);
  for (let i = 0; i < n; i++) {
    const [text, colour] = blindPick(random, BLIND_LABELS);
    blindEl(labels, 'span', 'label l-' + colour, text);
  }
  blindEl(card, 'p', 'ktitle', blindTitle(random, 4 + Math.floor(random() * 8)));
  const foot = blindEl(card, 'div', 'kfoot');
  blindEl(foot, 'span', 'kid', 'TASK-' + (1000 + id));
  const people = blindEl(foot, 'div', 'people');
  const m = 1 + Math.floor(random() * 2);
  for (let i = 0; i < m; i++) {
    const a = blindEl(people, 'span', 'kavatar', blindPick(random, BLIND_NAMES).charAt(0));
    a.style.background = blindPick(random, BLIND_COLOURS);
  }
  return card;
}
function blindKanbanBuild() {
  blindStyle(blindBase + `
    body { background: #0f5e9c }
    .board { display: flex; gap: 12px; height: 100vh; padding: 12px; overflow-x: auto; align-items: stretch }
    .column { flex: 0 0 272px; display: flex; flex-direction: column; max-height: 100%; background: #ebecf0; border-radius: 10px }
    .column h2 { display: flex; justify-content: space-between; margin: 0; padding: 10px 12px; font-size: 14px }
    .column h2 span { color: #5e6c84; font-weight: 400 }
    .col-body { flex: 1; min-height: 0; overflow: auto; padding: 0 8px 8px }
    .kcard { background: #fff; border-radius: 8px; padding: 8px; margin-bottom: 8px; box-shadow: 0 1px 0 rgba(9,30,66,.25) }
    .labels { display: flex; flex-wrap: wrap; gap: 4px }
    .label { border-radius: 4px; padding: 0 6px; font-size: 11px; font-weight: 700; color: #fff; line-height: 16px }
    .l-red { background: #eb5a46 } .l-green { background: #61bd4f } .l-purple { background: #c377e0 }
    .l-blue { background: #0079bf } .l-grey { background: #838c91 } .l-amber { background: #ff9f1a } .l-pink { background: #ff78cb }
    .ktitle { margin: 6px 0; font-size: 14px }
    .kfoot { display: flex; align-items: center; justify-content: space-between; font-size: 12px; color: #5e6c84 }
    .people { display: flex }
    .kavatar { width: 24px; height: 24px; border-radius: 50%; margin-left: -6px; border: 2px solid #fff; color: #fff; font-size: 11px; font-weight: 700; display: flex; align-items: center; justify-content: center }
  `);
  const random = blindRandom(401);
  const root = document.createElement('div');
  root.className = 'board';
  const names = ['Backlog', 'To do', 'In progress', 'Review', 'Testing', 'Done'];
  const columns = names.map((name, c) => {
    const column = blindEl(root, 'section', 'column');
    const h = blindEl(column, 'h2', '', name);
    const counter = blindEl(h, 'span', '', '250');
    const body = blindEl(column, 'div', 'col-body');
    for (let i = 0; i < 250; i++) body.appendChild(blindKanbanCard(random, c * 250 + i));
    return { body, counter };
  });
  blindKanban = { columns };
  blindAttach(root);
}
function blindKanbanMove() {
  const board = blindKanban;
  const random = blindRandom(402);
  let from = 0;
  return () => {
    const to = (from + 1) % board.columns.length;
    const source = board.columns[from].body;
    const target = board.columns[to].body;
    // A card on the first screen of its column, dropped on the first screen of the next.
    const card = source.children[Math.floor(random() * 5)];
    card.remove();
    target.insertBefore(card, target.children[Math.floor(random() * 5)]);
    board.columns[from].counter.textContent = String(source.children.length);
    board.columns[to].counter.textContent = String(target.children.length);
    from = to;
  };
}
function blindKanbanScroll() {
  const body = blindKanban.columns[2].body;
  return () => {
    const before = body.scrollTop;
    body.scrollTop += 120;
    blindExpect(body.scrollTop === before + 120, 'a column scrolled to ' + body.scrollTop + ' from ' + before + ' (120 px asked)');
  };
}
function blindKanbanRelabel() {
  const board = blindKanban;
  const random = blindRandom(403);
  const red = [];
  for (const column of board.columns) red.push(...column.body.querySelectorAll('.l-red'));
  // 50 of the red labels, some on every column's first screen.
  const picked = [];
  for (const column of board.columns) {
    const first = column.body.querySelector('.l-red');
    if (first && picked.length < 50) picked.push(first);
  }
  while (picked.length < 50) {
    const label = red[Math.floor(random() * red.length)];
    if (!picked.includes(label)) picked.push(label);
  }
  let pink = false;
  return () => {
    pink = !pink;
    for (const label of picked) label.classList.replace(pink ? 'l-red' : 'l-pink', pink ? 'l-pink' : 'l-red');
  };
}

// ---- Docs: 300 sections of rendered markdown (headings, paragraphs, highlighted code, tables,
// collapsed details) beside a sticky table of contents; colours from custom properties.
let blindDocs = null;
function blindDocsCode(random) {
  const lines = [];
  const n = 5 + Math.floor(random() * 8);
  for (let i = 0; i < n; i++) {
    const name = blindPick(random, BLIND_WORDS);
    const r = random();
    if (r < 0.3) lines.push(`<span class="k">const</span> ${name} = <span class="f">${blindPick(random, BLIND_WORDS)}</span>(<span class="n">${Math.floor(random() * 100)}</span>, <span class="s">'${blindPick(random, BLIND_WORDS)}'</span>);`);
    else if (r < 0.5) lines.push(`<span class="c">// ${blindWords(random, 6)}</span>`);
    else if (r < 0.75) lines.push(`<span class="k">if</span> (${name}.${blindPick(random, BLIND_WORDS)} &gt; <span class="n">${Math.floor(random() * 10)}</span>) <span class="k">return</span> ${name};`);
    else lines.push(`  ${name}.<span class="f">${blindPick(random, BLIND_WORDS)}</span>(<span class="s">"${blindWords(random, 2)}"</span>);`);
  }
  return lines.join('\n');
}
function blindDocsParagraph(random) {
  const parts = [];
  const n = 3 + Math.floor(random() * 4);
  for (let i = 0; i < n; i++) {
    parts.push(blindTitle(random, 6 + Math.floor(random() * 10)) + '.');
    const r = random();
    if (r < 0.2) parts.push(`See <a href="#s${Math.floor(random() * 300)}">${blindWords(random, 2)}</a>.`);
    else if (r < 0.4) parts.push(`Call <code>${blindPick(random, BLIND_WORDS)}()</code> first.`);
    else if (r < 0.5) parts.push(`<em>${blindWords(random, 3)}</em>`);
  }
  return `<p>${parts.join(' ')}</p>`;
}
function blindDocsBuild() {
  blindStyle(blindBase + `
    :root { --bg: #ffffff; --fg: #1f2328; --muted: #59636e; --border: #d1d9e0; --code-bg: #f6f8fa; --link: #0969da; --accent: #fff8c5; --k: #cf222e; --s: #0a3069; --f: #8250df; --n: #0550ae; --c: #6e7781 }
    html.dark { --bg: #0d1117; --fg: #e6edf3; --muted: #9198a1; --border: #3d444d; --code-bg: #151b23; --link: #4493f8; --accent: #3a3000; --k: #ff7b72; --s: #a5d6ff; --f: #d2a8ff; --n: #79c0ff; --c: #8b949e }
    body { background: var(--bg); color: var(--fg); font-size: 16px; line-height: 1.6 }
    .docs { display: flex; align-items: flex-start; max-width: 1280px; margin: 0 auto }
    .toc { position: sticky; top: 0; flex: 0 0 260px; max-height: 100vh; overflow: auto; padding: 16px; border-right: 1px solid var(--border); font-size: 13px }
    .toc ol { list-style: none; margin: 0; padding: 0 }
    .toc a { display: block; padding: 2px 8px; border-left: 2px solid transparent; color: var(--muted); text-decoration: none }
    .toc a.current { border-left-color: var(--link); color: var(--fg); font-weight: 600; background: var(--code-bg) }
    article { flex: 1; min-width: 0; padding: 16px 40px }
    h2 { margin: 32px 0 8px; padding-bottom: 6px; border-bottom: 1px solid var(--border); font-size: 24px }
    h3 { margin: 20px 0 6px; font-size: 18px }
    a { color: var(--link) }
    code { font: 85%/1.4 ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; background: var(--code-bg); padding: .2em .4em; border-radius: 6px }
    pre { background: var(--code-bg); border: 1px solid var(--border); border-radius: 6px; padding: 12px 16px; overflow: auto }
    pre code { padding: 0; background: none; font-size: 13px }
    .k { color: var(--k) } .s { color: var(--s) } .f { color: var(--f) } .n { color: var(--n) } .c { color: var(--c); font-style: italic }
    table { border-collapse: collapse; margin: 12px 0 }
    th, td { border: 1px solid var(--border); padding: 6px 12px; text-align: left }
    tr:nth-child(even) td { background: var(--code-bg) }
    details { border: 1px solid var(--border); border-radius: 6px; padding: 8px 12px; margin: 12px 0 }
    details[open] { background: var(--accent) }
    summary { cursor: pointer; font-weight: 600 }
    .note { border-left: 4px solid var(--link); padding: 4px 12px; color: var(--muted) }
  `);
  const random = blindRandom(501);
  const toc = [];
  const body = [];
  for (let i = 0; i < 300; i++) {
    const title = blindTitle(random, 2 + Math.floor(random() * 3));
    toc.push(`<li><a href="#s${i}">${i + 1}. ${title}</a></li>`);
    const s = [`<section id="s${i}"><h2>${i + 1}. ${title}</h2>`];
    s.push(blindDocsParagraph(random));
    if (i % 2 === 0) s.push(`<h3>${blindTitle(random, 3)}</h3>`, blindDocsParagraph(random));
    s.push(`<pre><code>${blindDocsCode(random)}</code></pre>`);
    if (i % 3 === 0) {
      const rows = [];
      for (let r = 0; r < 5; r++) rows.push(`<tr><td><code>${blindPick(random, BLIND_WORDS)}</code></td><td>${blindPick(random, ['string', 'number', 'boolean', 'object'])}</td><td>${blindWords(random, 6)}</td></tr>`);
      s.push(`<table><thead><tr><th>Option</th><th>Type</th><th>Description</th></tr></thead><tbody>${rows.join('')}</tbody></table>`);
    }
    if (i % 2 === 1 || i < 10) s.push(`<details><summary>${blindTitle(random, 3)}</summary>${blindDocsParagraph(random)}<pre><code>${blindDocsCode(random)}</code></pre></details>`);
    if (i % 5 === 0) s.push(`<p class="note">${blindTitle(random, 12)}.</p>`);
    s.push(blindDocsParagraph(random), '</section>');
    body.push(s.join(''));
  }
  const root = document.createElement('div');
  root.className = 'docs';
  root.innerHTML = `<nav class="toc"><ol>${toc.join('')}</ol></nav><article>${body.join('')}</article>`;
  const links = Array.from(root.querySelectorAll('.toc a'));
  links[0].classList.add('current');
  blindDocs = { root, links, current: 0 };
  blindAttach(root);
}
function blindDocsDark() {
  return () => { document.documentElement.classList.toggle('dark'); };
}
function blindDocsDetails() {
  // Collapsed ones in the first sections, on or near the first screen; one for each of the five
  // frames the driver steps.
  const closed = Array.from(blindDocs.root.querySelectorAll('details')).slice(0, 5);
  let i = 0;
  return () => {
    const details = closed[i++];
    blindExpect(!details.open, 'a details element was open before it was opened');
    details.open = true;
  };
}
function blindDocsToc() {
  const docs = blindDocs;
  return () => {
    // As a scroll spy does when the next section's heading passes the top.
    docs.links[docs.current].classList.remove('current');
    docs.links[docs.current].removeAttribute('aria-current');
    docs.current++;
    docs.links[docs.current].classList.add('current');
    docs.links[docs.current].setAttribute('aria-current', 'location');
  };
}

// ---- Leaderboard: a 20,000-row table, zebra stripes, rank badges, the sorted column shaded.
const BLIND_BOARD_ROWS = 20000;
let blindBoard = null;
const BLIND_FLAGS = ['\u{1F1E9}\u{1F1EA}', '\u{1F1EF}\u{1F1F5}', '\u{1F1E7}\u{1F1F7}', '\u{1F1FA}\u{1F1F8}', '\u{1F1F0}\u{1F1F7}', '\u{1F1EB}\u{1F1F7}', '\u{1F1F8}\u{1F1EA}', '\u{1F1EE}\u{1F1F3}'];
const blindNumber = new Intl.NumberFormat('en-US');
function blindBoardRank(cell, rank) {
  cell.textContent = '';
  if (rank <= 3) blindEl(cell, 'span', 'badge b' + rank, String(rank));
  else cell.textContent = String(rank);
}
function blindBoardRow(random, player) {
  const tr = document.createElement('tr');
  const rank = blindEl(tr, 'td', 'rank');
  const who = blindEl(tr, 'td', 'player');
  blindEl(who, 'span', 'flag', blindPick(random, BLIND_FLAGS));
  blindEl(who, 'span', 'pname', player.name);
  const score = blindEl(tr, 'td', 'c-score num', blindNumber.format(player.score));
  blindEl(tr, 'td', 'c-wins num', String(player.wins));
  blindEl(tr, 'td', 'c-rate num', (player.rate * 100).toFixed(1) + '%');
  blindEl(tr, 'td', 'c-level num', String(player.level));
  player.row = tr;
  player.rankCell = rank;
  player.scoreCell = score;
  return tr;
}
function blindBoardBuild() {
  blindStyle(blindBase + `
    body { background: #101426; color: #dfe3f0 }
    .board-wrap { max-width: 960px; margin: 0 auto; padding: 16px }
    .lb { width: 100%; border-collapse: separate; border-spacing: 0; font-variant-numeric: tabular-nums }
    .lb thead th { position: sticky; top: 0; background: #1b2140; padding: 10px 12px; text-align: left; font-size: 12px; text-transform: uppercase; letter-spacing: .06em; color: #9aa3c0; cursor: pointer }
    .lb td { padding: 6px 12px; border-bottom: 1px solid #1e2442 }
    .lb tbody tr:nth-child(odd) td { background: #141a33 }
    .lb tbody tr:nth-child(even) td { background: #182040 }
    .lb .num { text-align: right }
    .lb[data-sort="score"] th.c-score, .lb[data-sort="wins"] th.c-wins, .lb[data-sort="rate"] th.c-rate, .lb[data-sort="level"] th.c-level { color: #ffd166 }
    .lb[data-sort="score"] td.c-score, .lb[data-sort="wins"] td.c-wins, .lb[data-sort="rate"] td.c-rate, .lb[data-sort="level"] td.c-level { color: #ffd166; font-weight: 700 }
    .lb[data-sort] th::after { content: "" }
    .lb[data-sort="score"] th.c-score::after, .lb[data-sort="wins"] th.c-wins::after, .lb[data-sort="rate"] th.c-rate::after, .lb[data-sort="level"] th.c-level::after { content: " \\25BC" }
    .rank { width: 64px; text-align: center; color: #9aa3c0 }
    .badge { display: inline-block; width: 26px; height: 26px; line-height: 26px; border-radius: 50%; color: #1b1b1b; font-weight: 800 }
    .b1 { background: linear-gradient(#ffe27a, #d4a017) } .b2 { background: linear-gradient(#f0f0f0, #a8a8a8) } .b3 { background: linear-gradient(#f0b27a, #a0522d) }
    .flag { margin-right: 8px }
    .lb tr.fresh td { background: #2b3a1e }
  `);
  const random = blindRandom(601);
  const players = [];
  for (let i = 0; i < BLIND_BOARD_ROWS; i++) {
    players.push({ name: blindPick(random, BLIND_NAMES) + '_' + blindPick(random, BLIND_WORDS) + Math.floor(random() * 1000),
      score: Math.floor(random() * 2000000), wins: Math.floor(random() * 900), rate: random(), level: 1 + Math.floor(random() * 120) });
  }
  players.sort((a, b) => b.score - a.score);
  const root = document.createElement('div');
  root.className = 'board-wrap';
  const table = blindEl(root, 'table', 'lb');
  table.dataset.sort = 'score';
  const head = blindEl(blindEl(table, 'thead'), 'tr');
  for (const [text, cls] of [['#', 'rank'], ['Player', 'player'], ['Score', 'c-score num'], ['Wins', 'c-wins num'], ['Win rate', 'c-rate num'], ['Level', 'c-level num']]) blindEl(head, 'th', cls, text);
  const tbody = blindEl(table, 'tbody');
  players.forEach((p, i) => { tbody.appendChild(blindBoardRow(random, p)); blindBoardRank(p.rankCell, i + 1); });
  blindBoard = { table, tbody, players, random };
  blindAttach(root);
}
function blindBoardRenumber(board, from) {
  for (let i = from; i < board.players.length; i++) blindBoardRank(board.players[i].rankCell, i + 1);
}
function blindBoardSort() {
  const board = blindBoard;
  const keys = ['wins', 'level', 'rate', 'score', 'wins', 'level'];
  let k = 0;
  return () => {
    const key = keys[k++];
    board.players.sort((a, b) => b[key] - a[key] || b.score - a.score);
    const fragment = document.createDocumentFragment();
    for (const p of board.players) fragment.appendChild(p.row);
    board.tbody.appendChild(fragment);
    board.table.dataset.sort = key;
    blindBoardRenumber(board, 0);
  };
}
function blindBoardScores() {
  const board = blindBoard;
  const random = blindRandom(602);
  return () => {
    // Live score ticks on players near the top, the order kept until the next sort.
    for (let i = 0; i < 20; i++) {
      const p = board.players[Math.floor(random() * 40)];
      p.score += 50 + Math.floor(random() * 500);
      p.scoreCell.textContent = blindNumber.format(p.score);
    }
  };
}
function blindBoardInsert() {
  const board = blindBoard;
  let id = 0;
  return () => {
    const top = board.players[9];
    const p = { name: 'NewChallenger' + id++, score: top.score + 1, wins: 10, rate: 0.9, level: 50 };
    const row = blindBoardRow(board.random, p);
    row.classList.add('fresh');
    board.tbody.insertBefore(row, top.row);
    board.players.splice(9, 0, p);
    blindBoardRenumber(board, 9);
  };
}

Object.assign(pageSizeCases, {
  // The shop (24,758 elements): a filter box unchecked or checked (a third of the cards hidden
  // or shown), a key typed into the search box (its suggestions rebuilt), an item added to the cart.
  shopFilter: { elements: 24758, build: blindShopBuild, change: blindShopFilter },
  shopSearchKey: { elements: 24758, build: blindShopBuild, change: blindShopSearch },
  shopAddToCart: { elements: 24758, build: blindShopBuild, change: blindShopAddToCart },
  // The inventory screen: a tab switched, an item dragged by transform, a slot hovered.
  inventoryTab: { elements: 3319, build: blindInvBuild, change: blindInvTab },
  inventoryDrag: { elements: 3319, build: blindInvBuild, change: blindInvDrag },
  inventoryHover: { elements: 3319, build: blindInvBuild, change: blindInvHover },
  // The chat thread (5,000 messages): one appended, one edited, a thread of 50 replies collapsed.
  chatAppend: { elements: 44472, build: blindChatBuild, change: blindChatAppend },
  chatEdit: { elements: 44472, build: blindChatBuild, change: blindChatEdit },
  chatCollapse: { elements: 44472, build: blindChatBuild, change: blindChatCollapse },
  // The kanban board (1,500 cards): a card moved to the next column, a column scrolled by 120 px,
  // 50 labels recoloured.
  kanbanMove: { elements: 14319, build: blindKanbanBuild, change: blindKanbanMove },
  kanbanScroll: { elements: 14319, build: blindKanbanBuild, change: blindKanbanScroll },
  kanbanRelabel: { elements: 14319, build: blindKanbanBuild, change: blindKanbanRelabel },
  // The documentation page (300 sections): the dark theme, a details opened, the TOC entry moved.
  docsDarkTheme: { elements: 18856, build: blindDocsBuild, change: blindDocsDark },
  docsDetailsOpen: { elements: 18856, build: blindDocsBuild, change: blindDocsDetails },
  docsTocHighlight: { elements: 18856, build: blindDocsBuild, change: blindDocsToc },
  // The leaderboard (20,000 rows): sorted by another column, 20 scores updated, a row put in at rank 10.
  boardSort: { elements: 180015, build: blindBoardBuild, change: blindBoardSort },
  boardScores: { elements: 180015, build: blindBoardBuild, change: blindBoardScores },
  boardInsertRank10: { elements: 180015, build: blindBoardBuild, change: blindBoardInsert },
});
