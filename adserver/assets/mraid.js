// The reference servers' MRAID implementation script, served at the three
// paths the SDK points an ad's "mraid.js" at. The server fills in the
// placement type ("inline" for banners and expanded banners, "interstitial")
// and the script's name. Small on purpose. What the ad asks of the container
// leaves as "zmsg" messages: "mraidLoaded" once the page has loaded, "mraid"
// with "a" = "resize", "setOrientationProperties", "storePicture" or
// "createCalendarEvent", "open" with "a" = "expand" (or "webapp" with a URL)
// and "close". What the SDK tells the page arrives through
// ZORO_ReceiveMessage(name, parameters): the screen and the usable area, the
// device's features, readiness, visibility, size and default position,
// state changes and errors; every such message is also kept, in order, in
// window.kestraneMRAIDEvents.
(function() {
  'use strict';
  if (window.mraid) return;
  var placementType = '{{PLACEMENT_TYPE}}';
  var state = 'loading';
  var viewable = false;
  var listeners = {};
  var screenSize = {width: 0, height: 0};
  var maxSize = {width: 0, height: 0};
  var currentPosition = {x: 0, y: 0, width: 0, height: 0};
  var defaultPosition = {x: 0, y: 0, width: 0, height: 0};
  var features = {};
  var expandProperties = {width: -1, height: -1, useCustomClose: false, isModal: true};
  var resizeProperties = null;
  var orientationProperties = {allowOrientationChange: true, forceOrientation: 'none'};
  var events = [];
  window.kestraneMRAIDEvents = events;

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
    (listeners[event] || []).slice().forEach(function(listener) {
      try { listener.apply(null, args || []); } catch (e) { /* one listener's fault stays its own */ }
    });
  };
  var number = function(value) { var n = Number(value); return isFinite(n) ? n : 0; };
  var setState = function(next) {
    if (next === state) return;
    state = next;
    fire('stateChange', [state]);
  };
  var error = function(message, action) { fire('error', [String(message), String(action)]); };

  // What the SDK tells the page.
  var handlers = {
    onScreenInfoChanged: function(p) {
      screenSize = {width: number(p.width), height: number(p.height)};
      maxSize = {width: number(p.maxSizeWidth), height: number(p.maxSizeHeight)};
    },
    onDeviceFeaturesReceived: function(p) { features = p || {}; },
    onReadyEventReceived: function() {
      if (state !== 'loading') return;
      setState('default');
      fire('ready');
    },
    onAdVisibilityChanged: function(p) {
      var next = String(p.visible) === '1';
      if (next === viewable) return;
      viewable = next;
      fire('viewableChange', [viewable]);
    },
    onSizeChanged: function(p) {
      var width = number(p.width), height = number(p.height);
      var changed = width !== currentPosition.width || height !== currentPosition.height;
      currentPosition = {
        x: p.x === undefined ? currentPosition.x : number(p.x),
        y: p.y === undefined ? currentPosition.y : number(p.y),
        width: width, height: height,
      };
      if (changed) fire('sizeChange', [width, height]);
    },
    onDefaultPositionReceived: function(p) {
      defaultPosition = {x: number(p.x), y: number(p.y), width: number(p.width), height: number(p.height)};
    },
    onStateChanged: function(p) { setState(String(p.state)); },
    expanding: function() {},
    collapsed: function() {},
    onError: function(p) { error(p.message, p.action); },
  };
  var previous = window.ZORO_ReceiveMessage;
  window.ZORO_ReceiveMessage = function(name, parameters) {
    var p = parameters || {};
    events.push({name: name, parameters: p});
    if (Object.prototype.hasOwnProperty.call(handlers, name)) handlers[name](p);
    if (typeof previous === 'function') previous(name, parameters);
  };

  var copy = function(o) { return JSON.parse(JSON.stringify(o)); };
  window.mraid = Object.freeze({
    getVersion: function() { return '2.0'; },
    getState: function() { return state; },
    getPlacementType: function() { return placementType; },
    isViewable: function() { return viewable; },
    addEventListener: function(event, listener) {
      if (typeof listener !== 'function') return;
      (listeners[event] = listeners[event] || []).push(listener);
    },
    removeEventListener: function(event, listener) {
      listeners[event] = (listeners[event] || []).filter(function(l) { return listener && l !== listener; });
    },
    getScreenSize: function() { return copy(screenSize); },
    getMaxSize: function() { return copy(maxSize); },
    getCurrentPosition: function() { return copy(currentPosition); },
    getDefaultPosition: function() { return copy(defaultPosition); },
    supports: function(feature) { return features[feature] === true; },
    open: function(url) { send('open', {a: 2, u: url}); },
    close: function() { send('close'); },
    getExpandProperties: function() { return copy(expandProperties); },
    setExpandProperties: function(properties) {
      if (properties && typeof properties === 'object') {
        if ('useCustomClose' in properties) expandProperties.useCustomClose = !!properties.useCustomClose;
        if ('width' in properties) expandProperties.width = number(properties.width);
        if ('height' in properties) expandProperties.height = number(properties.height);
      }
    },
    useCustomClose: function(value) { expandProperties.useCustomClose = !!value; },
    expand: function(url) {
      var parameters = {custom_close: expandProperties.useCustomClose ? '1' : '0'};
      if (orientationProperties.forceOrientation === 'portrait') parameters.o = 'p';
      else if (orientationProperties.forceOrientation === 'landscape') parameters.o = 'l';
      if (url === undefined || url === null || url === '') {
        parameters.a = 'expand';
      } else {
        parameters.a = 'webapp';
        parameters.u = String(url);
      }
      send('open', parameters);
    },
    getResizeProperties: function() { return resizeProperties ? copy(resizeProperties) : null; },
    setResizeProperties: function(properties) {
      if (!properties || typeof properties !== 'object') {
        error('Invalid resize properties', 'setResizeProperties');
        return;
      }
      resizeProperties = copy(properties);
    },
    // The SDK checks the values; what the page set goes out as it stands.
    resize: function() {
      var p = resizeProperties || {};
      var parameters = {a: 'resize'};
      ['width', 'height', 'offsetX', 'offsetY', 'customClosePosition', 'allowOffscreen'].forEach(function(key) {
        if (p[key] !== undefined) parameters[key] = p[key];
      });
      send('mraid', parameters);
    },
    getOrientationProperties: function() { return copy(orientationProperties); },
    setOrientationProperties: function(properties) {
      var p = properties || {};
      if ('allowOrientationChange' in p) orientationProperties.allowOrientationChange = !!p.allowOrientationChange;
      if ('forceOrientation' in p) orientationProperties.forceOrientation = String(p.forceOrientation);
      send('mraid', {
        a: 'setOrientationProperties',
        allowOrientationChange: orientationProperties.allowOrientationChange ? 'true' : 'false',
        forceOrientation: orientationProperties.forceOrientation,
      });
    },
    storePicture: function(url) { send('mraid', {a: 'storePicture', u: url}); },
    createCalendarEvent: function(parameters) {
      var p = {a: 'createCalendarEvent'};
      Object.keys(parameters || {}).forEach(function(key) { if (key !== 'a') p[key] = parameters[key]; });
      send('mraid', p);
    },
  });
  window.kestraneMRAID = '{{SCRIPT_NAME}}';
  var loaded = function() { send('mraidLoaded'); };
  if (document.readyState === 'complete') setTimeout(loaded, 0);
  else window.addEventListener('load', loaded);
})();
