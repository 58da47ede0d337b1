//# realm-only
//# case match-media-agrees-with-style-sheet-media
// Each query through matchMedia and through an @media rule of the page. Sizes hold for any window
// from 780x437 (the headless recorder's) to 800x600; pointer and hover are left out, as the
// headless recorder has no pointer.
const queries = ['(min-width: 40em)', '(max-width: 40em)', '(min-width: 60em)', '(width >= 700px)', '(width < 700px)',
  '(400px <= width <= 900px)', '(900px < width)', '(height > 300px)', '(height > 700px)', 'not print', 'print', 'only screen', 'screen',
  'not screen', 'all', 'not all', '(scripting: enabled)', '(scripting: none)', '(prefers-color-scheme: light)',
  '(prefers-color-scheme: dark)', '(prefers-reduced-motion: reduce)', '(orientation: landscape)', '(min-resolution: 1dppx)', '(min-resolution: 2dppx)',
  '(-webkit-min-device-pixel-ratio: 1)', 'screen and (min-width: 500px)', 'screen and (max-width: 500px)',
  'print, (min-width: 100px)', '(min-width: 100px) and (max-width: 200px)', '(min-width: 100px) or (max-width: 200px)',
  'not (min-width: 1000px)', '(min-aspect-ratio: 5/4)', '(max-aspect-ratio: 1/1)', '(color)', '(monochrome)',
  '(grid)', '(bogus-feature)', 'not (bogus-feature)', '(min-width: 10px', 'screen and', '(MIN-WIDTH: 100PX)',
  'SCREEN', '(min-width: calc(10em + 1px))', '(min-width: 50vw)', ''];
const exact = [['(width: innerWidth)', `(width: ${innerWidth}px)`], ['(height: innerHeight)', `(height: ${innerHeight}px)`],
  ['(max-width: innerWidth - 1)', `(max-width: ${innerWidth - 1}px)`]];
const style = document.head.appendChild(document.createElement('style'));
const out = [];
for (const [label, query] of [...queries.map((q) => [q, q]), ...exact]) {
  const probe = document.body.appendChild(document.createElement('div'));
  probe.id = 'probe';
  style.textContent = '#probe { color: rgb(0, 0, 0) } @media ' + query + ' { #probe { color: rgb(0, 128, 0) } }';
  const sheet = getComputedStyle(probe).color === 'rgb(0, 128, 0)';
  out.push([label, matchMedia(query).matches, sheet]);
  probe.remove();
}
style.remove();
return [devicePixelRatio, out];
