// The reference servers' MRAID implementation script, served at the three
// paths the SDK points an ad's "mraid.js" at. The server fills in the
// placement type ("inline" for banners and expanded banners, "interstitial")
// and the script's name. Small on purpose: the container state, the
// placement type, event listeners and the "ready" event once the page has
// loaded; what the ad asks of the container leaves as "zmsg" messages.
(function() {
  'use strict';
  if (window.mraid) return;
  var placementType = '{{PLACEMENT_TYPE}}';
  var state = 'loading';
  var listeners = {};
  // One "zmsg" navigation at a time: the SDK refuses each one.
  var outbox = [];
  var navigating = false;
  var pump = function() {
    if (navigating || outbox.length === 0) return;
    navigating = true;
    window.location.href = outbox.shift();
    setTimeout(function() { navigating = false; pump(); }, 10);
  };
  var send = function(name, parameters) {
    var query = Object.keys(parameters || {}).map(function(key) {
      return encodeURIComponent(key) + '=' + encodeURIComponent(parameters[key]);
    }).join('&');
    outbox.push('zmsg://ad/' + name + (query ? '?' + query : ''));
    pump();
  };
  var fire = function(event, args) {
    (listeners[event] || []).slice().forEach(function(listener) { listener.apply(null, args || []); });
  };
  window.mraid = Object.freeze({
    getVersion: function() { return '2.0'; },
    getState: function() { return state; },
    getPlacementType: function() { return placementType; },
    isViewable: function() { return state !== 'loading' && state !== 'hidden'; },
    addEventListener: function(event, listener) {
      (listeners[event] = listeners[event] || []).push(listener);
    },
    removeEventListener: function(event, listener) {
      listeners[event] = (listeners[event] || []).filter(function(l) { return listener && l !== listener; });
    },
    open: function(url) { send('open', {a: 2, u: url}); },
    close: function() { send('close'); },
  });
  window.kestraneMRAID = '{{SCRIPT_NAME}}';
  var ready = function() {
    state = 'default';
    fire('ready');
    fire('stateChange', [state]);
  };
  if (document.readyState === 'complete') setTimeout(ready, 0);
  else window.addEventListener('load', ready);
})();
