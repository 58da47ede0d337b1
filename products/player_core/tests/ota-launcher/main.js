// Shows the channel's offers with their sizes, installs every offer it does not hold or can update
// (once per start, once its download size is known), takes an offered launcher release, and then
// launches the first offered game it holds with no install of it under way. Marked "uninstall",
// it uninstalls every offered game it holds instead. Each change is logged once as "ota: <what>".
const library = /*@LIBRARY@*/[];
const L = globalThis.tovarinLauncherV2;
const kind = 'staged';
const say = (text) => console.log('ota: ' + text);
const shown = {};
const show = (key, text) => {
  if (shown[key] !== text) {
    shown[key] = text;
    say(text);
  }
};
const requested = {};
let launched = false;
let launcherRequested = false;
const active = (state) => state && (state.phase === 'queued' || state.phase === 'downloading' || state.phase === 'installing');

const poll = () => {
  const channel = L.channel();
  show('channel', 'channel ' + channel.source + ' ' + channel.offers.map((offer) =>
    offer.gameId + '@' + offer.version + ' size=' + offer.sizeBytes +
    // Without a measurement (nothing in the store yet) the whole release is to download.
    ' download=' + (offer.downloadBytes === undefined ? 'all' : offer.downloadBytes) +
    (offer.updateAvailable ? ' update' : '')).join(' '));
  const states = L.installStates();
  for (const state of states) {
    show('state ' + state.gameId, 'state ' + state.gameId + ' ' + state.phase + (state.code ? ' ' + state.code : ''));
  }
  const installed = L.installedGames();
  show('installed', 'installed ' + installed.map((game) => game.id).join(' '));
  const usage = L.storageUsage();
  if (usage.measuredAtSeconds > 0) {
    show('storage', 'storage ' + usage.games.map((game) => game.gameId + '=' + game.onDiskBytes).join(' ') +
      ' total=' + usage.totalOnDiskBytes);
  }
  const update = L.launcherUpdate();
  show('launcher', 'launcher-update ' + update.phase + ' current=' + update.currentVersion);
  if (update.phase === 'offered' && !launcherRequested) {
    launcherRequested = true;
    const result = L.startLauncherUpdate();
    say('launcher-update request ' + (result.accepted ? 'accepted' : result.code));
  }
  // Nothing is decided on a cached channel: the live one may offer more.
  if (channel.source === 'live') {
    // A launcher update on its way is let finish first: launching ends this session.
    const launcherBusy = update.phase === 'offered' || update.phase === 'downloading' || update.phase === 'checking';
    for (const offer of channel.offers) {
      if (kind === 'uninstall') {
        // Once the player has measured what the game takes, so that both figures are shown.
        const measured = usage.games.some((game) => game.gameId === offer.gameId);
        if (measured && installed.some((game) => game.id === offer.gameId) && !requested[offer.gameId]) {
          requested[offer.gameId] = true;
          const result = L.uninstall(offer.gameId);
          say('uninstall ' + offer.gameId + ' ' + (result.accepted ? 'accepted' : result.code + ' ' + result.message));
        }
        continue;
      }
      const state = states.find((s) => s.gameId === offer.gameId);
      const held = installed.find((game) => game.id === offer.gameId);
      const key = offer.gameId + '@' + offer.version;
      // An update is taken once what it still costs is known, as a player would see it.
      const wanted = !held || offer.updateAvailable;
      if (wanted && (!held || offer.downloadBytes !== undefined) && !active(state) && !requested[key]) {
        requested[key] = true;
        const result = L.install(offer.gameId);
        say('install ' + key + ' ' + (result.accepted ? 'accepted' : result.code + ' ' + result.message));
        continue;
      }
      if (held && !active(state) && (!wanted || requested[key]) && !launched && !launcherBusy) {
        launched = true;
        const result = L.requestLaunch(offer.gameId);
        say('launch ' + offer.gameId + ' ' + (result.accepted ? 'accepted' : result.code + ' ' + result.message));
      }
    }
  }
  if (!launched) setTimeout(poll, 100);
};

say('launcher ' + kind + ' library=' + library.length);
L.refreshChannel();
poll();
// The entry evaluates to its startup promise.
Promise.resolve();
