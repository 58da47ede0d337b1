// stepUp and stepDown on every input type, a type change's sanitising of the kept value, and the
// form-state pseudo-classes through matches, closest and querySelectorAll. Each case crosses a few
// lists of attributes, values and calls and gives every outcome.
//# case step-number-and-range-grid
const attributeSets = [{}, { step: '3' }, { step: '0.1' }, { min: '-5', step: '2' }, { min: '1', max: '9', step: '4' },
  { max: '10' }, { min: '10', max: '5' }, { step: '0.25', min: '0.1' }, { step: 'any' }, { step: '-2' },
  { step: '1e-3' }, { min: '2', max: '3', step: '5' }];
const values = ['', '0', '7', '4.5', '-3', '100', '0.30000000000000004', 'abc', '1.2345678901234567', '123456789012.5',
  '+5', ' 5', '1e3'];
const calls = [['stepUp'], ['stepDown'], ['stepUp', 3], ['stepDown', 2], ['stepUp', 0], ['stepUp', -2], ['stepDown', 1.9]];
const out = [];
for (const type of ['number', 'range']) {
  for (const attributes of attributeSets) {
    for (const value of values) {
      const row = [];
      for (const [method, count] of calls) {
        const input = document.createElement('input');
        input.type = type;
        for (const name in attributes) input.setAttribute(name, attributes[name]);
        input.value = value;
        try {
          if (count === undefined) input[method](); else input[method](count);
          row.push(input.value);
        } catch (error) {
          row.push(error.name);
        }
      }
      out.push([type, JSON.stringify(attributes), value, row]);
    }
  }
}
return out;
//# case step-date-and-time-grid
const table = {
  date: { values: ['', '2024-02-28', '2023-12-31', '0001-01-01', '2024-02-29'],
    attributes: [{}, { step: '7' }, { step: '1.6' }, { min: '2024-01-01', step: '10' }, { max: '2024-03-01' },
      { min: '2024-03-05', max: '2024-03-01' }, { step: 'any' }] },
  month: { values: ['', '2024-11', '1969-12', '0001-01'],
    attributes: [{}, { step: '5' }, { min: '2024-01', step: '3' }, { max: '2025-01' }, { step: 'any' }] },
  week: { values: ['', '2020-W53', '2024-W01', '2021-W52', '1970-W01'],
    attributes: [{}, { step: '2' }, { min: '2024-W10', step: '3' }, { max: '2024-W02' }, { step: 'any' }] },
  time: { values: ['', '23:59', '12:00', '00:00:30', '10:15:20.5'],
    attributes: [{}, { step: '1' }, { step: '0.5' }, { step: '900' }, { min: '08:00', max: '17:00', step: '3600' },
      { max: '01:00' }, { min: '22:00', max: '02:00' }, { step: 'any' }] },
  'datetime-local': { values: ['', '2024-12-31T23:59', '2024-02-28T12:00:30', '1970-01-01T00:00'],
    attributes: [{}, { step: '1' }, { step: '86400' }, { step: '0.001' }, { min: '2024-01-01T00:00', step: '7200' },
      { max: '2024-01-01T00:00' }, { step: 'any' }] },
};
const calls = [['stepUp'], ['stepDown'], ['stepUp', 3], ['stepDown', 2], ['stepUp', 0]];
const out = [];
for (const type in table) {
  for (const attributes of table[type].attributes) {
    for (const value of table[type].values) {
      const row = [];
      for (const [method, count] of calls) {
        const input = document.createElement('input');
        input.type = type;
        for (const name in attributes) input.setAttribute(name, attributes[name]);
        input.value = value;
        try {
          if (count === undefined) input[method](); else input[method](count);
          row.push(input.value);
        } catch (error) {
          row.push(error.name);
        }
      }
      out.push([type, JSON.stringify(attributes), value, row]);
    }
  }
}
return out;
//# case step-every-type
const types = ['text', 'search', 'tel', 'url', 'email', 'password', 'date', 'month', 'week', 'time', 'datetime-local',
  'number', 'range', 'color', 'checkbox', 'radio', 'file', 'submit', 'image', 'reset', 'button', 'hidden', 'bogus'];
