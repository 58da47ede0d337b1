// The script surface of a physics module object as data: every class with its base, constructor
// length and the members reachable from its prototype (method lengths, accessors with or without
// setter), and the numeric constants. Shared by the recorder (the npm build under Node) and the
// native test, so both sides are walked alike. Plain ES5 for the embedded engine.
function joltSurface(Jolt) {
  var names = Object.keys(Jolt);
  var classOf = new Map();
  var classes = {}, constants = {};
  names.forEach(function (name) {
    var value = Jolt[name];
    // Classes are the capitalised constructors (UTF8ToString is the build's string helper).
    if (typeof value === 'function' && /^[A-Z]/.test(name) && name !== 'UTF8ToString' && value.prototype &&
        value.prototype.constructor === value)
      classOf.set(value.prototype, name);
  });
  names.forEach(function (name) {
    var value = Jolt[name];
    if (typeof value === 'number') constants[name] = value;
  });
  classOf.forEach(function (name, prototype) {
    var members = {};
    for (var p = prototype; p && p !== Object.prototype; p = Object.getPrototypeOf(p)) {
      // Names sharing one function with a longer name are the build's short aliases.
      var own = Object.getOwnPropertyNames(p);
      var byFunction = new Map();
      own.forEach(function (n) {
        var d = Object.getOwnPropertyDescriptor(p, n);
        if (typeof d.value !== 'function') return;
        var other = byFunction.get(d.value);
        if (other === undefined || other.length < n.length) byFunction.set(d.value, n);
      });
      own.forEach(function (n) {
        if (n === 'constructor' || n in members) return;
        var d = Object.getOwnPropertyDescriptor(p, n);
        if (d.get || d.set) {
          members[n] = d.set ? 'get/set' : 'get';
        } else if (typeof d.value === 'function') {
          if (byFunction.get(d.value) !== n || d.value === Jolt[name]) return;
          members[n] = d.value.length;
        }
      });
    }
    var base = classOf.get(Object.getPrototypeOf(prototype));
    classes[name] = { base: base === undefined ? null : base, length: Jolt[name].length, members: members };
  });
  return { classes: classes, constants: constants };
}
