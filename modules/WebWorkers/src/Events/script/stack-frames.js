// Stack-frame location of guest code in a stack text.
import {
  ErrorConstructor, NumberConstructor, ReflectApply, StringConstructor, regExpExec, stringIndexOf,
  stringLastIndexOf, stringSlice, stringSplit, stringStartsWith, stringTrim,
} from './intrinsics.js';

let ownFileName;
const frameLinePattern = /^\s+at /;
const headerPattern = /^(?:[A-Za-z_$][\w$]*(?:Error|DOMException)(?::|$)|[A-Z][\w$]*: )/;
const locationPattern = /^(.*):(\d+):(\d+)$/;
const schemeAtPattern = /@(?=[A-Za-z][A-Za-z0-9+.-]*:|[\\/])/;

function pathOf(fileName) {
  let path = fileName;
  const scheme = ReflectApply(regExpExec, /^[A-Za-z][A-Za-z0-9+.-]*:(\/\/[^/]*)?/, [path]);
  if (scheme !== null) path = ReflectApply(stringSlice, path, [scheme[0].length]);
  const query = ReflectApply(regExpExec, /[?#]/, [path]);
  if (query !== null) path = ReflectApply(stringSlice, path, [0, query.index]);
  return path;
}
function isHostFrame(fileName) {
  if (fileName === ownFileName) return true;
  if (ReflectApply(stringStartsWith, fileName, ['tovarin://'])) return true;
  const path = pathOf(fileName);
  if (path === '/__vessel-worker.js') return true;
  return ReflectApply(stringStartsWith, path, ['/__vessel/']) && !ReflectApply(stringStartsWith, path, ['/__vessel/libraries/']);
}
function frameLocation(line, v8Style) {
  if (v8Style) {
    let location = ReflectApply(stringSlice, ReflectApply(stringTrim, line, []), [3]);
    if (location.length > 0 && location[location.length - 1] === ')') {
      let depth = 0;
      let open = -1;
      let outerOpen = -1;
      for (let i = location.length - 2; i >= 0; i--) {
        const ch = location[i];
        if (ch === ')') depth++;
        else if (ch === '(') {
          if (depth === 0) { open = i; break; }
          depth--;
        }
      }
      if (open > 0) {
        // A "(" left open before the chosen one: use that group's when a space precedes it.
        let balance = 0;
        for (let i = open - 1; i >= 0; i--) {
          const ch = location[i];
          if (ch === ')') balance++;
          else if (ch === '(') {
            if (balance === 0) { outerOpen = i; break; }
            balance--;
          }
        }
        if (outerOpen > 0 && location[outerOpen - 1] === ' ') open = outerOpen;
      }
      if (open <= 0 || location[open - 1] !== ' ') {
        open = ReflectApply(stringIndexOf, location, [' (']);
        if (open < 0) return undefined;
        open += 1;
      }
      location = ReflectApply(stringSlice, location, [open + 1, location.length - 1]);
    }
    if (ReflectApply(stringStartsWith, location, ['eval at '])) {
      const cut = ReflectApply(stringLastIndexOf, location, ['), ']);
      if (cut >= 0) location = ReflectApply(stringSlice, location, [cut + 3]);
    }
    return location;
  }
  if (ReflectApply(regExpExec, headerPattern, [line]) !== null) return undefined;
  const scheme = ReflectApply(regExpExec, schemeAtPattern, [line]);
  let at = scheme !== null ? scheme.index : ReflectApply(stringLastIndexOf, line, ['@']);
  if (at < 0) return undefined;
  return ReflectApply(stringTrim, ReflectApply(stringSlice, line, [at + 1]), []);
}
function parseFrames(stack, includeHost) {
  const lines = ReflectApply(stringSplit, stack, ['\n']);
  let v8Style = false;
  for (let i = 0; i < lines.length; i++) {
    if (ReflectApply(regExpExec, frameLinePattern, [lines[i]]) !== null) { v8Style = true; break; }
  }
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (v8Style && ReflectApply(regExpExec, frameLinePattern, [line]) === null) continue;
    const location = frameLocation(line, v8Style);
    if (location === undefined) continue;
    const match = ReflectApply(regExpExec, locationPattern, [location]);
    if (match === null) continue;
    const filename = match[1];
    if (!includeHost && isHostFrame(filename)) continue;
    return { line, filename, lineno: NumberConstructor(match[2]), colno: NumberConstructor(match[3]) };
  }
  return undefined;
}
export function exceptionFrame(stack, error) {
  if (ownFileName === undefined) {
    const probe = parseFrames(StringConstructor(new ErrorConstructor().stack), true);
    ownFileName = probe !== undefined ? probe.filename : '';
  }
  if (typeof stack !== 'string') return undefined;
  let text = stack;
  if (error !== undefined && error !== null && typeof error === 'object') {
    let name = 'Error';
    let message = '';
    try {
      if (error.name !== undefined) name = StringConstructor(error.name);
      if (error.message !== undefined) message = StringConstructor(error.message);
    } catch (ignored) {}
    const header = name === '' ? message : message === '' ? name : name + ': ' + message;
    if (text === header) text = '';
    else if (ReflectApply(stringStartsWith, text, [header + '\n'])) text = ReflectApply(stringSlice, text, [header.length + 1]);
  }
  return parseFrames(text, false);
}
export function errorLocation(error, reportingStack) {
  let frame;
  if (error instanceof ErrorConstructor) {
    let stack;
    try { stack = error.stack; } catch (ignored) {}
    if (typeof stack === 'string') frame = exceptionFrame(stack, error);
  }
  if (frame === undefined && typeof reportingStack === 'string') frame = exceptionFrame(reportingStack);
  return frame;
}
export function captureLocation() {
  let stack;
  try { stack = new ErrorConstructor().stack; } catch (ignored) {}
  return typeof stack === 'string' ? stack : undefined;
}
