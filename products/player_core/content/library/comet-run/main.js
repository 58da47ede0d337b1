// A small arcade game on Canvas 2D: dodge the falling comets with the arrow keys or a gamepad. The
// simulation runs every frame whether or not the canvas gives a context, so the game plays (and
// logs) even where nothing can be drawn yet.

const width = 960;
const height = 540;
const canvas = document.getElementById('screen');
const context = canvas && canvas.getContext ? canvas.getContext('2d') : null;

const keys = new Set();
const ship = { x: width / 2, y: height - 60, radius: 14, speed: 360 }; // pixels per second
const game = { comets: [], time: 0, spawn: 0, best: 0, alive: true, frames: 0, lastLog: 0 };
let last = null;

function log(message) {
  console.log('comet-run: ' + message);
}

function reset() {
  game.comets = [];
  game.time = 0;
  game.spawn = 0;
  game.alive = true;
  ship.x = width / 2;
}

// Steering from the keyboard and the first gamepad's stick or D-pad, in -1..1.
function steering() {
  let dx = 0;
  if (keys.has('ArrowLeft') || keys.has('a')) dx -= 1;
  if (keys.has('ArrowRight') || keys.has('d')) dx += 1;
  const pads = typeof navigator !== 'undefined' && navigator.getGamepads ? navigator.getGamepads() : [];
  for (const pad of pads) {
    if (!pad) continue;
    const axis = pad.axes && pad.axes.length > 0 ? pad.axes[0] : 0;
    if (Math.abs(axis) > 0.2) dx += axis;
    if (pad.buttons[14] && pad.buttons[14].pressed) dx -= 1;
    if (pad.buttons[15] && pad.buttons[15].pressed) dx += 1;
    if (!game.alive && pad.buttons[0] && pad.buttons[0].pressed) reset();
    break;
  }
  return Math.max(-1, Math.min(1, dx));
}

function update(seconds) {
  if (!game.alive) {
    return;
  }
  game.time += seconds;
  ship.x = Math.max(ship.radius, Math.min(width - ship.radius, ship.x + steering() * ship.speed * seconds));
  // Comets come faster the longer the run lasts.
  game.spawn -= seconds;
  if (game.spawn <= 0) {
    game.spawn = Math.max(0.15, 0.8 - game.time * 0.02);
    game.comets.push({ x: Math.random() * width, y: -20, radius: 10 + Math.random() * 18, speed: 140 + Math.random() * 160 + game.time * 6 });
  }
  for (const comet of game.comets) {
    comet.y += comet.speed * seconds;
    const dx = comet.x - ship.x;
    const dy = comet.y - ship.y;
    if (dx * dx + dy * dy < (comet.radius + ship.radius) ** 2) {
      game.alive = false;
      game.best = Math.max(game.best, game.time);
      log('hit after ' + game.time.toFixed(1) + 's, best ' + game.best.toFixed(1) + 's');
    }
  }
  game.comets = game.comets.filter((comet) => comet.y < height + 40);
}

function draw() {
  if (!context) {
    return;
  }
  context.fillStyle = '#05060d';
  context.fillRect(0, 0, width, height);
  context.fillStyle = '#ffb347';
  for (const comet of game.comets) {
    context.beginPath();
    context.arc(comet.x, comet.y, comet.radius, 0, Math.PI * 2);
    context.fill();
  }
  context.fillStyle = game.alive ? '#7fd6ff' : '#ff5d73';
  context.beginPath();
  context.moveTo(ship.x, ship.y - ship.radius);
  context.lineTo(ship.x - ship.radius, ship.y + ship.radius);
  context.lineTo(ship.x + ship.radius, ship.y + ship.radius);
  context.closePath();
  context.fill();
  context.fillStyle = '#e8ecf4';
  context.font = '20px sans-serif';
  context.fillText('Time ' + game.time.toFixed(1) + 's   Best ' + game.best.toFixed(1) + 's', 16, 32);
  if (!game.alive) {
    context.fillText('Hit! Press Enter or A to run again', width / 2 - 170, height / 2);
  }
}

function frame(now) {
  const seconds = last === null ? 0 : Math.min(0.1, (now - last) / 1000);
  last = now;
  update(seconds);
  draw();
  game.frames += 1;
  if (now - game.lastLog >= 5000) {
    game.lastLog = now;
    log('frame ' + game.frames + ' time ' + game.time.toFixed(1) + 's comets ' + game.comets.length);
  }
  requestAnimationFrame(frame);
}

document.addEventListener('keydown', (event) => {
  keys.add(event.key);
  if (!game.alive && (event.key === 'Enter' || event.key === ' ')) {
    reset();
  }
});
document.addEventListener('keyup', (event) => keys.delete(event.key));

log(context ? 'ready' : 'ready without a 2d context');
requestAnimationFrame(frame);

// The entry evaluates to its startup promise: the game is ready once the lines above have run.
Promise.resolve();
