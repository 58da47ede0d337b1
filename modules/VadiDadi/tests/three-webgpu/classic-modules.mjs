// three's ES module builds (three.core.js, three.nodes.js, three.webgpu.js) as one classic script,
// by the same rules the player's test uses (ClassicModules.h): each module runs in a function, its
// imports read from the modules before it, its exports (and re-exports) fill its own record.
export function classicModules(modules) {
  const pairs = (list) => list.split(',').map((s) => s.trim()).filter(Boolean).map((item) => {
    const [from, as] = item.split(/\s+as\s+/);
    return [from, as || from];
  });
  let out = 'globalThis.classicModules = {};\n';
  for (const [name, text] of modules) {
    let body = text.replace(/^import \{([^}]*)\} from '\.\/([^']*)\.js';$/gm, (_, list, from) =>
      'const {' + pairs(list).map(([a, b]) => a + ': ' + b).join(', ') + '} = globalThis.classicModules[' + JSON.stringify(from) + '];');
    body = body.replace(/^export \{([^}]*)\} from '\.\/([^']*)\.js';$/gm, (_, list, from) =>
      'Object.assign(exported, {' + pairs(list).map(([a, b]) => b + ': globalThis.classicModules[' + JSON.stringify(from) + '].' + a).join(', ') + '});');
    body = body.replace(/^export \{([^}]*)\};$/gm, (_, list) =>
      'Object.assign(exported, {' + pairs(list).map(([a, b]) => b + ': ' + a).join(', ') + '});');
    out += 'globalThis.classicModules[' + JSON.stringify(name) + '] = (function () {\nconst exported = {};\n' + body + '\nreturn exported;\n})();\n';
  }
  return out;
}
