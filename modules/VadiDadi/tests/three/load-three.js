// three's two ES module files as one classic script: the core's exports become the module's
// imports, and the module's exports (with what it re-exports from the core) the result.
'use strict';
function loadThree(coreText, moduleText) {
  const exportList = (text) => {
    const found = /^export \{([^}]*)\};?$/m.exec(text);
    if (!found) throw new Error('three: no export list');
    return found;
  };
  const coreExports = exportList(coreText);
  const core = new Function(coreText.replace(coreExports[0], 'return {' + coreExports[1] + '};'))();
  let text = moduleText.replace(/^import \{([^}]*)\} from '\.\/three\.core\.js';$/m, 'const {$1} = core;');
  text = text.replace(/^export \{([^}]*)\} from '\.\/three\.core\.js';$/m, 'const reexported = (({$1}) => ({$1}))(core);');
  const moduleExports = exportList(text);
  text = text.replace(moduleExports[0], 'return Object.assign({' + moduleExports[1] + '}, reexported);');
  return new Function('core', text)(core);
}
