// Reads a capture of the sink's monitor (interleaved stereo float samples) as the sounds it holds:
// a sound starts where the level rises above -50 dBFS after at least 30 ms below it and ends at the
// last frame above it before the next such gap; sounds closer than 250 ms make one phase. Onsets
// are given from the first onset of their phase, so the device's latency and the page's timers
// fall out and what remains is what the audio clock placed.
globalThis.analyseCapture = function analyseCapture(samples, rate) {
  const threshold = Math.pow(10, -50 / 20);
  const gap = Math.round(0.03 * rate);
  const phaseGap = Math.round(0.25 * rate);
  const frames = Math.floor(samples.length / 2);
  const sounds = [];
  let current = null;
  let quiet = 0;
  for (let f = 0; f < frames; f++) {
    const l = samples[2 * f], r = samples[2 * f + 1];
    if (Math.abs(l) > threshold || Math.abs(r) > threshold) {
      if (current === null) current = { start: f, end: f + 1, left: 0, right: 0 };
      current.end = f + 1;
      quiet = 0;
    } else if (current !== null && ++quiet >= gap) {
      sounds.push(current);
      current = null;
    }
  }
  if (current !== null) sounds.push(current);
  const dB = (sum, n) => (sum > 0 ? Math.round(10 * 10 * Math.log10(sum / n)) / 10 : -200);
  const phases = [];
  let previousEnd = -Infinity;
  for (const s of sounds) {
    // A device that misses a period leaves exact silence in the sink for it: runs of a millisecond
    // or more of it are no part of the sound's level.
    let left = 0, right = 0, counted = 0, zeros = 0;
    const dropout = Math.round(0.001 * rate);
    for (let f = s.start; f < s.end; f++) {
      const l = samples[2 * f], r = samples[2 * f + 1];
      if (l === 0 && r === 0) {
        zeros++;
        continue;
      }
      if (zeros < dropout) counted += zeros;
      zeros = 0;
      counted++;
      left += l * l;
      right += r * r;
    }
    if (s.start - previousEnd >= phaseGap) phases.push({ origin: s.start, sounds: [] });
    const phase = phases[phases.length - 1];
    const ms = (n) => Math.round((n / rate) * 10000) / 10;
    phase.sounds.push({ at: ms(s.start - phase.origin), length: ms(s.end - s.start),
                        left: dB(left, counted), right: dB(right, counted) });
    previousEnd = s.end;
  }
  return phases.map((p) => p.sounds);
};
