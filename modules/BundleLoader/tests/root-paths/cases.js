// URLs a script builds from the page's origin, fetched both in Chromium, with the folder served at
// a site's root (record.sh), and in the runtime's fetch test. The folder holds data/level.bin
// ("level-bytes") and nothing else under data/. rootPathCases() resolves to one entry per URL:
// the response's status and text, or the rejection's name.
function rootPathCases() {
  const made = [
    () => new URL('/data/level.bin', location.href),
    () => new URL('/data/level.bin?v=2#top', location.href),
    () => location.origin + '/data/level.bin',
    () => new URL('/data/level.bin', location.origin),
    () => new URL('data/level.bin', location.origin + '/'),
    () => new URL('./data/./level.bin', location.origin + '/'),
    () => location.origin + '/data/../data/level.bin',
    () => '../data/level.bin',
    () => '../../data/level.bin',
    () => new URL('../../data/level.bin', location.href),
    () => location.origin + '/data/none.bin',
  ];
  return Promise.all(made.map((make, index) => fetch(make()).then(
    (r) => r.text().then((text) => ({ index, status: r.status, text: r.status === 200 ? text : '' })),
    (e) => ({ index, error: e.name }))));
}
