// The built-in launcher: lists the library, launches a game by mouse, keyboard or gamepad and
// tells why the last game ended.

const launcher = globalThis.tovarinLauncherV2 ?? globalThis.tovarinLauncher;

// Titles and descriptions of the games that come with the player, filled in when the content is staged.
const library = /*@LIBRARY@*/[];

const state = { games: [], selected: 0, launching: false };

function log(message) {
  console.log('launcher: ' + message);
}

function element(id) {
  return document.getElementById(id);
}

function describe(id) {
  return library.find((entry) => entry.id === id) ?? { id, title: id, description: '' };
}

// What a returning player reads about the game that just ended.
function resumeText(info) {
  const title = describe(info.gameId).title;
  if (info.reason === 'user-exit') {
    return title + ': exited';
  }
  return title + ': failed: ' + (info.detail ?? info.reason);
}

function showResume() {
  const info = launcher ? launcher.consumeResumeInfo() : null;
  if (!info) {
    return;
  }
  const text = resumeText(info);
  const resume = element('resume');
  resume.textContent = text;
  resume.hidden = false;
  if (info.reason !== 'user-exit') {
    resume.classList.add('failed');
  }
  log('resume ' + info.gameId + ' ' + info.reason + (info.detail ? ' ' + info.detail : ''));
}

function setStatus(text) {
  element('status').textContent = text;
}

function render() {
  const list = element('games');
  list.innerHTML = '';
  state.games.forEach((game, index) => {
    const item = document.createElement('li');
    item.className = 'game';
    if (index === state.selected) {
      item.classList.add('selected');
    }
    const title = document.createElement('h2');
    title.textContent = game.title;
    const description = document.createElement('p');
    description.textContent = game.description;
    const play = document.createElement('button');
    play.textContent = 'Play';
    play.addEventListener('click', () => launch(index));
    item.addEventListener('click', () => select(index));
    item.appendChild(title);
    item.appendChild(description);
    item.appendChild(play);
    list.appendChild(item);
  });
}

function select(index) {
  if (state.games.length === 0) {
    return;
  }
  state.selected = (index + state.games.length) % state.games.length;
  render();
  // A library longer than the window keeps the chosen card in sight.
  const chosen = element('games').children[state.selected];
  if (chosen) {
    chosen.scrollIntoView({ block: 'nearest' });
  }
}

function launch(index) {
  const game = state.games[index];
  if (!game || state.launching || !launcher) {
    return;
  }
  const result = launcher.requestLaunch(game.id);
  if (result.accepted) {
    state.launching = true;
    setStatus('Starting ' + game.title + '…');
    log('launch ' + game.id + ' accepted');
  } else {
    setStatus(game.title + ' cannot start: ' + (result.message ?? result.code));
    log('launch ' + game.id + ' refused ' + result.code);
  }
}

function onKey(event) {
  if (event.key === 'ArrowDown' || event.key === 'ArrowRight') {
    select(state.selected + 1);
  } else if (event.key === 'ArrowUp' || event.key === 'ArrowLeft') {
    select(state.selected - 1);
  } else if (event.key === 'Enter' || event.key === ' ') {
    launch(state.selected);
  } else {
    return;
  }
  event.preventDefault();
}

// Gamepad buttons act on their press, not while held. The pads are read every frame only while one
// is connected, so an idle launcher runs no frames.
const held = new Set();
let polling = false;
function pollGamepads() {
  const pads = typeof navigator !== 'undefined' && navigator.getGamepads ? navigator.getGamepads() : [];
  let connected = false;
  for (const pad of pads) {
    if (!pad) {
      continue;
    }
    connected = true;
    const pressed = (button) => pad.buttons[button] && pad.buttons[button].pressed;
    for (const [button, action] of [[12, () => select(state.selected - 1)], [13, () => select(state.selected + 1)],
                                    [0, () => launch(state.selected)]]) {
      const key = pad.index + ':' + button;
      if (pressed(button) && !held.has(key)) {
        held.add(key);
        action();
      } else if (!pressed(button)) {
        held.delete(key);
      }
    }
  }
  polling = connected && typeof requestAnimationFrame === 'function';
  if (polling) {
    requestAnimationFrame(pollGamepads);
  }
}

function startPolling() {
  if (!polling) {
    pollGamepads();
  }
}

function start() {
  if (!launcher) {
    log('no launcher interface');
    return;
  }
  state.games = launcher.installedGames().map((game) => ({ ...describe(game.id), id: game.id }));
  log('library ' + state.games.map((game) => game.id).join(','));
  if (typeof document === 'undefined' || !element('games')) {
    // A realm without the launcher's page can only report; the player keeps running.
    log('no page');
    return;
  }
  showResume();
  render();
  document.addEventListener('keydown', onKey);
  if (typeof addEventListener === 'function') {
    addEventListener('gamepadconnected', startPolling);
  }
  pollGamepads();
  log('ready');
}

// The entry evaluates to its startup promise, settled once the launcher has started.
Promise.resolve(start());