return types.map((type) => {
  const input = document.createElement('input');
  input.setAttribute('type', type);
  const out = [type];
  for (const method of ['stepUp', 'stepDown']) {
    try { input[method](); out.push(input.value); } catch (error) { out.push(error.name); }
  }
  return out;
});
//# case step-default-value-base-and-counts
const out = [];
for (const [attributes, count] of [[{ value: '1.5' }, 1], [{ value: '1.5', min: '0' }, 1], [{ value: '2', step: '0.3' }, 2],
  [{}, 2147483648], [{}, -1.5], [{}, 'x'], [{}, Infinity], [{ value: '3', max: '3' }, 1], [{ min: '5' }, -1]]) {
  const input = document.createElement('input');
  input.type = 'number';
  for (const name in attributes) input.setAttribute(name, attributes[name]);
  try { input.stepUp(count); out.push(input.value); } catch (error) { out.push(error.name); }
}
return out;
//# case type-change-sanitises-the-kept-value
const chains = [['number', 'range', 'number'], ['text', 'number', 'text'], ['number', 'text'], ['range', 'text'],
  ['text', 'date', 'text'], ['text', 'color', 'text'], ['text', 'hidden', 'text'], ['text', 'checkbox', 'text'],
  ['email', 'text'], ['text', 'email', 'text'], ['range', 'number'], ['date', 'month', 'date']];
const values = ['100', ' 5\n', 'abc', '2024-05-06', '', '#ABCDEF', ' a@b.c '];
const out = [];
for (const chain of chains) {
  for (const value of values) {
    for (const attributes of [{}, { max: '10' }, { value: '3' }]) {
      const input = document.createElement('input');
      for (const name in attributes) input.setAttribute(name, attributes[name]);
      input.type = chain[0];
      input.value = value;
      const seen = [input.value];
      for (let i = 1; i < chain.length; i++) {
        input.type = chain[i];
        seen.push(input.value, input.getAttribute('value'));
      }
      out.push([chain.join('>'), value, JSON.stringify(attributes), seen]);
    }
  }
}
return out;
//# case form-state-pseudo-classes-in-queries
const host = document.createElement('div');
host.innerHTML = '<input id=t><input id=tr readonly><input id=td disabled><input id=n type=number placeholder=p>' +
  '<input id=c type=checkbox><input id=r type=radio name=g><input id=r2 type=radio name=g checked>' +
  '<input id=r3 type=radio name=h><input id=ph placeholder=x><input id=phv placeholder=x value=v>' +
  '<input id=phe placeholder><input id=dt type=date placeholder=x><input id=rg type=range>' +
  '<textarea id=ta placeholder=y></textarea><textarea id=tar readonly></textarea><select id=s></select>' +
  '<progress id=p></progress><progress id=pv value=1></progress><div id=ce contenteditable><span id=ces></span></div>' +
  '<fieldset disabled><input id=fd></fieldset><button id=b></button><p id=plain></p>';
document.body.append(host);
host.querySelector('#c').indeterminate = true;
const selectors = [':read-only', ':read-write', ':indeterminate', ':placeholder-shown', ':not(:read-write)',
  'input:read-write:placeholder-shown', ':is(:indeterminate, :read-only)'];
const out = [];
for (const selector of selectors) {
  const found = Array.from(host.querySelectorAll(selector), (e) => e.id);
  const matched = Array.from(host.querySelectorAll('[id]'), (e) => e.id).filter((id) => host.querySelector('#' + id).matches(selector));
  const closest = host.querySelector('#ces').closest(selector);
  out.push([selector, found, matched, closest === null ? null : closest.id]);
}
const ph = host.querySelector('#ph');
ph.value = 'typed';
out.push(ph.matches(':placeholder-shown'));
const tr = host.querySelector('#tr');
tr.readOnly = false;
out.push(tr.matches(':read-write'));
host.remove();
return out;
//# case value-as-number-and-date-read
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const d = (v) => (v === null ? null : Object.prototype.toString.call(v) + ' ' + (Number.isNaN(v.getTime()) ? 'Invalid' : v.toISOString()));
const table = {
  number: ['', '0', '-0', '1.5', '1e3', 'abc', '1e400', ' 5'],
  range: ['', '30', '150', '-5', '33.3', 'x'],
  date: ['', '2024-02-29', '1970-01-01', '0001-01-01', '275760-09-13', '275760-09-14', '2023-02-29', '1969-12-31'],
  month: ['', '2024-11', '1970-01', '1969-12', '0001-01', '275760-09', '2024-13'],
  week: ['', '2020-W53', '1970-W01', '2021-W53', '0001-W01', '275760-W37'],
  time: ['', '23:59', '00:00:30', '10:15:20.5', '12:00:00.001', '24:00'],
  'datetime-local': ['', '2024-12-31T23:59', '1970-01-01T00:00', '1969-12-31T23:59:59.999', '2024-02-28 12:00:30'],
  text: ['', '5'], checkbox: ['on'], hidden: ['7'], color: ['#ff0000'],
};
const out = [];
for (const type in table) {
  for (const value of table[type]) {
    const input = document.createElement('input');
    input.type = type;
    input.value = value;
    out.push([type, value, input.value, n(input.valueAsNumber), d(input.valueAsDate)]);
  }
}
return out;
//# case value-as-number-write
const numbers = [0, -0, 1.5, 129600000, 1e20, -1e20, NaN, Infinity, -Infinity, '12', null, 8.64e15, 8.64e15 + 1, -62135596800001,
  { [Symbol.toPrimitive]() { return 60000; } }, 5e-324, 2147483648];
