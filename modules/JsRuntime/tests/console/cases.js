//# case count-and-reset
console.count();
console.count();
console.count('x');
console.count(undefined);
console.count(null);
console.count(7);
console.count({ toString() { return 'obj'; } });
console.countReset();
console.count();
console.countReset('nope');
console.countReset('x');
console.count('x');
console.count('');
//# case groups
console.group();
console.group('a', 1, null);
console.log('inside');
console.groupCollapsed('b');
console.groupCollapsed();
console.groupEnd();
console.groupEnd('ignored');
console.groupEnd();
console.groupEnd();
console.log('after');
//# case table-dir-and-dirxml
console.table();
console.table([1, 2]);
console.table({ a: 1 }, ['a']);
console.table('text', 'more');
console.dir();
console.dir('s', 'extra');
console.dir({ a: 1 });
console.dirxml();
console.dirxml('x', 3);
//# case trace-and-clear
console.trace();
console.trace('t', 2);
console.clear();
console.clear('x');
console.log('still');
//# case detached-and-foreign-receivers
const { count, countReset, group, groupEnd, table, dir, trace, clear } = console;
count('d');
count.call(null, 'd');
countReset.call(42, 'd');
count.call({}, 'd');
group.call(undefined, 'g');
groupEnd.call(Math);
table.call('s', [1]);
dir.call(null, 'dir');
trace.call(null, 'tr');
clear.call(null);
//# case labels-that-fail-to-convert
const out = [];
for (const call of [() => console.count(Symbol('s')), () => console.countReset(Symbol('s')),
  () => console.count({ toString() { throw new RangeError('no'); } }), () => console.group(Symbol('g')),
  () => console.count({ [Symbol.toPrimitive]() { return 'prim'; } }), () => console.count(1n)]) {
  try { call(); out.push('returned'); } catch (e) { out.push(e.name); }
}
console.log(out.join());
//# case profiles-and-time-stamps
console.profile();
console.profile('p', 1);
console.profileEnd('p');
console.profileEnd();
console.timeStamp();
console.timeStamp('mark', 2);
console.log(typeof console.profile, typeof console.profileEnd, typeof console.timeStamp, console.profile.length,
  console.timeStamp.length, console.profile('q'), console.timeStamp('r'));
