// Pages of real size, timed the same way in the runtime (dom_core_page_bench) and in headless
// Chromium (page-bench.mjs); loaded after style-menu.js, selector-bench.js and markup-bench.js.
// Each case builds its own content in the body, times it in milliseconds and removes it again.
// A forced layout (offsetHeight) stands for the frame in both.
const pageBenchNow = () => performance.now();
function pageBenchClear() {
  document.body.replaceChildren();
  for (const sheet of [...document.head.querySelectorAll('style')]) sheet.remove();
  document.documentElement.className = '';
}
const pageBenchCases = {
  // A root class toggle over the 2,000-element menu: restyle and layout of the first two frames.
  rootClassToggle() {
    buildStyleMenu();
    document.body.offsetHeight;
    const start = pageBenchNow();
    document.documentElement.classList.toggle('dark');
    document.body.offsetHeight;
    document.documentElement.classList.toggle('dark');
    document.body.offsetHeight;
    return pageBenchNow() - start;
  },
  querySelectorAll() {
    buildSelectorBenchTree();
    const start = pageBenchNow();
    runSelectorBench(10000);
    return pageBenchNow() - start;
  },
  insertBeforeFront() {
    const parent = document.body.appendChild(document.createElement('div'));
    const start = pageBenchNow();
    for (let i = 0; i < 10000; i++) parent.insertBefore(document.createElement('span'), parent.firstChild);
    return pageBenchNow() - start;
  },
  // Parse and serialisation of the 1 MB document, on one element (its images stay registered).
  innerHtml() {
    const div = document.body.appendChild(document.createElement('div'));
    const start = pageBenchNow();
    div.innerHTML = markupBenchBody;
    const parsed = pageBenchNow();
    const length = div.innerHTML.length;
    return { parse: parsed - start, serialise: length > 0 ? pageBenchNow() - parsed : -1 };
  },
  // One class change under a sheet of 50,000 rules, restyled and laid out.
  classUnderLargeSheet() {
    const rules = [];
    for (let i = 0; i < 50000; i++) rules.push(`.c${i} .d${i % 97} { margin-left: ${i % 13}px }`);
    const sheet = document.head.appendChild(document.createElement('style'));
    sheet.textContent = rules.join('\n');
    const root = document.body.appendChild(document.createElement('div'));
    for (let i = 0; i < 200; i++) root.appendChild(document.createElement('div')).className = 'd' + (i % 97);
    document.body.offsetHeight;
    const start = pageBenchNow();
    root.className = 'c4242';
    document.body.offsetHeight;
    return pageBenchNow() - start;
  },
  paragraphLayout() {
    const p = document.body.appendChild(document.createElement('p'));
    p.style.cssText = 'width: 600px; font: 16px "DejaVu Sans"';
    const words = ['lorem', 'ipsum', 'dolor', 'sit', 'amet', 'consectetur', 'adipiscing', 'elit'];
    const parts = [];
    for (let size = 0, i = 0; size < 1 << 20; i++) {
      const word = words[i % words.length];
      parts.push(word);
      size += word.length + 1;
    }
    p.textContent = parts.join(' ').slice(0, 1 << 20);
    const start = pageBenchNow();
    p.offsetHeight;
    return pageBenchNow() - start;
  },
  paragraphRelayout() {
    const p = document.body.appendChild(document.createElement('p'));
    p.style.cssText = 'width: 600px; font: 16px "DejaVu Sans"';
    p.textContent = 'lorem ipsum dolor sit amet '.repeat(Math.ceil((1 << 20) / 27)).slice(0, 1 << 20);
    p.offsetHeight;
    const start = pageBenchNow();
    p.style.width = '500px';
    p.offsetHeight;
    return pageBenchNow() - start;
  },
  nestedInnerHtml() {
    const source = '<div>'.repeat(10000) + 'x' + '</div>'.repeat(10000);
    const div = document.body.appendChild(document.createElement('div'));
    const start = pageBenchNow();
    div.innerHTML = source;
    return pageBenchNow() - start;
  },
  // 100,000 elements built, attached and laid out.
  hundredThousandElements() {
    const start = pageBenchNow();
    const root = document.createElement('div');
    for (let i = 0; i < 100000; i++) {
      const d = root.appendChild(document.createElement('div'));
      d.className = 'row';
      d.style.height = '2px';
    }
    document.body.appendChild(root);
    document.body.offsetHeight;
    return pageBenchNow() - start;
  },
};
// One run of every case (or of the named ones): [{ name, value }] in milliseconds.
function runPageBench(names) {
  const figures = [];
  for (const name of names || Object.keys(pageBenchCases)) {
    pageBenchClear();
    const value = pageBenchCases[name]();
    if (typeof value === 'number') figures.push({ name, value });
    else for (const part of Object.keys(value)) figures.push({ name: name + '.' + part, value: value[part] });
    pageBenchClear();
  }
  return figures;
}
