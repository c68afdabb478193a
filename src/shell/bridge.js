// The script bridge: injected at document start into the pages of the app's
// own origin, before their scripts run. The native side appends the call with
// the window's label, the service's built-in API base and whether the screen
// is composited at the time.
(function (label, apiBase, composited) {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.volcet;
  if (!handler) return;

  // Every answer is {ok, value} or {ok: false, error}; failures reject with
  // the plain error text.
  const post = (message) =>
    handler.postMessage(message).then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error)));
  const call = (family, operation, args = {}) => post({ kind: 'operation', family, operation, args });

  const listeners = new Map();
  let nextListener = 1;
  let screenComposited = composited !== false;

  const windowObject = (target) =>
    Object.freeze({
      label: target,
      isVisible: () => call('window', 'is-visible', { label: target }),
      isFocused: () => call('window', 'is-focused', { label: target }),
      innerSize: () => call('window', 'inner-size', { label: target }),
      outerPosition: () => call('window', 'outer-position', { label: target }),
      scaleFactor: () => call('window', 'scale-factor', { label: target }),
      show: () => call('window', 'show', { label: target }),
      hide: () => call('window', 'hide', { label: target }),
      setSize: (width, height) => call('window', 'set-size', { label: target, width, height }),
      setAlwaysOnTop: (onTop) => call('window', 'set-always-on-top', { label: target, onTop }),
      setPosition: (x, y) => call('window', 'set-position', { label: target, x, y }),
      setDecorations: (decorations) => call('window', 'set-decorations', { label: target, decorations }),
      minimize: () => call('window', 'minimize', { label: target }),
      close: () => call('window', 'close', { label: target }),
    });

  const bridge = {
    apiBase,
    // Whether the desktop composites windows: without it a transparent window
    // shows black where the page draws nothing. Kept current by the native
    // event "screen-composited" (payload: the new value).
    screen: Object.freeze({
      get composited() {
        return screenComposited;
      },
    }),
    // The program's own commands.
    puente: Object.freeze({
      invoke: (command, args = {}) => post({ kind: 'command', command, args }),
    }),
    event: Object.freeze({
      listen: (name, callback) =>
        call('event', 'listen', { event: name }).then(() => {
          const id = nextListener++;
          listeners.set(id, { name, callback });
          return () => {
            listeners.delete(id);
          };
        }),
    }),
    window: Object.freeze({
      current: () => windowObject(label),
      byLabel: (target) => windowObject(target),
    }),
    opener: Object.freeze({
      openUrl: (url) => call('opener', 'open-url', { url }),
      revealItemInDir: (path) => call('opener', 'reveal-item-in-dir', { path }),
    }),
    autostart: Object.freeze({
      enable: () => call('autostart', 'enable'),
      disable: () => call('autostart', 'disable'),
      isEnabled: () => call('autostart', 'is-enabled'),
    }),
    credentials: Object.freeze({
      read: () => call('credentials', 'read'),
      write: (token) => call('credentials', 'write', { token }),
      remove: () => call('credentials', 'remove'),
    }),
    // check answers null or an update handle: its version text and the
    // download and install of that one package.
    updater: Object.freeze({
      check: (options = {}) =>
        call('updater', 'check', options).then((offer) =>
          offer === null
            ? null
            : Object.freeze({
                version: offer.version,
                download: () => call('updater', 'download', { id: offer.id }),
                install: () => call('updater', 'install', { id: offer.id }),
                downloadAndInstall: () => call('updater', 'download-and-install', { id: offer.id }),
              }),
        ),
    }),
    // Any shell operation by family and name (checked against the grants).
    call,
    // Native events arrive here.
    __emit(name, payload) {
      if (name === 'screen-composited') screenComposited = payload !== false;
      for (const { name: wanted, callback } of [...listeners.values()]) {
        if (wanted !== name) continue;
        try {
          callback({ event: name, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, '__VOLCET__', { value: Object.freeze(bridge), enumerable: false });
})
