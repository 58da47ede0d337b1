// A game menu of 2,000 elements (200 entries of ten elements each) under a themed root, with one
// element animating; shared by the runtime's benchmark and bench/style-bench.mjs in Chromium.
function buildStyleMenu() {
  const sheet = document.createElement('style');
  sheet.textContent = [
    '.menu { display: flex; flex-direction: column; padding: 8px; background-color: rgb(20, 20, 30) }',
    '.entry { display: flex; margin: 2px 0; padding: 4px 8px; border-radius: 4px; color: rgb(220, 220, 220) }',
    '.entry .icon { width: 24px; height: 24px; background-color: rgb(80, 80, 120) }',
    '.entry .label { font-size: 14px; margin-left: 8px }',
    '.entry .hint { font-size: 11px; opacity: 0.7 }',
    '.entry .badge { padding: 0 4px; border: 1px solid rgb(200, 180, 60) }',
    '.entry:nth-child(2n) { background-color: rgb(30, 30, 44) }',
    '.dark .entry { color: rgb(250, 250, 250); background-color: rgb(5, 5, 10) }',
    '.dark .entry .badge { border-color: rgb(255, 80, 80) }',
    '@keyframes glow { from { opacity: 0.2; transform: scale(1) } to { opacity: 1; transform: scale(1.1) } }',
    '.glow { animation: glow 1s ease-in-out infinite alternate }',
  ].join('\n');
  document.head.appendChild(sheet);
  const menu = document.createElement('div');
  menu.className = 'menu';
  let count = 1;
  for (let i = 0; i < 200; i++) {
    const entry = menu.appendChild(document.createElement('div'));
    entry.className = 'entry';
    const parts = ['icon', 'label', 'hint', 'badge', 'value', 'arrow', 'key', 'extra', 'tail'];
    for (const part of parts) {
      const child = entry.appendChild(document.createElement('span'));
      child.className = part;
      child.textContent = part + i;
    }
    count += 10;
  }
  document.body.appendChild(menu);
  const animated = menu.children[7].firstChild;
  animated.classList.add('glow');
  return { menu, animated, count };
}
