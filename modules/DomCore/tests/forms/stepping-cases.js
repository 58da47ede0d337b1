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
