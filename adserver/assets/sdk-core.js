// The SDK core page: answers the native SDK's "ZORO_" calls with "zmsg://"
// messages. What it answers is decided by the scenario the server injects as
// window.__kestraneSDKCoreConfig = {scenario, baseURL, httpBaseURL}.
'use strict';
(() => {
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const config = isObject(window.__kestraneSDKCoreConfig) ? window.__kestraneSDKCoreConfig : {};
  const scenario = isObject(config.scenario) ? config.scenario : {};
  const baseURL = typeof config.baseURL === 'string' && config.baseURL ? config.baseURL : location.origin;

  // What the page did, for tests and for debugging in a web inspector. The
  // page lives as long as the app, and no answer needs these records: each
  // keeps its newest entries only, so the page's memory does not grow with
  // the app's ad requests.
  const recordLimit = 100;
  const record = (list, entry, limit = recordLimit) => {
    list.push(entry);
    if (list.length > limit) list.splice(0, list.length - limit);
  };
  const state = {
    sent: [],
    calls: [],
    errors: [],
    savedState: null,
    resourceReports: [],
    activeViewUnits: [],
    received: [],
    // The parameter dictionaries of the last ad requests, oldest first.
    adRequests: [],
  };
  const note = (error) => { record(state.errors, String(error && error.stack ? error.stack : error)); };

  const section = (source, name) => (isObject(source[name]) ? source[name] : {});
  const text = (value) => {
    if (typeof value === 'string') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
    return '';
  };
  // Message parameters are strings; containers travel as JSON text.
  const parameterText = (value) => {
    if (value === undefined || value === null) return null;
    if (typeof value === 'boolean') return value ? '1' : '0';
    if (typeof value === 'object') {
      try { return JSON.stringify(value); } catch (error) { return null; }
    }
    return String(value);
  };
  // Native code passes JSON literals; a string is read as JSON text.
  const readObject = (argument) => {
    let value = argument;
    if (typeof value === 'string') {
      try { value = JSON.parse(value); } catch (error) { return null; }
    }
    return isObject(value) ? value : null;
  };
  const merge = (base, over) => {
    if (!isObject(over)) return base;
    const out = { ...base };
    for (const [key, value] of Object.entries(over)) {
      out[key] = isObject(value) && isObject(out[key]) ? merge(out[key], value) : value;
    }
    return out;
  };
  const scenarioFor = (adUnit) => {
    const units = section(scenario, 'ad_units');
    return adUnit && isObject(units[adUnit]) ? merge(scenario, units[adUnit]) : scenario;
  };

  // Outgoing messages. The native side refuses each "zmsg" navigation; a
  // second navigation started before the first was decided would cancel it,
  // so messages leave one at a time, a short interval apart, and only after
  // the page itself finished loading.
  const pageSettings = section(scenario, 'page');
  const interval = Number.isFinite(pageSettings.message_interval_ms) && pageSettings.message_interval_ms >= 0
    ? pageSettings.message_interval_ms : 10;
  // With no interval the next message waits for a task of its own: a message
  // channel's, since chained zero-length timers are clamped to several
  // milliseconds each once nested a few deep.
  const yieldChannel = typeof MessageChannel === 'function' ? new MessageChannel() : null;
  const yielded = [];
  if (yieldChannel) yieldChannel.port1.onmessage = () => { const run = yielded.shift(); if (run) run(); };
  const nextTurn = (run) => {
    if (interval > 0 || !yieldChannel) { setTimeout(run, interval); return; }
    yielded.push(run);
    yieldChannel.port2.postMessage(null);
  };
  const outbox = [];
  let ready = false;
  let navigating = false;

  const pump = () => {
    if (!ready || navigating || outbox.length === 0) return;
    navigating = true;
    const url = outbox.shift();
    record(state.sent, url);
    try { window.location.href = url; } catch (error) { note(error); }
    nextTurn(() => { navigating = false; pump(); });
  };
  const send = (name, parameters) => {
    const pieces = [];
    if (isObject(parameters)) {
      for (const [key, value] of Object.entries(parameters)) {
        const valueText = parameterText(value);
        if (valueText !== null) pieces.push(`${encodeURIComponent(key)}=${encodeURIComponent(valueText)}`);
      }
    }
    outbox.push(`zmsg://sdk/${name}${pieces.length ? `?${pieces.join('&')}` : ''}`);
    pump();
  };
  const becomeReady = () => {
    setTimeout(() => {
      ready = true;
      scripted('load');
      pump();
    }, interval);
  };
  if (document.readyState === 'complete') becomeReady();
  else window.addEventListener('load', becomeReady, { once: true });

  // Replies honour the scenario's misbehaviour for the calling function:
  // "never" (no answer), "twice", "unknown_id" (an id never issued), an
  // optional delay in reply_delay_ms, and an optional hold in reply_hold: the
  // reply waits until release(key) is called with the hold's key.
  const held = new Map();
  const reply = (source, functionName, name, parameters) => {
    const mode = text(section(source, 'misbehave')[functionName]);
    if (mode === 'never') return;
    const message = mode === 'unknown_id' ? { ...parameters, request_id: '0' } : parameters;
    const deliver = () => {
      send(name, message);
      if (mode === 'twice') send(name, message);
    };
    const hold = text(section(source, 'reply_hold')[functionName]);
    if (hold) {
      held.set(hold, [...(held.get(hold) || []), deliver]);
      return;
    }
    const delay = section(source, 'reply_delay_ms')[functionName];
    if (Number.isFinite(delay) && delay > 0) setTimeout(deliver, delay);
    else deliver();
  };
  // Sends the replies held under `key` so far; answers how many there were.
  const release = (key) => {
    const replies = held.get(String(key)) || [];
    held.delete(String(key));
    for (const deliver of replies) deliver();
    return replies.length;
  };

  // Messages the scenario asks for at a moment: [{when, name, params}].
  const scripted = (when, source = scenario) => {
    const list = Array.isArray(source.messages) ? source.messages : [];
    for (const item of list) {
      if (isObject(item) && item.when === when && typeof item.name === 'string' && /^[A-Za-z][\w/]*$/.test(item.name)) {
        send(item.name, isObject(item.params) ? item.params : {});
      }
    }
  };

  const expose = (name, body) => {
    window[name] = (...args) => {
      record(state.calls, name);
      try { body(...args); } catch (error) { note(error); }
    };
  };

  // Ad requests.
  const adURLFor = (source, parameters, functionName) => {
    const base = text(source.ad_url_base) || baseURL;
    const pieces = [];
    let length = 0;
    if (functionName === 'ZORO_getAdapterLessMediationAd') pieces.push('adapterless=1');
    for (const [key, value] of Object.entries(parameters)) {
      if (!/^[\w:.-]+$/.test(key) || isObject(value) || Array.isArray(value)) continue;
      const valueText = parameterText(value);
      if (valueText === null) continue;
      const piece = `${encodeURIComponent(key)}=${encodeURIComponent(valueText)}`;
      if (length + piece.length > 4000) continue;
      length += piece.length + 1;
      pieces.push(piece);
    }
    // A banner that names no sizes asks for the size of its bounds.
    const bounds = parameters.ad_bounds;
    if (parameters.sz === undefined && isObject(bounds) && bounds.w > 0 && bounds.h > 0) {
      pieces.push(`sz=${Math.round(bounds.w)}x${Math.round(bounds.h)}`);
    }
    return `${base}/mads/zma?${pieces.join('&')}`;
  };

  const headerTable = (list) => {
    const table = {};
    if (!Array.isArray(list)) return table;
    for (const entry of list) {
      if (isObject(entry) && typeof entry.key === 'string' && typeof entry.value === 'string') {
        table[entry.key.toLowerCase()] = entry.value;
      }
    }
    return table;
  };
  const urlList = (value) => (typeof value === 'string' ? value.split(/\s+/).filter((piece) => piece.length > 0) : []);

  const pendingFetches = new Map();
  let fetchCounter = 0;
  const fetchHttp = (url, done) => {
    fetchCounter += 1;
    const fetchId = `fetch-${fetchCounter}`;
    pendingFetches.set(fetchId, done);
    send('fetchHttpRequest', { http_request: JSON.stringify({ http_request_id: fetchId, url, headers: [] }) });
  };

  const fetchAd = (source, functionName, requestId, url) => {
    fetchHttp(url, (answer) => {
      const response = section(answer, 'response');
      const body = typeof response.body === 'string' ? response.body : '';
      let ad = { ad_url: url };
      if (text(answer.success) === 'true' && body) {
        const headers = headerTable(response.headers);
        ad = { ad_html: body, ad_base_url: url };
        if (headers['x-zoro-ad-size']) ad.ad_size = headers['x-zoro-ad-size'];
        const rate = Number(headers['x-zoro-refresh-rate']);
        if (headers['x-zoro-refresh-rate'] && Number.isFinite(rate)) ad.refresh_rate = rate;
        ad.click_urls = urlList(headers['x-zoro-click-tracking-urls']);
        ad.impression_urls = urlList(headers['x-zoro-tracking-urls']);
        ad.manual_impression_urls = urlList(headers['x-zoro-manual-tracking-urls']);
        if (headers['x-zoro-orientation']) ad.orientation = headers['x-zoro-orientation'];
        if (/^\s*[yYtT1-9]/.test(headers['x-zoro-mediation'] || '')) ad.is_mediation = true;
      }
      reply(source, functionName, 'loadAd', { request_id: requestId, fetched_ad: JSON.stringify(ad) });
    });
  };

  const getAd = (functionName, argument) => {
    let parameters = readObject(argument);
    if (!parameters) {
      reply(scenario, functionName, 'invalidRequest', { errors: 'The request parameters are not a JSON object.' });
      return;
    }
    record(state.adRequests, parameters, 20);
    // An adapter-less mediation ad: the inner request's parameters sit under
    // "request_param", the network's credentials under "data"; the network's
    // "pubid" (else its id) is the ad unit, and the page fetches the ad itself.
    const adapterless = functionName === 'ZORO_getAdapterLessMediationAd';
    if (adapterless) {
      const credentials = section(parameters, 'data');
      const unit = text(parameters.slotname) || text(credentials.pubid) || text(parameters.network_id);
      parameters = { ...section(parameters, 'request_param'), ...parameters, slotname: unit };
    }
    const requestId = text(parameters.request_id);
    const adUnit = text(parameters.slotname);
    const source = scenarioFor(adUnit);
    const settings = section(source, 'get_ad');
    const withId = (rest) => (requestId ? { request_id: requestId, ...rest } : rest);
    if (!requestId) {
      reply(source, functionName, 'invalidRequest', { errors: 'The request has no request_id.' });
      return;
    }
    if (!adUnit) {
      reply(source, functionName, 'invalidRequest', withId({ errors: 'The request has no ad unit (slotname).' }));
      return;
    }
    // The page serves an adapter-less ad itself unless the scenario says otherwise.
    const kind = adapterless ? text(settings.adapterless_reply) || 'loadAd' : text(settings.reply) || 'loadAdURL';
    if (kind === 'invalidRequest') {
      reply(source, functionName, 'invalidRequest', withId({ errors: text(settings.errors) || 'The ad server rejected the request.' }));
    } else if (kind === 'loadAd') {
      fetchAd(source, functionName, requestId, adURLFor(source, parameters, functionName));
    } else {
      const options = section(settings, 'options');
      reply(source, functionName, 'loadAdURL', {
        request_scenario: 'online_request',
        ...options,
        request_id: requestId,
        url: adURLFor(source, parameters, functionName),
      });
    }
    scripted('get_ad', source);
  };
  expose('ZORO_getAd', (argument) => getAd('ZORO_getAd', argument));
  expose('ZORO_getAdapterLessMediationAd', (argument) => getAd('ZORO_getAdapterLessMediationAd', argument));

  expose('ZORO_ReceiveMessage', (name, payload) => {
    if (name !== 'fetchHttpRequestCompleted') {
      record(state.received, { name: String(name), payload: readObject(payload) });
      return;
    }
    const answer = readObject(payload);
    if (!answer) return;
    const fetchId = text(section(answer, 'response').http_request_id);
    const done = pendingFetches.get(fetchId);
    if (!done) return;
    pendingFetches.delete(fetchId);
    done(answer);
  });

  // Constants, saved state and app settings.
  expose('ZORO_getSdkConstants', () => {
    const constants = {};
    for (const [key, value] of Object.entries(section(scenario, 'constants'))) {
      const valueText = parameterText(value);
      if (valueText !== null) constants[key] = valueText;
    }
    reply(scenario, 'ZORO_getSdkConstants', 'loadSdkConstants', constants);
    scripted('constants');
  });

  expose('ZORO_reloadSavedState', (argument) => {
    const saved = readObject(argument);
    if (saved) state.savedState = saved;
  });

  expose('ZORO_fetchAppSettings', (argument) => {
    const request = readObject(argument);
    const functionName = 'ZORO_fetchAppSettings';
    if (!request || (!text(request.app_id) && !text(request.ad_unit_id))) {
      reply(scenario, functionName, 'appSettingsFetched',
        { isSuccessful: 'false', errorMessage: 'App settings were requested without an app_id or ad_unit_id.' });
      return;
    }
    const failure = text(scenario.app_settings_error);
    if (failure) {
      reply(scenario, functionName, 'appSettingsFetched', { isSuccessful: 'false', errorMessage: failure });
      return;
    }
    const settings = isObject(scenario.app_settings) ? scenario.app_settings : { status: 1 };
    reply(scenario, functionName, 'appSettingsFetched', { isSuccessful: 'true', appSettingsJson: JSON.stringify(settings) });
  });

  // Exported commands take {request_id, return_result, args} and answer
  // "result" with JSON text, or "fail" and "fail_reason". A handler returns
  // {result} or {fail}.
  const exportCommand = (name, handler) => {
    expose(name, (argument) => {
      const command = readObject(argument);
      const requestId = command ? text(command.request_id) : '';
      const wantsResult = !command || !(command.return_result === 0 || command.return_result === '0' || command.return_result === false);
      const withId = (rest) => (requestId ? { request_id: requestId, ...rest } : rest);
      const fail = (reason) => {
        if (wantsResult) reply(scenario, name, 'result', withId({ fail: '1', fail_reason: reason }));
      };
      if (!command) { fail('The command argument is not a JSON object.'); return; }
      if (!requestId) { fail('The command has no request_id.'); return; }
      let outcome;
      try { outcome = handler(command.args); } catch (error) { note(error); fail(`The command failed: ${error}`); return; }
      if (!isObject(outcome)) outcome = {};
      if (typeof outcome.fail === 'string') { fail(outcome.fail); return; }
      if (wantsResult) {
        reply(scenario, name, 'result', withId({ result: JSON.stringify(outcome.result === undefined ? {} : outcome.result) }));
      }
    });
  };

  // Resource cache: the page decides what is cached; native code downloads.
  const caches = new Map();
  let cacheCounter = 0;
  const cacheIdFor = (url) => {
    let hash = 0x811c9dc5;
    for (let index = 0; index < url.length; index += 1) {
      hash ^= url.charCodeAt(index);
      hash = Math.imul(hash, 0x01000193) >>> 0;
    }
    return `c${hash.toString(16)}`;
  };
  const startCaching = (url) => {
    cacheCounter += 1;
    const entry = { cacheId: cacheIdFor(url), status: 'running', fileurl: '', size: 0, contentType: '' };
    caches.set(url, entry);
    send('cacheResource', { request_id: `cache-${cacheCounter}`, url, cache_id: entry.cacheId });
  };

  // The value of one query parameter of a URL, percent-decoded; '' when absent or malformed.
  const queryParameter = (urlText, name) => {
    const question = urlText.indexOf('?');
    if (question < 0) return '';
    const query = urlText.slice(question + 1).split('#')[0];
    let found = '';
    for (const piece of query.split('&')) {
      const equals = piece.indexOf('=');
      if (equals < 0) continue;
      try {
        if (decodeURIComponent(piece.slice(0, equals)) === name) found = decodeURIComponent(piece.slice(equals + 1));
      } catch (error) {
        // a malformed escape leaves this piece out
      }
    }
    return found;
  };

  exportCommand('ZORO_ZCache', (args) => {
    if (!isObject(args) || typeof args.zcache_url !== 'string') return { fail: 'The command has no zcache_url.' };
    if (!/^zcache:/i.test(args.zcache_url)) return { fail: `Not a zcache URL: ${args.zcache_url}` };
    const url = queryParameter(args.zcache_url, 'url');
    if (!/^https?:\/\//i.test(url)) return { fail: `The zcache URL names no resource: ${args.zcache_url}` };
    const fixed = section(scenario, 'zcache');
    if (isObject(fixed[url])) return { result: fixed[url] };
    const entry = caches.get(url);
    if (entry && entry.status === 'succeed' && entry.fileurl) {
      return { result: { fileurl: entry.fileurl, 'content-type': entry.contentType, 'content-length': entry.size } };
    }
    if (!entry || entry.status === 'failed') startCaching(url);
    return { fail: `Not cached yet: ${url}` };
  });

  expose('ZORO_resourceCache', (argument) => {
    const report = readObject(argument);
    if (!report) return;
    if (state.resourceReports.length < 100) state.resourceReports.push(report);
    const cache = section(report, 'cache');
    const file = section(report, 'file');
    for (const entry of caches.values()) {
      if (entry.cacheId !== cache.cache_id) continue;
      entry.status = text(cache.status);
      if (typeof file.fileurl === 'string') entry.fileurl = file.fileurl;
      if (Number.isFinite(file.size)) entry.size = file.size;
      const headers = isObject(cache.headers) ? cache.headers : {};
      for (const [key, value] of Object.entries(headers)) {
        if (key.toLowerCase() === 'content-type' && typeof value === 'string') entry.contentType = value;
      }
    }
  });

  // Active view: the SDK hands units as {"units": [unit, …]} (a bare unit is
  // read as one). The page records them, reports visibility changes and
  // untracks a measurement when its last unit ("doneReasonCode") arrives.
  // Scenario: "active_view": {"untrack_twice": true} repeats each untrack;
  // scripted messages "when": "active_view" go out with the first unit,
  // "active_view_done" with each last unit.
  const visibility = new Map();
  const activeViewSettings = section(scenario, 'active_view');
  let firstUnitSeen = false;
  const updateUnit = (unit) => {
    if (state.activeViewUnits.length < 200) state.activeViewUnits.push(unit);
    if (!firstUnitSeen) {
      firstUnitSeen = true;
      scripted('active_view');
    }
    const id = text(unit.hashCode);
    if (!id) return;
    if (text(unit.doneReasonCode)) {
      visibility.delete(id);
      send('untrackActiveViewUnit', { hashCode: id });
      if (activeViewSettings.untrack_twice === true) send('untrackActiveViewUnit', { hashCode: id });
      scripted('active_view_done');
      return;
    }
    const visible = text(unit.isVisible) === '1' ? '1' : '0';
    if (visibility.get(id) !== visible) {
      visibility.set(id, visible);
      send('visibilityChanged', { hashCode: id, isVisible: visible });
    }
  };
  expose('ZORO_updateActiveView', (argument) => {
    const parameter = readObject(argument);
    if (!parameter) return;
    const units = Array.isArray(parameter.units) ? parameter.units : [parameter];
    for (const unit of units) if (isObject(unit)) updateUnit(unit);
  });

  // Commands the scenario defines: {"name": {"result": …} or {"fail": "reason"}}.
  for (const [name, answer] of Object.entries(section(scenario, 'commands'))) {
    if (/^[A-Za-z_$][\w$]*$/.test(name) && isObject(answer)) {
      exportCommand(name, () => (typeof answer.fail === 'string' ? { fail: answer.fail } : { result: answer.result }));
    }
  }

  window.KestraneSDKCore = Object.freeze({ state, release });
})();
