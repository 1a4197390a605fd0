// The "zmsg" outbox the server inlines into each creative and support page
// that asks for it. One "zmsg" navigation at a time: the SDK refuses each
// one, so the next waits a moment before it leaves.
const zmsg = (() => {
  const outbox = [];
  let navigating = false;
  const pump = () => {
    if (navigating || outbox.length === 0) return;
    navigating = true;
    window.location.href = outbox.shift();
    setTimeout(() => { navigating = false; pump(); }, 10);
  };
  const query = (parameters) => Object.entries(parameters || {})
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(value)}`).join('&');
  // Queues one message as written ("name?query").
  const post = (text) => { outbox.push(`zmsg://ad/${text}`); pump(); };
  return Object.freeze({
    post,
    // "name?query", with the "?" even when there are no parameters.
    send: (name, parameters) => post(`${name}?${query(parameters)}`),
    // "name", followed by "?query" only when there are parameters.
    sendBare: (name, parameters) => {
      const text = query(parameters);
      post(text ? `${name}?${text}` : name);
    },
  });
})();