const out = [];
for (const type of ['number', 'range', 'date', 'month', 'week', 'time', 'datetime-local', 'text', 'checkbox']) {
  const row = [];
  for (const number of numbers) {
    const input = document.createElement('input');
    input.type = type;
    try {
      input.valueAsNumber = number;
      row.push(input.value);
    } catch (e) {
      row.push([e.name, e.message]);
    }
  }
  out.push([type, row]);
}
for (const write of [(i) => { i.valueAsNumber = Symbol(); }, (i) => { i.valueAsNumber = 1n; },
  (i) => { i.valueAsNumber = { valueOf() { throw new URIError('own'); } }; }]) {
  const input = document.createElement('input');
  input.type = 'number';
  try { write(input); out.push(input.value); } catch (e) { out.push([e.name, e.message]); }
}
return out;
//# case value-as-date-write
class MyDate extends Date {}
const dates = [() => new Date(0), () => new Date(Date.UTC(2024, 1, 29, 13, 45, 30, 250)), () => new Date(NaN), () => null,
  () => new Date(-62135596800001), () => new Date(8.64e15), () => new MyDate(86400000 * 3.5), () => 0, () => ({}),
  () => '2024-01-01', () => undefined, () => Object.create(Date.prototype)];
const out = [];
for (const type of ['date', 'month', 'week', 'time', 'datetime-local', 'number', 'text']) {
  const row = [];
  for (const make of dates) {
    const input = document.createElement('input');
    input.type = type;
    input.value = type === 'number' ? '3' : '';
    try {
      input.valueAsDate = make();
      row.push(input.value);
    } catch (e) {
      row.push([e.name, e.message]);
    }
  }
  out.push([type, row]);
}
return out;
//# case value-as-members-and-receivers
const proto = HTMLInputElement.prototype;
const number = Object.getOwnPropertyDescriptor(proto, 'valueAsNumber');
const date = Object.getOwnPropertyDescriptor(proto, 'valueAsDate');
const out = [[typeof number.get, typeof number.set, number.enumerable, number.configurable, number.get.name, number.set.name],
  [typeof date.get, typeof date.set, date.enumerable, date.configurable, date.get.name, date.set.name]];
for (const call of [() => number.get.call({}), () => number.get.call(document.createElement('div')), () => number.set.call(null, 1),
  () => date.get.call(document.createElement('button')), () => date.set.call({}, null), () => proto.valueAsNumber]) {
  try { out.push(['returned', call() ?? null]); } catch (e) { out.push([e.name, e.message]); }
}
const input = document.createElement('input');
input.type = 'date';
input.valueAsNumber = 86400000;
input.type = 'month';
out.push(input.value, input.valueAsNumber);
input.type = 'number';
out.push(input.value, input.valueAsNumber);
input.type = 'time';
input.valueAsNumber = 90061001;
out.push(input.value);
input.step = '3600';
input.valueAsNumber = 3600000;
out.push(input.value);
input.stepUp();
out.push(input.value, input.valueAsNumber);
return out;
//# case value-as-number-seeded
// Numbers drawn by a seeded generator around day, month and range edges, written through
// valueAsNumber and read back with the value.
let seed = 31;
const next = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const day = 86400000;
const edges = [0, -1, 1, day - 1, day, -day, 8.64e15, -8.64e15, -62135596800000, 0.5, 1.5, -0.5, 2.5, 59999.5, 1e21, 3e-7];
const types = ['number', 'date', 'month', 'week', 'time', 'datetime-local', 'range'];
const n = (x) => (Object.is(x, -0) ? '-0' : Number.isFinite(x) ? x : String(x));
const out = [];
for (let i = 0; i < 150; i++) {
  const type = types[next(types.length)];
  const number = edges[next(edges.length)] + (next(3) - 1) * [1, day, 7 * day, 0.25][next(4)] * next(1000);
  const input = document.createElement('input');
  input.type = type;
  try {
    input.valueAsNumber = number;
    out.push([type, n(number), input.value, n(input.valueAsNumber)]);
  } catch (e) {
    out.push([type, n(number), e.name]);
  }
}
return out;
