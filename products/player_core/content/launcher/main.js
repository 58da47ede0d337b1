// The built-in launcher: the library and the store of the signed channel (install with progress,
// cancel, update, uninstall), the launcher's and the runtime's own updates, the account, the
// settings (with the first-run choice about telemetry and device reports) and feedback and reports
// on a game. Mouse, keyboard and gamepad reach every screen. Everything goes through the launcher
// interface the player gives this realm.

// The launcher's names stay in this function, out of the realm's globals.
(() => {
  const launcher = globalThis.tovarinLauncherV2 ?? globalThis.tovarinLauncher;

  // Titles and descriptions of the games that come with the player, filled in when the content is staged.
  const library = /*@LIBRARY@*/[];

  // How long the store waits for the channel before it says it could not be reached.
  const kChannelPatienceMs = 8000;
  // While something moves (a download, an update, the first wait for the channel) the launcher reads
  // the player's state this often; otherwise the player says when it changed, and a slow read
  // catches what announces nothing.
  const kPollMs = 250;
  const kIdleReadMs = 5000;

  const state = {
    screen: 'library',
    selected: 0,
    libraryChoice: 0,
    focusName: null,
    launching: false,
    cards: [],
    installedIds: new Set(),
    channel: null,
    startedAt: Date.now(),
    messages: {},
    confirmUninstall: null,
    signature: '',
    accountMode: 'sign-in',
    accountNote: null,
    accountBusy: false,
    confirmDeletion: false,
    feedbackGame: null,
    feedbackNote: null,
    sentiment: null,
    reportReason: null,
    settingsNote: null,
    fields: {},
    artRequested: new Set(),
    phases: {},
    requiredApplied: false,
    requiredStarted: false,
  };

  function log(message) {
    console.log('launcher: ' + message);
  }

  function element(id) {
    return document.getElementById(id);
  }

  function has(name) {
    return launcher && typeof launcher[name] === 'function';
  }

  // One element with its class, text and children.
  function h(tag, options = {}, children = []) {
    const node = document.createElement(tag);
    if (options.className) node.className = options.className;
    if (options.text !== undefined) node.textContent = options.text;
    if (options.id) node.id = options.id;
    for (const child of children) {
      if (child) node.appendChild(child);
    }
    return node;
  }

  function button(label, action, className) {
    const node = h('button', { text: label, className: className ?? '' });
    node.addEventListener('click', (event) => {
      if (event && event.stopPropagation) event.stopPropagation();
      action();
    });
    return node;
  }

  function describe(id) {
    return library.find((entry) => entry.id === id) ?? { id, title: id, description: '' };
  }

  function formatBytes(bytes) {
    if (!(bytes >= 0)) return '';
    if (bytes < 1000) return bytes + ' B';
    const units = ['kB', 'MB', 'GB', 'TB'];
    let value = bytes / 1000;
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) {
      value /= 1000;
      unit += 1;
    }
    return value.toFixed(1) + ' ' + units[unit];
  }

  // The reason of a failed install, update or refusal in words.
  const kFailureWords = {
    NOT_CONFIGURED: 'game delivery is not set up on this player',
    ROLLBACK_STATE_UNAVAILABLE: 'the player could not read its record of installed releases',
    NOT_OFFERED: 'the store no longer offers this release',
    MANIFEST_REJECTED: 'the store\'s description of the release was refused (its signature, its size or its contents)',
    NETWORK: 'the download server could not be reached; check the connection and try again',
    INSUFFICIENT_SPACE: 'there is not enough free disk space',
    DIGEST_MISMATCH: 'a downloaded file was damaged (it does not match the signed release)',
    IDENTITY_MISMATCH: 'the download is not the release the store signed',
    INSTALL_REJECTED: 'the player could not accept the game\'s files',
    INSTALLATION_FAILED: 'the game could not be written to disk',
    CANCELLED: 'the install was cancelled',
  };

  function failureWords(code, message) {
    return kFailureWords[code] ?? (message || 'something went wrong (' + (code || 'unknown') + ')');
  }

  // ---- the game cards ----

  function cardDocument(offer) {
    if (!offer || !offer.card) return {};
    return offer.card.document ?? {};
  }

  function artOf(offer) {
    if (!offer || !offer.card || !Array.isArray(offer.card.art)) return null;
    for (const role of ['poster', 'hero', 'logo']) {
      const art = offer.card.art.find((entry) => entry.role === role);
      if (art) return art;
    }
    return null;
  }

  function offerFor(id) {
    const channel = state.channel;
    return channel && Array.isArray(channel.offers) ? channel.offers.find((offer) => offer.gameId === id) : undefined;
  }

  function progressFor(id, states) {
    return states.find((entry) => entry.gameId === id);
  }

  function isActive(progress) {
    return progress && (progress.phase === 'queued' || progress.phase === 'downloading' || progress.phase === 'installing');
  }

  // Reads the player's state into the card list: the installed library first, then the store's
  // offers of games this player does not hold.
  function readCards() {
    const installed = launcher.installedGames() ?? [];
    const states = has('installStates') ? launcher.installStates() ?? [] : [];
    state.channel = has('channel') ? launcher.channel() ?? null : null;
    const usage = has('storageUsage') ? launcher.storageUsage() : null;
    const onDisk = (id) => {
      const entry = usage && Array.isArray(usage.games) ? usage.games.find((game) => game.gameId === id) : null;
      return entry ? entry.onDiskBytes : undefined;
    };
    const builtIn = new Set(library.map((entry) => entry.id));
    const card = (id, game) => {
      const offer = offerFor(id);
      const doc = cardDocument(offer);
      const known = describe(id);
      return {
        id,
        title: doc.title || known.title,
        description: doc.tagline || doc.description || known.description,
        // Without an update on offer, the channel's release is the one installed.
        version: (game && game.version) || (offer && (!game || !offer.updateAvailable) ? offer.version : undefined),
        offer,
        art: artOf(offer),
        hue: doc.cover && typeof doc.cover.hue === 'number' ? doc.cover.hue : null,
        feedbackEpoch: typeof doc.feedbackEpoch === 'number' ? doc.feedbackEpoch : 0,
        installed: Boolean(game),
        builtIn: builtIn.has(id) && !offer,
        progress: progressFor(id, states),
        onDisk: onDisk(id),
      };
    };
    const cards = installed.map((game) => card(game.id, game));
    state.installedIds = new Set(installed.map((game) => game.id));
    if (state.channel && Array.isArray(state.channel.offers)) {
      for (const offer of state.channel.offers) {
        if (!state.installedIds.has(offer.gameId) && offer.gameId !== 'tovarin-launcher') {
          cards.push(card(offer.gameId, null));
        }
      }
    }
    return cards;
  }

  // What a card says about its install, and whether that is a failure.
  function cardState(card) {
    const progress = card.progress;
    const message = state.messages[card.id];
    if (isActive(progress)) {
      if (progress.phase === 'queued') {
        return { text: progress.queuePosition > 0 ? 'Waiting to download (' + progress.queuePosition + ' ahead)' : 'Waiting to download', busy: true };
      }
      if (progress.phase === 'installing') {
        return { text: 'Installing…', busy: true };
      }
      let text = 'Downloading ' + formatBytes(progress.bytesDone) + ' of ' + formatBytes(progress.bytesTotal);
      if (progress.bytesPerSecond > 0) text += ' · ' + formatBytes(progress.bytesPerSecond) + '/s';
      return { text, busy: true, fraction: progress.bytesTotal > 0 ? progress.bytesDone / progress.bytesTotal : 0 };
    }
    // The fetcher drops a game's old failure when it accepts its removal: a failure now is the removal's.
    if (message && message.uninstalling && progress && progress.phase === 'failed') {
      return { text: 'Could not uninstall: ' + (progress.message || failureWords(progress.code)), failed: true };
    }
    if (message) return message;
    if (progress && progress.phase === 'failed') {
      if (progress.code === 'CANCELLED') return { text: 'Install cancelled' };
      // The fetcher's words name the cause (a path too long, a full disk); the code's are generic.
      return { text: 'Install failed: ' + (progress.message || failureWords(progress.code)), failed: true };
    }
    if (card.installed) {
      let text = card.builtIn ? 'Comes with the player' : 'Installed';
      if (card.version) text += ' · version ' + card.version;
      if (card.onDisk !== undefined) text += ' · ' + formatBytes(card.onDisk) + ' on disk';
      if (card.offer && card.offer.updateAvailable) {
        text += ' · update ' + card.offer.version + ' available' +
          (card.offer.downloadBytes !== undefined ? ' (' + formatBytes(card.offer.downloadBytes) + ' to download)' : '');
      }
      return { text };
    }
    return { text: 'Version ' + card.offer.version + ' · ' + formatBytes(card.offer.sizeBytes) };
  }

  // The card's actions in the order they are shown; the first is what Enter and A do.
  function cardActions(card) {
    const actions = [];
    if (isActive(card.progress)) {
      if (has('cancelInstall')) actions.push({ kind: 'cancel', label: 'Cancel', run: () => cancelInstall(card) });
      return actions;
    }
    if (card.installed) {
      actions.push({ kind: 'play', label: 'Play', run: () => launch(card) });
      if (card.offer && card.offer.updateAvailable && has('install')) {
        actions.push({ kind: 'update', label: 'Update to ' + card.offer.version, run: () => install(card) });
      }
    } else if (has('install')) {
      const failed = card.progress && card.progress.phase === 'failed';
      actions.push({ kind: 'install', label: (failed ? 'Try again' : 'Install') + ' · ' + formatBytes(card.offer.sizeBytes), run: () => install(card) });
    }
    if (has('submitFeedback') || has('reportGame')) {
      actions.push({ kind: 'feedback', label: 'Feedback', run: () => openFeedback(card) });
    }
    if (card.installed && !card.builtIn && has('uninstall')) {
      const confirming = state.confirmUninstall === card.id;
      actions.push({ kind: 'uninstall', label: confirming ? 'Press again to uninstall' : 'Uninstall', run: () => uninstall(card), danger: confirming });
    }
    return actions;
  }

  function renderArt(card) {
    const box = h('div', { className: 'art' });
    if (card.hue !== null) box.style.backgroundColor = 'hsl(' + card.hue + ', 45%, 32%)';
    if (card.art && card.art.available) {
      const image = h('img');
      image.setAttribute('src', 'cas/sha256/' + card.art.sha256);
      image.setAttribute('alt', card.title);
      box.appendChild(image);
    } else {
      box.appendChild(h('span', { text: card.title.slice(0, 1).toUpperCase() }));
    }
    return box;
  }

  function renderCard(card, index) {
    const item = h('li', { className: 'game' });
    item.setAttribute('data-game', card.id);
    if (index === state.selected) item.classList.add('selected');
    const status = cardState(card);
    const body = h('div', { className: 'body' }, [
      h('h2', { text: card.title }),
      h('p', { className: 'description', text: card.description }),
      h('p', { className: 'state' + (status.failed ? ' failed' : ''), text: status.text }),
    ]);
    if (status.fraction !== undefined) {
      const bar = h('div', { className: 'bar' }, [h('div', { className: 'fill' })]);
      bar.firstChild.style.width = Math.round(Math.min(1, status.fraction) * 100) + '%';
      body.appendChild(bar);
    }
    const actions = h('div', { className: 'actions' });
    cardActions(card).forEach((action, position) => {
      actions.appendChild(button(action.label, () => { select(index); action.run(); },
        (position === 0 ? 'primary ' : '') + action.kind + (action.danger ? ' danger' : '')));
    });
    body.appendChild(actions);
    item.appendChild(renderArt(card));
    item.appendChild(body);
    item.addEventListener('click', () => select(index));
    return item;
  }

  function storeNote() {
    if (!has('channel')) return 'The store is empty: this player has no games channel configured.';
    const channel = state.channel;
    const waited = Date.now() - state.startedAt > kChannelPatienceMs;
    if (!channel || channel.source === 'none') {
      return waited ? 'The store is empty: the games channel could not be reached. Installed games still play.' : 'Looking for games…';
    }
    if (channel.source === 'cached' && waited) {
      return 'The games channel could not be reached: the store shows the games it last listed.';
    }
    const offered = state.cards.filter((card) => !card.installed).length;
    if (channel.offers.length === 0) return 'The store has no games yet.';
    return offered === 0 ? 'You have every game the store offers.' : '';
  }

  // Asks for the art of the cards on show that the player does not hold yet.
  function requestArt() {
    if (!has('requestCardArt')) return;
    const keys = [];
    for (const card of state.cards) {
      if (card.art && !card.art.available && !state.artRequested.has(card.art.sha256) && keys.length < 16) {
        state.artRequested.add(card.art.sha256);
        keys.push(card.art.sha256);
      }
    }
    if (keys.length > 0) launcher.requestCardArt(keys);
  }

  function renderLibrary(screen) {
    const games = h('ul', { id: 'games' });
    const store = h('ul', { id: 'store' });
    state.cards.forEach((card, index) => (card.installed ? games : store).appendChild(renderCard(card, index)));
    screen.appendChild(h('h2', { className: 'section', text: 'Library' }));
    screen.appendChild(games);
    screen.appendChild(h('h2', { className: 'section', text: 'Store' }));
    screen.appendChild(h('p', { id: 'store-note', text: storeNote() }));
    screen.appendChild(store);
  }

  // ---- updates of the launcher and of the runtime ----

  function renderUpdates() {
    const section = element('updates');
    section.innerHTML = '';
    const lines = [];
    const update = has('launcherUpdate') ? launcher.launcherUpdate() : null;
    if (update) {
      const required = update.policy === 'required';
      const name = 'Launcher ' + (update.version || 'update');
      if (update.phase === 'offered') {
        lines.push([name + (required ? ' is required and downloads now' : ' is available'),
          required ? null : button('Update launcher', () => startLauncherUpdate())]);
      } else if (update.phase === 'downloading') {
        let text = 'Downloading ' + name + ': ' + formatBytes(update.bytesDone) + ' of ' + formatBytes(update.bytesTotal);
        if (update.bytesPerSecond > 0) text += ' · ' + formatBytes(update.bytesPerSecond) + '/s';
        lines.push([text, required || !has('cancelLauncherUpdate') ? null : button('Cancel', () => launcher.cancelLauncherUpdate()),
          update.bytesTotal > 0 ? update.bytesDone / update.bytesTotal : 0]);
      } else if (update.phase === 'ready') {
        lines.push([name + ' is ready' + (required ? ' and starts now' : ''), required ? null : button('Restart launcher', () => applyLauncherUpdate())]);
      } else if (update.phase === 'failed' && !(update.code === 'NETWORK' && !update.version)) {
        // A channel that cannot be reached offers nothing; the store says it is unreachable.
        lines.push(['Launcher update failed: ' + failureWords(update.code), button('Try again', () => startLauncherUpdate())]);
      }
    }
    const native = has('nativeUpdate') ? launcher.nativeUpdate() : null;
    if (native) {
      const detail = native.version ? ' (' + native.version + ')' : '';
      if (native.phase === 'downloading') {
        lines.push(['Downloading a player update' + detail + (native.required ? '; it is required' : '')]);
      } else if (native.phase === 'ready') {
        lines.push(['A player update is ready' + detail + (native.required ? ' and is required' : ''),
          has('applyNativeUpdate') ? button('Restart to update', () => applyNativeUpdate()) : null]);
      } else if (native.phase === 'applied') {
        lines.push(['The player update' + detail + ' is installed']);
      } else if (native.phase === 'failed') {
        lines.push(['The player update failed' + detail, has('refreshNativeUpdate') ? button('Check again', () => refreshNativeUpdate()) : null]);
      }
    }
    for (const [text, action, fraction] of lines) {
      const line = h('div', { className: 'update' }, [h('p', { text }), action]);
      if (fraction !== undefined) {
        const bar = h('div', { className: 'bar' }, [h('div', { className: 'fill' })]);
        bar.firstChild.style.width = Math.round(Math.min(1, fraction) * 100) + '%';
        line.appendChild(bar);
      }
      section.appendChild(line);
    }
    section.hidden = lines.length === 0;
    // A required launcher update downloads and starts by itself; a game being started comes first.
    if (update && update.policy === 'required' && !state.launching) {
      if (update.phase === 'offered' && !state.requiredStarted) {
        state.requiredStarted = true;
        startLauncherUpdate();
      } else if (update.phase === 'ready' && !state.requiredApplied) {
        state.requiredApplied = true;
        applyLauncherUpdate();
      }
    }
  }

  function reportResult(what, result) {
    if (result && result.accepted === false) {
      setStatus(what + ' refused: ' + (result.message || failureWords(result.code)));
      log(what + ' refused ' + result.code);
    }
    return result;
  }

  function startLauncherUpdate() {
    reportResult('Launcher update', launcher.startLauncherUpdate());
    refresh(true);
  }

  function applyLauncherUpdate() {
    log('launcher update applied');
    reportResult('Launcher update', launcher.applyLauncherUpdate());
  }

  function applyNativeUpdate() {
    reportResult('Player update', launcher.applyNativeUpdate());
  }

  function refreshNativeUpdate() {
    reportResult('Player update check', launcher.refreshNativeUpdate());
    refresh(true);
  }

  // ---- game actions ----

  function setStatus(text) {
    element('status').textContent = text;
  }

  function launch(card) {
    if (!card || state.launching || !launcher) {
      return;
    }
    const result = launcher.requestLaunch(card.id);
    if (result.accepted) {
      state.launching = true;
      setStatus('Starting ' + card.title + '…');
      log('launch ' + card.id + ' accepted');
    } else {
      setStatus(card.title + ' cannot start: ' + (result.message ?? result.code));
      log('launch ' + card.id + ' refused ' + result.code);
    }
  }

  function install(card) {
    delete state.messages[card.id];
    const result = launcher.install(card.id);
    if (result.accepted) {
      log('install ' + card.id + ' accepted');
    } else {
      state.messages[card.id] = { text: 'Cannot install: ' + (result.message || failureWords(result.code)), failed: true };
      log('install ' + card.id + ' refused ' + result.code);
    }
    refresh(true);
  }

  function cancelInstall(card) {
    const result = launcher.cancelInstall(card.id);
    log('cancel ' + card.id + ' ' + (result.accepted ? 'accepted' : 'refused ' + result.code));
    if (!result.accepted) state.messages[card.id] = { text: 'Cannot cancel: ' + (result.message || failureWords(result.code)), failed: true };
    refresh(true);
  }

  function uninstall(card) {
    if (state.confirmUninstall !== card.id) {
      state.confirmUninstall = card.id;
      refresh(true);
      return;
    }
    state.confirmUninstall = null;
    const result = launcher.uninstall(card.id);
    if (result.accepted) {
      state.messages[card.id] = { text: 'Uninstalling…', uninstalling: true };
      log('uninstall ' + card.id + ' accepted');
    } else {
      state.messages[card.id] = { text: 'Cannot uninstall: ' + (result.message || failureWords(result.code)), failed: true };
      log('uninstall ' + card.id + ' refused ' + result.code);
    }
    refresh(true);
  }

  // ---- the screens ----

  const kScreens = [['library', 'Games'], ['account', 'Account'], ['settings', 'Settings']];

  // Which screens the player offers; the first-run choice comes before all of them.
  function consentPending() {
    if (!has('deviceDiagnostics')) return false;
    const diagnostics = launcher.deviceDiagnostics();
    return Boolean(diagnostics && diagnostics.available && diagnostics.chosen === false);
  }

  function renderNav() {
    const nav = element('nav');
    nav.innerHTML = '';
    if (state.screen === 'consent') return;
    for (const [screen, label] of kScreens) {
      const entry = button(label, () => show(screen), state.screen === screen || (screen === 'library' && state.screen === 'feedback') ? 'current' : '');
      nav.appendChild(entry);
    }
    const who = element('who');
    const account = has('account') ? launcher.account() : null;
    who.textContent = !account ? '' : account.status === 'signed-in' ? 'Signed in as ' + (account.email || account.steamPersona || 'you')
      : account.status === 'unreachable' ? 'Account service unreachable' : 'Not signed in';
  }

  function show(screen) {
    if (state.screen === 'library') state.libraryChoice = state.selected;
    state.screen = screen;
    // A form starts on its first field; the games come back with the card chosen before.
    state.selected = screen === 'library' ? state.libraryChoice : -1;
    state.confirmDeletion = false;
    state.fields = {};
    if (screen !== 'account') state.accountNote = null;
    render();
    log('screen ' + screen);
  }

  // A text field whose value survives re-rendering.
  function field(name, label, type) {
    const input = h('input');
    input.setAttribute('type', type ?? 'text');
    input.setAttribute('name', name);
    input.value = state.fields[name] ?? '';
    input.addEventListener('input', () => { state.fields[name] = input.value; });
    input.addEventListener('change', () => { state.fields[name] = input.value; });
    return h('label', { className: 'field' }, [h('span', { text: label }), input]);
  }

  function value(name) {
    const input = document.querySelector('input[name="' + name + '"]');
    if (input) state.fields[name] = input.value;
    return state.fields[name] ?? '';
  }

  function note(text, failed) {
    return h('p', { className: 'note' + (failed ? ' failed' : ''), text });
  }

  // Runs one of the host's requests, shows its outcome on the screen and logs it.
  function request(name, promise, done, where) {
    const target = where ?? 'accountNote';
    state.accountBusy = true;
    state[target] = { text: 'Working…' };
    render();
    return promise.then((result) => {
      state.accountBusy = false;
      state[target] = { text: done };
      // What the screen shows next starts from its first control.
      state.selected = -1;
      log(name + ' ok');
      return result;
    }, (error) => {
      state.accountBusy = false;
      state[target] = { text: (error && error.message) || 'The request failed', failed: true };
      log(name + ' ' + (error && error.code) + ' ' + (error && error.message));
      return null;
    }).then((result) => {
      render();
      return result;
    });
  }

  function renderConsent(screen) {
    screen.appendChild(h('h2', { className: 'title', text: 'Before you play' }));
    screen.appendChild(h('p', { text: 'Tovarin can send anonymous play telemetry (which screens and games are used, how they start and how they end) and device reports (your system, graphics and player version) to help find and fix problems.' }));
    screen.appendChild(h('p', { text: 'Nothing has been sent. You can change this later in Settings.' }));
    if (state.settingsNote) screen.appendChild(note(state.settingsNote.text, state.settingsNote.failed));
    screen.appendChild(h('div', { className: 'actions' }, [
      button('Share telemetry and device reports', () => choose(true), 'primary'),
      button('Don\'t share', () => choose(false)),
    ]));
  }

  function choose(enabled) {
    const result = launcher.setDeviceDiagnostics(enabled);
    log('diagnostics ' + (enabled ? 'shared' : 'not shared') + (result.error ? ' ' + result.error : ''));
    if (result.error) {
      state.settingsNote = { text: result.error, failed: true };
      render();
      return;
    }
    state.settingsNote = null;
    show('library');
  }

  function renderAccount(screen) {
    screen.appendChild(h('h2', { className: 'title', text: 'Account' }));
    if (!has('account') || !has('signIn')) {
      screen.appendChild(note('Accounts are not available: this player has no account service configured.'));
      return;
    }
    const account = launcher.account() ?? { status: 'unknown' };
    const signedIn = account.status === 'signed-in';
    if (signedIn) {
      screen.appendChild(h('p', { className: 'who', text: 'Signed in as ' + (account.email || account.steamPersona || 'you') }));
      if (account.emailVerified === false) {
        screen.appendChild(note('Your e-mail address is not confirmed yet. Enter the code from the e-mail.'));
        screen.appendChild(field('code', 'Confirmation code'));
        screen.appendChild(h('div', { className: 'actions' }, [
          button('Confirm e-mail', () => request('verify-email', launcher.verifyEmail({ email: account.email ?? '', code: value('code'), withSession: true }), 'Your e-mail address is confirmed.'), 'primary'),
          button('Send the code again', () => request('resend-verification', launcher.resendVerification({ email: account.email ?? '' }), 'A new code is on its way.')),
        ]));
      }
      const deleting = state.confirmDeletion;
      screen.appendChild(h('div', { className: 'actions' }, [
        button('Sign out', () => request('sign-out', launcher.signOut(), 'You are signed out.').then(() => {
          // The form opens on signing in again, not on the code of a sign-up long done, and
          // empty: what was typed to sign up or in is not left for the next person at the device.
          state.accountMode = 'sign-in';
          state.fields.email = '';
          state.fields.password = '';
          state.fields.code = '';
          render();
        }), 'primary'),
        button(deleting ? 'Press again to delete the account for good' : 'Delete account', () => {
          if (!state.confirmDeletion) {
            state.confirmDeletion = true;
            render();
            return;
          }
          state.confirmDeletion = false;
          request('delete-account', launcher.deleteAccount(), 'Your account is deleted.');
        }, 'danger'),
      ]));
    } else {
      if (account.status === 'unreachable') screen.appendChild(note('The account service cannot be reached right now.', true));
      const modes = [['sign-in', 'Have an account'], ['sign-up', 'New account'], ['forgot', 'Forgot password'], ['confirm', 'Have a code']];
      screen.appendChild(h('div', { className: 'tabs' }, modes.map(([mode, label]) =>
        button(label, () => { state.accountMode = mode; state.accountNote = null; state.selected = -1; render(); }, state.accountMode === mode ? 'current' : ''))));
      const mode = state.accountMode;
      if (mode === 'sign-in' || mode === 'sign-up') {
        screen.appendChild(field('email', 'E-mail', 'email'));
        screen.appendChild(field('password', 'Password', 'password'));
        screen.appendChild(h('div', { className: 'actions' }, [mode === 'sign-in'
          ? button('Sign in', () => request('sign-in', launcher.signIn({ email: value('email'), password: value('password') }), 'You are signed in.').then(() => {
            // The password is typed again after a refusal, and not kept after a sign-in.
            state.fields.password = '';
            render();
          }), 'primary')
          : button('Create account', () => request('sign-up', launcher.register({ email: value('email'), password: value('password') }),
            'Your account is created.').then((result) => {
            state.fields.password = '';
            if (result) {
              // The code is asked for where a field takes it: on the signed-in screen when the
              // sign-up signed in with the address still to confirm, else on the code form.
              const account = launcher.account() ?? {};
              if (account.status !== 'signed-in') {
                state.accountMode = 'confirm';
                state.accountNote = { text: 'Your account is created. Enter the code we sent to confirm your e-mail address.' };
              } else if (account.emailVerified !== false) {
                state.accountNote = { text: 'Your account is created and you are signed in.' };
              }
            }
            render();
          }), 'primary')]));
      } else if (mode === 'forgot') {
        screen.appendChild(field('email', 'E-mail', 'email'));
        screen.appendChild(h('div', { className: 'actions' }, [
          button('Send reset code', () => request('forgot-password', launcher.forgotPassword({ email: value('email') }), 'If the address has an account, a reset code is on its way.'), 'primary')]));
        screen.appendChild(field('code', 'Reset code'));
        screen.appendChild(field('password', 'New password', 'password'));
        screen.appendChild(h('div', { className: 'actions' }, [
          button('Set new password', () => request('reset-password', launcher.resetPassword({ code: value('code'), password: value('password'), email: value('email') }), 'Your password is changed. Sign in with it.'))]));
      } else {
        screen.appendChild(field('email', 'E-mail', 'email'));
        screen.appendChild(field('code', 'Confirmation code'));
        screen.appendChild(h('div', { className: 'actions' }, [
          button('Confirm e-mail', () => request('verify-email', launcher.verifyEmail({ email: value('email'), code: value('code'), withSession: false }), 'Your e-mail address is confirmed. Sign in.'), 'primary'),
          button('Send the code again', () => request('resend-verification', launcher.resendVerification({ email: value('email') }), 'A new code is on its way.'))]));
      }
    }
    if (state.accountNote) screen.appendChild(note(state.accountNote.text, state.accountNote.failed));
  }

  // The launcher's own controls, as the settings list them.
  const kControls = [
    ['Choose a game or a field', 'Arrow keys · D-pad'],
    ['Play, install or press the chosen button', 'Enter · A'],
    ['Update the chosen game', 'U · Y'],
    ['Uninstall, or cancel an install', 'Delete · X'],
    ['Feedback on the chosen game', 'F · View'],
    ['Next or previous screen', 'Page Down / Page Up · RB / LB'],
    ['Back to the games', 'Escape · B'],
  ];

  function renderSettings(screen) {
    screen.appendChild(h('h2', { className: 'title', text: 'Settings' }));
    screen.appendChild(h('h3', { text: 'Telemetry and device reports' }));
    if (has('deviceDiagnostics')) {
      const diagnostics = launcher.deviceDiagnostics();
      if (!diagnostics.available) {
        screen.appendChild(note('Telemetry and device reports are off on this player.'));
      } else {
        const on = diagnostics.enabled && diagnostics.chosen !== false;
        screen.appendChild(h('p', { text: on ? 'Anonymous play telemetry and device reports are shared.' : 'Nothing is shared.' }));
        screen.appendChild(h('div', { className: 'actions' }, [button(on ? 'Stop sharing' : 'Share telemetry and device reports', () => {
          const result = launcher.setDeviceDiagnostics(!on);
          state.settingsNote = result.error ? { text: result.error, failed: true } : null;
          log('diagnostics ' + (!on ? 'shared' : 'not shared') + (result.error ? ' ' + result.error : ''));
          render();
        }, 'primary')]));
      }
    } else {
      screen.appendChild(note('This player sends no telemetry and no device reports.'));
    }
    if (state.settingsNote) screen.appendChild(note(state.settingsNote.text, state.settingsNote.failed));
    screen.appendChild(h('h3', { text: 'Touch controls' }));
    const touch = launcher.capabilities && launcher.capabilities.touch;
    screen.appendChild(note(touch ? 'On-screen controls are set up from a game\'s menu while it plays: size, opacity and layout are kept for each game.'
      : 'This device has no touch screen; games show no on-screen controls.'));
    screen.appendChild(h('h3', { text: 'Controls' }));
    const table = h('ul', { className: 'bindings' });
    for (const [action, keys] of kControls) table.appendChild(h('li', {}, [h('span', { text: action }), h('span', { className: 'keys', text: keys })]));
    const bindings = has('inputBindings') ? launcher.inputBindings('') : null;
    if (bindings && Array.isArray(bindings.bindings)) {
      for (const binding of bindings.bindings) table.appendChild(h('li', {}, [h('span', { text: binding.action }), h('span', { className: 'keys', text: binding.label })]));
    }
    screen.appendChild(table);
    const layouts = has('keyboardLayouts') ? launcher.keyboardLayouts() : null;
    if (layouts && layouts.available && Array.isArray(layouts.layouts)) {
      const active = layouts.layouts.find((layout) => layout.id === layouts.activeLayoutId);
      if (active) screen.appendChild(note('Keyboard layout: ' + active.label));
    }
    const usage = has('storageUsage') ? launcher.storageUsage() : null;
    if (usage && usage.measuredAtSeconds > 0) {
      screen.appendChild(h('h3', { text: 'Storage' }));
      screen.appendChild(note('Installed games take ' + formatBytes(usage.totalOnDiskBytes) + ' on disk.'));
    }
    const update = has('launcherUpdate') ? launcher.launcherUpdate() : null;
    if (update && update.currentVersion) {
      screen.appendChild(h('h3', { text: 'About' }));
      screen.appendChild(note('Launcher ' + update.currentVersion + (update.phase === 'up-to-date' ? ' (up to date)' : '')));
    }
  }

  const kReportReasons = [['broken', 'Does not work'], ['offensive', 'Offensive content'], ['cheating', 'Cheating or scams'], ['other', 'Something else']];

  function openFeedback(card) {
    state.libraryChoice = state.selected;
    state.feedbackGame = { id: card.id, title: card.title, feedbackEpoch: card.feedbackEpoch };
    state.feedbackNote = null;
    state.sentiment = null;
    state.reportReason = null;
    state.screen = 'feedback';
    state.selected = -1;
    state.fields = {};
    render();
    log('screen feedback ' + card.id);
  }

  function chooseSentiment(sentiment) {
    state.sentiment = sentiment;
    render();
    log('sentiment ' + sentiment);
  }

  function renderFeedback(screen) {
    const game = state.feedbackGame;
    screen.appendChild(h('h2', { className: 'title', text: 'Feedback on ' + game.title }));
    if (has('submitFeedback')) {
      screen.appendChild(h('div', { className: 'tabs' }, [
        button('I like it', () => chooseSentiment('positive'), state.sentiment === 'positive' ? 'current' : ''),
        button('I don\'t like it', () => chooseSentiment('negative'), state.sentiment === 'negative' ? 'current' : ''),
      ]));
      screen.appendChild(field('comment', 'Comment (optional)'));
      screen.appendChild(h('div', { className: 'actions' }, [button('Send feedback', () => {
        if (!state.sentiment) {
          state.feedbackNote = { text: 'Choose whether you like the game first.', failed: true };
          render();
          return;
        }
        request('feedback', launcher.submitFeedback({ gameId: game.id, sentiment: state.sentiment, comment: value('comment'), feedbackEpoch: game.feedbackEpoch }),
          'Thank you: your feedback is sent.', 'feedbackNote');
      }, 'primary')]));
    }
    if (has('reportGame')) {
      screen.appendChild(h('h3', { text: 'Report a problem with this game' }));
      screen.appendChild(h('div', { className: 'tabs' }, kReportReasons.map(([reason, label]) =>
        button(label, () => { state.reportReason = reason; render(); }, state.reportReason === reason ? 'current' : ''))));
      screen.appendChild(field('detail', 'What happened (optional)'));
      screen.appendChild(h('div', { className: 'actions' }, [button('Send report', () => {
        if (!state.reportReason) {
          state.feedbackNote = { text: 'Choose what is wrong first.', failed: true };
          render();
          return;
        }
        request('report', launcher.reportGame({ gameId: game.id, reason: state.reportReason, detail: value('detail') }),
          'Thank you: your report is sent.', 'feedbackNote');
      })]));
    }
    if (state.feedbackNote) screen.appendChild(note(state.feedbackNote.text, state.feedbackNote.failed));
    screen.appendChild(h('div', { className: 'actions' }, [button('Back to the games', () => show('library'))]));
  }

  const kHints = {
    library: 'Arrows or D-pad: choose · Enter or A: play or install · U or Y: update · Delete or X: uninstall or cancel · F: feedback · Page Down or RB: account and settings',
    account: 'Arrows or Tab: move · Enter or A: press · Escape or B: back to the games',
    settings: 'Arrows or Tab: move · Enter or A: press · Escape or B: back to the games',
    feedback: 'Arrows or Tab: move · Enter or A: press · Escape or B: back to the games',
    consent: 'Arrows: choose · Enter or A: confirm',
  };

  // The controls a form screen moves through, in document order.
  function controls() {
    const screen = element('screen');
    return screen ? [...screen.querySelectorAll('button, input')] : [];
  }

  function render() {
    if (state.screen !== 'consent' && consentPending()) state.screen = 'consent';
    renderNav();
    const screen = element('screen');
    screen.innerHTML = '';
    screen.className = state.screen;
    element('hint').textContent = kHints[state.screen];
    if (state.screen === 'library') renderLibrary(screen);
    else if (state.screen === 'consent') renderConsent(screen);
    else if (state.screen === 'account') renderAccount(screen);
    else if (state.screen === 'settings') renderSettings(screen);
    else if (state.screen === 'feedback') renderFeedback(screen);
    markSelected();
  }

  function markSelected() {
    if (state.screen === 'library') {
      const chosen = document.querySelectorAll('.game')[state.selected];
      if (chosen) chosen.scrollIntoView({ block: 'nearest' });
      return;
    }
    const list = controls();
    if (list.length === 0) return;
    if (state.selected < 0) state.selected = Math.max(0, list.findIndex((control) => control.tagName === 'INPUT'));
    state.selected = Math.min(state.selected, list.length - 1);
    list.forEach((control, index) => control.classList.toggle('selected', index === state.selected));
    const chosen = list[state.selected];
    if (chosen.focus) chosen.focus();
    chosen.scrollIntoView({ block: 'nearest' });
    const name = chosen.tagName === 'INPUT' ? chosen.getAttribute('name') : chosen.textContent;
    if (name !== state.focusName) {
      state.focusName = name;
      log('focus ' + name);
    }
  }

  // Re-reads the player's state; the screen is drawn again only when what it shows changed.
  function refresh(force) {
    if (!launcher) return;
    // The chosen card stays chosen when the list changes around it.
    const chosen = state.cards[state.selected];
    state.cards = readCards();
    if (state.screen === 'library' && chosen) {
      const at = state.cards.findIndex((card) => card.id === chosen.id);
      if (at >= 0) state.selected = at;
    }
    for (const id of Object.keys(state.messages)) {
      if (state.messages[id].uninstalling && !state.installedIds.has(id)) delete state.messages[id];
    }
    // Each change of a game's install state is logged once.
    for (const card of state.cards) {
      const progress = card.progress;
      // An installed card's line carries the version it shows and the update it offers.
      const installed = 'installed' + (card.version ? ' version ' + card.version : '') +
        (card.offer && card.offer.updateAvailable ? ' update ' + card.offer.version : '');
      const phase = isActive(progress) ? progress.phase
        : card.installed ? installed
        : progress && progress.phase === 'failed' ? 'failed ' + (progress.code || 'UNKNOWN') : 'offered';
      if (state.phases[card.id] !== phase) {
        state.phases[card.id] = phase;
        log('game ' + card.id + ' ' + phase + (progress && phase === 'downloading' ? ' ' + progress.bytesDone + '/' + progress.bytesTotal : ''));
      }
    }
    if (state.screen === 'library') {
      const count = state.cards.length;
      if (count > 0 && state.selected >= count) state.selected = count - 1;
      requestArt();
    }
    renderUpdates();
    const signature = JSON.stringify([state.screen, state.cards.map((card) => [card.id, card.title, card.version, card.installed,
      card.art && card.art.available, card.progress, card.onDisk, card.offer && [card.offer.version, card.offer.updateAvailable, card.offer.downloadBytes]]),
      state.messages, state.confirmUninstall, storeNote(), has('account') ? launcher.account() : null, consentPending()]);
    if (force || signature !== state.signature) {
      state.signature = signature;
      if (state.screen === 'library' || state.screen === 'consent' || force) {
        render();
      } else {
        renderNav();
      }
    }
    // An action that set something moving is followed closely from now on.
    if (tickTimer !== null && !tickFast && moving()) schedule();
  }

  function select(index) {
    if (state.cards.length === 0) {
      return;
    }
    const count = state.cards.length;
    state.selected = (index + count) % count;
    state.confirmUninstall = null;
    render();
  }

  function move(step) {
    if (state.screen === 'library') {
      select(state.selected + step);
      return;
    }
    const list = controls();
    if (list.length === 0) return;
    state.selected = (Math.max(0, state.selected) + step + list.length) % list.length;
    markSelected();
  }

  function nextScreen(step) {
    const order = kScreens.map(([screen]) => screen);
    const at = Math.max(0, order.indexOf(state.screen === 'feedback' ? 'library' : state.screen));
    show(order[(at + step + order.length) % order.length]);
  }

  // Runs the chosen card's action of `kind` (its first when no kind is named).
  function cardAction(kind) {
    const card = state.cards[state.selected];
    if (!card) return;
    const actions = cardActions(card);
    const action = kind ? actions.find((entry) => kind.includes(entry.kind)) : actions[0];
    if (action) action.run();
  }

  function press() {
    if (state.screen === 'library') {
      cardAction(null);
      return;
    }
    const chosen = controls()[state.selected];
    if (!chosen) return;
    if (chosen.tagName === 'INPUT') {
      move(1);
    } else {
      chosen.dispatchEvent(new Event('click'));
    }
  }

  // What a key, a pad button or a click asks for.
  function act(command) {
    if (state.screen === 'consent' && !['up', 'down', 'left', 'right', 'press'].includes(command)) return;
    switch (command) {
    case 'up': case 'left': move(-1); break;
    case 'down': case 'right': move(1); break;
    case 'press': press(); break;
    case 'update': if (state.screen === 'library') cardAction(['update']); break;
    case 'remove': if (state.screen === 'library') cardAction(['uninstall', 'cancel']); break;
    case 'feedback': if (state.screen === 'library') cardAction(['feedback']); break;
    case 'next': nextScreen(1); break;
    case 'previous': nextScreen(-1); break;
    case 'back': if (state.screen !== 'library') show('library'); break;
    default: break;
    }
  }

  function onKey(event) {
    const typing = event.target && event.target.tagName === 'INPUT';
    const key = event.key;
    let command = null;
    if (key === 'ArrowDown' || (key === 'Tab' && !event.shiftKey)) command = 'down';
    else if (key === 'ArrowUp' || (key === 'Tab' && event.shiftKey)) command = 'up';
    else if ((key === 'ArrowRight' || key === 'ArrowLeft') && !typing) command = key === 'ArrowRight' ? 'right' : 'left';
    else if (key === 'Enter' || (key === ' ' && !typing)) command = 'press';
    else if (key === 'PageDown') command = 'next';
    else if (key === 'PageUp') command = 'previous';
    else if (key === 'Escape') command = 'back';
    else if (!typing && (key === 'u' || key === 'U')) command = 'update';
    else if (!typing && (key === 'Delete' || key === 'Backspace')) command = 'remove';
    else if (!typing && (key === 'f' || key === 'F')) command = 'feedback';
    if (!command) return;
    act(command);
    event.preventDefault();
  }

  // Gamepad buttons act on their press, not while held. The pads are read every frame only while one
  // is connected, so an idle launcher runs no frames.
  const kPadButtons = [[12, 'up'], [13, 'down'], [14, 'left'], [15, 'right'], [0, 'press'], [1, 'back'], [2, 'remove'],
    [3, 'update'], [8, 'feedback'], [4, 'previous'], [5, 'next']];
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
      const pressed = (index) => pad.buttons[index] && pad.buttons[index].pressed;
      for (const [index, command] of kPadButtons) {
        const key = pad.index + ':' + index;
        if (pressed(index) && !held.has(key)) {
          held.add(key);
          act(command);
        } else if (!pressed(index)) {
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

  // What a returning player reads about the game that just ended.
  function resumeText(info) {
    // A store game is named by its card's title, as the library shows it.
    const card = state.cards.find((entry) => entry.id === info.gameId);
    const title = (card && card.title) || describe(info.gameId).title;
    if (info.reason === 'user-exit') {
      return title + ': exited';
    }
    return title + ': failed: ' + (info.detail ?? info.reason);
  }

  function showResume() {
    const info = launcher.consumeResumeInfo();
    if (!info) {
      return;
    }
    const resume = element('resume');
    resume.textContent = resumeText(info);
    resume.hidden = false;
    if (info.reason !== 'user-exit') {
      resume.classList.add('failed');
    }
    log('resume ' + info.gameId + ' ' + info.reason + (info.detail ? ' ' + info.detail : ''));
  }

  // Whether the state on show changes by itself soon: a game in the install queue, an update
  // downloading, or the store still within its patience for the channel.
  function moving() {
    if (state.cards.some((card) => isActive(card.progress))) return true;
    const update = has('launcherUpdate') ? launcher.launcherUpdate() : null;
    if (update && update.phase === 'downloading') return true;
    const native = has('nativeUpdate') ? launcher.nativeUpdate() : null;
    if (native && native.phase === 'downloading') return true;
    return has('channel') && Date.now() - state.startedAt <= kChannelPatienceMs + kPollMs;
  }

  let tickTimer = null;
  let tickFast = false;
  function schedule() {
    if (state.launching || typeof setTimeout !== 'function') return;
    if (tickTimer !== null) clearTimeout(tickTimer);
    tickFast = !has('whenChanged') || moving();
    tickTimer = setTimeout(tick, tickFast ? kPollMs : kIdleReadMs);
  }

  function readAgain() {
    try {
      refresh(false);
    } catch (error) {
      log('refresh failed ' + (error && error.message));
    }
  }

  function tick() {
    tickTimer = null;
    readAgain();
    schedule();
  }

  function watchChanges() {
    launcher.whenChanged().then(() => {
      if (state.launching) return;
      readAgain();
      schedule();
      watchChanges();
    });
  }

  function start() {
    if (!launcher) {
      log('no launcher interface');
      return;
    }
    if (has('refreshChannel')) launcher.refreshChannel();
    state.cards = readCards();
    log('library ' + state.cards.filter((card) => card.installed).map((card) => card.id).join(','));
    if (typeof document === 'undefined' || !element('games')) {
      // A realm without the launcher's page can only report; the player keeps running.
      log('no page');
      return;
    }
    showResume();
    if (consentPending()) {
      state.screen = 'consent';
      log('asking about telemetry and device reports');
    }
    refresh(true);
    document.addEventListener('keydown', onKey);
    if (typeof addEventListener === 'function') {
      addEventListener('gamepadconnected', startPolling);
    }
    pollGamepads();
    schedule();
    if (has('whenChanged')) watchChanges();
    log('ready');
  }

  // The entry evaluates to its startup promise, settled once the launcher has started.
  return Promise.resolve(start());
})();
