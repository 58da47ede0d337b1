// The modules both recorders answer for: the cases of syntax.js (`syntax`), or else the depth-3
// forms of forms.json, each by its name as { source }.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

export function recordedModules(here, syntax) {
  const modules = {};
  if (syntax) {
    vm.runInThisContext(readFileSync(join(here, 'syntax.js'), 'utf8'));
    for (const [name, source] of Object.entries(globalThis.webgpuWgslSyntaxCases())) modules[name] = { source };
  } else {
    for (const [name, form] of Object.entries(JSON.parse(readFileSync(join(here, 'forms.json'), 'utf8')))) {
      if (name.endsWith('.3')) modules[name] = { source: form.source };
    }
  }
  return modules;
}
