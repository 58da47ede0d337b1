// A fifteen-tile sliding puzzle: mouse or arrow keys, the best (fewest) moves kept in localStorage.

const size = 4;
const bestKey = 'slide-garden.best';
const state = { tiles: [], moves: 0, solved: false };

function log(message) {
  console.log('slide-garden: ' + message);
}

function readBest() {
  try {
    const value = Number(localStorage.getItem(bestKey));
    return Number.isFinite(value) && value > 0 ? value : null;
  } catch (error) {
    return null;
  }
}

function writeBest(moves) {
  try {
    localStorage.setItem(bestKey, String(moves));
  } catch (error) {
    log('best score not kept: ' + error.message);
  }
}

function gapIndex() {
  return state.tiles.indexOf(0);
}

function neighbours(index) {
  const row = Math.floor(index / size);
  const column = index % size;
  const out = [];
  if (row > 0) out.push(index - size);
  if (row < size - 1) out.push(index + size);
  if (column > 0) out.push(index - 1);
  if (column < size - 1) out.push(index + 1);
  return out;
}

// Shuffled by legal moves from the solved board, so every board can be solved.
function shuffle() {
  state.tiles = Array.from({ length: size * size }, (_, i) => (i + 1) % (size * size));
  let previous = -1;
  for (let step = 0; step < 200; ++step) {
    const gap = gapIndex();
    const options = neighbours(gap).filter((index) => index !== previous);
    const pick = options[Math.floor(Math.random() * options.length)];
    state.tiles[gap] = state.tiles[pick];
    state.tiles[pick] = 0;
    previous = gap;
  }
  state.moves = 0;
  state.solved = false;
  render();
  log('shuffled');
}

function isSolved() {
  return state.tiles.every((tile, index) => tile === (index + 1) % (size * size));
}

function move(index) {
  if (state.solved || !neighbours(gapIndex()).includes(index)) {
    return;
  }
  const gap = gapIndex();
  state.tiles[gap] = state.tiles[index];
  state.tiles[index] = 0;
  state.moves += 1;
  if (isSolved()) {
    state.solved = true;
    const best = readBest();
    if (best === null || state.moves < best) {
      writeBest(state.moves);
    }
    log('solved in ' + state.moves);
  }
  render();
}

function render() {
  const board = document.getElementById('board');
  board.innerHTML = '';
  state.tiles.forEach((tile, index) => {
    const cell = document.createElement('div');
    cell.className = 'tile';
    if (tile === 0) {
      cell.classList.add('gap');
    } else {
      cell.textContent = String(tile);
      if (tile === index + 1) {
        cell.classList.add('home');
      }
      cell.addEventListener('click', () => move(index));
    }
    board.appendChild(cell);
  });
  document.getElementById('moves').textContent = String(state.moves);
  const best = readBest();
  document.getElementById('best').textContent = best === null ? '–' : String(best);
  const message = document.getElementById('message');
  if (state.solved) {
    message.textContent = 'Solved in ' + state.moves + ' moves. Press N for a new garden.';
    message.classList.add('solved');
  } else {
    message.classList.remove('solved');
  }
}

// An arrow key slides the tile on that side of the gap into it.
function onKey(event) {
  const gap = gapIndex();
  const row = Math.floor(gap / size);
  const column = gap % size;
  const targets = {
    ArrowUp: row < size - 1 ? gap + size : -1,
    ArrowDown: row > 0 ? gap - size : -1,
    ArrowLeft: column < size - 1 ? gap + 1 : -1,
    ArrowRight: column > 0 ? gap - 1 : -1,
  };
  if (event.key in targets) {
    if (targets[event.key] >= 0) {
      move(targets[event.key]);
    }
    event.preventDefault();
  } else if (event.key === 'n' || event.key === 'N') {
    shuffle();
  }
}

document.addEventListener('keydown', onKey);
shuffle();
log('ready');

// The entry evaluates to its startup promise: the game is ready once the lines above have run.
Promise.resolve();
