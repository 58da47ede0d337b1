// howler's sprites, run in the runtime and recorded from Chromium by record/record.mjs with
// howler/dist/howler.js (2.2.4) loaded first.
//# requires howler/dist/howler.js

//# case sprites
try {
const tone = [];
for (let i = 0; i < 48000; i++) tone.push(Math.round(8000 * Math.sin(i / 10)));
const log = [];
const sound = spriteHowl(tone, log);
await new Promise((resolve) => sound.once('load', resolve));
const ends = { blip: 0, blop: 0, hum: 0 };
const ids = {};
sound.on('end', (id) => { for (const k in ids) if (ids[k].includes(id)) ends[k]++; });
ids.blip = [sound.play('blip')];
ids.blop = [sound.play('blop')];
ids.hum = [sound.play('hum')];
for (const end = Date.now() + 20000; ends.blip < 1 && Date.now() < end;) await new Promise((r) => setTimeout(r, 2));
ids.blip.push(sound.play('blip'));
for (const end = Date.now() + 20000; (ends.blip < 2 || ends.hum < 2) && Date.now() < end;) await new Promise((r) => setTimeout(r, 2));
const looping = sound.playing(ids.hum[0]);
sound.stop(ids.hum[0]);
const stopped = !sound.playing(ids.hum[0]);
const state = sound.state();
sound.unload();
return { log, blip: ends.blip, blop: ends.blop, humLooped: ends.hum >= 2, looping, stopped, state,
         after: sound.state(), howls: Howler._howls.length, context: Howler.ctx.state };
} catch (e) { return e.stack; }
