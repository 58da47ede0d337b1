(function () {
  'use strict';
  // Everything the methods use is kept now: a game that replaces Error, String or the array
  // methods later changes nothing here.
  const write = globalThis.__tovarinConsoleWrite;
  const ErrorConstructor = Error;
  const toText = String;
  const dateNow = Date.now;
  const timers = new Map();
  const counts = new Map();
  delete globalThis.__tovarinConsoleWrite;

  // Milliseconds from the realm's clock where it has one.
  function now() {
    const performance = globalThis.performance;
    return performance && typeof performance.now === 'function' ? performance.now() : dateNow();
  }
  function timerLabel(label) {
    return label === undefined ? 'default' : textOf(label);
  }
  function reportTimer(label, values, end) {
    const name = timerLabel(label);
    if (!timers.has(name)) {
      report('warn', ["Timer '" + name + "' does not exist"]);
      return;
    }
    const elapsed = now() - timers.get(name);
    if (end) {
      timers.delete(name);
    }
    report('info', [name + ': ' + elapsed + ' ms'].concat(values));
  }

  // A counter's label as the console converts it (ToString: a Symbol is refused); a label that
  // fails to convert counts as 'default', and its error is thrown once the count is done.
  function countLabel(label) {
    if (label === undefined) {
      return { name: 'default', failure: undefined };
    }
    try {
      return { name: `${label}`, failure: undefined };
    } catch (failure) {
      return { name: 'default', failure: { error: failure } };
    }
  }
  // Values reported as given, or the method's own name when there are none.
  function reportNamed(level, name, values) {
    report(level, values.length === 0 ? ['console.' + name] : values);
  }

  function stackOf(value) {
    if (typeof value !== 'object' || value === null) {
      return '';
    }
    try {
      const stack = value.stack;
      return typeof stack === 'string' ? stack : '';
    } catch (failure) {
      return '';
    }
  }

  // Errors are named by their properties, whatever their toString says; no format directives.
  function textOf(value) {
    if (stackOf(value) !== '') {
      try {
        const name = value.name;
        const message = value.message;
        const nameText = typeof name === 'string' ? name : 'Error';
        const messageText = typeof message === 'string' ? message : '';
        return messageText === '' ? nameText : nameText + ': ' + messageText;
      } catch (failure) {
        return '<unprintable>';
      }
    }
    try {
      return toText(value);
    } catch (failure) {
      return '<unprintable>';
    }
  }

  function report(level, values) {
    let interceptionStack = '';
    try {
      const stack = new ErrorConstructor().stack;
      interceptionStack = stack && typeof stack === 'string' ? stack : '';
    } catch (failure) {
      interceptionStack = '';
    }
    let thrownStack = '';
    for (let i = 0; i < values.length; i++) {
      const stack = stackOf(values[i]);
      if (stack !== '') {
        thrownStack = stack;
        break;
      }
    }
    let message = '';
    for (let i = 0; i < values.length; i++) {
      message += (i === 0 ? '' : ' ') + textOf(values[i]);
    }
    write(level, message, interceptionStack, thrownStack);
  }

  const methods = {
    debug(...values) {
      report('debug', values);
    },
    info(...values) {
      report('info', values);
    },
    log(...values) {
      report('log', values);
    },
    warn(...values) {
      report('warn', values);
    },
    error(...values) {
      report('error', values);
    },
    assert(condition, ...values) {
      if (condition) {
        return;
      }
      const reported = [values.length === 0 ? 'Assertion failed' : 'Assertion failed:'];
      for (let i = 0; i < values.length; i++) {
        reported[i + 1] = values[i];
      }
      report('error', reported);
    },
    time(label = undefined) {
      const name = timerLabel(label);
      if (timers.has(name)) {
        report('warn', ["Timer '" + name + "' already exists"]);
        return;
      }
      timers.set(name, now());
    },
    timeLog(label = undefined, ...values) {
      reportTimer(label, values, false);
    },
    timeEnd(label = undefined) {
      reportTimer(label, [], true);
    },
    count(label = undefined) {
      const { name, failure } = countLabel(label);
      const next = (counts.has(name) ? counts.get(name) : 0) + 1;
      counts.set(name, next);
      report('debug', [name + ': ' + next]);
      if (failure !== undefined) {
        throw failure.error;
      }
    },
    countReset(label = undefined) {
      const { name, failure } = countLabel(label);
      if (counts.has(name)) {
        counts.set(name, 0);
      } else {
        report('warn', ["Count for '" + name + "' does not exist"]);
      }
      if (failure !== undefined) {
        throw failure.error;
      }
    },
    // Groups are not indented: the sink takes each message as a line of its own.
    group(...values) {
      reportNamed('log', 'group', values);
    },
    groupCollapsed(...values) {
      reportNamed('log', 'groupCollapsed', values);
    },
    groupEnd(...values) {
      reportNamed('log', 'groupEnd', values);
    },
    // Tables and object trees are written as their values' texts; with nothing given, nothing.
    table(...values) {
      if (values.length > 0) {
        report('log', values);
      }
    },
    dir(...values) {
      if (values.length > 0) {
        report('log', values);
      }
    },
    dirxml(...values) {
      if (values.length > 0) {
        report('log', values);
      }
    },
    // The stack goes with every message; a sink has no screen to clear.
    trace(...values) {
      reportNamed('log', 'trace', values);
    },
    clear(...values) {
      reportNamed('log', 'clear', values);
    },
    // Profiles and timeline stamps belong to a profiler the runtime does not have; as in a browser,
    // they write no message.
    profile(...values) {},
    profileEnd(...values) {},
    timeStamp(...values) {},
  };

  Object.freeze(methods);
  Object.defineProperty(globalThis, 'console', {
    value: methods,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
